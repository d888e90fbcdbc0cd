// The program's simulation thread (see the header).
#include "physics/simulation/LM_Dynamics_Thread.h"

#include <atomic>
#include <memory>

#include "audio/LMA_Main.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Lockstep.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

namespace {

std::unique_ptr<TSimClock> Clock;
TLockstepSimClock* Lockstep = nullptr;   // Clock, when the frames drive it
bool LockstepWanted = false;
std::unique_ptr<TSimThread> Thread;
bool Started = false;   // the thread was started once: it is not started again
std::atomic<void (*)()> PreStepHook{nullptr};
std::atomic<void (*)(TSimulation&)> PerSimHook{nullptr};

void MakeThread() {
    if (LockstepWanted) {
        auto Own = std::make_unique<TLockstepSimClock>(MainState().FrameTime);
        Lockstep = Own.get();
        Clock = std::move(Own);
    } else {
        Clock = std::make_unique<TPlatSimClock>();
    }
    Thread = std::make_unique<TSimThread>(*Clock);
    Thread->QuitFlag = [] { return ShuttingDown.load(); };
    Thread->OnFrame = [] { OnFrame.Execute(nullptr); };
    // The thread's own cells are set once, before it starts; what they call may change later.
    Thread->OnPreSimStep = [] {
        if (auto P = PreStepHook.load()) P();
    };
    Thread->SimPassCallback = [](TSimulation& S) {
        if (auto P = PerSimHook.load()) P(S);
    };
    Thread->OnEnd = [] {
        StopAudio();
        ReportMessage(MK_LogOnly, "Simulation", "The simulation thread ended; audio stopped.");
    };
}

}  // namespace

void InitialiseSimulationThread() {}

void FinaliseSimulationThread() {
    if (!Thread) return;
    if (Lockstep) Lockstep->Release();
    Thread->Stop();
    Thread->LetGoOfAll();
    Thread.reset();
    Lockstep = nullptr;
    Clock.reset();
    Started = false;
    SimThreadExists = false;
}

TSimulation& AddSceneSimulation(TScene& Scene) {
    if (!Thread) MakeThread();
    TSimulation& Sim = Thread->AddSceneSimulation(Scene);
    if (!Started) {
        Started = true;
        // Before the start: from the thread's first pass on, it alone fires the per-frame event.
        SimThreadExists = true;
        if (Thread->Start()) {
            ReportMessage(MK_LogOnly, "Simulation", "The simulation thread started.");
        } else {
            SimThreadExists = false;
            if (Lockstep) Lockstep->Release();   // nothing to wait for
            ReportMessage(MK_Error, "Error", "The simulation thread could not be started: the scene stands still.");
        }
    }
    return Sim;
}

TSimThread* SimulationThread() { return Thread.get(); }

void UseLockstepSimulation(bool On) { LockstepWanted = On; }

void ReleaseLockstepSimulation() {
    LockstepWanted = false;
    if (Lockstep) Lockstep->Release();
}

bool AdvanceLockstepSimulation(uint32_t FrameTime) {
    if (!Lockstep) return true;
    if (Lockstep->Advance(FrameTime)) return true;
    ReportMessage(MK_LogOnly, "Simulation", "The simulation thread did not finish its steps of a frame in time.");
    return false;
}

void SetSimPassHooks(void (*PreStep)(), void (*PerSim)(TSimulation& Sim)) {
    PreStepHook = PreStep;
    PerSimHook = PerSim;
}
