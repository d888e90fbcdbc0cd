// The player's inventory window (see the header).
#include "game/ui/items/QV_Inventory.h"

#include <cmath>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/ui/items/QV_CharacterView.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Cursor.h"

namespace {

// Shows the player's character above a bag of items and keeps both in step with one character
// record. The window is built empty; once it is open, SetChar makes the panels, connects their
// callbacks and loads the record, and later calls only load again. Changes in the bag are written
// to the record as they happen, and closing stores it a last time. The handler for returned items
// is shared with the character view: it leads to the bag while the window is open and to the
// record's inventory after that.
constexpr uint16_t ID_Encumbrance = 1, ID_Primary = 2, ID_Secondary = 3;
constexpr uint32_t InvFormStyle = FF_CaptionInset, InvStyle = FS_CaptionCentred;
constexpr uint32_t ViewFormStyle = FF_Panel | FF_InnerShadow, BagFormStyle = 0x100010;
// The same bit as ProfSecondSetHeld in QV_HandSets.h; the two must stay equal, since the switch
// flips that one and SetChar reads this one.
constexpr uint32_t AlternateSetInHands = 1u << 24;   // Profession bit: the second hand set is held
constexpr int32_t BagCapacity = 400, BagMaxSize = 50;
constexpr int32_t DotsX = 100, DotsRow = 98, EncumbranceDots = 10;

// The body's panel: the character view stands here; a right click in it closes the window.
class TInventoryBodyPanel final : public TGUIForm {
public:
    using TGUIForm::TGUIForm;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override {
        // Nothing of the panel is used after a click that closes, since the window it belongs to
        // is going away.
        return Parent && ClosedByRightClick(*Parent, Action) ? GR_Handled : TGUIForm::CursorActivate(Cursor, Action);
    }
};

// A right click in the character view closes the window.
constexpr uint32_t CloseTrigger = 0x2002;
void CloseInventoryAction(void* Obj, TCursor&, int32_t& Result, TCursorUpdateProc&) {
    // Obj is the window itself, given as this when SetChar adds the action.
    static_cast<TInventory*>(Obj)->Close(nullptr);
    Result = GR_Handled;
}

void SetButtonClick(PGUIControl) {
    // Both buttons ask for the same thing, an exchange of the sets, and not for a particular one.
    // With no hook installed a click switches nothing.
    if (PlayerControlHooks().SwitchEquipped) PlayerControlHooks().SwitchEquipped();
}

std::vector<TGUIControl> InventoryControls() {
    std::vector<TGUIControl> C;
    C.push_back(ControlRecord(CC_Label, ID_Encumbrance, 8, DotsRow, 88, "Encumbrance:"));
    TGUIControl Primary = ControlRecord(CC_PushButton, ID_Primary, 4, int16_t(0x8008), 112, "Primary");
    Primary.GroupID = 1;
    Primary.Style = 0x3320;
    // Only a starting state: SetChar sets both buttons from the record through ShowHandSet.
    Primary.State = CST_Checked | CST_Pressed;
    Primary.OnChange = SetButtonClick;
    TGUIControl Secondary = ControlRecord(CC_PushButton, ID_Secondary, int16_t(0x8009), -32768, 112, "Secondary");
    Secondary.GroupID = 1;
    Secondary.Style = 0x3320;
    Secondary.OnChange = SetButtonClick;
    C.push_back(Primary);
    C.push_back(Secondary);
    return C;
}

// Unit-4 designer pixels of the form's client height (the children are laid out at unit 4 and
// rescale themselves when they open).
int32_t ClientHeight4(const TGUIForm& F) { return (F.ClientBtm - F.ClientTop) * 4 / std::max(1, GUIMetrics().GUIUnit); }

}  // namespace

TA2i& InventoryPlace() {
    // Outlives the window, so the position Close stores here is still known when the next one is
    // made.
    static TA2i Place{DefaultPosition, DefaultPosition};
    return Place;
}

void ReturnItemToInventory(uint32_t UID, uint32_t State, TItemRemHandler& H) {
    if (TGUIItemContainer* Bag = H.ContGUI) {
        // A hand item normally still has its hidden entry in the bag. Showing that one comes
        // first; adding straight away would leave two entries for one item.
        if (Bag->UnhideItem(UID, State)) return;
        // The new entry is the last one, hence Items() - 1.
        if (Bag->AddItem(UID, State)) Bag->SmartPos(Bag->Items() - 1);
        return;
    }
    // Used once Close has cleared ContGUI: the item goes straight into the record.
    if (H.ContMem) H.ContMem->CItem.push_back({UID, State, {0, 0}});
}

