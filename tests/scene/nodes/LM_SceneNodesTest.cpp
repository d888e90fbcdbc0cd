// Scene nodes: hierarchy and sectors, world matrices, instance groups and deletion.
#include "scene/nodes/LM_SceneNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

std::vector<std::string> Reports;
void CaptureSink(uint32_t, const std::string& Caption, const std::string& Text) {
    Reports.push_back(Caption + "|" + Text);
}

const auto* const NodesEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(CaptureSink));

std::unique_ptr<T3DNode> MakeNode(const char* Name, uint32_t Kind = NK_Node) {
    auto N = std::make_unique<T3DNode>();
    N->Name = StrToCStr(Name);
    N->NodeFlag = Kind;
    return N;
}

std::unique_ptr<TSector> MakeSector(const char* Name) {
    auto S = std::make_unique<TSector>();
    S->Name = StrToCStr(Name);
    return S;
}

// Counts what the group does to its controllers.
class TCountingController : public TPhysicsController {
public:
    std::unique_ptr<TPhysicsController> CreateInstance() override {
        ++Made;
        return std::make_unique<TCountingController>();
    }
    void Disable() override { ++Disabled; }
    static inline int Made = 0;
    int Disabled = 0;
};

std::string Name(const T3DNode* N) { return CStrToPChar(N->Name); }

std::vector<std::string> ChildNames(const T3DNode& N) {
    std::vector<std::string> Out;
    for (const auto& C : N.ChildList()) Out.push_back(Name(C.get()));
    return Out;
}

TA4x3f Placement(float Yaw, const TA3f& Move, float Scale = 1.0f) {
    TA3x3f R;
    PitchYawToMat3x3(R, 0.3f * Yaw, Yaw);
    ScaleMat3x3(R, Scale);
    return {R[0], R[1], R[2], Move};
}

void ExpectVecNear(const TA3f& A, const TA3f& B, float Tol, const std::string& What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(A[I], B[I], Tol) << What << " axis " << I;
}

class SceneNodes : public ::testing::Test {
protected:
    void SetUp() override { Reports.clear(); }
};

// ==================================================================================================
// Creation and the world sector
// ==================================================================================================

TEST_F(SceneNodes, NewNodeIsFreeUnplacedAndItsOwnMaster) {
    ASSERT_NE(WorldSector, nullptr);
    EXPECT_EQ(Name(WorldSector), "_World");
    EXPECT_TRUE(IsPlainSectorFlag(WorldSector->NodeFlag));
    EXPECT_TRUE(WorldSector->ObjFlag & OF_WorldSector);

    T3DNode N;
    EXPECT_EQ(N.Parent, WorldSector);
    EXPECT_EQ(N.Sector, nullptr);
    EXPECT_EQ(N.NodeFlag, NK_Node);
    EXPECT_EQ(Name(&N), "New");
    EXPECT_EQ(N.InstanceOf, &N);
    EXPECT_EQ(N.LastChildIndex(), -1);
    EXPECT_EQ(N.Instances(), -1);
    EXPECT_EQ(N.KFControllers(), -1);
    EXPECT_EQ(N.CScl, 1.0f);
    EXPECT_EQ(N.GLMat, IdentityMat4x4);

    // Free means "Parent = WorldSector", so the world sector can hold no children of its own.
    EXPECT_EQ(WorldSector->AddChild(std::make_unique<T3DNode>()), nullptr);
    EXPECT_EQ(WorldSector->LastChildIndex(), -1);
}

TEST_F(SceneNodes, KindTestsMatchTheKindTable) {
    struct TCase { uint32_t Kind; bool Geometry, Sector, PlainSector; };
    const TCase Cases[] = {
        {NK_Node, false, false, false},     {NK_Camera, false, false, false}, {NK_Geometry, true, false, false},
        {NK_Mesh, true, false, false},      {NK_TerrainMesh, true, false, false},
        {NK_Sector, false, true, true},     {NK_Scene, false, true, false},
        {NK_LightAlias, false, false, false}, {NK_VoxelLight, false, false, false},
    };
    for (const TCase& C : Cases) {
        const uint32_t Flag = C.Kind | NF_InScene | NF_Instanced;   // state bits never change the answers
        EXPECT_EQ(IsGeometryFlag(Flag), C.Geometry) << std::hex << C.Kind;
        EXPECT_EQ(IsSectorFlag(Flag), C.Sector) << std::hex << C.Kind;
        EXPECT_EQ(IsPlainSectorFlag(Flag), C.PlainSector) << std::hex << C.Kind;
    }
}

