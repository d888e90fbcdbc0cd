// The body's constraint solver: position corrections on the four points of every part: exact and
// soft passes over the tetrahedron edges, joints and animated springs between parts, pulls toward
// node points, balance points and the position anchor, ground anchors, and the toes' ground
// constraint and direction lock. The anchor corrections look at how fast the anchor already moves
// toward its goal.
#include "characters/body/QV_MotileBody.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

#include "physics/simulation/LM_Dynamics_Sim.h"


namespace {

constexpr int Edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

using TSolverPoints = TMotilePart::TSolverPoints;

// The solver's sums over a part's four points: TetraPoint and AddTetraDelta, the same sums in the
// same order (so the same results to the bit), where the compiler can inline them and on four
// lanes at once: the solver makes some thirty of these per part and iteration, and they were most
// of a standing body's step. A point is x, y, z and a fourth lane that is never stored. The points
// are a part's CrPoint (x, y, z packed) or, while the body's iterations run, its working copy
// (TSolverPoints: padded and aligned, the fourth lane 0); every routine below takes either.
#if defined(__SSE2__)
using TQuad = __m128;
// Point I of four: points 0 to 2 read the next point's x as their fourth lane; the last is read
// from one float earlier and shifted down, so no load leaves the four points.
inline TQuad LoadPoint(const TA4x3f& P, int I) {
    if (I < 3) return _mm_loadu_ps(P[size_t(I)].data());
    const TQuad V = _mm_loadu_ps(P[2].data() + 2);
    return _mm_shuffle_ps(V, V, _MM_SHUFFLE(3, 3, 2, 1));
}
inline TQuad LoadPoint(const TSolverPoints& P, int I) { return _mm_load_ps(P.P[size_t(I)].data()); }
inline TQuad LoadVec(const TA3f& V) { return _mm_setr_ps(V[0], V[1], V[2], 0); }
inline void StoreVec(TA3f& R, TQuad V) {
    _mm_storel_pi(reinterpret_cast<__m64*>(R.data()), V);
    _mm_store_ss(R.data() + 2, _mm_movehl_ps(V, V));
}
inline void StorePoint(TA4x3f& P, int I, TQuad V) { StoreVec(P[size_t(I)], V); }
inline void StorePoint(TSolverPoints& P, int I, TQuad V) { _mm_store_ps(P.P[size_t(I)].data(), V); }
inline TQuad QAdd(TQuad A, TQuad B) { return _mm_add_ps(A, B); }
inline TQuad QSub(TQuad A, TQuad B) { return _mm_sub_ps(A, B); }
inline TQuad QScale(TQuad A, float S) { return _mm_mul_ps(A, _mm_set1_ps(S)); }
inline TQuad QZero() { return _mm_setzero_ps(); }
// x x + y y + z z, summed in that order as LengthSqVec3 does, without leaving the registers.
inline float QLengthSq(TQuad A) {
    const TQuad Sq = _mm_mul_ps(A, A);
    const TQuad XY = _mm_add_ss(Sq, _mm_shuffle_ps(Sq, Sq, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(XY, _mm_movehl_ps(Sq, Sq)));
}
#else
struct TQuad {
    TA3f V;
};
inline TQuad LoadPoint(const TA4x3f& P, int I) { return {P[size_t(I)]}; }
inline TQuad LoadPoint(const TSolverPoints& P, int I) {
    const auto& Q = P.P[size_t(I)];
    return {TA3f{Q[0], Q[1], Q[2]}};
}
inline TQuad LoadVec(const TA3f& V) { return {V}; }
inline void StoreVec(TA3f& R, TQuad V) { R = V.V; }
inline void StorePoint(TA4x3f& P, int I, TQuad V) { P[size_t(I)] = V.V; }
inline void StorePoint(TSolverPoints& P, int I, TQuad V) { P.P[size_t(I)] = {V.V[0], V.V[1], V.V[2], 0}; }
inline TQuad QAdd(TQuad A, TQuad B) { return {AddVec3(A.V, B.V)}; }
inline TQuad QSub(TQuad A, TQuad B) { return {SubVec3(A.V, B.V)}; }
inline TQuad QScale(TQuad A, float S) { return {ScaleVec3(A.V, S)}; }
inline TQuad QZero() { return {}; }
inline float QLengthSq(TQuad A) { return LengthSqVec3(A.V); }
#endif

// A part's points held in registers through one iteration of the part (its working copy loaded
// before and stored after): the iteration reads back every point it moves.
struct TRegPoints {
    TQuad P[4];
};
inline TQuad LoadPoint(const TRegPoints& P, int I) { return P.P[I]; }
inline void StorePoint(TRegPoints& P, int I, TQuad V) { P.P[I] = V; }

template <class TP>
inline TQuad QPointAt(const TP& Points, const TA4f& W) {
    TQuad R = QZero();
    for (int I = 0; I < 4; ++I) R = QAdd(R, QScale(LoadPoint(Points, I), W[size_t(I)]));
    return R;
}
template <class TP>
inline void QAddDeltaAt(TP& Points, TQuad Delta, const TA4f& W) {
    for (int I = 0; I < 4; ++I) StorePoint(Points, I, QAdd(LoadPoint(Points, I), QScale(Delta, W[size_t(I)])));
}
template <class TP>
inline TA3f PointAt(const TP& Points, const TA4f& W) {
    TA3f R;
    StoreVec(R, QPointAt(Points, W));
    return R;
}
template <class TP>
inline void AddDeltaAt(TP& Points, const TA3f& Delta, const TA4f& W) {
    QAddDeltaAt(Points, LoadVec(Delta), W);
}

// A working copy's points (or the registers') from a part's CrPoint, their fourth lanes 0, and
// back.
template <class TP>
inline void LoadSolverPoints(TP& S, const TA4x3f& P) {
    for (int I = 0; I < 4; ++I) StorePoint(S, I, LoadVec(P[size_t(I)]));
}
template <class TP>
inline void StoreSolverPoints(TA4x3f& P, const TP& S) {
    for (int I = 0; I < 4; ++I) StoreVec(P[size_t(I)], LoadPoint(S, I));
}
template <class TP, class TQ>
inline void CopySolverPoints(TP& To, const TQ& From) {
    for (int I = 0; I < 4; ++I) StorePoint(To, I, LoadPoint(From, I));
}

// How far the point of weights W moved in the last step: its current place (Cr) less its previous
// one (the part's PrPoint).
template <class TP>
[[gnu::always_inline]] inline TA3f VelocityAt(const TP& Cr, const TA4x3f& Pr, const TA4f& W) {
    TA3f C = PointAt(Cr, W), P = PointAt(Pr, W);
    return SubVec3(C, P);
}

// A linked child as a body part (null when it is not one). Nearly every child is a plain part:
// its type is checked before the cast is tried.
PMotilePart SolverChildPart(PTetraRBD C) {
    if (C && typeid(*C) == typeid(TMotilePart)) return static_cast<PMotilePart>(C);
    return dynamic_cast<PMotilePart>(C);
}

// -- Anchor corrections --------------------------------------------------------------------------------
// The four rules of TMotilePart::SmartSolveDelta2 to 6 on the points Cr of a part whose previous
// points are Pr.

template <class TP>
[[gnu::always_inline]] inline void AnchorDelta2(TP& Cr, const TA4x3f& Pr, TA3f D, const TA4f& Cs, float S, float S2) {
    const float X = LengthSqVec3(D);
    if (X < 1e-8f) return;
    const TA3f U = VelocityAt(Cr, Pr, Cs);
    const float B = DotVec3(U, D) * MotileConstants().RateScale / X;
    if (B >= 0.05f) return;
    AddDeltaAt(Cr, ScaleVec3(D, (S2 - B) * S), Cs);
}

template <class TP>
[[gnu::always_inline]] inline void AnchorDelta6(TP& Cr, const TA4x3f& Pr, TA3f D, const TA4f& Cs, float S, float S2) {
    float X = LengthSqVec3(D);
    if (X < 1e-8f) return;
    if (X > 6400) {
        ScaleVec3(D, 80 / std::sqrt(X));
        X = 6400;
    }
    const TA3f U = VelocityAt(Cr, Pr, Cs);
    const float B = DotVec3(U, D) * MotileConstants().RateScale / X;
    if (B >= 0.05f) return;
    AddDeltaAt(Cr, ScaleVec3(D, (S2 - B) * S), Cs);
}

template <class TP>
[[gnu::always_inline]] inline void AnchorDelta3(TP& Cr, const TA4x3f& Pr, const TA3f& D, const TA4f& Cs, float S, float S2, float S3) {
    const float X = LengthSqVec3(D);
    if (X < 1e-8f) return;
    const TA3f U = VelocityAt(Cr, Pr, Cs);
    TA3f E;
    ScaleVec3To(E, D, (S - DotVec3(U, D) / X) * S3);
    MAddVec3(E, U, -S2);
    AddDeltaAt(Cr, ScaleVec3(E, 0.05f), Cs);
}

template <class TP>
[[gnu::always_inline]] inline void AnchorDelta5(TP& Cr, const TA4x3f& Pr, const TA3f& D, const TA4f& Cs, float S) {
    if (LengthSqVec3(D) < 1e-8f) return;
    const TA3f U = VelocityAt(Cr, Pr, Cs);
    TA3f E = D;
    MAddVec3(E, U, -8);
    AddDeltaAt(Cr, ScaleVec3(E, 0.05f * S), Cs);
}

}  // namespace

// -- Anchor corrections --------------------------------------------------------------------------------

void TMotilePart::SmartSolveDelta2(TA3f D, const TA4f& Cs, float S, float S2) { AnchorDelta2(CrPoint, PrPoint, D, Cs, S, S2); }
void TMotilePart::SmartSolveDelta6(TA3f D, const TA4f& Cs, float S, float S2) { AnchorDelta6(CrPoint, PrPoint, D, Cs, S, S2); }
void TMotilePart::SmartSolveDelta3(const TA3f& D, const TA4f& Cs, float S, float S2, float S3) {
    AnchorDelta3(CrPoint, PrPoint, D, Cs, S, S2, S3);
}
void TMotilePart::SmartSolveDelta5(const TA3f& D, const TA4f& Cs, float S) { AnchorDelta5(CrPoint, PrPoint, D, Cs, S); }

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

namespace {

// The soft pass over the part's six edges on its points Cr. The four points stay in registers
// through the six edges (each edge moves points the next one reads).
template <class TP>
[[gnu::always_inline]] inline void SoftEdges(const TMotilePart& M, TP& Cr) {
    TQuad Q[4];
    for (int I = 0; I < 4; ++I) Q[size_t(I)] = LoadPoint(Cr, I);
    for (int E = 0; E < 6; ++E) {
        const size_t J = size_t(Edge[E][0]), K = size_t(Edge[E][1]);
        const TQuad V = QSub(Q[K], Q[J]);
        const float L2 = M.Cnstrnt[size_t(E)] * M.Cnstrnt[size_t(E)];
        const float Den = L2 + QLengthSq(V);
        if (!(Den > 0)) continue;
        const float H = 0.5f * (L2 / Den - 0.5f);
        Q[J] = QAdd(Q[J], QScale(V, -H));
        Q[K] = QAdd(Q[K], QScale(V, H));
    }
    for (int I = 0; I < 4; ++I) StorePoint(Cr, I, Q[size_t(I)]);
}

}  // namespace

void TMotilePart::SolveLocalConstraints2() { SoftEdges(*this, CrPoint); }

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

namespace {

// Link I of M to the part O, on M's points Me and O's points Other: a joint or an animated spring.
template <class TP, class TO>
[[gnu::always_inline]] inline void SolveBodyLink(TMotilePart& M, TP& Me, size_t I, const TTetraRBD& O, TO& Other, bool Snapshot, float B0, float Vd,
                   float Damping) {
    TRBLink& L = M.Link[I];
    const TQuad A = QPointAt(Me, L.LCs);
    const TQuad R = QPointAt(Other, L.RCs);
    const float Sum = M.RMass + O.RMass;
    if (!(Sum > 0)) return;
    TQuad D = QSub(R, A);
    if (L.Dst > 1e-8f) {
        // An animated spring: the rope, and the pull toward the animation's target.
        TQuad E = QZero();
        float Pull = 0;
        if (Snapshot && B0 > 0) {
            const TQuad T = QPointAt(Other, M.AnimPose[I]);
            E = QSub(T, A);
            const float K = Damping * Vd;
            const TQuad Tm = QSub(T, LoadVec(M.CnstrPre[I][1])), Am = QSub(A, LoadVec(M.CnstrPre[I][0]));
            E = QAdd(E, QScale(QSub(Tm, Am), K));
            const float E2 = QLengthSq(E);
            if (E2 >= 1e-8f) {
                if (E2 > 25) E = QScale(E, 5 / std::sqrt(E2));
                Pull = L.Str * M.Strength * B0 / Sum;
            }
        }
        const float Len = std::sqrt(QLengthSq(D));
        L.PDst = Len;
        D = Len > L.Dst ? QScale(D, ((Len - L.Dst) / Len) / Sum) : QZero();
        D = QAdd(D, QScale(E, Pull));
        QAddDeltaAt(Me, QScale(D, M.RMass), L.LCs);
        QAddDeltaAt(Other, QScale(D, -O.RMass), L.RCs);
    } else {
        // A joint: a large gap is taken up mostly by the other part.
        const float J = std::min(std::pow(QLengthSq(D) / 300, 2.0f), 0.8f);
        D = QScale(D, 1 / Sum);
        QAddDeltaAt(Me, QScale(D, (1 - J) * M.RMass), L.LCs);
        QAddDeltaAt(Other, QScale(D, -(J * M.RMass + O.RMass)), L.RCs);
    }
}

// The links of one iteration on M's points Me. Bound, when given, holds per link the linked part's
// working copy (null: the linked body's CrPoint); without it every linked body's CrPoint is used.
template <class TP>
[[gnu::always_inline]] inline void SolveLinksOn(TMotilePart& M, TP& Me, TSolverPoints* const* Bound, float B0, float Vd,
                                                TSolverPoints* Home = nullptr) {
    const bool Snapshot = M.CnstrPre.size() >= M.Link.size() && M.AnimPose.size() >= M.Link.size();
    const float Damping = M.LowerBody() ? 15.0f : 25.0f;
    for (size_t I = 0; I < M.Link.size(); ++I) {
        TRBLink& L = M.Link[I];
        if (L.Flags & LF_Disabled) continue;
        if ((L.Flags & LF_Body) && L.RBody) {
            TTetraRBD& O = *L.RBody;
            TSolverPoints* Other = Bound ? Bound[I] : nullptr;
            if (Other && Other == Home) {
                // A link of the part to itself, while its points are in registers: on its copy.
                CopySolverPoints(*Home, Me);
                SolveBodyLink(M, *Home, I, O, *Home, Snapshot, B0, Vd, Damping);
                CopySolverPoints(Me, *Home);
            } else if (Other) {
                SolveBodyLink(M, Me, I, O, *Other, Snapshot, B0, Vd, Damping);
            } else {
                SolveBodyLink(M, Me, I, O, O.CrPoint, Snapshot, B0, Vd, Damping);
            }
            continue;
        }
        const TA3f A = PointAt(Me, L.LCs);
        if (!L.RNode) continue;
        TA3f R;
        TransformVec3(R, {L.RCs[0], L.RCs[1], L.RCs[2]}, L.RNode->WrlMat);
        TA3f D;
        SubVec3To(D, R, A);
        const bool Flat = L.Flags & LF_HorizontalPull;
        if (Flat) D[1] = 0;
        const float G = LengthSqVec3(D);
        if (!(G > L.Dst)) continue;
        const float Bound2 = Flat ? 4.0f : 100.0f;
        ScaleVec3(D, G > Bound2 ? (Flat ? 2 : 10) * L.Str / std::sqrt(G) : L.Str);
        AddDeltaAt(Me, D, L.LCs);
    }
}

// One iteration on the part M alone, on its points Me (its CrPoint or its working copy; Bound as
// for SolveLinksOn).
// With DeferEdges the soft edge pass is left to the caller: true when it was (the part is
// animated), false when the part's edges were done.
template <class TP>
[[gnu::always_inline]] inline bool SolveOwnOn(TMotilePart& M, TP& Me, TSolverPoints* const* Bound,
                                              TSolverPoints* Home = nullptr, bool DeferEdges = false) {
    PMotileDynamics Bd = M.Body();
    if (!Bd || !Bd->AnimActive || !(M.PCFlags & PCF_BodySolved)) {
        // Not animated: the links alone, with no pull toward a pose, then the edges. (The springs'
        // Dst is a length, as the body's solver reads it; the rigid-body solver reads a link's Dst
        // squared, which would make every pose spring a short rope and a limp body a rigid one.)
        SolveLinksOn(M, Me, Bound, 0, 0, Home);
        if constexpr (!std::is_same_v<TP, TA4x3f>) {
            // The rigid body's pass works on CrPoint: the copy goes there and comes back.
            StoreSolverPoints(M.CrPoint, Me);
            M.SolveLocalConstraints();
            LoadSolverPoints(Me, M.CrPoint);
        } else {
            M.SolveLocalConstraints();
        }
        return false;
    }
    const TA4x3f& Pr = M.PrPoint;
    const float B0 = std::sqrt(std::max(Bd->Stability, 0.0f)) * Bd->Balance;
    const float Vd = Bd->Stability >= 0.5f ? (Bd->Stability - 0.5f) * (Bd->Stability - 0.5f) : 0.0f;
    SolveLinksOn(M, Me, Bound, B0, Vd, Home);
    const float BW = (Bd->StatusEx & SX_Shock) ? 1.0f
                                               : Bd->Stability * Bd->Stability * Bd->Stability * Bd->Stability * B0;
    const uint32_t St = Bd->MStatus;
    if (Bd->OnGround && (!(St & (MS_Limp | MS_Locomotion)) || St == MS_GettingUp)) {
        for (TRBBlncPt& P : M.BlncPt) {
            P.CPos = PointAt(Me, P.LCs);
            TA3f D;
            SubVec3To(D, P.RPos, P.CPos);
            D[1] = 0;
            if (LengthSqVec3(D) <= 1e-8f) continue;
            float F = 0.1f;
            if (Bd->Stepping) {
                if (Bd->DashState == 2) F = 0.4f;
                else {
                    TA3f Mv;
                    const float Gm = LengthSqVec3(SubVec3To(Mv, Bd->MoveTgt, Bd->BalanceCnt));
                    F = Gm >= 2500 ? 0.4f : 0.2f + 0.2f * Gm / 2500;
                }
            }
            AnchorDelta5(Me, Pr, D, P.LCs, F * Bd->UpBalance * BW);
        }
        // An anchor not yet placed (its weights still all 0) names no point of the part.
        if (M.PosAncr && M.PosAncr->LCs[0] + M.PosAncr->LCs[1] + M.PosAncr->LCs[2] + M.PosAncr->LCs[3] > 0.5f)
            for (int K = 0; K < 2; ++K) {
                TRBBlncPt& P = *M.PosAncr;
                P.CPos = PointAt(Me, P.LCs);
                TA3f D;
                SubVec3To(D, P.RPos, P.CPos);
                D[1] = 0;
                if (LengthSqVec3(D) <= 1e-8f) continue;
                const float S = Bd->Stability;
                if (!Bd->Stepping)
                    AnchorDelta3(Me, Pr, D, P.LCs, S * S * Bd->UpBalance * Bd->Balance * Vd * 0.4f, S * S * Vd * 0.2f, S * S);
                else AnchorDelta5(Me, Pr, D, P.LCs, Bd->UpBalance * BW);
            }
    }
    // Ground anchors.
    const bool Rising = St == MS_GettingUp && Bd->OnGround;
    for (TRBBlncPt& P : M.BlncAn) {
        if (M.CBalance <= 0.5f && !Rising) {
            P.CPos = PointAt(Me, P.LCs);
            continue;
        }
        P.PPos = P.CPos;
        P.CPos = PointAt(Me, P.LCs);
        if (!(Bd->OutMat[3][1] - 10 >= P.CPos[1])) continue;
        TA3f D;
        SubVec3To(D, P.RPos, P.CPos);
        D[1] = std::max(D[1], 0.0f);
        const float Walk = 0.3f * Bd->BlnSeqAmt + 0.2f;
        if ((P.Status & FA_Planted) && !(P.Status & FA_Unsupported)) {
            const float S2 = LengthSqVec3(D);
            const uint32_t State = (P.Status >> 2) & 3;
            if (State != 1) {
                M.AccStr = 0.25f;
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
                M.AccStr = std::min(1.0f, M.AccStr + 0.01f);
            }
            if (S2 > 1e-8f) {
                if (St == MS_Locomotion) AnchorDelta2(Me, Pr, D, P.LCs, Walk * P.Str * Bd->GroundForce, 0.1f * Bd->Scale);
                else if (State != 1) AnchorDelta6(Me, Pr, D, P.LCs, M.AccStr, 0.45f * M.Scale);
                else AnchorDelta5(Me, Pr, D, P.LCs, 0.1f * M.Scale);
            }
        } else {
            D[0] = D[2] = 0;
            if (St == MS_Locomotion) AnchorDelta2(Me, Pr, D, P.LCs, Walk * P.Str * Bd->GroundForce, 0.1f * Bd->Scale);
            else AnchorDelta2(Me, Pr, D, P.LCs, P.Str * Bd->GroundForce, 0.4f * Bd->Scale);
            M.AccStr = 0;
        }
    }
    // The toe: kept above its ground height and pointing where the foot points.
    if ((M.PCFlags & PCF_Toe) && !(St & MS_Limp) && Bd->OnGround) {
        const TA3f P = PointAt(Me, M.GroundCn.CnCs);
        if (P[1] < M.GroundCn.GHgt) AddDeltaAt(Me, {0, 0.3f * (M.GroundCn.GHgt - P[1]), 0}, M.GroundCn.CnCs);
        const TA3f Tz = M.TgtMat[2], Oz = M.OutMat[2];
        if (DotVec3(Tz, Oz) > 0) {
            TA3f D;
            SubVec3To(D, PointAt(Me, M.PivotCs), PointAt(Me, M.DirLockCs));
            TA3f Along;
            const float AxL = LengthSqVec3(M.DirLockAx);
            if (AxL > 0) ScaleVec3To(Along, M.DirLockAx, DotVec3(D, M.DirLockAx) / AxL);
            else Along = {0, 0, 0};
            AnchorDelta2(Me, Pr, Along, M.DirLockCs, BW * Bd->GroundForce, 0.4f * Bd->Scale);
        }
    }
    if (DeferEdges) return true;
    SoftEdges(M, Me);
    return false;
}

// One iteration on the part M during the body's iterations: its working copy in registers. True
// when its soft edge pass was left to the caller (DeferEdges).
bool SolveOwnInRegisters(TMotilePart& M, bool DeferEdges) {
    TRegPoints R;
    CopySolverPoints(R, M.SolvePt);
    const bool Deferred = SolveOwnOn(M, R, M.LinkPt.data(), &M.SolvePt, DeferEdges);
    CopySolverPoints(M.SolvePt, R);
    return Deferred;
}

// The soft edge pass of up to four parts at once on their working copies, a part to a lane: each
// lane makes the operations of SoftEdges in the same order, so the results are the same to the bit.
// A part's pass moves nothing but its own points, and each edge waits for the one before it (a
// division among them): four parts' chains run side by side instead of one after another.
void SoftEdgesFour(TMotilePart* const* Parts, int Count) {
#if defined(__SSE2__)
    TQuad X[4], Y[4], Z[4], W[4];
    for (int I = 0; I < 4; ++I) {
        TQuad Q[4];
        for (int K = 0; K < 4; ++K) Q[K] = K < Count ? LoadPoint(Parts[K]->SolvePt, I) : _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(Q[0], Q[1], Q[2], Q[3]);
        X[I] = Q[0];
        Y[I] = Q[1];
        Z[I] = Q[2];
        W[I] = Q[3];
    }
    const TQuad Half = _mm_set1_ps(0.5f), Nought = _mm_setzero_ps(), Sign = _mm_set1_ps(-0.0f);
    for (int E = 0; E < 6; ++E) {
        const int J = Edge[E][0], K = Edge[E][1];
        alignas(16) float Cn[4] = {1, 1, 1, 1};   // a lane without a part works on nothing
        for (int P = 0; P < Count; ++P) Cn[P] = Parts[P]->Cnstrnt[size_t(E)];
        const TQuad C = _mm_load_ps(Cn);
        const TQuad L2 = _mm_mul_ps(C, C);
        const TQuad Vx = _mm_sub_ps(X[K], X[J]), Vy = _mm_sub_ps(Y[K], Y[J]), Vz = _mm_sub_ps(Z[K], Z[J]);
        const TQuad Len = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Vx, Vx), _mm_mul_ps(Vy, Vy)), _mm_mul_ps(Vz, Vz));
        const TQuad Den = _mm_add_ps(L2, Len);
        const TQuad Moves = _mm_cmpgt_ps(Den, Nought);   // false for a NaN too, as !(Den > 0) skips
        const TQuad H = _mm_mul_ps(Half, _mm_sub_ps(_mm_div_ps(L2, Den), Half));
        const TQuad NH = _mm_xor_ps(H, Sign);
        const auto Move = [Moves](TQuad& A, TQuad V, TQuad S) {
            const TQuad B = _mm_add_ps(A, _mm_mul_ps(V, S));
            A = _mm_or_ps(_mm_and_ps(Moves, B), _mm_andnot_ps(Moves, A));
        };
        Move(X[J], Vx, NH);
        Move(Y[J], Vy, NH);
        Move(Z[J], Vz, NH);
        Move(X[K], Vx, H);
        Move(Y[K], Vy, H);
        Move(Z[K], Vz, H);
    }
    for (int I = 0; I < 4; ++I) {
        TQuad Q[4] = {X[I], Y[I], Z[I], W[I]};
        _MM_TRANSPOSE4_PS(Q[0], Q[1], Q[2], Q[3]);
        for (int K = 0; K < Count; ++K) StorePoint(Parts[K]->SolvePt, I, Q[K]);
    }
