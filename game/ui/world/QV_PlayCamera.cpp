// The play camera's input, aim point and idle turn (see the header).
#include "game/ui/world/QV_PlayCamera.h"

#include "characters/body/QV_FrontEnd.h"
#include "core/window/LM_OS_Functions.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Navigation.h"
#include "scene/nodes/LM_SceneNodes.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float TwoPiF = 2 * std::numbers::pi_v<float>;
constexpr float PiF = std::numbers::pi_v<float>;
constexpr float CursorLookPerPixel = 0.002f;   // radians of body yaw per pixel
// GetPlayerScreenPos takes its aim height from this lift in play and from SpectateAimLift while
// spectating. Both are 80, so the aim sits equally high in either mode.
constexpr float AimLift = 80;

// The main thread's bits of the input word follow the camera flags.
void PublishFlags(uint32_t Flags) {
    std::atomic<uint32_t>& Word = FrontEndServices().InputKeys;
    uint32_t Old = Word.load();
    // The CIF_ flags are masked with the IK_ constants without being translated, so both sets must
    // keep the same bit values.
    const uint32_t Mask = IK_OrbitHeld | IK_CursorLookHeld;
    // A failed exchange loads the word's present value into Old, so the retry merges into that and
    // bits outside Mask written by others meanwhile survive.
    while (!Word.compare_exchange_weak(Old, (Old & ~Mask) | (Flags & Mask))) {
    }
}

}  // namespace

// -- Yaw -----------------------------------------------------------------------------------------------

float YawNear(float Yaw, float Current) {
    while (Yaw - Current > PiF) Yaw -= TwoPiF;
    while (Current - Yaw > PiF) Yaw += TwoPiF;
    // For example, Yaw 6.0 with Current 0.2 differs by 5.8, more than pi, so one turn comes off
    // and -0.283 is returned. A difference of exactly pi is left as it is.
    return Yaw;
}

void SetCameraYawTarget(const TA3f& Dir, TNavCameraControl& NavCtrl) {
    const float Current = HeadingOfVec3(NavCtrl.CrRot);
    // From a heading of -3.1 to one of 3.1 the plain difference is 6.2. YawNear makes the target
    // -3.183, so the camera turns 0.083 instead of nearly a full circle.
    NavCtrl.tYaw = YawNear(HeadingOfVec3(Dir), Current);
    NavCtrl.pYaw = Current;
}

// -- The aim point -------------------------------------------------------------------------------------

TA3f PlayerAimPoint(const TBodyView& B) {
    // The height starts from the ground and not from VisCharPos[1], so the body's own visual
    // height does not move the aim point.
    return {B.VisCharPos[0] + B.InputDir[0] * B.LookDst + B.SectorPos[0], B.GroundHgt + AimLift + B.InputDir[1] * B.LookDst + B.SectorPos[1],
            B.VisCharPos[2] + B.InputDir[2] * B.LookDst + B.SectorPos[2]};
}

bool ProjectAimPoint(const TPlayerCamera& Cam, const TA3f& World, TA2i& Pixel) {
    if (!Cam.Valid) return false;
    const TA3f P = CameraProject(Cam, World);
    // Written as a negated comparison so that a NaN depth is refused as well.
    if (!(P[2] > 0)) return false;
    Pixel = {int32_t(std::lround(P[0])), int32_t(std::lround(P[1]))};
    return true;
}

TA3f SpectateTarget(const TNavCameraControl& NavCtrl) { return NavCtrl.TgtObj ? TA3f(NavCtrl.TgtObj->WrlMat[3]) : NavCtrl.ViewTarget; }

bool SpectateCursorOffset(const TPlayerCamera& Cam, const TA2i& Cursor, const TA3f& Target, TA3f& Dir, float& Dst) {
    if (!Cam.Valid) return false;
    const float H = Target[1] + SpectateAimLift;
    TA3f Hit{};
    if (!CameraRayPlaneHit(Cam, float(Cursor[0]), float(Cursor[1]), H, Hit)) return false;
    const TA3f D{Hit[0] - Target[0], Hit[1] - H, Hit[2] - Target[2]};
    Dst = LengthVec3(D);
    // With the cursor practically on the plane's centre point the direction becomes zero instead
    // of dividing by almost nothing. SpectateAimPoint then gives that centre point back.
    Dir = Dst > 1e-6f ? TA3f{D[0] / Dst, D[1] / Dst, D[2] / Dst} : TA3f{0, 0, 0};
    return true;
}

TA3f SpectateAimPoint(const TA3f& Target, const TA3f& Dir, float Dst) {
    return {Target[0] + Dir[0] * Dst, Target[1] + SpectateAimLift + Dir[1] * Dst, Target[2] + Dir[2] * Dst};
}

