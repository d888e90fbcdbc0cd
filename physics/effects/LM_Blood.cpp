#include "physics/effects/LM_Blood.h"

#include <algorithm>
#include <cmath>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"

namespace {

// Count 3, then the colours from death to birth (only alpha changes).
constexpr uint8_t BloodColours[] = {3, 0, 0, 0,
                                    255, 255, 255, 0,   255, 255, 255, 128, 255, 255, 255, 180,
                                    255, 255, 255, 255, 255, 255, 255, 128};

} // namespace

TParticleSysDescriptor BloodSprayDescriptor() {
    TParticleSysDescriptor D;
    D.SpawnRate = 40;
    D.Lifetime = 0.75f;
    D.BaseSize = 24;
    D.BaseVelocity = 48;
    D.Drag = 0.95f;
    D.Growth = 0.5f;
    D.Spray = 0.25f;
    D.Gravity = 0.25f;
    D.SystemMax = 512;
    D.Options = PO_RenderMode(PRM_Streaks) | PO_RandomSize | PO_RandomAtlas | PO_ColourMode(2) | PO_StreakForward | PO_Spray;
    D.ColCycle = BloodColours;
    return D;
}

// A particle system's kind, tested against neither bodies nor meshes.
TBloodSprays::TBloodSprays() { PCFlags = ParticleSysPCFlags & ~uint32_t(PCF_RBDCollisions); }

void TBloodSprays::ConfigureBlood() {
    Configure(BloodSprayDescriptor());
    for (TEmitter& E : Emitter) E.EMax = 0;
}

int32_t TBloodSprays::AddSpray(const TA3f& Pos, const TA3f& Dir, const TA4x3f* LnkMat, float Size) {
    auto It = std::find_if(Emitter.begin(), Emitter.end(), [](const TEmitter& E) { return E.EMax == 0; });
    if (It == Emitter.end()) {
        Emitter.emplace_back();
        It = Emitter.end() - 1;
    }
    TEmitter& E = *It;
    E.EMax = std::max(0, int32_t(std::lround(Size * 0.3f)));
    TA4x3f& M = E.EMat;
    M[3] = Pos;
    M[1] = Dir;
    NormaliseVec3(M[1]);
    // A wound pointing straight along z has no x row from the cross product: any x across it does.
    const TA3f Z{0, 0, 1};
    CrossVec3To(M[0], M[1], Z);
    if (DotVec3(M[0], M[0]) < 1e-12f) M[0] = {1, 0, 0};
    NormaliseVec3(M[0]);
    CrossVec3To(M[2], M[0], M[1]);
    E.PPos = Pos;
    E.PVel = {};
    E.LnkMat = LnkMat;
    // Stored in the body's frame: every later emission starts where the wound is then.
    if (LnkMat) MulMat4x3InvSafe(E.EMat, *LnkMat, E.EMat);
    return int32_t(It - Emitter.begin());
}

void TBloodSprays::StopBursts() {
    for (TEmitter& E : Emitter) {
        E.EMax = 0;
        E.LnkMat = nullptr;
    }
    Oldest = Newest;
}

void TWeaponBlood::Reset() {
    std::scoped_lock L(Lock);
    BldWeps = 0;
}

int32_t TWeaponBlood::AddWeapon(const void* Mesh, float Top) {
    std::scoped_lock L(Lock);
    int32_t I = 0;
    while (I < BldWeps && BldWep[size_t(I)].WepObj) ++I;
    if (I == BldWeps) {
        ++BldWeps;
        if (BldWep.size() < size_t(BldWeps)) BldWep.resize(size_t(BldWeps));
    }
    TBloodyWeapon& W = BldWep[size_t(I)];
    W = {};
    W.WepObj = Mesh;
    // The reach scale is sqrt(120 / top): a weapon whose top is not above its origin (a flat or
    // inverted mesh) has no blade to climb, so it keeps its slot but never draws a decal.
    if (Top > 0 && std::isfinite(Top)) {
        W.BldBas = Top * 0.0125f;
        W.BldMax = std::sqrt(120 / Top);
    } else {
        W.Flags = BWF_NoDecal;
    }
    return I + 1;
}

void TWeaponBlood::RemoveWeapon(int32_t Id) {
    std::scoped_lock L(Lock);
    if (Id < 1 || Id > BldWeps) return;
    TBloodyWeapon& W = BldWep[size_t(Id - 1)];
    W.WepObj = nullptr;
    W.BldLvl = 0;
    W.BldBas = 0;
}

void TWeaponBlood::AddWepBlood(int32_t Id, float Amount) {
    std::scoped_lock L(Lock);
    if (Id < 1 || Id > BldWeps || !std::isfinite(Amount)) return;
    float& Lvl = BldWep[size_t(Id - 1)].BldLvl;
    Lvl = std::clamp(Lvl + Amount, 0.0f, 1.0f);
}

bool TWeaponBlood::DecalParam(int32_t Id, TA4f& P) const {
    std::scoped_lock L(Lock);
    if (Id < 1 || Id > BldWeps) return false;
    const TBloodyWeapon& W = BldWep[size_t(Id - 1)];
    if (!W.WepObj || W.BldLvl <= 0.01f || (W.Flags & BWF_NoDecal)) return false;
    const float S = std::sqrt(W.BldLvl);
    P = {0.025f, -0.5f, 0.0125f, -(1 - S * W.BldMax) * W.BldBas};
    return true;
}
