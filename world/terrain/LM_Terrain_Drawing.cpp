// The drawing units joined to the static terrain's seams.
#include "world/terrain/LM_Terrain_Drawing.h"

#include "core/program/LM_Main.h"
#include "render/renderer/LM_Renderer.h"
#include "world/terrain/LM_Terrain_Render.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/terrain/LM_Terrain_TileRender.h"
#include "world/terrain/LM_Terrain_Vegetation2.h"

void InitialiseTerrainDrawing() {
    TStaticTerrainHooks& H = StaticTerrainHooks();
    H.GeneratePrimitives = [](TStaticTerrain& T) { GenerateTerrainPrimitives(T); };
    H.SetUpTileRenderer = [](TStaticTerrain&, int32_t Code) { InitTileRenderer(Code); };
    H.OnInitialise = [](TStaticTerrain& T) {
        // One grass plug-in per terrain, for its life.
        for (const auto& P : T.OwnedPlugin)
            if (dynamic_cast<TTerrainGrass*>(P.get())) return;
        T.OwnedPlugin.push_back(CreateTerrainGrass(T));
    };
    H.CreateTileTexture = [](TTileTexture& Tex, int32_t Code) { InitTileTexture(Tex, Code); };
    H.DeleteTileTexture = [](TTileTexture& Tex) { DeleteTileTexture(Tex); };
    H.RenderTileTexture = [](TStaticTerrain& T, TTerrainMesh& M) {
        if (M.Block && M.TileTex) RenderTileTextures(T, *M.Block, *M.TileTex, M.BlkCrd[0], M.BlkCrd[1], 3);
    };
    H.RenderTerrain = [](TStaticTerrain& T, TRenderer& R) { RenderTerrain(T, &R, R.VisMsk); };
    H.RenderTerrainEdges = [](TStaticTerrain& T, TRenderer&) { RenderTerrainEdges(T); };
    H.OnChangeShadingQuality = [](TStaticTerrain&, TRenderer&) { OnChangeShadingQuality(); };
}

void FinaliseTerrainDrawing() {
    TStaticTerrainHooks& H = StaticTerrainHooks();
    const auto Grid = std::move(H.AssignGridSectors);
    H = TStaticTerrainHooks{};
    H.AssignGridSectors = Grid;   // the level builder's, not ours
    // The programs and frame buffers go with their context: only while it still runs.
    if (MainState().GLRunning) {
        OnChangeShadingQuality();
        FinaliseTileRenderer();
    }
}
