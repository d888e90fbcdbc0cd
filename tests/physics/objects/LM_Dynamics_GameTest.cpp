// Game rigid bodies in small scenes: a hinged door swings about its hinge, stops at its open limit
// and shuts when it swings back; a shut door opens to a pull only when unlocked; the closing drive
// shuts and auto-locks it; a lever released between its ends goes to the nearer one, signals the
// end it settles at and returns after its timer; a push surface slides in while pushed and signals
// once per press. Records and signals come through the game's hooks, set here by the fixture.
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "physics/support/LM_DynamicsWorld.h"
#include "physics/support/LM_GameBodyPasses.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct TSignal {
    uint32_t Target, Sender, Value;
    bool operator==(const TSignal&) const = default;
};

// An object: a root node (FunctionID = its UID) with one body node below it at Pivot.
struct TObject {
    std::unique_ptr<T3DNode> Root = std::make_unique<T3DNode>();
    P3DNode Node = nullptr;
};

class GameBodies : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCaught();
        World.UpdateParams();
        ServeGameBodyRecords(Records);
        SendObjectSignalProc = [this](uint32_t T, uint32_t S, uint32_t V) { Signals.push_back({T, S, V}); };
    }
    void TearDown() override {
        ReadGameBodyRecordProc = nullptr;
        SendObjectSignalProc = nullptr;
    }

    // Body B (with its authored links) on a new node at Pivot below a root of UID.
    template <class T>
    T* Make(TObject& O, std::unique_ptr<T> B, uint32_t UID, const TA3f& Pivot, uint32_t RootState = 0) {
        O.Root->FunctionID = UID;
        O.Root->NodeState = RootState;
        auto N = std::make_unique<T3DNode>();
        N->LclMat[3] = Pivot;
        O.Node = O.Root->AddChild(std::move(N));
        O.Root->Updatematrices();
        T* Body = B.get();
        TTetraRBD::Attach(O.Node, std::move(B));
        Body->InitBodyLinks(nullptr, O.Root.get());
        return Body;
    }
    // One pass as the simulation thread runs it: the timer queue, then the step.
    void Step(TTetraRBD& B, int32_t Count = 1) { PassGameBody(B, StepNo, Count); }
    std::unique_ptr<TRBDDoor> Door(float Mid, float H = 0.8f, bool Mirrored = false) { return HingedDoorLeaf(Mid, H, Mirrored); }
    // Pushes the door's far edge sideways (a velocity: Verlet keeps the displacement).
    void Swing(TRBDDoor& D, float Amount, float EdgeX = -100) {
        TA4f W;
        CalcTetraCoords(W, {EdgeX, 100, 0}, D.IDPoint);
        TA3f Side;
        RotateVec3(Side, {0, 0, Amount}, D.OutMat);
        D.SatisfyDelta(Side, W, true);
        D.Wake(256);
    }
    // Largest distance of the hinge anchors from their remote points.
    static float HingeGap(const TRBDDoor& D, const T3DNode& Root) {
        float Gap = 0;
        for (int I = 0; I < 2; ++I) {
            TA3f R;
            TransformVec3(R, {D.Link[size_t(I)].RCs[0], D.Link[size_t(I)].RCs[1], D.Link[size_t(I)].RCs[2]}, Root.WrlMat);
            Gap = std::max(Gap, std::sqrt(DistSqVec3(TetraPoint(D.CrPoint, D.Link[size_t(I)].LCs), R)));
        }
        return Gap;
    }

    TDynamicsEnv World;
    int32_t StepNo = 0;
    TGameBodyRecords Records;
    std::vector<TSignal> Signals;
};

// ==================================================================================================
// Doors
// ==================================================================================================

