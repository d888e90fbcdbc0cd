// The system benchmark and the Settings dialog on a real GL context (under Xvfb, Mesa's software
// renderer): the benchmark's fragment program compiles, the measuring gives a finite index and
// leaves no GL error or object bound behind, the first-run presets pick the lowest row on a CPU
// renderer, and the dialog and capture screen draw. The frames are the engine's own frame step,
// read back just before the swap: the "Analysing system" box is on screen while the benchmark
// measures, and the GUI still draws after the benchmark and after the dialog's "Defaults" (which
// runs it again), with no GL error at any frame's end. Without a display the tests skip.
#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_TempDir.h"
#include "gui/settings/LM_HW_Config.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/drawing/LM_Text.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

class HWConfigRealTest : public TGUIRealTest {
protected:
    void SetUp() override {
        TGUIRealTest::SetUp();
        if (IsSkipped()) return;
        RegisterExtendedControls();
        ProjectState().UserDir = Dir.Path;
        ProjectState().ProjectName = "Kelmora";
        ClearIniSettings();
        RegisterEngineIniSettings();
        InitialiseHWConfig();
        std::ofstream(IniFilePath()) << "";
        ASSERT_TRUE(CreateMainWindow(0, 0, 640, 480, 0x1 | CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
    }
    void TearDown() override {
        if (Started) FinaliseHWConfig();
        ClearIniSettings();
        ProjectState().UserDir.clear();
        ProjectState().ProjectName.clear();
        IniState().PerfIndex = 0;
        TGUIRealTest::TearDown();
    }

    TTempDir Dir{"lm_hwconfig_gl"};
};

// -- What the frames show --------------------------------------------------------------------------

constexpr int32_t ScreenW = 640, ScreenH = 480;

// The last frame the frame step drew, read back after the GUI pass and before the swap, with the
// rectangle of the message box that was open then (none: zero size).
struct TShot {
    std::vector<uint8_t> Rgba;
    int32_t Frames = 0;
    TRect Box{};
    std::string BoxCaption;
    int Sum(int32_t X, int32_t Y) const {
        const size_t I = (size_t(ScreenH - 1 - Y) * ScreenW + size_t(X)) * 4;
        return Rgba[I] + Rgba[I + 1] + Rgba[I + 2];
    }
    // Pixels in [L, R) x [T, B) that are not black.
    int Lit(int32_t L, int32_t T, int32_t R, int32_t B) const {
        int N = 0;
        for (int32_t Y = std::max(T, 0); Y < std::min(B, ScreenH); ++Y)
            for (int32_t X = std::max(L, 0); X < std::min(R, ScreenW); ++X) N += Sum(X, Y) > 0;
        return N;
    }
    // Text pixels in [L, R) x [T, B): much lighter than the fill at (FX, FY).
    int Ink(int32_t L, int32_t T, int32_t R, int32_t B, int32_t FX, int32_t FY) const {
        const int Fill = Sum(FX, FY);
        int N = 0;
        for (int32_t Y = T; Y < B; ++Y)
            for (int32_t X = L; X < R; ++X) N += Sum(X, Y) > Fill + 120;
        return N;
    }
};
TShot Shot;

void ReadBackFrame() {
    Shot.Rgba.assign(size_t(ScreenW) * ScreenH * 4, 0);
    GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGBA, GL_UNSIGNED_BYTE, Shot.Rgba.data());
    ++Shot.Frames;
    Shot.Box = {};
    Shot.BoxCaption.clear();
    for (int32_t I = 0; I < GUIState().GUIRootTask->Children(); ++I)
        if (auto* B = dynamic_cast<TMessageBox*>(GUIState().GUIRootTask->ChildAt(I)); B && B->FVisible && !B->WantsFree) {
            Shot.Box = {B->Px, B->Py, B->Px + B->Wdt, B->Py + B->Hgt};
            Shot.BoxCaption = B->Caption;
        }
}

// GL errors the frame step found at a frame's end, as the log has them.
std::vector<std::string> FrameGLErrors() {
    std::vector<std::string> Lines;
    for (const TCaught& C : CaughtSoFar())
        if (C.Kind == MK_GLError && C.Caption == "OpenGL") Lines.push_back(C.Line());
    return Lines;
}

// The GUI's host with each redrawn frame read back after the GUI pass, before the swap, once
// ReadBack is on.
struct TReadBackHost : TTestHost<TGUIHost> {
    bool ReadBack = false;
    void PostRender() override {
        if (ReadBack) ReadBackFrame();
    }
};

// The fixture with every frame the frame step draws read back.
class HWConfigFrameTest : public HWConfigRealTest {
protected:
    void SetUp() override {
        HWConfigRealTest::SetUp();
        if (IsSkipped()) return;
        Shot = TShot{};
        ReadBackHost.ReadBack = true;
    }
    TProgramHost& FixtureHost() override { return ReadBackHost; }
    TReadBackHost ReadBackHost;
    void Frame() {
        RequestRedraw();
        FrameStep();
    }
    // A standard form with a caption and a line of white text, as any screen of the game opens.
    TGUIForm* OpenForm() {
        auto* F = new TGUIForm(GUIState().GUIRootTask);
        F->Caption = "Kelmora";
        F->Px = FormX;
        F->Py = FormY;
        F->Wdt = FormW;
        F->Hgt = FormH;
        Label.MsgProc = [](PGUIControl C, int32_t Msg, int32_t, int32_t) {
            if (Msg == CM_DrawFront) {
                SetGUIColour({255, 255, 255, 255});
                DrawTextLine("The quick brown fox", float(C->px), float(C->py));
            }
            return int32_t(0);
        };
        Label.px = 12;
        Label.py = 40;
        F->AssignControls(&Label, 0, false);
        F->Open();
        return F;
    }
    // The form's caption bar and its text line on the last frame, where the form's geometry (scaled
    // to the window's GUI unit) puts them.
    void ExpectFormDrawn(const TGUIForm* F, const char* When) {
        SCOPED_TRACE(When);
        ASSERT_FALSE(Shot.Rgba.empty()) << "no frame drawn";
        const int32_t L = F->Px, T = F->Py, R = F->Px + F->Wdt, B = F->Py + F->Hgt;
        EXPECT_GT(Shot.Lit(L, T, R, B), F->Wdt * F->Hgt * 3 / 4) << "the form is filled";
        EXPECT_EQ(Shot.Lit(0, 0, ScreenW, T), 0) << "and nothing above it";
        const TA4b Want = DefaultGUISkin.FrameCol[2];
        EXPECT_NEAR(Shot.Sum(R - 60, T + EdgeW), (Want[0] + Want[1] + Want[2]) * Want[3] / 255, 9) << "the caption bar";
        SelectFont(GUIMetrics().NormalFont);
        const TGUIControl& Text = F->Control[0];
        const int32_t TL = L + F->Border + Text.px, TB = T + F->ClientTop + Text.py;
        const int32_t TR = TL + TextWidth("The quick brown fox") + 2, TT = TB - GUIMetrics().NormalFont->y_size;
        EXPECT_GT(Shot.Ink(TL, TT, TR, TB, R - 20, B - 20), 40) << "the text";
    }

