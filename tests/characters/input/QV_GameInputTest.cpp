// The game's input words: the gating by focus and hover, the main thread's orbit bits surviving the
// poll, the cursor following the player, the sample taken from the real GUI, window and camera, the
// pad's move on the ground for the camera, the pad's sprint bit, and the haptic pulse.
#include "characters/input/QV_GameInput.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/input/QV_GameActions.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/ai/QV_SceneAI.h"
#include "core/window/LM_GamePad.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "scene/world/LM_Lights.h"

#include "gui/support/LM_PointerDesk.h"
#include "support/LM_GUIFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Input is followed along one road: a TInputSample is published, PollGameInput gates it by focus
// and hover, and the result is read back through InputButtons, InputKeys and InputCursorPos. The
// first tests fill the sample by hand; later ones let SampleGameInput build it from the GUI and
// let the game action manager publish and poll. The pad joins at the poll, which turns its stick
// by the sample's camera axis and adds its sprint bit to the keys. The words and services are
// program-wide, so this fixture resets them on both sides of each test.
class GameInput : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFrontEndServices();
        ResetGameInput();
    }
    void TearDown() override {
        ResetGameInput();
        ResetFrontEndServices();
    }
};

// The gating and the cursor, from a published sample through the simulation thread's poll.
TEST_F(GameInput, FocusAndHoverGateTheWords) {
    struct TCase {
        const char* Name;
        bool Focused, Hovered;
        uint32_t Buttons, Keys, MainBits;   // MainBits: set by the player controls before the poll
        bool PlayerOnScreen;
        uint32_t WantButtons, WantKeys;
        TA2i WantCursor;
    };
    // The two points differ in both axes, so the cursor shows which of them the poll chose.
    const TA2i Mouse{120, 340}, Player{400, 300};
    // The poll replaces the bits in IK_KeyBits with the sample's keys and leaves the orbit and
    // cursor look bits as they were. With orbit held and IK_Left in the sample, the word starts as
    // IK_KeyBits | IK_OrbitHeld and ends as IK_Left | IK_OrbitHeld. Losing the focus is the
    // exception that clears the whole word.
    const TCase Cases[] = {
        {"focus elsewhere: nothing held, even the orbit bit", false, true, IB_Left | IB_Right, IK_Forward | IK_Run,
         IK_OrbitHeld, true, 0, 0, {0, 0}},
        {"a form over the viewport: no buttons, the keys still count", true, false, IB_Left, IK_Forward | IK_Crouch, 0,
         true, 0, IK_Forward | IK_Crouch, Mouse},
        {"hovered: buttons and keys", true, true, IB_Left | IB_Right, IK_Back | IK_AltAttack, 0, true,
         IB_Left | IB_Right, IK_Back | IK_AltAttack, Mouse},
        {"orbit held: the cursor is the player's point, the bit kept", true, true, 0, IK_Left, IK_OrbitHeld, true, 0,
         IK_Left | uint32_t(IK_OrbitHeld), Player},
        {"cursor look held", true, true, 0, 0, IK_CursorLookHeld, true, 0, IK_CursorLookHeld, Player},
        {"orbit held, the player off the screen: the mouse", true, true, 0, 0, IK_OrbitHeld, false, 0, IK_OrbitHeld,
         Mouse},
        {"keys released", true, true, 0, 0, 0, true, 0, 0, Mouse},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Start from a word with every key bit of the poll set: released keys must clear them.
        FrontEndServices().InputKeys = IK_KeyBits | C.MainBits;
        TInputSample S;
        S.GameFocused = C.Focused;
        S.GameHovered = C.Hovered;
        S.Buttons = C.Buttons;
        S.Keys = C.Keys;
        S.Cursor = Mouse;
        S.PlayerOnScreen = C.PlayerOnScreen;
        S.PlayerPos = Player;
        PublishInputSample(S);
        // The poll sees only what has been published, so the sample must be complete and handed
        // over before this call.
        PollGameInput();
        EXPECT_EQ(InputButtons(), C.WantButtons);
        EXPECT_EQ(InputKeys(), C.WantKeys);
        // The cursor is not checked without focus; the {0, 0} in that row only fills the column.
        if (C.Focused) {
            EXPECT_EQ(InputCursorPos(), C.WantCursor);
        }
    }
}

