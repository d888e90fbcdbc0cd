// Camera navigation on a viewport of the headless GUI: the fixed 17 ms steps on the game clock
// (the step count after a long gap), a camera at rest staying at rest, the wheel in orbit and follow
// mode, the zoom drag reaching the drawn distance, a shake without a direction, and the focus point
// pushed out of a wall it flies into, the follow camera rising over a wall that hides its object,
// the geometry that hides or roofs over the followed object marked for fading, and click mode: a
// click flying the camera square onto the clicked surface, a drag on a node orbiting it; and the
// rotate drag holding the pointer, through the window layer, in the rows where the pitch is allowed.
#include "render/views/LM_Navigation.h"

#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Picking.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_GUIFixture.h"
#include "support/LM_ScopedOverride.h"
#include "gui/support/LM_PointerDesk.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "core/maths/LM_Random.h"
#include "core/window/LM_OS_Functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

float Dist(const TA3f& A, const TA3f& B) {
    const float X = A[0] - B[0], Y = A[1] - B[1], Z = A[2] - B[2];
    return std::sqrt(X * X + Y * Y + Z * Z);
}

// A wall of two triangles in the plane z = 0, 1000 wide and high, that collides (or another quad).
std::unique_ptr<TMesh> Wall(const std::vector<TA3f>& Pos = {{-500, -500, 0}, {500, -500, 0}, {500, 500, 0}, {-500, 500, 0}}) {
    const std::vector<TA3i> Tri{{0, 1, 2}, {0, 2, 3}};
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr("Wall");
    M->ObjFlag &= ~OF_CornerMaps;
    M->ObjFlag |= 0x200000;
    M->VrtMap.Assign({{VM_PositionMap, std::vector<int32_t>{0, 1, 2, 3}}});
    M->VrtMaps = 0;
    TVertexData S;
    S.DatFlg = VD_FormF3 | VD_Positions;
    S.MapFlg = VM_PositionMap;
    S.Allocate(4);
    std::memcpy(S.Data.get(), Pos.data(), Pos.size() * sizeof(TA3f));
    M->VrtDat.Assign({S});
    M->VrtDats = 0;
    M->CmpVrts = 4;
    M->FcInd.Assign(Tri);
    M->Faces = 1;
    auto Part = std::make_shared<TSubObject>();
    Part->FRng = {0, 1};
    Part->VRng = {0, 3};
    M->SubObj.push_back(Part);
    EXPECT_TRUE(M->BuildColFaces());
    M->RExt = 708;   // its bounds, as the content reader would give them
    M->CBExt = {500, 500, 0};
    return M;
}

class Navigation : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        MainState().GameTime = 5000;
        Viewport = new T3DViewport(nullptr);
        auto S = std::make_unique<TScene>();
        Scene = S.get();
        Viewport->SetScene(S.release());
        Viewport->Camera->Updatematrices();
        Viewport->Camera->Target->Updatematrices();
    }
    // Orbit around the origin at the camera's distance, with wheel zoom.
    TNavCameraControl& Attach(const TNavigationParams& P) {
        Nav = new TNavCameraControl;
        Nav->Attach(*Viewport, P);
        return *Nav;
    }
    // The frame as the scene's validation runs it, Ms of game time after the last.
    void Frame(int32_t Ms) {
        MainState().GameTime += Ms;
        Scene->SceneTime = uint32_t(MainState().GameTime);
        bool Done = true;
        Scene->Validate(Done);
    }
    TA3f CameraPos() const { return Viewport->Camera->WrlMat[3]; }

    T3DViewport* Viewport = nullptr;   // the active task owns it
    TScene* Scene = nullptr;           // the viewport owns it
    TNavCameraControl* Nav = nullptr;  // the viewport's destroy chain frees it
};

TEST_F(Navigation, SetParamsTurnsPerSecondRatesIntoPerStepOnes) {
    TNavCameraControl& N = Attach({NM_Orbit});
    EXPECT_NEAR(N.RotDrag, 0.615f, 0.001f) << "3.94e-13 per second, per step of 17 ms";
    EXPECT_NEAR(N.RotAccl, 280.0f / (NavHz * NavHz), 1e-7f);
    EXPECT_NEAR(N.FlyAccl, 16000.0f / (NavHz * NavHz), 1e-4f);
    EXPECT_FLOAT_EQ(N.FlyDrag, 1.0f) << "no movement drag given";
    EXPECT_FLOAT_EQ(N.MinViewDst, 10.0f);
    EXPECT_FLOAT_EQ(N.MaxViewDst, 10000.0f);
    EXPECT_NEAR(N.Viewing_Dist, Dist(DefaultCameraPos, {0, 0, 0}), 0.01f) << "the camera's own distance";
}

