// The animation set: .lsq files made by the project's writer read back (fields, masters resolved in
// any order, shared sequences, master cycles broken, bad counts refused with the file's name), the
// reference handles given to bodies (matched by direction, so a body's left and right follow its
// geometry), and PlaySequence's rules (time kept or restarted, what leaving a strike or a step does,
// the grip of each sequence, nothing played from a set without a table).
#include "characters/body/QV_AnimSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "support/LM_CatchSink.h"
#include "tools/LMT_AnimSetTools.h"

namespace {

// -- Files -----------------------------------------------------------------------------------------
TLsqSequence TwoKeys(int32_t Parts, float Start = 10) {
    TLsqSequence Q;
    Q.Flags = SQ_Loop;
    Q.Times = {Start, Start + 10};
    Q.KPos = {{0, -1, 0}, {0, -2, 0.5f}};
    for (int K = 0; K < 2; ++K) {
        std::vector<TSeqNodeKF> Key;
        Key.resize(size_t(Parts));
        for (int32_t P = 0; P < Parts; ++P) Key[size_t(P)] = {{0.1f * float(P), 0, 0.2f * float(K), 0.9f}, uint32_t(P + K)};
        Q.Keys.push_back(Key);
    }
    return Q;
}

// Two parts (a root and a limb out along -x), three sequence numbers, one set "Default" that
// defines 0 and 2.
TLsqFile SmallFile(int32_t Parts = 2) {
    TLsqFile F;
    F.PartsPerKey = uint32_t(Parts);
    for (uint32_t I = 0; I < 3; ++I) F.Headers.push_back({StrToCStr("seq" + std::to_string(I)), 100 + I, 7 * I});
    F.Skeleton = {{"root", 0, {0, 10, 0}, {-1, -2, -3}, {1, 2, 3}}, {"limb", 1, {-5, 0, 0}, {-4, -1, -1}, {0, 1, 1}}};
    F.Sets = {{"Default", "", {TwoKeys(Parts), {}, TwoKeys(Parts, 30)}}};
    return F;
}

void PatchU32(std::vector<uint8_t>& B, size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); }

// Offsets in a file whose sequences chunk comes first.
constexpr size_t AtParts = 8, AtCount = 12, AtSets = 16;
size_t AtFirstKeyCount(size_t Sequences) { return 20 + 24 * Sequences + 32; }

class AnimSets : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
    }
    void TearDown() override {
        UnregisterExtNodeChunk(CID_CharBodyPart);
        FinaliseSceneNodes();
        TCatchSinkTest::TearDown();
    }
    bool Load(TMotileAnimSet2& A, const TLsqFile& F, const std::string& Name = "test.lsq") {
        return A.Load(WriteLsq(F), Name);
    }
    static void ExpectFallback(const TMotileAnimSet2& A) {
        ASSERT_EQ(A.SeqSets, 1);
        ASSERT_EQ(A.SeqSet.size(), 1u);
        EXPECT_EQ(CStrToPChar(A.SeqSet[0].Name), "Default");
        EXPECT_FALSE(A.SeqSet[0].HasTable());
        EXPECT_EQ(A.Sequences, 1);
        EXPECT_EQ(A.RefNodes, 0);
        EXPECT_TRUE(A.RefNode.empty());
    }
};

