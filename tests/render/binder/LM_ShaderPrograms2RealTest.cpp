// The program builder against the real driver (under Xvfb, Mesa's software renderer): built texts
// pass the compile gate, and a program that breaks a limit or that the driver refuses is reported
// and replaced by the fallback program, which does compile. Without a display the tests skip.
#include "render/binder/LM_ShaderPrograms2.h"

#include "support/LM_ProgramGate.h"
#include "render/support/LM_RealBuilderTest.h"
#include "support/LM_RealGL.h"
#include "core/gl/LM_HWPrograms.h"

#include <gtest/gtest.h>

namespace {

using RealBuilderTest = TRealBuilderTest;

TEST_F(RealBuilderTest, BuiltTextsPassTheGateAndUpload) {
    TShadePrgBuilder& B = *ShadePrgBuilder;
    // Fragment: two values sharing a register, packed constants, a scalar operation, a lookup.
    B.NewProgram();
    const TPVAR T = B.AddVctr(), S = B.AddSclr();
    B.OP(OP_TEX, T, PVIndexed(RF_FragTexCoord, 0), PVTexUnit(0), PVFile(RF_Tex2D));
    B.OP(OP_DP3, S, T, B.AddCnst4({0.3f, 0.59f, 0.11f, 0}));
    B.OP(OP_POW, S, S, B.AddCnst(2.2f));
    B.OP(OP_MAD, PVarSelXY(T), PVarSwzZWXY(T), B.AddCnst(0.5f), Neg(PVarSelXY(PVEnv(4))));
    B.OP(OP_MUL, PVarSelXYZ(PVFile(RF_ResColour)), T, S);
    B.OP(OP_MOV, PVarSelW(PVFile(RF_ResColour)), PVarSelW(PVFile(RF_MatDiffuse)));
    GLuint Fp = 0;
    EXPECT_TRUE(B.BuildFragmentProgram(Fp)) << B.FailReason();
    EXPECT_EQ(ProgramGate(GL_FRAGMENT_PROGRAM_ARB, B.Text()), "");
    EXPECT_NE(Fp, 0u);
    // Building again replaces the program.
    EXPECT_TRUE(B.BuildFragmentProgram(Fp));
    EXPECT_NE(Fp, 0u);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;

    B.NewProgram();
    B.ShdState = SS_Animated;
    const TPVAR P = B.AddVctr();
    B.OP(OP_MAD, PVarSelXYZ(P), PVIndexed(RF_VtxAttrib, 7), PVarSelW(PVEnv(3)), PVFile(RF_VtxPosition));
    for (uint8_t R = 0; R < 4; ++R)
        B.OP(OP_DPH, PVarSel(PVFile(RF_ResPosition), uint8_t(1u << R)), P, PVIndexed(RF_MVPRow, R));
    B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_VtxColour));
    GLuint Vp = 0;
    EXPECT_TRUE(B.BuildVertexProgram(Vp)) << B.FailReason();
    EXPECT_EQ(ProgramGate(GL_VERTEX_PROGRAM_ARB, B.Text()), "");
    DeleteVertexProgram(Vp);
    DeleteFragmentProgram(Fp);
}

TEST_F(RealBuilderTest, FailuresAreReportedAndGetTheFallback) {
    TShadePrgBuilder& B = *ShadePrgBuilder;
    B.NewProgram();
    B.ShdState = 0;
    for (int I = 0; I <= MaxVTemps; ++I) B.AddVctr();
    B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_VtxColour));
    GLuint Vp = 0;
    EXPECT_FALSE(B.BuildVertexProgram(Vp));
    EXPECT_NE(Vp, 0u) << "the fallback program is bound in its place";
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Error");
    EXPECT_EQ(Caught[0].Text, "Vertex program not generated: more than 127 temporaries.");

    // A text the driver refuses (a vertex input in a fragment program) is reported by the driver
    // check and replaced too.
    Caught.clear();
    B.NewProgram();
    B.OP(OP_MOV, PVFile(RF_ResColour), PVFile(RF_VtxNormal));
    GLuint Fp = 0;
    EXPECT_FALSE(B.BuildFragmentProgram(Fp));
    EXPECT_NE(Fp, 0u);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Fragment program");
    EXPECT_EQ(Caught[0].Text.rfind("Error at line ", 0), 0u) << Caught[0].Text;
    DeleteVertexProgram(Vp);
    DeleteFragmentProgram(Fp);
}

}  // namespace
