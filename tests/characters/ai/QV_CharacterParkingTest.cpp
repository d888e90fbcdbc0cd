// Parking a character and bringing it back, as the game does it: the sample body on the floor
// stepped by the simulation thread's passes, the hiding and showing queued on the game-action
// manager and run by its frame work; the parked behaviour run by the pass; the queue never
// dropping an action; a going behaviour taking its actions with it; the path token handed on.
#include "characters/ai/QV_CharacterParking.h"

#include "characters/ai/QV_GameActionMgr.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/support/QV_BodyScene.h"
#include "core/names/LM_ActionQueues.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "scene/support/LM_SceneTestEnv.h"

#include "support/LM_CatchSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct TCountingBehaviour : TMotileBehaviour {
    using TMotileBehaviour::TMotileBehaviour;
    ~TCountingBehaviour() override {
        if (Gone) *Gone = true;
    }
    void Process() override { ++Steps; }
    int32_t Steps = 0;
    bool* Gone = nullptr;   // set when the behaviour goes with its body
};

class CharacterParking : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ASSERT_TRUE(Sample.Loaded);
        W.AddFloor();
        Body = W.AddBody({0, 0, 0});
        ASSERT_NE(Body, nullptr);
        auto B = std::make_unique<TCountingBehaviour>(Body);
        Brain = B.get();
        Brain->CurSect = &W.Scene;
        Body->Behaviour = std::move(B);
        InitialiseSceneAI(W.Scene);
        ASSERT_NE(GameActionMgr(), nullptr);
        // The game's thread gets these through its hooks; this one is passed by hand.
        W.Thread->OnPreSimStep = [] { GameActionMgr()->OnRunSims(); };
        W.Thread->SimPassCallback = RunSimBehaviours;
        W.Step();
    }
    void TearDown() override {
        FinaliseSceneAI();
        TCatchSinkTest::TearDown();
    }
    bool InSectorLists() {
        auto* S = dynamic_cast<TSimSector*>(W.Scene.PhysObj.get());
        return S && std::find(S->RBD.begin(), S->RBD.end(), Body) != S->RBD.end();
    }
    bool OnSimList() { return std::count(W.Sim->SimMotiles.begin(), W.Sim->SimMotiles.end(), Body) == 1; }
    // Passes and the frame's work in between, as the two threads take turns.
    void Run(int32_t Passes) {
        for (int32_t I = 0; I < Passes; ++I) {
            W.Step();
            GameActionMgr()->ProcessApp();
        }
    }

    TSampleAnimation Sample;
    TBodyScene W{TStepping::ThreadPass};
    PMotileDynamics Body = nullptr;
    TCountingBehaviour* Brain = nullptr;   // the body owns it
};

TEST_F(CharacterParking, ParkedTheBehaviourRunsFromThePassAndComesBackOnTheCurrentStep) {
    Run(10);
    ASSERT_TRUE(InSectorLists());
    EXPECT_EQ(Brain->Steps, 11) << "in the scene the root step runs it, once a pass";

    Brain->VisMode = VM_Parking;   // as the AI does before it queues
    ASSERT_TRUE(QueueHideCharacter(*Body->Behaviour));
    EXPECT_EQ(Brain->VisMode.load(), uint32_t(VM_Parking)) << "the main thread's frame runs it";
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Brain->VisMode.load(), uint32_t(VM_Parked));
    for (P3DNode N : TBodyScene::AllNodes(*Body->CObj)) {
        EXPECT_EQ(N->Sector, W.Scene.TempSect.get());
        EXPECT_EQ(N->VisBits, 0u);
    }
    EXPECT_TRUE(W.Scene.ValidateFlag & VF_ContentRemoved);

    const int32_t Before = Brain->Steps, StepAtPark = Body->SimStep;
    Run(20);
    EXPECT_FALSE(InSectorLists()) << "the scene's sector let go of the parts";
    EXPECT_TRUE(OnSimList()) << "but the body stays on its simulation's list";
    EXPECT_EQ(Brain->Steps - Before, 20) << "the pass runs a parked behaviour once, nothing else does";
    EXPECT_LE(Body->SimStep, StepAtPark + 1) << "no sector steps a parked body";

    Brain->VisMode = VM_Returning;
    ASSERT_TRUE(QueueShowCharacter(*Body->Behaviour));
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Brain->VisMode.load(), uint32_t(VM_InScene));
    EXPECT_EQ(Body->SimStep, W.Sim->CurSimStep.load()) << "it does not catch up on the steps it missed";
    for (P3DNode N : TBodyScene::AllNodes(*Body->CObj)) EXPECT_EQ(N->Sector, &W.Scene);
    const int32_t Back = Brain->Steps;
    Run(10);
    EXPECT_TRUE(InSectorLists());
    EXPECT_TRUE(OnSimList());
    EXPECT_EQ(Brain->Steps - Back, 10) << "back in the scene: once a pass, by the root step alone";
    EXPECT_EQ(Body->SimStep, W.Sim->CurSimStep.load()) << "stepped again";
    EXPECT_TRUE(Caught.empty());
}

