// NPCs armed with the sample sword meeting on grid levels, as the game runs them: sample bodies
// (t_body.lmc, humanoid.lsq) on the floor, each with its brain, stepped by the simulation thread's
// own pass with the game-action manager handing on the path token (QV_NpcScene.h). Each scenario
// is held over a table of twenty seeds, its outcome asserted for every one: a hostile pair starting
// in two rooms finds each other through the doorway and fights until one dies, the survivor then
// waiting without going back and forth; a hostile pair with a shut (barred) door between them gives
// up the chase it cannot make; a coward flees its pursuer through a ring of rooms until the flight
// ends for good. A friendly pair never engages; the same seed fights the same fight.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include "characters/support/QV_ItemBlocks.h"
#include "characters/support/QV_NpcScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;
constexpr int32_t FiveMinutes = 5 * 60 * 1000 / 12;   // simulation steps
constexpr uint32_t Seeds = 20;

// Three rooms: A (two cells), B beside it, C below B behind a shut door.
constexpr std::string_view ThreeRooms[] = {"AAB", "..C"};
// Two rooms side by side.
constexpr std::string_view TwoRooms[] = {"AB"};
// A ring of four rooms, and E below D behind a shut door.
constexpr std::string_view Ring[] = {"AB", "DC", "E."};

bool Dead(const TMotileDynamics& B) { return B.MStatus == MS_Dead; }
bool Chasing(const TMotileAI& N) { return N.BehaveFW == &TMotileAI::BA_Chase; }
bool Fighting(const TMotileAI& N) { return N.BehaveFW == &TMotileAI::BF_Combat5; }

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
    ~TNpcPair() { S.reset(); }
    TMotileAI& Npc(int32_t K) const { return K ? *B : *A; }
    TItemBlocks Items;   // before the scene: its parts look their items up to the end
    std::unique_ptr<TNpcScene> S;
    TMotileAI *A = nullptr, *B = nullptr;
    bool Ready = false;
};

// -- The fight ----------------------------------------------------------------------------------------

struct TFight {
    int32_t Steps = -1;        // until one of them was dead (-1: neither within five minutes)
    int32_t Winner = -1;       // 0 A, 1 B
    int32_t Engaged = -1;      // the first step both were set on fighting each other
    std::vector<uint64_t> Hashes;   // every 100th step
    int32_t Swings = 0, FromRelaxed = 0;   // swings started, and of them from the relaxed idle pose
    int32_t Blows = 0;                     // blows dealt
    int32_t Dashes = 0, SecondParts = 0;   // dashes begun, and their second parts
    int32_t EarlySecond = 0;               // second parts 200 ms or less into their dash
    int32_t StruckSecond = 0;              // of those, ones that followed a blow dealt during the dash
    int32_t SurvivorChanges = -1;   // the survivor's state changes from the loser's dying to the end
    bool SurvivorWaits = false;     // ... and it waits at the end
    int32_t OutOfRooms = 0, InC = 0;   // steps either stood in no room, or in C (behind the shut door)
};

// After the loser is dead the survivor is watched this long.
constexpr int32_t AfterDeath = 100;

