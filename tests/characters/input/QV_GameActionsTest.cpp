// The player's game pad at the start of a simulation pass: the stick's dead zone and scaling, the
// held click sprinting, a pulled plug stopping the character, nothing read without a pad; the
// scene AI set-up binding the pad once; and the whole road from SDL's virtual pad to the movement
// record.
#include "characters/input/QV_GameActions.h"
#include "characters/ai/QV_SceneAI.h"

#include "core/window/LM_GamePad.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include "support/LM_CatchSink.h"
#include "support/LM_VirtualPad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Three layers are tested, each leaning on the one before: StickToMove as plain arithmetic,
// TGameActions polling a pad played by fake functions, and the same poll fed by SDL's virtual pad.
// The fixture's tests share the FakePad, FakeConnected and FakeReads globals, which SetUp puts
// back before each one. Those that want a reading install a library, call InitXInput, change the
// pad, call PollGamePad and only then look at Movement(), since the record changes with the poll
// and not with the pad.
float Length(const TA2f& V) { return std::sqrt(V[0] * V[0] + V[1] * V[1]); }

TEST(StickToMoveTest, DeadZoneThenRescaledLengthWithTheDirectionKept) {
    struct TCase {
        const char* Name;
        int16_t X, Y;
        TA2f Want;
    };
    const float Diag = std::sqrt(0.5f);
    // The zone is 7849 and the rest of the travel, 32767 - 7849 = 24918, is stretched to 0..1. It
    // is measured on the stick's length, not per axis: (5000, -5000) has length 7071 and counts as
    // rest. Half way out is 7849 + 12459 = 20308, and 12459 / 24918 gives 0.5. A corner has length
    // 46340, which is held to 1, so each axis gets 0.7071.
    const TCase Cases[] = {
        {"centred", 0, 0, {0, 0}},
        {"noise on one axis", 7000, 0, {0, 0}},
        {"noise on both axes, each below the zone, together inside it", 5000, -5000, {0, 0}},
        {"just past the zone, straight ahead", 0, 7849 + 2, {0, 2.0f / (32767 - 7849)}},
        {"full ahead", 0, 32767, {0, 1}},
        {"full back, -32768 no further than full", 0, -32768, {0, -1}},
        {"full right", 32767, 0, {1, 0}},
        {"half way out to the right", int16_t(7849 + (32767 - 7849) / 2), 0, {0.5f, 0}},
        {"corner: diagonal no faster than straight", 32767, 32767, {Diag, Diag}},
        {"corner behind left", -32768, -32768, {-Diag, -Diag}},
    };
    for (const TCase& C : Cases) {
        TA2f Got = StickToMove(C.X, C.Y);
        EXPECT_NEAR(Got[0], C.Want[0], 1e-4f) << C.Name;
        EXPECT_NEAR(Got[1], C.Want[1], 1e-4f) << C.Name;
        EXPECT_LE(Length(Got), 1.0f + 1e-6f) << C.Name;
    }
}

// -- The poll, against a pad the test plays ----------------------------------------------------

TPlatGamePadState FakePad;
bool FakeConnected = true;
// Counts the calls to FakeGetState, failed ones included, so that a test can prove no read was
// even tried.
int FakeReads = 0;

bool FakeLoad() { return true; }
void FakeEnable(bool) {}
// Only user 0 has a pad. On failure the state is zeroed as well as the error returned, so what
// FakePad still holds cannot reach the caller of a pulled pad.
uint32_t FakeGetState(uint32_t UserIndex, TPlatGamePadState* State) {
    ++FakeReads;
    if (UserIndex != 0 || !FakeConnected) {
        *State = {};
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    *State = FakePad;
    return ERROR_SUCCESS;
}
const TGamePadLibrary FakeLibrary{FakeLoad, nullptr, FakeEnable, FakeGetState};

class GameActionsTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        // The base fixture comes up first and goes down last. The fake library has to be in place
        // before a test calls InitXInput, which is left to the tests because one of them needs it
        // not to have run.
        TCatchSinkTest::SetUp();
        FakePad = {};
        FakeConnected = true;
        FakeReads = 0;
        SetGamePadLibrary(&FakeLibrary);
    }
    void TearDown() override {
        // The pad is let go while the test's library is still the installed one; only then is the
        // library pointer cleared.
        FinaliseXInput();
        SetGamePadLibrary(nullptr);
        TCatchSinkTest::TearDown();
    }
    // Plays one change of the pad, with a new packet number each time. Button A is held
    // throughout, so a poll that took any pressed button for the sprint click would fail the steps
    // where Click is false.
    void Pad(int16_t X, int16_t Y, bool Click) {
        ++FakePad.PacketNumber;
        FakePad.Gamepad.ThumbLX = X;
        FakePad.Gamepad.ThumbLY = Y;
        FakePad.Gamepad.Buttons = uint16_t((Click ? XINPUT_GAMEPAD_LEFT_THUMB : 0) | XINPUT_GAMEPAD_A);
    }
};

