// Camera navigation (see the header).
#include "render/views/LM_Navigation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/settings/LM_HW_Config.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Picking.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// T is not clamped, so a T outside 0 to 1 runs on past A or B.
float Lerp(float A, float B, float T) { return A + (B - A) * T; }
// A with B added, wrapped into [-pi, pi].
float WrapAngle(float A) {
    while (A > Pi) A -= 2 * Pi;
    while (A < -Pi) A += 2 * Pi;
    return A;
}

// The viewport's movement keys: bound as keyboard scan codes, held as virtual keys.
bool BoundKeyDown(int32_t Binding) {
    // Bindings that carry the mouse or direct flag never count as held here; the others are
    // compared as scan codes.
    const uint32_t Code = HWConfigState().KeyBindings[size_t(Binding)];
    if (Code & (KC_Mouse | KC_Direct)) return false;
    // Key state is kept by virtual key, so every held key is translated to its scan code until one
    // matches the binding. Index 0 is skipped because it is no key.
    for (uint32_t Vk = 1; Vk < 256; ++Vk) {
        bool Ext = false;
        if (WindowState().KeyState[Vk] && PlatScanFromVk(Vk, Ext) == Code) return true;
    }
    return false;
}

// Adapters from a plain function pointer and object to the member functions. The pair of function
// and this also identifies a hook when it is removed, so adding and removing must name the same
// adapter.
void CallValidate(void* Obj, void* Params) { static_cast<TNavCameraControl*>(Obj)->Validate(*static_cast<bool*>(Params)); }
void CallShift(void* Obj, void* Params) { static_cast<TNavCameraControl*>(Obj)->ShiftViewer(*static_cast<TA3f*>(Params)); }
int32_t CallWheel(void* Obj, int32_t Delta) { return static_cast<TNavCameraControl*>(Obj)->WheelZoom(Delta); }
void CallRotateStart(void* Obj, TCursor& C, int32_t& R, TCursorUpdateProc& U) {
    static_cast<TNavCameraControl*>(Obj)->RotateDragStart(C, R, U);
}
int32_t CallRotateUpdate(void* Obj, TCursor& C, uint32_t S) { return static_cast<TNavCameraControl*>(Obj)->RotateDragUpdate(C, S); }
void CallZoomStart(void* Obj, TCursor& C, int32_t& R, TCursorUpdateProc& U) {
    static_cast<TNavCameraControl*>(Obj)->ZoomDragStart(C, R, U);
}
int32_t CallZoomUpdate(void* Obj, TCursor& C, uint32_t S) { return static_cast<TNavCameraControl*>(Obj)->ZoomDragUpdate(C, S); }
void CallFocusPick(void* Obj, TCursor& C, int32_t& R, TCursorUpdateProc& U) {
    static_cast<TNavCameraControl*>(Obj)->FocusPickAction(C, R, U);
}
void CallOrbitStart(void* Obj, TCursor& C, int32_t& R, TCursorUpdateProc& U) {
    static_cast<TNavCameraControl*>(Obj)->OrbitDragStart(C, R, U);
}
int32_t CallOrbitUpdate(void* Obj, TCursor& C, uint32_t S) { return static_cast<TNavCameraControl*>(Obj)->OrbitDragUpdate(C, S); }

// Falls back to the active task when no task is current, and does nothing when there is neither.
void InvalidateCurrentTask(uint32_t Flags) {
    if (TGUITask* T = GUIState().CurrentTask ? GUIState().CurrentTask : GUIState().ActiveTask) T->Invalidate(Flags);
}

}  // namespace

// ==================================================================================================
// Set-up
// ==================================================================================================

void TNavCameraControl::Attach(T3DViewport& Viewport, const TNavigationParams& Params) {
    // An eighth of a turn: SteerRotation lets the wanted heading lead the present one by this much
    // at most.
    MaxYawStep = 0.7853982f;
    Form = &Viewport;
    View = Viewport.View.get();
    Cam = View->Camera;
    Viewport.NavControl = this;
    Viewport.MSLerpProc = [this](uint32_t Time, float Ofs) { MSLerp(Time, Ofs); };
    // Hooks into the scene the view holds at this moment. OnViewDestroyed removes the same two
    // pairs from View->Scene.
    if (TScene* S = View->Scene) {
        S->OnShiftViewer.Add({CallShift, this}, 0);
        S->OnValidate.Add({CallValidate, this}, 7);
    }
    // The earlier handler is moved into the new one and runs first, so controllers attached one
    // after another all get their call.
    std::function<void()> Previous = std::move(Viewport.OnDestroy);
    Viewport.OnDestroy = [this, Previous] {
        if (Previous) Previous();
        OnViewDestroyed();
    };
    // Form, View and Cam must be set by now: SetParams hooks the wheel, registers the actions and
    // takes the starting pose through them.
    SetParams(Params);
    // Stepping starts from the present time, so the first Validate has no past to catch up with.
    UpdateTime = uint32_t(MainState().GameTime);
}

// Ends with delete this: the controller must have been made with new, and nothing may touch it
// after this call. The scene hooks and viewport pointers go first, as they would otherwise refer
// to freed memory.
void TNavCameraControl::OnViewDestroyed() {
    if (View && View->Scene) {
        View->Scene->OnShiftViewer.Remove({CallShift, this});
        View->Scene->OnValidate.Remove({CallValidate, this});
    }
    if (Form) {
        Form->NavControl = nullptr;
        Form->MSLerpProc = nullptr;
    }
    delete this;
}

