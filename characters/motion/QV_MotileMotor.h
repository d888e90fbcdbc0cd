// The motor side of the root step: the state a body keeps between steps for its combat stance,
// guard, strikes, movement, turning, jumps, stamina and crushing; the motor state machine that
// picks the body's state from its control balance and the sequence it plays; the arm strengths,
// the combat pose, the arm tangle, part collisions and the prone transforms.
//
// What later units do (locomotion and the foot planner, attacks and parries, impacts, dying and
// the voice, the legs' IK, the behaviour's room bookkeeping) is reached through TMotorHooks, whose
// defaults do nothing, so a body without them stands, staggers, falls and dies.
//
// Sounds of the step go through PlayMotileSound and VoiceEffect, which report every request to
// MotileSoundObserver (when set) before they play it: a sound missing from the package plays
// nothing and is reported by the sound cache, never a crash.
//
// Threads: the simulation thread, inside the sector step; the sequence action and the item
// abilities run on the main thread from DeferredCalls.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TMotileDynamics;
struct TSoundSet;

// -- Motor states beyond QV_MotileBody.h's ---------------------------------------------------------
enum : uint32_t {
    MS_Guard = 0x0008,
    MS_Casting = 0x0020,
    MS_Kicking = 0x4000,
    MS_SeqAction = 0x8000,        // sequence 31 before 60 % of it
    MS_SeqActionDone = 0x8004,    // sequence 31 past 60 %, its action queued once
};
// StatusEx bits of the step.
enum : uint32_t {
    SX_SlowVis = 0x10,            // the display position follows slowly
    SX_ForcedFall = 0x600,
    SX_Frozen = 0x1000,           // a frozen pose: it falls at once, the legs are not solved
};
// IdleState bits.
enum : uint32_t { IS_Idle = 1, IS_Parked = 2 | 4, IS_Hidden = 8 };
// StrikeFlags bits the step reads.
enum : uint32_t { SF_GuardParry = 0x10, SF_Interrupted = 0x20, SF_Edited = 0x2000 };
// SkillDat bit: the parry technique.
constexpr uint32_t SK_ParryTechnique = 4;
// MoveState bits.
enum : uint32_t { MV_Back = 2, MV_Run = 4, MV_Stopping = 0x10, MV_StopToBack = 0x20, MV_Strafe = 0x40 };
// PCState bit of a body gone from the game (fallen into a pit).
constexpr uint32_t PS_BodyRemoved = 0x1000;
// Every collision bit.
constexpr uint32_t AllColBits = 0x7FFFFFFF;

// What later units do for the root step. Every default does nothing but these: the locomotion's,
// which QV_MotileLoco.cpp fills; the strike and parry steps, which run the body's own
// (QV_MotileAttack.h); UpdatePos, which moves the character position at once; VoiceEffect, which
// plays the voice; Die, which starts dying; PitDeath, which runs the front end's pit-death hook;
// and StopLocomotion and RemoveFromRoom, which a fighter's behaviour (QV_Combatant.h) answers.
class TMotorHooks {
public:
    virtual ~TMotorHooks() = default;
    // The body's blood queue (QV_MotileImpact.h).
    virtual void ProcessBlood(TMotileDynamics& Body);
    virtual void ProcessStab(TMotileDynamics& Body);
    // The grip links closing in (QV_MotileEquip.h).
    virtual void ProcessWeaponGrip(TMotileDynamics& Body);
    virtual void ProcessWepStick(TMotileDynamics& Body);
    virtual void ProcessAttack(TMotileDynamics& Body);
    virtual void DoParry2(TMotileDynamics& Body);
    virtual void StopParry(TMotileDynamics& Body);
    // Held weapons get these collision bits (0x7FFFFFFF: every bit).
    virtual void SetWeaponColBits(TMotileDynamics& Body, uint32_t Bits);
    // A fighter's behaviour stops walking (TCombatant::StopLocomotion); nothing for other brains.
    virtual void StopLocomotion(TMotileDynamics& Body);
    virtual void ProcessLocomotion(TMotileDynamics& Body, const TA3f& Dir);
    virtual void UpdateAnchorTargets(TMotileDynamics& Body);
    // The foot planner and the step bookkeeping, after the support (the legs' IK follows).
    virtual void StepFeet(TMotileDynamics& Body);
    virtual void StartStop(TMotileDynamics& Body);
    virtual void ResetFootAnchors(TMotileDynamics& Body);
    virtual void UpdatePos(TMotileDynamics& Body, const TA3f& Pos, float Thresh);
    virtual void ApplyShockAnim(TMotileDynamics&) {}
    virtual void ApplyTransformsInactive(TMotileDynamics&, float) {}
    virtual void VoiceEffect(TMotileDynamics& Body, int32_t Kind, float Pitch, float Gain);
    virtual void Die(TMotileDynamics& Body);
    // A fighter's behaviour leaves its room's list (TCombatant::RemoveFromRoom).
    virtual void RemoveFromRoom(TMotileDynamics& Body);
    virtual void RemoveNode(TMotileDynamics&) {}
    virtual void PitDeath(TMotileDynamics& Body);
    // Main thread, from DeferredCalls: the action of sequence 31 and the item abilities' update.
    virtual void SequenceAction(TMotileDynamics&) {}
    virtual void UpdateItemAbilities(TMotileDynamics&) {}
    // A step in progress ends at once (a golem's shock): the feet are planted where they are.
    virtual void EndStep(TMotileDynamics& Body);
};
// The hooks of a body without its own.
TMotorHooks& DefaultMotorHooks();

