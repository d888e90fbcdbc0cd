// Item containers and item drag and drop: the arrangement (the same layout whatever the program's
// shared random sequence did, the shared sequence left alone, no two footprints overlapping, over a
// table of seeds), smart placement and the clamps at the client's edges, positions kept in a
// character's list and in a world container's contents at two GUI units, what a world container
// stores and skips, the drop rules (one row per reason), and drags within a container, between two,
// cancelled, refused by the owner, and of an instanced template.
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "game/data/characters/QV_Character.h"
#include "game/ui/items/QV_ItemWindowFixture.h"

namespace {

// What an arrangement left: each item's position and footprint.
struct TLaid {
    // Pos is the icon's corner as the container stores it, while Ext holds half sizes measured
    // from the item's centre. Overlap and the client checks therefore add and subtract Ext around
    // ItemCentre, never around Pos.
    TA2i Pos, Ext;
    bool operator==(const TLaid&) const = default;
};
// Entries follow the container's own list order, so two layouts compare equal only if the items
// also kept their order, not just their places.
std::vector<TLaid> Layout(const TGUIItemContainer& C) {
    std::vector<TLaid> L;
    for (const TContainerItem& I : C.Item) L.push_back({I.Pos, GUIItemExtent(I.IHandle)});
    return L;
}

// Footprints that share area (touching edges do not).
bool Overlap(const TGUIItemContainer& C, int32_t A, int32_t B) {
    const TA2i Ca = C.ItemCentre(A), Cb = C.ItemCentre(B);
    const TA2i Ea = GUIItemExtent(C.Item[size_t(A)].IHandle), Eb = GUIItemExtent(C.Item[size_t(B)].IHandle);
    // One axis with a gap is enough to keep two footprints apart. With half widths of 20, centres
    // at 50 and 90 give 70 <= 70 and count as apart; at 50 and 89 the test 70 <= 69 fails, and the
    // other axis decides.
    for (size_t K = 0; K < 2; ++K)
        if (Ca[K] + Ea[K] <= Cb[K] - Eb[K] || Cb[K] + Eb[K] <= Ca[K] - Ea[K]) return false;
    return true;
}

class ItemContainer : public TItemWindowTest {
protected:
    // N items of UIDs 100.. with extents drawn from Seed (pictures 20..60 pixels across).
    TGUIItemContainer* Filled(uint32_t Seed, int32_t N, int32_t W, int32_t H) {
        // The extents come from a generator of their own, so filling a container leaves the shared
        // sequence untouched and a given seed builds the same items each time.
        TPlacementRandom R{Seed};
        TGUIItemContainer* C = NewContainer(W, H);
        for (int32_t I = 0; I < N; ++I) {
            // Each residue of the seed modulo 1000 gets a block of 16 UIDs: seed 77 starts at 100
            // + 77 * 16 = 1332. More than 16 items would run into the next residue's block and
            // overwrite its pictures.
            const uint32_t UID = 100 + Seed % 1000 * 16 + uint32_t(I);
            PutItem({UID, uint8_t(1 + I % 3)});
            // Braced initialisers are evaluated left to right, so the width is drawn before the
            // height whatever the compiler; this keeps the pictures repeatable for a seed.
            Pictures->Extents[UID] = {float(20 + R.Below(41)), float(20 + R.Below(41))};
            EXPECT_TRUE(C->AddItem(UID, 0));
        }
        return C;
    }
};

// -- Arranging -----------------------------------------------------------------------------------------

TEST_F(ItemContainer, ArrangingGivesOneLayoutWhateverTheSharedSequenceDidAndLeavesItAlone) {
    for (const uint32_t Seed : {1u, 77u, 8435482u, 0xFFFFFFFFu, 123456789u}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        TGUIItemContainer* C = Filled(Seed, 3 + int32_t(Seed % 5), 400, 300);
        SetRandomSeed(Seed);
        // One draw moves the shared sequence off its starting seed, so the check below also
        // notices an arrangement that puts the seed back instead of leaving it alone.
        RandomI(1000);
        C->AutoArrange();
        const std::vector<TLaid> First = Layout(*C);
        // The expected value is one step of the shared generator, wrapped to 32 bits by unsigned
        // arithmetic. Seed 1 gives 134775814; a single further draw inside AutoArrange would give
        // another number.
        EXPECT_EQ(RandomSeed(), Seed * 134775813u + 1u) << "arranging draws nothing from the shared sequence";
        SetRandomSeed(Seed ^ 0x5A5A5A5Au);
        for (int I = 0; I < 17; ++I) RandomF();
        const uint32_t Before = RandomSeed();
        // Item 0 is placed anew before the second arrangement, so equal layouts also show that the
        // result does not depend on where the items stood beforehand.
        C->SmartPos(0);   // the items moved in between
        C->AutoArrange();
        EXPECT_EQ(Layout(*C), First);
        EXPECT_EQ(RandomSeed(), Before) << "neither does smart placement";
        C->Close(nullptr);
    }
}

TEST_F(ItemContainer, ArrangedFootprintsNeitherOverlapNorLeaveTheClient) {
    for (const uint32_t Seed : {3u, 19u, 256u, 4099u, 65537u, 900001u}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        // The seed picks the count as well: 65537 % 6 is 5, which gives 7 items and 21 pairs to
        // compare, while 19 gives 3 items and 3 pairs.
        TGUIItemContainer* C = Filled(Seed, 2 + int32_t(Seed % 6), 400, 300);
        C->AutoArrange();
        const TA2i Client = C->ClientSize();
        for (int32_t A = 0; A < C->Items(); ++A) {
            const TA2i Ca = C->ItemCentre(A), E = GUIItemExtent(C->Item[size_t(A)].IHandle);
            EXPECT_TRUE(Ca[0] - E[0] >= 0 && Ca[1] - E[1] >= 0 && Ca[0] + E[0] <= Client[0] && Ca[1] + E[1] <= Client[1])
                << "item " << A << " at " << Ca[0] << ", " << Ca[1];
            // B starts after A, so each pair is tested once and no item is compared with itself.
            for (int32_t B = A + 1; B < C->Items(); ++B) EXPECT_FALSE(Overlap(*C, A, B)) << "items " << A << " and " << B;
        }
        C->Close(nullptr);
    }
}

TEST_F(ItemContainer, SmartPlacementMovesOnlyTheNewItemAndTheEdgesHoldOversizedFootprints) {
    TGUIItemContainer* C = Filled(5, 4, 400, 300);
    C->AutoArrange();
    // The baseline is taken once, before the seeds. Item 2 is placed anew for each of them, and a
    // neighbour nudged in any round would still differ from this copy in the later ones.
    const std::vector<TLaid> Before = Layout(*C);
    for (const uint32_t Seed : {2u, 31u, 4000u, 0xABCDEFu}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        // Smart placement draws from a sequence of its own, which can be seeded directly; this
        // makes each round repeatable without touching the shared one.
        SmartPosRandom().Seed = Seed;
        C->SmartPos(2);
        const TA2i At = C->ItemCentre(2), E = GUIItemExtent(C->Item[2].IHandle), Cl = C->ClientSize();
        EXPECT_TRUE(At[0] >= E[0] && At[1] >= E[1] && At[0] + E[0] <= Cl[0] && At[1] + E[1] <= Cl[1]);
        for (int32_t I = 0; I < C->Items(); ++I)
            if (I != 2) EXPECT_EQ(C->Item[size_t(I)].Pos, Before[size_t(I)].Pos) << "item " << I;
    }
    // Alone in the panel it lands in the middle half, where the first draws put it.
    TGUIItemContainer* One = Filled(6, 1, 400, 300);
    // SmartPos and the expected value start from the same seed. They agree only while SmartPos
    // spends its first draws on the middle-half centre, in the order MiddleHalfCentre uses, so an
    // extra draw ahead of it breaks this check.
    SmartPosRandom().Seed = 99;
    TPlacementRandom Same{99};
    One->SmartPos(0);
    EXPECT_EQ(One->ItemCentre(0), MiddleHalfCentre(One->ClientSize(), Same));

    // Footprints wider or taller than the client: the left edge wins across, the bottom edge down
    // when placing and arranging; fixing positions puts a tall one at the top instead.
    struct TRow {
        const char* What;
        TA2f Extent;
        int Axis;
    };
    // Item positions name the icon's corner, so half an icon is added to reach the centre that the
    // half extents are measured from.
    const int32_t Half = ItemIconSize() / 2;
    for (const TRow& R : {TRow{"wide", {900, 40}, 0}, TRow{"tall", {40, 700}, 1}}) {
        SCOPED_TRACE(R.What);
        TGUIItemContainer* P = NewContainer(400, 300);
        const uint32_t UID = R.Axis == 0 ? 70 : 71;
        PutItem({UID, 1});
        Pictures->Extents[UID] = R.Extent;
        ASSERT_TRUE(P->AddItem(UID, 0));
        const TA2i E = GUIItemExtent(P->Item[0].IHandle), Cl = P->ClientSize();
        // A precondition of the row: the whole footprint, twice the half extent, must exceed the
        // client on the tested axis. Otherwise both edges could be respected and the clamp order
        // would not show.
        ASSERT_GT(E[size_t(R.Axis)] * 2, Cl[size_t(R.Axis)]);
        P->SmartPos(0);
        if (R.Axis == 0) EXPECT_EQ(P->ItemCentre(0)[0], E[0]) << "left edge";
        // The centre sits one half extent above the bottom, so the excess sticks out at the top.
        // With a client height of 300 and a half height of 350 the centre would be at -50;
        // FixItemPositions below would put it at 350 instead.
        if (R.Axis == 1) EXPECT_EQ(P->ItemCentre(0)[1], Cl[1] - E[1]) << "bottom edge";
        P->AutoArrange();
        if (R.Axis == 0) EXPECT_EQ(P->ItemCentre(0)[0], E[0]) << "left edge";
        if (R.Axis == 1) EXPECT_EQ(P->ItemCentre(0)[1], Cl[1] - E[1]) << "bottom edge";
        P->FixItemPositions();
        if (R.Axis == 0) EXPECT_EQ(P->Item[0].Pos[0] + Half, E[0]) << "left edge";
        if (R.Axis == 1) EXPECT_EQ(P->Item[0].Pos[1] + Half, E[1]) << "top edge";
    }
}

TEST_F(ItemContainer, WornEquipmentIsSpreadTheSameWayEveryTimeWithItsShieldAndWithoutCountingSize) {
    PutItem({141, 5});
    PutItem({143, 5});
    PutItem({80, 8, PB_ShieldRec});
    PutItem({23, 6});
    TQVCharacter Ch;
    Ch.Equip = {{141, 0}, {143, 0}};
    Ch.HandEq = {TGameItemRef{23, 0x100}, TGameItemRef{80, 0x100}};
    TGUIItemContainer* A = NewContainer(300, 250);
    SetRandomSeed(42);
    A->ShowWornEquipment(Ch);
    EXPECT_EQ(UIDs(*A), (std::vector<uint32_t>{141, 143, 80})) << "the sword is no shield";
    // The three pieces shown have sizes 5, 5 and 8, yet the total stays 0 rather than 18: worn
    // equipment is displayed without using up the container's capacity.
    EXPECT_EQ(A->TotalSize, 0);
    EXPECT_EQ(RandomSeed(), 42u);
    TGUIItemContainer* B = NewContainer(300, 250, 400);
    // The second container gets another shared seed, so equal layouts cannot come from both having
    // drawn the same numbers.
    SetRandomSeed(7);
    B->ShowWornEquipment(Ch);
    EXPECT_EQ(Layout(*A), Layout(*B));
}

// -- Storing -------------------------------------------------------------------------------------------

TEST_F(ItemContainer, PositionsComeBackInPlaceAtAnotherGuiUnit) {
    // Each store is read at unit 6 (1.5 times the pixels) and stored there again, then read back at
    // unit 4: every position is where it was, and at 6 it is the scaled one rounded.
    const std::vector<TA2i> Places{{0, 0}, {1, 3}, {17, 5}, {33, 47}, {61, 20}, {-5, 2}};
    for (uint32_t I = 0; I < Places.size(); ++I) PutItem({200 + I, 1});
    // The position is written after AddItem, which appends the item, and so replaces whatever
    // place it was given. A failed ASSERT in here leaves only the lambda; the item counts asserted
    // later stop the test.
    auto Fill = [&](TGUIItemContainer& C) {
        for (uint32_t I = 0; I < Places.size(); ++I) {
            ASSERT_TRUE(C.AddItem(200 + I, 0));
            C.Item.back().Pos = Places[I];
        }
    };
    const TCContentsHead Head{6, 4, 0, 24, 4, {}, 0};
    // The record exists before the world pass saves into it, and its head carries the capacity and
    // largest size that come back with the contents.
    PutContainer(SceneObjectDB(), ScopeScene | 9, Head, {});
    for (const bool World : {false, true}) {
        SCOPED_TRACE(World ? "world container" : "character list");
        GUIMetrics().GUIUnit = 4;
        TGUIItemContainer* At4 = NewContainer(2000, 2000);
        Fill(*At4);
        TQVItemContainer Rec;
        if (World) {
            // This container was filled by hand, not read from a record, so it must be told which
            // object SaveDBData is to write.
            At4->ContainerUID = ScopeScene | 9;
            At4->SaveDBData(false);
        } else {
            At4->SaveState(Rec);
        }
        GUIMetrics().GUIUnit = 6;
        TGUIItemContainer* At6 = NewContainer(3000, 3000);
        if (World)
            At6->ReadDBData(ScopeScene | 9);
        else
            At6->ReadState(Rec);
        ASSERT_EQ(At6->Items(), int32_t(Places.size()));
        // The comparison is multiplied out to stay in integers: a difference of 2 is half a pixel
        // at unit 6. Place 17 scales to 25.5, so 25 (100 against 102) and 26 (104) both pass,
        // while 27 (108) fails.
        for (size_t I = 0; I < Places.size(); ++I)
            for (size_t K = 0; K < 2; ++K)
                EXPECT_LE(std::abs(At6->Item[I].Pos[K] * 4 - Places[I][K] * 6), 2) << "item " << I << " axis " << K;
        if (World)
            At6->SaveDBData(false);
        else
            At6->SaveState(Rec);
        GUIMetrics().GUIUnit = 4;
        TGUIItemContainer* Back = NewContainer(2000, 2000);
        if (World)
            Back->ReadDBData(ScopeScene | 9);
        else
            Back->ReadState(Rec);
        ASSERT_EQ(Back->Items(), int32_t(Places.size()));
        // Exact equality holds although unit 6 rounds: 17 becomes 25 or 26 there, which scales
        // back to 16.67 or 17.33, and both round to 17. A half-pixel error shrinks to a third of a
        // pixel on the way down.
        for (size_t I = 0; I < Places.size(); ++I) EXPECT_EQ(Back->Item[I].Pos, Places[I]) << "item " << I;
        // A scale change moves the shown positions the same way.
        GUIMetrics().GUIUnit = 6;
        // The new unit is already in force when this is called, and the argument is the old one;
        // the ratio of the two, 6 / 4 here, scales the shown positions.
        Back->OnScaleUI(4);
        for (size_t I = 0; I < Places.size(); ++I) EXPECT_EQ(Back->Item[I].Pos, At6->Item[I].Pos) << "item " << I;
        // The unit is shared by the whole interface, so it is put back before the next pass or
        // test builds its containers.
        GUIMetrics().GUIUnit = 4;
    }
}

TEST_F(ItemContainer, AWorldContainerSkipsEmptySlotsReportsLostItemsAndKeepsItsHead) {
    PutItem({23, 3});
    PutItem({83, 4});
    // The state and the padding bytes carry recognisable values, so the checks after the save can
    // tell whether the head was written back as it was or built anew.
    TCContentsHead Head{6, 4, 0xA5A55A5A, 24, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 0};
    // 23 and 83 have pictures, slot 0 is empty, 999 names nothing.
    PutContainer(WorldObjectDB(), ScopeWorld | 3, Head,
                 {{23, 0x10000, {80, 160}}, {0, 0, {0, 0}}, {999, 0, {0, 0}}, {83, 0x20, {400, 240}}});
    TGUIItemContainer* C = NewContainer(400, 300);
    C->ReadDBData(ScopeWorld | 3);
    EXPECT_EQ(UIDs(*C), (std::vector<uint32_t>{23, 83}));
    EXPECT_EQ(C->Capacity, 24);
    EXPECT_EQ(C->MaxSize, 4);
    EXPECT_EQ(C->TotalSize, 7);
    EXPECT_EQ(C->Item[0].Pos, (TA2i{4, 8}));
    // Only the UID that names nothing is reported. The empty slot is passed over silently, since a
    // single entry is expected here.
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"4|Container Error|Failed to load container item."}));
    Caught.clear();

    C->Item[1].Pos = {10, 20};
    // The argument asks for the items to be released once they are stored; the saves that pass
    // false keep them in the container.
    C->SaveDBData(true);
    EXPECT_EQ(C->Items(), 0) << "released with the save";
    TContents Got;
    ASSERT_TRUE(GetObjContents(ScopeWorld | 3, Got));
    EXPECT_EQ(Got.Head.GridW, 6);
    EXPECT_EQ(Got.Head.ContState, 0xA5A55A5Au);
    EXPECT_EQ(Got.Head.Pad12[7], 8);
    // Four slots went in and two come out: the empty one and the lost one are not written back,
    // and the items that remain close up in order.
    EXPECT_EQ(Got.Head.Count, 2u);
    ASSERT_EQ(Got.Items.size(), 2u);
    EXPECT_EQ(Got.Items[0].ItmUID, 23u);
    EXPECT_EQ(Got.Items[0].ItmState, 0x10000u);
    EXPECT_EQ(Got.Items[1].ItmUID, 83u);
    // Stored positions are finer than pixels, by a factor of 20 at the unit in force: 10 is
    // written as 200 here, just as the stored 80 was read as 4 above.
    EXPECT_EQ(Got.Items[1].ItmPos[0], 200);
    EXPECT_EQ(Got.Items[1].ItmPos[1], 400);

    // A container of the base database is never written, and an item without a picture is refused
    // by name.
    PutContainer(BaseObjectDB(), 12, Head, {{23, 0, {0, 0}}});
    std::vector<uint8_t> Was;
    ASSERT_TRUE(GetObjData(12, Was));
    TGUIItemContainer* Base = NewContainer(400, 300);
    Base->ReadDBData(12);
    Base->Item[0].Pos = {99, 99};
    // Both a position and the item list now differ from the record, so a save that did reach the
    // base database would change the bytes compared below.
    ASSERT_TRUE(Base->AddItem(83, 0));
    Base->SaveDBData(false);
    std::vector<uint8_t> Now;
    ASSERT_TRUE(GetObjData(12, Now));
    EXPECT_EQ(Now, Was);
    EXPECT_FALSE(Base->AddItem(0x5B, 0));
    // The list holds this one entry, so the save that was skipped for the base database reported
    // nothing either.
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"4|Container Error|Failed to obtain user item: 0000005B"}));
}

