// The character randomiser: weapons and garments, and the item tables they are drawn from.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/maths/LM_Random.h"
#include "game/data/arena/QV_Randomiser.h"
#include "game/data/arena/QV_RandomiserState.h"
#include "game/data/arena/QV_RandomiserTables.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/items/QV_ItemQuality.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/story/QV_Skills.h"

namespace {
constexpr uint32_t DualWieldTechniqueOfMainSkill = 8u << 16;   // technique 8 of skill 0
constexpr int32_t ShieldSkill = 3;
constexpr int32_t MasterRank = 5;

// Weighted draw over Weights: the first whose running sum exceeds RandomI(total); -1 when the
// total is 0 (nothing drawn).
int32_t DrawWeighted(const std::vector<int32_t>& Weights) {
    int32_t Total = 0;
    for (int32_t W : Weights) Total += W;
    // Returns before RandomI is called, so an empty choice leaves the random sequence where it
    // was.
    if (Total <= 0) return -1;
    const int32_t X = RandomI(Total);
    int32_t Sum = 0;
    for (size_t I = 0; I < Weights.size(); ++I) {
        Sum += Weights[I];
        // The comparison is strict, so an entry of weight 0 is never picked: with weights 0 and
        // 20, X = 0 passes over the first. FromTable relies on this to shut rows out without
        // moving their indices.
        if (Sum > X) return int32_t(I);
    }
    return int32_t(Weights.size()) - 1;
}

// Two garments clash only when they share a layer bit in the same slot; different layers over one
// slot are fine, and bits outside SlotLayerBits are ignored.
bool SlotsClash(const std::array<int64_t, BodySlots>& A, const std::array<int64_t, BodySlots>& B) {
    for (int32_t J = 0; J < BodySlots; ++J)
        if ((A[size_t(J)] & B[size_t(J)] & SlotLayerBits) != 0) return true;
    return false;
}

bool ReadRankByte(uint32_t UID, uint8_t& Byte) {
    TCWeapon W{};
    if (GetObjRecord(UID, PB_WeaponRec, W)) {
        Byte = W.BattleRnk;
        return true;
    }
    TCShield S{};
    if (GetObjRecord(UID, PB_ShieldRec, S)) {
        Byte = S.BattleRnk;
        return true;
    }
    return false;
}

// One run's working state: the character, rank, budget, what the outfit already covers and how
// well it is armoured per slot.
class TOutfitRun {
public:
    // R turns a negative rank into 0 for garments and budget, while ChooseWeapons and Dress still
    // get the rank as passed, so that a negative one can mean no weapons.
    TOutfitRun(TQVCharacter& C, int32_t Rank, uint32_t Options) : C(C), R(std::max(Rank, 0)), Options(Options) {
        // One budget pays for weapons first and garments after, so a costly weapon leaves less for
        // armour.
        Budget = 2 * RankPointBudget[size_t(std::min(R, RandomiserRanks - 1))];
        Armour = SlotBaseArmour();
    }

    void EmptyHandsAndUndress();
    void ChooseWeapons(int32_t Rank);
    void Dress(int32_t Rank, float WearBias);

private:
    uint32_t PickWeapon(std::initializer_list<TWeaponTableId> Tables);
    uint32_t PickShield();
    bool Qualifies(const TGarmentRow& Row, uint16_t Mask) const;
    void FromTable(TGarmentTableId Id, uint16_t Mask, bool AvoidClash = false);
    void FromCandidates(std::initializer_list<std::pair<TGarmentTableId, uint16_t>> Tables, int32_t Picks);
    void AddFixed(std::span<const uint32_t> UIDs);
    void AddGarment(const TGarmentRow& Row);
    bool Female() const { return (C.Profession & 1) != 0; }

