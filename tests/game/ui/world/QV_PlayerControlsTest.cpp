// The player controls, the play camera's yaw and idle turn, and the carried light: the default
// bindings as the keys the controls test, the combat switch and its cursor actions, the operative
// queue, the walk's stop after the keys let go (on a clock of the test's own), the camera's target
// yaw kept within half a turn of its heading, and when the player carries a light.
#include "game/ui/world/QV_PlayCamera.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "game/ui/world/QV_PlayerLight.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/input/QV_PlayerFeed.h"
#include "game/data/characters/QV_Character.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Navigation.h"
#include "scene/world/LM_Lights.h"
#include "core/names/LM_ActionQueues.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "platform/LP_Window.h"

#include "support/LM_GUIFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace {

constexpr float PiF = std::numbers::pi_v<float>;

// -- The bindings ----------------------------------------------------------------------------------

TEST(PlayerControlKeys, EveryDefaultBindingBecomesTheKeyItNames) {
    const uint8_t Want[KeyBindingCount] = {
        'W', 'S', 'A', 'D', VK_SHIFT, 'C', VK_MBUTTON, VK_SPACE, VK_CONTROL, VK_TAB, 'I', 'K', 'J', VK_MENU, 'R',
    };
    HWConfigState().KeyBindings = DefaultKeyBindings;
    UpdatePlayerKeyBindings();
    for (int32_t I = 0; I < KeyBindingCount; ++I) EXPECT_EQ(PlayerKeys[size_t(I)], Want[I]) << KeyActionNames[I];
    // A rebound orbit goes through the scan-code table; a direct code keeps its key.
    EXPECT_EQ(KeyCodeToVk(0x2C), 'Z');
    EXPECT_EQ(KeyCodeToVk(KC_Direct + VK_F1), VK_F1);
}

// -- Combat mode and its cursor actions ------------------------------------------------------------

class PlayerControlGUI : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        HWConfigState().KeyBindings = DefaultKeyBindings;
        UpdatePlayerKeyBindings();
        PlayerControls().CombatMode = false;
        Viewport = new T3DViewport(GUIState().ActiveTask);
        Control = &CreatePlayerControls(Viewport, GUIState().ActiveTask, nullptr);
        ControlClock() = [this] { return Clock; };
        ControlKeyHeld() = [this](int32_t Row) { return Held.count(Row) > 0; };
    }
    void TearDown() override {
        FreePlayerControls();
        ControlClock() = nullptr;
        ControlKeyHeld() = nullptr;
        SetPlayerBody(nullptr);
        PlayerControls().CombatMode = false;
        PlayerControlLink().Reset();
        GUIState().FocusForm = nullptr;
        TGUITest::TearDown();
    }
    // The viewport's actions as (triggers, procedure) pairs, in order.
    std::vector<std::pair<uint32_t, void*>> Actions() const {
        std::vector<std::pair<uint32_t, void*>> A;
        for (const TCursorAction& C : Viewport->CursorAction) A.emplace_back(C.Triggers, reinterpret_cast<void*>(C.Action.Code));
        return A;
    }
    T3DViewport* Viewport = nullptr;   // the task owns it
    TPlayerControl* Control = nullptr;
    uint32_t Clock = 1000;
    std::map<int32_t, bool> Held;
};

