#include "characters/combat/QV_MotileDeath.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "characters/body/QV_FrontEnd.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_MotileStepSounds.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"

using namespace MotileMaths;

namespace {

// The legs stop colliding with each other's group and the toes stop meeting the level and
// striking. A foot without a toe is passed over: the others still let go, and whatever follows
// (the groan, the death sound, the silenced voice) still happens.
void LooseLegs(TMotileDynamics& B) {
    for (PMotilePart P : B.Part)
        if (P && P != &B && P->LowerBody()) P->GColBits = 0;
    for (PMotilePart F : B.Foot) {
        PMotilePart Toe = F ? ToeOf(*F) : nullptr;
        if (!Toe) continue;
        Toe->EnvColBits = 0;
        Toe->PCFlags &= ~uint32_t(PCF_Striking);
    }
}

void Silence(TMotileDynamics& B) {
    B.Traits.VoiceGain = 0;
    if (B.Parrying) {
        Hooks(B).StopParry(B);
        B.Parrying = false;
    }
}

// The body links of every part of B, with the part's index in B.Part.
template <class F> void ForEachJoint(TMotileDynamics& B, F&& Fn) {
    for (size_t I = 0; I < B.Part.size(); ++I) {
        PMotilePart P = B.Part[I];
        if (!P) continue;
        for (size_t K = 0; K < P->Link.size(); ++K) {
            TRBLink& L = P->Link[K];
            if ((L.Flags & LF_Body) && L.RBody) Fn(*P, I, K, L);
        }
    }
}

// Every body of B's tree (the body, its parts, what its hands hold) becomes a root body of its own:
// no parent, no linked children, no hierarchy lock, its own two solver passes, still meeting the
// others as parts of B's tree (ApartFrom). Where each sat is kept in B.ApartTree.
void TakeTreeApart(TMotileDynamics& B) {
    B.ApartTree.clear();
    std::vector<PTetraRBD> Open{&B};
    while (!Open.empty()) {
        PTetraRBD X = Open.back();
        Open.pop_back();
        // A tree never holds a body twice; a damaged one is not walked round in circles.
        if (std::any_of(B.ApartTree.begin(), B.ApartTree.end(), [&](const auto& A) { return A.Body == X; })) continue;
        B.ApartTree.push_back({X, X->ParentRB, X->LinkRBD, X->HierarchyLock, X->cnstr_itrs});
        for (PTetraRBD C : X->LinkRBD)
            if (C && C != X) Open.push_back(C);
    }
    for (const auto& A : B.ApartTree) {
        TTetraRBD& X = *A.Body;
        X.RootRB = X.ParentRB = &X;
        X.LinkRBD.clear();
        X.HierarchyLock = false;
        X.cnstr_itrs = 2;
        // The pieces still do not meet each other: they lie as they fell, not pushed apart.
        X.ApartFrom = &B;
    }
}

// The tree kept by TakeTreeApart joined again. Only bodies that are still B's are joined: its parts
// and what it holds now. A weapon that fell or was given back while the body lay apart is no longer
// in its tree (and may be gone): it is neither touched nor linked back.
void JoinTree(TMotileDynamics& B) {
    const auto Ours = [&](PTetraRBD X) {
        if (X == &B) return true;
        if (std::find(B.Part.begin(), B.Part.end(), X) != B.Part.end()) return true;
        for (PMotilePart H : {B.WeaponA[0], B.WeaponA[1], B.HandEqp[0], B.HandEqp[1], B.Shield, B.Torch})
            if (H && H == X) return true;
        return false;
    };
    for (const auto& A : B.ApartTree) {
        if (!Ours(A.Body)) continue;
        TTetraRBD& X = *A.Body;
        X.ParentRB = Ours(A.Parent) ? A.Parent : &X;
        X.LinkRBD.clear();
        for (PTetraRBD C : A.Linked)
            if (Ours(C)) X.LinkRBD.push_back(C);
        X.HierarchyLock = A.Lock && X.ParentRB != &X;
        X.cnstr_itrs = A.Iters;
        X.ApartFrom = nullptr;
    }
    B.ApartTree.clear();
    SetRootRBTree(B, &B);
}

float JointLength(const TMotilePart& P, const TRBLink& L) {
    const TA3f A = TetraPoint(P.CrPoint, L.LCs), R = TetraPoint(L.RBody->CrPoint, L.RCs);
    TA3f D;
    SubVec3To(D, R, A);
    return LengthVec3(D);
}

}  // namespace