TEST_F(GameBodies, AHingedDoorSwingsAboutItsHingeStopsAtItsLimitAndShutsWhenItSwingsBack) {
    TObject O;
    // Authored in the middle of its swing: neither shut nor at the open end.
    TRBDDoor& D = *Make(O, Door(0), 7, {10, 0, 0});
    ASSERT_TRUE(D.Initialise(World)) << (Caught.empty() ? "" : Caught.back().Text);
    EXPECT_FLOAT_EQ(D.OpenDir, 1);
    EXPECT_NEAR(D.AngBas, 0.8f, 1e-4f);
    EXPECT_NEAR(D.AngMax, -1.6f, 1e-4f);
    EXPECT_NEAR(D.AngCur, 0, 1e-3f);
    EXPECT_FALSE(D.Shut);
    EXPECT_NE(O.Root->NodeFlag & NF_HasLock, 0u);

    // Toward the open end (the angle falls): it swings there and the limit holds it.
    const float Open = D.AngBas + D.AngMax;
    float Least = 0;
    Swing(D, D.OpenDir * 10);
    float Gap = 0;
    for (int I = 0; I < 240; ++I) {
        Step(D);
        Least = std::min(Least, D.AngCur);
        Gap = std::max(Gap, HingeGap(D, *O.Root));
    }
    EXPECT_LT(Least, Open + 0.15f) << "the door never reached its open end";
    EXPECT_GT(Least, Open - 0.1f) << "the limit link did not stop the door";
    EXPECT_LT(Gap, 2.0f) << "the door left its hinge";
    EXPECT_FALSE(D.Shut);

    // Back the other way: passing the shut angle shuts it, and it is then held there.
    Swing(D, -D.OpenDir * 12);
    bool Shut = false;
    for (int I = 0; I < 400 && !Shut; ++I) {
        Step(D);
        Shut = D.Shut;
    }
    ASSERT_TRUE(Shut);
    EXPECT_EQ(D.ShutCount, 20);
    Swing(D, D.OpenDir * 3);   // a knock does not open a shut door nobody pulls
    Step(D, 200);
    EXPECT_TRUE(D.Shut);
    EXPECT_TRUE(D.Closed);
    EXPECT_NEAR(D.AngCur, D.AngBas, 0.06f);
    EXPECT_LT(HingeGap(D, *O.Root), 2.0f);
}

TEST_F(GameBodies, AShutDoorGivesToAPullOnlyWhenUnlocked) {
    struct TCase {
        const char* Name;
        uint32_t RootState;   // bit 0: locked
        bool Opens;
    };
    for (const TCase& C : {TCase{"unlocked", 0, true}, TCase{"locked", 1, false}}) {
        SCOPED_TRACE(C.Name);
        TObject O;
        // Authored at the shut end (its remote point turned toward the opening side).
        TRBDDoor& D = *Make(O, Door(0.8f), 8, {0, 0, 0}, C.RootState);
        ASSERT_TRUE(D.Initialise(World));
        ASSERT_TRUE(D.Shut);
        EXPECT_EQ(D.Locked, C.RootState == 1);
        D.Using = true;
        bool Opened = false;
        for (int I = 0; I < 120 && !Opened; ++I) {
            Swing(D, D.OpenDir * 2);   // a user pulling every step
            Step(D);
            Opened = !D.Shut;
        }
        EXPECT_EQ(Opened, C.Opens);
    }
}

TEST_F(GameBodies, TheClosingDriveShutsAnOpenDoorAndAnAutoLockingDoorLocks) {
    Records[{9, GBR_Door}] = {DRF_AutoLock, 0, 0, 0, 42, 0, 0, 0};   // flags, key 42
    TObject O;
    TRBDDoor& D = *Make(O, Door(-0.8f), 9, {0, 0, 0});   // at the open end
    ASSERT_TRUE(D.Initialise(World));
    EXPECT_TRUE(D.AutoLock);
    EXPECT_EQ(D.KeyUID, 42u);
    EXPECT_FALSE(D.Shut);
    D.SetDoorState(DS_Closing, 0);
    EXPECT_EQ(O.Root->NodeState & 0xFF, DS_Closing);
    bool Shut = false;
    for (int I = 0; I < 1000 && !Shut; ++I) {
        Step(D);
        Shut = D.Shut;
    }
    ASSERT_TRUE(Shut);
    EXPECT_TRUE(D.Locked);
    EXPECT_EQ(O.Root->NodeState & 1, 1u);
    // Unlocking from afar opens the lock after the state's count.
    D.RemoteUnlock();
    Step(D, 130);
    EXPECT_FALSE(D.Locked);
    EXPECT_EQ(O.Root->NodeState & 1, 0u);
}

