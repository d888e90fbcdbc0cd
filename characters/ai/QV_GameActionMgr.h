// The game-action manager: the glue between the simulation thread and the character behaviours.
// At the start of every simulation pass (OnRunSims) it hands on the path token (the one permission
// of the pass to plot a path) and polls the input words (QV_GameInput); before each simulation's
// step (RunSimBehaviours) it runs the behaviours of the characters parked outside the scene, which
// no sector steps, and wakes the suspended physics of a character some view sees again. Once a
// frame on the main thread (ProcessApp) it publishes the input sample, feeds the player
// (FeedPlayerFrame: the input, the camera and the pick, the camera pull applied) and runs the deferred
// actions: parking a character (HideCharacterNodes: its nodes moved to the scene's temporary
// sector, out of sight and out of the simulation) and bringing it back (ShowCharacterNodes).
//
// The deferred actions (QV_CharacterParking) are queued from the simulation thread on the
// manager's own queue, which grows as needed: an action is never dropped, so a character never
// stays half parked. ProcessApp runs them holding the simulation's node lock, the lock a
// behaviour's step holds as it queues or goes, so a behaviour cannot go while its action runs.
//
// Ownership: one manager for the program (GameActionMgr(), made by the first InitialiseSceneAI).
// Threads: see each group; the path token is the simulation thread's alone.
#pragma once

#include "core/threads/LM_CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <vector>

class TMotileBehaviour;
class TScene;

// A deferred action: false when done, true to run it again next time.
using TGameAction = bool (*)(TMotileBehaviour& Who);

class TGameActionMgr {
public:
    // Main thread: joins the simulation thread's per-pass hooks and the frame's application
    // handlers. Scene: the first game scene (kept, not updated for later scenes).
    void Initialise(TScene* NewScene);
    // Main thread: leaves both (the module's end, tests).
    void Finalise();

    // -- Simulation thread --
    void OnRunSims();

    // -- Any thread --
    void Queue(TGameAction Action, TMotileBehaviour& Who);
    void Forget(const TMotileBehaviour& Who);   // its queued actions are not run; it gives up the path token
    size_t Queued() const;

    // -- Main thread, once a frame --
    // The input sample published and the player fed, then each queued action run once, oldest
    // first; those that return true stay queued in their order. Actions queued meanwhile run on
    // the next frame.
    void ProcessApp();

    TScene* Scene = nullptr;          // borrowed
    // The path token (handed on by the simulation thread): who may plot a path in this pass, who
    // gets it in the next, and the longest wait (steps) among the behaviours refused in this pass.
    // A behaviour that goes gives it up (Forget): a new behaviour made at the freed one's address
    // would otherwise hold it from its first pass, and the next fight would depend on where the
    // allocator put its characters.
    std::atomic<TMotileBehaviour*> PathToken{nullptr};
    std::atomic<TMotileBehaviour*> PathTokenNext{nullptr};
    int32_t PathTokenWait = 0;

private:
    struct TQueued {
        TGameAction Action;
        TMotileBehaviour* Who;
    };
    mutable TCriticalSection QueueMtx;   // guards Pending (recursive: an action may queue or forget)
    std::vector<TQueued> Pending;        // a forgotten entry keeps its place with Who null
    std::atomic<int32_t> PendingCount{0};
    bool Joined = false;
};

// The program's manager; null until the first InitialiseSceneAI.
TGameActionMgr* GameActionMgr();
// Made (main thread) by InitialiseSceneAI; EndGameActionMgr finalises and frees it, once the
// simulation thread has stopped (the module's end, tests).
TGameActionMgr& MakeGameActionMgr(TScene* Scene);
void EndGameActionMgr();

