// A character's body: a tree of scene nodes whose physics controllers are body parts. Every part is
// a rigid body of four points (TTetraRBD) extended to TMotilePart; the root part is the whole
// character, TMotileDynamics, which holds the motor state, the animation state and the link to the
// character record. A TMotileBehaviour drives a body (the base of the NPC AI and of the player).
//
// Handles: the animation set's reference skeleton numbers its animated parts 1 to 18 (the root
// first); a part node's ObjHandle is that handle once the set has assigned them (InitAnimSet), and
// fixes the part's ControllerID (handle - 1), its wound and stability multipliers (MotileHandles)
// and whether it belongs to the lower body (handles below 8: the pelvis and the legs).
//
// The step (QV_MotileStep.cpp): each part integrates by Verlet with the character environment's
// drag, its gravity blended with the controlled motion by its control balance, and pulled toward
// its animated target; the root then runs the body's constraint solver (QV_MotileSolver.cpp): an
// exact pass over every part's tetrahedron edges, a snapshot of the body links, cnstr_itrs
// iterations over the part tree (joints, animated springs, balance points, ground anchors, the
// toes' ground constraint and direction lock, a soft edge pass) and a second exact pass.
//
// Life cycle: a body is assembled (parts made from content chunks or in code, CharDesc set,
// InitAnimSet, InitAnimSetup), then joins a simulation, whose sector initialises every part. A
// body may be destroyed at any point of that: one never assembled (no record, no part table, no
// simulation) is destroyed safely.
//
// Threads: creation, assembly and destruction on the main thread while the body is not simulated;
// the step, the solver and the set-up on joining on the simulation thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "characters/body/QV_AnimSets.h"
#include "characters/body/QV_CharacterRecord.h"
#include "characters/body/QV_MotileAttackState.h"
#include "characters/body/QV_MotileImpactState.h"
#include "characters/body/QV_MotileMotorState.h"
#include "characters/body/QV_MotileTraits.h"
#include "characters/body/QV_TetraWeights.h"
#include "core/names/LM_Events.h"
#include "physics/bodies/LM_Dynamics.h"

class TMotileDynamics;
class TMotilePart;
class TSimulation;
struct TWeaponVals;
struct TShieldVals;
class TScene;
class TAudioEnvironment;
struct TSoundSource;
using PMotileDynamics = TMotileDynamics*;
using PMotilePart = TMotilePart*;

// The sequence set a body plays from (borrowed from the module's animation set).
using PASeqPtr = const TMCSeqSet*;

// ====================================================================================================
// Records
// ====================================================================================================

// A balance point or a ground anchor of a part.
struct TRBBlncPt {
    TA3f lPos{};                  // local position (node frame)
    float Rds = 0;                // horizontal squared radius (balance points)
    TA4f LCs{};                   // tetra weights of lPos in the rest points
    TA3f RPos{};                  // rest world position
    TA3f wPos{};                  // animated position
    TA3f CPos{};                  // current position
    TA3f PPos{};                  // previous position
    uint32_t Status = 0;          // bit 2 planted, bit 8 arrived, bit 0x10 lifted; bits 2-3 state
    float APrg = 0;               // progress of an anchor's approach
    float Str = 1;                // pull strength
    // The legs' IK: the smoothed ground height under a foot anchor, and the foot planner's
    // planned spot of the step (height 0), which a dash step's foot angle reads.
    float GrHgt = 0;
    TA3f NxtPos{};
};
using PRBBlncPt = TRBBlncPt*;
// Status bits of a foot anchor (the foot planner's, QV_MotileLoco.h; the solver sets FA_Held).
enum : uint32_t {
    FA_Planted = 2,
    FA_InFlight = 4,
    FA_Held = 8,
    FA_Unsupported = 0x10,
    FA_TooFar = 0x40,
};
// Every state bit of an anchor's Status (what a reset clears).
constexpr uint32_t FA_StateBits = 0xFFFF;

struct TGroundContraint {
    uint32_t Flags = 0;
    float GHgt = 0;               // lowest height the contact point may reach
    TA4f CnCs{};                  // tetra weights of the contact point
};

struct TBodyVals {
    float WndMul = 1;             // wound multiplier
    float StbMul = 1;             // destabilisation multiplier
};

