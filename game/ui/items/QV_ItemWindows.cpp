// The game's item windows as the rest of the game reaches them (see the header).
#include "game/ui/items/QV_ItemWindows.h"

#include <algorithm>
#include <vector>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/input/QV_PlayerControlLink.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/items/QV_HandSets.h"
#include "game/ui/items/QV_Inventory.h"
#include "game/ui/items/QV_InventoryGems.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_LootWindow.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"

namespace {

// Two status bits; a body counts as limp only when both are set, hence the comparison with the
// whole mask.
constexpr uint32_t LimpStatus = 0xA00;
constexpr uint8_t CompassKind = 2, CompassMode = 2;

// The answer of the last CheckCompassCarried. It does not follow later changes of the inventory
// until that runs again.
bool Compass = false;

// Starts from the default parameters, so whatever is not set here keeps its default. The result is
// only a description until GameWindowSkin has it built.
TGUISkin MakeGameWindowSkin() {
    TGUISkin S = MakeDefaultSkinParams();
    S.TextureName = "guitex.lmi";
    S.FrameBase = {97, 104, 105, 196};
    S.FrameGain = 1.4f;
    S.FrameDesat = 0.4f;
    S.FaceBase = {117, 126, 127, 196};
    S.FaceGain = 1.5f;
    S.FaceDesat = 0.4f;
    S.TextBase = {160, 160, 160, 255};
    S.TextGain = 1.15f;
    S.TextDesat = 0.1f;
    S.AccentBase = {180, 70, 5, 196};
    S.AccentGain = 1.22f;
    S.AccentDesat = 0.4f;
    S.TintBase = {16, 12, 40, 196};
    S.FrameAlpha = 239;
    S.BackAlpha = 125;
    return S;
}

// The root task's children whose class id has every bit of Mask.
std::vector<TGUIForm*> RootFormsWith(uint32_t Mask) {
    // The forms are collected into a separate list, so callers can close or activate them without
    // walking the task's live child list. Windows already waiting to be freed are left out. The
    // pointers are meant for immediate use, as the root task owns the forms.
    std::vector<TGUIForm*> Out;
    TGUITask* Root = GUIState().GUIRootTask;
    if (!Root) return Out;
    for (int32_t I = 0; I < Root->Children(); ++I) {
        TGUIForm* F = Root->ChildAt(I);
        if (!F->WantsFree && (F->FormClassID & Mask) == Mask) Out.push_back(F);
    }
    return Out;
}

// The body is tested first, because the last check reads the status of the controlled body.
bool PlayerCanOpenWindows() {
    if (!PlayerBody()) return false;
    if (PlayerControlLink().InactiveSet()) return false;
    return (PlayerControlLink().Body().MStatus & LimpStatus) != LimpStatus;
}

}  // namespace

TGUISkin& GameWindowSkin() {
    static TGUISkin Skin = MakeGameWindowSkin();
    // The flag is tested on every call, so a skin whose SKF_Built has been cleared is built again
    // at its next use.
    if (!(Skin.Flags & SKF_Built)) BuildGUISkin(Skin);
    return Skin;
}

TItemWindowHooks& ItemWindowHooks() {
    static TItemWindowHooks Hooks;
    return Hooks;
}

// -- The inventory -------------------------------------------------------------------------------------

TInventory* OpenInventory() {
    // The mask test alone is not enough: the ids of the pop-ups (0xCE1C2012, 0xCE1C2013) and the
    // journal (0xCE1C2030) contain all bits of 0xCE1C2010 too, so the id is compared exactly.
    for (TGUIForm* F : RootFormsWith(FC_Inventory))
        if (F->FormClassID == FC_Inventory) return dynamic_cast<TInventory*>(F);
    return nullptr;
}

TGUIItemContainer* GetInventoryContainer() {
    TInventory* I = OpenInventory();
    return I ? I->ItemView : nullptr;
}

void NotifyApparelChanged() {
    if (TInventory* I = OpenInventory()) I->ApparelChanged();
}

