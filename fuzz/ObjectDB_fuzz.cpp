// Feeds bytes to the object database as a memory image (older versions converted) and as a file
// image. An accepted image must come out as a sorted table over a compact blob of well-formed
// chains, and what the writer makes of the loaded database must read back to the same objects.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "game/data/objects/QV_ObjectDB2.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

// Set up once, before the first input: libFuzzer's own start-up hook, not a static
// initialiser, which could run before the engine's own globals are constructed.
void StartUp() {
    MessageSink = Quiet;
}

void CheckImage(const TObjDBImage& I) {
    uint64_t End = 0;
    for (size_t N = 0; N < I.Entries.size(); ++N) {
        const TObjDBEntry& E = I.Entries[N];
        if (E.UID == 0 || E.UID > ObjDBMaxUID) std::abort();
        if (N > 0 && E.UID <= I.Entries[N - 1].UID) std::abort();
        if (E.Size == 0) continue;
        if (E.Pos != End) std::abort();   // compact, in table order
        End += E.Size;
        if (End > I.Blob.size()) std::abort();
        if (!CheckPropChain({I.Blob.data() + E.Pos, E.Size})) std::abort();
    }
    if (End != I.Blob.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TObjDBImage Parsed;
    std::string Problem;
    bool Accepted = ParseObjectDBImage(Bytes, true, Parsed, Problem);
    if (Accepted) CheckImage(Parsed);

    TObjectDB DB(ScopeScene);
    if (DB.LoadMem(Bytes, "fuzz") != Accepted) std::abort();
    if (!Accepted) {
        if (DB.Entriesn() != 0) std::abort();   // a refused image leaves the database as it was
        return 0;
    }
    // Converted or not, the loaded database saves as a current image that reads back the same.
    std::vector<uint8_t> Saved = DB.SaveToBytes();
    TObjDBImage Again;
    if (!ParseObjectDBImage(Saved, false, Again, Problem)) std::abort();
    CheckImage(Again);
    // Positions may be renumbered (loading lays the blob out in table order), the objects may not.
    TObjectDB Back(ScopeScene);
    if (!Back.LoadMem(Saved) || Back.Entriesn() != DB.Entriesn()) std::abort();
    for (int32_t H = 0; H < DB.Entriesn(); ++H) {
        TObjDBEntry A = DB.EntryAt(H), B = Back.EntryAt(H);
        std::vector<uint8_t> DA, DB2;
        if (A.UID != B.UID || A.ObjCls != B.ObjCls || A.Size != B.Size) std::abort();
        if (DB.CopyEntryData(H, DA) != Back.CopyEntryData(H, DB2) || DA != DB2) std::abort();
    }
    // The writes keep the blob compact: shrink the first object with data, then remove it.
    for (int32_t H = 0; H < Back.Entriesn(); ++H) {
        std::vector<uint8_t> Obj;
        if (!Back.CopyEntryData(H, Obj)) continue;
        std::vector<uint8_t> Shorter(Obj.begin(), Obj.begin() + PropBlockHead);
        Shorter[4] = 8; Shorter[5] = Shorter[6] = Shorter[7] = 0;
        Back.SetEntryData(H, Shorter);
        Back.RemoveEntry(H);
        if (!ParseObjectDBImage(Back.SaveToBytes(), false, Again, Problem)) std::abort();
        CheckImage(Again);
        break;
    }
    return 0;
}
