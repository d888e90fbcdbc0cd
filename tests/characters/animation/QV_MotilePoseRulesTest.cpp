// The pose evaluator's rules on the sample body (t_body.lmc, humanoid.lsq's skeleton) standing in
// its simulation, playing sequences keyed here so that every part's rotation is known: a change of
// sequence waits for the next key and then starts from the pose the body had there; the stumble
// pose is mixed in only once the body is unsteady, by 1 - (Stability / BaseStability)^4; a blend
// sequence is mixed in by its amount while the body moves at its own pace, else by seven tenths of
// it; toes are levelled unless the body walks, is limp or kneels; the lying start's height is the
// root's animated height whatever the feet do; each state's height rule; the lean, halved below the root.
#include "characters/animation/QV_MotilePose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Matrices.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The same rotation, whichever sign.
float QuatGap(const TA4f& A, const TA4f& B) {
    const float D = std::fabs(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3]);
    return 1 - std::min(D, 1.0f);
}

TA4f Slerped(const TA4f& A, const TA4f& B, float F) {
    TA4f R;
    QuatSlerp(R, A, B, F);
    NormaliseVec4(R);
    return R;
}

// A rotation of its own for every sequence, key and part.
TA4f KeyRot(int32_t Seq, int32_t Key, int32_t Part) {
    TA4f Q;
    AxisAngleToQuat({1 + 0.1f * float(Part), float(Seq % 5) - 2, float(Key + 1)}, Q, 0.15f + 0.1f * float(Key) + 0.03f * float(Seq));
    return Q;
}

// A sequence set of Count sequences, each with keys at 100, 200, 300 ms (not looping) and a
// rotation of its own for every part.
struct TKeyedSet {
    TKeyedSet(int32_t Count, int32_t Parts) {
        for (int32_t S = 0; S < Count; ++S) {
            auto Q = std::make_unique<TMCSeqData>();
            Q->nKF = 3;
            Q->KFT = {100, 200, 300};
            Q->KPos.assign(3, TA3f{0, 0, 0});
            Q->KF.resize(3);
            for (int32_t K = 0; K < 3; ++K)
                for (int32_t P = 0; P < Parts; ++P) Q->KF[size_t(K)].push_back({KeyRot(S, K, P), 0});
            Set.Seq.push_back(Q.get());
            Set.Own.push_back(std::move(Q));
        }
    }
    const TMCSeqData& operator[](int32_t S) const { return *Set.Seq[size_t(S)]; }
    TMCSeqSet Set;
};

// The sample body standing on the floor, steady, playing the keyed set.
class MotilePoseRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Sample.Loaded);
        W.AddFloor();
        B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        W.Step();
        for (PMotilePart P : B->Part) Parts = std::max(Parts, P->ControllerID + 1);
        Keys = std::make_unique<TKeyedSet>(40, Parts);
        B->SeqSet = &Keys->Set;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->Stability = B->BaseStability;
        B->BlnSeq = -1;
        Play(SeqA);
    }
    void Play(int32_t Seq) {
        B->CSeq = B->ChangeSeq = Seq;
        B->PoseBlendKey = -1;
        B->LastKey = -1;
        B->Anim.AnimDelay = 0;
        B->Anim.SmoothAnimTrans = false;
    }
    // Every animated part's rotation against Want(part), within Tol.
    template <class F> void ExpectPose(F&& Want, float Tol, const char* What) {
        for (PMotilePart P : B->Part) {
            if (P->ControllerID < 0) continue;
            EXPECT_LT(QuatGap(P->AnimQ, Want(*P)), Tol) << What << ": " << CStrToPChar(P->CObj->Name);
        }
    }
    PMotilePart Toe() const {
        for (PMotilePart P : B->Part)
            if (P->PartID == PID_Toe) return P;
        return nullptr;
    }

    static constexpr int32_t SeqA = 5, SeqB = 6;
    TSampleAnimation Sample;
    TBodyScene W;
    PMotileDynamics B = nullptr;
    int32_t Parts = 0;
    std::unique_ptr<TKeyedSet> Keys;
};

}  // namespace

