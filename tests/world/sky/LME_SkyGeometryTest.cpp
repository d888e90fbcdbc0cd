// The sky's geometry without a context (client memory): the painted disc's layout and strips, the
// display dome and the cap, the sun's place on the painted disc, the sky colours and noise bytes,
// the atlas, and the star table with the star field's strength.
#include "world/sky/LME_SkyGeometry.h"
#include "world/sky/LME_SkyStars.h"

#include "world/env/LM_SceneEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

constexpr float Pi = 3.14159265358979f;

// Every primitive's mode and indices.
struct TPrim {
    GLenum Mode;
    std::vector<uint32_t> Idx;
};
std::vector<TPrim> Primitives(const TGLGeometry& G) {
    std::vector<TPrim> Out;
    EXPECT_TRUE(ForEachPrimitive(G.PrimMem(), [&](const TPrimitiveView& V) {
        TPrim P{V.Mode, {}};
        for (int32_t I = 0; I < V.IndexCount; ++I) {
            const uint8_t* B = V.Inline + size_t(I) * size_t(V.IndexSize);
            P.Idx.push_back(V.IndexSize == 2 ? uint32_t(B[0] | B[1] << 8) : GetPrimWord(B));
        }
        Out.push_back(std::move(P));
    }));
    return Out;
}

float Radius(const TA3f& P) { return std::sqrt(P[0] * P[0] + P[2] * P[2]); }

TEST(SkyGeometry, DiscStripsJoinNeighbouringSpokesOutwardsAndCloseTheCircle) {
    TGLGeometry G;
    BuildSkyDisc(G, 8, 4, VF_TexCoord0, 1, 1, SkyDiscRadius);
    ASSERT_EQ(G.VBCount, 1 + 8 * 4);
    const std::vector<TA3f> Pos = VertexPositions(G);
    EXPECT_NEAR(Radius(Pos[0]), 0, 1e-5) << "the centre, a hair off the axis";
    EXPECT_GT(Pos[0][0], 0);
    // Ring k of a spoke at (k/m)^2 of the radius; the outer ring on the rim.
    EXPECT_NEAR(Radius(Pos[1]), SkyDiscRadius / 16, 1e-3);
    EXPECT_NEAR(Radius(Pos[4]), SkyDiscRadius, 1e-3);
    const std::vector<TPrim> Strips = Primitives(G);
    ASSERT_EQ(Strips.size(), 8u);
    for (size_t S = 0; S < Strips.size(); ++S) {
        const TPrim& P = Strips[S];
        EXPECT_EQ(P.Mode, GLenum(GL_TRIANGLE_STRIP));
        ASSERT_EQ(P.Idx.size(), 9u);
        EXPECT_EQ(P.Idx[0], 0u);
        const uint32_t A = uint32_t(S), B = uint32_t((S + 1) % 8);
        for (uint32_t K = 1; K <= 4; ++K) {
            EXPECT_EQ(P.Idx[2 * K - 1], 1 + A * 4 + K - 1) << "strip " << S << " ring " << K;
            EXPECT_EQ(P.Idx[2 * K], 1 + B * 4 + K - 1) << "strip " << S << " ring " << K;
        }
    }
    // The same strips as a triangle list (the sky picture is painted again a few triangles at a
    // time): each strip's triangles in turn from its own corners, all wound one way, tiling the
    // disc's outer polygon without overlap.
    const std::vector<uint16_t> Tri = PolarStripTriangles(8, 4);
    ASSERT_EQ(Tri.size(), size_t(8 * 7 * 3));
    double Sum = 0, Way = 0;
    for (size_t T = 0; T < Tri.size(); T += 3) {
        const TPrim& Strip = Strips[T / 3 / 7];
        const size_t J = T / 3 % 7;
        const std::multiset<uint32_t> Want{Strip.Idx[J], Strip.Idx[J + 1], Strip.Idx[J + 2]}, Got{Tri[T], Tri[T + 1], Tri[T + 2]};
        EXPECT_EQ(Got, Want) << "triangle " << T / 3;
        const TA3f &A = Pos[Tri[T]], &B = Pos[Tri[T + 1]], &C = Pos[Tri[T + 2]];
        const double Cross = double(B[0] - A[0]) * double(C[2] - A[2]) - double(B[2] - A[2]) * double(C[0] - A[0]);
        if (T == 0) Way = Cross > 0 ? 1 : -1;
        EXPECT_GT(Cross * Way, 0) << "triangle " << T / 3 << " wound the other way";
        Sum += Way * Cross / 2;
    }
    const double Outer = 8 * 0.5 * double(SkyDiscRadius) * double(SkyDiscRadius) * std::sin(2 * double(Pi) / 8);
    EXPECT_NEAR(Sum, Outer, Outer * 1e-4);

    // The corners outside the rim up to the square the sky picture spans: inside it, and with the
    // disc they fill it (areas add up; the triangles share the rim's corners).
    std::vector<TA3f> Rim;
    for (uint32_t S = 0; S < 8; ++S) Rim.push_back(Pos[1 + S * 4 + 3]);
    const std::vector<TA3f> Corners = SkyDiscCorners(Rim, SkyDiscRadius);
    ASSERT_EQ(Corners.size(), size_t(8 * 6));
    double CornerArea = 0;
    for (size_t T = 0; T < Corners.size(); T += 3) {
        const TA3f &A = Corners[T], &B = Corners[T + 1], &C = Corners[T + 2];
        CornerArea += std::fabs(double(B[0] - A[0]) * double(C[2] - A[2]) - double(B[2] - A[2]) * double(C[0] - A[0])) / 2;
        for (const TA3f& P : {A, B, C}) EXPECT_LE(std::max(std::fabs(P[0]), std::fabs(P[2])), SkyDiscRadius * 1.000001f);
    }
    const double Square = 4.0 * double(SkyDiscRadius) * double(SkyDiscRadius);
    EXPECT_NEAR(CornerArea + Outer, Square, Square * 1e-5);
}