// Zero in most fields stands for a default. May be called again on an attached controller: the
// actions are registered anew and the pose is taken from the camera.
void TNavCameraControl::SetParams(const TNavigationParams& P) {
    NavMode = P.Mode;
    MinViewDst = P.ViewDstMin != 0 ? P.ViewDstMin : 10.0f;
    MaxViewDst = P.ViewDstMax != 0 ? P.ViewDstMax : 10000.0f;
    Viewing_Dist = std::max(P.ViewDst, MinViewDst);
    MRotSpd = P.RotSpd != 0 ? P.RotSpd : 1.0f;
    // Accelerations come per second squared and are applied once per step to a per-step velocity,
    // hence the division by NavHz twice.
    RotAccl = (P.RotAcl != 0 ? P.RotAcl : 280.0f) / (NavHz * NavHz);
    // The factor is what remains after a whole second; its NavHz-th root is applied per step, so
    // NavHz steps multiply back to the given value.
    RotDrag = std::pow(P.RotDrg != 0 ? P.RotDrg : 3.94e-13f, 1.0f / NavHz);
    FlyAccl = (P.MovAcl != 0 ? P.MovAcl : 16000.0f) / (NavHz * NavHz);
    BFlyAccl = FlyAccl;
    MinVel = 0.001f * FlyAccl;
    FlyDrag = P.MovDrg > 0 ? std::pow(P.MovDrg, 1.0f / NavHz) : 1.0f;
    MinPitch = P.PitchMin != 0 ? P.PitchMin : -1.5f;
    MaxPitch = P.PitchMax != 0 ? P.PitchMax : 1.5f;
    if (Form) {
        // The handler found at the first call is kept for Disable. Saving again on a later call
        // would store this controller's own handler.
        if (!WheelSaved) {
            PrevWheelCode = Form->OnWheelScroll.Code;
            PrevWheelObj = Form->OnWheelScroll.Obj;
            WheelSaved = true;
        }
        Form->OnWheelScroll = (NavMode & NM_WheelZoom) ? TWheelProc{CallWheel, this} : TWheelProc{};
    }
    MinYPos = P.MinYPos;
    MaxYPos = P.MaxYPos;
    VOffset = P.VOffset;
    if (NavMode & NM_Follow) {
        ZoomSpd = 5;
        ViewDstDecel = 5 / NavHz;
    } else {
        // The limit on how much the zoom speed may change in one step grows with the largest
        // distance, while follow mode uses a fixed 5.
        ZoomSpd = MaxViewDst * 15 / (NavHz * NavHz);
        ViewDstDecel = 6.6f / NavHz;
    }
    RegisterActions();
    // With a given distance the camera keeps its present axis and takes that distance; without
    // one, both direction and distance come from where the camera stands relative to its target.
    if (Cam && Cam->Target) {
        const TA3f Target = Cam->Target->WrlMat[3];
        if (P.ViewDst > 0)
            SetTransform(Target, Cam->WrlMat[2], Viewing_Dist);
        else
            SetTransform(Target, Cam->WrlMat[3], 0);
    }
}

// Each action is removed before it is added, so repeated calls leave no duplicates and a changed
// NavMode drops what it no longer wants.
void TNavCameraControl::RegisterActions() {
    if (!Form) return;
    Form->RemCursorAction({CallRotateStart, this});
    Form->RemCursorAction({CallZoomStart, this});
    if (!(NavMode & (NM_Follow | NM_ClickMode))) Form->AddCursorAction(BST_DragStart | MB_Right, {CallRotateStart, this});
    // Ctrl + right press: the window layer's state word carries Ctrl as MOD_Control.
    if (!(NavMode & NM_ClickMode)) Form->AddCursorAction(MOD_Control | MB_Right, {CallZoomStart, this});
    Form->RemCursorAction({CallFocusPick, this});
    Form->RemCursorAction({CallOrbitStart, this});
    // In click mode the left button does the work: a click picks a focus, a drag orbits or, with
    // nothing to orbit, rotates.
    if (NavMode & NM_ClickMode) {
        Form->AddCursorAction(BST_Click | MB_Left, {CallFocusPick, this});
        Form->AddCursorAction(BST_DragStart | MB_Left, {CallOrbitStart, this});
    }
}

// Validate returns at once from here on, so the camera stays where it is, and the wheel goes back
// to the handler found at the first SetParams.
void TNavCameraControl::Disable() {
    Disabled = true;
    Idle = true;
    if (!Form) return;
    Form->RemCursorAction({CallRotateStart, this});
    Form->RemCursorAction({CallZoomStart, this});
    if (WheelSaved) Form->OnWheelScroll = {PrevWheelCode, PrevWheelObj};
}

// A focus height within the limits, when the limits are a proper range (a record that leaves both
// at zero sets none rather than pinning the focus to the ground).
static float ClampY(float Y, float Lo, float Hi) { return Hi > Lo ? std::clamp(Y, Lo, Hi) : Y; }

// Pos is the focus. With VecLen non-zero, Tgt is the unit direction from the focus to the camera;
// with zero, Tgt is the camera's position and direction and distance are worked out from it. Each
// current value is copied to its last-step twin, which leaves the camera without velocity.
void TNavCameraControl::SetTransform(const TA3f& Pos, const TA3f& Tgt, float VecLen) {
    CrPos = Pos;
    CrPos[1] = ClampY(CrPos[1], MinYPos, MaxYPos);
    LsPos = CrPos;
    if (VecLen != 0) {
        Viewing_Dist = VecLen;
        CrRot = Tgt;
    } else {
        SubVec3To(CrRot, Tgt, Pos);
        Viewing_Dist = LengthVec3(CrRot);
        NormaliseVec3(CrRot);
    }
    Obstructed = false;
    ObstructCount = 0;
    OccPitchSpd = CPitchOfs = FPitchOfs = LPitchOfs = 0;
    Tgt_ViewDst = std::max(Viewing_Dist, MinViewDst);
    CrVDst = LsVDst = Viewing_Dist;
    LsRot = CrRot;
    pYaw = tYaw = stYaw = HeadingOfVec3(CrRot);
    // Pitch is negative when the camera looks down: a direction with Y 0.5 gives -0.5236. The
    // clamp keeps rounding from pushing asin out of its domain.
    tPitch = -std::asin(std::clamp(CrRot[1], -1.0f, 1.0f));
    if (NavMode & NM_Follow) {
        Tgt_ViewDst = std::min(Tgt_ViewDst, MaxViewDst);
        // A zero wheel step snaps the distance to the nearest zoom level and sets MinPitch for it,
        // so it must come before the pitch is clamped. With limits 10 and 10000 the levels are
        // 1998 apart, and a distance of 3000 becomes 2008.
        WheelZoom(0);
        tPitch = -std::clamp(-tPitch, MinPitch, MaxPitch);
        TgtPitch = lPitch = tPitch;
    }
}

// Writes the three axes of the local matrix and leaves the position row alone. Within a step this
// is the wanted orientation, towards which FollowRotation pulls CrRot; the world matrix changes
// when GetTransform updates it.
void TNavCameraControl::SetCameraRotation(float Pitch, float Yaw) {
    if (!Cam) return;
    TA3x3f M;
    PitchYawToMat3x3(M, Pitch, Yaw);
    for (size_t I = 0; I < 3; ++I) Cam->LclMat[I] = M[I];
}

// ==================================================================================================
// Per frame and per step
// ==================================================================================================

