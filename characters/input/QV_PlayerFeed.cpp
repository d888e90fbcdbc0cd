/*
 * Passes the player's input and the game camera from the main thread to the simulation thread, and
 * the simulation's requests back, through records guarded by one mutex. Each frame FeedPlayerFrame
 * builds the input and the camera, publishes both, then takes the waiting pull, shakes and cursor
 * release and applies them. Requests are handed over once; a newer pull or yaw replaces one not
 * yet taken, while shakes queue up. The camera geometry at the end works on a copied TPlayerCamera
 * alone, so it needs neither the lock nor the viewport.
 */
#include "characters/input/QV_PlayerFeed.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/input/QV_GameActions.h"
#include "characters/input/QV_GameInput.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/settings/LM_HW_Config.h"
#include "render/renderer/LM_3DView.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Navigation.h"
#include "render/views/LM_Picking.h"
#include "scene/world/LM_Lights.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t MaxQueuedShakes = 64;

// A request left by one thread for the other: handed over once, then gone.
template <class T>
bool TakeOnce(bool& Asked, const T& Value, T& Out) {
    // Out keeps its old value when nothing was asked. The caller must hold the feed's lock, since
    // the flag and the value change together.
    if (!Asked) return false;
    Out = Value;
    Asked = false;
    return true;
}

}  // namespace

void TPlayerFeed::PublishInput(const TPlayerInput& In) {
    std::lock_guard<std::mutex> G(Lock);
    Input = In;
}

void TPlayerFeed::PublishCamera(const TPlayerCamera& Cam) {
    std::lock_guard<std::mutex> G(Lock);
    Camera = Cam;
}

bool TPlayerFeed::TakeCameraPull(TCameraPull& Out) {
    std::lock_guard<std::mutex> G(Lock);
    return TakeOnce(PullAsked, Pull, Out);
}

void TPlayerFeed::Snapshot(TPlayerInput& In, TPlayerCamera& Cam) const {
    std::lock_guard<std::mutex> G(Lock);
    In = Input;
    Cam = Camera;
}

bool TPlayerFeed::CameraEye(TA3f& Eye) const {
    std::lock_guard<std::mutex> G(Lock);
    if (!Camera.Valid) return false;
    Eye = Camera.Mat[3];
    return true;
}

void TPlayerFeed::RequestCameraPull(const TCameraPull& P) {
    std::lock_guard<std::mutex> G(Lock);
    Pull = P;
    PullAsked = true;
}

void TPlayerFeed::RequestCameraShake(const TA3f& Dir, float Strength) {
    std::lock_guard<std::mutex> G(Lock);
    // A frame that never comes (a minimised game) must not let them pile up without end.
    if (Shakes.size() < MaxQueuedShakes) Shakes.push_back({Dir, Strength});
}

std::vector<std::pair<TA3f, float>> TPlayerFeed::TakeCameraShakes() {
    std::lock_guard<std::mutex> G(Lock);
    std::vector<std::pair<TA3f, float>> R;
    // The swap hands over the queued shakes in the order they were asked for and leaves the queue
    // empty.
    R.swap(Shakes);
    return R;
}

void ShakeGameCamera(const TA3f& Dir, float Strength) { PlayerFeed().RequestCameraShake(Dir, Strength); }

void TPlayerFeed::RequestTgtYaw(float Yaw) {
    std::lock_guard<std::mutex> G(Lock);
    TgtYaw = Yaw;
    TgtYawAsked = true;
}

bool TPlayerFeed::TakeTgtYaw(float& Yaw) {
    std::lock_guard<std::mutex> G(Lock);
    return TakeOnce(TgtYawAsked, TgtYaw, Yaw);
}

void TPlayerFeed::RequestCursorRelease() {
    std::lock_guard<std::mutex> G(Lock);
    CursorRelease = true;
}

bool TPlayerFeed::TakeCursorRelease() {
    std::lock_guard<std::mutex> G(Lock);
    const bool R = CursorRelease;
    CursorRelease = false;
    return R;
}

void TPlayerFeed::Clear() {
    std::lock_guard<std::mutex> G(Lock);
    Input = {};
    Camera = {};
    Pull = {};
    PullAsked = false;
    // The old yaw may stay in TgtYaw: without its flag it is not handed out.
    TgtYawAsked = false;
    CursorRelease = false;
    Shakes.clear();
}

TPlayerFeed& PlayerFeed() {
    static TPlayerFeed Feed;
    return Feed;
}

TPlayerControls& PlayerControls() {
    static TPlayerControls Controls;
    return Controls;
}

TPlayerInput PlayerInputOf(const TInputSample& S, uint32_t Held, const TPadMovement& Pad, bool CombatMode,
                           uint32_t KeyBindFlags) {
    const TInputWords W = GateInputSample(S, Held);
    TPlayerInput In;
    In.Cursor = W.Cursor;
    In.CursorFree = !S.CursorElsewhere;
    In.PadMove = Pad.PadMove;
    In.PadStickActive = Pad.StickActive;
    In.CombatMode = CombatMode;
    // The scheme bits are the dash mode's: bit 0 double taps, bit 1 sprint.
    In.StepScheme = KeyBindFlags & KBF_DashMask;
    // Held and the pad's click come from outside the gated words, so the focus is tested again
    // here; without it Keys and Buttons stay 0.
    if (W.Focused) {
        In.Keys = W.Keys | (Held & (IK_OrbitHeld | IK_CursorLookHeld)) | (Pad.Sprint ? uint32_t(IK_PadSprint) : 0u);
        In.Buttons = W.Buttons;
    }
    return In;
}