// One armour layer over a part.
struct TArmourVals {
    float Coverage = 0, Absorption = 0, Slash = 0, Crush = 0, Pierce = 0;
    int32_t Material = 0;         // 0 flesh, 1 cloth, 2 leather, 3 chain, 4 plate, 5 golem stone
};

// A stored pose entry of one animated part: a key record of the animation set (its rotation and
// state word), so a stored pose blends with the keys as they are.
using TPoseKey = TSeqNodeKF;

// A row of the handle table.
struct TMotileHandle {
    float WndMul, StbMul, Foley;
};
constexpr int32_t MotileHandles = 18;
// Row h - 1 for handle h (1 to 18).
extern const std::array<TMotileHandle, MotileHandles> MotileHandleTable;
// Handles below it are the lower body (the pelvis and the legs).
constexpr int32_t LowerBodyHandles = 8;

// -- PCFlags of the parts ------------------------------------------------------------------------------
enum : uint32_t {
    PCF_MotileKindMask = 0xFF000000,
    PCF_MotilePart = 0x12000000,      // kind of a body part
    PCF_MotileRoot = 0x1A000000,      // kind of a body's root
    PCF_BodyPartBits = 0x12000000,    // both bits: a body part, whatever the rest of the kind
    PCF_MotileCollide = 0x00800000,   // cleared on feet, the parts below them, hands and forearms
    PCF_Lean = 0x00100000,            // follows the torso lean
    PCF_Toe = 0x00010000,             // has a ground constraint and a direction lock
    PCF_BodySolved = 0x00002000,      // an animated part whose body links the body solver solves
    PCF_WeaponTarget = 0x00000200,    // weapons can hit it
    PCF_Striking = 0x00000100,
};
constexpr uint32_t MotilePartFlags = 0x12800000;   // every part at creation
constexpr uint32_t MotileRootFlags = 0x1A000000;

// Motion status codes of the root (MStatus).
enum : uint32_t {
    MS_Standing = 0,
    MS_Locomotion = 1,
    MS_Attacking = 2,
    MS_Limp = 0x0200,
    MS_GettingUp = 0x0300,
    MS_Dying = 0x0800,
    MS_Dead = 0x0A00,
    MS_Staggering = 0x0100,
    MS_Falling = 0x0600,
    MS_Held = 0x00C0,                 // held after an interrupted strike or a golem's shock, until StrikeRec
    MS_StrikeHeld = 0x0040,           // MS_Held's bit of a strike held after it was interrupted
    MS_ParryPose = 0x0080,            // MS_Held's bit of a parry pose in progress (sequences 20 to 24)
};
enum : uint32_t { SX_Shock = 0x100 };   // StatusEx: an electric shock in progress
// BlncState bit: a balance step is in progress.
enum : uint32_t { BS_Stepping = 1 };
// SetupState bit: weapons keep their world orientation when linked.
enum : uint32_t { SU_KeepOrientation = 1 };
// RaceFlag bit of a race that does not bleed (skeletons, golems, race 2).
enum : uint32_t { RF_NoBlood = 0x40 };

// Part roles (PartID).
enum : uint32_t { PID_Head = 1, PID_Toe = 19, PID_Shoulder = 21 };

// An ability an item gives its wearer or wielder: run once a second on the main thread while it
// returns true (game/data's QV_ItemAbilities registers and runs them).
struct TItemAbility {
    uint32_t ObjectUID = 0;
    bool (*UpdateProc)(TMotileDynamics& Body, uint32_t UID) = nullptr;
};

// ====================================================================================================
// Module state
// ====================================================================================================

// Values derived from the simulation rate Hz, once, by the first body made.
struct TMotileConstants {
    float Hz = 80;
    float PullGain = 3;           // 19200 / Hz^2
    float PullReach = 15;         // 1200 / Hz: the longest pull per step at scale 1
    float TurnStep = 0;           // (4 pi / 3) / Hz
    float StepScale = 1;          // 80 / Hz
    float Step85 = 1.0625f;       // 85 / Hz
    float RateScale = 1;          // Hz / 80
};
const TMotileConstants& MotileConstants();
// The environment every body part integrates in: the default environment's drags times 0.6.
TDynamicsEnv& CharacterEnv();
// Sets the rate the constants and the character environment are derived from; before the first
// body is made (tests, and a simulation run at another rate).
void SetMotileRate(float Hz);

