// Input driven from the main thread while the simulation thread steps: the main thread moves the
// focus's hover, the mouse buttons, the bound keys, the orbit bit and the game camera, and parks
// and brings back the character, each frame through the game-action manager's frame work; the
// simulation thread polls the words and the pad at the start of every pass and steps the body,
// whose behaviour reads them. The orbit bit the main thread owns is never lost to the poll, the
// pad's move is always a whole camera's, and the body ends back in its scene.
#include "characters/input/QV_GameInput.h"

#include "characters/ai/QV_CharacterParking.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/input/QV_GameActions.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/support/QV_BodyScene.h"
#include "gui/support/LM_PointerDesk.h"
#include "core/window/LM_GamePad.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"

#include "support/LM_GUIFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// What the player's behaviour would read, every step it runs.
struct TReadingBehaviour : TMotileBehaviour {
    using TMotileBehaviour::TMotileBehaviour;
    void Process() override {
        ++Steps;
        if (VisMode.load() == VM_Parked) ++ParkedSteps;
        const uint32_t K = InputKeys();
        KeysSeen |= K;
        if (!(K & IK_Forward)) ++ForwardOff;
        ButtonsSeen |= InputButtons();
        const TA2i C = InputCursorPos();
        if (C[0] != 500 || C[1] != 400) ++OtherCursor;
        const TA3f M = GameActionsState().PlayerActions.Movement().PadMove;
        const float Len = std::sqrt(M[0] * M[0] + M[2] * M[2]);
        if (M[1] != 0 || std::fabs(Len - StickLen) > 1e-3f) ++TornMoves;
    }
    std::atomic<int32_t> Steps{0}, ParkedSteps{0}, ForwardOff{0}, OtherCursor{0}, TornMoves{0};
    std::atomic<uint32_t> KeysSeen{0}, ButtonsSeen{0};
    float StickLen = 0;
};

TPlatGamePadState FakePad;   // set before the thread starts, read only after
uint32_t FakeGetState(uint32_t UserIndex, TPlatGamePadState* State) {
    *State = UserIndex == 0 ? FakePad : TPlatGamePadState{};
    return UserIndex == 0 ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}
const TGamePadLibrary FakeLibrary{[] { return true; }, nullptr, [](bool) {}, FakeGetState};

bool Forward = false;   // main thread: the key bound to "Forward" is down
bool FakeKeyHeld(int32_t Row) { return Row == PK_Forward && Forward; }

bool ProjectFlat(const TA3f& P, TA2f& Pixel) {
    Pixel = {P[0] + 100, P[1] + 100};
    return true;
}

class GameInputThreads : public TGUITest {};

// A behaviour with no body, to hold the path token.
struct TCountingToken {
    TMotileDynamics Body;
    TMotileBehaviour B{&Body};
};

}  // namespace