// The game deletes a parked character (its nodes removed from the scene, freed by the frame once
// the simulation has let go): no sector holds the body, so only the body itself can take itself
// off its simulation's list; the pass must not run the behaviour of a body that is gone (address
// sanitiser: no use of the freed body).
TEST_F(CharacterParking, AParkedBodyFreedWhileItsSceneLivesLeavesItsSimulation) {
    Run(5);
    Brain->VisMode = VM_Parking;
    ASSERT_TRUE(QueueHideCharacter(*Body->Behaviour));
    Run(5);
    ASSERT_EQ(Brain->VisMode.load(), uint32_t(VM_Parked));
    ASSERT_FALSE(InSectorLists());
    ASSERT_TRUE(OnSimList());

    bool Gone = false;
    Brain->Gone = &Gone;
    const PMotileDynamics Freed = Body;   // only compared from here on
    W.Scene.RemoveNode(Body->CObj, RM_DeleteWhenFree);
    Body = nullptr;
    Brain = nullptr;
    bool Done = true;
    for (int32_t F = 0; F < 3 && !Gone; ++F) {
        W.Scene.Validate(Done);
        W.Step();
    }
    ASSERT_TRUE(Gone) << "the frame freed the parked character";
    EXPECT_EQ(std::count(W.Sim->SimMotiles.begin(), W.Sim->SimMotiles.end(), Freed), 0);
    Run(5);   // passes over the list it was on
    EXPECT_TRUE(Caught.empty());
}

TEST_F(CharacterParking, ACharacterInNoSceneIsReportedAndLeftAlone) {
    TMotileDynamics Loose;
    TCountingBehaviour B(&Loose);
    EXPECT_FALSE(HideCharacterNodes(B));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Caption, "Error");
    EXPECT_EQ(Caught[0].Text, "Attempt to remove absent scene nodes.");
    EXPECT_EQ(B.VisMode.load(), uint32_t(VM_InScene));
}

int32_t Ran = 0;
bool CountRun(TMotileBehaviour&) {
    ++Ran;
    return false;
}
bool KeepTwice(TMotileBehaviour& B) {
    auto& C = static_cast<TCountingBehaviour&>(B);
    return ++C.Steps < 3;
}

// The main loop's fixed ring holds 127 actions and drops the rest: a dropped park or return would
// leave a character waiting for it forever. The manager's queue keeps every one.
TEST_F(CharacterParking, TheQueueNeverDropsAnAction) {
    TPersistentActionQueue Ring;
    for (int32_t I = 0; I < 300; ++I) QueuePersistentAction(Ring, [](void*) { return false; }, nullptr);
    EXPECT_EQ(PersistentActionCount(Ring), PersistentQueueSlots - 1) << "the fixed ring drops";
    Caught.clear();

    Ran = 0;
    for (int32_t I = 0; I < 300; ++I) GameActionMgr()->Queue(CountRun, *Brain);
    EXPECT_EQ(GameActionMgr()->Queued(), 300u);
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Ran, 300);
    EXPECT_EQ(GameActionMgr()->Queued(), 0u);

    // An action that asks to stay runs again on the next frame, in its place.
    Brain->Steps = 0;
    GameActionMgr()->Queue(KeepTwice, *Brain);
    GameActionMgr()->Queue(CountRun, *Brain);
    Ran = 0;
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Brain->Steps, 1);
    EXPECT_EQ(Ran, 1);
    EXPECT_EQ(GameActionMgr()->Queued(), 1u);
    GameActionMgr()->ProcessApp();
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Brain->Steps, 3);
    EXPECT_EQ(GameActionMgr()->Queued(), 0u);
}