// ==================================================================================================
// Hierarchy and sectors
// ==================================================================================================

TEST_F(SceneNodes, AddChildMovesANodeBetweenParentsKeepingTheOldOrder) {
    auto Old = MakeNode("old"), New = MakeNode("new");
    Old->AddChild(MakeNode("a"));
    const P3DNode B = Old->AddChild(MakeNode("b"));
    Old->AddChild(MakeNode("c"));
    B->AddChild(MakeNode("b1"));

    ASSERT_TRUE(New->AddChild(B));
    EXPECT_EQ(ChildNames(*Old), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ChildNames(*New), (std::vector<std::string>{"b"}));
    EXPECT_EQ(B->Parent, New.get());
    EXPECT_EQ(B->LastChildIndex(), 0);   // the subtree came along

    // A free node handed over as a raw pointer has no owner to take it from: refused.
    T3DNode Loose;
    EXPECT_FALSE(New->AddChild(&Loose));
    EXPECT_EQ(Loose.Parent, WorldSector);
}

TEST_F(SceneNodes, AddingASubtreeBelowANodeInASectorGivesTheWholeSubtreeThatSector) {
    auto S1 = MakeSector("s1"), S2 = MakeSector("s2");
    const P3DNode Holder1 = S1->AddChild(MakeNode("holder1"));
    const P3DNode Holder2 = S2->AddChild(MakeNode("holder2"));
    EXPECT_EQ(Holder1->Sector, S1.get());

    auto Sub = MakeNode("sub");
    const P3DNode Mid = Sub->AddChild(MakeNode("mid"));
    const P3DNode Leaf = Mid->AddChild(MakeNode("leaf"));
    const P3DNode SubRaw = Holder1->AddChild(std::move(Sub));
    for (const P3DNode N : {SubRaw, Mid, Leaf}) EXPECT_EQ(N->Sector, S1.get()) << Name(N);

    ASSERT_TRUE(Holder2->AddChild(Mid));   // re-parent part of it into the other sector
    EXPECT_EQ(Mid->Sector, S2.get());
    EXPECT_EQ(Leaf->Sector, S2.get());
    EXPECT_EQ(SubRaw->Sector, S1.get());

    // A scene (kind $31) is not a plain sector: its children take the scene's own Sector.
    auto Scene = MakeNode("scene", NK_Scene);
    Scene->Sector = S2.get();
    EXPECT_EQ(Scene->AddChild(MakeNode("top"))->Sector, S2.get());
}

TEST_F(SceneNodes, RemoveChildHandsBackAFreeNodeAndLeavesStrangersAlone) {
    auto P = MakeNode("p"), Other = MakeNode("other");
    P->AddChild(MakeNode("a"));
    const P3DNode B = P->AddChild(MakeNode("b"));
    P->AddChild(MakeNode("c"));
    const P3DNode X = Other->AddChild(MakeNode("x"));

    std::unique_ptr<T3DNode> Got = P->RemoveChild(B);
    ASSERT_EQ(Got.get(), B);
    EXPECT_EQ(B->Parent, WorldSector);
    EXPECT_EQ(ChildNames(*P), (std::vector<std::string>{"a", "c"}));

    // Not our child: nothing changes (it still belongs to its own parent).
    EXPECT_EQ(P->RemoveChild(X), nullptr);
    EXPECT_EQ(X->Parent, Other.get());
    EXPECT_EQ(Other->LastChildIndex(), 0);

    // Unlink gives ownership to the caller and leaves Parent for it to change.
    const P3DNode C = P->GetChild(1);
    std::unique_ptr<T3DNode> Unlinked = C->Unlink();
    EXPECT_EQ(Unlinked.get(), C);
    EXPECT_EQ(C->Parent, P.get());
    EXPECT_EQ(ChildNames(*P), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Got->Unlink(), nullptr);   // a free node is in nobody's list
}

