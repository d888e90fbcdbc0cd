// Grid levels: which rooms show as the player walks or the game fixes a room, how their roofs fade
// out and back in on the frame clock (and turn half way), and the room sectors' visibility.
#include "world/rooms/LME_GridEnvs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/LM_ProgramState.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {
const auto* const SceneNodesEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A level of rooms drawn as a map, with its room sectors, on the frame clock the test sets.
class Roofs : public ::testing::Test {
protected:
    void Load(std::vector<std::string_view> Rows) {
        L = TAsciiLevel::FromRooms(Rows);
        ASSERT_NE(L, nullptr);
        Sectors = L->Manager.CreateRoomSectors();
        L->Manager.NavModeChanged();
    }
    TGridEnvManager& M() { return L->Manager; }
    TGridEnvRoom& Room(char C) { return M().Room[size_t(RoomOf(C))]; }
    int32_t RoomOf(char C) { return M().RoomAtPos(L->Point(L->Find(C))); }
    // One frame at Now: the update, with the done flag it leaves.
    bool Frame(uint32_t Now) {
        MainState().FrameTime = Now;
        bool Done = true;
        M().ProcessRoofVis(Done);
        return Done;
    }
    float Alpha(char C, uint32_t Now) { return M().RoofAlpha(Room(C), Now); }
    std::vector<int32_t> Listed() {
        std::vector<int32_t> V = M().VisRoom;
        std::sort(V.begin(), V.end());
        return V;
    }

    // The player's navigation mode over a scene carrying the level's grid, its target given by T.
    void PlayerScene(std::function<bool(TA3f&)> T) {
        Scene = std::make_unique<TScene>();
        Scene->GridExt = L->Sector->GridExt;
        Scene->WGrid = L->Sector->WGrid;
        Scene->NavMode = PlayerNavMode;
        M().Sector = Scene.get();
        M().NavModeChanged();
        M().ViewTarget = std::move(T);
    }
    void TearDown() override {
        if (L) L->Manager.Sector = L->Sector.get();
    }

    TScopedOverride<uint32_t> Mode{PlayerNavMode, 7};
    TScopedOverride<uint32_t> Clock{MainState().FrameTime};
    std::unique_ptr<TScene> Scene;
    std::unique_ptr<TAsciiLevel> L;
    std::vector<std::unique_ptr<TSector>> Sectors;
};

}  // namespace

TEST_F(Roofs, AFixedRoomFadesItsRoofOutAndItsNeighboursShowThroughTheirPortals) {
    Load({"abc"});
    // Outside the player's mode every room starts directly visible.
    EXPECT_EQ(Room('c').Visibility, 2);
    M().FixedRoom = RoomOf('a') + 1;
    EXPECT_FALSE(Frame(10000));
    EXPECT_EQ(M().VisRoom, (std::vector<int32_t>{RoomOf('a')}));
    EXPECT_EQ(Room('a').State, uint32_t(RS_FadingOut));
    EXPECT_EQ(Room('a').Visibility, 2);
    EXPECT_EQ(Room('a').Sector->VisMode, 1u) << "tested directly";
    EXPECT_EQ(Room('b').Visibility, 1);
    EXPECT_EQ(Room('b').Sector->VisMode, 2u) << "drawn through its portal";
    EXPECT_EQ(Room('c').Visibility, 2) << "outside the player's mode a room goes dark only beside a fade that ends";
    EXPECT_EQ(Room('c').Sector->VisMode, 1u);
    EXPECT_FLOAT_EQ(Alpha('a', 10250), 0.75f);
    EXPECT_FALSE(Frame(10999));
    EXPECT_TRUE(Frame(11000)) << "the fade has ended";
    EXPECT_EQ(Room('a').State, uint32_t(RS_Shown));
    EXPECT_LT(Alpha('a', 11000), 0) << "a shown room's roof is not drawn";
}