void TNavCameraControl::Validate(bool& Done) {
    // Runs the motion in fixed steps up to the game time, then draws a state between the last two
    // steps. The behaviour thus does not depend on the frame rate, as long as the step limit is
    // not reached.
    StepsLastFrame = 0;
    if (Disabled) return;
    VisTime = uint32_t(MainState().GameTime);
    // The signed difference of the unsigned times keeps the comparison right when the counter
    // wraps round.
    while (int32_t(UpdateTime - VisTime) < 0 && StepsLastFrame < NavMaxStepsPerFrame) {
        UpdateTime += NavStepMs;
        Integrate();
        ++StepsLastFrame;
    }
    if (int32_t(UpdateTime - VisTime) < 0) UpdateTime = VisTime;   // the lag is dropped
    TScene* S = View ? View->Scene : nullptr;
    if (!Idle && S) S->Idle = false;
    const uint32_t SceneTime = S ? S->SceneTime : VisTime;
    // UpdateTime is the moment of the newest step: a scene time equal to it gives 1, half a step
    // earlier gives 0.5, a whole step earlier gives 0, the previous state.
    LastLerp = 1.0f - float(int32_t(UpdateTime - SceneTime)) / float(NavStepMs);
    if (GetTransform(LastLerp, LastLerp)) Done = false;
    if (Cam && Cam->Target) LastLerpPos = Cam->Target->WrlMat[3];
    // Comes after GetTransform because the sight line is built from the camera's updated world
    // axis.
    if (TgtObj) FadeObstructions();
}

// Places the camera for one pass of a supersampled frame. Position uses the pass's own weight, but
// direction uses the mean with the frame's: with 0.4 here and LastLerp 0.8 the direction is taken
// at 0.6, so turning spreads half as far over the passes as movement.
void TNavCameraControl::MSLerp(uint32_t Time, float Ofs) {
    GetTransform(1.0f - (float(UpdateTime) - (float(Time) + Ofs)) / float(NavStepMs), LastLerp);
}

// One fixed step. The order matters: distance before the flying speed derived from it, velocity
// before the move, and steering before FollowRotation, which reads the orientation steering leaves
// in the camera.
void TNavCameraControl::Integrate() {
    // Assumed at rest; the moving, shaking and turning steps below clear it when they change
    // something.
    Idle = true;
    const TA3f U = KeyDirection();
    FollowViewDistance();
    // Flying speeds up with the distance, so a far camera crosses the scene as fast as a near one.
    FlyAccl = (Viewing_Dist / MaxViewDst + 0.25f) * BFlyAccl;
    EaseOffset();
    // A bounded camera stays inside the level's box.
    if (NavMode & NM_Bounded) {
        // Velocity is the difference between CrPos and LsPos, so clamping here also takes the
        // outward speed: X 810 after 795 becomes 800, and 5 of the 15 remain.
        CrPos[0] = std::clamp(CrPos[0], -800.0f, 800.0f);
        CrPos[2] = std::clamp(CrPos[2], -1000.0f, 1000.0f);
    }
    MoveCamera(StepVelocity(U));
    DampShake();
    // A moving camera is pushed out of geometry.
    if ((NavMode & NM_PushOut) && !Idle) PushOutOfGeometry(CrPos, NavPushOutRadius);
    FollowRotation(SteerRotation());
    // Following: the pitch lifts when geometry hides the object.
    if ((NavMode & NM_Follow) && TgtObj) IsoCheckObstruction2();
}

// Returns the sum of the held directions, zero when none is held or opposite keys cancel. Except
// in horizontal mode the length is not evened out, as StepVelocity uses just the direction.
TA3f TNavCameraControl::KeyDirection() {
    TA3f U{};
    // Keys move the camera only while FocusCode is -1.
    if (!(NavMode & NM_Keys) || !Form || Form->FocusCode != -1 || !Cam) return U;
    TA3f AX{1, 0, 0}, AZ{0, 0, 1};
    if (!(NavMode & NM_WorldAxes)) {
        AX = Cam->WrlMat[0];
        AZ = Cam->WrlMat[2];
    }
    // The Z axis points from the focus back to the camera, so forward is its negative.
    if (BoundKeyDown(0)) SubVec3(U, AZ);
    if (BoundKeyDown(1)) AddVec3(U, AZ);
    if (BoundKeyDown(2)) SubVec3(U, AX);
    if (BoundKeyDown(3)) AddVec3(U, AX);
    if (NavMode & NM_Horizontal) {
        U[1] = 0;
        NormaliseVec3(U);
    }
    return U;
}

// A spring on CrVDst and LsVDst; Viewing_Dist is the drawn distance, which GetTransform takes from
// them. The step aims at the fraction ViewDstDecel of the gap, but its speed may change by no more
// than ZoomSpd. With a gap of 100, a fraction of 0.1 and a limit of 5, the first step is 4.99 and
// the next 9.48.
void TNavCameraControl::FollowViewDistance() {
    if (std::fabs(Tgt_ViewDst - Viewing_Dist) <= 0.01f) {
        Viewing_Dist = Tgt_ViewDst;
        return;
    }
    const float V = CrVDst - LsVDst;
    LsVDst = CrVDst;
    const float A = std::clamp((Tgt_ViewDst - CrVDst) * ViewDstDecel - V, -ZoomSpd, ZoomSpd);
    const float D = V + A;
    // A tiny step lands on the target and makes both values equal, which ends the motion instead
    // of creeping on.
    if (std::fabs(D) <= 0.002f)
        CrVDst = LsVDst = Tgt_ViewDst;
    else
        CrVDst += 0.998f * D;
    CrVDst = std::max(CrVDst, MinViewDst * 0.5f);
    LsVDst = std::max(LsVDst, MinViewDst * 0.5f);
}

void TNavCameraControl::EaseOffset() {
    // The share of the gap to NavPos closed per step falls with distance: with a least distance of
    // 10 it is 0.1 at 1000, and 0.02 there in follow mode. At 10 the clamp holds it to 0.75.
    float Sm = std::sqrt(MinViewDst / std::max(Viewing_Dist, 1e-6f));
    if (NavMode & NM_Follow) Sm *= 0.2f;
    Sm = std::clamp(Sm, 0.02f, 0.75f);
    LsOfs = CrOfs;
    if (Cam) {
        TA3f Step;
        ScaleVec3(SubVec3To(Step, Cam->NavPos, CrOfs), Sm);
        AddVec3(CrOfs, Step);
    }
}

