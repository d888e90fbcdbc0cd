// Dynamics: the collision solver. A body collides through its collision spheres; the other side is
// always a triangle mesh with collision queries (LM_Mesh.h, accelerated by its kd-tree when it has
// one): an environment mesh, or the mesh node of the other body. Each sphere is swept from where it
// was at the end of the previous step to where it is now, in the other side's local frame. For free
// bodies (no links: boxes, balls, barrels) the contacts the queries report for all of a body's
// spheres are gathered first and then resolved together, as one rigid move of each body (pushes
// that never pull, with friction that sticks or slides), so the order of the spheres does not
// matter. A body held by links (a limb, a held weapon, a hinged door) does not turn about its own
// middle: each of its contacts is corrected at once by moving its points through the contact's
// tetra weights, which its links then carry through its hierarchy. A sticking contact that holds
// the body up leaves a resting contact; the contacts of a pair give an impact sound or, for a
// hard-impact pair, HardImpact on both bodies; the less wakeful body of a colliding pair is woken.
//
// The contract with the mesh queries (the callbacks below are bound to SphereSweepColProc and
// SphereColProc of the mesh):
// - every call gets a point on the face, the vector that moves the sphere's centre out of the face
//   (for a crossing: from the sweep's old end back to the contact), both in the mesh's local frame,
//   and the face index;
// - the callback may rewrite the sweep record it was called for: the sweep goes on from SO along
//   the unit RD for RI1 (and RDR = 1 / RD), and the static query's sphere is the record's SO and
//   Rds (SweepSphereOf), so moving SO moves the sphere. The queries re-read the record for every
//   face; a kd-tree tests only the faces it gathered for the record as it was when the query began.
// The solver rewrites the sweep toward the sphere's corrected centre after each contact (when
// gathering, the bodies move only once every sphere is tested), so a fast sphere stops at the first
// face it meets instead of passing through (no tunnelling).
//
// Faults are kept out rather than caught: bodies are checked when initialised (LM_Dynamics.h),
// a body pair whose second body has no mesh node with collision faces is skipped, and each mesh's
// collision faces are checked once per build of its face block (CheckMeshFaces) before the solver
// first uses them: a face whose cached corners are not the mesh's current positions is reported
// and the faces are rebuilt.
//
// Threads: the simulation thread only. The fields are scratch state of the pair being solved; one
// solver per simulation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "physics/bodies/LM_Dynamics.h"
#include "scene/meshes/LM_Mesh.h"

// Checks that every collision face's corners are the mesh's current positions (through the face
// indices and the position map). Each wrong corner is reported (kind MK_Error, caption "Error",
// "Face integrity compromised: " + the mesh's name); when any was, the faces and bounds are rebuilt.
// A kd-tree still walking an older face block is built again. Returns the number of wrong corners.
int32_t CheckMeshFaces(TMesh& Mesh);

// Tetra weights kept within [-0.5, 1.5] (each in turn, from the sum of the others), so a contact
// found outside the tetrahedron does not lever its far corners about.
void ClampTetraWeights(TA4f& W);
// Divides the weights by the largest magnitude among them; returns 1 / that magnitude.
float NormaliseTetraWeights(TA4f& W);

// A loose object: a free body (no links hold it: a box, a barrel, a dropped item) that is not a
// part of a character's body. The faster settling of the contact sweeps, the lower share of the
// overlap passes and the box test of the pair search are theirs; the parts of characters (even
// lying apart) keep the responses their motion was tuned on.
bool IsLooseObject(const TTetraRBD& B);
// Whether a point of the body moves more than a unit a step (in its last step or this one).
bool MovingFast(const TTetraRBD& B);

// Puts the body's points back into its authored shape (the rotation nearest to its matrix, about the
// mean of its points): the corrections of a step, made point by point through tetra weights, leave
// the tetrahedron a little squashed, and a squashed box sinks into what it rests on.
void MakeBodyRigid(TTetraRBD& B);