TEST_F(Roofs, WalkingOnTheOldRoomFadesBackInAndLeavesWhenItsFadeEnds) {
    Load({"abc"});
    M().FixedRoom = RoomOf('a') + 1;
    Frame(0);
    Frame(1000);
    M().FixedRoom = RoomOf('b') + 1;
    EXPECT_FALSE(Frame(2000));
    EXPECT_EQ(Listed(), (std::vector<int32_t>{RoomOf('a'), RoomOf('b')}));
    EXPECT_EQ(Room('a').State, uint32_t(RS_FadingIn));
    EXPECT_EQ(Room('b').State, uint32_t(RS_FadingOut));
    EXPECT_FLOAT_EQ(Alpha('a', 2300), 0.3f);
    EXPECT_FLOAT_EQ(Alpha('b', 2300), 0.7f);
    EXPECT_EQ(Room('c').Visibility, 1) << "c borders b now";
    EXPECT_FALSE(Frame(2999));
    EXPECT_TRUE(Frame(3000));
    EXPECT_EQ(M().VisRoom, (std::vector<int32_t>{RoomOf('b')}));
    EXPECT_EQ(Room('a').State, uint32_t(RS_Hidden));
    EXPECT_EQ(Room('b').State, uint32_t(RS_Shown));
    EXPECT_EQ(Room('a').Visibility, 1) << "a still borders b";
}

TEST_F(Roofs, TurningBackHalfWayRunsBothFadesBackFromTheirCurrentAlpha) {
    Load({"ab"});
    M().FixedRoom = RoomOf('a') + 1;
    Frame(5000);
    Frame(6000);
    M().FixedRoom = RoomOf('b') + 1;
    Frame(7000);
    // 400 ms in: a's roof is 0.4 back on, b's 0.6 off. Stepping back swaps the fades in place.
    M().FixedRoom = RoomOf('a') + 1;
    Frame(7400);
    EXPECT_EQ(Room('a').State, uint32_t(RS_FadingOut));
    EXPECT_EQ(Room('b').State, uint32_t(RS_FadingIn));
    EXPECT_NEAR(Alpha('a', 7400), 0.4f, 1e-6f);
    EXPECT_NEAR(Alpha('b', 7400), 0.6f, 1e-6f);
    // Each runs on from there: a's roof is gone 400 ms later, b's back 400 ms later.
    EXPECT_NEAR(Alpha('a', 7600), 0.2f, 1e-6f);
    EXPECT_FALSE(Frame(7799));
    EXPECT_TRUE(Frame(7800));
    EXPECT_EQ(M().VisRoom, (std::vector<int32_t>{RoomOf('a')}));
    EXPECT_EQ(Room('a').State, uint32_t(RS_Shown));
    EXPECT_EQ(Room('b').State, uint32_t(RS_Hidden));
}

TEST_F(Roofs, TurningBackNearTheClocksStartCountsTheFadeRight) {
    // The turned fade's start lies before the clock's zero.
    Load({"ab"});
    M().FixedRoom = RoomOf('a') + 1;
    Frame(0);
    M().FixedRoom = RoomOf('b') + 1;
    Frame(300);
    EXPECT_NEAR(Alpha('a', 300), 0.7f, 1e-6f) << "a fade-out at 0.7 turns into a fade-in at 0.7";
    EXPECT_FALSE(Frame(900));
    EXPECT_TRUE(Frame(1300));
    EXPECT_EQ(M().VisRoom, (std::vector<int32_t>{RoomOf('b')}));
}

// Four hubs, each a room with a door on every side; standing at a hub's centre shows it and its
// four neighbours. The target jumps from hub to hub, each shown half as long as the one before, so
// every room passed is still fading back in when the fourth hub is reached: 20 rooms shown or
// fading at once. Each keeps its entry and its fade until the fade ends.
TEST_F(Roofs, TwentyRoomsFadeAtOnceAndEachKeepsItsFade) {
    Load({".b.#.g.#.l.#.q.",
          "cad#fhi#kmn#prs",
          ".e.#.j.#.o.#.t."});
    ASSERT_EQ(M().Rooms(), 20);
    TA3f Target{};
    PlayerScene([&](TA3f& T) {
        T = Target;
        return true;
    });
    const char Hub[4] = {'a', 'h', 'm', 'r'};
    const std::string Around[4] = {"abcde", "fghij", "klmno", "pqrst"};
    auto StandAt = [&](char C, uint32_t Now) {
        Target = L->Point(L->Find(C));
        return Frame(Now);
    };
    StandAt('a', 10000);
    EXPECT_EQ(M().VisRoom.size(), 5u);
    EXPECT_TRUE(StandAt('a', 11000));
    StandAt('h', 11001);
    StandAt('m', 11501);
    StandAt('r', 11751);
    EXPECT_FALSE(StandAt('r', 11800));
    ASSERT_EQ(M().VisRoom.size(), 20u) << "every room shown or fading keeps its entry";
    for (int32_t K = 0; K < 3; ++K)
        for (char C : Around[K]) {
            EXPECT_EQ(Room(C).State, uint32_t(RS_FadingIn)) << C;
            EXPECT_EQ(Room(C).Visibility, 2) << C;
            // Each turned back where it stood: all three hubs' roofs are 0.799 back on.
            EXPECT_NEAR(Alpha(C, 11800), 0.799f, 1e-5f) << C;
        }
    for (char C : Around[3]) {
        EXPECT_EQ(Room(C).State, uint32_t(RS_FadingOut)) << C;
        EXPECT_NEAR(Alpha(C, 11800), 0.951f, 1e-5f) << C;
    }
    EXPECT_FALSE(StandAt('r', 12000));
    EXPECT_EQ(M().VisRoom.size(), 20u);
    StandAt('r', 12001);
    std::vector<int32_t> Left;
    for (char C : Around[3]) Left.push_back(RoomOf(C));
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Listed(), Left) << "the three hubs' fades ended together";
    for (int32_t K = 0; K < 3; ++K)
        for (char C : Around[K]) {
            EXPECT_EQ(Room(C).State, uint32_t(RS_Hidden)) << C;
            EXPECT_EQ(Room(C).Visibility, 0) << C;
            EXPECT_LT(Alpha(C, 12001), 0) << C;
        }
    EXPECT_EQ(Room(Hub[3]).Visibility, 2);
}

