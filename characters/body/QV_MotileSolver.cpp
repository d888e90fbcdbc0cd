// The body's constraint solver: position corrections on the four points of every part: exact and
// soft passes over the tetrahedron edges, joints and animated springs between parts, pulls toward
// node points, balance points and the position anchor, ground anchors, and the toes' ground
// constraint and direction lock. The anchor corrections look at how fast the anchor already moves
// toward its goal.
#include "characters/body/QV_MotileBody.h"

#include <algorithm>
#include <cmath>

#include "physics/simulation/LM_Dynamics_Sim.h"


namespace {

constexpr int Edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// TetraPoint and AddTetraDelta, the same sums in the same order, where the compiler can inline
// them: the solver makes some thirty of these calls per part and iteration, and out of line they
// cost a sixth of a standing body's step.
inline TA3f PointAt(const TA4x3f& Points, const TA4f& W) {
    TA3f R{};
    for (int I = 0; I < 4; ++I) MAddVec3(R, Points[I], W[I]);
    return R;
}
inline void AddDeltaAt(TA4x3f& Points, const TA3f& Delta, const TA4f& W) {
    for (int I = 0; I < 4; ++I) MAddVec3(Points[I], Delta, W[I]);
}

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
        TA3f& J = CrPoint[size_t(Edge[E][0])];
        TA3f& K = CrPoint[size_t(Edge[E][1])];
        TA3f V;
        SubVec3To(V, K, J);
        const float L2 = Cnstrnt[size_t(E)] * Cnstrnt[size_t(E)];
        const float Den = L2 + LengthSqVec3(V);
        if (!(Den > 0)) continue;
        const float H = 0.5f * (L2 / Den - 0.5f);
        MAddVec3(J, V, -H);
        MAddVec3(K, V, H);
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
        const TA3f A = PointAt(CrPoint, L.LCs);
        if ((L.Flags & LF_Body) && L.RBody) {
            TTetraRBD& O = *L.RBody;
            const TA3f R = PointAt(O.CrPoint, L.RCs);
            const float Sum = RMass + O.RMass;
            if (!(Sum > 0)) continue;
            TA3f D;
            SubVec3To(D, R, A);
            if (L.Dst > 1e-8f) {
                // An animated spring: the rope, and the pull toward the animation's target.
                TA3f E{0, 0, 0};
                float Pull = 0;
                if (Snapshot && B0 > 0) {
                    const TA3f T = PointAt(O.CrPoint, AnimPose[I]);
                    SubVec3To(E, T, A);
                    const float K = Damping * Vd;
                    TA3f Tm, Am;
                    SubVec3To(Tm, T, CnstrPre[I][1]);
                    SubVec3To(Am, A, CnstrPre[I][0]);
                    MAddVec3(E, SubVec3(Tm, Am), K);
                    const float E2 = LengthSqVec3(E);
                    if (E2 >= 1e-8f) {
                        if (E2 > 25) ScaleVec3(E, 5 / std::sqrt(E2));
                        Pull = L.Str * Strength * B0 / Sum;
                    }
                }
                const float Len = LengthVec3(D);
                L.PDst = Len;
                if (Len > L.Dst) ScaleVec3(D, ((Len - L.Dst) / Len) / Sum);
                else D = {0, 0, 0};
                MAddVec3(D, E, Pull);
                TA3f Mine = D, Theirs = D;
                AddDeltaAt(CrPoint, ScaleVec3(Mine, RMass), L.LCs);
                AddDeltaAt(O.CrPoint, ScaleVec3(Theirs, -O.RMass), L.RCs);
            } else {
                // A joint: a large gap is taken up mostly by the other part.
                const float J = std::min(std::pow(LengthSqVec3(D) / 300, 2.0f), 0.8f);
                ScaleVec3(D, 1 / Sum);
                TA3f Mine = D, Theirs = D;
                AddDeltaAt(CrPoint, ScaleVec3(Mine, (1 - J) * RMass), L.LCs);
                AddDeltaAt(O.CrPoint, ScaleVec3(Theirs, -(J * RMass + O.RMass)), L.RCs);
            }
            continue;
        }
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