// -- The sample from the GUI, the window and the camera --------------------------------------------

std::vector<int32_t> HeldRows;
// Stands in for the keyboard: a key is down when its row is listed in HeldRows.
bool FakeKeyHeld(int32_t Row) {
    for (int32_t R : HeldRows)
        if (R == Row) return true;
    return false;
}

// Takes x and y as the pixel, drops z and reports success, so a body's place on the screen can be
// read straight off its position.
bool ProjectFlat(const TA3f& P, TA2f& Pixel) {
    Pixel = {P[0], P[1]};
    return true;
}

class GameInputSample : public TGUITest {
protected:
    void SetUp() override {
        // The GUI has to be up first, because the viewport is created on its active task.
        TGUITest::SetUp();
        ResetFrontEndServices();
        ResetGameInput();
        // In screen coordinates. The client area set below starts at (30, 60), so the sample must
        // show the cursor at (500, 400).
        Desktop.Pointer = {530, 460};
        SetWindowBackend(&Desktop);
        WindowState().ClientScreenRect = {30, 60, 800, 600};
        Viewport = new T3DViewport(GUIState().ActiveTask);
        Other = NewForm();
        SetGameViewport(Viewport);
        SetKeyHeldProc(FakeKeyHeld);
    }
    void TearDown() override {
        // The manager goes first, then each global that points at something the test owns, and the
        // GUI last. FocusForm and HitObj must be cleared while the forms they point to still
        // exist.
        EndGameActionMgr();
        GUIState().FocusForm = nullptr;
        GUICursor.HitObj = nullptr;
        WindowState().MouseButtons = 0;
        // The test clears this itself at its end, but a failed ASSERT returns early and would
        // leave the pointer on a local body that is gone.
        SetPlayerBody(nullptr);
        ResetGameInput();
        ResetFrontEndServices();
        // Desktop is a member of the fixture, so the window code must let go of it before the
        // fixture is destroyed.
        SetWindowBackend(nullptr);
        // HeldRows is a global, and keys left in it would be held in the next test too.
        HeldRows.clear();
        TGUITest::TearDown();
    }
    TPointerDesk Desktop;
    T3DViewport* Viewport = nullptr;   // the task owns both
    TGUIForm* Other = nullptr;
};

TEST_F(GameInputSample, TheFrameSampleReachesTheWordsThroughTheManager) {
    TMotileDynamics Player;
    // ProjectFlat makes this pixel (250, 100). The sample then adds PlayerScreenLift to y, while
    // the 7 in z has no effect.
    Player.VisCharPos = {250, 100, 7};
    SetPlayerBody(&Player);
    FrontEndServices().ProjectProc = ProjectFlat;
    GUIState().FocusForm = Viewport;
    GUICursor.HitObj = Viewport;
    WindowState().MouseButtons = MB_Left | MB_Middle;
    HeldRows = {PK_Forward, PK_RunSprint, PK_AlternateAttack, PK_OrbitCamera};
    // A camera turned a quarter to the left: its right axis points along -z.
    Viewport->Camera->WrlMat[0] = {0, 0, -1};

    TInputSample S = SampleGameInput();
    EXPECT_TRUE(S.GameFocused);
    EXPECT_TRUE(S.GameHovered);
    EXPECT_EQ(S.Buttons, uint32_t(IB_Left)) << "the middle button is the orbit key's, not a game button";
    EXPECT_EQ(S.Keys, uint32_t(IK_Forward | IK_Run | IK_AltAttack)) << "the orbit key's bit is the player controls'";
    EXPECT_EQ(S.Cursor, (TA2i{500, 400})) << "client coordinates";
    EXPECT_TRUE(S.PlayerOnScreen);
    EXPECT_EQ(S.PlayerPos, (TA2i{250, 100 + int32_t(PlayerScreenLift)}));
    EXPECT_EQ(S.CamRight, (TA3f{0, 0, -1}));

    // The game's road: the frame publishes, the simulation pass polls.
    TScene Scene;
    // This also creates the game action manager, which the calls below go through.
    InitialiseSceneAI(Scene);
    ASSERT_NE(GameActionMgr(), nullptr);
    // ProcessApp takes a fresh sample and publishes it; OnRunSims polls it into the words. A
    // change in the GUI shows in the words only after both, in this order, so the pair is repeated
    // after each change below.
    GameActionMgr()->ProcessApp();
    GameActionMgr()->OnRunSims();
    EXPECT_EQ(InputButtons(), uint32_t(IB_Left));
    EXPECT_EQ(InputKeys(), uint32_t(IK_Forward | IK_Run | IK_AltAttack));
    EXPECT_EQ(InputCursorPos(), (TA2i{500, 400}));

    // Another form over the viewport takes the hover; then the focus.
    GUICursor.HitObj = Other;
    GameActionMgr()->ProcessApp();
    GameActionMgr()->OnRunSims();
    EXPECT_EQ(InputButtons(), 0u);
    EXPECT_EQ(InputKeys(), uint32_t(IK_Forward | IK_Run | IK_AltAttack));
    // The hover already lies on the other form. Now the focus goes too, and the keys that outlived
    // the loss of hover are dropped.
    GUIState().FocusForm = Other;
    GameActionMgr()->ProcessApp();
    GameActionMgr()->OnRunSims();
    EXPECT_EQ(InputButtons(), 0u);
    EXPECT_EQ(InputKeys(), 0u);
    // Player is a local, so the program-wide pointer to it is cleared before it goes out of scope.
    SetPlayerBody(nullptr);
}

