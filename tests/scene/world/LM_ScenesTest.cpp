// Scenes: the removal queue and deferred freeing of nodes and scenes, animations, content append,
// plug-ins, renderers and materials, and a whole validation lighting geometry.
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_SceneContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

// Registered while the program's globals are set up, so the environment is in place before the
// first test runs; the test framework takes ownership of the object and deletes it.
const auto* const ScenesEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class Scenes : public ::testing::Test {
protected:
    // Caught is shared by all tests of the program, so errors left by an earlier test must go
    // before this one checks its own.
    void SetUp() override { Caught.clear(); }
};

// A geometry (so it is in the scene once appended) that counts how many of its kind are alive.
class TCountedNode : public TGeometry {
public:
    // Construction and destruction each move Alive by one, so it shows both nodes that are still
    // held and nodes already freed without touching either.
    TCountedNode() {
        ++Alive;
        ObjFlag |= OF_Compiled;
    }
    ~TCountedNode() override { --Alive; }
    // Shared across tests and compared with absolute numbers, so a test that leaves nodes alive
    // upsets the counts of the next one.
    static inline int Alive = 0;
};

// Returned as the base type because AddChild takes ownership that way; the name is converted to
// the fixed string type the node stores.
std::unique_ptr<T3DNode> Counted(const char* Name) {
    auto N = std::make_unique<TCountedNode>();
    N->Name = StrToCStr(Name);
    return N;
}

// A chain of Depth nodes, each with Width - 1 leaves: Depth x Width nodes in all.
P3DNode AddTree(T3DNode& Parent, int Depth, int Width) {
    // The parent owns the whole tree; the returned pointer is a plain reference that goes stale
    // once the subtree is freed.
    const P3DNode Top = Parent.AddChild(Counted("n"));
    P3DNode At = Top;
    for (int D = 0; D < Depth; ++D) {
        for (int W = 1; W < Width; ++W) At->AddChild(Counted("leaf"));
        // The last level gets no further chain node. With Depth 3 and Width 2 this gives three
        // chain nodes and three leaves, 6 in all; without the test there would be a seventh.
        if (D + 1 < Depth) At = At->AddChild(Counted("n"));
    }
    return Top;
}

// Marks a subtree as appended content and appends it to its sector.
void Append(TScene& Scene, P3DNode Node) {
    // AppendContent takes a view of node pointers, so a one-element array on the stack is enough
    // for the length of the call.
    const P3DNode List[] = {Node};
    Scene.AppendContent(List);
}

// Frames as the frame step runs them: the frame counter moves on before each validation.
void Validate(TScene& Scene, int Frames = 1) {
    // Done is dropped here; tests that check it call Scene.Validate themselves and move the frame
    // counter on their own.
    bool Done = true;
    for (int F = 0; F < Frames; ++F) {
        ++MainState().FrameCount;
        Scene.Validate(Done);
    }
}

// ==================================================================================================
// Removal queue
// ==================================================================================================

TEST_F(Scenes, DeletingAnObjectOfAnySizeFreesEveryNodeAtTheNextValidation) {
    // One queue entry per node: well beyond the 63 a fixed ring of 64 would hold.
    for (const int Depth : {1, 10, 50}) {
        // A new scene for each depth starts with an empty queue, so the expected sizes are exactly
        // 4, 40 and 200.
        TScene Scene;
        TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
        const P3DNode Top = AddTree(*S, Depth, 4);
        Append(Scene, Top);
        ASSERT_EQ(TCountedNode::Alive, Depth * 4);
        // Delete without flags only queues: the subtree leaves its sector at once and is counted
        // in PendingRemovals, while the memory stays until the validation below.
        Top->Delete();
        EXPECT_EQ(Scene.PendingRemovals(), size_t(Depth * 4));
        EXPECT_EQ(S->LastChildIndex(), -1);
        EXPECT_TRUE(S->ValidateFlag & VF_ContentRemoved);
        Validate(Scene);
        EXPECT_EQ(TCountedNode::Alive, 0) << Depth;
        EXPECT_EQ(Scene.PendingRemovals(), 0u);
        EXPECT_EQ(Scene.DelNodes(), 0);
    }
    EXPECT_TRUE(Caught.empty());
}

