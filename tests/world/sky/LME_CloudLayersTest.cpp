// Cloud layers without a context: the parameter sets scaled by cloudiness, the particles' walk and
// its flat base, the far-first order, the neighbour shading (and particles outside its grid), and
// whole layers built over a table of seeds, down to their billboards.
#include "world/sky/LME_CloudLayers.h"

#include "core/maths/LM_Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

const uint32_t Seeds[] = {1, 77, 4242};

float Len2(const TA3f& V) { return V[0] * V[0] + V[1] * V[1] + V[2] * V[2]; }

TEST(CloudLayers, CloudinessScalesCountsAndSizesAsEachSetGrows) {
    struct TCase {
        int32_t Layer;
        float Cloudiness;
        int32_t Clouds;       // 2 x Cld_Max after scaling
        float Size, Dist, Rds;
        int32_t Rnd;
    };
    const TCase Cases[] = {
        {1, 0.5f, 4, 1.5f, 1.5f, 40, 160},          // thinner below 1, sizes kept
        {1, 1.5f, 12, 1.5f, 1.5f, 40 * std::sqrt(1.5f), 196},
        {5, 0.5f, 40, 10, 7.5f, 500, 4},             // growth 2: never below its own count
        {5, 2.5f, 100, 10, 7.5f, 500, 4},            // growth 2: the count only
        {2, 2.5f, 250, 3.2f, 1.5f, 0.3f * std::sqrt(2.5f), 805},   // k = 2
        {4, 4, 80, 0.6f * 7.25f, 0.5f * 7.25f, 1.2f, 1500},
    };
    for (const TCase& C : Cases) {
        TCloudLayerParams P = *CloudLayerSet(C.Layer);
        ScaleCloudParams(P, C.Cloudiness);
        const char* W = "layer/cloudiness row";
        EXPECT_EQ(2 * P.Cld_Max, C.Clouds) << W << ' ' << C.Layer << ' ' << C.Cloudiness;
        EXPECT_NEAR(P.Prt_Size, C.Size, 1e-5) << C.Layer << ' ' << C.Cloudiness;
        EXPECT_NEAR(P.Prt_Dist, C.Dist, 1e-5) << C.Layer << ' ' << C.Cloudiness;
        EXPECT_NEAR(P.Cld_Rds, C.Rds, 1e-4) << C.Layer << ' ' << C.Cloudiness;
        EXPECT_EQ(P.Prt_Rnd, C.Rnd) << C.Layer << ' ' << C.Cloudiness;
    }
    EXPECT_EQ(CloudLayerSet(0), nullptr);
    EXPECT_EQ(CloudLayerSet(3), nullptr);
    EXPECT_EQ(CloudLayerSet(6), nullptr);
}

TEST(CloudLayers, AWalkWithoutVerticalSpreadStaysOnItsBase) {
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        std::vector<TCldPrt> Flat(400), Tall(400);
        WalkCloudParticles(Flat, *CloudLayerSet(1), 30);
        for (const TCldPrt& P : Flat) ASSERT_EQ(P.v[1], 0) << "seed " << Seed;
        // With spread the walk rises (negative y), but never below the base.
        WalkCloudParticles(Tall, *CloudLayerSet(2), 30);
        float Top = 0;
        for (const TCldPrt& P : Tall) {
            ASSERT_LE(P.v[1], 0) << "seed " << Seed;
            Top = std::min(Top, P.v[1]);
        }
        EXPECT_LT(Top, -1) << "seed " << Seed;
        // Out to the radius and back: the walk stays within a step or so of it.
        for (const TCldPrt& P : Flat) EXPECT_LT(std::sqrt(Len2(P.v)), 30 + 2) << "seed " << Seed;
    }
}

TEST(CloudLayers, FarFirstOrderSortsByDistanceFromTheCentre) {
    SetViewRandomSeed(9);
    std::vector<TCldPrt> P(200);
    for (TCldPrt& Q : P) Q.v = {ViewRandomF() * 100 - 50, -ViewRandomF() * 20, ViewRandomF() * 100 - 50};
    std::vector<int32_t> Order(P.size());
    std::iota(Order.begin(), Order.end(), 0);
    SortParticlesFarFirst(Order, P);
    for (size_t I = 1; I < Order.size(); ++I) EXPECT_GE(Len2(P[size_t(Order[I - 1])].v), Len2(P[size_t(Order[I])].v));
    std::vector<int32_t> Sorted = Order;
    std::sort(Sorted.begin(), Sorted.end());
    for (size_t I = 0; I < Sorted.size(); ++I) EXPECT_EQ(Sorted[I], int32_t(I)) << "each index once";
}

