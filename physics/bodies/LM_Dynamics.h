// Dynamics: the environment bodies integrate against (TDynamicsEnv), the base of soft simulated
// objects (TSimObject), the base of physical effects that push bodies (TPhysEffect), and the engine's
// rigid body, TTetraRBD: four mass points at the corners of a tetrahedron fixed in the body's frame,
// moved by Verlet integration, held rigid by six edge constraints, linked to other bodies or to
// nodes, resting on up to three contacts, sleeping when still and sounding its impacts. The body's
// matrix is derived from its four points every step. The collision solver that corrects the points
// lives in LM_Dynamics_Solver.h.
//
// Units: positions in scene units (centimetres: gravity is 980.665 units/s^2); every per-step value
// (drag, gravity, velocity thresholds) is derived from the per-second parameters for one step.
//
// Bad data: a body is checked once, when it is initialised (Initialise), and refused with a message
// naming its node: zero, negative or non-finite mass, non-finite or flat (no volume) authored points,
// more than MaxColSpheres collision spheres or a sphere without a finite positive radius, a link to
// itself. A refused body is never integrated (Integrate does nothing without PS_Initialised), so bad
// data cannot spread NaN through the simulation. Links and spheres are also checked as they are
// added. A body whose points become NaN later (pushed by a mesh with bad positions, say) is put
// back to its last good points, reported and taken out of the simulation at its next step.
//
// Ownership: a body is the physics controller of its node, which owns it (T3DNode::PhysObj); the
// body borrows its node, its environment, its linked bodies and nodes. The collision spheres are
// shared by an instance master and its instances (held by a shared pointer).
//
// Threads: everything runs on the simulation thread, except GetTransform (main thread, under the
// simulation's node lock), which reads only OlPoint and PrPoint.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/nodes/LM_SceneNodes.h"

struct TSoundSet;
using PSoundSet = TSoundSet*;
class TTetraRBD;
class TMesh;
using PTetraRBD = TTetraRBD*;

// ====================================================================================================
// Dynamics environment
// ====================================================================================================

// The simulation's step: 80 steps a second (the simulation clock advances 12 ms a step).
constexpr float SimStepRate = 80.0f;

// Per-second values as authored.
struct TDynamicsEnvParams {
    float Drag = 0.426f;          // fraction of velocity a moving body keeps per second
    float RDrag = 0.25f;          // the same for a resting body
    float SDrag = 0.05f;          // the same for a body near standstill
    TA3f Gravity{0, -980.665f, 0};   // units per second squared
    float RestingVelocity = 40;   // units per second: above it a body moves
    float StaticVelocity = 20;    // above it (up to RestingVelocity) a body rests; else it is static
};

// The normal environment's defaults are TDynamicsEnvParams'; the placement environment has no drag
// (multiplier 0: a placed body stops every step) and no gravity.
TDynamicsEnvParams PlacementEnvParams();

class TDynamicsEnv {
public:
    // Derives the per-step values from Params at Rate steps a second: drag^(1/Rate) (0 for a drag
    // of 0 or below), gravity / Rate^2, thresholds (v / Rate)^2.
    void UpdateParams(float Rate = SimStepRate);
    // Gravity per step for each of the four points (the body is not consulted).
    void GetForces(const TTetraRBD& Body, std::array<TA3f, 4>& Forces) const;

    float Drag = 0, RDrag = 0, SDrag = 0;   // velocity multipliers per step
    TA3f Gravity{};                         // displacement added per step
    float RestingVelocity = 0;              // thresholds on a point's squared displacement per step
    float StaticVelocity = 0;
    TDynamicsEnvParams Params;
};
using PDynamicsEnv = TDynamicsEnv*;

// ====================================================================================================
// Soft simulated objects (particle systems, tendrils, cloth derive from it)
// ====================================================================================================

enum : uint32_t {
    PCF_EnvCollisions = 0x10000,    // soft object: SolveEnvCollision is called with meshes near it
    PCF_RBDCollisions = 0x20000,    // soft object: SolveRBDCollision is called with bodies near it
    PCF_RigidBody = 0x10000000,
    PCF_SoftObject = 0x20000000,
};

