// The physics effects' inline programs against the real driver (under Xvfb, Mesa's software
// renderer): every text compiles and uploads. Without a display the tests skip.
#include "render/effects/LM_EffectPrograms.h"

#include "core/gl/LM_HWPrograms.h"
#include "support/LM_ProgramGate.h"
#include "support/LM_RealGL.h"

#include <gtest/gtest.h>

namespace {

class EffectProgramsReal : public TRealGLTest {};

TEST_F(EffectProgramsReal, EveryProgramCompilesAndUploads) {
    ASSERT_TRUE(CreateMainWindow(0, 0, 320, 240, CMW_Centre));
    Caught.clear();   // the start-up's own notes; from here only a refused program reports
    struct TCase {
        const char* Name;
        GLenum Target;
        const char* Text;
    };
    const TCase Cases[] = {{"BloodDecalVP", GL_VERTEX_PROGRAM_ARB, BloodDecalVP},
                           {"BloodDecalFP", GL_FRAGMENT_PROGRAM_ARB, BloodDecalFP},
                           {"ForceBlastVP", GL_VERTEX_PROGRAM_ARB, ForceBlastVP},
                           {"ForceBlastFP", GL_FRAGMENT_PROGRAM_ARB, ForceBlastFP}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(ProgramGate(C.Target, C.Text), "");
        GLuint Id = C.Target == GL_VERTEX_PROGRAM_ARB ? CreateVertexProgram(C.Text) : CreateFragmentProgram(C.Text);
        EXPECT_NE(Id, 0u);
        if (C.Target == GL_VERTEX_PROGRAM_ARB) DeleteVertexProgram(Id);
        else DeleteFragmentProgram(Id);
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

}  // namespace
