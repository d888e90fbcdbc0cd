// Camera navigation: TNavCameraControl steers the camera of a 3D viewport. It runs the camera as a
// small simulation of fixed 17 ms steps on the game clock, independent of the frame rate, and
// places the camera between its last two steps for drawing. It offers free flight with the
// movement keys, orbiting (right-button drag) and zooming (wheel, Ctrl + right drag) around a focus
// point, a follow mode with a fixed camera distance that zooms by field of view, camera shake, and
// pushing the focus point out of level geometry. Following an object, it rises over walls that
// hide the object and marks for fading the geometry in the way. In click mode a click flies the
// camera onto the clicked surface and a drag orbits the node under the cursor.
//
// A controller is made with new and attached to a viewport; the viewport's destroy chain frees it.
// Threads: main thread only (scene validation and cursor input).
#pragma once

#include <cstdint>
#include <functional>

#include "core/maths/LM_Vectors.h"

class T3DViewport;
class T3DView;
class TCamera;
class T3DNode;
class TCursor;
struct TViewportPick;
struct TCursorActionProc;

// A zero value selects the default (see SetParams).
struct TNavigationParams {
    uint32_t Mode = 0;
    float RotAcl = 0, RotDrg = 0, RotSpd = 0, PitchMin = 0, PitchMax = 0, MovAcl = 0, MovDrg = 0, ViewDst = 0,
          ViewDstMin = 0, ViewDstMax = 0, MinYPos = 0, MaxYPos = 0, VOffset = 0;
};

enum : uint32_t {
    NM_Orbit = 0x1,                    // (Mode & 0xF) == 1: the camera sits at the viewing distance
    NM_WheelZoom = 0x200,
    NM_Keys = 0x800,                   // movement keys move the focus point
    NM_PushOut = 0x1000,               // the focus point is pushed out of level geometry
    NM_Brake = 0x2000,                 // without key input the movement brakes actively
    NM_WorldAxes = 0x10000,
    NM_Horizontal = 0x20000,
    NM_ClickMode = 0x100000,
    NM_Follow = 0x200000,
    NM_Bounded = 0x400000,             // the focus stays within 800 (x) and 1000 (z) of the centre
};

inline constexpr uint32_t NavStepMs = 17;
inline constexpr float NavHz = 1000.0f / 17.0f;
inline constexpr float NavMouseRot = 0.0025f;   // radians per pixel
inline constexpr int32_t NavMaxStepsPerFrame = 9;
inline constexpr float NavPushOutRadius = 30.0f;

class TNavCameraControl {
public:
    void Attach(T3DViewport& Viewport, const TNavigationParams& Params);
    void SetParams(const TNavigationParams& Params);
    void Disable();
    void SetTransform(const TA3f& Pos, const TA3f& Tgt, float VecLen);
    bool GetTransform(float L, float Lrp);
    void Validate(bool& Done);         // the scene's per-frame callback
    void MSLerp(uint32_t Time, float Ofs);
    void Integrate();                  // one 17 ms step
    void Rotate(float X, float Y);
    void Shake(TA3f Dir, float Str);
    void ZoomAdjustPitch();
    int32_t WheelZoom(int32_t Delta);  // answers 3
    void ShiftViewer(const TA3f& Shift);
    // Moves P out of every colliding level mesh within Rds; true when it moved.
    bool PushOutOfGeometry(TA3f& P, float Rds);
    // Marks for fading the geometry that hides the followed object from the camera or roofs it over.
    void FadeObstructions();
    // Follow mode: lifts the camera's pitch while level geometry blocks its line of sight to the
    // followed object, and lets it sink back once the view has been clear for 20 steps.
    void IsoCheckObstruction2();