// ====================================================================================================
// TMotileBehaviour
// ====================================================================================================

// The kinds a behaviour's OnReceiveBlow is told.
enum : int32_t { RB_Body = 0, RB_Weapon = 1, RB_Shield = 2 };
// VisMode of a behaviour (QV_CharacterParking): parked outside the scene; in it; waiting to be
// parked (its hiding queued); waiting to come back (its showing queued).
enum : uint32_t { VM_Parked = 0, VM_InScene = 1, VM_Parking = 2, VM_Returning = 4 };

class TMotileBehaviour {
public:
    explicit TMotileBehaviour(PMotileDynamics NewOwner) : Owner(NewOwner) {}
    virtual ~TMotileBehaviour();   // its queued parking actions go with it
    TMotileBehaviour(const TMotileBehaviour&) = delete;
    TMotileBehaviour& operator=(const TMotileBehaviour&) = delete;

    virtual void Initialise() {}
    virtual void Process() {}
    // Struck by Who: Kind 0 a blow on the body (3 points to the striker's behaviour), 1 or 2 on the
    // weapon or the shield (1 point to this one while its owner parries).
    virtual void OnReceiveBlow(PMotileDynamics Who, int32_t Kind);
    virtual void SetTransform() {}
    virtual void RemoveFromSim() {}
    virtual void OnDie() {}
    virtual void ElapseTime() {}

    PMotileDynamics Owner = nullptr;   // borrowed
    uint32_t Intention = 0;
    float DefArc = 0, AtkArc = 0, AtkVal = 0, DefVal = 0, AtkArcS = 0, AtkArcE = 0;
    int32_t AtkType = 0;
    // VM_ values (QV_CharacterParking): the simulation thread parks and brings back, the main
    // thread's actions complete it.
    std::atomic<uint32_t> VisMode{1};
    float IdleDir = 0;
    int32_t CRoom = -1;
    bool Attacking = false, Inactive = false;
    TSector* CurSect = nullptr;
    int32_t CombatPts = 0;
};
// Run as a behaviour goes, on the thread that frees it: the units that keep work for a behaviour
// (the game-action manager's queue of parking actions) let go of it. Any thread.
THookList<void(const TMotileBehaviour&)>& BehaviourEndHooks();
// The brain every body gets at its set-up: the NPC AI, so a body that content places acts as a
// character. Defined with the brain (ai/QV_MotileAI.cpp), which lies above the body.
std::unique_ptr<TMotileBehaviour> NewNpcBrain(TMotileDynamics& Body);

// ====================================================================================================
// TMotilePart
// ====================================================================================================

class TMotilePart : public TTetraRBD {
public:
    TMotilePart();
    ~TMotilePart() override;

    // A new part (a root for a root) copying this one's body, balance points and ground anchors.
    std::unique_ptr<TPhysicsController> CreateInstance() override;
    void Disable() override;
    void ShiftCoords(const TA3f& Shift) override;
    void CopyBalance(TMotilePart& To) const;   // the balance points and ground anchors

    // -- The step (QV_MotileStep.cpp) --
    using TTetraRBD::Integrate;
    void Integrate(int32_t Step) override;
    bool Initialise(TDynamicsEnv& NewEnv) override;
    void InitialiseConstraints();
    void UpdateStructural();

