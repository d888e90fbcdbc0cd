// The NPC's ways through grid levels drawn as ASCII maps: the path token shared one plot a pass
// (on the sample bodies, stepped by the simulation thread's own pass with the game-action manager
// handing the token on), short paths, the escape routes and the ignored rooms, and a parked
// character walking on along its path.
#include "characters/ai/QV_MotileAI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "characters/ai/QV_GameActionMgr.h"
#include "characters/ai/QV_CharacterParking.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_NpcScene.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

// An NPC whose step only asks for a path to a connected room, as the wandering state asks, on the
// passes its schedule marks ('1'), keeping its room first as the brain's housekeeping does. What
// each pass gave: '1' a plot, '0' refused, '-' not asked.
class TPathAsker : public TMotileAI {
public:
    using TMotileAI::TMotileAI;
    void Process() override {
        UpdateRoom();
        if (Pass >= Schedule.size()) return;
        const bool Ask = Schedule[Pass++] == '1';
        KeepPath = false;
        Granted += Ask ? (GetMovePath(false, &TMotileAI::Path_CheckNextRoom) ? '1' : '0') : '-';
    }
    std::string Schedule, Granted;
    size_t Pass = 0;
};

// Bare bodies (no simulation) standing in the rooms of a level, each with its brain.
struct TRoomNpcs {
    explicit TRoomNpcs(TAsciiLevel& L) : Level(L) {}
    ~TRoomNpcs() {
        for (auto& B : Bodies) B->RemoveFromSim();
    }
    TMotileAI& Add(const TA2i& MapCell) {
        Bodies.push_back(std::make_unique<TMotileDynamics>());
        TMotileDynamics& B = *Bodies.back();
        B.CharPos = Level.Point(MapCell);
        B.Behaviour = std::make_unique<TMotileAI>(&B);
        auto& AI = static_cast<TMotileAI&>(*B.Behaviour);
        AI.CurSect = Level.Sector.get();
        AI.UpdateRoom();
        return AI;
    }
    TAsciiLevel& Level;
    std::vector<std::unique_ptr<TMotileDynamics>> Bodies;
};

// The room drawn as C.
int32_t RoomAt(const TAsciiLevel& L, char C) {
    const TA3f P = L.Point(L.Find(C));
    return L.Manager.RoomAtPos2(P[0], P[2]);
}

}  // namespace