// No velocity is stored: it is the difference between the last two positions, so whatever moves
// CrPos alone also gives the camera speed. Bit 1 of TargetMode glides to TgtPos, bit 2 also turns
// the camera to face ViewTarget.
TA3f TNavCameraControl::StepVelocity(const TA3f& U) {
    TA3f V;
    SubVec3To(V, CrPos, LsPos);
    LsPos = CrPos;
    const bool NoKeys = LengthSqVec3(U) == 0;
    if ((TargetMode & 1) && NoKeys) {
        float F = 0.06533334f;
        if (TargetMode >= 2) {
            TA3f W;
            NormaliseVec3(SubVec3To(W, CrPos, ViewTarget));
            const float C = DotVec3(W, CrRot);
            // The glide waits for the turn: at 60 degrees off the wanted direction the cosine is
            // 0.5 and the pull drops to a quarter.
            F *= C * C;
            if (Cam) {
                TA3x3f B;
                BasisFromDir(B, W);
                for (size_t I = 0; I < 3; ++I) Cam->LclMat[I] = B[I];
            }
        }
        TA3f Wanted;
        // Taking off the present velocity makes the new one exactly the share F of the remaining
        // way, unless the change is capped at FlyAccl. With F 0.0653 and 100 to go, that is 6.53
        // per step.
        SubVec3(ScaleVec3(SubVec3To(Wanted, TgtPos, CrPos), F), V);
        const float L = LengthVec3(Wanted);
        if (L > FlyAccl && L > 0) ScaleVec3(Wanted, FlyAccl / L);
        AddVec3(V, Wanted);
        return V;
    }
    // A movement key ends the glide; bit 2 stays set.
    TargetMode &= ~1;
    if (!NoKeys) {
        TA3f Dir = U;
        AddVec3(V, ScaleVec3(NormaliseVec3(Dir), FlyAccl));
    } else if (NavMode & NM_Brake) {
        const float L = LengthVec3(V);
        if (L <= FlyAccl)
            V = {};
        else
            ScaleVec3(V, (L - FlyAccl) / L);
    }
    return V;
}

void TNavCameraControl::MoveCamera(const TA3f& V) {
    // MinVel is measured against the squared speed. StepVelocity has already set LsPos to CrPos,
    // so returning here leaves no velocity for the next step. The negated test also stops on a
    // value that is not a number.
    if (!(LengthSqVec3(V) > MinVel)) return;
    MAddVec3(CrPos, V, FlyDrag);
    CrPos[1] = ClampY(CrPos[1], MinYPos, MaxYPos);
    Idle = false;
}

void TNavCameraControl::DampShake() {
    TA3f R;
    SubVec3To(R, CrShk, LsShk);
    if (LengthSqVec3(R) <= 1e-7f && LengthSqVec3(CrShk) <= 1e-4f) {
        CrShk = LsShk = {};
        return;
    }
    LsShk = CrShk;
    ScaleVec3(MAddVec3(CrShk, R, 0.96f), 0.99f);
    Idle = false;
}

// Leaves the wanted orientation in the camera's local matrix and returns how strongly
// FollowRotation should pull towards it.
float TNavCameraControl::SteerRotation() {
    if (TargetMode >= 2) {
        // While a target is faced, the orientation was set by StepVelocity or the orbit drag. Yaw
        // and pitch are read back from it, so steering goes on from there without a jump when the
        // mode ends.
        tYaw = pYaw = HeadingOfVec3(CrRot);
        if (Cam) tPitch = -std::asin(std::clamp(Cam->LclMat[2][1], -1.0f, 1.0f));
        return RotAccl * 0.75f;
    }
    if (NavMode & NM_Follow) {
        lPitch = tPitch;
        if (std::fabs(TgtPitch - tPitch) > 2e-6f) tPitch += 0.1f * (TgtPitch - tPitch);
    }
    pYaw = HeadingOfVec3(CrRot);
    // The lead is limited because FollowRotation pulls along a straight line between directions,
    // which would pass through zero for opposite ones. Wrapping picks the short way: from heading
    // 3.0 to -3.0 the difference of -6 becomes 0.283.
    const float Yaw = WrapAngle(pYaw + std::clamp(WrapAngle(tYaw - pYaw), -MaxYawStep, MaxYawStep));
    // The floor of -1.54 stays just short of straight down, where a heading could no longer be
    // read from the direction.
    SetCameraRotation(std::max(tPitch + FPitchOfs, -1.54f), Yaw);
    return RotAccl;
}

void TNavCameraControl::FollowRotation(float Constant) {
    if (!Cam) return;
    const TA3f& Z = Cam->LclMat[2];
    TA3f Vel, Pull;
    // The pull is added to the last step's turn, then RotDrag damps the sum. When the sum is too
    // small CrRot stays equal to LsRot, and the turn is over.
    ScaleVec3(SubVec3To(Pull, Z, CrRot), Constant);
    AddVec3(SubVec3To(Vel, CrRot, LsRot), Pull);
    LsRot = CrRot;
    if (LengthSqVec3(Vel) > 1e-8f) {
        NormaliseVec3(MAddVec3(CrRot, Vel, RotDrag));
        Idle = false;
    }
}

// Turns the interpolated state into the camera and target matrices and tells whether the picture
// changed. L weighs position and distance between the last two steps; the direction uses the mean
// of L and Lrp.
bool TNavCameraControl::GetTransform(float L, float Lrp) {
    if (!Cam || !Cam->Target) return false;
    bool Changed = false;
    TA3f P;
    // A followed object sets the focus outright and overrides what the step did to CrPos; the
    // eased offset and VOffset are not applied then.
    if (TgtObj) {
        P = TgtObj->WrlMat[3];
        CrPos = P;
    } else {
        LerpVec3To(P, LsPos, CrPos, L);
        TA3f Ofs;
        P[1] += LerpVec3To(Ofs, LsOfs, CrOfs, L)[1] + VOffset;
    }
    Cam->Target->LclMat[3] = P;
    TA3f D;
    // Blending two unit vectors shortens them, so the result is brought back to length 1.
    NormaliseVec3(LerpVec3To(D, LsRot, CrRot, (L + Lrp) / 2));
    if (DistSqVec3(D, Cam->WrlMat[2]) > 1e-7f) {
        TA3x3f B;
        BasisFromDir(B, D);
        for (size_t I = 0; I < 3; ++I) Cam->LclMat[I] = B[I];
        Changed = true;
    }
    TA3f C = P;
    const float B = Lerp(LsVDst, CrVDst, L);
    // Follow mode keeps the camera at MaxViewDst and zooms with the field of view instead. At
    // aspect 1.6, a distance of 5000 out of 10000 gives 22.5 degrees; 2000 would give 9 and is
    // held at 10.
    if (NavMode & NM_Follow) {
        MAddVec3To(C, P, D, MaxViewDst);
        const float Aspect = View ? View->ViewAspect : 1.0f;
        Cam->FoV = std::clamp(B / MaxViewDst * 45.0f * std::sqrt(1.6f / Aspect), 10.0f, 100.0f);
        if (std::fabs(B - Viewing_Dist) > 0.01f) {
            Viewing_Dist = B;
            Changed = true;
            // The field of view is part of the projection, so a changed zoom needs it rebuilt.
            if (View) View->UpdateProjection();
        }
    } else {
        if (std::fabs(B - Viewing_Dist) > 0.005f) {
            Viewing_Dist = B;
            Changed = true;
        }
        // An orbiting camera stands back from the focus by the viewing distance; outside orbit and
        // follow modes it sits on the focus itself.
        if ((NavMode & 0xF) == NM_Orbit) MAddVec3To(C, P, D, Viewing_Dist);
    }
    if (LengthSqVec3(CrShk) > 1e-4f) AddVec3(C, CrShk);
    if (DistSqVec3(C, Cam->WrlMat[3]) > 1e-8f) {
        Cam->LclMat[3] = C;
        Changed = true;
    }
    // Done even when the camera is unchanged, as the target's local position is rewritten on each
    // call.
    Cam->Target->Updatematrices();
    if (Changed) {
        Cam->Updatematrices();
        Cam->ValidateID = 1;
        InvalidateCurrentTask(71);
    } else if (!Idle) {
        // Motion too small to change the camera still invalidates the task while the state is not
        // at rest.
        InvalidateCurrentTask(16);
    }
    return Changed;
}

