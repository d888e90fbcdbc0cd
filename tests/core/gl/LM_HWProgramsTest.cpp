// ARB programs against a recording GL table: the driver's compile check (a refused program is
// reported and not handed out), the bind cache per target, deletion of a bound program, and the
// error description.
#include "core/gl/LM_HWPrograms.h"

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/base/LM_MessageSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using FakeGL::Call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs the program functions against the fake GL table with an empty bind cache. The cache
// outlives a test: if one left vertex program 5 bound, the next bind of 5 would send nothing and
// the expected call lists would not match. It is therefore reset both before and after each test.
class HWProgramsTest : public TFakeGLTest {
protected:
    void SetUp() override {
        TFakeGLTest::SetUp();
        ResetProgramCache();
    }
    void TearDown() override {
        TFakeGLTest::TearDown();
        ResetProgramCache();
    }
};

const char* const GoodVertex = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
const char* const BrokenFragment = "!!ARBfp1.0\nBROKEN result.color, fragment.color;\nEND\n";

TEST_F(HWProgramsTest, AGoodProgramIsCompiledAndLeftUnbound) {
    const GLuint Id = CreateVertexProgram(GoodVertex);
    EXPECT_EQ(Id, 1u);
    // Compiling needs the program bound, so creation enables the target, binds, loads and then
    // switches the target off again. The length is the text's size without the terminating zero.
    // Take also empties the log, so a later Take sees only newer calls.
    EXPECT_THAT(FakeGL::Take(),
                ElementsAre(Call("GenPrograms", 1), Call("Enable", GL_VERTEX_PROGRAM_ARB),
                            Call("BindProgram", GL_VERTEX_PROGRAM_ARB, Id),
                            Call("ProgramString", GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                                 GLsizei(std::string(GoodVertex).size())),
                            Call("Disable", GL_VERTEX_PROGRAM_ARB)));
    EXPECT_EQ(BoundVertexProgram(), 0u);
    EXPECT_TRUE(Caught.empty());
    EXPECT_EQ(FakeGL::Programs.count(Id), 1u);
}

// A refused program used to be handed out as if it worked, drawing nothing.
TEST_F(HWProgramsTest, ARefusedProgramIsReportedWithThePlaceAndDeleted) {
    // A working program is bound first, so the refusal has a binding to disturb. Creating the
    // broken one replaces that binding, and afterwards nothing is bound; the earlier program still
    // exists but is not bound again.
    BindFragmentProgram(CreateFragmentProgram("!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n"));
    ASSERT_NE(BoundFragmentProgram(), 0u);
    Caught.clear();

    EXPECT_EQ(CreateFragmentProgram(BrokenFragment), 0u);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Caption, "Fragment program");
    // The first place is worked out by DescribeProgramError, the second is part of the driver's
    // own text, and the offending source line follows.
    EXPECT_EQ(Caught[0].Text,
              "Error at line 2, column 1: line 2, char 1: error: unexpected token\n"
              "BROKEN result.color, fragment.color;");
    EXPECT_EQ(FakeGL::Programs.size(), 1u) << "only the good program is left";
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    EXPECT_EQ(FakeGL::GetError(), GL_NO_ERROR) << "the refusal's error flag is not left for the frame check";
}

TEST_F(HWProgramsTest, BindingSendsOnlyChanges) {
    // The order of the steps matters, as each starts from the binding the one before left. Going
    // from 5 to 6 sends only the bind because the target is already enabled, and going to 0 sends
    // only a Disable, with no bind of program 0.
    const struct {
        const char* Name;
        GLuint Id;
        std::vector<std::string> Want;
    } Steps[] = {
        {"first program", 5, {Call("Enable", GL_VERTEX_PROGRAM_ARB), Call("BindProgram", GL_VERTEX_PROGRAM_ARB, 5u)}},
        {"the same", 5, {}},
        {"another, target stays on", 6, {Call("BindProgram", GL_VERTEX_PROGRAM_ARB, 6u)}},
        {"none", 0, {Call("Disable", GL_VERTEX_PROGRAM_ARB)}},
        {"none again", 0, {}},
    };
    for (const auto& S : Steps) {
        BindVertexProgram(S.Id);
        EXPECT_EQ(FakeGL::Take(), S.Want) << S.Name;
        EXPECT_EQ(BoundVertexProgram(), S.Id) << S.Name;
    }
    // The targets are cached separately.
    BindFragmentProgram(6);
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("Enable", GL_FRAGMENT_PROGRAM_ARB),
                                            Call("BindProgram", GL_FRAGMENT_PROGRAM_ARB, 6u)));
    EXPECT_EQ(BoundVertexProgram(), 0u);
}

TEST_F(HWProgramsTest, DeletingUnbindsABoundProgramAndClearsTheVariable) {
    // A gets id 1 and B id 2, as the delete calls below show. Only A is bound, so the two
    // deletions take different paths.
    GLuint A = CreateFragmentProgram("!!ARBfp1.0\nEND\n"), B = CreateFragmentProgram("!!ARBfp1.0\nEND\n");
    BindFragmentProgram(A);
    FakeGL::Take();
    DeleteFragmentProgram(B);
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("DeletePrograms", 2u)));
    EXPECT_EQ(B, 0u);
    EXPECT_EQ(BoundFragmentProgram(), A);
    // A bound program is first unbound, which disables the target, and then deleted. Otherwise the
    // cache would go on naming an id that GL may hand out again.
    DeleteFragmentProgram(A);
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("Disable", GL_FRAGMENT_PROGRAM_ARB), Call("DeletePrograms", 1u)));
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    DeleteFragmentProgram(A);
    EXPECT_THAT(FakeGL::Take(), IsEmpty()) << "id 0: nothing to delete";
    EXPECT_TRUE(FakeGL::Programs.empty());
}

TEST(ProgramErrorTextTest, NamesLineColumnAndTheLine) {
    const std::string_view Text = "!!ARBvp1.0\nMOV a, b;\nEND";
    const struct {
        int32_t Position;
        const char* Want;
    } Cases[] = {
        {0, "Error at line 1, column 1: bad\n!!ARBvp1.0"},
        {11, "Error at line 2, column 1: bad\nMOV a, b;"},
        {15, "Error at line 2, column 5: bad\nMOV a, b;"},
        {14, "Error at line 2, column 5: bad\nMOV a, b;"},    // the gap before a token
        {20, "Error at line 3, column 1: bad\nEND"},          // the line's end: the next token
        {24, "Error at line 3, column 4: bad\nEND"},          // at the end of the text
        {999, "Error at line 3, column 4: bad\nEND"},         // beyond it: clamped
    };
    for (const auto& C : Cases) EXPECT_EQ(DescribeProgramError(Text, C.Position, "bad"), C.Want) << C.Position;
    // Offset 10 is the second trailing space. No token follows it, so the position stays there and
    // gives column 11 instead of moving on.
    EXPECT_EQ(DescribeProgramError("MOV a, b;  \n", 10, "bad\n"), "Error at line 1, column 11: bad\nMOV a, b;  ")
        << "only white space to the end: the driver's place, and its text without the line break";
}

}  // namespace
