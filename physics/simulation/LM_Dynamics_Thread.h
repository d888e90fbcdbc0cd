// The program's simulation thread: the one TSimThread of the process, made with the first
// simulation a scene gets and stepping every simulation from then on, on the game clock.
//
// While it exists the frame step leaves the per-frame event (OnFrame: the audio update and the
// rest of the per-frame work) to it: the thread fires it after each pass, the main loop no longer
// does (SimThreadExists), so nothing runs on both threads. It leaves its loop once the program is
// closing (ShuttingDown) and shuts audio down as it ends, since the audio update ran on it. It is
// never started a second time while the module runs; with no simulation left it sleeps a slice
// per pass.
//
// Threads: the main thread, like the scenes that get simulations.
#pragma once

#include <cstdint>

class TScene;
class TSimulation;
class TSimThread;

// -- Module start and end (the game's module table, after the scenes) -----------------------------
void InitialiseSimulationThread();
// Stops the thread (it shuts audio down as it ends, if the program's closing has not ended it
// already), lets go of every scene it held (they may be freed) and hands the per-frame event back
// to the main loop.
void FinaliseSimulationThread();

// -- Simulations ----------------------------------------------------------------------------------
// The scene's simulation, made and handed to the thread; the thread is made and started with the
// first. Started or not (a host that cannot make a thread: reported), the simulation exists and the
// scene owns it.
TSimulation& AddSceneSimulation(TScene& Scene);
// The thread; null before the first simulation and after the module's end.
TSimThread* SimulationThread();

// -- Lockstep (a run that must come out the same every time) ---------------------------------------
// Before the first simulation: the thread is made with a lockstep clock (LM_Dynamics_Lockstep), so
// its passes run only inside the frames' AdvanceLockstepSimulation, never beside the main thread.
void UseLockstepSimulation(bool On);
// Main thread, once a frame before the frame's work: the thread steps up to FrameTime and waits
// again. True at once without a lockstep thread; false (logged) when the thread did not come back
// within 20 s.
bool AdvanceLockstepSimulation(uint32_t FrameTime);
// The thread runs on its own from now on, the time standing (the program closing: its waits for
// the thread's passes must not hang).
void ReleaseLockstepSimulation();

// -- Per-pass work of the layers above (the character code's input poll and parked behaviours) ------
// PreStep runs on the thread at the start of every unpaused pass, PerSim once per simulation per
// pass before its step (the thread's OnPreSimStep and SimPassCallback). Any thread, at any time,
// before or after the thread starts: the thread reads them atomically each pass. Null: nothing.
void SetSimPassHooks(void (*PreStep)(), void (*PerSim)(TSimulation& Sim));
