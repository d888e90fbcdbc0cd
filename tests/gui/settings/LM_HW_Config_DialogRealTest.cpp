// The "Settings" dialog as a player sees it: opened the way the main menu opens it, drawn by the
// engine's frame render into the real window (under Xvfb, Mesa's software renderer) and read back.
// Each slider's value word must land in its own row (not on the control above it), and the
// Defaults, Apply and Cancel row must sit inside the dialog, clear of its pages and its bottom
// edge. Set LM_SCREENSHOT to a file name to keep the pictures as PNGs. Without a display the tests
// skip.
#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_TempDir.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/settings/LM_HW_Config.h"
#include "gui/drawing/LM_Text.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_FrameBuffer.h"
#include "tools/LMT_PngFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t ScreenW = 800, ScreenH = 600;

struct TRect {
    int32_t L, T, R, B;   // screen pixels, y downwards, right and bottom exclusive
};

class SettingsDialogRealTest : public TGUIRealTest {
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
        // A player's file: every slider shows a word (the software renderer alone would lower the
        // texture detail below the slider's range, which has none).
        std::ofstream(IniFilePath()) << "TextureDetail = 3\nShadowDetail = 4\n";
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ResizeScreen(ScreenW, ScreenH);
    }
    void TearDown() override {
        if (Started) {
            CloseSettingsDlg();
            FinaliseHWConfig();
        }
        ClearIniSettings();
        ProjectState().UserDir.clear();
        ProjectState().ProjectName.clear();
        TGUIRealTest::TearDown();
    }

    // Renders a frame past every fade and reads the screen back (kept as a PNG on request).
    std::vector<uint8_t> Shoot(const std::string& Suffix) {
        MainState().FrameTime += 2 * FadeTime;
        RequestRedraw();
        RenderFrame();
        GL.Finish();
        std::vector<uint8_t> Px(size_t(ScreenW) * ScreenH * 4, 0);
        GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        if (const char* Path = std::getenv("LM_SCREENSHOT")) {
            std::string File = Path;
            const size_t Dot = File.rfind('.');
            File.insert(Dot == std::string::npos ? File.size() : Dot, Suffix);
            std::string Why;
            EXPECT_TRUE(WritePng(File, Px.data(), ScreenW, ScreenH, 4, Why)) << Why;
        }
        return Px;
    }
    static int32_t Sum(const std::vector<uint8_t>& Px, int32_t X, int32_t Y) {
        const size_t I = (size_t(ScreenH - 1 - Y) * ScreenW + size_t(X)) * 4;
        return Px[I] + Px[I + 1] + Px[I + 2];
    }
    // A control's rectangle on the screen.
    static TRect OnScreen(const TGUIForm& F, const TGUIControl& C) {
        int32_t X = C.px, Y = C.py;
        F.ClientToView(X, Y);
        return {X, Y, X + C.wdt, Y + C.hgt};
    }

    TTempDir Dir{"lm_settings_dialog_gl"};
};

TEST_F(SettingsDialogRealTest, EverySliderCaptionLiesInItsOwnRow) {
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    TGUIForm& Page = *HWConfigState().SettingsDlg->SettForm;
    const std::vector<uint8_t> With = Shoot("-settings");

    std::vector<int32_t> Sliders;
    for (int32_t I = 0; I <= Page.Controls; ++I)
        if (Page.Control[I].CntrlClass == CC_Slider) Sliders.push_back(I);
    ASSERT_EQ(Sliders.size(), 8u);

    // A slider's row reaches up to the lowest edge of the controls in the rows above it and down
    // to the top of those below it, and across from its bar to the page's edge; its word belongs
    // in that band.
    std::vector<TRect> Band;
    for (int32_t I : Sliders) {
        const TGUIControl& S = Page.Control[I];
        int32_t Top = 0, Btm = Page.ClientBtm - Page.ClientTop;
        for (int32_t J = 0; J <= Page.Controls; ++J) {
            const TGUIControl& O = Page.Control[J];
            if (O.py + O.hgt <= S.py) Top = std::max(Top, O.py + O.hgt);
            if (O.py >= S.py + S.hgt) Btm = std::min(Btm, int32_t(O.py));
        }
        // Across: from the bar's left end to the page's right edge (the word may stand beside it).
        int32_t X = S.px, Right = Page.ClientRgt - Page.Border;
        Page.ClientToView(X, Top);
        Page.ClientToView(Right, Btm);
        Band.push_back({X, Top, Right, Btm});
    }

    // The same frame without one slider's word: what differs is exactly that word's ink.
    for (size_t K = 0; K < Sliders.size(); ++K) {
        TGUIControl& S = Page.Control[Sliders[K]];
        const std::string Word = S.FCaption;
        if (K == 0) {
            EXPECT_EQ(Word, "") << "the volume slider shows no word";
            continue;
        }
        ASSERT_FALSE(Word.empty()) << "slider " << K << " shows a word";
        SetControlCaption(&S, "");
        const std::vector<uint8_t> Without = Shoot("-settings-" + std::to_string(K));
        SetControlCaption(&S, Word);
        int32_t In = 0, Out = 0, Top = ScreenH, Btm = 0;
        for (int32_t Y = 0; Y < ScreenH; ++Y)
            for (int32_t X = 0; X < ScreenW; ++X) {
                if (Sum(With, X, Y) == Sum(Without, X, Y)) continue;
                const bool Inside = Y >= Band[K].T && Y < Band[K].B && X >= Band[K].L && X < Band[K].R;
                In += Inside;
                Out += !Inside;
                Top = std::min(Top, Y);
                Btm = std::max(Btm, Y);
            }
        EXPECT_GT(In, 10) << "\"" << Word << "\" drew in its row";
        EXPECT_EQ(Out, 0) << "\"" << Word << "\" reaches out of its row (" << Band[K].T << ".." << Band[K].B
                          << "): its ink spans y " << Top << ".." << Btm;
    }
}

