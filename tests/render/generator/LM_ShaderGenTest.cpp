// Generated programs as text, without a driver: what the vertex and fragment generators emit for
// chosen words, and that both follow the one interpolant plan.
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/support/LM_ProgramSweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace {

std::string VertexText(TShadePrgBuilder& B, const TProgramSelect& S) {
    B.Select(S);
    B.EmitVertexProgram();
    B.ComputeLiveness();
    B.AllocateTemps();
    EXPECT_TRUE(B.WriteVertexText()) << B.FailReason();
    return std::string(B.Text());
}

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

TEST(VertexPrograms, PlainShaderWritesColourAndWorldPositionOnly) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.ShdState = SS_ObjectSpace | SS_NormaliseView;
    const std::string Text = VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "P");
    EXPECT_TRUE(Has(Text, "OPTION ARB_position_invariant;")) << Text;
    EXPECT_TRUE(Has(Text, "MOV result.color,vertex.color;")) << Text;
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[0].x,vertex.position,program.env[13];")) << Text;
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[0].z,vertex.position,program.env[15];")) << Text;
    EXPECT_FALSE(Has(Text, "result.position")) << Text;
    EXPECT_FALSE(Has(Text, "TEMP")) << Text;
}

TEST(VertexPrograms, AnimatedPositionsGoThroughTheFullTransform) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.ShdState = SS_WorldSpace | SS_Animated;
    const std::string Text = VertexText(B, S);
    EXPECT_FALSE(Has(Text, "position_invariant")) << Text;
    EXPECT_TRUE(Has(Text, "MAD r0.xyz,vertex.attrib[7],program.env[3].w,vertex.position;")) << Text;
    for (const char* Row : {"x,r0,state.matrix.mvp.row[0]", "y,r0,state.matrix.mvp.row[1]",
                            "z,r0,state.matrix.mvp.row[2]", "w,r0,state.matrix.mvp.row[3]"})
        EXPECT_TRUE(Has(Text, std::string("DPH result.position.") + Row + ";")) << Text;
    EXPECT_TRUE(Has(Text, "MOV result.texcoord[0].xyz,vertex.position;")) << "world position read unanimated";
}

TEST(VertexPrograms, FogDistanceWithoutViewTermsIsNotAnOutput) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.MatParam = MP_Ambient;
    S.ShdState = SS_ObjectSpace | SS_NormaliseView;
    S.CEnvState = CE_FogLinear;
    const std::string Text = VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "P");
    EXPECT_TRUE(Has(Text, "RCP result.fogcoord.x,")) << Text;
    EXPECT_TRUE(Has(Text, "MOV result.color.xyz,program.env[5];")) << Text;
    EXPECT_TRUE(Has(Text, "MOV result.color.w,vertex.color.w;")) << Text;
}

TEST(VertexPrograms, ShadowedDirectionalLightsShareTheShadowRows) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.MatParam = MP_Ambient | MP_Diffuse;
    S.ShdState = SS_ObjectSpace | SS_NormaliseView;
    S.Lights = 3;
    S.LightFlags = {LF_Shadow, LF_Shadow, 0x100 | LF_Shadow};
    const std::string Text = VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "PSSN") << "the positional light's shadow needs no coordinates";
    EXPECT_EQ(B.CEnvState >> 8, 0x988u) << "four bits per slot: kind and shadow";
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[1].x,vertex.position,program.env[6];")) << Text;
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[2].x,vertex.position,program.env[6];")) << Text;
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[2].z,vertex.position,program.env[8];")) << Text;
}

TEST(VertexPrograms, ShadowCoordinatesStayWithinTheInterpolants) {
    TShadePrgBuilder B;
    TProgramSelect S;
    // Map, AO, position, two tangent rows, tangent-space view (the normal comes from the map): two
    // left for shadows.
    S.MatParam = MP_Ambient | MP_Diffuse | MP_Specular | MP_DiffuseMap | MP_NormalMap | MP_DisplacementMap;
    S.ShdState = SS_ObjectSpace | SS_Tangents | SS_NormaliseView;
    S.CEnvState = CE_AOMap;
    S.Lights = 6;
    S.LightFlags.fill(LF_Shadow);
    VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "TAPSSRRD");
    EXPECT_EQ(B.CEnvState & CE_ShadowBits, 0x88u << 8) << "the later lights are drawn unshadowed";
}

TEST(VertexPrograms, ViewVectorOnlyWhereTheFragmentProgramReadsIt) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.MatParam = MP_Specular;
    S.ShdState = SS_WorldSpace | SS_NormaliseView;
    VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "P") << "no light: no specular, no view vector";
    S.Lights = 1;
    VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "PVN");
    EXPECT_EQ(B.InterpolantPlan(), "PVN");
}

std::string FragmentText(TShadePrgBuilder& B, const TProgramSelect& S) {
    B.Select(S);
    B.EmitFragmentProgram();
    B.ComputeLiveness();
    B.AllocateTemps();
    EXPECT_TRUE(B.WriteFragmentText()) << B.FailReason();
    return std::string(B.Text());
}

