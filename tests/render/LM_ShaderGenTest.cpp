// Generated programs as text, without a driver: what the vertex and fragment generators emit for
// chosen words, and that both follow the one interpolant plan.
#include "render/LM_ShaderPrograms2.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks generated vertex programs by searching their text and reading the builder's state. A test
// describes the permutation in a TProgramSelect, and this helper runs the builder's steps in
// order: select, emit, liveness, temporaries, text. Afterwards LrpTags holds one letter per
// interpolant in texcoord order, and CEnvState holds the light slots' bits from bit 8 up. Some
// tests need only that state and ignore the returned text.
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
    // DPH takes the position's w as 1, so each row's w adds the translation to world space.
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[0].x,vertex.position,program.env[13];")) << Text;
    EXPECT_TRUE(Has(Text, "DPH result.texcoord[0].z,vertex.position,program.env[15];")) << Text;
    // A program with the position-invariant option may not write result.position; the fixed
    // transform supplies it.
    EXPECT_FALSE(Has(Text, "result.position")) << Text;
    EXPECT_FALSE(Has(Text, "TEMP")) << Text;
}

TEST(VertexPrograms, AnimatedPositionsGoThroughTheFullTransform) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.ShdState = SS_WorldSpace | SS_Animated;
    const std::string Text = VertexText(B, S);
    EXPECT_FALSE(Has(Text, "position_invariant")) << Text;
    // The offset in attribute 7, scaled by env[3].w, is added to the position in r0. The fixed
    // transform would miss that offset, so the program must apply the four matrix rows itself.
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
    // The ambient material takes its colour from env[5] and only alpha from the vertex, where the
    // plain shader moves the whole vertex colour.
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
    // Slot 0 is the lowest digit: 8 is the shadow bit, and the third light's 9 adds 1 for its
    // positional kind.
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
    // Six interpolants are taken before shadows, so two of the eight remain. Slots 0 and 1 keep
    // their shadow bit (0x88), while slots 2 to 5 lose theirs.
    EXPECT_EQ(B.CEnvState & CE_ShadowBits, 0x88u << 8) << "the later lights are drawn unshadowed";
}

TEST(VertexPrograms, ViewVectorOnlyWhereTheFragmentProgramReadsIt) {
    TShadePrgBuilder B;
    TProgramSelect S;
    S.MatParam = MP_Specular;
    S.ShdState = SS_WorldSpace | SS_NormaliseView;
    VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "P") << "no light: no specular, no view vector";
    // The same builder is used again: selecting must start the tags afresh, or the earlier P would
    // still stand in front of PVN.
    S.Lights = 1;
    VertexText(B, S);
    EXPECT_EQ(B.LrpTags, "PVN");
    EXPECT_EQ(B.InterpolantPlan(), "PVN");
}

}  // namespace
