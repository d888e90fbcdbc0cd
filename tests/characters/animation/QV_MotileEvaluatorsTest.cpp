// The two other evaluators on the sample body (t_body.lmc, humanoid.lsq): the one that poses the
// nodes of a body no simulation steps (read, never joined), and the one of a body that plays its
// animation kinematically (joined limp). Each is run at times before, inside and after the keys of
// a sequence, looping or not.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "characters/animation/QV_MotilePose.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Matrices.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

float QuatGap(const TA4f& A, const TA4f& B) {
    const float D = std::fabs(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3]);
    return 1 - std::min(D, 1.0f);
}

// Where a time stands, by hand: from key A to key S by F.
struct TAt {
    const char* Name;
    float (*Time)(const TMCSeqData&);
    bool Loop;
    int32_t A, S;   // -1 for the last key
    float F;
};

int32_t KeyOf(const TMCSeqData& Q, int32_t K) { return K < 0 ? Q.nKF - 1 : K; }

}  // namespace

// Posed without a simulation: every animated part's rotation is that of the keys at the time (a
// non-looping sequence holds its last key, a looping one runs back to the first over the first
// key's time), its node takes the frame in its parent (the node's world matrix is its local one
// under its parent's) and the part's target as its world matrix; no point moves; the height is
// the pose's at once, whatever it was.
TEST(MotileEvaluators, NodesPosedWithoutASimulation) {
    const TAt Rows[] = {
        {"at the first key", [](const TMCSeqData& Q) { return Q.KFT[0]; }, false, 0, 0, 1},
        {"half way to the second key", [](const TMCSeqData& Q) { return (Q.KFT[0] + Q.KFT[1]) / 2; }, false, 0, 1, 0.5f},
        {"past the last key, held", [](const TMCSeqData& Q) { return Q.KFT[size_t(Q.nKF - 1)] + 40; }, false, -1, -1, 0},
        {"past the last key, looping: half way back to the first",
         [](const TMCSeqData& Q) { return Q.KFT[size_t(Q.nKF - 1)] + Q.KFT[0] / 2; }, true, -1, 0, 0.5f},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TAt& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        ASSERT_FALSE(B->PCState & PS_Initialised) << "never joined";
        B->MStatus = MS_Standing;
        B->CSeq = B->ChangeSeq = SEQ_Stagger;
        B->PoseBlendKey = -1;
        B->Anim.AnimDelay = 0;
        TMCSeqData Q = *B->SeqSet->Sequence(SEQ_Stagger);
        ASSERT_GE(Q.nKF, 2);
        Q.Flags = R.Loop ? (Q.Flags | SQ_Loop) : (Q.Flags & ~uint32_t(SQ_Loop));
        // The body plays its own copy, looping or not as the row asks.
        TMCSeqSet Own;
        Own.Seq = B->SeqSet->Seq;
        Own.Seq[size_t(SEQ_Stagger)] = &Q;
        B->SeqSet = B->Anim.SeqSet = &Own;
        std::vector<std::array<TA3f, 4>> Points;
        for (PMotilePart P : B->Part) Points.push_back({P->CrPoint[0], P->CrPoint[1], P->CrPoint[2], P->CrPoint[3]});
        B->CharHgt = 0;
        ApplyNodeTransforms(*B, R.Time(Q));
        const float Height = B->CharHgt;
        B->CharHgt = 500;
        ApplyNodeTransforms(*B, R.Time(Q));
        EXPECT_FLOAT_EQ(B->CharHgt, Height) << "the height at once";
        EXPECT_GT(Height, 50);
        EXPECT_LT(Height, 150);
        const int32_t A = KeyOf(Q, R.A), S = KeyOf(Q, R.S);
        for (size_t I = 0; I < B->Part.size(); ++I) {
            TMotilePart& P = *B->Part[I];
            SCOPED_TRACE(CStrToPChar(P.CObj->Name));
            const size_t C = size_t(P.ControllerID);
            TA4f Want;
            QuatSlerp(Want, Q.KF[size_t(A)][C].Rot, Q.KF[size_t(S)][C].Rot, R.F);
            NormaliseVec4(Want);
            EXPECT_LT(QuatGap(P.AnimQ, Want), 1e-5f);
            for (int K = 0; K < 4; ++K)
                for (int X = 0; X < 3; ++X) EXPECT_EQ(P.CrPoint[K][X], Points[I][size_t(K)][X]);
            for (int Row = 0; Row < 4; ++Row)
                for (int X = 0; X < 3; ++X) EXPECT_EQ(P.CObj->WrlMat[Row][X], P.TgtMat[Row][X]);
            if (&P == B) continue;
            TA4x3f Composed;
            MulMat4x3(Composed, P.CObj->LclMat, P.CObj->Parent->WrlMat);
            for (int Row = 0; Row < 4; ++Row)
                for (int X = 0; X < 3; ++X) EXPECT_NEAR(Composed[Row][X], P.TgtMat[Row][X], 1e-3f) << Row;
        }
    }
}

