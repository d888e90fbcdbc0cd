// lmcview on the sample room (t_scene.lmc of the Resource.lpk the build writes), run in process the
// way its main loop runs it: the viewer's modules, its window, the engine's pump and frame step.
// On a virtual X display of the test's own, the pointer is moved, the buttons pressed and the keys
// held through the X server (XTest, and the pointer set as another program sets it), and the
// pictures are read from the screen after the frames presented them. A right-button drag
// turns the picture (orbit), a wheel step changes it again (zoom), a left click on the box prints
// "box", held W moves the focus over the floor with the room still in view, and content that
// cannot be read ends the tool with the reader's message and 1. Content without lights (the sample
// body and floor) is lit by the viewer's own light where it projects on the screen, also in the
// lmcview program itself, started as a user starts it; content that asks for ambient occlusion or
// screen reflections gets the renderer's map or its bloom. The program's simulate mode keeps the
// sample body standing, pushed and dropped, and its fight mode is drawn and moves.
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
#include "render/effects/LM_ProcObjTextures.h"
#include "platform/LP_Messages.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_MaterialTools.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_PngFiles.h"
#include "tools/LMT_SamplePhysics.h"
#include "tools/LMT_SampleScenes.h"
#include "physics/soft/LM_Cloth.h"
#include "world/grid/LME_GridCells.h"
#include "support/LM_XInput.h"   // last: Xlib's names

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int32_t ScreenW = 640, ScreenH = 480;
using TPicture = std::vector<uint8_t>;   // RGB, top row first (as the screen is read)

// Help and mistyped options are answered before any window opens (no display needed).
TEST(ContentViewer, HelpPrintsTheControlsAndAnUnknownOptionIsRefused) {
    struct TCase {
        std::vector<std::string> Args;
        int Code;
        const char* Out;
        const char* Err;
    };
    const TCase Cases[] = {
        {{"--help"}, 0, "right button drag", ""},
        {{"t_scene.lmc", "-h"}, 0, "usage: lmcview", ""},
        {{"--simulat", "t_scene.lmc"}, 2, "", "unknown option --simulat"},
        {{"--help"}, 0, "--simulate", ""},
        {{"--fight"}, 2, "", "usage: lmcview"},
        {{"--simulate", "--character"}, 2, "", "usage: lmcview"},
    };
    for (const TCase& C : Cases) {
        std::ostringstream Out, Err;
        EXPECT_EQ(RunLmcView(C.Args, Out, Err), C.Code) << C.Args[0];
        EXPECT_NE(Out.str().find(C.Out), std::string::npos) << Out.str();
        EXPECT_NE(Err.str().find(C.Err), std::string::npos) << Err.str();
        if (!*C.Out) EXPECT_EQ(Out.str(), "");
        if (!*C.Err) EXPECT_EQ(Err.str(), "");
    }
}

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
    // What lmcview is given: an entry of the build's Resource.lpk by default.
    virtual std::vector<std::string> Content() { return {MainState().ExeDir + "Resource.lpk", Entry()}; }
    virtual const char* Entry() const { return "t_scene.lmc"; }
    // Where its materials and textures come from: the build's data, beside the tool.
    virtual std::string DataDir() { return MainState().ExeDir; }
    // lmcview --simulate: the simulating viewer's modules, and its scene stepped by the program's
    // simulation thread.
    virtual bool Simulated() const { return false; }
    void SetUp() override {
        UsePrivateDisplay();
        if (!HaveDisplay()) GTEST_SKIP() << "no display to open a GL window on";
        Installed.emplace(Host);   // as lmcview installs its own
        InitialiseModules(Simulated() ? SimulatingViewerModules() : ContentViewerModules());
        Viewer.Simulate = Simulated();
        Started = true;
        IniState().HWMultisample = 0;
        MainState().VSyncEnabled = false;
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ASSERT_TRUE(Viewer.Load(Content(), DataDir()));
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
    TRenderHost Host;   // lmcview's own: every frame is presented, and the pictures are read from the screen
    std::optional<TScopedHost> Installed;
    int32_t Saved = 0;
};

TEST_F(ContentViewerReal, ADragOrbitsTheWheelZoomsAndAClickOnTheBoxPrintsItsName) {
    T3DViewport& V = *Viewer.Task->View;
    ASSERT_TRUE(V.State & FST_Maximised);
    EXPECT_EQ(Viewer.DefaultLight, nullptr) << "the room brings its own light";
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
    const TPicture Then = Picture();
    EXPECT_GT(Changed(First, Then), 0.05) << "the picture followed";
    EXPECT_TRUE(Lit(Then)) << "at a pace the room keeps up with: it is still in view";
}

// Content without a light of its own (the sample body, and the floor it is dropped on): the
// viewer lights it. On the presented screen every part of it shows where it projects, above black;
// most parts are lit well beyond what the ambient light alone gives (about 30 to 60); the whole
// content is in view and the corners around it stay background.
class ContentViewerUnlit : public ContentViewerReal, public ::testing::WithParamInterface<const char*> {
protected:
    const char* Entry() const override { return GetParam(); }
};

TEST_P(ContentViewerUnlit, TheViewersLightShowsEveryPartWhereItProjects) {
    ASSERT_NE(Viewer.DefaultLight, nullptr);
    T3DViewport& V = *Viewer.Task->View;
    std::vector<const T3DNode*> Parts;
    std::vector<const T3DNode*> Todo;
    for (const auto& N : V.Scene->ChildList()) Todo.push_back(N.get());
    while (!Todo.empty()) {
        const T3DNode* N = Todo.back();
        Todo.pop_back();
        if (IsGeometryFlag(N->NodeFlag)) Parts.push_back(N);
        for (const auto& C : N->ChildList()) Todo.push_back(C.get());
    }
    ASSERT_FALSE(Parts.empty());
    const TPicture P = Picture();
    auto Level = [&](int32_t X, int32_t Y) {
        const uint8_t* C = &P[(size_t(Y) * ScreenW + size_t(X)) * 3];
        return int32_t(std::max({C[0], C[1], C[2]}));
    };
    size_t Bright = 0;
    for (const T3DNode* N : Parts) {
        const std::string Name = CStrToPChar(N->Name);
        TA2f Pixel{};
        ASSERT_TRUE(V.View->ProjectScenePoint(N->WCnt, Pixel)) << Name << " is in front of the camera";
        int32_t X = int32_t(Pixel[0]), Y = int32_t(Pixel[1]);
        ASSERT_TRUE(X >= 0 && Y >= 0 && X < V.ViewSize[0] && Y < V.ViewSize[1]) << Name << " is in view";
        V.ClientToView(X, Y);
        // A face turned from the light (a part's centre may fall on the underside of the one in
        // front) has the ambient light alone: dim, not black.
        EXPECT_GT(Level(X, Y), 16) << Name << " at " << X << "," << Y;
        Bright += Level(X, Y) > 90;
    }
    EXPECT_GE(Bright * 2, Parts.size()) << "most parts face the light";
    for (const TA2i C : {TA2i{2, 2}, TA2i{ScreenW - 3, 2}, TA2i{2, ScreenH - 3}, TA2i{ScreenW - 3, ScreenH - 3}})
        EXPECT_LT(Level(C[0], C[1]), 16) << "background at " << C[0] << "," << C[1];
}

