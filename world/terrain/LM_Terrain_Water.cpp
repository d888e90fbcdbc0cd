// The water sheet over the live block.
#include "world/terrain/LM_Terrain_Water.h"

#include <algorithm>
#include <vector>

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/gl/LM_FrameBuffer.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"

namespace {
constexpr uint16_t WtrBlendOver = 0x0203;   // source GL_SRC_ALPHA, destination GL_ONE_MINUS_SRC_ALPHA
}  // namespace

bool TerrainHasWater(const TTerrainManager& T) {
    if (T.Block.empty() || !T.Block[0] || !T.Block[0]->ElevDat) return false;
    const TTerrainBlock& B = *T.Block[0];
    if (!(B.State.load(std::memory_order_acquire) & TBS_InScene)) return false;
    // The elevation ranges hold each cell's lowest and highest position (world units).
    for (const TA2f& R : B.ElevRng)
        if (R[0] < T.WaterLevel) return true;
    return false;
}

TA4f TerrainWaterColourAt(float WaterLevel, float Ground) {
    const float D = std::clamp((WaterLevel - Ground) / TerrainWaterDeep, 0.0f, 1.0f);
    const float K = D * D * (3.0f - 2.0f * D);
    TA4f C;
    for (size_t I = 0; I < 4; ++I) C[I] = TerrainWaterShallow[I] + (TerrainWaterColour[I] - TerrainWaterShallow[I]) * K;
    return C;
}

void RenderTerrainWater(TTerrainManager& T) {
    if (!TerrainHasWater(T) || !GL.DrawElements || !GL.VertexPointer || !GL.ColorPointer) return;
    const TTerrainBlock& B = *T.Block[0];
    // A grid of (Cells + 1)^2 corners over the block, centred on its origin, at the water level,
    // each coloured by the depth of the ground below it.
    constexpr int32_t N = TerrainWaterCells + 1;
    std::vector<TA3f> Corner;
    std::vector<TA4f> Colour;
    Corner.reserve(size_t(N * N));
    Colour.reserve(size_t(N * N));
    const float Half = T.BlockSize / 2, Step = T.BlockSize / float(TerrainWaterCells);
    for (int32_t R = 0; R < N; ++R)
        for (int32_t C = 0; C < N; ++C) {
            Corner.push_back({float(C) * Step - Half, T.WaterLevel, float(R) * Step - Half});
            const int32_t SR = std::min(R * TrnBlockRes / TerrainWaterCells, TrnBlockRes);
            const int32_t SC = std::min(C * TrnBlockRes / TerrainWaterCells, TrnBlockRes);
            Colour.push_back(TerrainWaterColourAt(T.WaterLevel, B.VrtxDat ? B.Positions()[VrtxIndex(SR, SC)][1] : T.WaterLevel));
        }
    std::vector<uint16_t> Index;
    Index.reserve(size_t(TerrainWaterCells * TerrainWaterCells * 6));
    for (int32_t R = 0; R < TerrainWaterCells; ++R)
        for (int32_t C = 0; C < TerrainWaterCells; ++C) {
            const auto V = [&](int32_t DR, int32_t DC) { return uint16_t((R + DR) * N + C + DC); };
            for (uint16_t I : {V(0, 0), V(1, 0), V(0, 1), V(1, 0), V(1, 1), V(0, 1)}) Index.push_back(I);
        }
    static TShader Sheet;
    Sheet = TShader{};
    Sheet.EmisT = TerrainWaterColour;   // unlit: the colours as they are (the corners' own)
    Sheet.ShadeParams = SP_TwoSided;   // seen from below too, from a camera under the level
    Sheet.ShdrVBFrmt = 0;
    Sheet.BlendFunc = WtrBlendOver;
    ApplyShader(Sheet);
    BindVertexProgram(0);
    BindFragmentProgram(0);
    BindGLTex2D(0, 0, 0xFF);
    GL.Enable(GL_DEPTH_TEST);
    LoadRendererGL();
    if (RendererGL.DepthMask) RendererGL.DepthMask(GL_FALSE);
    if (GL.BindBufferARB) {
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    SetClientArrays(CA_Colours);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(3, GL_FLOAT, 0, Corner.data());
    GL.ColorPointer(4, GL_FLOAT, 0, Colour.data());
    // After the opaques the model view may still hold the last object's placement: the sheet is
    // in world space, seen through the viewer's matrix alone.
    const T3DView* View = ViewState().CurrentView;
    if (View) PushLoadMatrix(View->VwrMat);
    GL.DrawElements(GL_TRIANGLES, GLsizei(Index.size()), GL_UNSIGNED_SHORT, Index.data());
    if (View) PopMatrix();
    SetClientArrays(0);
    if (RendererGL.DepthMask) RendererGL.DepthMask(GL_TRUE);
    SetBlendFunc(BF_Off);
}
