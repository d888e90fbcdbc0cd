// Blood: one spray system per game scene whose emitters are switched on at wounds, and the list of
// weapons that have drawn blood (drawn with a decal that spreads from the tip toward the hilt as the
// blood grows).
//
// Threads: AddSpray and AddWepBlood run on the simulation thread during the body step, like the
// spray system's own step. The weapon slots are written there (and by the equipment code) and read
// by the decal pass on the main thread: every slot operation takes the weapon list's lock, since a
// new slot may move the whole list while the decal pass reads it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "physics/soft/LM_Particles.h"
#include "render/effects/LM_EffectPrograms.h"

// The spray system's built-in descriptor: short streaks, alpha fading out with age.
TParticleSysDescriptor BloodSprayDescriptor();

class TBloodSprays : public TParticleSystem {
public:
    TBloodSprays();
    // Configures the system from the blood descriptor with its default emitter switched off: only
    // wounds emit.
    void ConfigureBlood();
    // Blood never collides: it is gone long before it could reach a floor.
    void SolveEnvCollision(TMesh&) override {}
    void SolveRBDCollision(TTetraRBD&) override {}

    // Starts a burst at a wound at Pos spraying along Dir. The burst rides on LnkMat (the wounded
    // body's matrix, borrowed: it must outlive the burst; null = world space) and emits
    // round(Size x 0.3) particles at the system's rate. An emitter whose burst has run out is
    // reused before a new one is added. Returns the emitter's index.
    int32_t AddSpray(const TA3f& Pos, const TA3f& Dir, const TA4x3f* LnkMat, float Size);
    // Ends every burst (emitters switched off, their bodies let go) and retires the live
    // particles: the wounds' bodies are about to be freed. Only while no simulation steps the
    // system (its sector let go of it).
    void StopBursts();
};

struct TBloodyWeapon {
    const void* WepObj = nullptr;   // borrowed: the weapon's mesh; null = free slot
    float BldLvl = 0;             // blood carried, 0..1
    float BldBas = 0;             // texture v of the weapon's top
    float BldMax = 0;             // scale of the blood's reach
    uint32_t Flags = 0;
};

enum : uint32_t {
    BWF_NoDecal = 0x1,            // the weapon has no top above its origin: nothing to slide up
};

class TWeaponBlood {
public:
    // Registers a weapon whose highest point along its own y axis is Top. Returns its id (slot + 1).
    int32_t AddWeapon(const void* Mesh, float Top);
    void RemoveWeapon(int32_t Id);
    // Level += Amount, kept within 0..1. Unknown ids are ignored.
    void AddWepBlood(int32_t Id, float Amount);
    void Reset();
    // The decal's vertex-program parameter for a slot (environment 0 of BloodDecalVP): the texture
    // coordinate of a weapon vertex (x, y) is u = P[0] x + P[1], v = P[2] y + P[3]. False when the
    // slot draws no decal.
    bool DecalParam(int32_t Id, TA4f& P) const;

    // Guarded by Lock; a test stepping by hand may read them directly.
    int32_t BldWeps = 0;
    std::vector<TBloodyWeapon> BldWep;
    mutable std::mutex Lock;
};