TEST_F(Navigation, StepsFollowTheGameClockAndALongGapIsDropped) {
    TNavCameraControl& N = Attach({NM_Orbit});
    const uint32_t Start = N.UpdateTime;
    struct TCase {
        int32_t GapMs;
        int32_t Steps;
    };
    // A frame catches up with the game clock in 17 ms steps; after a one-second gap it makes 9
    // and drops the rest, as if 153 ms had passed.
    const TCase Cases[] = {{0, 0}, {16, 1}, {1, 0}, {34, 2}, {1000, 9}, {17, 1}};
    uint32_t Expected = Start;
    for (const TCase& C : Cases) {
        Frame(C.GapMs);
        EXPECT_EQ(N.StepsLastFrame, C.Steps) << "gap " << C.GapMs;
        Expected += uint32_t(C.Steps) * NavStepMs;
        if (int32_t(Expected - uint32_t(MainState().GameTime)) < 0) Expected = uint32_t(MainState().GameTime);
        EXPECT_EQ(N.UpdateTime, Expected) << "gap " << C.GapMs;
    }
    EXPECT_GE(int32_t(N.UpdateTime - uint32_t(MainState().GameTime)), 0) << "never behind the clock after a frame";
}

// The cap as the camera shows it: with the forward key held from rest, a frame after a one-second
// gap moves the focus exactly as far as nine frames of 17 ms (153 ms of flight), and less than ten.
TEST_F(Navigation, AOneSecondFrameFliesTheFocusOnlyAsFarAsNineStepsDo) {
    TNavCameraControl& N = Attach({NM_Orbit | NM_Keys | NM_Brake});
    Viewport->Activate(-1);
    // The focus moved by frames of the given lengths with the key held, from rest, braked to rest
    // again after.
    auto Flight = [&](std::initializer_list<int32_t> Frames) {
        const TA3f Start = N.CrPos;
        WindowState().KeyState['W'] = 1;
        for (const int32_t Ms : Frames) Frame(Ms);
        WindowState().KeyState['W'] = 0;
        const float D = Dist(N.CrPos, Start);
        for (int32_t I = 0; I < 60; ++I) Frame(17);
        return D;
    };
    const float Nine = Flight({17, 17, 17, 17, 17, 17, 17, 17, 17});
    const float Ten = Flight({17, 17, 17, 17, 17, 17, 17, 17, 17, 17});
    const float Gap = Flight({1000});
    ASSERT_GT(Nine, 1.0f) << "the key flies the focus";
    ASSERT_GT(Ten, Nine + 0.1f);
    EXPECT_NEAR(Gap, Nine, 1e-3f) << "the one-second frame flies 153 ms";
}

TEST_F(Navigation, ACameraAtRestStaysWhereItWas) {
    const TA3f Before = CameraPos();
    TNavCameraControl& N = Attach({NM_Orbit | NM_WheelZoom});
    for (int32_t I = 0; I < 60; ++I) Frame(17);
    EXPECT_LT(Dist(CameraPos(), Before), 0.05f) << "no key, drag or wheel: the camera keeps its place";
    EXPECT_TRUE(N.Idle);
}

TEST_F(Navigation, TheWheelZoomsTheOrbitInAndOut) {
    TNavCameraControl& N = Attach({NM_Orbit | NM_WheelZoom});
    const float D0 = Dist(CameraPos(), {0, 0, 0});
    Viewport->WheelScroll(120);   // one notch away from the user: closer
    EXPECT_NEAR(N.Tgt_ViewDst, D0 * (1 - 0.24f), 0.01f);
    for (int32_t I = 0; I < 120; ++I) Frame(17);
    EXPECT_NEAR(Dist(CameraPos(), {0, 0, 0}), D0 * 0.76f, 0.5f) << "the camera followed the wanted distance";
    Viewport->WheelScroll(-120);
    for (int32_t I = 0; I < 120; ++I) Frame(17);
    EXPECT_NEAR(Dist(CameraPos(), {0, 0, 0}), D0 * 0.76f * 1.24f, 0.5f);
}