TFight Fight(uint32_t Seed) {
    TNpcPair P(ThreeRooms, Seed, {0, 0}, {2, 0}, 2, 4);
    TFight O;
    if (!P.Ready) return O;
    P.S->AddDoor('B', 'C', true);
    const int32_t C = P.S->RoomOf('C');
    // Fighters of some skill (as a record's combat skill of 60 gives): they read the opponent's
    // swing and dash now and then.
    P.A->Skill = P.B->Skill = 0.6f;
    std::array<int32_t, 2> Seq = {P.A->Owner->CSeq, P.B->Owner->CSeq};
    std::array<bool, 2> Dash{};
    std::array<uint32_t, 2> DashFrom{};
    std::array<int32_t, 2> DashBlows{};   // the blows the other had dealt when the dash began
    int32_t Survivor = -1, End = FiveMinutes;
    TMotileAI::TBehaveProc Was = nullptr;
    for (int32_t I = 1; I <= End; ++I) {
        P.S->Run(1);
        for (int32_t K = 0; K < 2; ++K) {
            const TMotileAI& N = P.Npc(K);
            const TMotileDynamics& X = *N.Owner;
            const bool Strike = X.CSeq >= SEQ_FirstStrike && X.CSeq <= SEQ_LastStrike;
            const bool WasStrike = Seq[size_t(K)] >= SEQ_FirstStrike && Seq[size_t(K)] <= SEQ_LastStrike;
            if (Strike && !WasStrike) {
                O.Swings += 1;
                O.FromRelaxed += Seq[size_t(K)] == SEQ_Idle;
            }
            Seq[size_t(K)] = X.CSeq;
            // A dash: its first part flags StepDash; its second part clears it and sets DashState 2.
            const TMotileDynamics& Other = *P.Npc(1 - K).Owner;
            if (N.StepDash && !Dash[size_t(K)]) {
                O.Dashes += 1;
                DashFrom[size_t(K)] = X.StepTime;
                DashBlows[size_t(K)] = Other.Hit.BlowsDealt;
            } else if (!N.StepDash && Dash[size_t(K)] && X.DashState == 2) {
                O.SecondParts += 1;
                // A blow that lands without shoving sets the struck body's step time a second
                // back, so a dash struck in its first part goes on to its second at once.
                const bool Struck = Other.Hit.BlowsDealt != DashBlows[size_t(K)];
                if (int32_t(N.DashTime - DashFrom[size_t(K)]) <= 200) (Struck ? O.StruckSecond : O.EarlySecond) += 1;
            }
            Dash[size_t(K)] = N.StepDash;
            if (!(X.MStatus & MS_Dying)) {
                O.OutOfRooms += N.CRoom < 0;
                O.InC += N.CRoom == C;
            }
        }
        if (O.Engaged < 0 && Engaged(*P.A, *P.B->Owner) && Engaged(*P.B, *P.A->Owner)) O.Engaged = I;
        if (I % 100 == 0 && O.Steps < 0) O.Hashes.push_back(TransformHash(P.S->Npcs));
        // From the moment one of them is dying, the other's changes of state.
        if (Survivor < 0 && ((P.A->Owner->MStatus | P.B->Owner->MStatus) & MS_Dying)) {
            Survivor = P.A->Owner->MStatus & MS_Dying ? 1 : 0;
            Was = P.Npc(Survivor).BehaveFW;
            O.SurvivorChanges = 0;
        } else if (Survivor >= 0 && P.Npc(Survivor).BehaveFW != Was) {
            Was = P.Npc(Survivor).BehaveFW;
            O.SurvivorChanges += 1;
        }
        if (O.Steps < 0 && (Dead(*P.A->Owner) || Dead(*P.B->Owner))) {
            O.Blows = P.A->Owner->Hit.BlowsDealt + P.B->Owner->Hit.BlowsDealt;
            O.Steps = I;
            O.Winner = Dead(*P.A->Owner) ? 1 : 0;
            End = I + AfterDeath;
        }
    }
    if (Survivor >= 0) O.SurvivorWaits = P.Npc(Survivor).BehaveFW == &TMotileAI::BF_ExpectOpponent;
    return O;
}

}  // namespace