INSTANTIATE_TEST_SUITE_P(SampleContent, ContentViewerUnlit, ::testing::Values("t_body.lmc", "t_floor.lmc"));

// The sample level: built from its tile sets as the viewer reads it, and drawn so that a floor, a
// wall and a door show where the grid has them.
class ContentViewerLevel : public ContentViewerReal {
protected:
    const char* Entry() const override { return "kelmora01.lmc"; }
};

TEST_F(ContentViewerLevel, FloorsWallsAndDoorsShowWhereTheGridPutsThem) {
    T3DViewport& V = *Viewer.Task->View;
    TScene& S = *V.Scene;
    int32_t Floors = 0;
    for (const auto& N : S.ChildList()) Floors += CStrToPChar(N->Name) == "+Floor";
    EXPECT_EQ(Floors, 42) << "a merged floor per present cell";
    const TA2i Ext{32, 32};
    struct TPoint {
        const char* What;
        TA2i Cell;
        TA3f Offset;                   // from the cell's centre
        bool Wall;                     // the grid puts a wall (or a door's jamb) there
    };
    // The start room's east walls at mid-height (their faces toward the room and the camera), the
    // top of the lintel of the wide door between the guard room and the start room, and the
    // opening below it.
    const TPoint Points[] = {
        {"the start room's floor", {29, 22}, {0, 0, 0}, false},
        {"the guard room's floor", {26, 22}, {0, 0, 0}, false},
        {"the hall's floor", {23, 18}, {0, 0, 0}, false},
        {"the start room's east wall", {30, 22}, {292.5f, 150, 0}, true},
        {"the start room's east wall, a cell north", {30, 21}, {292.5f, 150, 0}, true},
        {"the wide door's lintel", {27, 22}, {292.5f, 300, 0}, true},
        {"the wide door's opening", {27, 22}, {292.5f, 150, 0}, false},
    };
    auto Place = [&](const TPoint& Pt) {
        TA3f W = CellCentre(Ext, Pt.Cell[0], Pt.Cell[1]);
        for (size_t K = 0; K < 3; ++K) W[K] += Pt.Offset[K];
        TA2f Pixel{};
        EXPECT_TRUE(V.View->ProjectScenePoint(W, Pixel)) << Pt.What;
        int32_t X = int32_t(Pixel[0]), Y = int32_t(Pixel[1]);
        EXPECT_TRUE(X >= 1 && Y >= 1 && X < V.ViewSize[0] - 1 && Y < V.ViewSize[1] - 1) << Pt.What << " is in view";
        V.ClientToView(X, Y);
        return TA2i{X, Y};
    };
    // The mean colour of the 3 x 3 pixels there.
    auto Colour = [&](const TPicture& P, TA2i At) {
        TA3f C{};
        for (int32_t DY = -1; DY <= 1; ++DY)
            for (int32_t DX = -1; DX <= 1; ++DX)
                for (size_t K = 0; K < 3; ++K) C[K] += float(P[(size_t(At[1] + DY) * ScreenW + size_t(At[0] + DX)) * 3 + K]) / 9.0f;
        return C;
    };
    const TPicture Level = Picture();
    for (const TPoint& Pt : Points) {
        const TA3f C = Colour(Level, Place(Pt));
        EXPECT_GT(std::max({C[0], C[1], C[2]}), Pt.Wall ? 8.0f : 24.0f) << Pt.What << " is drawn";
    }
    const TA3f Outside = Colour(Level, Place({"a place with no cell", {26, 26}, {0, 0, 0}, false}));
    EXPECT_LT(std::max({Outside[0], Outside[1], Outside[2]}), 8.0f) << "no cell: the background";
    // What the pixel shows, by a click there: the viewer names the node under the pointer. A wall
    // point shows a wall piece, a floor point (the door's opening too) a cell's merged floor.
    for (const TPoint& Pt : Points) {
        const TA2i At = Place(Pt);
        const size_t Before = Viewer.Printed.size();
        MoveTo(At[0], At[1]);
        Button(1, true);
        Button(1, false);
        ASSERT_EQ(Viewer.Printed.size(), Before + 1) << Pt.What;
        const std::string Name = Viewer.Printed.back();
        if (Pt.Wall)
            EXPECT_EQ(Name, Pt.Offset[1] == 300 ? "lintel" : "+WCF00") << Pt.What;
        else
            EXPECT_EQ(Name, "+Floor") << Pt.What;
    }
}

// The arena hub as mkdata writes it, in lmcview: the shop counter and both boards are drawn where
// the level has them, and a click on each names its node, the byte $AA and its kind: what the
// hub's clicks look for.
class ContentViewerHub : public ContentViewerReal {
protected:
    const char* Entry() const override { return "arenahub.lmc"; }
};

TEST_F(ContentViewerHub, TheCounterAndTheBoardsAreDrawnAndNamedByAClick) {
    T3DViewport& V = *Viewer.Task->View;
    const TPicture Hub = Picture();
    ASSERT_TRUE(Lit(Hub));
    const struct {
        const char* What;
        TA3f At;   // a point of its face toward the room
        const char* Kind;
    } Points[] = {
        {"the shop counter", {-320, 50, -215}, "ArenaShop"},
        {"the match board", {450, 160, -594}, "ArenaMach"},
        {"the roster board", {-450, 160, -594}, "ArenaMach"},
    };
    for (const auto& Pt : Points) {
        TA2f Pixel{};
        ASSERT_TRUE(V.View->ProjectScenePoint(Pt.At, Pixel)) << Pt.What;
        int32_t X = int32_t(Pixel[0]), Y = int32_t(Pixel[1]);
        ASSERT_TRUE(X >= 1 && Y >= 1 && X < V.ViewSize[0] - 1 && Y < V.ViewSize[1] - 1) << Pt.What << " is in view";
        V.ClientToView(X, Y);
        const uint8_t* C = &Hub[(size_t(Y) * ScreenW + size_t(X)) * 3];
        EXPECT_GT(std::max({C[0], C[1], C[2]}), 16) << Pt.What << " is drawn";
        const size_t Before = Viewer.Printed.size();
        MoveTo(X, Y);
        Button(1, true);
        Button(1, false);
        ASSERT_EQ(Viewer.Printed.size(), Before + 1) << Pt.What;
        EXPECT_EQ(Viewer.Printed.back(), std::string(1, char(0xAA)) + Pt.Kind) << Pt.What;
    }
}

