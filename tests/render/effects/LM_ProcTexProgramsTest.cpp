// The item layers' program parameters, worked by hand from the layer's colour, value, the item's
// two values and the material's factors, and the item's detail offset against the program-wide
// random sequence it steps.
#include "render/effects/LM_ProcTexPrograms.h"

#include "core/maths/LM_Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace {

constexpr float Tol = 1e-4f;

void ExpectNear4(const TA4f& Got, const TA4f& Want, const char* What) {
    for (size_t I = 0; I < 4; ++I) EXPECT_NEAR(Got[I], Want[I], Tol) << What << "[" << I << "]";
}

TEST(ProcTexParams, DiffuseLayersFollowTheirKind) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct TCase {
        const char* Name;
        TProcLayerInput In;
        TProcTexProgram Program;
        TA4f Env0, Env1;
    };
    // Kind 0, pure red, u 0.5, v 0: lightened to (1, .55, .55), scaled by 0.95 and desaturated by
    // 0.3 around its luma 0.6503225; g = 0.35 luma + 0.5.
    // Kind 1, grey 0.5 with v 2: lightened to 0.775, tinted by lerp(1, (.5, .45, .35), .2) =
    // (.9, .89, .87) and desaturated by 0.3 m^2 = 0.075 around its luma 0.69030025; m = 0.5, so
    // U = 1.5 u 1.75 and env0.w = 1.5 v 1.5.
    // Kind 2, grey 0.5 with u 1, f9 1: J = 1, grey stays grey, scaled by 1.
    const TCase Cases[] = {
        {"kind 0", {0, {1, 0, 0, 1}, 0, 0.5f, 0, 0, 0}, PTP_Diffuse0, {0, 1.6f, 1, 0},
         {0.86009675f, 0.56084675f, 0.56084675f, 0.727612875f}},
        {"kind 1, u 0: no A3, k = 0.5 (1.1 b)^2", {1, {0.5f, 0.5f, 0.5f, 1}, 0, 0, 2, 0, 0}, PTP_Diffuse1,
         {0.5f * std::sqrt(0.5f), 0, 0.5f, 4.5f},
         {0.696960019f, 0.689791269f, 0.675453769f, 0.745150125f}},
        {"kind 1, u 1", {1, {0.5f, 0.5f, 0.5f, 1}, 0, 1, 0, 0, 0}, PTP_Diffuse1,
         {0.5f * std::sqrt(0.5f) + 0.5f, 2.625f, 0.75f * 2.625f + 0.5f, 0}, {0.775f, 0.775f, 0.775f, 0.7875f}},
        {"kind 2", {2, {0.5f, 0.5f, 0.5f, 1}, 0, 1, 1, 1, 0}, PTP_Diffuse2, {0, 0, 1, 2.25f},
         {0.5f, 0.5f, 0.5f, 0.75f}},
        {"kind 2, a colour that is no number counts as 0", {2, {NaN, 0, 0, 1}, 0, 0, 0, 0, 0}, PTP_Diffuse2,
         {0, 0, 0, 0}, {0, 0, 0, 0.5f}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TProcLayerParams P = DiffuseLayerParams(C.In);
        EXPECT_TRUE(P.Draw);
        EXPECT_EQ(P.Program, C.Program);
        ExpectNear4(P.Env0, C.Env0, "env0");
        ExpectNear4(P.Env1, C.Env1, "env1");
    }
    // The diffuse pass has no program for other kinds: such a layer paints nothing there.
    for (int32_t Kind : {-1, 3, 7}) EXPECT_FALSE(DiffuseLayerParams({Kind, {1, 1, 1, 1}, 1, 0, 0, 0, 0}).Draw) << Kind;
}