// The path token over several rounds, three NPCs asking on the passes of their schedules after
// waits (steps since their last plot) set at the start: a refused one queues, and at the next pass
// the token goes to the one that has waited longest since its last plot (a plot restarts the wait);
// a holder keeps it, and plots again, while nobody else asks. Every plot is a path of two or more
// points toward a connected room, followed.
TEST(MotileAIPaths, ThePathTokenGoesToTheLongestWaiterAtTheNextPass) {
    const std::vector<std::string_view> Rows = {"aab", "aab", "ccb"};
    auto L = TAsciiLevel::FromRooms(Rows);
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    InitialiseSceneAI(W.Scene);
    W.Thread->OnPreSimStep = [] { GameActionMgr()->OnRunSims(); };
    W.Thread->SimPassCallback = RunSimBehaviours;
    std::array<TPathAsker*, 3> AI{};
    const std::array<TA2i, 3> Cells = {TA2i{0, 0}, TA2i{1, 1}, TA2i{0, 1}};
    for (size_t I = 0; I < AI.size(); ++I) {
        PMotileDynamics B = W.AddBody(L->Point(Cells[I]));
        ASSERT_NE(B, nullptr);
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        B->Behaviour = std::make_unique<TPathAsker>(B);
        AI[I] = static_cast<TPathAsker*>(B->Behaviour.get());
        AI[I]->CurSect = L->Sector.get();
    }
    for (int32_t S = 0; S < 20; ++S) W.Step();
    for (TPathAsker* A : AI) ASSERT_EQ(A->CRoom, 0);
    struct TRow {
        const char* Name;
        std::array<int32_t, 3> Waited;
        std::array<const char*, 3> Ask, Granted;
    };
    const TRow Table[] = {
        {"two asking every pass take turns", {50, 10, 0}, {"11111", "11111", ""}, {"01010", "00101", ""}},
        {"two asking every pass take turns, the other way", {10, 50, 0}, {"11111", "11111", ""}, {"00101", "01010", ""}},
        {"alone, the holder keeps it", {50, 10, 0}, {"11111", "111--", ""}, {"01011", "001--", ""}},
        {"a plot restarts the wait", {50, 10, 30}, {"11111", "11111", "--111"}, {"01001", "00100", "--010"}},
    };
    for (const TRow& R : Table) {
        SCOPED_TRACE(R.Name);
        const uint32_t Now = uint32_t(W.Sim->CurSimStep.load());
        for (size_t I = 0; I < AI.size(); ++I) {
            AI[I]->LastPathTime = Now - uint32_t(R.Waited[I]);
            AI[I]->Schedule = R.Ask[I];
            AI[I]->Granted.clear();
            AI[I]->Pass = 0;
        }
        TGameActionMgr& M = *GameActionMgr();
        M.PathToken = M.PathTokenNext = nullptr;
        M.PathTokenWait = 0;
        for (int32_t P = 0; P < 5; ++P) W.Step();
        for (size_t I = 0; I < AI.size(); ++I) {
            EXPECT_EQ(AI[I]->Granted, R.Granted[I]) << "NPC " << I;
            if (AI[I]->Granted.find('1') == std::string::npos) continue;
            EXPECT_GE(AI[I]->Path.size(), 2u);
            EXPECT_TRUE(AI[I]->PathMove);
            EXPECT_GE(AI[I]->NextRoom, 1) << "toward a connected room";
        }
    }
    for (TPathAsker* A : AI) A->Owner->RemoveFromSim();
    W.Thread->Stop();
    FinaliseSceneAI();
}

// Without a game's manager there is no one to share the plot with. A path whose ends lie no more
// than 150 apart is followed only when asked for small (a chase); a longer one always.
TEST(MotileAIPaths, AShortPathIsFollowedOnlyWhenChasing) {
    auto L = TAsciiLevel::FromRooms(std::vector<std::string_view>{"aa", "aa"});
    TRoomNpcs N(*L);
    TMotileAI& AI = N.Add({0, 0});
    ASSERT_EQ(GameActionMgr(), nullptr);
    const struct {
        float Ahead;
        bool Small, Follows;
    } Rows[] = {{120, false, false}, {120, true, true}, {450, false, true}, {450, true, true}};
    for (const auto& R : Rows) {
        AI.KeepPath = true;   // the target is set here, not chosen
        AI.PathTarget = AI.Owner->CharPos;
        AI.PathTarget[2] += R.Ahead;
        ASSERT_TRUE(AI.GetMovePath(R.Small, &TMotileAI::Path_ChaseOpp));
        EXPECT_GE(AI.Path.size(), 2u);
        EXPECT_EQ(AI.PathMove, R.Follows) << R.Ahead << (R.Small ? " small" : "");
    }
}