    // Cursor actions (registered on the viewport by SetParams)
    void RotateDragStart(TCursor& Cursor, int32_t& Result, struct TCursorUpdateProc& Update);
    int32_t RotateDragUpdate(TCursor& Cursor, uint32_t State);
    void ZoomDragStart(TCursor& Cursor, int32_t& Result, struct TCursorUpdateProc& Update);
    int32_t ZoomDragUpdate(TCursor& Cursor, uint32_t State);
    // Click mode: a left click flies the camera square onto the clicked surface; a left drag on a
    // node orbits it (a drag beside every node turns the camera instead).
    void FocusPickAction(TCursor& Cursor, int32_t& Result, struct TCursorUpdateProc& Update);
    void OrbitDragStart(TCursor& Cursor, int32_t& Result, struct TCursorUpdateProc& Update);
    int32_t OrbitDragUpdate(TCursor& Cursor, uint32_t State);

    // Optional filter of what click mode picked: Mode 1 for a click, 0 for the start of an orbit
    // drag. It may clear Pick.HitNode to refuse the node, or set Action to run that cursor action
    // in place of the camera's own.
    std::function<void(int32_t Mode, TViewportPick& Pick, TCursorActionProc& Action)> ReviewSelection;

    // -- Fields --
    float MaxYawStep = 0.7853982f;
    uint32_t UpdateTime = 0, VisTime = 0;
    TA3f ViewTarget{}, CrShk{}, LsShk{};
    float ViewDstDecel = 0;
    float pYaw = 0, tYaw = 0, stYaw = 0, stPitch = 0, tPitch = 0;
    int32_t TargetMode = 0;
    float StCamPos = 0, VOffset = 0, StDst = 0;
    TA3f StPos{}, CrPos{}, LsPos{}, CrRot{0, 0, 1}, LsRot{0, 0, 1}, CrOfs{}, LsOfs{};
    T3DViewport* Form = nullptr;       // borrowed
    T3DView* View = nullptr;           // borrowed
    float FlyAccl = 0, BFlyAccl = 0, MinVel = 0, FlyDrag = 1, RotAccl = 0, RotDrag = 0;
    float MinPitch = -1.5f, UsrPitch = 0, IsoPitch = 0, MaxPitch = 1.5f, ZoomMinPitch = 0;
    float MinYPos = 0, MaxYPos = 0;
    float Viewing_Dist = 0, CrVDst = 0, LsVDst = 0, ZoomSpd = 0, MRotSpd = 1, Tgt_ViewDst = 0;
    float MinViewDst = 10, MaxViewDst = 10000;
    TCamera* Cam = nullptr;            // borrowed
    uint32_t NavMode = 0;
    T3DNode* TgtObj = nullptr;         // borrowed: the followed object
    TA3f TgtPos{};
    float TgtPitch = 0, lPitch = 0, LastLerp = 0;
    TA3f LastLerpPos{};
    float CPitchOfs = 0, LPitchOfs = 0, FPitchOfs = 0;
    int32_t ObstructCount = 0;
    float OccPitchSpd = 0;
    bool Idle = true, Disabled = false, Obstructed = false;
    int32_t StepsLastFrame = 0;        // steps Validate made in its last call

private:
    // The steps of Integrate, in its order.
    TA3f KeyDirection();               // the movement keys' direction (zero without keys)
    void FollowViewDistance();         // the viewing distance follows its target on a damped spring
    void EaseOffset();                 // the offset eases towards the camera's navigation position
    // The step's velocity: towards a flight target while no key is held, else from the keys, or
    // braked.
    TA3f StepVelocity(const TA3f& U);
    void MoveCamera(const TA3f& V);    // only above the rest speed, within the height limits
    void DampShake();                  // the shake dies away
    // The wanted rotation: the pitch and yaw targets, or kept while looking at a target; returns
    // the spring constant the view direction follows it with.
    float SteerRotation();
    void FollowRotation(float Constant);   // the view direction follows on a damped spring
    void SetCameraRotation(float Pitch, float Yaw);
    void RegisterActions();
    bool PickUnderCursor(TCursor& Cursor, TViewportPick& Pick);
    void OnViewDestroyed();
    bool WheelSaved = false;
    void* PrevWheelObj = nullptr;
    int32_t (*PrevWheelCode)(void*, int32_t) = nullptr;
};