TEST(ProcTexParams, SpecularLayersFollowTheirKind) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct TCase {
        const char* Name;
        TProcLayerInput In;
        TProcTexProgram Program;
        TA4f Env0, Env1;
    };
    // Kind 0, white, u 2, s 1, f10 0: 1.5 / (0.6 + 0.4) x (6 - 2) / 4 = 1.5; env0.y = (1 + 1) 2.
    // Kind 2, red, u 1, s 1: desaturated by -1 to (1.701, -.299, -.299), normalised to a luma of 1.5
    // (x 1.5 / .299), times 1.8 - 0.8 = 1; env0.y = max(-0.05, 0.8), env0.w = 0.15 x 2.75 + 0.9.
    const TCase Cases[] = {
        {"kind 0", {0, {1, 1, 1, 1}, 1, 2, 1, 0, 0}, PTP_Specular01, {0, 4, 0, 3}, {1.5f, 1.5f, 1.5f, 0}},
        {"kind 0, f10 1: grey 0.75", {0, {1, 0, 0, 1}, 2, 2, 0, 0, 1}, PTP_Specular01, {0, 4, 0, 0},
         {1.5f, 1.5f, 1.5f, 0}},
        {"kind 0, s 0: black", {0, {1, 0.5f, 0, 1}, 0, 1, 1, 0, 0.3f}, PTP_Specular01, {0, 2, 0, 3}, {0, 0, 0, 0}},
        {"kind 1", {1, {0.2f, 0.9f, 0.1f, 1}, 1, 2, 0, 0, 0}, PTP_Specular01, {0, 3.8f, 0, 0},
         {0.75f, 0.75f, 0.75f, 0}},
        {"kind 1, s 0: black", {1, {0.2f, 0.9f, 0.1f, 1}, 0, 2, 0, 0, 0}, PTP_Specular01, {0, 3.8f, 0, 0},
         {0, 0, 0, 0}},
        {"unknown kind: as kind 0", {5, {1, 1, 1, 1}, 1, 2, 1, 0, 0}, PTP_Specular01, {0, 4, 0, 3},
         {1.5f, 1.5f, 1.5f, 0}},
        {"kind 2", {2, {1, 0, 0, 1}, 1, 1, 0, 0.5f, 0}, PTP_Specular2, {0, 0.8f, 0.5f, 1.3125f},
         {1.701f * 1.5f / 0.299f, -1.5f, -1.5f, 1.5f}},
        {"kind 2, s at 1e-8: black", {2, {1, 0.5f, 0.2f, 1}, 1e-8f, 0.3f, 0, 1, 0}, PTP_Specular2,
         {0, 0.8f, 0.09f, 1.3125f}, {0, 0, 0, 0}},
        // Black has no hue to normalise: a neutral colour of luma 1.5, times 1.8 at u 0.
        {"kind 2, black", {2, {0, 0, 0, 1}, 1, 0, 0, 0, 0}, PTP_Specular2, {0, 0.95f, 0, 0.9f},
         {2.7f, 2.7f, 2.7f, 2.7f}},
        {"kind 2, a colour that is no number counts as 0", {2, {NaN, NaN, NaN, 1}, 1, 0, 0, 0, 0}, PTP_Specular2,
         {0, 0.95f, 0, 0.9f}, {2.7f, 2.7f, 2.7f, 2.7f}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TProcLayerParams P = SpecularLayerParams(C.In);
        EXPECT_TRUE(P.Draw);
        EXPECT_EQ(P.Program, C.Program);
        ExpectNear4(P.Env0, C.Env0, "env0");
        ExpectNear4(P.Env1, C.Env1, "env1");
        for (float V : P.Env1) EXPECT_TRUE(std::isfinite(V));
    }
}

TEST(ProcTexParams, NearBlackKindTwoColoursStayFinite) {
    // The normalisation divides by the luma: every colour down to the smallest an 8-bit record
    // holds, and black itself, gives finite parameters.
    for (float R : {0.0f, 1e-30f, 1.0f / 255, 0.5f}) {
        SCOPED_TRACE(R);
        const TProcLayerParams P = SpecularLayerParams({2, {R, 0, 0, 1}, 1, 0.4f, 0, 1, 0});
        for (float V : P.Env0) EXPECT_TRUE(std::isfinite(V));
        for (float V : P.Env1) EXPECT_TRUE(std::isfinite(V));
    }
}

TEST(ProcTexParams, ItemOffsetIsTheProgramSequenceSnapped) {
    std::set<std::pair<float, float>> Seen;
    for (uint32_t Seed : {0u, 1u, 7u, 12345u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(Seed);
        SetRandomSeed(Seed);
        const float R0 = RandomF(), R1 = RandomF();
        const TA2f O = ProcItemOffset(Seed);
        EXPECT_FLOAT_EQ(O[0], std::round((R0 - 0.5f) * 128) / 128);
        EXPECT_FLOAT_EQ(O[1], std::round((R1 - 0.5f) * 128) / 128);
        for (float V : O) {
            EXPECT_GE(V, -0.5f);
            EXPECT_LE(V, 0.5f);
            EXPECT_EQ(V * 128, std::round(V * 128));   // whole 1/128 steps
        }
        EXPECT_EQ(ProcItemOffset(Seed), O);        // the same seed, the same offset
        Seen.insert({O[0], O[1]});
    }
    EXPECT_EQ(Seen.size(), 6u);                    // and the seed matters
}

TEST(ProcTexParams, ItemOffsetLeavesTheProgramSequenceAlone) {
    SetRandomSeed(99);
    ProcItemOffset(5);
    EXPECT_EQ(RandomSeed(), 99u);
}

TEST(ProcTexPrograms, SixteenNamedProgramsWithTheirPrecisionHints) {
    std::set<std::string> Names;
    for (int32_t I = 0; I < PTP_Count; ++I) {
        const auto P = TProcTexProgram(I);
        SCOPED_TRACE(ProcTexProgramName(P));
        const std::string Text = ProcTexProgramText(P);
        EXPECT_EQ(Text.rfind("!!ARBfp1.0", 0), 0u);
        const bool NormalMap = P == PTP_BeardNormal || P == PTP_NormalCopy || P == PTP_LayerNormal ||
                               (P >= PTP_NormalBlend1 && P <= PTP_NormalBlend5);
        EXPECT_NE(Text.find(NormalMap ? "ARB_precision_hint_fastest" : "ARB_precision_hint_nicest"), std::string::npos);
        Names.insert(ProcTexProgramName(P));
    }
    EXPECT_EQ(Names.size(), size_t(PTP_Count));
    EXPECT_EQ(PTP_Count, 16);
    const TProcTexProgram Blend[] = {PTP_NormalCopy, PTP_NormalBlend1, PTP_NormalBlend2, PTP_NormalBlend3,
                                     PTP_NormalBlend4, PTP_NormalBlend5};
    for (int32_t Count = 0; Count <= 5; ++Count) EXPECT_EQ(NormalBlendProgram(Count), Blend[Count]) << Count;
}

}  // namespace
