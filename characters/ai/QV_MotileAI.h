// The brain of every non-player character: a state machine whose state is a member-function pointer
// (BehaveFW). Each root step Process does the housekeeping (the room it stands in, its mood, parking
// the character while its room is out of view, its cell on the occupancy grid) and then runs the
// state. A state changes by storing another method in BehaveFW.
//
// - Core and states (QV_MotileAI.cpp): creation from the character record, the idle states
//   (wandering between rooms, hanging out, watching a character, waiting for a lost opponent, a
//   golem standing or powered down), the damped turning and looking, lying down, and bringing a
//   parked body back where its simulation left it.
// - Evaluation (QV_MotileAI_Eval.cpp): how threatening and how interesting each nearby character
//   is, the focus list that remembers them, and the outcome: flee, engage or watch; the concern a
//   blow raises.
// - Paths, rooms and fleeing (QV_MotileAI_Paths.cpp): asking for a path (one per simulation pass),
//   following it, choosing rooms, chasing, escaping, and moving on after a time skip.
// - Combat (QV_MotileAI_Combat.cpp): the fighting state, its step choice and its swings.
//
// Angles are headings (the angle of a direction's x-z part from +z toward +x). Times are the
// simulation clock (ms). Golems are bodies whose record's profession has PRF_Golem.
//
// Threads: the simulation thread, inside the body's root step (or the simulation's pass while the
// body is parked). Parking and bringing back are queued for the main thread (QV_CharacterParking).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "characters/ai/QV_Combatant.h"

class TMotileAI;
class TSimulation;
class TCharacterRooms;
class TAbstractPathFinder;

// A character the AI keeps in mind.
struct TFocusEntry {
    PMotileDynamics Char = nullptr;   // borrowed
    float Interest = 0;
    float Concern = 0;                // raised by blows up to FocusConcernCap
    float Attitude = 0;               // -1 hostile .. +1 friendly
    uint32_t Spare0 = 0, Spare1 = 0;
};
constexpr int32_t MaxFocusChars = 12;
constexpr float FocusConcernCap = 25;
// Characters farther than this are ignored, but for the opponent.
constexpr float EvalRange = 1200;
// The faction of the player and of the characters on its side.
constexpr uint32_t PlayerFaction = 1;
// Steps between two changes of a character's visibility (parking, bringing back).
constexpr uint32_t VisChangeSteps = 80;
// A fight in which the character has chased its opponent this many steps in all (10 s) is given up:
// an opponent that keeps running ahead, through a ring of rooms, would be chased for ever (caught
// up with, it runs on before a blow is struck). The opponent is then not chased again for
// ChaseRetryMs.
constexpr uint32_t ChaseGiveUpSteps = 10000 / 12;
constexpr uint32_t ChaseRetryMs = 20000;

// Outcomes of an evaluation.
enum : int32_t { EV_Ignore = -1, EV_Watch = 0, EV_Engage = 2, EV_Flee = 3 };
// Engagement values.
enum : int32_t { EN_None = 0, EN_Fleeing = 1, EN_Chasing = 2, EN_Fighting = 3 };
// Two bodies closer than the sum of these (times their scales) overlap.
constexpr float MotileBodyRadius = 35;
// The sound set a golem plays as it wakes to someone.
constexpr const char* GolemActSound = "golem_act";
// StatusEx bit of a disabled golem whose masses were raised.
constexpr uint32_t SX_GolemHeavy = 0x400;
// The material of a golem's glowing item.
constexpr int32_t GolemGlowMaterial = 28519;

// What the AI asks of the game (the character records and the database lie above this library).
// Installed by the game; any may be null (nothing happens).
struct TMotileAIServices {
    // The glow of Body's item of material MaterialId on or off.
    std::atomic<void (*)(TMotileDynamics& Body, int32_t MaterialId, bool On)> SetItemGlow{nullptr};
    // A dormant (golem) character is woken.
    std::atomic<void (*)(TMotileDynamics& Body)> ActivateDormantAI{nullptr};
    // The game's respawn of the player after a time skip.
    std::atomic<void (*)()> ReturnPlayerToSpawn{nullptr};
    std::atomic<bool> RespawnOnElapse{false};
    // How readily a disabled golem wakes at a player-side character near it (each step it wakes
    // when random(400000) < round(GolemWakeChance x 100 x nearness)); set by the game's spawn and
    // save code.
    std::atomic<int32_t> GolemWakeChance{0};
};
TMotileAIServices& MotileAIServices();
void ResetMotileAIServices();

