// The inventory and loot windows: the inventory key (open, bring forward, close, the place
// remembered), the bag bound to the player's record (hidden hand items, items given, owned items
// seen before the record was written, a hand item leaving, items returned from a hand, a garment
// taken off), the loot window's two panels, and every move between a chest and the bag surviving
// the game's save and a load; hand jobs on another thread holding the return handler while the
// window closes (this program runs again under ThreadSanitizer).
#include "game/ui/items/QV_Inventory.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/items/QV_LootWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <cstring>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/input/QV_PlayerFeed.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/ui/items/QV_ItemWindowFixture.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "game/data/world/QV_TimedItems.h"
#include "gui/settings/LM_HW_Config.h"
#include "platform/LP_Window.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_TempDir.h"

namespace {

enum : uint32_t { Sword = 23, Mace = 83, Torch = 31, Letter = 268, Tunic = 141, Chest = ScopeScene | 5 };

class ItemWindows : public TItemWindowTest {
protected:
    void SetUp() override {
        TItemWindowTest::SetUp();
        ResetSaveGames();
        ClearSettings();
        for (uint32_t U : {Sword, Mace, Torch, Letter}) PutItem({U, uint8_t(U % 5 + 1), 0, U == Mace});
        PutItem({Tunic, 4, PB_ApparelRec});
        PutItem({BaseGarmentUID, 1, PB_ApparelRec});
        InstallItemWindowHooks();
        SetPlayerBody(&Body);
        TQVCharacter& P = CurrentPlayer().Character;
        P.Name = StrToCStr("Hero");
        P.HandEq[0] = {Sword, 0x100};
        P.Inventory.CItem = {{Sword, 0x100, {160, 160}}, {Torch, 0x00400000, {320, 160}}, {Letter, 0, {640, 480}}};
    }
    void TearDown() override {
        CloseGameForms();
        FreeClosedForms();
        RemoveItemWindowHooks();
        FreePlayerControls();
        SetPlayerBody(nullptr);
        PlayerControls().CombatMode = false;
        PlayerControlLink().Reset();
        InventoryPlace() = {DefaultPosition, DefaultPosition};
        SaveBlockFile().CloseFile();
        ResetSaveGames();
        ClearSettings();
        SceneDBStrings().Clear();
        TItemWindowTest::TearDown();
    }
    // The player controls on a game viewport, listening to the keys.
    TPlayerControl& Controls() {
        HWConfigState().KeyBindings = DefaultKeyBindings;
        UpdatePlayerKeyBindings();
        auto* View = new T3DViewport(GUIState().ActiveTask);
        TPlayerControl& C = CreatePlayerControls(View, GUIState().ActiveTask, nullptr);
        C.SetDisabled(false);
        return C;
    }
    // The chest of the scene: its contents block holds the given items.
    static TGUIItemContainer* OpenChest(const std::vector<TQVContainerItem>& Items, bool Put = true) {
        if (Put) PutContainer(SceneObjectDB(), Chest, TCContentsHead{6, 4, 0, 24, 8, {}, 0}, Items);
        TGUIItemContainer* C = NewContainer(400, 300, 600, 40);
        C->ReadDBData(Chest);
        return C;
    }
    static std::vector<uint32_t> RecordUIDs(const TQVItemContainer& R) {
        std::vector<uint32_t> Out;
        for (const TCharItem& I : R.CItem) Out.push_back(I.ItmUID);
        return Out;
    }
    static int32_t Count(const std::vector<uint32_t>& UIDs, uint32_t UID) { return int32_t(std::count(UIDs.begin(), UIDs.end(), UID)); }
    TMotileDynamics Body;
};

// -- The inventory ----------------------------------------------------------------------------------

TEST_F(ItemWindows, TheInventoryKeyOpensBringsForwardAndClosesTheInventoryWhereItWas) {
    TPlayerControl& C = Controls();
    C.SetInCombatMode(true);
    C.KeyDown('I', 0);
    TInventory* Inv = OpenInventory();
    ASSERT_NE(Inv, nullptr);
    EXPECT_EQ(Inv->FormClassID, FC_Inventory);
    EXPECT_TRUE(AnyGameFormOpen());
    EXPECT_FALSE(C.CombatMode()) << "the inventory leaves combat";
    EXPECT_EQ(UIDs(*Inv->ItemView), (std::vector<uint32_t>{Sword, Torch, Letter}));
    EXPECT_NE(Inv->ItemView->ItemAt(Inv->ItemView->ItemCentre(0)[0], Inv->ItemView->ItemCentre(0)[1]), 0)
        << "the held sword is hidden: never hit";

    // Behind another window: the key brings it forward; frontmost: the key closes it.
    auto* Other = new TGUIForm(GUIState().GUIRootTask);
    Other->Open();
    Other->Activate(0);
    ASSERT_FALSE(Inv->IsFrontmost());
    C.KeyDown('I', 0);
    EXPECT_EQ(OpenInventory(), Inv);
    EXPECT_TRUE(Inv->IsFrontmost());
    Inv->Px = 321;
    Inv->Py = 87;
    C.KeyDown('I', 0);
    EXPECT_EQ(OpenInventory(), nullptr);
    FreeClosedForms();
    C.KeyDown('I', 0);
    ASSERT_NE(OpenInventory(), nullptr);
    EXPECT_EQ(OpenInventory()->Px, 321);
    EXPECT_EQ(OpenInventory()->Py, 87);

    // A right click in the window closes it too.
    EXPECT_TRUE(OpenInventory()->CursorActivate(GUICursor, 2 | BST_Click) & GR_Handled);
    EXPECT_EQ(OpenInventory(), nullptr);

    // Combat closes the game's windows.
    C.KeyDown('I', 0);
    ASSERT_NE(OpenInventory(), nullptr);
    C.KeyDown(VK_TAB, 0);
    EXPECT_TRUE(C.CombatMode());
    EXPECT_EQ(OpenInventory(), nullptr);

    // Nothing opens without a player body.
    CloseItemWindows();
    FreeClosedForms();
    SetPlayerBody(nullptr);
    ToggleInventory(true);
    EXPECT_EQ(OpenInventory(), nullptr);
}

TEST_F(ItemWindows, TheBagIsThePlayersRecord) {
    ToggleInventory(true);
    TInventory* Inv = OpenInventory();
    ASSERT_NE(Inv, nullptr);
    TQVCharacter& P = CurrentPlayer().Character;
    TGUIItemContainer& Bag = *Inv->ItemView;

    // A move inside the bag is seen by the record's owner before anything wrote it.
    ASSERT_TRUE(StartDrag(Bag, 2));
    ASSERT_TRUE(Drop(Bag, {120, 100}));
    EXPECT_TRUE(PlayerHasItem(Letter));
    EXPECT_FALSE(PlayerHasItem(Mace));
    const int32_t Half = ItemIconSize() / 2;
    EXPECT_EQ(P.Inventory.CItem.back().ItmPos[0], StorePosition(std::max(120 - Half, 0), GUIMetrics().GUIUnit, CharPosPer));

    // Given items go into the open bag and the record.
    GiveToPlayerInventory(Mace, 0);
    EXPECT_EQ(UIDs(Bag).back(), uint32_t(Mace));
    EXPECT_EQ(RecordUIDs(P.Inventory).back(), uint32_t(Mace));
    EXPECT_TRUE(PlayerHasItem(Mace));

    // A garment taken off by a clash goes into the bag, the base garment vanishes.
    const size_t N = Bag.Item.size();
    Inv->RemCharItem(BaseGarmentUID, 0);
    EXPECT_EQ(Bag.Item.size(), N);
    Inv->RemCharItem(Tunic, 0);
    EXPECT_EQ(UIDs(Bag).back(), uint32_t(Tunic));

    // The only sword leaves the player's hand for a chest: its hidden copy and the hand go too.
    TGUIItemContainer* C = OpenChest({});
    TItemDragData D{Inv->CharView, nullptr, AddGUIItem(Sword, 0), 0x100, Half, Half};
    GUICursor.DropForm = C;
    Inv->ItemDropped(D, HC_Body);
    GUICursor.DropForm = nullptr;
    DereferenceGUIItem(D.IHandle);
    EXPECT_EQ(Count(RecordUIDs(P.Inventory), Sword), 0);
    EXPECT_EQ(P.HandEq[0].iUID, 0u);
    EXPECT_EQ(Count(UIDs(Bag), Sword), 0);
}

// A recharging gem in the bag recovers in the open window's own item (its picture made again for
// the new charge) and the record follows; with the window closed, in the record.
TEST_F(ItemWindows, ARechargingGemInTheOpenBagRecoversThereAndTheRecordFollows) {
    PutItem({GemObjectUID, 1, 0});
    TQVCharacter& P = CurrentPlayer().Character;
    P.Inventory.CItem.push_back({GemObjectUID, 5u << 16, {800, 160}});
    ClearTimedItems();
    AddTimedItem(TL_InventoryGems, 0);
    ToggleInventory(true);
    TGUIItemContainer& Bag = *OpenInventory()->ItemView;
    const auto Gem = [&]() -> TContainerItem& {
        for (TContainerItem& I : Bag.Item)
            if (GetGUIItemUID(I.IHandle) == GemObjectUID) return I;
        return Bag.Item.front();
    };
    const auto RecordGem = [&] {
        for (const TCharItem& I : P.Inventory.CItem)
            if (I.ItmUID == GemObjectUID) return I.ItmState;
        return ~0u;
    };
    ASSERT_EQ(GetGUIItemUID(Gem().IHandle), GemObjectUID);
    ProcessTimedItems(nullptr, P);
    EXPECT_EQ(Gem().IState, 3u << 16);
    EXPECT_EQ(GetGUIItemUID(Gem().IHandle), GemObjectUID) << "a picture of the gem again";
    EXPECT_EQ(RecordGem(), 3u << 16);
    ToggleInventory(true);
    ASSERT_EQ(OpenInventory(), nullptr);
    ProcessTimedItems(nullptr, P);
    EXPECT_EQ(RecordGem(), 1u << 16);
    EXPECT_EQ(TimedItems().size(), 1u);
    ProcessTimedItems(nullptr, P);
    EXPECT_EQ(RecordGem(), 0u);
    EXPECT_TRUE(TimedItems().empty());
}

TEST_F(ItemWindows, ItemsComeBackFromAHandIntoTheBagOrTheRecord) {
    ToggleInventory(true);
    TInventory* Inv = OpenInventory();
    ASSERT_NE(Inv, nullptr);
    SharedItemRemHandler H = Inv->ItemRemHandler;   // a hand job's hold on the handler
    TGUIItemContainer& Bag = *Inv->ItemView;
    ASSERT_TRUE(Bag.Item[0].IState & CIS_Hidden);
    H->RemProc(Sword, 0x100, *H);
    EXPECT_FALSE(Bag.Item[0].IState & CIS_Hidden) << "the hidden copy shows again";
    EXPECT_EQ(Bag.Items(), 3);
    H->RemProc(Mace, 0, *H);
    EXPECT_EQ(UIDs(Bag).back(), uint32_t(Mace)) << "no copy: added";
    Inv->Close(nullptr);
    EXPECT_EQ(H->ContGUI, nullptr) << "the job outlives the window";
    const size_t Had = CurrentPlayer().Character.Inventory.CItem.size();
    H->RemProc(Letter, 7, *H);
    ASSERT_EQ(CurrentPlayer().Character.Inventory.CItem.size(), Had + 1);
    EXPECT_EQ(CurrentPlayer().Character.Inventory.CItem.back(), (TCharItem{Letter, 7, {0, 0}}));
}

TEST_F(ItemWindows, ClosingFollowsTheClassIdsAndACompassIsTheOperativeTwoTwo) {
    auto Window = [](uint32_t Id) {
        auto* F = new TGUIForm(GUIState().GUIRootTask);
        F->FormClassID = Id;
        F->Open();
        return F;
    };
    TGUIForm* Journal = Window(FC_Journal);
    TGUIForm* Game = Window(GameFormBits | 0x77);
    TGUIForm* Plain = Window(0x12345678);
    EXPECT_TRUE(AnyGameFormOpen());
    CloseItemWindows();
    EXPECT_TRUE(Journal->WantsFree);
    EXPECT_FALSE(Game->WantsFree);
    EXPECT_TRUE(AnyGameFormOpen());
    CloseGameForms();
    EXPECT_TRUE(Game->WantsFree);
    EXPECT_FALSE(Plain->WantsFree);
    EXPECT_FALSE(AnyGameFormOpen());

    struct TRow {
        uint8_t Kind, Mode;
        bool Compass;
    };
    for (const TRow R : {TRow{2, 2, true}, TRow{2, 1, false}, TRow{1, 2, false}}) {
        TCOperative Op{};
        Op.OpKind = R.Kind;
        Op.OpMode = R.Mode;
        PutItem({600, 1});
        std::vector<uint8_t> Data;
        ASSERT_TRUE(GetObjData(600, Data));
        const size_t At = AddPropBlock(Data, PB_OperativeRec, sizeof Op);
        std::memcpy(Data.data() + At, &Op, sizeof Op);
        BaseObjectDB().SetEntryData(BaseObjectDB().GetEntryUID(600), Data);
        TQVCharacter C;
        C.Inventory.CItem = {{Letter, 0, {0, 0}}, {600, 0, {0, 0}}};
        EXPECT_EQ(CheckCompassCarried(C), R.Compass) << int(R.Kind) << ", " << int(R.Mode);
        EXPECT_EQ(CompassCarried(), R.Compass);
        BaseObjectDB().RemoveEntry(BaseObjectDB().GetEntryUID(600));
    }
}

TEST_F(ItemWindows, AReplacedGameClosesTheItemWindowsBeforeThePicturesAreForgotten) {
    ToggleInventory(true);
    TInventory* Inv = OpenInventory();
    ASSERT_NE(Inv, nullptr);
    ASSERT_TRUE(StartDrag(*Inv->ItemView, 2));
    ASSERT_TRUE(Drop(*Inv->ItemView, {150, 120}));
    const uint32_t Moved = Inv->ItemView->Item.back().IHandle;
    ASSERT_EQ(GetGUIItemUID(Moved), uint32_t(Letter));
    // A chest's window, whose panel gives its pictures back when it goes.
    auto* Window = new TGUIForm(GUIState().GUIRootTask);
    Window->FormClassID = FC_ContainerPopUp;
    Window->Open();
    auto* Panel = new TGUIItemContainer(Window);
    Panel->Wdt = 300;
    Panel->Hgt = 200;
    Panel->Open();
    for (int I = 0; I < 4; ++I) ASSERT_TRUE(Panel->AddItem(Mace, 0));
    SaveGameHooks().ResetItemGUI();   // as the continue screen's preview does
    EXPECT_EQ(OpenInventory(), nullptr);
    EXPECT_EQ(GUIItemRefCount(Moved), 0u) << "the cache was emptied";
    const TCharItem& Last = CurrentPlayer().Character.Inventory.CItem.back();
    EXPECT_EQ(Last.ItmUID, uint32_t(Letter));
    EXPECT_EQ(Last.ItmPos[0], StorePosition(150 - ItemIconSize() / 2, GUIMetrics().GUIUnit, CharPosPer)) << "the bag was written back";
    // A picture made now must survive the old windows going: they give back nothing.
    EXPECT_TRUE(Window->WantsFree);
    // New pictures take the old handles' numbers again.
    std::vector<uint32_t> Fresh;
    for (uint32_t U : {Sword, Torch, Letter, Mace, Tunic}) Fresh.push_back(AddGUIItem(U, 0));
    FreeClosedForms();
    for (uint32_t H : Fresh) EXPECT_EQ(GUIItemRefCount(H), 1u) << "handle " << H;
}

TEST_F(ItemWindows, HandJobsOnTheSimulationThreadKeepTheReturnHandlerUntilTheLastLetsGo) {
    ToggleInventory(true);
    ASSERT_NE(OpenInventory(), nullptr);
    SharedItemRemHandler Job = OpenInventory()->ItemRemHandler;
    const std::weak_ptr<TItemRemHandler> Watch = Job;
    std::atomic<bool> Started{false};
    // Jobs take and drop their hold while the main thread closes the window.
    std::thread Sim([Held = std::move(Job), &Started]() mutable {
        Started = true;
        for (int I = 0; I < 2000; ++I) {
            SharedItemRemHandler Copy = Held;
            Copy.reset();
        }
        Held.reset();
    });
    while (!Started) std::this_thread::yield();
    OpenInventory()->Close(nullptr);
    Sim.join();
    EXPECT_TRUE(Watch.expired()) << "freed with the last holder";
}

// -- Loot -------------------------------------------------------------------------------------------

TEST_F(ItemWindows, TheLootWindowShowsTheBodysItemsAndItsWornPanelTakesBackOnlyItsOwn) {
    TQVCharacter Rec;
    Rec.Equip = {{Tunic, 0}};
    Rec.Inventory.CItem = {{Mace, 0, {100, 100}}};
    TMotileDynamics Corpse;
    ItemWindowHooks().LootRecordOf = [&](TMotileDynamics& B) { return &B == &Corpse ? &Rec : nullptr; };
    OpenLoot(&Corpse);
    std::vector<TGUIForm*> Loot;
    TGUITask* Root = GUIState().GUIRootTask;
    for (int32_t I = 0; I < Root->Children(); ++I)
        if (Root->ChildAt(I)->FormClassID == FC_Loot) Loot.push_back(Root->ChildAt(I));
    ASSERT_EQ(Loot.size(), 1u);
    auto* L = dynamic_cast<TCharLoot*>(Loot[0]);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Caption, "Body");
    EXPECT_EQ(UIDs(*L->ItemView), (std::vector<uint32_t>{Mace}));
    EXPECT_EQ(UIDs(*L->EquipView), (std::vector<uint32_t>{Tunic}));
    OpenLoot(&Corpse);
    EXPECT_TRUE(L->IsFrontmost()) << "a second open brings the same window forward";

