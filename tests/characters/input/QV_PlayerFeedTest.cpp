// The main thread's side of the player's feed: the player's input made from the frame's input sample
// (gated as the input words are) and the key settings, and, on the game's road (the game-action
// manager's frame work publishing, the simulation thread's pass stepping the player's behaviour),
// a key and a button held in the real GUI reaching the behaviour, the camera pull it asks for
// turning the viewport's real navigation controller, and a thrust aimed at the scene mesh the main
// thread picked under the cursor.
#include "characters/input/QV_PlayerFeed.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/input/QV_GameActions.h"
#include "characters/combat/QV_MotileImpact.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "characters/support/QV_PlayerFrame.h"
#include "gui/settings/LM_HW_Config.h"
#include "render/views/LM_Navigation.h"
#include "render/views/LM_Picking.h"
#include "scene/support/LM_SceneTestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

TEST(PlayerFeedInput, TheSampleIsGatedAsTheWordsAndTakesTheSettings) {
    const TA2i Mouse{120, 340}, Player{400, 300};
    struct TCase {
        const char* Name;
        bool Focused, Hovered, Elsewhere;
        uint32_t Held;       // the player controls' bits
        bool PadSprint;
        uint32_t DashFlags;  // KeyBindFlags
        uint32_t WantKeys, WantButtons;
        TA2i WantCursor;
        bool WantFree;
        uint32_t WantScheme;
    };
    const uint32_t Keys = IK_Forward | IK_Run | IK_AltAttack;
    const TCase Cases[] = {
        {"focus elsewhere: nothing held", false, true, false, IK_OrbitHeld, true, 0, 0, 0, Player, true, 0},
        {"hovered: keys and buttons", true, true, false, 0, false, 0, Keys, IB_Left, Mouse, true, 0},
        {"another form over the viewport: keys, no buttons, the cursor not free", true, false, true, 0, false, 0, Keys,
         0, Mouse, false, 0},
        {"orbit held: the player's point, the bit passed on", true, true, false, IK_OrbitHeld, false, 0,
         Keys | uint32_t(IK_OrbitHeld), IB_Left, Player, true, 0},
        {"the pad's click is the sprint bit", true, true, false, 0, true, 0, Keys | uint32_t(IK_PadSprint), IB_Left, Mouse,
         true, 0},
        {"double-tap dash mode", true, true, false, 0, false, KBF_DoubleTap, Keys, IB_Left, Mouse, true, SS_Taps},
        {"sprint dash mode, other key flags ignored", true, true, false, 0, false, KBF_Sprint | 0x10, Keys, IB_Left, Mouse,
         true, SS_Sprint},
    };
    for (const TCase& C : Cases) {
        TInputSample S;
        S.GameFocused = C.Focused;
        S.GameHovered = C.Hovered;
        S.CursorElsewhere = C.Elsewhere;
        S.Buttons = IB_Left;
        S.Keys = Keys;
        S.Cursor = Mouse;
        S.PlayerOnScreen = true;
        S.PlayerPos = Player;
        TPadMovement Pad;
        Pad.Sprint = C.PadSprint;
        Pad.PadMove = {0.6f, 0, -0.8f};
        Pad.StickActive = true;
        for (const bool Combat : {false, true}) {
            const TPlayerInput In = PlayerInputOf(S, C.Held, Pad, Combat, C.DashFlags);
            EXPECT_EQ(In.Keys, C.WantKeys) << C.Name;
            EXPECT_EQ(In.Buttons, C.WantButtons) << C.Name;
            EXPECT_EQ(In.Cursor, C.WantCursor) << C.Name;
            EXPECT_EQ(In.CursorFree, C.WantFree) << C.Name;
            EXPECT_EQ(In.StepScheme, C.WantScheme) << C.Name;
            EXPECT_EQ(In.CombatMode, Combat) << C.Name;
            EXPECT_EQ(In.PadMove, Pad.PadMove) << C.Name;
            EXPECT_TRUE(In.PadStickActive) << C.Name;
        }
    }
}

// The player's behaviour, watched: what it saw at its last step.
class TSeenPlayer : public TPlayerBehaviour {
public:
    using TPlayerBehaviour::TPlayerBehaviour;
    void Process() override {
        TPlayerBehaviour::Process();
        if (QueueStep) LastQueued = QueueStep;
        if (Owner->Stepping) ++StepsStepping;
    }
    uint32_t LastQueued = 0;
    int32_t StepsStepping = 0;
};