TEST_F(SceneNodes, RefusesToMakeANodeAChildOfItsOwnDescendant) {
    auto Root = MakeNode("root");
    const P3DNode Mid = Root->AddChild(MakeNode("mid"));
    const P3DNode Leaf = Mid->AddChild(MakeNode("leaf"));

    struct TCase { const char* Name; P3DNode Target; P3DNode Node; };
    const TCase Cases[] = {
        {"itself", Mid, Mid},
        {"its parent", Leaf, Mid},
        {"its grandparent", Leaf, Root.get()},
    };
    for (const TCase& C : Cases) {
        Reports.clear();
        if (C.Node == Root.get()) {
            // The root is free: it comes as a unique_ptr and must stay with the caller when refused.
            EXPECT_EQ(C.Target->AddChild(std::move(Root)), nullptr) << C.Name;
            ASSERT_NE(Root, nullptr) << C.Name;
        } else {
            EXPECT_FALSE(C.Target->AddChild(C.Node)) << C.Name;
        }
        EXPECT_EQ(Reports.size(), 1u) << C.Name;
        EXPECT_EQ(Mid->Parent, Root.get()) << C.Name;
        EXPECT_EQ(Leaf->Parent, Mid) << C.Name;
        EXPECT_EQ(Root->LastChildIndex(), 0) << C.Name;
        EXPECT_EQ(Mid->LastChildIndex(), 0) << C.Name;
        EXPECT_EQ(Leaf->LastChildIndex(), -1) << C.Name;
    }
    Root->Updatematrices();   // would recurse forever if a loop had been made
    EXPECT_EQ(Leaf->ValidateID, 1u);
}

TEST_F(SceneNodes, RootNodeStopsBelowTheSectorAndSubtreeUseIsSeenAtAnyDepth) {
    auto S = MakeSector("s");
    const P3DNode A = S->AddChild(MakeNode("a"));
    const P3DNode B = A->AddChild(MakeNode("b"));
    const P3DNode C = B->AddChild(MakeNode("c"));
    EXPECT_EQ(C->GetRootNode(), A);
    EXPECT_EQ(A->GetRootNode(), A);
    auto Free = MakeNode("free");
    EXPECT_EQ(Free->GetRootNode(), Free.get());   // WorldSector is a sector too

    EXPECT_FALSE(A->SubtreeInUse());
    C->SetSimInUse(true);
    EXPECT_TRUE(A->SubtreeInUse());
    EXPECT_FALSE(S->AddChild(MakeNode("other"))->SubtreeInUse());
}

// ==================================================================================================
// World matrices
// ==================================================================================================

TEST_F(SceneNodes, WorldMatricesComposeThroughSeveralLevels) {
    auto S = MakeSector("s");
    S->LclMat = Placement(1.0f, {100, 0, 0});   // a sector's own placement never reaches its content
    const P3DNode A = S->AddChild(MakeNode("a"));
    const P3DNode B = A->AddChild(MakeNode("b"));
    const P3DNode C = B->AddChild(MakeNode("c"));
    A->LclMat = Placement(0.7f, {1, 2, 3});
    B->LclMat = Placement(-1.3f, {0, 5, 0}, 2.0f);
    C->LclMat = Placement(2.1f, {-4, 0, 1});
    C->LCnt = {0.5f, 1, -2};
    A->ValidateID = B->ValidateID = C->ValidateID = 0;
    A->Updatematrices();

    EXPECT_EQ(A->WrlMat, A->LclMat);   // directly under a sector: sector space is its space
    std::mt19937 Rng(7);
    std::uniform_real_distribution<float> U(-10, 10);
    for (int K = 0; K < 20; ++K) {
        const TA3f P{U(Rng), U(Rng), U(Rng)};
        TA3f Step, Want, Got;
        TransformVec3(Step, P, C->LclMat);
        TransformVec3(Step, Step, B->LclMat);
        TransformVec3(Want, Step, A->LclMat);
        TransformVec3(Got, P, C->WrlMat);
        ExpectVecNear(Got, Want, 1e-3f, "point " + std::to_string(K));
    }
    TA3f WantCnt;
    TransformVec3(WantCnt, C->LCnt, C->WrlMat);
    ExpectVecNear(C->WCnt, WantCnt, 1e-5f, "WCnt");
    for (int R = 0; R < 4; ++R)
        for (int Col = 0; Col < 3; ++Col)
            EXPECT_FLOAT_EQ(C->GLMat[size_t(R)][size_t(Col)], C->WrlMat[size_t(R)][size_t(Col)]);
    EXPECT_EQ(C->GLMat[3][3], 1.0f);
    for (const P3DNode N : {A, B, C}) EXPECT_EQ(N->ValidateID, 1u) << Name(N);

    // Re-parented straight under the sector, C's world matrix becomes its local one.
    ASSERT_TRUE(S->AddChild(C));
    C->Updatematrices();
    EXPECT_EQ(C->WrlMat, C->LclMat);
}