TEST_F(GameActionsTest, NothingIsReadWhileNoPadIsAvailable) {
    TGameActions Actions;
    // The stick is fully over and the click is held, but InitXInput has not been called, so the
    // zeros below can only come from the pad not being read.
    Pad(32767, 0, true);
    Actions.PollGamePad();
    EXPECT_EQ(FakeReads, 0);
    TPadMovement M = Actions.Movement();
    EXPECT_FALSE(M.PadConnected);
    EXPECT_FALSE(M.Sprint);
    EXPECT_EQ(M.Move, (TA2f{0, 0}));
}

TEST_F(GameActionsTest, StickSteersAndTheHeldClickSprints) {
    InitXInput();
    ASSERT_TRUE(GamePadAvailable);
    // One object goes through all the steps, so each poll must also undo the last: the click held
    // in the 0.85 step has to be gone in the next one.
    TGameActions Actions;
    struct TStep {
        const char* Name;
        int16_t X, Y;
        bool Click;
        TA2f WantStick, WantMove;
        bool WantActive;
    };
    const float Far = 0.85f * 32768;   // 0.85 along one axis: 0.7225, not pushed all the way
    const float Diag = 0.7f * 32768;   // 0.7 on both: 0.98, pushed all the way
    // Stick is the raw reading divided by 32768 with no dead zone, while Move is StickToMove's
    // result. Noise of 3000 therefore shows as 0.0916 in Stick and 0 in Move, and a full 32767 is
    // just under 1 in Stick but exactly 1 in Move. StickActive goes by the squared length of
    // Stick, and the sprint click does not depend on it, as the 0.85 step shows.
    const TStep Steps[] = {
        {"resting", 0, 0, false, {0, 0}, {0, 0}, false},
        {"noise inside the dead zone", 3000, -3000, false, {3000 / 32768.0f, -3000 / 32768.0f}, {0, 0}, false},
        {"forward, full", 0, 32767, false, {0, 32767 / 32768.0f}, {0, 1}, true},
        {"click held", 0, 32767, true, {0, 32767 / 32768.0f}, {0, 1}, true},
        {"0.85 to the left", int16_t(-Far), 0, true, {-0.85f, 0}, StickToMove(int16_t(-Far), 0), false},
        {"0.7 on both axes", int16_t(Diag), int16_t(-Diag), false, {0.7f, -0.7f},
         StickToMove(int16_t(Diag), int16_t(-Diag)), true},
        {"full back, -32768", 0, -32768, false, {0, -1}, {0, -1}, true},
    };
    for (const TStep& S : Steps) {
        Pad(S.X, S.Y, S.Click);
        Actions.PollGamePad();
        TPadMovement M = Actions.Movement();
        EXPECT_TRUE(M.PadConnected) << S.Name;
        EXPECT_EQ(M.Sprint, S.Click) << S.Name;
        EXPECT_EQ(M.StickActive, S.WantActive) << S.Name;
        for (int I = 0; I < 2; ++I) {
            EXPECT_NEAR(M.Stick[I], S.WantStick[I], 1e-4f) << S.Name << " axis " << I;
            EXPECT_NEAR(M.Move[I], S.WantMove[I], 1e-5f) << S.Name << " axis " << I;
        }
        // The record carries the packet number of the reading it was made from, which shows that
        // this poll took the newest state.
        EXPECT_EQ(M.PacketNumber, FakePad.PacketNumber) << S.Name;
    }
    EXPECT_TRUE(Caught.empty());
}

TEST_F(GameActionsTest, APulledPlugLeavesNothingHeld) {
    InitXInput();
    TGameActions Actions;
    Pad(0, 32767, true);
    Actions.PollGamePad();
    // Sprint and StickActive must be on before the plug is pulled, or finding them off afterwards
    // would prove nothing.
    ASSERT_TRUE(Actions.Movement().Sprint);
    ASSERT_TRUE(Actions.Movement().StickActive);
    // FakePad keeps its full stick and held click; only the connection goes, so the poll itself
    // has to clear the record.
    FakeConnected = false;
    Actions.PollGamePad();
    TPadMovement M = Actions.Movement();
    EXPECT_FALSE(M.PadConnected);
    EXPECT_EQ(M.Move, (TA2f{0, 0})) << "the character does not walk on by itself";
    EXPECT_EQ(M.Stick, (TA2f{0, 0}));
    EXPECT_FALSE(M.Sprint) << "nor sprints when the keyboard moves it";
    EXPECT_FALSE(M.StickActive);
}