// -- Dragging ------------------------------------------------------------------------------------------

TEST_F(ItemContainer, EachDropRuleRefusesForItsOwnReason) {
    PutItem({23, 3});
    PutItem({24, 5});
    PutItem({25, 1});
    PutContainer(SceneObjectDB(), ScopeScene | 4, TCContentsHead{6, 4, 0, 24, 4, {}, 0}, {});
    TGUIItemContainer* Other = NewContainer(300, 200, 400);
    TGUIForm* Body = NewForm();
    const uint32_t Sword = AddGUIItem(23, 0), Big = AddGUIItem(24, 0), Small = AddGUIItem(25, 0),
                   Chest = AddGUIItem(ScopeScene | 4, 0);
    // An item that loses its item record after its picture was made: a handle to no item.
    PutItem({26, 1});
    // The handle has to be made while 26 is still an item. The block below then replaces its data
    // with a door lock and changes its class, and the handle outlives the item record.
    const uint32_t NoItem = AddGUIItem(26, 0);
    {
        std::vector<uint8_t> Other;
        AddPropBlock(Other, PB_DoorLock, sizeof(TCDoorLock));
        BaseObjectDB().SetEntryData(BaseObjectDB().GetEntryUID(26), Other);
        BaseObjectDB().SetObjCls(BaseObjectDB().GetEntryUID(26), PB_DoorLock);
    }
    struct TRow {
        const char* What;
        uint32_t DragID;
        uint32_t Handle, State;
        int From;   // 0 another container, 1 the target itself, 2 its linked body
        TDropRefusal Want;
        std::function<void(TGUIItemContainer&)> Set;
    };
    // The limits are set so that one rule decides each row. The sword's size 3 on a total of 8
    // makes 11, over the capacity of 10; the same sword from the container itself or its linked
    // body passes even at 10, being counted already. State 0x30 passes the 0x10 filter because the
    // other bits are ignored.
    const std::vector<TRow> Rows{
        {"a node", DragID_Node, Sword, 0, 0, TDropRefusal::NotAnItemDrag, {}},
        {"the chest into itself", DragID_Item, Chest, 0, 0, TDropRefusal::IntoItself, [](auto& C) { C.ContainerUID = ScopeScene | 4; }},
        {"no item record", DragID_Item, NoItem, 0, 0, TDropRefusal::NotAnItem, {}},
        {"larger than the largest", DragID_Item, Big, 0, 0, TDropRefusal::TooBig, [](auto& C) { C.MaxSize = 4; }},
        {"over the capacity", DragID_Item, Sword, 0, 0, TDropRefusal::Full, [](auto& C) { C.Capacity = 10, C.TotalSize = 8; }},
        {"state filtered", DragID_Item, Small, 0, 0, TDropRefusal::StateFiltered, [](auto& C) { C.StateFilterQ = C.StateFilterR = 0x10; }},
        {"no new items", DragID_Item, Small, 0, 0, TDropRefusal::NoNewItems, [](auto& C) { C.NoNewItems = true; }},
        {"accepted", DragID_Item, Sword, 0, 0, TDropRefusal::None, {}},
        {"its own, full", DragID_Item, Sword, 0, 1, TDropRefusal::None, [](auto& C) { C.Capacity = 10, C.TotalSize = 10; }},
        {"from its body, full", DragID_Item, Sword, 0, 2, TDropRefusal::None, [](auto& C) { C.Capacity = 10, C.TotalSize = 10; }},
        {"filter passed", DragID_Item, Small, 0x30, 0, TDropRefusal::None, [](auto& C) { C.StateFilterQ = C.StateFilterR = 0x10; }},
        {"its own back", DragID_Item, Small, 0, 1, TDropRefusal::None, [&](auto& C) {
             // The entry marked as being dragged is what makes this a return: with it in the list,
             // the same small item gets past NoNewItems, which refused it in the earlier row.
             C.NoNewItems = true;
             C.Item.push_back({{0, 0}, Small, 0, CIF_Dragging});
         }},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.What);
        // Each row gets a fresh container, so a limit or filter set by one row cannot decide the
        // next.
        TGUIItemContainer* C = NewContainer(300, 200);
        C->LinkedView = Body;
        if (R.Set) R.Set(*C);
        const TItemDragData D{R.From == 0 ? static_cast<TGUIForm*>(Other) : R.From == 1 ? C : Body, nullptr, R.Handle, R.State, 80, 80};
        EXPECT_EQ(DropRefusal(*C, R.DragID, &D), R.Want) << DropRefusalName(DropRefusal(*C, R.DragID, &D));
        // The row that pushed a dragging entry took no picture reference for it, so the entry is
        // removed by hand before the container closes.
        C->Item.erase(std::remove_if(C->Item.begin(), C->Item.end(), [](const TContainerItem& I) { return I.Flags & CIF_Dragging; }),
                      C->Item.end());
        C->Close(nullptr);
    }
    // The cursor asks the same rules.
    TGUIItemContainer* Full = NewContainer(300, 200);
    Full->MaxSize = 4;
    PutItem({27, 2});
    ASSERT_TRUE(Other->AddItem(24, 0));
    // Item 24 has size 5 against a largest size of 4, so the hover and the drop both fail on the
    // same rule.
    ASSERT_TRUE(StartDrag(*Other, 0));
    EXPECT_FALSE(Hover(*Full, {100, 100}));
    EXPECT_FALSE(Drop(*Full, {100, 100}));
    EXPECT_EQ(UIDs(*Other), (std::vector<uint32_t>{24})) << "a refused drop is a cancel: the item stays";
    EXPECT_EQ(Other->Item[0].Flags, 0u);
}

