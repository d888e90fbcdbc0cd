// NPCs armed with the sample sword meeting on grid levels, as the game runs them: sample bodies
// (t_body.lmc, humanoid.lsq) on the floor, each with its brain, stepped by the simulation thread's
// own pass with the game-action manager handing on the path token (QV_NpcScene.h). A hostile pair
// starting in two rooms of three finds each other through the doorway and fights until one dies; a
// friendly pair never engages; a coward flees its pursuer through a ring of rooms until the pursuer
// is in neither the room it stands in nor the one it came from. The same seed fights the same
// fight.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "characters/support/QV_ItemBlocks.h"
#include "characters/support/QV_NpcScene.h"
#include "core/maths/LM_Random.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;
constexpr int32_t FiveMinutes = 5 * 60 * 1000 / 12;   // simulation steps

// Three rooms: A (two cells), B beside it, C below B; the way from B to C has a door, open.
constexpr std::string_view ThreeRooms[] = {"AAB", "..C"};
// A ring of four rooms.
constexpr std::string_view Ring[] = {"AB", "DC"};

bool Dead(const TMotileDynamics& B) { return B.MStatus == MS_Dead; }

// FNV-1a over the exact bits of every part's points and matrix of the bodies.
uint64_t TransformHash(const std::vector<TMotileAI*>& Npcs) {
    uint64_t H = 14695981039346656037ull;
    const auto Add = [&H](const void* Data, size_t Size) {
        const auto* P = static_cast<const uint8_t*>(Data);
        for (size_t I = 0; I < Size; ++I) H = (H ^ P[I]) * 1099511628211ull;
    };
    for (const TMotileAI* N : Npcs)
        for (PMotilePart P : N->Owner->Part) {
            Add(&P->CrPoint, sizeof P->CrPoint);
            Add(&P->OutMat, sizeof P->OutMat);
        }
    return H;
}

// Two NPCs of the factions given, each taking the sample sword into its right hand as the game arms
// a body, on Map at the map cells given, facing each other's way.
struct TNpcPair {
    TNpcPair(std::span<const std::string_view> Map, uint32_t Seed, const TA2i& CellA, const TA2i& CellB, uint32_t FA, uint32_t FB) {
        SetRandomSeed(Seed);
        S = std::make_unique<TNpcScene>(Map);
        // Apart along x when they share a cell.
        const float Half = CellA == CellB ? 150.0f : 0.0f;
        A = S->AddNpc(CellA, Pi / 2, FA, {-Half, 0, 0});
        B = S->AddNpc(CellB, -Pi / 2, FB, {Half, 0, 0});
        if (!A || !B) return;
        S->Run(20);
        TMotilePart& SA = AddItemBody(S->W, Items, SwordModel, {-1800, 100, -1800});
        TMotilePart& SB = AddItemBody(S->W, Items, SwordModel, {-1740, 100, -1800});
        S->Run(1);
        Ready = TakeWeapon(*A->Owner, SA) && TakeWeapon(*B->Owner, SB);
    }
    // A door (standing open) on the ways between rooms From and To, both directions.
    void AddDoor(char From, char To) {
        TGridEnvManager& M = S->Rooms();
        const auto RoomOf = [&](char C) {
            const TA3f P = S->Level->Point(S->Level->Find(C));
            return M.RoomAtPos2(P[0], P[2]);
        };
        for (const auto& [X, Y] : {std::pair{From, To}, std::pair{To, From}}) {
            TGridEnvRoom& R = M.Room[size_t(RoomOf(X))];
            for (int32_t J = 0; J < R.ConRooms(); ++J) {
                if (M.ConnectedRoom(RoomOf(X), J) != RoomOf(Y)) continue;
                Doors.push_back(std::make_unique<T3DNode>());
                Doors.back()->PhysObj = std::make_unique<TRBDDoor>();
                R.ConDoor[size_t(J)] = Doors.back().get();
            }
        }
    }
    ~TNpcPair() { S.reset(); }
    TItemBlocks Items;   // before the scene: its parts look their items up to the end
    std::vector<std::unique_ptr<T3DNode>> Doors;   // the rooms' doors (not in the scene)
    std::unique_ptr<TNpcScene> S;
    TMotileAI *A = nullptr, *B = nullptr;
    bool Ready = false;
};

