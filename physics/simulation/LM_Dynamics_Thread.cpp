// The program's simulation thread (see the header).
#include "physics/simulation/LM_Dynamics_Thread.h"

#include <atomic>
#include <memory>

#include "audio/LMA_Main.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

namespace {

std::unique_ptr<TPlatSimClock> Clock;
std::unique_ptr<TSimThread> Thread;
bool Started = false;   // the thread was started once: it is not started again
std::atomic<void (*)()> PreStepHook{nullptr};
std::atomic<void (*)(TSimulation&)> PerSimHook{nullptr};

void MakeThread() {
    Clock = std::make_unique<TPlatSimClock>();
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
    Thread->Stop();
    Thread->LetGoOfAll();
    Thread.reset();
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
            ReportMessage(MK_Error, "Error", "The simulation thread could not be started: the scene stands still.");
        }
    }
    return Sim;
}

TSimThread* SimulationThread() { return Thread.get(); }

void SetSimPassHooks(void (*PreStep)(), void (*PerSim)(TSimulation& Sim)) {
    PreStepHook = PreStep;
    PerSimHook = PerSim;
}