class TSimObject : public TPhysicsController {
public:
    TSimObject() { PCFlags |= PCF_SoftObject; }
    // Called once when the object joins a sector uninitialised (the sector sets Env first); the
    // object sets PS_Initialised itself.
    virtual void Initialise() = 0;
    virtual void SolveEnvCollision(TMesh& Mesh) = 0;
    virtual void SolveRBDCollision(TTetraRBD& Body) = 0;

    PDynamicsEnv Env = nullptr;   // borrowed: the simulation's
    TA3f SOCnt{};                 // bounding sphere in sector coordinates, kept current every step
    float SOExt = 0;
};

// ====================================================================================================
// Physical effects (the force blast derives from it)
// ====================================================================================================

class TPhysEffect {
public:
    virtual ~TPhysEffect() = default;
    // Keeps its velocity (no drag, no gravity), grows, fades with its life, counts its life down.
    virtual void Integrate();
    // Pushes the body's points away from Cnt and along the effect's motion, then wakes it; a body
    // of Owner's hierarchy is never pushed. A point 1.5 RExt or further from Cnt ends the push
    // there: the later points are not pushed and the body is not woken.
    virtual void Apply(TTetraRBD& Body);
    // Drawing position and matrix between the last two steps (main thread).
    virtual void GetTransform(float Factor);
    virtual void Render() {}      // every effect draws itself; the base draws nothing

    TA3f Cnt{};                   // region acted on (sector coordinates)
    float RExt = 0;
    TA3f CPos{}, LPos{};          // current and last position
    int32_t Life = 0, MaxLife = 0;   // steps; the sector frees the effect at Life 0
    PTetraRBD Owner = nullptr;    // borrowed: the root body never pushed
    int32_t Mode = 0;
    float GParam0 = 0, GParam1 = 0;
    float Str = 1;                // strength, 0 to 1
    float Growth = 0;             // radius growth per step
    float Anim = 0;
    TA4x3f WrlMat = IdentityMat4x3;
    TA4x4f TrnMat = IdentityMat4x4;
    TA3f CVel{};                  // velocity per step
    float VelMag = 0;
    TA3f Direction{0, 0, 1};
    TA3f VPos{};
};

// ====================================================================================================
// Rigid body records
// ====================================================================================================

// Link flags.
enum : uint32_t {
    LF_Disabled = 0x1,
    LF_Body = 0x2,                // the other side is a TTetraRBD
    LF_Slider = 0x4,              // slides along Axs
    LF_SetUp = 0x10,              // made by AddLink; not copied into instances
    LF_HorizontalPull = 0x200,    // horizontal pull toward the anchor with a speed limit
    LF_NoAxisRestrict = 0x400,    // with LF_AxisRestrict: no restriction
    LF_AxisRestrict = 0x800,      // 80 % of the correction along Axs is removed
};

struct TRBLink {
    TA4f LCs{};                   // anchor on this body (tetra weights)
    TA4f RCs{};                   // other body's tetra weights (LF_Body) or a point of the linked node
    float Dst = 0;                // slack length; a slider's slide length
    float Fric = 0;               // smoothing of PDst; a slider's draw toward its slide point
    float PDst = 0;               // smoothed distance; a slider's position 0..1
    PTetraRBD RBody = nullptr;    // borrowed: the other body (LF_Body)
    P3DNode RNode = nullptr;      // borrowed: the linked node (no LF_Body)
    uint32_t Flags = 0;
    float Str = 0;                // pull strength per step (node links)
    TA3f Axs{};                   // slide or restricted axis, in the linked node's frame
};

// Resting-contact flags.
enum : uint32_t { RC_Body = 0x2 };

struct TRestingContact {
    TA4f CLcl{};                  // contact on this body (tetra weights)
    TA4f CRem{};                  // other body's tetra weights (RC_Body) or a world point
    TA3f Nrml{};
    float Strn = 0;               // holding strength
    PTetraRBD RBody = nullptr;    // borrowed: the other body (RC_Body)
    const TMesh* RMesh = nullptr; // borrowed: the environment mesh (otherwise)
    uint32_t Flags = 0;
};

