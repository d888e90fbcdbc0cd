// Particle systems: the soft simulated object behind every particle effect (blood, fire, smoke,
// sparks, dissolve, portal). A system owns a fixed ring of particles, one or more emitters and the
// per-step parameters derived from a descriptor. Effect builders fill a TParticleSysDescriptor,
// bind a node (SetObject) and call Configure; the sector initialises and steps it.
//
// Time: the simulation runs 80 steps a second; every per-step parameter is derived from the
// descriptor's per-second values with that factor.
//
// Threads: Integrate, AddParticle and the collision operations run on the simulation thread and
// alone touch the ring. The collision passes run without the simulation's node lock and a step is
// only complete once they are done, so the drawing side (GetTransform, Snapshot: main thread) never
// reads the ring: at the start of each step the simulation thread publishes the live particles of
// the step just completed, oldest first, under the system's DrawLock, and the drawing side copies
// from there. Drawing is one step behind, as it is for rigid bodies.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/LMA_Environment.h"
#include "physics/bodies/LM_Dynamics.h"
#include "render/effects/LM_ParticleDraw.h"

class TGeometry;
class TLightSource;

// Option bits (TParticleSysDescriptor::Options, TParticleSystem::Options).
enum : uint32_t {
    PO_SprayMask = 0x3,           // = 1: random start direction inside the emitter frame
    PO_Spray = 0x1,
    PO_RandomLife = 0x4,
    PO_OneShot = 0x10,            // stops emitting when the ring first wraps; node removed when empty
    PO_Timed = 0x20,              // stops emitting at SpawnStopTime; node removed when empty
    PO_LocalFrame = 0x40,
    PO_StreakForward = 0x80,
    PO_ColourMask = 0x300,        // vertex colour modes 1..3
    PO_ColourCycle = 0x200,       // in a descriptor: ColCycle becomes CycleCols
    PO_RandomOrient = 0x400,      // 8 texture orientations
    PO_RandomAtlas = 0x800,       // 32 atlas variants
    PO_Upright = 0x1000,
    PO_RandomSize = 0x2000,
    PO_Linked = 0x40000,          // set by Initialise: the node's parent carries a rigid body
    PO_FastTurnover = 0x80000,
    PO_SoundBySpeed = 0x2000000,
    PO_WidePitch = 0x4000000,
    PO_RenderModeShift = 28,
};

// Render modes (Options >> 28).
enum : uint32_t { PRM_Billboards = 0, PRM_Growing = 1, PRM_Streaks = 4 };
// The option bits of a render mode and of a vertex colour mode (1..3, PO_ColourMask).
constexpr uint32_t PO_RenderMode(uint32_t Mode) { return Mode << PO_RenderModeShift; }
constexpr uint32_t PO_ColourMode(uint32_t Mode) { return Mode << 8; }

// PSState bits.
enum : uint32_t {
    PSS_NotWrapped = 0x2,
    PSS_FirstFrame = 0x4,
    PSS_NodeRemoved = 0x10,
    PSS_LightRamp = 0x20,
    PSS_SoundBySpeed = 0x2000000,
    PSS_Initial = 0x26,
};

constexpr uint32_t ParticleSysPCFlags = 0xA0020000;

// A colour cycle list: byte 0 of the first four holds the count n; then n + 1 (or more) colours of
// four bytes R, G, B, A. Built-in constant data, shared, never copied.
using PColourCycle = const uint8_t*;

