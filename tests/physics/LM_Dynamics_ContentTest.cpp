// Rigid bodies through content files: a box body and its floor written by the content writer and
// read back give the same body, which falls and rests on the floor read from the same file; bodies
// with bad values are refused with the node and the file named and their nodes read without one;
// working links are written back as the points they were authored as; the reader's class hook
// makes the top body of an object only.
#include "physics/LM_Dynamics_Content.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "physics/LM_Dynamics_Game.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class DynamicsContent : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCaught();
        InitialisePhysics();
    }
    void TearDown() override { FinalisePhysics(); }

    // A floor (a collision mesh of 4 x 4 cells of 100 at y = 0) and a box of half side 20 with a
    // body, its centre at height 100. Written with X.
    std::vector<uint8_t> BoxFile(TLMCExporter& X) {
        TScene Src;
        auto Floor = MakeSoupMesh(FloorSoup(4, 100));
        Floor->Name = StrToCStr("Floor");
        Floor->ObjFlag |= OF_CollisionMesh;
        auto Box = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
        Box->Name = StrToCStr("Box");
        Box->LclMat[3] = Box->WrlMat[3] = {0, 100, 0};
        auto Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = CubeTetra(16);
        Body->IMass = 0.5f;
        Body->Friction = 0.6f;
        Body->PrtMass = {1, 0.9f, 0.8f, 0.7f};
        const PTetraRBD B = TTetraRBD::Attach(Box.get(), std::move(Body));
        EXPECT_TRUE(B->SetColSpheres(Spheres));
        std::vector<P3DNode> Added{Src.AddChild(std::move(Floor)), Src.AddChild(std::move(Box))};
        Src.AppendContent(Added);
        return WriteOut(Src, X);
    }
    // Reads Bytes as Name; the top-level node called What, or null.
    T3DNode* Read(const std::vector<uint8_t>& Bytes, TScene& Dst, const char* Name, const char* What, bool& Ok,
                  bool NoNodeChunks = false) {
        TLMCReader R;
        R.FileName = Name;
        R.NoNodeChunks = NoNodeChunks;
        std::vector<P3DNode> Top;
        Ok = ReadInto(Bytes, Dst, R, &Top);
        EXPECT_TRUE(R.LastError.empty()) << R.LastError;
        for (P3DNode N : Top)
            if (CStrToPChar(N->Name) == What) return N;
        return nullptr;
    }

    const std::vector<TSphere> Spheres = BoxSpheres(20, 5);
};

TEST_F(DynamicsContent, ABoxBodyReadsBackTheSameAndRestsOnTheFloorFromTheSameFile) {
    TLMCExporter X;
    const std::vector<uint8_t> Bytes = BoxFile(X);
    TScene Dst;
    bool Ok = false;
    T3DNode* Box = Read(Bytes, Dst, "boxes.lmc", "Box", Ok);
    ASSERT_TRUE(Ok);
    ASSERT_NE(Box, nullptr);
    auto* B = dynamic_cast<TTetraRBD*>(Box->PhysObj.get());
    ASSERT_NE(B, nullptr) << (Caught.empty() ? "" : Caught.back().Text);
    EXPECT_EQ(B->CObj, Box);
    EXPECT_EQ(B->IDPoint, CubeTetra(16));
    EXPECT_FLOAT_EQ(B->IMass, 0.5f);
    EXPECT_FLOAT_EQ(B->Volume, 0.5f);
    EXPECT_FLOAT_EQ(B->Friction, 0.6f);
    EXPECT_EQ(B->PrtMass, (TA4f{1, 0.9f, 0.8f, 0.7f}));
    EXPECT_EQ(B->PCFlags & PCF_RigidBody, uint32_t(PCF_RigidBody));
    ASSERT_NE(B->ColSp, nullptr);
    ASSERT_EQ(B->ColSp->size(), Spheres.size());
    for (size_t I = 0; I < Spheres.size(); ++I) {
        EXPECT_EQ((*B->ColSp)[I].Cnt, Spheres[I].Cnt) << "sphere " << I;
        EXPECT_EQ((*B->ColSp)[I].Rds, Spheres[I].Rds) << "sphere " << I;
    }
    // Placed where the box was written.
    EXPECT_NEAR(B->OutMat[3][1], 100, 1e-3f);
    // Written again, the file is the same to the byte.
    TLMCExporter X2;
    EXPECT_EQ(WriteOut(Dst, X2), Bytes);

    // The floor from the file: a collision mesh with its faces. The body falls onto it and rests.
    T3DNode* FloorNode = nullptr;
    for (const auto& C : Dst.ChildList())
        if (CStrToPChar(C->Name) == "Floor") FloorNode = C.get();
    auto* Floor = dynamic_cast<TMesh*>(FloorNode);
    ASSERT_NE(Floor, nullptr);
    TDynamicsEnv Env;
    Env.UpdateParams();
    ASSERT_TRUE(B->Initialise(Env));
    TCollisionSolver Solver;
    int32_t SleptAt = -1;
    for (int32_t Step = 1; Step <= 2000 && SleptAt < 0; ++Step) {
        B->Integrate(Step);
        B->UpdateBounds();
        Solver.SolveRBEGCols2(*B, *Floor);
        B->PrvMat = B->OutMat;
        if (B->RestCount < 2) B->EndStaticStep();
        else B->SolveContacts();
        if (B->PCState & PS_Asleep) SleptAt = Step;
    }
    EXPECT_GE(SleptAt, 0) << "never fell asleep";
    // The lowest sphere touches the floor: the box's centre rests 20 above it.
    EXPECT_NEAR(B->OutMat[3][1], 20, 0.5f);
}

