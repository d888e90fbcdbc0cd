// Item drag and drop and the containers' presses (see the header).
#include "game/ui/items/QV_ItemDrag.h"

#include <memory>

#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_Instances.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "gui/forms/LM_GUI_Main.h"

namespace {

// The depleting item (a torch burning down) is followed wherever it goes.
constexpr uint32_t DepletingItemUID = 499;
constexpr int32_t TimedInContainer = 2, TimedCarried = 3;
constexpr uint32_t DragFlagsItem = DF_HideCursor;
constexpr int32_t DragStartResult = 0x105;   // redraw and capture, start the drag
constexpr int32_t OpenedContainer = 0x40;
constexpr uint32_t FSX_ShowsDragItself = 0x10;

// The one pending description pop-up: its timer and the container that asked for it.
struct TPendingPopUp {
    int32_t Timer = 0;
    TGUIItemContainer* Owner = nullptr;
};
// Timer 0 means none is pending. All containers share this one slot, so a single click on an item
// is swallowed while another description is still waiting.
TPendingPopUp PendingPopUp;

// Runs when the delay after a click is over. It shows the UID and state the click stored in the
// owner, not an index, so the entry itself may have moved or gone meanwhile.
void ShowPendingPopUp(TLMTimer* T) {
    const int32_t Id = T ? T->TimerID : 0;
    TGUIItemContainer* C = PendingPopUp.Owner;
    if (PendingPopUp.Timer != 0 && C) {
        PendingPopUp = {};
        if (ItemContainerHooks().ShowItemPopUp)
            C->LastPopUpDesc = ItemContainerHooks().ShowItemPopUp(C->PopupDescUID, C->PopupDescState, *C);
    }
    PendingPopUp = {};
    if (Id) RemoveTimer(Id);
}

void CancelPendingPopUp() {
    if (PendingPopUp.Timer) RemoveTimer(PendingPopUp.Timer);
    PendingPopUp = {};
}

// Fills in the drag data only; capturing the cursor is left to the caller. The offsets centre the
// picture: with 64-pixel icons Half is 32, a cursor at X 200 draws from 168, and DoDragDrop
// subtracts the same 32 for the drop position.
void StartDragOf(TGUIForm* Source, uint32_t Handle, uint32_t State) {
    const int32_t Half = ItemPictures().IconSize() / 2;
    TDragData& D = GUICursor.DragData;
    D.DragID = DragID_Item;
    D.Flags = DragFlagsItem;
    D.Source = Source;
    D.Data.Set(std::make_unique<TItemDragData>(TItemDragData{Source, nullptr, Handle, State, Half, Half}));
    D.DrawGraphic = DrawDraggedItem;
}

// The cursor's point in the container's client coordinates.
TA2i CursorClientPoint(const TGUIForm& F) {
    int32_t X = GUICursor.X, Y = GUICursor.Y;
    F.ViewToPage(X, Y);
    F.PageToClient(X, Y);
    return {X, Y};
}

}  // namespace

// Owner is a plain pointer that the timer callback follows, so this has to run before the
// container is destroyed. A pop-up pending for another container stays.
void CancelItemPopUpOf(const TGUIItemContainer* C) {
    if (PendingPopUp.Owner == C) CancelPendingPopUp();
}

// The identity is tested first because StartNodeDrag keeps a different payload type in the same
// Data.
TItemDragData* CurrentItemDrag() {
    return GUICursor.DragData.DragID == DragID_Item ? GUICursor.DragData.Data.Get<TItemDragData>() : nullptr;
}

// -- Drop rules ----------------------------------------------------------------------------------------

const char* DropRefusalName(TDropRefusal R) {
    switch (R) {
    case TDropRefusal::None: return "accepted";
    case TDropRefusal::NotAnItemDrag: return "not an item drag";
    case TDropRefusal::IntoItself: return "into itself";
    case TDropRefusal::NotAnItem: return "not an item";
    case TDropRefusal::TooBig: return "too big";
    case TDropRefusal::Full: return "full";
    case TDropRefusal::StateFiltered: return "state filtered";
    case TDropRefusal::NoNewItems: return "no new items";
    }
    return "?";
}

