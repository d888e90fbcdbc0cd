// The scene task on the headless GUI: the capped time step (through the task's own frame run,
// with the game clock the frame step keeps), scene validation errors reported, the navigation
// modes, opening a scene viewport, content read from a package entry by its extension's reader,
// and the count of maximised viewports, which the frame step reads to skip the desktop's clear.
#include "render/views/LM_SceneEditor.h"

#include "render/views/LM_GUI_3DViewport.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/content/LM_ContentFormats.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"
#include "support/LM_GUIFixture.h"
#include "support/LM_ScopedOverride.h"
#include "core/data/LM_DataManager.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "gui/controls/LM_GUI_Taskbar.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

uint32_t FakeNow = 0;

// A library of entries held in memory.
class TMemLibrary : public TDataLibrary {
public:
    void Put(const char* Name, std::vector<uint8_t> Bytes) {
        int32_t H = 0;
        AddEntry(StrToCStr(Name), H);
        Data[CStrToPChar(Entry[size_t(H)].Name)] = std::move(Bytes);
    }
    bool GetEntryData(int32_t Index, TMemoryBlock& Block) override {
        if (!ValidIndex(Index)) return false;
        const auto& B = Data[CStrToPChar(Entry[size_t(Index)].Name)];
        Block.Resize(B.size());
        if (!B.empty()) std::memcpy(Block.Memory(), B.data(), B.size());
        return true;
    }
    bool Update() override { return true; }
    std::map<std::string, std::vector<uint8_t>> Data;
};

class SceneTask : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ResetSceneTaskState();
        InitialiseAppTasks();
        InitialiseSceneTask();
        MainState().GameTime = 10000;
    }
    void TearDown() override {
        FinaliseSceneTask();
        FinaliseAppTasks();
        ResetSceneTaskState();
        TGUITest::TearDown();
    }
    // Opens a scene viewport without bloom or simulation; the game clock then runs on by Ms.
    TSceneTaskInt* Open(const TNavigationParams* Nav = nullptr) {
        TSceneViewOptions O;
        O.NavParams = Nav;
        O.EnableBloom = false;
        O.Maximise = false;
        return OpenSceneViewport(std::make_unique<TScene>(), &O);
    }
    // One run of the task, as the frame step makes it: its flags moved to CValidateFlg first.
    static void Run(TSceneTaskInt& I, int32_t Ms) {
        MainState().GameTime += Ms;
        I.Task->CValidateFlg = I.Task->ValidateFlg;
        I.Task->ValidateFlg = 0;
        I.Task->Run();
    }
};

TEST_F(SceneTask, TheTimeStepIsCappedAtAThirdOfATenthOfASecond) {
    TSceneTaskInt* I = Open();
    ASSERT_NE(I, nullptr);
    struct TCase {
        int32_t Ms;
        float Delta, Scale;
    };
    const TCase Cases[] = {
        {100, 33.333332f, 1.0f / 3.0f},
        {33, 33.0f, 1.0f},
        {34, 33.333332f, 33.333333f / 34.0f},
        {16, 16.0f, 1.0f},
    };
    for (const TCase& C : Cases) {
        const float Before = I->Scene->TimeDelta;
        Run(*I, C.Ms);
        EXPECT_FLOAT_EQ(I->Scene->TimeDelta, C.Delta) << C.Ms << " ms";
        EXPECT_FLOAT_EQ(I->Scene->DeltaScale, C.Scale) << C.Ms << " ms";
        EXPECT_FLOAT_EQ(I->Scene->LastDelta, Before);
        EXPECT_EQ(I->Scene->SceneTime, uint32_t(MainState().GameTime));
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(MaxSceneStep), 0x42055555u);
}

TEST_F(SceneTask, PausedTimeDoesNotCountAndADisabledTaskChangesNothing) {
    TSceneTaskInt* I = Open();
    Run(*I, 20);
    // The frame step stands the game clock still while paused: 5 s of wall time add nothing.
    TFrameClock Fake{[]() -> uint32_t { return FakeNow; }, [](uint32_t) {}};
    SetFrameClock(Fake);
    TScopedOverride Running(MainState().GLRunning, true);   // the frame step runs only with a context; this one draws nothing
    FakeNow = uint32_t(MainState().FrameTime);
    ++MainState().PauseCount;
    FakeNow += 5000;
    FrameStep();
    --MainState().PauseCount;
    FakeNow += 25;
    const int32_t Game = MainState().GameTime;
    FrameStep();
    SetFrameClock({nullptr, nullptr});
    EXPECT_EQ(MainState().GameTime - Game, 25);
    // The frame step ran the task itself: its step is the unpaused time, not the wall time.
    EXPECT_FLOAT_EQ(I->Scene->TimeDelta, 25.0f);
    EXPECT_FLOAT_EQ(I->Scene->DeltaScale, 1.0f);

    I->Disabled = true;
    const float Delta = I->Scene->TimeDelta;
    const int64_t Last = I->LastRunTime;
    Run(*I, 500);
    EXPECT_FLOAT_EQ(I->Scene->TimeDelta, Delta);
    EXPECT_EQ(I->LastRunTime, Last);
    I->Disabled = false;
    Run(*I, 10);
    EXPECT_FLOAT_EQ(I->Scene->TimeDelta, MaxSceneStep) << "the first run after re-enabling sees the long step, capped";
}