TEST_F(SceneNodes, SectorSpaceGeometryKeepsAnIdentityGLMatrix) {
    auto S = MakeSector("s");
    const P3DNode A = S->AddChild(MakeNode("a"));
    const P3DNode B = A->AddChild(MakeNode("b", NK_Geometry));
    A->LclMat = Placement(0.4f, {3, 0, 0});
    B->LclMat = Placement(0.9f, {0, 1, 0});
    B->LCnt = {1, 2, 3};
    B->ObjFlag |= OF_SectorSpace;
    A->Updatematrices();
    EXPECT_EQ(B->GLMat, IdentityMat4x4);
    EXPECT_EQ(B->WCnt, B->LCnt);
    EXPECT_NE(B->WrlMat, B->LclMat);   // the world matrix itself is still computed
}

// ==================================================================================================
// Instance groups
// ==================================================================================================

TEST_F(SceneNodes, AddInstanceJoinsTheMastersGroupAndCopiesTheSharedBits) {
    auto M = MakeNode("m");
    M->NodeFlag |= 0x0C01F000 | NF_InScene;
    M->ObjFlag = 0xAB000123;
    auto I1 = M->CreateInstance();
    auto I2 = std::make_unique<T3DNode>();
    I2->ObjFlag = 0x11FFFFFF;
    I1->AddInstance(I2.get());   // called on an instance: it still joins the master

    EXPECT_EQ(Name(I1.get()), "m");
    EXPECT_EQ(M->Instances(), 1);
    EXPECT_EQ(I2->InstanceOf, M.get());
    EXPECT_TRUE(M->NodeFlag & NF_Instanced);
    EXPECT_EQ(I2->NodeFlag & ~NK_KindMask, 0x0C01F000u | NF_Instanced);   // not the in-scene bit
    EXPECT_EQ(I2->ObjFlag, 0xABFFFFFFu);

    // A node that already belongs to a group cannot join another one.
    auto Other = MakeNode("other");
    Other->AddInstance(I2.get());
    EXPECT_EQ(I2->InstanceOf, M.get());
    EXPECT_EQ(Other->Instances(), -1);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].rfind("Error|Error adding instance: ", 0), 0u);
    char Master[40];   // the refusing master's address in full-width hex, then its count
    std::snprintf(Master, sizeof Master, "%0*" PRIXPTR ", -1", int(sizeof(void*) * 2), uintptr_t(Other.get()));
    EXPECT_EQ(Reports[0], std::string("Error|Error adding instance: ") + Master);

    M->RemoveInstance(I2.get());
    M->RemoveInstance(I1.get());
    EXPECT_FALSE(M->NodeFlag & NF_Instanced);   // the last instance left
}

TEST_F(SceneNodes, InstanceCompileScalesTheMastersBoundsAndSharesItsPhysics) {
    auto M = MakeNode("m");
    M->CBExt = {2, 4, 6};
    M->RExt = 10;
    M->CScl = 2;
    M->LCnt = {1, 0, 0};
    M->ObjFlag = 0x5000 | OF_Compiled;
    M->PhysData = std::make_shared<int>(42);
    M->PhysObj = std::make_unique<TCountingController>();
    auto I = M->CreateInstance();
    I->CScl = 3;
    I->ObjFlag = 0x8;
    I->WrlMat = Placement(0, {0, 0, 5});
    I->Compile();

    ExpectVecNear(I->CBExt, {3, 6, 9}, 1e-6f, "CBExt");
    EXPECT_FLOAT_EQ(I->RExt, 15);
    ExpectVecNear(I->WCnt, {1, 0, 5}, 1e-6f, "WCnt");
    EXPECT_EQ(I->PhysData, M->PhysData);
    ASSERT_NE(I->PhysObj, nullptr);
    EXPECT_NE(I->PhysObj.get(), M->PhysObj.get());
    EXPECT_EQ(I->PhysObj->CObj, I.get());
    EXPECT_EQ(I->ObjFlag, 0x5000u | 0x8u | OF_Compiled);

    I->Decompile();   // an instance lets go of the master's physics block, the master keeps it
    EXPECT_EQ(I->PhysData, nullptr);
    EXPECT_EQ(*std::static_pointer_cast<int>(M->PhysData), 42);
}