TEST_F(GameBodies, ADoorWhoseLimitAnchorLiesOnPlusXOpensToTheOtherSideWithItsLockAtPlus150) {
    TObject O;
    TRBDDoor& D = *Make(O, Door(0, 0.8f, true), 10, {0, 0, 0});
    ASSERT_TRUE(D.Initialise(World));
    EXPECT_FLOAT_EQ(D.OpenDir, -1);
    EXPECT_NEAR(TetraPoint(D.IDPoint, D.LockCs)[0], 150, 1e-2f);
    // It swings to its open end and no further, like the door on the other side.
    Swing(D, -D.OpenDir * 10, 100);   // the mirror image of the push that opens the other door
    float Least = 0;
    for (int I = 0; I < 240; ++I) {
        Step(D);
        Least = std::min(Least, D.AngCur);
    }
    EXPECT_LT(Least, D.AngBas + D.AngMax + 0.15f);
    EXPECT_GT(Least, D.AngBas + D.AngMax - 0.1f);
}

TEST_F(GameBodies, ALeafOfADoubleDoorIsHeldShutOnlyWhileItsTwinIsShut) {
    struct TCase {
        const char* Name;
        float TwinMid;   // where the twin's far edge was authored (-0.8: shut, 0: half open)
        bool Opens;      // the knock opens leaf A
    };
    const TCase Cases[] = {{"the twin shut: the pair is driven and shrugs the knock off", -0.8f, false},
                           {"the twin half open: the leaf is not driven and gives", 0, true}};
    uint32_t UID = 12;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TObject O;
        // Two leaves under one root: A shut, B (mirrored, hinged on the other side) as the case says.
        TRBDDoor& A = *Make(O, Door(0.8f), UID, {100, 0, 0});
        TRBDDoor& B = *Make(O, Door(C.TwinMid, 0.8f, true), UID++, {-100, 0, 0});
        ASSERT_TRUE(A.Initialise(World));
        ASSERT_TRUE(B.Initialise(World));
        EXPECT_TRUE(A.Double && B.Double);
        EXPECT_EQ(A.TwinDoor, &B);
        EXPECT_EQ(B.TwinDoor, &A);
        ASSERT_TRUE(A.Shut);
        ASSERT_EQ(B.Shut, !C.Opens);
        // The knock a single shut door shrugs off.
        Swing(A, A.OpenDir * 3);
        bool Opened = false;
        for (int I = 0; I < 200 && !Opened; ++I) {
            Step(A);
            Step(B);
            Opened = !A.Shut;
        }
        EXPECT_EQ(Opened, C.Opens);
        // Closed is the pair's: both leaves agree.
        EXPECT_EQ(A.Closed, B.Closed);
        EXPECT_EQ(A.Closed, !C.Opens);
        if (!C.Opens) {
            EXPECT_NEAR(A.AngCur, A.AngBas, 0.06f) << "driven back against its frame";
        }
    }
}

TEST_F(GameBodies, ADoorWithoutALimitLinkIsRefused) {
    TObject O;
    auto B = Door(0);
    B->Link.pop_back();
    TRBDDoor& D = *Make(O, std::move(B), 11, {0, 0, 0});
    EXPECT_FALSE(D.Initialise(World));
    ASSERT_FALSE(Caught.empty());
    EXPECT_NE(Caught.back().Text.find("limit link"), std::string::npos);
    Step(D, 5);   // never stepped
    EXPECT_EQ(D.PCState & PS_Initialised, 0u);
}

// ==================================================================================================
// Levers
// ==================================================================================================

