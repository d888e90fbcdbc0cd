// The lockstep clock (see the header).
#include "physics/simulation/LM_Dynamics_Lockstep.h"

#include <chrono>
#include <thread>

namespace {
// A poll's passes step nothing new: they take far less than a frame's.
constexpr uint32_t PollTimeoutMs = 2000;
}  // namespace

uint32_t TLockstepSimClock::GameTime() {
    std::scoped_lock Lock(Mtx);
    if (!Released) return Time - Start;
    // Let go, the clock runs on from the last frame's time as a wall clock does.
    const auto Since = std::chrono::steady_clock::now() - ReleasedAt;
    return Time - Start + uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Since).count());
}

void TLockstepSimClock::Sleep(uint32_t Ms) {
    {
        std::scoped_lock Lock(Mtx);
        if (!Released) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

void TLockstepSimClock::AwaitPass() {
    std::unique_lock Lock(Mtx);
    if (!Idle) return;   // within a frame the passes follow each other freely
    Changed.wait(Lock, [this] { return Released || Given > Served; });
    Idle = false;
}

bool TLockstepSimClock::WaitsForSteps() {
    std::scoped_lock Lock(Mtx);
    return Released;
}

void TLockstepSimClock::PassEnded(bool Stepped) {
    if (Stepped) return;
    {
        std::scoped_lock Lock(Mtx);
        if (Released) return;
        // Nothing was due: the frame's time is reached. The thread touches nothing more before it
        // waits in its next pass's AwaitPass.
        Served = Given;
        Idle = true;
    }
    Changed.notify_all();
}

bool TLockstepSimClock::Advance(uint32_t FrameTime, uint32_t TimeoutMs) {
    std::unique_lock Lock(Mtx);
    if (Released) return true;
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // After a frame the thread did not finish in time, it may still be working on it.
    if (!Changed.wait_until(Lock, Limit, [this] { return Idle || Released; })) return false;
    Time = FrameTime;
    ++Given;
    Changed.notify_all();
    return Changed.wait_until(Lock, Limit, [this] { return (Idle && Served == Given) || Released; });
}

void TLockstepSimClock::MainThreadPolls() {
    if (std::this_thread::get_id() != Owner) return;
    uint32_t Now;
    {
        std::scoped_lock Lock(Mtx);
        if (Released) return;
        Now = Time;
    }
    Advance(Now, PollTimeoutMs);
}

void TLockstepSimClock::Release() {
    {
        std::scoped_lock Lock(Mtx);
        if (Released) return;
        Released = true;
        ReleasedAt = std::chrono::steady_clock::now();
    }
    Changed.notify_all();
}

int64_t TLockstepSimClock::Frames() const {
    std::scoped_lock Lock(Mtx);
    return Given;
}