TEST_F(Navigation, FollowModeWheelStepsThroughFiveDistancesAndZoomsByFieldOfView) {
    TNavigationParams P{NM_Follow | NM_WheelZoom};
    P.ViewDstMin = 200;
    P.ViewDstMax = 2200;
    P.ViewDst = 200;
    TNavCameraControl& N = Attach(P);
    EXPECT_FLOAT_EQ(N.Tgt_ViewDst, 200.0f);
    const float Out[] = {600, 1000, 1400, 1800, 2200, 2200};
    for (float Want : Out) {
        Viewport->WheelScroll(-120);
        EXPECT_FLOAT_EQ(N.Tgt_ViewDst, Want);
    }
    EXPECT_NEAR(N.IsoPitch, 0.8f + 1200 * 0.000125f, 1e-6f);
    for (int32_t I = 0; I < 300; ++I) Frame(17);
    EXPECT_NEAR(Dist(CameraPos(), Viewport->Camera->Target->WrlMat[3]), 2200.0f, 0.5f) << "the camera stays at the largest distance";
    const float WideFoV = Viewport->Camera->FoV;
    const float In[] = {1800, 1400, 1000, 600, 200, 200};
    for (float Want : In) {
        Viewport->WheelScroll(120);
        EXPECT_FLOAT_EQ(N.Tgt_ViewDst, Want);
    }
    for (int32_t I = 0; I < 300; ++I) Frame(17);
    EXPECT_NEAR(Dist(CameraPos(), Viewport->Camera->Target->WrlMat[3]), 2200.0f, 0.5f);
    EXPECT_LT(Viewport->Camera->FoV, WideFoV) << "zooming in narrows the field of view";
}

TEST_F(Navigation, AZoomDragMovesTheDrawnDistance) {
    TNavCameraControl& N = Attach({NM_Orbit});
    const float D0 = Dist(CameraPos(), {0, 0, 0});
    // Ctrl + right press on the viewport's body starts the zoom drag.
    const int32_t I = Viewport->TriggeredCursorAction(BST_Press | MOD_Control | MB_Right);
    ASSERT_GE(I, 0);
    TCursor Cursor;
    Cursor.CapX = 100;
    Cursor.CapY = 100;
    int32_t R = 0;
    TCursorUpdateProc Update;
    Viewport->CursorAction[size_t(I)].Action.Code(Viewport->CursorAction[size_t(I)].Action.Obj, Cursor, R, Update);
    EXPECT_EQ(R & 5, 5) << "the drag takes the capture";
    ASSERT_TRUE(Update);
    Cursor.X = 100;
    Cursor.Y = 300;   // dragged 200 rows down: further away
    EXPECT_EQ(Update(Cursor, 0), 3);
    Update(Cursor, 128);
    for (int32_t K = 0; K < 200; ++K) Frame(17);
    EXPECT_GT(Dist(CameraPos(), {0, 0, 0}), D0 + 100) << "the drag's distance reached the camera";
    EXPECT_NEAR(Dist(CameraPos(), {0, 0, 0}), N.Tgt_ViewDst, 0.5f);
}

TEST_F(Navigation, TheForwardKeyMovesTheFocusAlongTheViewAndBrakingStopsIt) {
    TNavCameraControl& N = Attach({NM_Orbit | NM_Keys | NM_Brake});
    Viewport->Activate(-1);   // the viewport's body has the keyboard
    ASSERT_EQ(Viewport->FocusCode, -1);
    const TA3f Start = N.CrPos;
    const TA3f Look{-Viewport->Camera->WrlMat[2][0], -Viewport->Camera->WrlMat[2][1], -Viewport->Camera->WrlMat[2][2]};
    WindowState().KeyState['W'] = 1;   // bound to "Forward" (its scan code) by default
    for (int32_t I = 0; I < 30; ++I) Frame(17);
    WindowState().KeyState['W'] = 0;
    const TA3f Moved{N.CrPos[0] - Start[0], N.CrPos[1] - Start[1], N.CrPos[2] - Start[2]};
    const float Along = Moved[0] * Look[0] + Moved[1] * Look[1] + Moved[2] * Look[2];
    EXPECT_GT(Along, 50.0f) << "the focus went the way the camera looks";
    EXPECT_NEAR(Along, Dist(N.CrPos, Start), 1.0f) << "and nowhere else";
    for (int32_t I = 0; I < 30; ++I) Frame(17);
    const TA3f Stopped = N.CrPos;
    Frame(17);
    EXPECT_EQ(N.CrPos, Stopped) << "without the key the movement brakes to a stop";
}

