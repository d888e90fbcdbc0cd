// The body's classes: module values, creation and destruction, instances, coordinate shifts, and
// the part table, shoulders, hands and feet found from the node tree.
#include "characters/body/QV_MotileBody.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/body/QV_MotileStepSounds.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

// ==================================================================================================
// Module state
// ==================================================================================================

const std::array<TMotileHandle, MotileHandles> MotileHandleTable{{
    {1.0f, 1.0f, 0.5f},  {1.0f, 1.0f, 0.75f}, {0.6f, 1.0f, 0.75f}, {0.4f, 1.0f, 0.75f}, {1.0f, 1.0f, 0.75f},
    {0.6f, 1.0f, 0.75f}, {0.4f, 1.0f, 0.75f}, {1.0f, 1.0f, 0.5f},  {1.2f, 1.2f, 0.5f},  {1.6f, 1.4f, 0.1f},
    {1.0f, 1.0f, 0.3f},  {1.0f, 1.0f, 0.2f},  {0.5f, 0.75f, 0.15f}, {1.0f, 1.0f, 0.3f}, {1.0f, 1.0f, 0.2f},
    {0.5f, 0.75f, 0.15f}, {0.3f, 0.6f, 0.1f}, {0.3f, 0.6f, 0.1f},
}};

bool (*InitAnimSetProc)(TMotileDynamics& Body) = nullptr;
namespace {
constinit TMotileBodyState MotileBodyStateRec;
}
TMotileBodyState& MotileBodyState() { return MotileBodyStateRec; }
void ResetMotileBodyState() { MotileBodyStateRec.PlayerBody = nullptr; }

namespace {

struct TMotileModule {
    TMotileConstants C;
    TDynamicsEnv Env;
    TMotileModule() { SetRate(80); }
    void SetRate(float Hz) {
        C.Hz = Hz;
        C.PullGain = 19200 / (Hz * Hz);
        C.PullReach = 1200 / Hz;
        C.TurnStep = (4 * 3.14159265f / 3) / Hz;
        C.StepScale = 80 / Hz;
        C.Step85 = 85 / Hz;
        C.RateScale = Hz / 80;
        const TDynamicsEnvParams Normal;
        Env.Params = Normal;
        Env.Params.Drag = Normal.Drag * 0.6f;
        Env.Params.RDrag = Normal.RDrag * 0.6f;
        Env.Params.SDrag = Normal.SDrag * 0.6f;
        Env.Params.RestingVelocity = 40;
        Env.Params.StaticVelocity = 20;
        Env.UpdateParams(Hz);
    }
};

TMotileModule& Module() {
    static TMotileModule M;
    return M;
}

}  // namespace

const TMotileConstants& MotileConstants() { return Module().C; }
TDynamicsEnv& CharacterEnv() { return Module().Env; }
void SetMotileRate(float Hz) { Module().SetRate(Hz); }

// ==================================================================================================
// TMotileBehaviour
// ==================================================================================================

THookList<void(const TMotileBehaviour&)>& BehaviourEndHooks() {
    // Never freed: a behaviour may still go while the program's statics are being destroyed.
    static auto* Hooks = new THookList<void(const TMotileBehaviour&)>();
    return *Hooks;
}

TMotileBehaviour::~TMotileBehaviour() { BehaviourEndHooks().Execute(*this); }

void TMotileBehaviour::OnReceiveBlow(PMotileDynamics Who, int32_t Kind) {
    if (Kind == 0) {
        if (Who && Who->Behaviour) Who->Behaviour->CombatPts += 3;
    } else if ((Kind == 1 || Kind == 2) && Owner && Owner->Parrying) {
        CombatPts += 1;
    }
}

// ==================================================================================================
// TMotilePart
// ==================================================================================================

TMotilePart::TMotilePart() {
    PCFlags = MotilePartFlags;
    Env = &CharacterEnv();
}

TMotilePart::~TMotilePart() = default;

std::unique_ptr<TPhysicsController> TMotilePart::CreateInstance() {
    auto P = std::make_unique<TMotilePart>();
    CopyInstanceData(*P);
    CopyBalance(*P);
    return P;
}

void TMotilePart::CopyBalance(TMotilePart& To) const {
    // Authored with the part: an instance stands on them as its master does.
    To.BlncPt = BlncPt;
    To.BlncAn = BlncAn;
}

void TMotilePart::Disable() {
    // The weapon-blood effect forgets the part (it holds the handle, not the part).
    if (EfctHandle > 0) EfctHandle = 0;
}

