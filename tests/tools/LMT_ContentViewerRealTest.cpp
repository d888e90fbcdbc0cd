// lmcview on the sample room (t_scene.lmc of the Resource.lpk the build writes), run in process the
// way its main loop runs it: the viewer's modules, its window, the engine's pump and frame step.
// On a virtual X display of the test's own, the pointer is moved, the buttons pressed and the keys
// held through the X server (XTest, and the pointer set as another program sets it), and the
// pictures are read from the screen after the frames presented them. A right-button drag
// turns the picture (orbit), a wheel step changes it again (zoom), a left click on the box prints
// "box", and content that cannot be read ends the tool with the reader's message and 1.
// LM_SAVE_PICTURE=<prefix> keeps the pictures as <prefix><n>.png. Without a display the window
// tests skip.
#include "tools/LMT_ContentViewer.h"

#include "support/LM_PrivateDisplay.h"
#include "support/LM_RealGL.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "platform/LP_Messages.h"
#include "render/LM_GUI_3DViewport.h"
#include "render/LM_SceneEditor.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_PngFiles.h"
#include "support/LM_XInput.h"   // last: Xlib's names

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t ScreenW = 640, ScreenH = 480;
using TPicture = std::vector<uint8_t>;   // RGB, top row first (as the screen is read)

TEST(ContentViewer, ContentThatCannotBeReadEndsWithTheReadersMessageAndOne) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "the viewer reads its content for the window's context";
    const std::string Bad = testing::TempDir() + "lmcview_bad.lmc";
    {
        std::ofstream F(Bad, std::ios::binary);
        F << "not a content file at all";
    }
    struct TCase {
        std::vector<std::string> Args;
        int Code;
        const char* Said;
    };
    const TCase Cases[] = {
        {{Bad}, 1, "the file does not start with"},
        {{testing::TempDir() + "lmcview_missing.lmc"}, 1, "Cannot read"},
        {{testing::TempDir() + "lmcview_missing.lpk", "t_scene.lmc"}, 1, "Cannot read"},
        {{}, 2, "usage: lmcview"},
        {{"a", "b", "c"}, 2, "usage: lmcview"},
    };
    for (const TCase& C : Cases) {
        std::ostringstream Out, Err;
        EXPECT_EQ(RunLmcView(C.Args, Out, Err), C.Code) << Err.str();
        EXPECT_NE(Err.str().find(C.Said), std::string::npos) << Err.str();
        EXPECT_EQ(Out.str(), "");
    }
}

class ContentViewerReal : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateDisplay();
        if (!HaveDisplay()) GTEST_SKIP() << "no display to open a GL window on";
        InitialiseModules(ContentViewerModules());
        Started = true;
        IniState().HWMultisample = 0;
        MainState().VSyncEnabled = false;
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ASSERT_TRUE(Viewer.Load({MainState().ExeDir + "Resource.lpk", "t_scene.lmc"}, MainState().ExeDir));
        ResizeScreen(ScreenW, ScreenH);
        Input = std::make_unique<TXInput>();   // on the test's own display
        ASSERT_TRUE(Input->Ready()) << "the X server has no XTest extension";
        Viewer.Open(Out);
        Frames(5);
    }
    void TearDown() override {
        if (!Started) return;
        Viewer.Close();
        if (WindowState().MainWindow) DestroyMainWindow();
        FinaliseModules();
        PlatClearMessages();
        ShuttingDown = false;
        MainState().GLRunning = false;
    }
    static void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            TPlatMsg M;
            while (PlatPeekMessage(M))
                if (M.Msg != WM_KILLFOCUS && M.Msg != WM_ACTIVATEAPP) DispatchPlatMessage(M);
            FrameStep();
        }
    }
    // Moves the display's pointer and runs frames until the cursor has seen it there.
    // As another program sets it (the way xdotool moves it): no device event, only the window's.
    void MoveTo(int32_t X, int32_t Y) {
        At = {X, Y};
        const auto& C = WindowState().ClientScreenRect;
        Input->MoveTo(C.L + X, C.T + Y, TXInput::TMove::Warp);
        if (TXInput::WaitFor([&] { return GUICursor.X == X && GUICursor.Y == Y; }, 3000, [] { Frames(1); })) return;
        ADD_FAILURE() << "the cursor never saw the pointer at " << X << "," << Y << "; it is at " << GUICursor.X << ","
                      << GUICursor.Y;
    }
    // A button (1 left, 3 right, 4 the wheel's notch away from the user) through the X server.
    void Button(unsigned Number, bool Down) {
        Input->Button(Number, Down);
        for (int32_t I = 0; I < 5; ++I) {
            PlatWaitMessage(5);
            Frames(1);
        }
    }
    // Frames until the camera has come to rest: at least a second of game time, then until it
    // stays put from one frame to the next (five seconds at most).
    void Settle() {
        const int32_t Start = MainState().GameTime;
        TA3f Last{1e9f, 1e9f, 1e9f};
        while (MainState().GameTime - Start < 5000) {
            Frames(1);
            const TA3f Now = Viewer.Task->View->Camera->WrlMat[3];
            const bool Still = std::fabs(Now[0] - Last[0]) + std::fabs(Now[1] - Last[1]) + std::fabs(Now[2] - Last[2]) < 0.01f;
            if (Still && MainState().GameTime - Start >= 1000) break;
            Last = Now;
            PlatWaitMessage(10);
        }
    }
    // The window as the screen shows it (top row first), once two readings a frame apart agree.
    TPicture Picture() {
        const auto& C = WindowState().ClientScreenRect;
        TPicture P;
        for (int32_t Tries = 0; Tries < 100; ++Tries) {
            RequestRedraw();
            Frames(1);
            GL.Finish();
            TPicture Now = Input->Grab(C.L, C.T, ScreenW, ScreenH);
            if (Now == P) break;
            P = std::move(Now);
            PlatWaitMessage(10);
        }
        if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) {
            std::string Why;
            WritePng(std::string(Prefix) + std::to_string(Saved++) + ".png", TXInput::BottomUp(P, ScreenW, ScreenH).data(),
                     ScreenW, ScreenH, 3, Why);
        }
        return P;
    }
    // The share of pixels that differ by more than a little.
    static double Changed(const TPicture& A, const TPicture& B) {
        size_t N = 0;
        for (size_t I = 0; I < A.size(); I += 3)
            if (std::abs(A[I] - B[I]) + std::abs(A[I + 1] - B[I + 1]) + std::abs(A[I + 2] - B[I + 2]) > 24) ++N;
        return double(N) / double(A.size() / 3);
    }
    static bool Lit(const TPicture& P) {
        size_t N = 0;
        for (uint8_t C : P) N += C > 16;
        return N > P.size() / 10;
    }

    bool Started = false;
    TContentViewer Viewer;
    std::ostringstream Out;
    TA2i At{};
    std::unique_ptr<TXInput> Input;
    int32_t Saved = 0;
};