TEST_F(Navigation, AShakeWithoutADirectionShakesSideways) {
    TNavCameraControl& N = Attach({NM_Orbit});
    SetViewRandomSeed(7);
    SetRandomSeed(99);
    const TA3f X = Viewport->Camera->WrlMat[0];
    N.Shake({0, 0, 0}, 10);
    EXPECT_EQ(RandomSeed(), 99u) << "a shake draws nothing from the simulation's sequence";
    const float Along = std::fabs(N.CrShk[0] * X[0] + N.CrShk[1] * X[1] + N.CrShk[2] * X[2]);
    EXPECT_NEAR(std::sqrt(N.CrShk[0] * N.CrShk[0] + N.CrShk[1] * N.CrShk[1] + N.CrShk[2] * N.CrShk[2]), 10.0f, 1e-3f);
    EXPECT_GT(Along, 1.0f) << "mostly along the camera's x axis";
    const TA3f Before = CameraPos();
    Frame(17);
    EXPECT_GT(Dist(CameraPos(), Before), 1.0f) << "the camera moved with the shake";
    for (int32_t I = 0; I < 400; ++I) Frame(17);
    EXPECT_EQ(N.CrShk, (TA3f{0, 0, 0})) << "the shake died down";
}

TEST_F(Navigation, TheFocusFlyingIntoAWallIsPushedOutOfIt) {
    P3DNode W = Scene->AddChild(Wall());
    W->Updatematrices();
    const P3DNode Top[] = {W};
    Scene->AppendContent(Top);
    Frame(17);
    ASSERT_EQ(W->NodeFlag & 0x89, 0x89u) << "the wall is placed geometry of the scene";
    for (bool Push : {false, true}) {
        TNavigationParams P{NM_Orbit | (Push ? NM_PushOut : 0u)};
        TNavCameraControl& N = Attach(P);
        N.SetTransform({0, 100, 300}, {0, 0, 1}, 400);
        N.TgtPos = {0, 100, 5};
        N.TargetMode = 1;
        float Nearest = 1e9f;
        for (int32_t I = 0; I < 300; ++I) {
            Frame(17);
            Nearest = std::min(Nearest, N.CrPos[2]);
        }
        if (Push)
            EXPECT_GE(Nearest, NavPushOutRadius - 0.01f) << "the focus keeps 30 from the wall";
        else
            EXPECT_LT(Nearest, 10.0f) << "without the push-out bit the focus reaches its target";
        N.Disable();
    }
}

// Click mode over a wall in the plane z = 0, seen from the front and to the side.
class ClickNavigation : public Navigation {
protected:
    TNavCameraControl& Click() {
        Viewport->SetSize(400, 300);
        W = Scene->AddChild(Wall());
        W->Updatematrices();
        const P3DNode Top[] = {W};
        Scene->AppendContent(Top);
        TNavCameraControl& N = Attach({NM_ClickMode});
        const float L = std::sqrt(300.0f * 300 + 100 * 100 + 1000 * 1000);
        N.SetTransform({300, 100, 1000}, {300 / L, 100 / L, 1000 / L}, 1000);
        for (int32_t I = 0; I < 5; ++I) Frame(17);
        return N;
    }
    // Presses at the client pixel (X, Y) of the view as the cursor does, with the button state State.
    int32_t Press(uint32_t State, int32_t X, int32_t Y, TCursor& Cursor) {
        const TA2i Off = Viewport->ViewToClient(0, 0);
        Cursor.X = Cursor.CapX = X - Off[0];
        Cursor.Y = Cursor.CapY = Y - Off[1];
        Viewport->HitCode = HC_Body;
        return Viewport->CursorActivate(Cursor, State);
    }
    TA3f Centre() const { return {Viewport->ViewSize[0] / 2.0f, Viewport->ViewSize[1] / 2.0f, 0}; }
    P3DNode W = nullptr;
};