// The ignore list keeps the eight rooms most recently added: a ninth pushes the oldest out; a room
// already listed is not listed twice and does not move.
TEST(MotileAIPaths, TheIgnoreListKeepsTheEightMostRecentRooms) {
    auto L = TAsciiLevel::FromRooms(std::vector<std::string_view>{"a"});
    TRoomNpcs N(*L);
    TMotileAI& AI = N.Add({0, 0});
    for (int32_t R = 1; R <= 8; ++R) AI.AddIgnoreRoom(R);
    AI.AddIgnoreRoom(3);
    EXPECT_EQ(AI.IgnoreRooms, 8);
    EXPECT_EQ(AI.IgnoreRoom, (std::array<int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    AI.AddIgnoreRoom(9);
    AI.AddIgnoreRoom(10);
    AI.AddIgnoreRoom(9);
    EXPECT_EQ(AI.IgnoreRooms, 8);
    EXPECT_EQ(AI.IgnoreRoom, (std::array<int32_t, 8>{3, 4, 5, 6, 7, 8, 9, 10}));
}

// Escape routes from the middle room of a cross, the pursuer in the east room: the way most nearly
// away from it (west) while open; a closed door and ignored rooms are no way; with only the way
// toward the pursuer open the character is cornered (no route) and its own room is ignored. A dead
// end (one way, back where it came from) is ignored from then on; its way out is still taken unless
// the pursuer stands in the room it leads to.
TEST(MotileAIPaths, EscapeRoutesLeadAwayFromThePursuer) {
    const std::vector<std::string_view> Cross = {".n.", "wme", ".s."};
    struct TCase {
        const char* Name;
        char From, Came, Pursuer;              // the character's room, the room it came from, the pursuer's
        std::vector<char> Closed, Ignored;     // doors shut on the middle room's ways; rooms ignored
        char Want;                             // the room escaped to ('-' none)
        std::vector<char> IgnoredAfter;        // rooms ignored afterwards
    };
    const TCase Cases[] = {
        {"open", 'm', 'n', 'e', {}, {}, 'w', {}},
        {"the west door shut", 'm', 'n', 'e', {'w'}, {}, 'n', {}},
        {"west and north ignored", 'm', 'n', 'e', {}, {'w', 'n'}, 's', {'w', 'n'}},
        {"only toward the pursuer", 'm', 'n', 'e', {'w'}, {'n', 's'}, '-', {'n', 's', 'm'}},
        {"a dead end", 's', 'm', 'e', {}, {}, 'm', {'s'}},
        {"a dead end, the pursuer at its way out", 's', 'm', 'm', {}, {}, '-', {'s'}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto L = TAsciiLevel::FromRooms(Cross);
        const auto Room = [&](char Ch) { return RoomAt(*L, Ch); };
        // Doors on the middle room's ways, shut where the row says.
        std::vector<std::unique_ptr<T3DNode>> Doors;
        TGridEnvRoom& Mid = L->Manager.Room[size_t(Room('m'))];
        for (int32_t J = 0; J < Mid.ConRooms(); ++J) {
            Doors.push_back(std::make_unique<T3DNode>());
            auto D = std::make_unique<TRBDDoor>();
            const int32_t To = L->Manager.ConnectedRoom(Room('m'), J);
            for (char Ch : C.Closed) D->Closed = D->Closed || To == Room(Ch);
            Doors.back()->PhysObj = std::move(D);
            Mid.ConDoor[size_t(J)] = Doors.back().get();
        }
        TRoomNpcs N(*L);
        TMotileAI& Pursuer = N.Add(L->Find(C.Pursuer));
        TMotileAI& AI = N.Add(L->Find(C.From));
        ASSERT_EQ(AI.CRoom, Room(C.From));
        AI.LastRoom = Room(C.Came);
        for (char Ch : C.Ignored) AI.AddIgnoreRoom(Room(Ch) + 1);
        const bool Found = AI.GetEscapeRoute(Pursuer.Owner->CharPos, Pursuer.CRoom);
        EXPECT_EQ(Found, C.Want != '-');
        if (Found) {
            EXPECT_EQ(AI.TargetRoom, Room(C.Want) + 1);
            const TA3f Centre = L->Point(L->Find(C.Want));
            EXPECT_NEAR(AI.PathTarget[0], Centre[0], 1e-3f);
            EXPECT_NEAR(AI.PathTarget[2], Centre[2], 1e-3f);
        }
        std::vector<int32_t> Want;
        for (char Ch : C.IgnoredAfter) Want.push_back(Room(Ch) + 1);
        EXPECT_EQ(std::vector<int32_t>(AI.IgnoreRoom.begin(), AI.IgnoreRoom.begin() + AI.IgnoreRooms), Want);
    }
}

// A parked character walks on along its path 2 units an evaluation, round its corner, until the
// point it follows (100 ahead) has reached the path's end; one that reaches the end of its last
// segment stops on the path's last point.
TEST(MotileAIPaths, AParkedCharacterWalksOnTwoUnitsAnEvaluation) {
    auto L = TAsciiLevel::FromRooms(std::vector<std::string_view>{"aa", "aa"});
    TRoomNpcs N(*L);
    TMotileAI& AI = N.Add({0, 0});
    AI.VisMode = VM_Parked;
    const TA3f S = AI.Owner->CharPos;
    AI.Path = {{S[0], S[2]}, {S[0] + 30, S[2]}, {S[0] + 30, S[2] + 141}};
    AI.PathMove = true;
    AI.CPthKey = 1;
    AI.CPthTim = 0;
    int32_t Calls = 0, Off = 0;
    while (AI.PathMove && Calls < 200) {
        const TA3f Was = AI.Owner->CharPos;
        AI.UpdatePath2();
        ++Calls;
        const TA3f& P = AI.Owner->CharPos;
        Off += std::fabs(std::fabs(P[0] - Was[0]) + std::fabs(P[2] - Was[2]) - 2) > 1e-3f;   // along the grid lines
    }
    const TA3f& P = AI.Owner->CharPos;
    const float Left = S[2] + 141 - P[2];
    std::printf("stopped after %d evaluations, %.2f short of the end\n", Calls, Left);
    EXPECT_EQ(Off, 0) << "2 units each";
    EXPECT_NEAR(P[0], S[0] + 30, 1e-3f) << "round the corner";
    EXPECT_LE(Left, 100 + 0.01f * 141 + 1e-3f);
    EXPECT_GT(Left, 100 - 2);
    // One unit before the end of the last segment.
    AI.PathMove = true;
    AI.CPthKey = 2;
    AI.CPthTim = 140.0f / 141;
    AI.UpdatePath2();
    EXPECT_FALSE(AI.PathMove);
    EXPECT_NEAR(AI.Owner->CharPos[0], S[0] + 30, 1e-3f);
    EXPECT_NEAR(AI.Owner->CharPos[2], S[2] + 141, 1e-3f);
}

// After a time skip, on the simulation's thread between its passes: a character at the far end of
// the long first room of a row has its full stamina, no opponent, is idle again and stands (its
// whole body placed there) a cell or more from where it was, in a room up to two rooms on, at the
// centre of the room's way in; no error is reported.
TEST(MotileAIPaths, AfterATimeSkipACharacterMovesOnUpToTwoRooms) {
    constexpr std::string_view Row[] = {"AABCD"};
    for (const uint32_t Seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(Seed);
        SetRandomSeed(Seed);
        const TCatchSink Catch;
        TNpcScene S(Row);
        TMotileAI* AI = S.AddNpc({0, 0}, 0, 2);
        TMotileAI* Other = S.AddNpc({4, 0}, 0, 4);
        ASSERT_TRUE(AI && Other);
        S.Run(30);
        TMotileDynamics& B = *AI->Owner;
        ASSERT_EQ(AI->CRoom, 0);
        B.Stamina = 0.3f * B.MaxStamina;
        B.Motor.Opponent = Other->Owner;
        const TA3f Was = B.CharPos;
        TMotileAI::ElapseSimMotiles(*S.W.Sim);
        // Out of the long room's far cell: into its near cell at the least (a way back ends there).
        EXPECT_GE(std::hypot(B.CharPos[0] - Was[0], B.CharPos[2] - Was[2]), LevelCellSize - PathCellSize) << "it moved on";
        EXPECT_EQ(Caught.size(), 0u) << (Caught.empty() ? "" : Caught[0].Text);
        EXPECT_EQ(B.Stamina, B.MaxStamina);
        EXPECT_EQ(B.Motor.Opponent, nullptr);
        EXPECT_EQ(AI->BehaveFW, AI->IdleBehave);
        EXPECT_FALSE(B.Anim.Moving);
        AI->UpdateRoom();
        EXPECT_GE(AI->CRoom, 0);
        EXPECT_LE(AI->CRoom, 2) << "up to two rooms on";
        // Where its last path ended: a path cell at a room's centre (a path's points are path cells'
        // centres, half a cell's diagonal from the room's).
        const TA2i Cell = S.Level->MapCellOf({B.CharPos[0], B.CharPos[2]});
        const TA3f Centre = S.Level->Point(Cell);
        EXPECT_LE(std::hypot(B.CharPos[0] - Centre[0], B.CharPos[2] - Centre[2]), PathCellSize * 0.7072f);
        TA3f Root{};
        for (const TA3f& P : B.CrPoint) Root = {Root[0] + P[0] / 4, Root[1] + P[1] / 4, Root[2] + P[2] / 4};
        EXPECT_LT(std::hypot(Root[0] - B.CharPos[0], Root[2] - B.CharPos[2]), 60) << "the body went with it";
        S.Run(20);
        EXPECT_EQ(Caught.size(), 0u);
    }
}

// A shut door on the only way between two rooms leaves no path through it: a plan from one room to
// the other ends on its own side of the door; with the door open it leads through. A shut door on
// one way of a ring sends the plan round by the other rooms.
TEST(MotileAIPaths, AShutDoorBlocksTheWay) {
    struct TCase {
        const char* Name;
        std::vector<std::string_view> Map;
        char From, To, DoorA, DoorB;
        bool Shut;
        std::vector<char> Through;   // the rooms the path passes, in order ('-': it ends short)
    };
    const TCase Cases[] = {
        {"open, the only way", {"AB"}, 'A', 'B', 'A', 'B', false, {'A', 'B'}},
        {"shut, the only way", {"AB"}, 'A', 'B', 'A', 'B', true, {'A', '-'}},
        {"shut, round the ring", {"AB", "DC"}, 'A', 'B', 'A', 'B', true, {'A', 'D', 'C', 'B'}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TNpcScene S(C.Map, false);
        S.AddDoor(C.DoorA, C.DoorB, C.Shut);
        const TA3f From = S.Level->Point(S.Level->Find(C.From)), To = S.Level->Point(S.Level->Find(C.To));
        std::vector<TA2f> Path;
        S.Level->PathFinder.PlotPath(From, To, Path);
        ASSERT_GE(Path.size(), 2u);
        std::vector<char> Rooms;
        for (size_t K = 1; K < Path.size(); ++K)
            for (int32_t T = 0; T <= 20; ++T) {
                const float X = Path[K - 1][0] + (Path[K][0] - Path[K - 1][0]) * float(T) / 20;
                const float Z = Path[K - 1][1] + (Path[K][1] - Path[K - 1][1]) * float(T) / 20;
                const char R = S.Level->At(S.Level->MapCellOf({X, Z}));
                if (Rooms.empty() || Rooms.back() != R) Rooms.push_back(R);
            }
        const bool Reached = std::hypot(Path.back()[0] - To[0], Path.back()[1] - To[2]) < 2 * PathCellSize;
        if (!Reached) Rooms.push_back('-');
        EXPECT_EQ(Rooms, C.Through);
    }
}

// A walk stops where its path ends, whether the end lies ahead or behind the body walking on (as
// a wander path may end behind it: a walk left going would go on along its facing, away from the
// end, for good): it stands within reach of the end, in its room, and stays.
TEST(MotileAIPaths, AWalkStopsWhereItsPathEnds) {
    struct TCase {
        const char* Name;
        std::vector<TA2f> Path;   // from the character's place; it faces +x
        bool Walking;             // already walking on (+x) as the path is handed over
    };
    const TCase Cases[] = {
        {"ahead", {{0, 0}, {220, 0}}, false},
        {"behind, walking on", {{0, 0}, {-95, 0}}, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetRandomSeed(3);
        constexpr std::string_view Hall[] = {"AAA"};
        TNpcScene S(Hall);
        TMotileAI* Ai = S.AddNpc({1, 0}, Pi / 2, 2, {-150, 0, 0});
        ASSERT_NE(Ai, nullptr);
        S.Run(1);   // set up as it joins
        Ai->IdleBehave = Ai->BehaveFW = &TMotileAI::BF_HangOut;
        S.Run(9);
        TMotileDynamics& B = *Ai->Owner;
        if (C.Walking) {
            for (int32_t I = 0; I < 40; ++I) {
                B.MoveTgt = {B.CharPos[0] + 300, 0, B.CharPos[2]};
                B.Motor.TgtDir = B.Motor.FaceDir = {1, 0, 0};
                B.Anim.Moving = true;
                B.MoveState = 1;
                S.Run(1);
            }
        }
        // Wandering, following the path given.
        Ai->Path.clear();
        for (const TA2f& P : C.Path) Ai->Path.push_back({B.CharPos[0] + P[0], B.CharPos[2] + P[1]});
        Ai->PathMove = true;
        Ai->CPthKey = 1;
        Ai->CPthTim = 0;
        Ai->PathTarget = {Ai->Path.back()[0], 0, Ai->Path.back()[1]};   // where a wander's path leads
        Ai->BehaveState = 3;
        Ai->IdleBehave = Ai->BehaveFW = &TMotileAI::BF_WanderingGrid;
        int32_t Steps = 0;
        while (Ai->PathMove && Steps < 600) {
            S.Run(1);
            ++Steps;
        }
        ASSERT_FALSE(Ai->PathMove) << "the path ended";
        S.Run(120);
        const TA3f Stood = B.CharPos;
        S.Run(60);
        const TA2f End = Ai->Path.back();
        const float FromEnd = std::hypot(B.CharPos[0] - End[0], B.CharPos[2] - End[1]);
        std::printf("%s: the path ended after %d steps; it stands %.0f from the end\n", C.Name, Steps, FromEnd);
        EXPECT_LT(FromEnd, 150);
        EXPECT_LT(std::hypot(B.CharPos[0] - Stood[0], B.CharPos[2] - Stood[2]), 5) << "it stands";
        EXPECT_EQ(Ai->CRoom, 0);
    }
}

// In a room with no way out a character has nowhere to go: wandering, it stays where it stands
// (no path is planned toward the world's origin, a corner of this room); after a time skip it is
// where it was.
TEST(MotileAIPaths, InARoomWithNoWayOutACharacterStays) {
    constexpr std::string_view Alone[] = {"A"};
    for (const bool Skip : {false, true}) {
        SCOPED_TRACE(Skip ? "a time skip" : "wandering");
        SetRandomSeed(4);
        TNpcScene S(Alone);
        TMotileAI* Ai = S.AddNpc({0, 0}, 0, 2);
        ASSERT_NE(Ai, nullptr);
        S.Run(5);
        TMotileDynamics& B = *Ai->Owner;
        const TA3f Was = B.CharPos;
        ASSERT_GT(std::hypot(Was[0], Was[2]), 300) << "the origin lies away from it";
        if (Skip) {
            TMotileAI::ElapseSimMotiles(*S.W.Sim);
            S.Run(5);
        } else {
            ASSERT_EQ(Ai->BehaveFW, &TMotileAI::BF_WanderingGrid);
            S.Run(300);
        }
        EXPECT_LT(std::hypot(B.CharPos[0] - Was[0], B.CharPos[2] - Was[2]), 40);
        EXPECT_EQ(Ai->CRoom, 0);
    }
}
