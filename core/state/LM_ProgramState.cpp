// The program's shared state: the main record, the shared clocks and flags, the hook lists, the
// per-frame event and the deferred calls.
#include "core/state/LM_ProgramState.h"

#include <thread>

// Built on first use rather than at compile time: the record holds strings, which not every
// compiler here can construct as a constant.
TMainState& MainState() {
    static TMainState Rec;
    return Rec;
}
void ResetMainState() {
    MainState() = TMainState{};
    PublishSharedClocks();
}

TSharedClocks& SharedClocks() {
    static TSharedClocks Clocks;
    return Clocks;
}
void PublishSharedClocks() {
    const TMainState& M = MainState();
    SharedClocks().GameTime.store(M.GameTime);
    SharedClocks().Paused.store(M.PauseCount > 0);
    SharedClocks().Focused.store(M.WindowFocused);
}

std::atomic<bool> QuitRequested{false};
std::atomic<bool> ShuttingDown{false};
std::atomic<bool> SimThreadExists{false};

THookList<void()> OnContextReady;
THookList<void()> OnGLStarted;
THookList<void()> OnContextShutdown;
THookList<bool()> ApplicationHandler;
TEventHandler OnFrame;

TPersistentActionQueue DeferredCalls;

namespace {
std::thread::id MainThreadId = std::this_thread::get_id();
}

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId; }

void RequestRedraw() { MainState().UpdateFlags |= UF_Swap | UF_Redraw; }

int32_t RefreshRateFromHz(int32_t Hz) {
    if (Hz < 30) return 0;
    int32_t Ms = int32_t(1000.0 / Hz);
    return 1000 / Ms - 2;
}

void SetRefreshRate(int32_t Hz) { MainState().RefreshRateFPS = RefreshRateFromHz(Hz); }
