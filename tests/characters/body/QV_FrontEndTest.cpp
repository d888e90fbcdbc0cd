// What the character code asks of the game's front end: the player's body that goes with the body,
// the pit-death hook run once on the main thread for the player's fall, the heartbeat's one start a
// minute, the player's place on the screen, and the key table's names.
#include "characters/body/QV_FrontEnd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "characters/body/QV_MotileBody.h"
#include "characters/support/QV_BodyScene.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override { ResetFrontEndServices(); }
    void TearDown() override {
        RunPersistentActions(DeferredCalls);
        ResetFrontEndServices();
    }
};

}  // namespace

// A body that goes stops being the player's and the one spectated; another body going leaves
// them alone.
TEST_F(FrontEnd, ThePlayersBodyGoesWithTheBody) {
    const struct {
        const char* Name;
        bool PlayerGoes, SpectatedGoes;
    } Rows[] = {{"the player's body goes", true, false}, {"the spectated body goes", false, true}, {"another body goes", false, false}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        auto Player = std::make_unique<TMotileDynamics>();
        auto Seen = std::make_unique<TMotileDynamics>();
        auto Other = std::make_unique<TMotileDynamics>();
        SetPlayerBody(Player.get());
        FrontEndServices().Spectated = Seen.get();
        EXPECT_TRUE(IsPlayerBody(*Player));
        EXPECT_FALSE(IsPlayerBody(*Other));
        if (R.PlayerGoes) Player.reset();
        else if (R.SpectatedGoes) Seen.reset();
        else Other.reset();
        EXPECT_EQ(PlayerBody(), R.PlayerGoes ? nullptr : Player.get());
        EXPECT_EQ(FrontEndServices().Spectated.load(), R.SpectatedGoes ? nullptr : Seen.get());
        SetPlayerBody(nullptr);
        FrontEndServices().Spectated = nullptr;
    }
}

// The heartbeat starts at most once in 60000 ms of the game clock, also across the clock's wrap.
TEST_F(FrontEnd, TheHeartbeatStartsAtMostOnceAMinute) {
    static int32_t Beats = 0;
    Beats = 0;
    FrontEndServices().HeartbeatProc = [] { ++Beats; };
    const struct {
        uint32_t Now;
        bool Starts;
    } Rows[] = {
        {1000, true}, {1001, false}, {60999, false}, {61000, true}, {121000, true}, {0x7FFF0000u, true},
        {0xBFFF0000u, true},
        // 4096 ms before the wrap: the next start is due at 55904 past it.
        {0xFFFFF000u, true}, {0xFFFFFFFFu, false}, {55903, false}, {55904, true},
    };
    int32_t Want = 0;
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Now);
        EXPECT_EQ(StartHeartbeat(R.Now), R.Starts);
        Want += R.Starts ? 1 : 0;
        EXPECT_EQ(Beats, Want);
    }
}

// The cursor's place: the point 80 above the spectated character, else the player, through the
// game's projection; nothing without a body, without a projection or out of view.
TEST_F(FrontEnd, ThePlayersPlaceOnTheScreen) {
    TMotileDynamics Player, Seen;
    Player.VisCharPos = {10, 20, 30};
    Seen.VisCharPos = {-5, 0, 7};
    static TA3f Asked;
    const auto InView = [](const TA3f& P, TA2f& Px) {
        Asked = P;
        Px = {P[0] * 2, P[1] * 2};
        return true;
    };
    const auto OutOfView = [](const TA3f& P, TA2f&) {
        Asked = P;
        return false;
    };
    const struct {
        const char* Name;
        TMotileDynamics *PlayerBody, *Spectated;
        bool (*Project)(const TA3f&, TA2f&);
        bool Shown;
        TA3f Point;
    } Rows[] = {
        {"the player", &Player, nullptr, InView, true, {10, 100, 30}},
        {"the spectated character first", &Player, &Seen, InView, true, {-5, 80, 7}},
        {"out of view", &Player, nullptr, OutOfView, false, {10, 100, 30}},
        {"no projection", &Player, nullptr, nullptr, false, {}},
        {"no body", nullptr, nullptr, InView, false, {}},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        SetPlayerBody(R.PlayerBody);
        FrontEndServices().Spectated = R.Spectated;
        FrontEndServices().ProjectProc = R.Project;
        Asked = {-1, -1, -1};
        TA2f Px{-7, -7};
        EXPECT_EQ(GetPlayerScreenPos(Px), R.Shown);
        if (R.Project && (R.PlayerBody || R.Spectated)) {
            EXPECT_EQ(Asked, R.Point);
        } else {
            EXPECT_EQ(Asked, (TA3f{-1, -1, -1})) << "nothing projected";
        }
        if (R.Shown) {
            EXPECT_EQ(Px, (TA2f{R.Point[0] * 2, R.Point[1] * 2}));
        }
    }
    SetPlayerBody(nullptr);
    FrontEndServices().Spectated = nullptr;
}

// The rows of the key table the character code reads, by the names the settings show.
TEST_F(FrontEnd, TheKeyTablesNames) {
    const struct {
        int32_t Row;
        const char* Name;
    } Rows[] = {
        {PK_Forward, "Forward"},         {PK_Back, "Back"},          {PK_Left, "Left"},
        {PK_Right, "Right"},             {PK_RunSprint, "Run/Sprint"}, {PK_Crouch, "Crouch"},
        {PK_OrbitCamera, "Orbit Camera"}, {PK_CursorLook, "Cursor Look"}, {PK_AlternateAttack, "Alternate Attack"},
        {-1, ""},                        {PK_Count, ""},
    };
    for (const auto& R : Rows) EXPECT_EQ(std::string(PlayerKeyName(R.Row)), R.Name) << "row " << R.Row;
}

// The player falling into a pit: the front end's hook runs once, on the main thread's queue, after
// "pitdeath01"; another body's fall never runs it.
TEST_F(FrontEnd, ThePitDeathHookRunsOnceForThePlayer) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    static TMotileDynamics* Fell = nullptr;
    static int32_t Runs = 0;
    for (bool Player : {true, false}) {
        SCOPED_TRACE(Player ? "the player" : "another body");
        Fell = nullptr;
        Runs = 0;
        FrontEndServices().PitDeathHook = [](TMotileDynamics& B) {
            Fell = &B;
            ++Runs;
        };
        TBodyScene W(TStepping::ThreadPass);
        // No floor: the body drops from just below 0 toward a pit floor 5000 down.
        PMotileDynamics B = W.AddStandingBody({0, -200, 0}, 0);
        ASSERT_NE(B, nullptr);
        B->GroundHgt = B->GroundHgtL = -5000;
        if (Player) SetPlayerBody(B);
        int32_t Step = 0;
        for (; Step < 900 && B->MStatus != MS_Dead; ++Step) {
            W.Step();
            if (B->DeathFall < 3) {
                RunPersistentActions(DeferredCalls);
                ASSERT_EQ(Runs, 0) << "not before the announcement, step " << Step;
            }
        }
        ASSERT_EQ(B->MStatus, MS_Dead);
        EXPECT_EQ(Runs, 0) << "queued, not run on the stepping thread";
        RunPersistentActions(DeferredCalls);
        RunPersistentActions(DeferredCalls);
        EXPECT_EQ(Runs, Player ? 1 : 0);
        EXPECT_EQ(Fell, Player ? B : nullptr);
        SetPlayerBody(nullptr);
    }
}