    static constexpr int32_t FormX = 100, FormY = 80, FormW = 320, FormH = 200;
    TGUIControl Label;
};

TEST_F(HWConfigFrameTest, TheFirstRunBenchmarkShowsItsBoxAndTheGUIDrawsAfterIt) {
    // The first frame can come before the pump has run at all (the game measures inside its start):
    // the window's size is already the screen's.
    EXPECT_EQ(MainState().ScreenWidth, ScreenW);
    EXPECT_EQ(MainState().ScreenHeight, ScreenH);
    ClearCaught();
    ASSERT_TRUE(RunSystemBenchmark(false));

    // The frame the benchmark drew before it held the main thread: its box, whole, with its text.
    ASSERT_EQ(Shot.Frames, 1) << "one frame before the measuring";
    EXPECT_EQ(Shot.BoxCaption, "Configuration");
    const TRect Box = Shot.Box;
    ASSERT_GT(Box.R - Box.L, 0);
    EXPECT_GT(Shot.Lit(Box.L, Box.T, Box.R, Box.B), (Box.R - Box.L) * (Box.B - Box.T) * 3 / 4) << "the box is drawn";
    const int32_t Shadow = 2 * GUIMetrics().GUIUnit + 1;
    EXPECT_EQ(Shot.Lit(0, 0, ScreenW, ScreenH) - Shot.Lit(Box.L, Box.T, Box.R + Shadow, Box.B + Shadow), 0)
        << "nothing but the box and its shadow";
    const int32_t ClientT = Box.T + GUIMetrics().CaptionHgt + EdgeW + 2;
    EXPECT_GT(Shot.Ink(Box.L + 4, ClientT, Box.R - 4, Box.B - 4, Box.L + 4, Box.B - 6), 60)
        << "\"Analysing system\" is written in it";
    EXPECT_TRUE(FrameGLErrors().empty()) << testing::PrintToString(FrameGLErrors());

    // The game goes on: the next screen draws.
    TGUIForm* F = OpenForm();
    Frame();
    ExpectFormDrawn(F, "after the benchmark");
    EXPECT_TRUE(FrameGLErrors().empty()) << testing::PrintToString(FrameGLErrors());
    EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtEntries());
}