TEST_F(PlayerControlGUI, ToggleCombatTwiceGivesTheSameCursorActionsBack) {
    TMotileDynamics Body;
    SetPlayerBody(&Body);
    Control->SetDisabled(false);
    // The body keeps combat mode off: enabling installs the world's actions (a left click, a right
    // press) and the double click's interaction, though the controls were made in combat mode.
    EXPECT_FALSE(Control->CombatMode());
    const auto Before = Actions();
    ASSERT_EQ(Before.size(), 3u);
    EXPECT_EQ(Before[0].first, TrigLeftClick);
    EXPECT_EQ(Before[1].first, TrigRightPress | 0x1000u) << "a press, the stage implied";
    EXPECT_EQ(Before[2].first, TrigDoubleClick);

    Control->KeyDown(VK_TAB, 0);
    EXPECT_TRUE(Control->CombatMode());
    EXPECT_TRUE(PlayerControls().CombatMode) << "the body's input keeps the mode";
    const auto Combat = Actions();
    ASSERT_EQ(Combat.size(), 3u);
    // The click and the press are taken by other procedures now: the body's attack sees them.
    for (const auto& [Trig, Code] : Combat)
        if (Trig == TrigLeftClick || Trig == TrigRightPress)
            for (const auto& [T0, C0] : Before)
                if (T0 == Trig) EXPECT_NE(Code, C0) << std::hex << Trig;

    Control->KeyDown(VK_TAB, 0);
    EXPECT_FALSE(Control->CombatMode());
    auto After = Actions();
    auto Sorted = Before;
    std::sort(After.begin(), After.end());
    std::sort(Sorted.begin(), Sorted.end());
    EXPECT_EQ(After, Sorted);
    // A repeated key (flag bit 2) and other keys change nothing.
    Control->KeyDown(VK_TAB, 2);
    Control->KeyDown('W', 0);
    EXPECT_FALSE(Control->CombatMode());
}

TEST_F(PlayerControlGUI, WithoutABodyTheToggleDoesNothing) {
    Control->SetDisabled(false);
    const bool Was = Control->CombatMode();
    Control->KeyDown(VK_TAB, 0);
    EXPECT_EQ(Control->CombatMode(), Was);
    // The pad's request word toggles once a frame, and is taken.
    QueuedInputs() = QI_ToggleCombat;
    Control->ProcessQueuedInputs();
    EXPECT_NE(Control->CombatMode(), Was);
    EXPECT_EQ(QueuedInputs().load(), 0u);
}

TEST_F(PlayerControlGUI, OperativesFireOnTheFirstFrameTheirTimeHasComeInQueueOrder) {
    TMotileDynamics Body;
    SetPlayerBody(&Body);
    std::vector<uint32_t> Unlocked;
    PlayerControlHooks().RemoteUnlockDoors = [&](uint32_t T) { Unlocked.push_back(T); };
    Control->QueueOperative(1500, 7);
    Control->QueueOperative(3000, 8);
    Control->QueueOperative(1500, 9);
    Clock = 1499;
    Control->OnRunTask();
    EXPECT_TRUE(Unlocked.empty());
    Clock = 1500;
    Control->OnRunTask();
    EXPECT_EQ(Unlocked, (std::vector<uint32_t>{7, 9}));
    ASSERT_EQ(Control->OprtvQ.size(), 1u);
    EXPECT_EQ(Control->OprtvQ[0].Target, 8u);
    Clock = 5000;
    Control->OnRunTask();
    EXPECT_EQ(Unlocked, (std::vector<uint32_t>{7, 9, 8}));
    PlayerControlHooks().RemoteUnlockDoors = nullptr;
}

TEST_F(PlayerControlGUI, TheForwardKeyAsksTheBodyToWalkThroughTheLink) {
    TMotileDynamics Body;
    SetPlayerBody(&Body);
    Control->SetDisabled(false);
    GUIState().FocusForm = Viewport;
    Held[PK_Forward] = true;
    Control->OnRunTask();
    EXPECT_TRUE(PlayerControlLink().WantMoveSet());
    EXPECT_EQ(PlayerControlLink().MoveTimeWanted(), Clock);
    const TControlWants W = PlayerControlLink().TakeControls();
    EXPECT_TRUE(W.WantMove);
    EXPECT_TRUE(W.MoveTimeSet);
    EXPECT_EQ(W.MoveStateSet & CMV_KeySteer, CMV_KeySteer) << "steered by the keys";
    // Locked: nothing but the idle camera.
    Control->Lock();
    Held.clear();
    Control->OnRunTask();
    EXPECT_TRUE(PlayerControlLink().WantMoveSet()) << "a locked control leaves the walk alone";
    EXPECT_TRUE(PlayerControlLink().InactiveSet());
}