// The checks run in order and the first that fails names the refusal. A MaxSize or Capacity of 0
// sets no limit, and StateFilterQ and StateFilterR both at 0 let every state through.
TDropRefusal DropRefusal(const TGUIItemContainer& C, uint32_t DragID, const TItemDragData* D) {
    if (DragID != DragID_Item || !D) return TDropRefusal::NotAnItemDrag;
    const uint32_t UID = ItemPictures().ItemUID(D->IHandle);
    if (UID == 0 || (C.ContainerUID != 0 && UID == C.ContainerUID)) return TDropRefusal::IntoItself;
    if (!ObjHasProp(UID, PB_ItemRec)) return TDropRefusal::NotAnItem;
    const int32_t Size = GetItemSize(UID);
    if (C.MaxSize > 0 && Size > C.MaxSize) return TDropRefusal::TooBig;
    // Items from here or from the linked body are already counted in TotalSize, so only others
    // have to fit: with Capacity 100 and TotalSize 90, a foreign item of size 15 makes 105 and is
    // refused.
    const bool Own = D->Source == &C || (C.LinkedView && D->Source == C.LinkedView);
    if (!Own && C.Capacity > 0 && C.TotalSize + Size > C.Capacity) return TDropRefusal::Full;
    if ((D->IState & C.StateFilterQ) != C.StateFilterR) return TDropRefusal::StateFiltered;
    if (C.NoNewItems) {
        for (const TContainerItem& It : C.Item)
            if ((It.Flags & CIF_Dragging) && It.IHandle == D->IHandle) return TDropRefusal::None;
        return TDropRefusal::NoNewItems;
    }
    return TDropRefusal::None;
}

// -- Drags ---------------------------------------------------------------------------------------------

bool StartItemDrag(TGUIForm* Form, uint32_t UID, uint32_t State) {
    TItemPictures& P = ItemPictures();
    P.Ensure();
    if (!Form) return false;
    // The picture is taken before the cursor is touched, so a failure starts nothing. Only the
    // picture bits of State choose it, while the drag keeps the full State for the drop.
    const uint32_t Handle = P.Add(UID, State & PictureStateBits);
    if (Handle == 0) return false;
    Form->Activate(0);
    GUICursor.SetCapture(Form);
    GUICursor.HitObj = nullptr;
    GUICursor.DragForm = Form;
    GUICursor.DragCode = -1;
    StartDragOf(Form, Handle, State);
    GUICursor.Update(true);
    return true;
}

void StartNodeDrag(TGUIForm* View, T3DNode* Node, uint32_t NodeState) {
    if (!View) return;
    View->Activate(0);
    GUICursor.SetCapture(View);
    GUICursor.HitObj = nullptr;
    GUICursor.DragForm = View;
    GUICursor.DragCode = -1;
    TDragData& D = GUICursor.DragData;
    D.DragID = DragID_Node;
    D.Flags = DragFlagsItem;
    D.Source = View;
    D.Data.Set(std::make_unique<TNodeDragData>(TNodeDragData{Node, NodeState}));
    D.DrawGraphic = nullptr;
}

void ReleaseDraggedItem() {
    if (TItemDragData* D = CurrentItemDrag(); D && D->IHandle) ItemPictures().Release(D->IHandle);
}

void DrawDraggedItem(TDragData* Drag) {
    const TItemDragData* D = Drag ? Drag->Data.Get<TItemDragData>() : nullptr;
    if (!D || !D->IHandle) return;
    if (TGUIForm* Under = GUICursor.GetGlobalHit(); Under && (Under->FormStyleEx & FSX_ShowsDragItself)) return;
    ItemPictures().Draw(D->IHandle, GUICursor.X - D->OfsX, GUICursor.Y - D->OfsY);
}

// -- The container's side ------------------------------------------------------------------------------

