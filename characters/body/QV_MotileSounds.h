// A body's sounds and what it derives from its character record: the module's shared sound sets
// (each loaded once by name and kept), a sound played at a place through the simulation's audio
// environment, the voice (groans and grunts with their throttle), the step and collision sounds
// chosen by race and armour, the skills' technique bits and the stamina.
//
// A sound set the package lacks plays nothing: the body keeps the name it chose, the set is the
// empty one, and the first body that asks for it while audio runs reports it once.
//
// Threads: the shared sets are looked up from the simulation thread (a body joining, a shock) and
// the main thread (the game after equipment changes) under one lock; a body's own values are
// written by the thread that owns it at that moment (see QV_MotileTraits.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "characters/body/QV_MotileBody.h"

// The module's shared set of Name (the empty set when the package has no such sound or audio does
// not run); loaded by the first caller while audio runs, then the same set for everyone until
// ReleaseMotileSounds (the module's end). A set kept across a stop and start of audio is loaded
// again when next asked for.
TMotileSoundRef MotileSoundSet(std::string_view Name);
// Lets go of every shared set (the module's end, and tests between audio runs).
void ReleaseMotileSounds();

// The sound set of a shock.
constexpr const char* ShockSound = "elechit";
// Sets a body names itself: its swing when it has none of its own, and the knock of a held shield
// or torch.
constexpr const char* DefaultSwingSound = "SwingHA";
constexpr const char* HeldWoodSound = "WodCol";
// Every sound set the bodies ask for by a name of their own, whatever their records: impacts,
// foley, steps, the shock, the swing, the weapons' hits and the one voice a race names (race 4's);
// each once. The other voices are named by the characters' records.
std::vector<std::string_view> MotileFixedSoundSets();

// -- What the step asks to hear ---------------------------------------------------------------------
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
// The step sound and the foley of a step as MotileSoundObserver reports them (VoiceKind).
constexpr int32_t MotileStepSound = -3, MotileFoleySound = -4;

// One variant of Sound at Pos as a temporary source of the simulation's audio environment.
// Nothing for a body without that sound or an empty set.
void PlayMotileSound(const TMotileSoundRef& Sound, const TA3f& Pos, float Gain, float Pitch);

// The voice: Kind 1 a groan, 2 a high groan, 3 a grunt, at CharPos with the pitch and gain times
// the body's voice pitch and gain; throttled on the game clock Now (a groan holds off the next
// voice for 400 ms, a high groan for 200, a grunt plays 300 ms after the last). False when nothing
// played.
bool VoiceEffect(TMotileDynamics& Body, int32_t Kind, float Gain, float Pitch, uint32_t Now);

// The race of the body's character (bits 8 to 15 of its profession); 0 without a record.
uint32_t MotileRace(const TMotileDynamics& Body);
enum : uint32_t { RaceSkeleton = 1, RaceGolemBoss = 0x11 };

// The technique bits from the record's skills: one slot open per 5000 level points of skills 0,
// 2 and 3.
void ReadSkillData(TMotileDynamics& Body);
// The step sound: "Golem_Stp" mechanised, "StpHvy" above scale 1.3, "SkelStp" for a skeleton,
// else "StpSft".
void SetStepSound(TMotileDynamics& Body);
// Every part's collision sound from its armour, and the body's foley from all its armour.
void UpdateColSounds(TMotileDynamics& Body);
void SetStatStamina(TMotileDynamics& Body, float Value);

// The set-up of a joining body from its record and race, in order: focus and skills, stamina and
// step gain, the race's impact sound (a golem's mechanics and link friction), the step sound, the
// voice gain and pitch, the step and sprint values from height and decomposition, the voice's
// sound sets by race, and the stamina the body starts with.
void InitialiseMotileTraits(TMotileDynamics& Body);