class Levers : public GameBodies {
protected:
    // A lever on the x axis whose tip (50 up) may swing D either side of straight up; authored at
    // Start (radians about x from straight up).
    TRBRotator& Lever(TObject& O, uint32_t UID, float Start, uint32_t RootState = 0) {
        auto L = std::make_unique<TRBRotator>();
        L->IDPoint = {{{0, 0, 5}, {20, 0, -5}, {0, 50, 0}, {20, 40, 5}}};
        AddRBLink(*L, {0, 0, 0}, {0, 0, 0}, 0);
        AddRBLink(*L, {20, 0, 0}, {20, 0, 0}, 0);
        // The remote point straight up from the axis, seen from the authored pose.
        const float C = std::cos(-Start), S = std::sin(-Start);
        AddRBLink(*L, {0, 50, 0}, {0, 50 * C, 50 * S}, 2 * 50 * std::sin(D / 2));
        return *Make(O, std::move(L), UID, {0, 0, 0}, RootState);
    }
    // A lever of UID whose record is (Flags, Timer, Target), authored near its first end whichever
    // side of its range that lies (Made holds it); null when neither side gave one.
    TRBRotator* LeverAtFirstEnd(std::unique_ptr<TObject>& Made, uint32_t UID, uint16_t Flags, uint16_t Timer, uint32_t Target) {
        for (float Start : {0.5f, -0.5f}) {
            Made = std::make_unique<TObject>();
            Record(UID, Flags, Timer, Target);
            TRBRotator& Try = Lever(*Made, UID, Start);
            if (!Try.Initialise(World)) return nullptr;
            if (Try.AngStt == Try.AngBas) return &Try;
        }
        return nullptr;
    }
    // The operative record: flags, timer (100 ms), two targets.
    void Record(uint32_t UID, uint16_t Flags, uint16_t Timer, uint32_t T1, uint32_t T2 = 0) {
        std::vector<uint8_t> P(16, 0);
        P[0] = 3;
        P[2] = uint8_t(Flags);
        P[6] = uint8_t(Timer);
        P[8] = uint8_t(T1);
        P[12] = uint8_t(T2);
        Records[{UID, GBR_Operative}] = P;
    }
    static constexpr float D = 0.6f;
};

TEST_F(Levers, ALeverReleasedBetweenItsEndsGoesToTheNearerEnd) {
    for (float Start : {0.3f, -0.3f}) {
        SCOPED_TRACE(Start);
        TObject O;
        Record(20, 0, 0, 99);
        TRBRotator& L = Lever(O, 20, Start);
        ASSERT_TRUE(L.Initialise(World)) << (Caught.empty() ? "" : Caught.back().Text);
        EXPECT_NEAR(L.AngInc, 2 * D, 1e-4f);
        const float Near = std::fabs(L.CurAng - L.AngBas) < std::fabs(L.CurAng - (L.AngBas + L.AngInc))
                               ? L.AngBas : L.AngBas + L.AngInc;
        Step(L, 200);
        EXPECT_NEAR(L.CurAng, Near, 0.05f);
        EXPECT_TRUE(Signals.empty()) << "settling where it started is no change";
        Signals.clear();
    }
}

TEST_F(Levers, AThrownLeverSignalsEachEndItSettlesAtAndASpringLeverReturns) {
    TObject O;
    Record(21, ORF_Second, 0, 5, 6);
    TRBRotator& L = Lever(O, 21, -D);   // at one end
    ASSERT_TRUE(L.Initialise(World));
    const float Top = L.AngBas + L.AngInc;
    const bool AtBottom = std::fabs(L.CurAng - L.AngBas) < 0.05f;
    L.Using = true;
    L.TgtAng = AtBottom ? Top : L.AngBas;
    Step(L, 300);
    EXPECT_NEAR(L.CurAng, L.TgtAng, 0.05f);
    const uint32_t Value = AtBottom ? 1 : 0;
    EXPECT_EQ(Signals, (std::vector<TSignal>{{5, 21, Value}, {6, 21, Value}}));
    // Let go: it stays at that end.
    L.Using = false;
    Step(L, 100);
    EXPECT_NEAR(L.CurAng, L.TgtAng, 0.05f);
    EXPECT_EQ(Signals.size(), 2u);

    // A spring lever always returns to its flagged end.
    TObject S;
    Record(22, ORF_Spring, 0, 7);
    TRBRotator& Spring = Lever(S, 22, 0.5f);
    ASSERT_TRUE(Spring.Initialise(World));
    Step(Spring, 300);
    EXPECT_NEAR(Spring.CurAng, Spring.AngBas, 0.05f);
}