// A contact an overlap test kept (TCollisionSolver::TRelaxCache), in the mesh's frame: the face
// point and the unit direction out of the face, and the tested sphere.
struct TKeptContact {
    TA3f X{}, U{};
    int32_t Sphere = 0;
};

class TCollisionSolver {
public:
    TCollisionSolver();

    // -- Pairs and meshes (simulation thread) --
    // Body pair: RBa the lighter body, RBb the one whose node is the mesh tested against.
    void SolveRBRBCols3(TTetraRBD& RBa, TTetraRBD& RBb);
    // Body against an environment mesh (placed by its WrlMat).
    void SolveRBEGCols2(TTetraRBD& Body, TMesh& EnvMesh);
    // -- Overlap left after the collision pass (simulation thread) --
    // Spheres of RBa still inside RBb's mesh at their current places (a static test, no sweep, no
    // friction, no contacts or impacts) are pushed out, as rigid bodies part:
    // each body moves and turns by how easily it gives at the contact (its mass and its inertia
    // about the mean of its points), ShareA and ShareB scaling how freely RBa and RBb give (0 holds
    // a body where it is). The part of a push that stops the two closing in on each other this step
    // changes their speed, as any collision does; the rest only takes back overlap they already
    // had, and moves their previous points with them, so that part gives no speed (a position
    // correction, not a bounce). The contacts of all spheres are found first and taken back
    // together, each by its share, with friction that holds the surfaces against sliding as far as
    // the push allows. A contact shallower than a fiftieth of a unit is left as it is, unless one
    // of the bodies moves more than a unit a step (in its last step or this one). True when
    // anything was pushed.
    //
    // Cache (optional, one per pair and way, kept by the caller for the passes of one step): the
    // first test runs the mesh queries with every sphere widened by RelaxCacheMargin and keeps what
    // they met (the face point and the direction out, in the mesh's frame); the later tests take
    // each contact's depth again from where the sphere now stands against the kept point and
    // direction, and query the mesh again only once the tested body has moved more than the margin
    // against the mesh since (a face farther than the margin cannot have come into reach before).
    // The overlap passes move bodies by little, and the queries were most of their cost.
    struct TRelaxCache {
        TA4x3f Trn = IdentityMat4x3;   // RBa's frame into the mesh's when the contacts were found
        TA3f Mid{};                    // the middle of RBa's spheres (its own frame)
        float Reach = 0;               // how far a sphere's centre lies from Mid at most
        int32_t First = -1, Count = 0; // the kept contacts in the pool; First < 0: none found yet
        const std::vector<TSphere>* Spheres = nullptr;   // RBa's spheres when they were found
    };
    bool RelaxRBRBCols(TTetraRBD& RBa, TTetraRBD& RBb, float ShareA, float ShareB, TRelaxCache* Cache = nullptr);
    // The same for a body against an environment mesh (the mesh never moves).
    bool RelaxRBEGCols(TTetraRBD& Body, TMesh& EnvMesh, TRelaxCache* Cache = nullptr);
    // Where the bodies of the coming overlap passes stood as the step began (their previous
    // points, before the passes move them): friction holds contacts against sliding from there.
    // Also takes each body's mesh and checks its faces once for all the passes: call it again
    // before the passes of every step.
    // Pool holds the contacts the caches keep (the caller's: a cache and its contacts may outlive
    // the step); the solver appends to it while the passes run.
    void BeginRelax(std::span<const PTetraRBD> Bodies, std::vector<TKeptContact>& Pool);
    // Wakes the pair when they come within 2 units of each other.
    void WakeTouchingRBDs(TTetraRBD& RBa, TTetraRBD& RBb);
    bool RBDsTouching(TTetraRBD& RBa, TTetraRBD& RBb);

