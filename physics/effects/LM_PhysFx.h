// Spell and level effects: the force blast (a sphere that charges, flies pushing bodies, and
// fades), the dissolve (a body turned into a cloud of sparks that drift outward and die) and the
// portal (a standing arch of sparks).
//
// Threads: everything here runs on the simulation thread, except the blast's drawing values
// (main thread, as for every physics effect).
#pragma once

#include <cstdint>

#include "core/maths/LM_Random.h"
#include "physics/soft/LM_Particles.h"
#include "scene/world/LM_Lights.h"

class TScene;

// -- Force blast ---------------------------------------------------------------------------------

enum : int32_t { FBM_Charging = 1, FBM_Flying = 2, FBM_Fading = 3 };

class TForceBlast : public TPhysEffect {
public:
    // Takes the charge hum ("forcechrg" of the sound package) and a looping source for it from the
    // current audio environment; without either the blast is silent.
    TForceBlast();
    // Gives the hum's source and buffer back (a blast freed while it still hums).
    ~TForceBlast() override;
    TForceBlast(const TForceBlast&) = delete;
    TForceBlast& operator=(const TForceBlast&) = delete;
    // Phase changes. A charge starts at rest; a launch is Launch then Blast. Charge adds the
    // blast's light to Scene (null: the scene of the simulation being stepped).
    void Charge(TScene* Scene = nullptr);
    void Blast() { Mode = FBM_Flying; }
    // Fades out over at most 32 steps; a blast that has barely started (Anim below 1/16) ends at
    // its next step.
    void Fade();
    // The usual launch values: along Aim at 10 units a step for 32 steps, growing 7.5 a step.
    void Launch(const TA3f& Aim);
    // The step; at the end of its life the blast takes its light out of the scene.
    void Integrate() override;
    // Main thread: the drawn placement, the drawing's opacity and light strength for the phase,
    // and the light's colour and place from them.
    void GetTransform(float Factor) override;
    // Main thread, inside the frame's effect pass (the sector's matrix pushed): the glowing sphere,
    // its brightness the opacity GetTransform left, stretched along its flight while flying and
    // scrolling its texture with Anim. A blast with no opacity left adds nothing and is not drawn.
    void Render() override;

    float uofs = RandomF(), vofs = RandomF();   // texture offsets, fixed at creation
    float VExt = 0;               // drawn radius
    float EfctOp = 0, LightOp = 0;   // main thread: drawing opacity and light strength
    TAmbientLight AmbLgt;         // the light the blast adds to its scene
    TScene* LightScene = nullptr; // borrowed: where AmbLgt was added
    // The charge hum's gain and pitch: they rise while charging and the gain falls in the other
    // phases; the hum ends (ChrgOn false) once the gain is below 0.01.
    bool ChrgOn = false;
    float ChrgGain = 0, ChrgPitch = 0;
    // The hum's source (null without one, or once given back when the hum ended) and buffer; the
    // simulation thread alone uses them after creation.
    PSoundSource ChrgSnd = nullptr;
    TSoundBufferRef ChrgBuf;

private:
    TAudioEnvironment* ChrgEnv = nullptr;
};

// The sphere, shader, texture and programs every blast draws with, made on the first draw: released
// with the context current (the renderer's end; tests between their contexts).
void ReleaseForceBlastDrawing();

// -- Dissolve ------------------------------------------------------------------------------------

TParticleSysDescriptor DissolveDescriptor();

class TDispDissolve : public TParticleSystem {
public:
    // Configures the system from the dissolve descriptor with its emitter off: every spark comes
    // from SpawnParts.
    void ConfigureDissolve();
    // Fills the ring with sparks over the body's box (and its linked bodies' boxes), each point of
    // a grid of roughly 6-unit cells with probability 2/5, drifting away from Centre; stops when the
    // ring is full. The system then removes itself once every spark is dead.
    void SpawnParts(const TTetraRBD& Body, const TA3f& Centre);
    float CntDelta = -0.015f;     // factor of the outward push of each spark

private:
    void SpawnObjParts(const TTetraRBD& Body, const TA3f& Centre);
};

// -- Portal --------------------------------------------------------------------------------------

TParticleSysDescriptor PortalDescriptor();

class TPortalEffect : public TParticleSystem {
public:
    // Places a spark on the arch about the node; the emitter's frame is not used. A full ring adds
    // nothing (the sparks alive keep their slots) and the returned particle is a scratch one.
    TParticle& AddParticle(TEmitter& E) override;

private:
    TParticle Scratch;
};
