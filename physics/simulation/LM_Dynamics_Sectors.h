// Simulation sectors: the simulation side of one scene sector. A TSimSector holds the rigid bodies,
// soft objects, collision meshes and physical effects whose nodes live in its sector and runs one
// step over them in a fixed order: effects, bodies, soft objects, then collisions (body pairs,
// environment meshes, soft objects), then rest or resting contacts. In a gridded sector (a grid
// level or a terrain) bodies and meshes are also filed in 600 x 600 unit cells so that pairs are
// only looked for in a 3 x 3 cell neighbourhood; otherwise every pair of bodies is tested.
//
// Requests: the main thread never touches a sector's lists. It sets request bits (atomic, so two
// threads setting and clearing bits never lose one) and queues appended nodes in the append buffer
// (under SimAppendLock); the simulation thread applies both between steps.
//
// Ownership: a sector is the physics controller of its sector node (the node owns it). It borrows
// its bodies, soft objects and meshes (their nodes own them) and owns its effects. The cell grid
// belongs to the simulation (TSimGrid); sectors borrow it.
//
// Threads: the step, ProcessAppendBuffer, RemoveNodes, RemoveNodesBySect and Reset2 run on the
// simulation thread; QueueAppendNodes and Request on any thread. SimNodeLock is held by the
// simulation thread while it changes the lists and while a step moves the point sets along
// (effects, integration, filing, and the overlap passes, which move previous points too), and by the
// main thread while it interpolates for drawing, so drawing never reads points a step is rewriting.
// The collision passes, the costly part, run without it: drawing reads only the point sets they
// leave alone and the list of bodies to draw (Drawn), which the step publishes under the lock as it
// ends. The mesh and soft-object passes hold SimEnvLock instead, under which the main thread's
// validation writes node matrices.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "physics/bodies/LM_Dynamics.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/bodies/LM_Dynamics_Solver.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Sectors.h"

class TAbstractPathFinder;
class TSimulation;

// -- Request bits (TSimSector::Requests) --------------------------------------------------------------
enum : uint32_t {
    SR_DropLeft = 0x10000,        // drop entries whose nodes left this sector
    SR_Reset = 0x20000,           // the scene was cleared
    SR_Deleted = 0x80000,         // the sector was deleted: reset, then leave the simulation
    SR_Append = 0x100000,         // nodes wait in the append buffer
    SR_DropWorld = 0x200000,      // drop entries whose nodes moved to the world sector
    SR_DropTemp = 0x400000,       // drop entries whose nodes moved to the scene's temporary sector
};

// A sector node with either bit is gridded.
enum : uint32_t { OF_GridSector = 0x2000000, OF_TerrainSector = 0x4000000 };
// Mesh ObjFlag: a floor (environment bit 4).
enum : uint32_t { OF_FloorMesh = 0x800000 };   // with OF_CollisionMesh (LM_Mesh.h)

constexpr float SimCellSize = 600;
// A simulation sector holds at most this many bodies: a body's index is 16 bits of its handle.
constexpr int32_t MaxSectorBodies = 65535;

// ====================================================================================================
// The cell grid of a simulation
// ====================================================================================================

// Ext cells in x and z, each the head of a list of mesh entries and a list of bodies. The outer
// ring of cells is the grid's border: bodies are never filed there (their 3 x 3 neighbourhood would
// leave the arrays) and meshes only reach it with the ring added around their box.
struct TSimGrid {
    TA2i Ext{};                         // cells in x and z
    TA2i Cnt{};                         // the scene origin's cell: Ext / 2
    std::vector<TGridEntry*> Env;       // heads (borrowed entries of the meshes)
    std::vector<PPhysicsController> RBD;   // heads (borrowed bodies)
    std::array<int32_t, 9> Ofs{};       // own cell first, then the eight around it

