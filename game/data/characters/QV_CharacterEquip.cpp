// Equipment rules: worn items and garment clashes, hand sets and inventory copies, loadouts, voices.
#include "game/data/characters/QV_CharacterEquip.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "core/base/LM_MessageSink.h"
#include "game/data/objects/QV_ObjectDB2.h"

namespace {

// The object's garment record: 1 read, 0 none, -1 a block too short (reported by the reader).
int ReadGarment(uint32_t UID, TCApparel& A) {
    // The property test separates an object with no garment record from one whose record fails to
    // read. Callers need that difference: 0 means carry on, -1 means stop before changing
    // anything.
    if (!ObjHasProp(UID, PB_ApparelRec)) return 0;
    return GetObjRecord(UID, PB_ApparelRec, A) ? 1 : -1;
}

bool ObjectExists(uint32_t UID) {
    uint32_t EntryUID;
    // ObjectDBOf picks the database and fills EntryUID, so it has to run before the lookup on the
    // next line.
    const TObjectDB& DB = ObjectDBOf(UID, EntryUID);
    return DB.GetEntryUID(EntryUID) >= 0;
}

// The highest byte holding a layer bit in any slot; 0 when none. Bit 63 is no layer (as for clashes),
// so a mask carrying it still sorts by its layers.
int LayerKey(const TCApparel& A) {
    int Key = 0;
    // The highest set bit divided by 8 gives the byte: with bits 3 and 17 set, countl_zero is 46,
    // 63 - 46 = 17, and the key is 2. Slots combine by maximum, so one outer layer in any slot
    // decides the key.
    for (const int64_t Use : A.SlotUse)
        if (const uint64_t Layers = uint64_t(Use & SlotLayerBits)) Key = std::max(Key, (63 - std::countl_zero(Layers)) / 8);
    return Key;
}

int CountInv(const TQVItemContainer& Items, uint32_t UID) {
    return int(std::count_if(Items.CItem.begin(), Items.CItem.end(), [UID](const TCharItem& I) { return I.ItmUID == UID; }));
}

// When more slots of the set hold UID than Copies, the later one is emptied; true when it was.
bool ClearSurplusHand(THandEquipSet& Set, uint32_t UID, int Copies) {
    // With UID in both slots and one copy left, 2 > 1 empties slot 1 and slot 0 keeps its item.
    // One call empties at most one slot, which matches copies leaving one at a time.
    const int Holding = int(Set[0].iUID == UID) + int(Set[1].iUID == UID);
    if (Holding <= Copies) return false;
    Set[Set[1].iUID == UID ? 1 : 0] = {};
    return true;
}

void ClearSurplusRefs(TQVCharacter& C, uint32_t UID, int Copies) {
    ClearSurplusHand(C.HandEq, UID, Copies);
    ClearSurplusHand(C.HandEq2, UID, Copies);
    // The stash is added only after both hand sets are checked: a stashed copy can back a loadout
    // reference but not an item in the hands.
    if (C.ExtItems) Copies += CountInv(*C.ExtItems, UID);
    for (TCharacterLoadout& L : C.Loadout) RemoveLoadoutItem(L, UID, Copies);
}

std::string CharacterText(const TQVCharacter& C) {
    const std::string Name = CStrToPChar(C.Name);
    return Name.empty() ? "A character" : "Character " + Name;
}

}  // namespace

// -- Worn items -----------------------------------------------------------------------------------

void AddWornItem(TQVCharacter& C, uint32_t UID, uint32_t State) { C.Equip.push_back({UID, State}); }

bool RemWornItem(TQVCharacter& C, uint32_t UID) {
    const auto It = std::find_if(C.Equip.begin(), C.Equip.end(), [UID](const TGameItemRef& R) { return R.iUID == UID; });
    if (It == C.Equip.end()) return false;
    C.Equip.erase(It);
    return true;
}

bool EnsureBaseApparel(TQVCharacter& C) {
    // Other races return before any record is read, so a damaged garment cannot fail them here.
    if (((C.Profession & ProfRaceBits) >> 8) != 0) return true;
    bool Covered = false;
    for (const TGameItemRef& R : C.Equip) {
        TCApparel A;
        const int Got = ReadGarment(R.iUID, A);
        if (Got < 0) return false;
        // Bit 1 has the value 2, so a first slot mask of 6 covers the base layer and 5 does not.
        // The loop goes on once covered, so a damaged record later in the list still returns
        // false.
        if (Got > 0 && (A.SlotUse[0] & 2)) Covered = true;
    }
    if (!Covered) AddWornItem(C, BaseGarmentUID, 0);
    return true;
}

