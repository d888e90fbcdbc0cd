// The story's per-frame monitor and the state it keeps: the player's knock-out and death, the wake
// sequences that get the player up at a start or after a knock-out, the recharging items' step at
// each whole second, and the trigger zones (checkpoints, altars, portals) with the way into the
// scene a portal leads to.
//
// Times are the game clock (MainState().GameTime, ms): it stands still while the game is paused,
// and tests set it.
//
// What the simulation thread steps (the body's status, balance, speed and sequence, its revival and
// the time skip of every character) is never written from here: each change is put into one
// request record and run by an action on the simulation's timer queue, between two passes
// (TStoryBodyChange). A change asked for before the last one ran is merged into it.
//
// The screens that lie above this theme (the transition, the defeat menu, the tips, the front-end
// state, the play set-up) are reached through TStoryScreens, which the front end fills; an unset
// entry does nothing (a transition runs its change at once).
//
// Threads: the main thread, but the body change's action, which the simulation thread runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "characters/body/QV_CharacterRecord.h"
#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"
#include "game/ui/story/QV_StoryZones.h"

class T3DNode;
class TMotileDynamics;

// Wake flags: at most one is set at a start.
enum : uint32_t { WF_Waking = 1, WF_Kneeling = 2, WF_StandingUp = 4 };
// Body status words this unit reads and writes.
inline constexpr uint32_t StoryDownBit = 0x800, StoryDownStatus = 0xA00, WakeHeldStatusEx = 0x1000,
                          KneelHeldStatusEx = 0x600;
inline constexpr float DeadMaxStamina = 0.01f;
// The knock-out: the revival starts this long after it.
inline constexpr int32_t ReviveDelayMs = 5000;
// After a revival the waking sequence counts from now + this.
inline constexpr int32_t ReviveWakeDelayMs = 2000;
inline constexpr const char* DeathMessage = "You have died.";
inline constexpr const char* KnockOutMessage = "You have been defeated.";
inline constexpr const char* PortalSoundName = "portaluse01";

// Front-end states this unit sets or reads (the screens' numbers).
inline constexpr int32_t StoryStateFading = 0, StoryStatePlaying = 3;

struct TStoryScreens {
    // Fades out, runs Change, fades back; Slow: the knock-out's longer fade. Unset: Change at once.
    std::function<bool(std::function<void()> Change, bool FadeMusic, bool Slow)> StartTransition;
    // The defeat menu with its message (the player died).
    std::function<void(const std::string& Message)> ShowDefeat;
    std::function<void(const std::string& Message)> ShowTip;
    std::function<void()> HideTips, StopHeartbeat;
    std::function<int32_t()> State;
    std::function<void(int32_t)> SetState;
    // The game scene emptied and its view shown for a new level (the front end's PrepareGameScene).
    std::function<void()> PrepareGameScene;
    // The screens' half of starting play: the GUI skin, the menu's backdrop off, the session
    // monitor running, state playing.
    std::function<void()> BeginPlay;
    // Run every frame of the story while one is installed.
    std::function<void()> PerFrame;
    // An altar zone: the player's spawn point (the zone's centre) with the altar's key item.
    std::function<void(uint32_t KeyUID, const TA3f& At)> RecordSpawnPoint;
    // The portal's dissolve: the player's body turned into particles (unset: hidden only).
    std::function<void(TMotileDynamics& Body)> DissolveBody;
    // The front end's game mode (unset: the story's).
    std::function<int32_t()> GameMode;
};
TStoryScreens& StoryScreens();

// Playing; knocked out and waiting for the revival; dead (the defeat's screen took over).
enum class TStoryPhase { Playing, KnockedOut, Dead };

struct TStoryState {
    uint32_t WakeFlags = 0;
    int32_t WakeStart = 0;          // game clock the wake sequences count from
    float WakeSpeed = 1;            // the body's base speed as the wake sequence sets it
    TZoneTracker Zones;
    bool GoToSpawn = false;         // the pending scene puts the player at its marker's pose
    bool CheckpointMade = false;    // the pending scene's way in made the checkpoint: no save then
    TStoryPhase Phase = TStoryPhase::Playing;
    int32_t ReviveTime = 0;         // game clock of the knock-out
    bool ReviveStarted = false;     // the fade into the revival began (it begins once)
    int64_t TimedSecond = -1;       // the last whole second the timed items were stepped (-1: none yet)
    std::string LastDefeat;         // the message of the last defeat shown
};
TStoryState& StoryState();
// The start values; a body change still waiting is dropped.
void ResetStoryState();

// -- The body's changes (simulation thread) ----------------------------------------------------------
struct TStoryBodyChange {
    bool Revive = false;            // every character's time skip, then the body revived at half stamina
    bool HandsEmpty = false;        // ... with its fists
    bool SetStatus = false;
    uint32_t MStatus = 0;
    bool SetStatusEx = false;
    uint32_t StatusEx = 0;
    bool SetBalance = false;        // Balance and CBalance
    float Balance = 0;
    bool SetCBalance = false;       // CBalance alone (after SetBalance)
    float CBalance = 0;
    bool SetSpeed = false;
    float BaseSpeed = 1;
    int32_t Sequence = -1;          // played (forced) when >= 0
    bool RecomputeWeapons = false;
    bool SetSkills = false;         // the record's skills into the body's, its techniques re-read
    std::array<TMotileSkill, 7> Skills{};
    bool Any() const;
    // Later's changes over this one's.
    void Merge(const TStoryBodyChange& Later);
};
// Asks the simulation thread to change Body (merged into a change still waiting).
void QueueBodyChange(TMotileDynamics& Body, const TStoryBodyChange& Change);
bool BodyChangePending();
// The action itself (the simulation thread; tests call it directly): nothing unless Body is still
// the player's.
void ApplyBodyChange(TMotileDynamics& Body, const TStoryBodyChange& Change);
// Drops a change still waiting (the body goes).
void ForgetBodyChange();

// -- The wake sequences --------------------------------------------------------------------------
// One frame of the wake sequences at Now: what the body must take, Flags and Speed stepped (a
// sequence that ends clears its flag).
TStoryBodyChange StepWake(uint32_t& Flags, float& Speed, int32_t Now, int32_t Start);

// The game view's picture blurs in from white as the player wakes up (nothing without the view or
// its bloom).
void StartWakeBlurIn();

// -- The monitor ---------------------------------------------------------------------------------
// Every frame while the story is played (see the source for the steps).
void StoryMonitor();
void KnockOutPlayer();
void WaitForRevive();
// The revival (the slow fade's change): the simulation thread skips every character's time and
// stands the player up at half stamina; the controls come back and the waking sequence starts.
void WakePlayer();
// A zone entered: what its name asks for (see QV_StoryZones.h).
void UsePortal(const T3DNode& Zone);
// The object database's operative hook: a link naming a scene leads there (when it exists).
void GoToNamedScene(const CStr& Scene);
// The transition's change into the pending scene: EnterScene with the go-to-spawn flag, no save
// when the way in made the checkpoint; both flags cleared; the scene-entered hook; state playing.
void EnterPendingScene();
// The scene-entered hook EnterPendingScene calls with the new scene's name (the front end's).
std::function<void(const std::string& Scene)>& StorySceneEntered();