TEST_F(ClickNavigation, AClickFliesTheCameraSquareOntoTheClickedSurface) {
    TNavCameraControl& N = Click();
    ASSERT_GT(Viewport->ViewSize[0], 100);
    TCursor Cursor;
    const TA3f C = Centre();
    EXPECT_EQ(Press(BST_Click | MB_Left, int32_t(C[0]), int32_t(C[1]), Cursor) & 1, 1);
    EXPECT_EQ(N.TargetMode, 3);
    EXPECT_NEAR(N.ViewTarget[2], 0.0f, 0.01f) << "the clicked point lies on the wall";
    for (int32_t I = 0; I < 400; ++I) Frame(17);
    const TA3f Want = {N.ViewTarget[0], N.ViewTarget[1], 1000};
    EXPECT_LT(Dist(CameraPos(), Want), 5.0f) << "the camera stands in front of the clicked point";
    const TA3f Z = Viewport->Camera->WrlMat[2];
    EXPECT_GT(Z[2], 0.999f) << "and looks square onto the wall";
}

TEST_F(ClickNavigation, AReviewCanRefuseTheClickedNodeOrHandTheClickToAnotherAction) {
    TNavCameraControl& N = Click();
    const TA3f C = Centre();
    struct THandOver {
        static void Run(void* Obj, TCursor&, int32_t& R, TCursorUpdateProc&) {
            ++*static_cast<int32_t*>(Obj);
            R |= 4;
        }
    };
    int32_t Ran = 0;
    for (bool Refuse : {true, false}) {
        std::vector<int32_t> Modes;
        N.ReviewSelection = [&](int32_t Mode, TViewportPick& Pick, TCursorActionProc& Action) {
            Modes.push_back(Mode);
            EXPECT_EQ(Pick.HitNode, W);
            if (Refuse)
                Pick.HitNode = nullptr;
            else
                Action = {THandOver::Run, &Ran};
        };
        TCursor Cursor;
        const int32_t R = Press(BST_Click | MB_Left, int32_t(C[0]), int32_t(C[1]), Cursor);
        EXPECT_EQ(Modes, std::vector<int32_t>{1});
        EXPECT_NE(N.TargetMode, 3) << "the camera stays";
        EXPECT_EQ(Ran, Refuse ? 0 : 1);
        EXPECT_EQ(R & 4, Refuse ? 0 : 4) << "the handed-over action answered";
    }
}

TEST_F(ClickNavigation, ADragOnAnOrbitableNodeOrbitsItAndBesideItTurnsTheCamera) {
    TNavCameraControl& N = Click();
    const TA3f C = Centre();
    for (bool Orbitable : {false, true}) {
        W->NodeFlag = Orbitable ? (W->NodeFlag | 0x80000) : (W->NodeFlag & ~0x80000u);
        N.TargetMode = 0;
        TCursor Cursor;
        const int32_t R = Press(BST_DragStart | MB_Left, int32_t(C[0]), int32_t(C[1]), Cursor);
        EXPECT_EQ(R & 5, 5) << "either drag takes the capture";
        if (!Orbitable) {
            EXPECT_EQ(N.TargetMode, 0) << "a turning drag, not an orbit";
            Viewport->CursorDeactivate(Cursor, 0);
            continue;
        }
        EXPECT_EQ(N.TargetMode, 3);
        EXPECT_FLOAT_EQ(N.StDst, W->CBExt[0] + N.Viewing_Dist);
        // Dragging right by 400 pixels swings the camera half a radian about the wall's centre.
        Cursor.X += 400;
        Viewport->CursorMove(Cursor, Cursor.X, Cursor.Y);
        const float Yaw = std::atan2(300.0f, 1000.0f) - 0.5f;
        EXPECT_NEAR(N.TgtPos[0], N.StDst * std::sin(Yaw), 1.0f);
        EXPECT_NEAR(N.TgtPos[2], N.StDst * std::cos(Yaw), 1.0f);
        Viewport->CursorDeactivate(Cursor, 0);
        for (int32_t I = 0; I < 400; ++I) Frame(17);
        EXPECT_LT(Dist(CameraPos(), N.TgtPos), 5.0f) << "the camera flew round";
    }
}