int32_t TGUIItemContainer::QueryDragDrop(uint32_t DragID, int32_t) {
    return DropRefusal(*this, DragID, CurrentItemDrag()) == TDropRefusal::None ? 1 : 0;
}

namespace {

// The first entry of C with Handle whose state or flags have all of the bits, or -1.
int32_t FindEntry(const TGUIItemContainer& C, uint32_t Handle, uint32_t StateBits, uint32_t FlagBits) {
    for (int32_t I = 0; I < C.Items(); ++I) {
        const TContainerItem& It = C.Item[size_t(I)];
        // Passing 0 for either set of bits leaves that test out, since any value masked with 0 is
        // 0.
        if (It.IHandle == Handle && (It.IState & StateBits) == StateBits && (It.Flags & FlagBits) == FlagBits) return I;
    }
    return -1;
}

// A base template taken out of a container becomes a scene instance: the drag then carries a
// picture of the instance. The template's picture reference it carried before, or 0.
uint32_t TakeInstance(TItemDragData& D) {
    TItemPictures& P = ItemPictures();
    const uint32_t UID = P.ItemUID(D.IHandle);
    const uint32_t Inst = MakeInstance(UID);
    if (Inst == 0 || Inst == UID) return 0;
    // The new picture is held before the handle is exchanged, so a failed add leaves the drag with
    // the handle it had.
    const uint32_t NewHandle = P.Add(Inst, D.IState & PictureStateBits);
    if (!NewHandle) return 0;
    const uint32_t Old = D.IHandle;
    D.IHandle = NewHandle;
    return Old;
}

// A dropped item is pulled inside the client: right, left, top, bottom.
void ClampDropped(TGUIItemContainer& C, TContainerItem& It) {
    // Pos is the icon's top left corner, Pos + H its centre and E the half footprint around that.
    // With H 32, E 20 and a client 200 wide, Pos 190 would reach 242 and becomes 148; Pos -30
    // becomes -12. If the picture is wider than the client, the left test comes last and wins.
    const TItemPictures& P = ItemPictures();
    const int32_t H = P.IconSize() / 2;
    const TA2i E = P.Extent(It.IHandle), Cl = C.ClientSize();
    if (It.Pos[0] + H + E[0] > Cl[0]) It.Pos[0] = Cl[0] - E[0] - H;
    if (It.Pos[0] + H < E[0]) It.Pos[0] = E[0] - H;
    if (It.Pos[1] + H < E[1]) It.Pos[1] = E[1] - H;
    if (It.Pos[1] + H + E[1] > Cl[1]) It.Pos[1] = Cl[1] - E[1] - H;
}

}  // namespace

int32_t TGUIItemContainer::DoDragDrop(TDragData& Drag, int32_t Hit) {
    TItemDragData* D = Drag.Data.Get<TItemDragData>();
    if (Hit == HC_None) return Drag.Source ? Drag.Source->DragDropped(Drag, Hit) : 0;
    if (!D) return 0;
    const TA2i Cur = CursorClientPoint(*this);
    const TA2i Drop{Cur[0] - D->OfsX, Cur[1] - D->OfsY};
    int32_t Used = -1;
    if (LinkedView && D->Source == LinkedView) {
        // Back from the body into the bag: the hidden copy shows again where it was dropped. A
        // worn item has none: it joins the bag, its size already counted.
        Used = FindEntry(*this, D->IHandle, CIS_Hidden, 0);
        if (Used < 0) return AddDropped(Drag, Hit, *D, Drop, 0, false);
        Item[size_t(Used)].IState &= ~CIS_Hidden;
        if (Drag.Source) Drag.Source->DragDropped(Drag, Hit);
    } else {
        // A base template changes its handle here, so even a move within this container then finds
        // no entry: the instance is added as a new one and the flagged old entry leaves through
        // DragDropped.
        const uint32_t Replaced = TakeInstance(*D);
        if (Drag.Source == this) Used = FindEntry(*this, D->IHandle, 0, CIF_Dragging);   // moved within
        if (Used < 0) return AddDropped(Drag, Hit, *D, Drop, Replaced, true);
        Item[size_t(Used)].Flags = 0;
    }
    Item[size_t(Used)].Pos = Drop;
    // Drawn on top.
    const TContainerItem Moved = Item[size_t(Used)];
    Item.erase(Item.begin() + Used);
    Item.push_back(Moved);
    ClampDropped(*this, Item.back());
    RequestRedraw();
    return 0;
}

