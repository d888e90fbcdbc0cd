// The light the player carries, the player's body across a reload of the scene, and its revival.
//
// The light: a shadow-casting point light 245 above the body, there while the player wears
// light-giving apparel (an apparel record with ability 1) and neither hand holds a light of its own
// (a torch). It follows the body's visual position each frame; clearing
// the scene forgets it (the scene frees its nodes), and a reload makes it again one frame later.
//
// The reload: the scene's content is read again while the body lives on (its nodes are carried
// out of the scene and back, QV_PlayerCarry.h). What the simulation
// thread steps (the body's opponent, balance and status, its parts' sleep) is changed by an action
// on the simulation's timer queue, never from the main thread while the body may be stepped; the
// request record is the unit's own, so a full queue loses nothing (the request is queued again on
// the next frame until it ran). Reviving a fallen body goes the same way.
//
// Threads: the main thread, but the reload's body action, which the simulation thread runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/maths/LM_Vectors.h"

class TLightSource;
class TMotileDynamics;
class TScene;
struct TQVCharacter;

// The carried light's values.
inline constexpr TA3f PlayerLightColour{0.45f, 0.53f, 0.6f};
inline constexpr float PlayerLightHeight = 245;
inline constexpr uint32_t PlayerLightObjFlags = 0x140100, PlayerLightNodeFlag = 0x1000;

// What the light's decision asks of an item (by scoped UID).
struct TItemLightQuery {
    std::function<int32_t(uint32_t UID)> ApparelAbility;   // -1: the item has no apparel record
    std::function<bool(uint32_t UID)> HoldsLight;          // the item carries a held-light block
};
// The object databases' answers.
TItemLightQuery DatabaseLightQuery();
// Wanted: some worn item's apparel ability is 1, and neither item of the set in the hands (HandEq:
// a switch exchanges the record's sets) holds a light.
bool PlayerLightWanted(const TQVCharacter& Record, const TItemLightQuery& Query);

// A new light with the carried light's values (not in any scene).
std::unique_ptr<TLightSource> MakePlayerLight();
// The light of the player controls (null without one).
TLightSource* PlayerLight();
// Stores the wish; with the controls, false takes the light out of the scene and true makes it
// (appended to Scene) when missing.
void SetPlayerLightEnabled(bool On, TScene* Scene);
bool PlayerLightEnabled();
// With a body: PlayerLightWanted for the current player character, applied.
void UpdatePlayerLight(TScene* Scene);

// -- The scene's events --
// Each frame's validation: the light at the body's visual position, PlayerLightHeight above it.
void PlayerLightValidate();
// The scene is cleared: the light goes with it.
void PlayerLightSceneCleared();

// -- The reload --
// The scene is being reloaded with the body alive: the operative queue emptied, the body, its held
// items and the player's effect carried out of the scene (QV_PlayerCarry.h), the body's reset asked
// of the simulation thread, and the rest left to the next frame (ReloadNextFrame).
void ReloadPlayer(TScene* Scene);
// The next frame's half (called once a frame; does nothing unless a reload waits), in Scene: the
// requests not run yet queued again; the effect back in the scene; once the body's reset has run,
// the body and its items into the sector of the room it stands in (PlayerHomeSector), its brain
// told so on the simulation thread before the body steps again (RehomeBodyNow), and the light made
// when wanted.
void ReloadNextFrame(TScene* Scene);
// True while the body's reset, or its rehoming in its sector, waits for the simulation thread.
bool PlayerReloadPending();
bool PlayerRehomePending();
// Forget the body (it goes): its reset, rehoming and revival, when still queued, are taken out of
// the queue, and nodes a finished reload still carries are freed.
void ForgetPlayerReload();
// The body's reset itself (the simulation thread's action; tests call it directly): its brain in
// the sector its node is in, in no room (the links of the level that goes let go of unread); a body
// lying limp (MS_Dead) gets its limbs back (RestoreLimbControl) and takes up the weapons it
// dropped; then full focus, no opponent, the held weapons' blood wiped, full control balance,
// standing, woken.
void ResetBodyAfterReload(TMotileDynamics& Body);

// -- Reviving --
// Story play stands the fallen player up again: ReviveCharacterBody (fists when the current hand
// set is empty) on the simulation thread's next pass, asked again every frame until it ran.
void RevivePlayerBody(TMotileDynamics& Body);
bool PlayerReviveRequested();
// The revival itself (the simulation thread's action; tests call it directly).
void ReviveBodyNow(TMotileDynamics& Body);