// Played kinematically (joined limp, its root not animated): the rotations follow the kinematic
// key interval (past the last key every sequence runs back to the first over 10 ms), every part
// is put straight into its pose at rest where the character frame stands, and the height moves a twentieth of the way each
// evaluation.
TEST(MotileEvaluators, AKinematicBodyFollowsItsKeys) {
    const TAt Rows[] = {
        {"half way to the second key", [](const TMCSeqData& Q) { return (Q.KFT[0] + Q.KFT[1]) / 2; }, false, 0, 1, 0.5f},
        {"5 ms past the last key: half way back to the first",
         [](const TMCSeqData& Q) { return Q.KFT[size_t(Q.nKF - 1)] + 5; }, false, -1, 0, 0.5f},
        {"the same looping", [](const TMCSeqData& Q) { return Q.KFT[size_t(Q.nKF - 1)] + 5; }, true, -1, 0, 0.5f},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TAt& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        // Laid down as the game lays down a limp body: dead, its root not animated.
        B->MStatus = MS_Dead;
        B->AnimActive = false;
        W.Step();
        ASSERT_FALSE(B->AnimActive);
        B->CSeq = B->ChangeSeq = SEQ_Stagger;
        B->PoseBlendKey = -1;
        B->Anim.AnimDelay = 0;
        TMCSeqData Q = *B->SeqSet->Sequence(SEQ_Stagger);
        Q.Flags = R.Loop ? (Q.Flags | SQ_Loop) : (Q.Flags & ~uint32_t(SQ_Loop));
        TMCSeqSet Own;
        Own.Seq = B->SeqSet->Seq;
        Own.Seq[size_t(SEQ_Stagger)] = &Q;
        B->SeqSet = B->Anim.SeqSet = &Own;
        const float Before = B->CharHgt = 0;
        ApplyTransforms_e(*B, R.Time(Q));
        const float First = B->CharHgt;
        ApplyTransforms_e(*B, R.Time(Q));
        EXPECT_GT(First, 0);
        EXPECT_NEAR(B->CharHgt - First, 0.95f * (First - Before), 1e-3f) << "a twentieth of the way each time";
        const int32_t A = KeyOf(Q, R.A), S = KeyOf(Q, R.S);
        for (PMotilePart P : B->Part) {
            SCOPED_TRACE(CStrToPChar(P->CObj->Name));
            const size_t C = size_t(P->ControllerID);
            TA4f Want;
            QuatSlerp(Want, Q.KF[size_t(A)][C].Rot, Q.KF[size_t(S)][C].Rot, R.F);
            NormaliseVec4(Want);
            EXPECT_LT(QuatGap(P->AnimQ, Want), 1e-5f);
            // The target in the character frame, carried into the world by that frame.
            TA4x3f World;
            MulMat4x3(World, P->TgtMat, B->CharMat);
            for (int K = 0; K < 4; ++K) {
                TA3f At;
                TransformVec3(At, P->IDPoint[size_t(K)], World);
                for (int X = 0; X < 3; ++X) {
                    EXPECT_NEAR(P->CrPoint[K][X], At[X], 1e-3f);
                    EXPECT_EQ(P->PrPoint[K][X], P->CrPoint[K][X]);
                }
            }
        }
    }
}

