// The fighter's brain base, shared by the NPC AI and the player's behaviour: what every fighter
// needs besides its own decisions.
//
// - Strike range and the start of strikes (PerformAttack2: the swing the request bits or the
//   StrikeSelect ask for, the follow-ups of a cancelled strike; CancelAttack winds a strike down).
// - Combat arcs (DefineCombatArcs): the headings a running strike sweeps, read by others to see
//   where a blade will pass; HitTime: how long the blade takes to reach a heading.
// - Assessment of a candidate standing place against one character (AssessRisk3, AssessTactical):
//   where the character will be, the risk of walking past it and of standing in its reach or in
//   its swing, and the attack value of the place.
// - The thrust's steering (Process_Thrust), the idle pose of combat (CombatPose), shortening a step
//   to the reach (LimitStepToReach).
// - The character's cell on the path finder's occupancy grid (PathInsert, PathRemove), its place in
//   the grid level's room lists and the characters near it (UpdateRoom, RemoveFromRoom,
//   GetLocalChars), and whether one of them stands in the way ahead (CheckImmediatePath).
//
// Angles are headings: the angle of a direction's x-z part from +z toward +x, in [-pi, pi].
// Times are the simulation clock (ms).
//
// Threads: the simulation thread, inside the owner's behaviour step (other bodies of the same
// simulation are read without a lock: one thread steps them all).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "characters/body/QV_MotileBody.h"

class TSector;

// The assessment of one candidate place against one character.
struct TStepVals {
    float RiskAbs = 0;            // positional risk
    float RiskImm = 0;            // immediate risk of being hit
    float AtckImm = 0;            // immediate attack value
    float AtckAbs = 0;            // positional attack value
    float OppYaw = 0;             // the yaw that faces the character from the place, [0, 2 pi]
    float OppDst = 0;             // horizontal distance from the character's predicted place
    TA3f ParryPos{};              // not written by the assessment
    uint32_t flags = 0;           // cleared by the assessment
};

// Attack types of the combat arcs (AtkType).
enum : int32_t {
    AT_None = 0,
    AT_RightToLeft = 1,
    AT_LeftToRight = 2,
    AT_Straight = 3,              // a thrust or an overhead
    AT_Spent = 4,                 // a strike in its recovery, or one that cut through or clashed
};
// InputState bits PerformAttack2 reads.
enum : uint32_t { IN_AttackHeld = 1, IN_Overhead = 8, IN_Thrust = 0x10 };
// The SkillDat technique of follow-up strikes from a cancelled one.
constexpr uint32_t SK_FollowUp = 0x2;
// StatusEx bits of the occupancy grid: a standing character, a lying body.
enum : uint32_t { SX_OnGridStanding = 2, SX_OnGridLying = 4 };
constexpr float StrikeRangeBase = 140.0f;
// The largest number of nearby characters listed.
constexpr int32_t MaxLocalChars = 16;
// On open ground (a level without rooms) the characters within this distance are near.
constexpr float OpenGroundReach = 1200.0f;

class TCombatant : public TMotileBehaviour {
public:
    // The behaviour of Owner (which must stand in its node): strike range (s + s^2) x 70 for the
    // body's Scale s, no room yet, the sector of the body's node.
    explicit TCombatant(PMotileDynamics NewOwner);
    ~TCombatant() override;

    void RemoveFromSim() override;
    // Where a thrust aims: the opponent's place at height 100.
    virtual TA3f GetAttackTarget();
    // One step of a thrust's steering.
    virtual void Process_Thrust();

    // -- Strikes --
    // Starts a strike when one may start: 0 nothing started (or a follow-up handled), 1 a
    // right-to-left swing, 2 a left-to-right swing, 3 an overhead or a thrust.
    int32_t PerformAttack2();
    // Winds the running strike down into its recovery.
    void CancelAttack();
    // The idle pose to hold in combat: 3 relaxed, 4 guard (the pose held while parrying).
    uint32_t CombatPose() const;
    // The headings the running strike sweeps (AtkArc, AtkArcS, AtkArcE), where it leaves the
    // defence (DefArc) and its AtkType. After every strike start and every step of both fighters.
    void DefineCombatArcs();
    // Milliseconds until this fighter's running strike reaches heading Ang (2147483647: never).
    int32_t HitTime(float Ang) const;
    // The strike of Opp is recognisable in time.
    bool KnownAttack(const TMotileDynamics& Opp) const;