TEST(CloudLayers, ShadingCountsNeighboursWithinReachAndIgnoresParticlesOffTheGrid) {
    // Three close particles, one alone, and one high above the grid right over the first.
    std::vector<TCldPrt> P(5);
    P[0].v = {0, -10, 0};
    P[1].v = {4, -10, 0};
    P[2].v = {0, -10, 4};
    P[3].v = {300, -10, 300};
    P[4].v = {0, -400, 0};     // -y x 0.055 = 22: outside the 16 grid levels
    std::vector<TA4f> Out(P.size());
    ShadeCloudParticles(P, Out, 1, 8);   // reach 16
    // Alone: only itself (weight 1): 1/12 x 0.65 + 0.1, no direction.
    EXPECT_NEAR(Out[3][3], 1.0f / 12 * 0.65f + 0.1f, 1e-6);
    EXPECT_EQ(Out[3][0], 0);
    // The first sees the other two (and itself), and points away from them.
    const float W = 1 - 16.0f / 256;
    EXPECT_NEAR(Out[0][3], (1 + 2 * W) / 12 * 0.65f + 0.1f, 1e-5);
    EXPECT_NEAR(Out[0][0], -std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(Out[0][2], -std::sqrt(0.5f), 1e-5);
    // The particle off the grid is shaded from its clamped cell (it finds nobody within reach),
    // and nobody counts it: the first's value above is without it.
    EXPECT_NEAR(Out[4][3], 0.1f, 1e-6);
    // Dense enough, the occlusion saturates.
    std::vector<TCldPrt> Crowd(40);
    for (size_t I = 0; I < Crowd.size(); ++I) Crowd[I].v = {float(I % 4), -5, float(I / 4)};
    std::vector<TA4f> CrowdOut(Crowd.size());
    ShadeCloudParticles(Crowd, CrowdOut, 1, 8);
    EXPECT_FLOAT_EQ(CrowdOut[20][3], 0.751f);
}

TEST(CloudLayers, LayersOverSeedsHoldTheirCloudsParticlesAndQuads) {
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        for (const int32_t Index : CloudLayerIndices) {
            const TCloudLayerParams& Set = *CloudLayerSet(Index);
            TCloudLayer L;
            BuildCloudLayer(L, Set, 2.5f);
            const TCloudLayerParams& P = *L.Params;
            EXPECT_EQ(L.Clouds, 2 * P.Cld_Max);
            int32_t Total = 0;
            for (const TCloudL& C : L.Cloud) {
                EXPECT_GE(C.PCnt, P.Prt_Min);
                EXPECT_LE(C.PCnt, P.Prt_Min + P.Prt_Rnd);
                EXPECT_EQ(C.PIdx, Total);
                Total += C.PCnt;
                EXPECT_LE(std::hypot(C.Pos[0], C.Pos[2]), 900.001f);
                EXPECT_EQ(C.Pos[1], -150);
            }
            ASSERT_EQ(L.PrtCnt, Total) << "seed " << Seed << " layer " << Index;
            for (const TCldPrt& Q : L.PrtPos) ASSERT_LE(Q.v[1], -150 + 1e-3f) << "no particle below the base";
            ASSERT_NE(L.Geom, nullptr);
            EXPECT_EQ(L.Geom->VBCount, 4 * Total);
            EXPECT_EQ(bool(L.Geom->VBFormat & VF_Normal), P.UseOcclusion);
            if (P.UseOcclusion) {
                EXPECT_EQ(L.PrtOcc.size(), size_t(Total));
                EXPECT_EQ(L.PrtOrd.size(), size_t(Total));
                for (const TA4f& O : L.PrtOcc) {
                    EXPECT_GE(O[3], 0.1f);
                    EXPECT_LE(O[3], 0.751f);
                }
            }
            // The quads' corners lie half a size about their particle, in the order drawn.
            const auto* Pos = reinterpret_cast<const TA3f*>(L.Geom->VrtxBase);
            const int32_t First = P.UseOcclusion ? L.PrtOrd[0] : 0;
            const TA3f& V = L.PrtPos[size_t(First)].v;
            for (int32_t K = 0; K < 4; ++K) {
                const TA3f D{Pos[K][0] - V[0], Pos[K][1] - V[1], Pos[K][2] - V[2]};
                const float Want = 16 * P.Prt_Size;
                if (P.Stretch) EXPECT_GE(std::sqrt(Len2(D)), Want - 1e-2f);
                else EXPECT_NEAR(std::sqrt(Len2(D)), Want, 1e-2f * Want);
            }
            FreeCloudLayer(L);
            EXPECT_EQ(L.Geom, nullptr);
        }
    }
}

TEST(CloudLayers, NoCloudinessBuildsEmptyLayersAndARebuildReusesThem) {
    TCloudLayer L;
    BuildCloudLayer(L, *CloudLayerSet(2), 0);
    EXPECT_EQ(L.Clouds, 0);
    EXPECT_EQ(L.PrtCnt, 0);
    ASSERT_NE(L.Geom, nullptr);
    EXPECT_EQ(L.Geom->VBCount, 0) << "no quads";
    EXPECT_TRUE(L.PrtOcc.empty()) << "the occlusion arrays are not touched";
    EXPECT_TRUE(L.PrtOrd.empty());
    const TGLGeometry* Geom = L.Geom.get();
    const TCloudLayerParams* Own = L.Params;
    BuildCloudLayer(L, *CloudLayerSet(2), 1);
    EXPECT_EQ(L.Geom.get(), Geom);
    EXPECT_EQ(L.Params, Own) << "the private copy is reused";
    EXPECT_EQ(L.Clouds, 100);
    // Layer 5 grows by count only and keeps its own 40 clouds at no cloudiness.
    TCloudLayer L5;
    BuildCloudLayer(L5, *CloudLayerSet(5), 0);
    EXPECT_EQ(L5.Clouds, 40);
}

}  // namespace