TInventory::TInventory() : TGUIForm(GUIState().GUIRootTask) {
    GUISkin = &GameWindowSkin();
    FormClassID = FC_Inventory;
    Wdt = Width;
    Hgt = Height;
    Py = Top;
    Border = 2;
    Caption = "Inventory";
    FormStyle |= InvFormStyle;
    Style |= InvStyle;
    const std::vector<TGUIControl> C = InventoryControls();
    // Takes the index of the last control, not their number: 2 for the three made here.
    AssignControls(C.data(), int32_t(C.size()) - 1, false);
    // Its two targets stay unset until SetChar fills them in.
    ItemRemHandler = std::make_shared<TItemRemHandler>();
    ItemRemHandler->RemProc = ReturnItemToInventory;
}

TInventory::~TInventory() {
    // Close has already let go of the handler; this covers a window destroyed without it, so that
    // others sharing the handler do not reach a dead bag.
    if (ItemRemHandler) ItemRemHandler->ContGUI = nullptr;
}

void TInventory::SetChar(TQVCharacter& R) {
    // The panels are made once the window is open: they lay out against its client area.
    if (!ItemView) {
        CalcSizes();
        const int32_t CW = Width - 2 * Border - 8;
        // The player stands in a character view when the game can build characters; else (tests of
        // the windows alone) the panel stays empty.
        TGUIForm* View = nullptr;
        if (CharacterFactory()) {
            auto* CV = new TCharacterView(this);
            CV->AddCursorAction(CloseTrigger, {CloseInventoryAction, this});
            CV->ICharTrn[3][1] += 0.5f;
            CV->AllowObjectGrab = [this] { return AllowItemGrabs(); };
            CV->OnChangeApparel = [this] { ApparelChanged(); };
            CV->OnRemItem = [this](uint32_t UID, uint32_t State) { RemCharItem(UID, State); };
            CV->OnItemDragDropped = [this](TItemDragData& D, int32_t Hit) { ItemDropped(D, Hit); };
            CV->ItemRemHandler = ItemRemHandler;
            View = CV;
        } else {
            View = new TInventoryBodyPanel(this);
        }
        View->Px = 4;
        View->Py = 4;
        View->Wdt = CW;
        View->Hgt = Height - 272;
        View->Border = 2;
        View->Style |= FS_InnerSunken;
        // The two bits of 0xC000 are cleared before the panel's own style is added.
        View->FormStyle = (View->FormStyle & ~0xC000u) | ViewFormStyle;
        View->Open();
        CharView = View;

        auto* Bag = new TGUIItemContainer(this);
        Bag->Px = 4;
        // Measured up from the bottom of the client area, in unit-4 pixels: a client height of 800
        // at GUIUnit 8 is 400, which puts the bag at 216.
        Bag->Py = ClientHeight4(*this) - 184;
        Bag->Wdt = BagWidth;
        Bag->Hgt = BagHeight;
        Bag->Border = 2;
        Bag->Style |= FS_InnerSunken;
        Bag->FormStyle |= BagFormStyle;
        Bag->MaxSize = BagMaxSize;
        Bag->Capacity = BagCapacity;
        Bag->Persistent = true;
        Bag->AllowItemGrab = [this] { return AllowItemGrabs(); };
        Bag->LinkedView = View;
        Bag->OwnerMotile = PlayerBody();
        Bag->OnContentsChanged = [this](TGUIItemContainer& B) {
            // The callback is connected before Record is set for the first time, so it can be
            // called with no record yet.
            if (!Record) return;
            B.SaveState(Record->Inventory);
            CheckCompassCarried(*Record);
        };
        Bag->OnDragDropped = [this](TItemDragData& D, int32_t Hit) { ItemDropped(D, Hit); };
        Bag->Open();
        ItemView = Bag;
        ItemRemHandler->ContGUI = Bag;
        // The view was made before the bag, so it can be linked only now.
        if (auto* CV = dynamic_cast<TCharacterView*>(View)) CV->RemCont = CV->LinkedCont = Bag;
    }
    // Done on each call, so an open window can be given another record without building the panels
    // again.
    Record = &R;
    IMotile = PlayerBody();
    if (auto* CV = dynamic_cast<TCharacterView*>(CharView)) {
        CV->LoadCharacter(R);
        CV->ExtMotile = IMotile;
        if (CV->Behaviour) CV->Behaviour->LookVOffset = 0.05f;
    }
    ItemView->ReadState(R.Inventory);
    // A plain pointer that hand jobs may still use after Close, so the record must outlive them.
    ItemRemHandler->ContMem = &R.Inventory;
    // The worn equipment takes up room as well, so its size is added to the total once the bag has
    // been read.
    ItemView->TotalSize += int32_t(GetEquipSize(R));
    ShowHandSet((R.Profession & AlternateSetInHands) != 0);
    ApparelChanged();
}

