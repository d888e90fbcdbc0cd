// The scene task on the headless GUI: the capped time step (through the task's own frame run,
// with the game clock the frame step keeps), scene validation errors reported, the navigation
// modes, opening a scene viewport, content read from a package entry by its extension's reader,
// and the count of maximised viewports, which the frame step reads to skip the desktop's clear.
#include "render/views/LM_SceneEditor.h"

#include "render/views/LM_GUI_3DViewport.h"
#include "scene/content/LM_ContentFormats.h"
#include "scene/world/LM_Scenes.h"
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