TEST_F(MotilePoseRules, AChangeOfSequenceWaitsForTheNextKeyAndStartsFromThePoseThere) {
    ApplyTransforms(*B, 150);
    ASSERT_EQ(B->LastKey, 1);
    // Asked for another sequence inside the interval: the body plays on toward the same key.
    B->ChangeSeq = SeqB;
    for (PMotilePart F : B->Foot)
        for (TRBBlncPt& A : F->BlncAn) A.Status = 0x10002;
    ApplyTransforms(*B, 180);
    EXPECT_EQ(B->CSeq, SeqA) << "switched inside a key interval";
    ExpectPose([&](const TMotilePart& P) {
        const size_t C = size_t(P.ControllerID);
        return Slerped((*Keys)[SeqA].KF[0][C].Rot, (*Keys)[SeqA].KF[1][C].Rot, 0.8f);
    }, 1e-5f, "played on");
    std::vector<TA4f> There;
    for (PMotilePart P : B->Part) There.push_back(P->AnimQ);
    const TA3f RootThere = B->RootPos;

    // Past the key: the switch, which only stores the pose the body has and resets the feet.
    ApplyTransforms(*B, 250);
    EXPECT_EQ(B->CSeq, SeqB);
    EXPECT_EQ(B->PoseBlendKey, 2);
    for (size_t I = 0; I < B->Part.size(); ++I) {
        const TMotilePart& P = *B->Part[I];
        if (P.ControllerID < 0) continue;
        EXPECT_LT(QuatGap(P.AnimQ, There[I]), 1e-6f) << "the switch poses nothing: " << CStrToPChar(P.CObj->Name);
        EXPECT_LT(QuatGap(B->CurPose[size_t(P.ControllerID)].Rot, There[I]), 1e-6f) << CStrToPChar(P.CObj->Name);
    }
    for (int A = 0; A < 3; ++A) EXPECT_FLOAT_EQ(B->CurPosePos[A], RootThere[A]);
    for (PMotilePart F : B->Foot)
        for (const TRBBlncPt& A : F->BlncAn) EXPECT_EQ(A.Status & 0xFFFFu, 0u) << "the feet's anchor states were not reset";

    // The new sequence starts from that pose toward its own key.
    ApplyTransforms(*B, 250);
    ExpectPose([&](const TMotilePart& P) {
        const size_t C = size_t(P.ControllerID);
        return Slerped(B->CurPose[C].Rot, (*Keys)[SeqB].KF[2][C].Rot, 0.5f);
    }, 1e-5f, "from the stored pose");
    EXPECT_EQ(B->PoseBlendKey, 2);
}

TEST_F(MotilePoseRules, TheStumblePoseIsMixedInOnlyOnceTheBodyIsUnsteady) {
    struct TCase {
        const char* Name;
        float Stability;   // times BaseStability
        float Weight;
    };
    const TCase Cases[] = {
        {"steady", 1, 0},
        {"just within 0.05 of its base", 0.951f, 0},
        {"half as steady", 0.5f, 1 - 0.0625f},
        {"no stability left", 0, 1},
    };
    B->StbPose.resize(size_t(Parts));
    for (int32_t C = 0; C < Parts; ++C) AxisAngleToQuat({0.3f, 1, -float(C)}, B->StbPose[size_t(C)].Rot, 0.9f);
    ASSERT_GT(B->BaseStability, 0.5f);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Play(SeqA);
        B->Stability = C.Stability * B->BaseStability;
        ApplyTransforms(*B, 150);
        ExpectPose([&](const TMotilePart& P) {
            const size_t K = size_t(P.ControllerID);
            const TA4f Keyed = Slerped((*Keys)[SeqA].KF[0][K].Rot, (*Keys)[SeqA].KF[1][K].Rot, 0.5f);
            return Slerped(Keyed, B->StbPose[K].Rot, C.Weight);
        }, 1e-5f, C.Name);
    }
}

TEST_F(MotilePoseRules, ABlendSequenceIsMixedInByItsAmountAtTheBodysOwnPaceElseBySevenTenths) {
    struct TCase {
        const char* Name;
        int32_t Blend;
        uint32_t MoveState;
        float Amount, Weight;
    };
    const TCase Cases[] = {
        {"no blend sequence", -1, 0, 0.5f, 0},
        {"at its own pace", SeqB, 0x8, 0.5f, 0.5f},
        {"otherwise", SeqB, 0, 0.5f, 0.35f},
        {"all of it at its own pace", SeqB, 0x8, 1, 1},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Play(SeqA);
        B->BlnSeq = C.Blend;
        B->BlnSeqAmt = C.Amount;
        B->MoveState = C.MoveState;
        ApplyTransforms(*B, 275);
        ExpectPose([&](const TMotilePart& P) {
            const size_t K = size_t(P.ControllerID);
            const TA4f Main = Slerped((*Keys)[SeqA].KF[1][K].Rot, (*Keys)[SeqA].KF[2][K].Rot, 0.75f);
            const TA4f Mixed = Slerped((*Keys)[SeqB].KF[1][K].Rot, (*Keys)[SeqB].KF[2][K].Rot, 0.75f);
            return Slerped(Main, Mixed, C.Weight);
        }, 1e-5f, C.Name);
    }
    B->BlnSeq = -1;
    B->MoveState = 0;
}

