// Item abilities: what some items do for the character wearing or wielding them while it lives. A
// stamina socket slowly gives back the stamina wounds took, a power core keeps a golem's body
// powered (and its core glowing) while its charge lasts, and an electric weapon crackles while it
// is charged and shocks whoever it hits.
//
// Each such item registers a procedure on its body (TMotileDynamics::ItemAbility, at most one per
// item). The body's own step (the simulation thread) schedules the list once a second of game
// time; the run itself (ProcessItemAbilities) happens on the main thread. Charges live in the
// item's first gem socket: its gem kind (Sckt & $1F) and its used charge (0 full .. 255 empty).
//
// Threads: registration, the procedures and the glow on the main thread. The list's length
// (ItemAbilities) is an atomic the simulation thread reads. An electric weapon's hit is handled on
// the simulation thread (ElecHitHandler): it shocks the victim and leaves a record of the hit in
// a locked list this unit owns, which the main thread drains once a frame (a record never waits
// on a queue slot, so none is lost or leaked when the program's action queue is full).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/threads/LM_CriticalSection.h"

#include "characters/body/QV_MotileBody.h"

using TItemAbilityProc = bool (*)(TMotileDynamics& Body, uint32_t UID);

// The main thread's deferred calls run while their queue's lock is held, and the simulation thread
// queues them while it holds the simulation's node lock: a deferred call that waited for the node
// lock could wait forever. The calls of this unit and of the spawn take it only when it is free
// (Lock then owns it) and otherwise try again later.
bool TryNodeLock(std::unique_lock<TCriticalSection>& Lock);

// Two-character material-name prefixes of glowing parts (first character in the low byte).
constexpr uint16_t GlowPowerCore = 0x342A;   // "*4"
constexpr uint16_t GlowGolemEyes = 0x6F67;   // "go"
// The node flag of the child an item's glowing parts are looked for under.
constexpr uint32_t NF_GlowParts = 0x4000000;
// Gem kinds (Sckt & $1F) of the sockets the abilities read.
constexpr uint8_t GemElectric = 1, GemStamina = 2, GemElectricStrong = 17;

// -- The list ----------------------------------------------------------------------------------------
// Appends {UID, Proc} unless UID is listed already.
void AddItemAbility(TMotileDynamics& Body, uint32_t UID, TItemAbilityProc Proc);
// Removes every entry for which Drop(UID) holds (the last entry takes the place of one removed).
void RemoveItemAbilities(TMotileDynamics& Body, const std::function<bool(uint32_t UID)>& Drop);
// Runs every entry from the first: one returning true keeps its place; one returning false or
// throwing is removed (the last entry moves into its place and runs next). Nothing runs while the
// simulation holds its node lock (see TryNodeLock): the next scheduled run does it.
void ProcessItemAbilities(TMotileDynamics& Body);
bool NullItemAbility(TMotileDynamics& Body, uint32_t UID);

// -- Registration --------------------------------------------------------------------------------------
void RegisterStaminaSocket(TMotileDynamics& Body, uint32_t UID);
void RegisterPowerCore(TMotileDynamics& Body, uint32_t UID);
// The hand items whose weapon block has ability 1 register ElectricWeaponAbility.
void RegisterHandItemAbilities(TMotileDynamics& Body);

// -- The procedures ----------------------------------------------------------------------------------
bool StaminaSocketAbility(TMotileDynamics& Body, uint32_t UID);
bool PowerCoreAbility(TMotileDynamics& Body, uint32_t UID);
bool ElectricWeaponAbility(TMotileDynamics& Body, uint32_t UID);

// -- Glow, power, electricity ----------------------------------------------------------------------
// On the first child of Node flagged NF_GlowParts, the first part whose material name starts with
// Prefix glows at X squared. False when there is no such part.
bool SetItemGlow(T3DNode& Node, uint16_t Prefix, float X);
// Powered on or off: the balance of the race (0.9 on, 0.5 off), the equipment values recomputed
// from the record, and ApparelChanged told.
void PowerUp(TMotileDynamics& Body);
void PowerDown(TMotileDynamics& Body);
// Told (main thread) when a body's worn items' values changed; an open inventory redraws.
extern std::function<void(TMotileDynamics& Body)> ApparelChanged;
// An electric item's running tendrils under Weapon: started (with HitHandling the weapon's part
// shocks what it hits and stops the effect when dropped), stopped.
void StartElecEffect(T3DNode& Weapon, bool HitHandling);
void StopElecEffect(T3DNode& Weapon);
// Whether Weapon carries a running emitter.
bool ElecEffectRunning(const T3DNode& Weapon);

// The weapon part's hit on Victim (simulation thread): the shock, and the hit kept for the main
// thread (DrainElecHits).
void ElecHitHandler(PMotilePart Weapon, PMotileDynamics Victim);
// The hits kept since the last drain, each used from its weapon's charge (the effect stopped when
// it runs out) and shown as a burst on its victim. Main thread; run once a frame by the module; a
// frame in which the simulation holds its node lock leaves them to the next.
void DrainElecHits();
// Hits waiting for the main thread.
int32_t PendingElecHits();

// Module: installs ProcessItemAbilities as the bodies' ability runner and the per-frame drain.
void InitialiseItemAbilities();
void FinaliseItemAbilities();
