// Feeds bytes to the string-library reader, reads every text, edits, and checks that what the
// library saves loads back to the same texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 24) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TStringLibrary Lib;
    Lib.SetSource("fuzz.ldb");
    if (!Lib.LoadMem(TMemoryBlock::View(Bytes.data(), uint32_t(Size)))) return 0;

    std::string Text;
    for (int32_t H = 0; H <= Lib.Entries() + 1; ++H) Lib.GetEntryData(H, Text);
    const int32_t Added = Lib.AddEntry();
    Lib.SetEntryData(Added, "added text");
    if (Lib.Entries() > 1) {
        Lib.SetEntryData(1, "replaced");
        int32_t Last = Lib.Entries() - 1;
        Lib.ReleaseEntry(Last);
    }

    TDataStream Out;
    Lib.SaveToStream(Out);
    TStringLibrary Back;
    if (!Back.LoadMem(Out.GetMemBlock()) || Back.Entries() != Lib.Entries()) std::abort();
    for (int32_t H = 1; H <= Lib.Entries(); ++H) {
        std::string A, B;
        if (Lib.GetEntryData(H, A) != Back.GetEntryData(H, B) || A != B) std::abort();
    }
    return 0;
}