TEST_F(CharacterParking, AGoingBehaviourTakesItsActionsWithIt) {
    ASSERT_TRUE(QueueHideCharacter(*Body->Behaviour));
    Ran = 0;
    GameActionMgr()->Queue(CountRun, *Body->Behaviour);
    // The AI replaces the brain before the frame runs the action (address sanitiser: no use of
    // the old one).
    Body->Behaviour = std::make_unique<TCountingBehaviour>(Body);
    EXPECT_EQ(GameActionMgr()->Queued(), 0u);
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(Ran, 0);
    EXPECT_EQ(Body->CObj->Sector, &W.Scene) << "nothing was parked";
}

TEST_F(CharacterParking, ThePathTokenIsHandedOnAtTheStartOfAPass) {
    TGameActionMgr& M = *GameActionMgr();
    TCountingBehaviour Other(Body);
    struct TCase {
        const char* Name;
        TMotileBehaviour *Holder, *Next;
        int32_t Wait;
        TMotileBehaviour* WantHolder;
        int32_t WantWait;
    };
    const TCase Cases[] = {
        {"a next holder takes it, the wait starts again", Brain, &Other, 40, &Other, 0},
        {"no next holder: the holder keeps it, no wait is carried on", Brain, nullptr, 40, Brain, 0},
        {"nobody held it", nullptr, Brain, 7, Brain, 0},
    };
    for (const TCase& C : Cases) {
        M.PathToken = C.Holder;
        M.PathTokenNext = C.Next;
        M.PathTokenWait = C.Wait;
        W.Step();
        EXPECT_EQ(M.PathToken.load(), C.WantHolder) << C.Name;
        EXPECT_EQ(M.PathTokenNext.load(), nullptr) << C.Name;
        EXPECT_EQ(M.PathTokenWait, C.WantWait) << C.Name;
    }
    M.PathToken = M.PathTokenNext = nullptr;
}

// A behaviour that goes gives up the token it holds or waits for: a new behaviour made at its
// address must not find itself holding it (the next fight would depend on the allocator).
TEST_F(CharacterParking, ABehaviourThatGoesGivesUpThePathToken) {
    TGameActionMgr& M = *GameActionMgr();
    for (const bool Holds : {true, false}) {
        auto Going = std::make_unique<TCountingBehaviour>(Body);
        M.PathToken = Holds ? static_cast<TMotileBehaviour*>(Going.get()) : Brain;
        M.PathTokenNext = Holds ? static_cast<TMotileBehaviour*>(Brain) : Going.get();
        Going.reset();
        EXPECT_EQ(M.PathToken.load(), Holds ? nullptr : Brain) << (Holds ? "the holder went" : "the next holder went");
        EXPECT_EQ(M.PathTokenNext.load(), Holds ? Brain : nullptr) << (Holds ? "the holder went" : "the next holder went");
    }
    M.PathToken = M.PathTokenNext = nullptr;
}

}  // namespace

