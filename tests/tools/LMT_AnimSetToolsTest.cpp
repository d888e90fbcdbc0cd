// The animation set mkdata writes into Resource.lpk, read back by the engine's loader from the
// package, and its poses checked by forward kinematics on the skeleton as read: soles on the
// ground, feet level, knees forward, hands below the shoulders, the weapon hand forward when ready.
// Also lsqprint's output and refusals, and the fuzz seeds the writer makes.
#include "tools/LMT_AnimSetTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include "characters/body/QV_HumanoidBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "core/data/LM_DataManager.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "core/maths/LM_Matrices.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_ProjectTools.h"

namespace {

void SaveFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

class AnimSetTools : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
    }
    void TearDown() override {
        FinaliseSceneNodes();
        TCatchSinkTest::TearDown();
    }
    TTempDir Temp{"lm_animset_tools"};
};

const char* const HumanoidNames[] = {"pelvis", "thigh_r", "shin_r", "foot_r", "thigh_l", "shin_l",
                                     "foot_l", "abdomen", "chest", "head", "shoulder_r", "upperarm_r",
                                     "forearm_r", "shoulder_l", "upperarm_l", "forearm_l", "hand_r", "hand_l"};
enum { Pelvis, ThighR, ShinR, FootR, ThighL, ShinL, FootL, Abdomen, Chest, Head, ShoulderR, UpperArmR,
       ForearmR, ShoulderL, UpperArmL, ForearmL, HandR, HandL };