TEST_F(AnimSets, ARoundTripThroughTheWriterKeepsEveryField) {
    const TLsqFile F = SmallFile();
    for (bool SkeletonFirst : {false, true}) {
        TLsqFile G = F;
        G.SkeletonFirst = SkeletonFirst;
        TMotileAnimSet2 A;
        ASSERT_TRUE(Load(A, G)) << ::testing::PrintToString(CaughtEntries());
        EXPECT_EQ(A.PartsPerKey, 2);
        ASSERT_EQ(A.Sequences, 3);
        for (uint32_t I = 0; I < 3; ++I) {
            EXPECT_EQ(CStrToPChar(A.SeqHdr[I].Name), "seq" + std::to_string(I));
            EXPECT_EQ(A.SeqHdr[I].SeqID, 100 + I);
            EXPECT_EQ(A.SeqHdr[I].Trigger, 7 * I);
        }
        ASSERT_EQ(A.SeqSets, 1);
        const TMCSeqSet& S = A.SeqSet[0];
        EXPECT_TRUE(S.Defines(0));
        EXPECT_FALSE(S.Defines(1));
        EXPECT_EQ(S.Seq[1]->nKF, 0);   // undefined in a set without master: an empty sequence
        for (int32_t N : {0, 2}) {
            const TMCSeqData& Q = *S.Seq[size_t(N)];
            const TLsqSequence& W = F.Sets[0].Seq[size_t(N)];
            ASSERT_EQ(Q.nKF, 2);
            EXPECT_EQ(Q.Flags, SQ_Loop);
            EXPECT_EQ(Q.KFT, W.Times);
            EXPECT_EQ(Q.KPos, W.KPos);
            for (size_t K = 0; K < 2; ++K)
                for (size_t P = 0; P < 2; ++P) {
                    EXPECT_EQ(Q.KF[K][P].Rot, W.Keys[K][P].Rot);
                    EXPECT_EQ(Q.KF[K][P].State, W.Keys[K][P].State);
                }
        }
        ASSERT_EQ(A.RefNodes, 2);
        EXPECT_EQ(CStrToPChar(A.RefNode[0]->Name), "root");
        EXPECT_EQ(CStrToPChar(A.RefNode[1]->Name), "limb");
        EXPECT_EQ(A.RefNode[0]->ObjHandle, 1);
        EXPECT_EQ(A.RefNode[1]->ObjHandle, 2);
        EXPECT_EQ(A.RefNode[1]->Parent, A.RefNode[0]);
        EXPECT_EQ(A.RefNode[1]->LclMat[3], (TA3f{-5, 0, 0}));
        EXPECT_EQ(A.RefNode[1]->LCnt, (TA3f{-2, 0, 0}));
        EXPECT_EQ(A.RefNode[1]->CBExt, (TA3f{2, 1, 1}));
        EXPECT_TRUE(CaughtEntries().empty());
    }
}

// The masters are resolved after the whole chunk, ignoring case; undefined and negative counts both
// leave a number to the master.
TEST_F(AnimSets, AMasterDefinedLaterStillInherits) {
    TLsqFile F = SmallFile();
    TLsqSequence Negative;
    Negative.UndefinedCount = -5;
    F.Sets = {{"Light", "DEFAULT", {Negative, TwoKeys(2, 50)}}, {"Default", "", {TwoKeys(2), {}, TwoKeys(2, 30)}}};
    TMotileAnimSet2 A;
    ASSERT_TRUE(Load(A, F));
    const TMCSeqSet &Light = A.SeqSet[0], &Default = A.SeqSet[1];
    EXPECT_EQ(Light.PMaster, &Default);
    EXPECT_EQ(Light.Seq[0], Default.Seq[0]);   // shared, not copied
    EXPECT_EQ(Light.Seq[2], Default.Seq[2]);
    EXPECT_NE(Light.Seq[1], Default.Seq[1]);
    EXPECT_EQ(Light.Seq[1]->KFT[0], 50);
    EXPECT_EQ(Default.Seq[1]->nKF, 0);
    EXPECT_EQ(A.FindSet("light"), &Light);
    for (const TMCSeqSet& S : A.SeqSet) EXPECT_TRUE(S.Flags & SS_Inherited);
    EXPECT_TRUE(CaughtEntries().empty());
}