    TQVCharacter& C;
    const int32_t R;
    const uint32_t Options;
    int32_t Budget = 0;
    // Layers taken so far in each slot. It starts empty, which is true only because
    // EmptyHandsAndUndress clears the worn items before anything is added.
    std::array<int64_t, BodySlots> Masks{};
    // Armour per slot, raised by each garment worn. FromCandidates divides by it, so no entry may
    // be zero.
    TSlotValues Armour{};
    // Dress sets this before the first garment goes on; AddGarment reads it for each one.
    float WearBase = 0;
    TOutfitScheme Scheme;
};

void TOutfitRun::EmptyHandsAndUndress() {
    C.HandEq = {};
    C.HandEq2 = {};
    // Inventory entries marked as in hand go too, or they would still claim items that the emptied
    // hand sets no longer hold.
    std::erase_if(C.Inventory.CItem, [](const TCharItem& I) { return (I.ItmState & (StateActiveHand | StateHeld)) != 0; });
    const TRandomiserHooks& Hooks = RandomiserState().Hooks;
    // Only instanced items are deleted; base objects are shared and must stay. This comes before
    // the list is cleared, since the list is what names them.
    for (const TGameItemRef& W : C.Equip)
        if ((W.iUID & UIDScopeBits) != 0 && Hooks.Delete) Hooks.Delete(W.iUID);
    C.Equip.clear();
}

uint32_t TOutfitRun::PickWeapon(std::initializer_list<TWeaponTableId> Tables) {
    // Rows and Weights grow together, so the index drawn from one is valid in the other. The
    // pointers lead into the shared tables, which must not be rebuilt during a run.
    std::vector<const TWeaponRow*> Rows;
    std::vector<int32_t> Weights;
    for (TWeaponTableId Id : Tables)
        for (const TWeaponRow& Row : RandomiserState().Weapons[size_t(Id)]) {
            if (Row.Points > Budget) continue;
            // Weights are doubled so that a row one rank below keeps its half exactly.
            if (Row.Rank == R) Weights.push_back(Row.Weight * 2);
            else if (Row.Rank == R - 1) Weights.push_back(Row.Weight);
            else continue;
            Rows.push_back(&Row);
        }
    const int32_t K = DrawWeighted(Weights);
    if (K < 0) return 0;
    // Charged at once, so a second weapon, or the garments after it, can only use what is left.
    Budget -= Rows[size_t(K)]->Points;
    return Rows[size_t(K)]->UID;
}

uint32_t TOutfitRun::PickShield() {
    std::vector<const TWeaponRow*> Rows;
    std::vector<int32_t> Weights;
    for (const TWeaponRow& Row : RandomiserState().Weapons[WT_Shields]) {
        if (Row.Points > Budget) continue;
        // A shield may come from up to two ranks below, each step halving its weight: at rank 3,
        // rows of weight 10 count 40, 20 and 10 for ranks 3, 2 and 1.
        if (Row.Rank == R) Weights.push_back(Row.Weight * 4);
        else if (Row.Rank == R - 1) Weights.push_back(Row.Weight * 2);
        else if (Row.Rank == R - 2) Weights.push_back(Row.Weight);
        else continue;
        Rows.push_back(&Row);
    }
    const int32_t K = DrawWeighted(Weights);
    if (K < 0) return 0;
    Budget -= Rows[size_t(K)]->Points;
    return Rows[size_t(K)]->UID;
}

void TOutfitRun::ChooseWeapons(int32_t Rank) {
    if (Rank < 0) return;
    // The one-in-three draw is made only for characters who know the technique, as the conditions
    // are tested from left to right.
    if (Rank < MasterRank && HasTechnique(C, DualWieldTechniqueOfMainSkill) && RandomI(3) == 0) {
        C.HandEq[0] = {PickWeapon({WT_Main}), StateActiveHand};
        C.HandEq[1] = {PickWeapon({WT_Main}), StateActiveHand};
    } else if (Rank > 0 && (RandomI(2) + Rank / 2) * CharSkillBand < C.Skill[ShieldSkill].SklLvl) {
        // The shield is bought first and the weapon has to fit the rest of the budget.
        C.HandEq[1] = {PickShield(), StateActiveHand};
        C.HandEq[0] = {PickWeapon({Rank == MasterRank ? WT_Master : WT_Main}), StateActiveHand};
        Armour = SlotBaseArmourShield();
    } else {
        C.HandEq[0] = {PickWeapon({WT_Main, WT_Second, WT_Third}), StateActiveHand};
    }
    // A pick that found nothing returned 0; its hand must not stay marked active. This has to be
    // done before SyncHandItems reads the hands.
    for (TGameItemRef& H : C.HandEq)
        if (H.iUID == 0) H.IState = 0;
    SyncHandItems(C);
}

bool TOutfitRun::Qualifies(const TGarmentRow& Row, uint16_t Mask) const {
    if (Row.FemaleOnly && !Female()) return false;
    if (Mask != GarmentAnyMask && (Row.Mask & Mask) == 0) return false;
    // Unlike weapons, garments have no lower limit: every rank up to R qualifies.
    return Row.Rank <= R;
}

// One garment from a table by its rows' weights; the first row when none qualifies. AvoidClash
// also passes over rows that clash with what is worn.
void TOutfitRun::FromTable(TGarmentTableId Id, uint16_t Mask, bool AvoidClash) {
    // The budget is not checked here, yet AddGarment charges it. It can fall below zero, and
    // FromCandidates then has fewer rows or none to choose from.
    const std::vector<TGarmentRow>& Rows = RandomiserState().Garments[size_t(Id)];
    if (Rows.empty()) return;
    std::vector<int32_t> Weights;
    for (const TGarmentRow& Row : Rows) {
        const bool Ok = Qualifies(Row, Mask) && !(AvoidClash && Row.UID != 0 && SlotsClash(Row.SlotUse, Masks));
        // Rows that do not qualify keep their place with weight 0, so K still indexes Rows
        // directly.
        Weights.push_back(Ok ? Row.Weight : 0);
    }
    const int32_t K = DrawWeighted(Weights);
    AddGarment(Rows[size_t(std::max(K, 0))]);
}

// Picks garments from the tables' qualifying rows, each pick favouring what adds most armour
// where the outfit is weakest.
void TOutfitRun::FromCandidates(std::initializer_list<std::pair<TGarmentTableId, uint16_t>> Tables, int32_t Picks) {
    std::vector<const TGarmentRow*> Cands;
    for (const auto& [Id, Mask] : Tables)
        for (const TGarmentRow& Row : RandomiserState().Garments[size_t(Id)])
            if (Row.UID != 0 && Row.Points <= Budget && Qualifies(Row, Mask)) Cands.push_back(&Row);
    for (int32_t P = 0; P < Picks; ++P) {
        // Checked again before each pick, because the garment just added has used up budget and
        // layers.
        std::erase_if(Cands, [&](const TGarmentRow* Row) {
            return !Row->Apparel || Row->Points > Budget || SlotsClash(Row->SlotUse, Masks);
        });
        std::vector<int32_t> Weights;
        for (const TGarmentRow* Row : Cands) {
            float Gain = 0;
            // The same garment counts for more where little is worn: a value of 2 adds 2 over
            // armour of 1, but only 0.5 over armour of 4.
            for (int32_t J = 0; J < BodySlots; ++J) Gain += Row->Value[size_t(J)] / Armour[size_t(J)];
            Weights.push_back(int32_t(std::lround(100 * Gain)));
        }
        const int32_t K = DrawWeighted(Weights);
        // Also ends the picks when every gain rounds to a weight of 0.
        if (K < 0) return;
        AddGarment(*Cands[size_t(K)]);
        // Removed by hand because the clash test would not catch a garment that uses no layer, or
        // one that AddGarment left out.
        Cands.erase(Cands.begin() + K);
    }
}

void TOutfitRun::AddFixed(std::span<const uint32_t> UIDs) {
    for (uint32_t UID : UIDs) {
        TGarmentRow Row;
        // Fixed outfits skip the rank, sex and budget tests; only items missing from the database
        // and clashes are left out. The weight of 0 does not matter, as nothing is drawn.
        if (MakeGarmentRow({UID, 0, GarmentMaskFromItem, false}, Row)) AddGarment(Row);
    }
}

// Wears the row's garment as an instance of its own: worn and dirty by the wear base, coloured from
// the outfit's scheme. A garment that would clash with what is worn is left out, whatever table it
// came from, so no database can dress a character in two garments on one layer.
void TOutfitRun::AddGarment(const TGarmentRow& Row) {
    if (Row.UID == 0) return;
    if (Row.Apparel && SlotsClash(Row.SlotUse, Masks)) return;
    const TRandomiserHooks& Hooks = RandomiserState().Hooks;
    const uint32_t UID = Hooks.Clone ? Hooks.Clone(Row.UID) : Row.UID;
    if (UID == 0) return;
    TCApparel A{};
    if (Row.Apparel && GetObjRecord(UID, PB_ApparelRec, A)) {
        Budget -= Row.Points;
        for (int32_t J = 0; J < BodySlots; ++J) {
            Masks[size_t(J)] |= Row.SlotUse[size_t(J)];
            Armour[size_t(J)] += Row.Value[size_t(J)];
        }
        // Drawn whether or not the garment is an instance of its own, so the draws that follow
        // do not depend on the hooks.
        A.ProcMats.Wear = uint8_t(std::lround(RandomWear(WearBase) * 255));
        A.ProcMats.Dirt = uint8_t(std::lround(RandomWear(WearBase) * 255));
        RecolourApparel(A, Scheme);
        if (Options & OutfitRandomQuality) A.Quality = QualityRandomBit;
        // Only an instance gets the new wear and colours. Writing them to a base object would
        // change it for everyone who uses it.
        if ((UID & UIDScopeBits) != 0) {
            uint8_t Bytes[sizeof(TCApparel)];
            std::memcpy(Bytes, &A, sizeof(A));
            SetObjProp(UID, PB_ApparelRec, Bytes);
        }
    }
    AddWornItem(C, UID, 0);
}

void TOutfitRun::Dress(int32_t Rank, float WearBias) {
    const bool Ordinary = Rank != MasterRank;
    bool Light = Ordinary;
    // Ranks up to 2 are always light, rank 3 half the time, rank 4 one time in eight and rank 5
    // never.
    if (Ordinary && Rank > 2) Light = Rank == 3 ? RandomI(2) == 0 : RandomI(8) == 0;
    // Rank raises the floor and narrows the draw: without a bias, rank 3 gives 0.3..1.0 and rank 0
    // the full 0..1.
    const float W = std::min(1.0f, float(R) * 0.1f + RandomCentred() * (1 - float(R) * 0.1f) + WearBias);
    // Falls from 0.7 at W = 0 to 0.1 at W = 1. Rank 3 with a middle draw and no bias has W = 0.65
    // and a base of 0.31.
    WearBase = 0.7f - W * 0.6f;
    // Decomposition outweighs rank: at Decomp 1 a base of 0.31 becomes 0.7 + 0.093 = 0.793.
    if (C.Decomp > 0) WearBase = C.Decomp * 0.7f + WearBase * 0.3f;
    // Rank 5 with nothing in the second hand, which is known only once ChooseWeapons has run.
    const bool Plain = !Ordinary && C.HandEq[1].iUID == 0;
    Scheme = RandomiseItemColourScheme(Plain);
    const uint16_t M = Light ? LightCategories : HeavyCategories;

    if (Ordinary) {
        FromTable(GT_G1, M);
        FromTable(GT_G2, GarmentAnyMask);
        FromTable(GT_G3, GarmentAnyMask);
    } else {
        AddFixed(MasterOutfit());
    }
    FromTable(GT_G4, GarmentAnyMask);
    if (!Plain) {
        FromTable(GT_G5, GarmentAnyMask);
        FromTable(GT_G6, GarmentAnyMask);
        FromTable(GT_G7, GarmentAnyMask);
    }
    if (Plain) {
        // Replaces the base worked out above, decomposition included, with 0.025..0.4 for the
        // garments still to come; those already on keep theirs.
        WearBase = 0.4f - RandomCentred() * 0.375f;
        // Overall 67.5 % take the first set of tables, 22.5 % the second and 10 % the fixed
        // outfit.
        if (RandomI(10) != 0) {
            if (RandomI(4) != 0)
                FromCandidates({{GT_P1, GarmentAnyMask}, {GT_P2, GarmentAnyMask}, {GT_P3, GarmentAnyMask},
                                {GT_P4, GarmentAnyMask}, {GT_P5, GarmentAnyMask}}, 6);
            else
                FromCandidates({{GT_P1, GarmentAnyMask}, {GT_P2, GarmentAnyMask}, {GT_P3, GarmentAnyMask}, {GT_P6, GarmentAnyMask}}, 5);
        } else {
            AddFixed(PlainOutfit());
        }
    } else {
        FromCandidates({{GT_L1, GarmentAnyMask}, {GT_L2, M}, {GT_L3, M}, {GT_L5, M}, {GT_L4, M}, {GT_L6, M}, {GT_L7, GarmentAnyMask}}, 6);
        // By now many layers are taken, so clashing rows are shut out of the draw instead of being
        // drawn and then dropped by AddGarment.
        FromTable(GT_C1, GarmentAnyMask, true);
        FromTable(GT_C2, GarmentAnyMask, true);
    }
    FromTable(GT_G8, GarmentAnyMask);
    EnsureBaseApparel(C);
}
}  // namespace