TEST_F(HWConfigFrameTest, ABoxHeldFromTheStartOpensBehindTheBenchmarksBox) {
    // A damaged file found before the GUI ran: its box waits for the GUI, and the first frame, the
    // benchmark's, would open it. The benchmark's box stays in front while it measures.
    SetGUIMessageBoxesReady(false);
    GUIMessageBox(MK_Error, "Data integrity", "Set file integrity check failed.");
    SetGUIMessageBoxesReady(true);
    ASSERT_EQ(HeldMessageBoxes(), 1);
    ASSERT_TRUE(RunSystemBenchmark(false));
    ASSERT_EQ(Shot.Frames, 1);
    EXPECT_EQ(Shot.BoxCaption, "Configuration") << "the front box while the benchmark measured";
    EXPECT_EQ(HeldMessageBoxes(), 0);
    const TMessageBox* Held = nullptr;
    for (int32_t I = 0; I < GUIState().GUIRootTask->Children(); ++I)
        if (auto* B = dynamic_cast<TMessageBox*>(GUIState().GUIRootTask->ChildAt(I)); B && !B->WantsFree) Held = B;
    ASSERT_NE(Held, nullptr);
    EXPECT_EQ(Held->Caption, "Data integrity") << "open, and still there afterwards";
    Frame();
    EXPECT_EQ(Shot.BoxCaption, "Data integrity");
    EXPECT_GT(Shot.Lit(Held->Px, Held->Py, Held->Px + Held->Wdt, Held->Py + Held->Hgt), Held->Wdt * Held->Hgt * 3 / 4);
}

TEST_F(HWConfigFrameTest, AfterDefaultsTheDialogAndTheFormsBehindItDrawAgain) {
    TGUIForm* F = OpenForm();
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    Frame();
    // The part of the dialog on screen.
    const TRect Dlg{std::max(HWConfigState().SettingsDlg->Px, 0), std::max(HWConfigState().SettingsDlg->Py, 0),
                    std::min(HWConfigState().SettingsDlg->Px + HWConfigState().SettingsDlg->Wdt, ScreenW), std::min(HWConfigState().SettingsDlg->Py + HWConfigState().SettingsDlg->Hgt, ScreenH)};
    const int32_t DlgArea = (Dlg.R - Dlg.L) * (Dlg.B - Dlg.T);
    const int32_t Before = Shot.Lit(Dlg.L, Dlg.T, Dlg.R, Dlg.B);
    ASSERT_GT(Before, DlgArea / 2) << "the dialog draws at all";

    ClearCaught();
    PGUIControl Defaults = HWConfigState().SettingsDlg->ControlByID(ID_Defaults);
    ASSERT_NE(Defaults, nullptr);
    ToggleCheckControl(Defaults);   // what a click on it ends in
    ASSERT_TRUE(CaughtContains("Configuration|Benchmark: ")) << "Defaults measured again";
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    EXPECT_TRUE(HWConfigState().SettingsDlg->FVisible) << "the dialog is back";
    Frame();
    EXPECT_GT(Shot.Lit(Dlg.L, Dlg.T, Dlg.R, Dlg.B), DlgArea / 2) << "the dialog draws after Defaults";
    EXPECT_NEAR(Shot.Lit(Dlg.L, Dlg.T, Dlg.R, Dlg.B), Before, DlgArea / 50) << "as it did before";
    CloseSettingsDlg();
    Frame();
    Frame();   // the dialog's fade out, if any, is over: the form behind it is whole again
    ExpectFormDrawn(F, "after Defaults and the dialog closed");
    EXPECT_TRUE(FrameGLErrors().empty()) << testing::PrintToString(FrameGLErrors());
}