TEST_F(GameInputSample, WithoutAViewportNothingIsFocused) {
    SetGameViewport(nullptr);
    // Focus and hover still point at a real form, so the two false answers come from there being
    // no game viewport and not from a match of two null pointers.
    GUIState().FocusForm = Viewport;
    GUICursor.HitObj = Viewport;
    TInputSample S = SampleGameInput();
    EXPECT_FALSE(S.GameFocused);
    EXPECT_FALSE(S.GameHovered);
    // With no camera to ask, the right axis falls back to world x, that of a level camera looking
    // along -z.
    EXPECT_EQ(S.CamRight, (TA3f{1, 0, 0}));
}

// -- The pad -----------------------------------------------------------------------------------------

TEST(PadToGroundTest, StickAlongTheCameraLaidFlat) {
    struct TCase {
        const char* Name;
        TA2f Stick;
        TA3f CamRight, Want;
    };
    const float D = std::sqrt(0.5f);
    // Forward is worked out from the right axis alone: laid flat and made unit as (x, 0, z), it
    // gives forward (z, 0, -x). For (0, 0, -1) that is (-1, 0, 0). The tilted (0.6, 0.8, 0)
    // flattens to (0.6, 0, 0), becomes (1, 0, 0) and gives (0, 0, -1). A right axis pointing
    // straight up leaves no flat part to make unit, so the move is zero.
    const TCase Cases[] = {
        // A level camera: its up row is straight up, and taken as forward would steer nowhere.
        {"level camera, forward: along its view (-z)", {0, 1}, {1, 0, 0}, {0, 0, -1}},
        {"level camera, right", {1, 0}, {1, 0, 0}, {1, 0, 0}},
        {"turned a quarter left, forward: -x", {0, 1}, {0, 0, -1}, {-1, 0, 0}},
        {"turned a quarter left, right: -z", {1, 0}, {0, 0, -1}, {0, 0, -1}},
        {"tilted right axis: laid flat and made unit", {0, 1}, {0.6f, 0.8f, 0}, {0, 0, -1}},
        {"diagonal 0.7, 0.7", {0.7f, 0.7f}, {D, 0, D}, {0.7f * D + 0.7f * D, 0, 0.7f * D - 0.7f * D}},
        {"right axis straight up: no move", {1, 1}, {0, 1, 0}, {0, 0, 0}},
    };
    for (const TCase& C : Cases) {
        TA3f Got = PadToGround(C.Stick, C.CamRight);
        for (int I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], C.Want[I], 1e-5f) << C.Name << " axis " << I;
    }
}

TPlatGamePadState FakePad;
// Only user 0 has a pad; any other gets a cleared state and the error.
uint32_t FakeGetState(uint32_t UserIndex, TPlatGamePadState* State) {
    *State = UserIndex == 0 ? FakePad : TPlatGamePadState{};
    return UserIndex == 0 ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}
const TGamePadLibrary FakeLibrary{[] { return true; }, nullptr, [](bool) {}, FakeGetState};

