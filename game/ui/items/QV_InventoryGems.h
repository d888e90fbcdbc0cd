// The recharging gems the open inventory window shows: each takes its recovery step in the
// window's own item state, and its picture is made again for the new charge (a gem's look follows
// its depletion). Installed as the timed items' inventory step while the item windows' hooks are.
//
// Threads: main thread.
#pragma once

#include <cstdint>

// -1 when the inventory window is not open; else 1 while a shown gem has something left, 0 not.
int32_t StepShownInventoryGems();
