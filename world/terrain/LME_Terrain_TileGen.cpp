// The serpentine triangle list of a terrain mesh tile.
#include "world/terrain/LME_Terrain_TileGen.h"

#include "world/terrain/LM_Terrain_Blocks.h"

std::vector<TGridTri> GenSerpentineTriangles(int32_t A, int32_t B, int32_t Shift) {
    std::vector<TGridTri> Out;
    if (A <= 0 || B <= 0) return Out;
    Out.reserve(size_t(A) * size_t(B) * 2);
    const auto Tri = [&](int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
        Out.push_back({{X0 + Shift, X1 + Shift, X2 + Shift}, {Y0 + Shift, Y1 + Shift, Y2 + Shift}});
    };
    for (int32_t Y = 0; Y < B; ++Y) {
        if ((Y & 1) == 0) {
            for (int32_t X = 0; X < A; ++X) {
                Tri(X, Y, X, Y + 1, X + 1, Y);
                Tri(X, Y + 1, X + 1, Y + 1, X + 1, Y);
            }
        } else {
            // Right to left: the same two triangles of each quad, their corners rotated so that
            // the strip continues from the vertex the previous triangle ended on.
            for (int32_t X = A - 1; X >= 0; --X) {
                Tri(X + 1, Y + 1, X + 1, Y, X, Y + 1);
                Tri(X + 1, Y, X, Y, X, Y + 1);
            }
        }
    }
    return Out;
}

std::vector<uint16_t> BuildTileGLPrims(const std::vector<TGridTri>& Tris, int32_t XStep, int32_t YStep) {
    std::vector<uint16_t> Out;
    Out.reserve(Tris.size() * 3);
    for (const TGridTri& T : Tris)
        for (int32_t K = 0; K < 3; ++K) Out.push_back(uint16_t(T.X[K] * XStep + T.Y[K] * YStep));
    return Out;
}

std::vector<uint16_t> TerrainTileIndexList() {
    return BuildTileGLPrims(GenSerpentineTriangles(TrnMeshRes, TrnMeshRes, 0), 1, TrnVBWdt);
}