// A scene freed before its next validation: the nodes deleted meanwhile go with it, their sectors
// forgetting them first (a sector freed after them read their light lists).
TEST_F(Scenes, ASceneFreedBeforeItsValidationForgetsTheNodesDeletedMeanwhile) {
    {
        TScene Scene;
        TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
        const P3DNode Top = AddTree(*S, 2, 2);
        Append(Scene, Top);
        // Without this entry the sector would hold no pointer to a deleted node, and the test
        // would pass without showing anything.
        ASSERT_GE(S->NewGeometries(), 0) << "in its sector's geometry list";
        Top->Delete();
        ASSERT_GT(Scene.PendingRemovals(), 0u);
    }
    EXPECT_EQ(TCountedNode::Alive, 0);
    EXPECT_TRUE(Caught.empty());
}

// The in-use mark sits on a node without children at the bottom of the tree, while the removal
// names the top. Freeing must therefore look through the whole subtree before it deletes anything.
TEST_F(Scenes, ModeOneWaitsForTheSimulationToLetGoOfAnyDescendant) {
    TScene Scene;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    const P3DNode Top = AddTree(*S, 3, 2);
    Append(Scene, Top);
    // Follows the last child down until a node has none; LastChildIndex is -1 there.
    P3DNode Deep = Top;
    while (Deep->LastChildIndex() >= 0) Deep = Deep->GetChild(Deep->LastChildIndex());
    Deep->SetSimInUse(true);
    Scene.RemoveNode(Top, RM_DeleteWhenFree);
    // Leaving the scene does not wait for the simulation: the flag and the sector change inside
    // RemoveNode, and only the freeing is put off.
    EXPECT_FALSE(Top->NodeFlag & NF_InScene);
    EXPECT_EQ(Top->Sector, WorldSector);
    // Several frames, to show that time alone does not free the subtree while the mark is set.
    Validate(Scene, 3);
    // DelNodes counts the waiting subtree as one entry, although all 3 x 2 = 6 of its nodes are
    // still alive.
    EXPECT_EQ(Scene.DelNodes(), 1);
    EXPECT_EQ(TCountedNode::Alive, 6);
    Deep->SetSimInUse(false);
    // One validation after the mark is cleared is enough to free all six.
    Validate(Scene);
    EXPECT_EQ(Scene.DelNodes(), 0);
    EXPECT_EQ(TCountedNode::Alive, 0);
    EXPECT_EQ(S->LastChildIndex(), -1);
}

TEST_F(Scenes, ModeZeroTakesANodeOutAndGivesItsSectorBack) {
    TScene Scene;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    auto* G = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("g", {0, 0, 0})));
    Append(Scene, G);
    Validate(Scene);
    // The scene flag and ValidateID are reset inside this call; the sector is checked only after
    // the next validation. The parent keeps ownership throughout, so G stays valid to read.
    Scene.RemoveNode(G, RM_TakeOut);
    EXPECT_FALSE(G->NodeFlag & NF_InScene);
    EXPECT_EQ(G->ValidateID, 0u);
    Validate(Scene);
    EXPECT_EQ(G->Sector, S);   // alive, outside the scene, its sector given back
    EXPECT_EQ(G->Parent, S);
    EXPECT_EQ(Scene.DelNodes(), 0);
}