namespace {

// The cast is unchecked: a game viewport's NavControl must be a TNavCameraControl or null.
TNavCameraControl* NavigationOf(const T3DViewport* V) { return V ? static_cast<TNavCameraControl*>(V->NavControl) : nullptr; }

}  // namespace

TPlayerCamera PlayerCameraOf(const T3DViewport* V) {
    TPlayerCamera C;
    if (!V || !V->Camera || !V->View) return C;
    const T3DView& View = *V->View;
    C.Mat = V->Camera->WrlMat;
    C.ProjX = View.PrjMat[0][0];
    C.ProjY = View.PrjMat[1][1];
    C.ViewSize = {View.ViewSize[0], View.ViewSize[1]};
    // The controller turns the camera's backward axis (CrRot) toward its target yaw.
    const TNavCameraControl* Nav = NavigationOf(V);
    C.Yaw = HeadingOfVec3(Nav ? Nav->CrRot : C.Mat[2]);
    C.Valid = true;
    return C;
}

void FeedPlayerFrame(TPlayerFeed& Feed, const TInputSample& S) {
    const TPlayerInput In = PlayerInputOf(S, FrontEndServices().InputKeys.load(), GameActionsState().PlayerActions.Movement(),
                                          PlayerControls().CombatMode, HWConfigState().KeyBindFlags);
    T3DViewport* V = GameViewport();
    TPlayerCamera Cam = PlayerCameraOf(V);
    if (Cam.Valid) {
        // Picking reads the scene's sectors and meshes, which only this thread may: the behaviour
        // gets the answer, not the scene.
        TViewportPick Pick;
        // In.Cursor is the gated point, so while the view is orbited the pick can go through the
        // player's point, not the mouse. Cam.Valid has already shown that V and its View are not
        // null.
        Cam.Picked = PickViewportNode(*V->View, Pick, float(In.Cursor[0]), float(In.Cursor[1]));
        if (Cam.Picked) Cam.PickPoint = Pick.HitPoint;
    }
    Feed.PublishInput(In);
    Feed.PublishCamera(Cam);
    TNavCameraControl* Nav = NavigationOf(V);
    TCameraPull Pull;
    // The take comes before the test of Nav, so a pull asked for while there is no controller is
    // dropped and does not turn a later one.
    if (Feed.TakeCameraPull(Pull) && Nav) {
        Nav->tYaw = Pull.TgtYaw;
        Nav->pYaw = Pull.PrevYaw;
    }
    for (const auto& [Dir, Strength] : Feed.TakeCameraShakes())
        if (Nav) Nav->Shake(Dir, Strength);
    if (Feed.TakeCursorRelease()) {
        GUICursor.SetCapture(nullptr);
        GUICursor.SetClipRect(nullptr);
    }
}

void CameraRay(const TPlayerCamera& Cam, float X, float Y, TA3f& Origin, TA3f& Dir) {
    // A size of 0 is raised to 1 to keep the divisions below finite.
    const float W = float(std::max(Cam.ViewSize[0], 1)), H = float(std::max(Cam.ViewSize[1], 1));
    // Pixels become -1 to 1 with y turned upward: in an 800 by 600 view, pixel (600, 150) gives Nx
    // 0.5 and Ny 0.5.
    const float Nx = 2 * X / W - 1, Ny = 1 - 2 * Y / H;
    // Dividing by the projection's scales undoes them, giving the point one unit ahead of the eye
    // (z -1). With the camera's axes of unit length, a distance T along Dir is therefore a depth
    // of T.
    const float C[3] = {Nx / Cam.ProjX, Ny / Cam.ProjY, -1};
    for (int32_t I = 0; I < 3; ++I) Dir[size_t(I)] = C[0] * Cam.Mat[0][size_t(I)] + C[1] * Cam.Mat[1][size_t(I)] + C[2] * Cam.Mat[2][size_t(I)];
    Origin = Cam.Mat[3];
}

bool CameraRayPlaneHit(const TPlayerCamera& Cam, float X, float Y, float H, TA3f& Hit) {
    TA3f O, D;
    CameraRay(Cam, X, Y, O, D);
    // A nearly level ray would divide by almost nothing and put the hit absurdly far away.
    if (std::fabs(D[1]) < 1e-6f) return false;
    const float T = (H - O[1]) / D[1];
    // The height is set to H itself, free of rounding, so only x and z need the finite test.
    const TA3f P{O[0] + D[0] * T, H, O[2] + D[2] * T};
    if (!std::isfinite(P[0]) || !std::isfinite(P[2])) return false;
    Hit = P;
    return true;
}

TA3f CameraProject(const TPlayerCamera& Cam, const TA3f& P) {
    TA3f R{P[0] - Cam.Mat[3][0], P[1] - Cam.Mat[3][1], P[2] - Cam.Mat[3][2]};
    float C[3];
    // Dot products with the axes undo the camera's rotation, which holds only while rows 0 to 2
    // are perpendicular and of unit length.
    for (size_t I = 0; I < 3; ++I) C[I] = R[0] * Cam.Mat[I][0] + R[1] * Cam.Mat[I][1] + R[2] * Cam.Mat[I][2];
    const float Depth = -C[2];
    // Keeps the division from meeting zero or flipping signs for a point at or behind the eye. The
    // returned depth is the unclamped one, so callers can tell such a point by its sign.
    const float D = std::max(Depth, 1e-3f);
    const float W = float(Cam.ViewSize[0]), H = float(Cam.ViewSize[1]);
    // The reverse of CameraRay: with scales of 1 and an 800 by 600 view, camera point (5, 5, -10)
    // has depth 10 and lands on pixel (600, 150).
    return {(C[0] * Cam.ProjX / D + 1) * 0.5f * W, (1 - C[1] * Cam.ProjY / D) * 0.5f * H, Depth};
}
