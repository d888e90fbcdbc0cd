// ARB programs on a real driver (under Xvfb, Mesa's software renderer): a vertex and fragment
// program pair compiles and draws, and a broken program is refused with the driver's error
// position and text reported through the sink. Without a display the tests skip.
#include "core/gl/LM_HWPrograms.h"

#include "support/LM_RealGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Brings up a real window and context for each test and clears the state kept outside GL. The base
// class decides whether a display is there. Then a 64 x 64 window is made, both ARB program
// extensions are required, and the caches are reset to match a new context. Caught holds the
// messages the tests inspect.
class RealProgramsTest : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        // A skip raised in the base SetUp leaves only that function, so this check keeps the rest
        // from opening a window without a display.
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 64, 64, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram);
        // A new context starts with nothing enabled or bound.
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        // Messages from making the window are dropped, so the counts in the tests cover only their
        // own programs.
        Caught.clear();
    }
    void TearDown() override {
        // Resetting the unit cache makes a GL call of its own, so it is done only once started and
        // before the base class tears down.
        if (Started) {
            ResetFixedFunctionCache();
            ResetTexUnitCache();
        }
        TRealGLTest::TearDown();
    }
};

// Each DP4 multiplies one row of the combined matrix by the position. With the identity matrices
// the test loads, the vertices come out unchanged as clip coordinates.
const char* const PassVertex =
    "!!ARBvp1.0\n"
    "DP4 result.position.x, state.matrix.mvp.row[0], vertex.position;\n"
    "DP4 result.position.y, state.matrix.mvp.row[1], vertex.position;\n"
    "DP4 result.position.z, state.matrix.mvp.row[2], vertex.position;\n"
    "DP4 result.position.w, state.matrix.mvp.row[3], vertex.position;\n"
    "END\n";
// The colour is a constant that depends on no input, so a green pixel on the black clear shows
// that this program ran.
const char* const GreenFragment =
    "!!ARBfp1.0\n"
    "MOV result.color, { 0.0, 1.0, 0.0, 1.0 };\n"
    "END\n";

TEST_F(RealProgramsTest, APairCompilesAndDraws) {
    GLuint Vp = CreateVertexProgram(PassVertex), Fp = CreateFragmentProgram(GreenFragment);
    ASSERT_NE(Vp, 0u);
    ASSERT_NE(Fp, 0u);
    // The streamed text is evaluated only when the expectation fails, so Caught[0] is not read
    // from an empty list.
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;

    // A triangle covering the whole view, drawn from client memory with the pair bound.
    GL.Viewport(0, 0, 64, 64);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.MatrixMode(GL_MODELVIEW);
    GL.LoadIdentity();
    // Only the colour buffer is cleared below, so a depth test could reject the triangle against
    // undefined depths.
    GL.Disable(GL_DEPTH_TEST);
    GL.ClearColor(0, 0, 0, 1);
    GL.Clear(GL_COLOR_BUFFER_BIT);
    TGLGeometry G;
    G.AllocVertexMem(3, 0);
    // The long edge runs from (3, -1) to (-1, 3) through (1, 1), so one triangle covers the whole
    // -1 to 1 square.
    const float Pos[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    std::memcpy(G.VrtxBase, Pos, sizeof Pos);
    G.FinaliseVertexMem();
    G.AllocPrimitiveMem(1, 1, 3, 2, false);
    G.AddModePrimitives(GL_TRIANGLES, 1);
    const uint16_t Idx[3] = {0, 1, 2};
    std::memcpy(G.AddPrimitives(3), Idx, sizeof Idx);
    G.FinalisePrimitiveMem();
    SetClientArrays(0);
    BindVertexProgram(Vp);
    BindFragmentProgram(Fp);
    G.Render();
    uint8_t Px[4] = {};
    GL.ReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Px);
    EXPECT_EQ(Px[0], 0);
    EXPECT_EQ(Px[1], 255);
    EXPECT_EQ(Px[2], 0);

    // Deletion takes the variable by reference and sets it to 0. Fp is still bound here, so
    // deleting it must also clear the binding.
    DeleteVertexProgram(Vp);
    DeleteFragmentProgram(Fp);
    EXPECT_EQ(Vp, 0u);
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_TRUE(Caught.empty());
}

// The driver's own error position and text, as it reports them right after the refusal.
std::string DriverError(const std::string& Text) {
    GLint Position = -1;
    GL.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &Position);
    const GLubyte* Driver = GL.GetString(GL_PROGRAM_ERROR_STRING_ARB);
    EXPECT_NE(Position, -1);
    EXPECT_TRUE(Driver && *Driver) << "the driver explains a refusal";
    return DescribeProgramError(Text, Position, Driver ? reinterpret_cast<const char*>(Driver) : "");
}

TEST_F(RealProgramsTest, ABrokenProgramIsRefusedWithTheDriversPositionAndText) {
    const struct {
        const char* Caption;
        std::string Text;
        GLuint (*Create)(std::string_view);
        GLuint (*Bound)();
    } Cases[] = {
        {"Fragment program", "!!ARBfp1.0\nMOV result.color, nonsense.value;\nEND\n", CreateFragmentProgram,
         BoundFragmentProgram},
        {"Vertex program", "!!ARBvp1.0\nMOV result.position, vertex.position;\nFOO;\nEND\n", CreateVertexProgram,
         BoundVertexProgram},
    };
    for (const auto& C : Cases) {
        Caught.clear();
        EXPECT_EQ(C.Create(C.Text), 0u) << C.Caption;
        const std::string Want = DriverError(C.Text);
        ASSERT_EQ(Caught.size(), 1u) << C.Caption;
        EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
        EXPECT_EQ(Caught[0].Caption, C.Caption);
        EXPECT_EQ(Caught[0].Text, Want);
        // rfind with start 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(Want.rfind("Error at line ", 0), 0u) << Want;
        EXPECT_EQ(C.Bound(), 0u) << C.Caption;
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR) << C.Caption << ": the refusal's error is not left for the frame check";
    }
}

}  // namespace