TEST_F(SceneTask, SupersamplingPutsTheSceneTimeHalfAStepBack) {
    TSceneTaskInt* I = Open();
    I->View->MSMode = 3;
    Run(*I, 100);
    EXPECT_EQ(I->Scene->SceneTime, uint32_t(MainState().GameTime - 17)) << "half of the capped 33.3 ms, rounded";
    I->View->MSMode = 0;
}

TEST_F(SceneTask, AValidationThatThrowsIsReportedAndTheFrameGoesOn) {
    TSceneTaskInt* I = Open();
    // Not a standard exception: the scene's own guard lets it through to the task's.
    I->Scene->BeforeValidate = [](TScene&) { throw 42; };
    Caught.clear();
    Run(*I, 20);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, MK_Error);
    EXPECT_EQ(Caught[0].Caption, "Error");
    EXPECT_EQ(Caught[0].Text, "Unknown error validating scene.");
    EXPECT_FLOAT_EQ(I->Scene->TimeDelta, 20.0f);
}

TEST_F(SceneTask, OpeningAViewportWithoutOptionsPlacesItMaximisedWithBloomAndNoController) {
    TSceneTaskInt* I = OpenSceneViewport(std::make_unique<TScene>(), nullptr);
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I);
    EXPECT_EQ(I->View->Wdt > 0, true);
    EXPECT_TRUE(I->View->State & FST_Maximised);
    ASSERT_TRUE(I->View->StoreState);
    EXPECT_EQ((*I->View->StoreState)[0], 100);
    EXPECT_EQ((*I->View->StoreState)[1], 100);
    EXPECT_EQ((*I->View->StoreState)[2], 800);
    EXPECT_EQ((*I->View->StoreState)[3], 600);
    EXPECT_EQ(I->NavCtrl, nullptr);
    EXPECT_EQ(I->DfltNavParams.Mode, DefaultNavParams.Mode);
    EXPECT_EQ(I->Scene->NavMode, 0u);
    EXPECT_EQ(SceneTaskState().MaximisedViewports, 1);
    I->View->Restore();
    EXPECT_EQ(SceneTaskState().MaximisedViewports, 0);
    I->View->SetVisiblen(false);
    EXPECT_EQ(SceneTaskState().MaximisedViewports, 0) << "hiding a viewport that is not maximised counts nothing";
}

// The desktop's background clear as the frame step draws it: counted by its colour, so the
// viewport's own clears of its picture do not count.
int32_t DesktopClears = 0;
void CountDesktopClear(GLclampf R, GLclampf G, GLclampf B, GLclampf) {
    if (R == 0.12f && G == 0.12f && B == 0.15f) ++DesktopClears;
}
void IgnoreClear(GLbitfield) {}