    // -- Assessing places --
    // Vals for standing at SPos against the body Opp (always true).
    bool AssessRisk3(const TMotileDynamics& Opp, const TA3f& SPos, TStepVals& Vals);
    // RiskAbs := the path finder's cost of SPos x 4 + 1.
    void AssessTactical(const TA3f& SPos, TStepVals& Vals);
    // Shortens Step (x, z) toward Opp so that it ends at Body's reach, when it approaches nearly
    // head on from outside it.
    static void LimitStepToReach(const TMotileDynamics& Body, const TMotileDynamics& Opp, TA3f& Step);

    // -- Moving --
    // Stops walking: the move target a short way ahead, kept out of walls.
    void StopLocomotion();
    // Registers the character on the path finder's occupancy grid (a lying body with half the
    // weight); a character near the grid's border is taken out of the scene, reported once.
    void PathInsert();
    void PathRemove();
    // The room the character stands in and its list; leaving the rooms; the characters of its room
    // and the rooms connected to it (LclChar, at most 16); on open ground the bodies near it.
    void UpdateRoom();
    void RemoveFromRoom();
    void GetLocalChars();
    void GetOpenGroundChars();
    // A nearby character (not StopChar, not lying) stands within 70 of the 400 units ahead along
    // PathDir: it becomes StopChar for 160 steps (true).
    bool CheckImmediatePath();

    static float AngleDiff(float A, float B);
    static float MidAngle(float S, float E);

    // -- Fields --
    float StrikeRng = 0;
    uint32_t TgtAction = 0, CurAction = 0;
    uint32_t DashTime = 0;
    uint32_t InputState = 0;
    // Spell casting: kept for the player's behaviour; nothing here reads or writes them.
    float CastFocus = 0;
    uint32_t CastState = 0, CastTime = 0;
    TSector* CastSect = nullptr;
    TA4x3f CastMat = IdentityMat4x3;
    PMotileDynamics CastTgt = nullptr;
    void* CastPar0 = nullptr;
    void* CastPar1 = nullptr;
    float PwrStren = 0;
    // Following a path (the NPC's path steps).
    int32_t CPthKey = 0;
    float CPthTim = 0;
    TA2f PathTgt{};
    std::vector<TA2f> Path;           // the planned path's points (x, z), from the path finder
    TA3f PathTarget{};
    float PathDist = 0;
    TSector* PathSect = nullptr;
    int32_t TargetRoom = 0;
    int32_t IgnoreRooms = 0;
    std::array<int32_t, 8> IgnoreRoom{};
    TA3f PathPrg{};
    TA3f PathDir{0, 0, 1};
    uint32_t StopCount = 0;
    int32_t LastStep = 0;
    uint32_t StepChangeTime = 0;
    float AtkPrioBoost = 0, Aggression = 0;
    uint32_t TurnTime = 0, KeyTurnTime = 0;
    float InputYaw = 0;
    float DefPrio = 0, AttPrio = 0;
    int32_t StrikeSelect = 0;         // 2 asks for a left-to-right swing, else right to left
    uint32_t StrikeStart = 0;
    TCombatant* CurOpp = nullptr;     // borrowed
    float Skill = 0;                  // 0 to 1
    float StabPitch = 0, StabYaw = 0;
    TA2i PathPos{};                   // the occupied cell of the path grid
    TA3f SPathTgt{};
    int32_t LclChars = 0;
    std::array<PMotileDynamics, MaxLocalChars> LclChar{};   // borrowed
    PMotileDynamics StopChar = nullptr;   // borrowed
    int32_t StopCharCount = 0;
    int32_t LastRoom = -1;
    bool PathMove = false, KeepPath = false;

protected:
    uint32_t Now() const;
    // The swing starters (each ends with StrikeSelect := 0 and DefineCombatArcs).
    void StartRightToLeft();
    void StartLeftToRight();
    void StartOverhead(int32_t Delay);
    void StartThrust(int32_t Delay);
    // The running strike's recovery value (the striking weapon's Rcvr).
    float StrikeRecovery() const;
    void UnlinkFromRoom();
};

// The number of "Character position overflow" reports made so far in this run (tests).
int32_t CharacterOverflowReports();