TEST_F(GameInput, ThePadMovesForTheCameraAndItsClickSetsOnlyTheSprintBit) {
    // The library must be installed before InitXInput, which binds whichever one is set.
    SetGamePadLibrary(&FakeLibrary);
    InitXInput();
    ASSERT_TRUE(GamePadAvailable);
    FakePad = {};
    FakePad.Gamepad.ThumbLY = int16_t(0.7f * 32768);
    FakePad.Gamepad.ThumbLX = int16_t(0.7f * 32768);
    FakePad.Gamepad.Buttons = XINPUT_GAMEPAD_LEFT_THUMB;
    TInputSample S;
    S.GameFocused = true;
    S.Keys = IK_Forward;
    S.CamRight = {0, 0, -1};
    PublishInputSample(S);
    // Set straight in the word, as the player controls would, to show that the poll keeps it while
    // adding the pad's bit.
    FrontEndServices().InputKeys = IK_CursorLookHeld;
    PollGameInput();
    TPadMovement M = GameActionsState().PlayerActions.Movement();
    EXPECT_TRUE(M.StickActive) << "0.7 on both axes: 0.98 > 0.8";
    // With right at (0, 0, -1) forward is (-1, 0, 0), so 0.7 on both axes becomes (-0.7, 0, -0.7).
    // PadMove is made from the raw Stick: the dead zone's rescaling would give about 0.698,
    // outside the tolerance of 0.001.
    EXPECT_NEAR(M.PadMove[0], -0.7f, 1e-3f);
    EXPECT_EQ(M.PadMove[1], 0.0f);
    EXPECT_NEAR(M.PadMove[2], -0.7f, 1e-3f);
    // Three sources meet in one word: the sample's key, the pad's click and the bit that was there
    // before the poll.
    EXPECT_EQ(InputKeys(), IK_Forward | IK_PadSprint | uint32_t(IK_CursorLookHeld));
    FakePad.Gamepad.Buttons = 0;
    // Nothing new is published. The last sample stays in force, so IK_Forward is still held while
    // the sprint bit follows the pad.
    PollGameInput();
    EXPECT_EQ(InputKeys(), IK_Forward | uint32_t(IK_CursorLookHeld)) << "the click released";
    FinaliseXInput();
    SetGamePadLibrary(nullptr);
    // The movement record lives in program-wide state that would otherwise carry this pad's last
    // reading into later tests.
    ResetGameActionsState();
}

std::vector<std::pair<int32_t, uint32_t>> Pulses;

TEST(PadHapticPulseTest, WeakPulsesAreDroppedStrongOnesClamped) {
    ResetGameActionsState();
    // Full strength, so the refusal can only come from the missing HapticPulse hook.
    EXPECT_FALSE(PadHapticPulse(1.0f)) << "no second interface bound";
    GameActionsState().HapticPulse = [](int32_t Pad, uint32_t Duration) { Pulses.push_back({Pad, Duration}); };
    struct TCase {
        float Strength;
        bool Sent;
        uint32_t Duration;
    };
    // Anything under 0.1 is dropped. The rest is held to 1, multiplied by 65535 and rounded: 0.1
    // gives 6553.5 and so 6554, 0.5 gives 32768, and 3.0 gives the same 65535 as 1.0. NaN has its
    // own row because every ordering comparison with it is false, so a plain "less than 0.1" test
    // would let it through.
    const TCase Cases[] = {
        {0.05f, false, 0}, {0.0999f, false, 0}, {std::numeric_limits<float>::quiet_NaN(), false, 0},
        {0.1f, true, 6554}, {0.5f, true, 32768}, {1.0f, true, 65535}, {3.0f, true, 65535},
    };
    for (const TCase& C : Cases) {
        Pulses.clear();
        EXPECT_EQ(PadHapticPulse(C.Strength), C.Sent) << C.Strength;
        if (!C.Sent) {
            EXPECT_TRUE(Pulses.empty()) << C.Strength;
            continue;
        }
        // One call sends the same duration to pad 0 and then to pad 1; the vector comparison
        // checks the order and that there is no third pulse.
        const std::vector<std::pair<int32_t, uint32_t>> Want{{0, C.Duration}, {1, C.Duration}};
        EXPECT_EQ(Pulses, Want) << C.Strength;
    }
    ResetGameActionsState();
}

}  // namespace
