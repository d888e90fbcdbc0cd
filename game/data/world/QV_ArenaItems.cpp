// The world database's item moves and the character randomiser lent to the arena's rules.
#include "game/data/world/QV_ArenaItems.h"

#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/arena/QV_Randomiser.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_Instances.h"

void InitialiseArenaItems() {
    TArenaHooks& H = ArenaHooks();
    H.RandomiseCharacter = RandomiseCharacter;
    H.RandomiseEquipment = RandomiseEquipment;
    H.DeleteCharacterItems = DeleteCharacterItems;
    H.MoveCharItemsToWorldDB = MoveCharItemsToWorldDB;
    H.MoveContainerToWorldDB = MoveContainerToWorldDB;
    H.MoveObjToWorldDB = MoveObjToWorldDB;
    H.StartTransferMap = StartTransferMap;
    H.StopTransferMap = StopTransferMap;
}

void FinaliseArenaItems() {
    TArenaHooks& H = ArenaHooks();
    H.RandomiseCharacter = nullptr;
    H.RandomiseEquipment = nullptr;
    H.DeleteCharacterItems = nullptr;
    H.MoveCharItemsToWorldDB = nullptr;
    H.MoveContainerToWorldDB = nullptr;
    H.MoveObjToWorldDB = nullptr;
    H.StartTransferMap = nullptr;
    H.StopTransferMap = nullptr;
}
