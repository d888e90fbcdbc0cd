// The game runs its simulation: its start opens the first scene of the sample data, which gets its
// simulation and starts the simulation thread; from then on that thread, and only it, runs the
// per-frame work, while the game's frames validate the scene and so place its bodies as the thread
// steps them. With the scene closed the thread sleeps between passes; when the game closes, the
// thread ends and takes audio down with it. Driven through the game's own start (InitialiseGame)
// and the engine's frame step, headless (no GL), on the null audio device; run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/LMA_Main.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/screens/QV_GameMain.h"
#include "game/ui/world/QV_GameScene.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Which thread ran the per-frame event, and how often.
std::thread::id MainThread;
std::atomic<int> FramesOnMain{0}, FramesOnOther{0};
void CountFrame(void*, void*) { (std::this_thread::get_id() == MainThread ? FramesOnMain : FramesOnOther).fetch_add(1); }

class GameSimulation : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        setenv("ALSOFT_DRIVERS", "null", 1);
        MainThread = std::this_thread::get_id();
        // The modules the game's table starts that this path uses, in its order.
        InitialiseSceneNodes();
        InitialiseAudioModule();
        InitialiseScenes();
        InitialisePhysics();
        InitialiseSimulationThread();
        InitialiseDBObjects();
        InitialiseGameScene();
        // The project's resource package, as start-up opens it: the sample data beside the game.
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource((fs::read_symlink("/proc/self/exe").parent_path() / "Resource.lpk").string());
        ASSERT_TRUE(ResourcePackage->Update());
        HWConfigState().FirstRun = false;   // the machine's measuring needs GL: it has its own tests
        MainState().GLRunning = true;   // headless: every GL entry point unset
        GL = TGLProcs{};
        OnFrame.Add({CountFrame, nullptr}, 20);
    }
    void TearDown() override {
        OnFrame.Remove({CountFrame, nullptr});
        FinaliseGameScene();
        FinaliseDBObjects();
        FinaliseSimulationThread();
        FinalisePhysics();
        FinaliseScenes();
        FinaliseAudioModule();
        FinaliseSceneNodes();
        ResourcePackage.reset();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        MainState().GLRunning = false;
        QuitRequested = false;
        ShuttingDown = false;
        TCatchSinkTest::TearDown();
    }
    // Frames for Ms of real time, about one a millisecond.
    void Frames(int Ms) {
        const auto End = Clock::now() + std::chrono::milliseconds(Ms);
        while (Clock::now() < End) {
            FrameStep();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    template <class F> bool FramesUntil(F Done, int Ms = 4000) {
        const auto End = Clock::now() + std::chrono::milliseconds(Ms);
        while (!Done() && Clock::now() < End) Frames(2);
        return Done();
    }
};

TEST_F(GameSimulation, TheOpenSceneIsSteppedOnTheSimulationThreadWhichAloneRunsThePerFrameWork) {
    // Before any scene: the frame step runs the per-frame work itself.
    Frames(20);
    EXPECT_GT(FramesOnMain.load(), 0);
    EXPECT_EQ(SimulationThread(), nullptr) << "no thread before a scene is open";

    InitialiseGame();
    ASSERT_TRUE(CaughtContains("Kelmora: Game started.") || CaughtContains("Game started.")) << ::testing::PrintToString(CaughtEntries());
    TScene* Scene = GameScene();
    ASSERT_NE(Scene, nullptr) << ::testing::PrintToString(CaughtErrors());
    EXPECT_EQ(CStrToPChar(Scene->Name), FirstGameScene);
    TSimulation* Sim = SceneSimulation(*Scene);
    ASSERT_NE(Sim, nullptr);
    EXPECT_TRUE(Sim->SharedSector);
    EXPECT_TRUE(Scene->SceneFlags.load() & SF_Simulated);
    TSimThread* Thread = SimulationThread();
    ASSERT_NE(Thread, nullptr);
    EXPECT_TRUE(Thread->Running());
    EXPECT_TRUE(SimThreadExists.load());
    ASSERT_TRUE(AudioStarted());

    // A box dropped into the open scene joins the simulation through the scene's append hooks and
    // falls; the game's frames place its node.
    auto Node = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
    Node->LclMat[3] = {0, 200, 0};
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(16);
    Body->IMass = 1;
    const PTetraRBD Box = TTetraRBD::Attach(Node.get(), std::move(Body));
    const auto Spheres = BoxSpheres(20, 5);
    Box->SetColSpheres(Spheres);
    const P3DNode BoxNode = Scene->AddChild(std::move(Node));
    BoxNode->Updatematrices();
    {
        std::vector<P3DNode> Added{BoxNode};
        Scene->AppendContent(Added);
    }
    // It joins at rest; let go on the simulation thread once the sector has set it up.
    Thread->QueueRequest([Box] {
        if (!(Box->PCState & PS_Initialised)) return true;
        Box->Wake(256);
        return false;
    });
    const int MainBefore = FramesOnMain.load();
    const int64_t StepsBefore = Thread->StepsRun.load();
    ASSERT_TRUE(FramesUntil([&] { return BoxNode->WrlMat[3][1] < 150; })) << "the box did not fall in the drawn scene";
    Frames(100);
    EXPECT_GT(Thread->StepsRun.load(), StepsBefore + 10);
    EXPECT_GT(FramesOnOther.load(), 10) << "the thread runs the per-frame work";
    EXPECT_EQ(FramesOnMain.load(), MainBefore) << "and the frame step no longer does";

    // Closed: the thread lets go of the scene, the frames free it, and the thread sleeps between
    // passes (a slice of 11 ms) without stepping, still running the per-frame work.
    CloseGameScene();
    ASSERT_TRUE(FramesUntil([] { return DeferredScenes() == 0; })) << "the closed scene was never freed";
    EXPECT_EQ(Thread->Simulations(), 0);
    const int64_t Steps = Thread->StepsRun.load(), Passes = Thread->Passes.load();
    const int OtherFrames = FramesOnOther.load();
    Frames(220);
    EXPECT_EQ(Thread->StepsRun.load(), Steps);
    EXPECT_LE(Thread->Passes.load() - Passes, 30) << "a thread with nothing to step sleeps";
    EXPECT_GE(Thread->Passes.load() - Passes, 5);
    EXPECT_GT(FramesOnOther.load(), OtherFrames);
    EXPECT_EQ(FramesOnMain.load(), MainBefore);

    // The game closes: the thread ends and stops audio.
    QuitRequested = true;
    FrameStep();
    EXPECT_TRUE(ShuttingDown.load());
    for (int I = 0; I < 2000 && Thread->Running(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Thread->Running());
    EXPECT_FALSE(AudioStarted()) << "the thread's end stops audio";
    EXPECT_TRUE(CaughtContains("The simulation thread ended; audio stopped."));
    FinaliseSimulationThread();
    EXPECT_FALSE(SimThreadExists.load()) << "the main loop has the per-frame work back";
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
