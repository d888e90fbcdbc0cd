// The drawing units joined to the static terrain's seams.
#include "world/terrain/LM_Terrain_Drawing.h"

#include <algorithm>

#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "render/renderer/LM_Renderer.h"
#include "world/terrain/LM_Terrain_Render.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/terrain/LM_Terrain_TileRender.h"
#include "world/terrain/LM_Terrain_Vegetation2.h"
#include "world/terrain/LM_Terrain_Water.h"

void InitialiseTerrainDrawing() {
    TStaticTerrainHooks& H = StaticTerrainHooks();
    H.GeneratePrimitives = [](TStaticTerrain& T) { GenerateTerrainPrimitives(T); };
    H.SetUpTileRenderer = [](TStaticTerrain&, int32_t Code) {
        InitTileRenderer(Code);
        InitTileRenderer(std::min(Code, BlockTexSizeCode));   // the block's coarse texture
    };
    H.OnInitialise = [](TStaticTerrain& T) {
        // One grass plug-in per terrain, for its life.
        for (const auto& P : T.OwnedPlugin)
            if (dynamic_cast<TTerrainGrass*>(P.get())) return;
        T.OwnedPlugin.push_back(CreateTerrainGrass(T));
    };
    H.CreateTileTexture = [](TTileTexture& Tex, int32_t Code) { InitTileTexture(Tex, Code); };
    H.DeleteTileTexture = [](TTileTexture& Tex) { DeleteTileTexture(Tex); };
    H.RenderTileTexture = [](TStaticTerrain& T, TTerrainMesh& M, TTileTexture& Target, int32_t Row0, int32_t Row1) {
        if (M.Block) RenderTileTextures(T, *M.Block, Target, M.BlkCrd[0], M.BlkCrd[1], 3, {Row0, Row1});
        // Finished before the scheduler judges the next band: its cost is what the band took, not
        // what it queued (a software renderer does the work at the next wait).
        if (GL.Finish) GL.Finish();
    };
    H.RenderBlockTexture = [](TStaticTerrain& T, TTerrainBlock& B, TTileTexture& Target) {
        RenderTileTextures(T, B, Target, 0, 0, 0);
        if (GL.Finish) GL.Finish();
    };
    H.RenderTerrain = [](TStaticTerrain& T, TRenderer& R) { RenderTerrain(T, &R, R.VisMsk); };
    H.RenderTerrainEdges = [](TStaticTerrain& T, TRenderer&) { RenderTerrainEdges(T); };
    H.OnChangeShadingQuality = [](TStaticTerrain&, TRenderer&) { OnChangeShadingQuality(); };
    H.RenderWater = [](TStaticTerrain& T, TRenderer&) { RenderTerrainWater(T); };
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
