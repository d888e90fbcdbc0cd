// The body's constraint solver: position corrections on the four points of every part: exact and
// soft passes over the tetrahedron edges, joints and animated springs between parts, pulls toward
// node points, balance points and the position anchor, ground anchors, and the toes' ground
// constraint and direction lock. The anchor corrections look at how fast the anchor already moves
// toward its goal.
#include "characters/body/QV_MotileBody.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "physics/simulation/LM_Dynamics_Sim.h"


namespace {

constexpr int Edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The solver's sums over a part's four points: TetraPoint and AddTetraDelta, the same sums in the
// same order (so the same results to the bit), where the compiler can inline them and on four
// lanes at once: the solver makes some thirty of these per part and iteration, and they were most
// of a standing body's step. A point is x, y, z and a fourth lane that is never stored.
#if defined(__SSE2__)
using TQuad = __m128;
// Point I of four: points 0 to 2 read the next point's x as their fourth lane; the last is read
// from one float earlier and shifted down, so no load leaves the four points.
inline TQuad LoadPoint(const TA4x3f& P, int I) {
    if (I < 3) return _mm_loadu_ps(P[size_t(I)].data());
    const TQuad V = _mm_loadu_ps(P[2].data() + 2);
    return _mm_shuffle_ps(V, V, _MM_SHUFFLE(3, 3, 2, 1));
}
inline TQuad LoadVec(const TA3f& V) { return _mm_setr_ps(V[0], V[1], V[2], 0); }
inline void StoreVec(TA3f& R, TQuad V) {
    _mm_storel_pi(reinterpret_cast<__m64*>(R.data()), V);
    _mm_store_ss(R.data() + 2, _mm_movehl_ps(V, V));
}
inline TQuad QAdd(TQuad A, TQuad B) { return _mm_add_ps(A, B); }
inline TQuad QSub(TQuad A, TQuad B) { return _mm_sub_ps(A, B); }
inline TQuad QScale(TQuad A, float S) { return _mm_mul_ps(A, _mm_set1_ps(S)); }
inline TQuad QZero() { return _mm_setzero_ps(); }
// x x + y y + z z, summed in that order as LengthSqVec3 does.
inline float QLengthSq(TQuad A) {
    alignas(16) float Sq[4];
    _mm_store_ps(Sq, _mm_mul_ps(A, A));
    return Sq[0] + Sq[1] + Sq[2];
}
#else
struct TQuad {
    TA3f V;
};
inline TQuad LoadPoint(const TA4x3f& P, int I) { return {P[size_t(I)]}; }
inline TQuad LoadVec(const TA3f& V) { return {V}; }
inline void StoreVec(TA3f& R, TQuad V) { R = V.V; }
inline TQuad QAdd(TQuad A, TQuad B) { return {AddVec3(A.V, B.V)}; }
inline TQuad QSub(TQuad A, TQuad B) { return {SubVec3(A.V, B.V)}; }
inline TQuad QScale(TQuad A, float S) { return {ScaleVec3(A.V, S)}; }
inline TQuad QZero() { return {}; }
inline float QLengthSq(TQuad A) { return LengthSqVec3(A.V); }
#endif

inline TQuad QPointAt(const TA4x3f& Points, const TA4f& W) {
    TQuad R = QZero();
    for (int I = 0; I < 4; ++I) R = QAdd(R, QScale(LoadPoint(Points, I), W[size_t(I)]));
    return R;
}
inline void QAddDeltaAt(TA4x3f& Points, TQuad Delta, const TA4f& W) {
    for (int I = 0; I < 4; ++I) StoreVec(Points[size_t(I)], QAdd(LoadPoint(Points, I), QScale(Delta, W[size_t(I)])));
}
inline TA3f PointAt(const TA4x3f& Points, const TA4f& W) {
    TA3f R;
    StoreVec(R, QPointAt(Points, W));
    return R;
}
inline void AddDeltaAt(TA4x3f& Points, const TA3f& Delta, const TA4f& W) { QAddDeltaAt(Points, LoadVec(Delta), W); }

TA3f VelocityAt(const TTetraRBD& B, const TA4f& W) {
    TA3f C = PointAt(B.CrPoint, W), P = PointAt(B.PrPoint, W);
    return SubVec3(C, P);
}

}  // namespace

