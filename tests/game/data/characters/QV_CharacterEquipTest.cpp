// Equipment rules on the sample data's own item records (the database mkdata writes, opened as the
// game opens it), with a few hand-built records for what the sample lacks: garments too big to
// take off, a rank-$45 weapon and a rank-$23 garment, and a garment whose record is damaged.
#include "game/data/characters/QV_CharacterEquip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "core/data/LM_DataManager.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

// The sample's items.
constexpr uint32_t Loincloth = 8, Sword = 23, Dagger = 32, Mace = 83, Torch = 31, Shield = 80, Letter = 268;
constexpr uint32_t Tunic = 141, Trousers = 142, Cap = 144, Vest = 105;
// Hand-built ones.
constexpr uint32_t Robe51 = 9001, Coat50 = 9002, Hood = 9003, LongCoat = 9004, Axe45 = 9005, Mail23 = 9006, Broken = 9007;
constexpr uint32_t MarkedVest = 9008;   // the vest with bit 63 beside its layer
constexpr uint32_t Gone = 9999;   // no such object

// Copies the record's raw memory, padding included, so T has to be trivially copyable. The result
// is exactly sizeof(T) bytes long, which makes the block built from it a full-length record.
template <class T>
std::vector<uint8_t> Bytes(const T& R) {
    std::vector<uint8_t> P(sizeof(T));
    std::memcpy(P.data(), &R, sizeof(T));
    return P;
}

// Stores a hand-built object in the global object database. The caller's blocks are joined by a
// zeroed link and an item record that carries only Size, then all of them are serialised into one
// buffer. A failed ASSERT leaves this helper only; SetUp carries on, with the test already marked
// as failed.
void PutObject(uint32_t UID, uint8_t Size, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Blocks) {
    TCItem Item{};
    Item.ItemSize = Size;
    Blocks.insert(Blocks.begin(), {PB_ItemRec, Bytes(Item)});
    // Inserted second at the front, so the link ends up ahead of the item record and the final
    // order is link, item, then the caller's blocks.
    Blocks.insert(Blocks.begin(), {PB_Link, Bytes(TCLink{})});
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    for (auto& [Type, P] : Blocks) {
        // AddPropBlock gives back an offset, not a pointer. Data grows with each block and may
        // move in memory, so the payload's place is worked out from Data.begin() after the call.
        const size_t At = AddPropBlock(Data, Type, uint32_t(P.size()));
        std::copy(P.begin(), P.end(), Data.begin() + ptrdiff_t(At));
        // The class mask is the union of the block types, so it has to be gathered over the whole
        // loop before SetObjCls can store it.
        Cls |= Type;
    }
    int32_t H = -1;
    ASSERT_TRUE(BaseObjectDB().AddEntry(UID, H));
    ASSERT_TRUE(BaseObjectDB().SetEntryData(H, Data));
    BaseObjectDB().SetObjCls(H, Cls);
}

// Zeroes the whole record first, so the garment covers one slot only and has no other property a
// rule could react to. Slot indexes SlotUse unchecked. Use is a bit mask of layers: two garments
// that share a bit in the same slot clash.
TCApparel Garment(int Slot, int64_t Use, uint8_t Rank = 0) {
    TCApparel A{};
    A.SlotUse[Slot] = Use;
    A.BattleRnk = Rank;
    return A;
}

// Reads any stored garment, hand-built ones included, so it needs the database SetUp opens. It
// uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
// test is marked and the UID printed.
TCApparel SampleGarment(uint32_t UID) {
    TCApparel A{};
    EXPECT_TRUE(GetObjRecord(UID, PB_ApparelRec, A)) << UID;
    return A;
}