TEST_F(Scenes, NodesFreedAtOnceOrLaterLeaveNoPointersInTheSceneLists) {
    // Declared before the scene and so destroyed after it, because the geometry's part points at
    // it to the end.
    TMaterial M;
    TScene Scene;
    Scene.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {1000, 1000, 1000}));
    Scene.ViewVols = 1;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    auto* G = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("g", {0, 0, 0})));
    G->SubObj.push_back(std::make_shared<TSubObject>());
    G->SubObj[0]->Material = &M;
    // The part's pointer is assigned directly, so the reference it stands for is added by hand.
    AddMaterialRef(&M);
    auto* L = static_cast<TLightSource*>(S->AddChild(MakeLight("l", {0, 50, 0})));
    auto* Cam = static_cast<TCamera*>(S->AddChild(MakeNamed<TCamera>("cam")));
    auto* Kept = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("kept", {10, 0, 0})));
    for (const P3DNode N : {P3DNode(G), P3DNode(L), P3DNode(Cam), P3DNode(Kept)}) Append(Scene, N);
    Validate(Scene);
    // Proves that the light reaches Kept before it is deleted; otherwise the empty chain at the
    // end would mean nothing.
    ASSERT_EQ(Chain(*Kept).size(), 1u);

    // G and Cam are gone when their calls return, so from here on the test looks at the lists and
    // does not follow those two pointers.
    G->Delete(DF_FreeNow);   // at once
    L->Delete();             // at the next validation
    Cam->Delete(DF_FreeNow);
    EXPECT_EQ(S->Geometry, std::vector<TGeometry*>{Kept});
    // Either no material list was ever made or the first one is empty again: Items gives the last
    // index, so -1 means no entries.
    EXPECT_TRUE(S->MatRef.empty() || S->MatRef[0].Items() == -1);
    EXPECT_TRUE(Scene.Camera.empty());
    // The first frame frees the light, and the second walks the lists once more after that has
    // happened.
    Validate(Scene, 2);   // under the address checker: nothing reaches the freed nodes
    EXPECT_TRUE(S->OwnLight.empty());
    EXPECT_TRUE(Scene.SceneLight.empty());
    EXPECT_TRUE(S->Light.empty());
    EXPECT_TRUE(Chain(*Kept).empty());
}

// Threaded: the simulation thread lets go of a node deep in a removed subtree while the main thread
// validates; the subtree is freed only afterwards.
TEST_F(Scenes, ThreadedSimulationLetsGoOfARemovedSubtree) {
    // Repeated because the two threads meet at a different point in each round.
    for (int Round = 0; Round < 10; ++Round) {
        TScene Scene;
        TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
        const P3DNode Top = AddTree(*S, 4, 3);
        Append(Scene, Top);
        P3DNode Deep = Top;
        while (Deep->LastChildIndex() >= 0) Deep = Deep->GetChild(Deep->LastChildIndex());
        Deep->SetSimInUse(true);
        Scene.RemoveNode(Top, RM_DeleteWhenFree);
        // Written by the main thread and read by the other, hence atomic. It lives in the round's
        // scope, which the join below keeps open until the thread has ended.
        std::atomic<int> Frames{0};
        // Holds the node until three validations have been counted, then releases it. Deep is
        // copied into the thread, so it needs nothing else from the scene.
        std::thread Sim([Deep, &Frames] {
            while (Frames.load() < 3) std::this_thread::yield();
            Deep->SetSimInUse(false);   // the simulation's last touch of the node
        });
        int Waited = 0;
        // The first pass is forced, so the loop does not rely on RemoveNode having raised DelNodes
        // before any validation has run.
        while (Scene.DelNodes() > 0 || Waited == 0) {
            Validate(Scene);
            if (Scene.DelNodes() > 0) {
                // While the entry is still waiting, none of the 4 x 3 = 12 nodes may be gone, not
                // even those the simulation does not use.
                EXPECT_EQ(TCountedNode::Alive, 12);
            }
            ++Frames;
            ++Waited;
            std::this_thread::yield();
        }
        Sim.join();
        // The thread lets go only after the third pass is counted, so a smaller number would mean
        // the subtree was freed while in use.
        EXPECT_GE(Waited, 3);
        EXPECT_EQ(TCountedNode::Alive, 0);
    }
}

// ==================================================================================================
// Animations
// ==================================================================================================