TEST_F(Levers, ALeverWithATimerReturnsAfterItsTimeAndKeepsTheTimeLeftInItsRoot) {
    std::unique_ptr<TObject> Made;
    TRBRotator* Found = LeverAtFirstEnd(Made, 23, 0, 5, 8);   // 500 ms
    ASSERT_NE(Found, nullptr);
    TObject& O = *Made;
    TRBRotator& L = *Found;
    const float Top = L.AngBas + L.AngInc;
    L.Using = true;
    L.TgtAng = Top;
    for (int I = 0; I < 300 && L.TimerLeft == 0; ++I) Step(L);
    ASSERT_GT(L.TimerLeft, 0u);
    ASSERT_FALSE(Signals.empty());
    EXPECT_EQ(Signals.back(), (TSignal{8, 23, 1}));
    L.Using = false;
    EXPECT_GE(O.Root->NodeState >> 16, 4u);   // the time left, in 100 ms
    // A lever made again from the saved state restarts its timer.
    TObject Saved;
    Record(24, 0, 5, 8);
    TRBRotator& Again = Lever(Saved, 24, 0.55f, O.Root->NodeState);
    ASSERT_TRUE(Again.Initialise(World));
    EXPECT_GT(Again.TimerLeft, 0u);
    // 500 ms is about 42 steps: it goes back and signals 0.
    Step(L, 200);
    EXPECT_NEAR(L.CurAng, L.AngBas, 0.05f);
    ASSERT_FALSE(Signals.empty());
    EXPECT_EQ(Signals.back(), (TSignal{8, 23, 0}));
    EXPECT_EQ(O.Root->NodeState >> 16, 0u);
}

TEST_F(Levers, ALeverTimerCountsInTheTimerQueueAndLeavesItWithTheLever) {
    TObject O;
    Record(26, 0, 5, 8);
    TRBRotator& L = Lever(O, 26, -D);
    ASSERT_TRUE(L.Initialise(World));
    L.StartTimer(1000);
    L.StartTimer(500);   // started again: one timer, from now
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 1);
    // The queue alone counts it down, whether the lever is stepped or not.
    for (int I = 0; I < 10; ++I) RunPersistentActions(SimTimerQueue());
    EXPECT_EQ(O.Root->NodeState >> 16, 5u);
    Step(L, 20);   // 240 ms
    EXPECT_EQ(O.Root->NodeState >> 16, 2u);
    EXPECT_FALSE(L.Resetting);
    O.Root.reset();   // the lever goes with its object
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
}

// ==================================================================================================
// Push surfaces
// ==================================================================================================

TEST_F(GameBodies, APushSurfaceSlidesInWhilePushedAndSignalsOncePerPress) {
    TObject O;
    std::vector<uint8_t> R(16, 0);
    R[0] = 4;
    R[8] = 30;
    Records[{25, GBR_Operative}] = R;
    auto P = std::make_unique<TRBPushSurface>();
    P->IDPoint = {{{10, 10, 10}, {-10, -10, 10}, {-10, 10, -10}, {10, -10, -10}}};
    // Three slider links that let it slide 4 units along -z (a slider's Dst is its axis squared).
    for (const TA3f& A : {TA3f{10, 10, 10}, TA3f{-10, -10, 10}, TA3f{-10, 10, -10}})
        AddRBLink(*P, A, A, 16, LF_Slider, {0, 0, -4});
    P->IMass = 1;
    TRBPushSurface& S = *Make(O, std::move(P), 25, {0, 50, 0});
    ASSERT_TRUE(S.Initialise(World)) << (Caught.empty() ? "" : Caught.back().Text);
    EXPECT_FLOAT_EQ(S.IMass, 0.3f);
    EXPECT_EQ(S.TargetUID, 30u);
    const TA3f Start = TetraPoint(S.CrPoint, {0.25f, 0.25f, 0.25f, 0.25f});
    S.Pushed = true;
    Step(S, 100);
    EXPECT_EQ(S.CState, 1u);
    EXPECT_EQ(O.Root->NodeState & 0xFF, 1u);
    EXPECT_EQ(Signals, (std::vector<TSignal>{{30, 25, 1}}));
    const TA3f In = TetraPoint(S.CrPoint, {0.25f, 0.25f, 0.25f, 0.25f});
    EXPECT_NEAR(In[2] - Start[2], -4, 0.5f) << "pushed all the way in along its slide";
    S.Pushed = false;
    Step(S, 150);
    EXPECT_EQ(S.CState, 0u);
    EXPECT_EQ(Signals, (std::vector<TSignal>{{30, 25, 1}, {30, 25, 0}}));
    EXPECT_NEAR(TetraPoint(S.CrPoint, {0.25f, 0.25f, 0.25f, 0.25f})[2], Start[2], 0.5f);
}

