// The Poisson-disk sampler (spacing, margin, coverage, limits, repeatability) and the supersample
// tables (zero mean, within half a pixel, minimum spacing, one contiguous offset table).
#include "render/effects/LM_Supersample.h"

#include "core/maths/LM_Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

float Dist(const TA2f& A, const TA2f& B) { return std::hypot(A[0] - B[0], A[1] - B[1]); }

float MinSpacing(std::span<const TA2f> P) {
    float Min = std::numeric_limits<float>::infinity();
    for (size_t I = 0; I < P.size(); ++I)
        for (size_t J = I + 1; J < P.size(); ++J) Min = std::min(Min, Dist(P[I], P[J]));
    return Min;
}

// -- Supersample tables ------------------------------------------------------------------------------

struct TModeCase {
    int32_t Mode, Samples, First;
    float Spacing;   // the least distance any two of its offsets may have
};
const TModeCase ModeCases[] = {
    {0, 1, 0, 0}, {1, 2, 1, 0.69f}, {2, 3, 3, 0.32f}, {3, 4, 6, 0.33f},
    {4, 8, 10, 0.35f}, {5, 15, 18, 0.25f}, {6, 24, 33, 0.19f}, {7, 66, 57, 0.12f},
};

TEST(SupersampleModes, OffsetsHaveZeroMeanStayInsideThePixelAndKeepTheirSpacing) {
    int32_t Next = 0;
    for (const TModeCase& C : ModeCases) {
        SCOPED_TRACE(C.Mode);
        const TSupersampleMode& M = GetSupersampleMode(C.Mode);
        EXPECT_EQ(M.Samples, C.Samples);
        EXPECT_EQ(M.First, C.First);
        EXPECT_EQ(M.First, Next) << "each mode starts where the one before ends";
        Next = M.First + M.Samples;
        const std::span<const TA2f> Off = SupersampleOffsets(C.Mode);
        ASSERT_EQ(int32_t(Off.size()), C.Samples);
        double SX = 0, SY = 0;
        for (const TA2f& O : Off) {
            EXPECT_LE(std::fabs(O[0]), 0.5f);
            EXPECT_LE(std::fabs(O[1]), 0.5f);
            SX += O[0];
            SY += O[1];
        }
        // The offsets are written to four decimals: their rounding may leave the mean 0.00005 off.
        EXPECT_NEAR(SX / C.Samples, 0, 5e-5);
        EXPECT_NEAR(SY / C.Samples, 0, 5e-5);
        if (C.Samples > 1) {
            EXPECT_GE(MinSpacing(Off), C.Spacing);
        }
    }
    EXPECT_EQ(Next, SupersampleOffsetCount);
}

TEST(SupersampleModes, ModeZeroIsOnePassWithoutOffsetAndStrayModesTakeTheNearest) {
    ASSERT_EQ(SupersampleOffsets(0).size(), 1u);
    EXPECT_EQ(SupersampleOffsets(0)[0], (TA2f{0, 0}));
    EXPECT_EQ(SupersampleOffsets(1)[0], (TA2f{0.2465f, 0.25f}));
    EXPECT_EQ(SupersampleOffsets(3)[3], (TA2f{-0.2081f, 0.3537f}));
    EXPECT_EQ(SupersampleOffsets(-1).data(), SupersampleOffsets(0).data());
    EXPECT_EQ(SupersampleOffsets(8).data(), SupersampleOffsets(7).data());
    EXPECT_EQ(SupersampleOffsets(1 << 30).size(), 66u);
}

// -- The Poisson-disk sampler ------------------------------------------------------------------------

struct TRectCase {
    float MinDst, W, H;
};
const TRectCase RectCases[] = {{1, 20, 20}, {3, 100, 40}, {0.5f, 7, 13}, {10, 25, 25}, {2, 3, 3}};