    // -- The solver (QV_MotileSolver.cpp) --
    void SolveConstraints() override;   // the children's, then SolveOwnConstraints
    void SolveOwnConstraints();         // one iteration on this part alone
    void SolveConstraints_Pre();
    void SolveConstraints3();
    void SolveLocalConstraints2();
    // The links of one iteration: joints, springs (pulled toward the pose by B0; damped by Vd),
    // pulls toward node points.
    void SolveLinks(float B0, float Vd);
    void SmartSolveDelta2(TA3f D, const TA4f& Cs, float S, float S2);
    void SmartSolveDelta3(const TA3f& D, const TA4f& Cs, float S, float S2, float S3);
    void SmartSolveDelta5(const TA3f& D, const TA4f& Cs, float S);
    void SmartSolveDelta6(TA3f D, const TA4f& Cs, float S, float S2);
    // The body solver's working copy of CrPoint while its iterations run (SolveAllConstraints):
    // each point padded to four floats on a 16-byte boundary, so a point is one aligned load and
    // one store. (A point stored as x, y and z could not be handed on to the next load spanning it,
    // which waited for the store to reach the cache: the solver loads every point it just stored.)
    struct alignas(16) TSolverPoints {
        std::array<std::array<float, 4>, 4> P{};
    };
    TSolverPoints SolvePt;
    // Per link, during the iterations: the linked part's working copy, null for a body outside the
    // solve (its CrPoint is read and written directly).
    std::vector<TSolverPoints*> LinkPt;

    // -- Blows and collision sounds (QV_MotileImpact.cpp) --
    // A striking weapon's contact with Other recorded in its owner body (RecordWeaponHit).
    void HardImpact(PTetraRBD Other, const TA3f& Col, const TA3f& Pos, const TA3f& Vel) override;
    // Collision sounds of the part and clashes of a striking weapon.
    void Impact(uint32_t OtherClass, float Speed) override;

    // The body this part belongs to (its root as a TMotileDynamics); null for a part not in a body.
    PMotileDynamics Body() const;
    // The part's node handle in the reference skeleton (0 outside it).
    int32_t Handle() const { return CObj ? CObj->ObjHandle : 0; }
    bool LowerBody() const { return Handle() > 0 && Handle() < LowerBodyHandles; }
    // The parts linked below this one.
    std::vector<PMotilePart> ChildParts() const;

    TA4x3f TgtMat = IdentityMat4x3;   // target world matrix this step
    TA4x3f StpMat = IdentityMat4x3;   // animated matrix in character space before lean
    TA4x3f PosMat = IdentityMat4x3;   // the same with step, bend and look rotations
    PMotileDynamics Motile = nullptr; // borrowed: the body
    TA3f Motion{};                    // controlled displacement this step
    float CBalance = 0;               // control balance 0..1
    TA3f Pivot{};                     // joint in the parent's frame
    std::vector<TA4f> AnimPose;       // per link: animated anchor weights on the linked part
    std::vector<std::array<TA3f, 2>> CnstrPre;   // per link: anchor and target before the iterations
    // The weights of the links' targets in the rest points of the part they lead to (a part's
    // body links lead to its parent: one elimination serves them all).
    TTetraWeights AnimPoseWeights;
    uint32_t PartID = 0;
    uint32_t MPFlags = 0;
    float WorldOrient = 0;            // stiffness toward the animation pull
    float OrgMass = 0;
    TA4f BendQ{0, 0, 0, 1}, AnimQ{0, 0, 0, 1}, StepQ{0, 0, 0, 1}, PoseQ{0, 0, 0, 1};
    float StepAng = 0;
    int32_t IKLink = -1, IkLink2 = -1;
    uint32_t OColBits = 0;
    float GravCtrl = 1;
    float IKOfs = 0, IKAng = 0, IKLen = 0, IKDst = 0, IKPos = 0, IKMax = 0, IKOfs2 = 0;
    int32_t EfctHandle = 0;
    int32_t SndSet = 0;
    PSoundSet HitSnd = nullptr;
    std::array<TArmourVals, 2> ArmrVal{};
    TBodyVals BodyVal{};
    std::array<uint8_t, 24> DmgRec{};
    TGroundContraint GroundCn{};
    PRBBlncPt PosAncr = nullptr;      // borrowed: the position anchor (the root's FPosAncr)
    void (*OnLandHit)(PMotilePart Weapon, PMotileDynamics Victim) = nullptr;
    void (*OnDropped)(PMotilePart Item) = nullptr;
    PSoundSet HitSound = nullptr;
    TA4f PivotCs{};                   // tetra weights of the origin in the rest points
    TA3f DirLockAx{};
    TA4f DirLockCs{};
    float AccStr = 0.25f;
    float VelCtrl = 15;
    uint32_t FallSoundTime = 0;
    int32_t ControllerID = -1;        // index into the pose arrays; -1 = not animated
    std::vector<TRBBlncPt> BlncPt;    // balance points
    std::vector<TRBBlncPt> BlncAn;    // ground anchors

