// Arena maps and their static terrain (see QV_GameScene.h).
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/program/LM_Main.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_EnvPresets.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "scene/world/LM_Scenes.h"
#include "world/terrain/LM_Terrain_Static.h"

TArenaTerrain StaticArenaTerrain() {
    TArenaTerrain T;
    T.Load = [](TScene& Scene, const TMemoryBlock& Entry, const std::string& Name) {
        if (!LoadStaticTerrain(Scene, {Entry.Memory(), Entry.Size()}, Name)) return false;
        // The map shows with its ground: the loader's first block is in the scene before play.
        if (TStaticTerrain* T = StaticTerrainOf(Scene)) T->Preload();
        return true;
    };
    T.Disable = [] {
        if (TScene* S = GameScene()) DisableStaticTerrain(*S);
    };
    return T;
}

TArenaTerrain& ArenaTerrain() {
    static TArenaTerrain T = StaticArenaTerrain();
    return T;
}

bool LoadArenaScene(const std::string& Name, bool FromSave) {
    CreateGameScene();
    TGameSceneState& G = GameSceneState();
    ScenesState().CurrentScene = G.Scene;
    EmptyGameScene();
    G.Entry = Name + ".lmc";
    TMemoryBlock Block(MB_Heap);
    bool Read = false;
    if (FromSave && ReadSaveEntry(Name, Block)) {
        Read = AppendContentBlock(Block, Name + " (save " + SaveBlockFile().FileName + ")");
    } else if (ReadPackageEntry(G.Entry, Block)) {
        TFirstLevelRead Loot(CurrentPlayer().LootSeed);
        Read = ReadIntoGameScene(Block, G.Entry, nullptr) > 0;
    } else {
        ReportMessage(MK_LogOnly, MainState().AppTitle, "No arena map " + Name + ": neither the save nor the package holds it.");
        return false;
    }
    if (!Read) return false;
    G.Scene->Name = StrToCStr(Name);
    // A map with a terrain is an open one: a random day under the sky; the others are halls.
    if (LoadArenaTerrain(Name)) RandomiseOutdoorEnv();
    else SetIndoorEnvShortFog();
    // The ambient light over the map and its terrain, not over the last map.
    ResetGameSceneAO(false);
    return true;
}

bool LoadArenaTerrain(const std::string& Name) {
    TArenaTerrain& T = ArenaTerrain();
    TMemoryBlock Block(MB_Heap);
    const std::string Entry = Name + ".lmt";
    if (GameScene() && ReadPackageEntry(Entry, Block)) {
        return T.Load && T.Load(*GameScene(), Block, Entry);
    }
    // A map without a terrain: the one left from the previous map must not show under it.
    if (T.Disable) T.Disable();
    return false;
}