class TRampController : public TKFController {
public:
    void Interpolate(float T) override { Last = T; }
    float GetDuration() const override { return Length; }
    float Last = -1;
};

// The mode is turned round when an idle animation starts: forward becomes backward on the first
// call, the second call finds it running and changes nothing, and after the deactivation the third
// call turns it forward again.
TEST_F(Scenes, ActivatingAnAnimationTwiceStartsOneAndPlayOnceReversesEachTime) {
    TScene Scene;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    const P3DNode Door = S->AddChild(MakeNamed("door"));
    const P3DNode Leaf = Door->AddChild(MakeNamed("leaf"));
    TRampController Swing;
    Swing.Length = 1.0f;
    Swing.PlayBackMode = KFP_Forward;
    Scene.ActivateAnim(Leaf, &Swing);
    EXPECT_EQ(Swing.PlayBackMode, uint32_t(KFP_Backward));
    Scene.ActivateAnim(Leaf, &Swing);
    EXPECT_EQ(Scene.ActiveAnim.size(), 1u);
    EXPECT_EQ(Swing.PlayBackMode, uint32_t(KFP_Backward));
    // Any value other than zero would do; it makes the reset by UpdateActiveAnims visible. The
    // controller runs on Leaf, yet the value checked is that of its parent.
    Door->ValidateID = 7;
    Scene.UpdateActiveAnims();
    EXPECT_EQ(Door->ValidateID, 0u);   // the animated node's root is refreshed
    Scene.DeactivateNodeAnims(Leaf);
    EXPECT_TRUE(Scene.ActiveAnim.empty());
    Scene.ActivateAnim(Leaf, &Swing);
    EXPECT_EQ(Swing.PlayBackMode, uint32_t(KFP_Forward));
}

// ==================================================================================================
// Content, plug-ins, renderers and materials
// ==================================================================================================

class TRecordingPlugin : public TScenePlugin {
public:
    // Log is held by reference, so it must outlive the scene that owns the plug-in. The flags
    // belong to the base class and are therefore set in the body.
    explicit TRecordingPlugin(std::vector<std::string>& Log, uint32_t Flags, bool Throw = false)
        : Log(Log), Throw(Throw) {
        flags = Flags;
    }
    void OnAddNodes(std::span<const P3DNode> Nodes) override {
        // Logged before the throw, so even a failing call leaves its entry.
        Log.push_back("plugin " + std::to_string(Nodes.size()));
        if (Throw) throw std::runtime_error("plug-in failed");
    }
    std::vector<std::string>& Log;
    bool Throw;
};

// Covers three things: where nodes without a sector end up, the order in which plug-ins and the
// scene's hook are told, and what an exception from a plug-in leads to.
TEST_F(Scenes, ContentWithoutASectorGoesToTheSceneAndPluginsThatAskAreTold) {
    std::vector<std::string> Log;
    TScene Scene;
    Scene.AddPlugin(std::make_unique<TRecordingPlugin>(Log, SPF_WantsAddNodes));
    // This one asks for nothing and must stay silent; if it were told as well, the log would hold
    // a second "plugin 2".
    Scene.AddPlugin(std::make_unique<TRecordingPlugin>(Log, 0));
    Scene.OnAppendNodes = [&Log](std::span<const P3DNode> N) { Log.push_back("append " + std::to_string(N.size())); };
    // A and B stay owned by the test. They are declared after the scene and so are destroyed
    // before it, while its Geometry list holds plain pointers to them.
    auto A = MakeLitGeometry("a", {0, 0, 0});
    auto B = MakeLitGeometry("b", {0, 0, 0});
    const P3DNode List[] = {A.get(), B.get()};
    Scene.AppendContent(List);
    EXPECT_EQ(Scene.Geometry, (std::vector<TGeometry*>{A.get(), B.get()}));
    EXPECT_EQ(A->Sector, &Scene);
    EXPECT_EQ(Log, (std::vector<std::string>{"plugin 2", "append 2"}));
    // The scene's lists forget them before they go.
    Scene.ForgetNode(*A);
    Scene.ForgetNode(*B);

    Scene.AddPlugin(std::make_unique<TRecordingPlugin>(Log, SPF_WantsAddNodes, true));
    // Plug-ins are told even when the list is empty, which is enough to make the new one throw.
    // The exception does not leave AppendContent; it arrives in Caught as a single message with
    // the plug-in's text on its second line.
    Scene.AppendContent({});
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Line(), "Scene: Plugin error appending content.\nplug-in failed");
}

