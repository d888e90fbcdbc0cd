// The player's inventory window: the body's panel (the character view stands there) above the bag,
// the encumbrance line and the two hand-set buttons. The bag is an item container bound to the
// player's record: whatever moves in it is stored back into the record's inventory at once, so a
// save taken any time holds the bag as it is shown.
//
// Items the player holds travel between the record and the windows through a return handler
// (TItemRemHandler) that hand jobs share with the window; the jobs may outlive the window, so the
// handler is counted (shared ownership, an atomic count: the jobs run on the simulation thread)
// and, once the window has gone, returns items into the record instead of the bag.
//
// Threads: the main thread; the return handler's count may change on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "game/ui/items/QV_ItemWindows.h"
#include "gui/forms/LM_GUI_Main.h"

class TGUIItemContainer;
struct TQVCharacter;
struct TQVItemContainer;
struct TItemDragData;

// Where an item taken out of a hand goes back to: the bag while the window is open, else the record.
struct TItemRemHandler {
    void (*RemProc)(uint32_t UID, uint32_t State, TItemRemHandler& Handler) = nullptr;
    TGUIItemContainer* ContGUI = nullptr;   // borrowed: the open bag, cleared when the window goes
    TQVItemContainer* ContMem = nullptr;    // borrowed: the record's inventory
};
using SharedItemRemHandler = std::shared_ptr<TItemRemHandler>;

// The inventory's RemProc: a hidden copy in the bag shown again, else the item added and placed;
// without a bag, appended to the record at (0, 0).
void ReturnItemToInventory(uint32_t UID, uint32_t State, TItemRemHandler& Handler);

class TInventory : public TGUIForm {
public:
    TInventory();
    ~TInventory() override;

    // The record the window shows and stores into (borrowed; the player's, which outlives it).
    void SetChar(TQVCharacter& Record);
    void ApparelChanged();
    // The set buttons: "Secondary" pressed when Second, else "Primary".
    void ShowHandSet(bool Second);
    bool AllowItemGrabs() const;
    // A worn item taken off by a garment clash: the base garment vanishes, others go into the bag.
    void RemCharItem(uint32_t UID, uint32_t State);
    // An item left the bag or the body: the record follows.
    void ItemDropped(TItemDragData& Drag, int32_t Hit);

    bool Close(PGUIControl Sender) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    void DrawClient() override;

    TGUIForm* CharView = nullptr;            // owned by the form (a child)
    TGUIItemContainer* ItemView = nullptr;   // the bag, owned by the form (a child)
    TMotileDynamics* IMotile = nullptr;      // borrowed: the player's body
    SharedItemRemHandler ItemRemHandler;
    TQVCharacter* Record = nullptr;          // borrowed
    int32_t EncumbDots = 0;                  // 0..10

    // Sizes of the window (pixels at GUI unit 4).
    static constexpr int32_t Width = 240, Height = 652, Top = 8, BagWidth = 228, BagHeight = 180;
};

// Where the last inventory closed (DefaultPosition until one did).
TA2i& InventoryPlace();
