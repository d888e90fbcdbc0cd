// Small game rules between the object data and the scene's bodies:
//
//   operative objects  GetOperativeAction (what a click on an item does), InvokeOperativeCallback
//                      (a portal hands its destination to the story's hook)
//   spawn record       the altar the player last passed without its key: where a knocked-out
//                      player wakes, and how often passing altars woke golems
//   golems             ForEachGolemNear (the golems of a room and the rooms it connects to),
//                      DeactivateGolem / ActivateDormantAI, ResetGolemToStation, TeleportBody
//   altars             RecordSpawnPoint, FindAltarZone, ReturnPlayerToSpawn
//
// Threads: the operative rules and the spawn record's replacement run on the main thread. Every
// change to a simulated body (a golem woken, sent back or powered down, the player carried to the
// altar) runs on the simulation thread: RecordSpawnPoint queues its wake-ups on the simulation's
// timer queue (SimTimerQueue), and ReturnPlayerToSpawn runs inside the time-elapse step, which
// the simulation thread (or a caller with the clock paused) runs. The spawn record has a lock of
// its own: the main thread replaces it while the simulation thread counts wake-ups and reads the
// spawn point.
#pragma once

#include <cstdint>
#include <functional>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

class T3DNode;
class TMotileAI;
class TMotileDynamics;
class TScene;
class TSector;
struct TCOperative;

// -- Operative objects ------------------------------------------------------------------------------

// What a click on an item with state State does (the callers: open a container, nothing, use it).
enum : int32_t { OA_Open = 0, OA_Spent = 1, OA_Use = 2 };
// TCOperative.OpKind and OpMode values the rules look at.
constexpr uint8_t OpKindContainer = 0, OpKindCompass = 2, OpKindPassive7 = 7, OpKindPassive8 = 8;
constexpr uint8_t OpModeDepleting = 1, OpModePortal = 3;

// The story's hook for a portal: called with the destination level's name. Null: portals do
// nothing. Main thread.
using TOperativeHook = void (*)(const CStr& Destination);
void SetOperativeHook(TOperativeHook Hook);
TOperativeHook OperativeHook();

// A portal (OpMode 3) with the hook set: the hook gets the LinkName of the object's link block.
void InvokeOperativeCallback(uint32_t UID, const TCOperative& Op);
// No operative block: OA_Open. Kind 0: InvokeOperativeCallback, then OA_Open. Kinds 2, 7, 8:
// OA_Open. Any other: OA_Spent for a depleting item (OpMode 1) whose state's bits 16..23 are not
// 0, else OA_Use.
int32_t GetOperativeAction(uint32_t UID, uint32_t ItemState);

// -- Golems -----------------------------------------------------------------------------------------

// Golem ranges: the altar's wake radius, the knock-out's send-back radius.
constexpr float AltarWakeRadius = 800;
constexpr float SpawnReturnRadius = 3000;
// Wake counts of the rigid bodies: a golem woken, a body moved.
constexpr int32_t GolemWakeCount = 256, TeleportWakeCount = 32;
// The golem's eye glow: the body node's glowing part whose material name starts "go".
constexpr uint16_t GolemEyeGlowPrefix = 0x6F67;

// Calls Callback with the behaviour of every golem (record profession $1000) of the room of Sector's
// grid under P and of the rooms its connections lead to (a room reached twice is scanned twice),
// within Radius in the x-z plane; returns how many calls returned true. 0 off the grid, outside
// the rooms or without rooms. Simulation thread (the room lists are its).
int32_t ForEachGolemNear(const TA3f& P, TSector* Sector, const std::function<bool(TMotileAI&)>& Callback, float Radius);
// Powered down: disabled, immobile, idle state 2, the golem's idle behaviour, its eyes dark, and
// (once) its parts at 0.05 of their own masses' inverse and its weapons at 0.02 of theirs.
void DeactivateGolem(TMotileAI& AI);
// Woken: enabled, mobile, its bodies awake, its station where it stands, its node's physics
// resumed, its eyes lit; a powered-down golem gets its masses back (weapons x 50).
void ActivateDormantAI(TMotileAI& AI);
// The callbacks: a disabled golem is woken (true); a golem that is not dying and not yet disabled
// is stood back at its station (taking its present place when it has none) and powered down (true).
bool WakeIfDisabled(TMotileAI& AI);
bool ResetGolemToStation(TMotileAI& AI);
// Stands Body at (Point.x, its character height, Point.z) facing Yaw: movement and any parry end,
// the current sequence applied at time 0, the grip of that sequence, its bodies woken.
void TeleportBody(TMotileDynamics& Body, const TA3f& Point, float Yaw);

// -- Altars -----------------------------------------------------------------------------------------

// The player entered an altar zone whose key the player does not carry. The record is replaced
// when none is set, when Key is the recorded key, or when the player carries the recorded key
// (PlayerHasItem). In any case the dormant golems within AltarWakeRadius of Point wake: that is
// queued for the simulation thread, which counts a wake that woke any in the spawn record (WokenGolems). Main thread.
void RecordSpawnPoint(const TA3f& Point, TSector* Sector, uint32_t Key, const std::function<bool(uint32_t UID)>& PlayerHasItem);
// Golem wake-ups asked for and not yet run (tests; the simulation's end drops them).
int32_t PendingGolemWakes();
// The first trigger zone of Scene (sectors in order) whose box lies within 0.1 (squared) of Point
// and whose name, after the zone marker, starts with "GolemAl" (any case). Null when none.
T3DNode* FindAltarZone(const TA3f& Point, TScene& Scene);
// The player wakes from a knock-out: when the spawn record is set and golems within
// SpawnReturnRadius of the player were sent back to their stations, the player is stood 200 units
// beyond the recorded altar zone along its axis, facing back to it (within half a radian, drawn
// from Random in [0, 1)), unsteady. True when the player was moved. Simulation thread, or the
// clock paused.
bool ReturnPlayerToSpawn(TScene& Scene, TMotileDynamics& Player, float Random);

// Installs the golem services the AI calls (waking a golem, its eye glow) and the respawn of the
// time-elapse step (which finds the player with FindPlayer); once, at the game's start.
void InstallGameRuleServices(TMotileDynamics* (*FindPlayer)(), TScene* (*FindScene)());
// Takes them out again, and drops the wake-ups not yet run (the module's end; tests).
void RemoveGameRuleServices();