class TRecordingRenderer : public TAbstractRenderer {
public:
    explicit TRecordingRenderer(std::vector<std::string>& Log) : Log(Log) {}
    void BuildNewShaders2(std::span<TMaterial* const> M) override { Log.push_back("build " + std::to_string(M.size())); }
    void RemoveMaterials(std::span<TMaterial* const> M) override { Log.push_back("forget " + std::to_string(M.size())); }
    std::vector<std::string>& Log;
};

// All steps write to one log, so the test can check their order across the renderer and the
// material store and not just that each took place.
TEST_F(Scenes, RenderersForgetRemovedMaterialsBeforeTheyAreFreed) {
    std::vector<std::string> Log;
    // Materials and log are declared before the scene, so they are still there when it is
    // destroyed.
    TMaterial A, B, C;
    TScene Scene;
    Scene.AddRenderer(std::make_unique<TRecordingRenderer>(Log));
    EXPECT_EQ(Scene.Renderer[0]->Scene, &Scene);
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    // The materials live on the stack and must not be deleted, so the hook only records that the
    // scene would free them.
    Scene.Mat.Free = [&Log](TMaterial*) { Log.push_back("free"); };

    Scene.Mat.New = {&A, &B, &C};
    Scene.Mat.Count = 3;
    // An empty append is enough to take up the new materials. Materials gives the last index,
    // hence 2 for three of them, while each sector's MatRef grows to the full size of 3.
    Scene.AppendContent({});
    EXPECT_EQ(Scene.Materials, 2);
    EXPECT_EQ(S->MatRef.size(), 3u);
    Scene.Mat.Removed = {&A, &B};
    Validate(Scene);
    // The renderer hears of both removed materials in one call, and only then is each freed in
    // turn.
    EXPECT_EQ(Log, (std::vector<std::string>{"build 3", "forget 2", "free", "free"}));
    EXPECT_TRUE(Scene.Mat.Removed.empty());

    Log.clear();
    // With this set the validation neither tells the renderer nor frees anything, so the test
    // empties the list itself.
    Scene.KeepOldMaterials = true;
    Scene.Mat.Removed = {&C};
    Validate(Scene);
    EXPECT_TRUE(Log.empty());
    Scene.Mat.Removed.clear();
}

// ==================================================================================================
// A whole validation
// ==================================================================================================