void ToggleInventory(bool CloseWhenFront) {
    if (!PlayerCanOpenWindows()) return;
    // Runs on each permitted toggle, even one that will close the window, so showing the tip just
    // once is up to the hook.
    if (ItemWindowHooks().ArenaInventoryTip) ItemWindowHooks().ArenaInventoryTip();
    if (TInventory* Open = OpenInventory()) {
        if (!Open->IsFrontmost())
            Open->Activate(0);
        else if (CloseWhenFront)
            Open->Close(nullptr);
        return;
    }
    if (TGUITask* Root = GUIState().GUIRootTask; Root && Root->TaskMainForm) Root->TaskMainForm->Activate(0);
    // Reached only when a new window is opened; raising or closing an existing one leaves the
    // combat mode alone.
    if (TPlayerControl* C = PlayerControl()) C->SetCombatModeFromGUI(false);
    auto* Inv = new TInventory();   // the root task owns it
    const TA2i Place = InventoryPlace();
    // DefaultPosition in the first coordinate means no place is remembered, and the window keeps
    // the position it was created with.
    if (Place[0] != DefaultPosition) {
        Inv->Px = Place[0];
        Inv->Py = Place[1];
    }
    Inv->Open();
    Inv->SetChar(CurrentPlayer().Character);
    // Comes after the remembered place is applied, so that one which no longer fits is corrected.
    Inv->ClampPosition();
    Inv->Activate(0);
    GUICursor.Update(true);
}

void GiveToPlayerInventory(uint32_t UID, uint32_t State) {
    if (TGUIItemContainer* Bag = GetInventoryContainer()) {
        if (Bag->AddItem(UID, State)) {
            // A new item is the last in the container, so Items() - 1 is its index.
            Bag->SmartPos(Bag->Items() - 1);
            if (Bag->OnContentsChanged) Bag->OnContentsChanged(*Bag);
        }
        return;
    }
    CurrentPlayer().Character.Inventory.CItem.push_back({UID, State, {0, 0}});
}

bool PlayerHasItem(uint32_t UID) {
    TQVCharacter& C = CurrentPlayer().Character;
    // While the inventory is open its bag is ahead of the record, so the record is brought up to
    // date before the search. The query therefore writes to the player's record.
    if (TGUIItemContainer* Bag = GetInventoryContainer()) Bag->SaveState(C.Inventory);
    return std::any_of(C.Inventory.CItem.begin(), C.Inventory.CItem.end(), [&](const TCharItem& I) { return I.ItmUID == UID; });
}

// Looks only at the given record; changes in an open bag count once they have been stored there.
// The result is also kept for CompassCarried.
bool CheckCompassCarried(const TQVCharacter& Record) {
    Compass = false;
    for (const TCharItem& I : Record.Inventory.CItem) {
        std::vector<uint8_t> Op;
        // The size is checked before the two bytes are read, so a shorter record is simply no
        // compass.
        if (GetObjProp(I.ItmUID, PB_OperativeRec, Op) && Op.size() >= 2 && Op[0] == CompassKind && Op[1] == CompassMode) {
            Compass = true;
            break;
        }
    }
    return Compass;
}

bool CompassCarried() { return Compass; }

// -- Loot ----------------------------------------------------------------------------------------------

void OpenLoot(TMotileDynamics* Body) {
    if (!Body) return;
    // Windows are matched by body, so different bodies can have their loot windows open side by
    // side.
    for (TGUIForm* F : RootFormsWith(FC_Loot))
        if (auto* L = dynamic_cast<TCharLoot*>(F); L && L->IMotile == Body) {
            L->Activate(0);
            return;
        }
    TQVCharacter* Record = ItemWindowHooks().LootRecordOf ? ItemWindowHooks().LootRecordOf(*Body) : nullptr;
    auto* L = new TCharLoot();
    // Opened before it is placed, as the placing below uses the window's width and height.
    L->Open();
    const TGUITask* Root = GUIState().GUIRootTask;
    const int32_t RootW = Root ? Root->Wdt : L->Wdt;
    const int32_t U = GUIMetrics().GUIUnit;
    // Where the cursor is; the middle of the screen before the pointer was ever seen.
    const bool Known = GUICursor.X != HC_None && GUICursor.Y != HC_None;
    const int32_t CX = Known ? GUICursor.X : RootW / 2, CY = Known ? GUICursor.Y : (Root ? Root->Hgt / 2 : L->Hgt);
    // Centred on the cursor and kept within the root's width: with a root of 1000 and a window of
    // 300, a cursor at 100 gives 0 and one at 950 gives 700. The inner max keeps the upper bound
    // from going negative for a window wider than the root, since std::clamp needs ordered bounds.
    L->Px = std::clamp(CX - L->Wdt / 2, 0, std::max(0, RootW - L->Wdt));
    // Puts the bottom edge eight units below the cursor, but the top no higher than one unit. With
    // a unit of 10, a cursor at 300 and a height of 400 this is max(10, -20) = 10.
    L->Py = std::max(U, CY + 8 * U - L->Hgt);
    L->SetChar(Body, Record);
    L->Activate(0);
}