// One candidate place of the fighting state's step choice.
struct TStepCandidate {
    float Score = 0;              // lower is better
    float Atk = 0;                // attack value on the opponent from there
    float RiskImm = 0;            // immediate risk from every character
    float AtkAbs = 0;             // positional attack value on the opponent
    PMotileDynamics Target = nullptr;   // borrowed
    float OppYaw = 0, OppDst = 0;
    TA3f Offset{};                // the step
};
constexpr int32_t StepCandidateCount = 17;

class TMotileAI : public TCombatant {
public:
    using TBehaveProc = void (TMotileAI::*)();
    using TSelectIdleProc = void (TMotileAI::*)(PMotileDynamics OChar, float HI, float HT);
    using TEvalCharProc = int32_t (TMotileAI::*)(TMotileDynamics& PMtl, float& OThrt, float& OIntr);
    using TPathProc = void (TMotileAI::*)();

    // -- Core and states ------------------------------------------------------------------------------
    // The behaviour of NewOwner (which must stand in its node), from its character record: skill,
    // trust in the player, bravery and friendliness; a random mood; wandering.
    explicit TMotileAI(PMotileDynamics NewOwner);
    ~TMotileAI() override;

    void Initialise() override;
    void Process() override;
    void SetTransform() override;
    void OnDie() override;
    void OnReceiveBlow(PMotileDynamics Who, int32_t Kind) override;   // evaluation
    void ElapseTime() override;                                        // paths

    // Places the body at its simulated position as its nodes come back into the scene (moved to a
    // free cell when it overlaps another body).
    void RestoreBodyPlacement();
    // Looks toward LPos unless it lies behind (false).
    bool LookAt(const TA3f& LPos);
    // The damped turn of TurnYaw toward TgtYaw; the body's TgtDir follows in steps of Stp degrees.
    void ProcessTurn(float Stp, float TgtYaw);
    // The body is down: no opponent, no action, facing the way it lies.
    void ProcessProne();
    // Out of every room (through a wall): stopped and put back where it last stood in a room
    // (moved off the walls there, and to a free cell when another body stands there).
    void ReturnToRooms();
    bool IsGolem() const;
    // The visibility of the character's room: parking it while the room is out of view, bringing
    // it back when the room is seen again, VisChangeSteps apart.
    void ProcessVisibility(TCharacterRooms& Rooms);
    // The evaluation of the idle and waiting states: nearby characters while in the scene (or
    // leaving it), the cheap one otherwise.
    void IdleEvaluation();
    // The character to face (the opponent, else the one watched) and how far it may lie off the
    // idle heading before the character turns to it.
    PMotileDynamics FacingTarget(float& Tolerance) const;
    void FaceTarget(const TMotileDynamics& Target, float Tolerance);

    // States and actions.
    void BF_Idle_Start();
    void BF_WanderingGrid();
    void BF_HangOut();
    void BF_Golem_Idle();
    void BF_ObserveCharacter();
    void BF_ExpectOpponent();
    void BA_Idle2_Start();
    void BA_Idle2();

    uint32_t AttackTime = 0, WaitTime = 0, BashTime = 0;
    int32_t Strikes = 0;
    float DamageTaken = 0;
    uint32_t SpotTime = 0;
    uint32_t BehaveEnd = 0;           // a waiting state gives up then (0: never)
    uint32_t ActTime1 = 0, ActTime2 = 0;   // the next random turn, the next random glance
    uint32_t BehaveTime = 0;          // end of the wandering sub-state
    uint32_t BehaveState = 1;         // wandering sub-state 1 to 6
    TBehaveProc BehaveQueued = nullptr;
    float TurnYaw = 0;                // smoothed heading, [0, 2 pi]
    float LookYaw = 0, SLookYaw = 0;  // head yaw relative to TurnYaw, and its target
    float TurnTgt = 0, TurnVel = 0;
    TBehaveProc BehaveFW = nullptr;
    TBehaveProc IdleBehave = nullptr;
    TA3f IdlePos{};
    TA3f InRoomPos{};                 // where it last stood in a room (HasInRoomPos: it has)
    bool HasInRoomPos = false;
    uint32_t RemoveTime = 0;          // steps before the next visibility change
    uint32_t VoiceTime = 0;           // earliest next grunt
    float Brave = 0, Friend = 0;      // 0 to 1, from the record
    float Mood = 0;                   // -1 to 1
    int32_t LastOppRoom = -1;         // room where the opponent was last seen
    int32_t Engagement = EN_None;
    TA3f StationPos{};                // a guard station, set by the game
    float StationDir = 0;
    bool StartAttack = false, OnPath = false, PeaceMode = false, Disabled = false, Dormant = false;
    // A park or return the main thread could not be asked for: tried again next step.
    bool VisRetry = false;

