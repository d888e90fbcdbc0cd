// Doors driven by their motors and locks through the signal network, stepped as the simulation
// thread steps them: a motorised hinged leaf unlocked from afar opens by itself and locked from
// afar swings shut (locking only when its record asks for it); a sliding door with a motor slides
// open and, when it slams shut, slides back and locks; one without a motor is let go off its frame
// and slides only when pushed. Each starts shut and locked as a saved scene would leave it.
#include "physics/objects/LM_Dynamics_Game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/objects/LM_ObjectRecords.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "physics/support/LM_GameBodyPasses.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class DoorDrives : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        World.UpdateParams();
        ServeGameBodyRecords(Records);
    }
    void TearDown() override {
        ReadGameBodyRecordProc = nullptr;
        TCatchSinkTest::TearDown();
    }

    // A door object of UID in the scene: its record (flags) and the leaf B below its root, set up
    // from the root's saved state.
    TRBDDoor& Make(uint32_t UID, uint32_t Flags, std::unique_ptr<TRBDDoor> B, uint32_t RootState) {
        std::vector<uint8_t> R(12, 0);
        R[0] = uint8_t(Flags);
        Records[{UID, ORT_Door}] = R;
        auto Root = std::make_unique<T3DNode>();
        Root->FunctionID = UID;
        Root->NodeState = RootState;
        const P3DNode Leaf = Root->AddChild(std::make_unique<T3DNode>());
        const P3DNode Placed = Scene.AddChild(std::move(Root));
        Placed->Updatematrices();
        TRBDDoor* D = B.get();
        TTetraRBD::Attach(Leaf, std::move(B));
        D->InitBodyLinks(nullptr, Placed);
        return *D;
    }
    // A leaf 100 wide and 200 high on three runners that let it slide 100 toward -x, authored at its
    // shut end.
    static std::unique_ptr<TRBDDoor> Sliding() {
        auto D = std::make_unique<TRBDDoor>();
        D->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
        for (const TA3f& A : {TA3f{-10, 50, 0}, TA3f{-90, 50, 0}, TA3f{-50, 150, 0}})
            AddRBLink(*D, A, {A[0] - 100, A[1], A[2]}, 100 * 100, LF_Slider, {100, 0, 0});
        return D;
    }
    // One pass as the simulation thread runs it: the timer queue, then the step.
    void Pass(TRBDDoor& D, int32_t N = 1) { PassGameBody(D, StepNo, N); }
    bool PassUntil(TRBDDoor& D, const std::function<bool()>& Done, int32_t Max) {
        for (int32_t I = 0; I < Max && !Done(); ++I) Pass(D);
        return Done();
    }
    static uint32_t RootState(const TRBDDoor& D) { return D.CObj->Parent->NodeState; }

    TDynamicsEnv World;
    TScene Scene;
    int32_t StepNo = 0;
    TGameBodyRecords Records;
};

