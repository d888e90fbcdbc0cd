// The NPC brain's states and its evaluation of the characters around it, on the sample bodies on a
// grid level of rooms stepped by the simulation thread's own pass (QV_NpcScene.h): parking while a
// room is out of view and the return where the simulation left the body, the mood, the idle-only
// switch, two factions meeting; the evaluation's thresholds on the bodies as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#include <numbers>
#include <string_view>
#include <utility>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/support/QV_NpcScene.h"
#include "core/maths/LM_Random.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

constexpr std::string_view TwoRooms[] = {"AAB"};

float FlatDist(const TA3f& A, const TA3f& B) { return std::hypot(A[0] - B[0], A[2] - B[2]); }

// The root part's centre (where the body's points are, not what its character state says).
TA3f RootCentre(const TMotileDynamics& B) {
    TA3f C{};
    for (const TA3f& P : B.CrPoint) AddVec3(C, P);
    ScaleVec3(C, 0.25f);
    return C;
}

class MotileAI : public TCatchSinkTest {};

}  // namespace

// -- Parking ------------------------------------------------------------------------------------------

// A character whose room goes out of view is parked (its nodes in the scene's temporary sector);
// when the room is seen again it comes back where its simulation moved it meanwhile, or, with
// another body standing there, on a free cell beside it. Then, its room out of view at once again,
// it stays in the scene for the 80 steps between two changes and is parked on the next.
TEST_F(MotileAI, ParkedOutOfViewAndBackWhereItsSimulationLeftIt) {
    struct TCase {
        const char* Name;
        bool Occupied;
    };
    for (const TCase& C : {TCase{"free", false}, TCase{"occupied", true}}) {
        SCOPED_TRACE(C.Name);
        TNpcScene S(TwoRooms);
        TMotileAI* Ai = S.AddNpc({0, 0}, 0, 2);
        ASSERT_NE(Ai, nullptr);
        TMotileAI* Other = C.Occupied ? S.AddNpc({2, 0}, Pi, 2) : nullptr;
        TMotileDynamics& B = *Ai->Owner;
        S.Run(1);
        // Standing about (as the game sets characters it places), so only the test moves it.
        for (TMotileAI* X : {Ai, Other})
            if (X) X->IdleBehave = X->BehaveFW = &TMotileAI::BF_HangOut;
        S.Run(9);
        ASSERT_EQ(Ai->VisMode.load(), uint32_t(VM_InScene));
        ASSERT_EQ(Ai->CRoom, 0);

        S.Rooms().SetRoomVisible(0, false);
        S.Run(1);
        ASSERT_EQ(Ai->VisMode.load(), uint32_t(VM_Parked));
        for (P3DNode N : TBodyScene::AllNodes(*B.CObj)) EXPECT_EQ(N->Sector, S.W.Scene.TempSect.get());
        S.Run(5);
        EXPECT_EQ(Ai->VisMode.load(), uint32_t(VM_Parked)) << "a parked character stays parked out of view";

        // Meanwhile its simulation moves it on (as a parked character walks its path), into the
        // other room, where the other character may stand; that room is in view.
        const TA3f Target = Other ? Other->Owner->CharPos : S.Level->Point({2, 0});
        B.CharPos[0] = Target[0];
        B.CharPos[2] = Target[2];
        int32_t Passes = 0;
        while (Ai->VisMode.load() != VM_InScene && Passes < 200) {
            S.Run(1);
            ++Passes;
        }
        EXPECT_EQ(5 + Passes, int32_t(VisChangeSteps) + 1) << "back on the step after the 80 since it was parked";
        ASSERT_EQ(Ai->VisMode.load(), uint32_t(VM_InScene));
        for (P3DNode N : TBodyScene::AllNodes(*B.CObj)) EXPECT_EQ(N->Sector, &S.W.Scene);
        const TA3f Back = RootCentre(B);
        if (!Other) {
            EXPECT_LT(FlatDist(Back, Target), 15) << "placed at its simulated position";
        } else {
            EXPECT_GT(FlatDist(Back, Other->Owner->CharPos), 2 * MotileBodyRadius) << "moved off the other body";
            EXPECT_LT(FlatDist(Back, Target), 300) << "to a free cell beside it";
        }
        EXPECT_NEAR(FlatDist(B.CharPos, Back), 0, 15) << "its character state where its parts are";

        // Out of view again at once: not before the 80 steps between two changes.
        S.Rooms().SetRoomVisible(Ai->CRoom, false);
        Passes = 0;
        while (Ai->VisMode.load() == VM_InScene && Passes < 200) {
            S.Run(1);
            ++Passes;
        }
        EXPECT_EQ(Ai->VisMode.load(), uint32_t(VM_Parked));
        EXPECT_EQ(Passes, int32_t(VisChangeSteps) + 1) << "parked on the step after the 80 have run out";
        EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Entry());
    }
}