    // -- The callbacks bound to the mesh queries (see the head of the file) --
    void GetRBRBCol3M(const TA3f& Q, const TA3f& N, int32_t Fi);
    void GetRBEGCol2(const TA3f& Q, const TA3f& N, int32_t Fi);
    // The same when the contacts are gathered and resolved together (free bodies).
    void GetRBRBGather(const TA3f& Q, const TA3f& N, int32_t Fi);
    void GetRBEGGather(const TA3f& Q, const TA3f& N, int32_t Fi);
    void GetRBsTouching(const TA3f& Q, const TA3f& N, int32_t Fi);
    void GetRBRBRelax(const TA3f& Q, const TA3f& N, int32_t Fi);
    void GetRBEGRelax(const TA3f& Q, const TA3f& N, int32_t Fi);
    void GetRelaxKept(const TA3f& Q, const TA3f& N, int32_t Fi);   // filling a relax cache

    // -- Scratch state of the pair being solved (read by tests) --
    TMesh* Mesh = nullptr;
    PTetraRBD RB1 = nullptr, RB2 = nullptr;
    int32_t si = 0;
    TSphereSweepData SweepData{};
    TA4x3f TrnMat = IdentityMat4x3;   // RB1's frame into the mesh's
    TA4x3f MeshMat = IdentityMat4x3;  // the mesh's frame into the world (environment meshes)
    float Frict_Coeff = 0;
    TA3f ImpactCol{}, ImpactVel{}, ImpactPos{};
    int32_t Impacts = 0;
    float ImpactMaxV = 0;
    float OrgSweepLen = 0;
    float SweepLen = 0;               // RI1 as the solver last set it: a query that shortened it met a face
    bool Collided = false;
    bool GetImpact = false;
    bool Sweep = false;
    float RelaxShare[2] = {0, 0};     // how freely the two bodies give to a push while relaxing
    float Slop = 0;                   // while relaxing: contacts no deeper are left as they are
    bool Relaxed = false;             // the last relax pushed something
    // The collision pass gathers the contacts of all of a body's spheres against one mesh before it
    // moves anything, then resolves them together as one rigid move of each body: corrected one after
    // another, the spheres tested first turned and shifted the body for the rest, so a box or a ball
    // landing flat skidded the same way (toward the end of its sphere list) every time.
    struct TGatheredContact {
        TA3f Q{}, U{};             // world point and unit push on RB1
        float Depth = 0;           // how far RB1 must move along U there, from where it stands
        TA4f WA{}, WB{};           // tetra weights of Q on RB1 and RB2 (resting contacts)
    };
    std::vector<TGatheredContact> Gathered;
    bool Gathering = false;        // the pass being solved gathers (both sides free bodies)

private:
    // The mesh node of a body, with checked collision faces; null when it has none.
    TMesh* BodyMesh(TTetraRBD& Body);
    bool FacesChecked(TMesh& M);
    // Sweeps or tests sphere S (RB1's frame) from Prev to Trn (into the mesh's frame), with Proc.
    void TestSphere(const TSphere& S, const TA4x3f& Prev, const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc);
    // Tests every sphere of RB1 against Mesh with Proc (TrnMat set, Prev the previous frame into the
    // mesh's). Gathering, the contacts are only collected; otherwise each one moved the bodies, and
    // the frame into the mesh is taken again from where they stand. True when any sphere met it.
    bool TestSpheres(const TA4x3f& Prev, const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc);
    // The sweep's unit direction along D (of length Len > 0) and its reciprocals.
    void SetSweepDirection(const TA3f& D, float Len);
    // After a contact: the sweep (or the static sphere) goes on toward C, the tested sphere's
    // corrected centre (mesh frame), and the sphere counts as having met the mesh. Gathering, the
    // bodies have not moved (SphereEnd); otherwise the centre is read from where the contact moved
    // them.
    void ResumeToward(const TA3f& C);
    void ResumeAfterContact();
    void ResumeFromMovedBodies();
    bool TouchTest(TTetraRBD& RBa, TTetraRBD& RBb, float Margin, bool StopAtFirst);
    // Moves the spheres of RB1 still in Mesh out of it at their current places (TrnMat set), from
    // the queries (Cache null) or from the cache's contacts.
    void RelaxSpheres(const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc, TRelaxCache* Cache);
    // Every sphere of RB1 within Margin of Mesh through Proc, each with its radius widened by Margin.
    void QuerySpheres(const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc, float Margin);
    // Whether RB1 has moved against the mesh by less than the margin since the cache was filled.
    bool CacheHolds(const TRelaxCache& Cache) const;
    void FillCache(TRelaxCache& Cache, const TBoundingVol2& Local, float MeshExt);
    // The cache's contacts at the spheres' current places, into Found.
    void FindCachedContacts(const TRelaxCache& Cache, const TA4x3f& MeshToWorld);
    std::vector<TKeptContact>* Kept = nullptr;   // the caches' contacts (BeginRelax's pool)
    // Records a contact the static query reported (mesh frame) for RelaxSpheres.
    void FindContact(const TA3f& Q, const TA3f& N, const TA4x3f& MeshToWorld);
    struct TFoundContact {
        TA3f Q{}, U{};            // world point and unit push
        float Depth = 0;
        // Solving them together: the arms from each body's middle, the turn a unit push along U
        // gives each body, how far the contact parts for such a push, and the push found.
        TA3f ArmA{}, ArmB{}, TurnA{}, TurnB{};
        float KN = 0, Push = 0;
    };
    std::vector<TFoundContact> Found;
    // What the overlap passes read of each of their bodies again and again, taken once in
    // BeginRelax: its matrix as the step began and its mesh (faces checked, null when it has none).
    // By the body's index in its sector (ColHandle.I); Body tells a slot that is not this body's.
    struct TRelaxBody {
        const TTetraRBD* Body = nullptr;
        TA4x3f Start = IdentityMat4x3;
        TMesh* Mesh = nullptr;
    };
    std::vector<TRelaxBody> StepStart;
    const TRelaxBody* RelaxBodyOf(const TTetraRBD& B) const;
    // Environment meshes whose faces the overlap passes of this step checked already.
    std::vector<const TMesh*> RelaxEnvChecked;
    // A body's frames for the motion of its points: into the body, its matrix at its previous
    // points and as the step began.
    struct TPointMotion {
        TA4x3f Into = IdentityMat4x3, Prev = IdentityMat4x3, Start = IdentityMat4x3;
        // Q's displacement this step and since the step began.
        void At(const TA3f& Q, TA3f& Step, TA3f& SinceStart) const;
    };
    TPointMotion MotionOf(const TTetraRBD& B) const;
    size_t FoundFrom = 0;         // the first contact of the sphere being tested