TRandomiserState& RandomiserState() {
    // Built on first use and shared by the whole randomiser: item tables, hooks and last voices
    // live here between characters.
    static TRandomiserState State;
    return State;
}

bool MakeGarmentRow(const TGarmentRowDef& Def, TGarmentRow& Out) {
    Out = TGarmentRow{};
    Out.UID = Def.UID;
    Out.Weight = Def.Weight;
    Out.Mask = Def.Mask;
    Out.FemaleOnly = Def.FemaleOnly;
    // A row with UID 0 stands for wearing nothing; it is kept so that its weight takes part in the
    // draw.
    if (Def.UID == 0) return true;
    if (!ObjHasProp(Def.UID, PB_ItemRec) && !ObjHasProp(Def.UID, PB_ApparelRec)) return false;   // not in this database
    TCApparel A{};
    if (!GetObjRecord(Def.UID, PB_ApparelRec, A)) return true;   // kept, never worn: candidate picks pass it over
    Out.Apparel = true;
    if (Out.Mask == GarmentMaskFromItem) Out.Mask = GarmentTypeMask(A.AprlType);
    Out.Rank = ItemRank(A.BattleRnk);
    Out.Points = ItemPoints(A.BattleRnk);
    for (int32_t J = 0; J < BodySlots; ++J) {
        Out.SlotUse[size_t(J)] = A.SlotUse[J];
        // The square root softens thin cover: Impact 20 and Slash 20 with SlotArm 25 give 40 x 0.5
        // x 0.025 = 0.5, half of what SlotArm 100 would give.
        if (A.SlotUse[J] != 0)
            Out.Value[size_t(J)] = float(A.Impact + A.Slash) * std::sqrt(float(A.SlotArm[J]) / 100.0f) * 0.025f;
    }
    return true;
}

