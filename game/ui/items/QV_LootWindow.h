// The loot window of a dead or unconscious body ("Body"): the body's worn equipment above its bag.
// Items are taken by dragging them out; the worn panel takes back only its own items. The bag is
// stored into the body's record when the window closes (and before a save).
//
// Threads: the main thread.
#pragma once

#include <cstdint>

#include "game/ui/items/QV_ItemWindows.h"
#include "gui/forms/LM_GUI_Main.h"

class TGUIItemContainer;
class TMotileDynamics;
struct TQVCharacter;
struct TItemDragData;

class TCharLoot : public TGUIForm, public TGameWindowState {
public:
    TCharLoot();

    // The body and the record its items are kept in (both borrowed; the record outlives the window).
    void SetChar(TMotileDynamics* Body, TQVCharacter* Record);
    // A worn item taken from the body: it leaves the worn list (the body's look follows).
    void OnEquipDropped(TItemDragData& Drag, int32_t Hit);

    bool Close(PGUIControl Sender) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    void SaveFormState() override;

    TQVCharacter* CharData = nullptr;        // borrowed
    TMotileDynamics* IMotile = nullptr;      // borrowed: the looted body
    TGUIItemContainer* ItemView = nullptr;   // its bag (a child)
    TGUIItemContainer* EquipView = nullptr;  // its worn equipment (a child)

    static constexpr int32_t Left = 400, Width = 240, Height = 440, BagHeight = 180;
};