int32_t Count(const std::string& Text, const std::string& Part) {
    int32_t N = 0;
    for (size_t P = Text.find(Part); P != std::string::npos; P = Text.find(Part, P + 1)) ++N;
    return N;
}

TProgramSelect Lit(uint32_t MatParam, int32_t Lights = 1) {
    TProgramSelect S;
    S.MatParam = MatParam;
    S.ShdState = SS_ObjectSpace | SS_NormaliseView;
    S.Lights = Lights;
    return S;
}

TEST(FragmentPrograms, DiffuseMapModulatesAmbientAndDiffuseInOneFinalMultiply) {
    TShadePrgBuilder B;
    const std::string Text = FragmentText(B, Lit(MP_Ambient | MP_Diffuse | MP_DiffuseMap));
    EXPECT_EQ(B.LrpTags, "TPN");
    EXPECT_EQ(Count(Text, "result.color.xyz"), 1) << Text;
    EXPECT_TRUE(Has(Text, "TEX r")) << Text;
    const size_t Final = Text.find("MUL result.color.xyz,");
    ASSERT_NE(Final, std::string::npos) << Text;
    EXPECT_TRUE(Has(Text, "MOV result.color.w,state.material.diffuse.w;")) << Text;
    EXPECT_TRUE(Has(Text, "DP3_SAT ")) << Text;
    EXPECT_TRUE(Has(Text, "state.lightprod[0].diffuse")) << Text;
}

// Under the ambient light volume the fourth channel of the volume's texel (the openness of the
// sky above, 1 where the volume has only three) scales the light model's ambient: the program
// samples the volume on unit 5 and carries that sample's own w, scaled but never replaced, into
// the ambient product.
TEST(FragmentPrograms, TheAmbientVolumesFourthChannelScalesTheAmbientLight) {
    for (const uint32_t MatParam : {uint32_t(MP_Ambient), uint32_t(MP_Ambient | MP_Diffuse),
                                    uint32_t(MP_Ambient | MP_Diffuse | MP_Specular | MP_Reflection)}) {
        SCOPED_TRACE(MatParam);
        TShadePrgBuilder B;
        TProgramSelect S = Lit(MatParam);
        S.CEnvState = CE_AOVolume;
        const std::string Text = FragmentText(B, S);
        const size_t Tex = Text.find(",texture[5],3D;");
        ASSERT_NE(Tex, std::string::npos) << Text;
        const size_t Start = Text.rfind("TEX ", Tex);
        ASSERT_NE(Start, std::string::npos);
        const std::string Reg = Text.substr(Start + 4, Text.find(',', Start) - Start - 4);
        ASSERT_EQ(Reg.size(), 2u) << Text;   // a whole temporary, all four channels
        const std::string W = Reg + ".w";
        EXPECT_TRUE(Has(Text, "MUL " + W + "," + W + ",")) << Text;
        EXPECT_FALSE(Has(Text, "MOV " + W + ",")) << Text;
        EXPECT_TRUE(Has(Text, ",state.lightmodel.ambient," + W + ",")) << Text;
    }
}

TEST(FragmentPrograms, WithoutLightsSpecularAndDiffuseAreDropped) {
    TShadePrgBuilder B;
    std::string Text = FragmentText(B, Lit(MP_Specular, 0));
    EXPECT_FALSE(Has(Text, "shininess")) << Text;
    EXPECT_TRUE(Has(Text, "MOV result.color.xyz,")) << "the colour is still written";
    // Specular with reflection and no light gives only the reflection.
    Text = FragmentText(B, Lit(MP_Specular | MP_Reflection, 0));
    EXPECT_FALSE(Has(Text, "shininess")) << Text;
    EXPECT_TRUE(Has(Text, "texture[4],2D")) << Text;
    EXPECT_EQ(B.LrpTags, B.InterpolantPlan());
}

TEST(FragmentPrograms, FogFromAPlaneAccumulatesInATemporary) {
    TShadePrgBuilder B;
    TProgramSelect S = Lit(MP_Emission, 0);
    S.MatParam |= MP_Ambient;
    S.CEnvState = CE_FogPlane;
    const std::string Text = FragmentText(B, S);
    EXPECT_FALSE(Has(Text, ",result.color")) << "result.color is never read: " << Text;
    EXPECT_TRUE(Has(Text, "EX2_SAT ")) << Text;
    EXPECT_TRUE(Has(Text, "LRP result.color.xyz,")) << Text;
    EXPECT_TRUE(Has(Text, "PARAM c0 = {1.0,-0.0288539,")) << Text;
}

TEST(FragmentPrograms, OpacityMapAloneIsAppliedAfterTheUnmodulatedTerms) {
    TShadePrgBuilder B;
    const std::string Text = FragmentText(B, Lit(MP_Ambient | MP_Diffuse | MP_OpacityMap));
    const size_t Diffuse = Text.find("state.lightprod[0].diffuse");
    const size_t Opacity = Text.find("texture[0],2D");
    ASSERT_NE(Diffuse, std::string::npos);
    ASSERT_NE(Opacity, std::string::npos);
    EXPECT_LT(Diffuse, Opacity) << Text;
    EXPECT_TRUE(Has(Text, "MUL result.color.w,")) << Text;
    EXPECT_EQ(Count(Text, "result.color.w"), 1) << Text;
}

