// Forms on the real window and GL context the game uses (under Xvfb, Mesa's software renderer):
// the engine's own frame render draws a form with a caption and a line of text, and the pixels are
// read back: the caption bar where the form's geometry puts it, text pixels inside the text's
// rectangle and nowhere else in the client area, and nothing outside the form and its shadow. And
// an error the message sink was given before the window existed, shown as a message box in the
// window once the GUI runs. And a form drawn after other drawing in the same frame left the GL
// state as a renderer might (vertex array off, a buffer object bound, a fragment program, lighting,
// depth test): the same pixels as without it. Set LM_SCREENSHOT to a file name to keep the pictures
// as PNGs (the message box's with "-box" before the extension). Without a display the tests skip.
#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_RealGL.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "tools/LMT_PngFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t ScreenW = 640, ScreenH = 480;
constexpr int32_t FormX = 100, FormY = 80, FormW = 320, FormH = 200;
const char* const BodyText = "The quick brown fox";
constexpr int32_t TextX = 12, TextBase = 40;   // client coordinates of the body text

// A label-like control: message 2 draws the body text in opaque white.
int32_t TextProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg == CM_DrawFront) {
        SetGUIColour({255, 255, 255, 255});
        DrawTextLine(BodyText, float(C->px), float(C->py));
    }
    return 0;
}

// Two lines in opaque white, one word pair run together and the same pair with a space between.
const char* const Joined = "ll";
const char* const Spaced = "l l";
constexpr int32_t LinePitch = 30;
int32_t WordsProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg == CM_DrawFront) {
        SetGUIColour({255, 255, 255, 255});
        DrawTextLine(Joined, float(C->px), float(C->py));
        DrawTextLine(Spaced, float(C->px), float(C->py + LinePitch));
    }
    return 0;
}

class GUIScreenTest : public TGUIRealTest {
protected:
    // The window's size reaches the GUI as soon as the window opens, and a 480-row window takes the
    // smallest GUI unit by itself; one size step up keeps the forms at the unit they are designed
    // at, where the positions below are written.
    void Configure() override { IniState().GUISize = 1; }
    TScopedOverride<int32_t> GUISize{IniState().GUISize};   // Configure's size ends with the test

    struct TPixel {
        int R, G, B;
        int Sum() const { return R + G + B; }
    };
    // (X, Y) in GUI pixels, y downwards.
    TPixel At(int32_t X, int32_t Y) const {
        const size_t I = (size_t(ScreenH - 1 - Y) * ScreenW + size_t(X)) * 4;
        return {Pixels[I], Pixels[I + 1], Pixels[I + 2]};
    }
    // Renders a frame and reads the screen back; kept as a PNG when LM_SCREENSHOT asks for it.
    void Shoot(const std::string& Suffix) {
        RenderFrame();
        GL.Finish();
        Pixels.assign(size_t(ScreenW) * ScreenH * 4, 0);
        GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        if (const char* Path = std::getenv("LM_SCREENSHOT")) {
            std::string File = Path;
            const size_t Dot = File.rfind('.');
            File.insert(Dot == std::string::npos ? File.size() : Dot, Suffix);
            std::string Why;
            EXPECT_TRUE(WritePng(File, Pixels.data(), ScreenW, ScreenH, 4, Why)) << Why;
        }
    }
    std::vector<uint8_t> Pixels;
};