class CharacterEquip : public TCatchSinkTest {
protected:
    // The order matters: the data must be written before the package is opened, and the database
    // must be loaded before PutObject adds to it or SampleGarment reads from it.
    void SetUp() override {
        TCatchSinkTest::SetUp();
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
        Resources.SetSource(Temp.File("Resource.lpk"));
        ASSERT_TRUE(Resources.Update());
        ASSERT_GT(InitObjectDB(Resources).Entriesn(), 0);
        // A robe and a coat over the tunic's chest layer, a hood over the cap's, a long coat over
        // the tunic's and the trousers' layers; the rank-cost examples; a garment record cut short.
        PutObject(Robe51, 51, {{PB_ApparelRec, Bytes(Garment(8, 0x0100))}});
        // Same slot and mask as the robe, so size is all that tells them apart. Together they pin
        // the limit: 50 can still be taken off, 51 makes CheckApparelConflict refuse.
        PutObject(Coat50, 50, {{PB_ApparelRec, Bytes(Garment(8, 0x0100))}});
        PutObject(Hood, 1, {{PB_ApparelRec, Bytes(Garment(9, 0x0200))}});
        // $0500 is $0100 plus $0400, so in slot 8 this coat meets a garment on either layer. The
        // next line adds a second slot, which lets a single check clash with garments worn on
        // different parts of the body.
        TCApparel Long = Garment(8, 0x0500);
        Long.SlotUse[0] = 0x0400;
        PutObject(LongCoat, 4, {{PB_ApparelRec, Bytes(Long)}});
        TCWeapon W{};
        // The rank cost counts only the low hex digit: $45 costs 5, and the mail's $23 costs 3.
        W.BattleRnk = 0x45;
        PutObject(Axe45, 3, {{PB_WeaponRec, Bytes(W)}});
        PutObject(Mail23, 3, {{PB_ApparelRec, Bytes(Garment(8, 0x010000, 0x23))}});
        // The block itself is well formed and states its true length of 100 bytes; it is the
        // garment record, which needs 508, that cannot be read from it.
        PutObject(Broken, 2, {{PB_ApparelRec, std::vector<uint8_t>(100)}});
        TCApparel Marked = SampleGarment(Vest);
        // INT64_MIN is bit 63 alone, so the OR keeps the vest's own layers. The mask is now
        // negative as a signed number, and a plain signed comparison would sort the vest before
        // the tunic instead of after it.
        Marked.SlotUse[8] |= INT64_MIN;
        PutObject(MarkedVest, 2, {{PB_ApparelRec, Bytes(Marked)}});
    }
    // The object database is global and outlives the fixture, so the hand-built UIDs must go
    // before the next SetUp adds them again. This runs while Resources still exists, since members
    // are destroyed after TearDown.
    void TearDown() override {
        BaseObjectDB().Clear();
        BaseObjectDB().StringLib = nullptr;
        TCatchSinkTest::TearDown();
    }
    // Declared before Resources and therefore destroyed after it, so the package library goes
    // first and the folder holding its file second.
    TTempDir Temp{"lm_equip"};
    TPackageLibrary Resources;
};

// Wears the base garment by default, so cases about hands or inventory start from a covered human.
// Cases that need another race or sex change Profession: the race sits from bit 8 up, and a value
// of 1 gives a female human.
TQVCharacter Human(std::vector<TGameItemRef> Worn = {{Loincloth, 0}}) {
    TQVCharacter C;
    C.Name = StrToCStr("Berit");
    C.Equip = std::move(Worn);
    return C;
}

