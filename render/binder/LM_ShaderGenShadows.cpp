// The shadow filter's sample patterns: how many lookups a shadow takes at the frame's quality and
// the shader's sample quality, and the rotated offsets the programs read from program.env[22 + k].
#include "render/binder/LM_ShadowFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const std::array<TSampleSet, 8> ShadowSampleSets = {{
    {1, 0}, {2, 1}, {3, 3}, {4, 6}, {8, 10}, {15, 18}, {24, 33}, {66, 57},
}};

const std::array<std::array<int32_t, 4>, 7> ShadowQualitySets = {{
    {0, 0, 0, 0},   // not used: the frame quality is at least 1
    {0, 0, 0, 0},
    {0, 1, 3, 3},
    {1, 3, 3, 4},
    {3, 4, 4, 4},
    {4, 4, 4, 5},
    {4, 4, 5, 5},
}};

namespace {

// Supersampled frames: the set index above mapped per mode (row) to one of the mode's four
// {samples, first} pairs, and the passes of each mode.
constexpr std::array<std::array<int32_t, 6>, 5> SupersampleSets = {{
    {0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 3, 3},
    {0, 0, 0, 1, 2, 3},
    {0, 0, 0, 0, 1, 2},
    {0, 0, 0, 0, 0, 1},
}};
constexpr std::array<int32_t, 5> SupersamplePasses = {1, 2, 3, 4, 8};

// N points spread evenly through the unit ball: directions on a golden-angle spiral, radii so
// that each point stands for an equal volume (the cube root of the shell's share).
std::vector<TA3f> BallPoints(int32_t N) {
    std::vector<TA3f> P(static_cast<size_t>(N));
    const float Golden = std::numbers::pi_v<float> * (3.0f - std::sqrt(5.0f));
    for (int32_t K = 0; K < N; ++K) {
        const float Y = 1.0f - 2.0f * (float(K) + 0.5f) / float(N);
        const float Ring = std::sqrt(std::max(0.0f, 1.0f - Y * Y));
        const float A = Golden * float(K);
        const float R = std::cbrt((float(K) + 0.5f) / float(N));
        P[size_t(K)] = {R * Ring * std::cos(A), R * Y, R * Ring * std::sin(A)};
    }
    return P;
}

std::array<TA3f, 123> MakeSamplePoints() {
    std::array<TA3f, 123> P{};
    for (const TSampleSet& S : ShadowSampleSets) {
        const std::vector<TA3f> Ball = BallPoints(S.Samples);
        for (int32_t K = 0; K < S.Samples; ++K) P[size_t(S.First + K)] = Ball[size_t(K)];
    }
    // One sample is the unrotated centre; the pair is fixed so that two lookups fall on opposite
    // sides of it.
    P[0] = {0, 0, 0};
    P[1] = {0.27891f, 0.95199f, -0.12619f};
    P[2] = {-0.33655f, -0.60594f, 0.72081f};
    return P;
}

// Mode M's table: for each of its pairs {s, first} the s x P points that the P passes share,
// dealt out so that pass p takes every P-th point from p on and each pass is spread over the ball
// by itself.
std::vector<TA3f> MakeSupersamplePoints(int32_t M) {
    const int32_t P = SupersamplePasses[size_t(M)];
    std::vector<TA3f> Points;
    for (int32_t S = 1; S <= 4; ++S) {
        const std::vector<TA3f> Ball = BallPoints(S * P);
        for (int32_t Pass = 0; Pass < P; ++Pass)
            for (int32_t K = 0; K < S; ++K) Points.push_back(Ball[size_t(K * P + Pass)]);
    }
    return Points;
}

float SofteningFactor(int32_t C) {
    if (C <= 2) return 1.0f;
    if (C == 3) return 1.5f;
    if (C == 4) return 2.0f;
    return 2.5f;
}

}  // namespace

const std::array<TA3f, 123>& ShadowSamplePoints() {
    static const std::array<TA3f, 123> Points = MakeSamplePoints();
    return Points;
}

const std::vector<TA3f>& SupersampleShadowPoints(int32_t M) {
    static const std::array<std::vector<TA3f>, 5> Tables = {
        std::vector<TA3f>{}, MakeSupersamplePoints(1), MakeSupersamplePoints(2), MakeSupersamplePoints(3),
        MakeSupersamplePoints(4)};
    return Tables[size_t(std::clamp(M, 0, 4))];
}

void TShadowFilter::SetShadowFilter(int32_t Quality, float Soften) {
    ShadowQuality = std::clamp(Quality, 1, 6);
    SdwSoften = Soften * (Caps.HardwareShadowCube ? 1.5f : 1.25f);
    SdwSmps = -1;
}

void TShadowFilter::SetShadowSamples(int32_t Q) {
    // The table has rows 1-6 only: a quality outside them is taken to the nearest row rather than
    // read past the table (or dropped to no filtering at all).
    ShadowQuality = std::clamp(ShadowQuality, 1, 6);
    const int32_t Set = ShadowQualitySets[size_t(ShadowQuality)][size_t(std::clamp(Q, 0, 3))];
    const int32_t Mode = MSRenderMode >= 1 && MSRenderMode <= 4 ? MSRenderMode : 0;
    int32_t Count, First, Passes = 1;
    if (Mode == 0) {
        Count = ShadowSampleSets[size_t(Set)].Samples;
        First = ShadowSampleSets[size_t(Set)].First;
    } else {
        Passes = SupersamplePasses[size_t(Mode)];
        const int32_t J = SupersampleSets[size_t(Mode)][size_t(std::min(Set, 5))];
        Count = J + 1;
        First = (J * (J + 1) / 2) * Passes;   // pairs {1, 0}, {2, P}, {3, 3P}, {4, 6P}
        First += std::clamp(MSPass, 0, Passes - 1) * Count;
    }
    ShdState = (ShdState & ~SS_ShadowSamples) | (uint32_t(Count - 1) << 24 & SS_ShadowSamples);
    // A supersampled pass reads other points than the last one, with the same count.
    if (Count == SdwSmps && Mode == 0) return;
    SdwSmps = Count;
    const float D = SdwSoften * SofteningFactor(Count * Passes);
    for (int32_t K = 0; K < Count; ++K) {
        const TA3f& P = Mode == 0 ? ShadowSamplePoints()[size_t(First + K)] : SupersampleShadowPoints(Mode)[size_t(First + K)];
        SetEnvFP(22 + K, {P[0] * D, P[1] * D, P[2] * D, 1.0f});
    }
}