TEST_F(ItemContainer, DragsMoveItemsAndTheirPictureReferences) {
    PutItem({23, 3});
    PutItem({83, 4});
    PutItem({31, 1});
    TGUIItemContainer* A = NewContainer(400, 300);
    TGUIItemContainer* B = NewContainer(400, 300, 450);
    for (uint32_t U : {23u, 83u, 31u}) ASSERT_TRUE(A->AddItem(U, U == 31 ? 0x00400000 : 0));
    A->AutoArrange();
    const int32_t Half = ItemIconSize() / 2;

    // Within one container: to the drop point, on top, the size unchanged.
    TA2i Centre = A->ItemCentre(0);
    // The conversion changes its arguments in place, from client to view coordinates, which is
    // what the cursor is compared in. It is done before the drag starts moving the cursor.
    A->ClientToView(Centre[0], Centre[1]);
    ASSERT_TRUE(StartDrag(*A, 0));
    EXPECT_TRUE(A->Item[0].Flags & CIF_Dragging);
    EXPECT_EQ((TA2i{GUICursor.X, GUICursor.Y}), Centre) << "the pointer holds the picture by its centre";
    ASSERT_TRUE(Drop(*A, {200, 150}));
    // A dropped item goes to the end of the list, which draws it on top. The indices shift with
    // it: the next drag, of index 1, takes 31 and not 83.
    EXPECT_EQ(UIDs(*A), (std::vector<uint32_t>{83, 31, 23}));
    EXPECT_EQ(A->Item[2].Pos, (TA2i{200 - Half, 150 - Half}));
    EXPECT_EQ(A->TotalSize, 8);

    // Into another: it leaves A, B holds it where it was dropped, the one reference went with it.
    const uint32_t Torch = A->Item[1].IHandle;
    ASSERT_TRUE(StartDrag(*A, 1));
    ASSERT_TRUE(Drop(*B, {150, 120}));
    EXPECT_EQ(UIDs(*A), (std::vector<uint32_t>{83, 23}));
    EXPECT_EQ(UIDs(*B), (std::vector<uint32_t>{31}));
    EXPECT_EQ(B->Item[0].IHandle, Torch);
    EXPECT_EQ(B->Item[0].IState, 0x00400000u) << "the state travels whole";
    // A count of one after the move means B took over A's reference: a second one would keep the
    // picture alive for good, and none would leave B with a dead handle.
    EXPECT_EQ(GUIItemRefCount(Torch), 1u);
    EXPECT_EQ(A->TotalSize, 7);
    EXPECT_EQ(B->TotalSize, 1);

    // Dropped nowhere: back where it was.
    const TA2i Was = A->Item[0].Pos;
    ASSERT_TRUE(StartDrag(*A, 0));
    TGUIForm* Wall = NewForm();
    EXPECT_FALSE(Drop(*Wall, {5, 5}));
    EXPECT_EQ(UIDs(*A), (std::vector<uint32_t>{83, 23}));
    EXPECT_EQ(A->Item[0].Pos, Was);
    EXPECT_EQ(A->Item[0].Flags, 0u);

    // The owner refuses the new item: nothing is added and the source shows it again.
    B->OnDropNewItem = [](TItemDragData& D) { D.IHandle = 0; };
    ASSERT_TRUE(StartDrag(*A, 0));
    Drop(*B, {50, 50});
    EXPECT_EQ(UIDs(*B), (std::vector<uint32_t>{31}));
    EXPECT_EQ(UIDs(*A), (std::vector<uint32_t>{83, 23}));
    EXPECT_EQ(A->Item[0].Flags, 0u);

    // Back from the linked body: a hidden copy shows again where it was dropped; a worn item with
    // no copy joins the bag, its size counted already.
    TGUIForm* Body = NewForm();
    A->LinkedView = Body;
    // Index 0 is 83 at this point. Hiding it by hand stands for the copy that stays in the bag
    // while the item is worn.
    A->Item[0].IState |= CIS_Hidden;
    const int32_t Size = A->TotalSize;
    for (const uint32_t U : {83u, 31u}) {
        GUICursor.DragData.DragID = DragID_Item;
        GUICursor.DragData.Source = Body;
        // The body is a plain form with no items to drag, so the drag is put together by hand.
        // AddGUIItem supplies the reference the drag carries, and the grab point of half an icon
        // makes the drop point the item's centre.
        GUICursor.DragData.Data.Set(std::make_unique<TItemDragData>(TItemDragData{Body, nullptr, AddGUIItem(U, 0), 0, Half, Half}));
        GUICursor.DragForm = Body;
        ASSERT_TRUE(Drop(*A, {100 + int32_t(U), 90}));
    }
    // Both items end up last in the order they were dropped: 83 by moving its hidden entry, 31 by
    // a new entry.
    EXPECT_EQ(UIDs(*A), (std::vector<uint32_t>{23, 83, 31}));
    EXPECT_FALSE(A->Item[1].IState & CIS_Hidden);
    EXPECT_EQ(A->Item[1].Pos, (TA2i{183 - Half, 90 - Half}));
    // The total stays at 7 although 31, of size 1, has joined the list; adding it again would
    // count a worn item twice.
    EXPECT_EQ(A->TotalSize, Size);
}

