// Feeds bytes to the block-file store as the content of a save file, through the store's file
// layer filled with files held in memory: opening must refuse or accept without reading outside the
// bytes, every entry of an accepted index must read back (or fail) cleanly, and a store into it must
// leave a file that opens again with the new entry and every other entry's bytes unchanged, grown
// by no more than the new data and a journal record.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "fuzz/LM_FuzzStart.h"
#include "fuzz/QV_MemoryFiles.h"
#include "game/data/world/QV_BlockFile.h"

namespace {

std::map<CStr, std::vector<uint8_t>> ReadEntries(TLargeDataManager& Store) {
    std::map<CStr, std::vector<uint8_t>> Out;
    for (size_t I = Store.Index().size(); I-- > 1;) {   // the first of equal keys wins
        std::vector<uint8_t> Bytes;
        const CStr Key = Store.Index()[I].StrID;
        if (Store.GetData(Key, Bytes)) Out[Key] = std::move(Bytes);
        else Out.erase(Key);
    }
    return Out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    const std::vector<uint8_t> Input(Data, Data + Size);
    TMemoryFiles Files;
    // Room for a store behind a file of the input's size (1 MB at most) and its journal record:
    // the store never writes further out than that (the check below), whatever the index says.
    Files.SizeLimit = (1u << 20) + 4 * BlockFileAlign;
    const std::string Path = "fuzz.lsv";
    Files.Put(Path, Input);
    TLargeDataManager Store(Files);
    Store.FileName = Path;
    if (!Store.OpenFile()) {
        std::vector<uint8_t> Left;
        if (!Files.ReadWhole(Path, Left) || Left != Input) std::abort();   // a refused file is left alone
        return 0;
    }
    const std::vector<TDataEntry>& Index = Store.Index();
    if (Index.empty() || Index.size() > size_t(BlockFileMaxEntries) || Store.Blocks != int32_t(Index.size())) std::abort();
    for (size_t I = 1; I < Index.size(); ++I)
        if (Index[I].Pos < BlockFileAlign || (I > 1 && Index[I].Pos < uint64_t(Index[I - 1].Pos) + Index[I - 1].Siz)) std::abort();
    std::map<CStr, std::vector<uint8_t>> Before = ReadEntries(Store);

    // A store lands and touches no other entry's bytes; a refused one leaves every entry as it was.
    const CStr Key = StrToCStr("#fuzzentry");
    const std::vector<uint8_t> New(Size % 9000 + 1, 0xA5);
    const bool Full = Store.Blocks >= BlockFileMaxEntries && !Store.DataExists(Key);
    const bool Stored = Store.SetData(Key, New);
    if (Full && Stored) std::abort();
    if (Stored) Before[Key] = New;
    // A store grows the file by its data and a journal record at most: an index that names data
    // far past the end must not make it extend the file out there.
    uint64_t Grown = 0;
    const int Fd = Files.Open(Path, false);
    if (Fd < 0 || !Files.Size(Fd, Grown)) std::abort();
    Files.Close(Fd);
    const uint64_t Room = (uint64_t(Size) + BlockFileAlign - 1) / BlockFileAlign * BlockFileAlign;
    if (Grown > Room + BlockFileAlign + New.size() + BlockJournalSize) std::abort();
    TLargeDataManager Again(Files);
    Again.FileName = Path;
    if (!Again.OpenFile()) std::abort();
    std::map<CStr, std::vector<uint8_t>> After = ReadEntries(Again);
    if (Stored && After[Key] != New) std::abort();
    for (auto& [K, V] : Before)
        if (After.count(K) && After[K] != V) std::abort();
    return 0;
}
