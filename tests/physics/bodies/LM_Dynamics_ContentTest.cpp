// Rigid bodies through content files: a box body and its floor written by the content writer and
// read back give the same body, which falls and rests on the floor read from the same file; bodies
// with bad values are refused with the node and the file named and their nodes read without one;
// working links are written back as the points they were authored as; the reader's class hook
// makes the top body of an object only; bodies read into a scene the simulation runs (stepped by the
// thread's own pass) fall when placed in the air, rest, and wake when a moving body hits them.
#include "physics/bodies/LM_Dynamics_Content.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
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

// ==================================================================================================
// Content bodies in a running simulation
// ==================================================================================================

// Game time moves only while the thread waits for it: each pass runs one step.
struct TPassClock : TSimClock {
    uint32_t GameTime() override { return Now; }
    void Sleep(uint32_t Ms) override { Now += Ms; }
    bool Paused() override { return false; }
    uint32_t Now = 1000;
};

// A scene with its simulation, stepped pass by pass as the simulation thread does; content is read
// into it through the content reader, so it joins the simulation through the scene's append hooks.
class ContentInSimulation : public DynamicsContent {
protected:
    ContentInSimulation() : Thread(Clock) {}
    void SetUp() override {
        DynamicsContent::SetUp();
        Sim = &Thread.AddSceneSimulation(Scene);
    }
    // A file with a floor (8 x 8 cells of 100 at y = 0) and boxes of half side 20 with bodies, named
    // "Box0", "Box1", ... at Places, written by the content writer.
    std::vector<uint8_t> BoxesFile(const std::vector<TA3f>& Places) {
        TScene Src;
        auto Floor = MakeSoupMesh(FloorSoup(8, 100));
        Floor->Name = StrToCStr("Floor");
        Floor->ObjFlag |= OF_CollisionMesh;
        std::vector<P3DNode> Added{Src.AddChild(std::move(Floor))};
        for (size_t I = 0; I < Places.size(); ++I) {
            auto Box = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
            Box->Name = StrToCStr(("Box" + std::to_string(I)).c_str());
            Box->LclMat[3] = Box->WrlMat[3] = Places[I];
            auto Body = std::make_unique<TTetraRBD>();
            Body->IDPoint = CubeTetra(16);
            EXPECT_TRUE(TTetraRBD::Attach(Box.get(), std::move(Body))->SetColSpheres(Spheres));
            Added.push_back(Src.AddChild(std::move(Box)));
        }
        Src.AppendContent(Added);
        TLMCExporter X;
        return WriteOut(Src, X);
    }
    // The bodies of the boxes read from Bytes, in file order.
    std::vector<PTetraRBD> ReadBoxes(const std::vector<uint8_t>& Bytes) {
        TLMCReader R;
        R.FileName = "boxes.lmc";
        std::vector<P3DNode> Top;
        EXPECT_TRUE(ReadInto(Bytes, Scene, R, &Top)) << R.LastError;
        std::vector<PTetraRBD> Out;
        for (P3DNode N : Top)
            if (auto* B = dynamic_cast<TTetraRBD*>(N->PhysObj.get())) Out.push_back(B);
        return Out;
    }
    static bool Asleep(const TTetraRBD& B) { return (B.PCState & PS_Asleep) != 0; }

    TPassClock Clock;
    TSimThread Thread;
    TScene Scene;   // freed before the thread, which never ran
    TSimulation* Sim = nullptr;
};

