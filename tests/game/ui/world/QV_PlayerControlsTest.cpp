// The player controls, the play camera's yaw and idle turn, and the carried light: the default
// bindings as the keys the controls test, the combat switch and its cursor actions, the operative
// queue, the walk's stop after the keys let go (on a clock of the test's own), the camera's target
// yaw kept within half a turn of its heading, and when the player carries a light.
#include "game/ui/items/QV_HandSets.h"
#include "game/ui/world/QV_InteractRange.h"
#include "game/ui/world/QV_PlayCamera.h"
#include "game/ui/world/QV_PlayModes.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "game/ui/world/QV_PlayerSpawn.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/input/QV_PlayerFeed.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Navigation.h"
#include "scene/world/LM_Lights.h"
#include "audio/LMA_Environment.h"
#include "core/names/LM_ActionQueues.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "platform/LP_Window.h"

#include "support/LM_GUIFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
        ReachProc() = [this](TPlayerControl&) { return InReach; };
    }
    void TearDown() override {
        FreePlayerControls();
        ControlClock() = nullptr;
        ControlKeyHeld() = nullptr;
        ReachProc() = nullptr;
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
    bool InReach = false;   // what the reach rule answers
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

// The cursor's validity follows the reach: out of combat where the keys do not walk the body, and
// in combat while the interact key is held (without it the body's attack has the cursor).
TEST_F(PlayerControlGUI, TheCursorShowsWhetherWhatItPointsAtIsInReach) {
    TMotileDynamics Body;
    SetPlayerBody(&Body);
    Control->SetDisabled(false);
    GUIState().FocusForm = Viewport;
    for (const bool Combat : {false, true}) {
        if (Control->CombatMode() != Combat) Control->KeyDown(VK_TAB, 0);
        ASSERT_EQ(Control->CombatMode(), Combat);
        Held.clear();
        if (Combat) Held[PK_InteractCombat] = true;
        for (const bool Reach : {true, false, true}) {
            SCOPED_TRACE(std::string(Combat ? "combat, " : "") + (Reach ? "in reach" : "out of reach"));
            InReach = Reach;
            Control->Intention = 0;
            Control->OnRunTask();
            EXPECT_EQ(Control->Intention, Reach ? 4u : 32u);
            EXPECT_EQ(Control->InvalidTarget, !Reach);
            const TControlWants W = PlayerControlLink().TakeControls();
            EXPECT_TRUE(W.IntentionSet);
            EXPECT_EQ(W.Intention, Control->Intention);
        }
    }
    // In combat without the key the body's attack has the cursor: nothing counts as a target.
    Held.clear();
    InReach = true;
    Control->OnRunTask();
    EXPECT_TRUE(Control->InvalidTarget);
    EXPECT_TRUE(Control->BlockInteract);
    // Using an item: over the viewport the reach decides, over a window the window takes it.
    Control->KeyDown(VK_TAB, 0);
    Control->CtrlState = 0x100;
    GUICursor.HitObj = Viewport;
    InReach = false;
    Control->OnRunTask();
    EXPECT_EQ(Control->Intention, 32u);
    EXPECT_TRUE(Control->InvalidTarget);
    GUICursor.HitObj = nullptr;
    Control->OnRunTask();
    EXPECT_EQ(Control->Intention, 64u);
    EXPECT_FALSE(Control->InvalidTarget);
    Control->CtrlState = 0;
}

// Spectating: the listener stands 50 above the camera's target (its followed node, else its view
// target); in the Character mode 50 above the body's node while the player's input is active.
TEST_F(PlayerControlGUI, TheListenerStandsAboveWhatTheModeWatches) {
    TAudioEnvironment Env;
    TNavCameraControl Nav;
    Nav.ViewTarget = {100, 20, -300};
    Control->NavCtrl = &Nav;
    Control->SpectateMode = true;
    PlayValidate(*Control, &Env);
    EXPECT_EQ(Env.GetListenerPos(), (TA3f{100, 70, -300}));
    T3DNode Followed;
    Followed.LclMat[3] = {-40, 5, 60};
    Followed.Updatematrices();
    Nav.TgtObj = &Followed;
    PlayValidate(*Control, &Env);
    EXPECT_EQ(Env.GetListenerPos(), (TA3f{-40, 55, 60}));
    Nav.TgtObj = nullptr;

    Control->SpectateMode = false;
    TMotileDynamics Body;
    T3DNode Node;
    Node.LclMat[3] = {500, 110, 700};
    Node.Updatematrices();
    Body.CObj = &Node;
    SetPlayerBody(&Body);
    Control->SetDisabled(false);
    PlayerControlLink().SetInactive(false);
    PlayValidate(*Control, &Env);
    EXPECT_EQ(Env.GetListenerPos(), (TA3f{500, 160, 700}));
    // An inactive player (a menu over the game) leaves the listener where it was.
    PlayerControlLink().SetInactive(true);
    Node.LclMat[3] = {0, 0, 0};
    Node.Updatematrices();
    PlayValidate(*Control, &Env);
    EXPECT_EQ(Env.GetListenerPos(), (TA3f{500, 160, 700}));
    Body.CObj = nullptr;
    Control->NavCtrl = nullptr;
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

// Spectating, the point under the cursor is kept as an offset from the point 80 above the camera's
// target: drawn again through the same camera it lands on the pixel it was taken from, and it moves
// with the target.
TEST(PlayCamera, TheSpectatedAimIsThePointUnderTheCursorKeptAsAnOffset) {
    // A camera 600 up and 600 back from the origin, looking down at it at 45 degrees.
    TPlayerCamera Cam;
    Cam.Valid = true;
    const float H = std::sqrt(0.5f);
    Cam.Mat = {{{-1, 0, 0}, {0, H, H}, {0, H, -H}, {0, 600, -600}}};
    Cam.ViewSize = {800, 600};
    const struct {
        TA2i Cursor;
        TA3f Target;
    } Cases[] = {{{400, 300}, {0, 0, 0}}, {{150, 420}, {30, 0, 90}}, {{700, 120}, {-200, 40, 300}}, {{399, 599}, {0, -20, 0}}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(::testing::Message() << K.Cursor[0] << ", " << K.Cursor[1]);
        TA3f Dir{};
        float Dst = -1;
        ASSERT_TRUE(SpectateCursorOffset(Cam, K.Cursor, K.Target, Dir, Dst));
        EXPECT_GE(Dst, 0.0f);
        EXPECT_NEAR(Dir[1], 0.0f, 1e-6f) << "on the horizontal plane";
        const TA3f Aim = SpectateAimPoint(K.Target, Dir, Dst);
        EXPECT_NEAR(Aim[1], K.Target[1] + 80, 1e-3f);
        TA2i Px{};
        ASSERT_TRUE(ProjectAimPoint(Cam, Aim, Px));
        EXPECT_NEAR(Px[0], K.Cursor[0], 1);
        EXPECT_NEAR(Px[1], K.Cursor[1], 1);
        // The target walks on: the aim goes with it.
        const TA3f Moved{K.Target[0] + 120, K.Target[1], K.Target[2] - 50};
        const TA3f Aim2 = SpectateAimPoint(Moved, Dir, Dst);
        EXPECT_NEAR(Aim2[0] - Aim[0], 120, 1e-3f);
        EXPECT_NEAR(Aim2[2] - Aim[2], -50, 1e-3f);
    }
    // A ray along the plane has no point on it.
    TPlayerCamera Flat = Cam;
    Flat.Mat = IdentityMat4x3;
    Flat.Mat[0] = {-1, 0, 0};
    Flat.Mat[2] = {0, 0, -1};
    Flat.Mat[3] = {0, 80, 0};
    TA3f Dir{7, 7, 7};
    float Dst = 7;
    EXPECT_FALSE(SpectateCursorOffset(Flat, {400, 300}, {0, 0, 0}, Dir, Dst));
    EXPECT_EQ(Dst, 7.0f);
    EXPECT_EQ(SpectateListenerPos({1, 2, 3}), (TA3f{1, 52, 3}));
}

// -- The reach -------------------------------------------------------------------------------------

// 300 across the floor and 245 above the body's ground; a lockable door 350 and 300, to its
// centre; a rotator to its centre; a point in a room the body cannot reach is out.
TEST(InteractRange, TheReachOfTheHands) {
    const TA3f Body{1000, 10, 2000};
    const float Ground = 10;
    const struct {
        const char* Name;
        TReachTarget T;
        bool In;
    } Cases[] = {
        {"a lever at 320", {{1320, 100, 2000}}, false},
        {"a lever at 290", {{1290, 100, 2000}}, true},
        {"a lockable door at 320", {{1320, 100, 2000}, true, false, {1320, 100, 2000}}, true},
        {"a lockable door at 360", {{1000, 100, 2360}, true, false, {1000, 100, 2360}}, false},
        {"an item 250 up", {{1100, 260, 2000}}, false},
        {"an item 240 up", {{1100, 250, 2000}}, true},
        {"a door 250 up", {{1100, 260, 2000}, true, false, {1100, 100, 2000}}, true},
        {"a door 310 up", {{1100, 320, 2000}, true, false, {1100, 100, 2000}}, false},
        {"a door hit near but centred far", {{1100, 100, 2000}, true, false, {1400, 100, 2000}}, false},
        {"a rotator hit near, its centre far", {{1100, 100, 2000}, false, true, {1320, 100, 2000}}, false},
        {"a rotator hit far, its centre near", {{1320, 100, 2000}, false, true, {1200, 100, 2000}}, true},
        {"a near point in another room", {{1100, 100, 2000}, false, false, {}, false}, false},
    };
    for (const auto& K : Cases) EXPECT_EQ(InteractInReach(K.T, Body, Ground), K.In) << K.Name;
    // Heights count from the ground the body stands on.
    EXPECT_TRUE(InteractInReach({{1100, 1250, 2000}}, {1000, 1010, 2000}, 1010));
}

// What the cursor points at, as the reach reads it: the root object's data decides. A part of a
// door carrying a lock is measured to the door's centre (its box centre in the world); a turning
// operative too; an object of another kind, or scenery without an object, by the point hit.
TEST(InteractRange, TheRootObjectsDataDecidesHowItIsMeasured) {
    auto Object = [](uint32_t UID, uint32_t Type, const void* Payload, uint32_t Size) {
        std::vector<uint8_t> Data;
        const size_t At = AddPropBlock(Data, Type, Size);
        std::memcpy(Data.data() + At, Payload, Size);
        int32_t H = -1;
        EXPECT_TRUE(SceneObjectDB().AddEntry(UID, H));
        SceneObjectDB().SetEntryData(H, Data);
        SceneObjectDB().SetObjCls(H, Type);
        return SceneObjectDB().Scope | UID;
    };
    TCDoorLock Lock{};
    TCOperative Wheel{}, Lever{};
    Wheel.OpKind = OpKindRotator;
    Lever.OpKind = 0;
    const uint32_t Door = Object(41, PB_DoorLock, &Lock, sizeof Lock);
    const uint32_t WheelUID = Object(42, PB_OperativeRec, &Wheel, sizeof Wheel);
    const uint32_t LeverUID = Object(43, PB_OperativeRec, &Lever, sizeof Lever);
    const struct {
        const char* Name;
        uint32_t UID;
        bool Lock, Rotator;
    } Cases[] = {{"a locked door", Door, true, false}, {"a wheel", WheelUID, false, true}, {"a lever", LeverUID, false, false},
                 {"scenery", 0, false, false}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        T3DNode Root;
        Root.FunctionID = K.UID;
        Root.LCnt = {0, 100, 10};
        Root.LclMat[3] = {500, 0, 700};
        Root.Updatematrices();
        T3DNode* Part = Root.AddChild(std::make_unique<T3DNode>());
        Part->Updatematrices();
        const TReachTarget T = ReachTargetOf(*Part, {520, 90, 690});
        EXPECT_EQ(T.Lock, K.Lock);
        EXPECT_EQ(T.Rotator, K.Rotator);
        EXPECT_EQ(T.Hit, (TA3f{520, 90, 690}));
        if (K.Lock || K.Rotator) EXPECT_EQ(T.Centre, (TA3f{500, 100, 710}));
    }
    SceneObjectDB().Clear();
}

// -- The carried light -----------------------------------------------------------------------------

TEST(PlayerLight, LightGivingApparelLightsUnlessAHandHoldsALight) {
    // Items: 8 plain garment, 40 glowing garment (ability 1), 31 torch (held light), 23 sword.
    const std::map<uint32_t, int32_t> Ability = {{8, 0}, {40, 1}};
    TItemLightQuery Q;
    Q.ApparelAbility = [&](uint32_t U) { return Ability.count(U) ? Ability.at(U) : -1; };
    Q.HoldsLight = [](uint32_t U) { return U == 31; };
    // Main and Off are the set in the hands (HandEq), Other the other set's first item; SecondSet
    // the Profession bit of a switch: the record's sets are exchanged, so it changes nothing.
    const struct {
        const char* Name;
        std::vector<uint32_t> Worn;
        uint32_t Main, Off, Other;
        bool SecondSet;
        bool Want;
    } Cases[] = {
        {"PlainGarment", {8}, 0, 0, 0, false, false},
        {"GlowingGarment", {8, 40}, 0, 0, 0, false, true},
        {"GlowingWithSword", {40}, 23, 0, 0, false, true},
        {"GlowingWithTorch", {40}, 23, 31, 0, false, false},
        {"TorchInTheOtherSet", {40}, 23, 0, 31, false, true},
        {"TorchInTheOtherSetAfterASwitch", {40}, 23, 0, 31, true, true},
        {"TorchInHandAfterASwitch", {40}, 31, 0, 23, true, false},
        {"TorchWithoutGlow", {8}, 31, 0, 0, false, false},
    };
    for (const auto& C : Cases) {
        TQVCharacter R;
        for (uint32_t U : C.Worn) R.Equip.push_back({U, 0});
        R.HandEq = {TGameItemRef{C.Main, 0}, TGameItemRef{C.Off, 0}};
        R.HandEq2 = {TGameItemRef{C.Other, 0}, TGameItemRef{}};
        if (C.SecondSet) R.Profession |= ProfSecondSetHeld;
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

// A body lying limp when the level is read again gets its limbs back: its voice at its scale, each
// part with a controller id at its own mass and solved by the body solver again, its animation
// running; a part without one is left alone. Every reloaded body regains its focus.
TEST(PlayerReload, ALimpBodyGetsItsLimbsBack) {
    TMotileDynamics Body;
    TMotilePart Pelvis, Hand, Loose;
    Pelvis.ControllerID = 0;
    Hand.ControllerID = 16;
    Loose.ControllerID = -1;
    for (TMotilePart* P : {&Pelvis, &Hand, &Loose}) {
        P->OrgMass = 0.5f;
        P->IMass = 0.02f;
        P->PCFlags &= ~uint32_t(PCF_BodySolved);
        Body.Part.push_back(P);
    }
    Body.MStatus = MS_Dead;
    Body.AnimActive = false;
    Body.Traits.VoiceGain = 0;
    Body.Scale = 1.25f;
    Body.Traits.MaxFocus = 0.9f;
    Body.Traits.Focus = 0.1f;
    SetPlayerBody(&Body);
    ReloadPlayer(nullptr);
    EXPECT_EQ(Pelvis.IMass, 0.02f) << "the main thread leaves the body alone";
    RunPersistentActions(SimTimerQueue());
    EXPECT_EQ(Body.MStatus, 0u);
    EXPECT_TRUE(Body.AnimActive);
    EXPECT_EQ(Body.Traits.VoiceGain, 1.25f);
    EXPECT_EQ(Body.Traits.Focus, 0.9f);
    for (TMotilePart* P : {&Pelvis, &Hand}) {
        EXPECT_EQ(P->IMass, 0.5f);
        EXPECT_TRUE(P->PCFlags & PCF_BodySolved);
    }
    EXPECT_EQ(Loose.IMass, 0.02f);
    EXPECT_FALSE(Loose.PCFlags & PCF_BodySolved);
    // A standing body keeps its limbs as they are.
    Pelvis.IMass = 0.02f;
    Body.MStatus = MS_Staggering;
    ReloadPlayer(nullptr);
    RunPersistentActions(SimTimerQueue());
    EXPECT_EQ(Pelvis.IMass, 0.02f);
    EXPECT_EQ(Body.MStatus, 0u);
    Body.Part.clear();
    ForgetPlayerReload();
    SetPlayerBody(nullptr);
}

// Entering another level reloads the scene and then frees the body the reset was asked for (a new
// one is built where the player arrives): forgetting the player takes the reset and a waiting
// revival out of the queue, so the simulation thread never reaches the freed body.
TEST(PlayerReload, ABodyThatGoesTakesItsWaitingRequestsWithIt) {
    TMotileDynamics Body;
    Body.MStatus = MS_Staggering;
    SetPlayerBody(&Body);
    ReloadPlayer(nullptr);
    RevivePlayerBody(Body);
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 2);
    ForgetPlayer();
    EXPECT_EQ(PlayerBody(), nullptr);
    EXPECT_FALSE(PlayerReloadPending());
    EXPECT_FALSE(PlayerReviveRequested());
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
    RunPersistentActions(SimTimerQueue());
    EXPECT_EQ(Body.MStatus, MS_Staggering);
}

// Story play's revival waits for the simulation thread's pass like the reload, is asked again each
// frame until it ran, and is let go of with the body.
TEST(PlayerReload, TheRevivalWaitsForTheSimulation) {
    TMotileDynamics Body;
    SetPlayerBody(&Body);
    RevivePlayerBody(Body);
    EXPECT_TRUE(PlayerReviveRequested());
    ReloadNextFrame(nullptr);
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 1);
    ForgetPlayerReload();
    EXPECT_FALSE(PlayerReviveRequested());
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
    SetPlayerBody(nullptr);
}

}  // namespace
