// Particle geometry without GL: the index layout (and its width past 65,536 vertices), the refill's
// colours, texture variants, normals and positions by render mode.
#include "render/effects/LM_ParticleDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

float Dist(const TA3f& A, const TA3f& B) {
    return std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]));
}

TEST(ParticleDrawTest, IndicesAreSixASlotAndWidenPastSixteenBits) {
    struct TCase {
        int32_t Slots;
        bool Wide;
    };
    for (const TCase& C : {TCase{1, false}, TCase{16384, false}, TCase{16385, true}, TCase{40000, true}}) {
        TParticleGeometry G;
        G.Init(C.Slots);
        EXPECT_EQ(G.WideIndices(), C.Wide) << C.Slots;
        EXPECT_EQ(G.Vtx.size(), size_t(C.Slots) * 4);
        const size_t Last = size_t(C.Slots) - 1;
        const std::vector<uint32_t> Want = {uint32_t(4 * Last), uint32_t(4 * Last + 1), uint32_t(4 * Last + 2),
                                            uint32_t(4 * Last + 2), uint32_t(4 * Last + 1), uint32_t(4 * Last + 3)};
        std::vector<uint32_t> Got;
        for (size_t I = 6 * Last; I < 6 * Last + 6; ++I) Got.push_back(C.Wide ? G.Idx32[I] : G.Idx16[I]);
        EXPECT_EQ(Got, Want) << "the last slot's quad, " << C.Slots << " slots";
    }
}

TEST(ParticleDrawTest, EmptyRingsAndOtherRenderModesDrawNothing) {
    TParticleGeometry G;
    G.Init(8);
    TParticleDrawParams P;
    P.PrtclSize = 2;
    P.PrtclLife = 10;
    const std::vector<TParticleDrawItem> One = {{{0, 0, 0}, {0, 1, 0}, 5, 0, 2, 0}};
    for (uint32_t Mode : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 15u}) {
        P.Options = Mode << 28;
        const int32_t V = G.Refill(P, One);
        const bool Drawn = Mode == 0 || Mode == 1 || Mode == 4;
        EXPECT_EQ(V, Drawn ? 4 : 0) << "mode " << Mode;
        EXPECT_EQ(G.IndexCount, Drawn ? 6 : 0) << "mode " << Mode;
        EXPECT_EQ(G.Refill(P, {}), 0);
        EXPECT_EQ(G.IndexCount, 0);
    }
}

TEST(ParticleDrawTest, TextureVariantsPickOrientationAndAtlasQuarter) {
    const auto A = PrtAtlasUV(13);   // quarter 1 (u + 0.5), orientation 5
    for (size_t C = 0; C < 4; ++C) {
        EXPECT_FLOAT_EQ(A[C][0], PrtQuadUV[5][C][0] * 0.5f + 0.5f);
        EXPECT_FLOAT_EQ(A[C][1], PrtQuadUV[5][C][1] * 0.5f);
    }
    TParticleGeometry G;
    G.Init(2);
    TParticleDrawParams P;
    P.PrtclLife = 10;
    P.Options = 0x800;
    const std::vector<TParticleDrawItem> Two = {{{0, 0, 0}, {}, 5, 0, 1, 13}, {{5, 0, 0}, {}, 5, 1, 1, 31}};
    G.Refill(P, Two);
    EXPECT_EQ(G.Vtx[0].UV, A[0]);
    EXPECT_EQ(G.Vtx[4].UV, (TA2f{0.5f + 0.5f * PrtQuadUV[7][0][0], 0.5f + 0.5f * PrtQuadUV[7][0][1]}));
    P.Options = 0x400;
    G.Refill(P, Two);
    EXPECT_EQ(G.Vtx[1].UV, PrtQuadUV[5][1]);
}

TEST(ParticleDrawTest, ColoursFadeWithAgeAndFollowTheCycle) {
    // Two colours: entry 0 at death (black, clear), entry 1 at birth (red).
    static const uint8_t Cycle[] = {1, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255};
    TParticleGeometry G;
    G.Init(2);
    TParticleDrawParams P;
    P.PrtclLife = 10;
    P.CycleCols = Cycle;
    P.Lrp = 0;
    P.Opacity = 0.5f;
    struct TCase {
        uint32_t Mode;
        int32_t Life, Slot;
        std::array<uint8_t, 4> Col;
    };
    const TCase Cases[] = {
        {0x100, 10, 0, {255, 255, 255, 128}},   // newborn: full, material opacity
        {0x100, 0, 0, {0, 0, 0, 128}},          // at its end: dark
        {0x200, 10, 0, {255, 0, 0, 255}},       // birth: the last entry
        {0x200, 5, 0, {128, 0, 0, 128}},        // half way
        {0x200, 0, 0, {0, 0, 0, 0}},
        {0x300, 0, 0, {230, 0, 0, 230}},        // odd and even slots one entry apart (a tenth on)...
        {0x300, 0, 1, {0, 0, 0, 0}},            // ...and past the list: transparent black
    };
    for (const TCase& C : Cases) {
        P.Options = C.Mode;
        const std::vector<TParticleDrawItem> It = {{{0, 0, 0}, {}, C.Life, C.Slot, 1, 0}};
        G.Refill(P, It);
        for (int V = 0; V < 4; ++V) EXPECT_EQ(G.Vtx[size_t(V)].Col, C.Col) << std::hex << C.Mode << " life " << C.Life;
    }
}

TEST(ParticleDrawTest, StreaksStretchWithSpeedAcrossTheView) {
    TParticleGeometry G;
    G.Init(1);
    TParticleDrawParams P;
    P.Options = (4u << 28) | 0x80;   // looking along the camera's forward axis (-Z)
    P.PrtclSize = 1;
    P.PrtclGrowth = 0.5f;
    P.PrtclLife = 10;
    // Moving across the view at 4 units a step: length factor 1 + (pi / 2) x 4 x 0.5.
    std::vector<TParticleDrawItem> It = {{{0, 0, 0}, {4, 0, 0}, 5, 0, 0, 0}};
    G.Refill(P, It);
    const float K = 1 + std::numbers::pi_v<float> / 2 * 4 * 0.5f;
    EXPECT_NEAR(Dist(G.Vtx[0].Pos, G.Vtx[3].Pos), 2 * K, 1e-4f);
    EXPECT_NEAR(Dist(G.Vtx[1].Pos, G.Vtx[2].Pos), 2, 1e-4f);
    // Along the view it stays a square of the particle's size; so does a particle at rest.
    for (const TA3f& V : {TA3f{0, 0, -4}, TA3f{0, 0, 0}}) {
        It[0].Vel = V;
        G.Refill(P, It);
        EXPECT_NEAR(Dist(G.Vtx[0].Pos, G.Vtx[3].Pos), 2, 1e-4f);
        EXPECT_NEAR(Dist(G.Vtx[1].Pos, G.Vtx[2].Pos), 2, 1e-4f);
    }
    // Billboards: a diamond of half-diagonal PrtclSize in the camera's plane.
    P.Options = 0;
    P.PrtclSize = 3;
    G.Refill(P, It);
    EXPECT_EQ(G.Vtx[0].Pos, (TA3f{0, -3, 0}));
    EXPECT_EQ(G.Vtx[1].Pos, (TA3f{3, 0, 0}));
}

} // namespace
