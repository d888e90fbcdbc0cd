// The scene-content routines: subtrees out of the lighting, deep subtrees given a sector, and
// emptying a scene, including a simulation that never answers.
#include "render/materials/LM_Materials.h"

#include "core/program/LM_Main.h"
#include "scene/content/LM_ContentFormats.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include <chrono>

#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

// Runs for its effect: the registration happens during static initialisation, before the tests
// start. GoogleTest owns the environment from then on and deletes it itself.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Both hooks guard against leaks between tests. Messages are cleared first, so an empty Caught at
// the end speaks for this test alone; the content state is reset afterwards, so pause hooks set by
// one test don't reach the next.
class MaterialsScene : public ::testing::Test {
protected:
    void SetUp() override { ClearCaught(); }
    void TearDown() override { ResetSceneContentState(); }
};

void Append(TScene& Scene, P3DNode Node) {
    const P3DNode List[] = {Node};
    Scene.AppendContent(List);
}

// Each call counts as a new frame, because the frame counter goes up before the scene is
// validated. What Validate reports through Done is not looked at here.
void Validate(TScene& Scene) {
    bool Done = true;
    ++MainState().FrameCount;
    Scene.Validate(Done);
}

// A lit scene: sectors a and b, a light and a geometry in a.
struct TLitScene {
    // The pointers below borrow nodes owned by this scene's tree. Once ClearScene has run they
    // must not be used, and the clearing tests touch none of them after it.
    TScene Scene;
    TSector* A = nullptr;
    TSector* B = nullptr;
    TLightSource* L = nullptr;
    TGeometry* G = nullptr;
    TLitScene() {
        A = Scene.AddSector(MakeNamed<TSector>("a"));
        B = Scene.AddSector(MakeNamed<TSector>("b"));
        // The link goes both ways. It lets the light placed in a reach b too, so the unlinking
        // test starts from two aliases rather than one.
        A->Neighbour = {B};
        B->Neighbour = {A};
        L = static_cast<TLightSource*>(A->AddChild(MakeLight("l", {0, 0, 0}, 3000)));
        G = static_cast<TGeometry*>(A->AddChild(MakeLitGeometry("g", {0, 0, 0})));
        Append(Scene, L);
        Append(Scene, G);
        Validate(Scene);
    }
};

TEST_F(MaterialsScene, UnlinkingASubtreeTakesItsLightsGeometryAndFlagsOutOfTheLighting) {
    TLitScene S;
    // These three checks fix the starting state. Without them the empty lists further down would
    // also pass in a scene that had never been lit.
    ASSERT_EQ(S.L->Aliases(), 2);
    ASSERT_EQ(S.G->FirstLgt, 0);
    ASSERT_EQ(S.Scene.SceneLight.size(), 1u);
    UnlinkNodeLighting(*S.A);
    EXPECT_FALSE(S.A->NodeFlag & NF_InScene);
    EXPECT_FALSE(S.G->NodeFlag & NF_InScene);
    EXPECT_EQ(S.G->FirstLgt, -1);
    EXPECT_TRUE(S.G->LgtLst.empty());
    EXPECT_TRUE(S.Scene.SceneLight.empty());
    EXPECT_EQ(S.L->Aliases(), 0);
    // Both sectors are searched, since b stays in the scene and could still hold an alias of the
    // light that left with a.
    for (TSector* Sec : {S.A, S.B})
        for (const auto& Alias : Sec->Light) EXPECT_EQ(Alias->Master, nullptr) << "no alias keeps a master that left";
    EXPECT_TRUE(Caught.empty());
}

TEST_F(MaterialsScene, ASubtreeOfAnyDepthGetsItsSector) {
    TSector Root;
    TSector Target;
    constexpr int Depth = 2000;   // far beyond a fixed stack of 64 levels
    T3DNode* At = &Root;
    std::vector<T3DNode*> Chain;
    for (int I = 0; I < Depth; ++I) {
        At = At->AddChild(MakeNamed<T3DNode>("n"));
        // The flag and the validation number are set to values the call has to undo; left at their
        // defaults, the checks below would prove nothing.
        At->NodeFlag |= NF_InScene;
        At->ValidateID = 7;
        Chain.push_back(At);
    }
    // The leaf sits one level below the last chain node and is not in Chain, so it gets its own
    // check that the walk reached the very bottom.
    At->AddChild(MakeNamed<T3DNode>("leaf"));
    AssignSubtreeSector(Root, &Target, true);
    for (T3DNode* N : Chain) {
        ASSERT_EQ(N->Sector, &Target);
        ASSERT_EQ(N->ValidateID, 0u);
        ASSERT_FALSE(N->NodeFlag & NF_InScene);
    }
    EXPECT_EQ(At->GetChild(0)->Sector, &Target);
    EXPECT_NE(Root.Sector, &Target) << "the root itself is left alone";
    // Unwind the chain from the bottom, so freeing it does not recurse 2,000 deep either.
    for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) (*It)->Unlink();
}