TEST_F(SceneNodes, CompilingAnInstanceOfAnUncompiledMasterMakesItTheMaster) {
    auto M = MakeNode("m");
    auto I = M->CreateInstance();
    I->Compile();
    EXPECT_EQ(I->InstanceOf, I.get());
    EXPECT_EQ(M->InstanceOf, I.get());
    EXPECT_TRUE(I->ObjFlag & OF_Compiled);
    EXPECT_FALSE(M->ObjFlag & OF_Compiled);
    ASSERT_EQ(I->Instances(), 0);
    EXPECT_EQ(I->GetInstance(0), M.get());
    EXPECT_EQ(M->Instances(), -1);
    EXPECT_FALSE(I->ThreadLock.load());
    EXPECT_FALSE(M->ThreadLock.load());
}

TEST_F(SceneNodes, DecompilingAMasterHandsTheGroupToItsLastCompiledInstance) {
    auto M = MakeNode("m");
    M->Compile();
    auto I0 = M->CreateInstance(), I1 = M->CreateInstance(), I2 = M->CreateInstance();
    I0->Compile();
    I1->Compile();
    M->Decompile();
    EXPECT_EQ(I1->InstanceOf, I1.get());
    for (const P3DNode N : {M.get(), I0.get(), I2.get()}) EXPECT_EQ(N->InstanceOf, I1.get()) << Name(N);
    EXPECT_EQ(I1->Instances(), 2);
    EXPECT_FALSE(M->ObjFlag & OF_Compiled);

    // Without a compiled instance the master simply releases.
    auto Solo = MakeNode("solo");
    Solo->Compile();
    auto SoloI = Solo->CreateInstance();
    Solo->Decompile();
    EXPECT_EQ(SoloI->InstanceOf, Solo.get());
    EXPECT_FALSE(Solo->ObjFlag & OF_Compiled);
}

TEST_F(SceneNodes, RemoveInstancingMakesAnInstanceStandAlone) {
    auto M = MakeNode("m");
    M->PhysObj = std::make_unique<TCountingController>();
    M->Compile();
    auto I = M->CreateInstance();
    I->RemoveInstancing();
    EXPECT_EQ(I->InstanceOf, I.get());
    EXPECT_EQ(M->Instances(), -1);
    EXPECT_FALSE(M->NodeFlag & NF_Instanced);
    EXPECT_FALSE(I->NodeFlag & NF_Instanced);
    ASSERT_NE(I->PhysObj, nullptr);   // compiled on the way out
    EXPECT_EQ(I->PhysObj->InstanceOf, I->PhysObj.get());
    M->RemoveInstancing();   // a master is left alone
    EXPECT_EQ(M->InstanceOf, M.get());
}

// A level's pieces each have thousands of instances, freed in an order unrelated to the one they
// were made in (room by room); each leaving member finds its own place in the list. Members leave
// in a shuffled order, the master itself leaves half-way (its heir takes the list over) and a
// compiled member takes the master role by compiling: after every step the master's list holds
// exactly the members left, each once, each pointing at that master.
TEST_F(SceneNodes, MembersLeavingInAnyOrderKeepTheGroupListExact) {
    for (const uint32_t Seed : {1u, 7u, 42u, 1234u}) {
        SCOPED_TRACE(Seed);
        std::mt19937 Rng(Seed);
        auto First = MakeNode("m");
        std::vector<std::unique_ptr<T3DNode>> Members;
        for (int I = 0; I < 300; ++I) Members.push_back(First->CreateInstance());
        Members.push_back(std::move(First));   // the master leaves somewhere in the shuffle too
        std::shuffle(Members.begin(), Members.end(), Rng);
        auto Check = [&](size_t Left) {
            ASSERT_FALSE(Members.empty());
            const P3DNode M = Members[0]->InstanceOf;
            std::vector<P3DNode> Expected, Listed(M->InstanceList().begin(), M->InstanceList().end());
            for (size_t I = 0; I < Left; ++I) {
                EXPECT_EQ(Members[I]->InstanceOf, M);
                if (Members[I].get() != M) Expected.push_back(Members[I].get());
            }
            std::sort(Expected.begin(), Expected.end());
            std::sort(Listed.begin(), Listed.end());
            ASSERT_EQ(Listed, Expected);
            EXPECT_EQ(bool(M->NodeFlag & NF_Instanced), !Listed.empty());
        };
        // Members go from the back of the shuffled list; a third of the way in, a member that is
        // no master compiles while the master is uncompiled and takes the group over.
        for (size_t Left = Members.size(); Left-- > 1;) {
            Members[Left].reset();
            Members.pop_back();
            if (Left == 200) {
                const P3DNode M = Members[0]->InstanceOf;
                for (auto& N : Members)
                    if (N.get() != M) {
                        N->Compile();
                        EXPECT_EQ(N->InstanceOf, N.get());
                        break;
                    }
            }
            Check(Left);
            if (HasFailure()) return;
        }
        EXPECT_EQ(Members[0]->InstanceOf, Members[0].get());
        EXPECT_EQ(Members[0]->Instances(), -1);
    }
}