struct TParticleSysDescriptor {
    int32_t SpawnRate = 0;        // particles per second per emitter
    float Lifetime = 0;           // seconds
    float BaseSize = 0;           // half-size, world units
    float BaseVelocity = 0;       // units per second
    float Drag = 0;               // fraction of velocity kept per second; 0 or less = none
    float Growth = 0;
    float Spread = 0;             // radius of the horizontal start disc
    float Spray = 0;
    float Gravity = 0;            // multiplier of the environment's per-step gravity
    float Converge = 0;           // per-step pull of x and z toward the node
    int32_t SystemMax = 0;        // ring size; below 1 = derived
    uint32_t Options = 0;
    PColourCycle ColCycle = nullptr;
    std::array<float, 6> LgtCol{};   // colour (3), multiplier, range, flicker
    const char* Sound = "";
    float SoundGain = 0;
    int32_t SpawnMax = 0;         // expected live particles; below 1 = derived
    float Damage = 0;
};

struct TEmitter {
    TA4x3f EMat = IdentityMat4x3; // frame: X, Y, Z rows and origin
    float EVel = 0;               // extra start speed along the frame's Y axis, units per step
    int32_t EMax = -1;            // particles still to emit; -1 unlimited; 0 inactive
    const TA4x3f* LnkMat = nullptr;   // borrowed: carries EMat; null = EMat is world space
    TA3f PPos{};                  // last world position of the origin
    TA3f PVel{};                  // velocity per step
};

struct TParticle {
    TA3f CPos{};                  // current position
    TA3f LPos{};                  // position one step earlier (velocity = CPos - LPos)
};

// What the drawing side takes of one live particle (the geometry's input).
using TDrawnParticle = TParticleDrawItem;

// The largest ring a system may have: its geometry holds four vertices a slot and must stay within
// the reach of 32-bit indices with room to spare; a larger request is cut to it and reported.
constexpr int32_t MaxParticleRing = 1 << 20;

class TSector;

class TParticleSystem : public TSimObject {
public:
    TParticleSystem();
    // Gives back the looping sound's source and its buffer.
    ~TParticleSystem() override;

    // -- Set-up (builder, before the system joins a sector) --
    void SetObject(P3DNode Node) override;
    void Configure(const TParticleSysDescriptor& Desc);
    void GenEmitters(int32_t Count, float Spread);
    void ResetTransform();
    // Moves the system's node, with its particles (world positions, untouched), under To and appends
    // it there; the sector it left is marked, so its next validation lets go of the node there.
    // Main thread, as any change of the scene's tree. False (nothing moved) when the system has no
    // node, the node is there already, or To refuses it (To is the node or one of its children).
    bool MigrateToSector(TSector& To);

    // -- The step (simulation thread) --
    void Initialise() override;
    void Integrate() override { Integrate(SimStep + 1); }
    virtual void Integrate(int32_t Step);
    virtual void IntegrateParticles(int32_t First, int32_t Last);
    virtual TParticle& AddParticle(TEmitter& E);
    void SolveEnvCollision(TMesh& Mesh) override;
    void SolveRBDCollision(TTetraRBD& Body) override;

    // -- Drawing side (main thread) --
    void GetTransform(float Lrp) override;
    // Copies every live particle, oldest first, placed Lrp between its last two steps.
    void Snapshot(float Lrp, std::vector<TDrawnParticle>& Out) const;
    // The option bits as of the last completed step (Initialise adds the linked bit on the
    // simulation thread).
    uint32_t DrawnOptions() const;
    // Builders: the node's child light whose strength the system drives (main thread, before the
    // system joins a sector).
    void AttachLight(TLightSource* L);

    // -- Queries (simulation thread, or a test stepping by hand) --
    int32_t LiveCount() const;
    int32_t RingSize() const { return MaxPrtcls + 1; }

