// Dynamics: the environment's per-step values, and the base behaviour of physical effects.
#include <algorithm>
#include <cmath>

#include "physics/bodies/LM_Dynamics.h"

// ==================================================================================================
// Environment
// ==================================================================================================

TDynamicsEnvParams PlacementEnvParams() {
    TDynamicsEnvParams P;
    P.Drag = P.RDrag = P.SDrag = 0;
    P.Gravity = {0, 0, 0};
    return P;
}

// A per-second fraction f kept over 1/Rate of a second is f^(1/Rate); a fraction of 0 (or below,
// which has no root) stops the body every step.
static float DragPerStep(float PerSecond, float Rate) {
    return PerSecond > 0 ? std::exp(std::log(PerSecond) / Rate) : 0.0f;
}

void TDynamicsEnv::UpdateParams(float Rate) {
    Drag = DragPerStep(Params.Drag, Rate);
    RDrag = DragPerStep(Params.RDrag, Rate);
    SDrag = DragPerStep(Params.SDrag, Rate);
    Gravity = Params.Gravity;
    ScaleVec3(Gravity, 1 / (Rate * Rate));
    RestingVelocity = (Params.RestingVelocity / Rate) * (Params.RestingVelocity / Rate);
    StaticVelocity = (Params.StaticVelocity / Rate) * (Params.StaticVelocity / Rate);
}

void TDynamicsEnv::GetForces(const TTetraRBD&, std::array<TA3f, 4>& Forces) const { Forces.fill(Gravity); }

// ==================================================================================================
// Physical effects
// ==================================================================================================

void TPhysEffect::Integrate() {
    TA3f V;
    SubVec3To(V, CPos, LPos);
    LPos = CPos;
    AddVec3(CPos, V);
    CVel = V;
    VelMag = LengthVec3(V);
    RExt += Growth;
    Cnt = CPos;
    Str = Growth > 0 && MaxLife > 0 ? float(Life) / float(MaxLife) : 1.0f;
    Anim += 0.025f;
    Life -= 1;
}

void TPhysEffect::Apply(TTetraRBD& Body) {
    if (Owner && Body.RootRB == Owner) return;
    const float S = std::min(std::sqrt(std::max(Body.IMass, 0.0f)), 1.0f);
    const float Reach = 1.5f * RExt;
    const float VelSq = VelMag * VelMag;
    for (int I = 0; I < 4; ++I) {
        TA3f& P = Body.CrPoint[I];
        TA3f D;
        SubVec3To(D, P, Cnt);
        if (LengthSqVec3(D) > Reach * Reach) return;   // the rest are not pushed, the body not woken
        TA3f V;
        SubVec3To(V, P, Body.PrPoint[I]);
        // A still effect has no direction to push along: only the outward push is left.
        const float A = VelSq > 0 ? 2 * VelMag - DotVec3(V, CVel) / VelSq : 0.0f;
        if (A < 0) continue;   // the point already outruns the effect
        ScaleVec3(D, 0.005f * S);
        MAddVec3(D, CVel, Str * A * S * 0.015f);
        AddVec3(P, D);
        Body.accum_delta += LengthVec3(D);
    }
    Body.Wake(256);
}

void TPhysEffect::GetTransform(float Factor) {
    LerpVec3To(VPos, LPos, CPos, Factor);
    TA3x3f Basis;
    TA3f Dir = Direction;
    NormaliseVec3(Dir);
    BasisFromDir(Basis, Dir);
    TA4x3f M{Basis[0], Basis[1], Basis[2], VPos};
    Mat4x3ToMat4x4(TrnMat, M);
}