// ==================================================================================================
// Input
// ==================================================================================================

void TNavCameraControl::Rotate(float X, float Y) {
    // MinPitch doubles as the present tilt here. UsrPitch remembers the chosen tilt, so WheelZoom
    // can return to it when a zoom level allows; IsoPitch is the flattest tilt of the current
    // level.
    UsrPitch = std::clamp(MinPitch + NavMouseRot * MRotSpd * Y, IsoPitch, MaxPitch);
    MinPitch = std::max(IsoPitch, UsrPitch);
    TgtPitch = -MinPitch;
    const float D = NavMouseRot * MRotSpd * X;
    // The drag's starting yaw moves along and wraps by the same amount, so a running rotate drag,
    // which counts from stYaw, does not jump.
    tYaw -= D;
    stYaw -= D;
    if (tYaw > Pi) {
        tYaw -= 2 * Pi;
        stYaw -= 2 * Pi;
    } else if (tYaw < -Pi) {
        tYaw += 2 * Pi;
        stYaw += 2 * Pi;
    }
    SetCameraRotation(tPitch, tYaw);
}

void TNavCameraControl::RotateDragStart(TCursor& Cursor, int32_t& Result, TCursorUpdateProc& Update) {
    stYaw = tYaw;
    // The pitch is read from the camera as it stands, including any offset steering added, so the
    // drag begins at what is on screen.
    stPitch = tPitch = Cam ? -std::asin(std::clamp(Cam->LclMat[2][1], -1.0f, 1.0f)) : tPitch;
    TargetMode &= ~2;
    // If bit 1 of TargetMode is still set, the glide now aims at the present place and comes to a
    // stop.
    TgtPos = CrPos;
    StCamPos = CrPos[1];
    Result |= 5;
    Update = {CallRotateUpdate, this};
    // The pointer is held in the rows where the pitch stays within its limits, so moving back
    // turns the camera back at once; sideways the wrap-around lets it turn on without bound.
    const float K = NavMouseRot * MRotSpd;
    // Solves the drag's pitch formula for the cursor rows at both limits. With a start pitch of
    // -0.5, limits of -1.5 and 1.5 and K at 0.005, the rows run from 400 above the press to 200
    // below it.
    const TRect Band{ClipScreenEdge, int32_t(std::lround((MinPitch + stPitch) / K)) + Cursor.Y, ClipScreenEdge,
                     int32_t(std::lround((MaxPitch + stPitch) / K)) + Cursor.Y};
    Cursor.SetClipRect(&Band);
}

int32_t TNavCameraControl::RotateDragUpdate(TCursor& Cursor, uint32_t State) {
    if (State == 128) return 0;
    const float K = NavMouseRot * MRotSpd;
    // Counted from the press and not from the last move, so rounding does not add up and returning
    // to the press point restores the yaw.
    tYaw = WrapAngle(stYaw - K * float(Cursor.X - Cursor.CapX));
    // The pitch stays where the cursor would have been confined: -tPitch within the limits.
    tPitch = std::clamp(stPitch - K * float(Cursor.Y - Cursor.CapY), -MaxPitch, -MinPitch);
    SetCameraRotation(tPitch, tYaw);
    return 3;
}

void TNavCameraControl::ZoomDragStart(TCursor& Cursor, int32_t& Result, TCursorUpdateProc& Update) {
    // The drag works on the square root of the distance fraction, which makes it finer close up.
    // With limits 10 and 10000, a distance of 2507.5 is fraction 0.25 and starts at 0.5; 100
    // pixels down gives 0.6, squared 0.36, a distance of 3606.4.
    const float F = (Tgt_ViewDst - MinViewDst) / (MaxViewDst - MinViewDst);
    StDst = F > 0 ? std::sqrt(F) : F;
    Result |= 5;
    Update = {CallZoomUpdate, this};
}

int32_t TNavCameraControl::ZoomDragUpdate(TCursor& Cursor, uint32_t State) {
    if (State == 128) return 0;
    const float F = std::clamp(StDst + 0.001f * float(Cursor.Y - Cursor.CapY), 0.0f, 1.0f);
    // The wanted distance: the distance spring carries the camera there (the drawn distance is the
    // spring's, so writing it directly would be undone by the next frame).
    Tgt_ViewDst = MinViewDst + F * F * (MaxViewDst - MinViewDst);
    if (ZoomMinPitch != 0) ZoomAdjustPitch();
    return 3;
}