// -- Walking ---------------------------------------------------------------------------------------

struct TWalkCase {
    const char* Name;
    float BlnSeqAmt;
    bool Backing;
    uint32_t StopsAfter;   // ms after the start of the walk
};

TEST(PlayerWalk, ReleasingTheKeysStopsTheWalkAfterItsTime) {
    const TWalkCase Cases[] = {
        {"Balanced", 0.0f, false, 700},
        {"HalfSequence", 0.5f, false, 525},
        {"FullSequence", 1.0f, false, 350},
        {"Backing", 1.0f, true, 700},
    };
    for (const TWalkCase& C : Cases) {
        bool Want = false;
        uint32_t MoveTime = 0;
        TBodyView B;
        B.BlnSeqAmt = C.BlnSeqAmt;
        B.MoveState = C.Backing ? CMV_Back : 0;
        StepWalk({true, false, false, false}, B, 10000, Want, MoveTime);
        ASSERT_TRUE(Want) << C.Name;
        EXPECT_EQ(MoveTime, 10000u) << C.Name;
        // Held on: the start time stays.
        StepWalk({true, false, false, false}, B, 10100, Want, MoveTime);
        EXPECT_EQ(MoveTime, 10000u) << C.Name;
        B.Moving = true;
        // Released: the walk goes on (steered by the keys) until its time has passed.
        uint32_t StoppedAt = 0;
        for (uint32_t T = 10100; T <= 11000 && !StoppedAt; T += 1) {
            const TWalkOutcome O = StepWalk({}, B, T, Want, MoveTime);
            if (!Want) {
                StoppedAt = T;
                EXPECT_EQ(O.Clear & CMV_BackBits, CMV_BackBits) << C.Name;
            } else {
                EXPECT_EQ(O.Set & CMV_KeySteer, CMV_KeySteer) << C.Name;
            }
        }
        EXPECT_EQ(StoppedAt, 10000 + C.StopsAfter + 1) << C.Name;
    }
}

TEST(PlayerWalk, BackKeyAndRightButton) {
    bool Want = false;
    uint32_t MoveTime = 0;
    TBodyView B;
    B.MoveRate = 1.2f;
    TWalkOutcome O = StepWalk({false, false, true, false}, B, 100, Want, MoveTime);
    EXPECT_TRUE(Want);
    EXPECT_EQ(O.Set & CMV_BackRun, CMV_BackRun) << "a fast body backs with bits $30";
    B.MoveRate = 0.8f;
    O = StepWalk({false, false, true, false}, B, 120, Want, MoveTime);
    EXPECT_EQ(O.Set & (CMV_BackRun | CMV_Back), CMV_Back);
    B.MoveState = CMV_Back;
    O = StepWalk({false, false, true, false}, B, 140, Want, MoveTime);
    EXPECT_EQ(O.Set & (CMV_BackRun | CMV_Back), 0u) << "already backing";
    // The right button walks to the cursor: the key steering goes.
    O = StepWalk({false, true, false, false}, B, 160, Want, MoveTime);
    EXPECT_EQ(O.Clear & (CMV_BackBits | CMV_KeySteer), CMV_BackBits | CMV_KeySteer);
    // Placing an object holds the walk back.
    Want = false;
    B.Moving = false;
    StepWalk({true, false, false, true}, B, 200, Want, MoveTime);
    EXPECT_FALSE(Want);
}

// -- The camera ------------------------------------------------------------------------------------