// A press goes in at 0.02 of the slide a step and comes out at 0.01: it signals 1 as the slide
// passes 0.7 going in and 0 as it passes 0.5 coming out, once each; the record's flags let it
// release itself at the end, keep quiet on the release, or signal a second target too, and a
// record of mode 6 never signals its release.
TEST_F(GameBodies, APushSurfaceSignalsPastItsThresholdsAsItsRecordSays) {
    struct TCase {
        const char* Name;
        uint8_t Mode;
        uint16_t Flags;
        int32_t Hold;       // steps held pushed (the surface may let go by itself before)
        float IMass;        // as authored
        std::vector<TSignal> Told;
        float WantIMass;
    };
    const TCase Cases[] = {
        {"a press", 0, 0, 60, 1, {{30, 25, 1}, {30, 25, 0}}, 0.3f},
        {"a press too short to count", 0, 0, 30, 1, {}, 0.3f},
        {"a light plate", 0, 0, 60, 0.4f, {{30, 25, 1}, {30, 25, 0}}, 0.03f},
        {"releasing itself at the end", 0, ORF_SelfRelease, 1000, 1, {{30, 25, 1}, {30, 25, 0}}, 0.3f},
        {"quiet on release", 0, ORF_NoReleaseSignal, 60, 1, {{30, 25, 1}}, 0.3f},
        {"a second target", 0, ORF_Second, 60, 1, {{30, 25, 1}, {31, 25, 1}, {30, 25, 0}, {31, 25, 0}}, 0.3f},
        {"quiet on release but to its second target", 0, ORF_NoReleaseSignal | ORF_Second, 60, 1,
         {{30, 25, 1}, {31, 25, 1}, {31, 25, 0}}, 0.3f},
        {"a gate's input (mode 6)", 6, 0, 60, 1, {{30, 25, 1}}, 0.3f},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Signals.clear();
        TObject O;
        std::vector<uint8_t> R(16, 0);
        R[0] = 4;
        R[1] = C.Mode;
        R[2] = uint8_t(C.Flags);
        R[8] = 30;
        R[12] = 31;
        Records[{25, GBR_Operative}] = R;
        auto P = std::make_unique<TRBPushSurface>();
        P->IDPoint = {{{10, 10, 10}, {-10, -10, 10}, {-10, 10, -10}, {10, -10, -10}}};
        for (const TA3f& A : {TA3f{10, 10, 10}, TA3f{-10, -10, 10}, TA3f{-10, 10, -10}})
            AddRBLink(*P, A, A, 16, LF_Slider, {0, 0, -4});
        P->IMass = C.IMass;
        TRBPushSurface& S = *Make(O, std::move(P), 25, {0, 50, 0});
        ASSERT_TRUE(S.Initialise(World)) << (Caught.empty() ? "" : Caught.back().Text);
        EXPECT_FLOAT_EQ(S.IMass, C.WantIMass);
        // The slide position at each signal.
        std::vector<float> At;
        const auto Run = [&](int32_t N) {
            for (int32_t I = 0; I < N; ++I) {
                const size_t Before = Signals.size();
                Step(S);
                for (size_t K = Before; K < Signals.size(); ++K) At.push_back(S.Link[0].PDst);
            }
        };
        S.Pushed = true;
        Run(C.Hold);
        EXPECT_EQ(S.Pushed, !(C.Flags & ORF_SelfRelease)) << "only a self-releasing plate lets go by itself";
        S.Pushed = false;
        Run(150);
        EXPECT_EQ(Signals, C.Told);
        for (size_t K = 0; K < Signals.size() && K < At.size(); ++K) {
            if (Signals[K].Value == 1) {
                EXPECT_GT(At[K], 0.7f) << K;
                EXPECT_LE(At[K], 0.72f + 1e-4f) << K;
            } else {
                EXPECT_LT(At[K], 0.5f) << K;
                EXPECT_GE(At[K], 0.49f - 1e-4f) << K;
            }
        }
        EXPECT_EQ(S.CState, 0u);
        EXPECT_EQ(O.Root->NodeState & 0xFF, 0u);
        EXPECT_NEAR(S.Link[0].PDst, 0, 1e-4f);
    }
}