TEST_F(SceneTask, WhileAViewportIsMaximisedTheFrameStepSkipsTheDesktopsClear) {
    TScopedOverride ClearColour(MainState().ClearColour, {0.12f, 0.12f, 0.15f});
    TScopedOverride ClearColor(GL.ClearColor, CountDesktopClear);
    TScopedOverride Clear(GL.Clear, IgnoreClear);
    TScopedOverride Running(MainState().GLRunning, true);   // the frame step draws only with a context; this one records the clear
    TSceneTaskInt* I = nullptr;
    static TGUITask* Own = nullptr;   // the task of a viewport opened without a scene task
    struct TStep {
        const char* Name;
        void (*Do)(TSceneTaskInt*& I);
        int32_t Clears;
    };
    const TStep Steps[] = {
        {"no viewport", [](TSceneTaskInt*&) {}, 1},
        {"a viewport opened maximised", [](TSceneTaskInt*& I) { I = OpenSceneViewport(std::make_unique<TScene>(), nullptr); }, 0},
        {"restored", [](TSceneTaskInt*& I) { I->View->Restore(); }, 1},
        {"maximised again", [](TSceneTaskInt*& I) { I->View->Maximise(); }, 0},
        {"closed while maximised", [](TSceneTaskInt*& I) {
             I->Task->Close(nullptr);
             FreeClosedForms();
             I = nullptr;
         }, 1},
        {"a viewport of a task of its own, maximised", [](TSceneTaskInt*&) {
             Own = NewTask();
             auto* V = new T3DViewport(Own);
             V->Open();
             V->Maximise();
         }, 0},
        {"and its task closed while maximised", [](TSceneTaskInt*&) {
             Own->Close(nullptr);
             FreeClosedForms();
         }, 1},
    };
    for (const TStep& S : Steps) {
        S.Do(I);
        DesktopClears = 0;
        RequestRedraw();
        FrameStep();
        EXPECT_EQ(DesktopClears, S.Clears) << S.Name;
    }
    EXPECT_EQ(MainState().NoClearCount, 0);
}

// An environment that records what the scene task asks of it.
class TRecordingEnv : public TRenderEnvironment {
public:
    void SetSkyEnabled(bool On) override { Sky.push_back(On); }
    void SetSunLightDir(float Altitude, float Azimuth) override { Sun.push_back({Altitude, Azimuth}); }
    bool UpdateAnim() override {
        ++Anims;
        return Changing;
    }
    std::vector<bool> Sky;
    std::vector<TA2f> Sun;
    int32_t Anims = 0;
    bool Changing = false;
};

// A scene whose environment records; Env points at it (the scene owns it).
std::unique_ptr<TScene> SceneWithEnv(TRecordingEnv*& Env) {
    auto S = std::make_unique<TScene>();
    auto E = std::make_unique<TRecordingEnv>();
    Env = E.get();
    S->Environment = Env;
    S->AddPlugin(std::move(E));
    return S;
}

TEST_F(SceneTask, TheEnvironmentFlagsChooseTheSkySizeAndSwitchTheSkyAndTheFogOn) {
    struct TCase {
        uint32_t Flags;
        uint32_t Options;   // from 0x40020: clear-to-fog bit and the small sky
        bool Sky, Fog;
    };
    const TCase Cases[] = {
        {0, 0x40020, false, false},
        {0x40, 0x40040, false, false},
        {0x60, 0x40060, false, false},
        {0x10, 0x40020, true, false},
        {0x10000, 0x40020, false, true},
        {0x20000, 0x40020, false, true},
        {0x70 | 0x30000, 0x40060, true, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Flags);
        TRecordingEnv* Env = nullptr;
        std::unique_ptr<TScene> S = SceneWithEnv(Env);
        Env->Options = 0x40020;
        Env->SunAz = 1.25f;
        TSceneViewOptions O;
        O.EnvFlags = C.Flags;
        O.EnableBloom = O.Maximise = O.Simulate = false;
        TSceneTaskInt* I = OpenSceneViewport(std::move(S), &O);
        ASSERT_NE(I, nullptr);
        EXPECT_EQ(Env->Options, C.Options);
        const std::vector<bool> Sky = C.Sky ? std::vector<bool>{true} : std::vector<bool>{};
        const std::vector<TA2f> Sun = C.Sky ? std::vector<TA2f>{{0.35f, 1.25f}} : std::vector<TA2f>{};
        EXPECT_EQ(Env->Sky, Sky);
        EXPECT_EQ(Env->Sun, Sun) << "the sun raised at its own azimuth";
        EXPECT_EQ(Env->FogMode, C.Fog ? 1u : 0u);
        // The default distances: from 1 % of the range, over 105 % of the horizon's 25000.
        const TA2f Fog = C.Fog ? TA2f{262.5f, 26512.5f} : TA2f{0, 1};
        EXPECT_NEAR(Env->FFogDens[0], Fog[0], 0.01f);
        EXPECT_NEAR(Env->FFogDens[1], Fog[1], 0.01f);
        I->Task->Close(nullptr);
        FreeClosedForms();
    }
}