// Only changes how the buttons look; the hands are switched elsewhere. Both are set outright, so
// the result does not depend on which one was clicked.
void TInventory::ShowHandSet(bool Second) {
    if (PGUIControl P = ControlByID(ID_Primary)) P->State = Second ? P->State & ~(CST_Checked | CST_Pressed) : P->State | CST_Checked | CST_Pressed;
    if (PGUIControl S = ControlByID(ID_Secondary)) S->State = Second ? S->State | CST_Checked | CST_Pressed : S->State & ~(CST_Checked | CST_Pressed);
    RequestRedraw();
}

void TInventory::ApparelChanged() {
    const TMotileDynamics* B = PlayerBody();
    const float E = B ? B->Motor.Encumb : 0.0f;
    // The load is squared, so small loads light few dots. 0.5 gives 2.5, rounded to 3 dots; 1.2
    // gives 14.4 and is held at 10. Without a body none is lit.
    EncumbDots = std::clamp(int32_t(std::lround(E * E * EncumbranceDots)), 0, EncumbranceDots);
    RequestRedraw();
}

bool TInventory::AllowItemGrabs() const {
    const auto& Switching = ItemWindowHooks().HandsSwitching;
    // With no hook installed, grabbing is allowed.
    return !(Switching && Switching());
}

void TInventory::RemCharItem(uint32_t UID, uint32_t State) {
    if (UID == BaseGarmentUID || !ItemView) return;   // the base garment is no item of the bag
    // An item taken off the character becomes the bag's last entry and is then given a place.
    if (ItemView->AddItem(UID, State)) ItemView->SmartPos(ItemView->Items() - 1);
}

void TInventory::ItemDropped(TItemDragData& D, int32_t Hit) {
    if (Hit == HC_None || !Record || !ItemView) return;
    const TGUIForm* Target = GUICursor.DropForm;
    // A drop on the window's own panels moves the item within the inventory, so it has not left
    // the character.
    if (Target == CharView || Target == ItemView) return;
    const uint32_t UID = ItemPictures().ItemUID(D.IHandle);
    // RemoveHeldItem edits the record, so the bag is stored first, and read again after it;
    // otherwise the bag's next save would bring the removed copy back.
    ItemView->SaveState(Record->Inventory);
    if (D.Source == CharView) {
        // A hand item left: its hidden copy in the bag goes too.
        RemoveHeldItem(*Record, UID);
        ItemView->ReadState(Record->Inventory);
    }
    // Comes last, when the record already shows that the item is gone.
    ReconcileItemRefs(*Record, UID, 0);
}

bool TInventory::Close(PGUIControl Sender) {
    // Must come before the handler is turned to the record: an item returned after this save is
    // added to it, while one returned before would be overwritten by it.
    if (Record && ItemView) ItemView->SaveState(Record->Inventory);
    if (ItemRemHandler) {
        // Hand jobs still running return their items into the record from now on.
        ItemRemHandler->ContGUI = nullptr;
        // Drops only the window's share; whoever else holds the handler keeps it alive.
        ItemRemHandler.reset();
    }
    // Taken before the base class closes the window, while Px and Py can still be read.
    InventoryPlace() = {Px, Py};
    return TGUIForm::Close(Sender);
}

int32_t TInventory::CursorActivate(TCursor& Cursor, uint32_t Action) {
    // Covers clicks on the window itself; the two kinds of body panel have their own way to close
    // it.
    return ClosedByRightClick(*this, Action) ? GR_Handled : TGUIForm::CursorActivate(Cursor, Action);
}

void TInventory::DrawClient() {
    TGUIForm::DrawClient();
    // The encumbrance: ten dots, lit as far as the load goes.
    const int32_t U = GUIMetrics().GUIUnit;
    // DotsX counts quarter units and DotsRow whole ones. At GUIUnit 8, X0 is 200 and Y is 768;
    // dots 16 wide stand 24 apart, so the last begins at 416.
    const int32_t X0 = DotsX * U / 4, Y = DotsRow * U - 2 * U, D = 2 * U, Step = 3 * U;
    const TGUIGraphicsState& G = GUIGraphicsState();
    for (int32_t I = 0; I < EncumbranceDots; ++I)
        DrawFilledRect(X0 + I * Step, Y + U, D, D, I < EncumbDots ? G.SkinAccent[5] : G.SkinFrame[2]);
}