TEST_F(Roofs, WithoutAFixedRoomOutsideThePlayersModeNothingChanges) {
    Load({"ab"});
    M().FixedRoom = 0;
    EXPECT_TRUE(Frame(100));
    EXPECT_TRUE(M().VisRoom.empty());
    EXPECT_EQ(Room('a').Visibility, 2);
    EXPECT_EQ(Room('b').Visibility, 2);
    EXPECT_EQ(Room('a').Sector->VisMode, 1u);
}

// In the player's navigation mode the camera target picks the room, and the room behind an open
// door shows while the target stands near that door.
TEST_F(Roofs, ThePlayersRoomAndTheRoomBehindANearDoorShow) {
    Load({"ab", "#c"});
    TA3f Target{};
    bool HasTarget = true;
    PlayerScene([&](TA3f& T) {
        T = Target;
        return HasTarget;
    });
    EXPECT_EQ(Room('a').Visibility, 0) << "the player's mode hides every room first";

    const TA3f A = L->Point(L->Find('a')), B = L->Point(L->Find('b'));
    // The spot a quarter cell short of b's centre lies 150 from a's centre toward b.
    struct TCase { const char* What; float Toward; bool Near; std::vector<char> Shown; } const Case[] = {
        {"at a's centre: 150 from the spot", 0, true, {'a', 'b'}},
        {"199 from the spot", 0.5f * (150 - 199) / 300, true, {'a', 'b'}},
        {"201 from the spot", 0.5f * (150 - 201) / 300, true, {'a'}},
        {"near rooms off", 0, false, {'a'}},
    };
    for (const TCase& C : Case) {
        M().VisRoom.clear();
        for (TGridEnvRoom& R : M().Room) R.State = RS_Hidden;
        M().ShowNearRooms = C.Near;
        // Toward b (positive) or away from it (negative), in units of the 600-unit cell.
        for (size_t I = 0; I < 3; ++I) Target[I] = A[I] + (B[I] - A[I]) * C.Toward;
        Frame(1000);
        std::vector<int32_t> Want;
        for (char R : C.Shown) Want.push_back(RoomOf(R));
        std::sort(Want.begin(), Want.end());
        EXPECT_EQ(Listed(), Want) << C.What;
        if (C.Shown.size() == 2) EXPECT_EQ(Room('c').Visibility, 1) << "c borders b: " << C.What;
    }

    // A target off the grid or in no room leaves everything as it was.
    const std::vector<int32_t> Before = M().VisRoom;
    const uint32_t StateA = Room('a').State;
    for (const TA3f& Off : {TA3f{1e6f, 0, 1e6f}, L->Point({0, 1})}) {
        Target = Off;
        EXPECT_TRUE(Frame(1500));
        EXPECT_EQ(M().VisRoom, Before);
        EXPECT_EQ(Room('a').State, StateA);
    }
    HasTarget = false;
    EXPECT_TRUE(Frame(1600));
    EXPECT_EQ(M().VisRoom, Before);
}
