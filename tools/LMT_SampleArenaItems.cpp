// The arena's sample items (see the header).
#include "tools/LMT_SampleArenaItems.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>

#include "game/data/arena/QV_RandomiserTables.h"
#include "game/data/items/QV_ItemRecords.h"
#include "tools/LMT_SampleApparel.h"

namespace {

// Layers of a slot mask: the clothing byte (bits 8..), the armour byte (bits 16..) and the outer
// byte (bits 24..). The base garment keeps bit 1.
constexpr int64_t ClothLayer = 0x0100, ArmourLayer = 0x020000, BeltLayer = 0x080000, OuterLayer = 0x01000000;

// How one randomiser table's rows become garments: all rows share model, noun, parts and layer,
// while rank and type follow from the place in the table.
struct TGarmentFamily {
    TGarmentTableId Table;
    const char* Model;     // the sample garment whose pieces come nearest
    const char* Noun;
    std::initializer_list<int> Parts;   // body parts 1..18 (slot = part - 1)
    int64_t Use;
    bool Armour;           // armour protects more and grows faster with rank
    std::initializer_list<uint8_t> Types;   // AprlType by place in the table, cycled
};

// The rows must stay in the order of the table IDs, as SampleArenaItems also indexes this array by
// ID to find the plain outfit's families.
const TGarmentFamily GarmentFamilies[] = {
    {GT_G1, "aprl_cap01", "Hood", {10}, ArmourLayer, false, {4}},
    {GT_G2, "aprl_tunic01", "Shirt", {8, 9, 12, 15}, ClothLayer, false, {1, 2}},
    {GT_G3, "aprl_trousers01", "Breeches", {1, 2, 3, 5, 6}, ClothLayer, false, {1, 2}},
    {GT_G4, "aprl_gloves01", "Gloves", {17, 18}, ClothLayer, false, {1, 3}},
    {GT_G5, "aprl_vest01", "Mantle", {11, 14}, ClothLayer, false, {3}},
    {GT_G6, "aprl_vest01", "Belt", {8}, BeltLayer, false, {7}},
    {GT_G7, "aprl_gloves01", "Bracers", {13, 16}, ClothLayer, false, {3}},
    {GT_G8, "aprl_cap01", "Scarf", {10}, OuterLayer, false, {1}},
    {GT_L1, "aprl_vest01", "Cuirass", {8, 9}, ArmourLayer, true, {3, 4, 6, 8}},
    {GT_L2, "aprl_trousers01", "Leg guards", {2, 3, 5, 6}, ArmourLayer, true, {3, 4, 6, 8}},
    {GT_L3, "aprl_tunic01", "Sleeves", {12, 13, 15, 16}, ArmourLayer, true, {4, 3, 8, 6}},
    {GT_L4, "aprl_cap01", "Helmet", {10}, ArmourLayer, true, {3, 8, 4, 6}},
    {GT_L5, "aprl_vest01", "Pauldrons", {11, 14}, ArmourLayer, true, {6, 8, 3}},
    {GT_L6, "aprl_gloves01", "Gauntlets", {17, 18}, ArmourLayer, true, {4, 3, 8, 6}},
    {GT_L7, "aprl_boots01", "Greaves", {4, 7}, ArmourLayer, true, {8}},
    {GT_C1, "aprl_boots01", "Boots", {4, 7}, ClothLayer, false, {3}},
    {GT_C2, "aprl_vest01", "Cloak", {9}, OuterLayer, false, {1}},
    {GT_P1, "aprl_vest01", "Plate cuirass", {8, 9}, ArmourLayer, true, {8}},
    {GT_P2, "aprl_trousers01", "Plate cuisses", {2, 3, 5, 6}, ArmourLayer, true, {8}},
    {GT_P3, "aprl_tunic01", "Plate vambraces", {12, 13, 15, 16}, ArmourLayer, true, {8}},
    {GT_P4, "aprl_cap01", "Plate helm", {10}, ArmourLayer, true, {8}},
    {GT_P5, "aprl_boots01", "Plate sabatons", {4, 7}, ArmourLayer, true, {8}},
    {GT_P6, "aprl_vest01", "Full plate", {2, 3, 5, 6, 8, 9, 12, 13, 15, 16}, ArmourLayer, true, {8}},
};

// Values at rank 0. Slash and Crush grow with rank unless they are 0, which marks a kind that
// never deals that damage.
struct TWeaponKind {
    const char* Model;
    const char* Noun;
    uint8_t Weight, Balance, Slash, Crush, Thrust, Slope, HitSound;
};
constexpr TWeaponKind Sword{"wpn_sword01", "Sword", 45, 60, 60, 10, 50, 65, 0};
constexpr TWeaponKind MaceKind{"wpn_mace01", "Mace", 65, 35, 0, 70, 0, 80, 1};
constexpr TWeaponKind AxeKind{"wpn_axe01", "Axe", 60, 40, 65, 30, 0, 75, 2};
constexpr TWeaponKind DaggerKind{"wpn_dagger01", "Dagger", 20, 55, 40, 0, 60, 50, 0};
constexpr TWeaponKind ClubKind{"wpn_club01", "Club", 55, 40, 0, 55, 0, 80, 1};
constexpr TWeaponKind HatchetKind{"wpn_hatchet01", "Hatchet", 40, 45, 50, 20, 0, 70, 2};

// Copies the record's memory as it stands, so T must be trivially copyable. The callers start from
// a zeroed record, so fields they leave alone are stored as 0.
template <class T>
std::vector<uint8_t> RecordBytes(const T& R) {
    std::vector<uint8_t> P(sizeof(T));
    std::memcpy(P.data(), &R, sizeof(T));
    return P;
}

// Rank sits in the top three bits and points in the low five, capped at 31 so they cannot spill
// into the rank: rank 2 with 6 points gives 64 + 6 = 70.
uint8_t RankByte(int Rank, int Points) { return uint8_t((Rank << 5) | std::min(Points, 31)); }
// A rank 0..5 by place I among Count.
int RankByPlace(size_t I, size_t Count) { return Count ? int(I * RandomiserRanks / Count) : 0; }

TSampleArenaItem GarmentItem(uint32_t UID, const TGarmentFamily& F, size_t Place, int Rank) {
    TCApparel A{};
    A.ModelName = StrToCStr(F.Model);
    // Armour protects by rank, from 90 at rank 0 to 150 at rank 5; other garments give 60 at any
    // rank.
    const uint32_t Arm = F.Armour ? uint32_t(90 + 12 * Rank) : 60;
    // Parts count from 1 and slots from 0. Slots of parts not listed stay 0.
    for (int P : F.Parts) {
        A.SlotUse[P - 1] = A.SlotCov[P - 1] = F.Use;
        A.SlotArm[P - 1] = Arm;
    }
    // At rank 5 armour has 18 + 40 = 58 and cloth 3 + 10 = 13. The lowest base is 3, so Pierce,
    // two less, cannot wrap below zero.
    const uint8_t Base = F.Armour ? uint8_t(18 + 8 * Rank) : uint8_t(3 + 2 * Rank);
    A.Impact = Base;
    A.Slash = uint8_t(Base + (F.Armour ? 4 : 1));
    A.Crush = uint8_t(Base / 2);
    A.Pierce = uint8_t(Base - 2);
    A.Cover = F.Armour ? 60 : 30;
    A.Encumb = F.Armour ? uint8_t(4 + 3 * Rank) : 1;
    A.Sound = F.Armour ? 2 : 1;
    // Cycles through the family's types by place, so place 5 in a family of four takes the second.
    // Types must not be empty.
    A.AprlType = *(F.Types.begin() + ptrdiff_t(Place % F.Types.size()));
    A.BattleRnk = RankByte(Rank, 2 + 2 * Rank);
    // Models without an entry in the apparel table, here the gloves, vest and boots, keep zeroed
    // layers.
    if (const TSampleApparel* P = SampleApparelOf(F.Model))
        for (int32_t I = 0; I < P->Layers; ++I) {
            const TSampleGarmentLayer& L = P->Layer[size_t(I)];
            A.ProcMats.Mats[I][0] = L.Kind;
            A.ProcMats.Mats[I][1] = L.Variant;
            A.ProcMats.Mats[I][2] = L.Colour;
            A.ProcMats.Mats[I][3] = L.Shine;
        }
    TSampleArenaItem Out;
    Out.UID = UID;
    Out.Model = F.Model;
    Out.Name = std::string(F.Noun) + " " + std::to_string(UID);
    Out.Size = F.Armour ? 4 : 2;
    // The part that grows with rank reaches 34 at most, far below the 0x4000 bit, so the two never
    // overlap.
    Out.Value = uint16_t(0x4000 | (4 + 6 * Rank));
    // Tells which record structure the bytes in Record hold, so the two must be set together.
    Out.Type = PB_ApparelRec;
    Out.Record = RecordBytes(A);
    return Out;
}

TSampleArenaItem WeaponItem(uint32_t UID, const TWeaponKind& K, int Rank) {
    TCWeapon W{};
    W.Weight = K.Weight;
    W.Balance = K.Balance;
    W.ImpactAdj = 127;
    // A sword of rank 3 gets Slash 60 + 12 = 72, while a mace keeps 0. Thrust below takes no rank
    // bonus.
    W.Slash = uint8_t(K.Slash ? K.Slash + 4 * Rank : 0);
    W.Crush = uint8_t(K.Crush ? K.Crush + 4 * Rank : 0);
    W.Thrust = K.Thrust;
    W.Slope = K.Slope;
    W.BattleRnk = RankByte(Rank, 2 + Rank);
    W.HitSound = K.HitSound;
    TSampleArenaItem Out;
    Out.UID = UID;
    Out.Model = K.Model;
    Out.Name = std::string(K.Noun) + " " + std::to_string(UID);
    Out.Size = 3;
    Out.Value = uint16_t(0x4000 | (5 + 8 * Rank));
    Out.Type = PB_WeaponRec;
    Out.Record = RecordBytes(W);
    return Out;
}

// Unlike the other items, a shield takes rank and points from its table row, not from its place.
// At rank 5 the weight is 65, the impact 110 and the encumbrance 40.
TSampleArenaItem ShieldItem(uint32_t UID, int Rank, int Points) {
    TCShield S{};
    S.SWeight = uint8_t(40 + 5 * Rank);
    S.SImpact = uint8_t(60 + 10 * Rank);
    S.SEncumb = uint8_t(20 + 4 * Rank);
    S.BattleRnk = RankByte(Rank, Points);
    TSampleArenaItem Out;
    Out.UID = UID;
    Out.Model = "shd_round01";
    Out.Name = "Shield " + std::to_string(UID);
    Out.Size = 4;
    Out.Value = uint16_t(0x4000 | (6 + 8 * Rank));
    Out.Type = PB_ShieldRec;
    Out.Record = RecordBytes(S);
    return Out;
}

}  // namespace