// A park or a return that cannot happen never leaves the character half parked: without a game
// scene to queue on, the brain stays in the scene; an action the main thread cannot carry out
// puts the character back as it was (in the scene, or still parked).
TEST_F(MotileAI, ARefusedParkOrReturnLeavesNoCharacterHalfParked) {
    {
        TNpcScene S(TwoRooms, false);
        TMotileAI* Ai = S.AddNpc({0, 0}, 0, 2);
        ASSERT_NE(Ai, nullptr);
        S.Run(5);
        S.Rooms().SetRoomVisible(0, false);
        S.Run(1);
        EXPECT_EQ(Ai->VisMode.load(), uint32_t(VM_InScene)) << "the park was refused: still in the scene";
        EXPECT_TRUE(CaughtContains("No game scene was prepared"));
    }
    ClearCaught();
    struct TCase {
        const char* Name;
        uint32_t Queued, After;
        bool (*Action)(TMotileBehaviour&);
    };
    for (const TCase& C : {TCase{"hide with no scene", VM_Parking, VM_InScene, HideCharacterNodes},
                           TCase{"show with nowhere to go", VM_Returning, VM_Parked, ShowCharacterNodes}}) {
        SCOPED_TRACE(C.Name);
        auto Loose = std::make_unique<TMotileDynamics>();   // in no scene
        TMotileBehaviour B(Loose.get());
        B.VisMode = C.Queued;
        EXPECT_FALSE(C.Action(B));
        EXPECT_EQ(B.VisMode.load(), C.After);
    }
    EXPECT_EQ(Caught.size(), 2u);
}

// -- The body's brain and its rooms -----------------------------------------------------------------

// A body set up as content gives it (read, handles given, InitAnimSetup) and placed on a grid level
// carries the NPC brain, which takes it into its room and starts it wandering: content can place
// NPCs.
TEST_F(MotileAI, ABodySetUpCarriesTheNpcBrain) {
    TNpcScene S(TwoRooms);
    PMotileDynamics B = S.W.AddBody(S.Level->Point({0, 0}));
    ASSERT_NE(B, nullptr);
    auto* Ai = dynamic_cast<TMotileAI*>(B->Behaviour.get());
    ASSERT_NE(Ai, nullptr) << "the NPC brain, not the base behaviour";
    B->MStatus = MS_Standing;
    B->AnimActive = true;
    S.Run(3);
    EXPECT_EQ(Ai->CRoom, 0) << "in its room";
    EXPECT_EQ(Ai->BehaveFW, &TMotileAI::BF_WanderingGrid);
    EXPECT_EQ(Ai->IdleBehave, &TMotileAI::BF_WanderingGrid);
}

