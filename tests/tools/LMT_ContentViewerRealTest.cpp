// lmcview on the sample room (t_scene.lmc of the Resource.lpk the build writes), run in process the
// way its main loop runs it: the viewer's modules, its window, the engine's pump and frame step.
// The pointer moves on a virtual X display of the test's own and the buttons and the wheel arrive
// as the window system's messages; the pictures are read back from the window. A right-button drag
// turns the picture (orbit), a wheel step changes it again (zoom), a left click on the box prints
// "box", and content that cannot be read ends the tool with the reader's message and 1.
// LM_SAVE_PICTURE=<prefix> keeps the pictures as <prefix><n>.png. Without a display the window
// tests skip.
#include "tools/LMT_ContentViewer.h"

#include "support/LM_PrivateDisplay.h"
#include "support/LM_RealGL.h"
#include "support/LM_TestHost.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/LM_ProcObjTextures.h"
#include "platform/LP_Messages.h"
#include "render/LM_GUI_3DViewport.h"
#include "render/LM_SceneEditor.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_PngFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t ScreenW = 640, ScreenH = 480;
using TPicture = std::vector<uint8_t>;   // RGB, bottom row first (as GL reads it)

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
        Installed.emplace(Host);   // as lmcview installs its own
        InitialiseModules(ContentViewerModules());
        Started = true;
        IniState().HWMultisample = 0;
        MainState().VSyncEnabled = false;
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ASSERT_TRUE(Viewer.Load({MainState().ExeDir + "Resource.lpk", "t_scene.lmc"}, MainState().ExeDir));
        ResizeScreen(ScreenW, ScreenH);
        Host.Present = false;   // the frames stay in the back buffer, read from there
        PlatPostMessage(WM_SETFOCUS);
        Viewer.Open(Out);
        Frames(5);
    }
    void TearDown() override {
        if (!Started) return;
        Viewer.Close();
        if (WindowState().MainWindow) DestroyMainWindow();
        FinaliseModules();
        Installed.reset();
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
    void MoveTo(int32_t X, int32_t Y) {
        At = {X, Y};
        SetCursorClientPos(X, Y);
        for (int32_t Tries = 0; Tries < 200; ++Tries) {
            Frames(1);
            if (GUICursor.X == X && GUICursor.Y == Y) return;
            PlatWaitMessage(5);
        }
        ADD_FAILURE() << "the pointer never reached " << X << "," << Y;
    }
    void Post(uint32_t Msg, uintptr_t WParam) {
        PlatPostMessage(Msg, WParam, MakeLParam(At[0], At[1]));
        Frames(1);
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
    TPicture Picture() {
        RequestRedraw();
        Frames(1);
        TPicture P(size_t(ScreenW * ScreenH * 3));
        GL.Finish();
        GL.ReadBuffer(GL_BACK);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGB, GL_UNSIGNED_BYTE, P.data());
        if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) {
            std::string Why;
            WritePng(std::string(Prefix) + std::to_string(Saved++) + ".png", P.data(), ScreenW, ScreenH, 3, Why);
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
    TTestHost<TRenderHost> Host;
    std::optional<TScopedHost> Installed;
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
    Post(WM_RBUTTONDOWN, MK_RBUTTON);
    MoveTo(CX + 20, CY);
    MoveTo(CX + 120, CY + 10);
    Post(WM_RBUTTONUP, 0);
    Settle();
    const TPicture Orbited = Picture();
    EXPECT_GT(Changed(First, Orbited), 0.05) << "the orbit turned the picture";
    EXPECT_TRUE(Lit(Orbited));

    // One wheel notch towards the room: the camera comes closer.
    const float Before = Viewer.Task->NavCtrl->Viewing_Dist;
    Post(WM_MOUSEWHEEL, uintptr_t(uint32_t(120) << 16));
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
    Post(WM_LBUTTONDOWN, MK_LBUTTON);
    Post(WM_LBUTTONUP, 0);
    EXPECT_EQ(Out.str(), "box\n");
    // A click on the floor beside it names the floor.
    MoveTo(BX, std::min(BY + 80, ScreenH - 2));
    Post(WM_LBUTTONDOWN, MK_LBUTTON);
    Post(WM_LBUTTONUP, 0);
    EXPECT_EQ(Viewer.Printed.size(), 2u);
}

}  // namespace