TEST_F(CharacterEquip, ScenarioTable) {
    // One rule per row. Expect is applied to a copy of Before, so a row lists only what should
    // change, and an empty Expect demands that the character stay as it was.
    struct TCase {
        const char* Name;
        TQVCharacter Before;
        std::function<int(TQVCharacter&)> Act;   // its result, where the rule has one
        std::function<void(TQVCharacter&)> Expect;   // what Before becomes
        int Result = 0;
    };
    // Adds the pairs in the order given. That order counts, because the loop below compares the
    // item lists entry by entry, and a UID given twice stands for two copies.
    auto Inv = [](std::initializer_list<std::pair<uint32_t, uint32_t>> Items) {
        TQVItemContainer I;
        for (auto [UID, State] : Items) I.AddItem(UID, State);
        return I;
    };
    // Takes the character by value and returns the changed copy, so a row can build its Before
    // inside the initialiser list.
    auto With = [](TQVCharacter C, const std::function<void(TQVCharacter&)>& F) { F(C); return C; };
    // Characters hold only a pointer to this container, and copying one copies the pointer, so it
    // is declared ahead of the table to outlive every row.
    const TQVItemContainer Stash = Inv({{Sword, 0}});

    const TCase Cases[] = {
        {"the same sword in both active hands: one more held entry",
         With(Human(), [&](TQVCharacter& C) { C.HandEq = {{{Sword, 0x100}, {Sword, 0x100}}}; C.Inventory = Inv({{Sword, 0x100}}); }),
         [](TQVCharacter& C) { SyncHandItems(C); return 0; },
         [&](TQVCharacter& C) { C.Inventory.AddItem(Sword, 0x100); }},
        {"hand items missing from the inventory: each set's own state",
         With(Human(), [&](TQVCharacter& C) { C.HandEq = {{{Sword, 0}, {Shield, 0}}}; C.HandEq2 = {{{Torch, 0}, {Torch, 0}}}; }),
         [](TQVCharacter& C) { SyncHandItems(C); SyncHandItems(C); return 0; },
         [&](TQVCharacter& C) { C.Inventory = Inv({{Sword, 0x100}, {Shield, 0x100}, {Torch, 0}, {Torch, 0}}); }},
        {"states normalised: depletion kept, $100 only for an active hand's item",
         With(Human(), [&](TQVCharacter& C) {
             C.HandEq[0] = {Sword, 0x100};
             // Only bits 16 to 23 survive, and $100 is then decided afresh from the active hands.
             // The sword keeps $42 and $100 but loses $10; the torch keeps $FF and loses $100, as
             // no hand holds it; the shield's $FF000010 lies wholly outside the kept bits and
             // becomes 0.
             C.Inventory = Inv({{Sword, 0x00420110}, {Torch, 0x00FF0100}, {Shield, 0xFF000010}});
         }),
         [](TQVCharacter& C) { NormaliseItemStates(C); return 0; },
         [&](TQVCharacter& C) { C.Inventory = Inv({{Sword, 0x00420100}, {Torch, 0x00FF0000}, {Shield, 0}}); }},
        {"selling one of two identical daggers, both in hand: the later hand slot empties",
         With(Human(), [&](TQVCharacter& C) { C.HandEq = {{{Dagger, 0x100}, {Dagger, 0x100}}}; C.Inventory = Inv({{Dagger, 0x100}, {Dagger, 0x100}}); }),
         [](TQVCharacter& C) { return int(RemoveOwnedItem(C, Dagger)); },
         [&](TQVCharacter& C) { C.HandEq[1] = {}; C.Inventory.CItem.pop_back(); }, 1},
        {"selling a held sword while an unheld copy lies in the pack: the unheld copy goes",
         With(Human(), [&](TQVCharacter& C) { C.HandEq[0] = {Sword, 0x100}; C.Inventory = Inv({{Sword, 0}, {Sword, 0x100}, {Letter, 0}}); }),
         [](TQVCharacter& C) { return int(RemoveOwnedItem(C, Sword)); },
         [&](TQVCharacter& C) { C.Inventory = Inv({{Sword, 0x100}, {Letter, 0}}); }, 1},
        {"selling a worn garment the pack does not hold: the first worn entry goes",
         Human({{Loincloth, 0}, {Tunic, 0}, {Tunic, 7}}),
         [](TQVCharacter& C) { return int(RemoveOwnedItem(C, Tunic)); },
         [&](TQVCharacter& C) { C.Equip = {{Loincloth, 0}, {Tunic, 7}}; }, 1},
        {"selling what is not owned changes nothing",
         Human(), [](TQVCharacter& C) { return int(RemoveOwnedItem(C, Sword)); }, [](TQVCharacter&) {}, 0},
        {"the last sword sold: loadouts let go of it one slot per hand set, the worn list first",
         With(Human(), [&](TQVCharacter& C) {
             C.Inventory = Inv({{Sword, 0}});
             TCharacterLoadout Hands, Worn;
             Hands.HandEq = {{{Sword, 0}, {Sword, 0}}};
             Hands.HandEq2 = {{{Sword, 0}, {}}};
             // With the item in the worn list, the first matching entry goes, here the one with
             // state 0, and this loadout's hand slot stays filled. The other loadout has no worn
             // entry, so each of its hand sets gives up its last matching slot: index 1 of the
             // first set, index 0 of the second.
             Worn.Equip = {{Sword, 0}, {Sword, 1}};
             Worn.HandEq[0] = {Sword, 0};
             C.Loadout = {Hands, Worn};
         }),
         [](TQVCharacter& C) { return int(RemoveOwnedItem(C, Sword)); },
         [&](TQVCharacter& C) {
             C.Inventory.CItem.clear();
             C.Loadout[0].HandEq[1] = {};
             C.Loadout[0].HandEq2[0] = {};
             C.Loadout[1].Equip = {{Sword, 1}};
         }, 1},
        {"a copy in the stash still counts as owned",
         With(Human(), [&](TQVCharacter& C) {
             C.ExtItems = &Stash;
             C.Inventory = Inv({{Sword, 0}});
             TCharacterLoadout L;
             L.HandEq = {{{Sword, 0}, {Sword, 0}}};
             C.Loadout = {L};
         }),
         [](TQVCharacter& C) { return int(RemoveOwnedItem(C, Sword)); },
         [&](TQVCharacter& C) { C.Inventory.CItem.clear(); C.Loadout[0].HandEq[1] = {}; }, 1},
        {"references beyond the copies left are cleared: both sets, the later slot",
         With(Human(), [&](TQVCharacter& C) {
             C.HandEq = {{{Sword, 0x100}, {Sword, 0x100}}};
             // The sets are counted apart, each against the single copy owned. The first set holds
             // two swords and loses the later one; this set holds one and keeps it, though
             // together they make three references.
             C.HandEq2 = {{{Sword, 0}, {Shield, 0}}};
             C.Inventory = Inv({{Sword, 0x100}});
         }),
         [](TQVCharacter& C) { ReconcileItemRefs(C, Sword, 0); return 0; },
         [&](TQVCharacter& C) { C.HandEq[1] = {}; }},
        {"an extra copy keeps a reference",
         With(Human(), [&](TQVCharacter& C) { C.HandEq = {{{Sword, 0x100}, {Sword, 0x100}}}; C.Inventory = Inv({{Sword, 0x100}}); }),
         [](TQVCharacter& C) { ReconcileItemRefs(C, Sword, 1); return 0; }, [](TQVCharacter&) {}},
        {"the last held entry leaves",
         With(Human(), [&](TQVCharacter& C) { C.Inventory = Inv({{Torch, 0x10}, {Torch, 0x100}, {Torch, 0}, {Sword, 0x100}}); }),
         [](TQVCharacter& C) { return int(RemoveHeldItem(C, Torch)) + 10 * CountInvItem(C, Torch); },
         [&](TQVCharacter& C) { C.Inventory = Inv({{Torch, 0x10}, {Torch, 0}, {Sword, 0x100}}); }, 21},
        {"a garment over a worn item of size 51 is refused, nothing removed",
         Human({{Loincloth, 0}, {Robe51, 0}}),
         [](TQVCharacter& C) { return int(CheckApparelConflict(C, SampleGarment(Tunic))); },
         [](TQVCharacter&) {}, ApparelRefused},
        {"a garment over a worn item of size 50 takes it off, telling the handler",
         Human({{Loincloth, 0}, {Coat50, 3}, {Trousers, 0}}),
         [](TQVCharacter& C) { return int(CheckApparelConflict(C, SampleGarment(Tunic))); },
         [&](TQVCharacter& C) { C.Equip = {{Loincloth, 0}, {Trousers, 0}}; }, ApparelFits},
        {"every clashing garment leaves; the rest of the outfit stays",
         Human({{Loincloth, 0}, {Tunic, 0}, {Trousers, 0}, {Vest, 0}, {Cap, 0}}),
         [&](TQVCharacter& C) { return int(CheckApparelConflict(C, Garment(7, 0x0100) /* over the tunic */)); },
         [&](TQVCharacter& C) { C.Equip = {{Loincloth, 0}, {Trousers, 0}, {Vest, 0}, {Cap, 0}}; }, ApparelFits},
        {"a hood over the cap",
         Human({{Loincloth, 0}, {Cap, 0}}),
         [&](TQVCharacter& C) { return int(CheckApparelConflict(C, SampleGarment(Hood))); },
         [&](TQVCharacter& C) { C.Equip = {{Loincloth, 0}}; }, ApparelFits},
        {"the six default garments and the base garment wear together",
         Human({{Loincloth, 0}, {Tunic, 0}, {Trousers, 0}, {143, 0}, {Cap, 0}, {145, 0}}),
         [&](TQVCharacter& C) { return int(CheckApparelConflict(C, SampleGarment(Vest))); }, [](TQVCharacter&) {}, ApparelFits},
        {"a human wearing nothing but a cap gets the base garment",
         Human({{Cap, 0}}), [](TQVCharacter& C) { return int(EnsureBaseApparel(C)); },
         [](TQVCharacter& C) { C.Equip.push_back({Loincloth, 0}); }, 1},
        {"an ogre does not",
         With(Human({{Cap, 0}}), [](TQVCharacter& C) { C.Profession = 3 << 8; }), [](TQVCharacter& C) { return int(EnsureBaseApparel(C)); },
         [](TQVCharacter&) {}, 1},
        {"a human whose trousers leave the base layer bare gets it too",
         Human({{Trousers, 0}}), [](TQVCharacter& C) { return int(EnsureBaseApparel(C)); },
         [](TQVCharacter& C) { C.Equip.push_back({Loincloth, 0}); }, 1},
        {"a human already covered gets nothing",
         Human({{Tunic, 0}, {Loincloth, 0}}), [](TQVCharacter& C) { return int(EnsureBaseApparel(C)); }, [](TQVCharacter&) {}, 1},
        {"worn items sorted by layer, outer last, a lost object dropped",
         Human({{Vest, 0}, {Tunic, 1}, {Gone, 0}, {Loincloth, 0}, {Trousers, 2}, {Letter, 0}}),
         [](TQVCharacter& C) { return int(SortWornItems(C)); },
         [](TQVCharacter& C) { C.Equip = {{Loincloth, 0}, {Tunic, 1}, {Trousers, 2}, {Vest, 0}, {Letter, 0}}; }, 1},
        {"a layer mask with bit 63 sorts by its layers",
         Human({{MarkedVest, 0}, {Tunic, 0}}), [](TQVCharacter& C) { return int(SortWornItems(C)); },
         [](TQVCharacter& C) { C.Equip = {{Tunic, 0}, {MarkedVest, 0}}; }, 1},
        {"the worn items' sizes add up", Human({{Loincloth, 0}, {Tunic, 0}, {Cap, 0}}),
         [](TQVCharacter& C) { return int(GetEquipSize(C)); }, [](TQVCharacter&) {}, 2 + 2 + 1},
        {"a loadout stored and put on again; the base garment ensured",
         With(Human({{Tunic, 0}}), [](TQVCharacter& C) {
             C.HandEq = {{{Sword, 0x100}, {Shield, 0x100}}};
             TCharacterLoadout L;
             // An arbitrary non-zero value, returned as the row's result to show that storing the
             // outfit leaves the loadout's flags alone.
             L.Flags = 5;
             C.Loadout = {L};
         }),
         [](TQVCharacter& C) {
             StoreLoadout(C, C.Loadout[0]);
             // Emptied so that whatever the character has afterwards can only have come from the
             // loadout.
             C.HandEq = {};
             C.Equip.clear();
             EquipLoadout(C, C.Loadout[0]);
             return int(C.Loadout[0].Flags);
         },
         [](TQVCharacter& C) {
             // Want still has the hands from Before, so they serve as the expected stored ones.
             // The base garment is added to the worn list only, not written back to the loadout.
             // The inventory is expected to stay empty: putting on a loadout does not do the work
             // of SyncHandItems.
             C.Loadout[0].HandEq = C.HandEq;
             C.Loadout[0].Equip = {{Tunic, 0}};
             C.Equip.push_back({Loincloth, 0});
         }, 5},
        {"rank cost: a weapon of rank byte $45 and a garment of $23", Human(),
         [](TQVCharacter&) {
             TCharacterLoadout L;
             L.HandEq[1] = {Axe45, 0};
             // The loincloth adds nothing, so the total is 5 for the axe and 3 for the mail.
             L.Equip = {{Mail23, 0}, {Loincloth, 0}};
             return GetLoadoutRankCost(L);
         }, [](TQVCharacter&) {}, 5 + 3},
        {"rank cost of the sample's sword and shield, mace and torch", Human(),
         [](TQVCharacter&) {
             TCharacterLoadout L;
             L.HandEq = {{{Sword, 0}, {Shield, 0}}};
             // The second hand set is counted as well as the first, while the tunic adds nothing
             // to the 9.
             L.HandEq2 = {{{Mace, 0}, {Torch, 0}}};
             L.Equip = {{Tunic, 0}};
             return GetLoadoutRankCost(L);
         }, [](TQVCharacter&) {}, 2 + 4 + 3 + 0},
        {"a female human's twelfth voice",
         With(Human(), [](TQVCharacter& C) { C.Profession = 1; }), [](TQVCharacter& C) { return int(SetVoiceIndex(C, 11)); },
         [](TQVCharacter& C) { C.Voice = StrToCStr("HF12"); }, 1},
        {"voice prefixes by race",
         With(Human(), [](TQVCharacter& C) { C.Profession = 2 << 8; }),
         [](TQVCharacter& C) {
             // The index counts from 0 and the voice names from 01, so 0 gives HAM01 just as 11
             // gave HF12 in the row above.
             SetVoiceIndex(C, 0);
             std::string All = CStrToPChar(C.Voice);
             for (uint32_t Race : {0u, 3u, 4u, 9u}) {
                 TQVCharacter Other;
                 Other.Profession = Race << 8;
                 All += "," + GetVoicePrefix(Other);
             }
             // The closing comma is race 9: it has no prefix, so only the separator is appended.
             return All == "HAM01,HM,OM,ML," ? 1 : 0;
         },
         [](TQVCharacter& C) { C.Voice = StrToCStr("HAM01"); }, 1},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Works on a copy, since the table is const and Want needs the same untouched start.
        TQVCharacter C = Case.Before;
        TQVCharacter Want = Case.Before;
        Case.Expect(Want);
        EXPECT_EQ(Case.Act(C), Case.Result);
        EXPECT_TRUE(C == Want);
        // Already covered by the comparison above, but EXPECT_EQ prints both lists, where
        // EXPECT_TRUE would only say false.
        EXPECT_EQ(C.Equip, Want.Equip);
        EXPECT_EQ(C.Inventory.CItem, Want.Inventory.CItem);
    }
    // No row may report an error, including the one that drops a lost object while sorting. The
    // message is evaluated only on failure, so Caught[0] is read only when an entry exists.
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

TEST_F(CharacterEquip, TheHandlerHearsEachGarmentTakenOff) {
    // Each garment has a different state, so a handler given the right UID with another garment's
    // state would be noticed.
    TQVCharacter C = Human({{Loincloth, 0}, {Coat50, 3}, {Trousers, 4}, {Tunic, 5}});
    std::vector<std::pair<uint32_t, uint32_t>> Heard;
    // The long coat lies over the coat's and the tunic's chest layers and the trousers' hip layer.
    EXPECT_EQ(CheckApparelConflict(C, SampleGarment(LongCoat), [&](uint32_t U, uint32_t S) { Heard.push_back({U, S}); }), ApparelFits);
    EXPECT_EQ(C.Equip, (std::vector<TGameItemRef>{{Loincloth, 0}}));
    EXPECT_EQ(Heard.size(), 3u);
    // Checks presence only, because the order in which garments come off is not part of the rule;
    // the size check above rules out extra calls.
    for (auto Want : {std::pair<uint32_t, uint32_t>{Coat50, 3}, {Trousers, 4}, {Tunic, 5}})
        EXPECT_NE(std::find(Heard.begin(), Heard.end(), Want), Heard.end()) << Want.first;
}

// A garment whose record is cut short: each rule that must read it refuses, names the object and the
// record, and leaves the character as it was.
TEST_F(CharacterEquip, ADamagedGarmentRecordChangesNothing) {
    // The damaged garment lies between two readable ones. Whichever end a rule starts from, it
    // meets a good garment first, so one that changed the outfit before reading every record would
    // be caught here. No base garment is worn, so EnsureBaseApparel cannot settle the matter early
    // either.
    const TQVCharacter Before = Human({{Cap, 0}, {Broken, 0}, {Tunic, 0}});
    struct TRow {
        const char* Name;
        std::function<bool(TQVCharacter&)> Act;
    };
    const TRow Rows[] = {
        {"clash check", [](TQVCharacter& C) { return CheckApparelConflict(C, SampleGarment(Tunic)) == ApparelDamaged; }},
        {"base garment", [](TQVCharacter& C) { return !EnsureBaseApparel(C); }},
        {"sorting", [](TQVCharacter& C) { return !SortWornItems(C); }},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        // Cleared for each row, so the count of one below shows that this rule reported the damage
        // exactly once.
        ClearCaught();
        TQVCharacter C = Before;
        EXPECT_TRUE(R.Act(C));
        EXPECT_TRUE(C == Before);
        ASSERT_EQ(CaughtErrors().size(), 1u);
        // $232F is 9007, the UID of the damaged garment.
        EXPECT_EQ(CaughtErrors()[0], "Property database: Object $0000232F: TCApparel block holds 100 bytes, the record needs 508.");
    }
    // A negative voice index names the character and the field.
    ClearCaught();
    // The name set by Human is what the message uses to identify the character.
    TQVCharacter C = Before;
    EXPECT_FALSE(SetVoiceIndex(C, -1));
    EXPECT_TRUE(C == Before);
    ASSERT_EQ(CaughtErrors().size(), 1u);
    EXPECT_EQ(CaughtErrors()[0], "Character record: Character Berit: Voice index -1 names no voice set.");
}

}  // namespace
