// An item's description pop-up: a small window next to the cursor with the item's picture, its
// name (with the quality grade of apparel), its stat lines (QV_ItemStatText) and its description
// cut to the variant that fits the item's condition. It fades in, takes no input for a moment (so
// the second click of a double click meant for the item does not land on it), fades out when the
// cursor leaves it unless a left click has pinned it, and fades out on a right click. Opening the
// pop-up of an item that already has one in the same task replaces it.
//
// Ownership: the pop-up is the root task's, like the other item windows, so whatever closes the
// item windows (a replaced game or scene, before the picture cache is emptied) closes it too; it
// holds one reference to its item picture and lets go of it when it closes. Closed pop-ups are
// freed by the GUI later.
//
// Threads: main thread.
#pragma once

#include <cstdint>

#include "gui/forms/LM_GUI_Main.h"

class TGUIItemContainer;
class TTextBox;

constexpr uint32_t PopUpDescClassID = 0xCE1C2012;
// The GUI's double-click time and timer period (ms): a pop-up takes input from
// DoubleClickTime - 2 x GUITimerPeriod - 10 after it opens.
constexpr uint32_t PopUpDoubleClickTime = 450, PopUpTimerPeriod = 100;
constexpr uint32_t PopUpInputDelay = PopUpDoubleClickTime - 2 * PopUpTimerPeriod - 10;
// Descriptions longer than this widen the pop-up to PopUpWideUnits GUI units.
constexpr size_t PopUpLongDescription = 200;
constexpr int32_t PopUpWideUnits = 100;

class TPopUpDesc : public TGUIForm {
public:
    TPopUpDesc();   // hidden, 260 x 260 designer pixels, the root task's
    ~TPopUpDesc() override;

    bool Close(PGUIControl Sender) override;   // lets go of the picture
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t SetHitCode(int32_t Code) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    void DrawClient() override;
    bool FadeEffect() override;

    // Starts the fade-out: nothing while fading out already; while fading in the fade turns back
    // from the opacity it has reached.
    void FadeOut();
    // Pinned by a left click: it stays when the cursor leaves, with its close button.
    bool Pinned() const { return (FormStyle & FF_CloseBtn) != 0; }

    uint32_t ItmHnd = 0;          // the picture (one reference held)
    uint32_t ItmUID = 0;
    TTextBox* DescText = nullptr; // borrowed: a child
    uint32_t ActiveTime = 0;      // FrameTime from which it takes cursor input
    bool ShowStats = false;
    bool InputActive = false;
    int32_t IconHgt = 0;          // the picture band's height (pixels)
    int32_t HgtOffset = 0;        // the optional stat lines' extra height (designer pixels)
};

// A world container (a chest, a sack) opened as a pop-up: its contents in an item container panel
// of the contents block's grid size. Closing it writes the contents back to the database and lets
// go of their pictures; a right click closes it at once.
class TPopUpContainer : public TPopUpDesc {
public:
    TPopUpContainer();   // hidden, the active task's, with its panel
    bool Close(PGUIControl Sender) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;

    TGUIItemContainer* ContForm = nullptr;   // borrowed: a child
};
constexpr uint32_t PopUpContainerClassID = 0xCE1C2013;

// Reading the pop-up of one special item (UID ClassUnlockItem, an operative block of kind 8)
// unlocks a character class: the game's start installs what does it (sets class bit Bit once and
// stores the mask); null: nothing happens.
constexpr uint32_t ClassUnlockItem = 588, ClassUnlockBit = 1;
extern void (*ClassUnlockProc)(uint32_t Bit);

// The pop-up of item UID in State, placed above the cursor; null (nothing left open) for UID 0,
// a container (it opens as a container instead), an item without an item record, or one without
// a name.
TPopUpDesc* ShowItemPopUp(uint32_t UID, uint32_t State);
// The open description pop-up of UID, or null.
TPopUpDesc* FindItemPopUp(uint32_t UID);
// The contents of world container UID in a container pop-up, placed above the cursor; null for UID
// 0, an object without a contents block, or one already open (that one is brought to the front).
TPopUpContainer* OpenItemContainer(uint32_t UID);

// The item containers' pop-ups (a click on an item, a double click on a container in a bag) and the
// stat controls' classes, installed at the game's start and taken away at its end. A description
// the container delayed for a possible double click takes no input until the container's
// PopUpActivate; the container forgets it when it closes. In a development start (the level named
// on the command line) the trace of the item windows (QV_ItemTrace) comes and goes with them.
void InstallItemPopUpHooks();
void RemoveItemPopUpHooks();