TEST_F(ItemContainer, ADroppedInstancedTemplateBecomesASceneInstance) {
    PutItem({23, 3, 0, true});
    TGUIItemContainer* A = NewContainer(400, 300);
    TGUIItemContainer* B = NewContainer(400, 300, 450);
    ASSERT_TRUE(A->AddItem(23, 0));
    const uint32_t Template = A->Item[0].IHandle;
    // An owner that refuses it: the picture of the instance made on the way is given up again.
    B->OnDropNewItem = [](TItemDragData& D) { D.IHandle = 0; };
    ASSERT_TRUE(StartDrag(*A, 0));
    // The drop itself succeeds, since B's rules accept the item; the refusal comes from the
    // owner's callback afterwards and shows only in the empty B.
    ASSERT_TRUE(Drop(*B, {100, 100}));
    EXPECT_EQ(B->Items(), 0);
    // The one reference left is that of A, which still holds the template after the refusal.
    EXPECT_EQ(GUIItemRefCount(Template), 1u);
    // Handles are scanned from 1 because 0 means no item. None may still name a scene object, or
    // the refused instance would have left its picture behind.
    for (uint32_t H = 1; H < 16; ++H) EXPECT_EQ(GetGUIItemUID(H) & ScopeScene, 0u) << "handle " << H;
    B->OnDropNewItem = nullptr;
    ASSERT_TRUE(StartDrag(*A, 0));
    ASSERT_TRUE(Drop(*B, {100, 100}));
    ASSERT_EQ(B->Items(), 1);
    const uint32_t UID = GetGUIItemUID(B->Item[0].IHandle);
    EXPECT_TRUE(UID & ScopeScene) << std::hex << UID;
    EXPECT_TRUE(ObjHasProp(UID, PB_ItemRec));
    EXPECT_EQ(A->Items(), 0);
    // B holds a handle to the new instance, not to the template, so the reference that left A with
    // the drag has to be released rather than passed on.
    EXPECT_EQ(GUIItemRefCount(Template), 0u) << "the template's picture was let go";
    EXPECT_EQ(B->TotalSize, 3);
}

