// What a body takes from its character record and its race as it joins a simulation: its skills'
// technique bits, its stamina, its step and sprint values, and the sound sets it plays (steps,
// impacts, foley and voice). Filled by the body's set-up (QV_MotileSounds.h); the game re-derives
// parts of it after skills or equipment change.
//
// Threads: written on the thread that adds the body to its simulation, and by the game's main
// thread while the body is parked; read by the body's own step.
#pragma once

#include <cstdint>
#include <string>

struct TSoundSet;
class TMotileDynamics;

// A sound set of the module's shared ones (borrowed: the module keeps it for the life of the
// process) with the name it was asked for; no name and no set when the body has none.
struct TMotileSoundRef {
    std::string Name;
    TSoundSet* Set = nullptr;
    bool Named() const { return !Name.empty(); }
};

// -- SkillDat technique bits (ReadSkillData opens them from the record's skills) -------------------
// SkillDat technique bits of strikes and parries.
enum : uint32_t {
    SK_TrainedStrikes = 0x1,
    SK_ShieldCounter = 0x2000000,     // the first shield technique
    SK_ShieldSecond = 0x4000000,      // the second shield technique
};
// SkillDat technique bits of the blows.
enum : uint32_t {
    SK_GuardRecovery = 0x8,           // a parried blow does not hold off the next strike
    SK_StabilityTechnique = 0x10000,  // the knock-back is reduced by the defence
    SK_ShieldRecovery = 0x1000000,    // a shield parry does not hold off the next strike
    SK_ShieldBash = 0x8000000,
};
// SkillDat bit: the parry technique.
constexpr uint32_t SK_ParryTechnique = 4;

// The move-rate values of a sprint.
struct TSprintParams {
    float Spd = 0.15f, Acl = 0.08f, Stp = 120, Vel = 4.2f, Dcl = 0.2f;
};

struct TMotileTraits {
    // Technique bits of the skills (ReadSkillData).
    uint32_t SkillDat = 0;
    // Stamina the body starts with and returns to.
    float StatStamina = 0.25f;
    float MaxFocus = 1, Focus = 1;
    // Size-derived values.
    float SScale = 1;                  // sqrt(Scale)
    float StpOfs = 0.25f, StpSpd = 0.1f, BaseHeight = 107.2f, Floppyness = 0;
    float DecompLean = 0;              // how far a decomposed body's torso sags (its maker sets it)
    float Encumb = 0;                  // the share of its carrying the body's equipment takes
    float ShoulderCov = 0;             // the outermost garment layer over its shoulder (its maker sets it)
    TSprintParams SprintParam;
    bool Mechanised = false, Powered = false, DelaySwing = false;
    // The character the head looks at instead of LookDir (borrowed; its behaviour sets and clears
    // it); none when null.
    const TMotileDynamics* CharFocus = nullptr;
    // Sounds.
    float StepGain = 1, VoiceGain = 1, VoicePitch = 1;
    int32_t GruntFreq = 6;
    TMotileSoundRef StepSound, ImpactSound, GroanSound, GroanHSound, GruntSound, ScreamSound, FoleySound;
    float FoleyGain = 0, FoleyStepGain = 0;
    uint32_t LastVoiceTime = 0;        // game clock (ms): no groan or grunt before
    uint32_t StepSndTime = 0;          // game clock (ms) of the last step sound's end
};