// PCFlags bits of a body (besides PCF_RigidBody).
enum : uint32_t {
    PCF_HardImpactA = 0x100,      // impact classes: one of each in a pair is a hard impact
    PCF_HardImpactB = 0x200,
    PCF_ImpactSound = 0x400,
    PCF_PathObstacle = 0x8000,    // the node's geometry has GF_PathObstacle
    // A character's body part (both bits) meets the other parts of its own body only while it
    // and they keep PCF_SelfCollide: the body clears it on feet, hands and forearms, whose
    // spheres sit inside their neighbours' at every bent joint and would push the joint apart.
    PCF_BodyPartKind = 0x12000000,
    PCF_SelfCollide = 0x00800000,
};

// PCState bits of a body.
enum : uint32_t {
    PS_Asleep = 0x1,
    PS_Suspended = 0x2,
    PS_NoCollisions = 0x8,
    PS_Initialised = 0x10,
    PS_Held = 0x100,              // points frozen at their previous positions every step
    PS_Removed = 0x1000,          // fell out of the world
};

// Environment collision bits: a mesh's EColBits against a body's EnvColBits; the two meet only while
// they share no bit.
enum : uint32_t {
    ECB_Level = 0x1,              // every mesh's by default: a body with it (the game's bodies) meets
                                  // no level mesh, nor any mesh of a gridded sector's cells
    ECB_Floor = 0x10,             // set by the sector: a floor (OF_FloorMesh, or flat and level)
    ECB_MultiCell = 0x80000000,   // set by the sector: filed in more than one cell of a gridded sector
};

// GeomFlag of a geometry whose body is an obstacle to path finding (the sector hands it to the path
// finder; its body carries PCF_PathObstacle).
enum : uint32_t { GF_PathObstacle = 0x100 };

// NodeFlag / ObjFlag bits a body gives its node.
enum : uint32_t {
    NF_PlacedByBody = 0x8000000,
    OF_RigidBodyNode = 0x10,
};

constexpr int32_t MaxColSpheres = 512;   // every producer of collision spheres keeps to it
constexpr float WorldFloorY = -5000;     // a root body whose point 0 falls below it leaves the scene
// Steps a body placed anew (set up as it joins a simulation) stays awake. It joins at rest, without
// velocity: in three steps gravity takes one that nothing holds up past the static speed, and from
// then on it wakes itself as it falls; one that rests on something loses 2 a step and sleeps again
// after 16 steps. (Joining asleep would leave a body placed in the air hanging there.)
constexpr int32_t PlacedWakeSteps = 32;

using TColSpheres = std::vector<TSphere>;

// ====================================================================================================
// TTetraRBD
// ====================================================================================================

class TTetraRBD : public TPhysicsController {
public:
    TTetraRBD();
    ~TTetraRBD() override = default;

    // -- Set-up (main thread while the node is built, or the simulation thread) --
    // The authored shape: IDPoint and everything derived from it (edge lengths, TetraM, the mid
    // axis), then SetTransform(World). For bodies without a node; SetObject calls it.
    void SetShape(const TA4x3f& Points, const TA4x3f& World);
    // Binds the body to its node (flags, PhysObj := this) and places it at the node's world matrix.
    // The node takes ownership of the body.
    static PTetraRBD Attach(P3DNode Node, std::unique_ptr<TTetraRBD> Body);
    void SetObject(P3DNode Node) override;
    // Points := IDPoint x M with no velocity (all three point sets equal).
    virtual void SetTransform(const TA4x3f& M);
    // The collision spheres (node frame); refused, reported, above MaxColSpheres or with a sphere
    // that has no finite positive radius or centre. Updates the shell (UpdateShell).
    bool SetColSpheres(std::span<const TSphere> Spheres);
    // Local bounds, the shell around the spheres and its tetra weights.
    void UpdateShell();
    // A link to another body (Body) or to a node (Node); anchors in the bodies' and node's frames.
    // Refused, reported, for a link to itself or to nothing.
    bool AddLink(PTetraRBD Body, P3DNode Node, const TA3f& LocalAnchor, float Strength, float Distance,
                 const TA3f& RemoteAnchor);
    // Authored links (LCs and RCs holding points of the node's and the parent's frames) turned into
    // working links: anchors scaled by Scale, the remote one placed by the node's local translation;
    // onto ParentBody's tetrahedron when there is one, else onto ParentNode.
    void InitBodyLinks(PTetraRBD ParentBody, P3DNode ParentNode);
    // IMass := Volume / Density; with an impact sound of several variants, its gain and pitch
    // factors. Refuses (reported) a density that is not finite and positive.
    bool InitBodyMaterial(float Density, PSoundSet Sound);
    // ColSound := Sound; with several variants, PCF_ImpactSound and the gain and pitch factors of
    // the current mass (a lighter body sounds quieter and higher).
    void SetImpactSound(PSoundSet Sound);
    // Checks the body (see the head of the file) and joins it to Env: PS_Initialised, the collision
    // priority from the mass (100 / IMass, held to its 16 bits), awake for 256 steps unless already
    // awake. False, reported, nothing changed, when the body is refused.
    virtual bool Initialise(TDynamicsEnv& NewEnv);
    // Called on the top body of a linked hierarchy once it and every body below it have joined
    // (their own Initialise has run): set-up that reads or writes the whole tree belongs here, as
    // the parts below the top join after it and would overwrite what it gave them.
    virtual void HierarchyJoined() {}
    // A body for an instance of the node: the master's shape, mass, collision data and authored
    // links (working ones turned back), read under SimNodeLock (the master may be in a simulation).
    std::unique_ptr<TPhysicsController> CreateInstance() override;
    // Collision bits of a hierarchy of linked bodies (called on a body with linked children).
    void AssignColBits();
    // Makes Child a linked child of this body (hierarchy bookkeeping for Wake, Sleep, SolveConstraints).
    void AddLinkedChild(PTetraRBD Child);