// A lever whose record inverts its ends signals 0 at its top and 1 at its bottom; one flagged
// quiet on release does not signal its bottom end at all.
TEST_F(Levers, AnInvertedLeverSignalsItsEndsTheOtherWayAndAQuietOneOnlyItsTop) {
    struct TCase {
        const char* Name;
        uint16_t Flags;
        std::vector<uint32_t> Told;   // thrown to the top, then back to the bottom
    };
    const TCase Cases[] = {{"plain", 0, {1, 0}}, {"inverted", ORF_Invert, {0, 1}}, {"quiet on release", ORF_NoReleaseSignal, {1}},
                           {"inverted and quiet", ORF_Invert | ORF_NoReleaseSignal, {1}}};
    uint32_t UID = 40;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Signals.clear();
        std::unique_ptr<TObject> Made;
        TRBRotator* Found = LeverAtFirstEnd(Made, UID, C.Flags, 0, 9);
        ASSERT_NE(Found, nullptr);
        TRBRotator& L = *Found;
        Step(L, 50);
        ASSERT_TRUE(Signals.empty()) << "settling where it was authored is no change";
        L.Using = true;
        L.TgtAng = L.AngBas + L.AngInc;
        Step(L, 300);
        L.TgtAng = L.AngBas;
        Step(L, 300);
        L.Using = false;
        Step(L, 50);
        std::vector<uint32_t> Values;
        for (const TSignal& S : Signals) {
            EXPECT_EQ(S.Target, 9u);
            EXPECT_EQ(S.Sender, UID);
            Values.push_back(S.Value);
        }
        EXPECT_EQ(Values, C.Told);
        ++UID;
    }
}

// The player controls unlock a door by setting Unlock and the time it takes effect: the lock opens
// on the first step the simulation's clock has passed that time, and not before.
TEST_F(GameBodies, APendingUnlockTakesEffectOnceTheClockPassesItsTime) {
    TObject O;
    TRBDDoor& D = *Make(O, Door(0.8f), 13, {0, 0, 0}, 1);
    ASSERT_TRUE(D.Initialise(World));
    ASSERT_TRUE(D.Locked);
    Step(D, 10);
    const uint32_t Now = uint32_t(StepNo) * 12;
    D.Unlock = true;
    D.LockTime = Now + 240;   // 20 steps on
    Step(D, 19);
    EXPECT_TRUE(D.Locked) << "unlocked early";
    EXPECT_EQ(O.Root->NodeState & 1, 1u);
    Step(D);
    EXPECT_FALSE(D.Locked);
    EXPECT_FALSE(D.Unlock);
    EXPECT_EQ(O.Root->NodeState & 1, 0u);
    EXPECT_TRUE(D.Shut) << "unlocked, it still rests shut until pulled";
}

// A spring lever goes back to its flagged end from wherever it is let go: the first end, or the
// other one when its ends are inverted.
TEST_F(Levers, ASpringLeverReturnsToItsFlaggedEnd) {
    struct TCase {
        const char* Name;
        uint16_t Flags;
        float Start;
        bool Top;
    };
    const TCase Cases[] = {{"spring", ORF_Spring, 0.5f, false},     {"spring", ORF_Spring, -0.5f, false},
                           {"spring, inverted", ORF_Spring | ORF_Invert, 0.5f, true},
                           {"spring, inverted", ORF_Spring | ORF_Invert, -0.5f, true}};
    uint32_t UID = 50;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(::testing::Message() << C.Name << " from " << C.Start);
        TObject O;
        Record(UID, C.Flags, 0, 7);
        TRBRotator& L = Lever(O, UID++, C.Start);
        ASSERT_TRUE(L.Initialise(World));
        Step(L, 300);
        EXPECT_NEAR(L.CurAng, C.Top ? L.AngBas + L.AngInc : L.AngBas, 0.05f);
    }
}

}  // namespace