// The environment is animated once a run; while it still changes the viewport draws a new picture
// and the task asks for the next frame.
TEST_F(SceneTask, AnEnvironmentStillChangingKeepsTheViewportRendering) {
    TRecordingEnv* Env = nullptr;
    TSceneViewOptions O;
    O.EnableBloom = O.Maximise = false;
    TSceneTaskInt* I = OpenSceneViewport(SceneWithEnv(Env), &O);
    ASSERT_NE(I, nullptr);
    for (int32_t K = 0; K < 3; ++K) Run(*I, 20);   // the new scene settles
    for (const bool Changing : {false, true, false}) {
        SCOPED_TRACE(Changing ? "changing" : "at rest");
        Env->Changing = Changing;
        Env->Anims = 0;
        I->View->DoRender = false;
        I->Task->ValidateFlg = 0;
        Run(*I, 20);
        EXPECT_EQ(Env->Anims, 1);
        EXPECT_EQ(I->View->DoRender, Changing);
        EXPECT_EQ(I->Task->ValidateFlg & 0x47, Changing ? 0x47u : 0u);
    }
}

// A viewport without a scene task (a character view) updates its scene per frame from its redraw:
// the step capped and kept in the scene, the scene time half a step back while it supersamples, the
// view made current, a validation that throws reported.
TEST_F(SceneTask, AViewportWithoutATaskUpdatesItsSceneFromItsRedraw) {
    TGUITask* Own = NewTask();
    auto* V = new T3DViewport(Own);   // the task owns it
    auto S = std::make_unique<TScene>();
    TScene* Scene = S.get();
    V->SetScene(S.release());
    V->OnRedraw = [V] { ValidateViewportScene(*V); };
    Scene->LastRunTime = MainState().GameTime;
    struct TCase {
        int32_t Ms, MSMode;
        float Delta, Scale;
        int32_t Back;   // the scene time behind the game time
    };
    const TCase Cases[] = {{20, 0, 20, 1, 0}, {100, 0, 33.333332f, 1.0f / 3.0f, 0}, {100, 3, 33.333332f, 1.0f / 3.0f, 17}, {30, 3, 30, 1, 15}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Ms << " ms, supersampling " << C.MSMode);
        MainState().GameTime += C.Ms;
        V->MSMode = C.MSMode;
        ViewState().CurrentView = nullptr;
        V->OnRedraw();
        EXPECT_FLOAT_EQ(Scene->TimeDelta, C.Delta);
        EXPECT_FLOAT_EQ(Scene->DeltaScale, C.Scale);
        EXPECT_EQ(Scene->LastRunTime, MainState().GameTime);
        EXPECT_EQ(Scene->SceneTime, uint32_t(MainState().GameTime - C.Back));
        EXPECT_EQ(ViewState().CurrentView, V->View.get());
    }
    V->MSMode = 0;
    Scene->BeforeValidate = [](TScene&) { throw 42; };
    Caught.clear();
    MainState().GameTime += 10;
    V->OnRedraw();
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "Unknown error validating scene.");
    EXPECT_FLOAT_EQ(Scene->TimeDelta, 10.0f) << "the step taken before the validation stands";
    Scene->BeforeValidate = nullptr;
    Own->Close(nullptr);
    FreeClosedForms();
}

// A game object leaves its scene with its database entries: a character body's items (the root's
// kind byte 0x1A, whatever its state bits), a scoped object's entries (either of the UID's top two
// bits; a base UID has none), and the node is queued to be freed. A node in no scene only loses its
// entries.
TEST_F(SceneTask, AGameNodeLeavesItsSceneWithItsDatabaseEntries) {
    static std::vector<TPhysicsController*> Bodies;
    static std::vector<uint32_t> Objects;
    Bodies.clear();
    Objects.clear();
    SceneTaskState().Hooks.DeleteCharacterItems = [](TPhysicsController& P) { Bodies.push_back(&P); };
    SceneTaskState().Hooks.RemoveInstanceObj = [](uint32_t UID) { Objects.push_back(UID); };
    struct TCase {
        uint32_t PCFlags;   // 0: no controller
        uint32_t FunctionID;
        bool InScene, Body, Object;
    };
    const TCase Cases[] = {
        {0, 0, true, false, false},
        {0, 0x00001234, true, false, false},
        {0, 0x40000005, true, false, true},
        {0, 0x80000007, true, false, true},
        {0x1A000000, 0, true, true, false},
        {0x1A000301, 0xC0000009, true, true, true},
        {0x1B000000, 0, true, false, false},
        {0x1A000000, 0x40000005, false, true, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.PCFlags << " " << C.FunctionID << (C.InScene ? " in a scene" : " free"));
        Bodies.clear();
        Objects.clear();
        TScene Scene;
        auto Own = std::make_unique<T3DNode>();
        T3DNode* N = Own.get();
        if (C.InScene) N = Scene.AddChild(std::move(Own));
        if (C.PCFlags) {
            N->PhysObj = std::make_unique<TPhysicsController>();
            N->PhysObj->PCFlags = C.PCFlags;
        }
        N->FunctionID = C.FunctionID;
        ASSERT_EQ(N->Sector != nullptr && N->Sector->Scene == &Scene, C.InScene);
        RemoveGameNode(*N);
        EXPECT_EQ(Bodies, C.Body ? std::vector<TPhysicsController*>{N->PhysObj.get()} : std::vector<TPhysicsController*>{});
        EXPECT_EQ(Objects, C.Object ? std::vector<uint32_t>{C.FunctionID} : std::vector<uint32_t>{});
        EXPECT_EQ(Scene.PendingRemovals(), C.InScene ? 1u : 0u);
        if (C.InScene) {
            bool Done = true;
            Scene.Validate(Done);
            EXPECT_TRUE(Scene.ChildList().empty()) << "the node is gone from the scene";
        }
    }
}