void StartDying(TMotileDynamics& B) {
    if (B.MStatus & MS_Dying) return;
    if (B.Behaviour) B.Behaviour->OnDie();
    B.MStatus = MS_Dying;
    B.IdlePose = SEQ_FallBackward;
    // A hit the body recorded this step is not dealt by a dying body.
    B.Hit.WpnHit.HitType = HT_None;
    // The steadier the body, the quicker it goes over.
    const int32_t Blend = int32_t(std::lround((1.2f - B.Stability) * 300));
    PlayBodySequence(B, SEQ_FallBackward, Blend > 0 ? Blend : 0, false);
    DropWeaponsOnDeath(B);
    QueueDeathBookkeeping(B);
    LooseLegs(B);
    const float Gain = 0.15f + 0.1f * RandomF();
    const float Pitch = 0.8f + 0.1f * RandomF();
    Hooks(B).VoiceEffect(B, 2, Pitch, Gain);
}

void KillingBlow(TMotileDynamics& B) {
    if (B.MStatus & MS_Dying) return;
    if (LastingWounds()) B.MaxStamina -= LastingWoundShare * B.Traits.StatStamina;
    StartDying(B);
}

bool ProcessDying(TMotileDynamics& B) {
    // The dying body turns this way and that.
    TA3f& Dir = B.Motor.TgtDir;
    Dir[0] += (RandomF() - 0.5f) * 0.5f;
    Dir[2] += (RandomF() - 0.5f) * 0.5f;
    if (LengthVec3(Dir) > 1e-6f) NormaliseVec3(Dir);
    else Dir = {0, 0, 1};
    B.Motor.TurnVec = Dir;
    B.CharPos = RootPosition(B);
    B.CBalance -= DyingDrain;
    bool Died = false;
    if (B.CBalance <= DeadBalance) {
        B.AnimActive = false;
        B.CBalance = 0.01f;
        MakeDead(B);
        Died = true;
    }
    B.Balance = B.CBalance * B.TgtBalance;
    B.UpBalance -= 0.0025f;
    if (B.UpBalance < 0) B.UpBalance = 0.01f;
    if (Died || B.Stepping) return Died;
    // A stagger step the way the balance centre drifts, shorter as the control goes.
    B.StepSize = B.BaseStepSize;
    B.MoveTgt = B.BalanceCnt;
    const float V = LengthVec3(B.BlncVelS);
    if (V > 1e-8f) MAddVec3(B.MoveTgt, B.BlncVelS, B.CBalance * B.CBalance * B.StepSize * std::sqrt(B.Scale) / V);
    B.Stepping = true;
    B.StepCounter = 0;
    B.DashState = 0;
    return false;
}

void MakeDead(TMotileDynamics& B) {
    if (B.MStatus == MS_Dead) return;
    try {
        Silence(B);
        B.MStatus = MS_Dead;
        LooseLegs(B);
        B.CrdOffset = {0, 0, 0};
        B.Stamina = 0;
        B.TgtBalance = 1;
        B.Motion = {0, 0, 0};
        PassMotionDown(B);
        const float Pitch = 0.7f / std::sqrt(B.Scale > 0 ? B.Scale : 1.0f), Gain = 0.75f;
        if (B.DeathSound.Named()) {
            if (MotileSoundObserver) MotileSoundObserver({&B, B.DeathSound.Name.c_str(), -1, Gain, Pitch, 0});
            PlayMotileSound(B.DeathSound, B.VisPos, Gain, Pitch);
        }
        ReleaseStepSources(B);
        ReleaseSwingSources(B);
        B.IdleState = 0;
        B.SolverIters = 10;
    } catch (const std::exception&) {
        ReportMessage(MK_Error, "Error", "Error on character death.");
    }
}