TEST_F(MotilePoseRules, ToesAreLevelledUnlessTheBodyWalksIsLimpOrKneels) {
    struct TCase {
        const char* Name;
        uint32_t MStatus;
        int32_t Seq;
        bool Level;
    };
    const TCase Cases[] = {
        {"standing", MS_Standing, SeqA, true},
        {"staggering", MS_Staggering, SeqA, true},
        {"walking", MS_Locomotion, SeqA, false},
        {"limp", MS_Limp, SeqA, false},
        {"kneeling up", MS_Standing, SEQ_KneelStand, false},
    };
    const PMotilePart T = Toe();
    ASSERT_NE(T, nullptr);
    // A pose whose toes point well down and aside: the stumble pose, fully mixed in.
    B->StbPose.resize(size_t(Parts));
    for (int32_t C = 0; C < Parts; ++C) AxisAngleToQuat({1, 0.2f, 0.4f}, B->StbPose[size_t(C)].Rot, 0.7f);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Play(C.Seq);
        B->MStatus = C.MStatus;
        B->Stability = 0;
        ApplyTransforms(*B, 150);
        const TA4x3f& M = T->TgtMat;
        if (C.Level) {
            EXPECT_NEAR(M[2][1], 0, 1e-5f) << "its forward axis stays level";
            EXPECT_NEAR(M[1][0], 0, 1e-5f);
            EXPECT_NEAR(M[1][1], 1, 1e-5f) << "its up axis is the world's";
            EXPECT_NEAR(M[1][2], 0, 1e-5f);
            EXPECT_NEAR(DotVec3(M[0], M[2]), 0, 1e-5f);
            EXPECT_NEAR(LengthVec3(M[0]), 1, 1e-5f);
        } else {
            EXPECT_GT(std::fabs(M[2][1]), 0.05f) << "levelled anyway";
            for (int R = 0; R < 3; ++R)
                for (int K = 0; K < 3; ++K) EXPECT_NEAR(M[size_t(R)][size_t(K)], T->PosMat[size_t(R)][size_t(K)], 1e-6f);
        }
    }
    B->MStatus = MS_Standing;
    B->Stability = B->BaseStability;
}

