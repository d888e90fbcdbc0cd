// Object libraries without packages: a placeholder node replaced by a geometry in place (its place,
// placement, controllers, running animations and children go to the geometry; it is deleted).
// Loading from packages is tested with mkdata's sample library (tests/tools/LMT_SampleDataTest.cpp).
#include "scene/content/LM_ObjLibs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

std::vector<std::string> Names(const T3DNode& N) {
    std::vector<std::string> Out;
    for (const auto& C : N.ChildList()) Out.push_back(CStrToPChar(C->Name));
    return Out;
}

TEST(ObjLibs, AGeometryTakesAPlaceholdersPlaceAndEverythingItCarries) {
    TScene Scene;
    const P3DNode Parent = Scene.AddChild(MakeNamed("parent"));
    Parent->AddChild(MakeNamed("a"));
    P3DNode Node = Parent->AddChild(MakeNamed("spot"));
    Parent->AddChild(MakeNamed("b"));
    Node->AddChild(MakeNamed("c1"));
    Node->AddChild(MakeNamed("c2"));
    Node->NodeFlag |= NF_NotInstanced | NF_InScene;
    Node->LclMat[3] = {1, 2, 3};
    auto Move = std::make_unique<TKFCLinear3f>();
    Move->KF = {{0, {0, 0, 0}}, {1, {4, 0, 0}}};
    Move->Res = &Node->LclMat[3];
    TKFController* const K = Move.get();
    Node->KFController.push_back(std::move(Move));
    Scene.ActivateAnim(Node, K);
    const P3DNode Old = Node;

    auto Geo = MakeNamed<TGeometry>("geo");
    Geo->AddChild(MakeNamed("own"));
    TGeometry* const G = Geo.get();
    ASSERT_TRUE(ReplaceNodeWithGeometry(Node, std::move(Geo)));
    EXPECT_EQ(Node, G);
    EXPECT_EQ(Names(*Parent), (std::vector<std::string>{"a", "spot", "b"}));
    EXPECT_EQ(Parent->GetChild(1), G);
    EXPECT_EQ(G->Parent, Parent);
    EXPECT_EQ(G->Sector, Parent->Sector);
    EXPECT_EQ(G->LclMat[3], (TA3f{1, 2, 3}));
    EXPECT_TRUE(G->NodeFlag & NF_NotInstanced);
    EXPECT_EQ(Names(*G), (std::vector<std::string>{"own", "c1", "c2"}));
    for (const auto& C : G->ChildList()) EXPECT_EQ(C->Parent, G);
    ASSERT_EQ(G->KFController.size(), 1u);
    EXPECT_EQ(G->KFController[0].get(), K);
    EXPECT_EQ(K->Res, &G->LclMat[3]);   // the animation moves the geometry now
    ASSERT_EQ(Scene.ActiveAnim.size(), 1u);
    EXPECT_EQ(Scene.ActiveAnim[0].Obj, G);
    K->Interpolate(1);
    EXPECT_EQ(G->LclMat[3], (TA3f{4, 0, 0}));
    // The placeholder was in the scene: it waits in the removal queue, empty, and goes with it.
    ASSERT_EQ(Scene.PendingRemovals(), 1u);
    EXPECT_EQ(Scene.RemNode.front().Node, Old);
    EXPECT_EQ(Old->LastChildIndex(), -1);
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
}

TEST(ObjLibs, AFreeNodeCannotBeReplaced) {
    ClearCaught();
    auto Free = MakeNamed("free");
    P3DNode Node = Free.get();
    EXPECT_FALSE(ReplaceNodeWithGeometry(Node, MakeNamed<TGeometry>("geo")));
    EXPECT_EQ(Node, Free.get());
    EXPECT_TRUE(CaughtContains("free"));
    ClearCaught();
}

}  // namespace