// -- Anchor corrections --------------------------------------------------------------------------------

void TMotilePart::SmartSolveDelta2(TA3f D, const TA4f& Cs, float S, float S2) {
    const float X = LengthSqVec3(D);
    if (X < 1e-8f) return;
    const TA3f U = VelocityAt(*this, Cs);
    const float B = DotVec3(U, D) * MotileConstants().RateScale / X;
    if (B >= 0.05f) return;
    AddDeltaAt(CrPoint, ScaleVec3(D, (S2 - B) * S), Cs);
}

void TMotilePart::SmartSolveDelta6(TA3f D, const TA4f& Cs, float S, float S2) {
    float X = LengthSqVec3(D);
    if (X < 1e-8f) return;
    if (X > 6400) {
        ScaleVec3(D, 80 / std::sqrt(X));
        X = 6400;
    }
    const TA3f U = VelocityAt(*this, Cs);
    const float B = DotVec3(U, D) * MotileConstants().RateScale / X;
    if (B >= 0.05f) return;
    AddDeltaAt(CrPoint, ScaleVec3(D, (S2 - B) * S), Cs);
}

void TMotilePart::SmartSolveDelta3(const TA3f& D, const TA4f& Cs, float S, float S2, float S3) {
    const float X = LengthSqVec3(D);
    if (X < 1e-8f) return;
    const TA3f U = VelocityAt(*this, Cs);
    TA3f E;
    ScaleVec3To(E, D, (S - DotVec3(U, D) / X) * S3);
    MAddVec3(E, U, -S2);
    AddDeltaAt(CrPoint, ScaleVec3(E, 0.05f), Cs);
}

void TMotilePart::SmartSolveDelta5(const TA3f& D, const TA4f& Cs, float S) {
    if (LengthSqVec3(D) < 1e-8f) return;
    const TA3f U = VelocityAt(*this, Cs);
    TA3f E = D;
    MAddVec3(E, U, -8);
    AddDeltaAt(CrPoint, ScaleVec3(E, 0.05f * S), Cs);
}

// -- Edge passes -------------------------------------------------------------------------------------

void TMotilePart::SolveConstraints3() {
    for (int E = 0; E < 6; ++E) {
        TA3f& J = CrPoint[size_t(Edge[E][0])];
        TA3f& K = CrPoint[size_t(Edge[E][1])];
        TA3f V;
        SubVec3To(V, K, J);
        const float A = LengthVec3(V);
        if (!(A > 1e-12f)) continue;
        const float B = (A - Cnstrnt[size_t(E)]) / (2 * A);
        MAddVec3(K, V, -B);
        MAddVec3(J, V, B);
    }
    accum_delta = 0;
}

void TMotilePart::SolveLocalConstraints2() {
    for (int E = 0; E < 6; ++E) {
        const int J = Edge[E][0], K = Edge[E][1];
        const TQuad PJ = LoadPoint(CrPoint, J), PK = LoadPoint(CrPoint, K);
        const TQuad V = QSub(PK, PJ);
        const float L2 = Cnstrnt[size_t(E)] * Cnstrnt[size_t(E)];
        const float Den = L2 + QLengthSq(V);
        if (!(Den > 0)) continue;
        const float H = 0.5f * (L2 / Den - 0.5f);
        StoreVec(CrPoint[size_t(J)], QAdd(PJ, QScale(V, -H)));
        StoreVec(CrPoint[size_t(K)], QAdd(PK, QScale(V, H)));
    }
}

// -- The snapshot ------------------------------------------------------------------------------------

