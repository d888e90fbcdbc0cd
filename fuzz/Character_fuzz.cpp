// Feeds bytes to the character record's reader at offset 0. A refused record leaves the character
// and the position as they were; an accepted one ends inside the bytes, and what the writer makes
// of it reads back to a record the writer writes byte for byte the same. The hand and inventory rules
// then run on the record: syncing the hands twice is syncing them once, and selling an owned copy
// takes exactly one copy away.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/LM_FuzzStart.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);
    TQVCharacter C;
    C.Experience = 4242;
    const TQVCharacter Before = C;
    size_t Pos = 0;
    if (!C.ReadData(Bytes, Pos, "fuzz")) {
        if (Pos != 0 || !(C == Before)) std::abort();
        return 0;
    }
    if (Pos == 0 || Pos > Bytes.size()) std::abort();
    std::vector<uint8_t> First, Second;
    C.WriteData(First);
    TQVCharacter Back;
    size_t P = 0;
    if (!Back.ReadData(First, P, "fuzz") || P != First.size()) std::abort();
    Back.WriteData(Second);
    if (First != Second) std::abort();

    NormaliseItemStates(Back);
    SyncHandItems(Back);
    const TQVCharacter Synced = Back;
    SyncHandItems(Back);
    std::vector<uint8_t> Once, Twice;   // compared as written: a NaN field is not equal to itself
    Synced.WriteData(Once);
    Back.WriteData(Twice);
    if (Once != Twice) std::abort();
    for (const TGameItemRef& Hand : Synced.HandEq)
        if (Hand.iUID != 0 && CountInvItem(Synced, Hand.iUID) == 0) std::abort();
    const uint32_t Sold = !Synced.Inventory.CItem.empty() ? Synced.Inventory.CItem[0].ItmUID
                          : !Synced.Equip.empty()         ? Synced.Equip[0].iUID
                                                          : 0;
    const size_t Owned = Synced.Inventory.CItem.size() + Synced.Equip.size();
    if (Owned > 0) {
        if (!RemoveOwnedItem(Back, Sold)) std::abort();
        if (Back.Inventory.CItem.size() + Back.Equip.size() != Owned - 1) std::abort();
    }
    return 0;
}