TEST_F(DynamicsContent, BodiesWithBadValuesAreRefusedAndTheirNodesReadWithoutOne) {
    struct TCase {
        const char* Name;
        void (*Spoil)(TRigidBodyRecord&);
        const char* Why;
    };
    const TCase Cases[] = {
        {"zero mass", [](TRigidBodyRecord& R) { R.IMass = 0; }, "zero, negative or unknown mass"},
        {"negative mass", [](TRigidBodyRecord& R) { R.IMass = -1; }, "zero, negative or unknown mass"},
        {"513 spheres", [](TRigidBodyRecord& R) { R.ColSp.assign(513, R.ColSp.front()); }, "513 collision spheres (at most 512)"},
        {"NaN point", [](TRigidBodyRecord& R) { R.IDPoint[2][1] = std::nanf(""); }, "points that are not numbers"},
        {"flat", [](TRigidBodyRecord& R) { R.IDPoint[3] = R.IDPoint[0]; }, "a flat tetrahedron"},
        {"sphere radius 0", [](TRigidBodyRecord& R) { R.ColSp[3].fill(0); }, "positive radius"},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        ClearCaught();
        TLMCExporter X;
        X.WritePhysicsChunk = [&K](TLMCExporter& W, T3DNode& N) {
            TRigidBodyRecord R = RecordFromBody(static_cast<const TTetraRBD&>(*N.PhysObj), N);
            K.Spoil(R);
            W.StartChunk(CID_RigidBody);
            W.WriteTetraRBD(R);
            W.EndChunk();
        };
        const std::vector<uint8_t> Bytes = BoxFile(X);
        TScene Dst;
        bool Ok = false;
        T3DNode* Box = Read(Bytes, Dst, "bad.lmc", "Box", Ok);
        EXPECT_TRUE(Ok) << "the rest of the file is read";
        ASSERT_NE(Box, nullptr);
        EXPECT_EQ(Box->PhysObj, nullptr);
        EXPECT_TRUE(CaughtContains("Rigid body of Box in bad.lmc refused: ")) << (Caught.empty() ? "" : Caught.back().Text);
        EXPECT_TRUE(CaughtContains(K.Why)) << (Caught.empty() ? "" : Caught.back().Text);
    }
}

TEST_F(DynamicsContent, WithoutThePhysicsModuleOrWithNoNodeChunksNoBodyIsRead) {
    TLMCExporter X;
    const std::vector<uint8_t> With = BoxFile(X);
    FinalisePhysics();
    TLMCExporter X2;
    const std::vector<uint8_t> Without = BoxFile(X2);
    EXPECT_LT(Without.size(), With.size());
    TScene Dst;
    bool Ok = false;
    T3DNode* Box = Read(With, Dst, "boxes.lmc", "Box", Ok);
    ASSERT_TRUE(Ok);
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->PhysObj, nullptr) << "the chunk is skipped whole";
    InitialisePhysics();
    // A reader told to leave out the node sub-chunks makes no body either.
    TScene Dst2;
    Box = Read(With, Dst2, "boxes.lmc", "Box", Ok, true);
    ASSERT_TRUE(Ok);
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->PhysObj, nullptr) << "NoNodeChunks";
    EXPECT_TRUE(Caught.empty());
}

