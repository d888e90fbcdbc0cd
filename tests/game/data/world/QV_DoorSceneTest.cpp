// A door of the object database in a scene on the real simulation, stepped pass by pass on a
// clock that moves only as the thread sleeps: placed locked, it holds against a thrown box; a
// signal through the game's network unlocks it; the box then swings it open. The scene is saved
// through the content writer at three moments (locked, unlocking, open) and each file read into a
// new scene with a simulation of its own: the door comes back in the state its object's node kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "physics/support/LM_DoorContent.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

constexpr uint32_t DoorUID = 0x80000000u | 31;

// Game time moves only while the thread sleeps, so every pass is one step.
struct TStepClock : TSimClock {
    uint32_t GameTime() override { return Now; }
    void Sleep(uint32_t Ms) override { Now += Ms; }
    bool Paused() override { return false; }
    uint32_t Now = 5000;
};

// The objects package's door: a plain root with a hinged leaf 100 wide and 200 high, authored
// shut (its far edge may stray 0.8 either side of 0.8 about the hinge).
std::vector<uint8_t> DoorModel() { return SampleDoorContent({0, 0, 0}, 0x100); }   // 0x100: an obstacle to the path finder

// The path weights the doors report: (the weight before, the weight now).
struct TWeights : TAbstractPathFinder {
    void UpdateObstacle_NW(P3DNode Node, int32_t Old) override { Changes.push_back({Old, static_cast<TMesh*>(Node)->PathWgt}); }
    std::vector<std::pair<int32_t, int32_t>> Changes;
};

// One scene with its simulation on the test's thread, its objects from the database.
struct TPlayScene {
    TPlayScene(TSimThread& Thread, TMemBlockLibrary& Objects) : Thread(Thread), Manager(Scene, &Objects) {
        Scene.PathFinder = &Weights;
        Sim = &Thread.AddSceneSimulation(Scene);
    }
    ~TPlayScene() {
        // The thread lets go before the scene goes; the boxes (kept by the test) leave it.
        Scene.SceneFlags.fetch_or(SF_WaitingToBeFreed);
        Thread.PurgeDeletedSimulations();
        for (P3DNode N : Thrown) N->Sector = WorldSector;
    }
    TRBDDoor* Door() const {
        const P3DNode Root = FindNodeByFunctionID(const_cast<TScene&>(Scene), DoorUID);
        return Root && !Root->ChildList().empty() ? dynamic_cast<TRBDDoor*>(Root->ChildList()[0]->PhysObj.get()) : nullptr;
    }
    TSimThread& Thread;
    TWeights Weights;
    TScene Scene;
    TDBObjManager Manager;
    TSimulation* Sim = nullptr;
    std::vector<P3DNode> Thrown;
};

class DoorScene : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialisePhysics();
        InitialiseDBObjects();   // the game's record hooks and its signal network
        const std::vector<uint8_t> Model = DoorModel();
        int32_t H;
        ASSERT_TRUE(Objects.AddEntry(StrToCStr("door"), H));
        ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Model.data()), uint32_t(Model.size()))));
        std::vector<uint8_t> D;
        const size_t At = AddPropBlock(D, PB_Model, ModelBlockSize);
        const CStr N = StrToCStr("door");
        std::memcpy(D.data() + At, N.data(), 16);
        AddPropBlock(D, GC_Door, 12);   // flags 0, no key, sound letters "a"
        ASSERT_TRUE(SceneObjectDB().AddEntry(DoorUID & ObjDBMaxUID, H));
        SceneObjectDB().SetEntryData(H, D);
        SceneObjectDB().SetObjCls(H, GC_Door | PB_Model);
        World.Env.Params.Gravity = {0, 0, 0};   // the thrown box flies straight
        World.Env.UpdateParams();
    }
    void TearDown() override {
        Thread.PurgeDeletedSimulations();
        Thread.LetGoOfAll();
        FinaliseDBObjects();
        FinalisePhysics();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        TCatchSinkTest::TearDown();
    }

    // Passes until Done holds (read between passes: the thread is this one), at most Max.
    bool PassesUntil(const std::function<bool()>& Done, int Max) {
        for (int I = 0; I < Max; ++I) {
            if (Done()) return true;
            Thread.RunPass();
        }
        return Done();
    }
    void Passes(int N) { PassesUntil([] { return false; }, N); }

    // A heavy box thrown at the leaf's far half from the side it opens toward.
    void Throw(TPlayScene& P, float Height) {
        TBoxForm Form;
        Form.Half = 15;
        Form.IMass = 0.1f;   // lighter than the leaf: its spheres meet the leaf's faces
        const PTetraRBD B = World.AddBoxAt({-70, Height, -60}, Form);
        ASSERT_NE(B, nullptr);
        B->CObj->Sector = &P.Scene;
        const P3DNode N = B->CObj;
        P.Thrown.push_back(N);
        P.Scene.OnAppendSectNodes(std::span<const P3DNode>(&N, 1));
        Thread.QueueRequest([B] {
            for (int I = 0; I < 4; ++I) B->PrPoint[I] = {B->CrPoint[I][0], B->CrPoint[I][1], B->CrPoint[I][2] - 6};
            B->Wake(256);
            return false;
        });
    }
    // Someone at the handle pulls the leaf toward its open side for Count passes.
    // The returned flag, set, ends it at the next pass.
    std::shared_ptr<bool> Pull(TRBDDoor* D, int Count) {
        auto Left = std::make_shared<int>(Count);
        auto Stop = std::make_shared<bool>(false);
        Thread.QueueRequest([D, Left, Stop] {
            if (*Stop) return false;
            D->Using = true;
            TA4f W;
            CalcTetraCoords(W, {-100, 100, 0}, D->IDPoint);
            TA3f Side;
            RotateVec3(Side, {0, 0, 2 * D->OpenDir}, D->OutMat);
            D->SatisfyDelta(Side, W, true);
            D->Wake(256);
            if (--*Left > 0) return true;
            D->Using = false;
            return false;
        });
        return Stop;
    }
    std::vector<uint8_t> Save(TPlayScene& P) {
        TLMCExporter X;
        return WriteOut(P.Scene, X);
    }

    TStepClock Clock;
    TSimThread Thread{Clock};
    TMemBlockLibrary Objects;
    TDynamicsWorld World;   // the thrown boxes' nodes
};