TEST_F(GameActionsTest, SceneAISetUpMakesTheTempSectorAndBindsThePadOnce) {
    int Loads = 0;
    // A lambda without captures cannot reach the local Loads, but it can use a static, so the
    // count goes through this pointer. It is set anew on each run because Loads is a new variable
    // each time.
    static int* LoadCount;
    LoadCount = &Loads;
    const TGamePadLibrary Counting{[] { return ++*LoadCount, true; }, nullptr, FakeEnable, FakeGetState};
    SetGamePadLibrary(&Counting);
    TScene First, Second;
    InitialiseSceneAI(First);
    FinaliseXInput();   // a later scene must not bind again, even after the pad was let go
    InitialiseSceneAI(Second);
    // Exactly one load also requires that the services were not yet running when First was set up.
    EXPECT_EQ(Loads, 1) << "the program-wide services start once";
    for (TScene* S : {&First, &Second}) {
        ASSERT_TRUE(S->TempSect);
        EXPECT_EQ(std::string(S->TempSect->Name.data()), "_Temp");
        EXPECT_TRUE(S->TempSect->ObjFlag & TempSectObjFlag);
        EXPECT_EQ(S->TempSect->Scene, S);
    }
    // The raw address is kept so that the second set-up of the same scene can be shown to leave
    // the sector in place, not replace it with an equal one.
    TSector* Kept = First.TempSect.get();
    InitialiseSceneAI(First);
    EXPECT_EQ(First.TempSect.get(), Kept) << "a scene keeps the temporary sector it has";
    EXPECT_TRUE(Caught.empty());
    FinaliseSceneAI();
}

// -- From SDL's virtual pad to the movement record ----------------------------------------------

TEST(GameActionsPadTest, LeftStickAndClickReachTheMovementRecord) {
    // No test library here: the default one is used, so that the reading passes through the real
    // pad code.
    SetGamePadLibrary(nullptr);
    InitXInput();
    ASSERT_TRUE(GamePadAvailable);
    if (TVirtualPad::RealPadPresent()) GTEST_SKIP() << "a real game pad is plugged in";
    TGameActions Actions;
    {
        // The pad lives only in this block. Its destruction at the closing brace is the unplugging
        // that the last checks look for.
        TVirtualPad Pad;
        ASSERT_TRUE(Pad.Plugged());
        // Up and to the left, fully over; SDL's y grows downwards.
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, -23170);
        // 23170 is 0.7071 of full travel, so the two axes together have a length of about 32767.
        // Each part of Move then comes out near 0.707, clear of the 0.65 bounds below.
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -23170);
        Pad.SetButton(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
        // The order matters: the virtual pad's changes are pumped first, and the poll then carries
        // them into the record.
        PlatPumpGamePads();
        Actions.PollGamePad();
        TPadMovement M = Actions.Movement();
        EXPECT_TRUE(M.PadConnected);
        EXPECT_TRUE(M.Sprint) << "the click is held";
        EXPECT_TRUE(M.StickActive);
        EXPECT_LT(M.Move[0], -0.65f);
        EXPECT_GT(M.Move[1], 0.65f) << "pushed away from the player is forward";
        EXPECT_NEAR(M.Move[0], -M.Move[1], 1e-3f);

        // (1000, -1000) has length 1414, well under the 7849 of the zone, so Move must be exactly
        // zero, not merely small.
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 1000);   // inside the dead zone
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -1000);
        Pad.SetButton(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
        PlatPumpGamePads();
        Actions.PollGamePad();
        M = Actions.Movement();
        EXPECT_EQ(M.Move, (TA2f{0, 0}));
        EXPECT_FALSE(M.Sprint) << "the click released";
        EXPECT_FALSE(M.StickActive);

        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
        Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
        PlatPumpGamePads();
        Actions.PollGamePad();
        EXPECT_NEAR(Actions.Movement().Move[1], -1.0f, 1e-4f) << "pulled towards the player: back";
    }
    // The pad is gone by now, but the record still holds the last poll until another pump and poll
    // take in the loss.
    PlatPumpGamePads();
    Actions.PollGamePad();
    EXPECT_FALSE(Actions.Movement().PadConnected) << "unplugged";
    EXPECT_EQ(Actions.Movement().Move, (TA2f{0, 0}));
    FinaliseXInput();
}

}  // namespace