TEST_F(DoorDrives, AMotorisedLeafUnlockedFromAfarOpensByItselfAndLockedFromAfarSwingsShut) {
    struct TCase {
        const char* Name;
        uint32_t Flags;
        bool LockedWhenShut;   // after the signal that shuts it
    };
    const TCase Cases[] = {
        {"motorised", DRF_Motorised, false},
        {"motorised, locking behind its motor", DRF_Motorised | DRF_AutoLock, true},
    };
    uint32_t UID = 0x80000000u | 40;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TRBDDoor& D = Make(++UID, C.Flags, HingedDoorLeaf(0.8f), DS_MotorLocked);
        ASSERT_TRUE(D.Initialise(World)) << ::testing::PrintToString(CaughtEntries());
        ASSERT_TRUE(D.Motorised);
        ASSERT_TRUE(D.Shut);
        ASSERT_TRUE(D.Locked);
        // Shut and locked it holds: nothing moves it.
        Pass(D, 50);
        EXPECT_TRUE(D.Shut);

        SendObjectSignal(Scene, UID, 7, 1);
        EXPECT_EQ(D.DorState, DS_Unlocking);
        EXPECT_EQ(RootState(D) >> 24, 120u) << "the unlock's count is kept in the root";
        // The lock opens after the count, then the motor turns the leaf toward its open end.
        ASSERT_TRUE(PassUntil(D, [&] { return !D.Locked; }, 130));
        EXPECT_EQ(RootState(D) & 1, 0u);
        EXPECT_EQ(D.DorState, DS_Opening);
        float Least = D.AngCur;
        for (int32_t I = 0; I < 200; ++I) {
            Pass(D);
            Least = std::min(Least, D.AngCur);
        }
        EXPECT_FALSE(D.Shut);
        EXPECT_LT(Least, D.AngBas - 0.3f) << "the motor did not open it";
        EXPECT_GT(Least, D.AngBas + D.AngMax - 0.1f) << "past its open end";
        EXPECT_EQ(D.DorState, DS_Idle) << "the opening ends after its count";

        // Locked from afar while open: the motor swings it shut.
        SendObjectSignal(Scene, UID, 7, 0);
        EXPECT_EQ(D.DorState, DS_Closing);
        EXPECT_FALSE(D.Locked) << "an open door is not locked by the signal itself";
        ASSERT_TRUE(PassUntil(D, [&] { return D.Shut; }, 600)) << "at " << D.AngCur << " of " << D.AngBas;
        EXPECT_TRUE(D.Closed);
        EXPECT_EQ(D.Locked, C.LockedWhenShut);
        EXPECT_EQ(RootState(D) & 1, C.LockedWhenShut ? 1u : 0u);
        EXPECT_EQ(RootState(D) & 0xFF, C.LockedWhenShut ? uint32_t(DS_MotorLocked) : uint32_t(DS_Idle));
        Pass(D, 100);
        EXPECT_TRUE(D.Shut) << "driven shut, it stays shut";
        EXPECT_NEAR(D.AngCur, D.AngBas, 0.06f);
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(DoorDrives, ASlidingDoorUnlockedFromAfarSlidesOpenOrIsLetGoAndASlammingOneSlidesShutAndLocks) {
    struct TCase {
        const char* Name;
        uint32_t Flags;
        bool Motor;        // unlocked, it slides to its open end by itself
        bool Slams;        // locked from afar, it slides shut and locks
    };
    const TCase Cases[] = {
        {"motorised, slamming shut", DRF_Motorised | DRF_SlamShut, true, true},
        {"motorised", DRF_Motorised, true, false},
        {"without a motor", 0, false, false},
    };
    uint32_t UID = 0x80000000u | 60;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TRBDDoor& D = Make(++UID, C.Flags, Sliding(), DS_MotorLocked);
        ASSERT_TRUE(D.Initialise(World)) << ::testing::PrintToString(CaughtEntries());
        ASSERT_TRUE(D.Sliding);
        ASSERT_TRUE(D.Shut);
        ASSERT_TRUE(D.Locked);
        TRBLink& Limit = D.Link[size_t(D.LimitCn)];
        const auto Shove = [&](float Dx) {
            // Verlet: the step from the previous points is the velocity.
            for (size_t I = 0; I < 4; ++I) D.PrPoint[I] = {D.CrPoint[I][0] - Dx, D.CrPoint[I][1], D.CrPoint[I][2]};
            D.Wake(256);
        };
        Pass(D, 20);
        const TA3f ShutAt = D.LockPos;
        // Locked, it holds against a shove toward its open end.
        Shove(-3);
        Pass(D, 60);
        EXPECT_TRUE(D.Shut);
        EXPECT_NEAR(Limit.PDst, 1, 1e-4f) << "held shut";
        EXPECT_NEAR(D.LockPos[0], ShutAt[0], 1.0f);

        SendObjectSignal(Scene, UID, 7, 1);
        ASSERT_TRUE(PassUntil(D, [&] { return !D.Locked; }, 130));
        EXPECT_FALSE(D.Shut);
        EXPECT_EQ(RootState(D) & 1, 0u);
        ASSERT_TRUE(PassUntil(D, [&] { return D.DorState == DS_Idle; }, 400)) << "the opening never ended";
        Pass(D, 20);
        if (C.Motor) {
            EXPECT_LT(Limit.PDst, 0.01f) << "slid to its open end";
            EXPECT_TRUE(D.Extended);
            EXPECT_FALSE(D.Closed);
        } else {
            // Let go a little off its frame; nothing drives it, and a shove slides it open.
            EXPECT_LT(Limit.PDst, 0.995f);
            EXPECT_GT(Limit.PDst, 0.8f);
            EXPECT_FALSE(D.Extended);
            Shove(-3);
            EXPECT_TRUE(PassUntil(D, [&] { return D.Extended; }, 150)) << "at " << Limit.PDst;
            EXPECT_FALSE(D.Closed);
            Pass(D, 40);
        }
        EXPECT_NEAR(D.LockPos[0] - ShutAt[0], -100, 3.0f) << "the leaf slid along its runners";
        EXPECT_NEAR(D.LockPos[1], ShutAt[1], 1.0f);
        EXPECT_NEAR(D.LockPos[2], ShutAt[2], 1.0f);

        SendObjectSignal(Scene, UID, 7, 0);
        const bool Shut = PassUntil(D, [&] { return D.Shut; }, 100);
        EXPECT_EQ(Shut, C.Slams);
        EXPECT_EQ(D.Locked, C.Slams);
        EXPECT_EQ(RootState(D) & 1, C.Slams ? 1u : 0u);
        Pass(D, 40);
        if (C.Slams) {
            EXPECT_TRUE(D.Closed);
            EXPECT_NEAR(D.LockPos[0], ShutAt[0], 1.0f) << "back at its shut end";
            Shove(-3);
            Pass(D, 60);
            EXPECT_TRUE(D.Shut);
            EXPECT_NEAR(D.LockPos[0], ShutAt[0], 1.0f) << "locked again, it holds";
        } else {
            EXPECT_LT(Limit.PDst, 0.01f) << "nothing drives it shut";
        }
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

// Someone using a sliding door drags its handle toward where they pull; a door that has only its
// runners has no handle, and stays on its track however it is pulled.
TEST_F(DoorDrives, ASlidingDoorWithoutAHandleStaysOnItsRunnersWhenUsed) {
    TRBDDoor& D = Make(0x80000000u | 80, 0, Sliding(), 0);
    ASSERT_TRUE(D.Initialise(World));
    ASSERT_TRUE(D.Shut);
    ASSERT_FALSE(D.Locked);
    std::vector<TA4f> Runners;
    for (const TRBLink& L : D.Link) Runners.push_back(L.RCs);
    Pass(D, 10);
    const TA3f Was = D.LockPos;
    D.Using = true;
    D.UsePos = {-60, 100, 300};   // off to the side of the track, well away
    Pass(D, 120);
    for (size_t I = 0; I < D.Link.size(); ++I)
        for (int K = 0; K < 3; ++K) EXPECT_FLOAT_EQ(D.Link[I].RCs[K], Runners[I][K]) << "runner " << I << " moved";
    EXPECT_NEAR(D.LockPos[1], Was[1], 1.0f) << "off its track";
    EXPECT_NEAR(D.LockPos[2], Was[2], 1.0f) << "off its track";
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
