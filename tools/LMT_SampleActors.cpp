// The sample actors package (see the header).
#include "tools/LMT_SampleActors.h"

#include <cstring>

#include "core/data/LM_DataManager.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "tools/LMT_PackageWriter.h"

namespace {

// Sample base items the presets use.
enum : uint32_t {
    // UIDs in the base object database, used both as worn items and as templates for OwnCopy, so
    // they must agree with the items that database holds.
    Loincloth = 8, Sword = 23, Torch = 31, Mace = 83, Axe = 79, Dagger = 32, Club = 82, Hatchet = 46, Shield = 80,
    Tunic = 141, Trousers = 142, Boots = 143, Cap = 144, Vest = 105,
};

// A base item of 0 leaves that hand empty. The loincloth is not listed in Worn, because
// PresetImage puts it on everyone.
struct TPreset {
    const char* Name;
    uint32_t Profession;
    uint32_t Hand0, Hand1;      // base items; a weapon or shield becomes the preset's own copy
    std::vector<uint32_t> Worn;
    uint16_t ArmourPoints;      // armour skill points (a technique per 5000)
    uint8_t ArmourTech;
};

// A private copy of a base item: an instance linked to it, its texts inherited.
uint32_t OwnCopy(TObjectDB& DB, uint32_t Base) {
    // The new object starts with its link block, followed by the template's other blocks, and gets
    // a fresh UID in DB. Base must be readable through BaseObjectDB, or the copy consists of the
    // link alone.
    TCLink L{};
    L.LinkFlags = 1;
    L.TemplateUID = Base;
    std::vector<uint8_t> Data;
    // The offset returned is where the payload goes. Data has grown by then, so its pointer is
    // taken only afterwards.
    const size_t At = AddPropBlock(Data, PB_Link, sizeof L);
    std::memcpy(Data.data() + At, &L, sizeof L);
    // The rest of the item's blocks as the template has them.
    std::vector<uint8_t> Tpl;
    uint32_t Cls = 0;
    if (BaseObjectDB().CopyObjData(Base, Tpl, &Cls)) {
        // The template's own link is dropped, leaving the one to Base made above as the copy's
        // only link.
        const int64_t LinkAt = FindPropBlock(Tpl, PB_Link);
        if (LinkAt >= 0) RemovePropBlock(Tpl, PB_Link);
        // Looked up after the removal, since taking a block out can shift the ones behind it. This
        // offset is the block's head, hence the added PropBlockHead.
        const int64_t ItemAt = FindPropBlock(Tpl, PB_ItemRec);
        if (ItemAt >= 0) {
            TCItem I{};
            // Copied out, changed and copied back, because a byte buffer promises no alignment for
            // a TCItem.
            std::memcpy(&I, Tpl.data() + ItemAt + PropBlockHead, sizeof I);
            I.NameStr = I.DescStr = StrInheritHandle;
            std::memcpy(Tpl.data() + ItemAt + PropBlockHead, &I, sizeof I);
        }
        Data.insert(Data.end(), Tpl.begin(), Tpl.end());
    }
    const uint32_t U = DB.NewUID();
    int32_t H = -1;
    DB.AddEntry(U, H);
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls | PB_Link);
    // The scope bits mark the UID as one of the scene's, so the character record points at this
    // copy and not at a base item.
    return ScopeScene | U;
}

// Decides which hand items get a private copy. The torch is absent and keeps its base UID; a new
// weapon in the presets needs adding here.
bool Held(uint32_t UID) { return UID == Sword || UID == Mace || UID == Axe || UID == Dagger || UID == Club || UID == Hatchet || UID == Shield; }

std::vector<uint8_t> PresetImage(const TPreset& P) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Name = StrToCStr(P.Name);
    C.Profession = P.Profession;
    // Drops the default outfit, so that only the loincloth and the preset's own garments are worn.
    C.Equip.clear();
    C.Equip.push_back({Loincloth, 0});
    for (uint32_t U : P.Worn) C.Equip.push_back({U, 0});
    TObjectDB Items(ScopeScene);
    TStringLibrary Strings;
    Items.StringLib = &Strings;
    const uint32_t Hands[2] = {P.Hand0, P.Hand1};
    for (size_t H = 0; H < 2; ++H) {
        if (Hands[H] == 0) continue;
        const uint32_t U = Held(Hands[H]) ? OwnCopy(Items, Hands[H]) : Hands[H];
        C.HandEq[H] = {U, 0x100};
        // The hand and the inventory name the same UID, so the item held is also an item carried.
        C.Inventory.AddItem(U, 0x100);
    }
    C.Skill[2].SklLvl = P.ArmourPoints;
    C.Skill[2].TecDat[0] = P.ArmourTech;
    // Presets without copies, such as the villager with just a torch, pass no object database.
    return CharacterImage(C, Items.Entriesn() > 0 ? &Items : nullptr, &Strings);
}

}  // namespace

std::vector<TSampleActor> SampleActors() {
    const TPreset Presets[] = {
        {"knight", 0, Sword, Shield, {Tunic, Trousers, Boots, Vest}, 5000, 1},
        {"proctor", 0, Mace, 0, {Tunic, Trousers, Cap}, 0, 0},
        {"villager", 1, 0, Torch, {Tunic, Trousers}, 0, 0},
        {"arenashpkp", 0, 0, 0, {Tunic, Trousers, Vest}, 0, 0},   // the arena hub's shopkeeper, unarmed
        {"opponent01", 0, Sword, 0, {Tunic}, 0, 0},
        {"opponent02", 0, Mace, 0, {Trousers}, 0, 0},
        {"opponent03", 0, Axe, 0, {Tunic, Trousers}, 0, 0},
        {"opponent04", 1, Dagger, 0, {Tunic, Trousers, Cap}, 0, 0},
        {"opponent05", 0, Club, 0, {Tunic, Trousers, Boots}, 5000, 4},
        {"opponent06", 0, Hatchet, Shield, {Tunic, Trousers, Boots}, 5000, 2},
        {"opponent07", 0, Sword, Shield, {Tunic, Trousers, Boots, Vest}, 10000, 3},
        {"opponent08", 0, Mace, Shield, {Tunic, Trousers, Boots, Vest, Cap}, 10000, 4},
    };
    std::vector<TSampleActor> Out;
    for (const TPreset& P : Presets) Out.push_back({P.Name, PresetImage(P)});
    return Out;
}

std::vector<uint8_t> SampleActorsPackage() {
    TPackageWriter W;
    // One bad image or refused entry empties the whole result, which mkdata takes as failure.
    for (TSampleActor& A : SampleActors())
        if (A.Image.empty() || !W.AddEntry(A.Name, std::move(A.Image))) return {};
    return W.Build();
}
