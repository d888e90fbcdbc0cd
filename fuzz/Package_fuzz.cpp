// Feeds bytes to the package reader as a whole package held in memory, then reads and edits every
// entry. A package the reader accepts must never lead to a view outside its data.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/data/LM_DataManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 24) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    const TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Size));
    TMemBlockLibrary Lib;
    Lib.SetSource("fuzz.lpk");
    if (!Lib.LoadMem(Block)) return 0;

    auto CheckViews = [&Lib] {
        for (int32_t I = 0; I < Lib.Entriesn(); ++I) {
            TMemoryBlock View;
            if (!Lib.GetEntryData(I, View)) continue;
            if (View.Memory() < Lib.Data().data() || View.Memory() + View.Size() > Lib.Data().data() + Lib.MemSize())
                std::abort();
        }
    };
    CheckViews();
    if (Lib.Entriesn() > 0) {
        // Edits move bytes about; rows must still point inside the data afterwards.
        TMemoryBlock First;
        Lib.GetEntryData(0, First);
        Lib.SetEntryData(Lib.Entriesn() - 1, First);
        Lib.RenameEntry(0, StrToCStr("renamed"));
        Lib.RemoveEntry(Lib.Entriesn() / 2);
        CheckViews();
    }
    return 0;
}
