// The game-pad unit's side of the window's event pump. Platform units only: it speaks SDL.
#pragma once

#include <SDL.h>

// Main thread. Opens or closes a pad for its plug event; false for any other event.
bool PlatGamePadEvent(const SDL_Event& E);
// Main thread, after each pump: the pads' state becomes what PlatGetGamePadState reads.
void PlatPublishGamePads();