TEST_F(ItemContainer, AClickDescribesAnItemLaterWhenItCanBeUsedAndADoubleClickUsesOrOpensIt) {
    PutItem({23, 3});
    PutItem({77, 1, PB_OperativeRec});
    PutContainer(SceneObjectDB(), ScopeScene | 6, TCContentsHead{6, 4, 0, 24, 8, {}, 0}, {});
    TGUIItemContainer* C = NewContainer(600, 300);
    for (uint32_t U : {23u, 77u, ScopeScene | 6}) ASSERT_TRUE(C->AddItem(U, 0));
    std::vector<std::string> Calls;
    // The hooks are shared and the lambdas capture this test's locals by reference, so they must
    // be cleared before the test returns.
    TItemContainerHooks& H = ItemContainerHooks();
    H.ShowItemPopUp = [&](uint32_t UID, uint32_t, TGUIItemContainer&) -> TGUIForm* {
        Calls.push_back("describe " + std::to_string(UID));
        return nullptr;
    };
    H.OperativeAction = [](uint32_t UID, uint32_t) { return UID == 77 ? 2 : 0; };
    H.UseItem = [&](uint32_t UID, int32_t Index, TGUIItemContainer&) { Calls.push_back("use " + std::to_string(UID) + " at " + std::to_string(Index)); };
    H.OpenItemContainer = [&](uint32_t UID) { Calls.push_back("open " + std::to_string(UID & UIDEntryBits)); };
    auto Press = [&](int32_t Index, uint32_t Kind) {
        // Hit codes for items start at one, so index 0 is sent as 1.
        C->HitCode = Index + 1;
        return C->CursorActivate(GUICursor, 1 | Kind);
    };

    EXPECT_EQ(Press(0, 0), 0) << "a plain press leaves the cursor free to start a drag or a click";
    Press(0, BST_Click);
    EXPECT_EQ(Calls, (std::vector<std::string>{"describe 23"})) << "an item that cannot be used: at once";
    Calls.clear();
    MainState().FrameTime = 5000;
    Press(1, BST_Click);
    EXPECT_TRUE(Calls.empty()) << "a usable item waits for a second click";
    EXPECT_EQ(C->PopupDescUID, 77u);
    EXPECT_EQ(C->PopUpActivate, 5400u) << "no input until the double-click time has passed";
    // Item 23 was described at once before, so the silence here comes from the description of 77
    // that is still waiting.
    Press(0, BST_Click);
    EXPECT_TRUE(Calls.empty()) << "one pending description at a time";
    Press(1, BST_DoubleClick);
    Press(2, BST_DoubleClick);
    // This is a second double click on the chest, made for its return value, and so "open 6" is
    // expected twice below.
    EXPECT_GT(Press(2, BST_DoubleClick) & 0x40, 0);
    EXPECT_EQ(Calls, (std::vector<std::string>{"use 77 at 1", "open 6", "open 6"}));
    Calls.clear();
    Press(0, BST_Click);
    EXPECT_EQ(Calls, (std::vector<std::string>{"describe 23"})) << "the double click dropped the pending description";
    H = {};
}

