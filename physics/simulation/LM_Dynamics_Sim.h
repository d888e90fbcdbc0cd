// The simulation: one TSimulation per scene that is played or edited, holding its simulation
// sectors (scene first), its two dynamics environments and its collision solver; and the one
// simulation thread (TSimThread) that steps every simulation of the process at a fixed step of
// 12 ms of game time, while the main thread draws.
//
// The clock: game time scaled by DynamicsSpeed plus TimeOffset. A pass waits (sleeping at most
// 11 ms at a time) until that clock reaches SimTime, then steps once and moves SimTime on by one
// step. A simulation that fell behind is stepped back to back without sleeping for up to four steps
// of lag; beyond that the lag is dropped (TimeOffset pulled back), never replayed. The clock is an
// object (TSimClock), so tests step it by hand.
//
// Drawing: the main thread's Update places every awake body between its last two point sets,
// under SimNodeLock, which the thread holds while it steps sectors. Clock values are compared as
// signed differences, so nothing misbehaves when the millisecond counter wraps.
//
// Ownership: the scene owns its simulation (TScene::Simulation); the simulation owns its
// environments, solver and grid, and borrows its sectors (each is its sector node's controller).
// The thread borrows the simulations; it lets go of one only when its scene is waiting to be
// freed (SF_WaitingToBeFreed), by clearing SF_Simulated.
//
// Threads: see each member. Whatever both threads touch is atomic or locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/names/LM_ActionQueues.h"
#include "core/names/LM_Events.h"
#include "core/threads/LM_CriticalSection.h"
#include "core/threads/LM_WorkerThreads.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"

class TScene;

constexpr int32_t SimUpdateHZ = 80;
constexpr uint32_t SimSleepSlice = 11;   // ms: the longest sleep of the thread
constexpr int32_t SimMaxLagSteps = 4;    // steps of lag caught up; anything beyond is dropped

// SimFlags: the grid is rebuilt before the next step.
enum : uint32_t { SIM_RebuildGrid = 0x20000, SIM_RestartClock = 0x40000 };

// ====================================================================================================
// The clock
// ====================================================================================================

// GameTime and Paused are called from both threads (the thread's passes, and the scene's validation
// placing bodies for drawing on the main thread), Sleep from the simulation thread: a clock's
// state is atomic or locked.
class TSimClock {
public:
    virtual ~TSimClock() = default;
    virtual uint32_t GameTime() = 0;           // ms, stands still while paused
    virtual void Sleep(uint32_t Ms) = 0;       // the simulation thread's sleep
    virtual bool Paused() = 0;
    // The simulation thread, at the start of every pass: a clock that ties the passes to the main
    // thread's frames (TLockstepSimClock) holds the thread here until it may run.
    virtual void AwaitPass() {}
    // False: a simulation whose step is not yet due is passed over in this pass instead of waited
    // for (the lockstep clock: the next frame brings the time on).
    virtual bool WaitsForSteps() { return true; }
    // The simulation thread, at the end of every unpaused pass: whether it stepped any simulation.
    virtual void PassEnded(bool /*Stepped*/) {}
    // Any thread: TSimThread::Running was asked (see there).
    virtual void MainThreadPolls() {}
};

// Platform ticks minus a start tick that moves on while paused. Any thread.
class TPlatSimClock : public TSimClock {
public:
    TPlatSimClock();
    uint32_t GameTime() override;
    void Sleep(uint32_t Ms) override;
    bool Paused() override { return PauseCount.load() > 0; }
    void Pause();
    void Resume();

private:
    std::mutex Mtx;                            // guards StartTick and PausedAt
    uint32_t StartTick = 0, PausedAt = 0;
    std::atomic<int32_t> PauseCount{0};
};

// ====================================================================================================
// TSimulation
// ====================================================================================================

class TSimulation {
public:
    // Main thread. Sector 0 is the scene itself; hooks are installed on the scene (append, remove).
    TSimulation(TScene& NewScene, uint32_t GameTime);
    ~TSimulation();
    TSimulation(const TSimulation&) = delete;
    TSimulation& operator=(const TSimulation&) = delete;

