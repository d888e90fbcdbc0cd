// Generated programs on the real driver (under Xvfb, Mesa's software renderer): a seeded sweep of
// thousands of permutations over the material, shade, object, environment and light words, each
// vertex and fragment program passing the compile gate, with the vertex program's outputs and the
// fragment program's inputs equal to the one interpolant plan. Without a display the tests skip.
#include "render/binder/LM_ShaderPrograms2.h"

#include "render/support/LM_ProgramSweep.h"
#include "support/LM_ProgramGate.h"
#include "render/support/LM_RealBuilderTest.h"
#include "support/LM_RealGL.h"
#include "core/gl/LM_HWPrograms.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

namespace {

using RealGeneratorTest = TRealBuilderTest;

std::string Describe(const TProgramSelect& S) {
    char Buf[160];
    std::snprintf(Buf, sizeof Buf, "MatParam 0x%X ShdParam 0x%X ShdState 0x%X CEnvState 0x%X lights %d [%X %X %X %X %X %X]",
                  S.MatParam, S.ShdParam, S.ShdState, S.CEnvState, S.Lights, S.LightFlags[0], S.LightFlags[1],
                  S.LightFlags[2], S.LightFlags[3], S.LightFlags[4], S.LightFlags[5]);
    return Buf;
}

// Generates both programs of S and runs them through the gate; false (with the failure recorded)
// when either is refused, fails or the interpolants disagree.
bool SweepOne(TShadePrgBuilder& B, const TProgramSelect& S, int32_t& Ops) {
    B.Select(S);
    const std::string Plan = B.InterpolantPlan();
    B.EmitVertexProgram();
    B.ComputeLiveness();
    B.AllocateTemps();
    EXPECT_TRUE(B.WriteVertexText()) << Describe(S) << ": " << B.FailReason();
    if (B.Failed()) return false;
    const std::string VTags = B.LrpTags;
    const std::string V = ProgramGate(GL_VERTEX_PROGRAM_ARB, B.Text());
    EXPECT_EQ(V, "") << Describe(S);
    B.EmitFragmentProgram();
    Ops = B.OpNum;
    B.ComputeLiveness();
    B.AllocateTemps();
    EXPECT_TRUE(B.WriteFragmentText()) << Describe(S) << ": " << B.FailReason();
    if (B.Failed()) return false;
    const std::string F = ProgramGate(GL_FRAGMENT_PROGRAM_ARB, B.Text());
    EXPECT_EQ(F, "") << Describe(S);
    EXPECT_EQ(VTags, Plan) << Describe(S);
    EXPECT_EQ(B.LrpTags, Plan) << Describe(S);
    EXPECT_LE(Plan.size(), size_t(MaxInterpolants)) << Describe(S);
    return V.empty() && F.empty() && VTags == Plan && B.LrpTags == Plan;
}

TEST_F(RealGeneratorTest, SeededSweepCompilesEveryPermutation) {
    TShadePrgBuilder& B = *ShadePrgBuilder;
    std::mt19937 Rng(0x5EED2026);
    int32_t Passed = 0, MaxOps = 0, Failures = 0;
    constexpr int32_t Count = 3000;
    for (int32_t I = 0; I < Count && Failures < 5; ++I) {
        const TProgramSelect S = RandomSelect(Rng);
        // Half the programs compare shadows in the program rather than in the sampler, and read
        // the height of a displacement map from z as the compressed format keeps it.
        B.Caps.ShadowExt = GLContextState().GLCaps.HasFragmentProgramShadow && I % 2 == 0;
        B.Caps.LATC = I % 4 < 2;
        int32_t Ops = 0;
        if (SweepOne(B, S, Ops))
            ++Passed;
        else
            ++Failures;
        MaxOps = std::max(MaxOps, Ops);
    }
    EXPECT_EQ(Passed, Count);
    EXPECT_LT(MaxOps, MaxPrgOps);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// Every combination of the term and map bits with one shadowed directional and one positional
// light, in both geometry spaces with and without tangents, the alpha modes taken in turn.
TEST_F(RealGeneratorTest, EveryTermAndMapCombinationCompiles) {
    TShadePrgBuilder& B = *ShadePrgBuilder;
    const uint32_t Bits[] = {MP_Ambient, MP_Diffuse, MP_Specular, MP_Emission, MP_Reflection, MP_DiffuseMap,
                             MP_SpecularMap, MP_NormalMap, MP_OpacityMap, MP_EmissionMap};
    int32_t Total = 0, Passed = 0, Failures = 0;
    for (uint32_t Mask = 0; Mask < (1u << std::size(Bits)) && Failures < 5; ++Mask) {
        TProgramSelect S;
        for (size_t I = 0; I < std::size(Bits); ++I)
            if (Mask & (1u << I)) S.MatParam |= Bits[I];
        S.ShdParam = (S.MatParam & MP_NormalMap) ? 0x10000u : 0u;
        S.ShdParam |= std::array<uint32_t, 4>{0, 0x1000, 0x3000, 0x5000}[Mask % 4];   // the alpha modes in turn
        S.Lights = 2;
        S.LightFlags = {LF_Shadow, 0x100, 0, 0, 0, 0};
        for (const uint32_t State : {uint32_t(SS_ObjectSpace), uint32_t(SS_WorldSpace | SS_Tangents)}) {
            S.ShdState = State | SS_NormaliseView | SS_Renormalise;
            int32_t Ops = 0;
            ++Total;
            if (SweepOne(B, S, Ops))
                ++Passed;
            else
                ++Failures;
        }
    }
    EXPECT_EQ(Passed, Total);
    EXPECT_EQ(Total, 2048);
}

}  // namespace