// A hostile pair, one in the long room and one in the room beside it, engages, closes in and
// fights until one of them is dead, within five simulated minutes, for every seed: every swing
// started from the combat stance (never the relaxed idle pose, from which a swing misses), each
// dash's second part more than 200 ms into it unless a blow struck the dasher first. Once the loser
// is dying the survivor stops fighting it once and waits (a dying body is no threat: it does not go
// back to fighting it); neither leaves the rooms nor passes the shut door. Fought again from the
// same seed, the same one wins at the same step, and every 100th step the bodies' transforms are
// the same to the bit.
TEST(NpcFight, TwoHostileNpcsFightUntilOneIsDead) {
    int32_t Dashed = 0;
    std::vector<TFight> Runs;
    for (uint32_t Seed = 1; Seed <= Seeds; ++Seed) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed);
        const TFight O = Fight(Seed);
        std::printf("seed %2u: engaged after %d steps; %s dead after %d steps (%.1f s); %d swings, %d blows, %d dashes; the "
                    "survivor changed state %d times\n",
                    Seed, O.Engaged, O.Winner == 0 ? "B" : "A", O.Steps, O.Steps * 0.012, O.Swings, O.Blows, O.Dashes,
                    O.SurvivorChanges);
        EXPECT_GT(O.Engaged, 0) << "they engaged";
        EXPECT_GT(O.Steps, 0) << "one was dead within five minutes";
        EXPECT_EQ(O.FromRelaxed, 0) << "fighters swing from their combat stance";
        EXPECT_EQ(O.EarlySecond, 0) << "a dash's second part comes more than 200 ms into it";
        EXPECT_GE(O.SurvivorChanges, 0);
        EXPECT_LE(O.SurvivorChanges, 2) << "the survivor stops fighting the dying loser, and stays stopped";
        EXPECT_TRUE(O.SurvivorWaits);
        EXPECT_EQ(O.OutOfRooms, 0);
        EXPECT_EQ(O.InC, 0) << "the shut door held";
        Dashed += O.SecondParts > 0;
        Runs.push_back(O);
    }
    EXPECT_GT(Dashed, 0) << "the fights had dashes";
    constexpr uint32_t Again = 7;
    const TFight& First = Runs[Again - 1];
    const TFight Second = Fight(Again);
    EXPECT_EQ(Second.Steps, First.Steps);
    EXPECT_EQ(Second.Winner, First.Winner);
    EXPECT_EQ(Second.Engaged, First.Engaged);
    EXPECT_EQ(Second.Hashes, First.Hashes);
    EXPECT_GE(First.Hashes.size(), 2u);
}

// A hostile pair in two rooms with a shut (barred) door between them, for every seed: they see
// each other and engage, but no way leads to the other. Each gives up its chase within 600 steps
// (7.2 s) and then waits, neither chasing nor fighting for the next 150 steps; neither reaches the
// other's room and no blow is dealt.
TEST(NpcFight, AChaseWithNoWayEnds) {
    constexpr int32_t Within = 600, Hold = 150;
    for (uint32_t Seed = 1; Seed <= Seeds; ++Seed) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed);
        TNpcPair P(TwoRooms, Seed, {0, 0}, {1, 0}, 2, 4);
        ASSERT_TRUE(P.Ready);
        P.S->AddDoor('A', 'B', true);
        const std::array<int32_t, 2> Home = {P.A->CRoom, P.B->CRoom};
        ASSERT_NE(Home[0], Home[1]);
        int32_t Chased = 0, Crossed = 0, Quiet = 0, EndedAt = -1;
        for (int32_t I = 1; I <= Within + Hold && Quiet < Hold; ++I) {
            P.S->Run(1);
            bool Busy = false;
            for (int32_t K = 0; K < 2; ++K) {
                const TMotileAI& N = P.Npc(K);
                Chased += Chasing(N);
                Busy = Busy || Chasing(N) || Fighting(N);
                Crossed += N.CRoom == Home[size_t(1 - K)];
            }
            Quiet = Busy ? 0 : Quiet + 1;
            if (Quiet == 1) EndedAt = I;
        }
        std::printf("seed %2u: %d steps chasing (both); the chase ended at step %d\n", Seed, Chased, EndedAt);
        EXPECT_GT(Chased, 0) << "they tried";
        EXPECT_EQ(Quiet, Hold) << "the chase ended within " << Within << " steps and stayed ended";
        EXPECT_LE(EndedAt, Within);
        EXPECT_EQ(Crossed, 0);
        EXPECT_EQ(P.A->Owner->Hit.BlowsDealt + P.B->Owner->Hit.BlowsDealt, 0);
        for (TMotileAI* N : {P.A, P.B}) EXPECT_EQ(N->BehaveFW, &TMotileAI::BF_ExpectOpponent) << "waiting, on guard";
    }
}