    // -- Evaluation -------------------------------------------------------------------------------
    // Evaluates the nearby characters and acts: flee, engage, or watch the most interesting.
    void EvalLocalChars();
    // Off screen: the opponent's last known place, the focus list decays.
    void RemoteCharEval();
    // The ordinary evaluation of PMtl: an outcome (EV_), its threat and interest; it keeps PMtl in
    // the focus list.
    int32_t EvalCharacter(TMotileDynamics& PMtl, float& OThrt, float& OIntr);
    // EvalCharacter's steps (QV_MotileAI_Eval.cpp).
    void ShiftAttitude(float& A, float T, float Bonus, bool IsOpp, bool IsPlayer);
    void GrowConcern(bool Dead, bool IsOpp, float A, float T);
    int32_t FightOrFlee(TMotileDynamics& PMtl, float Fear, bool IsOpp);
    int32_t EvalCharacter_Golem(TMotileDynamics& PMtl, float& OThrt, float& OIntr);
    void SelectIdle_Wander(PMotileDynamics OChar, float HI, float HT);
    void SelectIdle_Golem(PMotileDynamics OChar, float HI, float HT);
    // Starts fighting C: chasing it beyond 600, else fighting at once.
    void EngageCharacter(PMotileDynamics C);
    // C is in neither the room this character stands in nor the one it came from (grid levels).
    bool OutOfReach(const TMotileDynamics& C) const;
    // 1 - the chance that Atkr's blow was meant for someone else near it.
    float EstimateAttackTarget(const TMotileDynamics& Atkr) const;
    // The focus entry of C (-1 none).
    int32_t FocusIndex(const TMotileDynamics* C) const;
    // The sector's line of sight from this character to C.
    bool InSight(const TMotileDynamics& C) const;
    // The opponent's last place and room while engaged, and the focus list's decay; returns the
    // opponent's concern before the decay's floor (the starting threat).
    float KeepTrack();
    // A watched character without an entry takes the lightest entry after the first, under 5.
    void TakeWatchEntry(TMotileDynamics& C);
    // Brave + 1 + Mood / 2, less for a big PMtl, more with Fear, less when tired or fleeing.
    float Courage(const TMotileDynamics& PMtl, float Fear) const;

    int32_t FocusChars = 0;
    std::array<TFocusEntry, MaxFocusChars> FocusChar{};
    PMotileDynamics CurFocus = nullptr;   // borrowed: the character it watches
    float CurFocusPrio = 0;
    uint32_t FocusTime = 0;
    float PlayerTrust = 0;            // attitude toward the player
    float Concern = 0;                // scratch: the evaluated entry's concern
    bool OppLoS = false;              // the opponent is in line of sight
    TSelectIdleProc SelectIdleBehaviour = nullptr;
    TEvalCharProc EvalChar = nullptr;

