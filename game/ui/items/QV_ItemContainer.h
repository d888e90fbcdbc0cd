// The item container: a GUI panel showing a set of items as their pictures, each lying at a free
// pixel position of its client area (the inventory's bag, a chest, both panes of the loot window,
// a shop's goods). It places new items (SmartPos), spreads all of them (AutoArrange) or a
// character's worn equipment (ShowWornEquipment), keeps its items in a character's item list or in
// a world container's database entry, draws and hit-tests them, and takes part in item drag and
// drop (the drop rules and handlers are QV_ItemDrag.h).
//
// Ownership: the container holds one picture reference (QV_ItemPictures.h) per item and releases
// them when it goes. While an item is dragged out its entry stays, flagged; the reference travels
// with the drag and is the target's once the drop succeeds.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "game/ui/items/QV_ItemPlacement.h"
#include "gui/forms/LM_GUI_Main.h"

struct TQVItemContainer;
struct TQVCharacter;
struct TItemDragData;
class TMotileDynamics;

// State bit of a hidden item: it belongs to the container but shows elsewhere (a held item is drawn
// on the body in the character view, not in the bag).
inline constexpr uint32_t CIS_Hidden = 0x100;
// Flags bit of an item being dragged out of its container.
inline constexpr uint32_t CIF_Dragging = 0x1;
// Stored positions: sixteenths of a GUI unit in a character's list, eightieths in a world container.
inline constexpr int32_t CharPosPer = 16, WorldPosPer = 80;

struct TContainerItem {
    TA2i Pos{};              // top-left corner of the item's icon cell, client pixels
    uint32_t IHandle = 0;    // picture handle (one reference held)
    uint32_t IState = 0;     // the item's full state as its owner keeps it
    uint32_t Flags = 0;      // CIF_Dragging
};

class TGUIItemContainer : public TGUIForm {
public:
    explicit TGUIItemContainer(TGUIForm* ParentForm);
    ~TGUIItemContainer() override;

    // -- Filling and placing --
    // Appends the item at the form's middle; false (reported, "Container Error") when it has no
    // picture. Callers follow with SmartPos on the new last index or AutoArrange.
    bool AddItem(uint32_t UID, uint32_t State);
    void SmartPos(int32_t Index);
    // The same layout every time for the same items in a panel of the same size.
    void AutoArrange();
    // The character's worn items and first-set shields, spread; TotalSize unchanged.
    void ShowWornEquipment(const TQVCharacter& Character);
    // Every footprint pulled back inside the client area.
    void FixItemPositions();

    // -- Storing --
    // To and from a character's item list (positions in sixteenths of a GUI unit).
    void SaveState(TQVItemContainer& Record) const;
    void ReadState(const TQVItemContainer& Record);
    // To and from a world container's contents block (positions in eightieths of a GUI unit).
    // Nothing is written for a container of the base database, or one whose entry has no contents
    // block. With Release every picture reference is given up as its record is written.
    void SaveDBData(bool Release);
    void ReadDBData(uint32_t UID);

    // -- Items --
    // Drops entry Index without releasing its picture (the reference travels with a drag);
    // TotalSize shrinks by its size.
    void RemoveItem_I(int32_t Index);
    bool RemoveHiddenItem(uint32_t Handle, uint32_t State);
    // The first hidden entry of the UID's plain picture shown again; false when none.
    bool UnhideItem(uint32_t UID, uint32_t State);
    // The index of the item under the client point, last drawn first; -1 none.
    int32_t ItemAt(int32_t X, int32_t Y) const;
    int32_t Items() const { return int32_t(Item.size()); }
    TA2i ClientSize() const { return {ClientRgt - Border, ClientBtm - ClientTop}; }
    TA2i ItemCentre(int32_t Index) const;

    // -- Form --
    void DrawClient() override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    void OnScaleUI(int32_t OldUnit) override;
    // Drag and drop and presses (QV_ItemDrag.cpp).
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action) override;
    int32_t QueryDragDrop(uint32_t DragID, int32_t Hit) override;
    int32_t DoDragDrop(TDragData& Drag, int32_t Hit) override;
    int32_t DragDropped(TDragData& Drag, int32_t Hit) override;
    // The item being dragged out of here went onto the linked body: it stays, hidden.
    void HideDropped();

    // -- Fields --
    std::vector<TContainerItem> Item;       // drawing order: later items on top
    uint32_t ContainerUID = 0;              // the world container shown; 0 for a character's or a shop's
    std::function<void(TItemDragData& Drag, int32_t Hit)> OnDragDropped;   // an item of ours dropped elsewhere
    TGUIForm* LastPopUpDesc = nullptr;      // borrowed: the last description pop-up, cleared when it closes
    uint32_t PopUpActivate = 0;
    uint32_t PopupDescUID = 0, PopupDescState = 0;
    uint32_t StateFilterQ = 0, StateFilterR = 0;   // accepted: (state & Q) == R
    std::function<void(TGUIItemContainer& Container)> OnContentsChanged;
    std::function<void(TItemDragData& Drag)> OnDropNewItem;   // may refuse by clearing the drag's handle
    std::function<bool()> AllowItemGrab;
    int32_t MaxSize = 0;                    // largest item accepted; 0 or less: any
    int32_t Capacity = 0;                   // total size held; 0 or less: unlimited
    int32_t TotalSize = 0;
    TGUIForm* LinkedView = nullptr;         // borrowed: shows our hidden items (the character view)
    TMotileDynamics* OwnerMotile = nullptr; // borrowed: the body whose items these are
    bool Persistent = false;                // keep ordinary pictures cached when we go
    bool NoNewItems = false;                // accept only our own item back

private:
    // A drop that brings a new entry (QV_ItemDrag.cpp): Replaced, the reference the drag carried
    // before it took a picture of the item's instance; CountSize false for an item already counted.
    int32_t AddDropped(TDragData& Drag, int32_t Hit, TItemDragData& D, TA2i Drop, uint32_t Replaced, bool CountSize);
    std::vector<TPlacedItem> Placed() const;
    void Place(const std::vector<TPlacedItem>& Items);
};

// SmartPos draws from a sequence of its own, started from the clock once: new items land in
// different places from run to run, and the program's shared sequence is never touched. Tests
// seed it.
TPlacementRandom& SmartPosRandom();

// The hooks a container calls into parts of the game built elsewhere; unset ones do nothing.
struct TItemContainerHooks {
    // The description pop-up of an item (nullptr when none was made); Owner is the container.
    std::function<TGUIForm*(uint32_t UID, uint32_t State, TGUIItemContainer& Owner)> ShowItemPopUp;
    // The window of a world container item (a double click on a chest in a bag).
    std::function<void(uint32_t UID)> OpenItemContainer;
    // What a double click does to an item: 0 nothing (or open it), 1 nothing more, 2 use it.
    std::function<int32_t(uint32_t UID, uint32_t State)> OperativeAction;
    // Use an item (the world interaction installs it).
    std::function<void(uint32_t UID, int32_t Index, TGUIItemContainer& Container)> UseItem;
    // The depleting item found a new place: kind 2 a world container (Where its UID), 3 carried.
    std::function<void(uint32_t UID, int32_t Kind, uint32_t Where)> AddTimedItem;
};
TItemContainerHooks& ItemContainerHooks();

// How many times a container has been drawn in a window no longer fading in or out (its items at
// full opacity). The development start's trace watches it to say when the windows it described
// have reached the screen.
uint64_t SteadyContainerPaints();