// A character that walks out through a wall (nothing in the test level's walls stops a body) is
// stopped and put back where it last stood in its room, off the wall, as soon as it stands in no
// room: its brain runs again there, and it stays. Across either wall.
TEST_F(MotileAI, OutOfEveryRoomACharacterIsStoppedAndPutBack) {
    struct TCase {
        const char* Name;
        TA2i Cell;
        TA3f Offset, Out;   // its start from the cell's centre; the way out
    };
    const TCase Cases[] = {
        {"through the low-z wall", {0, 0}, {0, 0, -250}, {0, 0, -1}},
        {"through the high-x wall", {1, 0}, {250, 0, 0}, {1, 0, 0}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetRandomSeed(5);
        constexpr std::string_view Hall[] = {"AA"};
        TNpcScene S(Hall);
        const float Heading = std::atan2(C.Out[0], C.Out[2]);
        TMotileAI* Ai = S.AddNpc(C.Cell, Heading, 2, C.Offset);
        ASSERT_NE(Ai, nullptr);
        S.Run(1);   // set up as it joins
        Ai->IdleBehave = Ai->BehaveFW = &TMotileAI::BF_HangOut;   // standing about
        S.Run(9);
        ASSERT_EQ(Ai->CRoom, 0);
        TMotileDynamics& B = *Ai->Owner;
        // Walking out, as a walk left going would.
        const TA3f Far = {B.CharPos[0] + C.Out[0] * 2000, 0, B.CharPos[2] + C.Out[2] * 2000};
        int32_t Out = 0, Steps = 0, Back = -1;
        for (; Steps < 200; ++Steps) {
            if (Out == 0) {
                Ai->IdleDir = Heading < 0 ? Heading + 2 * Pi : Heading;
                B.MoveTgt = Far;
                B.Motor.TgtDir = B.Motor.FaceDir = C.Out;
                B.Anim.Moving = true;
                B.MoveState = 1;
            }
            S.Run(1);
            const bool InRoom = S.Rooms().RoomAtPos2(B.CharPos[0], B.CharPos[2]) >= 0;
            if (!InRoom) ++Out;
            if (Out > 0 && InRoom && Back < 0) Back = Steps;
        }
        const TA3f Stood = B.CharPos;
        S.Run(50);
        std::printf("%s: out for %d steps, back at step %d, %.1f from the wall\n", C.Name, Out, Back,
                    std::fabs(DotVec3(Stood, C.Out) - DotVec3(S.Level->Point(C.Cell), C.Out) - 300));
        EXPECT_GT(Out, 0) << "it got out";
        EXPECT_LE(Out, 2) << "and was put back at once";
        EXPECT_EQ(Ai->CRoom, 0);
        EXPECT_GE(S.Rooms().RoomAtPos2(B.CharPos[0], B.CharPos[2]), 0);
        EXPECT_LT(FlatDist(B.CharPos, Stood), 15) << "it stays";
        EXPECT_GT(300 - (DotVec3(B.CharPos, C.Out) - DotVec3(S.Level->Point(C.Cell), C.Out)), PathCellSize - 1) << "off the wall";
        EXPECT_EQ(Ai->BehaveFW, &TMotileAI::BF_HangOut);
    }
}

// -- Mood ---------------------------------------------------------------------------------------------

// The mood stays within [-1, 1] over 100000 steps from either end; a character lying down loses
// 0.003 a step, down to -1.
TEST_F(MotileAI, MoodStaysInItsRangeAndLyingLowersIt) {
    TNpcScene S(TwoRooms);
    TMotileAI* Ai = S.AddNpc({0, 0}, 0, 2);
    ASSERT_NE(Ai, nullptr);
    S.Run(5);
    TMotileDynamics& B = *Ai->Owner;
    struct TCase {
        uint32_t Status;
        float Start;
        int32_t Steps;
        float Low, High;   // the range it must keep to
        float End;         // where it ends (NaN: anywhere in the range)
    };
    const float Any = std::nanf("");
    const TCase Cases[] = {
        {MS_Standing, 0.99f, 100000, -1, 1, Any},
        {MS_Standing, -0.99f, 100000, -1, 1, Any},
        {MS_Limp, 0.5f, 10, -1, 0.5f, 0.5f - 10 * 0.003f},
        {MS_Limp, -0.995f, 10, -1, -0.995f, -1},
    };
    SetRandomSeed(7);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "status " << C.Status << " from " << C.Start);
        B.MStatus = C.Status;
        Ai->Mood = C.Start;
        float Low = C.Start, High = C.Start;
        for (int32_t I = 0; I < C.Steps; ++I) {
            Ai->Process();
            Low = std::min(Low, Ai->Mood);
            High = std::max(High, Ai->Mood);
        }
        EXPECT_GE(Low, C.Low);
        EXPECT_LE(High, C.High);
        if (!std::isnan(C.End)) {
            EXPECT_NEAR(Ai->Mood, C.End, 1e-5f);
        } else {
            EXPECT_GT(High - Low, 0.05f) << "it drifts";
        }
    }
}

// -- Waiting ------------------------------------------------------------------------------------------