// Makes at most one item per UID named by the tables, going through shields, weapons, garments and
// the plain outfit in turn. The first table to name a UID decides what it becomes. Taken may be an
// empty function, and then no UID counts as taken.
std::vector<TSampleArenaItem> SampleArenaItems(const std::function<bool(uint32_t UID)>& Taken) {
    std::vector<TSampleArenaItem> Out;
    std::set<uint32_t> Made;
    // Tests and records in one step: a true result means the caller has to make the item, as later
    // claims on that UID fail. UID 0 marks a row without an item.
    auto Claim = [&](uint32_t UID) { return UID != 0 && !Made.count(UID) && !(Taken && Taken(UID)) && Made.insert(UID).second; };
    // Weapons first: the main table's place sets a weapon's rank, so a master weapon keeps the
    // rank the main table gives it.
    {
        const auto Rows = WeaponTable(WT_Shields);
        for (const TWeaponRowDef& R : Rows)
            if (Claim(R.UID)) Out.push_back(ShieldItem(R.UID, R.Rank, R.Points));
    }
    const struct {
        TWeaponTableId Table;
        std::initializer_list<const TWeaponKind*> Kinds;
    } WeaponFamilies[] = {{WT_Main, {&Sword, &MaceKind, &AxeKind}},
                          {WT_Second, {&DaggerKind, &ClubKind}},
                          {WT_Third, {&HatchetKind, &ClubKind}},
                          {WT_Master, {&Sword}}};
    // The order of the families matters, as the master table comes last and only makes weapons
    // that the earlier ones did not name.
    for (const auto& F : WeaponFamilies) {
        const auto Rows = WeaponTable(F.Table);
        for (size_t I = 0; I < Rows.size(); ++I) {
            // Skipped rows still use up their place, so kind and rank depend on the position in
            // the table and not on what was made before.
            if (!Claim(Rows[I].UID)) continue;
            // One dereference reaches the pointer in the list, the other the kind. Row 4 of the
            // main table has 4 mod 3 = 1 and becomes a mace.
            const TWeaponKind& K = **(F.Kinds.begin() + ptrdiff_t(I % F.Kinds.size()));
            // Master weapons get rank 5 outright; elsewhere rank rises from 0 at the first row
            // towards the last.
            Out.push_back(WeaponItem(Rows[I].UID, K, F.Table == WT_Master ? 5 : RankByPlace(I, Rows.size())));
        }
    }
    for (const TGarmentFamily& F : GarmentFamilies) {
        // Rows without an item are dropped before places are counted, so ranks spread over the
        // real garments. With the UIDs 0, 7, 0, 9, garment 7 has place 0 of 2 and garment 9 place
        // 1 of 2.
        std::vector<uint32_t> UIDs;
        for (const TGarmentRowDef& R : GarmentTable(F.Table))
            if (R.UID != 0) UIDs.push_back(R.UID);
        for (size_t I = 0; I < UIDs.size(); ++I)
            if (Claim(UIDs[I])) Out.push_back(GarmentItem(UIDs[I], F, I, RankByPlace(I, UIDs.size())));
    }
    // The plain outfit's pieces that no table names: a cuirass, leg guards and greaves.
    const TGarmentFamily* PlainFamilies[] = {&GarmentFamilies[GT_P1], &GarmentFamilies[GT_P2], &GarmentFamilies[GT_P3],
                                             &GarmentFamilies[GT_P5]};
    const auto Plain = PlainOutfit();
    // Matches pieces to families by position and stops at the shorter list. Each is made at place
    // 0 and rank 2, which gives slot armour 90 + 24 = 114 and a base of 18 + 16 = 34.
    for (size_t I = 0; I < Plain.size() && I < std::size(PlainFamilies); ++I)
        if (Claim(Plain[I])) Out.push_back(GarmentItem(Plain[I], *PlainFamilies[I], 0, 2));
    return Out;
}
