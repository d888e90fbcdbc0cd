// Binding the game-pad library: the platform's game-controller layer stands where a dynamically
// loaded input library would, so the flow (load, look up, enable, publish availability) is kept and
// a test can put a library in its place that fails to load or lacks an entry point.
#include "core/window/LM_GamePad.h"

namespace {

uint32_t PlatformGetState(uint32_t UserIndex, TPlatGamePadState* State) {
    if (!State) return ERROR_BAD_ARGUMENTS;
    return PlatGetGamePadState(UserIndex, *State);
}

const TGamePadLibrary PlatformLibrary{PlatOpenGamePads, PlatCloseGamePads, PlatEnableGamePads, PlatformGetState};
const TGamePadLibrary* NextLibrary = &PlatformLibrary;

}  // namespace

const TGamePadLibrary* XInputLibrary = nullptr;
void (*GamePadEnableProc)(bool Enable) = nullptr;
uint32_t (*GamePadGetStateProc)(uint32_t UserIndex, TPlatGamePadState* State) = nullptr;
std::atomic<bool> GamePadAvailable{false};

void SetGamePadLibrary(const TGamePadLibrary* Library) { NextLibrary = Library ? Library : &PlatformLibrary; }

void InitXInput() {
    if (XInputLibrary) return;
    const TGamePadLibrary* Library = NextLibrary;
    if (!Library->Load || !Library->Load()) return;
    XInputLibrary = Library;
    if (!Library->Enable || !Library->GetState) return;   // the library stays loaded, as it would
    GamePadEnableProc = Library->Enable;
    GamePadGetStateProc = Library->GetState;
    GamePadEnableProc(true);
    // Last, and releasing: a thread that sees the flag sees the procedures.
    GamePadAvailable.store(true, std::memory_order_release);
}

void FinaliseXInput() {
    GamePadAvailable.store(false);
    GamePadEnableProc = nullptr;
    GamePadGetStateProc = nullptr;
    if (XInputLibrary && XInputLibrary->Unload) XInputLibrary->Unload();
    XInputLibrary = nullptr;
}

void InitSteamControllerActions() {
    // The action sets would be bound through a controller interface pointer that nothing in this
    // system sets; SDL's game controller has no action sets to offer in its place.
}