// A character waiting for a lost opponent holds the ready stance and looks about; with no end set
// it waits for ever, with one it goes back to its idle state (and its relaxed stance) once the
// time is past.
TEST_F(MotileAI, WaitingForALostOpponentEndsOnlyWhenAnEndIsSet) {
    struct TCase {
        const char* Name;
        uint32_t WaitMs;   // 0: no end
        bool Back;
    };
    for (const TCase& C : {TCase{"no end", 0, false}, TCase{"one second", 1000, true}}) {
        SCOPED_TRACE(C.Name);
        SetRandomSeed(9);
        TNpcScene S(TwoRooms);
        TMotileAI* Ai = S.AddNpc({0, 0}, 0, 2);
        ASSERT_NE(Ai, nullptr);
        S.Run(2);
        TMotileDynamics& B = *Ai->Owner;
        Ai->BehaveFW = &TMotileAI::BF_ExpectOpponent;
        Ai->BehaveEnd = C.WaitMs ? B.ParentSim->SimTime.load() + C.WaitMs : 0;
        S.Run(1);
        EXPECT_EQ(B.IdlePose, 3u) << "the ready stance";
        EXPECT_TRUE(B.Motor.InCombat);
        int32_t Steps = 0;
        while (Ai->BehaveFW == &TMotileAI::BF_ExpectOpponent && Steps < 2000) {
            S.Run(1);
            ++Steps;
        }
        if (C.Back) {
            EXPECT_EQ(Ai->BehaveFW, &TMotileAI::BF_WanderingGrid);
            EXPECT_NEAR(Steps * 12, int32_t(C.WaitMs), 24) << "once the time is past";
            EXPECT_EQ(B.IdlePose, 19u);
        } else {
            EXPECT_EQ(Ai->BehaveFW, &TMotileAI::BF_ExpectOpponent) << "waits for ever";
            EXPECT_EQ(Steps, 2000);
        }
    }
}

// -- Meeting ------------------------------------------------------------------------------------------