    // -- The step (simulation thread) --
    void Integrate() override { Integrate(SimStep + 1); }
    virtual void Integrate(int32_t Step);
    virtual void SolveConstraints();
    virtual void SolveAllConstraints();
    virtual void SolveContacts();
    virtual void RootRBIntegrate() {}
    virtual void CheckSectorMigration() {}
    // RestCount 1: the body falls asleep (true). Otherwise nothing (false).
    virtual bool EndStaticStep();
    virtual void HardImpact(PTetraRBD Other, const TA3f& Col, const TA3f& Pos, const TA3f& Vel) {}
    // An impact of Speed with a body or mesh of class OtherClass: the impact sound, throttled.
    virtual void Impact(uint32_t OtherClass, float Speed);
    virtual void PartCollisions() {}
    void SolveLocalConstraints();
    void FixInvert();
    void Wake(int32_t Count);
    void Sleep(int32_t Count);
    // The point of weights W moves by Delta (point i by Delta x W[i]); with MakeRigid, a rigidity
    // pass once the corrections since the last one add up to more than 0.1.
    void SatisfyDelta(const TA3f& Delta, const TA4f& W, bool MakeRigid);
    TA3f GetVelocity(const TA4f& W) const;
    // A new resting contact at W; null when there are MaxCntcts or one lies within 0.4 (squared
    // weight distance) of W.
    TRestingContact* AddContact(const TA4f& W);
    // OutMat, OCnt and SpCnt from the current points.
    void UpdateBounds();
    // The box around the collision spheres (radii included) in the body's frame: its centre and
    // half extents, made from ColSp on first use after the spheres changed (it follows ColSp
    // however the spheres were given, a copy of another body's included). Zero for no spheres.
    struct TSphereBox {
        TA3f Cnt{}, Ext{};
    };
    const TSphereBox& SphereBox() const;
    void ShiftCoords(const TA3f& Shift) override;
    void GetTransform(float Factor) override;   // main thread

    // -- Shape and points --
    TA4x3f IDPoint{};             // node frame, as authored
    std::array<float, 6> Cnstrnt{};    // rest length of each edge
    std::array<float, 6> PCnstrnt{};   // squared length of each edge across the mid axis
    TA4f PrtMass{1, 1, 1, 1};     // per-point correction weight
    TA4x3f CrPoint{}, PrPoint{}, OlPoint{};   // current, previous and old points (world)
    TA4x4f TetraM{};              // inverse of [IDPoint | 1]
    float IMass = 1;              // inverse mass
    float RMass = 1;              // inverse mass splitting link corrections
    std::vector<TRBLink> Link;
    TA4x3f PrtVel{};              // each point's displacement in the last step
    TA4x3f AvgVel{};              // each point's running average displacement

