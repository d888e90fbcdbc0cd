// The world database's item moves lent to the arena's rules.
#include "game/data/world/QV_ArenaItems.h"

#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_Instances.h"

// Lends the world database's item moves to the arena code by storing six functions in the table
// that ArenaHooks returns, until the matching finalise call clears them.
void InitialiseArenaItems() {
    TArenaHooks& H = ArenaHooks();
    H.DeleteCharacterItems = DeleteCharacterItems;
    H.MoveCharItemsToWorldDB = MoveCharItemsToWorldDB;
    H.MoveContainerToWorldDB = MoveContainerToWorldDB;
    H.MoveObjToWorldDB = MoveObjToWorldDB;
    H.StartTransferMap = StartTransferMap;
    H.StopTransferMap = StopTransferMap;
}

// Each entry set by InitialiseArenaItems needs its reset here, or it stays callable after the
// module's end.
void FinaliseArenaItems() {
    TArenaHooks& H = ArenaHooks();
    H.DeleteCharacterItems = nullptr;
    H.MoveCharItemsToWorldDB = nullptr;
    H.MoveContainerToWorldDB = nullptr;
    H.MoveObjToWorldDB = nullptr;
    H.StartTransferMap = nullptr;
    H.StopTransferMap = nullptr;
}