TEST(FragmentPrograms, SubSurfaceWithoutNormalMapReusesTheNormal) {
    TShadePrgBuilder B;
    const std::string Text = FragmentText(B, Lit(MP_Ambient | MP_Diffuse | MP_SubSurface | MP_DiffuseMap));
    EXPECT_EQ(B.LrpTags, "TPN") << "no input is fetched twice";
    EXPECT_TRUE(Has(Text, "TXB ")) << Text;
    EXPECT_TRUE(Has(Text, "state.material.back.emission")) << Text;
    EXPECT_TRUE(Has(Text, "fragment.texcoord[2]")) << Text;
    EXPECT_FALSE(Has(Text, "fragment.texcoord[3]")) << Text;
}

TEST(FragmentPrograms, ParallaxRefinesByTheShadeBits) {
    for (const uint32_t K : {0u, 3u}) {
        TShadePrgBuilder B;
        TProgramSelect S = Lit(MP_Diffuse | MP_DiffuseMap | MP_DisplacementMap);
        S.ShdParam = K << 28;
        const std::string Text = FragmentText(B, S);
        EXPECT_EQ(Count(Text, "texture[1],2D"), int32_t(K) + 1) << Text;
        EXPECT_EQ(B.LrpTags, "TPDN");
    }
}

TEST(FragmentPrograms, ShadowOptionForAnyHardwareComparedLookup) {
    TShadePrgBuilder B;
    B.Caps.ShadowExt = true;
    TProgramSelect S = Lit(MP_Diffuse, 2);
    S.LightFlags = {0, LF_Shadow, 0, 0, 0, 0};   // an unshadowed sun in slot 0, a shadowed one in 1
    std::string Text = FragmentText(B, S);
    EXPECT_TRUE(Has(Text, "texture[7],SHADOW2D")) << Text;
    EXPECT_TRUE(Has(Text, "OPTION ARB_fragment_program_shadow;")) << Text;
    EXPECT_EQ(B.LrpTags, "PSN");
    B.Caps.ShadowExt = false;
    Text = FragmentText(B, S);
    EXPECT_FALSE(Has(Text, "SHADOW2D")) << Text;
    EXPECT_TRUE(Has(Text, "SGE ")) << Text;
}

// FNV-1a over the bytes, with a separator so that moving text between two programs shows.
void HashInto(uint64_t& H, std::string_view S) {
    for (const char C : S) H = (H ^ uint8_t(C)) * 0x100000001B3ull;
    H = (H ^ 0xFFu) * 0x100000001B3ull;
}

// The exact text of a seeded table of permutations, generated one after another by one builder as
// the shader manager does (so state one program leaves behind counts too), each driver capability
// taken in turn. The hash was taken from the generators as they stood when the table was made: any
// byte of any program that changes (an operation, an operand, a register, a constant, a header
// option, a failure reason) changes it. A deliberate change to the generated text records the new
// value here, with the reason in its commit.
TEST(GeneratedPrograms, TextOfASeededTableOfPermutationsIsUnchanged) {
    TShadePrgBuilder B;
    std::mt19937 Rng(0x7E47A1u);
    uint64_t H = 0xCBF29CE484222325ull;
    int32_t Failed = 0;
    constexpr int32_t Count = 4000;
    for (int32_t I = 0; I < Count; ++I) {
        const TProgramSelect S = RandomSelect(Rng);
        B.Caps.ShadowExt = I % 2 == 0;
        B.Caps.LATC = I % 4 < 2;
        B.Select(S);
        HashInto(H, B.InterpolantPlan());
        B.EmitVertexProgram();
        B.ComputeLiveness();
        B.AllocateTemps();
        HashInto(H, B.WriteVertexText() ? B.Text() : std::string_view(B.FailReason()));
        B.EmitFragmentProgram();
        B.ComputeLiveness();
        B.AllocateTemps();
        const bool Ok = B.WriteFragmentText();
        Failed += !Ok;
        HashInto(H, Ok ? B.Text() : std::string_view(B.FailReason()));
        HashInto(H, B.LrpTags);
    }
    EXPECT_EQ(Failed, 0);
    EXPECT_EQ(H, 0xF5F1D949B1DC89EFull) << std::hex << "got 0x" << H;
}

TEST(FragmentPrograms, MoreThanFourMapsFailWithAReason) {
    TShadePrgBuilder B;
    B.Select(Lit(MP_Diffuse | MP_DiffuseMap | MP_SpecularMap | MP_EmissionMap | MP_NormalMap | MP_DirtMap));
    B.EmitFragmentProgram();
    EXPECT_EQ(B.FailReason(), "more than four texture maps");
}

}  // namespace