TEST_F(Scenes, ValidationLightsGeometryInItsOwnAndNeighbouringSectorsAndFollowsAMovingLight) {
    TScene Scene;
    Scene.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {5000, 5000, 5000}));
    Scene.ViewVols = 1;
    TSector* A = Scene.AddSector(MakeNamed<TSector>("a"));
    TSector* B = Scene.AddSector(MakeNamed<TSector>("b"));
    // The sectors reach 500 to each side, so A spans -500 to 500 and B 500 to 1500 on x, and they
    // meet at 500. In scene coordinates the light is at 400, near at 300, over at 700 and far at
    // 1450.
    B->LclMat[3] = {1000, 0, 0};
    for (TSector* S : {A, B}) {
        S->CBExt = {500, 500, 500};
        S->RExt = LengthVec3(S->CBExt);
    }
    A->Neighbour = {B};
    B->Neighbour = {A};
    auto* L = static_cast<TLightSource*>(A->AddChild(MakeLight("l", {400, 0, 0}, 1500)));
    auto* Near = static_cast<TGeometry*>(A->AddChild(MakeLitGeometry("near", {300, 0, 0})));
    auto* Over = static_cast<TGeometry*>(B->AddChild(MakeLitGeometry("over", {-300, 0, 0})));
    auto* Far = static_cast<TGeometry*>(B->AddChild(MakeLitGeometry("far", {450, 0, 0})));
    Append(Scene, L);
    for (TGeometry* G : {Near, Over, Far}) Append(Scene, G);
    // Starts as true, so the false checked below can only come from Validate.
    bool Done = true;
    ++MainState().FrameCount;
    Scene.Validate(Done);
    EXPECT_FALSE(Done);
    ASSERT_EQ(A->Light.size(), 1u);
    ASSERT_EQ(B->Light.size(), 1u);
    // One light has an alias in each sector it reaches: its own and the neighbour.
    EXPECT_EQ(L->Aliases(), 2);
    for (TGeometry* G : {Near, Over}) {
        ASSERT_EQ(G->FirstLgt, 0) << CStrToPChar(G->Name);
        EXPECT_GT(G->LgtLst[0].Int, 0.5f) << CStrToPChar(G->Name);
    }
    // Over is 300 away from the light and far 1050, both inside its range of 1500.
    EXPECT_LT(Far->LgtLst[0].Int, Over->LgtLst[0].Int);
    EXPECT_GT(Near->ValidateID, 1u);

    // The light moves next to the far one: only the changed alias is evaluated again.
    const float Before = Far->LgtLst[0].Int;
    L->LclMat[3] = {1400, 0, 0};
    // The matrix was written directly, so the zero is what makes the validation take the light up
    // as changed. Its distances are now 1100 to near, 700 to over and 50 to far, which turns the
    // order of brightness round.
    L->ValidateID = 0;
    ++MainState().FrameCount;
    Scene.Validate(Done);
    EXPECT_GT(Far->LgtLst[0].Int, Before);
    EXPECT_LT(Near->LgtLst[0].Int, Over->LgtLst[0].Int);
    EXPECT_TRUE(Caught.empty());
}

// Near and Behind are equally far from the light, 400 along one axis and 100 in height, so a
// difference in intensity can only come from the wall.
TEST_F(Scenes, AGridLevelFloodsItsLightsAndAWallKeepsThemFromGeometryBehindIt) {
    TScene Scene;
    Scene.ObjFlag |= OF_LightGrid;
    ASSERT_TRUE(Scene.SetGridSize(10, 10));
    Scene.ViewVol.push_back(MakeBoxHull({0, 0, 0}, {5000, 5000, 5000}));
    Scene.ViewVols = 1;
    // Cells 5 and 6 of row 5 are split by a wall; the light sits in cell (5, 5).
    Scene.WGrid[5 * 10 + 5] |= 0x4000;
    // Cells are stored row by row, so (5, 5) is entry 55 and (6, 5) is entry 56. The wall is
    // entered in both, with a different bit on each side.
    Scene.WGrid[5 * 10 + 6] |= 0x0040;
    int Hooked = 0;
    Scene.OnLightInGridCell = [&Hooked](TLightSource&, int32_t) { ++Hooked; };
    auto* L = static_cast<TLightSource*>(Scene.AddChild(MakeLight("l", {300, 100, 300}, 1500)));
    L->PosAxis = 3;
    auto* Near = static_cast<TGeometry*>(Scene.AddChild(MakeLitGeometry("near", {300, 0, 700})));   // cell (5, 6)
    auto* Behind = static_cast<TGeometry*>(Scene.AddChild(MakeLitGeometry("behind", {700, 0, 300})));   // cell (6, 5)
    for (const P3DNode N : {P3DNode(L), P3DNode(Near), P3DNode(Behind)}) Append(Scene, N);
    Validate(Scene);
    EXPECT_GT(Hooked, 0);
    EXPECT_EQ(Near->GridPos.gc, (TA2b{5, 6}));
    EXPECT_EQ(Behind->GridPos.gc, (TA2b{6, 5}));
    ASSERT_EQ(Near->LgtLst.size(), 1u);
    EXPECT_GT(Near->LgtLst[0].Int, 0.1f);
    // The light list still has an entry for the hidden light; it is the intensity that drops to
    // exactly zero, not the entry that is missing.
    ASSERT_EQ(Behind->LgtLst.size(), 1u);
    EXPECT_EQ(Behind->LgtLst[0].Int, 0.0f);

    // Leaving the scene takes the light out of the grid.
    L->Delete();
    Validate(Scene);
    // Each cell is checked, because a count left in any of them would still refer to the freed
    // light.
    for (const TLightGridCell& C : Scene.LGrid) EXPECT_EQ(C.Count, 0);
    Scene.ForgetNode(*Near);
}

