// The item container: filling, placing, storing, drawing and hit-testing (see the header; the drag
// and the presses are QV_ItemDrag.cpp).
#include "game/ui/items/QV_ItemContainer.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "gui/drawing/LM_GUI_Metrics.h"

namespace {

constexpr uint32_t ContainerStyle = 0x80, ContainerFormStyle = 0x100010;

int32_t Unit() { return GUIMetrics().GUIUnit; }

void ReportContainerError(const std::string& Text) { ReportMessage(MK_Error, "Container Error", Text); }

uint64_t SteadyPaints = 0;

// True while the container's window (or any form it lies in) fades.
bool InFadingWindow(const TGUIForm& F) {
    // The walk starts at the form itself and goes up through its parents, stopping before the task
    // form, so a fade of an outer window counts for a container that has no animation of its own.
    for (const TGUIForm* W = &F; W && !W->IsTask(); W = W->Parent)
        if (W->AniState != 0) return true;
    return false;
}

}  // namespace

TPlacementRandom& SmartPosRandom() {
    // Made on the first call and kept for the whole run. The cast keeps the low 32 bits of the
    // clock, the ones that differ from one start to the next.
    static TPlacementRandom Rnd{uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    return Rnd;
}

TItemContainerHooks& ItemContainerHooks() {
    static TItemContainerHooks Hooks;
    return Hooks;
}

TGUIItemContainer::TGUIItemContainer(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Border = 2;
    // The bits are added to whatever styles the base constructor set, not put in their place.
    Style |= ContainerStyle;
    FormStyle |= ContainerFormStyle;
    ItemPictures().Ensure();
}

TGUIItemContainer::~TGUIItemContainer() {
    CancelItemPopUpOf(this);
    TItemPictures& P = ItemPictures();
    for (TContainerItem& It : Item) {
        // An item on its way out keeps its reference with the drag.
        if (It.Flags & CIF_Dragging) continue;
        // A persistent container gives back just what ReleaseIfDepletionKeyed selects. The
        // references it leaves unreleased keep the other pictures cached after the container is
        // gone.
        if (Persistent)
            P.ReleaseIfDepletionKeyed(It.IHandle);
        else
            P.Release(It.IHandle);
    }
}

// -- Filling and placing -------------------------------------------------------------------------------

bool TGUIItemContainer::AddItem(uint32_t UID, uint32_t State) {
    // The picture is looked up by the masked state bits, while the entry below stores the full
    // state, so bits such as CIS_Hidden are kept with the item.
    const uint32_t Handle = ItemPictures().Add(UID, State & PictureStateBits);
    if (Handle == 0) {
        char Hex[9];
        std::snprintf(Hex, sizeof Hex, "%08X", UID);
        ReportContainerError(std::string("Failed to obtain user item: ") + Hex);
        return false;
    }
    // Pos is the corner of the icon cell, so half an icon is taken off the middle: in a form 228
    // wide with 64-pixel icons, X is 114 - 32 = 82.
    const int32_t H = ItemPictures().IconSize() / 2;
    Item.push_back({{int32_t(uint32_t(Wdt) / 2) - H, int32_t(uint32_t(Hgt) / 2) - H}, Handle, State, 0});
    TotalSize += GetItemSize(UID);
    return true;
}

// The placement functions work with centres and extents, not cell corners. The result has one
// element per entry in the same order, hidden and dragged ones included, and Place relies on that
// order to write positions back by index.
std::vector<TPlacedItem> TGUIItemContainer::Placed() const {
    const TItemPictures& P = ItemPictures();
    const int32_t H = P.IconSize() / 2;
    std::vector<TPlacedItem> Out;
    Out.reserve(Item.size());
    for (const TContainerItem& It : Item) Out.push_back({{It.Pos[0] + H, It.Pos[1] + H}, P.Extent(It.IHandle)});
    return Out;
}

void TGUIItemContainer::Place(const std::vector<TPlacedItem>& Items) {
    const int32_t H = ItemPictures().IconSize() / 2;
    for (size_t I = 0; I < Items.size() && I < Item.size(); ++I) Item[I].Pos = {Items[I].Centre[0] - H, Items[I].Centre[1] - H};
}

TA2i TGUIItemContainer::ItemCentre(int32_t Index) const {
    const int32_t H = ItemPictures().IconSize() / 2;
    const TContainerItem& It = Item[size_t(Index)];
    return {It.Pos[0] + H, It.Pos[1] + H};
}

void TGUIItemContainer::SmartPos(int32_t Index) {
    if (Index < 0 || Index >= Items()) return;
    std::vector<TPlacedItem> P = Placed();
    // The new item is placed against the current positions of all the others, so its entry must
    // already be in the list.
    SmartPlace(P, size_t(Index), ClientSize(), SmartPosRandom());
    Place(P);
}

void TGUIItemContainer::AutoArrange() {
    ItemPictures().Ensure();
    std::vector<TPlacedItem> P = Placed();
    ArrangeAll(P, ClientSize());
    Place(P);
}

void TGUIItemContainer::ShowWornEquipment(const TQVCharacter& C) {
    TItemPictures& Pic = ItemPictures();
    Pic.Ensure();
    // The fixed seed restarts the sequence on each call, so the starting centres repeat for the
    // same equipment and panel size. SpreadWorn then works from those centres.
    TPlacementRandom Rnd{WornSeed};
    const int32_t H = Pic.IconSize() / 2;
    auto Append = [&](const TGameItemRef& R) {
        // The picture is the plain one, state 0, while the entry keeps the worn item's real state.
        const uint32_t Handle = Pic.Add(R.iUID, 0);
        if (Handle == 0) return;
        const TA2i Centre = MiddleHalfCentre(ClientSize(), Rnd);
        Item.push_back({{Centre[0] - H, Centre[1] - H}, Handle, R.IState, 0});
    };
    for (const TGameItemRef& R : C.Equip) Append(R);
    for (const TGameItemRef& R : C.HandEq)
        if (R.iUID != 0 && ObjHasProp(R.iUID, PB_ShieldRec)) Append(R);
    std::vector<TPlacedItem> P = Placed();
    SpreadWorn(P, ClientSize());
    Place(P);
}

void TGUIItemContainer::FixItemPositions() {
    const TItemPictures& P = ItemPictures();
    const int32_t H = P.IconSize() / 2;
    for (TContainerItem& It : Item) FixPosition(It.Pos, P.Extent(It.IHandle), H, ClientSize());
}

// -- Storing -------------------------------------------------------------------------------------------

void TGUIItemContainer::SaveState(TQVItemContainer& Record) const {
    const TItemPictures& P = ItemPictures();
    // The record's list is replaced as a whole, with no filter: hidden items are written too, and
    // their hidden bit travels in IState.
    Record.CItem.resize(Item.size());
    for (size_t I = 0; I < Item.size(); ++I) {
        const TContainerItem& It = Item[I];
        // Positions are stored relative to the GUI unit so that they survive a change of scale. At
        // unit 4, pixel 100 is 25 units, stored as 400 sixteenths.
        Record.CItem[I] = {P.ItemUID(It.IHandle), It.IState,
                           {StorePosition(It.Pos[0], Unit(), CharPosPer), StorePosition(It.Pos[1], Unit(), CharPosPer)}};
    }
}

void TGUIItemContainer::ReadState(const TQVItemContainer& Record) {
    TItemPictures& P = ItemPictures();
    P.Ensure();
    for (TContainerItem& It : Item) P.Release(It.IHandle);
    Item.clear();
    P.BeginBatch();
    // The total is counted afresh from the entries that get a picture; a skipped item adds
    // nothing.
    TotalSize = 0;
    for (const TCharItem& C : Record.CItem) {
        // An item without a picture is left out quietly: the record keeps it for the next read.
        const uint32_t Handle = P.Add(C.ItmUID, C.ItmState & PictureStateBits);
        if (Handle == 0) continue;
        Item.push_back({{ReadPosition(C.ItmPos[0], Unit(), CharPosPer), ReadPosition(C.ItmPos[1], Unit(), CharPosPer)}, Handle,
                        C.ItmState, 0});
        TotalSize += GetItemSize(C.ItmUID);
    }
    P.EndBatch(!Item.empty());
    // The stored positions may come from a panel of another size, so they are pulled back inside
    // once every entry is loaded.
    FixItemPositions();
}

void TGUIItemContainer::SaveDBData(bool Release) {
    if (!(ContainerUID & UIDScopeBits)) return;   // a base-database container is never written
    uint32_t EntryUID = 0;
    // ObjectDBOf picks the database the UID belongs to and fills EntryUID with the entry's UID
    // there, which is then turned into an entry index.
    TObjectDB& DB = ObjectDBOf(ContainerUID, EntryUID);
    const int32_t E = DB.GetEntryUID(EntryUID);
    std::vector<uint8_t> Data;
    if (E < 0 || !DB.CopyEntryData(E, Data)) return;
    const int64_t At = FindPropBlock(Data, PB_Contents);
    if (At < 0) return;
    TContents C;
    // The head's other bytes (grid, state) are carried over as they were.
    if (!ReadRecord(std::span<const uint8_t>(Data).subspan(size_t(At) + PropBlockHead), C.Head)) return;
    // Each early return lies above this point, so a save that cannot go ahead releases no picture
    // and leaves the entry as it was.
    TItemPictures& P = ItemPictures();
    C.Items.reserve(Item.size());
    for (TContainerItem& It : Item) {
        // World positions use the finer step: pixel 100 at unit 4 is 25 units, stored as 2000
        // eightieths.
        C.Items.push_back({P.ItemUID(It.IHandle), It.IState,
                           {StorePosition(It.Pos[0], Unit(), WorldPosPer), StorePosition(It.Pos[1], Unit(), WorldPosPer)}});
        if (Release) P.Release(It.IHandle);
    }
    // The handles were given up in the loop, so the entries must go as well, or the destructor
    // would release them a second time.
    if (Release) Item.clear();
    // The head was read from the old block, so its count must be set to the present number of
    // items before the payload is built.
    C.Head.Count = uint32_t(C.Items.size());
    const std::vector<uint8_t> Payload = ContentsPayload(C);
    // The payload's length changes with the number of items, so the old block is taken out and a
    // new one of the right size added. AddPropBlock returns the offset where the payload goes. All
    // this happens in a copy; SetEntryData hands it to the database.
    RemovePropBlock(Data, PB_Contents);
    const size_t Pay = AddPropBlock(Data, PB_Contents, uint32_t(Payload.size()));
    std::memcpy(Data.data() + Pay, Payload.data(), Payload.size());
    DB.SetEntryData(E, Data);
}

void TGUIItemContainer::ReadDBData(uint32_t UID) {
    ContainerUID = UID;
    TContents C;
    if (!GetObjContents(UID, C)) return;
    TItemPictures& P = ItemPictures();
    for (TContainerItem& It : Item) P.Release(It.IHandle);
    Item.clear();
    // The limits come from the stored head, so they are replaced together with the items.
    Capacity = C.Head.Capacity;
    MaxSize = C.Head.MaxSize;
    P.BeginBatch();
    TotalSize = 0;
    for (const TQVContainerItem& R : C.Items) {
        if (R.ItmUID == 0) continue;   // an emptied slot
        const uint32_t Handle = P.Add(R.ItmUID, R.ItmState & PictureStateBits);
        if (Handle == 0) {
            ReportContainerError("Failed to load container item.");
            continue;
        }
        Item.push_back({{ReadPosition(R.ItmPos[0], Unit(), WorldPosPer), ReadPosition(R.ItmPos[1], Unit(), WorldPosPer)}, Handle,
                        R.ItmState, 0});
        TotalSize += GetItemSize(R.ItmUID);
    }
    P.EndBatch(!Item.empty());
}

// -- Items ---------------------------------------------------------------------------------------------

void TGUIItemContainer::RemoveItem_I(int32_t Index) {
    if (Index < 0 || Index >= Items()) return;
    // The size is looked up through the entry's handle, so this must come before the erase.
    // Afterwards every later item's index is one lower.
    TotalSize -= GetItemSize(ItemPictures().ItemUID(Item[size_t(Index)].IHandle));
    Item.erase(Item.begin() + Index);
}

bool TGUIItemContainer::RemoveHiddenItem(uint32_t Handle, uint32_t) {
    for (int32_t I = 0; I < Items(); ++I)
        if (Item[size_t(I)].IHandle == Handle && (Item[size_t(I)].IState & CIS_Hidden)) {
            // Erasing inside the loop is harmless because the function returns at once. The
            // picture reference is not released here.
            RemoveItem_I(I);
            return true;
        }
    return false;
}

bool TGUIItemContainer::UnhideItem(uint32_t UID, uint32_t) {
    TItemPictures& P = ItemPictures();
    // Adding the plain picture yields the handle to compare entries with. It also takes a
    // reference of its own, which is given back below whether or not an entry matched.
    uint32_t Temp = P.Add(UID, 0);
    if (Temp == 0) return false;
    bool Found = false;
    for (TContainerItem& It : Item)
        if (It.IHandle == Temp && (It.IState & CIS_Hidden)) {
            It.IState &= ~CIS_Hidden;
            Found = true;
            break;
        }
    P.Release(Temp);
    return Found;
}

int32_t TGUIItemContainer::ItemAt(int32_t X, int32_t Y) const {
    const TItemPictures& P = ItemPictures();
    const int32_t S = P.IconSize();
    // Runs against the drawing order, so the topmost item wins where pictures overlap.
    for (int32_t I = Items() - 1; I >= 0; --I) {
        const TContainerItem& It = Item[size_t(I)];
        if ((It.IState & CIS_Hidden) || (It.Flags & CIF_Dragging)) continue;
        const int32_t LX = X - It.Pos[0], LY = Y - It.Pos[1];
        if (LX < 0 || LY < 0 || LX >= S || LY >= S) continue;
        // The point is now relative to the icon cell and within 0 to S - 1. If the picture is not
        // hit there, the search goes on to the items beneath.
        if (P.IsHit(It.IHandle, LX, LY)) return I;
    }
    return -1;
}

// -- Form ----------------------------------------------------------------------------------------------

void TGUIItemContainer::DrawClient() {
    TGUIForm::DrawClient();
    TItemPictures& P = ItemPictures();
    for (const TContainerItem& It : Item)
        if (!(It.IState & CIS_Hidden) && !(It.Flags & CIF_Dragging)) P.Draw(It.IHandle, It.Pos[0], It.Pos[1]);
    if (!InFadingWindow(*this)) ++SteadyPaints;
}

uint64_t SteadyContainerPaints() { return SteadyPaints; }

int32_t TGUIItemContainer::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    const int32_t Code = TGUIForm::GetHitCode(X, Y, Form, Graphic);
    // Just a hit on this container's own body is refined; borders and child forms keep the code
    // the base class gave.
    if (Code != HC_Body || Form != this) return Code;
    int32_t CX = X, CY = Y;
    PageToClient(CX, CY);
    const int32_t I = ItemAt(CX, CY);
    // Item codes start at 1, so index 0 is reported as 1 and a receiver gets the index back by
    // subtracting one.
    return I >= 0 ? I + 1 : Code;
}

void TGUIItemContainer::OnScaleUI(int32_t OldUnit) {
    TGUIForm::OnScaleUI(OldUnit);
    // Unit() already gives the new unit here, so the old one has to come in as the argument.
    for (TContainerItem& It : Item)
        for (int32_t& V : It.Pos) V = RescalePosition(V, OldUnit, Unit());
}