// The lmcview program itself started with Args as a user starts it, on the display the test made
// for itself: its window's picture once two readings half a second apart agree (the window mapped,
// the first frames presented), then a quit signal. Settled and Ended say whether each came in time
// (a minute, half a minute); Status is the program's exit status. A picture counts as settled once
// something shows in it.
struct TProgramPicture {
    TPicture P;
    int32_t W = 0, H = 0;
    bool Settled = false, Ended = false;
    int Status = 0;
};
// With Watch, the picture may keep moving (a simulated scene): it counts as settled once something
// shows, and Watch then runs with the input connection and the window's place before the signal.
using TWatch = std::function<void(TXInput& Screen, int32_t L, int32_t T, int32_t W, int32_t H)>;
TProgramPicture RunLmcViewProgram(const std::vector<std::string>& Args, const char* SaveAs, const TWatch& Watch = {}) {
    TProgramPicture R;
    TXInput Screen;
    EXPECT_TRUE(Screen.Ready());
    EXPECT_EQ(Screen.LargestMappedWindow(), 0ul) << "the display is the test's own, with no window yet";
    const std::string Bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    const std::string Exe = Bin + "lmcview";
    const std::string Said = testing::TempDir() + "lmcview_program.txt";
    std::vector<std::string> Full{Exe};
    for (const std::string& A : Args) Full.push_back(A.rfind("@bin/", 0) == 0 ? Bin + A.substr(5) : A);   // a file of the build's data
    std::vector<char*> Argv;
    for (std::string& A : Full) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Pid = fork();
    EXPECT_GE(Pid, 0);
    if (Pid < 0) return R;
    if (Pid == 0) {
        if (!std::freopen(Said.c_str(), "w", stdout) || !std::freopen(Said.c_str(), "a", stderr)) _exit(126);
        execv(Exe.c_str(), Argv.data());
        _exit(127);
    }
    int32_t L = 0, T = 0;
    TPicture Last;
    R.Settled = TXInput::WaitFor(
        [&] {
            if (!Screen.LargestMappedWindow(&L, &T, &R.W, &R.H)) return false;
            R.P = Screen.Grab(L, T, R.W, R.H);
            const bool Same = R.P == Last;
            Last = R.P;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // A window still black is not settled: the content may still be loading (the window
            // opens first, for the context the content is read for).
            return (Same || Watch) && std::any_of(R.P.begin(), R.P.end(), [](uint8_t C) { return C > 16; });
        },
        60000);
    if (R.Settled && Watch) Watch(Screen, L, T, R.W, R.H);
    kill(Pid, SIGTERM);
    R.Ended = TXInput::WaitFor([&] { return waitpid(Pid, &R.Status, WNOHANG) == Pid; }, 30000);
    if (!R.Ended) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &R.Status, 0);
    }
    // A program that did not end cleanly shows what it said (a sanitizer's report, its log).
    if (!R.Ended || !WIFEXITED(R.Status) || WEXITSTATUS(R.Status) != 0) {
        std::ifstream In(Said);
        std::printf("lmcview said:\n%s\n", std::string(std::istreambuf_iterator<char>(In), {}).c_str());
    }
    if (const char* Prefix = std::getenv("LM_SAVE_PICTURE"); Prefix && R.Settled) {
        std::string Why;
        WritePng(std::string(Prefix) + SaveAs, TXInput::BottomUp(R.P, R.W, R.H).data(), R.W, R.H, 3, Why);
    }
    return R;
}

// The lmcview program itself, started as a user starts it on the sample body the build writes (a
// body of parts without a light of its own): its window, read from the screen once the picture
// has settled, shows the body lit by the viewer's light (faces well above what the ambient light
// alone gives), whole and inside the window with background around it; a quit signal then ends
// it cleanly.
TEST(ContentViewerProgram, ContentWithoutLightsIsDrawnLitAndWholeInTheWindow) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "lmcview needs a display for its window";
    const TProgramPicture R = RunLmcViewProgram({"@bin/Resource.lpk", "t_body.lmc"}, "program.png");
    const TPicture& P = R.P;
    const int32_t W = R.W, H = R.H;
    ASSERT_TRUE(R.Settled) << "no settled window within a minute";
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << "a quit signal ends it cleanly: " << (R.Ended ? R.Status : -1);

    // What shows: pixels above black, those lit well beyond the ambient light, and their box.
    size_t Shown = 0, Bright = 0;
    int32_t Lo[2] = {W, H}, Hi[2] = {-1, -1};
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const uint8_t* C = &P[(size_t(Y) * size_t(W) + size_t(X)) * 3];
            const int32_t Level = std::max({C[0], C[1], C[2]});
            if (Level <= 16) continue;
            ++Shown;
            Bright += Level > 90;
            Lo[0] = std::min(Lo[0], X), Lo[1] = std::min(Lo[1], Y), Hi[0] = std::max(Hi[0], X), Hi[1] = std::max(Hi[1], Y);
        }
    const size_t All = size_t(W) * size_t(H);
    EXPECT_GT(Shown, All / 50) << "the body is drawn";
    EXPECT_GT(Bright * 4, Shown) << "a good part of it faces the viewer's light";
    EXPECT_TRUE(Lo[0] > 0 && Lo[1] > 0 && Hi[0] < W - 1 && Hi[1] < H - 1)
        << "whole, inside the window: " << Lo[0] << "," << Lo[1] << " to " << Hi[0] << "," << Hi[1];
    EXPECT_GT(Hi[1] - Lo[1], H / 3) << "and filling a good part of it";
}