// The motor state of a body (the root's Motor).
struct TMotorState {
    TMotorHooks* Hooks = nullptr;     // borrowed; nullptr: DefaultMotorHooks()
    TMotileDynamics* Opponent = nullptr;   // borrowed
    bool InCombat = false, UseParry = true, AttackParried = false;
    uint32_t SkillDat = 0, StrikeFlags = 0, StrikeTime = 0;
    float StrikeSpd = 1, StrikeSlw = 0;
    float ArmStr = 1, WeaponTrn = 1;  // the striking weapon's arm strength and turn rate
    int32_t WeaponActDelay = 0;       // ms
    int32_t HandEquipSet = 0;         // 1 one hand, 2 two hands, 3 shield, 4 torch, 5 unarmed, 6 two weapons
    uint32_t ShieldColBits = AllColBits, WeaponColBits = AllColBits, ShieldBits = AllColBits;
    float Defence = 0;
    TA2f CArmStr{0.5f, 0.5f};         // the weapon arm's and the other arm's strengths
    int32_t HandTangleCount = 0;
    int32_t QueueSeq = 0;
    float StepPoseTime = 0, LeanOfs = 0, RunLean = 0, DecompLean = 0, FaceYaw = 0, HgtOffst = 0;
    bool ChangingGrip = false, ResetAction = false, SeqActionQueued = false, Playing = false, Turning = false;
    bool PosDrifted = false;
    int32_t WepStickCnt = 0, WepClash = 0, EditPoseCount = 0;
    float EnergyUsed = 0, WoundHeal = 0, StmRec = 0;   // stamina and focus limits are the body's traits
    float ShieldStamRec = 0;
    uint32_t ShieldRecTime = 0, HealStart = 0, AbilityTime = 0;
    bool HealingStam = false;
    float PartCols = 0, PartColDmg = 0;
    uint32_t PartColTime = 0;
    float VisSpd = 0.0125f;
    TSoundSet* ScreamSound = nullptr;  // borrowed: the body's scream set (its sound sets own it)
    float Encumb = 0, SScale = 1;
    bool DoJump = false;
    float JumpPrg = 0;
    float MovSpd = 0, MoveRate = 0, MovTrn = 1, BaseHeight = 0;
    TA3f MovAcl{};
    float Direction = 0, TurnDir = 0;
    TA3f TgtDir{0, 0, 1}, TurnVec{0, 0, 1}, MoveDir{0, 0, 1}, FaceDir{0, 0, 1}, InputDir{0, 0, 1}, PosOffset{};
};

// -- The step's pieces (QV_MotileMotor.cpp) --------------------------------------------------------
TMotorHooks& Hooks(TMotileDynamics& Body);
// The motor state of a body neither dead nor dying nor held: the state from the control
// balance and the sequence. Sets Animate (the step's animate flag) when the body lies or is low.
void RunMotorState(TMotileDynamics& Body, uint32_t Now, bool& Animate);
// Control lost (control balance below 0.5, not getting up): fall, lie or freeze.
void LoseControl(TMotileDynamics& Body, uint32_t Now, bool& Animate);
// Both arm strengths 0.5 while the arms are tangled or the body steps, else each relaxes toward
// 0.15 (s := 0.8 s + 0.03).
void IdleArmStrength(TMotileDynamics& Body);
// The legs' stance: on, each leg turns about normalise(-0.4, 0, 0.6) by (1 - Height) x -1.5
// degrees, the sign alternating from foot to foot; off, straight.
void SetCombatPose(TMotileDynamics& Body, bool On);
// The hands inside the box before the chest count up; past 60 the arms are freed (sequence 28).
void DetectArmTangle(TMotileDynamics& Body);
// Crushing against other bodies or the level (PartCols of this step).
void ProcessPartCols(TMotileDynamics& Body, uint32_t Now);
// A lying body faces the way it lies and plays sequence 14 (face down) or 15 (on its back).
void UpdateProneTransform(TMotileDynamics& Body);
// Placing a lying body: its facing from the root toward the balance centre.
void GetProneTransform(TMotileDynamics& Body);
// A body that does not animate is under editing control: full balance, a clean strike state.
void EditingStatus(TMotileDynamics& Body);
// Stamina, focus, healing and shield stamina of one step.
void MotorBookkeeping(TMotileDynamics& Body, uint32_t Now);
// Movement, gait, turning and move smoothing.
void MoveAndTurn(TMotileDynamics& Body, uint32_t Now, bool& Animate);
// The lean of the torso toward where the body faces.
void UpdateLean(TMotileDynamics& Body);
// The jump and the ground support; Root is the root's position, Gravity the per-step gravity.
void Support(TMotileDynamics& Body, const TA3f& Root, const TA3f& Gravity);
// The yaw of a horizontal direction (0 along +z, turning toward +x).
float Heading(const TA3f& Dir);
// The character frame: yaw Direction, translation (CharPos.x, Height, CharPos.z).
void SetCharFrame(TMotileDynamics& Body, float Height);

// -- Sounds -----------------------------------------------------------------------------------------
struct TMotileSoundRequest {
    const TMotileDynamics* Body;
    const char* Name;                 // nullptr for a voice or the scream
    int32_t VoiceKind;                // the voice's kind (2 a groan); -1 a named sound; MotileScream
    float Gain, Pitch;
    uint32_t Flags;
};
// Called on the simulation thread for every sound the step asks for (tests watch the step with it).
extern void (*MotileSoundObserver)(const TMotileSoundRequest&);
constexpr int32_t MotileScream = -2;
// Plays a variant of the body's scream set (nothing without one) at its root.
void PlayMotileScream(const TMotileDynamics& Body, float Gain, float Pitch);
// Plays a named single sound (loaded on first use, kept) at Pos on the simulation's environment.
void PlayMotileSound(const TMotileDynamics& Body, const char* Name, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags);
