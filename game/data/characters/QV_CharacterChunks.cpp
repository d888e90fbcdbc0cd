// The content reader's character hook: the record, then the placement, into the scene's list.
#include "game/data/characters/QV_CharacterChunks.h"

#include "scene/content/LM_Import_LMC2.h"

TPlacedCharacters& PlacedCharactersOf(TScene& Scene) {
    for (const std::unique_ptr<TScenePlugin>& P : Scene.Plugin)
        if (auto* L = dynamic_cast<TPlacedCharacters*>(P.get())) return *L;
    auto L = std::make_unique<TPlacedCharacters>();
    TPlacedCharacters& Made = *L;
    Scene.AddPlugin(std::move(L));
    return Made;
}

namespace {

void PrepareReader(TLMCReader& Reader, TScene& Scene) {
    TPlacedCharacters* Placed = &PlacedCharactersOf(Scene);
    Reader.ReadCharacter = [Placed](TLMCReader& R, uint32_t ChunkEnd) -> OwnedNode {
        TPlacedCharacter C;
        size_t Pos = R.GetStreamPos();
        // The record may not run past its own chunk.
        const std::span<const uint8_t> Chunk(R.Memory(), ChunkEnd);
        if (!C.Record.ReadData(Chunk, Pos, R.FileName + ": character " + std::to_string(Placed->List.size() + 1)))
            return nullptr;   // reported; the reader moves on to the next chunk
        R.SetStreamPos(uint32_t(Pos));
        C.Params = R.ReadCharacterParams(ChunkEnd);
        Placed->List.push_back(std::move(C));
        return nullptr;   // the body is made when the game spawns the character
    };
}

const TContentExtension CharacterChunksExtension{PrepareReader, nullptr, nullptr};

}  // namespace

void InitialiseCharacterChunks() { RegisterContentExtension(&CharacterChunksExtension); }

void FinaliseCharacterChunks() { UnregisterContentExtension(&CharacterChunksExtension); }