// Content units register their tools at start-up; the registry keeps them in order until the
// unit's end releases them.
TEST_F(SceneTask, SceneToolsAreKeptInOrderUntilTheEnd) {
    EXPECT_TRUE(SceneTaskState().SceneTools.empty());
    static int32_t Ran = 0;
    RegisterSceneTool({"Mesh tools", [] { ++Ran; }, {0x02, 'M'}});
    RegisterSceneTool({"Other", nullptr, {}});
    const std::vector<TSceneTool>& T = SceneTaskState().SceneTools;
    ASSERT_EQ(T.size(), 2u);
    EXPECT_EQ(T[0].Caption, "Mesh tools");
    EXPECT_EQ(T[0].ShortCut, (TA2b{0x02, 'M'}));
    EXPECT_EQ(T[1].Caption, "Other");
    T[0].Action();
    EXPECT_EQ(Ran, 1);
    FinaliseSceneTask();
    EXPECT_TRUE(SceneTaskState().SceneTools.empty());
    InitialiseSceneTask();
}

TEST_F(SceneTask, NavigationModesMakeReparameteriseAndLeaveTheController) {
    TSceneTaskInt* I = Open();
    int32_t Fired = 0;
    I->Scene->OnSetNavMode.Add({[](void* Obj, void*) { ++*static_cast<int32_t*>(Obj); }, &Fired}, 0);
    I->SetNavMode(0, nullptr);
    EXPECT_EQ(I->NavCtrl, nullptr) << "mode 0 without parameters only stores the mode";
    EXPECT_EQ(Fired, 1);

    static int32_t Left = 0;
    Left = 0;
    SceneTaskState().CstmNavModes.push_back({"Custom", nullptr, [](TGUITask&) { ++Left; }, 0});
    const TNavigationParams P{NM_Orbit | NM_WheelZoom};
    I->SetNavMode(3, &P);
    ASSERT_NE(I->NavCtrl, nullptr);
    EXPECT_EQ(I->Scene->NavMode, 3u);
    EXPECT_EQ(I->FView->VNavMode, 3u);
    EXPECT_TRUE(I->View->OnWheelScroll) << "wheel zoom installed";
    I->SetNavMode(0, nullptr);
    EXPECT_EQ(Left, 1) << "a custom mode is left through its Disable";
    EXPECT_TRUE(I->NavCtrl->Disabled);
    EXPECT_FALSE(I->View->OnWheelScroll) << "the previous (empty) wheel handler is back";
    EXPECT_EQ(Fired, 3);
}

TEST_F(SceneTask, LibraryContentIsReadByTheReaderItsExtensionNames) {
    TMemLibrary Lib;
    Lib.Put("room.lmc", {1, 2, 3, 4});    // not content a reader accepts
    Lib.Put("notes.txt", {1, 2, 3});
    std::unique_ptr<TScene> Scene;
    std::vector<OwnedNode> Nodes;
    EXPECT_FALSE(LoadLibraryContent("missing.lmc", Lib, Scene, Nodes));
    EXPECT_EQ(Scene, nullptr);
    EXPECT_FALSE(LoadLibraryContent("notes.txt", Lib, Scene, Nodes)) << "no reader for the extension";
    EXPECT_EQ(Scene, nullptr);
    Caught.clear();
    EXPECT_FALSE(LoadLibraryContent("room.lmc", Lib, Scene, Nodes));
    EXPECT_NE(Scene, nullptr) << "the scene made for the reader stays with the caller";
    EXPECT_TRUE(Nodes.empty());
    EXPECT_FALSE(Caught.empty()) << "the reader said why";
}

}  // namespace