void TMotilePart::SolveConstraints_Pre() {
    FixInvert();
    if ((PCFlags & PCF_BodySolved) && CnstrPre.size() >= Link.size() && AnimPose.size() >= Link.size())
        for (size_t I = 0; I < Link.size(); ++I) {
            const TRBLink& L = Link[I];
            if (!(L.Flags & LF_Body) || (L.Flags & LF_Disabled) || !L.RBody) continue;
            CnstrPre[I] = {PointAt(PrPoint, L.LCs), PointAt(L.RBody->PrPoint, AnimPose[I])};
        }
}

// -- One iteration -------------------------------------------------------------------------------

void TMotilePart::SolveLinks(float B0, float Vd) {
    const bool Snapshot = CnstrPre.size() >= Link.size() && AnimPose.size() >= Link.size();
    const float Damping = LowerBody() ? 15.0f : 25.0f;
    for (size_t I = 0; I < Link.size(); ++I) {
        TRBLink& L = Link[I];
        if (L.Flags & LF_Disabled) continue;
        if ((L.Flags & LF_Body) && L.RBody) {
            TTetraRBD& O = *L.RBody;
            const TQuad A = QPointAt(CrPoint, L.LCs);
            const TQuad R = QPointAt(O.CrPoint, L.RCs);
            const float Sum = RMass + O.RMass;
            if (!(Sum > 0)) continue;
            TQuad D = QSub(R, A);
            if (L.Dst > 1e-8f) {
                // An animated spring: the rope, and the pull toward the animation's target.
                TQuad E = QZero();
                float Pull = 0;
                if (Snapshot && B0 > 0) {
                    const TQuad T = QPointAt(O.CrPoint, AnimPose[I]);
                    E = QSub(T, A);
                    const float K = Damping * Vd;
                    const TQuad Tm = QSub(T, LoadVec(CnstrPre[I][1])), Am = QSub(A, LoadVec(CnstrPre[I][0]));
                    E = QAdd(E, QScale(QSub(Tm, Am), K));
                    const float E2 = QLengthSq(E);
                    if (E2 >= 1e-8f) {
                        if (E2 > 25) E = QScale(E, 5 / std::sqrt(E2));
                        Pull = L.Str * Strength * B0 / Sum;
                    }
                }
                const float Len = std::sqrt(QLengthSq(D));
                L.PDst = Len;
                D = Len > L.Dst ? QScale(D, ((Len - L.Dst) / Len) / Sum) : QZero();
                D = QAdd(D, QScale(E, Pull));
                QAddDeltaAt(CrPoint, QScale(D, RMass), L.LCs);
                QAddDeltaAt(O.CrPoint, QScale(D, -O.RMass), L.RCs);
            } else {
                // A joint: a large gap is taken up mostly by the other part.
                const float J = std::min(std::pow(QLengthSq(D) / 300, 2.0f), 0.8f);
                D = QScale(D, 1 / Sum);
                QAddDeltaAt(CrPoint, QScale(D, (1 - J) * RMass), L.LCs);
                QAddDeltaAt(O.CrPoint, QScale(D, -(J * RMass + O.RMass)), L.RCs);
            }
            continue;
        }
        const TA3f A = PointAt(CrPoint, L.LCs);
        if (!L.RNode) continue;
        TA3f R;
        TransformVec3(R, {L.RCs[0], L.RCs[1], L.RCs[2]}, L.RNode->WrlMat);
        TA3f D;
        SubVec3To(D, R, A);
        const bool Flat = L.Flags & LF_HorizontalPull;
        if (Flat) D[1] = 0;
        const float G = LengthSqVec3(D);
        if (!(G > L.Dst)) continue;
        const float Bound = Flat ? 4.0f : 100.0f;
        ScaleVec3(D, G > Bound ? (Flat ? 2 : 10) * L.Str / std::sqrt(G) : L.Str);
        AddDeltaAt(CrPoint, D, L.LCs);
    }
}

void TMotilePart::SolveConstraints() {
    for (PMotilePart C : ChildParts()) C->SolveConstraints();
    SolveOwnConstraints();
}

