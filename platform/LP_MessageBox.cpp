#include "platform/LP_MessageBox.h"

#include <SDL.h>
#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> ForcedMode{-1};  // -1 decide from the environment, 0 interactive, 1 not
std::atomic<int> Suppressed{0};
}  // namespace

void PlatSetNonInteractive(bool On) { ForcedMode = On ? 1 : 0; }

bool PlatIsNonInteractive() {
    int Mode = ForcedMode;
    if (Mode >= 0) return Mode == 1;
    auto Set = [](const char* Name) {
        const char* V = std::getenv(Name);
        return V && *V && std::string(V) != "0";
    };
    if (Set("LUMARCH_NONINTERACTIVE") || Set("CI")) return true;
    return !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
}

int PlatSuppressedBoxCount() { return Suppressed; }

void PlatMessageBox(bool IsError, const std::string& Caption, const std::string& Text) {
    if (PlatIsNonInteractive()) {
        ++Suppressed;
        return;
    }
    Uint32 Flags = IsError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
    SDL_ShowSimpleMessageBox(Flags, Caption.c_str(), Text.c_str(), nullptr);
}