TEST_F(AnimSetTools, MkdataWritesTheHumanoidSetTheLoaderReadsFromTheResourcePackage) {
    std::ostringstream Out, Err;
    ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    ClearCaught();
    const std::unique_ptr<TMotileAnimSet2> A = LoadAnimSetFile(&Resource);
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());

    ASSERT_EQ(A->RefNodes, HumanoidNodes);
    EXPECT_EQ(A->PartsPerKey, HumanoidNodes);
    ASSERT_EQ(A->Sequences, HumanoidSequences);
    EXPECT_EQ(CStrToPChar(A->SeqHdr[SEQ_Idle].Name), "Idle");
    EXPECT_EQ(CStrToPChar(A->SeqHdr[SEQ_Stagger].Name), "Ready");
    for (int32_t J = 0; J < HumanoidNodes; ++J) {
        EXPECT_EQ(CStrToPChar(A->RefNode[size_t(J)]->Name), HumanoidNames[J]);
        EXPECT_EQ(A->RefNode[size_t(J)]->ObjHandle, J + 1);
    }
    // The pelvis stands at 96 and the soles of the bind pose at 0.
    EXPECT_EQ(A->RefNode[Pelvis]->LclMat[3], (TA3f{0, 96, 0}));
    EXPECT_EQ(A->RefNode[FootR]->LCnt[1] - A->RefNode[FootR]->CBExt[1], -8);

    // "Default" defines every sequence the engine plays: a number left without keys would never
    // end, and a body that played it (freeing tangled arms, say) would stand in it for good. Only
    // the three numbers nothing plays stay empty. The weapon sets take them from it, shared.
    const TMCSeqSet* Default = A->FindSet("Default");
    ASSERT_NE(Default, nullptr);
    for (int32_t I = 0; I < HumanoidSequences; ++I) {
        EXPECT_EQ(Default->Defines(I), I != 18 && I != 26 && I != 30) << I;
        if (Default->Defines(I)) {
            EXPECT_GT(Default->Seq[size_t(I)]->KFT.back(), 0) << I;
        }
    }
    // The falls' and the single actions' keys: four to the ground, five from lying to standing
    // (the root 88 below where it stands while it lies), the long fall looping its two, the laid
    // body's one lying key, and the actions that run once.
    const struct {
        int32_t Seq;
        std::vector<float> Times;
        bool Loops;
    } FallRows[] = {
        {SEQ_FallForward, {8, 16, 28, 40}, false}, {SEQ_FallBackward, {8, 16, 28, 40}, false},
        {SEQ_LieFaceDown, {10, 30, 60, 90, 120}, false}, {SEQ_LieOnBack, {10, 30, 60, 90, 120}, false},
        {SEQ_LongFall, {20, 40}, true}, {SEQ_LyingStart, {20}, false}, {SEQ_KneelStand, {10, 50, 90}, false},
        {SEQ_Kick, {8, 20, 30, 48}, false}, {SEQ_GolemIdle, {60, 120}, true}, {SEQ_FreeArms, {10, 25, 40}, false},
        {SEQ_SwitchHands, {10, 24, 40}, false}, {SEQ_Cast, {10, 30, 60}, false},
    };
    for (const auto& R : FallRows) {
        SCOPED_TRACE(R.Seq);
        const TMCSeqData& Q = *Default->Seq[size_t(R.Seq)];
        EXPECT_EQ(Q.KFT, R.Times);
        EXPECT_EQ(bool(Q.Flags & SQ_Loop), R.Loops);
        if (R.Seq == SEQ_LieFaceDown || R.Seq == SEQ_LieOnBack) {
            EXPECT_NEAR(Q.KPos.back()[1] - Q.KPos.front()[1], 88, 1e-3f);
        }
        if (R.Seq == SEQ_LyingStart) {
            EXPECT_EQ(Q.KPos[0], Default->Seq[SEQ_LieOnBack]->KPos[0]) << "laid as low as a body lying on its back";
        }
        if (R.Seq == SEQ_Kick) {
            // The kicking foot leaves the ground for the two middle keys only.
            for (int32_t K = 0; K < Q.nKF; ++K) EXPECT_EQ(bool(Q.KF[size_t(K)][ShinR].State & KF_Planted), K == 0 || K == 3) << K;
        }
    }
    for (const char* Name : {"1H Light", "1H Shield", "1H & Torch", "Torch"}) {
        const TMCSeqSet* S = A->FindSet(Name);
        ASSERT_NE(S, nullptr) << Name;
        EXPECT_EQ(S->PMaster, Default) << Name;
        EXPECT_EQ(S->Seq[SEQ_Idle], Default->Seq[SEQ_Idle]) << Name;
        EXPECT_EQ(S->Seq[SEQ_Stagger], Default->Seq[SEQ_Stagger]) << Name;
    }
    const TMCSeqData& Idle = *Default->Seq[SEQ_Idle];
    const TMCSeqData& Ready = *Default->Seq[SEQ_Stagger];
    EXPECT_EQ(Idle.KFT, (std::vector<float>{60, 120}));
    EXPECT_EQ(Ready.KFT, (std::vector<float>{40, 80}));
    EXPECT_TRUE(Idle.Flags & SQ_Loop);
    EXPECT_TRUE(Ready.Flags & SQ_Loop);

    // Forward kinematics on the skeleton as read.
    std::vector<int32_t> Parents;
    std::vector<TA3f> Offsets;
    for (P3DNode N : A->RefNode) {
        const auto At = std::find(A->RefNode.begin(), A->RefNode.end(), N->Parent);
        Parents.push_back(At == A->RefNode.end() ? 0 : (*At)->ObjHandle);
        Offsets.push_back(N->LclMat[3]);
    }
    auto Origin = [](const std::vector<TA4x3f>& W, int32_t J) { return W[size_t(J)][3]; };
    for (const TMCSeqData* Q : {&Idle, &Ready}) {
        for (int32_t K = 0; K < Q->nKF; ++K) {
            SCOPED_TRACE((Q == &Idle ? "idle key " : "ready key ") + std::to_string(K));
            const std::vector<TSeqNodeKF>& Key = Q->KF[size_t(K)];
            ASSERT_EQ(Key.size(), size_t(HumanoidNodes));
            for (const TSeqNodeKF& R : Key) {
                for (float V : R.Rot) ASSERT_TRUE(std::isfinite(V));
                EXPECT_NEAR(std::sqrt(R.Rot[0] * R.Rot[0] + R.Rot[1] * R.Rot[1] + R.Rot[2] * R.Rot[2] + R.Rot[3] * R.Rot[3]), 1, 1e-4);
            }
            EXPECT_EQ(Key[ShinR].State & KF_Planted, KF_Planted);
            EXPECT_EQ(Key[ShinL].State & KF_Planted, KF_Planted);
            const std::vector<TA4x3f> W = PoseFrames(Parents, Offsets, Key, Q->KPos[size_t(K)]);
            for (int32_t Foot : {FootR, FootL}) {
                // The sole's four corners: on the ground within 2, and level within 1.
                const T3DNode& F = *A->RefNode[size_t(Foot)];
                float Low = 1e9f, High = -1e9f;
                for (float X : {-1.f, 1.f})
                    for (float Z : {-1.f, 1.f}) {
                        TA3f P;
                        TransformVec3(P, {F.LCnt[0] + X * F.CBExt[0], F.LCnt[1] - F.CBExt[1], F.LCnt[2] + Z * F.CBExt[2]}, W[size_t(Foot)]);
                        Low = std::min(Low, P[1]);
                        High = std::max(High, P[1]);
                    }
                EXPECT_NEAR(Low, 0, 2) << HumanoidNames[Foot];
                EXPECT_LT(High - Low, 1) << HumanoidNames[Foot];
            }
            // The knee (the shin's joint) lies forward of the line from the hip to the ankle.
            for (auto [Thigh, Shin, Foot] : {std::tuple{ThighR, ShinR, FootR}, std::tuple{ThighL, ShinL, FootL}})
                EXPECT_GT(Origin(W, Shin)[2], (Origin(W, Thigh)[2] + Origin(W, Foot)[2]) / 2 + 1) << HumanoidNames[Shin];
            for (auto [Shoulder, Hand] : {std::pair{ShoulderR, HandR}, std::pair{ShoulderL, HandL}}) {
                if (Q == &Idle || Hand == HandL) {
                    EXPECT_LT(Origin(W, Hand)[1], Origin(W, Shoulder)[1] - 30) << HumanoidNames[Hand];
                }
            }
            // Each hand stays on its own side.
            EXPECT_LT(Origin(W, HandR)[0], 0);
            EXPECT_GT(Origin(W, HandL)[0], 0);
            if (Q == &Ready) {
                // The weapon hand forward of the chest, between the waist and the neck.
                EXPECT_GT(Origin(W, HandR)[2], Origin(W, Chest)[2] + 15);
                EXPECT_GT(Origin(W, HandR)[1], Origin(W, Chest)[1]);
                EXPECT_LT(Origin(W, HandR)[1], Origin(W, Head)[1]);
                EXPECT_LT(Q->KPos[size_t(K)][1], -3) << "a crouch lowers the pelvis";
            }
        }
    }
}