    // Equipment (QV_WeaponValues.h, QV_MotileEquip.h): a weapon's (or an unarmed hand's) values and
    // a shield's, made on first use and owned; the weapon block a held weapon's node MetaData points
    // at; the hand whose parry link this weapon added and that link's index there (-1 none).
    std::shared_ptr<TWeaponVals> WepVal;
    std::shared_ptr<TShieldVals> ShldVal;
    std::array<uint8_t, 44> ItemBlock{};
    PMotilePart ParryHand = nullptr;
    int32_t ParryHandLink = -1;
};

// ====================================================================================================
// TMotileDynamics
// ====================================================================================================

class TMotileDynamics : public TMotilePart {
public:
    TMotileDynamics();
    ~TMotileDynamics() override;

    std::unique_ptr<TPhysicsController> CreateInstance() override;
    void RemoveFromSim() override;
    void GetTransform(float Factor) override;
    void ShiftCoords(const TA3f& Shift) override;
    void TransformModified() override;
    bool Initialise(TDynamicsEnv& NewEnv) override;
    // The whole body has joined: its masses are normalised (which makes every part one the body's
    // solver poses) and the strengths beside the torso and above the feet assigned. Not in
    // Initialise: the parts below the root join after it and would give back their own masses
    // and strengths.
    void HierarchyJoined() override;
    // The body's solver sequence: exact edges, the snapshot, SolverIters iterations, exact edges.
    void SolveAllConstraints() override;
    // The step's recorded weapon hit becomes its blow (ProcessWeaponImpact), then the resting
    // contacts (QV_MotileImpact.cpp).
    void SolveContacts() override;

    // Loads the module's animation set through InitAnimSetProc (QV_MotileAnimation sets it):
    // SeqSet and every part node's reference handle. False, reported, without one.
    bool InitAnimSet();
    // The root step (QV_MotileRoot.cpp): balance, the motor state and the animation clock, once
    // per simulation step after the root's own motion.
    void RootRBIntegrate() override;
    // The part table, pose buffers, shoulders, hands, feet and toes from the node tree and its
    // handles; the NPC brain (NewNpcBrain) when it has no behaviour yet (the player's replaces it).
    void InitAnimSetup();
    // The record this body is made from (one reference taken; the previous one let go).
    void SetCharacter(PMotileCharacter Record);

    // Simulation (borrowed) and motor state.
    TSimulation* ParentSim = nullptr;
    // On ParentSim's SimMotiles (RegisterSimMotile); under SimNodeLock.
    bool OnSimMotiles = false;
    // Some view saw the body's node at its scene's last validation: the main thread's copy of the
    // node's VisBits, which only that thread may read (RunSimBehaviours wakes a suspended body by it).
    std::atomic<bool> NodeSeen{false};
    uint32_t MStatus = MS_Standing;
    uint32_t StatusEx = 0;
    PASeqPtr SeqSet = nullptr;
    TAnimPlayState Anim;              // the sequence playing (its SeqSet is SeqSet)
    // Pose evaluation (QV_MotilePose.h).
    int32_t LastKey = -1;             // the target key of the last evaluation
    TA3f CrdOffset{}, RootPos{};      // the animated root position, character space
    TA4x3f LeanMat = IdentityMat4x3;  // the torso lean (and the character's turn) of leaning parts
    TA3f LookDir{0, 0, 1};            // where the head looks, world space
    float HeadYaw = 0, HeadNod = 0;
    float Crouch = 0;
    uint32_t MoveState = 0;
    int32_t CSeq = 19, MSeq = 0, ChangeSeq = 19, PrvSeq = 0, BlnSeq = -1, CMSeq = 0;
    float BlnSeqAmt = 0;
    uint32_t IdlePose = 19;
    int32_t PoseBlendKey = -1;