TEST_F(GUIScreenTest, AFormWithCaptionAndTextDrawsWhereItsGeometrySays) {
    ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
    ASSERT_TRUE(MainState().GLRunning);
    GameStart();   // the root task activated; the GUI's context link loads the fonts
    ResizeScreen(ScreenW, ScreenH);
    ASSERT_NE(GUIMetrics().NormalFont, nullptr);
    ASSERT_NE(GUIMetrics().NormalFont->Texture, nullptr) << "the embedded font image became a texture";

    TGUIForm* F = new TGUIForm(GUIState().GUIRootTask);
    F->Caption = "Kelmora";
    F->Px = FormX;
    F->Py = FormY;
    F->Wdt = FormW;
    F->Hgt = FormH;
    TGUIControl Label;
    Label.MsgProc = TextProc;
    Label.px = TextX;
    Label.py = TextBase;
    F->AssignControls(&Label, 0, false);
    F->Open();
    ASSERT_EQ(F->Px, FormX);
    ASSERT_TRUE(F->FormStyle & FF_Caption) << "a standard window gets a caption";

    GUIDraw.DrawCalls = 0;
    RenderFrame();
    GL.Finish();
    Pixels.assign(size_t(ScreenW) * ScreenH * 4, 0);
    GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_LE(GUIDraw.DrawCalls, 8) << "a form draws in a few batches, not one per primitive";

    if (const char* Path = std::getenv("LM_SCREENSHOT")) {
        std::string Why;
        EXPECT_TRUE(WritePng(Path, Pixels.data(), ScreenW, ScreenH, 4, Why)) << Why;
    }

    // Nothing outside the form and its drop shadow (two units right and below).
    const int32_t Shadow = 2 * GUIMetrics().GUIUnit + 1;
    int Outside = 0;
    for (int32_t Y = 0; Y < ScreenH; ++Y)
        for (int32_t X = 0; X < ScreenW; ++X) {
            const bool InForm = X >= FormX && X < FormX + FormW + Shadow && Y >= FormY && Y < FormY + FormH + Shadow;
            if (!InForm && At(X, Y).Sum() != 0) ++Outside;
        }
    EXPECT_EQ(Outside, 0);

    // The caption bar: the frame ramp's split gradient from EdgeW to CaptionHgt, brighter at its
    // top than the client background below it; the client is filled with the window colour.
    const TPixel CapTop = At(FormX + FormW - 60, FormY + EdgeW);
    const TPixel Client = At(FormX + FormW - 20, FormY + F->ClientTop + 100);
    const TPixel Above = At(FormX + FormW - 60, FormY - 2);
    EXPECT_EQ(Above.Sum(), 0);
    EXPECT_GT(Client.Sum(), 0) << "the opaque client area is filled";
    EXPECT_NE(CapTop.Sum(), Client.Sum()) << "the caption bar differs from the client fill";
    // Expected caption colour at its top row: frame colour 2 blended over black.
    const TA4b Want = DefaultGUISkin.FrameCol[2];
    EXPECT_NEAR(CapTop.R, Want[0] * Want[3] / 255, 3);
    EXPECT_NEAR(CapTop.G, Want[1] * Want[3] / 255, 3);
    EXPECT_NEAR(CapTop.B, Want[2] * Want[3] / 255, 3);

    // Body text: white pixels inside its rectangle, none elsewhere in the client area.
    SelectFont(GUIMetrics().NormalFont);
    const int32_t TL = FormX + F->Border + TextX, TR = TL + TextWidth(BodyText);
    const int32_t TB = FormY + F->ClientTop + TextBase, TT = TB - GUIMetrics().NormalFont->y_size;
    int Inside = 0, Stray = 0;
    for (int32_t Y = FormY + F->ClientTop; Y < FormY + F->ClientBtm; ++Y)
        for (int32_t X = FormX + F->Border; X < FormX + F->ClientRgt; ++X) {
            const TPixel P = At(X, Y);
            const bool White = P.R > 200 && P.G > 200 && P.B > 200;
            if (X >= TL && X < TR + 2 && Y >= TT && Y < TB)
                Inside += White;
            else
                Stray += White;
        }
    EXPECT_GT(Inside, 40) << "the text drew";
    EXPECT_EQ(Stray, 0);

    // Caption text: lighter than the caption bar in the caption's text area.
    const int32_t CapBase = FormY + (GUIMetrics().NormalFont->CapHgt + GUIMetrics().CaptionHgt + F->BrdEx + 1) / 2;
    int CaptionInk = 0;
    for (int32_t Y = CapBase - GUIMetrics().NormalFont->CapHgt; Y <= CapBase + 1; ++Y)
        for (int32_t X = FormX + F->Border + 3; X < FormX + F->Border + 4 + 60; ++X)
            CaptionInk += At(X, Y).Sum() > CapTop.Sum() + 90;
    EXPECT_GT(CaptionInk, 20) << "the caption text drew";
}