// Grandmaster, master, set: the grandmaster's sequence is the one all three play, and it belongs to
// the grandmaster alone, so freeing the whole set (LeakSanitizer and AddressSanitizer watch) frees
// it once.
TEST_F(AnimSets, AThreeLevelChainSharesOneSequenceAndFreesItOnce) {
    TLsqFile F = SmallFile();
    F.Sets = {{"Set", "Master", {{}, TwoKeys(2, 70)}}, {"Master", "Grand", {}}, {"Grand", "", {TwoKeys(2)}}};
    auto A = std::make_unique<TMotileAnimSet2>();
    ASSERT_TRUE(A->Load(WriteLsq(F), "chain.lsq"));
    const PMCSeqData Shared = A->SeqSet[2].Seq[0];
    EXPECT_EQ(Shared->nKF, 2);
    EXPECT_EQ(A->SeqSet[0].Seq[0], Shared);
    EXPECT_EQ(A->SeqSet[1].Seq[0], Shared);
    EXPECT_TRUE(A->SeqSet[2].Defines(0));
    EXPECT_FALSE(A->SeqSet[0].Defines(0));
    EXPECT_FALSE(A->SeqSet[1].Defines(0));
    // The master defines nothing itself: number 1 reaches the set from the grandmaster's empties.
    EXPECT_EQ(A->SeqSet[1].Seq[1], A->SeqSet[2].Seq[1]);
    EXPECT_EQ(A->SeqSet[0].Seq[1]->KFT[0], 70);
    A.reset();
}