    bool Empty() const { return Ext[0] < 3 || Ext[1] < 3; }
    int32_t Cells() const { return Empty() ? 0 : Ext[0] * Ext[1]; }
    void Resize(TA2i NewExt);           // also clears
    void Clear();
};

// ====================================================================================================
// TSimSector
// ====================================================================================================

// A stamp no list of bodies has had before (any thread).
uint64_t NewBodiesStamp();

class TSimSector : public TPhysicsController {
public:
    TSimSector() = default;
    ~TSimSector() override;

    // -- Set-up (main thread before the thread steps it, or under SimNodeLock) --
    // Binds the sector to its node and to the simulation's environment, solver and grid (Grid may be
    // null: ungridded). Chooses the step: gridded when the node is a gridded sector and the grid has
    // cells (a gridded sector of a scene without a grid steps ungridded). The node's children are
    // appended at once (AppendChildren), or queued for the simulation thread (a running simulation).
    void Bind(TSector& Node, TDynamicsEnv& NewEnv, TCollisionSolver& Solver, TSimGrid* NewGrid,
              bool AppendChildren = true);
    // Recomputes GrdCnt from the sector node's place and the grid, and files every body and mesh
    // again. The grid's cells must have been emptied first (the simulation clears them for all
    // sectors at once), unless the sector is empty.
    void UpdateGrid();
    bool Gridded() const { return IsGridded; }

    // -- Content (simulation thread, under SimNodeLock) --
    void AppendNode(P3DNode Node);            // with its subtree
    // False, reported, when the sector is full; a body the list holds already stays as it is.
    bool AddBody(TTetraRBD& Body);
    bool Holds(const TTetraRBD& Body) const { return Body.ColHandle.I < RBD.size() && RBD[Body.ColHandle.I] == &Body; }
    void AddEnvGridEntry(TMesh& Mesh);
    void RemoveEnvGridEntry(TMesh& Mesh);
    void AddEffect(std::unique_ptr<TPhysEffect> E) { Effect.push_back(std::move(E)); }
    // Entries whose node's sector is no longer this one, nor one of the sectors that share it.
    void RemoveNodes();
    void RemoveNodesBySect(const TSector* S); // entries whose node's sector is S
    void Reset2();                            // empties the lists (nothing freed but effects)

    // -- Requests (any thread) --
    void Request(uint32_t Bits) { Requests.fetch_or(Bits, std::memory_order_acq_rel); }
    void CancelRequests(uint32_t Bits) { Requests.fetch_and(~Bits, std::memory_order_acq_rel); }
    uint32_t PendingRequests() const { return Requests.load(std::memory_order_acquire); }
    // The append hook of the sector node: copies the nodes, marks them in use by the simulation.
    void QueueAppendNodes(std::span<const P3DNode> Nodes);
    // Simulation thread: appends what was queued.
    void ProcessAppendBuffer();
    size_t QueuedNodes() const;

    // -- The step (simulation thread, under SimNodeLock) --
    void Step() { DoSimStep(*this); }
    void StartSimStep();                      // every pair
    void StartSimStepG();                     // pairs and meshes from the 3 x 3 cells

    // -- Queries (simulation thread) --
    void WakeTouchingRBDs(TTetraRBD& Body);
    bool RBDColliding(TTetraRBD& Body);