    // -- Scene side (main thread) --
    // A sector node joins the simulation (its existing content too); the scene's sectors already
    // have their controllers. Null when it shares the first sector (SharedSector).
    TSimSector* AddSector(TSector& S);
    void AppendNodes(std::span<const P3DNode> Nodes);   // the scene's append hook
    void RemoveNodes(TSector* S);                       // the scene's removal event
    void RequestGridRebuild() { SimFlags.fetch_or(SIM_RebuildGrid); }
    // The clock starts again from 0 (SimTime and CurSimStep 0, the clock reading 0 at the clock's
    // present game time) at the start of the thread's next pass, before anything is stepped: what a
    // new level's bodies count their timers from is then the level's own time, not how long the
    // program ran. Pending until that pass has taken it.
    void RequestClockRestart() { SimFlags.fetch_or(SIM_RestartClock); }
    bool ClockRestartPending() const { return (SimFlags.load() & SIM_RestartClock) != 0; }
    void RequestGridShift(int32_t Dx, int32_t Dz);

    // -- Drawing (main thread) --
    // The factor for a game time (1.5 when the clock is past SimTime; never below -4).
    float LerpFactor(uint32_t GameTime) const;
    // Places every awake body, soft object and effect for the frame, under SimNodeLock.
    void Update(uint32_t GameTime);
    // The same for an explicit time and a sub-frame offset (ms), without storing LastLerp.
    void UpdateTransforms(float Time, float Ofs);

    // -- The thread's side (simulation thread) --
    void ApplySectorRequests();
    uint32_t ScaledClock(uint32_t GameTime) const;
    // Steps once: clock fields, OnRunSimStep, each sector (SectorStep before it), then the path
    // finders' obstacle dilation. Now is the clock reading that ended the wait.
    void Step(uint32_t Now, const std::function<void(TSector&)>& SectorStep);
    void UpdateGrid();
    void ShiftGrid(int32_t Dx, int32_t Dz);   // after the sector nodes moved by whole cells

    // -- Fields --
    TCollisionSolver ColSolver;
    TScene* Scene = nullptr;                   // borrowed
    std::atomic<int32_t> CurSimStep{0};
    std::atomic<uint32_t> SimTime{0};          // ms: the next step starts when the clock reaches it
    uint32_t SimTimeStep = 12;
    int32_t UpdateHZ = SimUpdateHZ;
    TDynamicsEnv Env, PlcEnv;
    std::atomic<float> DynamicsSpeed{1.0f};
    std::atomic<int32_t> TimeOffset{0};
    std::vector<TSimSector*> SimSector;        // borrowed; under SimNodeLock
    TSimGrid Grid;                             // under SimNodeLock
    // The character bodies in the simulation (borrowed): each is added as its set-up ends and
    // taken out as it leaves. Under SimNodeLock.
    std::vector<PTetraRBD> SimMotiles;
    float LastLerp = 0;                        // main thread
    std::atomic<uint32_t> SimFlags{0};
    std::function<void(TSimulation&)> OnRunSimStep;   // simulation thread
    bool SharedSector = false;
    // The clock the scene's validation reads for Update (set by TSimThread::AddSceneSimulation);
    // while it is paused nothing is placed.
    TSimClock* Clock = nullptr;

private:
    void Interpolate(float F);                 // under SimNodeLock
    std::mutex ShiftMtx;                       // guards GrdShft
    TA2i GrdShft{};
    std::function<void(std::span<const P3DNode>)> PrevAppend;
};

// The simulation being stepped, its scene, and its SimTime and CurSimStep right after the clock
// moved on: what effect, particle and character code reads instead of the main loop's clock. Each
// thread has its own (set on the simulation thread by its passes), so the main thread appending
// sectors never overwrites what a step is reading.
struct TSimThreadState {
    TSimulation* CurSimulation = nullptr;
    TScene* CurSimScene = nullptr;
    uint32_t CurSimTime = 0;
    int32_t CurSimStepNo = 0;
};
TSimThreadState& SimThreadState();   // the calling thread's
void ResetSimThreadState();          // the calling thread's, to the start values (tests)

// The simulation of a scene (null when it has none).
TSimulation* SceneSimulation(const TScene& Scene);