// ==================================================================================================
// Deletion
// ==================================================================================================

TEST_F(SceneNodes, DeletingAMasterPicksTheLastCompiledInstanceElseTheLastOne) {
    struct TCase { const char* Name; std::vector<bool> Compiled; int Heir; std::vector<int> Followers; };
    const TCase Cases[] = {
        {"only the first compiled", {true, false}, 0, {1}},
        {"none compiled", {false, false, false}, 2, {0, 1}},
        {"the first two compiled", {true, true, false}, 1, {0, 2}},
    };
    for (const TCase& C : Cases) {
        auto Holder = MakeNode("holder");
        const P3DNode M = Holder->AddChild(MakeNode("m"));
        M->Compile();
        M->PhysObj = std::make_unique<TCountingController>();
        std::vector<std::unique_ptr<T3DNode>> Inst;
        for (size_t K = 0; K < C.Compiled.size(); ++K) {
            Inst.push_back(M->CreateInstance());
            Inst.back()->PhysObj = std::make_unique<TCountingController>();
            Inst.back()->PhysObj->InstanceOf = M->PhysObj.get();
            if (C.Compiled[K]) Inst.back()->Compile();
        }
        M->Delete();   // freed at once: not in a scene (ASan sees any later use of it)

        const P3DNode Heir = Inst[size_t(C.Heir)].get();
        EXPECT_EQ(Heir->InstanceOf, Heir) << C.Name;
        EXPECT_EQ(Holder->LastChildIndex(), -1) << C.Name;
        ASSERT_EQ(Heir->Instances() + 1, int(C.Followers.size())) << C.Name;
        for (size_t K = 0; K < C.Followers.size(); ++K) {
            const P3DNode F = Inst[size_t(C.Followers[K])].get();
            EXPECT_EQ(Heir->GetInstance(int32_t(K)), F) << C.Name << " follower " << K;
            EXPECT_EQ(F->InstanceOf, Heir) << C.Name;
            EXPECT_EQ(F->PhysObj->InstanceOf, Heir->PhysObj.get()) << C.Name;
        }
        EXPECT_EQ(Heir->PhysObj->InstanceOf, Heir->PhysObj.get()) << C.Name;
        EXPECT_EQ(bool(Heir->NodeFlag & NF_Instanced), !C.Followers.empty()) << C.Name;
        // An heir that was not compiled takes the group over uncompiled, to be compiled later.
        EXPECT_EQ(bool(Heir->ObjFlag & OF_Compiled), bool(C.Compiled[size_t(C.Heir)])) << C.Name;
        EXPECT_FALSE(Heir->ThreadLock.load()) << C.Name;
    }
}

TEST_F(SceneNodes, DeletingTheOnlyInstanceEmptiesTheMastersList) {
    auto Holder = MakeNode("holder");
    auto M = MakeNode("m");
    M->Compile();
    const P3DNode I = Holder->AddChild(M->CreateInstance());
    I->Compile();
    I->Delete();
    EXPECT_EQ(M->Instances(), -1);
    EXPECT_FALSE(M->NodeFlag & NF_Instanced);
    EXPECT_TRUE(M->ObjFlag & OF_Compiled);
    EXPECT_FALSE(M->ThreadLock.load());
}