// A followed object behind a wall, seen from a follow camera looking down at it from +z.
class FollowNavigation : public Navigation {
protected:
    TNavCameraControl& Follow() {
        Object = Scene->AddChild(std::make_unique<T3DNode>());
        Object->Updatematrices();
        TNavigationParams P{NM_Follow};
        P.ViewDstMin = 200;
        P.ViewDstMax = 2200;
        P.ViewDst = 1000;
        TNavCameraControl& N = Attach(P);
        N.SetTransform({0, 0, 0}, Normalised({0, 0.5f, 0.866f}), 1000);
        N.TgtObj = Object;
        return N;
    }
    P3DNode Place(std::unique_ptr<TMesh> M, uint32_t Flags, const TA3f& At) {
        M->ObjFlag |= Flags;
        M->LclMat[3] = At;
        P3DNode Node = Scene->AddChild(std::move(M));
        Node->Updatematrices();
        return Node;
    }
    static TA3f Normalised(TA3f V) {
        const float L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
        return {V[0] / L, V[1] / L, V[2] / L};
    }
    P3DNode Object = nullptr;   // the scene owns it
};

TEST_F(FollowNavigation, AWallHidingTheObjectLiftsThePitchUntilTwentyStepsAfterTheViewIsClear) {
    const P3DNode W = Place(Wall(), 0x10200000, {0, 0, 300});
    const P3DNode Top[] = {W};
    Scene->AppendContent(Top);
    Frame(17);
    TNavCameraControl& N = Follow();
    Frame(17);
    EXPECT_TRUE(N.Obstructed);
    EXPECT_FLOAT_EQ(N.CPitchOfs, -0.4f) << "the wanted offset drops at once";
    for (int32_t I = 0; I < 30; ++I) Frame(17);
    EXPECT_FLOAT_EQ(N.CPitchOfs, -0.4f) << "a lasting obstruction does not lift further";
    EXPECT_LT(N.FPitchOfs, -0.1f) << "the applied offset follows the wanted one";
    // The object walks out from behind the wall: the offset holds for 20 more steps, then returns.
    Object->LclMat[3] = {3000, 0, 0};
    Object->Updatematrices();
    int32_t Steps = 0;
    while (N.CPitchOfs < 0 && Steps < 100) {
        Frame(17);
        ++Steps;
    }
    EXPECT_EQ(Steps, 20);
    EXPECT_FALSE(N.Obstructed);
    for (int32_t I = 0; I < 400; ++I) Frame(17);
    EXPECT_NEAR(N.FPitchOfs, 0.0f, 0.01f) << "the camera sinks back";
    N.TgtObj = nullptr;
}

TEST_F(FollowNavigation, GeometryHidingOrRoofingTheObjectIsMarkedToFade) {
    const std::vector<TA3f> Flat{{-500, 0, -500}, {500, 0, -500}, {500, 0, 500}, {-500, 0, 500}};
    struct TCase {
        const char* What;
        uint32_t Class;
        bool Roof;
        TA3f At;
        bool Fades;
    };
    const TCase Cases[] = {
        {"a roof over the object", 6, true, {0, 600, 0}, true},
        {"a roof beside the object", 6, true, {3000, 600, 0}, false},
        {"a roofing class ignores a wall in sight", 6, false, {0, 0, 500}, false},
        {"a wall between camera and object", 2, false, {0, 0, 500}, true},
        {"a wall behind the object", 2, false, {0, 0, -1500}, false},
        {"bounds between camera and object", 3, false, {0, 0, 500}, true},
        {"bounds behind the object", 3, false, {0, 0, -1500}, false},
        {"another class in sight", 7, false, {0, 0, 500}, false},
    };
    std::vector<P3DNode> Nodes;
    for (const TCase& C : Cases) {
        Nodes.push_back(Place(C.Roof ? Wall(Flat) : Wall(), C.Class << 28, C.At));
        // A stale mark must be cleared where nothing hides the object.
        static_cast<TGeometry*>(Nodes.back())->GeomState |= GS_FadeOut;
    }
    Scene->AppendContent(Nodes);
    Frame(17);
    TNavCameraControl& N = Follow();
    Frame(17);
    for (size_t I = 0; I < std::size(Cases); ++I) {
        const auto* G = static_cast<TGeometry*>(Nodes[I]);
        ASSERT_EQ(G->NodeFlag & 0x89, 0x89u) << Cases[I].What;
        EXPECT_EQ((G->GeomState & GS_FadeOut) != 0, Cases[I].Fades) << Cases[I].What;
    }
    N.TgtObj = nullptr;
}

}  // namespace