// lmcview under the generated sky, as a user starts it on the sample floor at dusk: the camera
// stands low, facing the setting sun. The sky fills the top of the window (no black left there),
// the sun and its glow warm the sky about it, and a quit signal ends the viewer cleanly. (The
// sky's colours through the day are checked in process, tests/world/sky.)
TEST(ContentViewerProgram, TheFloorStandsUnderTheGeneratedSkyAtDusk) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "lmcview needs a display for its window";
    const TProgramPicture R = RunLmcViewProgram({"@bin/Resource.lpk", "t_floor.lmc", "--sky=dusk"}, "sky_dusk.png");
    ASSERT_TRUE(R.Settled) << "no settled window within a minute";
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << "a quit signal ends it cleanly: " << (R.Ended ? R.Status : -1);
    const TPicture& P = R.P;
    size_t Dark = 0, Warm = 0;
    const int32_t Rows = R.H / 4;
    for (int32_t Y = 0; Y < Rows; ++Y)
        for (int32_t X = 0; X < R.W; ++X) {
            const uint8_t* C = &P[(size_t(Y) * size_t(R.W) + size_t(X)) * 3];
            Dark += C[0] + C[1] + C[2] < 45;
        }
    for (int32_t Y = 0; Y < R.H * 3 / 4; ++Y)
        for (int32_t X = 0; X < R.W; ++X) {
            const uint8_t* C = &P[(size_t(Y) * size_t(R.W) + size_t(X)) * 3];
            Warm += C[0] > C[2] + 40 && C[0] > 110;
        }
    const size_t Top = size_t(Rows) * size_t(R.W);
    EXPECT_LT(Dark, Top / 20) << "the sky fills the top of the window";
    EXPECT_GT(Warm, 30u) << "the setting sun warms the sky about it";
}

// The outdoor arena as mkdata writes it ("arenao1.lmc" and its terrain "arenao1.lmt"), started
// in lmcview under the noon sky: the map's standing stones on the terrain's textured ground with
// its grass, the sky above the horizon. The top rows are sky (bright, blue over red); the ground
// below the middle is textured (many colours, no one colour over a large part of it) and lit; the
// grass shows as blades of a saturated green the ground's own pictures never reach.
TEST(ContentViewerProgram, TheOutdoorArenaStandsOnTexturedGroundWithGrassUnderTheNoonSky) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "lmcview needs a display for its window";
    // The terrain's tile textures come a few bands of rows a frame (the block's coarse texture
    // shown meanwhile) and the sky's clouds over several: the picture is read once it has stood
    // still for two seconds (or after a minute, as it is then).
    TPicture P;
    const TProgramPicture R = RunLmcViewProgram({"@bin/Resource.lpk", "arenao1.lmc", "--sky=noon"}, "arena_noon_first.png",
                                                [&](TXInput& Screen, int32_t L, int32_t T, int32_t W, int32_t H) {
                                                    TPicture Last;
                                                    TXInput::WaitFor(
                                                        [&] {
                                                            P = Screen.Grab(L, T, W, H);
                                                            const bool Same = P == Last;
                                                            Last = P;
                                                            std::this_thread::sleep_for(std::chrono::seconds(2));
                                                            return Same;
                                                        },
                                                        60000);
                                                });
    ASSERT_TRUE(R.Settled) << "no window within a minute";
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << "a quit signal ends it cleanly: " << (R.Ended ? R.Status : -1);
    ASSERT_EQ(P.size(), size_t(R.W) * size_t(R.H) * 3);
    if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) {
        std::string Why;
        WritePng(std::string(Prefix) + "arena_noon.png", TXInput::BottomUp(P, R.W, R.H).data(), R.W, R.H, 3, Why);
    }
    const auto At = [&](int32_t X, int32_t Y) { return &P[(size_t(Y) * size_t(R.W) + size_t(X)) * 3]; };
    // The top eighth of the window: sky. Its clouds are laid out afresh on every start (seeded from
    // the clock), so how much of the strip they cover varies from run to run (from under a fifth to
    // over half in the runs looked at): the clouds' own grey-violet is blue over red too, and the
    // clear blue shows through somewhere whatever the layout.
    size_t SkyBlue = 0, SkyLike = 0, SkyDark = 0, SkyAll = 0;
    for (int32_t Y = 0; Y < R.H / 8; ++Y)
        for (int32_t X = 0; X < R.W; X += 2) {
            const uint8_t* C = At(X, Y);
            ++SkyAll;
            SkyBlue += C[2] > C[0] + 20 && C[2] > 120;
            SkyLike += C[2] > C[0] && C[2] > C[1];
            SkyDark += C[0] + C[1] + C[2] < 90;
        }
    EXPECT_GT(SkyLike * 10, SkyAll * 9) << "sky or cloud above the horizon, blue over red and green";
    EXPECT_GT(SkyBlue * 5, SkyAll) << "the clear noon blue shows between the clouds";
    EXPECT_LT(SkyDark * 20, SkyAll) << "and no black there";

    std::map<uint32_t, size_t> Colours;
    size_t Ground = 0, Dark = 0, Blades = 0;
    for (int32_t Y = R.H * 5 / 8; Y < R.H; ++Y)
        for (int32_t X = 0; X < R.W; X += 2) {
            const uint8_t* C = At(X, Y);
            ++Ground;
            ++Colours[uint32_t(C[0]) << 16 | uint32_t(C[1]) << 8 | C[2]];
            Dark += C[0] + C[1] + C[2] < 45;
        }
    for (int32_t Y = R.H / 2; Y < R.H; ++Y)
        for (int32_t X = 0; X < R.W; ++X) {
            const uint8_t* C = At(X, Y);
            Blades += C[1] > 60 && C[1] * 10 > C[0] * 19 && C[1] > C[2] * 3;
        }
    size_t Commonest = 0;
    for (const auto& [Colour, N] : Colours) Commonest = std::max(Commonest, N);
    std::printf("ground: %zu colours, commonest %zu of %zu, dark %zu; grass pixels %zu; sky blue %zu, sky-like %zu of %zu\n",
                Colours.size(), Commonest, Ground, Dark, Blades, SkyBlue, SkyLike, SkyAll);
    EXPECT_GT(Colours.size(), size_t(500)) << "textured ground, not a placeholder colour";
    EXPECT_LT(Commonest * 20, Ground) << "no one colour covers the ground";
    EXPECT_LT(Dark * 10, Ground) << "the ground is lit";
    EXPECT_GT(Blades, size_t(R.W) * size_t(R.H) / 500) << "grass blades on the ground";
}