#else
    for (int K = 0; K < Count; ++K) SoftEdges(*Parts[K], Parts[K]->SolvePt);
#endif
}

}  // namespace

void TMotilePart::SolveLinks(float B0, float Vd) { SolveLinksOn(*this, CrPoint, nullptr, B0, Vd); }

void TMotilePart::SolveConstraints() {
    // The children in link order, as ChildParts lists them, without making the list: a limp
    // body's solve comes here for every part in every iteration.
    for (PTetraRBD C : LinkRBD)
        if (PMotilePart Q = SolverChildPart(C)) Q->SolveConstraints();
    SolveOwnConstraints();
}

void TMotilePart::SolveOwnConstraints() { SolveOwnOn(*this, CrPoint, nullptr); }

namespace {

// The parts below P in the two orders the solver takes them: Pre each part before its children
// (the edge passes and the snapshot), Post each part's children before it (the iterations), the
// children in link order.
void SolverOrders(TMotilePart& P, std::vector<PMotilePart>& Pre, std::vector<PMotilePart>& Post) {
    Pre.push_back(&P);
    for (PTetraRBD C : P.LinkRBD)
        if (PMotilePart Q = SolverChildPart(C)) SolverOrders(*Q, Pre, Post);
    Post.push_back(&P);
}

}  // namespace

