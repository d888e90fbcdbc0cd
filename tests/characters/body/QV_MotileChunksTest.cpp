// The body chunks of content files, read through the content reader's registry as the game reads
// them: a table of good and damaged payloads, each refused with a message naming the node and the
// file and never read past its end (the ASan build checks the reads).
#include "characters/body/QV_MotileChunks.h"

#include "characters/body/QV_HumanoidBody.h"
#include "physics/bodies/LM_Dynamics_Content.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

void Put(std::vector<uint8_t>& B, uint32_t V) {
    for (int K = 0; K < 4; ++K) B.push_back(uint8_t(V >> (8 * K)));
}
void PutF(std::vector<uint8_t>& B, float V) { Put(B, std::bit_cast<uint32_t>(V)); }

TBodyChunkRecord GoodRecord() {
    TBodyChunkRecord R;
    R.Body.PCFlags = MotilePartFlags;
    R.Body.IMass = 0.5f;
    R.Body.IDPoint = {{{10, 10, 10}, {-10, -10, 10}, {-10, 10, -10}, {10, -10, -10}}};
    R.Body.PrtMass = {1, 1, 1, 1};
    R.Body.Friction = 0.6f;
    for (float X : {-5.0f, 5.0f}) {
        std::array<uint8_t, 16> S{};
        std::vector<uint8_t> B;
        PutF(B, X);
        PutF(B, 0);
        PutF(B, 0);
        PutF(B, 4);
        std::copy(B.begin(), B.end(), S.begin());
        R.Body.ColSp.push_back(S);
    }
    TRBLinkRecord L;
    L.Flags = LF_Body;
    L.LCs = L.RCs = {0, -20, 0};
    L.Dst = 52;
    L.Str = 1;
    R.Body.Links.push_back(L);
    R.BlncPts = {{MotilePartFlags | 0x40, {1, 2, 3}}, {MotilePartFlags | 0x80, {4, 5, 6}}};
    R.BlncAns = {{MotilePartFlags | 0x4000, {0, -20, 0}}};
    return R;
}

// The good payload with a sub-chunk of id Id and Data inserted after the header.
std::vector<uint8_t> WithSubChunk(uint32_t Id, const std::vector<uint8_t>& Data, uint32_t Size = ~0u) {
    std::vector<uint8_t> B = BodyChunkBytes(GoodRecord());
    std::vector<uint8_t> S;
    Put(S, Id);
    Put(S, Size == ~0u ? uint32_t(Data.size()) : Size);
    S.insert(S.end(), Data.begin(), Data.end());
    B.insert(B.begin() + BodyChunkHeaderSize, S.begin(), S.end());
    return B;
}

// The good record with its balance points written after its ground anchors (a file's order the
// writer never makes): the last point record read is a balance point's.
std::vector<uint8_t> AnchorsFirst() {
    TBodyChunkRecord R = GoodRecord();
    std::vector<uint8_t> Pts;
    Put(Pts, uint32_t(R.BlncPts.size()));
    for (const TBodyPointRecord& P : R.BlncPts) {
        Put(Pts, P.Flags);
        for (float F : P.Pos) PutF(Pts, F);
    }
    R.BlncPts.clear();
    std::vector<uint8_t> B = BodyChunkBytes(R);
    Put(B, CID_BodyBalancePoints);
    Put(B, uint32_t(Pts.size()));
    B.insert(B.end(), Pts.begin(), Pts.end());
    return B;
}

std::vector<uint8_t> Counted(uint32_t Count, size_t Bytes, uint32_t Skip = 0) {
    std::vector<uint8_t> B;
    if (Skip) Put(B, 0);
    Put(B, Count);
    B.resize(B.size() + Bytes, 0);
    return B;
}

std::vector<uint8_t> WithMass(float M) {
    TBodyChunkRecord R = GoodRecord();
    R.Body.IMass = M;
    return BodyChunkBytes(R);
}

// A file of two meshes, "arm" carrying a body chunk of id Id with Payload, then "tail".
std::vector<uint8_t> FileWith(uint32_t Id, const std::vector<uint8_t>& Payload) {
    TScene Src;
    auto Arm = MakeSoupMesh(BoxSoup({-5, -5, -5}, {5, 5, 5}));
    Arm->Name = StrToCStr("arm");
    TTetraRBD::Attach(Arm.get(), std::make_unique<TMotilePart>());
    auto Tail = MakeSoupMesh(BoxSoup({-5, -5, -5}, {5, 5, 5}));
    Tail->Name = StrToCStr("tail");
    std::vector<P3DNode> Added{Src.AddChild(std::move(Arm)), Src.AddChild(std::move(Tail))};
    Src.AppendContent(Added);
    TLMCExporter X;
    X.WritePhysicsChunk = [&](TLMCExporter& W, T3DNode&) {
        W.StartChunk(Id);
        W.Write(Payload.data(), uint32_t(Payload.size()));
        W.EndChunk();
    };
    return WriteOut(Src, X);
}

}  // namespace