// The loader's package path: no entry gives the fallback quietly; a broken entry gives the fallback
// and a message naming the package and the entry.
TEST_F(AnimSetTools, AMissingOrBrokenEntryLeavesTheSetWithoutATable) {
    std::vector<uint8_t> Broken = WriteLsq(SampleHumanoidSet());
    Broken.resize(Broken.size() - 100);
    struct TCase {
        const char* Entry;
        std::vector<uint8_t> Bytes;
        size_t Messages;
    } Cases[] = {{"other.lsq", WriteLsq(SampleHumanoidSet()), 0}, {"humanoid.lsq", Broken, 1}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Entry);
        ClearCaught();
        TPackageWriter W;
        ASSERT_TRUE(W.AddEntry(C.Entry, std::vector<uint8_t>(C.Bytes)));
        const std::string Path = Temp.File("Resource.lpk");
        ASSERT_TRUE(W.Save(Path));
        TPackageLibrary Resource;
        Resource.SetSource(Path);
        ASSERT_TRUE(Resource.Update());
        const std::unique_ptr<TMotileAnimSet2> A = LoadAnimSetFile(&Resource);
        ASSERT_EQ(A->SeqSet.size(), 1u);
        EXPECT_FALSE(A->SeqSet[0].HasTable());
        EXPECT_EQ(A->RefNodes, 0);
        const auto Errors = CaughtErrors();
        ASSERT_EQ(Errors.size(), C.Messages);
        if (C.Messages) {
            EXPECT_NE(Errors[0].find("Invalid animation set " + Path + " entry humanoid.lsq: "), std::string::npos) << Errors[0];
        }
    }
}