TEST_F(Scenes, RemovingASectorUnlinksItsContentFromTheScene) {
    TScene Scene;
    int Told = 0;
    // The callback is a plain function with an object pointer, so the counter's address is passed
    // as the object and cast back inside.
    Scene.OnRemoveNodes.Add({[](void* Obj, void*) { ++*static_cast<int*>(Obj); }, &Told}, 0);
    TSector* A = Scene.AddSector(MakeNamed<TSector>("a"));
    TSector* B = Scene.AddSector(MakeNamed<TSector>("b"));
    A->Neighbour = {B};
    B->Neighbour = {A};
    auto* L = static_cast<TLightSource*>(A->AddChild(MakeLight("l", {0, 0, 0}, 3000)));
    auto* G = static_cast<TGeometry*>(A->AddChild(MakeLitGeometry("g", {0, 0, 0})));
    Append(Scene, L);
    Append(Scene, G);
    Validate(Scene);
    // The light must reach B first, or the alias count after the removal would show nothing.
    ASSERT_EQ(L->Aliases(), 2);
    Scene.RemoveSector(A);
    // Sectors gives the last index and slot 0 is not one of the added sectors, so B moving down to
    // slot 1 leaves a value of 1.
    EXPECT_EQ(Scene.Sectors(), 1);
    EXPECT_EQ(Scene.SSector[1], B);
    EXPECT_EQ(Scene.Neighbour, std::vector<TSector*>{B});
    // Told once for the whole sector, not once for each node in it.
    EXPECT_EQ(Told, 1);
    EXPECT_TRUE(Scene.SceneLight.empty());
    EXPECT_EQ(L->Aliases(), 1);   // the alias in B stays until B looks at it
    // A and its content are still read here: RemoveSector unlinks them but does not free them on
    // the spot.
    EXPECT_TRUE(A->Light.empty());
    EXPECT_FALSE(A->NodeFlag & NF_InScene);
    EXPECT_FALSE(G->NodeFlag & NF_InScene);
    EXPECT_TRUE(G->LgtLst.empty());
}

TEST_F(Scenes, AClearedSceneReachesNoneOfItsFreedSectorsWhenTheNextLevelsLightsCome) {
    TScene Scene;
    TSector* A = Scene.AddSector(MakeNamed<TSector>("a"));
    TSector* B = Scene.AddSector(MakeNamed<TSector>("b"));
    Append(Scene, A->AddChild(MakeLitGeometry("g", {0, 0, 0})));
    Validate(Scene);
    // Shows that the scene really held both sectors as neighbours before it is cleared.
    ASSERT_EQ(Scene.Neighbour, (std::vector<TSector*>{A, B}));
    ClearScene(Scene);
    EXPECT_EQ(Scene.Sectors(), 0);
    EXPECT_TRUE(Scene.Neighbour.empty());
    // The next level is an open map lit through the scene's light grid: its light reaches into
    // the scene's neighbours as it joins (ASan: a read of the freed sectors before).
    Scene.ObjFlag |= OF_LightGrid;
    ASSERT_TRUE(Scene.SetGridSize(4, 4));
    auto* L = static_cast<TLightSource*>(Scene.AddChild(MakeLight("l", {0, 100, 0}, 1500)));
    L->PosAxis = 2;   // a light filling the grid whole, as the outdoor sun does
    Append(Scene, L);
    Validate(Scene);
    // The one alias is in the scene itself; a second would mean that a sector of the cleared level
    // was still reached.
    EXPECT_EQ(L->Aliases(), 1);
}