TEST_F(AnimSets, AMasterCycleIsBrokenWhereItClosesAndReported) {
    struct TCase {
        const char* What;
        std::vector<std::pair<std::string, std::string>> Sets;   // name, master
        std::string Closer;                                         // the set that takes no master
    } Cases[] = {
        {"a set naming itself", {{"Solo", "solo"}}, "Solo"},
        {"two sets naming each other", {{"A", "B"}, {"B", "A"}}, "B"},
        {"three sets in a ring", {{"A", "B"}, {"B", "C"}, {"C", "A"}}, "C"},
        {"a chain into a ring", {{"Top", "A"}, {"A", "B"}, {"B", "A"}}, "B"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        ClearCaught();
        TLsqFile F = SmallFile();
        F.Sets.clear();
        for (const auto& [Name, Master] : C.Sets) F.Sets.push_back({Name, Master, {TwoKeys(2, float(F.Sets.size()))}});
        TMotileAnimSet2 A;
        ASSERT_TRUE(Load(A, F, "ring.lsq"));
        const auto Errors = CaughtErrors();
        ASSERT_EQ(Errors.size(), 1u) << ::testing::PrintToString(Errors);
        EXPECT_NE(Errors[0].find("Data error: Animation set ring.lsq: the set \"" + C.Closer + "\""), std::string::npos)
            << Errors[0];
        for (const TMCSeqSet& S : A.SeqSet) {
            EXPECT_TRUE(S.Flags & SS_Inherited);
            for (PMCSeqData Q : S.Seq) EXPECT_NE(Q, nullptr);
            if (CStrToPChar(S.Name) == C.Closer) {
                EXPECT_EQ(S.PMaster, nullptr);
                EXPECT_EQ(S.Seq[1]->nKF, 0);
            }
        }
    }
}

TEST_F(AnimSets, AnUnknownMasterGivesEmptySequences) {
    TLsqFile F = SmallFile();
    F.Sets = {{"Orphan", "Nobody", {{}, TwoKeys(2)}}};
    TMotileAnimSet2 A;
    ASSERT_TRUE(Load(A, F));
    EXPECT_EQ(A.SeqSet[0].PMaster, nullptr);
    EXPECT_EQ(A.SeqSet[0].Seq[0]->nKF, 0);
    EXPECT_EQ(A.SeqSet[0].Seq[1]->nKF, 2);
}

// Unknown chunks are skipped and trailing bytes too short for a chunk header are left alone.
TEST_F(AnimSets, UnknownChunksAndShortTailsAreSkipped) {
    std::vector<uint8_t> B = WriteLsq(SmallFile());
    const std::vector<uint8_t> Unknown = {0x11, 0x22, 0x33, 0x44, 3, 0, 0, 0, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7};
    B.insert(B.begin(), Unknown.begin(), Unknown.end() - 7);
    B.insert(B.end(), Unknown.end() - 7, Unknown.end());
    TMotileAnimSet2 A;
    ASSERT_TRUE(A.Load(B, "tail.lsq")) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(A.RefNodes, 2);
    EXPECT_EQ(A.SeqSet[0].Seq[0]->nKF, 2);
}

// Every count is checked against the chunk's bytes before it is used; a refused file leaves the
// fallback set and one message naming the file.
TEST_F(AnimSets, BadFilesAreRefusedWithTheirNameAndLeaveTheFallback) {
    const std::vector<uint8_t> Good = WriteLsq(SmallFile());
    const size_t FirstKeys = AtFirstKeyCount(3);
    struct TCase {
        const char* What;
        std::function<std::vector<uint8_t>()> Make;
        const char* Says;
    } Cases[] = {
        {"a key count larger than the chunk", [&] { auto B = Good; PatchU32(B, FirstKeys, 1000000); return B; }, "keys do not fit"},
        {"a key count of 2^31 - 1", [&] { auto B = Good; PatchU32(B, FirstKeys, 0x7FFFFFFF); return B; }, "keys do not fit"},
        {"more headers than the chunk holds", [&] { auto B = Good; PatchU32(B, AtCount, 0x10000000); return B; }, "sequence headers do not fit"},
        {"more sets than the chunk holds", [&] { auto B = Good; PatchU32(B, AtSets, 0xFFFFFFFF); return B; }, "sequence sets do not fit"},
        {"no set at all", [&] { auto B = Good; PatchU32(B, AtSets, 0); return B; }, "holds no sequence set"},
        {"parts per key beyond any body", [&] { auto B = Good; PatchU32(B, AtParts, 0xFFFFFFF0u); return B; }, "parts per key are more than"},
        {"more parts per key than the keys hold", [&] { auto B = Good; PatchU32(B, AtParts, 3); return B; }, "do not fit"},
        {"fewer parts per key than skeleton nodes", [] { return WriteLsq(SmallFile(1)); }, "hold 1 parts, fewer than the 2 nodes"},
        {"a file cut inside a chunk", [&] { return std::vector<uint8_t>(Good.begin(), Good.end() - 9); }, "passes the end"},
        {"a skeleton count beyond its chunk", [&] {
             TLsqFile F = SmallFile();
             F.SkeletonFirst = true;
             auto B = WriteLsq(F);
             PatchU32(B, 8, 5000);
             return B;
         }, "skeleton nodes do not fit"},
        {"a skeleton node whose parent names no node", [] {
             auto B = WriteLsq(SmallFile());
             uint32_t SeqSize, Node1Size;
             std::memcpy(&SeqSize, B.data() + 4, 4);
             const size_t Node1 = 8 + SeqSize + 12;
             std::memcpy(&Node1Size, B.data() + Node1 + 4, 4);
             PatchU32(B, Node1 + 8 + Node1Size + 8 + 16 + 12, 9);   // node 2's parent handle
             return B;
         }, "the skeleton's nodes do not link"},
        {"a skeleton whose first node has a parent", [] {
             TLsqFile F = SmallFile();
             F.Skeleton = {F.Skeleton[1], F.Skeleton[0]};
             F.Skeleton[0].Parent = 2;
             F.Skeleton[1].Parent = 0;
             return WriteLsq(F);
         }, "the skeleton's first node is not its root"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        ClearCaught();
        TMotileAnimSet2 A;
        EXPECT_FALSE(A.Load(C.Make(), "bad.lsq"));
        ExpectFallback(A);
        ASSERT_FALSE(CaughtErrors().empty());
        const std::string Last = CaughtErrors().back();
        EXPECT_NE(Last.find("Data error: Invalid animation set bad.lsq: "), std::string::npos) << Last;
        EXPECT_NE(Last.find(C.Says), std::string::npos) << Last;
    }
}

TEST_F(AnimSets, AMissingFileGivesOneSetWithNoTable) {
    const std::unique_ptr<TMotileAnimSet2> A = LoadAnimSetFile(nullptr);
    ExpectFallback(*A);
    EXPECT_EQ(A->SeqSet[0].Sequence(0), nullptr);
    EXPECT_EQ(A->SeqSet[0].Sequence(19), nullptr);
}

// Children in order of |x|, by a selection with swaps: equal |x| need not keep their order.
TEST_F(AnimSets, ReferenceChildrenAreSortedMidLineFirst) {
    struct TCase {
        std::vector<float> X;
        std::vector<int> Order;   // indices of the children as they come out
    } Cases[] = {
        {{-8, 8, 0}, {2, 1, 0}},        // the pelvis: abdomen, then the thighs (swapped)
        {{0, -4, 4}, {0, 1, 2}},        // the chest: head, shoulders
        {{3, 1, 2, 0}, {3, 1, 2, 0}},
        {{1, 1, 0}, {2, 1, 0}},         // ties: the first found wins each place
    };
    for (const TCase& C : Cases) {
        auto Root = std::make_unique<T3DNode>();
        std::vector<P3DNode> Kids;
        for (float X : C.X) {
            auto N = std::make_unique<T3DNode>();
            N->LclMat[3] = {X, 1, 0};
            Kids.push_back(Root->AddChild(std::move(N)));
        }
        SortRefChildren(*Root);
        ASSERT_EQ(Root->ChildList().size(), C.X.size());
        for (size_t I = 0; I < C.Order.size(); ++I)
            EXPECT_EQ(Root->GetChild(int32_t(I)), Kids[size_t(C.Order[I])]) << "place " << I;
    }
}

// -- Bodies ----------------------------------------------------------------------------------------
class TFakePart : public TPhysicsController {
public:
    TFakePart() { PCFlags = 0x12800000; }
};

class TRecordedParts : public TAnimBodyParts {
public:
    bool IsBodyPart(const T3DNode& Node) const override { return dynamic_cast<const TFakePart*>(Node.PhysObj.get()); }
    void CopyRefPhysics(T3DNode& Node, const T3DNode& Ref) override { Copied[CStrToPChar(Node.Name)] = Ref.PhysObj->PCFlags; }
    void CopyScale(T3DNode& Child, const T3DNode& Parent) override { Scaled[CStrToPChar(Child.Name)] = CStrToPChar(Parent.Name); }
    void InitialiseConstraints(T3DNode& Node) override { Initialised.push_back(CStrToPChar(Node.Name)); }
    std::map<std::string, uint32_t> Copied;
    std::map<std::string, std::string> Scaled;
    std::vector<std::string> Initialised;
};

// A reader for the parts' body chunk, as the body unit registers one: the node gets a part whose
// PCFlags are the chunk's word.
void ReadPartChunk(OwnedNode& Node, TLMCReader& R, uint32_t) {
    Node->PhysObj = std::make_unique<TPhysicsController>();
    Node->PhysObj->PCFlags = R.U32();
}

// The sample humanoid's bones as a body: names, offsets scaled, optionally mirrored (x -> -x), the
// children added last bone first, so every list is in the opposite order of the skeleton's.
std::unique_ptr<T3DNode> BodyFrom(const std::vector<TLsqBone>& Bones, float Scale, bool Mirrored) {
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    for (const TLsqBone& B : Bones) {
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr(B.Name);
        N->LclMat[3] = {B.Offset[0] * Scale * (Mirrored ? -1 : 1), B.Offset[1] * Scale, B.Offset[2] * Scale};
        N->PhysObj = std::make_unique<TFakePart>();
        Nodes.push_back(std::move(N));
    }
    for (size_t J = Bones.size(); J-- > 1;) Nodes[size_t(Bones[J].Parent - 1)]->AddChild(std::move(Nodes[J]));
    return std::move(Nodes[0]);
}

std::string OtherSide(std::string Name) {
    if (Name.ends_with("_r")) Name.back() = 'l';
    else if (Name.ends_with("_l")) Name.back() = 'r';
    return Name;
}

void CollectHandles(T3DNode& N, std::map<std::string, int32_t>& Out) {
    Out[CStrToPChar(N.Name)] = N.ObjHandle;
    for (const auto& C : N.ChildList()) CollectHandles(*C, Out);
}

TEST_F(AnimSets, HandlesFollowTheDirectionOfEachPartSoAMirroredBodySwapsLeftAndRight) {
    RegisterExtNodeChunk(CID_CharBodyPart, ReadPartChunk);
    TLsqFile F = SampleHumanoidSet();
    F.BoneChunks = [](TLMCExporter& W, size_t J) {
        if (J == 0) return;   // the root's physics is not a part's: it keeps none here
        W.StartChunk(CID_CharBodyPart);
        W.WriteDWord(0x12800000u + uint32_t(J));
        W.EndChunk();
    };
    TMotileAnimSet2 A;
    ASSERT_TRUE(Load(A, F, "humanoid.lsq")) << ::testing::PrintToString(CaughtEntries());
    ASSERT_EQ(A.RefNodes, HumanoidNodes);
    struct TCase {
        const char* What;
        float Scale;
        bool Mirrored;
    } Cases[] = {{"the same body", 1, false}, {"a taller body", 1.15f, false}, {"a mirrored body", 1, true},
                 {"a small mirrored body", 0.8f, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::unique_ptr<T3DNode> Body = BodyFrom(F.Skeleton, C.Scale, C.Mirrored);
        Body->ObjHandle = 99;
        TRecordedParts Parts;
        ASSERT_TRUE(A.AssignHandles(*Body, Parts));
        std::map<std::string, int32_t> Handles;
        CollectHandles(*Body, Handles);
        ASSERT_EQ(Handles.size(), size_t(HumanoidNodes));
        for (int32_t J = 0; J < HumanoidNodes; ++J) {
            // A mirrored body's part on the -x side takes the handle of the skeleton's -x part.
            const std::string Name = C.Mirrored ? OtherSide(F.Skeleton[size_t(J)].Name) : F.Skeleton[size_t(J)].Name;
            EXPECT_EQ(Handles[Name], J + 1) << Name;
            if (J > 0) {
                EXPECT_EQ(Parts.Copied[Name], 0x12800000u + uint32_t(J)) << Name;
                EXPECT_EQ(Parts.Scaled.count(Name), 1u) << Name;
            }
        }
        EXPECT_EQ(Parts.Copied.count("pelvis"), 0u);
        EXPECT_EQ(Parts.Scaled[C.Mirrored ? "hand_l" : "hand_r"], C.Mirrored ? "forearm_l" : "forearm_r");
        // Copied again onto the matched body, and every part's constraints set up once.
        TRecordedParts Again;
        A.RebuilMotileConstraints(*Body, Again);
        EXPECT_EQ(Again.Copied, Parts.Copied);
        EXPECT_EQ(Again.Initialised.size(), size_t(HumanoidNodes - 1));
    }
}

// Only nodes with a rigid-body controller take handles: a weapon mesh without physics, or a part
// lying at the joint itself, gets none, and nothing under it is matched.
TEST_F(AnimSets, NodesWithoutARigidBodyOrADirectionTakeNoHandle) {
    TMotileAnimSet2 A;
    ASSERT_TRUE(Load(A, SmallFile()));
    auto Root = std::make_unique<T3DNode>();
    Root->PhysObj = std::make_unique<TFakePart>();
    auto Item = std::make_unique<T3DNode>();
    Item->LclMat[3] = {-5, 0, 0};
    P3DNode ItemP = Root->AddChild(std::move(Item));
    auto AtJoint = std::make_unique<T3DNode>();
    AtJoint->PhysObj = std::make_unique<TFakePart>();
    P3DNode AtJointP = Root->AddChild(std::move(AtJoint));
    auto Limb = std::make_unique<T3DNode>();
    Limb->PhysObj = std::make_unique<TFakePart>();
    Limb->LclMat[3] = {-3, -1, 0};
    P3DNode LimbP = Root->AddChild(std::move(Limb));
    auto Away = std::make_unique<T3DNode>();
    Away->PhysObj = std::make_unique<TFakePart>();
    Away->LclMat[3] = {6, 0, 0};   // points away from the limb: no match (the product is below 0)
    P3DNode AwayP = Root->AddChild(std::move(Away));
    TRecordedParts Parts;
    ASSERT_TRUE(A.AssignHandles(*Root, Parts));
    EXPECT_EQ(Root->ObjHandle, 1);
    EXPECT_EQ(LimbP->ObjHandle, 2);
    EXPECT_EQ(ItemP->ObjHandle, 0);
    EXPECT_EQ(AtJointP->ObjHandle, 0);
    EXPECT_EQ(AwayP->ObjHandle, 0);
}

// Without a skeleton the body's own parts are numbered in tree order; a body with more parts than
// the keys hold is refused, since its last parts would index past every key.
TEST_F(AnimSets, WithoutASkeletonTheBodyNumbersItsPartsUnlessTheKeysAreTooShort) {
    for (int32_t Parts : {3, 2}) {
        SCOPED_TRACE(Parts);
        ClearCaught();
        TLsqFile F = SmallFile(Parts);
        F.Skeleton.clear();
        TMotileAnimSet2 A;
        ASSERT_TRUE(Load(A, F, "bare.lsq"));
        std::unique_ptr<T3DNode> Body = BodyFrom(SmallFile().Skeleton, 1, false);
        auto Extra = std::make_unique<T3DNode>();
        Extra->Name = StrToCStr("extra");
        Extra->PhysObj = std::make_unique<TFakePart>();
        Body->GetChild(0)->AddChild(std::move(Extra));
        TRecordedParts Rec;
        const bool Ok = A.AssignHandles(*Body, Rec);
        std::map<std::string, int32_t> Handles;
        CollectHandles(*Body, Handles);
        EXPECT_TRUE(A.RefNode.empty());   // the set keeps no pointer into a body
        if (Parts == 3) {
            EXPECT_TRUE(Ok);
            EXPECT_EQ(Handles, (std::map<std::string, int32_t>{{"root", 1}, {"limb", 2}, {"extra", 3}}));
            EXPECT_TRUE(CaughtEntries().empty());
        } else {
            EXPECT_FALSE(Ok);
            EXPECT_EQ(Handles, (std::map<std::string, int32_t>{{"root", 0}, {"limb", 0}, {"extra", 0}}));
            ASSERT_EQ(CaughtErrors().size(), 1u);
            EXPECT_NE(CaughtErrors()[0].find("bare.lsq: the body root has 3 parts, more than the 2"), std::string::npos)
                << CaughtErrors()[0];
        }
    }
}

// -- Playing ---------------------------------------------------------------------------------------
class TRecordedBody : public TAnimPlayBody {
public:
    void StorePose4() override { Calls.push_back("store"); }
    void StopParry() override { Calls.push_back("stop parry"); }
    void SetWeaponGrip(int32_t Grip) override { Calls.push_back("grip " + std::to_string(Grip)); }
    void ClearHeldStrikes() override { Calls.push_back("clear strikes"); }
    uint32_t Now() const override { return 12000; }
    std::vector<std::string> Calls;
};

TLsqFile ThirtyFourSequences() {
    TLsqFile F = SmallFile();
    F.Headers.resize(34);
    F.Sets[0].Seq.resize(34);
    for (int32_t I = 0; I < 34; ++I) {
        F.Sets[0].Seq[size_t(I)] = TwoKeys(2, float(I));
        F.Sets[0].Seq[size_t(I)].Flags = I % 2 == 0 ? uint32_t(SQ_Loop) : 0u;
    }
    return F;
}

TEST_F(AnimSets, PlayingTheCurrentSequenceKeepsItsTimeUnlessForced) {
    TMotileAnimSet2 A;
    ASSERT_TRUE(Load(A, ThirtyFourSequences()));
    for (bool Force : {false, true}) {
        TAnimPlayState S;
        S.SeqSet = &A.SeqSet[0];
        S.CSeq = SEQ_Idle;
        S.AnimTime = 37;
        S.AnimProg = 0.4f;
        S.PoseBlendKey = 1;
        TRecordedBody B;
        EXPECT_EQ(PlaySequence(S, B, SEQ_Idle, 0, Force), Force);
        EXPECT_EQ(S.AnimTime, Force ? 0 : 37);
        EXPECT_EQ(S.AnimProg, Force ? 0 : 0.4f);
        EXPECT_EQ(S.PoseBlendKey, Force ? 0 : 1);
        const std::vector<std::string> Started = {"store", "grip 2", "clear strikes"};
        EXPECT_EQ(B.Calls, Force ? Started : std::vector<std::string>());
    }
}

TEST_F(AnimSets, PlaySequenceSetsWhatTheSequenceBeingLeftAndTheNewOneAsk) {
    TMotileAnimSet2 A;
    ASSERT_TRUE(Load(A, ThirtyFourSequences()));
    struct TCase {
        int32_t From, To;
        std::vector<std::string> Calls;
        bool Stops;                   // leaving a step: the stop state is set
    } Cases[] = {
        {SEQ_Idle, SEQ_Walk, {"store", "grip 2", "clear strikes"}, false},   // grip 2 both ways: no change
        {SEQ_Walk, SEQ_Idle, {"store", "grip 2", "clear strikes"}, true},
        {SEQ_Run, SEQ_Thrust, {"store", "grip 3", "clear strikes"}, true},
        {5, SEQ_Guard, {"store", "stop parry", "grip 1", "clear strikes"}, false},
        {SEQ_LastStrike, SEQ_FallBackward, {"store", "stop parry", "grip 0", "clear strikes"}, false},
        {SEQ_Kick, SEQ_LieFaceDown, {"store", "grip 0", "clear strikes"}, false},
        {SEQ_Guard, SEQ_FreeArms, {"store", "grip 0", "clear strikes"}, false},
        {SEQ_Guard, SEQ_SwitchHands, {"store", "grip 0", "clear strikes"}, false},
        {SEQ_Guard, SEQ_Cast, {"store", "grip 1", "clear strikes"}, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.From) + " -> " + std::to_string(C.To));
        TAnimPlayState S;
        S.SeqSet = &A.SeqSet[0];
        S.CSeq = C.From;
        S.Parrying = true;
        S.AnimTime = 5;
        S.Moving = S.LockMove = S.SmoothAnimTrans = true;
        S.BlnSeq = 4;
        S.WepVel = {TA4f{1, 2, 3, 4}, TA4f{5, 6, 7, 8}};
        TRecordedBody B;
        ASSERT_TRUE(PlaySequence(S, B, C.To, 250, false));
        EXPECT_EQ(B.Calls, C.Calls);
        EXPECT_EQ(S.CSeq, C.To);
        EXPECT_EQ(S.ChangeSeq, C.To);
        EXPECT_EQ(S.BlnSeq, -1);
        EXPECT_EQ(S.Looping, C.To % 2 == 0);
        EXPECT_EQ(S.AnimTime, 0);
        EXPECT_FALSE(S.Moving || S.LockMove || S.SmoothAnimTrans);
        EXPECT_EQ(S.AnimDelay, 250);
        const bool LeftStrike = C.From >= 5 && C.From <= 12;
        EXPECT_EQ(S.Parrying, !LeftStrike);
        EXPECT_EQ(S.StopState, C.Stops ? 2 : int32_t(0));
        EXPECT_EQ(S.StopTime, C.Stops ? 12500u : 0u);
        EXPECT_EQ(S.WepVel[1][2], C.Stops ? 0 : 7);
    }
}

// A set without a table (the fallback), no set, or a number beyond the table: nothing happens.
TEST_F(AnimSets, NothingPlaysFromASetWithoutTheSequence) {
    TMotileAnimSet2 Fallback, Small;
    ASSERT_TRUE(Load(Small, SmallFile()));
    const TMCSeqSet* NoTable = &Fallback.SeqSet[0];
    struct TCase {
        const TMCSeqSet* Set;
        int32_t Seq;
    } Cases[] = {{NoTable, SEQ_Idle}, {NoTable, 0}, {nullptr, 0}, {&Small.SeqSet[0], 3}, {&Small.SeqSet[0], -1}};
    for (const TCase& C : Cases) {
        TAnimPlayState S;
        S.SeqSet = C.Set;
        S.CSeq = 1;
        S.AnimTime = 9;
        TRecordedBody B;
        EXPECT_FALSE(PlaySequence(S, B, C.Seq, 0, true));
        EXPECT_EQ(S.CSeq, 1);
        EXPECT_EQ(S.AnimTime, 9);
        EXPECT_TRUE(B.Calls.empty());
    }
}

}  // namespace
