// The game's input words: the mouse buttons and bound keys held over the game's viewport, and the
// cursor point the game steers by, as the player's behaviour reads them on the simulation thread.
//
// Two halves, one per thread. Once a frame the main thread, which alone may look at the GUI, the
// window's key state and the camera, takes a sample (SampleGameInput: is the game's viewport
// focused, is it hovered, which buttons and bound keys are down, where the cursor and the player's
// projected point are, which way the camera's right points) and publishes it whole under the
// sample's lock. At the start of every simulation pass PollGameInput turns the latest sample into
// the words: with the focus elsewhere nothing is held; buttons count only while the cursor hovers
// the viewport itself (not a window placed over it); the cursor point follows the player while the
// orbit or cursor-look key is held.
//
// InputKeys is the front end's word (FrontEndServices().InputKeys): the main thread's player
// controls own its orbit and cursor-look bits, the poll owns the others, and each side changes
// only its own bits with atomic operations, so neither ever loses the other's update.
//
// Threads: SampleGameInput, SetGameViewport and SetKeyHeldProc on the main thread; PublishInputSample
// on any thread; PollGameInput on the simulation thread; the words may be read on any thread.
#pragma once

#include "core/maths/LM_Vectors.h"

#include <cstdint>

class T3DViewport;

// InputButtons bits.
enum : uint32_t { IB_Left = 0x1, IB_Right = 0x2 };
// InputKeys bits the poll writes (the orbit and cursor-look bits are QV_FrontEnd's IK_OrbitHeld,
// IK_CursorLookHeld).
enum : uint32_t {
    IK_Forward = 0x1, IK_Left = 0x2, IK_Back = 0x4, IK_Right = 0x8, IK_Crouch = 0x10, IK_Run = 0x20,
    IK_PadSprint = 0x40,       // the pad's left-stick click (the pad poll, QV_GameActions)
    IK_AltAttack = 0x80,
    IK_KeyBits = 0xBF,         // the bound keys' bits: all of the poll's but the pad's
};

// What the main thread saw this frame.
struct TInputSample {
    bool GameFocused = false;     // the GUI's focus is on the game's viewport
    bool GameHovered = false;     // the cursor hovers the game's viewport
    uint32_t Buttons = 0;         // IB_ bits held
    uint32_t Keys = 0;            // IK_KeyBits of the bound keys held
    TA2i Cursor{};                // client coordinates
    bool PlayerOnScreen = false;  // the player's point (80 above it) projects into the view
    TA2i PlayerPos{};             // that point, viewport pixels
    TA3f CamRight{1, 0, 0};       // the game camera's right axis (row 0 of its world matrix)
    bool CursorElsewhere = false; // a form other than the viewport is hovered or holds the capture
};

// The words a sample gives: nothing held with the focus elsewhere; buttons only while the viewport
// itself is hovered; the bound keys' bits; the cursor, or the player's point while Held (the main
// thread's bits of InputKeys) has the orbit or cursor-look bit and the player is on the screen.
struct TInputWords {
    bool Focused = false;
    uint32_t Buttons = 0, Keys = 0;
    TA2i Cursor{};
};
TInputWords GateInputSample(const TInputSample& Sample, uint32_t Held);

// -- Main thread ----------------------------------------------------------------------------------
// The game's viewport (borrowed; null: the game has none, nothing is focused or hovered). Its
// camera gives CamRight.
void SetGameViewport(T3DViewport* Viewport);
T3DViewport* GameViewport();
// Whether the key bound to a row of the player controls' key table (PK_ rows, QV_FrontEnd) is down;
// the front end installs it (its key table lies above this library). Unset: no key is down.
void SetKeyHeldProc(bool (*KeyHeld)(int32_t Row));
// This frame's sample from the GUI's focus and hover, the window's mouse buttons, the bound keys,
// the cursor, the player's projected point (GetPlayerScreenPos) and the viewport's camera.
TInputSample SampleGameInput();

// -- Any thread -----------------------------------------------------------------------------------
// The sample the next poll reads (replaces the last one whole).
void PublishInputSample(const TInputSample& Sample);
TInputSample LatestInputSample();

// -- Simulation thread ----------------------------------------------------------------------------
// The words from the latest sample; the pad is polled too (QV_GameActions) while one is available.
void PollGameInput();

// -- The words (any thread) -----------------------------------------------------------------------
// True once a poll has read a sample the main thread published (false again after ResetGameInput):
// until then the words say nothing of the player's input.
bool InputWordsLive();
uint32_t InputButtons();
uint32_t InputKeys();          // FrontEndServices().InputKeys
TA2i InputCursorPos();

// Everything back to the start (tests): words zero, no sample, no viewport, no key procedure.
void ResetGameInput();
