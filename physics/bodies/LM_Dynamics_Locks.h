// The simulation's locks, shared by the simulation thread and the main thread. They guard data
// spread over bodies, sectors and the scene, so they belong to the module rather than to one
// object; a body takes the node lock too (an instance copies its master under it), so they are
// declared here, below the sectors. Locks only: there is nothing for a test to reset.
#pragma once

#include "core/threads/LM_CriticalSection.h"

struct TSimLocks {
    TCriticalSection SimAppendLock;   // the sectors' append buffers
    TCriticalSection SimNodeLock;     // the scene nodes the simulation moves, and the sector lists
    // The matrices of what the mesh and soft-object collision passes collide with: held by those
    // passes (which run outside SimNodeLock) and by the scene's validation while it brings node
    // matrices up to date.
    TCriticalSection SimEnvLock;
};
// Built on first use (the engine's lock cannot be constructed as a constant); defined with the
// sectors, which take them most.
TSimLocks& SimLocks();