TEST(PlayCamera, TargetYawLiesWithinHalfATurnOfTheHeading) {
    const struct {
        float Yaw, Current, Want;
    } Cases[] = {
        {6.2f, 0.1f, 6.2f - 2 * PiF}, {0.1f, 6.2f, 0.1f + 2 * PiF}, {1.0f, 0.5f, 1.0f},
        {-3.0f, 3.0f, -3.0f + 2 * PiF}, {3.0f, -3.0f, 3.0f - 2 * PiF}, {13.0f, 0.0f, 13.0f - 4 * PiF},
    };
    for (const auto& C : Cases) EXPECT_NEAR(YawNear(C.Yaw, C.Current), C.Want, 1e-5f) << C.Yaw << " near " << C.Current;
    // On a controller: the target from a direction, the previous yaw the current heading.
    TNavCameraControl Nav;
    const float Heading = 0.1f;
    Nav.CrRot = {std::sin(Heading), 0, std::cos(Heading)};
    const float Far = 6.2f;
    SetCameraYawTarget({std::sin(Far), 0, std::cos(Far)}, Nav);
    EXPECT_NEAR(Nav.tYaw, Far - 2 * PiF, 1e-4f);
    EXPECT_NEAR(Nav.pYaw, Heading, 1e-4f);
}

TEST(PlayCamera, TheIdleCameraTurnsAfterTenStillSeconds) {
    TIdleCamState S{0, 0, {100, 100}, true};
    TIdleCamInput In;
    In.Cursor = {101, 102};   // within 3 pixels: still
    float Yaw = 1.0f;
    for (uint32_t T = 0; T <= 10000; T += 100) Yaw = IdleCamFrame(In, S, T, Yaw);
    EXPECT_FLOAT_EQ(Yaw, 1.0f) << "not before ten seconds";
    EXPECT_TRUE(S.TrackCursor);
    for (uint32_t T = 10100; T <= 20000; T += 100) Yaw = IdleCamFrame(In, S, T, Yaw);
    // From the last frame before the turn began: ten seconds at 0.1 radian a second.
    EXPECT_NEAR(Yaw, 1.0f + 0.1f * 10, 1e-3f) << "0.1 radian a second";
    EXPECT_FALSE(S.TrackCursor);
    // A move of the mouse starts the wait again.
    In.Cursor = {140, 100};
    Yaw = IdleCamFrame(In, S, 20100, Yaw);
    EXPECT_TRUE(S.TrackCursor);
    EXPECT_EQ(S.CurMoveTime, 20100u);
    // An open window holds the turn back.
    In.WindowOpen = true;
    const float Held = IdleCamFrame(In, S, 31000, Yaw);
    EXPECT_FLOAT_EQ(Held, Yaw);
    EXPECT_EQ(S.CurMoveTime, 31000u);
    // Past a full turn the yaw wraps.
    In.WindowOpen = false;
    S = {0, 19000, In.Cursor, true};
    EXPECT_NEAR(IdleCamFrame(In, S, 20000, 6.25f), 6.25f + 0.1f - 2 * PiF, 1e-4f);
}

TEST(PlayCamera, TheAimPointProjectsThroughTheCameraSnapshot) {
    TBodyView B;
    B.VisCharPos = {100, 50, 200};
    B.GroundHgt = 10;
    B.InputDir = {0, 0, 1};
    B.LookDst = 150;
    B.SectorPos = {1000, 0, 0};
    const TA3f P = PlayerAimPoint(B);
    EXPECT_FLOAT_EQ(P[0], 1100);
    EXPECT_FLOAT_EQ(P[1], 90);
    EXPECT_FLOAT_EQ(P[2], 350);
    // A camera 500 behind the point looking along +z (its own -z axis points to +z).
    TPlayerCamera Cam;
    Cam.Valid = true;
    Cam.Mat = IdentityMat4x3;
    Cam.Mat[0] = {-1, 0, 0};
    Cam.Mat[2] = {0, 0, -1};
    Cam.Mat[3] = {1100, 90, -150};
    Cam.ViewSize = {800, 600};
    TA2i Px{};
    ASSERT_TRUE(ProjectAimPoint(Cam, P, Px));
    EXPECT_EQ(Px[0], 400);
    EXPECT_EQ(Px[1], 300);
    Cam.Mat[3] = {1100, 90, 900};   // the point behind the eye
    EXPECT_FALSE(ProjectAimPoint(Cam, P, Px));
}