namespace {

struct TCountingGeomCtrl : TGeomController {
    std::unique_ptr<TGeomController> CreateInstance(TGeometry&) override { return nullptr; }
    std::unique_ptr<TGeomController> CreateCopy(TGeometry&) override { return nullptr; }
    void ShiftCoords(const TA3f& S) override { Shifted = Add(Shifted, S); }
    static TA3f Add(const TA3f& A, const TA3f& B) { return {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; }
    TA3f Shifted{};
};

// A character's tree with a geometry casting shadows and a light it carries.
struct TCarriedTree {
    TCarriedTree() {
        Root = Scene.AddChild(std::make_unique<T3DNode>());
        auto G = std::make_unique<TGeometry>();
        // Entries 0 -> 2 -> 1 chained; entry 3 outside the chain.
        G->LgtLst.resize(4);
        G->FirstLgt = 0;
        G->LgtLst[0].Nxt = 2;
        G->LgtLst[2].Nxt = 1;
        G->LgtLst[1].Nxt = -1;
        for (TLightListItem& E : G->LgtLst) E.SdwVis = 0x5;
        auto Ctrl = std::make_unique<TCountingGeomCtrl>();
        GeomCtrl = Ctrl.get();
        G->GeomCtrl = std::move(Ctrl);
        Geometry = static_cast<TGeometry*>(Root->AddChild(std::move(G)));
        Lamp = Root->AddChild(std::make_unique<TLightSource>());
        for (P3DNode N : {Root, static_cast<P3DNode>(Geometry), Lamp}) {
            N->Sector = &Scene;
            N->VisBits = 0x3;
            N->NodeFlag |= NF_InScene;
        }
        Body.SetObject(Root);
    }
    ~TCarriedTree() { Body.CObj = nullptr; }
    TScene Scene;
    P3DNode Root = nullptr, Lamp = nullptr;
    TGeometry* Geometry = nullptr;
    TCountingGeomCtrl* GeomCtrl = nullptr;
    TMotileDynamics Body;   // not the node's: the node tree is the scene's
};

}  // namespace

TEST(CharacterParkingTree, HidingTakesTheTreeOutOfSightLightAndShadow) {
    TCarriedTree T;
    TCountingBehaviour B(&T.Body);
    EXPECT_FALSE(HideCharacterNodes(B));
    ASSERT_TRUE(T.Scene.TempSect) << "a scene the AI was not set up for gets its temporary sector";
    for (P3DNode N : {T.Root, static_cast<P3DNode>(T.Geometry), T.Lamp}) {
        EXPECT_EQ(N->Sector, T.Scene.TempSect.get());
        EXPECT_EQ(N->VisBits, 0u);
    }
    for (int32_t I : {0, 1, 2}) EXPECT_EQ(T.Geometry->LgtLst[size_t(I)].SdwVis, 0u) << "chained entry " << I;
    EXPECT_EQ(T.Geometry->LgtLst[3].SdwVis, 0x5u) << "an entry outside the chain is no light of it";
    EXPECT_FALSE(T.Lamp->NodeFlag & NF_InScene) << "the light it carries leaves the scene";
    EXPECT_TRUE(T.Root->NodeFlag & NF_InScene);
    EXPECT_EQ(B.VisMode.load(), uint32_t(VM_Parked));
    EXPECT_TRUE(T.Scene.ValidateFlag & VF_ContentRemoved);
}

TEST(CharacterParkingTree, ShiftingMovesEveryControllerOfTheTree) {
    TCarriedTree T;
    const TA4x3f Shape{TA3f{0, 0, 0}, TA3f{10, 0, 0}, TA3f{0, 10, 0}, TA3f{0, 0, 10}};
    auto Top = std::make_unique<TTetraRBD>();
    TTetraRBD* Outer = Top.get();
    Outer->SetShape(Shape, IdentityMat4x3);
    T.Root->PhysObj = std::move(Top);
    auto Part = std::make_unique<TMotileDynamics>();
    TMotileDynamics* Inner = Part.get();
    Inner->SetShape(Shape, IdentityMat4x3);
    T.Geometry->PhysObj = std::move(Part);
    ShiftNodeTreeCoords({100, -5, 30}, *T.Root);
    EXPECT_EQ(Outer->CrPoint[1], (TA3f{110, -5, 30})) << "the root's body";
    EXPECT_EQ(Inner->CrPoint[2], (TA3f{100, 5, 30})) << "a body below the root";
    EXPECT_EQ(Inner->CharPos, (TA3f{100, -5, 30})) << "a character's own coordinates too";
    EXPECT_EQ(T.GeomCtrl->Shifted, (TA3f{100, -5, 30})) << "the geometry's controller";
    ShiftNodeTreeCoords({-100, 5, -30}, *T.Root);
    EXPECT_EQ(T.GeomCtrl->Shifted, (TA3f{0, 0, 0}));
    EXPECT_EQ(Outer->CrPoint[1], (TA3f{10, 0, 0}));
}
