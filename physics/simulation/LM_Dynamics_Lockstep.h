// The lockstep clock: a simulation clock the main thread's frames drive, for a run that must come
// out the same every time (a replayed recording). The simulation thread never reads the wall
// clock and never runs beside the main thread: each frame the main thread hands it the frame's
// time (Advance) and waits while the thread runs its passes, stepping each simulation whose step
// is due, until a pass steps none; the thread then waits at the start of its next pass for the
// next frame. So every pass, every step, every input poll and every request the thread runs falls
// between the same two frames in every run with the same frame times, and the two threads' draws
// from the shared random sequence come in one order. A simulation not yet due is passed over, not
// waited for, and the clock's sleep does not sleep.
//
// The thread waits from its first pass on, so a thread started in the middle of a frame runs
// nothing until that frame ends, except where the main thread waits for it within the frame (a
// scene emptied waits until the thread has let go of its bodies): each time such a wait asks
// whether the thread runs (MainThreadPolls), the thread runs its passes at the frame's time, as in
// Advance, at the same point of every run. The clock's game time is the last frame time handed over less
// the frame time it was made at; it never pauses. Once released (the program closing: its waits
// for the thread's passes must not hang) the thread runs on its own again, the clock going on from
// the last frame's time as the wall clock does.
//
// Threads: Advance, Release and the constructor on the main thread; GameTime and MainThreadPolls
// any thread; Sleep, AwaitPass, WaitsForSteps and PassEnded on the simulation thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "physics/simulation/LM_Dynamics_Sim.h"

class TLockstepSimClock : public TSimClock {
public:
    explicit TLockstepSimClock(uint32_t StartFrameTime)
        : Start(StartFrameTime), Owner(std::this_thread::get_id()), Time(StartFrameTime) {}

    // -- Simulation thread --
    uint32_t GameTime() override;
    void Sleep(uint32_t Ms) override;   // sleeps only once released
    bool Paused() override { return false; }
    void AwaitPass() override;
    bool WaitsForSteps() override;
    void PassEnded(bool Stepped) override;
    // From the main thread (the one that made the clock), outside Advance: the thread runs its
    // passes at the current time and waits again. Ignored on other threads.
    void MainThreadPolls() override;

    // -- Main thread --
    // Hands the thread the frame's time and returns once the thread waits again. False when the
    // thread did not come back within TimeoutMs of real time (the caller reports it; the frame
    // goes on without it).
    bool Advance(uint32_t FrameTime, uint32_t TimeoutMs = 20000);
    // The thread is let go for good (the program closing).
    void Release();
    int64_t Frames() const;   // frames handed over so far

private:
    const uint32_t Start;
    const std::thread::id Owner;         // the main thread
    mutable std::mutex Mtx;              // guards everything below
    std::condition_variable Changed;     // a frame handed over, the thread done with one, the release
    uint32_t Time;                       // the last frame time handed over
    int64_t Given = 0;                   // frames handed over
    int64_t Served = 0;                  // frames the thread is done with
    bool Idle = true;                    // the thread is done with every frame handed over
    bool Released = false;
    std::chrono::steady_clock::time_point ReleasedAt;
};