TEST_F(SettingsDialogRealTest, TheButtonRowSitsInsideTheDialogBelowItsPages) {
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    TQVSettingDlg& D = *HWConfigState().SettingsDlg;
    const std::vector<uint8_t> Px = Shoot("-buttons");

    const int32_t DL = D.Px, DT = D.Py, DR = D.Px + D.Wdt, DB = D.Py + D.Hgt;
    ASSERT_GE(DL, 0);
    ASSERT_GE(DT, 0);
    ASSERT_LE(DR, ScreenW);
    ASSERT_LE(DB, ScreenH);
    // The lowest the pages reach, on the screen.
    int32_t PageBtm = 0;
    for (const TGUIForm* P : {static_cast<const TGUIForm*>(D.SettForm), static_cast<const TGUIForm*>(D.CtrlForm)}) {
        int32_t X = 0, Y = P->Py + P->Hgt;
        D.ClientToView(X, Y);
        PageBtm = std::max(PageBtm, Y);
    }
    // Where only the hidden controls page lies, above and below the graphics page, the dialog's
    // own background shows, as it does left of both pages on the same line.
    for (int32_t Y : {D.SettForm->Py - 4, D.SettForm->Py + D.SettForm->Hgt + 6}) {
        int32_t X = D.CtrlForm->Px + D.CtrlForm->Wdt / 2, Y1 = Y, X0 = 4, Y0 = Y;
        D.ClientToView(X, Y1);
        D.ClientToView(X0, Y0);
        EXPECT_EQ(Sum(Px, X, Y1), Sum(Px, X0, Y0)) << "the background at y " << Y1;
        EXPECT_GT(Sum(Px, X0, Y0), 0);
    }
    // A column of the dialog between the Defaults and Apply buttons, where nothing else is drawn.
    const int32_t Gap = (OnScreen(D, *D.ControlByID(ID_Defaults)).R + OnScreen(D, *D.ControlByID(ID_Apply)).L) / 2;
    for (uint16_t Id : {ID_Defaults, ID_Apply, ID_Cancel}) {
        const PGUIControl C = D.ControlByID(Id);
        ASSERT_NE(C, nullptr);
        const TRect R = OnScreen(D, *C);
        EXPECT_GE(R.T, PageBtm) << C->FCaption << " lies below the pages";
        int32_t X = 0, ClientBtm = D.ClientBtm - D.ClientTop;
        D.ClientToView(X, ClientBtm);
        EXPECT_LE(R.B, ClientBtm - GUIMetrics().GUIUnit) << C->FCaption << " ends inside the dialog's client area";
        EXPECT_GE(R.L, DL + D.Border);
        EXPECT_LE(R.R, DR - D.Border);
        // The face shows, and from the button's bottom to the dialog's bottom edge the rows look
        // as they do beside the buttons: nothing of the button reaches the frame.
        EXPECT_NE(Sum(Px, (R.L + R.R) / 2, R.T + 3), Sum(Px, Gap, R.T + 3)) << C->FCaption;
        for (int32_t Y = R.B + 1; Y < DB; ++Y)
            EXPECT_EQ(Sum(Px, (R.L + R.R) / 2, Y), Sum(Px, Gap, Y)) << C->FCaption << ": y " << Y;
    }

    // On the controls page the row stays where it was, clear of the scrolling page above it.
    D.SetCurForm(1);
    const std::vector<uint8_t> Ctl = Shoot("-controls");
    for (uint16_t Id : {ID_Defaults, ID_Apply, ID_Cancel}) {
        const TRect R = OnScreen(D, *D.ControlByID(Id));
        for (int32_t Y = R.T; Y < DB; ++Y)
            EXPECT_EQ(Sum(Ctl, (R.L + R.R) / 2, Y), Sum(Px, (R.L + R.R) / 2, Y)) << Id << ": y " << Y;
    }
}

}  // namespace