TEST_F(SceneNodes, DeletingInASceneQueuesEveryNodeOfTheSubtreeChildrenFirst) {
    TScene S;
    const P3DNode Top = S.AddChild(MakeNode("top"));
    const P3DNode A = Top->AddChild(MakeNode("a"));
    A->AddChild(MakeNode("a1"));
    Top->AddChild(MakeNode("b"));
    auto Mark = [](T3DNode& N, auto& Self) -> void {
        N.NodeFlag |= NF_InScene;
        for (const auto& C : N.ChildList()) Self(*C, Self);
    };
    Mark(*Top, Mark);

    Top->Delete();
    std::vector<std::string> Order;
    for (const auto& R : S.RemNode) {
        const auto& N = R.Owned;
        ASSERT_NE(N, nullptr);
        EXPECT_EQ(R.Mode, RM_Free);
        EXPECT_EQ(N->Sector, WorldSector);   // already out of the scene
        Order.push_back(Name(N.get()));
        EXPECT_EQ(N->LastChildIndex(), -1) << Name(N.get());   // each node stands alone in the queue
        EXPECT_EQ(N->ValidateID, 1u);
    }
    EXPECT_EQ(Order, (std::vector<std::string>{"a1", "a", "b", "top"}));
    EXPECT_EQ(S.LastChildIndex(), -1);

    // DF_FreeNow frees at once even in a scene.
    const P3DNode Gone = S.AddChild(MakeNode("gone"));
    Gone->NodeFlag |= NF_InScene;
    Gone->Delete(DF_FreeNow);
    EXPECT_EQ(S.PendingRemovals(), 4u);
}

TEST_F(SceneNodes, AQueuedInstanceOutlivesItsFormerMaster) {
    TScene S;
    const P3DNode M = S.AddChild(MakeNode("m"));
    M->Compile();
    const P3DNode I = S.AddChild(M->CreateInstance());
    I->Compile();
    I->NodeFlag |= NF_InScene;
    I->Delete();               // waits in the scene's queue
    ASSERT_EQ(S.PendingRemovals(), 1u);
    EXPECT_EQ(I->InstanceOf, I);
    M->Delete(DF_FreeNow);     // the master goes first
    S.RemNode.clear();         // freeing the instance must not reach back to it (ASan)
}

TEST_F(SceneNodes, DeletingAFreeNodeNeedsItsOwner) {
    auto Free = MakeNode("free");
    Free->Delete();   // its owner holds it: nothing may happen
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0], "Error|Error on delete node: free");

    auto Child = Free->AddChild(MakeNode("child"));
    Child->AddChild(MakeNode("grandchild"));
    T3DNode::DeleteNode(std::move(Free), 0);   // the owner's way: the whole subtree goes now
}

TEST_F(SceneNodes, DestroyingAGroupMemberDirectlyLeavesNoDanglingLinks) {
    auto M = MakeNode("m");
    M->PhysObj = std::make_unique<TCountingController>();
    M->PhysData = std::make_shared<int>(5);
    M->Compile();
    auto I0 = M->CreateInstance();
    auto I1 = M->CreateInstance();
    I0->Compile();
    I1->Compile();
    I0.reset();   // an instance goes: the master forgets it
    EXPECT_EQ(M->Instances(), 0);
    M.reset();    // the master goes: the remaining instance takes the group over
    EXPECT_EQ(I1->InstanceOf, I1.get());
    EXPECT_EQ(I1->Instances(), -1);
    EXPECT_EQ(I1->PhysObj->InstanceOf, I1->PhysObj.get());
    EXPECT_EQ(*std::static_pointer_cast<int>(I1->PhysData), 5);   // still alive for the survivor
}

TEST_F(SceneNodes, ObjectLibraryRegistrationIsReleasedOnce) {
    static std::vector<P3DNode> Released;
    Released.clear();
    ReleaseLibMasterProc = [](P3DNode N) { Released.push_back(N); };
    auto Holder = MakeNode("holder");
    const P3DNode M = Holder->AddChild(MakeNode("m"));
    M->NodeFlag |= NF_LibMaster;
    M->Compile();
    auto I = M->CreateInstance();
    M->Delete();   // hands over: the registration goes with the old master
    ASSERT_EQ(Released.size(), 1u);
    EXPECT_EQ(Released[0], M);
    I.reset();     // the heir took the bit along with the other shared bits; its end releases it
    EXPECT_EQ(Released.size(), 2u);
    ReleaseLibMasterProc = nullptr;
}

// Counts its records alive, so a leak or a second free shows as a wrong count (and ASan sees both).
class TCountedExt : public TNodeExt {
public:
    TCountedExt() { ++Alive; }
    ~TCountedExt() override { --Alive; }
    static inline int Alive = 0;
};

