// What the player's behaviour reads from the main thread each simulation step, and the one thing it
// asks back: the keys, buttons, cursor and pad as the player controls saw them (TPlayerInput), the
// game camera as the last frame left it (TPlayerCamera), and the camera yaw the behaviour wants the
// camera controller to turn toward (TCameraPull).
//
// The main thread owns the game viewport and its camera controller and moves them every frame; the
// simulation thread must never read them directly. TPlayerFeed is the meeting point: the main thread
// publishes whole records under the feed's lock, the simulation thread copies them out under the
// same lock once per step, and hands back a pull that the main thread applies to its controller.
//
// Pixels are client pixels of the game view (x right, y down). Directions are world directions
// (the pad's stick already turned by the camera: that is the player controls' work).
//
// Threads: any (every member takes the feed's one lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"

// Key bits of TPlayerInput::Keys (the player controls' input word; 0x100 and 0x200 are the bits of
// QV_FrontEnd.h's IK_OrbitHeld and IK_CursorLookHeld).
enum : uint32_t {
    PI_Forward = 0x1, PI_Left = 0x2, PI_Back = 0x4, PI_Right = 0x8, PI_Crouch = 0x10, PI_Run = 0x20,
    PI_StickClick = 0x40, PI_AltAttack = 0x80, PI_CursorLook = 0x200,
};
// Button bits of TPlayerInput::Buttons.
enum : uint32_t { PB_Left = 0x1, PB_Right = 0x2 };
// The step-scheme word stored with the key bindings: 0 queued steps with hold-to-dash, SS_Taps taps
// and double taps, SS_Sprint queued steps that dash only with the run key.
enum : uint32_t { SS_Taps = 0x1, SS_Sprint = 0x2 };

struct TPlayerInput {
    uint32_t Keys = 0;
    uint32_t Buttons = 0;
    TA2i Cursor{};                // the cursor in the game view
    bool CursorFree = true;       // over the game view, and no other form has captured it
    TA3f PadMove{};               // the pad's stick as a world direction, length up to 1
    bool PadStickActive = false;  // the stick pushed all the way
    bool CombatMode = false;      // toggled by the player controls
    uint32_t StepScheme = 0;
};

// The game camera: where it stands and how it projects. The camera looks along its own -z.
struct TPlayerCamera {
    bool Valid = false;           // false until the first frame published one
    TA4x3f Mat = IdentityMat4x3;  // camera to world: rows 0-2 the camera's axes, row 3 the eye
    float ProjX = 1, ProjY = 1;   // the projection's scales (cot of half the field of view)
    TA2i ViewSize{1, 1};
    float Yaw = 0;                // heading of the camera controller's view direction
    // The scene mesh under the cursor as the frame left it (Picked false: none): a thrust aimed
    // past every part of the opponent aims at it when it stands higher than the cursor's plane.
    bool Picked = false;
    TA3f PickPoint{};             // world
};

// A camera yaw the behaviour asks for: the controller's target yaw and the yaw it turns from.
struct TCameraPull {
    float TgtYaw = 0, PrevYaw = 0;
};

class TPlayerFeed {
public:
    // Main thread, each frame.
    void PublishInput(const TPlayerInput& In);
    void PublishCamera(const TPlayerCamera& Cam);
    // The pull asked for since the last call (false: none); the main thread applies it to its
    // camera controller (tYaw, pYaw).
    bool TakeCameraPull(TCameraPull& Pull);

    // The player controls turn the cursor-look direction to Yaw (radians); the behaviour takes it
    // at its next step (the turning state is the simulation thread's alone).
    void RequestTgtYaw(float Yaw);

    // Simulation thread, once per step.
    void Snapshot(TPlayerInput& In, TPlayerCamera& Cam) const;
    // Where the game camera's eye stood at the last frame (world); false before the first camera.
    bool CameraEye(TA3f& Eye) const;
    // The yaw asked for since the last call (false: none).
    bool TakeTgtYaw(float& Yaw);
    // The player's body died: the main thread lets the cursor go (its capture and clip rectangle).
    void RequestCursorRelease();
    // Main thread: true once after a request.
    bool TakeCursorRelease();
    void RequestCameraPull(const TCameraPull& Pull);
    // A shake of the game camera along Dir with Strength (a blow's); the main thread takes every
    // shake asked for since its last frame and gives them to its camera controller.
    void RequestCameraShake(const TA3f& Dir, float Strength);
    std::vector<std::pair<TA3f, float>> TakeCameraShakes();

    void Clear();

private:
    mutable std::mutex Lock;      // guards everything below
    TPlayerInput Input;
    TPlayerCamera Camera;
    TCameraPull Pull;
    bool PullAsked = false;
    float TgtYaw = 0;
    bool TgtYawAsked = false;
    bool CursorRelease = false;
    std::vector<std::pair<TA3f, float>> Shakes;
};

// The game's one player feed (tests reset it).
TPlayerFeed& PlayerFeed();

// -- The main thread's side ------------------------------------------------------------------------
// What the player controls keep for the player beside the keys (main thread): combat mode, which
// their "Toggle Combat" key flips.
struct TPlayerControls {
    bool CombatMode = false;
};
TPlayerControls& PlayerControls();

struct TInputSample;
struct TPadMovement;
class T3DViewport;

// The player's input from the frame's input sample, gated as the input words are (nothing held with
// the focus elsewhere, buttons only over the viewport itself, the cursor on the player's point while
// Held, the player controls' bits of the input word, has the orbit or cursor-look bit), the pad as
// it was last polled (its click the sprint bit), combat mode, and the step scheme: the dash mode
// stored with the key bindings (KeyBindFlags).
TPlayerInput PlayerInputOf(const TInputSample& Sample, uint32_t Held, const TPadMovement& Pad, bool CombatMode,
                           uint32_t KeyBindFlags);
// The game camera as Viewport's camera stands: its world matrix, its view's projection and size,
// and the yaw of its navigation controller (of the camera's backward axis without one). Not
// Valid without a viewport, camera or view.
TPlayerCamera PlayerCameraOf(const T3DViewport* Viewport);
// The player's frame (main thread, once a frame, after the sample): publishes the input and the
// camera of the game's viewport (with the mesh picked under the cursor) into Feed; applies the
// camera pull the behaviour asked for to the viewport's navigation controller (its target yaw and
// the yaw it turns from) and the shakes asked for; lets the cursor go (capture and clip rectangle)
// when a dying player asked.
void FeedPlayerFrame(TPlayerFeed& Feed, const TInputSample& Sample);
// The camera shake the game installs for the blows (ImpactServices().CameraShake), which the
// simulation thread calls: it asks the game's feed, and the next frame shakes the controller.
void ShakeGameCamera(const TA3f& Dir, float Strength);

// -- The camera's geometry -------------------------------------------------------------------------
// The world ray through pixel (X, Y): from the eye along Dir (not normalised).
void CameraRay(const TPlayerCamera& Cam, float X, float Y, TA3f& Origin, TA3f& Dir);
// Where that ray meets the horizontal plane at height H; false (Hit untouched) when the ray runs
// parallel to it.
bool CameraRayPlaneHit(const TPlayerCamera& Cam, float X, float Y, float H, TA3f& Hit);
// A world point to view pixels (x, y) and its depth in front of the eye (z, positive ahead).
TA3f CameraProject(const TPlayerCamera& Cam, const TA3f& P);
