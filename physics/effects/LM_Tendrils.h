// Electric tendrils: lightning drawn as ribbons. An emitter owns a fixed pool of tendrils, each a
// chain of points that grows from an origin, wanders, loses energy along its length, sprouts forks
// at its points, drops points that bunch up, and can strike the body of a character that comes near.
// Three builders use it: the glow of an item with an electric ability, the short burst of an
// electric hit, and the standing arc of a level object whose record asks for one.
//
// Sizes: every buffer is allocated by Configure. The ribbon mesh is indexed with 16-bit indices, so
// the pool and the points per tendril are held to what those can reach (MaxRibbonVertices); a
// larger request, which a level object's record can make, is cut to it and reported once.
//
// Threads: Integrate and SolveRBDCollision run on the simulation thread (the sector's step holds the
// simulation's node lock for Integrate, not for the collision pass); GetTransform runs on the main
// thread inside the simulation's interpolation pass and builds the ribbon mesh that RenderGeom (main
// thread, renderer's pass) draws. The tendrils are guarded by the emitter's own lock where the two
// threads meet (Integrate, a strike's new fork, GetTransform); the shock itself is given without it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/LMA_Environment.h"
#include "core/maths/LM_Vectors.h"
#include "physics/bodies/LM_Dynamics.h"

class TGeometry;
class TLightSource;
class TMaterialManager3;
class TScene;
class TVoxelLight;

// A tendril: a run of MaxPoints entries in the emitter's shared buffers.
struct TTendril {
    const TA3f* Org = nullptr;    // the point it grows from (emitter origin, node origin, a parent's point)
    int32_t Pts = 0;              // points in use; 0 = a free slot
    TA3f* Pt = nullptr;           // current points; Pt[0] follows Org
    TA3f* Pp = nullptr;           // previous points
    TTendril** Fork = nullptr;    // per point: the fork that starts there, or null
    float Energy = 0;             // 0..1: the tendril may be Round(MaxPoints x Energy) points long
    float TexPos = 0;             // texture coordinate at the root
    int32_t Life = 0;             // steps until it starts to fade; -1 = no limit
};

// PCFlags of an emitter: a soft object tested against bodies.
constexpr uint32_t TendrilEmitterPCFlags = 0x21120000;
// State bits of an emitter (TTendrilEmitter::State).
enum : uint32_t { TES_RemoveWhenEmpty = 0x1 };   // the node is removed once no point is left
// The ribbon mesh's 16-bit indices reach this many vertices; each tendril needs 4 MaxPoints + 4.
constexpr int32_t MaxRibbonVertices = 65536;
// A tendril has at least two points (its energy loss per point divides by MaxPoints - 1) and at
// most this many.
constexpr int32_t MinTendrilPoints = 2, MaxTendrilPoints = 1024;

// SysFlags bits.
enum : uint32_t {
    TSF_MainPath = 0x4,           // a main path runs to Target
    TSF_FrontOfPlane = 0x10,      // points stay in front of the node's plane across its Z axis
};

// The shock a tendril gives the body part it struck: the characters' module installs it (without
// it tendrils strike nothing). IsCharacterPart says whether Part belongs to a character's body;
// Shock shocks that body from From (sector coordinates) with Strength.
struct TTendrilStrikeHooks {
    std::function<bool(const TTetraRBD& Part)> IsCharacterPart;
    std::function<void(TTetraRBD& Part, const TA3f& From, float Strength)> Shock;
};
TTendrilStrikeHooks& TendrilStrikeHooks();

class TTendrilEmitter : public TSimObject {
public:
    TTendrilEmitter();
    ~TTendrilEmitter() override;

    // -- Set-up (builder, before the emitter joins a sector) --
    // The pool of MaxT tendrils of MaxP points at Scale (points 4 Scale apart, ribbons 2 Scale
    // wide), every buffer allocated; tendril 0 a permanent two-point stub at the origin along x. Counts the ribbon mesh's
    // indices cannot reach, or that no tendril can be drawn with, are held to the nearest that can
    // (reported once); a scale that is not finite and positive becomes 1 (reported).
    void Configure(int32_t MaxT, int32_t MaxP, float Scale);
    // Binds Node: it carries the emitter and its first part draws the ribbons.
    void SetObject(P3DNode Node) override;

    // -- The step (simulation thread) --
    void Initialise() override;
    void Integrate() override;
    void SolveEnvCollision(TMesh&) override {}
    void SolveRBDCollision(TTetraRBD& Body) override;
    void Disable() override;
    void TransformModified() override;

    // -- Drawing side (main thread) --
    void GetTransform(float Lrp) override;
    // The part's render procedure: the ribbons GetTransform built, with the depth bias of effects.
    void RenderGeom();

