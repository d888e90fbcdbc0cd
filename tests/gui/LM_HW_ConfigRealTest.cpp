// The system benchmark and the Settings dialog on a real GL context (under Xvfb, Mesa's software
// renderer): the benchmark's fragment program compiles, the measuring gives a finite index and
// leaves no GL error or object bound behind, the first-run presets pick the lowest row on a CPU
// renderer, and the dialog and capture screen draw. Without a display the tests skip.
#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_TempDir.h"
#include "gui/LM_HW_Config.h"
#include "gui/LM_GUI_Controls_Ex.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

class HWConfigRealTest : public TGUIRealTest {
protected:
    void SetUp() override {
        TGUIRealTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it is checked again here
        // before anything needs the GL context.
        if (IsSkipped()) return;
        RegisterExtendedControls();
        UserDir = Dir.Path;
        ProjectName = "Kelmora";
        ClearIniSettings();
        RegisterEngineIniSettings();
        InitialiseHWConfig();
        // Leaves an empty ini file, closed at the end of this statement, so values found in it
        // later were written during the test.
        std::ofstream(IniFilePath()) << "";
        ASSERT_TRUE(CreateMainWindow(0, 0, 640, 480, 0x1 | CMW_Centre));
        ASSERT_TRUE(GLRunning);
        GameStart();
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too, when InitialiseHWConfig was not reached.
        if (Started) FinaliseHWConfig();
        ClearIniSettings();
        UserDir.clear();
        ProjectName.clear();
        // The index is a global and would otherwise carry over into the next test.
        PerfIndex = 0;
        TGUIRealTest::TearDown();
    }

    TTempDir Dir{"lm_hwconfig_gl"};
};

TEST_F(HWConfigRealTest, TheBenchmarkProgramCompilesOnThisDriver) {
    ASSERT_TRUE(GLCaps.HasFragmentProgram) << RendererName;
    // An id of 0 means the program was not accepted; the caught log entries are then printed with
    // the failure.
    GLuint Id = CreateFragmentProgram(BenchmarkFragmentProgram);
    EXPECT_NE(Id, 0u) << testing::PrintToString(CaughtEntries());
    DeleteFragmentProgram(Id);
}

TEST_F(HWConfigRealTest, TheBenchmarkGivesAFiniteIndexAndTheSoftwareRendererTheLowestPreset) {
    ASSERT_TRUE(SoftwareRenderer) << "this test expects Mesa's software renderer, got " << RendererName;
    // Drops what set-up logged, so the checks below see only the benchmark's entries.
    ClearCaught();
    ASSERT_TRUE(RunSystemBenchmark(false));
    EXPECT_TRUE(std::isfinite(PerfIndex));
    EXPECT_GT(PerfIndex, 0.0f);
    EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtEntries());
    EXPECT_FALSE(CaughtContains("without a fragment program")) << "the ARB program ran";
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    // Starts at -1 so that a query which writes nothing cannot pass for the screen's 0.
    GLint Bound = -1;
    GL.GetIntegerv(0x8CA6 /* GL_FRAMEBUFFER_BINDING */, &Bound);
    EXPECT_EQ(Bound, 0) << "the screen is the target again";
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    for (int32_t I = 0; I < GUIRootTask->Children(); ++I)
        EXPECT_TRUE(GUIRootTask->ChildAt(I)->WantsFree) << "the message box is closed";

    ApplyPerfPresets(true);
    // The lowest row is not simply the smallest numbers: shading is 3 and texture 2, while
    // supersampling is 0. It is chosen because the renderer is software, whatever index was
    // measured.
    EXPECT_EQ(ShadowQuality, 1);
    EXPECT_EQ(ShadingQuality, 3);
    EXPECT_EQ(TextureQuality, 2);
    EXPECT_EQ(Supersample, 0);
    EXPECT_TRUE(CaughtContains("draws on the CPU: the lowest graphics preset is used")) << testing::PrintToString(CaughtEntries());
    std::stringstream Ini;
    Ini << std::ifstream(IniFilePath()).rdbuf();
    // The expected text goes through FormatPerfIndex, because a float printed another way might
    // not match the file digit for digit.
    EXPECT_NE(Ini.str().find("PerfIndex = " + FormatPerfIndex(PerfIndex)), std::string::npos) << Ini.str();
    EXPECT_NE(Ini.str().find("ShadowQuality = 1"), std::string::npos) << Ini.str();
}

TEST_F(HWConfigRealTest, TheDialogAndTheCaptureScreenDraw) {
    ShowSettingsDlg();
    ASSERT_NE(SettingsDlg, nullptr);
    RequestRedraw();
    FrameStep();
    SettingsDlg->SetCurForm(1);
    OpenReadKeyScreen(SettingsDlg->CtrlForm, 1);
    ASSERT_NE(ReadKeyScreen, nullptr);
    // Moves the screen's start 300 back in FrameTime's units, so the fade is over at the next
    // frame without waiting. Its background then rests at alpha 128, about half opaque.
    ReadKeyScreen->ShowTime = FrameTime - 300;
    RequestRedraw();
    FrameStep();
    EXPECT_EQ(ReadKeyScreen->AbkCol[3], 128) << "faded in";
    EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtEntries());
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    CloseSettingsDlg();
    // Closing the dialog must take the capture screen with it and clear its global pointer, since
    // the screen was opened from the dialog's own form and not closed separately.
    EXPECT_EQ(ReadKeyScreen, nullptr);
}

}  // namespace