std::vector<int32_t> HeldRows;   // rows of the key table held down
bool FakeKeyHeld(int32_t Row) { return std::find(HeldRows.begin(), HeldRows.end(), Row) != HeldRows.end(); }

// The game's frame around the player, whose behaviour is watched.
class PlayerFeedFrame : public TPlayerFrameTest {
protected:
    void SetUp() override {
        TPlayerFrameTest::SetUp();
        HeldRows.clear();
        ASSERT_TRUE(MakeGame(Player, FakeKeyHeld));
    }
    // Frames, each the manager's frame work and then one pass of the simulation thread.
    void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            GameActionMgr()->ProcessApp();
            W.Step();
        }
    }
    // The pixel of a world point in the game's camera.
    TA2i PixelOf(const TA3f& P) const {
        const TA3f S = CameraProject(PlayerCameraOf(Viewport), P);
        return {int32_t(std::lround(S[0])), int32_t(std::lround(S[1]))};
    }

    TSeenPlayer* Player = nullptr;   // the body owns it
};

// The camera the behaviour gets is the viewport's: a pixel's ray through the feed's camera is the
// ray the view's own picking casts.
TEST_F(PlayerFeedFrame, TheFeedsCameraCastsTheViewsRays) {
    const TPlayerCamera C = PlayerCameraOf(Viewport);
    ASSERT_TRUE(C.Valid);
    int32_t Hits = 0;
    for (const TA2f P : {TA2f{400, 300}, TA2f{10, 20}, TA2f{790, 590}, TA2f{200, 450}}) {
        TViewportPick Pick;
        if (!PickViewportNode(*Viewport->View, Pick, P[0], P[1])) continue;   // the floor, seen
        ++Hits;
        TA3f O, D;
        CameraRay(C, P[0], P[1], O, D);
        const float L = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
        for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(D[K] / L, Pick.RayDir[K], 1e-4f) << P[0] << "," << P[1];
        const TA3f Back = CameraProject(C, Pick.HitPoint);
        EXPECT_NEAR(Back[0], P[0], 0.05f);
        EXPECT_NEAR(Back[1], P[1], 0.05f);
    }
    EXPECT_GE(Hits, 3);
}

// A key held on the keyboard (through the key table's procedure) and a button over the viewport
// reach the behaviour in combat mode; without combat mode, or with another form hovered, the
// behaviour sees what the player controls would let through.
TEST_F(PlayerFeedFrame, KeysAndButtonsInTheSampleReachTheBehaviour) {
    Frames(40);
    ASSERT_EQ(Player->LastQueued, 0u) << "nothing held yet";
    ASSERT_EQ(Player->PMouseState, 0u);

    PlayerControls().CombatMode = true;
    HeldRows = {PK_Forward};
    Frames(3);
    EXPECT_TRUE(Player->In.CombatMode);
    EXPECT_TRUE(Player->In.Keys & PI_Forward);
    EXPECT_EQ(Player->LastQueued, 1u) << "the forward key queued a forward step";
    Frames(20);
    EXPECT_GT(Player->StepsStepping, 0) << "and the body stepped";

    HeldRows.clear();
    WindowState().MouseButtons = MB_Left;
    Frames(2);
    EXPECT_EQ(Player->PMouseState, 1u) << "the left button held over the viewport";
    GUICursor.HitObj = NewForm();
    Frames(2);
    EXPECT_EQ(Player->PMouseState, 0u) << "over another form the button is not the game's";
    EXPECT_FALSE(Player->In.CursorFree);
}

