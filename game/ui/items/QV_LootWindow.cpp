// The loot window (see the header).
#include "game/ui/items/QV_LootWindow.h"

#include <exception>

#include "characters/body/QV_MotileBody.h"
#include "core/base/LM_MessageSink.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPictures.h"

namespace {

// Shows what a looted body wears above what it carries, and writes changes back into the body's
// record. SetChar builds the two panels on its first call and fills them from the record. Dragging
// a worn item out reaches OnEquipDropped, which edits the record at once, while changes to the bag
// stay in its panel until SaveFormState stores them. CharData and IMotile are borrowed and may be
// null, so the steps that need them test them first.
constexpr uint32_t LootPanelStyle = 0x100010;

TGUIItemContainer* LootPanel(TGUIForm* Owner, int32_t Y, int32_t W, int32_t H) {
    auto* P = new TGUIItemContainer(Owner);
    P->Px = 4;
    P->Py = Y;
    P->Wdt = W;
    P->Hgt = H;
    P->Border = 2;
    P->Style |= FS_InnerSunken;
    P->FormStyle |= LootPanelStyle;
    P->Open();
    return P;
}

}  // namespace

TCharLoot::TCharLoot() : TGUIForm(GUIState().GUIRootTask) {
    GUISkin = &GameWindowSkin();
    FormClassID = FC_Loot;
    Px = Left;
    Wdt = Width;
    Hgt = Height;
    Border = 2;
    FormStyle |= FF_CaptionInset;
    Caption = "Body";
    Style |= FS_CaptionCentred;
}

void TCharLoot::SetChar(TMotileDynamics* Body, TQVCharacter* Record) {
    IMotile = Body;
    CharData = Record;
    // The panels are built once; a later call for another body refills the same two.
    if (!ItemView) {
        CalcSizes();
        const int32_t CW = Width - 2 * Border - 8;
        // Turns the client height from pixels into layout units, four to a GUI unit; the max keeps
        // a unit of zero from dividing. With a height of 420 the bag runs from 236 to 416 and the
        // worn panel from 4 to 232, which leaves gaps of 4.
        const int32_t ClientH = (ClientBtm - ClientTop) * 4 / std::max(1, GUIMetrics().GUIUnit);
        const int32_t BagY = ClientH - 184;
        ItemView = LootPanel(this, BagY, CW, BagHeight);
        EquipView = LootPanel(this, 4, CW, BagY - 8);
        EquipView->NoNewItems = true;
        EquipView->OnDragDropped = [this](TItemDragData& D, int32_t Hit) { OnEquipDropped(D, Hit); };
    }
    if (!Record) return;
    try {
        ItemView->ReadState(Record->Inventory);
        EquipView->ShowWornEquipment(*Record);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", std::string("Error populating character inventory (") + E.what() + ").");
    }
}

void TCharLoot::OnEquipDropped(TItemDragData& D, int32_t Hit) {
    if (Hit == HC_None || !CharData) return;
    const uint32_t UID = ItemPictures().ItemUID(D.IHandle);
    // An empty hand can hold UID 0, so a zero UID must not count as a match.
    const bool Shield = CharData->HandEq[1].iUID == UID && UID != 0;
    if (Shield)
        CharData->HandEq[1] = {};
    else
        RemWornItem(*CharData, UID);
    if (!Shield && ObjHasProp(UID, PB_ApparelRec)) {
        // The corpse's look follows: its base garment when it needs one, its equipment rebuilt.
        EnsureBaseApparel(*CharData);
        if (IMotile && IMotile->CObj) RegenMotileCharacterE(*IMotile, *CharData);
    }
    // A shield leaves its hand on the simulation's side, which the game's hook reaches.
    if (IMotile && ItemWindowHooks().LootEquipRemoved) ItemWindowHooks().LootEquipRemoved(*IMotile, UID, Shield);
}

void TCharLoot::SaveFormState() {
    if (CharData && ItemView) ItemView->SaveState(CharData->Inventory);
}

bool TCharLoot::Close(PGUIControl Sender) {
    // The bag is stored first, while its panel still exists to be read.
    SaveFormState();
    return TGUIForm::Close(Sender);
}

int32_t TCharLoot::CursorActivate(TCursor& Cursor, uint32_t Action) {
    return ClosedByRightClick(*this, Action) ? GR_Handled : TGUIForm::CursorActivate(Cursor, Action);
}