// Adds the dragged item as a new entry. Replaced is the template's picture handle from
// TakeInstance, or 0. CountSize is false for an item back from the linked body, whose size never
// left TotalSize.
int32_t TGUIItemContainer::AddDropped(TDragData& Drag, int32_t Hit, TItemDragData& D, TA2i Drop, uint32_t Replaced, bool CountSize) {
    TItemPictures& P = ItemPictures();
    // Kept because the owner refuses by setting D.IHandle to 0, which would lose the handle that
    // has to be released.
    const uint32_t Offered = D.IHandle;
    if (OnDropNewItem) OnDropNewItem(D);
    if (D.IHandle == 0) {
        // The owner refused the item: a picture of its new instance is given up again.
        if (Replaced) {
            uint32_t Made = Offered;
            P.Release(Made);
        }
        return 0;
    }
    const uint32_t UID = P.ItemUID(D.IHandle);
    // Flags start at 0, so if the source is this same container, its DragDropped finds the old
    // flagged entry and not this one.
    Item.push_back({Drop, D.IHandle, D.IState, 0});
    if (CountSize) TotalSize += GetItemSize(UID);
    ClampDropped(*this, Item.back());
    // The source forgets its entry; the reference is ours now.
    if (Drag.Source) Drag.Source->DragDropped(Drag, Hit);
    // Only after the source's turn, because its entry used the old handle until then.
    if (Replaced) P.Release(Replaced);
    if (OnContentsChanged) OnContentsChanged(*this);
    if (UID == DepletingItemUID && ItemContainerHooks().AddTimedItem) {
        if (ContainerUID != 0)
            ItemContainerHooks().AddTimedItem(UID, TimedInContainer, ContainerUID);
        else if (OwnerMotile)
            ItemContainerHooks().AddTimedItem(UID, TimedCarried, 0);
    }
    RequestRedraw();
    return 0;
}

// The source's side of a drop, for the first entry flagged as dragged. With none flagged nothing
// happens, so an entry that HideDropped has already unflagged is kept.
int32_t TGUIItemContainer::DragDropped(TDragData& Drag, int32_t Hit) {
    int32_t I = 0;
    while (I < Items() && !(Item[size_t(I)].Flags & CIF_Dragging)) ++I;
    if (I == Items()) return 0;
    if (Hit == HC_None) {
        Item[size_t(I)].Flags = 0;   // back where it was
        RequestRedraw();
        return 0;
    }
    TItemDragData* D = Drag.Data.Get<TItemDragData>();
    // DoDragDrop relies on this when it adds a worn item back without counting it: with TotalSize
    // 40 and an item of 10, the total stays 40 on the body and after the return.
    if (LinkedView && D && D->DropView == LinkedView)
        Item.erase(Item.begin() + I);   // onto the linked body: still ours, so its size stays counted
    else
        RemoveItem_I(I);
    if (OnDragDropped && D) OnDragDropped(*D, Hit);
    if (OnContentsChanged) OnContentsChanged(*this);
    RequestRedraw();
    return 0;
}

// Turns the dragged entry into the hidden copy that DoDragDrop finds by CIS_Hidden and shows again
// when the item returns from the linked view. TotalSize is left alone.
void TGUIItemContainer::HideDropped() {
    for (TContainerItem& It : Item)
        if (It.Flags & CIF_Dragging) {
            It.Flags = 0;
            It.IState |= CIS_Hidden;
            return;
        }
}

// DragDropped, HideDropped and the search for a move within all go by CIF_Dragging, so once it is
// cleared an ended drag can no longer claim an entry.
int32_t TGUIItemContainer::CursorDeactivate(TCursor& Cursor, uint32_t Action) {
    const int32_t R = TGUIForm::CursorDeactivate(Cursor, Action);
    // An item dragged nowhere shows again.
    for (TContainerItem& It : Item) It.Flags &= ~CIF_Dragging;
    return R;
}