    // -- Paths, rooms and fleeing -----------------------------------------------------------------
    // Plans a path when this AI holds the pass's path token (false: try again next step).
    bool GetMovePath(bool Small, TPathProc PathProc);
    // 0 nothing to follow, 1 following, 2 just stopped (counting down).
    int32_t FollowPath(bool Run);
    void UpdatePath2();
    void Path_CheckNextRoom();
    void Path_EnterNextRoom();
    void Path_ChaseOpp();
    void Path_FleeFromRoom();
    bool GetEscapeRoute(const TA3f& FPos, int32_t FRoom);
    void AddIgnoreRoom(int32_t Ri);
    void BA_Chase();
    // Chases Opp from now on, unless the last chase of Opp was given up a short while ago
    // (ChaseRetryMs): then it waits where it is, watching Opp (false).
    bool StartChase(PMotileDynamics Opp);
    // Opp was given up on a short while ago and stands out of fighting reach (200).
    bool ChaseRefused(const TMotileDynamics& Opp) const;
    // A chase that found no way to its opponent, or the fight's ChaseGiveUpSteps of chasing, ends:
    // the opponent is watched, not chased again, for ChaseRetryMs (fought when it comes near).
    void GiveUpChaseOf(PMotileDynamics Opp);
    void BF_OpponentFlee_Start(PMotileDynamics FOpp);
    void BF_OpponentFlee();
    // After a time skip: every character of Sim moves on (the game calls it, the player first sent
    // back to its spawn when the game asks for that). It moves bodies the simulation steps: call it
    // on the simulation's thread, or while nothing steps the simulation (its clock paused); the
    // list of bodies is read under the simulation's node lock.
    static void ElapseSimMotiles(TSimulation& Sim);

    TA3f PathTgt{};                   // the previous path move target
    TA3f FollowPos{};                 // the target the chase path was planned for
    uint32_t ChaseSteps = 0;          // steps chasing since the fight began (EngageCharacter)
    const TMotileDynamics* Unreached = nullptr;   // compared only: the last chase given up
    uint32_t UnreachedUntil = 0;      // ... not chased again before then
    uint32_t LastPathTime = 0;        // simulation step of the last plot
    int32_t NextRoom = -1;            // the room walked to
    bool NewPath = false, Sprint = false;

    // -- Combat -----------------------------------------------------------------------------------
    void BF_Combat5();
    // The fighting step's own steps, in the order BF_Combat5 takes them (QV_MotileAI_Combat.cpp).
    enum class TCombatAct { Attack, Guard, Hold };
    bool CombatLookAround();
    void ExpectOpponentAgain(uint32_t T);
    void ChaseWhenFar(PMotileDynamics Opp, uint32_t T, TAbstractPathFinder* PF);
    // The fight must chase Opp: more than 200 away and beyond 600 (400 while Opp walks), or with
    // something in the straight way to it.
    bool ChaseNeeded(const TMotileDynamics& Opp, TAbstractPathFinder* PF) const;
    void UpdateAggression();
    PMotileDynamics WeighAttackAndRisk(PMotileDynamics Opp, uint32_t T, float Decomp, float& C, float& D);
    int32_t PlacesToWeigh(uint32_t T);
    int32_t ScorePlaces(PMotileDynamics Opp, PMotileDynamics Target, int32_t Count, float C, float D, float Decomp,
                        const TA3f& F, const TA3f& Offs, TAbstractPathFinder* PF);
    void TakeCombatStep(int32_t Best, const TStepCandidate& W, PMotileDynamics Opp, const TA3f& F, uint32_t T,
                        TAbstractPathFinder* PF);
    float EstimateOpponent(PMotileDynamics Opp, const TA3f& Offs);
    void LeadSwing(PMotileDynamics Opp, const TStepCandidate& W, float Decomp, bool Striking, bool OppDown, float& Yaw);
    void GuardOrHold(PMotileDynamics Opp, TCombatAct Act, bool Striking, uint32_t T, float& Yaw);
    void TurnInCombat(float Yaw, TAbstractPathFinder* PF);
    // OppPosE := where the opponent is going.
    void GetOpponentPos();
    // Following a leader while no opponent is left (with FollowLeaders; else it only stops walking):
    // a player-side character without a leader takes the player; it walks (runs beyond 300 x its
    // scale) to within 200 of a leader 400 to 2000 away, and near it turns now and then.
    void ProcessIdle();
    // Whether fighters left without an opponent follow their leaders. Set by the game.
    static inline std::atomic<bool> FollowLeaders{false};

    PMotileDynamics Leader = nullptr; // borrowed
    TA3f OppPosE{};                   // estimated opponent position
    uint32_t AtkTime = 0;
    float AtkTurn = 0;                // swing turn factor
    float StepPause = 0;              // preference to stand still, 0..1
    bool StepDash = false;            // a dash's second part is pending
    std::array<TStepCandidate, StepCandidateCount> StepCandidates{};
};