// Two characters 400 apart in one room, facing each other: of two factions they engage within 200
// steps; of one faction they never do (1500 steps); with the game's idle-only switch they only turn
// and look about, where they stand.
TEST_F(MotileAI, TwoFactionsMeeting) {
    struct TCase {
        const char* Name;
        uint32_t FactionA, FactionB;
        bool IdleOnly;
        int32_t Steps;
        bool Engage;
    };
    const TCase Cases[] = {
        {"hostile", 2, 4, false, 200, true},
        {"friendly", 2, 2, false, 1500, false},
        {"hostile, idle only", 2, 4, true, 600, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetRandomSeed(3);
        constexpr std::string_view Hall[] = {"AA"};
        TNpcScene S(Hall);
        TMotileAI* A = S.AddNpc({0, 0}, Pi / 2, C.FactionA, {100, 0, 0});
        TMotileAI* B = S.AddNpc({1, 0}, -Pi / 2, C.FactionB, {-100, 0, 0});
        ASSERT_TRUE(A && B);
        FrontEndServices().AIIdleOnly = C.IdleOnly;
        S.Run(1);   // set up as they join
        const TA3f StartA = A->Owner->CharPos;
        int32_t EngagedAt = -1;
        float Glance = 0;
        for (int32_t I = 0; I < C.Steps && EngagedAt < 0; ++I) {
            S.Run(1);
            if (Engaged(*A, *B->Owner) && Engaged(*B, *A->Owner)) EngagedAt = I + 1;
            const float Look = std::fabs(TCombatant::AngleDiff(Heading(A->Owner->LookDir), Heading(A->Owner->CharMat[2])));
            Glance = std::max(Glance, Look);
        }
        FrontEndServices().AIIdleOnly = false;
        if (C.Engage) {
            EXPECT_GT(EngagedAt, 0) << "both engaged within " << C.Steps << " steps";
            std::printf("%s: engaged after %d steps\n", C.Name, EngagedAt);
        } else {
            EXPECT_EQ(EngagedAt, -1);
            EXPECT_EQ(A->Owner->Motor.Opponent, nullptr);
            EXPECT_EQ(A->Engagement, int32_t(EN_None));
        }
        if (C.IdleOnly) {
            EXPECT_LT(FlatDist(A->Owner->CharPos, StartA), 30) << "it stays where it stands";
            EXPECT_GT(Glance, 0.1f) << "it looks about";
            EXPECT_EQ(A->BehaveFW, &TMotileAI::BF_WanderingGrid);
        }
    }
}

// On open ground (a level without rooms, as an open arena on its terrain) two hostile characters
// see each other and fight: 400 apart they engage at once, 1100 apart (beyond the fight's 600) they
// chase across the open ground along the straight way and close in. Before, neither ran a state out
// of every room, and neither had anybody near to see.
TEST_F(MotileAI, OnOpenGroundTwoFactionsFindEachOtherAndCloseIn) {
    struct TCase {
        float Apart;
        int32_t Steps;
    };
    for (const TCase& C : {TCase{400, 300}, TCase{1100, 900}}) {
        SCOPED_TRACE(testing::Message() << C.Apart << " apart");
        SetRandomSeed(5);
        TNpcScene S({});
        TMotileAI* A = S.AddNpc({0, 0}, Pi / 2, 2, {-C.Apart / 2, 0, 0});
        TMotileAI* B = S.AddNpc({0, 0}, -Pi / 2, 4, {C.Apart / 2, 0, 0});
        ASSERT_TRUE(A && B);
        S.Run(1);
        bool EngagedBoth = false;
        float Nearest = FlatDist(A->Owner->CharPos, B->Owner->CharPos);
        for (int32_t I = 0; I < C.Steps; ++I) {
            S.Run(1);
            EngagedBoth = EngagedBoth || (Engaged(*A, *B->Owner) && Engaged(*B, *A->Owner));
            Nearest = std::min(Nearest, FlatDist(A->Owner->CharPos, B->Owner->CharPos));
        }
        std::printf("%.0f apart: engaged %d, nearest %.0f\n", double(C.Apart), int(EngagedBoth), double(Nearest));
        EXPECT_TRUE(EngagedBoth);
        EXPECT_LT(Nearest, 250) << "they came to blows' reach";
    }
}

// -- The evaluation on the bodies as they stand ------------------------------------------------------

namespace {

// Two NPCs on a level, not stepped: the evaluation reads their character state.
struct TPair {
    explicit TPair(std::span<const std::string_view> Map, const TA2i& CellA, const TA2i& CellB, uint32_t FB = 4)
        : S(Map, false) {
        A = S.AddNpc(CellA, 0, 2);
        B = S.AddNpc(CellB, Pi, FB);
        if (!A || !B) return;
        S.Run(2);   // set up as they join
        for (TMotileAI* X : {A, B}) {
            X->Owner->CharPos = S.Level->Point(X == A ? CellA : CellB);
            X->Owner->VisPos = X->Owner->CharPos;
            X->UpdateRoom();
        }
        Ok = true;
    }
    // B's place moved along x by Dx from A (same z).
    void PlaceB(float Dx) {
        B->Owner->CharPos = A->Owner->CharPos;
        B->Owner->CharPos[0] += Dx;
        B->Owner->VisPos = B->Owner->CharPos;
        B->UpdateRoom();
    }
    TNpcScene S;
    TMotileAI *A = nullptr, *B = nullptr;
    bool Ok = false;
};

}  // namespace

// A character 1200 or more away is ignored unless it is the opponent.
TEST_F(MotileAI, CharactersFromTwelveHundredAwayAreIgnoredButTheOpponent) {
    constexpr std::string_view Long[] = {"AAAA"};
    TPair P(Long, {0, 0}, {1, 0});
    ASSERT_TRUE(P.Ok);
    struct TCase {
        float Dist;
        bool Opponent;
        bool Ignored;
    };
    for (const TCase& C : {TCase{1199, false, false}, TCase{1200, false, true}, TCase{5000, false, true}, TCase{5000, true, false}}) {
        SCOPED_TRACE(testing::Message() << C.Dist << (C.Opponent ? " opponent" : ""));
        P.PlaceB(C.Dist);
        P.A->FocusChars = 0;
        P.A->Owner->Motor.Opponent = C.Opponent ? P.B->Owner : nullptr;
        float T = 0, I = 0;
        const int32_t R = P.A->EvalCharacter(*P.B->Owner, T, I);
        EXPECT_EQ(R == EV_Ignore, C.Ignored);
        EXPECT_EQ(P.A->FocusChars, C.Ignored ? 0 : 1) << "kept in mind when not ignored";
    }
}

// A character is weighed by how it stands: dying, it is weighed as the dead are (no threat, no
// concern, nothing to decide), not as the standing; lying alive it is still a threat.
TEST_F(MotileAI, ADyingCharacterIsWeighedAsTheDead) {
    TPair P(TwoRooms, {0, 0}, {1, 0});
    ASSERT_TRUE(P.Ok);
    P.PlaceB(300);
    TMotileAI& A = *P.A;
    TMotileDynamics& O = *P.B->Owner;
    struct TCase {
        const char* Name;
        uint32_t Status;
        bool Threat;
    };
    const TCase Cases[] = {
        {"standing", MS_Standing, true}, {"lying", MS_Limp, true}, {"dying", MS_Dying, false}, {"dead", MS_Dead, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        O.MStatus = C.Status;
        A.Engagement = EN_Fighting;
        A.Owner->Motor.Opponent = &O;
        A.FocusChars = 1;
        A.FocusChar[0] = TFocusEntry{&O, 0, 10, -1};
        float T = 0, I = 0;
        const int32_t R = A.EvalCharacter(O, T, I);
        EXPECT_EQ(R != EV_Watch, C.Threat) << "a decision about it";
        EXPECT_EQ(A.FocusChar[0].Concern > 0, C.Threat) << A.FocusChar[0].Concern;
        EXPECT_EQ(T > 0, C.Threat);
    }
}

// A hostile character's concern grows by 0.03 x its threat a step, at half that while this
// character chases (whatever it chases), as much while it stands idle, watches or flees.
TEST_F(MotileAI, ConcernGrowsHalfAsFastWhileChasing) {
    TPair P(TwoRooms, {0, 0}, {1, 0});
    ASSERT_TRUE(P.Ok);
    P.PlaceB(300);
    TMotileAI& A = *P.A;
    TMotileDynamics& O = *P.B->Owner;
    O.MStatus = MS_Standing;
    A.Owner->Motor.Opponent = nullptr;
    struct TCase {
        int32_t Engagement;
        float Share;   // of the growth at rest
    };
    float Rest = 0;
    for (const TCase& C : {TCase{EN_None, 1}, TCase{EN_Fleeing, 1}, TCase{EN_Chasing, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << "engagement " << C.Engagement);
        A.Engagement = C.Engagement;
        A.FocusChars = 1;
        A.FocusChar[0] = TFocusEntry{&O, 0, 1, -1};   // hostile: the attitude stays at -1
        float T = 0, I = 0;
        A.EvalCharacter(O, T, I);
        const float Grown = A.FocusChar[0].Concern - 1;
        if (C.Engagement == EN_None) Rest = Grown;
        ASSERT_GT(Rest, 0.01f);
        EXPECT_NEAR(Grown, C.Share * Rest, 1e-5f);
    }
}

// Engaging a character: one up to 600 away is fought at once, one farther off is chased.
TEST_F(MotileAI, AnOpponentBeyondSixHundredIsChased) {
    constexpr std::string_view Long[] = {"AAAA"};
    TPair P(Long, {0, 0}, {1, 0});
    ASSERT_TRUE(P.Ok);
    TMotileAI& A = *P.A;
    for (const auto& [Dist, Chased] : {std::pair{450.0f, false}, std::pair{600.0f, false}, std::pair{601.0f, true}, std::pair{900.0f, true}}) {
        SCOPED_TRACE(Dist);
        P.PlaceB(Dist);
        P.B->Owner->BalanceCnt = P.B->Owner->CharPos;
        A.Owner->BalanceCnt = A.Owner->CharPos;
        A.BehaveFW = &TMotileAI::BF_WanderingGrid;
        A.EngageCharacter(P.B->Owner);
        EXPECT_EQ(A.Owner->Motor.Opponent, P.B->Owner);
        EXPECT_EQ(A.BehaveFW, Chased ? &TMotileAI::BA_Chase : &TMotileAI::BF_Combat5);
    }
}

// The fight-or-flight decision over an opponent 1200 away (no threat of its own, so the concern
// stays as set): courage 0 fights once the concern passes 9 and never flees; courage -1 flees past
// 8.5 while a way out leads away from the opponent, and fights when the only way out leads to it.
TEST_F(MotileAI, CourageDecidesFightOrFlight) {
    constexpr std::string_view Way[] = {"AAABC"};    // the character in B, a way out on to C
    constexpr std::string_view End[] = {"AAAB"};     // B a dead end behind A
    struct TCase {
        std::span<const std::string_view> Map;
        float Courage, Concern;
        int32_t Result;
    };
    const TCase Cases[] = {
        {Way, 0, 8.9f, EV_Watch}, {Way, 0, 9.1f, EV_Engage}, {Way, 0, 20, EV_Engage},
        {Way, -1, 8.4f, EV_Watch}, {Way, -1, 8.6f, EV_Flee}, {End, -1, 8.6f, EV_Engage},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "courage " << C.Courage << " concern " << C.Concern << " map " << C.Map[0]);
        TPair P(C.Map, {3, 0}, {1, 0});
        ASSERT_TRUE(P.Ok);
        TMotileAI& A = *P.A;
        TMotileDynamics& O = *A.Owner;
        P.PlaceB(-1200);
        ASSERT_EQ(P.B->CRoom, 0);
        O.Motor.Opponent = P.B->Owner;
        O.Stamina = O.Traits.StatStamina;
        A.Mood = 0;
        A.Brave = C.Courage - 1;
        A.FocusChars = 1;
        A.FocusChar[0] = TFocusEntry{P.B->Owner, 0, C.Concern, 0};
        float T = 0, I = 0;
        EXPECT_EQ(A.EvalCharacter(*P.B->Owner, T, I), C.Result);
        EXPECT_NEAR(A.FocusChar[0].Concern, C.Concern, 1e-3f) << "no threat from 1200: the concern stays";
    }
}

// The player is judged by the trust in it, not by faction: a swing from close by lowers that trust,
// the player standing calmly far off raises it.
TEST_F(MotileAI, ThePlayersDeedsMoveTheTrustInIt) {
    TPair P(TwoRooms, {0, 0}, {1, 0}, 2);
    ASSERT_TRUE(P.Ok);
    TMotileAI& A = *P.A;
    TMotileDynamics& Player = *P.B->Owner;
    struct TCase {
        const char* Name;
        uint32_t Status;
        float Dist;
        int32_t Sign;
    };
    SetPlayerBody(&Player);
    for (const TCase& C : {TCase{"swinging close by", MS_Attacking, 100, -1}, TCase{"standing far off", MS_Standing, 1100, 1}}) {
        SCOPED_TRACE(C.Name);
        P.PlaceB(C.Dist);
        Player.MStatus = C.Status;
        A.FocusChars = 0;
        A.PlayerTrust = 0.5f;
        float T = 0, I = 0;
        A.EvalCharacter(Player, T, I);
        EXPECT_EQ(A.PlayerTrust > 0.5f ? 1 : A.PlayerTrust < 0.5f ? -1 : 0, C.Sign) << A.PlayerTrust;
        ASSERT_EQ(A.FocusIndex(&Player), 0);
        EXPECT_EQ(A.FocusChar[0].Attitude, A.PlayerTrust) << "its entry keeps the same attitude";
    }
    SetPlayerBody(nullptr);
}

// Blows raise the striker's entry's concern by 5 - 5 x attitude x (how surely the blow was meant
// for this character + 0.5, + 0.5 on the weapon, + 0.25 on the shield), never past 25.
TEST_F(MotileAI, BlowsRaiseConcernUpToTwentyFive) {
    TPair P(TwoRooms, {0, 0}, {1, 0});
    ASSERT_TRUE(P.Ok);
    P.PlaceB(100);
    TMotileAI& A = *P.A;
    struct TCase {
        int32_t Kind;
        float Attitude, Before, After;
    };
    // Nobody else near the striker: the blow was meant for this character (1 + 0.5 = 1.5, and so on).
    const TCase Cases[] = {
        {RB_Body, 0.2f, 10, 10 + 5 - 5 * 0.2f * 1.5f},
        {RB_Weapon, 0.2f, 10, 10 + 5 - 5 * 0.2f * 2.0f},
        {RB_Shield, 0.2f, 10, 10 + 5 - 5 * 0.2f * 1.75f},
        {RB_Body, -1, 10, 10 + 5 + 5 * 1.5f},
        {RB_Body, -1, 20, 25},
        {RB_Body, -1, 25, 25},
        {RB_Body, -1, 30, 30},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "kind " << C.Kind << " attitude " << C.Attitude << " from " << C.Before);
        A.LclChars = 0;
        A.GetLocalChars();
        A.FocusChars = 1;
        A.FocusChar[0] = TFocusEntry{P.B->Owner, 0, C.Before, C.Attitude};
        A.OnReceiveBlow(P.B->Owner, C.Kind);
        EXPECT_NEAR(A.FocusChar[0].Concern, C.After, 1e-4f);
    }
}

// A new character met with the focus list full takes the entry of least |interest| + concern (any
// entry, the first too) only when its concern exceeds that; a character merely watched takes the
// lightest entry after the first, and only one under 5.
TEST_F(MotileAI, TheFullFocusListIsReplacedByWeight) {
    TPair P(TwoRooms, {0, 0}, {1, 0});
    ASSERT_TRUE(P.Ok);
    P.PlaceB(300);
    TMotileAI& A = *P.A;
    std::vector<std::unique_ptr<TMotileDynamics>> Others;
    for (int32_t I = 0; I < MaxFocusChars; ++I) Others.push_back(std::make_unique<TMotileDynamics>());
    struct TCase {
        const char* Name;
        int32_t Light;       // the entry made light (-1 none)
        float LightWeight;   // its concern
        float Rest;          // every other entry's concern
        bool Watch;          // watched (TakeWatchEntry) rather than evaluated
        int32_t Taken;       // the entry it takes (-1 none)
    };
    const TCase Cases[] = {
        {"met, the first lightest", 0, 0, 1, false, 0},
        {"met, entry 7 lightest", 7, 0.01f, 1, false, 7},
        {"met, all heavier than its concern", -1, 0, 6, false, -1},
        {"watched, the first lightest", 0, 0.1f, 6, true, -1},
        {"watched, entry 3 under 5", 3, 4.9f, 6, true, 3},
        {"watched, none under 5", 3, 5, 6, true, -1},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        A.FocusChars = MaxFocusChars;
        for (int32_t I = 0; I < MaxFocusChars; ++I)
            A.FocusChar[size_t(I)] = TFocusEntry{Others[size_t(I)].get(), 0, I == C.Light ? C.LightWeight : C.Rest, 0};
        const auto Before = A.FocusChar;
        if (C.Watch) {
            A.TakeWatchEntry(*P.B->Owner);
        } else {
            float T = 0, I = 0;
            A.EvalCharacter(*P.B->Owner, T, I);
        }
        EXPECT_EQ(A.FocusChars, MaxFocusChars);
        EXPECT_EQ(A.FocusIndex(P.B->Owner), C.Taken);
        for (int32_t I = 0; I < MaxFocusChars; ++I) {
            if (I == C.Taken) continue;
            EXPECT_EQ(A.FocusChar[size_t(I)].Char, Before[size_t(I)].Char) << "entry " << I;
        }
        if (C.Taken >= 0 && !C.Watch) {
            EXPECT_GT(A.FocusChar[size_t(C.Taken)].Concern, C.LightWeight);
        }
    }
}

// -- Golems -------------------------------------------------------------------------------------------

// A golem is a body whose maker set its Golem flag (or whose record says so), never one guessed from
// its node's name. It starts powered down: its own idle state and evaluation, made heavy once (its
// parts at 0.05 of their mass, not again on the next step), and with no wake chance it never wakes
// at a player-side character beside it.
TEST_F(MotileAI, AGolemIsTheBodyItsMakerFlagged) {
    struct TCase {
        const char* Name;
        bool Flag, Record;
        const char* NodeName;
        bool Golem;
    };
    const TCase Cases[] = {
        {"flagged", true, false, "Body01", true},
        {"by its record", false, true, "Body01", true},
        {"named like one", false, false, "Golem01", false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPair P(TwoRooms, {0, 0}, {1, 0}, PlayerFaction);
        ASSERT_TRUE(P.Ok);
        TMotileAI& A = *P.A;
        TMotileDynamics& B = *A.Owner;
        B.Golem = C.Flag;
        B.CObj->Name = StrToCStr(C.NodeName);
        auto* Rec = new TMotileCharacter;
        AcquireCharacter(*Rec);
        Rec->Profession = C.Record ? uint32_t(PRF_Golem) : 0u;
        B.SetCharacter(Rec);
        ReleaseCharacter(Rec);
        A.Initialise();
        EXPECT_EQ(A.IsGolem(), C.Golem);
        EXPECT_EQ(A.BehaveFW == &TMotileAI::BF_Golem_Idle, C.Golem);
        EXPECT_EQ(A.EvalChar == &TMotileAI::EvalCharacter_Golem, C.Golem);
        EXPECT_EQ(A.Disabled, C.Golem);
        if (!C.Golem) continue;
        A.VisMode = VM_Parked;   // not in view: no evaluation, only the stance
        A.BF_Golem_Idle();
        A.BF_Golem_Idle();
        for (PMotilePart Q : B.Part) EXPECT_FLOAT_EQ(Q->IMass, 0.05f * Q->OrgMass);
        P.PlaceB(100);
        MotileAIServices().GolemWakeChance = 0;
        float T = 0, I = 0;
        int32_t Woken = 0;
        for (int32_t K = 0; K < 20000; ++K) Woken += A.EvalCharacter_Golem(*P.B->Owner, T, I) == EV_Engage;
        EXPECT_EQ(Woken, 0);
        EXPECT_TRUE(A.Disabled);
    }
}