class MotileChunks : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCaught();
        InitialiseMotileBodies();
    }
    void TearDown() override { FinaliseMotileBodies(); }
};

TEST_F(MotileChunks, GoodAndDamagedPayloadsThroughTheContentReader) {
    struct TCase {
        const char* Name;
        uint32_t Id;
        std::vector<uint8_t> Payload;
        const char* Refusal;   // null: read
        uint32_t LastWord = MotilePartFlags | 0x4000;   // the last point record's word, as written
    };
    std::vector<uint8_t> Truncated = BodyChunkBytes(GoodRecord());
    Truncated.resize(60);
    std::vector<uint8_t> CutSub = BodyChunkBytes(GoodRecord());
    CutSub.resize(CutSub.size() - 6);   // the last sub-chunk's size now passes the chunk's end
    const TCase Cases[] = {
        {"a part", CID_CharBodyPart, BodyChunkBytes(GoodRecord()), nullptr},
        {"a root", CID_CharBodyRoot, BodyChunkBytes(GoodRecord()), nullptr},
        {"an unknown sub-chunk", CID_CharBodyPart, WithSubChunk(0xABCD, std::vector<uint8_t>(12, 0xEE)), nullptr},
        {"anchors before balance points", CID_CharBodyPart, AnchorsFirst(), nullptr, MotilePartFlags | 0x80},
        {"a root, anchors first", CID_CharBodyRoot, AnchorsFirst(), nullptr, MotilePartFlags | 0x80},
        {"spheres counted past their sub-chunk", CID_CharBodyPart, WithSubChunk(CID_RBSpheres, Counted(3, 16, 1)),
         "sub-chunk $CD00 counts 3 records of 16 bytes in 16"},
        {"a huge sphere count", CID_CharBodyPart, WithSubChunk(CID_RBSpheres, Counted(0x40000000, 16, 1)),
         "sub-chunk $CD00 counts 1073741824 records"},
        {"more spheres than a body may have", CID_CharBodyPart, WithSubChunk(CID_RBSpheres, Counted(600, 600 * 16, 1)),
         "600 collision spheres (at most 512)"},
        {"links counted past their sub-chunk", CID_CharBodyPart, WithSubChunk(CID_RBLinks, Counted(2, 40)),
         "sub-chunk $DDB0 counts 2 records of 40 bytes in 40"},
        {"anchors counted past their sub-chunk", CID_CharBodyPart, WithSubChunk(CID_BodyGroundAnchors, Counted(5, 16)),
         "sub-chunk $DDBC counts 5 records of 16 bytes in 16"},
        {"a sphere sub-chunk without its count", CID_CharBodyPart, WithSubChunk(CID_RBSpheres, {0, 0}),
         "sub-chunk $CD00 too short for its count"},
        {"a sub-chunk passing the chunk's end", CID_CharBodyPart, WithSubChunk(0xABCD, {1, 2, 3}, 5000),
         "sub-chunk $ABCD of 5000 bytes passes the chunk's end"},
        {"a cut last sub-chunk", CID_CharBodyPart, CutSub, "passes the chunk's end"},
        {"a cut header", CID_CharBodyPart, Truncated, "a header of 60 bytes (92 needed)"},
        {"no mass", CID_CharBodyPart, WithMass(0), "zero, negative or unknown mass"},
        {"a negative mass", CID_CharBodyPart, WithMass(-2), "zero, negative or unknown mass"},
    };
    for (const TCase& C : Cases) {
        ClearCaught();
        const std::vector<uint8_t> Bytes = FileWith(C.Id, C.Payload);
        TScene Dst;
        TLMCReader R;
        R.FileName = "case.lmc";
        std::vector<P3DNode> Top;
        EXPECT_TRUE(ReadInto(Bytes, Dst, R, &Top)) << C.Name << ": " << R.LastError;
        ASSERT_EQ(Top.size(), 2u) << C.Name;   // the node after it is read all the same
        EXPECT_EQ(CStrToPChar(Top[1]->Name), "tail") << C.Name;
        const auto* P = dynamic_cast<const TMotilePart*>(Top[0]->PhysObj.get());
        if (!C.Refusal) {
            ASSERT_NE(P, nullptr) << C.Name << (Caught.empty() ? "" : ": " + Caught.back().Text);
            EXPECT_TRUE(Caught.empty()) << C.Name << ": " << Caught.front().Text;
            EXPECT_EQ(dynamic_cast<const TMotileDynamics*>(P) != nullptr, C.Id == CID_CharBodyRoot) << C.Name;
            EXPECT_FLOAT_EQ(P->IMass, 0.5f) << C.Name;
            EXPECT_FLOAT_EQ(P->Friction, 0.6f) << C.Name;
            ASSERT_NE(P->ColSp, nullptr) << C.Name;
            EXPECT_EQ(P->ColSp->size(), 2u) << C.Name;
            ASSERT_EQ(P->Link.size(), 1u) << C.Name;
            EXPECT_FLOAT_EQ(P->Link[0].Dst, 52) << C.Name;
            ASSERT_EQ(P->BlncPt.size(), 2u) << C.Name;
            EXPECT_EQ(P->BlncPt[1].lPos, (TA3f{4, 5, 6})) << C.Name;
            ASSERT_EQ(P->BlncAn.size(), 1u) << C.Name;
            // The word of the last point record in the file, of either kind, is the part's flags,
            // under the kind the chunk's id gives.
            EXPECT_EQ(P->PCFlags, (C.LastWord & 0x00FFFFFF) | (C.Id == CID_CharBodyRoot ? MotileRootFlags : MotilePartFlags))
                << C.Name;
            EXPECT_TRUE(IsBodyPart(P)) << C.Name;
            EXPECT_EQ(P->CObj, Top[0]) << C.Name;
        } else {
            EXPECT_EQ(P, nullptr) << C.Name;
            ASSERT_EQ(Caught.size(), 1u) << C.Name;
            EXPECT_EQ(Caught[0].Caption, "Data error") << C.Name;
            const std::string& T = Caught[0].Text;
            EXPECT_NE(T.find("Body part arm in case.lmc"), std::string::npos) << C.Name << ": " << T;
            EXPECT_NE(T.find(C.Refusal), std::string::npos) << C.Name << ": " << T;
        }
    }
}