TEST(SkyGeometry, DomeHas217VerticesFromItsTopDownToARimOnTheHorizon) {
    TGLGeometry G;
    BuildSkyDome(G, 18, 12, 0.5f, 0.5f, SkyDomeRadius);
    ASSERT_EQ(G.VBCount, 217);
    const std::vector<TA3f> Pos = VertexPositions(G);
    EXPECT_NEAR(Pos[0][1] / SkyDomeRadius, 0.17891f, 1e-4);
    for (int32_t I = 0; I < 18; ++I) {
        const TA3f& Rim = Pos[size_t(1 + I * 12 + 11)];
        EXPECT_NEAR(Radius(Rim) / SkyDomeRadius, 1, 1e-4) << "spoke " << I;
        EXPECT_NEAR(Rim[1] / SkyDomeRadius, -0.02f, 1e-4) << "spoke " << I;
    }
    // Heights fall ring by ring down a spoke.
    for (int32_t K = 1; K < 12; ++K) EXPECT_LT(Pos[size_t(1 + K)][1], Pos[size_t(K)][1]);
    // The rim reaches the texture's edge.
    const auto* UV = reinterpret_cast<const TA2f*>(G.TCrdBase[0]);
    EXPECT_NEAR(std::hypot(UV[12][0] - 0.5f, UV[12][1] - 0.5f), 0.5f, 1e-5);
    EXPECT_EQ(Primitives(G).size(), 18u);
}

TEST(SkyGeometry, CapFansFromBelowAndFadesUpToARaisedRing) {
    TGLGeometry G;
    BuildSkyCap(G, 18, SkyDomeRadius);
    ASSERT_EQ(G.VBCount, 37);
    const std::vector<TA3f> Pos = VertexPositions(G);
    const auto* Col = reinterpret_cast<const TA4b*>(G.ColrBase);
    EXPECT_NEAR(Pos[0][1], -1.02f * SkyDomeRadius, 1);
    for (int32_t I = 1; I <= 18; ++I) {
        EXPECT_NEAR(Pos[size_t(I)][1], -0.02f * SkyDomeRadius, 1e-2);
        EXPECT_NEAR(Radius(Pos[size_t(I)]), 0.99f * SkyDomeRadius, 1);
        EXPECT_NEAR(Pos[size_t(18 + I)][1], 0.03f * SkyDomeRadius, 1e-2);
        EXPECT_EQ(Col[size_t(I)][3], 255);
        EXPECT_EQ(Col[size_t(18 + I)][3], 0);
    }
    const std::vector<TPrim> P = Primitives(G);
    ASSERT_EQ(P.size(), 2u);
    EXPECT_EQ(P[0].Mode, GLenum(GL_TRIANGLE_FAN));
    ASSERT_EQ(P[0].Idx.size(), 20u);
    EXPECT_EQ(P[0].Idx.front(), 0u);
    EXPECT_EQ(P[0].Idx.back(), 1u);
    EXPECT_EQ(P[1].Mode, GLenum(GL_TRIANGLE_STRIP));
    ASSERT_EQ(P[1].Idx.size(), 38u);
    EXPECT_EQ(P[1].Idx[36], 1u);
    EXPECT_EQ(P[1].Idx[37], 19u);
}

