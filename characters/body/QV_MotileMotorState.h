// The motor state a body keeps between root steps (TMotileDynamics::Motor), the bits of the body's
// status words the step reads and sets, and the hooks through which the root step reaches what
// later units do (TMotorHooks): declared here with the body's record, filled in by the units that
// own each step (locomotion, attacks and parries, equipment, impacts, dying, the voice, the
// fighter's behaviour), which define the hooks' defaults.
//
// Threads: the simulation thread, inside the sector step.
#pragma once

#include <atomic>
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
    MS_ActionDone = 0x0004,       // MS_SeqActionDone's own bit: the action is queued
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
// StrikeFlags bits of the strikes (the step names the guard parry 0x10 and the rebound 0x20 above).
enum : uint32_t {
    SF_Armed = 0x1,               // the striking window was reached: the weapons strike
    SF_Slowed = 0x4,              // StrikeSlw slows the strike until StrikeRec
    SF_Clashed = 0x8,             // cut through or clashed
    SF_Cancelled = 0x10,          // the behaviour cancelled it; the body may parry while it winds down
    SF_Rebounded = 0x20,
    SF_HitSounded = 0x200,
    SF_TouchedWeapon = 0x400,
    SF_TouchedShield = 0x800,
    SF_Chained = 0x1000,          // a swing chained from the opposite one
    SF_TakenOver = 0x2000,        // the chain took over: the previous swing's weapons are disarmed
    SF_Untrained = 0x8000,
    SF_NoRemise = SF_Slowed | SF_Cancelled | SF_TakenOver | SF_Untrained,   // 0xA014
};
// What a guard that is not striking keeps of its StrikeFlags (the guard parry, the rebound and
// bit 0x4000).
constexpr uint32_t SF_GuardKeeps = 0x4030;
// MoveState bits.
enum : uint32_t { MV_Back = 2, MV_Run = 4, MV_Sprint = 8, MV_Stopping = 0x10, MV_StopToBack = 0x20, MV_Strafe = 0x40 };
// PCState bit of a body gone from the game (fallen into a pit).
constexpr uint32_t PS_BodyRemoved = 0x1000;
// Every collision bit.
constexpr uint32_t AllColBits = 0x7FFFFFFF;

// What later units do for the root step. The root step's units lie below the ones that do these
// things, so each default is defined by the unit that owns the step: the locomotion's by
// QV_MotileLoco.cpp; the strike and parry steps, which run the body's own, by QV_MotileAttack.cpp;
// the grips and the weapons' collision bits by QV_MotileEquip.cpp; the blood queue by
// QV_MotileImpact.cpp; Die, ProcessDying and MakeDead by QV_MotileDeath.cpp; VoiceEffect, which
// plays the voice, and PitDeath, which runs the front end's pit-death hook, by QV_MotileMotor.cpp;
// StopLocomotion and RemoveFromRoom, which a fighter's behaviour answers, by QV_Combatant.cpp.
// UpdatePos moves the character position at once. The ones defined here do nothing.
class TMotorHooks {
public:
    virtual ~TMotorHooks() = default;
    // The body's blood queue (QV_MotileImpact.h).
    virtual void ProcessBlood(TMotileDynamics& Body);
    virtual void ProcessStab(TMotileDynamics& Body);
    // The grip links closing in (QV_MotileEquip.h).
    virtual void ProcessWeaponGrip(TMotileDynamics& Body);
    // The first weapon's grip (QV_MotileEquip.h: SetWeaponGrip).
    virtual void SetWeaponGrip(TMotileDynamics& Body, int32_t Grip);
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
    // One step of a dying body (QV_MotileDeath.h): true when it has just died, which ends the root
    // step; and the end of dying.
    virtual bool ProcessDying(TMotileDynamics& Body);
    virtual void MakeDead(TMotileDynamics& Body);
    // A fighter's behaviour leaves its room's list (TCombatant::RemoveFromRoom).
    virtual void RemoveFromRoom(TMotileDynamics& Body);
    virtual void RemoveNode(TMotileDynamics&) {}
    virtual void PitDeath(TMotileDynamics& Body);
    // Main thread, from DeferredCalls: the action of sequence 31 and the item abilities' update.
    virtual void SequenceAction(TMotileDynamics&) {}
    // The default runs ItemAbilityRunner (the game's item abilities) when one is installed.
    virtual void UpdateItemAbilities(TMotileDynamics& Body);
    // A step in progress ends at once (a golem's shock): the feet are planted where they are.
    virtual void EndStep(TMotileDynamics& Body);
};

// What the default hooks run for a body's item abilities on the main thread (game/data installs
// its ProcessItemAbilities with its module); nothing while none is installed.
extern std::atomic<void (*)(TMotileDynamics&)> ItemAbilityRunner;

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