struct TOutcome {
    int32_t Steps = -1;        // until one of them was dead (-1: neither within five minutes)
    int32_t Winner = -1;       // 0 A, 1 B
    int32_t Engaged = -1;      // the first step both were set on fighting each other
    std::vector<uint64_t> Hashes;   // every 100th step
    int32_t Swings = 0, FromRelaxed = 0;   // swings started, and of them from the relaxed idle pose
    int32_t Blows = 0;                     // blows dealt
    int32_t Dashes = 0, SecondParts = 0;   // dashes begun, and their second parts
    int32_t EarlySecond = 0;               // second parts 200 ms or less into their dash
    int32_t StruckSecond = 0;              // of those, ones that followed a blow dealt during the dash
};

TOutcome Fight(uint32_t Seed) {
    TNpcPair P(ThreeRooms, Seed, {0, 0}, {2, 0}, 2, 4);
    TOutcome O;
    if (!P.Ready) return O;
    P.AddDoor('B', 'C');
    // Fighters of some skill (as a record's combat skill of 60 gives): they read the opponent's
    // swing and dash now and then.
    P.A->Skill = P.B->Skill = 0.6f;
    std::array<int32_t, 2> Seq = {P.A->Owner->CSeq, P.B->Owner->CSeq};
    std::array<bool, 2> Dash{};
    std::array<uint32_t, 2> DashFrom{};
    std::array<int32_t, 2> DashBlows{};   // the blows the other had dealt when the dash began
    for (int32_t I = 1; I <= FiveMinutes; ++I) {
        P.S->Run(1);
        for (int32_t K = 0; K < 2; ++K) {
            const TMotileDynamics& X = *(K ? P.B : P.A)->Owner;
            const bool Strike = X.CSeq >= SEQ_FirstStrike && X.CSeq <= SEQ_LastStrike;
            const bool WasStrike = Seq[size_t(K)] >= SEQ_FirstStrike && Seq[size_t(K)] <= SEQ_LastStrike;
            if (Strike && !WasStrike) {
                O.Swings += 1;
                O.FromRelaxed += Seq[size_t(K)] == SEQ_Idle;
            }
            Seq[size_t(K)] = X.CSeq;
            // A dash: its first part flags StepDash; its second part clears it and sets DashState 2.
            const TMotileAI& N = *(K ? P.B : P.A);
            if (N.StepDash && !Dash[size_t(K)]) {
                O.Dashes += 1;
                DashFrom[size_t(K)] = X.StepTime;
                DashBlows[size_t(K)] = (K ? P.A : P.B)->Owner->Hit.BlowsDealt;
            } else if (!N.StepDash && Dash[size_t(K)] && X.DashState == 2) {
                O.SecondParts += 1;
                // A blow that lands without shoving sets the struck body's step time a second
                // back, so a dash struck in its first part goes on to its second at once.
                const bool Struck = (K ? P.A : P.B)->Owner->Hit.BlowsDealt != DashBlows[size_t(K)];
                if (int32_t(N.DashTime - DashFrom[size_t(K)]) <= 200) (Struck ? O.StruckSecond : O.EarlySecond) += 1;
            }
            Dash[size_t(K)] = N.StepDash;
        }
        if (O.Engaged < 0 && Engaged(*P.A, *P.B->Owner) && Engaged(*P.B, *P.A->Owner)) O.Engaged = I;
        if (I % 100 == 0) O.Hashes.push_back(TransformHash(P.S->Npcs));
        const bool DeadA = Dead(*P.A->Owner), DeadB = Dead(*P.B->Owner);
        if (DeadA || DeadB) {
            O.Blows = P.A->Owner->Hit.BlowsDealt + P.B->Owner->Hit.BlowsDealt;
            O.Steps = I;
            O.Winner = DeadA ? 1 : 0;
            break;
        }
    }
    return O;
}

}  // namespace