void PrepareRandomiserTables() {
    TRandomiserState& S = RandomiserState();
    if (S.TablesReady) return;
    for (int32_t T = 0; T < GarmentTables; ++T) {
        std::vector<TGarmentRow>& Rows = S.Garments[size_t(T)];
        Rows.clear();
        for (const TGarmentRowDef& Def : GarmentTable(TGarmentTableId(T))) {
            TGarmentRow Row;
            if (MakeGarmentRow(Def, Row)) Rows.push_back(Row);
        }
    }
    for (int32_t T = 0; T < WeaponTables; ++T) {
        std::vector<TWeaponRow>& Rows = S.Weapons[size_t(T)];
        Rows.clear();
        for (const TWeaponRowDef& Def : WeaponTable(TWeaponTableId(T))) {
            uint8_t Byte = 0;
            if (!ReadRankByte(Def.UID, Byte)) continue;   // not in this database, or no weapon
            TWeaponRow Row{Def.UID, Def.Weight ? Def.Weight : 10, Def.Rank, Def.Points};
            // Both zero means the item's own rank byte decides. If either is set, the table's two
            // values stand as they are.
            if (Def.Rank == 0 && Def.Points == 0) {
                Row.Rank = ItemRank(Byte);
                Row.Points = ItemPoints(Byte);
            }
            Rows.push_back(Row);
        }
    }
    // Set last, once both sets of tables are filled; ResetRandomiserTables only lowers this flag,
    // and the old rows stay until the next rebuild.
    S.TablesReady = true;
}

void ResetRandomiserTables() { RandomiserState().TablesReady = false; }

void RandomiseEquipment(TQVCharacter& C, int32_t Rank, uint32_t Options, float WearBias) {
    PrepareRandomiserTables();
    // The order matters: undressing makes the empty layer masks true, and the weapons must be
    // chosen before Dress, which needs the remaining budget, the shield's armour values and the
    // second hand.
    TOutfitRun Run(C, Rank, Options);
    Run.EmptyHandsAndUndress();
    Run.ChooseWeapons(Rank);
    Run.Dress(Rank, WearBias);
}
