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
#include "world/LME_AsciiLevels.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// An NPC whose step only asks for a path to a connected room (when Ask), as the wandering state
// asks, keeping its room first as the brain's housekeeping does.
class TPathAsker : public TMotileAI {
public:
    using TMotileAI::TMotileAI;
    void Process() override {
        UpdateRoom();
        if (!Ask) return;
        KeepPath = false;
        Granted.push_back(GetMovePath(false, &TMotileAI::Path_CheckNextRoom));
    }
    bool Ask = false;
    std::vector<bool> Granted;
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

// Two NPCs ask for a path in the same pass while nobody holds the token: both are refused, and the
// one that waited longer since its last plot gets the token at the next pass and plots (a path of
// two or more points toward a connected room, followed); the other plots at the pass after.
TEST(MotileAIPaths, ThePathTokenGoesToTheLongerWaiterAtTheNextPass) {
    const std::vector<std::string_view> Rows = {"aab", "aab", "ccb"};
    for (const int32_t Longer : {0, 1}) {
        SCOPED_TRACE(Longer == 0 ? "the first waited longer" : "the second waited longer");
        auto L = TAsciiLevel::FromRooms(Rows);
        TSampleAnimation Sample;
        ASSERT_TRUE(Sample.Loaded);
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        InitialiseSceneAI(W.Scene);
        W.Thread->OnPreSimStep = [] { GameActionMgr()->OnRunSims(); };
        W.Thread->SimPassCallback = RunSimBehaviours;
        std::array<TPathAsker*, 2> AI{};
        const std::array<TA2i, 2> Cells = {TA2i{0, 0}, TA2i{1, 1}};
        for (int32_t I = 0; I < 2; ++I) {
            PMotileDynamics B = W.AddBody(L->Point(Cells[size_t(I)]));
            ASSERT_NE(B, nullptr);
            B->MStatus = MS_Standing;
            B->AnimActive = true;
            B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
            B->Behaviour = std::make_unique<TPathAsker>(B);
            AI[size_t(I)] = static_cast<TPathAsker*>(B->Behaviour.get());
            AI[size_t(I)]->CurSect = L->Sector.get();
        }
        for (int32_t S = 0; S < 20; ++S) W.Step();
        ASSERT_EQ(AI[0]->CRoom, 0);
        ASSERT_EQ(AI[1]->CRoom, 0);
        const uint32_t Now = uint32_t(W.Sim->CurSimStep.load());
        AI[size_t(Longer)]->LastPathTime = Now - 50;
        AI[size_t(1 - Longer)]->LastPathTime = Now - 10;
        GameActionMgr()->PathToken = nullptr;
        for (TPathAsker* A : AI) A->Ask = true;
        for (int32_t P = 0; P < 3; ++P) W.Step();
        TPathAsker& First = *AI[size_t(Longer)];
        TPathAsker& Second = *AI[size_t(1 - Longer)];
        EXPECT_EQ(First.Granted, (std::vector<bool>{false, true, false}));
        EXPECT_EQ(Second.Granted, (std::vector<bool>{false, false, true}));
        for (TPathAsker* A : AI) {
            A->Ask = false;
            EXPECT_GE(A->Path.size(), 2u);
            EXPECT_TRUE(A->PathMove);
            EXPECT_GE(A->NextRoom, 1) << "toward a connected room";
            A->Owner->RemoveFromSim();
        }
        W.Thread->Stop();
        FinaliseSceneAI();
    }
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

// After a time skip, on the simulation's thread between its passes: a character of a row of rooms
// has its full stamina, no opponent, is idle again and stands (its whole body placed there) in a
// room up to two rooms on from where it was, at the centre of the room's way in; no error is
// reported.
TEST(MotileAIPaths, AfterATimeSkipACharacterMovesOnUpToTwoRooms) {
    constexpr std::string_view Row[] = {"ABCDE"};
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
        TMotileAI::ElapseSimMotiles(*S.W.Sim);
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