void ExplodeBody(TMotileDynamics& B) {
    B.ReviveTime = 0;
    // Taken apart again before it was whole: the tree it came from is the one kept, not the
    // pieces it lies in now.
    if (!B.Exploded) TakeTreeApart(B);
    B.Exploded = true;
    B.JointLength.assign(B.Part.size(), {});
    for (size_t I = 0; I < B.Part.size(); ++I)
        if (B.Part[I]) B.JointLength[I].assign(B.Part[I]->Link.size(), TA2f{0, 0});
    ForEachJoint(B, [&](TMotilePart& P, size_t I, size_t K, TRBLink& L) {
        // The body solver leaves a joint a little open even at rest: the joint comes back to the
        // length it had, not tighter, so a body that never came apart is whole at once.
        const float Own = L.Dst > 1e-8f ? L.Dst : 0.0f;
        B.JointLength[I][K] = {Own, std::max(Own, JointLength(P, L))};
        L.Flags |= LF_Disabled;
        P.HierarchyLock = false;
    });
    for (PMotilePart P : B.Part)
        if (P) P->HierarchyLock = false;
    B.SolverIters = 2;
}

bool ReviveBody(TMotileDynamics& B) {
    if (!B.Exploded) return true;
    for (PMotilePart P : B.Part)
        if (P) P->Wake(256);
    if (B.ReviveTime < ReviveWait) {
        if (++B.ReviveTime < ReviveWait) return false;
        // Whole again: the joints act from the lengths they have now.
        JoinTree(B);
        ForEachJoint(B, [&](TMotilePart& P, size_t, size_t, TRBLink& L) {
            L.Flags &= ~uint32_t(LF_Disabled);
            L.Dst = L.PDst = JointLength(P, L);
        });
        for (PMotilePart P : B.Part)
            if (P && P != &B) P->HierarchyLock = true;
        B.HierarchyLock = false;
        B.SolverIters = int32_t(std::lround(20 * 80 / MotileConstants().Hz));
    }
    // Each joint draws in toward the length it had when the body was whole.
    bool Whole = true;
    ForEachJoint(B, [&](TMotilePart& P, size_t I, size_t K, TRBLink& L) {
        if (P.ControllerID >= 0) P.Wake(256);
        const TA2f Own = I < B.JointLength.size() && K < B.JointLength[I].size() ? B.JointLength[I][K] : TA2f{0, 0};
        if (L.Dst > Own[1]) {
            L.Dst = 0.995f * L.Dst - 0.05f;
            if (L.Dst > Own[1]) Whole = false;
        }
    });
    if (!Whole) return false;
    // Every joint is back: each acts with its own slack again.
    ForEachJoint(B, [&](TMotilePart&, size_t I, size_t K, TRBLink& L) {
        if (I < B.JointLength.size() && K < B.JointLength[I].size()) L.Dst = B.JointLength[I][K][0];
    });
    B.Exploded = false;
    B.MStatus = MS_Limp;
    B.AnimActive = true;
    B.MaxStamina = B.Stamina = B.Traits.StatStamina;
    B.CBalance = 0.25f;
    for (PMotilePart P : B.Part)
        if (P && P->ControllerID > 0) {
            P->PCFlags |= PCF_BodySolved;
            P->IMass = P->OrgMass;
        }
    // Back on its feet later, it takes up again what fell from its hands.
    RegripDroppedWeapons(B);
    return true;
}

// The root step's hooks of dying (declared with the motor state).
void TMotorHooks::Die(TMotileDynamics& B) { StartDying(B); }
bool TMotorHooks::ProcessDying(TMotileDynamics& B) { return ::ProcessDying(B); }
void TMotorHooks::MakeDead(TMotileDynamics& B) { ::MakeDead(B); }