TEST_F(GUIScreenTest, AWordGapOnTheScreenIsTheFacesOwnSpace) {
    ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
    ASSERT_TRUE(MainState().GLRunning);
    GameStart();
    ResizeScreen(ScreenW, ScreenH);
    TGUIForm* F = new TGUIForm(GUIState().GUIRootTask);
    F->Px = FormX;
    F->Py = FormY;
    F->Wdt = FormW;
    F->Hgt = FormH;
    TGUIControl Words;
    Words.MsgProc = WordsProc;
    Words.px = TextX;
    Words.py = TextBase;
    F->AssignControls(&Words, 0, false);
    F->Open();
    Shoot("-words");

    // The columns where each line has ink; the second letter starts where its second run does.
    const LMFont& Font = *GUIMetrics().NormalFont;
    auto SecondStart = [&](int32_t Base) {
        int32_t Runs = 0;
        bool Was = false;
        const int32_t L = FormX + F->Border + TextX;
        for (int32_t X = L; X < L + 4 * Font.x_size; ++X) {
            bool Ink = false;
            for (int32_t Y = Base - Font.y_size; Y < Base; ++Y) {
                const TPixel P = At(X, Y);
                Ink |= P.R > 160 && P.G > 160 && P.B > 160;
            }
            if (Ink && !Was && ++Runs == 2) return X;
            Was = Ink;
        }
        return -1;
    };
    const int32_t Base = FormY + F->ClientTop + TextBase;
    const int32_t A = SecondStart(Base), B = SecondStart(Base + LinePitch);
    ASSERT_GT(A, 0) << "two letters drawn apart";
    ASSERT_GT(B, 0);
    // 3, 4, 5 or 6 pixels in the four fonts: half their base advance, as the faces have it.
    const int32_t Space = (Font.Kerning + 1) / 2;
    EXPECT_EQ(B - A, Space) << "the space moved the second word by " << (B - A) << " pixels";
    EXPECT_EQ(Font.CharSpc[' '], Space);
}

TEST_F(GUIScreenTest, AnErrorReportedBeforeTheWindowShowsAsAMessageBoxInIt) {
    // The real sink, as in the game: a damaged project file is found before the window exists.
    MessageSink = DefaultMessageSink;
    const std::string Text =
        "Invalid project data: /home/player/games/kelmora/Kelmora.lmp: the file ends inside the list of packages.";
    ReportMessage(MK_Error, "Data error", Text);
    MessageSink = CatchSink;
    ASSERT_EQ(HeldMessageBoxes(), 1) << "no GUI to show it in yet";

    ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
    ASSERT_TRUE(MainState().GLRunning);
    GameStart();
    ResizeScreen(ScreenW, ScreenH);
    GUITimerTick();   // the GUI timer's first tick opens what was held
    TMessageBox* Box = nullptr;
    for (int32_t I = 0; I < GUIState().GUIRootTask->Children(); ++I)
        if (auto* B = dynamic_cast<TMessageBox*>(GUIState().GUIRootTask->ChildAt(I))) Box = B;
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->Caption, "Data error");
    MainState().FrameTime += 2 * FadeTime;   // past the fade in
    Shoot("-box");

    // The whole box on screen, nothing drawn outside it and its shadow.
    const int32_t BX = Box->Px, BY = Box->Py, BW = Box->Wdt, BH = Box->Hgt;
    ASSERT_GE(BX, 0);
    ASSERT_GE(BY, 0);
    ASSERT_LE(BX + BW, ScreenW) << "a long message does not widen the box past the screen";
    ASSERT_LE(BY + BH, ScreenH);
    const int32_t Shadow = 2 * GUIMetrics().GUIUnit + 1;
    int Outside = 0, Inside = 0;
    for (int32_t Y = 0; Y < ScreenH; ++Y)
        for (int32_t X = 0; X < ScreenW; ++X) {
            const bool InBox = X >= BX && X < BX + BW + Shadow && Y >= BY && Y < BY + BH + Shadow;
            const bool Lit = At(X, Y).Sum() != 0;
            Outside += !InBox && Lit;
            Inside += InBox && Lit;
        }
    EXPECT_EQ(Outside, 0);
    EXPECT_GT(Inside, BW * BH / 2) << "the box is drawn";

    // The message: text pixels, set apart from the client fill, on more than one line of the label.
    const TGUIControl& Label = Box->Control[0];
    const int32_t CX = BX + Box->Border, CY = BY + Box->ClientTop;
    const TPixel Fill = At(CX + 2, CY + Label.py + Label.hgt + 2);
    std::vector<int> InkRows;
    for (int32_t Y = CY + Label.py; Y < CY + Label.py + Label.hgt; ++Y) {
        int Ink = 0;
        for (int32_t X = CX + Label.px; X < CX + Label.px + Label.wdt; ++X)
            Ink += std::abs(At(X, Y).Sum() - Fill.Sum()) > 120;
        InkRows.push_back(Ink);
    }
    int Lines = 0;
    for (size_t I = 0; I < InkRows.size(); ++I)
        if (InkRows[I] > 0 && (I == 0 || InkRows[I - 1] == 0)) ++Lines;
    EXPECT_GE(Lines, 2) << "the long message wrapped";
    int TotalInk = 0;
    for (int N : InkRows) TotalInk += N;
    EXPECT_GT(TotalInk, 200) << "the message drew";

    // The "Ok" button: a face that differs from the client fill, centred under the text.
    ASSERT_EQ(Box->Controls, 1);
    const TGUIControl& Ok = Box->Control[1];
    EXPECT_EQ(Ok.FCaption, "Ok");
    const TPixel Face = At(CX + Ok.px + 3, CY + Ok.py + 3);
    EXPECT_NE(Face.Sum(), Fill.Sum());
    EXPECT_LE(std::abs((Ok.px + Ok.wdt / 2) - (Box->ClientRgt - Box->Border) / 2), GUIMetrics().GUIUnit);
    EXPECT_GE(Ok.py, Label.py + Label.hgt);
}