// A lying body played kinematically (its root not animated, held by the editor): every part is put
// into its lying pose where the body's character frame stands (the pose is built in that frame), so
// it stays lying flat where it was laid, at its height, rather than snapping upright at the world's
// origin or ending a body's height away, whichever way it lies: within 5 of the spot at every
// heading, face down or on its back, those within a few degrees of the frame's first facing (0)
// among them.
TEST(MotileEvaluators, AKinematicLyingBodyLiesWhereItWasLaid) {
    const struct {
        float Degrees;
        TA3f At;
        bool OnItsBack = false;
    } Rows[] = {{0, {600, 15, -400}},   {10, {-200, 15, 100}},  {-15, {300, 15, 300}},      {45, {0, 15, 0}},
                {90, {-500, 15, 300}}, {180, {250, 15, -650}}, {-135, {450, 15, 700}},     {0, {100, 15, 100}, true},
                {180, {-100, 15, 0}, true}, {170, {0, 15, -300}, true}, {90, {300, 15, -100}, true}};
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const auto& R : Rows) {
        SCOPED_TRACE(std::to_string(int(R.Degrees)) + " degrees" + (R.OnItsBack ? ", on its back" : ""));
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        // Laid face down (or on its back) on the floor, turned about the up axis, its root at At.
        T3DNode& Root = *B->CObj;
        TA3x3f Down, Turn, Both;
        AxisAngleToMat3x3(Down, TA3f{1, 0, 0}, (R.OnItsBack ? 1 : -1) * 3.14159265f / 2);
        AxisAngleToMat3x3(Turn, TA3f{0, 1, 0}, R.Degrees * 3.14159265f / 180);
        for (int I = 0; I < 3; ++I)
            for (int J = 0; J < 3; ++J) Both[I][J] = Down[I][0] * Turn[0][J] + Down[I][1] * Turn[1][J] + Down[I][2] * Turn[2][J];
        TA4x3f L = Root.LclMat;
        for (int K = 0; K < 3; ++K)
            for (int J = 0; J < 3; ++J)
                L[K][J] = Root.LclMat[K][0] * Both[0][J] + Root.LclMat[K][1] * Both[1][J] + Root.LclMat[K][2] * Both[2][J];
        L[3] = R.At;
        Root.LclMat = L;
        Root.Updatematrices();
        for (P3DNode N : TBodyScene::AllNodes(Root))
            if (auto* P = dynamic_cast<TTetraRBD*>(N->PhysObj.get())) P->SetTransform(N->WrlMat);
        B->AnimActive = false;
        B->MStatus = MS_Limp;
        for (int32_t S = 0; S < 10; ++S) W.Step();
        ASSERT_FALSE(B->AnimActive);
        const float Away = std::hypot(B->OutMat[3][0] - R.At[0], B->OutMat[3][2] - R.At[2]);
        std::printf("%g degrees%s: root at (%.1f %.1f %.1f), %.1f from where it was laid; its up axis's height %.3f\n",
                    R.Degrees, R.OnItsBack ? " on its back" : "", B->OutMat[3][0], B->OutMat[3][1], B->OutMat[3][2], Away, B->OutMat[1][1]);
        EXPECT_LT(Away, 5);
        EXPECT_NEAR(B->OutMat[3][1], R.At[1], 10) << "at the height it was laid";
        EXPECT_LT(std::fabs(B->OutMat[1][1]), 0.3f) << "lying flat";
    }
}