TEST_F(MaterialsScene, NodesAddedToASectorBecomeItsLastChildren) {
    TSector S;
    S.AddChild(MakeNamed<T3DNode>("first"));
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    Nodes.push_back(MakeNamed<T3DNode>("a"));
    Nodes.push_back(MakeNamed<T3DNode>("b"));
    AddNodesToSector(S, std::move(Nodes));
    // Indexes start at 0, so three children give 2; an empty node gives -1, as the clearing test
    // shows.
    ASSERT_EQ(S.LastChildIndex(), 2);
    EXPECT_EQ(CStrToPChar(S.GetChild(2)->Name), "b");
    EXPECT_EQ(S.GetChild(1)->Parent, &S);
    EXPECT_EQ(S.GetChild(1)->Sector, &S);
}

TEST_F(MaterialsScene, ClearingASceneTellsListenersAndLeavesItEmpty) {
    TLitScene S;
    int Removed = 0, Cleared = 0;
    // The handlers capture nothing and get their counter through the object pointer registered
    // beside them, so both counters must outlive the scene's use of the events.
    S.Scene.OnRemoveNodes.Add({[](void* Obj, void*) { ++*static_cast<int*>(Obj); }, &Removed}, 0);
    S.Scene.OnClearScene.Add({[](void* Obj, void*) { ++*static_cast<int*>(Obj); }, &Cleared}, 0);
    ClearScene(S.Scene);
    EXPECT_EQ(Removed, 1 + 3) << "the world sector, then the scene and its two sectors";
    EXPECT_EQ(Cleared, 1);
    EXPECT_EQ(S.Scene.Sectors(), 0);
    EXPECT_EQ(S.Scene.LastChildIndex(), -1);
    // Clearing removes the content but not the scene itself, which stays in the scene and remains
    // its own sector.
    EXPECT_TRUE(S.Scene.NodeFlag & NF_InScene);
    EXPECT_EQ(S.Scene.Sector, &S.Scene);
    EXPECT_TRUE(Caught.empty()) << CaughtEntries()[0];
    // The scene works on: new content lights up again.
    TSector* C = S.Scene.AddSector(MakeNamed<TSector>("c"));
    auto* L = static_cast<TLightSource*>(C->AddChild(MakeLight("l2", {0, 0, 0}, 3000)));
    auto* G = static_cast<TGeometry*>(C->AddChild(MakeLitGeometry("g2", {0, 0, 0})));
    Append(S.Scene, L);
    Append(S.Scene, G);
    Validate(S.Scene);
    EXPECT_EQ(G->FirstLgt, 0);
}

struct TFakeSim {
    bool Pending = false, Running = true;
    int Requests = 0, Finishes = 0;
};
// Shared state for the pause hooks, which capture nothing. It outlives a single case, so each
// block below starts by assigning a fresh value.
TFakeSim Sim;

TEST_F(MaterialsScene, ClearingWaitsForTheSimulationButNeverForever) {
    // Nothing in these hooks lowers Pending again, so a request stays unanswered. What ends the
    // wait is then either Running being false or the timeout.
    SceneContentState().SimulationPause.Request = [](TScene&) { ++Sim.Requests, Sim.Pending = true; };
    SceneContentState().SimulationPause.Pending = [](TScene&) { return Sim.Pending; };
    SceneContentState().SimulationPause.Running = [](TScene&) { return Sim.Running; };
    SceneContentState().SimulationPause.Finish = [](TScene&) { ++Sim.Finishes; };
    int Token = 0;
    {
        // A thread that has ended never clears the request: no wait at all.
        TLitScene S;
        // Token merely gives the handle something non-null to hold. The empty deleter is needed
        // because Token is a local variable and must not be freed.
        S.Scene.Simulation = {&Token, [](void*) {}};
        Sim = {};
        Sim.Running = false;
        const auto T0 = std::chrono::steady_clock::now();
        ClearScene(S.Scene);
        // Half the timeout leaves room for a slow machine and still tells an immediate return from
        // a wait that ran its full length.
        EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(SimulationPauseTimeoutMs / 2));
        EXPECT_EQ(Sim.Requests, 1);
        EXPECT_EQ(Sim.Finishes, 1);
        EXPECT_TRUE(Caught.empty());
        S.Scene.Simulation.reset();
    }
    {
        // A running thread that never answers: the wait ends at the timeout, reported.
        TLitScene S;
        S.Scene.Simulation = {&Token, [](void*) {}};
        Sim = {};
        const auto T0 = std::chrono::steady_clock::now();
        ClearScene(S.Scene);
        EXPECT_GE(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(SimulationPauseTimeoutMs));
        EXPECT_EQ(CaughtEntries(),
                  (std::vector<std::string>{"4|Scene|The simulation did not pause while the scene was cleared."}));
        // The scene is emptied even though the simulation did not pause: the timeout ends the
        // wait, not the clearing.
        EXPECT_EQ(S.Scene.LastChildIndex(), -1);
        S.Scene.Simulation.reset();
    }
}

TEST_F(MaterialsScene, ContentFormatsAreRegisteredByExtensionAndForgottenAtTheEnd) {
    InitialiseMaterials();
    const int32_t Index = RegisterContentFormat(StrToCStr("lmc"), "Lumarch content", nullptr);
    // Registered in lower case and looked up in upper case, so the match has to ignore case.
    EXPECT_EQ(ContentFormats.FindFormat(StrToCStr("LMC")), Index);
    FinaliseMaterials();
    EXPECT_EQ(ContentFormats.Count(), 0);
}

}  // namespace