TEST_F(DynamicsContent, WorkingLinksAreWrittenAsTheirAuthoredPoints) {
    T3DNode Anchor;
    auto Node = std::make_unique<T3DNode>();
    Node->LclMat[3] = Node->WrlMat[3] = {5, 6, 7};
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(10);
    const PTetraRBD B = TTetraRBD::Attach(Node.get(), std::move(Body));
    TTetraRBD Other;
    Other.IDPoint = CubeTetra(4);
    // Weights (0.5, 0.5, 0, 0) name the middle of points 0 and 1; (0, 0, 1, 0) point 2 of Other.
    TRBLink ToBody;
    ToBody.Flags = LF_Body;
    ToBody.LCs = {0.5f, 0.5f, 0, 0};
    ToBody.RCs = {0, 0, 1, 0};
    ToBody.RBody = &Other;
    TRBLink ToNode;
    ToNode.Flags = LF_Slider;
    ToNode.LCs = {0, 0, 0, 1};
    ToNode.RCs = {1, 2, 3, 0};
    ToNode.RNode = &Anchor;
    ToNode.Axs = {0, 1, 0};
    B->Link = {ToBody, ToNode};
    struct TCase {
        bool Working;
        TA3f L0, R0, L1, R1;
    };
    const TCase Cases[] = {
        {false, {0.5f, 0.5f, 0}, {0, 0, 1}, {0, 0, 0}, {1, 2, 3}},                       // as authored
        {true, {0, 0, 10}, {-4 - 5, 4 - 6, -4 - 7}, {10, -10, -10}, {1 - 5, 2 - 6, 3 - 7}},   // turned back
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Working);
        B->PCState = K.Working ? uint32_t(PS_Initialised) : 0u;
        const TRigidBodyRecord R = RecordFromBody(*B, *Node);
        ASSERT_EQ(R.Links.size(), 2u);
        EXPECT_EQ(R.Links[0].LCs, K.L0);
        EXPECT_EQ(R.Links[0].RCs, K.R0);
        EXPECT_EQ(R.Links[1].LCs, K.L1);
        EXPECT_EQ(R.Links[1].RCs, K.R1);
        EXPECT_EQ(R.Links[1].Axs, (TA3f{0, 1, 0}));
    }
}

TEST_F(DynamicsContent, TheReadersClassHookMakesTheTopBodyOfAnObjectOnly) {
    // Root (no body) > Door (body) > Knob (body), and a lone box with a body at the top level.
    TScene Src;
    auto WithBody = [this](const char* Name) {
        auto N = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
        N->Name = StrToCStr(Name);
        auto Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = CubeTetra(16);
        EXPECT_TRUE(TTetraRBD::Attach(N.get(), std::move(Body))->SetColSpheres(Spheres));
        return N;
    };
    auto Root = std::make_unique<T3DNode>();
    Root->Name = StrToCStr("Root");
    auto Door = WithBody("Door");
    Door->AddChild(WithBody("Knob"));
    Root->AddChild(std::move(Door));
    std::vector<P3DNode> Added{Src.AddChild(std::move(Root)), Src.AddChild(WithBody("Lone"))};
    Src.AppendContent(Added);
    TLMCExporter X;
    const std::vector<uint8_t> Bytes = WriteOut(Src, X);

    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<TPhysicsController>()> Hook;
        bool DoorClass;
    };
    const TCase Cases[] = {
        {"no hook", nullptr, false},
        {"door class", NewDoorBody, true},
        {"a hook that makes no body", [] { return std::unique_ptr<TPhysicsController>(); }, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TScene Dst;
        TLMCReader R;
        R.GetRBDClass = C.Hook;
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Bytes, Dst, R, &Top)) << R.LastError;
        P3DNode ReadRoot = nullptr, Lone = nullptr;
        for (P3DNode N : Top) {
            if (CStrToPChar(N->Name) == std::string("Root")) ReadRoot = N;
            if (CStrToPChar(N->Name) == std::string("Lone")) Lone = N;
        }
        ASSERT_TRUE(ReadRoot && Lone);
        ASSERT_EQ(ReadRoot->LastChildIndex(), 0);
        const P3DNode ReadDoor = ReadRoot->GetChild(0);
        ASSERT_EQ(ReadDoor->LastChildIndex(), 0);
        const P3DNode Knob = ReadDoor->GetChild(0);
        for (P3DNode N : {ReadDoor, Knob, Lone}) ASSERT_NE(dynamic_cast<TTetraRBD*>(N->PhysObj.get()), nullptr);
        EXPECT_EQ(dynamic_cast<TRBDDoor*>(ReadDoor->PhysObj.get()) != nullptr, C.DoorClass);
        EXPECT_EQ(dynamic_cast<TRBDDoor*>(Lone->PhysObj.get()) != nullptr, C.DoorClass);
        EXPECT_EQ(dynamic_cast<TRBDDoor*>(Knob->PhysObj.get()), nullptr) << "a body below a body keeps the plain class";
        // The record is the same whatever the class.
        EXPECT_EQ(static_cast<TTetraRBD*>(ReadDoor->PhysObj.get())->IDPoint, CubeTetra(16));
    }
    EXPECT_TRUE(Caught.empty());
}

}  // namespace
