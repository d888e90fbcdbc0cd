// Electric tendrils striking a character: the physics module's tendrils ask through their strike
// hooks whether a body they touch is a character's part, and shock that character. Installed by
// the game's module table after the bodies' chunk readers, and taken out before them.
//
// Threads: the hooks run on the simulation thread (an emitter's collision pass).
#pragma once

void InitialiseTendrilStrikes();
void FinaliseTendrilStrikes();