// A positive Delta brings the camera closer. Follow mode moves one of six levels per call,
// whatever the size of Delta; the other modes move in proportion to the distance.
int32_t TNavCameraControl::WheelZoom(int32_t Delta) {
    if (!(NavMode & NM_Follow)) {
        // A Delta of 120 at distance 5000 moves by 1200. Close up the step would almost vanish, so
        // it is at least a two-hundredth of the range.
        float C = Tgt_ViewDst * 0.002f * float(Delta);
        const float Least = (MaxViewDst - MinViewDst) / 200.0f;
        if (std::fabs(C) < Least) C = C < 0 ? -Least : Least;
        // Needed after the minimum step, which would otherwise turn a Delta of zero into a move.
        if (Delta == 0) C = 0;
        Tgt_ViewDst = std::clamp(Tgt_ViewDst - C, MinViewDst, MaxViewDst);
        if (ZoomMinPitch != 0) ZoomAdjustPitch();
        return 3;
    }
    const float Step = (MaxViewDst - MinViewDst) / 5.0f;
    // Rounding finds the nearest level first, so a distance between levels is snapped even with
    // Delta 0. Equal distance limits give a step of zero and skip the division.
    int32_t K = Step > 0 ? int32_t(std::lround((Tgt_ViewDst - MinViewDst) / Step)) : 0;
    if (Delta < 0) ++K;
    if (Delta > 0) K = std::max(K - 1, 0);
    K = std::clamp(K, 0, 5);
    Tgt_ViewDst = MinViewDst + float(K) * Step;
    // The least tilt steepens with distance: 0.8 up to 1000, then for instance 1.3 at 5000. A
    // steeper tilt chosen by the user is kept.
    IsoPitch = Tgt_ViewDst >= 1000 ? 0.8f + (Tgt_ViewDst - 1000) * 0.000125f : 0.8f;
    MinPitch = std::max(IsoPitch, UsrPitch);
    TgtPitch = -MinPitch;
    return 3;
}

void TNavCameraControl::ZoomAdjustPitch() {
    if (ZoomMinPitch == 0) return;
    // The least tilt is three times ZoomMinPitch at the nearest distance and falls to ZoomMinPitch
    // at the farthest: 0.3 gives 0.9 near and 0.3 far. It follows the drawn distance, not the
    // wanted one, and a camera already steeper is left alone.
    MinPitch = ZoomMinPitch * std::pow(3.0f, 1.0f - (Viewing_Dist - MinViewDst) / (MaxViewDst - MinViewDst));
    if (-tPitch < MinPitch) {
        tPitch = -MinPitch;
        SetCameraRotation(tPitch, tYaw);
    }
}

void TNavCameraControl::Shake(TA3f Dir, float Str) {
    TA3f R{ViewRandomF() - 0.5f, 0.15f * ViewRandomF(), ViewRandomF() - 0.5f};
    // Without a usable direction the shake goes along the camera's side axis, left or right at
    // random, with a random vertical part.
    if (LengthSqVec3(Dir) < 0.1f) {
        Dir = Cam ? Cam->WrlMat[0] : TA3f{1, 0, 0};
        if (ViewRandomF() < 0.5f) ScaleVec3(Dir, -1);
        Dir[1] += 4 * (ViewRandomF() - 0.5f);
    }
    if (LengthSqVec3(Dir) > 1e-8f) NormaliseVec3(Dir);
    AddVec3(R, Dir);
    const float L = LengthVec3(R);
    if (L > 0) ScaleVec3(R, Str / L);
    // Opposite changes to the two values give both an offset of R and a velocity of twice R, on
    // top of any shake still running. DampShake carries it on.
    AddVec3(CrShk, R);
    SubVec3(LsShk, R);
    if (TGUITask* T = GUIState().ActiveTask) T->Invalidate(71);
}

// Both positions move together; shifting CrPos alone would read as a huge velocity in the next
// step.
void TNavCameraControl::ShiftViewer(const TA3f& Shift) {
    AddVec3(CrPos, Shift);
    AddVec3(LsPos, Shift);
}

// Moves P, a world position, until the sphere around it clears the contacts the meshes report, and
// tells whether it moved. Meshes are handled one after another in a single pass, each starting
// from the centre the previous one left.
bool TNavCameraControl::PushOutOfGeometry(TA3f& P, float Rds) {
    TScene* S = View ? View->Scene : nullptr;
    if (!S) return false;
    bool Moved = false;
    for (TSector* Sec : S->SSector) {
        if (!Sec) continue;
        const TA3f Origin = Sec->WrlMat[3];
        TSphere Sp{{}, Rds};
        SubVec3To(Sp.Cnt, P, Origin);
        for (TGeometry* G : Sec->Geometry) {
            auto* M = dynamic_cast<TMesh*>(G);
            if (!M || (M->NodeFlag & 0x89) != 0x89 || !(M->ObjFlag & 0x200000)) continue;
            // Only meshes whose bounds come within the radius.
            const float Reach = M->RExt + Rds;
            if (DistSqVec3(M->WCnt, Sp.Cnt) > Reach * Reach) continue;
            struct TPush {
                static void Contact(void* Obj, TSphere& Sphere, const TA3f& Q, int32_t) {
                    // The centre moves away from the contact point until the point lies on the sphere.
                    TA3f Away;
                    SubVec3To(Away, Sphere.Cnt, Q);
                    const float L = LengthVec3(Away);
                    // A centre lying on the contact point gives no direction to move in, and a
                    // point at or beyond the radius needs no push.
                    if (L < 1e-6f || L >= Sphere.Rds) return;
                    // With radius 10 and a contact 4 away, the offset is stretched by 2.5, which
                    // puts the centre exactly 10 from the point.
                    MAddVec3To(Sphere.Cnt, Q, Away, Sphere.Rds / L);
                    *static_cast<bool*>(Obj) = true;
                }
            };
            bool Hit = false;
            // The mesh answers in its own frame: the sphere goes there and back.
            TA4x4f W, Inv;
            Mat4x3ToMat4x4(W, M->WrlMat);
            InvertMat4x4(Inv, W);
            // The radius crosses into the mesh's frame unscaled, so the result relies on mesh
            // matrices without scale.
            TSphere Local = Sp;
            for (size_t K = 0; K < 3; ++K)
                Local.Cnt[K] = Sp.Cnt[0] * Inv[0][K] + Sp.Cnt[1] * Inv[1][K] + Sp.Cnt[2] * Inv[2][K] + Inv[3][K];
            M->SphereIntersects(Local, TSPColProc{TPush::Contact, &Hit});
            if (Hit) {
                for (size_t K = 0; K < 3; ++K)
                    Sp.Cnt[K] = Local.Cnt[0] * W[0][K] + Local.Cnt[1] * W[1][K] + Local.Cnt[2] * W[2][K] + W[3][K];
                Moved = true;
            }
        }
        // Once something has moved, later sectors write P back too; without a new hit that yields
        // the same point.
        if (Moved) AddVec3To(P, Sp.Cnt, Origin);
    }
    return Moved;
}