    // Parts.
    std::vector<PMotilePart> Part;    // animated parts in handle order; entry 0 is the root
    std::vector<PMotilePart> Foot;    // parts with ground anchors (negative-x thigh first)
    std::vector<PMotilePart> Shoulder{nullptr, nullptr};   // 0 the negative-x side, 1 the positive
    std::array<PMotilePart, 2> Hand{};
    int32_t Hands = 2;
    int32_t Shoulders = 0;
    int32_t Feet() const { return int32_t(Foot.size()); }
    PMotilePart BalancePart = nullptr;
    PTetraRBD HeadPart = nullptr;
    std::vector<TPoseKey> CurPose, StbPose;
    TA3f CurPosePos{}, StbPosePos{};
    std::unique_ptr<TMotileBehaviour> Behaviour;
    PMotileCharacter CharDesc = nullptr;  // counted

    // Placement and drawing.
    TA4x3f CharMat = IdentityMat4x3;
    TA3f CharPos{}, PCharPos{}, PVisPos{}, VisPos{}, VisCharPos{};
    TA3f MoveTgt{}, NextMoveTgt{}, BalanceTgt{}, BalanceCnt{}, PBlncCnt{}, FootCnt{};
    float GroundHgt = 0, GroundHgtL = 0;
    float FootHgt = 0;
    float CharHgt = 106, CharHgtMul = 1;
    float CharSize = 1;

    // Balance and control.
    float Stability = 0, BaseStability = 1;
    float Balance = 0, UpBalance = 0.08f, GroundForce = 0;
    float ScaleDrag = 1, RaceDrag = 1, RaceBlnc = 0.5f;
    float CmpVel = 0;
    uint32_t IdleState = 0;
    bool AnimActive = true, OnGround = false, Immobile = false, Stepping = false;
    bool Parrying = false;
    uint32_t DashState = 0;
    int32_t StepCounter = 0;
    // Iterations of the body solver per step (20 at 80 Hz). Kept apart from cnstr_itrs, which the
    // sector raises by one for every linked child it joins to the rigid-body solver.
    int32_t SolverIters = 20;
    std::vector<PMotilePart> SolveOrder;   // the solver's: the parts, each part's children first
    uint32_t FootSwitchTime = 0;
    TRBBlncPt FPosAncr{};

    // Values of the whole character.
    float StrengthMul = 1.25f;
    float Stamina = 1, PStamina = 1, VStamina = 1, MaxStamina = 1;
    float ShieldStam = 1, ArmRMassScl = 1, MoveClimb = 1;
    float BaseStepSize = 80, StepSize = 80;
    uint32_t Faction = 2;
    int32_t FoleySndTime = -1;
    uint32_t RaceFlag = 0;
    // The item abilities (game/data's QV_ItemAbilities): the list the main thread alone reads and
    // changes, and its length, which the simulation thread reads to schedule their run.
    std::vector<TItemAbility> ItemAbility;
    std::atomic<int32_t> ItemAbilities{0};
    TMotileTraits Traits;             // from the record and the race as the body joins (QV_MotileSounds.h)
    struct TMoveRateParams {
        float Spd, Acl, Stp, Vel, Dcl;
    } CMovParam{0.4f, 0.08f, 1.0f, 0.9f, 0.06f};

    // The root step's balance state (QV_MotileRoot.h).
    float TgtBalance = 1, OffBalance = 0;
    TA3f BlncVelS{}, BlncVelL{}, BlncVelV{}, VelChng{};
    uint32_t BlncState = 0;           // bit 1: a balance step is in progress
    int32_t BlncCntr = 0, RebalanceCount = 0;
    float BlncThrsh = 30;
    float AnimSpeed = 1, BaseSpeed = 1;
    int32_t FallTime = 0;
    uint32_t DeathFall = 0, DeathFallTime = 0;
    // A golem's body keeps its character position at least 145 high; set by whoever makes the
    // body (the character factory), never guessed from its node names.
    bool Golem = false;
    bool BalanceStarted = false;      // the balance filters have a first balance centre
    // Shocks (QV_MotileShock.h) and the steps they start; times on the simulation clock (ms).
    uint32_t ShockTime = 0, StepTime = 0, StrikeRec = 0;
    bool BalanceStep = false;         // the step in progress was started by the balance logic
    TMotorState Motor;                // the root step's motor state (QV_MotileMotor.h)