void TMotilePart::SolveOwnConstraints() {
    PMotileDynamics Bd = Body();
    if (!Bd || !Bd->AnimActive || !(PCFlags & PCF_BodySolved)) {
        // Not animated: the links alone, with no pull toward a pose, then the edges. (The springs'
        // Dst is a length, as the body's solver reads it; the rigid-body solver reads a link's Dst
        // squared, which would make every pose spring a short rope and a limp body a rigid one.)
        SolveLinks(0, 0);
        SolveLocalConstraints();
        return;
    }
    const float B0 = std::sqrt(std::max(Bd->Stability, 0.0f)) * Bd->Balance;
    const float Vd = Bd->Stability >= 0.5f ? (Bd->Stability - 0.5f) * (Bd->Stability - 0.5f) : 0.0f;
    SolveLinks(B0, Vd);
    const float BW = (Bd->StatusEx & SX_Shock) ? 1.0f
                                               : Bd->Stability * Bd->Stability * Bd->Stability * Bd->Stability * B0;
    const uint32_t St = Bd->MStatus;
    if (Bd->OnGround && (!(St & (MS_Limp | MS_Locomotion)) || St == MS_GettingUp)) {
        for (TRBBlncPt& P : BlncPt) {
            P.CPos = PointAt(CrPoint, P.LCs);
            TA3f D;
            SubVec3To(D, P.RPos, P.CPos);
            D[1] = 0;
            if (LengthSqVec3(D) <= 1e-8f) continue;
            float F = 0.1f;
            if (Bd->Stepping) {
                if (Bd->DashState == 2) F = 0.4f;
                else {
                    TA3f M;
                    const float Gm = LengthSqVec3(SubVec3To(M, Bd->MoveTgt, Bd->BalanceCnt));
                    F = Gm >= 2500 ? 0.4f : 0.2f + 0.2f * Gm / 2500;
                }
            }
            SmartSolveDelta5(D, P.LCs, F * Bd->UpBalance * BW);
        }
        // An anchor not yet placed (its weights still all 0) names no point of the part.
        if (PosAncr && PosAncr->LCs[0] + PosAncr->LCs[1] + PosAncr->LCs[2] + PosAncr->LCs[3] > 0.5f)
            for (int K = 0; K < 2; ++K) {
                TRBBlncPt& P = *PosAncr;
                P.CPos = PointAt(CrPoint, P.LCs);
                TA3f D;
                SubVec3To(D, P.RPos, P.CPos);
                D[1] = 0;
                if (LengthSqVec3(D) <= 1e-8f) continue;
                const float S = Bd->Stability;
                if (!Bd->Stepping)
                    SmartSolveDelta3(D, P.LCs, S * S * Bd->UpBalance * Bd->Balance * Vd * 0.4f, S * S * Vd * 0.2f, S * S);
                else SmartSolveDelta5(D, P.LCs, Bd->UpBalance * BW);
            }
    }
    // Ground anchors.
    const bool Rising = St == MS_GettingUp && Bd->OnGround;
    for (TRBBlncPt& P : BlncAn) {
        if (CBalance <= 0.5f && !Rising) {
            P.CPos = PointAt(CrPoint, P.LCs);
            continue;
        }
        P.PPos = P.CPos;
        P.CPos = PointAt(CrPoint, P.LCs);
        if (!(Bd->OutMat[3][1] - 10 >= P.CPos[1])) continue;
        TA3f D;
        SubVec3To(D, P.RPos, P.CPos);
        D[1] = std::max(D[1], 0.0f);
        const float Walk = 0.3f * Bd->BlnSeqAmt + 0.2f;
        if ((P.Status & FA_Planted) && !(P.Status & FA_Unsupported)) {
            const float S2 = LengthSqVec3(D);
            const uint32_t State = (P.Status >> 2) & 3;
            if (State != 1) {
                AccStr = 0.25f;
                P.APrg = 1;
            } else {
                const float Arrive = 5 * Bd->Scale;
                if (S2 < Arrive * Arrive) {
                    P.APrg = 0.95f * P.APrg + 0.05f;
                    P.Status |= FA_Held;
                    Bd->StepCounter += 1;
                    // On the clock the foot planner reads it by: its simulation's.
                    Bd->FootSwitchTime = Bd->ParentSim ? Bd->ParentSim->SimTime.load() : 0;
                } else {
                    TA3f Mv;
                    SubVec3To(Mv, P.CPos, P.PPos);
                    P.APrg = 0.95f * P.APrg + 0.05f * (DotVec3(Mv, D) / std::sqrt(S2)) * MotileConstants().StepScale;
                }
                AccStr = std::min(1.0f, AccStr + 0.01f);
            }
            if (S2 > 1e-8f) {
                if (St == MS_Locomotion) SmartSolveDelta2(D, P.LCs, Walk * P.Str * Bd->GroundForce, 0.1f * Bd->Scale);
                else if (State != 1) SmartSolveDelta6(D, P.LCs, AccStr, 0.45f * Scale);
                else SmartSolveDelta5(D, P.LCs, 0.1f * Scale);
            }
        } else {
            D[0] = D[2] = 0;
            if (St == MS_Locomotion) SmartSolveDelta2(D, P.LCs, Walk * P.Str * Bd->GroundForce, 0.1f * Bd->Scale);
            else SmartSolveDelta2(D, P.LCs, P.Str * Bd->GroundForce, 0.4f * Bd->Scale);
            AccStr = 0;
        }
    }
    // The toe: kept above its ground height and pointing where the foot points.
    if ((PCFlags & PCF_Toe) && !(St & MS_Limp) && Bd->OnGround) {
        const TA3f P = PointAt(CrPoint, GroundCn.CnCs);
        if (P[1] < GroundCn.GHgt) AddDeltaAt(CrPoint, {0, 0.3f * (GroundCn.GHgt - P[1]), 0}, GroundCn.CnCs);
        const TA3f Tz = TgtMat[2], Oz = OutMat[2];
        if (DotVec3(Tz, Oz) > 0) {
            TA3f D;
            SubVec3To(D, PointAt(CrPoint, PivotCs), PointAt(CrPoint, DirLockCs));
            TA3f Along;
            const float AxL = LengthSqVec3(DirLockAx);
            if (AxL > 0) ScaleVec3To(Along, DirLockAx, DotVec3(D, DirLockAx) / AxL);
            else Along = {0, 0, 0};
            SmartSolveDelta2(Along, DirLockCs, BW * Bd->GroundForce, 0.4f * Bd->Scale);
        }
    }
    SolveLocalConstraints2();
}