bool SortWornItems(TQVCharacter& C) {
    std::vector<TGameItemRef> Sorted;
    std::vector<int> Keys;
    Sorted.reserve(C.Equip.size());
    for (const TGameItemRef& R : C.Equip) {
        if (!ObjectExists(R.iUID)) continue;
        TCApparel A;
        const int Got = ReadGarment(R.iUID, A);
        // Sorted is a local list until the final move, so returning here leaves the worn list as
        // it was.
        if (Got < 0) return false;
        if (Got == 0) {
            Sorted.push_back(R);
            Keys.push_back(0);
            continue;
        }
        const int Key = LayerKey(A);
        // The search starts at the end and passes only strictly larger keys, which keeps equal
        // layers in their old order. With keys 0, 2, 2, a new 1 goes in at index 1 and a new 2 at
        // the end.
        size_t At = Keys.size();
        while (At > 0 && Keys[At - 1] > Key) --At;
        Sorted.insert(Sorted.begin() + ptrdiff_t(At), R);
        // Keys must receive its entry at the same index as Sorted, since the next search reads
        // positions from Keys and applies them to Sorted.
        Keys.insert(Keys.begin() + ptrdiff_t(At), Key);
    }
    C.Equip = std::move(Sorted);
    return true;
}

TApparelConflict CheckApparelConflict(TQVCharacter& C, const TCApparel& New, const TApparelRemoval& OnRemove) {
    // Everything is read before anything is taken off, so a damaged record changes nothing.
    std::vector<size_t> Clashing;
    for (size_t I = 0; I < C.Equip.size(); ++I) {
        TCApparel Worn;
        const int Got = ReadGarment(C.Equip[I].iUID, Worn);
        if (Got < 0) return ApparelDamaged;
        if (Got == 0 || !GarmentsClash(Worn, New)) continue;
        TCItem Item;
        if (!GetObjRecord(C.Equip[I].iUID, PB_ItemRec, Item)) {
            // An object with no item record at all counts as size 0 and can be taken off; one that
            // has the record but cannot be read stops the whole check.
            if (ObjHasProp(C.Equip[I].iUID, PB_ItemRec)) return ApparelDamaged;
            Item.ItemSize = 0;
        }
        // The limit itself is still removable: size 50 comes off, 51 refuses. One refusal returns
        // before the removal loop, so smaller clashing items stay on too.
        if (Item.ItemSize > GarmentTooBigToRemove) return ApparelRefused;
        Clashing.push_back(I);
    }
    // Indices were collected in ascending order and are erased from the highest down, so the
    // remaining ones stay valid: erasing 1 before 3 would shift the item at 3 to 2. For the same
    // reason OnRemove must not change the worn list.
    for (auto It = Clashing.rbegin(); It != Clashing.rend(); ++It) {
        const TGameItemRef R = C.Equip[*It];
        if (OnRemove) OnRemove(R.iUID, R.IState);
        C.Equip.erase(C.Equip.begin() + ptrdiff_t(*It));
    }
    return ApparelFits;
}

uint32_t GetEquipSize(const TQVCharacter& C) {
    uint32_t Size = 0;
    for (const TGameItemRef& R : C.Equip) Size += GetItemSize(R.iUID);
    return Size;
}

// -- Hands and inventory --------------------------------------------------------------------------

void SyncHandItems(TQVCharacter& C) {
    auto Sync = [&C](const THandEquipSet& Set, bool Active) {
        // N is 2 only when both hands hold the same nonzero UID. Slot 0 then asks for both entries
        // and slot 1 is skipped; otherwise each filled slot asks for one.
        const int N = Set[0].iUID != 0 && Set[0].iUID == Set[1].iUID ? 2 : 1;
        for (int Slot = 0; Slot < (N == 2 ? 1 : 2); ++Slot) {
            const uint32_t UID = Set[size_t(Slot)].iUID;
            if (UID == 0) continue;
            int Have = 0;
            for (const TCharItem& I : C.Inventory.CItem)
                if (I.ItmUID == UID && (!Active || (I.ItmState & StateActiveHand))) ++Have;
            for (; Have < N; ++Have) C.Inventory.AddItem(UID, Active ? StateActiveHand : 0);
        }
    };
    // The active set goes first because the alternate set accepts an entry in any state. An item
    // in both sets thus ends with one $100 entry; in the other order an unmarked entry could be
    // added first, and the active pass would then add a second.
    Sync(C.HandEq, true);
    Sync(C.HandEq2, false);
}

void NormaliseItemStates(TQVCharacter& C) {
    for (TCharItem& I : C.Inventory.CItem) {
        // $100 can survive here but is never newly set: an unmarked entry stays unmarked even if
        // its UID is in a hand. State $05300110 becomes $00300100 when in an active hand, else
        // $00300000.
        const bool InHand = (I.ItmState & StateActiveHand) && I.ItmUID != 0 &&
                            (C.HandEq[0].iUID == I.ItmUID || C.HandEq[1].iUID == I.ItmUID);
        I.ItmState = (I.ItmState & StateKeptBits) | (InHand ? StateActiveHand : 0);
    }
}

int CountInvItem(const TQVCharacter& C, uint32_t UID) { return CountInv(C.Inventory, UID); }

// Only the inventory entry goes; hand slots and loadouts keep their references until
// ReconcileItemRefs is called.
bool RemoveHeldItem(TQVCharacter& C, uint32_t UID) {
    auto& Items = C.Inventory.CItem;
    for (size_t I = Items.size(); I-- > 0;)
        if (Items[I].ItmUID == UID && (Items[I].ItmState & (StateActiveHand | StateHeld))) {
            Items.erase(Items.begin() + ptrdiff_t(I));
            return true;
        }
    return false;
}

