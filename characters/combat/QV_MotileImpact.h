// Weapons hurt by touching. While the collision solver meets a striking weapon part with another
// body it reports the contact to the weapon (TMotilePart::HardImpact), which records it in its owner
// body: one hit per attacker per step (WpnHit). At the end of the same step the attacker's
// SolveContacts turns the record into the blow (ProcessWeaponImpact): the weapon's speed and the
// point along the blade give the blow's energy and its blunt and edge shares; a weapon meeting a
// weapon goes the parry path, a shield loses its stamina, a body loses stamina and maximum stamina
// through its armour layers, is knocked off balance and shoved, bleeds, cries out and may die.
//
// The victim's reactions (Destabilise, InterruptStrike, Shove) and the attacker's (StrikeRebound,
// StrikeSlowdown, StickWeapon) are here too, with the collision sounds of body parts
// (TMotilePart::Impact), the blood points a hit leaves on the victim (QueueBloodPoint, painted
// seven steps later by ProcessBloodQueue from the root step) and the player's low-stamina reaction
// (CheckLowStamina).
//
// Threads: the simulation thread, inside the sector step. Attacker and victim are stepped by the
// same thread, so the victim's fields are read and written without a lock. Skin blood goes to the
// main thread through the skins' own queue. The services below are installed by the game on the
// main thread and read atomically by the simulation thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "characters/body/QV_MotileImpactState.h"
#include "characters/body/QV_MotileTraits.h"
#include "core/maths/LM_Vectors.h"

class TMotileDynamics;
class TMotilePart;
class TTetraRBD;
class TBloodSprays;
class TWeaponBlood;

// The kind of the last blow a body received (LastBlowKind).
enum : uint32_t { BK_None = 0, BK_Body = 1, BK_Parried = 2, BK_Weapon = 3, BK_Shield = 4 };
// StatusEx bit of a hard body (stone, metal): weapons only rebound from it.
enum : uint32_t { SX_HardBody = 0x400 };
// PCFlags of a body part solved by the body (a controlled part that can take a blow).
constexpr uint32_t PCF_ControlledPart = 0x2000;
// The voice kind a sound set played by the blows is reported to MotileSoundObserver with: apart
// from every other kind (-1 the voice, -2 the scream, -3 steps, -4 foley), or a walk's footfalls
// on the floor would be told as steps.
constexpr int32_t MotileSetSound = -5;
constexpr int32_t BloodPointSteps = 7;
// Node flags every mesh carries (a geometry with mesh data): the head's children that take blood.
constexpr uint32_t MeshNodeFlags = 0x89;
// A big attacker's (scale above 1.3) overhead blow within this distance of the game camera shakes it.
constexpr float BigBlowShakeRange = 2000;
// Below this stamina the player gets its low-stamina reaction; below DeathStamina a blow kills.
constexpr float LowStamina = 0.05f, DeathStamina = 0.01f;
// Steps and ms of the low-stamina recovery.
constexpr uint32_t StaminaHealInterval = 180000;

// The module's values the game installs (main thread); the simulation thread reads them.
struct TImpactServices {
    std::atomic<TBloodSprays*> BloodSprays{nullptr};
    std::atomic<TWeaponBlood*> WeaponBlood{nullptr};
    // The navigation camera shaken along Dir with Strength (the player's hits).
    std::atomic<void (*)(const TA3f& Dir, float Strength)> CameraShake{nullptr};
    // The game pad's rumble (the player's blows).
    std::atomic<void (*)(float Strength)> PadRumble{nullptr};
    // The experience code's kill hook: the player killed Victim (story mode).
    std::atomic<void (*)(TMotileDynamics& Victim)> KillHook{nullptr};
};
TImpactServices& ImpactServices();
void ResetImpactServices();
// Installs the scene's blood sprays and weapon blood (null: none), the way the game hands them over
// as a level's content arrives or goes. Main thread. When the simulation thread runs and a value
// changed, it returns once every pass that may have read the values replaced has ended, so what
// they pointed at may be freed from then on (bounded wait; a thread that does not answer within
// SimulationPauseTimeoutMs is reported, "Blood").
void InstallBloodServices(TBloodSprays* Sprays, TWeaponBlood* Blood);

// -- Recording and processing ----------------------------------------------------------------------
// The contact of the striking weapon part Weapon with Other at Pos, recorded in its owner body by
// the rules of shields, weapons and bodies; nothing when it is not accepted.
void RecordWeaponHit(TMotilePart& Weapon, TTetraRBD& Other, const TA3f& Pos);
// The recorded hit of Attacker turned into its blow (the record is left; SolveContacts clears it).
void ProcessWeaponImpact(TMotileDynamics& Attacker);
// The kind of the last blow Body received (BK_*): the third word of its damage record.
uint32_t LastBlowKind(const TMotileDynamics& Body);

// -- Reactions ------------------------------------------------------------------------------------
// The body loses stability (Amount, at most 0.9); an attacking body's strike is interrupted.
void Destabilise(TMotileDynamics& Body, float Reduction, float Amount);
void InterruptStrike(TMotileDynamics& Body, float Reduction, float Amount);
// A dash step away along the horizontal part of Dir (the blow's velocity: its length counts) with
// Strength.
void Shove(TMotileDynamics& Body, const TA3f& Dir, float Strength);
// The attacker's strike bounces back (Speed the blow's v, X its factor).
void StrikeRebound(TMotileDynamics& Body, float Speed, float X);
// A solid blow slows the attacker's strike (Sweet the blow's sweet value s).
void StrikeSlowdown(TMotileDynamics& Body, float Speed, float Sweet, float X);
// The attacker's weapon sticks in Into at Pos for round(X / 2) steps (at most 60).
void StickWeapon(TMotileDynamics& Body, TMotilePart& Weapon, TTetraRBD& Into, const TA3f& Pos, float X);

// -- Blood and stamina ----------------------------------------------------------------------------
// A blood point on Body from Weapon's hit at Pos (dropped when four are waiting).
void QueueBloodPoint(TMotileDynamics& Body, const TA3f& Pos, TMotilePart& Weapon, float Amount);
// One step of the body's blood queue (the root step's): the oldest point, once due, painted on the
// skin (through the skins' queue) and the cloth under the head, and queued for the meshes under the
// head on the main thread's DeferredCalls (ApplyQueuedMeshBlood).
void ProcessBloodQueue(TMotileDynamics& Body);
// Main thread (DeferredCalls; Data the body, whose end takes its actions out): the body's waiting
// mesh blood painted on every mesh child of its head part's node (TMesh::ApplyBlood). An instance
// shares its colours with every other and takes no stain. False: done.
bool ApplyQueuedMeshBlood(void* Body);
// The player at low stamina: the recovery when the body has it and it is due, else the heartbeat.
void CheckLowStamina(TMotileDynamics& Body);
