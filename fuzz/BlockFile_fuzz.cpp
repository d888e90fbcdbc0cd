// Feeds bytes to the block-file store as the content of a save file, through an in-memory file
// layer: opening must refuse or accept without reading outside the bytes, every entry of an accepted
// index must read back (or fail) cleanly, and a store into it must leave a file that opens again
// with the new entry and every other entry's bytes unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz/LM_FuzzStart.h"
#include "game/data/world/QV_BlockFile.h"

namespace {

// One file held in memory; every write is bounds-checked against a size limit.
class TMemoryIO final : public TBlockFileIO {
public:
    std::vector<uint8_t> File;
    int Open(const std::string&, bool) override { return 3; }
    void Close(int) override {}
    bool Size(int, uint64_t& Size) override { Size = File.size(); return true; }
    bool ReadAt(int, void* Buf, size_t Count, uint64_t Offset) override {
        if (Offset > File.size() || Count > File.size() - Offset) return false;
        std::memcpy(Buf, File.data() + Offset, Count);
        return true;
    }
    bool WriteAt(int, const void* Buf, size_t Count, uint64_t Offset) override {
        if (Offset + Count > (64u << 20)) return false;   // an index pointing far out: refuse, as a full disk would
        if (File.size() < Offset + Count) File.resize(Offset + Count, 0);
        std::memcpy(File.data() + Offset, Buf, Count);
        return true;
    }
    bool Sync(int) override { return true; }
    bool ReplaceWhole(const std::string&, std::span<const uint8_t> Bytes) override {
        File.assign(Bytes.begin(), Bytes.end());
        return true;
    }
    bool ReadWhole(const std::string&, std::vector<uint8_t>& Bytes) override { Bytes = File; return true; }
    bool Remove(const std::string&) override { File.clear(); return true; }
};

std::map<CStr, std::vector<uint8_t>> ReadEntries(TLargeDataManager& Store) {
    std::map<CStr, std::vector<uint8_t>> Out;
    for (size_t I = Store.Index().size(); I-- > 1;) {   // the first of equal keys wins
        std::vector<uint8_t> Bytes;
        const CStr Key = Store.Index()[I].StrID;
        if (Store.GetData(Key, Bytes)) Out[Key] = Bytes;
        else Out.erase(Key);
    }
    return Out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    TMemoryIO IO;
    IO.File.assign(Data, Data + Size);
    TLargeDataManager Store(IO);
    Store.FileName = "fuzz.lsv";
    if (!Store.OpenFile()) {
        if (IO.File != std::vector<uint8_t>(Data, Data + Size)) std::abort();   // a refused file is left alone
        return 0;
    }
    const std::vector<TDataEntry>& Index = Store.Index();
    if (Index.empty() || Index.size() > size_t(BlockFileMaxEntries) || Store.Blocks != int32_t(Index.size())) std::abort();
    for (size_t I = 1; I < Index.size(); ++I)
        if (Index[I].Pos < BlockFileAlign || (I > 1 && Index[I].Pos < uint64_t(Index[I - 1].Pos) + Index[I - 1].Siz)) std::abort();
    std::map<CStr, std::vector<uint8_t>> Before = ReadEntries(Store);

    // A store lands and touches no other entry's bytes.
    const CStr Key = StrToCStr("#fuzzentry");
    const std::vector<uint8_t> New(Size % 9000 + 1, 0xA5);
    const bool Full = Store.Blocks >= BlockFileMaxEntries && !Store.DataExists(Key);
    const bool Stored = Store.SetData(Key, New);
    if (Full && Stored) std::abort();
    if (!Stored) return 0;
    Before[Key] = New;
    TLargeDataManager Again(IO);
    Again.FileName = "fuzz.lsv";
    if (!Again.OpenFile()) std::abort();
    std::map<CStr, std::vector<uint8_t>> After = ReadEntries(Again);
    if (After[Key] != New) std::abort();
    for (auto& [K, V] : Before)
        if (After.count(K) && After[K] != V) std::abort();
    return 0;
}