    // Locomotion and the foot planner (QV_MotileLoco.h). Times on the simulation clock (ms).
    struct TFootPlan {
        float LDst = 0;               // the length of the step it took
        int32_t FailCount = 0;
        uint32_t PStatus = 0;         // the anchor's Status one step earlier
    };
    std::array<TFootPlan, 4> FootPlan{};   // per foot, in Foot's order (feet beyond 4 are not planned)
    int32_t LastStepFoot = -1, LastMovingFoot = -1, FootFail = 0;
    uint32_t FootRestTime = 0, LastMoveTime = 0;
    float LastStepSize = 0, CharHgtOfs = 0, BlncVelScl = 0;
    float MoveAniSpd = 0, MoveAnimTime = 0;
    bool Rebalancing = false;
    int32_t StepStopCount = 0, StepDelay = 0;
    bool StepSoundSide = false;       // which of the two step sounds' sides plays next

    // Equipment (QV_MotileEquip.h, QV_WeaponValues.h): the held items, the wield set-up and its
    // grip links (indices into the first weapon's links, -1 none), and the values the weapons give
    // the attacks, the parries and the swing sounds. HandEquipSet, ChangingGrip and UseParry are
    // the motor state's.
    int32_t Weapons = 0;
    std::array<PMotilePart, 2> WeaponA{}; // the weapons (the hands when unarmed); borrowed
    std::array<PMotilePart, 2> WeaponD{}; // the weapons last evaluated; borrowed
    PMotilePart Weapon = nullptr;     // the first weapon, null when none or unarmed
    PMotilePart Shield = nullptr, Torch = nullptr;
    std::array<PMotilePart, 2> HandEqp{};   // per hand, the item it holds
    uint32_t WieldType = 0;
    int32_t CurWpnGrip = -1;
    std::array<int32_t, 4> WpnGrpLnk{-1, -1, -1, -1};
    bool CanParry = false, GiantClaw = false;
    float AtckRng = 110, StrikeRng = 0;
    TA4f WeaponPointCs{};             // the first weapon's striking point (tetra weights)
    std::array<TA4f, 2> WepVCs{};     // per weapon, the point whose speed is tracked
    float ShieldSpd = 1, ShldStaDef = 1, ShldDmgDef = 1;
    const char* SwingSound = nullptr; // the swing sound set's name
    uint32_t SetupState = 0;          // bit 0: weapons keep their world orientation when linked

    // The legs' IK (QV_MotileLegIK.h): bad segment lengths are reported once per body; while the
    // feet keep the body's ground height the root does not probe under itself for it.
    bool IKLengthsReported = false;
    bool FeetKeepGround = false;

    // Attacks, blocks and parries (QV_MotileAttack.h): swing variants, chains, the parry in hand.
    TAttackState Attack;
    // Blows dealt this step, the blood points waiting and the low-stamina recovery (QV_MotileImpact.h).
    TImpactState Hit;

    // Death and revival (QV_MotileDeath.h).
    TMotileSoundRef DeathSound;       // played as the body dies; nothing when unnamed
    int32_t ReviveTime = 0;           // steps since the body was taken apart
    bool Exploded = false;
    // Per part of Part, per link: its own slack (Dst) and its length when the body was taken apart,
    // which a joint draws back in to before it gets its own slack again.
    std::vector<std::vector<TA2f>> JointLength;
    // The step sounds' two owned sources and the environment that owns them (QV_MotileStepSounds.h).
    std::array<TSoundSource*, 2> StepSndSrc{};
    TAudioEnvironment* StepSndEnv = nullptr;
    int32_t CStepSndSrc = 0;

    // Taking a body apart (ExplodeBody, QV_MotileDeath.h): every body of its tree lies as a root
    // body of its own; this keeps where each sat in the tree (its parent, its linked children, its
    // hierarchy lock and solver passes) so that ReviveBody can join them as they were.
    struct TApartBody {
        PTetraRBD Body = nullptr, Parent = nullptr;   // borrowed
        std::vector<PTetraRBD> Linked;                // borrowed
        bool Lock = false;
        int32_t Iters = 0;
    };
    std::vector<TApartBody> ApartTree;

    // The swing sounds (QV_MotileAttackSounds.h): one owned source per weapon and the environment
    // that owns them.
    std::array<TSoundSource*, 2> SwingSndSrc{};
    TAudioEnvironment* SwingSndEnv = nullptr;

