// The animation set is read by two threads at once without a lock once it is loaded: the main
// thread gives new bodies their handles while the simulation thread plays and reads sequences of
// bodies bound to it. Neither writes the set (without a skeleton the set keeps no pointer into the
// body it numbered), which ThreadSanitizer checks here.
#include "characters/body/QV_AnimSets.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/LM_TwoThreads.h"
#include "tools/LMT_AnimSetTools.h"

namespace {

class TPart : public TPhysicsController {
public:
    TPart() { PCFlags = 0x12800000; }
};

class TParts : public TAnimBodyParts {
public:
    bool IsBodyPart(const T3DNode& Node) const override { return dynamic_cast<const TPart*>(Node.PhysObj.get()); }
    void CopyRefPhysics(T3DNode&, const T3DNode&) override {}
    void CopyScale(T3DNode&, const T3DNode&) override {}
    void InitialiseConstraints(T3DNode&) override {}
};

class TStill : public TAnimPlayBody {
public:
    void StorePose4() override {}
    void StopParry() override {}
    void SetWeaponGrip(int32_t G) override { Grip = G; }
    void ClearHeldStrikes() override {}
    uint32_t Now() const override { return 0; }
    int32_t Grip = -1;
};

std::unique_ptr<T3DNode> Body(const std::vector<TLsqBone>& Bones) {
    std::vector<std::unique_ptr<T3DNode>> N;
    for (const TLsqBone& B : Bones) {
        N.push_back(std::make_unique<T3DNode>());
        N.back()->LclMat[3] = B.Offset;
        N.back()->PhysObj = std::make_unique<TPart>();
    }
    for (size_t J = Bones.size(); J-- > 1;) N[size_t(Bones[J].Parent - 1)]->AddChild(std::move(N[J]));
    return std::move(N[0]);
}

float SumOfKeys(const TMCSeqData& Q) {
    float Sum = 0;
    for (const auto& Key : Q.KF)
        for (const TSeqNodeKF& K : Key) Sum += K.Rot[0] + K.Rot[3];
    return Sum;
}

TEST(AnimSetsThreads, HandlesAreGivenWhileAnotherThreadPlaysSequences) {
    InitialiseSceneNodes();
    for (bool WithSkeleton : {true, false}) {
        TLsqFile F = SampleHumanoidSet();
        const std::vector<TLsqBone> Bones = F.Skeleton;
        if (!WithSkeleton) F.Skeleton.clear();
        TMotileAnimSet2 A;
        ASSERT_TRUE(A.Load(WriteLsq(F), "humanoid.lsq"));
        const TMCSeqSet* Light = A.FindSet("1H Light");
        ASSERT_NE(Light, nullptr);
        const float Idle = SumOfKeys(*Light->Seq[SEQ_Idle]), Ready = SumOfKeys(*Light->Seq[SEQ_Stagger]);
        std::vector<int32_t> LastHandles(2, 0);
        int32_t Played = 0;
        bool SameKeys = true;
        RunOnTwoThreads([&](int Who) {
            for (int I = 0; I < 60; ++I) {
                if (Who == 0) {
                    std::unique_ptr<T3DNode> B = Body(Bones);
                    TParts P;
                    if (A.AssignHandles(*B, P)) LastHandles[0] = B->GetChild(B->LastChildIndex())->ObjHandle;
                    A.RebuilMotileConstraints(*B, P);
                } else {
                    TAnimPlayState S;
                    S.SeqSet = Light;
                    S.CSeq = I % 2 ? SEQ_Idle : SEQ_Stagger;
                    TStill Still;
                    const int32_t To = I % 2 ? SEQ_Stagger : SEQ_Idle;
                    Played += PlaySequence(S, Still, To, 0, false);
                    SameKeys &= SumOfKeys(*S.SeqSet->Seq[size_t(S.CSeq)]) == (To == SEQ_Idle ? Idle : Ready);
                }
            }
        });
        EXPECT_EQ(Played, 60);
        EXPECT_TRUE(SameKeys);
        // The pelvis's last child is the -x thigh (the bones were added last first): handle 2 with
        // the skeleton; without, 16, as every part but its leg comes before it in tree order.
        EXPECT_EQ(LastHandles[0], WithSkeleton ? 2 : 16);
    }
    FinaliseSceneNodes();
}

}  // namespace