TEST(SkyGeometry, SunOnTheDiscRunsFromTheCentreOverheadOutwardsAsItSinks) {
    const TA3f Top = SkyDiscSunPos({0, 1, 0});
    EXPECT_EQ(Radius(Top), 0);
    const TA3f Horizon = SkyDiscSunPos({0.6f, 0, 0.8f});
    EXPECT_NEAR(Horizon[0], 0.6f * 0.54f, 1e-6);
    EXPECT_NEAR(Horizon[2], 0.8f * 0.54f, 1e-6);
    // The point keeps the direction's bearing and moves outwards as the sun sinks.
    float Last = 0;
    for (const float El : {80.0f, 60.0f, 40.0f, 20.0f, 5.0f}) {
        const float E = El * Pi / 180;
        const TA3f P = SkyDiscSunPos({-std::cos(E), std::sin(E), 0});
        EXPECT_GT(Radius(P), Last) << El;
        EXPECT_LT(P[0], 0) << El;
        EXPECT_NEAR(P[2], 0, 1e-6) << El;
        EXPECT_LE(Radius(P), 1) << El;
        Last = Radius(P);
    }
    // The dome point found lies in the direction asked for (within the search's tolerance).
    const float E = 30 * Pi / 180, S8 = std::sin(Pi / 8), D = 1 / S8, Drop = std::cos(Pi / 8) * D + 0.02f;
    const float R = Radius(SkyDiscSunPos({std::cos(E), std::sin(E), 0}));
    const float Phi = std::asin(R * S8);   // horizontal distance R = D sin(phi)
    EXPECT_NEAR(std::atan2(D * std::cos(Phi) - Drop, R), E, 0.01f);
}

TEST(SkyGeometry, SkyColoursHazeTowardsTheRimGlowAroundTheSunAndDitherOnlyAboveNoiseOne) {
    TSkyEnvParams P;
    P.SkyCol = {0.2f, 0.3f, 0.6f};
    P.SkyHaz = {0.6f, 0.6f, 0.6f};
    P.SkyLit = {0.5f, 0.4f, 0.2f, 2};
    const std::vector<TA3f> Pos = {{0, 0, 0}, {0, 0, 0}, {900, 0, 0}, {-450, 0, 0}, {0, 0, 300}};
    std::vector<TA4b> Col(Pos.size());
    const TA4f SunAtRim{900, -500, 0, 0};
    ColourSky(P, SunAtRim, Pos, Col, {});
    // The sun's own vertex: haze fully (r = 900 past 900 / 1.1) plus the whole glow.
    EXPECT_EQ(Col[2][0], 255) << "0.6 + 0.5 saturates";
    EXPECT_EQ(Col[2][1], 255);
    EXPECT_EQ(Col[2][2], uint8_t(std::nearbyint(0.8f * 255)));
    // The centre: no haze, glow (1 - 900/1800)^2 = 0.25.
    EXPECT_EQ(Col[1][0], uint8_t(std::nearbyint((0.2f + 0.125f) * 255)));
    EXPECT_EQ(Col[1][2], uint8_t(std::nearbyint((0.6f + 0.05f) * 255)));
    EXPECT_EQ(Col[0], Col[1]) << "the centre takes vertex 1's colour";
    // Opposite the sun, 1350 away: glow 0.25^2; halfway out the haze has come part of the way.
    const float F = std::sin(Pi / 2 * 1.1f * 450 / 900);
    EXPECT_EQ(Col[3][2], uint8_t(std::nearbyint((0.6f + (0.6f - 0.6f) * F + 0.2f * 0.0625f) * 255)));
    EXPECT_EQ(Col[3][0], uint8_t(std::nearbyint((0.2f + 0.4f * F + 0.5f * 0.0625f) * 255)));
    for (const TA4b& C : Col) EXPECT_EQ(C[3], 0);

    // Noise 1 adds nothing; above 1 the colours brighten by a third and take the table's dither.
    std::vector<TA3f> Table(Pos.size(), TA3f{0.5f, -0.5f, 0});
    std::vector<TA4b> Plain(Pos.size()), Dithered(Pos.size());
    P.Noise = 1;
    ColourSky(P, SunAtRim, Pos, Plain, Table);
    EXPECT_EQ(Plain, Col);
    P.Noise = 100;
    ColourSky(P, SunAtRim, Pos, Dithered, Table);
    EXPECT_NEAR(Dithered[4][0], (std::nearbyint(std::min(1.0f, (0.2f + 0.4f * std::sin(Pi / 2 * 1.1f * 300 / 900) +
                                                                       0.5f * std::pow(1 - std::hypot(900.0f, 300.0f) / 1800, 2.0f)) *
                                                                              1.3333334f + 0.015f) * 255)), 1);
}