// -- All windows ---------------------------------------------------------------------------------------

bool ClosedByRightClick(TGUIForm& Window, uint32_t Action) {
    // The button bits must equal 2 exactly, so a click with another button held as well does not
    // count.
    if ((Action & BST_Buttons) != 2 || !(Action & BST_Click)) return false;
    Window.Close(nullptr);
    return true;
}

void CloseItemWindows() {
    // Reaches the root task's children only; windows that belong to another task stay open.
    for (TGUIForm* F : RootFormsWith(ItemFormBits)) F->Close(nullptr);
}

void CloseGameForms() {
    for (TGUIForm* F : RootFormsWith(GameFormBits)) F->Close(nullptr);
}

bool AnyGameFormOpen() { return !RootFormsWith(GameFormBits).empty(); }

void ResetItemWindows() {
    // The list is taken before closing and used again afterwards, because a new search would skip
    // windows that closing has marked to be freed.
    std::vector<TGUIForm*> Windows = RootFormsWith(ItemFormBits);
    for (TGUIForm* F : Windows) F->Close(nullptr);   // each writes its items back first
    // The closed windows are freed later; their handles name nothing once the cache is emptied,
    // so they must not give them back then.
    auto Forget = [](auto& Self, TGUIForm& F) -> void {
        // Containers may sit at any depth, so the whole tree under each window is walked. Clearing
        // must wait until Close has written the items back, or they would be missing from the
        // record.
        if (auto* C = dynamic_cast<TGUIItemContainer*>(&F)) C->Item.clear();
        for (auto& Child : F.Child) Self(Self, *Child);
    };
    for (TGUIForm* F : Windows) Forget(Forget, *F);
    // Last, once no closed window holds picture handles any more.
    ResetItemGUI();
}

void SaveOpenFormsState() {
    for (TGUIForm* F : RootFormsWith(GameFormBits)) {
        // The inventory's bag goes straight into the record it shows. Other windows are asked
        // through TGameWindowState, and those that do not implement it are passed over.
        if (auto* I = dynamic_cast<TInventory*>(F); I && I->ItemView && I->Record)
            I->ItemView->SaveState(I->Record->Inventory);
        else if (auto* S = dynamic_cast<TGameWindowState*>(F))
            S->SaveFormState();
    }
}

// -- Hooks ---------------------------------------------------------------------------------------------

void InstallItemWindowHooks() {
    TPlayerControlHooks& P = PlayerControlHooks();
    P.ToggleInventory = [] { ToggleInventory(true); };
    P.CloseGameForms = CloseGameForms;
    P.AnyGameWindowOpen = AnyGameFormOpen;
    SaveGameHooks().SaveOpenFormsState = SaveOpenFormsState;
    // The save games' slot gets ResetItemWindows, which closes the windows and then calls
    // ResetItemGUI itself.
    SaveGameHooks().ResetItemGUI = ResetItemWindows;
    SetInventoryGemsStep(StepShownInventoryGems);
    InstallHandSetHooks();
}

void RemoveItemWindowHooks() {
    RemoveHandSetHooks();
    TPlayerControlHooks& P = PlayerControlHooks();
    P.ToggleInventory = nullptr;
    P.CloseGameForms = nullptr;
    P.AnyGameWindowOpen = nullptr;
    SaveGameHooks().SaveOpenFormsState = nullptr;
    SaveGameHooks().ResetItemGUI = nullptr;
    SetInventoryGemsStep(nullptr);
    // Clears every hook in the structure, including those set by other parts of the game, so they
    // must be set again before the windows are next used.
    ItemWindowHooks() = {};
}