    // -- Fields --
    // The sectors whose content this one steps besides its own (a simulation whose sectors share
    // its first one: a grid level's rooms); under SimNodeLock.
    std::vector<const TSector*> SharedBy;
    std::vector<PTetraRBD> RBD;               // borrowed, in the order added
    // Changes whenever RBD does (a body added or dropped). Drawn from one count for the process, so
    // no two lists ever share a stamp, not even those of sectors made one after another at one
    // address: what a query keeps about a sector's bodies (the ground probe's candidates) is valid
    // while the stamp is the one it was made with.
    uint64_t BodiesStamp = NewBodiesStamp();
    std::vector<TMesh*> EnvGeom;              // borrowed
    std::vector<TSimObject*> SBD;             // borrowed
    std::vector<std::unique_ptr<TPhysEffect>> Effect;
    TA2i GrdExt{}, GrdCnt{};
    TSimGrid* Grid = nullptr;                 // borrowed: the simulation's
    TSector* Sector = nullptr;                // borrowed: the node
    TSimulation* OwnerSim = nullptr;          // borrowed
    TCollisionSolver* ColSolver = nullptr;    // borrowed
    PDynamicsEnv Env = nullptr;               // borrowed: given to bodies that have none
    TAbstractPathFinder* PathFinder = nullptr;   // borrowed; null when the scene has none
    std::function<void(TSimSector&)> DoSimStep = [](TSimSector& S) { S.StartSimStep(); };
    bool Idle = true;
    // What drawing places (awake bodies and soft objects with the step they were last advanced in),
    // as the last step left them; under SimNodeLock.
    struct TDrawn {
        TPhysicsController* C;
        int32_t Step;
    };
    std::vector<TDrawn> Drawn;
    // Replaces the solver for body pairs when set (pair recorders of tests and benchmarks); the
    // pairs are then left out of the overlap passes too.
    std::function<void(TTetraRBD& Lighter, TTetraRBD& Other)> OnSolvePair;
    // Passes over the pairs and meshes the collision pass met, taking back the overlap it left
    // (see RelaxContacts); the last goes from the ground up. Each pass carries a push about one box
    // up a column: with ten, the upper boxes of a column of eight to ten kept bouncing on what the
    // passes below had not yet taken back, and never slept. The passes end early once one of them
    // pushes nothing (every later test would find the same), so a resting pile pays for the passes
    // it needs, not for this count; the solver leaves contacts shallower than a fiftieth of a unit,
    // or the passes of a large resting pile never found nothing left and ran them all every step.
    int32_t RelaxPasses = 64;
    int32_t RelaxPassesRun = 0;               // how many the last step ran
    // What the last step did, for profiles: the body pairs and body-mesh pairs its collision pass
    // met, and the overlap tests its passes ran (pairs each way, meshes) and how many of them pushed.
    struct TStepCounts {
        int32_t Pairs = 0, Meshes = 0, RelaxTests = 0, RelaxPushes = 0;
    };
    TStepCounts Counts;

private:
    void StepEffects();
    void IntegrateBodies();
    void SolvePair(TTetraRBD& A, TTetraRBD& B);
    // True when the body was solved against the mesh. Moved: how far the body moved this step
    // (StepReach), when the caller knows it.
    bool SolveEnv(TTetraRBD& B, TMesh& M, const float* Moved = nullptr);
    void EndBodies(bool ReportObstacles);
    void RunStep(void (TSimSector::*Body)());
    void StepMotion();                        // effects, integration, filing: under SimNodeLock
    void PublishDrawn();
    void StepBodyPairs();
    void StepBodyPairsG();
    void StepMeshes();
    void StepMeshesG();
    void StepSoftObjects();
    void StepSoftObjectsG();
    void FileBodies();
    void RelaxContacts();
    void MeetWoken();
    int32_t CellOf(const TA3f& P) const;      // -1 outside the grid's inner cells
    void LinkBody(TTetraRBD& B, int32_t Cell);
    void UnlinkBody(TTetraRBD& B);
    void AppendBodyTree(TTetraRBD& Body);
    template <class Drop> void RemoveWhere(Drop&& ShouldDrop);