// The behaviour asks for the camera to come round behind the player; the frame turns the viewport's
// navigation controller: its target yaw 18 degrees short of the view from behind.
TEST_F(PlayerFeedFrame, TheCameraPullTurnsTheViewportsController) {
    auto* Nav = new TNavCameraControl;   // the viewport's destroy chain frees it
    Nav->Attach(*Viewport, {});
    FrontEndServices().CamFollow = true;
    PlayerControls().CombatMode = true;
    struct TRow {
        const char* Name;
        float CamYaw;    // heading of the controller's backward axis
        bool Pulled;
    } Rows[] = {{"a quarter round", Pi / 2, true}, {"within 18 degrees", Pi - 0.25f, false}};
    for (const TRow& R : Rows) {
        Frames(2);
        const float Behind = std::atan2(-Body->CharMat[2][0], -Body->CharMat[2][2]);   // heading of -forward
        const float CamYaw = R.CamYaw + (Behind - Pi);
        Nav->CrRot = {std::sin(CamYaw), 0, std::cos(CamYaw)};
        GameActionMgr()->ProcessApp();   // a pull asked for under the old camera is taken here
        Nav->tYaw = Nav->pYaw = 123;     // nothing a pull would write
        Frames(2);
        GameActionMgr()->ProcessApp();   // takes the last pass's pull
        if (!R.Pulled) {
            EXPECT_EQ(Nav->tYaw, 123) << R.Name;
            continue;
        }
        const float Want = TCombatant::AngleDiff(Behind - 0.1f * Pi, 0);
        EXPECT_NEAR(TCombatant::AngleDiff(Nav->tYaw, Want), 0, 2e-3f) << R.Name << ": " << Nav->tYaw << " for " << Want;
        EXPECT_NEAR(TCombatant::AngleDiff(Nav->pYaw, CamYaw), 0, 1e-4f) << R.Name;
    }
}

// The blows shake the camera from the simulation thread through the procedure the game installs;
// the viewport's controller takes the shakes on the main thread's next frame: each moves its shake
// offset by its strength.
TEST_F(PlayerFeedFrame, ABlowsShakeReachesTheViewportsControllerOnTheNextFrame) {
    auto* Nav = new TNavCameraControl;   // the viewport's destroy chain frees it
    Nav->Attach(*Viewport, {});
    ImpactServices().CameraShake = ShakeGameCamera;
    Frames(2);
    ASSERT_EQ(Nav->CrShk, (TA3f{0, 0, 0}));
    ImpactServices().CameraShake.load()({0, 1, 0}, 0.5f);   // as a blow on the simulation thread does
    EXPECT_EQ(Nav->CrShk, (TA3f{0, 0, 0})) << "not before the frame";
    GameActionMgr()->ProcessApp();
    const TA3f S = Nav->CrShk;
    EXPECT_NEAR(std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]), 0.5f, 1e-5f);
    EXPECT_GT(S[1], 0) << "upward";
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Nav->CrShk, S) << "taken once";
    ResetImpactServices();
}

// A thrust aimed past every part of an opponent aims at the mesh under the cursor when it stands
// above the cursor's plane (80 over the ground): the main thread picks it in the real scene and
// the behaviour reads the answer from the feed. Over the bare floor the plane's point stands.
TEST_F(PlayerFeedFrame, AThrustAimsAtTheMeshTheMainThreadPickedUnderTheCursor) {
    TMesh* Crate = AddSoupNode(W.Scene, "crate", PickBoxSoup({-60, 0, 250}, {60, 150, 350}), PlaceAt({0, 0, 0}));
    ASSERT_NE(Crate, nullptr);
    const P3DNode One[] = {Crate};
    W.Scene.AppendContent(One);
    bool Done = true;
    W.Scene.Validate(Done);
    W.Scene.Validate(Done);
    PlayerControls().CombatMode = true;
    Frames(20);
    ASSERT_EQ(Body->Motor.Opponent, nullptr);

    struct TRow {
        const char* Name;
        TA3f Aim;        // the point the cursor is put over
        bool OnCrate;
    } Rows[] = {{"the crate's top", {0, 150, 300}, true}, {"the floor beside it", {-300, 0, 300}, false}};
    for (const TRow& R : Rows) {
        const TA2i Px = PixelOf(R.Aim);
        Desktop.Pointer = Px;
        Frames(2);
        ASSERT_EQ(Player->In.Cursor, Px) << R.Name;
        const TA3f T = Player->GetAttackTarget();
        if (R.OnCrate) {
            ASSERT_TRUE(Player->Cam.Picked) << R.Name;
            TViewportPick Pick;
            ASSERT_TRUE(PickViewportNode(*Viewport->View, Pick, float(Px[0]), float(Px[1])));
            EXPECT_EQ(Pick.HitNode, Crate);
            for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(T[K], Pick.HitPoint[K], 1e-3f) << R.Name;
            EXPECT_NEAR(T[0], R.Aim[0], 5) << R.Name;
            EXPECT_NEAR(T[1], 150, 0.5f) << R.Name;
            EXPECT_NEAR(T[2], R.Aim[2], 5) << R.Name;
        } else {
            EXPECT_NEAR(T[1], Body->GroundHgt + CursorPlaneLift, 0.5f) << R.Name << ": the cursor's plane";
        }
    }
}

}  // namespace