int32_t TGUIItemContainer::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if (HitCode < HC_Body) return TGUIForm::CursorActivate(Cursor, Action);
    if ((Action & BST_Buttons) == 2) return Parent ? Parent->CursorActivate(Cursor, Action) : 0;
    if ((Action & BST_Buttons) != 1) return 0;
    // HitCode counts items from 1, so 3 is index 2. The body with no item under the cursor gives
    // -1.
    const int32_t Index = HitCode >= 1 && HitCode <= Items() ? HitCode - 1 : -1;

    if (Action & BST_DragStart) {
        if (AllowItemGrab && !AllowItemGrab()) return 0;
        if (Index < 0) return 0;
        TContainerItem& It = Item[size_t(Index)];
        StartDragOf(this, It.IHandle, It.IState);
        It.Flags |= CIF_Dragging;
        // The pointer jumps to the item's centre, so the picture under it does not jump instead.
        TA2i At = ItemCentre(Index);
        ClientToView(At[0], At[1]);
        SetCursorClientPos(At[0], At[1]);
        Cursor.X = At[0];
        Cursor.Y = At[1];
        // A description still waiting from a click would otherwise open in the middle of the drag.
        CancelPendingPopUp();
        return DragStartResult;
    }
    if (Action & BST_DoubleClick) {
        if (Index < 0) return 0;
        int32_t R = GR_Handled;
        const TContainerItem& It = Item[size_t(Index)];
        const uint32_t UID = ItemPictures().ItemUID(It.IHandle);
        const TItemContainerHooks& H = ItemContainerHooks();
        // With 0, also the result when no hook is set, a double click can only open the item as a
        // container. With 1 it dismisses the description but does not reach UseItem; other values
        // do.
        const int32_t Act = H.OperativeAction ? H.OperativeAction(UID, It.IState) : 0;
        if (Act == 0) {
            if (ObjHasProp(UID, PB_Contents) && H.OpenItemContainer) {
                H.OpenItemContainer(UID);
                R += OpenedContainer;
            }
            return R;
        }
        if (PendingPopUp.Timer) {
            CancelPendingPopUp();
        } else if (LastPopUpDesc) {
            // A pop-up already showing keeps the double click unless it is still fading in.
            if (LastPopUpDesc->AniState != 1) return R;
            LastPopUpDesc->Close(nullptr);
            LastPopUpDesc = nullptr;
        }
        // Called last: the hook gets this container to work on, and It refers into Item, so It
        // must not be read afterwards.
        if (Act != 1 && H.UseItem) H.UseItem(UID, Index, *this);
        return R;
    }
    if (Action & BST_Click) {
        if (Index < 0) return GR_Handled;
        if (PendingPopUp.Timer) return GR_Handled;
        const TContainerItem& It = Item[size_t(Index)];
        const uint32_t UID = ItemPictures().ItemUID(It.IHandle);
        if (ObjHasProp(UID, PB_OperativeRec)) {
            // A usable item waits for a possible second click before its description shows.
            PopupDescUID = UID;
            PopupDescState = It.IState;
            LastPopUpDesc = nullptr;
            PendingPopUp.Owner = this;
            // Two periods of 100 ms: the description opens about 200 ms after the click unless a
            // double click or a drag cancels it first.
            PendingPopUp.Timer = AddTimer(PopUpDelayTicks, ShowPendingPopUp, this);
            // The double-click time less the lead, 450 - 50: a click at frame time 10000 gives
            // 10400.
            PopUpActivate = uint32_t(MainState().FrameTime) + PopUpDoubleClickMs - PopUpInputLead;
        } else if (ItemContainerHooks().ShowItemPopUp) {
            LastPopUpDesc = ItemContainerHooks().ShowItemPopUp(UID, It.IState, *this);
        }
        return GR_Handled;
    }
    return 0;
}