// ==================================================================================================
// Freeing scenes
// ==================================================================================================

class TLifePlugin : public TScenePlugin {
public:
    // The scene owns its plug-ins, so this destructor marks the moment the scene is freed. Gone is
    // a reference and must be declared before the scene.
    explicit TLifePlugin(bool& Gone) : Gone(Gone) {}
    ~TLifePlugin() override { Gone = true; }
    bool& Gone;
};

TEST_F(Scenes, ASceneWithoutSimulationIsFreedAtOnceAndOneWithWaitsForIt) {
    InitialiseScenes();
    bool GoneA = false, GoneB = false;
    auto A = std::make_unique<TScene>();
    A->AddPlugin(std::make_unique<TLifePlugin>(GoneA));
    FreeSceneDeferred(std::move(A));
    EXPECT_TRUE(GoneA);

    auto B = std::make_unique<TScene>();
    B->AddPlugin(std::make_unique<TLifePlugin>(GoneB));
    B->SceneFlags |= SF_Simulated;
    // Ownership moves into FreeSceneDeferred, so this pointer is the only way left to the flags.
    // It may be used just as long as GoneB is false.
    TScene* Raw = B.get();
    FreeSceneDeferred(std::move(B));
    EXPECT_FALSE(GoneB);
    EXPECT_TRUE(Raw->SceneFlags & SF_WaitingToBeFreed);
    // The handler runs, finds the simulation flag still set and leaves the scene waiting.
    EXPECT_TRUE(ApplicationHandler.Execute());
    EXPECT_EQ(DeferredScenes(), 1);
    // Plays the part of the simulation letting go; the next run of the handler frees the scene,
    // and Raw must not be used after that.
    Raw->SceneFlags &= ~SF_Simulated;
    ApplicationHandler.Execute();
    EXPECT_TRUE(GoneB);
    EXPECT_EQ(DeferredScenes(), 0);
    EXPECT_EQ(ScenesState().CurrentScene, nullptr);
    FinaliseScenes();
}

// Threaded: the simulation thread lets go of a scene while the main thread's handler polls it.
TEST_F(Scenes, ThreadedSimulationLetsGoOfAWaitingScene) {
    InitialiseScenes();
    for (int Round = 0; Round < 20; ++Round) {
        bool Gone = false;
        auto S = std::make_unique<TScene>();
        S->AddPlugin(std::make_unique<TLifePlugin>(Gone));
        S->SceneFlags |= SF_Simulated;
        TScene* Raw = S.get();
        std::atomic<bool> Seen{false};
        // The simulation side: sees the request, then lets go. It touches only the scene's flags.
        std::thread Sim([Raw, &Seen] {
            while (!(Raw->SceneFlags.load() & SF_WaitingToBeFreed)) std::this_thread::yield();
            Seen = true;
            // Must be the thread's last access to the scene, as the main thread may free it
            // straight afterwards. Seen is therefore set first.
            Raw->SceneFlags.fetch_and(~uint32_t(SF_Simulated));
        });
        FreeSceneDeferred(std::move(S));
        // Calls the handler directly instead of going through the application's idle run, and
        // gives way after each try so the other thread can move on.
        while (DeferredScenes() > 0) {
            SceneNodeFreeHandler();
            std::this_thread::yield();
        }
        // Seen and Gone belong to this round, so the thread has to end before they go out of
        // scope.
        Sim.join();
        EXPECT_TRUE(Seen);
        EXPECT_TRUE(Gone);
    }
    FinaliseScenes();
}

}  // namespace