TEST_F(GameInputThreads, TheMainThreadDrivesInputAndParkingWhileTheSimulationThreadSteps) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    ResetFrontEndServices();
    ResetGameInput();
    TPointerDesk Desktop;
    Desktop.Pointer = {530, 460};
    SetWindowBackend(&Desktop);
    WindowState().ClientScreenRect = {30, 60, 800, 600};
    auto* Viewport = new T3DViewport(GUIState().ActiveTask);   // the task owns it
    SetGameViewport(Viewport);
    SetKeyHeldProc(FakeKeyHeld);
    GUIState().FocusForm = Viewport;
    SetGamePadLibrary(&FakeLibrary);
    FakePad.Gamepad.ThumbLX = int16_t(0.7f * 32768);
    FakePad.Gamepad.ThumbLY = int16_t(0.7f * 32768);

    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
    ASSERT_NE(B, nullptr);
    auto Owned = std::make_unique<TReadingBehaviour>(B);
    TReadingBehaviour& R = *Owned;
    R.StickLen = std::sqrt(2.0f) * float(FakePad.Gamepad.ThumbLX) / 32768.0f;
    R.CurSect = &W.Scene;
    B->Behaviour = std::move(Owned);
    SetPlayerBody(B);
    FrontEndServices().ProjectProc = ProjectFlat;
    InitialiseSceneAI(W.Scene);   // binds the fake pad, makes the manager
    ASSERT_TRUE(GamePadAvailable);
    TGameActionMgr& M = *GameActionMgr();
    W.Thread->OnPreSimStep = [] { GameActionMgr()->OnRunSims(); };
    W.Thread->SimPassCallback = RunSimBehaviours;
    // The first frame's sample is there before the first pass polls.
    M.ProcessApp();
    ASSERT_TRUE(W.Thread->Start());

    bool Orbit = false;
    int32_t Parks = 0, Returns = 0;
    for (int32_t Frame = 0; Frame < 20000 && (R.Steps.load() < 400 || Returns < 3); ++Frame) {
        Forward = Frame % 3 != 0;
        GUICursor.HitObj = Frame % 2 ? static_cast<TGUIForm*>(Viewport) : nullptr;
        WindowState().MouseButtons = Frame % 4 ? MB_Left : 0;
        const float A = 0.01f * float(Frame);
        Viewport->Camera->WrlMat[0] = {std::cos(A), 0, std::sin(A)};
        Orbit = !Orbit;
        if (Orbit) {
            FrontEndServices().InputKeys.fetch_or(IK_OrbitHeld);
        } else {
            FrontEndServices().InputKeys.fetch_and(~uint32_t(IK_OrbitHeld));
        }
        // Park for a while, then bring back, as the AI would from its step.
        if (Frame % 60 == 20 && R.VisMode.load() == VM_InScene && Returns < 3) {
            R.VisMode = VM_Parking;
            QueueHideCharacter(R);
            ++Parks;
        } else if (Frame % 60 == 50 && R.VisMode.load() == VM_Parked) {
            R.VisMode = VM_Returning;
            QueueShowCharacter(R);
            ++Returns;
        }
        M.ProcessApp();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    W.Thread->Stop();
    // The last frame's work is done whatever the thread made of it.
    M.ProcessApp();

    EXPECT_GE(R.Steps.load(), 400);
    EXPECT_EQ(Returns, 3);
    EXPECT_GE(Parks, 3);
    EXPECT_GT(R.ParkedSteps.load(), 0) << "parked, the behaviour ran from the pass";
    EXPECT_GT(R.Steps.load() - R.ParkedSteps.load(), 0) << "and in the scene from the body's step";
    EXPECT_TRUE(R.KeysSeen.load() & IK_Forward);
    EXPECT_GT(R.ForwardOff.load(), 0) << "the forward key seen released too";
    EXPECT_TRUE(R.KeysSeen.load() & IK_OrbitHeld);
    EXPECT_FALSE(R.KeysSeen.load() & IK_PadSprint) << "the stick's click was never held";
    EXPECT_EQ(R.ButtonsSeen.load(), uint32_t(IB_Left));
    EXPECT_GT(R.OtherCursor.load(), 0) << "with the orbit bit held the cursor is the player's point";
    EXPECT_LT(R.OtherCursor.load(), R.Steps.load()) << "without it, the mouse";
    EXPECT_EQ(R.TornMoves.load(), 0) << "every pad move is the stick turned by one whole camera";
    EXPECT_EQ(bool(FrontEndServices().InputKeys.load() & IK_OrbitHeld), Orbit) << "the main thread's last word stands";
    EXPECT_EQ(R.VisMode.load(), uint32_t(VM_InScene));
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        EXPECT_EQ(std::count(W.Sim->SimMotiles.begin(), W.Sim->SimMotiles.end(), B), 1);
    }
    for (P3DNode N : TBodyScene::AllNodes(*B->CObj)) EXPECT_EQ(N->Sector, &W.Scene);

    SetPlayerBody(nullptr);
    FinaliseSceneAI();
    FinaliseXInput();
    SetGamePadLibrary(nullptr);
    GUIState().FocusForm = nullptr;
    GUICursor.HitObj = nullptr;
    WindowState().MouseButtons = 0;
    ResetGameInput();
    ResetFrontEndServices();
    SetWindowBackend(nullptr);
}