// lmcview's character mode, as a user starts it: the sample's dressed character the game's character
// factory builds (base garment, tunic, trousers, boots, the first hair style) drawn in the window.
// Its silhouette stands whole in the window, taller than a third of it; the pieces show in their own
// colours where they are: every lit pixel is taken for the nearest in hue of the skin, the cloth and
// the dark brown of hair and boots, and the top tenth of the figure is mostly hair, its bottom tenth
// mostly boots, and skin and cloth both cover a good part of it, their mean colours apart.
TEST(ContentViewerProgram, ACharacterTheFactoryBuiltIsDrawnDressedSkinnedAndWithHair) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "lmcview needs a display for its window";
    const TProgramPicture R = RunLmcViewProgram({"--character"}, "character.png");
    ASSERT_TRUE(R.Settled) << "no settled window within a minute";
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << "a quit signal ends it cleanly";
    const int32_t W = R.W, H = R.H;
    enum { Skin, Cloth, Brown, Kinds };
    // The materials' colours: skin_human, cloth01's picture, hair01 and leather01's picture.
    const std::array<std::array<float, 3>, Kinds> Ref{{{0.8f, 0.6f, 0.5f}, {0.5f, 0.45f, 0.35f}, {0.3f, 0.19f, 0.1f}}};
    auto Hue = [](float R0, float G, float B) {
        const float S = R0 + G + B;
        return std::array<float, 3>{R0 / S, G / S, B / S};
    };
    struct TLit {
        int32_t X, Y, Kind;
    };
    std::vector<TLit> Lit;
    int32_t Lo[2] = {W, H}, Hi[2] = {-1, -1};
    std::array<std::array<double, 3>, Kinds> Sum{};
    std::array<size_t, Kinds> Count{};
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const uint8_t* C = &R.P[(size_t(Y) * size_t(W) + size_t(X)) * 3];
            if (std::max({C[0], C[1], C[2]}) <= 16) continue;
            const std::array<float, 3> Hc = Hue(C[0], C[1], C[2]);
            int32_t Best = 0;
            float BestD = 1e9f;
            for (int32_t K = 0; K < Kinds; ++K) {
                const std::array<float, 3> Rk = Hue(Ref[size_t(K)][0], Ref[size_t(K)][1], Ref[size_t(K)][2]);
                const float D = (Hc[0] - Rk[0]) * (Hc[0] - Rk[0]) + (Hc[1] - Rk[1]) * (Hc[1] - Rk[1]) + (Hc[2] - Rk[2]) * (Hc[2] - Rk[2]);
                if (D < BestD) BestD = D, Best = K;
            }
            Lit.push_back({X, Y, Best});
            ++Count[size_t(Best)];
            for (size_t I = 0; I < 3; ++I) Sum[size_t(Best)][I] += C[I];
            Lo[0] = std::min(Lo[0], X), Lo[1] = std::min(Lo[1], Y), Hi[0] = std::max(Hi[0], X), Hi[1] = std::max(Hi[1], Y);
        }
    ASSERT_GT(Lit.size(), size_t(W) * size_t(H) / 100) << "the character is drawn";
    EXPECT_TRUE(Lo[0] > 0 && Lo[1] > 0 && Hi[0] < W - 1 && Hi[1] < H - 1) << "whole, inside the window";
    EXPECT_GT(Hi[1] - Lo[1], H / 3) << "standing tall in it";
    // Rows from the top of the figure (row 0 of the picture is its top).
    const int32_t Tall = Hi[1] - Lo[1] + 1;
    std::array<size_t, Kinds> Top{}, Bottom{};
    for (const TLit& L : Lit) {
        if (L.Y < Lo[1] + Tall / 10) ++Top[size_t(L.Kind)];
        if (L.Y > Hi[1] - Tall / 10) ++Bottom[size_t(L.Kind)];
    }
    std::printf("lit %zu: skin %zu, cloth %zu, brown %zu; top tenth %zu/%zu/%zu, bottom tenth %zu/%zu/%zu\n", Lit.size(), Count[0],
                Count[1], Count[2], Top[0], Top[1], Top[2], Bottom[0], Bottom[1], Bottom[2]);
    EXPECT_GT(Top[Brown] * 2, Top[Skin] + Top[Cloth] + Top[Brown]) << "hair on the head";
    EXPECT_GT(Bottom[Brown] * 2, Bottom[Skin] + Bottom[Cloth] + Bottom[Brown]) << "boots on the feet";
    EXPECT_GT(Count[Skin] * 10, Lit.size()) << "bare arms, hands and face";
    EXPECT_GT(Count[Cloth] * 5, Lit.size()) << "tunic and trousers";
    std::array<std::array<double, 3>, Kinds> Mean{};
    for (size_t K = 0; K < size_t(Kinds); ++K)
        for (size_t I = 0; I < 3; ++I) Mean[K][I] = Count[K] ? Sum[K][I] / double(Count[K]) : 0;
    auto Apart = [&](size_t A, size_t B) {
        double D = 0;
        for (size_t I = 0; I < 3; ++I) D = std::max(D, std::fabs(Mean[A][I] - Mean[B][I]));
        return D;
    };
    EXPECT_GT(Apart(Skin, Cloth), 20) << "skin and cloth differ";
    EXPECT_GT(Apart(Skin, Brown), 20) << "skin and hair differ";
    EXPECT_GT(Apart(Cloth, Brown), 20) << "cloth and hair differ";
}

// How far each column's topmost shown pixel of P (W x H) rises above the floor's far edge, in rows:
// the edge is the median of the tops over the columns an eighth of the width either side (a figure
// is narrower than that); 0 within an eighth of either side.
std::vector<int32_t> ColumnRise(const TPicture& P, int32_t W, int32_t H) {
    std::vector<int32_t> Top(size_t(W), H), Rise(size_t(W), 0);
    for (int32_t X = 0; X < W; ++X)
        for (int32_t Y = 0; Y < H; ++Y) {
            const uint8_t* C = &P[(size_t(Y) * size_t(W) + size_t(X)) * 3];
            if (std::max({C[0], C[1], C[2]}) > 16) {
                Top[size_t(X)] = Y;
                break;
            }
        }
    const int32_t Side = W / 8;
    for (int32_t X = Side; X < W - Side; ++X) {
        std::vector<int32_t> Near(Top.begin() + (X - Side), Top.begin() + (X + Side + 1));
        std::nth_element(Near.begin(), Near.begin() + Side, Near.end());
        Rise[size_t(X)] = std::max(0, Near[size_t(Side)] - Top[size_t(X)]);
    }
    return Rise;
}