// Sets up the rigid bodies of Node's subtree for Sim the way a sector sets up a body tree as it
// takes it in, for callers that join the tree to the simulation themselves (an item taken into a
// hand, linked below it later): no sector list holds the bodies and their nodes are not marked in
// use. Each uninitialised body gets Sim's environment (unless it has one), its points where its node
// stands (no velocity), its links made working links and, when it has any, a link from its origin
// to its node's place in the parent node (even when its first link is a slider); a body below a
// body becomes its linked child, held to it at its pivot; then its material's mass and sound and
// Initialise, and once its children are set up the collision bits of its hierarchy. It joins at
// rest, awake for PlacedWakeSteps. Soft objects and bodies already set up are left alone. False
// when a body was refused (reported): it stays uninitialised, out of its parent's hierarchy, and
// the bodies below it are not set up. Main thread before the tree joins, or the simulation thread.
bool InitNodeRigidBodies(T3DNode& Node, TSimulation& Sim);

// The program's timer queue: actions the simulation thread runs once per pass, after the requests
// (QueueRequest) and before any simulation steps; an action that returns false leaves it (a lever
// counting down its return time). It has a lock: any thread may queue, and an object going away
// takes its actions out with RemovePersistentActions, which waits while the queue is running, so
// no action of a freed object runs after that. It outlives every simulation and body (never freed).
TPersistentActionQueue& SimTimerQueue();

// Called with every simulation TSimThread::AddSceneSimulation makes, before the thread sees it
// (a unit that keeps per-simulation state of its own). Main thread; set before the first scene.
extern std::function<void(TSimulation&)> OnSimulationCreated;
// Called first thing as a simulation ends (its scene going), on the thread that frees it: a unit
// whose objects keep pointers to the simulation (the character bodies on SimMotiles) lets go of
// it. A plain procedure, kept for the program's life: the first body to join a simulation sets it.
extern std::atomic<void (*)(TSimulation&)> OnSimulationEnding;
// Run with its scene as a simulation ends, after OnSimulationEnding, on the thread that frees it:
// a unit above the simulation that keeps work queued for the scene (the object signals' effect
// switches, run later on the main thread) drops it. A unit joins as it first queues such work and
// stays joined for the program's life.
THookList<void(const TScene&)>& SimulationEndHooks();

// ====================================================================================================
// The simulation thread
// ====================================================================================================

class TSimThread {
public:
    explicit TSimThread(TSimClock& NewClock) : Clock(NewClock) {}
    ~TSimThread();                             // stops the thread

    // -- Main thread --
    // Makes the scene's simulation (the scene owns it) and hands it to the thread; SF_Simulated is
    // set on the scene.
    TSimulation& AddSceneSimulation(TScene& Scene);
    bool Start();                              // the thread runs passes until Stop
    void Stop();
    // Whether the thread runs. The main thread's bounded waits for the thread (a removal taken, a
    // pass begun) poll this: under a lockstep clock each call from the main thread first lets the
    // thread run its passes at the frame's time (TSimClock::MainThreadPolls), so such a wait ends
    // at the same point of every run instead of timing out.
    bool Running() const {
        Clock.MainThreadPolls();
        return Thread.Active();
    }
    int32_t Simulations() const;
    // Any thread: an action run on the simulation thread at the start of the next pass; it stays
    // queued while it returns true. SimTimerQueue runs right after the requests.
    void QueueRequest(std::function<bool()> Action);

    // -- One pass (the thread's loop; tests call it directly) --
    void RunPass();
    void PurgeDeletedSimulations();
    // Once the thread has ended: it holds no simulation any more, and every scene it held may be
    // freed (SF_Simulated cleared).
    void LetGoOfAll();

    // -- Hooks (set before Start) --
    std::function<void()> OnPreSimStep;        // start of every unpaused pass
    std::function<void()> OnFrame;             // end of every pass, and every paused slice
    std::function<void(TSimulation&)> SimPassCallback;
    std::function<void(TSector&)> SectorStepCallback;   // the path finder unit selects the sector's
    // The program's quit flag: once it reads true the thread leaves its loop before the next pass,
    // and a pass that sees it no longer fires OnFrame. Unset: only Stop ends the thread.
    std::function<bool()> QuitFlag;
    // Runs on the thread after its loop, whether Stop or the quit flag ended it (the game shuts
    // audio down there: the per-frame work that drives audio ran on this thread).
    std::function<void()> OnEnd;

    std::atomic<int64_t> Passes{0}, StepsRun{0};

private:
    static void ThreadProc(void* Self);
    bool Quitting() const { return QuitFlag && QuitFlag(); }

    TSimClock& Clock;
    TThread Thread;
    mutable std::mutex ListMtx;                // guards List
    std::vector<TSimulation*> List;
    std::mutex RequestMtx;                     // guards Requests
    std::vector<std::function<bool()>> Requests;
};