// Checks a finished set: nothing closer than MinDst, nothing but the first point within the margin,
// and no room left over: every spot of the usable area is within 2 MinDst of a point (the search
// tries every point's whole ring, so a gap that wide means it stopped early).
void CheckSet(const std::vector<TA2f>& P, const TRectCase& C) {
    ASSERT_FALSE(P.empty());
    EXPECT_GE(MinSpacing(P), C.MinDst);
    const float M = C.MinDst / 4;
    EXPECT_TRUE(P[0][0] >= 0 && P[0][0] <= C.W && P[0][1] >= 0 && P[0][1] <= C.H);
    for (size_t I = 1; I < P.size(); ++I) {
        EXPECT_GT(P[I][0], M);
        EXPECT_LT(P[I][0], C.W - M);
        EXPECT_GT(P[I][1], M);
        EXPECT_LT(P[I][1], C.H - M);
    }
    const float Step = C.MinDst / 2;
    for (float Y = M; Y < C.H - M; Y += Step)
        for (float X = M; X < C.W - M; X += Step) {
            float Near = std::numeric_limits<float>::infinity();
            for (const TA2f& Q : P) Near = std::min(Near, Dist(Q, {X, Y}));
            EXPECT_LT(Near, 2 * C.MinDst) << "gap at " << X << ", " << Y;
        }
}

TEST(PoissonSampler, SetsKeepSpacingAndMarginAndLeaveNoGap) {
    for (const TRectCase& C : RectCases) {
        SCOPED_TRACE(testing::Message() << C.MinDst << " in " << C.W << " x " << C.H);
        SetViewRandomSeed(77);
        TUniformPoissonSampler S;
        const int32_t N = S.GeneratePoints(C.MinDst, C.W, C.H);
        EXPECT_EQ(N, int32_t(S.OutPt.size()));
        EXPECT_EQ(S.OutPts(), N - 1);
        EXPECT_TRUE(S.Grid.empty() && S.NewPt.empty()) << "the working lists go after the run";
        CheckSet(S.OutPt, C);
    }
}

TEST(PoissonSampler, TheSameSeedGivesTheSamePointsInTheSameOrder) {
    TUniformPoissonSampler A, B;
    SetViewRandomSeed(12345);
    A.GeneratePoints(2, 50, 30);
    SetViewRandomSeed(12345);
    B.GeneratePoints(2, 50, 30);
    EXPECT_EQ(A.OutPt, B.OutPt);
    SetViewRandomSeed(12346);
    B.GeneratePoints(2, 50, 30);
    EXPECT_NE(A.OutPt, B.OutPt);
}

TEST(PoissonSampler, MaxPointsStopsTheSetAndTheUnlimitedCallIgnoresIt) {
    TUniformPoissonSampler S;
    S.MaxPoints = 10;
    SetViewRandomSeed(5);
    EXPECT_EQ(S.GeneratePoints(1, 40, 40), 11);
    EXPECT_GE(MinSpacing(S.OutPt), 1.0f);
    SetViewRandomSeed(5);
    S.GeneratePointsN(1, 40, 40);
    EXPECT_GT(S.OutPt.size(), 300u);
    EXPECT_EQ(S.MaxPoints, 10) << "the limit stays for later calls";
}

TEST(PoissonSampler, AddPointsGrowsTheSetAroundTheOldPoints) {
    TUniformPoissonSampler S;
    S.MaxPoints = 5;
    SetViewRandomSeed(9);
    S.GeneratePoints(2, 30, 30);
    const std::vector<TA2f> Old = S.OutPt;
    ASSERT_EQ(Old.size(), 6u);
    S.MaxPoints = 0;
    S.AddPoints(2, 30, 30);
    ASSERT_GT(S.OutPt.size(), Old.size());
    EXPECT_TRUE(std::equal(Old.begin(), Old.end(), S.OutPt.begin())) << "old points stay first";
    CheckSet(S.OutPt, {2, 30, 30});

    // Seeds beyond a smaller rectangle still keep new points away from them, and nothing is
    // stored outside the grid.
    TUniformPoissonSampler T;
    T.OutPt = {{5, 5}, {40, 40}, {-3, 2}};
    T.AddPoints(2, 10, 10);
    EXPECT_GE(MinSpacing(T.OutPt), 2.0f);
}

TEST(PoissonSampler, DistancesAndSizesThatAreNotPositiveGiveNoPoints) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const TRectCase Bad[] = {{0, 10, 10}, {-1, 10, 10}, {NaN, 10, 10}, {1, 0, 10}, {1, 10, -5}, {1, NaN, 4}};
    for (const TRectCase& C : Bad) {
        TUniformPoissonSampler S;
        S.OutPt = {{1, 1}};
        EXPECT_EQ(S.GeneratePoints(C.MinDst, C.W, C.H), 0);
        EXPECT_TRUE(S.OutPt.empty());
    }
}

}  // namespace