// The character height after one evaluation from a height of 40, by the rules of each state: the
// lying start (and a body getting up in the first fifth of its sequence, which starts from 0) take
// the root's animated height plus 2 Scale, and 5 more while not stepping, whatever the feet's
// anchors say; other sequences add the lowest foot anchor; a crouching body takes six tenths of
// it at once (eight while stepping) unless limp; a walking body adds 2 BlnSeqAmt + 3 and eases in
// by 0.1 + 0.1 BlnSeqAmt; the body's height factor scales the result.
TEST_F(MotilePoseRules, TheCharacterHeightFollowsEachStatesRule) {
    enum TRule { Ease, Crouched, Walking };
    struct TCase {
        const char* Name;
        int32_t Seq;
        uint32_t MStatus;
        float Time;
        bool Stepping;
        float Crouch, BlendAmt, HeightMul;
        bool Feet;       // the lowest foot anchor counts
        bool FromZero;   // the height starts again from 0
        TRule Rule;
    };
    const TCase Cases[] = {
        {"lying start", SEQ_LyingStart, MS_Standing, 150, false, 0, 0, 1, false, false, Ease},
        {"lying start, stepping", SEQ_LyingStart, MS_Standing, 150, true, 0, 0, 1, false, false, Ease},
        {"standing", SeqA, MS_Standing, 150, false, 0, 0, 1, true, false, Ease},
        {"standing, stepping", SeqA, MS_Standing, 150, true, 0, 0, 1, true, false, Ease},
        {"standing, a taller body", SeqA, MS_Standing, 150, false, 0, 0, 1.2f, true, false, Ease},
        {"crouching", SeqA, MS_Standing, 150, false, 1, 0, 1, true, false, Crouched},
        {"crouching, stepping", SeqA, MS_Standing, 150, true, 1, 0, 1, true, false, Crouched},
        {"crouching, limp", SeqA, MS_Limp, 150, false, 1, 0, 1, true, false, Ease},
        {"getting up, early", SeqA, MS_GettingUp, 30, false, 0, 0, 1, false, true, Ease},
        {"getting up, later", SeqA, MS_GettingUp, 150, false, 0, 0, 1, true, false, Ease},
        {"walking", SeqA, MS_Locomotion, 150, false, 0, 0.5f, 1, true, false, Walking},
        {"running", SeqA, MS_Locomotion, 150, false, 0, 1, 1, true, false, Walking},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Play(C.Seq);
        B->MStatus = C.MStatus;
        B->Stepping = C.Stepping;
        B->Crouch = C.Crouch;
        B->BlnSeqAmt = C.BlendAmt;
        B->CharHgtMul = C.HeightMul;
        B->CharHgt = 40;
        ApplyTransforms(*B, C.Time);
        float Lowest = -500;
        for (PMotilePart P : B->Part)
            for (const TRBBlncPt& A : P->BlncAn) Lowest = std::max(Lowest, B->FootHgt - A.wPos[1]);
        ASSERT_GT(Lowest, -400.0f) << "the body has feet";
        ASSERT_GT(std::fabs(Lowest), 1.0f) << "a pose where the feet make a difference";
        const float Base = (C.Feet ? Lowest : 0) + B->TgtMat[3][1];
        const float Was = C.FromZero ? 0 : 40;
        float Want = 0;
        switch (C.Rule) {
            case Ease: Want = 0.9f * Was + 0.1f * (Base + 2 * B->Scale + (C.Stepping ? 0 : 5)); break;
            case Crouched: Want = (Base + 2 * B->Scale + (C.Stepping ? 0 : 5)) * (C.Stepping ? 0.8f : 0.6f); break;
            case Walking:
                Want = (0.9f - 0.1f * C.BlendAmt) * Was + (0.1f + 0.1f * C.BlendAmt) * (Base + 2 * C.BlendAmt + 3);
                break;
        }
        EXPECT_NEAR(B->CharHgt, C.HeightMul * Want, 1e-3f);
    }
    B->MStatus = MS_Standing;
    B->Stepping = false;
    B->Crouch = 0;
    B->BlnSeqAmt = 0;
    B->CharHgtMul = 1;
}

// A lean turns every part that follows it; directly below the root it is taken half way back, its
// forward axis half way between the leaned and the unleaned one.
TEST_F(MotilePoseRules, TheLeanTurnsThePartsThatFollowItAndHalfOfItDirectlyBelowTheRoot) {
    TA4f Q;
    AxisAngleToQuat({1, 0, 0.3f}, Q, 0.5f);
    TA3x3f R;
    QuatToMat3x3(R, Q);
    B->LeanMat = {R[0], R[1], R[2], TA3f{0, 0, 0}};
    ApplyTransforms(*B, 150);
    int32_t Halved = 0, Whole = 0, Still = 0;
    for (PMotilePart P : B->Part) {
        if (P->ControllerID < 0 || P == B) continue;
        const std::string Name = CStrToPChar(P->CObj->Name);
        if (P->PartID == PID_Head || P->PartID == PID_Toe) continue;   // their own rules
        TA4x3f Leaned;
        MulMat4x3(Leaned, P->PosMat, B->LeanMat);
        if (!(P->PCFlags & 0x100000)) {
            ++Still;
            for (int K = 0; K < 3; ++K) EXPECT_NEAR(P->TgtMat[2][K], P->PosMat[2][K], 1e-5f) << Name;
            continue;
        }
        const bool BelowRoot = P->ParentRB == B;
        TA3f Z = Leaned[2];
        if (BelowRoot) {
            ++Halved;
            LerpVec3To(Z, Leaned[2], P->PosMat[2], 0.5f);
            NormaliseVec3(Z);
        } else {
            ++Whole;
        }
        for (int K = 0; K < 3; ++K) EXPECT_NEAR(P->TgtMat[2][K], Z[K], 1e-4f) << Name;
        EXPECT_NEAR(DotVec3(P->TgtMat[1], P->TgtMat[2]), 0, 1e-4f) << Name;
    }
    EXPECT_GE(Halved, 1);
    EXPECT_GE(Whole, 1);
    EXPECT_GE(Still, 1);
    B->LeanMat = IdentityMat4x3;
}