// The program's own simulation thread runs the manager from its first pass: the scene AI's set-up
// joins its hooks, whenever the thread is made.
TEST(GameInputProgramThread, TheSceneAISetUpJoinsTheProgramsSimulationThread) {
    ResetFrontEndServices();
    ResetGameInput();
    {
        TScene Scene;
        InitialiseSceneAI(Scene);
        TGameActionMgr& M = *GameActionMgr();
        TCountingToken Next;
        M.PathTokenNext = &Next.B;   // before the thread exists: the token is the thread's after
        TInputSample S;
        S.GameFocused = true;
        S.Keys = IK_Back | IK_Crouch;
        PublishInputSample(S);
        AddSceneSimulation(Scene);   // makes and starts the thread
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (InputKeys() != uint32_t(IK_Back | IK_Crouch) && std::chrono::steady_clock::now() < End)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(InputKeys(), uint32_t(IK_Back | IK_Crouch)) << "the thread's pass polled the sample";
        FinaliseSimulationThread();
        EXPECT_EQ(M.PathToken.load(), &Next.B) << "and handed on the path token";
        EXPECT_EQ(M.PathTokenNext.load(), nullptr);
        FinaliseSceneAI();
    }
    ResetGameInput();
    ResetFrontEndServices();
}

// A character whose physics was suspended wakes once a view sees it again. Whether a view sees a
// node is the main thread's: its frame validation rewrites the node's visibility bits without any
// lock, while the simulation thread's pass decides whom to wake (ThreadSanitizer: no race between
// the two). Unseen, the body stays suspended however many passes run.
TEST(GameInputSeenBodies, ASuspendedBodyWakesOnlyOnceTheMainThreadsFrameSawIt) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
    ASSERT_NE(B, nullptr);
    auto Owned = std::make_unique<TReadingBehaviour>(B);
    Owned->CurSect = &W.Scene;
    B->Behaviour = std::move(Owned);
    InitialiseSceneAI(W.Scene);
    W.Thread->OnPreSimStep = [] { GameActionMgr()->OnRunSims(); };
    W.Thread->SimPassCallback = RunSimBehaviours;
    B->PCState |= PS_Suspended;   // before the thread: afterwards only it writes the state
    P3DNode Node = B->CObj;
    // The scene's first frames place its sectors and meshes and hand its content to the simulation,
    // as loading does before the simulation runs. Its frames do not place the bodies for drawing: the test's clock is the
    // simulation thread's alone.
    bool Done = true;
    for (int32_t F = 0; F < 3; ++F) {
        W.Scene.Validate(Done);
        W.Step();
    }
    W.Sim->Clock = nullptr;
    ASSERT_TRUE(W.Thread->Start());

    // Frames in which no view sees the body, then frames in which one does (as the frame's
    // visibility pass leaves its bits), each validated as the game's frame validates the scene.
    const auto Frames = [&](uint32_t Bits, int64_t Passes) {
        const int64_t Until = W.Thread->Passes.load() + Passes;
        for (int32_t F = 0; F < 20000 && W.Thread->Passes.load() < Until; ++F) {
            Node->VisBits = Bits;
            W.Scene.Validate(Done);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    Frames(0, 60);
    W.Thread->Stop();
    EXPECT_TRUE(B->PCState & PS_Suspended) << "no view saw it: it sleeps on";
    ASSERT_TRUE(W.Thread->Start());
    Frames(0x1, 60);
    W.Thread->Stop();
    EXPECT_FALSE(B->PCState & PS_Suspended) << "a view saw it: the pass woke it";
    EXPECT_TRUE(B->NodeSeen.load());
    FinaliseSceneAI();
}