// How far a figure on the floor rises above the floor's far edge (ColumnRise), in rows of P, and
// in which column: the most any column rises.
struct TRise {
    int32_t Rows = 0, Column = -1;
};
TRise RiseAboveFloor(const TPicture& P, int32_t W, int32_t H) {
    const std::vector<int32_t> Rise = ColumnRise(P, W, H);
    TRise R;
    for (int32_t X = 0; X < W; ++X)
        if (Rise[size_t(X)] > R.Rows) R = {Rise[size_t(X)], X};
    return R;
}

// The figures standing above the floor's far edge in P: runs of columns rising more than Rows
// (ColumnRise), runs less than Gap columns apart taken as one figure.
int32_t FiguresAboveFloor(const TPicture& P, int32_t W, int32_t H, int32_t Rows, int32_t Gap) {
    const std::vector<int32_t> Rise = ColumnRise(P, W, H);
    int32_t Figures = 0, Last = -Gap - 1;
    for (int32_t X = 0; X < W; ++X) {
        if (Rise[size_t(X)] <= Rows) continue;
        if (X - Last > Gap) ++Figures;
        Last = X;
    }
    return Figures;
}

// lmcview's simulate mode, as a user starts it and plays with it: the sample body stands on the
// sample floor, stepped by the program's simulation thread, seen from the side level with its
// middle (its upper half against the dark beyond the floor's far edge). Five seconds after the
// picture first shows, the body still stands: it rises above the floor's far edge by a good part
// of the window. P, pressed through the X server, pushes it across the view: three seconds later
// it stands again, moved to the right. H lifts it and lets it fall: within twenty seconds it lies
// on the floor, below the edge (a lying body rises no more than a few rows above it; lifted, it
// stays in view, high above the edge); and as a body that lies still in the game does, it gets up
// again. A quit signal then ends the program cleanly.
TEST(ContentViewerProgram, TheSimulatedBodyStandsStaggersAndLiesOnTheFloorOnceDropped) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "lmcview needs a display for its window";
    TRise Standing, Pushed, Lying, Again;
    bool Down = false, Up = false;
    TPicture Upright, Staggered, Fallen;
    const auto Press = [](TXInput& S, KeySym Key) {
        S.Key(Key, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        S.Key(Key, false);
    };
    const TProgramPicture R = RunLmcViewProgram({"--simulate"}, "simulate.png", [&](TXInput& S, int32_t L, int32_t T, int32_t W, int32_t H) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Upright = S.Grab(L, T, W, H);
        Standing = RiseAboveFloor(Upright, W, H);
        // The keys go to the window under the pointer (the bare X server has no window manager).
        S.MoveTo(L + W / 2, T + H / 2);
        Press(S, XK_p);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Staggered = S.Grab(L, T, W, H);
        Pushed = RiseAboveFloor(Staggered, W, H);
        Press(S, XK_h);
        const auto Watch = [&](TRise& Seen, TPicture& Picture, const std::function<bool(const TRise&)>& Done) {
            return TXInput::WaitFor(
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    Picture = S.Grab(L, T, W, H);
                    Seen = RiseAboveFloor(Picture, W, H);
                    return Done(Seen);
                },
                20000);
        };
        Down = Watch(Lying, Fallen, [&](const TRise& X) { return X.Rows < H / 40; });
        TPicture Last;
        Up = Down && Watch(Again, Last, [&](const TRise& X) { return X.Rows > Standing.Rows / 2; });
        if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) {
            std::string Why;
            for (const auto& [Name, P] : {std::pair{"upright", &Upright}, {"pushed", &Staggered}, {"fallen", &Fallen}, {"again", &Last}})
                WritePng(std::string(Prefix) + "simulate_" + Name + ".png", TXInput::BottomUp(*P, W, H).data(), W, H, 3, Why);
        }
    });
    ASSERT_TRUE(R.Settled) << "nothing showed within a minute";
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << "a quit signal ends it cleanly: " << (R.Ended ? R.Status : -1);
    std::printf("the body rises %d rows above the floor's edge standing (column %d), %d pushed (column %d), %d lying, %d up again "
                "(window %d rows)\n",
                Standing.Rows, Standing.Column, Pushed.Rows, Pushed.Column, Lying.Rows, Again.Rows, R.H);
    EXPECT_GT(Standing.Rows, R.H / 10) << "upright after five seconds";
    EXPECT_GT(Pushed.Rows, Standing.Rows / 2) << "upright again after the push";
    EXPECT_GT(Pushed.Column - Standing.Column, R.W / 50) << "pushed to the right";
    EXPECT_TRUE(Down) << "fallen after the drop: " << Lying.Rows;
    EXPECT_TRUE(Up) << "and up again: " << Again.Rows;
}

// lmcview's fight mode, as a user starts it: two armed NPCs of the game's AI on the sample floor,
// stepped by the program's simulation thread. Once the picture shows, something stands above the
// floor's far edge (a fighter on its feet), and within a second the picture has changed (the fight
// is under way); a quit signal then ends the program cleanly. How many fighters stand in the first
// picture is printed, not held: the simulation thread runs on while the first frames are drawn,
// and by the first picture one of them may already be down.
TEST(ContentViewerProgram, TheFightIsDrawnAndMoves) {
    UsePrivateDisplay();
    if (!HaveDisplay()) GTEST_SKIP() << "lmcview needs a display for its window";
    int32_t Figures = 0;
    double Moved = 0;
    const TProgramPicture R = RunLmcViewProgram({"--simulate", "--fight"}, "fight.png", [&](TXInput& S, int32_t L, int32_t T, int32_t W, int32_t H) {
        const TPicture First = S.Grab(L, T, W, H);
        Figures = FiguresAboveFloor(First, W, H, H / 20, W / 40);   // heads and shoulders, not arms
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const TPicture Then = S.Grab(L, T, W, H);
        size_t N = 0;
        for (size_t I = 0; I < First.size(); I += 3)
            N += std::abs(First[I] - Then[I]) + std::abs(First[I + 1] - Then[I + 1]) + std::abs(First[I + 2] - Then[I + 2]) > 24;
        Moved = double(N) / double(First.size() / 3);
        if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) {
            std::string Why;
            WritePng(std::string(Prefix) + "fight_first.png", TXInput::BottomUp(First, W, H).data(), W, H, 3, Why);
            WritePng(std::string(Prefix) + "fight_then.png", TXInput::BottomUp(Then, W, H).data(), W, H, 3, Why);
        }
    });
    ASSERT_TRUE(R.Settled) << "nothing showed within a minute";
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0) << "a quit signal ends it cleanly: " << (R.Ended ? R.Status : -1);
    std::printf("%d fighters stand above the floor's edge in the first picture; %.4f of the picture changed in a second\n",
                Figures, Moved);
    EXPECT_GT(RiseAboveFloor(R.P, R.W, R.H).Rows, R.H / 20) << "a fighter on its feet when the picture first shows";
    EXPECT_GT(Moved, 0.001) << "the fight moves";
}