namespace {

// The parts below P in the two orders the solver takes them: Pre each part before its children
// (the edge passes and the snapshot), Post each part's children before it (the iterations), the
// children in link order.
void SolverOrders(TMotilePart& P, std::vector<PMotilePart>& Pre, std::vector<PMotilePart>& Post) {
    Pre.push_back(&P);
    for (PTetraRBD C : P.LinkRBD)
        if (auto* Q = dynamic_cast<PMotilePart>(C)) SolverOrders(*Q, Pre, Post);
    Post.push_back(&P);
}

}  // namespace

void TMotileDynamics::SolveAllConstraints() {
    // The parts in both orders, found once for the step: the tree does not change while the
    // passes run.
    thread_local std::vector<PMotilePart> TreeOrder;   // scratch of the thread stepping the body
    TreeOrder.clear();
    SolveOrder.clear();
    SolverOrders(*this, TreeOrder, SolveOrder);
    for (PMotilePart P : TreeOrder) P->SolveConstraints3();
    for (PMotilePart P : TreeOrder) P->SolveConstraints_Pre();
    for (int32_t I = 0; I < SolverIters; ++I)
        for (PMotilePart P : SolveOrder) P->SolveOwnConstraints();
    for (PMotilePart P : TreeOrder) P->SolveConstraints3();
}
