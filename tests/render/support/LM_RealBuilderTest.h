// The fixture of the program-builder tests that run on the real driver: a small window with its
// context, the program cache emptied and the builder started; the builder ends with the test.
// Without a display the tests skip (TRealGLTest).
#pragma once

#include "render/binder/LM_ShaderPrograms2.h"
#include "support/LM_RealGL.h"
#include "core/gl/LM_HWPrograms.h"

#include <gtest/gtest.h>

class TRealBuilderTest : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 32, 32, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram);
        ResetProgramCache();
        InitialiseShadePrgBuilder();
        Caught.clear();
    }
    void TearDown() override {
        if (Started) FinaliseShadePrgBuilder();
        TRealGLTest::TearDown();
    }
};