namespace {

// The segment From..To against Mesh, whose matrix places it in the frame the points are given in;
// both faces of a triangle block. The fraction of the segment up to the nearest hit, or -1.
float SegmentHitsMesh(TMesh& Mesh, const TA3f& From, const TA3f& To) {
    TA4x4f W, Inv;
    Mat4x3ToMat4x4(W, Mesh.WrlMat);
    InvertMat4x4(Inv, W);
    TRayCastData R;
    TA3f D;
    SubVec3To(D, To, From);
    // The start point takes the matrix's translation, the direction does not. The direction keeps
    // the segment's full length, so the ray parameter is itself the fraction: a hit 50 along a
    // segment of 200 gives 0.25.
    for (size_t K = 0; K < 3; ++K) {
        R.RO[K] = From[0] * Inv[0][K] + From[1] * Inv[1][K] + From[2] * Inv[2][K] + Inv[3][K];
        R.RD[K] = D[0] * Inv[0][K] + D[1] * Inv[1][K] + D[2] * Inv[2][K];
    }
    R.RI1 = 1.0f;
    return Mesh.RayIntersects2S(&R) >= 0 ? R.RI1 : -1.0f;
}

// Whether the segment From..To passes within Rds of C.
bool SegmentPassesSphere(const TA3f& From, const TA3f& To, const TA3f& C, float Rds) {
    TA3f D, F, Off;
    SubVec3To(D, To, From);
    const float L2 = LengthSqVec3(D);
    SubVec3To(F, C, From);
    // The nearest point is held to the segment's ends, and a zero-length segment counts as its
    // start point. From 0 to 10 on X with C at (12, 1, 0), T is 1.2, held to 1, so the distance is
    // that from the end, about 2.24.
    const float T = L2 > 0 ? std::clamp(DotVec3(F, D) / L2, 0.0f, 1.0f) : 0.0f;
    return LengthSqVec3(SubVec3To(Off, F, ScaleVec3(D, T))) <= Rds * Rds;
}

}  // namespace

// Marks geometry hiding the followed object and unmarks the rest, afresh on each call, so a piece
// returns once it no longer stands in the way.
void TNavCameraControl::FadeObstructions() {
    TScene* S = View ? View->Scene : nullptr;
    if (!S || !TgtObj || !Cam) return;
    TA3f T = TgtObj->WrlMat[3];
    T[1] += 100;
    // The sight line starts at the camera's place in follow mode and stops 200 short of the object,
    // so the object's own surroundings never fade.
    TA3f Eye, ToObject, SightEnd;
    MAddVec3To(Eye, T, Cam->WrlMat[2], MaxViewDst);
    MAddVec3To(SightEnd, Eye, NormaliseVec3(SubVec3To(ToObject, T, Eye)), MaxViewDst - 200);
    const TA3f Above = {T[0], T[1] + 1000, T[2]};
    for (TSector* Sec : S->SSector) {
        if (!Sec) continue;
        // Meshes and bounds are placed relative to their sector, so all test points are moved into
        // its frame first.
        const TA3f Origin = Sec->WrlMat[3];
        TA3f E, SE, A, TL;
        SubVec3To(E, Eye, Origin);
        SubVec3To(SE, SightEnd, Origin);
        SubVec3To(A, Above, Origin);
        SubVec3To(TL, T, Origin);
        for (TGeometry* G : Sec->Geometry) {
            if (!G || (G->NodeFlag & 0x89) != 0x89 || !(G->ObjFlag & 0x20000000)) continue;
            auto* M = dynamic_cast<TMesh*>(G);
            bool Fade = false;
            // The mode in the object flags picks the test: 6 a vertical line down to the object, 2
            // the sight line against triangles, 3 the sight line against the bounding sphere.
            // Other modes never fade.
            switch ((G->ObjFlag & OF_FadeModeMask) >> OF_FadeModeShift) {
            case 6: Fade = M && SegmentHitsMesh(*M, A, TL) >= 0; break;   // ceilings and roofs over the object
            case 2: Fade = M && SegmentHitsMesh(*M, E, SE) >= 0; break;
            case 3: Fade = SegmentPassesSphere(E, SE, G->WCnt, G->RExt); break;
            default: break;
            }
            // When InstanceOf names another geometry, that one gets the same flag as the instance.
            auto* Master = G->InstanceOf != G ? dynamic_cast<TGeometry*>(G->InstanceOf) : nullptr;
            for (TGeometry* X : {G, Master}) {
                if (!X) continue;
                if (Fade)
                    X->GeomState |= GS_FadeOut;
                else
                    X->GeomState &= ~uint32_t(GS_FadeOut);
            }
        }
    }
}

void TNavCameraControl::IsoCheckObstruction2() {
    TScene* S = View ? View->Scene : nullptr;
    if (!S || !TgtObj) return;
    // The two offsets keep the test from flickering. With tPitch -0.9 a free camera tests -0.95;
    // once obstructed, CPitchOfs is -0.4 and the test is at -0.89, close to the unlifted view, so
    // the lift ends when that view is clear.
    const float Q = std::max(tPitch + CPitchOfs + (Obstructed ? 0.41f : -0.05f), -1.54f);
    const float H = HeadingOfVec3(CrRot);
    TA3f From = TgtObj->WrlMat[3];
    From[1] -= 50;
    const TA3f Dir = {std::cos(Q) * std::sin(H), -std::sin(Q), std::cos(Q) * std::cos(H)};
    TA3f To;
    MAddVec3To(To, From, Dir, MaxViewDst - 150);
    bool Hit = false;
    for (TSector* Sec : S->SSector) {
        if (!Sec || Hit) continue;
        const TA3f Origin = Sec->WrlMat[3];
        TA3f LocalFrom, LocalTo;
        SubVec3To(LocalFrom, From, Origin);
        SubVec3To(LocalTo, To, Origin);
        for (TGeometry* G : Sec->Geometry) {
            auto* M = dynamic_cast<TMesh*>(G);
            // Static level geometry only: moving bodies must not throw the camera about.
            if (!M || (M->ObjFlag & 0x10200000) != 0x10200000 || M->PhysObj) continue;
            if (SegmentHitsMesh(*M, LocalFrom, LocalTo) >= 0) {
                Hit = true;
                break;
            }
        }
    }
    if (Hit) {
        // The lift is applied once at the first hit; further hits merely restart the count, so the
        // line must stay clear for 20 steps in a row before the camera comes back down.
        if (!Obstructed) {
            CPitchOfs -= 0.4f;
            Obstructed = true;
        }
        ObstructCount = 20;
    } else if (ObstructCount > 0 && --ObstructCount == 0) {
        if (CPitchOfs < 0) CPitchOfs = 0;
        Obstructed = false;
    }
    // The applied offset follows the wanted one through a damped spring so the camera glides.
    const float G = FPitchOfs;
    float Hh = CPitchOfs - G;
    // A positive gap means the lift is being undone; halving it makes the return gentler than the
    // rise.
    if (Hh > 0) Hh *= 0.5f;
    // The clamp limits the change of speed to 0.005 per step, so a lift of 0.4 begins as a slow
    // tilt. SteerRotation adds the resulting FPitchOfs in the next step.
    Hh = std::clamp(Hh * ViewDstDecel - (G - LPitchOfs), -0.005f, 0.005f);
    const float PrevL = LPitchOfs;
    LPitchOfs = G;
    FPitchOfs = G + 0.96f * ((G - PrevL) + Hh);
}