// The sample physics scene (t_physics.lmc as mkdata writes it) in lmcview's simulate mode, stepped
// by the program's simulation thread on the game clock as the frames run: after three seconds of
// game time the stack's five boxes stand where they were put (each within two units, upright), the
// banner moves in the breeze (its points move between one second and the next), and the picture
// on the screen changes from one second to the next while it shows the scene lit.
class ContentViewerPhysics : public ContentViewerReal {
protected:
    const char* Entry() const override { return "t_physics.lmc"; }
    bool Simulated() const override { return true; }
    // Frames until Ms more of game time has passed.
    static void Run(int32_t Ms) {
        const int32_t Start = MainState().GameTime;
        while (MainState().GameTime - Start < Ms) {
            Frames(1);
            PlatWaitMessage(5);
        }
    }
    P3DNode Find(const char* Name) {
        std::vector<P3DNode> Todo;
        for (const auto& N : Viewer.Task->View->Scene->ChildList()) Todo.push_back(N.get());
        while (!Todo.empty()) {
            P3DNode N = Todo.back();
            Todo.pop_back();
            if (CStrToPChar(N->Name) == std::string(Name)) return N;
            for (const auto& C : N->ChildList()) Todo.push_back(C.get());
        }
        return nullptr;
    }
    // The window as the screen shows it after one more frame: a scene that moves never shows the
    // same picture twice, so Picture would wait out all its tries.
    TPicture Shot() {
        const auto& C = WindowState().ClientScreenRect;
        RequestRedraw();
        Frames(1);
        GL.Finish();
        return Input->Grab(C.L, C.T, ScreenW, ScreenH);
    }
    // The banner's points as the simulation last left them (read under its node lock).
    std::vector<TA3f> BannerPoints(const TVCCloth& C) {
        TScene& S = *Viewer.Task->View->Scene;
        std::lock_guard<TCriticalSection> Lock(*S.SimNodeLock);
        return C.PPoint;
    }
};

TEST_F(ContentViewerPhysics, TheStackStandsAndTheBannerMovesInTheBreeze) {
    std::vector<P3DNode> Stack;
    for (int32_t I = 1; I <= SampleStackBoxes; ++I) {
        Stack.push_back(Find(("stack" + std::to_string(I)).c_str()));
        ASSERT_NE(Stack.back(), nullptr) << "stack" << I;
        ASSERT_NE(dynamic_cast<TTetraRBD*>(Stack.back()->PhysObj.get()), nullptr) << "a rigid body";
    }
    P3DNode Banner = Find("banner");
    ASSERT_NE(Banner, nullptr);
    const auto* Cloth = dynamic_cast<const TVCCloth*>(Banner->PhysObj.get());
    ASSERT_NE(Cloth, nullptr) << "the banner is cloth in a simulated scene";
    Run(1500);
    const TPicture Early = Shot();
    const std::vector<TA3f> Before = BannerPoints(*Cloth);
    Run(1000);
    const TPicture Later = Shot();
    const std::vector<TA3f> After = BannerPoints(*Cloth);
    Run(500);
    // The stack: every box where it was put, upright.
    for (int32_t I = 0; I < SampleStackBoxes; ++I) {
        TA3f Want = SampleStackAt;
        Want[1] += 2 * SampleStackHalf * float(I);
        const TA4x3f& M = Stack[size_t(I)]->WrlMat;
        EXPECT_LT(std::sqrt(DistSqVec3(M[3], Want)), 2.0f) << "stack" << I + 1 << " at " << M[3][0] << "," << M[3][1] << "," << M[3][2];
        EXPECT_GT(M[1][1], 0.99f) << "stack" << I + 1 << " upright";
    }
    // The banner: moving, pinned at the top, whole.
    ASSERT_EQ(Before.size(), After.size());
    ASSERT_FALSE(Before.empty());
    float Moved = 0, Farthest = 0;
    for (size_t I = 0; I < After.size(); ++I) {
        Moved = std::max(Moved, std::sqrt(DistSqVec3(Before[I], After[I])));
        Farthest = std::max(Farthest, std::hypot(After[I][0] - SampleBannerAt[0], After[I][1] - SampleBannerAt[1], After[I][2] - SampleBannerAt[2]));
    }
    std::printf("the banner's points moved up to %.1f in a second; the farthest is %.1f from the pole's top\n", Moved, Farthest);
    EXPECT_GT(Moved, 2.0f) << "the breeze moves the banner";
    // Whether it stays whole is held apart (BannerStaysWholeInTheBreeze); the figure is printed above.
    EXPECT_TRUE(Lit(Later));
    EXPECT_GT(Changed(Early, Later), 0.001) << "the picture moves";
}

// The banner in the viewer's breeze stays whole: no point further from the pole's top than half
// again its diagonal. (The simulation thread could take the banner before its mesh compiled, and
// it then stepped without constraints: 6351 units from the pole within three seconds.)
TEST_F(ContentViewerPhysics, TheBannerStaysWholeInTheBreeze) {
    P3DNode Banner = Find("banner");
    ASSERT_NE(Banner, nullptr);
    const auto* Cloth = dynamic_cast<const TVCCloth*>(Banner->PhysObj.get());
    ASSERT_NE(Cloth, nullptr);
    Run(3000);
    float Farthest = 0;
    for (const TA3f& P : BannerPoints(*Cloth))
        Farthest = std::max(Farthest, std::hypot(P[0] - SampleBannerAt[0], P[1] - SampleBannerAt[1], P[2] - SampleBannerAt[2]));
    EXPECT_LT(Farthest, 1.5f * std::hypot(SampleBannerWidth, SampleBannerHeight));
}

// Content the test writes with the engine's content writer, a floor slab with a block on it and no
// light, read with a data folder of the test's own: the sample materials and "mirror", one that
// reflects the screen. The viewer gives the renderer what the content asks for and nothing else:
// the elevation map for a slab marked to receive occlusion; bloom and the local reflections that
// read it for a slab that reflects the screen. Either way the viewer's light shows it.
struct TAskCase {
    const char* Name;
    bool ReceivesAO;
    const char* SlabMaterial;
    uint32_t AOMapMode;
    bool Bloom;
};
void PrintTo(const TAskCase& C, std::ostream* Os) { *Os << C.Name; }

