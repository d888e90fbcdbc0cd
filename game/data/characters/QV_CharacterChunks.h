// Characters placed in a level: the content reader's character chunks read through the character
// record's reader, then the placement (position, direction, stamina, stored transforms and states).
// Each character read is kept in its scene's TPlacedCharacters until the game spawns it. A record
// the reader refuses is reported and that character left out; the level still loads.
//
// The module (InitialiseCharacterChunks, the game's module table) registers the reader hook.
// Threads: main thread, as the content reader.
#pragma once

#include <vector>

#include "game/data/characters/QV_Character.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/world/LM_Scenes.h"

struct TPlacedCharacter {
    TQVCharacter Record;
    TCharacterParams Params;
};

// The characters read into a scene, in file order; taken by whoever spawns them.
class TPlacedCharacters : public TScenePlugin {
public:
    std::vector<TPlacedCharacter> List;
};
// The scene's list, made on first use.
TPlacedCharacters& PlacedCharactersOf(TScene& Scene);

void InitialiseCharacterChunks();
void FinaliseCharacterChunks();
