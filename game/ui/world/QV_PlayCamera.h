// The play camera's own input: holding "Orbit Camera" turns the camera with the mouse, holding
// "Cursor Look" turns the body (and the camera after it); meanwhile the system cursor is held at
// the window's centre and the GUI cursor sits on the player's aim point; after ten seconds without
// mouse activity the camera circles slowly by itself. The camera follows the body through the
// scene task's navigation controller; this unit only steers its yaw.
//
// The cursor hook runs in the frame step in place of the GUI cursor's update (the game host asks
// RunCursorInputHook) while the player controls are enabled.
//
// The aim point is computed from a camera snapshot (TPlayerCamera of the player feed) and the body
// as its behaviour last published it (TBodyView), never from the live camera or body: the same
// computation serves the main thread and the simulation thread.
//
// Threads: the main thread, but PlayerAimPoint and ProjectAimPoint, which are pure.
#pragma once

#include <cstdint>

#include "characters/input/QV_PlayerControlLink.h"
#include "characters/input/QV_PlayerFeed.h"
#include "core/maths/LM_Vectors.h"

class TPlayerControl;
class TNavCameraControl;

// Camera input flags (the main thread's bits of the input word).
enum : uint32_t { CIF_Orbit = 0x100, CIF_CursorLook = 0x200 };

// -- Yaw -------------------------------------------------------------------------------------------
// Yaw moved by whole turns to lie within pi of Current.
float YawNear(float Yaw, float Current);
// The controller's target yaw := the heading of Dir, within pi of the heading of its current
// rotation (CrRot), and its previous yaw := that heading.
void SetCameraYawTarget(const TA3f& Dir, TNavCameraControl& NavCtrl);

// -- The aim point -----------------------------------------------------------------------------------
// The player's aim point in the world: (x, ground + 80, z) of the body's visual position, moved
// along its input direction by its look distance, plus its sector's position.
TA3f PlayerAimPoint(const TBodyView& Body);
// Its pixel on Cam (rounded); false when it lies behind the eye or the camera is not valid.
bool ProjectAimPoint(const TPlayerCamera& Cam, const TA3f& World, TA2i& Pixel);
// The aim point of the player's body now (the link's view) on the game viewport's camera, stored in
// the control's CurPos2D; false without a body or camera. Spectating, the aim of the kept offset
// from the camera's target instead (no body needed).
bool GetPlayerScreenPos(TPlayerControl& Control, int32_t& X, int32_t& Y);

// -- The Spectate mode's aim ---------------------------------------------------------------------------
// Spectating, the aim is the point under the cursor on the horizontal plane 80 above the camera's
// target, kept as an offset from that point (the control's CursorDir, CursorDst) when the camera
// keys go down, so it turns with the target; Cursor Look turns the camera toward it.
inline constexpr float SpectateAimLift = 80;
// The world position the camera follows (its target object's, else its view target).
TA3f SpectateTarget(const TNavCameraControl& NavCtrl);
// The offset from Target + (0, SpectateAimLift, 0) to where the ray through Cursor meets that
// plane: its direction and length. False (Dir and Dst untouched) when the ray runs along the plane
// or the camera is not valid.
bool SpectateCursorOffset(const TPlayerCamera& Cam, const TA2i& Cursor, const TA3f& Target, TA3f& Dir, float& Dst);
// The aim point of an offset kept for Target.
TA3f SpectateAimPoint(const TA3f& Target, const TA3f& Dir, float Dst);
// Where the listener stands while spectating: 50 above the camera's target.
inline constexpr float SpectateListenerLift = 50;
TA3f SpectateListenerPos(const TA3f& Target);

// -- The idle camera ---------------------------------------------------------------------------------
inline constexpr uint32_t IdleCamDelayMs = 10000;
inline constexpr float IdleCamTurnPerMs = 0.0001f;
inline constexpr int32_t IdleCamStillPixels = 3;
struct TIdleCamInput {
    TA2i Cursor{};
    bool ButtonHeld = false;
    bool BodyIdle = true;      // MStatus 0, not stepping, the edit controls idle
    bool Inactive = false;     // the behaviour is inactive or the body limp: the mouse counts as still
    bool WindowOpen = false;   // a game window is open
};
struct TIdleCamState {
    uint32_t CurMoveTime = 0, TurnTime = 0;
    TA2i CurPos{};
    bool TrackCursor = true;
};
// One frame at Now: returns the new target yaw (TgtYaw, or turned by the idle turn and kept below
// 2 pi).
float IdleCamFrame(const TIdleCamInput& In, TIdleCamState& State, uint32_t Now, float TgtYaw);
// The controls' idle step (after their per-frame work) and the turn alone (controls locked).
void IdleCamStep(TPlayerControl& Control, uint32_t Now);
void ProcessIdleCam(TPlayerControl& Control, uint32_t Now);

// -- The cursor hook -----------------------------------------------------------------------------------
void SetCursorInputHook(bool Installed);
bool CursorInputHookInstalled();
// The frame's cursor work: true when the hook handled the cursor (the GUI cursor's update is then
// skipped); false when the hook is not installed.
bool RunCursorInputHook();
// The orbit state and the camera input flags cleared (disabling, locking, suspending).
void ClearCameraInput();
// The hook's state (main thread).
struct TCameraInputState {
    bool Installed = false;
    bool OrbitActive = false;
    bool StartedOutside = false;
    TA2i SavedCursor{};
    uint32_t Flags = 0;
};
TCameraInputState& CameraInputState();