    // -- Collision shell --
    std::shared_ptr<const TColSpheres> ColSp;   // shared with instances; null = none
    TA4f SpCoef{};                // tetra weights of SpCnt
    TA3f SpCnt{};                 // world centre of the sphere around all spheres
    float SpExt = 0;
    TA3f OLCnt{};                 // local bounds centre
    TA3f OCnt{};                  // world bounds: centre, radius, half-extents, body matrix
    float OExt = 0;
    TA3f OBExt{};
    TA4x3f OutMat = IdentityMat4x3;
    TA4x3f PrvMat = IdentityMat4x3;

    // SphereBox's cache, and the spheres it was made from (whose block it keeps from being
    // reused, so a new block at the old address is never taken for them).
    mutable TSphereBox SpBox;
    mutable std::weak_ptr<const TColSpheres> SpBoxOf;

    // -- Contacts and state --
    int32_t RCntcts = 0;
    std::array<TRestingContact, 3> RCntct{};
    float Friction = 0.75f;
    float Scale = 1;
    float MaxVel = 0;             // largest squared point displacement of the last step
    PDynamicsEnv Env = nullptr;   // borrowed
    PTetraRBD RootRB = this, ParentRB = this;   // borrowed
    // Borrowed: the root of the tree this body was taken out of while it lies apart from it (null
    // otherwise). Bodies lying apart from one tree still meet as parts of that tree.
    PTetraRBD ApartFrom = nullptr;
    std::vector<PTetraRBD> LinkRBD;   // borrowed: linked child bodies
    bool HierarchyLock = false;   // a linked child: waking it wakes its root
    int32_t cnstr_itrs = 2;
    float accum_delta = 0;
    int32_t RestCount = 0;
    int32_t MaxRest = 2;
    float Strength = 0.35f;
    int32_t ImpactCount = 0;
    int32_t MaxCntcts = 3;
    uint32_t ColBits = 0, GColBits = 0, EnvColBits = 0;
    uint32_t ColSimStep = 0;
    uint32_t ColSoundTime = 0;    // game clock (ms): no impact sound before
    PSoundSet ColSound = nullptr; // borrowed from the sound-set cache
    float ColGain = 1, ColPitch = 1;
    float Volume = 0;
    TA3f TetraAxExt{};            // 1 / squared rest lengths of edge (0,1), edge (2,3), mid axis
    TA3f TetraAxErr{};
    float InvertSign = -1;        // sign of the authored shape's a . (b x c) (see FixInvert)

protected:
    // What an instance shares with its master (CreateInstance of this class and of derived ones).
    void CopyInstanceData(TTetraRBD& Into) const;

private:
    void Refuse(const std::string& Why) const;
    bool ValidShape(std::string& Why) const;
};

// -- Tetrahedron helpers -------------------------------------------------------------------------
// The affine matrix mapping IDPoint onto Points: row i, column j = sum_k TetraM[i][k] Points[k][j].
void TetraToMatrix(TA4x3f& Out, const TA4x3f& Points, const TA4x4f& TetraM);
// Points[i] += Delta x W[i].
void AddTetraDelta(TA4x3f& Points, const TA3f& Delta, const TA4f& W);
// The point named by tetra weights on a point set.
TA3f TetraPoint(const TA4x3f& Points, const TA4f& W);
// A working link of Body (made by InitBodyLinks) as it was authored: its anchors as points of the
// body's frame and of its parent's frame less Pivot (the body node's place there), PDst cleared.
TRBLink AuthoredLink(const TTetraRBD& Body, const TRBLink& L, const TA3f& Pivot);
// Inverse of a general affine 4x3 matrix (rows 0-2 the linear part); identity when singular.
TA4x3f& InvertAffine4x3(TA4x3f& R, const TA4x3f& M);
// The impact sound's gain and pitch for a body of inverse mass IMass hit at Speed (above 0.5).
void ImpactSoundLevels(float Speed, float IMass, float& Gain, float& Pitch);
// The game clock (ms) as the calling thread sees it: on a thread stepping a simulation, the time
// of the step it runs; elsewhere the main loop's game time (which only the main thread writes).
// Impact sounds are throttled by it.
uint32_t BodyGameTime();
// The message caption and text of a refused body: "Rigid body <name> refused: <why>".
std::string BodyName(const TTetraRBD& Body);