// A record written and parsed back is the same record.
TEST_F(MotileChunks, WrittenRecordsParseBack) {
    const TBodyChunkRecord A = GoodRecord();
    TBodyChunkRecord B;
    std::string Why;
    ASSERT_TRUE(ParseBodyChunk(BodyChunkBytes(A), B, Why)) << Why;
    EXPECT_EQ(BodyChunkBytes(B), BodyChunkBytes(A));
    EXPECT_EQ(B.Body.ColSp, A.Body.ColSp);
    EXPECT_EQ(B.BlncAns.size(), 1u);
}

// While the module runs, a body read from a file is written back, by a writer with no hooks of its
// own, as body chunks (not as plain rigid bodies), and reads back the same; other bodies still go
// to the physics module's writer.
TEST_F(MotileChunks, BodiesWriteBackAsBodyChunks) {
    InitialisePhysics();
    InitialiseMotileBodies();   // after the physics module, as in the game's module table
    const std::vector<uint8_t> Bytes = HumanoidBodyContent();
    TScene A;
    TLMCReader R;
    R.FileName = "t_body.lmc";
    std::vector<P3DNode> Top;
    ASSERT_TRUE(ReadInto(Bytes, A, R, &Top));
    ASSERT_EQ(Top.size(), 1u);
    auto Box = MakeSoupMesh(BoxSoup({-5, -5, -5}, {5, 5, 5}));
    Box->Name = StrToCStr("crate");
    auto Rigid = std::make_unique<TTetraRBD>();
    Rigid->IDPoint = CubeTetra(4);
    TTetraRBD::Attach(Box.get(), std::move(Rigid));
    std::vector<P3DNode> More{A.AddChild(std::move(Box))};
    A.AppendContent(More);
    TLMCExporter X;
    const std::vector<uint8_t> Again = WriteOut(A, X);
    TScene B;
    TLMCReader R2;
    R2.FileName = "again.lmc";
    std::vector<P3DNode> Top2;
    ASSERT_TRUE(ReadInto(Again, B, R2, &Top2));
    ASSERT_EQ(Top2.size(), 2u);
    int32_t Parts = 0;
    std::function<void(const T3DNode&)> Walk = [&](const T3DNode& N) {
        Parts += dynamic_cast<const TMotilePart*>(N.PhysObj.get()) != nullptr;
        for (const auto& C : N.ChildList()) Walk(*C);
    };
    Walk(*Top2[0]);
    EXPECT_EQ(Parts, 18);
    EXPECT_NE(dynamic_cast<const TMotileDynamics*>(Top2[0]->PhysObj.get()), nullptr);
    const auto* Crate = Top2[1]->PhysObj.get();
    EXPECT_NE(dynamic_cast<const TTetraRBD*>(Crate), nullptr);
    EXPECT_EQ(dynamic_cast<const TMotilePart*>(Crate), nullptr);
    EXPECT_EQ(WritePhysicsChunkProc, WriteRigidBodyChunk);   // the physics module's writer stays its own
    FinaliseMotileBodies();
    EXPECT_EQ(WritePhysicsChunkProc, WriteRigidBodyChunk);
    // Once the module has ended, body parts go to the physics module's writer: plain rigid bodies.
    TLMCExporter Y;
    const std::vector<uint8_t> Plain = WriteOut(A, Y);
    TScene C;
    TLMCReader R3;
    R3.FileName = "plain.lmc";
    std::vector<P3DNode> Top3;
    ASSERT_TRUE(ReadInto(Plain, C, R3, &Top3));
    ASSERT_EQ(Top3.size(), 2u);
    Parts = 0;
    Walk(*Top3[0]);
    EXPECT_EQ(Parts, 0);
    EXPECT_NE(dynamic_cast<const TTetraRBD*>(Top3[0]->PhysObj.get()), nullptr);
    FinalisePhysics();
}