TEST_F(ContentViewerReal, ADragOrbitsTheWheelZoomsAndAClickOnTheBoxPrintsItsName) {
    T3DViewport& V = *Viewer.Task->View;
    ASSERT_TRUE(V.State & FST_Maximised);
    const TPicture First = Picture();
    ASSERT_TRUE(Lit(First)) << "the room is drawn";

    // Right-button drag: the camera turns around its focus.
    int32_t CX = V.ViewSize[0] / 2, CY = V.ViewSize[1] / 2;
    V.ClientToView(CX, CY);
    MoveTo(CX, CY);
    Button(3, true);
    MoveTo(CX + 20, CY);
    MoveTo(CX + 120, CY + 10);
    Button(3, false);
    Settle();
    const TPicture Orbited = Picture();
    EXPECT_GT(Changed(First, Orbited), 0.05) << "the orbit turned the picture";
    EXPECT_TRUE(Lit(Orbited));

    // One wheel notch towards the room: the camera comes closer.
    const float Before = Viewer.Task->NavCtrl->Viewing_Dist;
    Button(4, true);
    Button(4, false);
    Settle();
    const TPicture Zoomed = Picture();
    EXPECT_LT(Viewer.Task->NavCtrl->Viewing_Dist, Before * 0.9f);
    EXPECT_GT(Changed(Orbited, Zoomed), 0.05) << "the zoom changed the picture";

    // A left click on the box: its name on the output.
    TScene& S = *V.Scene;
    const T3DNode* Box = nullptr;
    for (const auto& N : S.ChildList())
        if (CStrToPChar(N->Name) == "box") Box = N.get();
    ASSERT_NE(Box, nullptr);
    TA2f Pixel{};
    ASSERT_TRUE(V.View->ProjectScenePoint(Box->WCnt, Pixel)) << "the box is in front of the camera";
    int32_t BX = int32_t(Pixel[0]), BY = int32_t(Pixel[1]);
    ASSERT_TRUE(BX >= 0 && BY >= 0 && BX < V.ViewSize[0] && BY < V.ViewSize[1]) << "the box is in view";
    V.ClientToView(BX, BY);
    MoveTo(BX, BY);
    Button(1, true);
    Button(1, false);
    EXPECT_EQ(Out.str(), "box\n");
    // A click on the floor beside it names the floor.
    MoveTo(BX, std::min(BY + 80, ScreenH - 2));
    Button(1, true);
    Button(1, false);
    EXPECT_EQ(Viewer.Printed.size(), 2u);
}

TEST_F(ContentViewerReal, HeldWMovesTheFocusOverTheFloorWithoutAClickFirst) {
    // No click: the keys reach the viewer from the start. W flies the focus forward, level, where
    // the camera looks down: never down through the floor.
    TCamera& Cam = *Viewer.Task->View->Camera;
    const TA3f Before = Cam.Target->WrlMat[3];
    const TPicture First = Picture();
    Input->Key(XK_w, true);
    const int32_t Start = MainState().GameTime;
    float Lowest = Before[1];
    while (MainState().GameTime - Start < 1500) {
        Frames(1);
        Lowest = std::min(Lowest, Cam.Target->WrlMat[3][1]);
        PlatWaitMessage(10);
    }
    Input->Key(XK_w, false);
    Settle();
    const TA3f After = Cam.Target->WrlMat[3];
    const float Moved = std::hypot(After[0] - Before[0], After[2] - Before[2]);
    EXPECT_GT(Moved, 10.0f) << "W moved the focus";
    EXPECT_NEAR(After[1], Before[1], 1.0f) << "level";
    EXPECT_GE(Lowest, Viewer.Floor) << "never below the floor";
    EXPECT_GT(Changed(First, Picture()), 0.05) << "the picture followed";
}

}  // namespace