void TMotileDynamics::SolveAllConstraints() {
    // The parts in both orders, found once for the step: the tree does not change while the
    // passes run.
    thread_local std::vector<PMotilePart> TreeOrder;   // scratch of the thread stepping the body
    // Per part of the tree, by body: its working copy and the last place in SolveOrder of a part
    // that moves its points.
    struct TCopy {
        const TTetraRBD* Body;
        TSolverPoints* Points;
        size_t LastMover;
    };
    thread_local std::vector<TCopy> Copies;
    thread_local std::vector<uint8_t> Deferred;        // per place in SolveOrder
    thread_local std::vector<PMotilePart> Edges;       // the parts whose soft edges wait
    TreeOrder.clear();
    SolveOrder.clear();
    SolverOrders(*this, TreeOrder, SolveOrder);
    for (PMotilePart P : TreeOrder) P->SolveConstraints3();
    for (PMotilePart P : TreeOrder) P->SolveConstraints_Pre();
    // The iterations run on the parts' working copies; each link finds its linked part's copy
    // here, once for the step (a linked body outside the tree keeps its CrPoint).
    Copies.clear();
    for (size_t Q = 0; Q < SolveOrder.size(); ++Q) {
        PMotilePart P = SolveOrder[Q];
        LoadSolverPoints(P->SolvePt, P->CrPoint);
        Copies.push_back({P, &P->SolvePt, Q});
    }
    const auto ByBody = [](const TCopy& A, const TTetraRBD* B) { return std::less<const TTetraRBD*>()(A.Body, B); };
    std::sort(Copies.begin(), Copies.end(),
              [](const TCopy& A, const TCopy& B) { return std::less<const TTetraRBD*>()(A.Body, B.Body); });
    const auto CopyOf = [&](const TTetraRBD* B) -> TCopy* {
        const auto It = std::lower_bound(Copies.begin(), Copies.end(), B, ByBody);
        return It != Copies.end() && It->Body == B ? &*It : nullptr;
    };
    for (size_t Q = 0; Q < SolveOrder.size(); ++Q) {
        PMotilePart P = SolveOrder[Q];
        P->LinkPt.assign(P->Link.size(), nullptr);
        for (size_t I = 0; I < P->Link.size(); ++I) {
            const TRBLink& L = P->Link[I];
            if (!(L.Flags & LF_Body) || !L.RBody) continue;
            if (TCopy* C = CopyOf(L.RBody)) {
                P->LinkPt[I] = C->Points;
                C->LastMover = std::max(C->LastMover, Q);
            }
        }
    }
    // A part's soft edge pass moves only its points, so it may wait until the end of the
    // iteration, and run there beside other parts', unless a part after it in the iteration moves
    // its points (a link to it from outside its own subtree).
    Deferred.assign(SolveOrder.size(), 0);
    for (size_t Q = 0; Q < SolveOrder.size(); ++Q) Deferred[Q] = CopyOf(SolveOrder[Q])->LastMover <= Q;
    for (int32_t I = 0; I < SolverIters; ++I) {
        Edges.clear();
        for (size_t Q = 0; Q < SolveOrder.size(); ++Q)
            if (SolveOwnInRegisters(*SolveOrder[Q], Deferred[Q])) Edges.push_back(SolveOrder[Q]);
        for (size_t K = 0; K < Edges.size(); K += 4) SoftEdgesFour(Edges.data() + K, int(std::min<size_t>(4, Edges.size() - K)));
    }
    for (PMotilePart P : TreeOrder) StoreSolverPoints(P->CrPoint, P->SolvePt);
    for (PMotilePart P : TreeOrder) P->SolveConstraints3();
}