TEST_F(ContentInSimulation, ABoxReadAboveTheFloorFallsAndComesToRest) {
    const std::vector<PTetraRBD> B = ReadBoxes(BoxesFile({{0, 300, 0}}));
    ASSERT_EQ(B.size(), 1u);
    const TTetraRBD& Box = *B[0];
    Thread.RunPass();   // the thread takes it in
    ASSERT_TRUE(Box.PCState & PS_Initialised);
    EXPECT_EQ(Sim->SimSector[0]->RBD.size(), 1u);
    EXPECT_NEAR(Box.OutMat[3][1], 300, 1) << "where the file placed it";
    // A fall of 280 takes about 0.76 s (61 steps); it lands, settles and falls asleep.
    int32_t Landed = -1, SleptAt = -1;
    for (int32_t Pass = 1; Pass <= 1000 && SleptAt < 0; ++Pass) {
        Thread.RunPass();
        if (Landed < 0 && Box.OutMat[3][1] < 21) Landed = Pass;
        if (Asleep(Box)) SleptAt = Pass;
    }
    EXPECT_GT(Landed, 50) << "it fell, it did not jump";
    EXPECT_LT(Landed, 80) << "it never fell";
    ASSERT_GT(SleptAt, Landed) << "never fell asleep, or slept before it landed";
    EXPECT_NEAR(Box.OutMat[3][1], 20, 0.5f) << "rests on its lowest spheres";
    // At rest it stays: a hundred more steps move nothing.
    const TA4x3f Rest = Box.OutMat;
    for (int I = 0; I < 100; ++I) Thread.RunPass();
    EXPECT_TRUE(Asleep(Box));
    EXPECT_EQ(Box.OutMat, Rest);
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
}

TEST_F(ContentInSimulation, AMovingBodyWakesARestingContentBodyItHits) {
    // Box0 rests on the floor; Box1 rests on Box0.
    const std::vector<PTetraRBD> B = ReadBoxes(BoxesFile({{0, 20, 0}, {0, 60, 0}}));
    ASSERT_EQ(B.size(), 2u);
    TTetraRBD &Low = *B[0], &Top = *B[1];
    for (int I = 0; I < 400 && !(Asleep(Low) && Asleep(Top)); ++I) Thread.RunPass();
    ASSERT_TRUE(Asleep(Low) && Asleep(Top)) << "the stack never came to rest";
    const TA3f LowAt = Low.OutMat[3], TopAt = Top.OutMat[3];
    EXPECT_NEAR(LowAt[1], 20, 0.5f);
    EXPECT_NEAR(TopAt[1], 60, 1);

    // A box made in code slides along the floor into the lower box at 10 units a step.
    auto Node = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
    Node->Name = StrToCStr("Mover");
    Node->LclMat[3] = {-150, 20, 0};
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(16);
    const PTetraRBD Mover = TTetraRBD::Attach(Node.get(), std::move(Body));
    ASSERT_TRUE(Mover->SetColSpheres(Spheres));
    const P3DNode M = Scene.AddChild(std::move(Node));
    M->Updatematrices();
    std::vector<P3DNode> Added{M};
    Scene.AppendContent(Added);
    Thread.RunPass();
    ASSERT_TRUE(Mover->PCState & PS_Initialised);
    for (TA3f& P : Mover->PrPoint) P[0] -= 10;
    Mover->Wake(256);

    bool LowWoke = false, TopWoke = false;
    for (int I = 0; I < 1500; ++I) {
        Thread.RunPass();
        LowWoke |= !Asleep(Low);
        TopWoke |= !Asleep(Top);
        if (LowWoke && Asleep(Low) && Asleep(Top) && Asleep(*Mover)) break;
    }
    EXPECT_TRUE(LowWoke) << "the box it hit";
    EXPECT_TRUE(TopWoke) << "the box on the one it hit";
    EXPECT_GT(Low.OutMat[3][0] - LowAt[0], 5) << "pushed along";
    EXPECT_LT(Mover->OutMat[3][0], Low.OutMat[3][0] - 39) << "the mover stays on its side";
    EXPECT_TRUE(Asleep(Low) && Asleep(Top) && Asleep(*Mover)) << "all rest again";
    EXPECT_GT(Top.OutMat[3][1], 55) << "the upper box is still on top, or on the floor beside";
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
}

}  // namespace