// ==================================================================================================
// Click mode
// ==================================================================================================

bool TNavCameraControl::PickUnderCursor(TCursor& Cursor, TViewportPick& Pick) {
    // Pick is meaningful only when this returns true, which requires a hit on a node.
    if (!Form || !View) return false;
    const TA2i C = Form->ViewToClient(Cursor.X, Cursor.Y);
    return PickViewportNode(*View, Pick, float(C[0]), float(C[1])) && Pick.HitNode;
}

void TNavCameraControl::FocusPickAction(TCursor& Cursor, int32_t& Result, TCursorUpdateProc& Update) {
    Result |= 1;
    TViewportPick Pick;
    if (!PickUnderCursor(Cursor, Pick)) return;
    // ReviewSelection may hand the press to another action, or clear the hit node to refuse it. It
    // gets 1 from a click and 0 from a drag.
    if (ReviewSelection) {
        TCursorActionProc Other;
        ReviewSelection(1, Pick, Other);
        if (Other.Code) {
            Other.Code(Other.Obj, Cursor, Result, Update);
            return;
        }
        if (!Pick.HitNode) return;
    }
    if (!Cam) return;
    // The face's normal in world space: the camera comes to face the clicked surface squarely.
    TA3f N;
    // The fallback when no valid collision face was hit: the view direction, which the sign test
    // below turns towards the camera if needed.
    ScaleVec3To(N, Cam->WrlMat[2], -1.0f);
    if (auto* M = dynamic_cast<TMesh*>(Pick.HitNode)) {
        const SharedACFace Faces = M->ColFaces();
        if (Faces && Pick.HitFace >= 0 && size_t(Pick.HitFace) < Faces->size()) {
            const TA4f& Fn = (*Faces)[size_t(Pick.HitFace)].fn;
            const TA4x3f& W = M->WrlMat;
            N = {Fn[0] * W[0][0] + Fn[1] * W[1][0] + Fn[2] * W[2][0], Fn[0] * W[0][1] + Fn[1] * W[1][1] + Fn[2] * W[2][1],
                 Fn[0] * W[0][2] + Fn[1] * W[1][2] + Fn[2] * W[2][2]};
        }
    }
    ViewTarget = Pick.HitPoint;
    TA3f ToEye;
    SubVec3To(ToEye, Cam->WrlMat[3], ViewTarget);
    // Turning the direction to the eye onto the normal ends on the normal itself; a face seen from
    // its back turns the normal round, so the camera stays on the side it clicked from.
    if (DotVec3(N, ToEye) < 0) ScaleVec3(N, -1.0f);
    if (LengthSqVec3(N) < 1e-12f) return;
    TA3f W = N;
    // The glide ends at the present viewing distance straight in front of the surface: 300 away
    // from a wall if that is the distance now. StepVelocity does the moving and turning.
    MAddVec3To(TgtPos, ViewTarget, NormaliseVec3(W), Viewing_Dist);
    TargetMode = 3;
}

void TNavCameraControl::OrbitDragStart(TCursor& Cursor, int32_t& Result, TCursorUpdateProc& Update) {
    TViewportPick Pick;
    T3DNode* Node = PickUnderCursor(Cursor, Pick) ? Pick.HitNode : nullptr;
    if (Node && ReviewSelection) {
        TCursorActionProc Other;
        ReviewSelection(0, Pick, Other);
        if (Other.Code) {
            Other.Code(Other.Obj, Cursor, Result, Update);
            return;
        }
        // Read again, since ReviewSelection may have changed or cleared the hit node.
        Node = Pick.HitNode;
    } else if (Node && !(Node->NodeFlag & 0x80000)) {
        Node = nullptr;
    }
    // With nothing to orbit the same drag turns the camera instead, and RotateDragStart sets the
    // result and the update procedure.
    if (!Node) {
        RotateDragStart(Cursor, Result, Update);
        return;
    }
    // The centre lies above or below the node at the camera's own height, so the orbit starts
    // level.
    ViewTarget = {Node->WrlMat[3][0], CrPos[1], Node->WrlMat[3][2]};
    StPos = ViewTarget;
    StDst = Node->CBExt[0] + Viewing_Dist;
    TA3f Away;
    stYaw = pYaw = HeadingOfVec3(NormaliseVec3(SubVec3To(Away, CrPos, ViewTarget)));
    TargetMode = 3;
    Result |= 5;
    Update = {CallOrbitUpdate, this};
    // Called at once so that TgtPos lies on the orbit before the next step; bit 1 is already set
    // and would pull towards an old place.
    OrbitDragUpdate(Cursor, 0);
}

int32_t TNavCameraControl::OrbitDragUpdate(TCursor& Cursor, uint32_t State) {
    if (State == 128 || !Cam) return 0;
    // Must come before TgtPos is computed, which reads the axis set here. Pitch 0 keeps the orbit
    // horizontal.
    SetCameraRotation(0, WrapAngle(stYaw - 0.5f * NavMouseRot * float(Cursor.X - Cursor.CapX)));
    // Vertical motion raises the orbited point by what the cursor moved at the orbit's distance.
    const float Scale = View ? float(View->ViewSize[0]) * View->PrjMat[0][0] * 0.5f : 0.0f;
    // Scale converts pixels to world units at the viewing distance: a width of 1000 with a
    // projection factor of 1 gives 500, so 50 pixels down at distance 300 raise the point by 30.
    if (Scale != 0) ViewTarget[1] = StPos[1] + float(Cursor.Y - Cursor.CapY) * Viewing_Dist / Scale;
    MAddVec3To(TgtPos, ViewTarget, Cam->LclMat[2], StDst);
    TargetMode = 3;
    return 3;
}