TEST_F(ItemContainer, AStartedDragCarriesItsOwnReferenceAndAHiddenItemShowsOnlyOnce) {
    PutItem({23, 3});
    TGUIForm* F = NewForm();
    TGUIItemContainer* C = NewContainer(400, 300);
    ASSERT_TRUE(C->AddItem(23, 0x100));
    ASSERT_TRUE(C->AddItem(23, 0x100));
    // The flag is set directly on both copies, so the calls further down have two hidden entries
    // to choose from.
    for (TContainerItem& I : C->Item) I.IState |= CIS_Hidden;
    const uint32_t Handle = C->Item[0].IHandle;
    // Two entries of the same UID share one picture handle, each with its own reference; the drag
    // below adds the third.
    ASSERT_EQ(GUIItemRefCount(Handle), 2u);
    ASSERT_TRUE(StartItemDrag(F, 23, 0x00120000));
    ASSERT_NE(CurrentItemDrag(), nullptr);
    EXPECT_EQ(CurrentItemDrag()->IHandle, Handle);
    EXPECT_EQ(CurrentItemDrag()->IState, 0x00120000u);
    EXPECT_EQ(GUIItemRefCount(Handle), 3u);
    ReleaseDraggedItem();   // it went into the world
    EXPECT_EQ(GUIItemRefCount(Handle), 2u);
    // The cursor outlives the drag. Releasing the item gave up only its reference, so the drag and
    // the capture are ended here before another drag is tried.
    GUICursor.EndDrag();
    GUICursor.SetCapture(nullptr);
    EXPECT_FALSE(StartItemDrag(F, 0x5B, 0)) << "no picture, no drag";

    // This call takes a UID and has to look the handle up, which briefly adds a reference, while
    // RemoveHiddenItem is given the handle itself.
    EXPECT_TRUE(C->UnhideItem(23, 0));
    EXPECT_FALSE(C->Item[0].IState & CIS_Hidden);
    EXPECT_TRUE(C->Item[1].IState & CIS_Hidden) << "only the first hidden copy";
    EXPECT_EQ(GUIItemRefCount(Handle), 2u) << "the look-up's reference was let go";
    EXPECT_TRUE(C->RemoveHiddenItem(Handle, 0));
    EXPECT_EQ(C->Items(), 1);
    // The entry that is left is the one shown again above. The handle matches, but only hidden
    // copies may be removed this way, so the second call finds nothing.
    EXPECT_FALSE(C->RemoveHiddenItem(Handle, 0));
}

}  // namespace
