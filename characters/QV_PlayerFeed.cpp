/*
 * Passes the latest player input and camera, and one-shot requests, between threads through one
 * feed object, each method holding Lock while it touches the shared state. Published state is
 * overwritten and can be read repeatedly with Snapshot; a request is consumed by the Take call
 * that returns it. The free functions below convert between view pixels and world space from a
 * camera copy, without locking.
 */
#include "characters/QV_PlayerFeed.h"

#include <algorithm>
#include <cmath>

namespace {

// A request left by one thread for the other: handed over once, then gone.
template <class T>
bool TakeOnce(bool& Asked, const T& Value, T& Out) {
    // Out is left untouched when nothing was asked. The caller must already hold Lock, so that
    // value and flag change together.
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

void TPlayerFeed::RequestCameraPull(const TCameraPull& P) {
    std::lock_guard<std::mutex> G(Lock);
    // A newer request replaces one not yet taken; pulls do not add up.
    Pull = P;
    PullAsked = true;
}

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
    TgtYawAsked = false;
    CursorRelease = false;
}

TPlayerFeed& PlayerFeed() {
    static TPlayerFeed Feed;
    return Feed;
}

void CameraRay(const TPlayerCamera& Cam, float X, float Y, TA3f& Origin, TA3f& Dir) {
    const float W = float(std::max(Cam.ViewSize[0], 1)), H = float(std::max(Cam.ViewSize[1], 1));
    // In an 800 by 600 view, pixel (0, 0) gives (-1, 1) and (400, 300) gives (0, 0); Y flips
    // because pixel rows grow downwards.
    const float Nx = 2 * X / W - 1, Ny = 1 - 2 * Y / H;
    const float C[3] = {Nx / Cam.ProjX, Ny / Cam.ProjY, -1};
    // Dir is not normalised: its camera-space Z is fixed at -1.
    for (int32_t I = 0; I < 3; ++I) Dir[size_t(I)] = C[0] * Cam.Mat[0][size_t(I)] + C[1] * Cam.Mat[1][size_t(I)] + C[2] * Cam.Mat[2][size_t(I)];
    Origin = Cam.Mat[3];
}

bool CameraRayPlaneHit(const TPlayerCamera& Cam, float X, float Y, float H, TA3f& Hit) {
    TA3f O, D;
    CameraRay(Cam, X, Y, O, D);
    // A ray almost parallel to the plane would divide by nearly zero; Hit stays unchanged on
    // failure.
    if (std::fabs(D[1]) < 1e-6f) return false;
    const float T = (H - O[1]) / D[1];
    const TA3f P{O[0] + D[0] * T, H, O[2] + D[2] * T};
    if (!std::isfinite(P[0]) || !std::isfinite(P[2])) return false;
    Hit = P;
    return true;
}

TA3f CameraProject(const TPlayerCamera& Cam, const TA3f& P) {
    TA3f R{P[0] - Cam.Mat[3][0], P[1] - Cam.Mat[3][1], P[2] - Cam.Mat[3][2]};
    float C[3];
    for (size_t I = 0; I < 3; ++I) C[I] = R[0] * Cam.Mat[I][0] + R[1] * Cam.Mat[I][1] + R[2] * Cam.Mat[I][2];
    const float Depth = -C[2];
    // Only the divisor is clamped; the returned depth keeps its sign, negative for a point behind
    // the camera.
    const float D = std::max(Depth, 1e-3f);
    const float W = float(Cam.ViewSize[0]), H = float(Cam.ViewSize[1]);
    return {(C[0] * Cam.ProjX / D + 1) * 0.5f * W, (1 - C[1] * Cam.ProjY / D) * 0.5f * H, Depth};
}