TA3f SpectateListenerPos(const TA3f& Target) { return {Target[0], Target[1] + SpectateListenerLift, Target[2]}; }

// On failure X, Y and CurPos2D keep their old values. RunCursorInputHook relies on CurPos2D when
// the keys are released, as the place to put the system cursor.
bool GetPlayerScreenPos(TPlayerControl& Control, int32_t& X, int32_t& Y) {
    TA3f World{};
    if (Control.SpectateMode) {
        if (!Control.NavCtrl) return false;
        World = SpectateAimPoint(SpectateTarget(*Control.NavCtrl), Control.CursorDir, Control.CursorDst);
    } else {
        if (!PlayerBody()) return false;
        World = PlayerAimPoint(PlayerControlLink().Body());
    }
    TA2i Px;
    if (!ProjectAimPoint(PlayerCameraOf(Control.View), World, Px)) return false;
    Control.CurPos2D = {float(Px[0]), float(Px[1]), 0};
    X = Px[0];
    Y = Px[1];
    return true;
}

// -- The idle camera -----------------------------------------------------------------------------------

float IdleCamFrame(const TIdleCamInput& In, TIdleCamState& S, uint32_t Now, float TgtYaw) {
    // The cursor is compared with the place where it last counted as moved, not with the previous
    // frame. A drift of one pixel a frame therefore counts as movement once it adds up to three.
    const bool Still = In.Inactive || (std::abs(In.Cursor[0] - S.CurPos[0]) < IdleCamStillPixels &&
                                       std::abs(In.Cursor[1] - S.CurPos[1]) < IdleCamStillPixels && In.BodyIdle);
    // A held button counts as activity even while the body is inactive.
    if (In.ButtonHeld || !Still) {
        S.CurPos = In.Cursor;
        S.CurMoveTime = Now;
        S.TrackCursor = true;
    } else if (int64_t(Now) > int64_t(S.CurMoveTime) + IdleCamDelayMs) {
        // An open window keeps restarting the delay, so after it closes the full ten seconds must
        // pass before the camera turns.
        if (In.WindowOpen) {
            S.CurMoveTime = Now;
        } else {
            S.TrackCursor = false;
            // TurnTime is the previous frame's time, so only one frame's turn is added: 16 ms give
            // 0.0016 radians, and a full circle takes about 63 seconds.
            TgtYaw += float(int64_t(Now) - int64_t(S.TurnTime)) * IdleCamTurnPerMs;
            if (TgtYaw > TwoPiF) TgtYaw -= TwoPiF;
        }
    }
    // Stored on every path, turning or not. Otherwise the first idle frame would add the whole
    // wait at once, a jump of about one radian after ten seconds.
    S.TurnTime = Now;
    return TgtYaw;
}

void IdleCamStep(TPlayerControl& C, uint32_t Now) {
    const TBodyView B = PlayerControlLink().Body();
    TIdleCamInput In;
    GetCursorClientPos(In.Cursor[0], In.Cursor[1]);
    In.ButtonHeld = WindowState().MouseButtons != 0;
    In.BodyIdle = B.MStatus == 0 && !B.Stepping && C.CtrlState == 0;
    // Both bits of 0xA00 must be set; one alone does not make the body inactive.
    In.Inactive = PlayerControlLink().InactiveSet() || (B.MStatus & 0xA00) == 0xA00;
    In.WindowOpen = PlayerControlHooks().AnyGameWindowOpen && PlayerControlHooks().AnyGameWindowOpen();
    // TrackCursor starts as true each frame, so only a frame that really turns the camera switches
    // the tracking off.
    TIdleCamState S{C.CurMoveTime, C.TurnTime, C.CurPos, true};
    const float Yaw = C.NavCtrl ? C.NavCtrl->tYaw : 0.0f;
    const float NewYaw = IdleCamFrame(In, S, Now, Yaw);
    if (C.NavCtrl) C.NavCtrl->tYaw = NewYaw;
    C.CurMoveTime = S.CurMoveTime;
    C.TurnTime = S.TurnTime;
    C.CurPos = S.CurPos;
    PlayerControlLink().SetTrackCursor(S.TrackCursor);
}

void ProcessIdleCam(TPlayerControl& C, uint32_t Now) {
    if (C.NavCtrl) {
        float Yaw = C.NavCtrl->tYaw + float(int64_t(Now) - int64_t(C.TurnTime)) * IdleCamTurnPerMs;
        if (Yaw > TwoPiF) Yaw -= TwoPiF;
        C.NavCtrl->tYaw = Yaw;
    }
    // Shared with IdleCamStep and advanced even without a controller, so switching between the two
    // steps adds no jump.
    C.TurnTime = Now;
}

// -- The cursor hook -----------------------------------------------------------------------------------

