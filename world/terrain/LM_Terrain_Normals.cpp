// The terrain manager's geometry sums: Sobel normals of a block, its elevation ranges, and the
// bounds of its tiles and of the node that receives the block.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "world/terrain/LM_Terrain.h"
#include "world/terrain/LM_Terrain_Mesh.h"

namespace {

// One row of Sobel slopes: for sample columns 0..240 of elevation rows E0 (top), E1, E2 (bottom),
// X = k (left - right) and Z = k (top - bottom), each side weighted 1, 2, 1.
void SobelRow(const float* E0, const float* E1, const float* E2, float K, float* X, float* Z) {
    // Output column C is centred on sample column C + 1, so each elevation row must hold two
    // samples more than the 241 written, a border of one on either side.
    for (int32_t C = 0; C < TrnVBWdt; ++C) {
        const float T = E0[C] + 2.0f * E0[C + 1] + E0[C + 2];
        const float B = E2[C] + 2.0f * E2[C + 1] + E2[C + 2];
        const float L = E0[C] + 2.0f * E1[C] + E2[C];
        const float R = E0[C + 2] + 2.0f * E1[C + 2] + E2[C + 2];
        X[C] = K * (L - R);
        Z[C] = K * (T - B);
    }
}

}  // namespace

// The fast form: 1 / sqrt(f) from the bits of f ($5F375A00 minus half of them) and one Newton step,
// within 0.2 % of the exact length. The slopes are taken a row at a time into plain arrays so the
// compiler can work four or eight samples at once.
void TTerrainManager::GetBlockNormals(const float* Elevation, TA3f* Normals) const {
    // The weights on a side sum to 4 and the sides lie two samples apart, so the raw difference is
    // 8 times the rise per sample; 0.125 undoes that. Heights rising by 1 a column give L - R =
    // -8, hence -1 before the elevation scale.
    const float K = ElevScl / float(SampleRes) * 0.125f;
    float X[TrnVBWdt], Z[TrnVBWdt], S[TrnVBWdt];
    for (int32_t R = 0; R < TrnVBWdt; ++R) {
        // Rows R to R + 2 feed vertex row R, whose true centre is sample row R + 1, the same
        // border offset as for the columns.
        const float* const E0 = Elevation + R * TrnRowSize;
        SobelRow(E0, E0 + TrnRowSize, E0 + 2 * TrnRowSize, K, X, Z);
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            // The normal before scaling is (X, 1, Z), so F is at least 1 and the root below cannot
            // meet zero.
            const float F = X[C] * X[C] + Z[C] * Z[C] + 1.0f;
            // On flat ground F = 1: the bits give G = 0.966, and the Newton step below lifts it to
            // about 0.998, so even a level normal is slightly short of unit length.
            const float G = std::bit_cast<float>(0x5F375A00u - (std::bit_cast<uint32_t>(F) >> 1));
            S[C] = G * (3.0f - G * G * F) * 0.5f;
        }
        TA3f* const N = Normals + VrtxIndex(R, 0);
        for (int32_t C = 0; C < TrnVBWdt; ++C) N[C] = {X[C] * S[C], S[C], Z[C] * S[C]};
    }
}

// Takes the same slopes as GetBlockNormals but sums the squares and divides in double, a sample at
// a time. Flat ground gives exactly (0, 1, 0) here.
void TTerrainManager::GetBlockNormalsExact(const float* Elevation, TA3f* Normals) const {
    const float K = ElevScl / float(SampleRes) * 0.125f;
    float X[TrnVBWdt], Z[TrnVBWdt];
    for (int32_t R = 0; R < TrnVBWdt; ++R) {
        const float* const E0 = Elevation + R * TrnRowSize;
        SobelRow(E0, E0 + TrnRowSize, E0 + 2 * TrnRowSize, K, X, Z);
        TA3f* const N = Normals + VrtxIndex(R, 0);
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            const double S = 1.0 / std::sqrt(double(X[C]) * X[C] + double(Z[C]) * Z[C] + 1.0);
            N[C] = {float(X[C] * S), float(S), float(Z[C] * S)};
        }
    }
}

// Reads the heights from the block's positions, so those must be up to date first. It does not set
// TBS_ElevRanges, the bit ComputeTileBV tests before it uses these ranges.
void TTerrainManager::UpdateBlockElevRng(TTerrainBlock& B) {
    if (!B.VrtxDat) return;
    const TA3f* const P = B.Positions();
    for (int32_t I = 0; I < TrnRngCells; ++I)
        for (int32_t J = 0; J < TrnRngCells; ++J) {
            float Lo = std::numeric_limits<float>::infinity(), Hi = -Lo;
            // The upper bounds are inclusive: adjoining cells share their edge vertices, so a peak
            // on the border counts in both and neither range cuts through a quad.
            for (int32_t R = I * TrnRngSpan; R <= I * TrnRngSpan + TrnRngSpan; ++R)
                for (int32_t C = J * TrnRngSpan; C <= J * TrnRngSpan + TrnRngSpan; ++C) {
                    const float Y = P[VrtxIndex(R, C)][1];
                    Lo = std::min(Lo, Y);
                    Hi = std::max(Hi, Y);
                }
            B.ElevRng[size_t(I * TrnRngCells + J)] = {Lo, Hi};
        }
}