// The inventory is counted at the time of the call, so the departing entry must already be erased
// or its reference will still seem backed.
void ReconcileItemRefs(TQVCharacter& C, uint32_t UID, int Extra) { ClearSurplusRefs(C, UID, Extra + CountInvItem(C, UID)); }

bool RemoveOwnedItem(TQVCharacter& C, uint32_t UID) {
    auto& Items = C.Inventory.CItem;
    // The last copy, an unheld one in preference to a held one.
    ptrdiff_t Chosen = -1;
    bool ChosenUnheld = false;
    int Copies = 0;
    for (size_t I = 0; I < Items.size(); ++I) {
        if (Items[I].ItmUID != UID) continue;
        ++Copies;
        const bool Unheld = !(Items[I].ItmState & (StateActiveHand | StateHeld));
        // An unheld entry always replaces the choice, a held one only while no unheld entry has
        // been found. States 0, $100, 0, $10 choose index 2; $100, $10 choose index 1.
        if (Unheld || !ChosenUnheld) {
            Chosen = ptrdiff_t(I);
            ChosenUnheld = Unheld;
        }
    }
    if (Chosen >= 0) {
        Items.erase(Items.begin() + Chosen);
        // Copies must drop with the erased entry, as it is the number of references that may
        // remain. In the worn branch it is already 0.
        --Copies;
    } else if (!RemWornItem(C, UID)) {
        return false;
    }
    ClearSurplusRefs(C, UID, Copies);
    return true;
}

// -- Loadouts -------------------------------------------------------------------------------------

void StoreLoadout(const TQVCharacter& C, TCharacterLoadout& L) {
    L.HandEq = C.HandEq;
    L.HandEq2 = C.HandEq2;
    L.Equip = C.Equip;
}

void EquipLoadout(TQVCharacter& C, const TCharacterLoadout& L) {
    C.HandEq = L.HandEq;
    C.HandEq2 = L.HandEq2;
    C.Equip = L.Equip;
    // This has to follow the copy of the worn list, which would otherwise overwrite an added base
    // garment.
    EnsureBaseApparel(C);
}

bool RemoveLoadoutItem(TCharacterLoadout& L, uint32_t UID, int Copies) {
    const auto It = std::find_if(L.Equip.begin(), L.Equip.end(), [UID](const TGameItemRef& R) { return R.iUID == UID; });
    if (It != L.Equip.end()) {
        L.Equip.erase(It);
        return true;
    }
    // Both results are stored before they are combined; calling the second inside the || would
    // skip the alternate set whenever the first had cleared a slot.
    const bool First = ClearSurplusHand(L.HandEq, UID, Copies);
    const bool Second = ClearSurplusHand(L.HandEq2, UID, Copies);
    return First || Second;
}

int GetItemRankPoints(uint32_t UID) {
    TCWeapon W;
    if (GetObjRecord(UID, PB_WeaponRec, W)) return ItemPoints(W.BattleRnk);
    TCShield S;
    if (GetObjRecord(UID, PB_ShieldRec, S)) return ItemPoints(S.BattleRnk);
    return 0;
}

int GetLoadoutRankCost(const TCharacterLoadout& L) {
    int Cost = 0;
    // Hands are costed slot by slot, so an item held in both hands of a set, or in both sets, is
    // paid for each time.
    for (const THandEquipSet* Set : {&L.HandEq, &L.HandEq2})
        for (const TGameItemRef& R : *Set)
            if (R.iUID != 0) Cost += GetItemRankPoints(R.iUID);
    for (const TGameItemRef& R : L.Equip) {
        TCApparel A;
        // Only a garment that was read adds points; entries with no garment record or a damaged
        // one add nothing.
        if (ReadGarment(R.iUID, A) > 0) Cost += ItemPoints(A.BattleRnk);
    }
    return Cost;
}

// -- Voice ----------------------------------------------------------------------------------------

std::string GetVoicePrefix(const TQVCharacter& C) {
    switch ((C.Profession & ProfRaceBits) >> 8) {
    case 0: return (C.Profession & 1) ? "HF" : "HM";
    case 2: return "HAM";
    case 3: return "OM";
    case 4: return "ML";
    default: return "";
    }
}

bool SetVoiceIndex(TQVCharacter& C, int N) {
    if (N < 0) {
        ReportMessage(MK_Error, "Character record", CharacterText(C) + ": Voice index " + std::to_string(N) + " names no voice set.");
        return false;
    }
    char Digits[16];
    // N is widened before adding 1 so the largest int does not overflow. Two digits is a minimum
    // width: 0 gives "01", 11 gives "12" and 99 gives "100".
    std::snprintf(Digits, sizeof Digits, "%02lld", static_cast<long long>(N) + 1);
    C.Voice = StrToCStr(GetVoicePrefix(C) + Digits);
    return true;
}