TCameraInputState& CameraInputState() {
    static TCameraInputState State;
    return State;
}

void SetCursorInputHook(bool Installed) {
    CameraInputState().Installed = Installed;
    // The middle button is the orbit's while the hook runs: the GUI does not get it.
    WindowState().IgnoredButtons = Installed ? (WindowState().IgnoredButtons | MB_Middle) : (WindowState().IgnoredButtons & ~MB_Middle);
    WindowState().MiddleReleaseToGUI = !Installed;
}

bool CursorInputHookInstalled() { return CameraInputState().Installed; }

void ClearCameraInput() {
    TCameraInputState& S = CameraInputState();
    // This also drops the cursor restore that RunCursorInputHook does on release, since that runs
    // only while OrbitActive is set.
    S.OrbitActive = false;
    S.Flags = 0;
    PublishFlags(0);
}

bool RunCursorInputHook() {
    TCameraInputState& S = CameraInputState();
    TPlayerControl* C = PlayerControl();
    if (!S.Installed || !C || !C->View) return false;
    T3DViewport& View = *C->View;
    if (GUIState().FocusForm != static_cast<TGUIForm*>(&View)) {
        S.OrbitActive = false;
        return false;
    }
    S.Flags = (PlayerActionHeld(PK_OrbitCamera) ? CIF_Orbit : 0u) | (PlayerActionHeld(PK_CursorLook) ? CIF_CursorLook : 0u);
    PublishFlags(S.Flags);
    const TA2i Centre{View.ViewSize[0] / 2, View.ViewSize[1] / 2};
    if (S.Flags) {
        TA2i Delta{};
        // On the first frame the cursor has not been centred yet, so Delta stays zero. Measuring
        // it from the centre now would swing the camera by the cursor's whole offset.
        if (!S.OrbitActive) {
            S.OrbitActive = true;
            GetCursorClientPos(S.SavedCursor[0], S.SavedCursor[1]);
            S.StartedOutside = GUICursor.HitObj != static_cast<TGUIForm*>(&View);
            // Spectating, the point under the cursor is kept as an offset from the target.
            if (C->SpectateMode && C->NavCtrl)
                SpectateCursorOffset(PlayerCameraOf(&View), S.SavedCursor, SpectateTarget(*C->NavCtrl), C->CursorDir, C->CursorDst);
        } else {
            int32_t X = 0, Y = 0;
            GetCursorClientPos(X, Y);
            // The cursor was put at the centre last frame, so its distance from there is this
            // frame's movement. With the centre at 400 and the cursor at 412, Cursor Look turns
            // the body by 12 * 0.002 = 0.024 radians.
            Delta = {X - Centre[0], Y - Centre[1]};
            if (!(S.Flags & CIF_CursorLook) && C->NavCtrl) C->NavCtrl->Rotate(float(Delta[0]), float(Delta[1]));
        }
        if ((S.Flags & CIF_CursorLook) && C->NavCtrl && C->SpectateMode) {
            SetCameraYawTarget({-C->CursorDir[0], 0, -C->CursorDir[2]}, *C->NavCtrl);
        } else if ((S.Flags & CIF_CursorLook) && C->NavCtrl) {
            const TBodyView B = PlayerControlLink().Body();
            const float Yaw = HeadingOfVec3(B.InputDir) - CursorLookPerPixel * float(Delta[0]);
            PlayerFeed().RequestTgtYaw(Yaw);
            // The camera's target comes from the direction the body last published, not from the
            // yaw just requested, so the camera follows the body's turn instead of running ahead
            // of it.
            SetCameraYawTarget({-B.InputDir[0], 0, -B.InputDir[2]}, *C->NavCtrl);
        }
        SetCursorClientPos(Centre[0], Centre[1]);
        int32_t PX = 0, PY = 0;
        const bool OnScreen = GetPlayerScreenPos(*C, PX, PY);
        // The GUI cursor stays where it was when the keys went down if the drag began off the
        // viewport or the aim point has no pixel.
        if (S.StartedOutside || !OnScreen) {
            GUICursor.X = S.SavedCursor[0];
            GUICursor.Y = S.SavedCursor[1];
        } else {
            GUICursor.X = PX;
            GUICursor.Y = PY;
        }
        GUICursor.Update(true);
        return true;
    }
    // The first frame after release: the system cursor goes back before false is returned, so the
    // GUI cursor's own update starts from the restored place and not from the centre.
    if (S.OrbitActive) {
        if (S.StartedOutside)
            SetCursorClientPos(S.SavedCursor[0], S.SavedCursor[1]);
        else
            SetCursorClientPos(int32_t(std::lround(C->CurPos2D[0])), int32_t(std::lround(C->CurPos2D[1])));
        S.OrbitActive = false;
    }
    return false;
}
