// Feeds bytes to the loot generator as a level's database, as a level's first read hands it over:
// the first four bytes are the loot seed, the rest the scene database's image. Whatever its tables
// and containers say (counts, weights of zero, limits no row can meet, tables naming themselves,
// rows naming scene objects), generation must end, make at most one object per container item, and
// give the same database again for the same image and seed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

template <class T>
void Put(std::vector<uint8_t>& Data, uint32_t Type, const T& R) {
    const size_t At = AddPropBlock(Data, Type, sizeof(T));
    std::memcpy(Data.data() + At, &R, sizeof(T));
}

// The base objects loot rows name: an instanced garment with a grade table (1), a plain item (2)
// and an instanced item (3), so that rows clone, grade and recolour.
void StartUp() {
    MessageSink = Quiet;
    TObjectDB& Base = BaseObjectDB();
    for (uint32_t UID : {1u, 2u, 3u}) {
        std::vector<uint8_t> D;
        TCLink L{};
        L.LinkFlags = UID == 2 ? 0 : 1;
        Put(D, PB_Link, L);
        Put(D, PB_ItemRec, TCItem{});
        uint32_t Cls = PB_Link | PB_ItemRec;
        if (UID == 1) {
            TCApparel A{};
            A.AprlType = 3;
            A.Impact = 40;
            for (int S = 0; S < 4; ++S) A.ProcMats.Mats[S][0] = uint8_t(1 + S % 3);
            Put(D, PB_ApparelRec, A);
            Cls |= PB_ApparelRec;
        }
        int32_t H = -1;
        Base.AddEntry(UID, H);
        Base.SetEntryData(H, D);
        Base.SetObjCls(H, Cls);
    }
}

// The scene database after one generation pass over Image; false when the image is refused.
bool Generate(const std::vector<uint8_t>& Image, uint32_t Seed, std::vector<uint8_t>& Out, int64_t& Items) {
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    if (!SceneObjectDB().LoadMem(Image, "fuzz")) return false;
    const int32_t Before = SceneObjectDB().Entriesn();
    Items = 0;
    for (int32_t H = 0; H < Before; ++H) {
        const TObjDBEntry E = SceneObjectDB().EntryAt(H);
        TContents C;
        if ((E.ObjCls & PB_Contents) && GetObjContents(ScopeScene | E.UID, C)) Items += int64_t(C.Items.size());
    }
    GenerateLoot(SceneObjectDB(), Seed);
    if (SceneObjectDB().Entriesn() > Before + Items) std::abort();   // more objects than container items
    Out = SceneObjectDB().SaveToBytes();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 4 || Size > 1u << 16) return 0;
    uint32_t Seed;
    std::memcpy(&Seed, Data, 4);
    const std::vector<uint8_t> Image(Data + 4, Data + Size);   // exactly sized, so overreads are caught
    std::vector<uint8_t> First, Second;
    int64_t Items = 0;
    if (!Generate(Image, Seed, First, Items)) return 0;
    if (!Generate(Image, Seed, Second, Items) || Second != First) std::abort();   // the same loot again
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    return 0;
}