    std::atomic<uint32_t> Requests{0};
    // What the collision pass of this step met: body pairs (A the lighter) and bodies against
    // meshes (B null, M set).
    struct TMet {
        PTetraRBD A, B;
        TMesh* M;
        uint64_t Clear[2] = {0, 0};   // overlap passes: the bodies' push counts when a test (each way) found nothing
        TCollisionSolver::TRelaxCache Cache[2];   // overlap passes: the contacts each way's test kept
    };
    std::vector<TMet> MetPairs, MetMeshes;
    std::vector<PTetraRBD> Relaxing;          // the bodies of both, once each
    std::vector<PTetraRBD> Colliding;         // the mesh pass's bodies: awake and colliding
    std::vector<float> CollidingMoved;        // and how far each moved this step
    std::vector<float> PairReach;             // the gridded pair pass's StepReach by body (NaN: not yet)
    // The overlap tests' caches of the last step, by pair (A, B, M in that order), with their
    // contacts: a pair that rests keeps them from step to step, and its tests query no mesh until
    // one of its bodies has moved. Valid while the lists of bodies and meshes stay as they were.
    struct TCarried {
        PTetraRBD A, B;
        TMesh* M;
        TCollisionSolver::TRelaxCache Cache[2];
    };
    std::vector<TCarried> Carried;
    std::vector<TKeptContact> RelaxKept;      // their contacts (the solver adds to it)
    uint64_t CarriedStamp = 0;                // BodiesStamp when they were kept
    std::vector<TMesh*> CarriedEnv;           // EnvGeom when they were kept
    void TakeCarried();
    void KeepCarried();
    std::vector<PTetraRBD> Sleepers;          // bodies asleep or suspended as the step began
    std::vector<uint32_t> Pushes;             // overlap passes: pushes per body (by ColHandle.I)
    // A body's box in the pair search, and its sleep and collision state as the search began.
    struct TSpan {
        TA3f Lo, Hi;
        uint32_t I;
        bool Dormant, Off;
    };
    void PairBox(TSpan& S) const;
    std::vector<TSpan> Span;                  // the pair search's boxes, sorted along x; kept between steps
    std::vector<uint64_t> Candidates;         // its pairs: earlier index in the high half
    std::vector<uint64_t> Ordered;            // the same in list order
    std::vector<size_t> BucketEnd;            // ordering them: where each earlier body's pairs end
    std::vector<P3DNode> AppendBuf;           // under SimAppendLock
    bool IsGridded = false;
};

// -- Hierarchies of linked bodies (the character code's helpers; simulation thread) --------------------
// RootRB := Root on the body and, through LinkRBD, every linked descendant.
void SetRootRBTree(TTetraRBD& Body, PTetraRBD Root);
// Clears PS_NoCollisions on the body and every linked descendant.
void EnableLinkedCollisions(TTetraRBD& Body);
// Clears PS_Suspended on the controller of every node of the subtree.
void ResumeNodePhysics(T3DNode& Node);
// Part becomes a linked child of Parent: held by one link from its origin to where its node sits in
// the parent's node, in Parent's hierarchy and collision bits, its node moved under Parent's node
// (under SimNodeLock) unless it is there already.
void AttachMotilePart(TTetraRBD& Part, TTetraRBD& Parent);

// The path finder of a sector (its own, else its scene's); null when neither has one.
TAbstractPathFinder* SectorPathFinder(TSector* Sector);
// How far the centre of a body's spheres moved since the end of the last step (PrvMat).
float StepReach(const TTetraRBD& B);
// Whether A and B meet as parts of one tree: the same root, or both lying apart from one tree.
bool SameTree(const TTetraRBD& A, const TTetraRBD& B);
// The pair test of the step (spheres, boxes both ways, each widened by how far the two moved this
// step, then for two loose objects BodyBoxesApart with a unit's slack; collision bits; B's
// PS_NoCollisions clear).
bool BodiesMayTouch(const TTetraRBD& A, const TTetraRBD& B);
// Whether the two bodies stand apart by more than Slack plus how far both moved this step: their
// boxes (each body's spheres' box and its mesh's box together) are parted along a face normal of
// either.
bool BodyBoxesApart(const TTetraRBD& A, const TTetraRBD& B, float Slack);
// Squared distance from P to the box about C with half extents Ext along the rows of M (0 inside).
float BoxDistSq(const TA3f& P, const TA3f& C, const TA3f& Ext, const TA4x3f& M);