TEST_F(HWConfigRealTest, TheBenchmarkProgramCompilesOnThisDriver) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram) << GLContextState().RendererName;
    GLuint Id = CreateFragmentProgram(BenchmarkFragmentProgram);
    EXPECT_NE(Id, 0u) << testing::PrintToString(CaughtEntries());
    DeleteFragmentProgram(Id);
}

TEST_F(HWConfigRealTest, TheBenchmarkGivesAFiniteIndexAndTheSoftwareRendererTheLowestPreset) {
    ASSERT_TRUE(GLContextState().SoftwareRenderer) << "this test expects Mesa's software renderer, got " << GLContextState().RendererName;
    ClearCaught();
    ASSERT_TRUE(RunSystemBenchmark(false));
    EXPECT_TRUE(std::isfinite(IniState().PerfIndex));
    EXPECT_GT(IniState().PerfIndex, 0.0f);
    EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtEntries());
    EXPECT_FALSE(CaughtContains("without a fragment program")) << "the ARB program ran";
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    GLint Bound = -1;
    GL.GetIntegerv(0x8CA6 /* GL_FRAMEBUFFER_BINDING */, &Bound);
    EXPECT_EQ(Bound, 0) << "the screen is the target again";
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    GLint VertexArray = 0, ArrayBuffer = -1;
    GL.GetIntegerv(GL_VERTEX_ARRAY, &VertexArray);
    GL.GetIntegerv(0x8894 /* GL_ARRAY_BUFFER_BINDING */, &ArrayBuffer);
    EXPECT_EQ(VertexArray, 1) << "the vertex array the context keeps on for everything that draws";
    EXPECT_EQ(ArrayBuffer, 0);
    for (int32_t I = 0; I < GUIState().GUIRootTask->Children(); ++I)
        EXPECT_TRUE(GUIState().GUIRootTask->ChildAt(I)->WantsFree) << "the message box is closed";

    ApplyPerfPresets(true);
    EXPECT_EQ(IniState().ShadowQuality, 1);
    EXPECT_EQ(IniState().ShadingQuality, 3);
    EXPECT_EQ(IniState().TextureQuality, 2);
    EXPECT_EQ(IniState().Supersample, 0);
    EXPECT_TRUE(CaughtContains("draws on the CPU: the lowest graphics preset is used")) << testing::PrintToString(CaughtEntries());
    std::stringstream Ini;
    Ini << std::ifstream(IniFilePath()).rdbuf();
    EXPECT_NE(Ini.str().find("PerfIndex = " + FormatPerfIndex(IniState().PerfIndex)), std::string::npos) << Ini.str();
    EXPECT_NE(Ini.str().find("ShadowQuality = 1"), std::string::npos) << Ini.str();
}

TEST_F(HWConfigRealTest, TheDialogAndTheCaptureScreenDraw) {
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    RequestRedraw();
    FrameStep();
    HWConfigState().SettingsDlg->SetCurForm(1);
    OpenReadKeyScreen(HWConfigState().SettingsDlg->CtrlForm, 1);
    ASSERT_NE(HWConfigState().ReadKeyScreen, nullptr);
    HWConfigState().ReadKeyScreen->ShowTime = MainState().FrameTime - 300;
    RequestRedraw();
    FrameStep();
    EXPECT_EQ(HWConfigState().ReadKeyScreen->AbkCol[3], 128) << "faded in";
    EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtEntries());
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    CloseSettingsDlg();
    EXPECT_EQ(HWConfigState().ReadKeyScreen, nullptr);
}

}  // namespace