void TMotilePart::ShiftCoords(const TA3f& Shift) {
    TTetraRBD::ShiftCoords(Shift);
    AddVec3(TgtMat[3], Shift);
    AddVec3(StpMat[3], Shift);
    for (TRBBlncPt& A : BlncAn) {
        AddVec3(A.RPos, Shift);
        AddVec3(A.CPos, Shift);
    }
    for (TRBBlncPt& B : BlncPt) AddVec3(B.RPos, Shift);
    if (PosAncr) AddVec3(PosAncr->RPos, Shift);
}

PMotileDynamics TMotilePart::Body() const {
    if (Motile) return Motile;
    return dynamic_cast<PMotileDynamics>(RootRB);
}

std::vector<PMotilePart> TMotilePart::ChildParts() const {
    std::vector<PMotilePart> R;
    for (PTetraRBD C : LinkRBD)
        if (auto* P = dynamic_cast<PMotilePart>(C)) R.push_back(P);
    return R;
}

// ==================================================================================================
// TMotileDynamics
// ==================================================================================================

TA3f RootPosition(const TMotileDynamics& B) { return TetraPoint(B.CrPoint, B.PivotCs); }

TMotileDynamics::TMotileDynamics() {
    PCFlags = MotileRootFlags;
    PosAncr = &FPosAncr;
    Motile = this;
}

TMotileDynamics::~TMotileDynamics() {
    // First, while the body is whole: a parked body is on its simulation's list with no sector
    // holding it, and the pass would run the behaviour of a body that is gone.
    UnregisterSimMotile(*this);
    ItemAbilities = 0;
    // A body never assembled has no record, no part table and no simulation: each is let go only
    // when it is there.
    ReleaseCharacter(CharDesc);
    ForgetPlayerBody(*this);
    // Sources not given back would stay taken for the life of the environment.
    ReleaseStepSources(*this);
    ReleaseSwingSources(*this);
    // The step queues main-thread work with this body as its data (the sequence action, the item
    // abilities): none of it may run on a body that is gone.
    RemovePersistentActions(DeferredCalls, this);
    // Work queued for the simulation thread with this body as its data (a spawn's grip of the hand
    // items as the body joins) goes too.
    RemovePersistentActions(SimTimerQueue(), this);
    Behaviour.reset();
}

std::unique_ptr<TPhysicsController> TMotileDynamics::CreateInstance() {
    auto R = std::make_unique<TMotileDynamics>();
    R->SeqSet = R->Anim.SeqSet = SeqSet;
    CopyInstanceData(*R);
    CopyBalance(*R);
    return R;
}

void TMotileDynamics::RemoveFromSim() {
    if (Behaviour) Behaviour->RemoveFromSim();
    // A parked body leaves the sectors, not its simulation: its behaviour runs on from the list.
    if (!Behaviour || Behaviour->VisMode.load() != VM_Parked) UnregisterSimMotile(*this);
    ReleaseStepSources(*this);
    ReleaseSwingSources(*this);
}

void TMotileDynamics::GetTransform(float Factor) {
    TTetraRBD::GetTransform(Factor);
    LerpVec3To(VisCharPos, PCharPos, CharPos, Factor);
    VStamina = PStamina + Factor * (Stamina - PStamina);
}

void TMotileDynamics::ShiftCoords(const TA3f& Shift) {
    TMotilePart::ShiftCoords(Shift);
    AddVec3(CharMat[3], Shift);
    for (TA3f* V : {&MoveTgt, &NextMoveTgt, &CharPos, &PCharPos, &PVisPos, &VisPos, &VisCharPos, &BalanceTgt,
                    &BalanceCnt, &PBlncCnt, &FootCnt})
        AddVec3(*V, Shift);
}

void TMotileDynamics::TransformModified() {
    if (Behaviour) Behaviour->SetTransform();
}

void TMotileDynamics::SetCharacter(PMotileCharacter Record) {
    if (Record == CharDesc) return;
    if (Record) AcquireCharacter(*Record);
    ReleaseCharacter(CharDesc);
    CharDesc = Record;
}

bool TMotileDynamics::InitAnimSet() {
    if (InitAnimSetProc && InitAnimSetProc(*this)) return true;
    ReportMessage(MK_Error, "Error", "The body of " + (CObj ? CStrToPChar(CObj->Name) : std::string("(no node)")) +
                                         " has no animation set to take its part handles from.");
    return false;
}