    ASSERT_TRUE(StartDrag(*L->ItemView, 0));
    EXPECT_FALSE(Drop(*L->EquipView, {50, 50})) << "the worn panel takes no new items";
    ASSERT_TRUE(StartDrag(*L->EquipView, 0));
    ASSERT_TRUE(Drop(*L->ItemView, {120, 60}));
    ASSERT_EQ(Rec.Equip.size(), 1u);
    EXPECT_EQ(Rec.Equip[0].iUID, uint32_t(BaseGarmentUID)) << "the garment left the body, bare now but for its base garment";
    L->Close(nullptr);
    EXPECT_EQ(RecordUIDs(Rec.Inventory), (std::vector<uint32_t>{Mace, Tunic}));
}

// -- Saving -----------------------------------------------------------------------------------------

// The scene as the game saves it: the content writer over an empty scene with the scene database.
TSceneSave SavedScene() {
    TSceneSave S;
    S.SceneKey = StrToCStr("kelmora01");
    S.WriteScene = [](TLMCExporter& E) {
        TScene Scene;
        E.SaveDatabase = SaveSceneDatabase;
        return E.WriteSector(Scene);
    };
    return S;
}

TEST_F(ItemWindows, EveryMoveBetweenAChestAndTheBagSurvivesASaveAndALoad) {
    TTempDir Dir{"qv_itemwindows"};
    StorySaves().Folder = Dir.Path;
    ASSERT_GT(StorySaves().CreateNewSaveSlot("Hero"), 0);
    ToggleInventory(true);
    TInventory* Inv = OpenInventory();
    ASSERT_NE(Inv, nullptr);
    TGUIItemContainer& Bag = *Inv->ItemView;
    TGUIItemContainer* C = OpenChest({{Mace, 0, {800, 800}}, {Letter, 0x20, {1600, 800}}});
    ASSERT_EQ(UIDs(*C), (std::vector<uint32_t>{Mace, Letter}));

    // The bag holds the held sword, the torch and a letter. The mace (an instanced template) into
    // the bag, the torch into the chest, the chest's letter into the bag: three moves, each a change
    // of the record or of the chest's database entry.
    ASSERT_TRUE(StartDrag(*C, 0));
    ASSERT_TRUE(Drop(Bag, {60, 60}));
    const uint32_t MaceInstance = GetGUIItemUID(Bag.Item.back().IHandle);
    ASSERT_TRUE(MaceInstance & ScopeScene) << "taking a template makes an instance";
    ASSERT_TRUE(StartDrag(Bag, 1));
    ASSERT_TRUE(Drop(*C, {300, 200}));
    ASSERT_TRUE(StartDrag(*C, 0));
    ASSERT_TRUE(Drop(Bag, {150, 100}));
    const std::vector<uint32_t> WantBag{Sword, Letter, MaceInstance, Letter};
    const std::vector<uint32_t> WantChest{Torch};
    ASSERT_EQ(UIDs(Bag), WantBag);
    ASSERT_EQ(UIDs(*C), WantChest);
    std::vector<TA2i> BagPlaces;
    for (const TContainerItem& I : Bag.Item) BagPlaces.push_back(I.Pos);
    const TA2i TorchAt = C->Item[0].Pos;

    // The game saves: the open windows write back, then everything goes in one commit.
    SaveGameHooks().SaveOpenFormsState();
    C->SaveDBData(false);
    ASSERT_TRUE(SaveGame(SavedScene()));

    // A fresh start: no windows, no scene, no player; then the load.
    CloseGameForms();
    C->Close(nullptr);
    FreeClosedForms();
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    CurrentPlayer() = TPlayerState{};
    SaveBlockFile().CloseFile();
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    {
        TLMCReader R;
        HookSceneDatabase(R);
        R.AssignMemBlock(TMemoryBlock::View(G.SceneContent.data(), uint32_t(G.SceneContent.size())));
        TScene Into;
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(R.ReadIntoScene(Into, Nodes)) << R.LastError;
    }
    EXPECT_EQ(RecordUIDs(LoadedPlayer().Character.Inventory), WantBag);
    ASSERT_TRUE(ObjHasProp(MaceInstance, PB_ItemRec)) << "the instance came back with the scene";
    CurrentPlayer().Character = LoadedPlayer().Character;
    ToggleInventory(true);
    Inv = OpenInventory();
    ASSERT_NE(Inv, nullptr);
    ASSERT_EQ(UIDs(*Inv->ItemView), WantBag);
    for (size_t I = 0; I < BagPlaces.size(); ++I) EXPECT_EQ(Inv->ItemView->Item[I].Pos, BagPlaces[I]) << "bag item " << I;
    TGUIItemContainer* Again = OpenChest({}, false);
    EXPECT_EQ(UIDs(*Again), WantChest);
    ASSERT_EQ(Again->Items(), 1);
    EXPECT_EQ(Again->Item[0].Pos, TorchAt);
    EXPECT_EQ(Again->Item[0].IState, 0x00400000u) << "the torch's depletion travelled with it";
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