// A friendly pair (one faction) in the same rooms, the door to C open, never engages: no opponent,
// no chase, no fight.
TEST(NpcFight, AFriendlyPairNeverEngages) {
    TNpcPair P(ThreeRooms, 7, {1, 0}, {2, 0}, 2, 2);
    ASSERT_TRUE(P.Ready);
    P.S->AddDoor('B', 'C', false);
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

// A coward (bravery far below none) and a hostile swordsman meet in one room of a ring of four, for
// every seed: the coward flees from room to room, and the flight ends for good within 6000 steps:
// for 150 steps on end the coward flees no more and the pursuer chases no more (a pursuer that
// does not catch it gives up; one that has got away does not flee again from a pursuer out of
// reach). Then the coward stands in a room that neither holds the pursuer nor is the one it came
// from. It never enters the room behind the shut door, and nobody dies.
TEST(NpcFight, AFlightEndsForGood) {
    constexpr int32_t Within = 6000, Hold = 150;
    for (uint32_t Seed = 1; Seed <= Seeds; ++Seed) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed);
        TNpcPair P(Ring, Seed, {0, 0}, {0, 0}, 2, 4);
        ASSERT_TRUE(P.Ready);
        P.S->AddDoor('D', 'E', true);
        TMotileAI& Coward = *P.A;
        TMotileAI& Pursuer = *P.B;
        Coward.Brave = -10;
        const int32_t Start = Coward.CRoom, E = P.S->RoomOf('E');
        ASSERT_EQ(Pursuer.CRoom, Start);
        int32_t FledAt = -1, Rooms = 0, Was = Start, Quiet = 0, InE = 0, EndedAt = -1;
        int32_t StopRoom = -1, PursuerRoom = -1, CameFrom = -1;
        for (int32_t I = 1; I <= Within && Quiet < Hold; ++I) {
            P.S->Run(1);
            const bool Fleeing = Coward.BehaveFW == &TMotileAI::BF_OpponentFlee;
            if (FledAt < 0 && Fleeing) FledAt = I;
            if (Coward.CRoom != Was) {
                Rooms += 1;
                Was = Coward.CRoom;
            }
            InE += Coward.CRoom == E || Pursuer.CRoom == E;
            Quiet = FledAt > 0 && !Fleeing && !Chasing(Pursuer) ? Quiet + 1 : 0;
            if (Quiet == 1) {
                EndedAt = I;
                StopRoom = Coward.CRoom;
                CameFrom = Coward.LastRoom;
                PursuerRoom = Pursuer.CRoom;
            }
        }
        std::printf("seed %2u: fled at step %d through %d rooms; ended at step %d in room %d (came from %d), the pursuer in room %d\n",
                    Seed, FledAt, Rooms, EndedAt, StopRoom, CameFrom, PursuerRoom);
        EXPECT_GT(FledAt, 0) << "it fled";
        EXPECT_EQ(Quiet, Hold) << "the flight ended for good";
        EXPECT_GE(Rooms, 1) << "out of the room where they met";
        EXPECT_GE(StopRoom, 0);
        EXPECT_NE(StopRoom, PursuerRoom);
        EXPECT_NE(CameFrom, PursuerRoom);
        EXPECT_EQ(InE, 0) << "the shut door held";
        EXPECT_FALSE(Dead(*Coward.Owner) || Dead(*Pursuer.Owner));
    }
}