    TA3f SphereEnd{};              // mesh frame: the tested sphere's centre, corrected by its contacts so far
    TA3f SpherePush{};             // mesh frame: the sum of those corrections
    // Records a contact the query reported (mesh frame) and lets the query go on from the corrected
    // centre; null when it asks nothing new of the body.
    const TGatheredContact* GatherContact(const TA3f& Q, const TA3f& N, const TA4x3f& MeshToWorld);
    // Moves RB1 (and RB2, when given) so that every gathered contact is out of the mesh, with
    // friction against the contacts' sliding this step, and leaves resting contacts where they stick.
    void ResolveGathered(TTetraRBD& A, TTetraRBD* B);
    struct TResolveRow {
        TA3f S{};          // the contact's sliding this step (RB1's point against RB2's)
        float KN = 0;      // how far the contact parts for a unit push along U
        float Push = 0;    // the push so far
        TA3f Drag{};       // the friction so far
        // Fixed while the sweeps run, so worked out once: the arms from each body's middle to the
        // contact, the turn a unit push along U gives each body, and the contact's response matrix
        // (how far it parts along T for a unit push along T is T.K.T, both bodies together).
        TA3f ArmA{}, ArmB{}, TurnA{}, TurnB{};
        std::array<TA3f, 3> K{};
    };
    std::vector<TResolveRow> ResolveRows;   // kept between pairs: no allocation per pair

    // Face blocks already checked, by address; the weak reference tells a block that was freed and
    // whose address came back for a new one.
    std::unordered_map<const TACFace*, std::weak_ptr<TACFace>> Checked;
};