TEST_F(SceneNodes, TheExtensionRecordIsFreedOnceWithWhicheverMemberIsMasterLast) {
    TCountedExt::Alive = 0;
    {   // deleted with its node, in a scene and outside one
        TScene S;
        const P3DNode N = S.AddChild(MakeNode("n"));
        N->ExtData = std::make_unique<TCountedExt>();
        N->NodeFlag |= NF_InScene;
        N->Delete();                // queued: the record lives as long as the node
        EXPECT_EQ(TCountedExt::Alive, 1);
        S.RemNode.clear();
        EXPECT_EQ(TCountedExt::Alive, 0);
        auto Free = MakeNode("free");
        Free->ExtData = std::make_unique<TCountedExt>();
        Free.reset();
        EXPECT_EQ(TCountedExt::Alive, 0);
    }
    {   // a deleted master hands it to its heir, which frees it when it goes
        auto Holder = MakeNode("holder");
        const P3DNode M = Holder->AddChild(MakeNode("m"));
        M->Compile();
        const P3DNode I = Holder->AddChild(M->CreateInstance());
        I->Compile();
        auto* Ext = new TCountedExt;
        M->ExtData.reset(Ext);
        M->Delete(DF_FreeNow);
        EXPECT_EQ(I->ExtData.get(), Ext);
        EXPECT_EQ(TCountedExt::Alive, 1);
        I->Delete(DF_FreeNow);
        EXPECT_EQ(TCountedExt::Alive, 0);
    }
    {   // the same when the master is destroyed outright, and an heir with a record of its own keeps it
        auto M = MakeNode("m");
        auto I0 = M->CreateInstance();
        M->ExtData = std::make_unique<TCountedExt>();
        I0->ExtData = std::make_unique<TCountedExt>();
        auto* Own = I0->ExtData.get();
        M.reset();
        EXPECT_EQ(I0->ExtData.get(), Own);
        EXPECT_EQ(TCountedExt::Alive, 1);
        auto N = MakeNode("n");
        auto I1 = N->CreateInstance();
        auto* Ext = new TCountedExt;
        N->ExtData.reset(Ext);
        N.reset();
        EXPECT_EQ(I1->ExtData.get(), Ext);
        EXPECT_EQ(TCountedExt::Alive, 2);
    }
    EXPECT_EQ(TCountedExt::Alive, 0);
}

TEST_F(SceneNodes, ReplaceChildPutsTheNewNodeInTheOldOnesPlace) {
    TScene S;
    const P3DNode Parent = S.AddChild(MakeNode("parent"));
    Parent->AddChild(MakeNode("a"));
    const P3DNode B = Parent->AddChild(MakeNode("b"));
    Parent->AddChild(MakeNode("c"));
    auto Stranger = MakeNode("stranger");
    EXPECT_EQ(Parent->ReplaceChild(Stranger.get(), MakeNode("x")), nullptr);   // not a child
    std::unique_ptr<T3DNode> Old = Parent->ReplaceChild(B, MakeNode("new"));
    ASSERT_EQ(Old.get(), B);
    EXPECT_EQ(Old->Parent, WorldSector);
    EXPECT_EQ(ChildNames(*Parent), (std::vector<std::string>{"a", "new", "c"}));
    EXPECT_EQ(Parent->GetChild(1)->Parent, Parent);
    EXPECT_EQ(Parent->GetChild(1)->Sector, Parent->Sector);
    // A node that is not free, or an ancestor, is refused and nothing moves.
    auto Held = MakeNode("held");
    const P3DNode Kid = Held->AddChild(MakeNode("kid"));
    std::unique_ptr<T3DNode> Borrowed(Kid);
    EXPECT_EQ(Parent->ReplaceChild(Parent->GetChild(0), std::move(Borrowed)), nullptr);
    (void)Borrowed.release();   // still Held's
    EXPECT_EQ(ChildNames(*Parent), (std::vector<std::string>{"a", "new", "c"}));
}

TEST_F(SceneNodes, GroupLockExcludesOtherThreads) {
    T3DNode M;
    int Counter = 0;
    auto Work = [&] {
        for (int K = 0; K < 20000; ++K) {
            M.AcquireLock();
            Counter = Counter + 1;
            M.ReleaseLock();
        }
    };
    std::thread A(Work), B(Work);
    A.join();
    B.join();
    EXPECT_EQ(Counter, 40000);
}

}  // namespace