    // -- Fields --
    TA3f SBExt{};
    uint32_t Options = 0;
    int32_t Oldest = 0, Newest = 0;
    int32_t MaxPrtcls = 0;
    std::vector<TParticle> Prtcl;
    std::vector<int32_t> Life;
    std::vector<float> PSize;
    float PrtclSize = 0, PrtclGrowth = 0, PrtclSpread = 0, PrtclSpray = 0, PrtclVel = 0, PrtclDrag = 1,
          PrtclRds = 0, PrtclGrav = 0, PrtclCnvrg = 0;
    int32_t PrtclLife = 0;
    float PrtclSoft = 0.5f;
    uint32_t SystemAge = 0;
    float SpawnDelay = 0, SpawnTimer = 0;
    float SystemScale = 1;
    std::vector<TEmitter> Emitter;
    std::vector<uint16_t> TexIndx;
    PColourCycle CycleCols = nullptr;
    uint32_t SystemID = 0;
    int32_t SpawnMax = 0;
    float SpawnAvg = 0;
    uint32_t SpawnStopTime = 0;   // simulation time (ms) at which a timed system stops
    PTetraRBD LnkRB = nullptr;    // borrowed: the body the system rides on
    TA4f LnkCs{};
    TA3f SpwnVel{}, SourcePos{}, SourceVel{};
    float VelMag = 0, VelMag2 = 0;
    TA4x3f ColMat = IdentityMat4x3;
    uint32_t PSState = PSS_Initial;
    float PrtDmg = 0;
    int32_t NumCols = 0;
    bool Spawning = false;
    int32_t NodeRemovals = 0;     // times the system asked its scene to remove its node
    float DrawLrp = 1;            // main thread: the factor of the last GetTransform, for drawing

    // -- Light: a child light of the node (set by builders, borrowed) whose strength follows the
    // live count and flickers. The flicker runs on the simulation thread; GetTransform applies it.
    TLightSource* Light = nullptr;
    float LgtMul = 0, LgtPls = 0;     // strength and flicker amount (descriptor)
    float LgtMulDir = 0, LgtMulOfs = 0, RSdwSoft = 1;   // simulation thread
    float BSdwSoft = 1;               // the light's shadow softness at Initialise
    TA3f ILgtPos{};
    TGeometry* LnkGeom = nullptr;     // borrowed: the parent geometry whose glow follows the light
    bool LightRamp = true;            // main thread: the light has not yet reached full strength

    // -- Sound: a looping source of the current audio environment, taken at Initialise when the
    // descriptor names a sound; gain and pitch wander a little each drawn frame (main thread).
    TSoundBufferRef SoundBuf;
    PSoundSource SoundSrc = nullptr;
    float SndGain = 0;                // base gain
    float SrcGain = 0, SrcPitch = 1;  // main thread: what the source was last given

protected:
    // A live particle as published for drawing.
    struct TPublished {
        TParticle P;
        int32_t Life = 0;
        int32_t Slot = 0;
        uint16_t Tex = 0;
    };
    void Publish();               // simulation thread: the completed step for the drawing side
    mutable std::mutex DrawLock;  // guards the fields below
    std::vector<TPublished> Published;   // sized for the whole ring at Initialise
    TA3f PubCnt{}, PubBExt{};
    float PubExt = 0;
    float PubSpawnAvg = 0, PubLgtMulOfs = 0, PubRSdwSoft = 1;
    float PubSpeedGain = -1;      // the gain from the source's speed; below 0 = none
    uint32_t PubOptions = 0;
    TAudioEnvironment* SoundEnv = nullptr;   // the source's environment (set with SoundSrc)
    float SpeedGain = -1;         // simulation thread: published as PubSpeedGain
    bool FirstDrawn = false;      // main thread: GetTransform has run once

    int32_t Next(int32_t I) const { return I >= MaxPrtcls ? 0 : I + 1; }
    // Calls Fn(slot) for each live slot, oldest first.
    template <class F>
    void ForLive(F&& Fn) const {
        for (int32_t I = Oldest; I != Newest; I = Next(I)) Fn(I);
    }
    void DistanceDecay();
    void LightFlicker();
    void ApplyLight(float SpawnAvgNow, float Ofs, float RSoft);
    void ApplySound(float SpeedGain, float SpawnAvgNow);
    void UpdateBV();
    void RemoveNode();
    void SolvePrtCollisions(TMesh& Mesh);
    TA3f NodeOrigin() const;
};
