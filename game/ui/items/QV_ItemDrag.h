// Item drag and drop: an item's picture dragged with the left button between containers, within one,
// onto a body and back, and between the world and a container. The drag carries one reference to
// the picture: a drag out of a container carries the container's own (the container keeps its
// entry, flagged, until the drop is decided); StartItemDrag takes a new one. A drop into a
// container hands the reference to the target; a drop into the world releases it.
//
// The containers' side of the GUI's drag-and-drop protocol (QueryDragDrop, DoDragDrop,
// DragDropped) and their presses (drag start, click for the description, double click to use or
// open) are TGUIItemContainer's, defined in QV_ItemDrag.cpp; the drop rules are DropRefusal, which
// answers why a container refuses a drag.
//
// Threads: the main thread (GUI input).
#pragma once

#include <cstdint>

#include "gui/forms/LM_GUI_Cursor.h"

class TGUIForm;
class TGUIItemContainer;
class T3DNode;

// Drag identities (TDragData::DragID).
inline constexpr uint32_t DragID_Item = 0xFB01, DragID_Node = 0xFB02;

// The data of an item drag (the drag's payload; the cursor frees it when the drag ends).
struct TItemDragData {
    TGUIForm* Source = nullptr;     // borrowed: the form the item comes from
    TGUIForm* DropView = nullptr;   // borrowed: the character view when dropped on a body
    uint32_t IHandle = 0;           // picture handle: the reference the drag carries
    uint32_t IState = 0;            // the item's full state
    int32_t OfsX = 0, OfsY = 0;     // where the cursor holds the picture (icon pixels)
};
// The data of a node drag (world objects dragged by the cursor drag actions).
struct TNodeDragData {
    T3DNode* Node = nullptr;        // borrowed
    uint32_t NodeState = 0;
};

// The item drag in progress, or null.
TItemDragData* CurrentItemDrag();

// Why a container refuses a drag; None when it accepts.
enum class TDropRefusal {
    None,
    NotAnItemDrag,    // another kind of drag
    IntoItself,       // the item is the container shown
    NotAnItem,        // the UID has no item record
    TooBig,           // larger than the container's largest item
    Full,             // the container's capacity would be passed
    StateFiltered,    // the state filter refuses the item's state
    NoNewItems,       // the container takes back only its own item
};
const char* DropRefusalName(TDropRefusal R);
// The rules a container applies to a drag (Drag null for a drag without item data).
TDropRefusal DropRefusal(const TGUIItemContainer& Target, uint32_t DragID, const TItemDragData* Drag);

// A drag of a new picture reference of the item, started on Form (capturing the cursor). False
// when the item has no picture: no drag.
bool StartItemDrag(TGUIForm* Form, uint32_t UID, uint32_t State);
// A drag of a world node on a 3D viewport, without a picture.
void StartNodeDrag(TGUIForm* Viewport, T3DNode* Node, uint32_t NodeState);
// The current item drag's reference given up (the item went into the world).
void ReleaseDraggedItem();
// The drag picture: the item's icon centred on the cursor, none over a form that shows the item
// itself (FormStyleEx bit $10: the game viewport while it drags the 3D object).
void DrawDraggedItem(TDragData* Drag);

// A container going away: its pending description pop-up is dropped.
void CancelItemPopUpOf(const TGUIItemContainer* Container);

// The description pop-up timer's period (100-ms units) and the double-click time it yields to.
inline constexpr int32_t PopUpDelayTicks = 2;
inline constexpr uint32_t PopUpDoubleClickMs = 450, PopUpInputLead = 50;