// The rotate drag driven through the window layer: the pointer on a desk that keeps the clip it is
// asked for, the right button pressed and moved on the viewport's body.
class NavigationOnTheDesk : public TDeskGUITest {
protected:
    void SetUp() override {
        TDeskGUITest::SetUp();
        WindowState().ScreenSize = {800, 600};
        MainState().GameTime = 5000;
        Viewport = new T3DViewport(GUIState().GUIRootTask);
        Viewport->Px = 100;
        Viewport->Py = 80;
        Viewport->Wdt = 500;
        Viewport->Hgt = 400;
        Viewport->Open();
        Viewport->SetScene(new TScene());
        Viewport->Camera->Updatematrices();
        Viewport->Camera->Target->Updatematrices();
    }
    void MoveTo(TA2i P) {
        Desk.Pointer = P;
        ::Host().CursorUpdate(0);
    }
    void Post(uint32_t Msg, uintptr_t W) {
        PlatPostMessage(Msg, W, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
        Dispatch();
    }
    TScopedOverride<TA2i> ScreenSize{WindowState().ScreenSize};   // given back after each test
    T3DViewport* Viewport = nullptr;   // the root task owns it
};

TEST_F(NavigationOnTheDesk, ARotateDragHoldsThePointerInTheRowsWhereThePitchStaysWithinItsLimits) {
    struct TCase {
        const char* Name;
        float PitchMin, PitchMax, RotSpd;
    };
    const TCase Cases[] = {
        // Turning fast enough that the whole band lies on the desk.
        {"the default limits", 0, 0, 4},
        {"uneven limits, turning faster", -0.4f, 1.1f, 5},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto* N = new TNavCameraControl;   // the viewport's destroy chain frees it
        N->Attach(*Viewport, {NM_Orbit, 0, 0, C.RotSpd, C.PitchMin, C.PitchMax});
        const float K = NavMouseRot * N->MRotSpd;
        const TA2i Press = Client(Viewport, 200, 150);
        MoveTo(Press);
        Post(WM_RBUTTONDOWN, MK_RBUTTON);
        EXPECT_FALSE(Desk.Clip) << "a press alone confines nothing";
        MoveTo({Press[0] + 20, Press[1]});   // past the drag threshold: the drag starts here
        ASSERT_EQ(GUICursor.CaptureObj, Viewport) << "the drag took the capture";
        ASSERT_TRUE(Desk.Clip) << "the drag confines the pointer";
        ASSERT_TRUE(WindowState().ClipActive);
        const TRect Band = *Desk.Clip;
        const TRect& Asked = WindowState().ClipRect;
        EXPECT_TRUE(Band.L == Asked.L && Band.T == Asked.T && Band.R == Asked.R && Band.B == Asked.B)
            << "the band lies on the desk as asked for";
        EXPECT_EQ(Band.L, 1) << "sideways the pointer runs to the screen's edges and wraps on";
        EXPECT_EQ(Band.R, WindowState().ScreenSize[0] - 1);
        EXPECT_LT(Band.T, Press[1]);
        EXPECT_GT(Band.B, Press[1]);
        // On the band's top and bottom rows the pitch stands at its two limits (within a row).
        MoveTo({Press[0], Band.T});
        EXPECT_NEAR(N->tPitch, -N->MinPitch, K);
        MoveTo({Press[0], Band.B});
        EXPECT_NEAR(N->tPitch, -N->MaxPitch, K);
        MoveTo(Press);   // back where it started: the next case starts from the same pitch
        EXPECT_NEAR(N->tPitch, N->stPitch, K);
        Post(WM_RBUTTONUP, 0);
        EXPECT_FALSE(Desk.Clip) << "the release frees the pointer";
        EXPECT_FALSE(WindowState().ClipActive);
        EXPECT_EQ(GUICursor.CaptureObj, nullptr);
        Viewport->OnDestroy();   // the controller leaves; the next case attaches a new one
        Viewport->OnDestroy = nullptr;
    }
}