namespace {

PMotilePart PartOf(const T3DNode& N) {
    return IsBodyPart(N.PhysObj.get()) ? dynamic_cast<PMotilePart>(N.PhysObj.get()) : nullptr;
}

// The first child node with a reference handle whose controller is a body part.
P3DNode FirstHandledChild(const T3DNode& N) {
    for (const auto& C : N.ChildList())
        if (C->ObjHandle > 0 && PartOf(*C)) return C.get();
    return nullptr;
}

void CollectParts(T3DNode& N, std::vector<PMotilePart>& Animated) {
    if (PMotilePart P = PartOf(N)) {
        if (N.ObjHandle <= 0) {
            // Outside the reference skeleton: not animated; its constraint mass is its own.
            P->ControllerID = -1;
            P->RMass = P->OrgMass = P->IMass;
            P->PCFlags = (P->PCFlags & ~uint32_t(PCF_MotileCollide)) | PCF_WeaponTarget;
        } else {
            P->ControllerID = N.ObjHandle - 1;
            if (N.ObjHandle <= MotileHandles) {
                const TMotileHandle& H = MotileHandleTable[size_t(N.ObjHandle - 1)];
                P->BodyVal = {H.WndMul, H.StbMul};
            }
            P->Pivot = N.LclMat[3];
            Animated.push_back(P);
        }
    }
    for (const auto& C : N.ChildList()) CollectParts(*C, Animated);
}

}  // namespace

void TMotileDynamics::InitAnimSetup() {
    Part.clear();
    Shoulder.assign(2, nullptr);
    Hand = {};
    Shoulders = 0;
    BalancePart = nullptr;
    if (CObj) CollectParts(*CObj, Part);
    std::stable_sort(Part.begin(), Part.end(), [](PMotilePart A, PMotilePart B) { return A->ControllerID < B->ControllerID; });
    CurPose.assign(Part.size(), TPoseKey{});
    StbPose.assign(Part.size(), TPoseKey{});
    for (size_t I = 1; I < Part.size(); ++I) {
        PMotilePart P = Part[I];
        if (!P->CObj) continue;
        if (!P->BlncPt.empty()) {
            BalancePart = P;
            for (const auto& C : P->CObj->ChildList()) {
                PMotilePart S = C->ObjHandle > 0 ? PartOf(*C) : nullptr;
                if (!S || std::fabs(S->Pivot[0]) < 2) continue;
                const size_t Side = S->Pivot[0] >= 0 ? 1 : 0;
                ++Shoulders;
                Shoulder[Side] = S;
                S->PartID = PID_Shoulder;
                // Down the arm to its end, the hand.
                PMotilePart End = S, Before = nullptr;
                for (P3DNode N = C.get(); N;) {
                    PMotilePart Q = PartOf(*N);
                    Q->PCFlags &= ~uint32_t(PCF_Lean);
                    Before = End == Q ? Before : End;
                    End = Q;
                    N = FirstHandledChild(*N);
                }
                Hand[Side] = End;
                End->PCFlags &= ~uint32_t(PCF_MotileCollide);
                if (Before) Before->PCFlags &= ~uint32_t(PCF_MotileCollide);
            }
        } else if (!P->BlncAn.empty()) {
            if (P3DNode Toe = FirstHandledChild(*P->CObj)) {
                FootHgt = (Toe->CBExt[1] - Toe->LCnt[1]) - 2;
                P->BlncAn.front().lPos = Toe->LclMat[3];
                PartOf(*Toe)->PartID = PID_Toe;
            }
        }
    }
    if (!Behaviour) Behaviour = NewNpcBrain(*this);
}

// ==================================================================================================
// The simulation's list of bodies
// ==================================================================================================

namespace {

// A simulation ending before its bodies (a scene frees its simulation before its nodes): the bodies
// still on its list must not reach for it as they go.
void LetGoOfEndingSimulation(TSimulation& Sim) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (PTetraRBD P : Sim.SimMotiles)
        if (auto* B = dynamic_cast<PMotileDynamics>(P)) B->OnSimMotiles = false;
    Sim.SimMotiles.clear();
}

}  // namespace

void RegisterSimMotile(TMotileDynamics& B) {
    if (!B.ParentSim) return;
    OnSimulationEnding = LetGoOfEndingSimulation;
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    std::vector<PTetraRBD>& L = B.ParentSim->SimMotiles;
    if (std::find(L.begin(), L.end(), &B) == L.end()) L.push_back(&B);
    B.OnSimMotiles = true;
}

void UnregisterSimMotile(TMotileDynamics& B) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (!B.OnSimMotiles || !B.ParentSim) return;
    std::erase(B.ParentSim->SimMotiles, &B);
    B.OnSimMotiles = false;
}

uint32_t SimNow(const TMotileDynamics& B) { return B.ParentSim ? B.ParentSim->SimTime.load() : 0; }

TA3f SectorOffset(const TMotileDynamics& B) {
    const TSector* S = B.CObj ? B.CObj->Sector : nullptr;
    return S ? S->WrlMat[3] : TA3f{0, 0, 0};
}

PMotilePart ToeOf(const TMotilePart& Foot) {
    for (PTetraRBD C : Foot.LinkRBD)
        if (auto* Q = dynamic_cast<PMotilePart>(C)) return Q;
    return nullptr;
}