// -- The carried light -----------------------------------------------------------------------------

TEST(PlayerLight, LightGivingApparelLightsUnlessAHandHoldsALight) {
    // Items: 8 plain garment, 40 glowing garment (ability 1), 31 torch (held light), 23 sword.
    const std::map<uint32_t, int32_t> Ability = {{8, 0}, {40, 1}};
    TItemLightQuery Q;
    Q.ApparelAbility = [&](uint32_t U) { return Ability.count(U) ? Ability.at(U) : -1; };
    Q.HoldsLight = [](uint32_t U) { return U == 31; };
    const struct {
        const char* Name;
        std::vector<uint32_t> Worn;
        uint32_t Main, Off;
        bool AltSet;
        bool Want;
    } Cases[] = {
        {"PlainGarment", {8}, 0, 0, false, false},
        {"GlowingGarment", {8, 40}, 0, 0, false, true},
        {"GlowingWithSword", {40}, 23, 0, false, true},
        {"GlowingWithTorch", {40}, 23, 31, false, false},
        {"TorchInTheOtherSet", {40}, 31, 0, true, true},
        {"TorchWithoutGlow", {8}, 31, 0, false, false},
    };
    for (const auto& C : Cases) {
        TQVCharacter R;
        for (uint32_t U : C.Worn) R.Equip.push_back({U, 0});
        R.HandEq = {TGameItemRef{C.Main, 0}, TGameItemRef{C.Off, 0}};
        if (C.AltSet) {
            R.Profession |= 0x1000000;
            R.HandEq2 = {};
        }
        EXPECT_EQ(PlayerLightWanted(R, Q), C.Want) << C.Name;
    }
}

TEST(PlayerLight, TheLightCarriesItsValues) {
    const auto L = MakePlayerLight();
    EXPECT_EQ(L->Colour[0], 0.45f);
    EXPECT_EQ(L->Colour[1], 0.53f);
    EXPECT_EQ(L->Colour[2], 0.6f);
    EXPECT_EQ(L->PosAxis, 3);
    EXPECT_TRUE(L->CastShadows);
    EXPECT_EQ(L->AttenDist, 2500.0f);
    EXPECT_EQ(L->BaseMult, 0.75f);
    EXPECT_EQ(L->Ambient, 2.0f);
    EXPECT_EQ(L->ShadowSoften, 4.0f);
    EXPECT_EQ(L->ObjFlag & PlayerLightObjFlags, PlayerLightObjFlags);
    EXPECT_EQ(L->NodeFlag & PlayerLightNodeFlag, PlayerLightNodeFlag);
    EXPECT_EQ(L->LclMat[3][1], 245.0f);
}

TEST(PlayerReload, TheBodysResetWaitsForTheSimulationAndLosesNothing) {
    TMotileDynamics Body;
    Body.CBalance = 0.2f;
    Body.MStatus = 0x200;
    SetPlayerBody(&Body);
    ReloadPlayer(nullptr);
    EXPECT_TRUE(PlayerReloadPending());
    EXPECT_EQ(Body.MStatus, 0x200u) << "the main thread leaves the body alone";
    // Queued again each frame until it ran: still one entry in the queue.
    ReloadNextFrame(nullptr);
    ReloadNextFrame(nullptr);
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 1);
    RunPersistentActions(SimTimerQueue());   // the simulation thread's pass
    EXPECT_FALSE(PlayerReloadPending());
    EXPECT_EQ(Body.MStatus, 0u);
    EXPECT_EQ(Body.CBalance, 1.0f);
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
    ForgetPlayerReload();
    SetPlayerBody(nullptr);
}

}  // namespace
