// The game's own mouse cursor, drawn after the frame's GUI pass wherever the pointer is over the
// game viewport (or a form that asks for the game cursor) while the player controls run: a 32 x 32
// picture from the cursor atlas ("cursors.lmi", cells a quarter of its width) chosen by what the
// player would do with a click (the intention), tinted by the mode, with a one-pixel black outline.
// The walking pictures turn to point away from the player's body on the screen.
//
// The choice of picture, tint and turn is free of GL (the tests read it); DrawGameCursor puts it
// into the GUI's draw list and flushes it.
//
// Threads: the main thread.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

// The cursor kinds besides the intentions (characters/player/QV_PlayerBehaviour.h: 0 none, 1
// interact, 2 walk, 3 run, 4 no step).
enum : int32_t { GC_Pointer = 4, GC_DragNoTarget = 32, GC_Grab = 64, GC_None = -1 };
// The drag of an item: over a drop target the item itself is the cursor.
inline constexpr uint32_t ItemDragID = 0xFB01;

// What decides the kind.
struct TCursorSituation {
    bool OverGameView = false;   // the form under the pointer is the game viewport
    bool HasBody = false;        // the player has a body
    uint32_t Intention = 0;      // the player's intention
    uint32_t DragID = 0;         // the drag in progress; 0 none
    bool DropTarget = false;     // the drag is over a form that takes it
};
// The kind: the intention over the game viewport with a body, else the plain pointer; while dragging,
// the no-target picture when nothing takes the drag; GC_None (nothing drawn) for an item dragged
// over a target.
int32_t GameCursorKind(const TCursorSituation& S);

// How a kind is drawn: its cell's lower-left corner in atlas fractions, whether it turns away from
// the player, the fixed turn (degrees) and shift (pixels) of the plain pointer, and the colour it
// forces (alpha 0: none).
struct TCursorCell {
    TA2f UV{};
    bool TurnsAway = false;
    float TiltDeg = 0;
    TA2f Shift{};
    TA4f Colour{};
};
TCursorCell GameCursorCell(int32_t Kind);

// The tint: warm when spectating or without a body; reddish over the game viewport in combat mode
// (fainter for the plain and the idle pictures); else warm, a little paler for the plain pointer.
// A kind without a picture of its own forces its colour over this.
struct TCursorTint {
    bool Spectating = false;
    bool HasBody = false;
    bool OverGameView = false;
    bool CombatMode = false;
};
TA4f GameCursorColour(const TCursorTint& T, int32_t Kind, uint32_t Intention);

// The picture's up axis on the screen (y down): away from the player's projected position Player
// for the kinds that turn (straight up when the cursor is on the player), the plain pointer's tilt,
// else up.
TA2f GameCursorAxis(const TCursorCell& Cell, const TA2f& Cursor, const TA2f& Player, bool HavePlayer);

// The pictures of "cursors.lmi", and the cursor as the host's step after the GUI pass.
void InitGameCursor();
void FinaliseGameCursor();
bool GameCursorReady();   // the atlas loaded
// The host calls this after each frame's GUI pass (nothing until InitGameCursor loaded the atlas).
void DrawGameCursor();
// The last kind drawn (GC_None when the cursor was not drawn): the tests read it.
int32_t LastGameCursorKind();