// Mesh tiles count their coordinates in their own subdivision, but BlkCrd here counts cells of the
// finest level whatever the tile's SubLevel.
void TTerrainManager::ComputeTileBV(TTerrainTile& T) {
    const TTerrainBlock* const B = T.PBlock;
    if (B && (B->State.load() & TBS_ElevRanges)) {
        // The number of range cells the tile covers a side halves with each level; the clamp keeps
        // the shift within 0 to 4.
        const int32_t N = TrnRngCells >> std::clamp(T.SubLevel, 0, 4);
        float Lo = std::numeric_limits<float>::infinity(), Hi = -Lo;
        for (int32_t R = T.BlkCrd[1]; R < std::min(int32_t(T.BlkCrd[1]) + N, TrnRngCells); ++R)
            for (int32_t C = T.BlkCrd[0]; C < std::min(int32_t(T.BlkCrd[0]) + N, TrnRngCells); ++C) {
                const TA2f& E = B->ElevRng[size_t(R * TrnRngCells + C)];
                Lo = std::min(Lo, E[0]);
                Hi = std::max(Hi, E[1]);
            }
        T.BExt[1] = (Hi - Lo) / 2.0f;
        T.Cnt[1] = Lo + T.BExt[1];
    } else {
        T.Cnt[1] = 0.0f;
        T.BExt[1] = 10.0f;
    }
    // Added after the centre is set, so the margin is even above and below and a perfectly flat
    // tile still has some height.
    T.BExt[1] += 1.0f;
    // Side is half the tile's width, and E is the centre of the first tile of this level in a
    // block centred on the origin. At SubLevel 1, Side is a quarter of BlockSize and E is minus a
    // quarter, so tile 0 spans from minus half a block to 0.
    const float Side = BlockSize / float(1 << (T.SubLevel + 1));
    const float E = Side - BlockSize / 2.0f;
    const float Cell = BlockSize / float(1 << SubLevels);
    T.Cnt[0] = Cell * float(T.BlkCrd[0]) + E;
    T.Cnt[2] = Cell * float(T.BlkCrd[1]) + E;
    T.BExt[0] = T.BExt[2] = Side;
    T.RExt = std::sqrt(T.BExt[0] * T.BExt[0] + T.BExt[1] * T.BExt[1] + T.BExt[2] * T.BExt[2]);
}

// A parent's bounds come from the elevation ranges and not from its children, so the order of the
// walk does not matter, but the ranges must be current before it starts.
void TTerrainManager::UpdateAllTileBVs(TTerrainTile& T) {
    ComputeTileBV(T);
    for (auto& Child : T.cTile)
        if (Child) UpdateAllTileBVs(*Child);
}

// Grows the box and does not shrink it. The horizontal part ignores the tile's centre, so T has to
// be centred on the origin, as the whole-block tile is. With Cnt[1] = 20 and BExt[1] = 21 the box
// reaches from -101 to 241, and a water level of 200 lifts the top to 250.
void ExtendBlockBox(const TTerrainTile& T, float WaterLevel, TA3f& Lo, TA3f& Hi) {
    Lo[0] = std::min(Lo[0], -T.BExt[0] - 100.0f);
    Lo[1] = std::min(Lo[1], T.Cnt[1] - T.BExt[1] - 100.0f);
    Lo[2] = std::min(Lo[2], -T.BExt[2] - 100.0f);
    Hi[0] = std::max(Hi[0], T.BExt[0] + 100.0f);
    Hi[1] = std::max({Hi[1], T.Cnt[1] + T.BExt[1] + 200.0f, WaterLevel + 50.0f});
    Hi[2] = std::max(Hi[2], T.BExt[2] + 100.0f);
}

void TTerrainManager::UpdateBlockBounds(TTerrainBlock& B) {
    for (TTerrainMesh* M : B.MeshTile)
        if (M) M->UpdateBounds();
    if (!B.Node || !B.Tile) return;
    TSector& N = *B.Node;
    TA3f Lo, Hi;
    for (int A = 0; A < 3; ++A) {
        // Starting from the node's base box, not its current one, keeps repeated updates from
        // piling up margins and lets the box shrink again when the ground is lowered.
        Lo[A] = N.BaseCnt[A] - N.BaseExt[A];
        Hi[A] = N.BaseCnt[A] + N.BaseExt[A];
    }
    ExtendBlockBox(*B.Tile, WaterLevel, Lo, Hi);
    for (int A = 0; A < 3; ++A) {
        N.LCnt[A] = (Lo[A] + Hi[A]) / 2.0f;
        N.CBExt[A] = (Hi[A] - Lo[A]) / 2.0f;
        // Only the translation row is added, which gives the world centre for a node without
        // rotation or scale.
        N.WCnt[A] = N.LCnt[A] + N.WrlMat[3][A];
    }
    N.RExt = std::sqrt(N.CBExt[0] * N.CBExt[0] + N.CBExt[1] * N.CBExt[1] + N.CBExt[2] * N.CBExt[2]);
}