// A small file's whole print, and the exit codes of the refusals.
TEST_F(AnimSetTools, LsqprintShowsHeaderSetsSequencesAndNodes) {
    TLsqFile F;
    F.PartsPerKey = 2;
    F.Headers = {{StrToCStr("Walk"), 0, 0}, {StrToCStr("Idle"), 19, 4}};
    F.Skeleton = {{"root", 0, {0, 10, 0}, {-1, -1, -1}, {1, 1, 1}}, {"arm", 1, {-5, 0.5f, 0}, {-1, -1, -1}, {1, 1, 1}}};
    TLsqSequence Q;
    Q.Flags = SQ_Loop;
    Q.Times = {12.5f, 40};
    Q.KPos = {{0, 0, 0}, {0, 0, 0}};
    Q.Keys = {{{}, {}}, {{}, {}}};
    TLsqSequence One = Q;
    One.Flags = 0;
    One.Times = {7};
    One.KPos.resize(1);
    One.Keys.resize(1);
    F.Sets = {{"Sword", "base", {{}, One}}, {"Base", "", {Q}}, {"Odd", "Missing", {}}};
    const std::string Path = Temp.File("small.lsq");
    SaveFile(Path, WriteLsq(F));
    std::ostringstream Out, Err;
    ASSERT_EQ(RunLsqPrint({Path}, Out, Err), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    EXPECT_EQ(Out.str(), Path + ": 2 parts per key, 2 sequence numbers, 3 sets, 2 skeleton nodes\n"
                               "sequence 0 \"Walk\" id 0 trigger 0\n"
                               "sequence 1 \"Idle\" id 19 trigger 4\n"
                               "set \"Sword\", master \"base\", defines 1 of 2\n"
                               "  1 \"Idle\": 1 key, times 7\n"
                               "  takes 1 from \"Base\"\n"
                               "set \"Base\", no master, defines 1 of 2\n"
                               "  0 \"Walk\": 2 keys, loops, times 12.5 40\n"
                               "set \"Odd\", master \"Missing\" (not found), defines 0 of 2\n"
                               "node 1 \"root\" parent 0 at (0, 10, 0)\n"
                               "node 2 \"arm\" parent 1 at (-5, 0.5, 0)\n");

    struct TCase {
        std::vector<std::string> Args;
        int Code;
        std::string Says;
    } Cases[] = {
        {{}, 2, "usage: lsqprint file.lsq"},
        {{Path, Path}, 2, "usage: lsqprint file.lsq"},
        {{Temp.File("none.lsq")}, 1, "lsqprint: cannot read " + Temp.File("none.lsq")},
        {{Temp.File("cut.lsq")}, 1, "Data error: Invalid animation set " + Temp.File("cut.lsq") + ": chunk $0 at offset 0: chunk $3DAB"},
    };
    std::vector<uint8_t> Cut = WriteLsq(F);
    Cut.resize(Cut.size() / 2);
    SaveFile(Temp.File("cut.lsq"), Cut);
    for (const TCase& C : Cases) {
        std::ostringstream O, E;
        EXPECT_EQ(RunLsqPrint(C.Args, O, E), C.Code) << E.str();
        EXPECT_NE(E.str().find(C.Says), std::string::npos) << E.str();
        EXPECT_EQ(O.str(), "");
    }
}

// The fuzz seeds are files the reader takes (the ring of masters with its one message).
// Every node of the sample set's skeleton carries the body chunk of its part, read by the body
// readers as the game reads it: the root's chunk on the pelvis, each part's mass, the chest's four
// balance points and the shins' ground anchors; lsqprint shows them.
TEST_F(AnimSetTools, TheSkeletonsNodesCarryTheSampleBodysPhysics) {
    const std::vector<uint8_t> Bytes = WriteLsq(SampleHumanoidSet());
    InitialiseMotileBodies();
    {
        TMotileAnimSet2 A;
        ASSERT_TRUE(A.Load(Bytes, "humanoid.lsq"));
        ASSERT_EQ(A.RefNodes, HumanoidNodes);
        for (int32_t J = 0; J < HumanoidNodes; ++J) {
            const auto* P = dynamic_cast<const TMotilePart*>(A.RefNode[size_t(J)]->PhysObj.get());
            ASSERT_NE(P, nullptr) << HumanoidNames[J];
            EXPECT_EQ(dynamic_cast<const TMotileDynamics*>(P) != nullptr, J == Pelvis) << HumanoidNames[J];
            EXPECT_NEAR(1 / P->IMass, HumanoidParts[size_t(J)].Mass, 1e-4f) << HumanoidNames[J];
            EXPECT_FALSE(P->ColSp->empty()) << HumanoidNames[J];
            EXPECT_EQ(P->BlncPt.size(), J == Chest ? 4u : 0u) << HumanoidNames[J];
            EXPECT_EQ(P->BlncAn.size(), J == ShinR || J == ShinL ? 1u : 0u) << HumanoidNames[J];
            EXPECT_EQ(P->Link.size(), J == Pelvis ? 0u : 2u) << HumanoidNames[J] << ": the two pose springs";
        }
    }
    FinaliseMotileBodies();
    const std::string Path = Temp.File("humanoid.lsq");
    SaveFile(Path, Bytes);
    std::ostringstream Out, Err;
    ASSERT_EQ(RunLsqPrint({Path}, Out, Err), 0) << Err.str();
    EXPECT_NE(Out.str().find("node 1 \"pelvis\" parent 0 at (0, 96, 0), body root mass 3.8, "), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("node 9 \"chest\" parent 8 at (0, 11, 0), body part mass 4.8, 7 spheres, 2 links, 4 balance "
                             "points, 0 ground anchors\n"),
              std::string::npos)
        << Out.str();
    EXPECT_EQ(FindExtNodeChunk(CID_CharBodyPart), nullptr) << "lsqprint leaves no reader registered";
}

// A skeleton node whose body chunk is refused (a header cut short) refuses the set, naming the node
// left without physics, and lsqprint fails on it; the body reader's own report comes first.
TEST_F(AnimSetTools, ARefusedBodyChunkRefusesTheSet) {
    TLsqFile F = SampleHumanoidSet();
    F.BoneChunks = [Sample = F.BoneChunks](TLMCExporter& W, size_t J) {
        if (J != ShinL) return Sample(W, J);
        W.StartChunk(CID_CharBodyPart);
        const std::vector<uint8_t> Cut(60, 0);
        W.Write(Cut.data(), uint32_t(Cut.size()));
        W.EndChunk();
    };
    const std::vector<uint8_t> Bytes = WriteLsq(F);
    const std::string Left = "skeleton node 6 \"shin_l\" is left without physics";
    InitialiseMotileBodies();
    {
        TMotileAnimSet2 A;
        EXPECT_FALSE(A.Load(Bytes, "humanoid.lsq"));
        EXPECT_EQ(A.RefNodes, 0) << "the set falls back";
        const auto Errors = CaughtErrors();
        ASSERT_EQ(Errors.size(), 2u) << ::testing::PrintToString(Errors);
        EXPECT_NE(Errors[0].find("Body part shin_l in humanoid.lsq"), std::string::npos) << Errors[0];
        EXPECT_NE(Errors[1].find("Invalid animation set humanoid.lsq"), std::string::npos) << Errors[1];
        EXPECT_NE(Errors[1].find(Left), std::string::npos) << Errors[1];
    }
    FinaliseMotileBodies();
    const std::string Path = Temp.File("refused.lsq");
    SaveFile(Path, Bytes);
    std::ostringstream Out, Err;
    EXPECT_EQ(RunLsqPrint({Path}, Out, Err), 1) << Out.str();
    EXPECT_NE(Err.str().find(Left), std::string::npos) << Err.str();
    EXPECT_EQ(Out.str(), "");
}

TEST_F(AnimSetTools, TheFuzzSeedsLoad) {
    const auto Seeds = MakeAnimSetSeeds();
    ASSERT_EQ(Seeds.size(), 5u);
    for (size_t I = 0; I < Seeds.size(); ++I) {
        ClearCaught();
        TMotileAnimSet2 A;
        EXPECT_TRUE(A.Load(Seeds[I], "seed")) << I;
        EXPECT_EQ(CaughtErrors().size(), I == 3 ? 2u : 0u) << I << ::testing::PrintToString(CaughtErrors());
    }
}

}  // namespace