TEST(SkyGeometry, NoiseBytesCentreOn191AndRepeatTheTablePastItsEnd) {
    std::vector<TA3f> Table(SkyNoiseVectorCount);
    for (size_t I = 0; I < Table.size(); ++I) Table[I] = {float(I % 7) / 7 - 0.5f, 0.25f, -0.5f};
    const std::vector<uint8_t> B = SkyNoiseBytes(Table, 40);
    ASSERT_EQ(B.size(), size_t(128 * 128 * 3));
    EXPECT_EQ(B[1], 201);
    EXPECT_EQ(B[2], 171);
    const size_t Wrap = size_t(SkyNoiseVectorCount) * 3;
    EXPECT_EQ(B[Wrap], B[0]) << "texel 8383 takes entry 0";
    EXPECT_EQ(B[0], uint8_t(std::nearbyint(-0.5f * 40 + 191)));
}

TEST(SkyGeometry, AtlasEntriesPickAQuarterAndMirrorIt) {
    struct TCase { int32_t K; TSkyAtlasCorners Want; };
    const TCase Cases[] = {
        {0, {TA2f{0, 0}, TA2f{0.5f, 0}, TA2f{0, 0.5f}, TA2f{0.5f, 0.5f}}},
        {3, {TA2f{0.5f, 0.5f}, TA2f{1, 0.5f}, TA2f{0.5f, 1}, TA2f{1, 1}}},
        {5, {TA2f{1, 0}, TA2f{0.5f, 0}, TA2f{1, 0.5f}, TA2f{0.5f, 0.5f}}},     // mirrored in u
        {10, {TA2f{0, 1}, TA2f{0.5f, 1}, TA2f{0, 0.5f}, TA2f{0.5f, 0.5f}}},    // mirrored in v
        {12, {TA2f{0.5f, 0.5f}, TA2f{0, 0.5f}, TA2f{0.5f, 0}, TA2f{0, 0}}},    // both
    };
    for (const TCase& C : Cases) EXPECT_EQ(SkyAtlasEntry(C.K), C.Want) << "entry " << C.K;
}

TEST(SkyStars, TableRunsFromSiriusToItsFaintestWithMagnitudesFalling) {
    const auto Stars = SkyStars();
    ASSERT_EQ(Stars.size(), 350u);
    EXPECT_FLOAT_EQ(Stars[0].RA, 101.29f);
    EXPECT_FLOAT_EQ(Stars[0].Dec, -16.86f);
    EXPECT_FLOAT_EQ(Stars[0].Mag, -1.46f);
    EXPECT_FLOAT_EQ(Stars[1].Mag, -0.72f);
    EXPECT_FLOAT_EQ(Stars[2].RA, 213.92f);
    EXPECT_FLOAT_EQ(Stars.back().RA, 240.36f);
    EXPECT_FLOAT_EQ(Stars.back().Mag, 4.98f);
    std::set<std::pair<float, float>> Places;
    for (size_t I = 0; I < Stars.size(); ++I) {
        if (I > 0) EXPECT_LE(Stars[I - 1].Mag, Stars[I].Mag) << "row " << I;
        EXPECT_GE(Stars[I].RA, 0) << I;
        EXPECT_LT(Stars[I].RA, 360) << I;
        EXPECT_LE(std::fabs(Stars[I].Dec), 90) << I;
        Places.insert({Stars[I].RA, Stars[I].Dec});
    }
    EXPECT_EQ(Places.size(), Stars.size()) << "no star twice";
    EXPECT_FLOAT_EQ(StarBrightness(-1.46f, -1.46f, 4.98f), 1);
    EXPECT_FLOAT_EQ(StarBrightness(4.98f, -1.46f, 4.98f), 0.2f);
}

TEST(SkyStars, StarsShowOnlyOnceTheSunIsWellDown) {
    struct TCase { float SunY; float Want; };
    const TCase Cases[] = {{0.5f, 0}, {0, 0}, {-0.003f, 0}, {-0.03f, 0.2f}, {-0.15f, 1}, {-0.3f, 2}, {-0.9f, 2}};
    for (const TCase& C : Cases) EXPECT_NEAR(StarFieldStrength(C.SunY), C.Want, 1e-5) << "sun y " << C.SunY;
}

}  // namespace