// What a 3D view inside a form, a renderer or an effect may leave behind when it has drawn: the
// GUI that draws after it in the same frame must not depend on any of it.
GLuint StrayBuffer = 0, StrayProgram = 0;
bool Disturb = false;

int32_t DisturbingProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg != CM_DrawFront) return 0;
    SetGUIColour({255, 255, 255, 255});
    DrawTextLine("Before", float(C->px), float(C->py));
    if (!Disturb) return 0;
    GUIDraw.Flush();   // what the GUI drew so far goes out first, as before any other drawing
    const float Junk[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, StrayBuffer);
    GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof Junk, Junk, GL_STATIC_DRAW_ARB);
    GL.DisableClientState(GL_VERTEX_ARRAY);
    BindFragmentProgram(StrayProgram);
    SetLighting(true);
    GL.Enable(GL_DEPTH_TEST);
    return 0;
}

TEST_F(GUIScreenTest, AFormDrawsTheSameWhateverStateOtherDrawingInTheFrameLeft) {
    ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
    ASSERT_TRUE(MainState().GLRunning);
    GameStart();
    GL.GenBuffersARB(1, &StrayBuffer);
    StrayProgram = CreateFragmentProgram("!!ARBfp1.0\nPARAM Red = {1, 0, 0, 1};\nMOV result.color, Red;\nEND");
    ASSERT_NE(StrayProgram, 0u);

    // The disturbing form first; the form drawn after it stands apart, on top.
    auto* First = new TGUIForm(GUIState().GUIRootTask);
    First->Caption = "View";
    First->Px = 20, First->Py = 40, First->Wdt = 200, First->Hgt = 120;
    TGUIControl Disturber;
    Disturber.MsgProc = DisturbingProc;
    Disturber.px = 12, Disturber.py = 30;
    First->AssignControls(&Disturber, 0, false);
    First->Open();
    auto* Next = new TGUIForm(GUIState().GUIRootTask);
    Next->Caption = "Kelmora";
    Next->Px = FormX + 100, Next->Py = FormY + 100, Next->Wdt = FormW, Next->Hgt = FormH;
    TGUIControl Label;
    Label.MsgProc = TextProc;
    Label.px = TextX, Label.py = TextBase;
    Next->AssignControls(&Label, 0, false);
    Next->Open();

    Disturb = false;
    Shoot("-clean");
    const std::vector<uint8_t> Clean = Pixels;
    Disturb = true;
    Shoot("-disturbed");
    Disturb = false;
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.DeleteBuffersARB(1, &StrayBuffer);
    DeleteFragmentProgram(StrayProgram);
    EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtEntries());

    // The later form, read back pixel by pixel: as in the frame without the disturbance.
    int Lit = 0, Differ = 0;
    for (int32_t Y = Next->Py; Y < Next->Py + Next->Hgt; ++Y)
        for (int32_t X = Next->Px; X < Next->Px + Next->Wdt; ++X) {
            const size_t I = (size_t(ScreenH - 1 - Y) * ScreenW + size_t(X)) * 4;
            Lit += Clean[I] + Clean[I + 1] + Clean[I + 2] > 0;
            Differ += Clean[I] != Pixels[I] || Clean[I + 1] != Pixels[I + 1] || Clean[I + 2] != Pixels[I + 2];
        }
    EXPECT_GT(Lit, Next->Wdt * Next->Hgt * 3 / 4) << "the form draws at all";
    EXPECT_EQ(Differ, 0) << "of " << Next->Wdt * Next->Hgt << " pixels";
}

}  // namespace