    // -- The pool --
    TTendril* AddTendril();                   // the first free slot, or null
    void RemoveTendril(TTendril& T);          // it and every fork below it freed
    TTendril* AddRandomTendril();             // from Origin in a random direction; null without a slot
    // A fork at point Pi (at least 1) of Ti aimed at Body's centre; nothing without a free slot.
    TTendril* AddTargetedTendril(TTendril& Ti, int32_t Pi, const TTetraRBD& Body);
    int32_t FreeSlots() const;
    // Checks the pool's bookkeeping (tests): every fork pointer names a used slot of the pool and
    // lies below its tendril's point count, every used tendril's points are finite and within its
    // run. Empty when sound, else what is wrong.
    std::string CheckPool() const;

    // The ribbon mesh as last built (main thread).
    int32_t RibbonVertices() const { return Vrts; }
    int32_t RibbonTriangles() const { return Tris; }
    const std::vector<std::array<uint16_t, 3>>& RibbonIndices() const { return Tri; }
    const std::vector<TA3f>& RibbonPositions() const { return Vrt; }
    const std::vector<std::array<uint8_t, 4>>& RibbonColours() const { return VCol; }

    // -- Fields --
    int32_t MaxTendrils = 0;
    TA3f Origin{}, Target{};
    int32_t MaxPoints = 0;
    std::vector<TTendril> Tendril;
    float TendrilStepLen = 0, TendrilWidth = 0;
    float Decay = 0, MinEnergy = 0;
    float TexOfsL = 0, TexOfsC = 0, TexOfsV = 0;
    TSoundBufferRef SoundBuf;
    PSoundSource SoundSrc = nullptr;
    float SndGain = 0, RGain = 1, RPitch = 1;
    float VrtScale = 1;
    int32_t TotalPoints = 0;
    TA3f AvgPos{}, SBExt{};
    uint32_t SysFlags = 0;
    float SysScale = 1;
    TLightSource* Light = nullptr;   // borrowed: a child of the node
    float LgtMul = 0;
    TVoxelLight* AmbLight = nullptr; // borrowed: a child of the node
    float RLgtMul = 1;
    const TTetraRBD* ColRB = nullptr;
    uint32_t State = 0;           // TES_ bits
    TTendril* MainPath = nullptr;
    float TargetDist = 0;
    bool Collided = false, RandSpawn = false;
    int32_t NodeRemovals = 0;     // times the emitter asked its scene to remove its node

private:
    void StepStructure(TTendril& T, float R);
    void Promote(TTendril& T, int32_t I, TTendril& F, float FEnergy);
    void RemoveFork(TTendril& T, int32_t I);
    void StepMotion(TTendril& T, float R, float Floor, const TA3f& N, float C);
    void UpdateDimensions();
    bool WorldSpace() const;
    TA3f RandomDir() const;
    void AddRibbon(const TTendril& T, const TA3f& V, float Lrp);

    std::vector<TA3f> PtBuf, PpBuf, SwpBuf, SwpPp;
    std::vector<TTendril*> ForkBuf, SwpFork;
    // The ribbon mesh (main thread).
    std::vector<std::array<uint16_t, 3>> Tri;
    int32_t Tris = 0, Vrts = 0;
    std::vector<TA3f> Vrt;
    std::vector<TA2f> Tex;
    std::vector<std::array<uint8_t, 4>> VCol;
    TAudioEnvironment* SoundEnv = nullptr;
    mutable std::mutex Lock;      // the tendrils, between the simulation thread and the drawing side
};

// -- Builders (main thread) ---------------------------------------------------------------------------

inline constexpr const char* ElecMaterial = "_ElecMat01";
std::vector<uint8_t> ElecMatRecord();

// The glow of an item with an electric ability: a short-lived stub, random tendrils, a small blue
// ambient light, no body strikes. The caller places the node on the item.
std::unique_ptr<TGeometry> CreateElecItemEffect(TScene& Scene);
// The short burst of an electric hit: seven tendrils that fade within about 30 steps; the node is
// removed at the first drawn frame after the last one died.
std::unique_ptr<TGeometry> CreateElecHitEffect(TScene& Scene);

// What a level object's record asks of its arc: scale S (thousandths), reach R, tendril count C
// (0: 10) and flags F (bits 8 up: SysFlags). The object signals read them from the object's record
// (ReadElecNodeParams, LM_ObjectSignals.h).
struct TElecNodeParams {
    uint16_t Scale = 0, Reach = 0, Count = 0, Flags = 0;
};
// The standing arc of a level object: an emitter child of Node in world space, rooted at the node's
// origin, its light a shadow-casting child; bodies that come near are struck. Returns the emitter's
// node (a child of Node).
TGeometry* CreateElecNodeEffect(T3DNode& Node, const TElecNodeParams& P, TMaterialManager3* Materials);
// The emitter a node made by these builders carries; null for any other node.
TTendrilEmitter* NodeTendrils(const T3DNode* Node);
// The drawing state every emitter shares (the ribbons' program), made on the first draw: released
// with the context current (the renderer's end; tests between their contexts).
void ReleaseTendrilDrawing();