// A hostile pair, one in the long room and one in the room beside it, engages, closes in and
// fights until one of them is dead, within five simulated minutes, every swing started from the
// combat stance (never the relaxed idle pose, from which a swing misses), each dash's second part
// more than 200 ms into it unless a blow struck the dasher first; fought again from the
// same seed, the same one wins at the same step, and every 100th step the bodies' transforms are
// the same to the bit.
TEST(NpcFight, TwoHostileNpcsFightUntilOneIsDead) {
    const TOutcome First = Fight(7);
    std::printf("engaged after %d steps; %s was dead after %d steps (%.1f s)\n", First.Engaged, First.Winner == 0 ? "B" : "A", First.Steps,
                First.Steps * 0.012);
    ASSERT_GT(First.Engaged, 0) << "they engaged";
    std::printf("%d swings started (%d from the relaxed idle pose), %d blows dealt; %d dashes, %d second parts (%d hastened by a "
                "blow)\n",
                First.Swings, First.FromRelaxed, First.Blows, First.Dashes, First.SecondParts, First.StruckSecond);
    ASSERT_GT(First.Steps, 0) << "one was dead within five minutes";
    EXPECT_EQ(First.FromRelaxed, 0) << "fighters swing from their combat stance";
    EXPECT_GT(First.SecondParts, 0) << "the fight had dashes";
    EXPECT_EQ(First.EarlySecond, 0) << "a dash's second part comes more than 200 ms into it";
    const TOutcome Again = Fight(7);
    EXPECT_EQ(Again.Steps, First.Steps);
    EXPECT_EQ(Again.Winner, First.Winner);
    EXPECT_EQ(Again.Engaged, First.Engaged);
    EXPECT_EQ(Again.Hashes, First.Hashes);
    EXPECT_GE(First.Hashes.size(), 2u);
}

// A friendly pair (one faction) in the same rooms never engages: no opponent, no chase, no fight.
TEST(NpcFight, AFriendlyPairNeverEngages) {
    TNpcPair P(ThreeRooms, 7, {1, 0}, {2, 0}, 2, 2);
    ASSERT_TRUE(P.Ready);
    P.AddDoor('B', 'C');
    int32_t Set = 0;
    for (int32_t I = 0; I < 3000; ++I) {
        P.S->Run(1);
        for (TMotileAI* N : {P.A, P.B})
            Set += N->Owner->Motor.Opponent != nullptr || N->Engagement != EN_None || N->BehaveFW == &TMotileAI::BF_Combat5 ||
                   N->BehaveFW == &TMotileAI::BA_Chase;
    }
    EXPECT_EQ(Set, 0);
    EXPECT_FALSE(Dead(*P.A->Owner) || Dead(*P.B->Owner));
}

// A coward (bravery far below none) and a hostile swordsman meet in one room of a ring of four: the
// coward flees from room to room, and stops fleeing only in a room that neither holds the pursuer
// nor is the one it came from.
TEST(NpcFight, AFleeingNpcEndsInARoomWithoutItsPursuer) {
    TNpcPair P(Ring, 3, {0, 0}, {0, 0}, 2, 4);
    ASSERT_TRUE(P.Ready);
    TMotileAI& Coward = *P.A;
    TMotileAI& Pursuer = *P.B;
    Coward.Brave = -10;
    const int32_t Start = Coward.CRoom;
    ASSERT_EQ(Pursuer.CRoom, Start);
    int32_t FledAt = -1, StoppedAt = -1, Rooms = 0;
    int32_t StopRoom = -1, PursuerRoom = -1, CameFrom = -1, Was = Start;
    for (int32_t I = 1; I <= 6000 && StoppedAt < 0; ++I) {
        P.S->Run(1);
        const bool Fleeing = Coward.BehaveFW == &TMotileAI::BF_OpponentFlee;
        if (FledAt < 0 && Fleeing) FledAt = I;
        if (Coward.CRoom != Was) {
            Rooms += 1;
            Was = Coward.CRoom;
        }
        if (FledAt > 0 && Coward.BehaveFW == &TMotileAI::BF_ExpectOpponent) {
            StoppedAt = I;
            StopRoom = Coward.CRoom;
            CameFrom = Coward.LastRoom;
            PursuerRoom = Pursuer.CRoom;
        }
        if (Dead(*Coward.Owner)) break;
    }
    std::printf("fled at step %d through %d rooms; stopped at step %d in room %d (came from %d), the pursuer in room %d\n", FledAt, Rooms,
                StoppedAt, StopRoom, CameFrom, PursuerRoom);
    ASSERT_GT(FledAt, 0) << "it fled";
    ASSERT_GT(StoppedAt, 0) << "it got away";
    EXPECT_GE(Rooms, 1) << "out of the room where they met";
    EXPECT_GE(StopRoom, 0);
    EXPECT_NE(StopRoom, PursuerRoom);
    EXPECT_NE(CameFrom, PursuerRoom);
}
