// Feeds bytes to the item-record readers: as the payload of a container and of a loot table (a
// count is accepted only when the bytes hold it, and an accepted record writes back to a payload
// that reads the same), and as an object's block chain in the scene database, read through every
// record lookup, the item size and the item texts, a quality grade applied to it (refused: the object
// unchanged; applied: once more changes nothing), and the equipment rules of a character wearing it
// (a damaged record leaves the character unchanged).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/LM_FuzzStart.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/items/QV_ItemQuality.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"

namespace {

template <class TRecord, class TRow>
void CheckCounted(std::span<const uint8_t> Bytes, bool (*Read)(std::span<const uint8_t>, TRecord&, std::string&),
                  std::vector<uint8_t> (*Write)(const TRecord&), std::vector<TRow> TRecord::*Rows, size_t Head) {
    TRecord R;
    std::string Problem;
    if (!Read(Bytes, R, Problem)) {
        if (Problem.empty() || !(R.*Rows).empty()) std::abort();   // refused with a reason, record untouched
        return;
    }
    if (Head + (R.*Rows).size() * sizeof(TRow) > Bytes.size()) std::abort();
    std::vector<uint8_t> Again = Write(R);
    if (std::memcmp(Again.data(), Bytes.data(), Again.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 16) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);
    CheckCounted<TContents, TQVContainerItem>(Bytes, ReadContents, ContentsPayload, &TContents::Items, sizeof(TCContentsHead));
    CheckCounted<TLootTable, TCLootRow>(Bytes, ReadLootTable, LootTablePayload, &TLootTable::Rows, sizeof(TCLootHead));

    // The same bytes as the block chain of scene object 1 (and as base object 1, its template).
    TObjectDB& Scene = SceneObjectDB();
    TObjectDB& Base = BaseObjectDB();
    Scene.Clear();
    Base.Clear();
    if (CheckPropChain(Bytes)) {
        int32_t H = -1;
        Scene.AddEntry(1, H);
        Scene.SetEntryData(H, Bytes);
        Base.AddEntry(1, H);
        Base.SetEntryData(H, Bytes);
        for (uint32_t UID : {0x80000001u, 1u}) {
            TCLink L; TCItem I; TCApparel A; TCWeapon W; TCShield S; TCOperative O; TCDoorLock D;
            GetObjRecord(UID, PB_Link, L);
            GetObjRecord(UID, PB_ItemRec, I);
            GetObjRecord(UID, PB_ApparelRec, A);
            GetObjRecord(UID, PB_WeaponRec, W);
            GetObjRecord(UID, PB_ShieldRec, S);
            GetObjRecord(UID, PB_OperativeRec, O);
            GetObjRecord(UID, PB_DoorLock, D);
            TContents C;
            TLootTable T;
            GetObjContents(UID, C);
            GetObjLootTable(UID, T);
            GetItemSize(UID);
            std::string Text;
            GetItemName(UID, Text);
            GetItemDescription(UID, Text);
        }
        // A character wearing both, its rules reading the records.
        TQVCharacter Ch;
        Ch.Equip = {{1, 0}, {0x80000001u, 5}, {2, 0}};
        Ch.HandEq = {{{1, 0x100}, {0x80000001u, 0x100}}};
        const TQVCharacter Before = Ch;
        TCApparel New{};
        New.SlotUse[0] = -1;
        if (CheckApparelConflict(Ch, New) != ApparelFits && !(Ch == Before)) std::abort();
        Ch = Before;
        if (!SortWornItems(Ch) && !(Ch == Before)) std::abort();
        Ch = Before;
        if (!EnsureBaseApparel(Ch) && !(Ch == Before)) std::abort();
        GetEquipSize(Before);
        TCharacterLoadout L;
        StoreLoadout(Before, L);
        GetLoadoutRankCost(L);
        // A grade applied to the scene object: refused, nothing written; applied, a second time
        // gives the same bytes.
        const uint8_t Grade = Size ? Data[Size - 1] : 0;
        std::vector<uint8_t> Was, Now;
        Scene.CopyEntryData(Scene.GetEntryUID(1), Was);
        const bool Applied = ApplyQualityToInstance(0x80000001u, Grade);
        Scene.CopyEntryData(Scene.GetEntryUID(1), Now);
        if (!Applied && Now != Was) std::abort();
        if (Applied) {
            if (!ApplyQualityToInstance(0x80000001u, Grade)) std::abort();
            std::vector<uint8_t> Again;
            Scene.CopyEntryData(Scene.GetEntryUID(1), Again);
            if (Again != Now) std::abort();
        }
    }
    Scene.Clear();
    Base.Clear();
    return 0;
}