    // What the body's fighting behaviour keeps on it (QV_Combatant.h): where its opponent stands
    // and how far, when its last strike was cut short (simulation clock, ms), and its neighbours in
    // the character list of the room it stands in (borrowed).
    TA3f OpntPos{};
    float OpntDst = 0;
    uint32_t StrikeAbr = 0;
    PMotileDynamics RoomNxt = nullptr, RoomPrv = nullptr;
};

// Set by QV_MotileAnimation's module start: loads the module's set on first use, gives Body its
// SeqSet and every part node of Body its reference handle (ObjHandle 1 to 18; 0 outside the
// skeleton). False when no set could be had.
extern bool (*InitAnimSetProc)(TMotileDynamics& Body);

// The unit's state: tests reset it with ResetMotileBodyState(). Main thread, but for the player's
// body, which the simulation thread reads (QV_FrontEnd.h).
struct TMotileBodyState {
    std::atomic<PMotileDynamics> PlayerBody{nullptr};   // set by the game front end; cleared when that body goes
    // The game's camera, told by how much its pitch offset drops (radians, negative) on each step
    // the player's body falls into a pit; set by the game front end with its camera before the
    // scene is simulated; read on the simulation thread. The camera, drawn on the main thread,
    // takes the drop over as its own lock or atomic allows.
    std::atomic<void (*)(float By)> DropCameraPitch{nullptr};
};
TMotileBodyState& MotileBodyState();
void ResetMotileBodyState();

// The root's position (its node origin) in the world.
TA3f RootPosition(const TMotileDynamics& Body);

// The body on its simulation's list of bodies (SimMotiles), once; and off it. Nothing for a body
// outside a simulation, or off its list already (a simulation that ends first lets go of its
// bodies). Any thread: the list is taken under SimNodeLock.
void RegisterSimMotile(TMotileDynamics& Body);
void UnregisterSimMotile(TMotileDynamics& Body);

// A body part of a controller whose PCFlags mark it as one (both bits of PCF_BodyPartBits).
inline bool IsBodyPart(const TPhysicsController* C) {
    return C && (C->PCFlags & PCF_BodyPartBits) == PCF_BodyPartBits;
}

// -- Small body queries ------------------------------------------------------------------------------
// The time of the body's simulation (0 outside one), on the wrapping millisecond clock.
uint32_t SimNow(const TMotileDynamics& B);
// Where the body's sector lies in the scene (the origin without one): bodies of different sectors
// are compared there.
TA3f SectorOffset(const TMotileDynamics& B);
// The foot's toe: its first linked body part; null without one.
PMotilePart ToeOf(const TMotilePart& Foot);

// -- Ground queries ----------------------------------------------------------------------------------
// The nearest hit of the ray from Start along the unit Dir within Length, over every sector of Sim
// (the simulation being stepped when null): the sectors' collision meshes, then their bodies' meshes,
// leaving out the live parts of bodies (a dead body's animated parts count), plain bodies marked
// PCF_GroundIgnored and anything not colliding. Hit := the point, true; without a hit, Hit := Start
// at height 0, false.
enum : uint32_t { PCF_GroundIgnored = 0x800 };
bool ProbeGroundAll(const TA3f& Start, const TA3f& Dir, TA3f& Hit, float Length, const TSimulation* Sim = nullptr);
// The nearest hit of the ray within Length over the collision meshes of every sector of Scene (the
// game's query, on any thread that owns the scene's nodes), under the exclusions above. Hit := the
// point, true; without a hit Hit is left alone, false.
bool GetGroundHeight(const TA3f& Start, const TA3f& Dir, const TScene& Scene, float Length, TA3f& Hit);
// The ground query of the root step and the legs. In a simulation whose scene keeps the cell grid
// the start is raised by Lift and the meshes and bodies of the nine cells around it are searched
// down to Length below the start: Hit := the nearest point, or the end of the ray when nothing was
// met (also when the start lies in the grid's border cells); true. Otherwise ProbeGroundAll (no
// lift).
bool ProbeGround(const TA3f& Start, const TA3f& Dir, TA3f& Hit, float Length, float Lift, const TSimulation* Sim = nullptr);