TEST_F(DoorScene, ADoorUnlockedBySignalSwingsOpenWhenABoxHitsItAndItsStateSurvivesASaveAndAReload) {
    auto Play = std::make_unique<TPlayScene>(Thread, Objects);
    {
        OwnedNode Obj = Play->Manager.GetDBObj(DoorUID, 1);   // placed locked
        ASSERT_NE(Obj, nullptr);
        std::vector<P3DNode> Added{Play->Scene.AddChild(std::move(Obj))};
        Added[0]->Updatematrices();
        Play->Scene.AppendContent(Added);
    }
    TRBDDoor* D = Play->Door();
    ASSERT_NE(D, nullptr) << "the entry's class";
    ASSERT_TRUE(PassesUntil([&] { return (D->PCState & PS_Initialised) != 0; }, 10)) << ::testing::PrintToString(CaughtEntries());
    ASSERT_TRUE(D->Locked);
    ASSERT_TRUE(D->Shut);
    const float Shut = D->AngBas;
    const std::vector<uint8_t> Locked = Save(*Play);

    // Locked, it holds against the box.
    Throw(*Play, 60);
    Passes(150);
    EXPECT_TRUE(D->Shut);
    EXPECT_NEAR(D->AngCur, Shut, 0.1f);

    // The signal a lever or button would send: unlocking starts, its count kept in the node.
    Thread.QueueRequest([&] {
        SendSimSceneSignal(DoorUID, 0x80000000u | 32, 1);
        return false;
    });
    Passes(60);
    ASSERT_EQ(D->DorState, DS_Unlocking);
    EXPECT_TRUE(D->Locked);
    const uint32_t Left = D->ActCount;
    const std::vector<uint8_t> Unlocking = Save(*Play);
    ASSERT_TRUE(PassesUntil([&] { return !D->Locked; }, 130));
    EXPECT_FALSE(D->Shut) << "an unlocked door gives";
    // Shut, the door weighed 4 on the path finder's grid; open it has its own weight (1) again.
    EXPECT_EQ(Play->Weights.Changes, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {4, 1}}));
    EXPECT_EQ(D->CObj->Parent->NodeState & 0xFF, 0u);

    // Now the box swings it open.
    Throw(*Play, 150);
    float Least = D->AngCur;
    PassesUntil([&] {
        Least = std::min(Least, D->AngCur);
        return Least < Shut - 0.5f;
    }, 300);
    EXPECT_LT(Least, Shut - 0.5f) << "the door never swung open";
    EXPECT_FALSE(D->Shut);
    const std::vector<uint8_t> Open = Save(*Play);
    Play.reset();

    struct TCase {
        const char* Name;
        const std::vector<uint8_t>* File;
        bool Locked;          // as it is set up again
        bool UnlocksByItself; // the count it kept runs out
        bool OpensToAPull;
    };
    const TCase Cases[] = {
        {"saved locked", &Locked, true, false, false},
        {"saved while unlocking", &Unlocking, true, true, true},
        {"saved open", &Open, false, false, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPlayScene Again(Thread, Objects);
        TLMCReader R;
        BindDBObjects(R, Again.Manager);
        ASSERT_TRUE(ReadInto(*C.File, Again.Scene, R)) << ::testing::PrintToString(CaughtEntries());
        TRBDDoor* E = Again.Door();
        ASSERT_NE(E, nullptr);
        ASSERT_TRUE(PassesUntil([&] { return (E->PCState & PS_Initialised) != 0; }, 10));
        EXPECT_EQ(E->Locked, C.Locked);
        if (C.UnlocksByItself) {
            EXPECT_EQ(E->DorState, DS_Unlocking);
            EXPECT_NEAR(float(E->ActCount), float(Left), 2.0f);
            EXPECT_TRUE(PassesUntil([&] { return !E->Locked; }, int(Left) + 5)) << "the kept count did not run out";
        }
        Passes(C.UnlocksByItself ? 100 : 5);
        const std::shared_ptr<bool> Stop = Pull(E, 120);
        const bool Opened = PassesUntil([&] { return !E->Shut && E->AngCur < E->AngBas - 0.1f; }, 120);
        EXPECT_EQ(Opened, C.OpensToAPull) << "shut " << E->Shut << " at " << E->AngCur << " of " << E->AngBas;
        *Stop = true;
        Passes(1);
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