class ContentViewerAsks : public ContentViewerReal, public ::testing::WithParamInterface<TAskCase> {
protected:
    std::string DataDir() override {
        const std::string Dir = testing::TempDir() + "lmcview_asks/";
        std::filesystem::create_directories(Dir);
        TPackageWriter Materials;
        for (TSampleEntry& E : SampleMaterials()) Materials.AddEntry(E.Name, std::move(E.Bytes));
        // The sample floor's material, polished: it reflects the screen.
        TMaterialRecord Mirror;
        TMatRecordHead& H = Mirror.Head;
        H.Diffuse = H.Specular = {1, 1, 1, 1};
        H.Emission = {0, 0, 0, 1};
        H.Ambient = 0.5f;
        H.Opacity = 1;
        H.Glossiness = 0.3f;
        H.SpecLevel = 0.2f;
        H.BlendMode = BF_Off;
        H.MatParams = MP_Ambient | MP_Diffuse | MP_Specular;
        H.MatParamsEx = MPX_ScreenReflection;
        H.TexParams = 0x30000;
        H.Requires = 0x13;
        H.PluginBits = 1;
        H.PPDenst = 1;
        Mirror.Maps.push_back(MakeMapChunk(MCT_Diffuse, "uwafloor01d"));
        Materials.AddEntry("mirror", BuildMaterialRecord(Mirror));
        TPackageWriter Resource;
        Resource.AddEntry("materials", Materials.Build());
        EXPECT_TRUE(Resource.Save(Dir + "Resource.lpk"));
        std::filesystem::remove(Dir + "Textures.lpk");
        std::filesystem::create_symlink(MainState().ExeDir + "Textures.lpk", Dir + "Textures.lpk");
        return Dir;
    }
    std::vector<std::string> Content() override {
        TSampleMaterials Mats;
        TMaterial Mirror;
        Mirror.Name = StrToCStr("mirror");
        TMaterial* Slab = std::string(GetParam().SlabMaterial) == "mirror" ? &Mirror : Mats.Get(GetParam().SlabMaterial);
        TScene Scene;
        std::vector<P3DNode> Top;
        auto Floor = MakeBoxMesh("slab", {300, 10, 300}, {0, -10, 0}, Slab);
        if (GetParam().ReceivesAO) Floor->ObjFlag |= OF_ReceivesAO;
        Top.push_back(Scene.AddChild(std::move(Floor)));
        Top.push_back(Scene.AddChild(MakeBoxMesh("block", {40, 80, 40}, {0, 80, 0}, Mats.Get("wood01"))));
        Scene.AppendContent(Top);
        TLMCExporter X;
        X.AssignMemBlock(TMemoryBlock());
        if (!X.WriteSector(Scene)) return {};
        const std::string Path = testing::TempDir() + "lmcview_asks.lmc";
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(X.Memory()), std::streamsize(X.Size()));
        return {Path};
    }
};

TEST_P(ContentViewerAsks, TheRendererGetsTheOcclusionAndBloomTheContentAsksFor) {
    const TAskCase& C = GetParam();
    T3DViewport& V = *Viewer.Task->View;
    auto* R = dynamic_cast<TRenderer*>(V.Scene->Renderer.at(0).get());
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->AOMapMode, C.AOMapMode);
    EXPECT_EQ(R->AOMap != nullptr, C.AOMapMode != 0) << "the frames made the map it asked for";
    EXPECT_EQ(V.View->BloomEnabled, C.Bloom);
    EXPECT_EQ(R->FLocalReflect, C.Bloom);
    EXPECT_NE(Viewer.DefaultLight, nullptr);
    EXPECT_TRUE(Lit(Picture()));
}

INSTANTIATE_TEST_SUITE_P(WrittenContent, ContentViewerAsks,
                         ::testing::Values(TAskCase{"ReceivesOcclusion", true, "+uwa_floor01", 1, false},
                                           TAskCase{"ReflectsTheScreen", false, "mirror", 0, true}),
                         [](const auto& I) { return std::string(I.param.Name); });

// What content asks of the viewer, read from its nodes: its own lights; the ambient-occlusion map
// of a grid level (the light volume) or of geometry marked to receive occlusion (the elevation
// map); bloom for a material that reflects the screen (and not for one that merely glows).
TEST(ContentViewer, ContentAsksForTheViewersLightOcclusionAndBloomByItsNodes) {
    TMaterial Plain, Glowing, Mirror;
    Glowing.Name = StrToCStr("*lamp");   // a part that glows
    Mirror.MatParamsEx = MPX_ScreenReflection;
    struct TCase {
        const char* Name;
        bool Light, ReceivesAO, VoxelLight, Grid;
        TMaterial* Material;
        TContentLighting Want;
    };
    const TCase Cases[] = {
        {"a plain mesh", false, false, false, false, &Plain, {false, 0, false}},
        {"a light under the mesh", true, false, false, false, &Plain, {true, 0, false}},
        {"a mesh that receives occlusion", false, true, false, false, &Plain, {false, 1, false}},
        {"a grid level", false, true, false, true, &Plain, {false, 2, false}},
        {"a voxel light without a grid", false, false, true, false, &Plain, {false, 0, false}},
        {"a glowing material", false, false, false, false, &Glowing, {false, 0, false}},
        {"a screen-reflecting material", false, false, false, false, &Mirror, {false, 0, true}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<std::unique_ptr<T3DNode>> Nodes;
        auto Mesh = std::make_unique<TGeometry>();
        if (C.ReceivesAO) Mesh->ObjFlag |= OF_ReceivesAO;
        auto Part = std::make_shared<TSubObject>();
        Part->Material = C.Material;
        AddMaterialRef(C.Material);
        Mesh->SubObj.push_back(Part);
        if (C.Light) Mesh->AddChild(std::make_unique<TLightSource>());
        Nodes.push_back(std::move(Mesh));
        if (C.VoxelLight) Nodes.push_back(std::make_unique<TVoxelLight>());
        const TContentLighting Got = ContentLighting(Nodes, C.Grid);
        EXPECT_EQ(Got.HasLights, C.Want.HasLights);
        EXPECT_EQ(Got.AOMapMode, C.Want.AOMapMode);
        EXPECT_EQ(Got.Bloom, C.Want.Bloom);
    }
}

}  // namespace
