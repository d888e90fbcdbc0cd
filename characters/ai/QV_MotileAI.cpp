// The NPC brain's core: creation, the step's housekeeping (mood, rooms, parking), the idle states,
// turning and looking, lying down, and the return of a parked body.
#include "characters/ai/QV_MotileAI.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/ai/QV_CharacterRooms.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_MotileStepSounds.h"
#include "characters/ai/QV_Pathfinding.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

using namespace MotileMaths;

namespace {

constexpr uint32_t IdleRelaxed = 19, IdleReady = 3;
// The turning gain: 2 pi / 1000 per radian of error.
constexpr float TurnGain = 0.0062831854f;
// A body woken as it lies stays awake this many steps (as a walking body keeps itself awake).
constexpr int32_t ProneWakeSteps = 256;

// A heading in [0, 2 pi].
float Positive(float A) { return A < 0 ? A + TwoPi : A; }
TA3f NormalisedFlat(TA3f D) {
    D[1] = 0;
    NormaliseVec3(D);
    return D;
}

TPathFinder* FinderOf(TSector* Sector) {
    auto* F = dynamic_cast<TPathFinder*>(GetScenePathFinder(Sector));
    return F && F->GrdSz[0] > 0 && F->GrdSz[1] > 0 ? F : nullptr;
}

// Another body of the same simulation stands where B stands: the sector's contact test where the
// simulation keeps a cell grid, else the bodies' horizontal extents (a parked body is in no cell).
bool OverlapsAnotherBody(TMotileDynamics& B) {
    TSimulation* Sim = B.ParentSim;
    if (!Sim) return false;
    for (TSimSector* S : Sim->SimSector)
        if (S && S->RBDColliding(B)) return true;
    const float R = MotileBodyRadius * B.Scale;
    for (PTetraRBD P : Sim->SimMotiles) {
        auto* O = dynamic_cast<PMotileDynamics>(P);
        if (!O || O == &B || (O->Behaviour && O->Behaviour->VisMode.load() == VM_Parked)) continue;
        const float Reach = R + MotileBodyRadius * O->Scale;
        const float Dx = O->CharPos[0] - B.CharPos[0], Dz = O->CharPos[2] - B.CharPos[2];
        if (Dx * Dx + Dz * Dz < Reach * Reach) return true;
    }
    return false;
}

}  // namespace

// ====================================================================================================
// Life
// ====================================================================================================

TMotileAI::TMotileAI(PMotileDynamics NewOwner) : TCombatant(NewOwner) {
    TMotileDynamics& B = *Owner;
    if (const TMotileCharacter* R = B.CharDesc) {
        Skill = float(R->CmbSkill) / 100;
        PlayerTrust = float(R->Trustfulness) / 100;
        Brave = float(R->Bravery) / 100;
        Friend = float(R->Friendliness) / 100;
    }
    const float M = (RandomF() - 0.5f) * 2;
    Mood = M * M;
    DefPrio = AttPrio = 1;
    if (B.CharSize > 1.3f) DefPrio = 0;
    BehaveState = 1;
    VisMode = VM_InScene;
    BF_Idle_Start();
    IdleBehave = BehaveFW = &TMotileAI::BF_WanderingGrid;
    EvalChar = &TMotileAI::EvalCharacter;
    SelectIdleBehaviour = &TMotileAI::SelectIdle_Wander;
}

TMotileAI::~TMotileAI() = default;

std::unique_ptr<TMotileBehaviour> NewNpcBrain(TMotileDynamics& Body) { return std::make_unique<TMotileAI>(&Body); }

bool TMotileAI::IsGolem() const {
    const TMotileDynamics& B = *Owner;
    return B.Golem || (B.CharDesc && Has(B.CharDesc->Profession, PRF_Golem));
}

void TMotileAI::Initialise() {
    TMotileDynamics& B = *Owner;
    if (!IsGolem()) {
        IdleBehave = &TMotileAI::BF_WanderingGrid;
        SelectIdleBehaviour = &TMotileAI::SelectIdle_Wander;
        return;
    }
    if (auto Glow = MotileAIServices().SetItemGlow.load()) Glow(B, GolemGlowMaterial, false);
    SelectIdleBehaviour = &TMotileAI::SelectIdle_Golem;
    IdleBehave = BehaveFW = &TMotileAI::BF_Golem_Idle;
    EvalChar = &TMotileAI::EvalCharacter_Golem;
    if (B.MStatus != MS_Dead) {
        Disabled = true;
        B.IdleState |= IS_Parked;
    }
}

void TMotileAI::OnDie() {
    if (!IsGolem()) return;
    if (auto Glow = MotileAIServices().SetItemGlow.load()) Glow(*Owner, GolemGlowMaterial, false);
}

void TMotileAI::SetTransform() {
    // The body's placement has set its frame and its character position from its node.
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    IdlePos = B.CharMat[3];
    TA3f Fwd = B.CharMat[2];
    Fwd[1] = 0;
    const float H = Positive(Heading(Fwd));
    IdleDir = TurnTgt = TurnYaw = H;
    LookYaw = SLookYaw = 0;
    // The forward axis itself (flat), not one made again from its heading: placed facing along an
    // axis, the body looks exactly along it. (A node facing straight up or down faces its heading.)
    M.TgtDir = M.FaceDir = B.LookDir = Fwd[0] * Fwd[0] + Fwd[2] * Fwd[2] > 1e-12f ? NormalisedFlat(Fwd) : DirOf(H);
    M.Direction = TurnTgt;
}

// ====================================================================================================
// The step
// ====================================================================================================

void TMotileAI::Process() {
    TMotileDynamics& B = *Owner;
    try {
        TCharacterRooms* Rooms = SectorRooms(CurSect);
        if (Rooms) UpdateRoom();
        // A dying or dead body only leaves the grid (and lies on it). A body lying alive (limp,
        // getting up, falling) still thinks: it is down, and that hurts its mood.
        if (!Has(B.MStatus, MS_Dying)) {
            // Lying hurts the mood; otherwise it drifts.
            if (Has(B.MStatus, MS_Limp)) Mood = std::max(Mood - 0.003f, -1.0f);
            else Mood = std::clamp(Mood + (RandomF() - 0.5f) * 0.01f, -1.0f, 1.0f);
            if (CRoom < 0 && Rooms) {
                // Out of every room of a grid level (through a wall): no state runs out there.
                // A body on its feet is stopped and put back where it last stood in a room.
                if (!Has(B.MStatus, MS_Limp)) ReturnToRooms();
                return;
            }
            // A level without rooms (open ground) is one room the states run in throughout.
            InRoomPos = B.CharPos;
            HasInRoomPos = true;
            PathRemove();
            if (StopChar && --StopCharCount <= 0) StopChar = nullptr;
            if (Rooms) ProcessVisibility(*Rooms);
            GetLocalChars();
            if (FrontEndServices().AIIdleOnly.load()) BA_Idle2();
            else if (BehaveFW) (this->*BehaveFW)();
            // A character running along a path is not registered on the occupancy grid.
            if (PathMove && B.Anim.Moving && B.Motor.MoveRate >= 1) {
                PathPos[0] = 0;
                return;
            }
        } else {
            PathRemove();
        }
        PathInsert();
    } catch (const std::exception&) {
        ReportMessage(MK_Error, "Error", "Error processing AI behaviour.");
    }
}

void TMotileAI::ProcessVisibility(TCharacterRooms& Rooms) {
    TMotileDynamics& B = *Owner;
    if (RemoveTime > 0) {
        --RemoveTime;
        return;
    }
    const bool Visible = Rooms.RoomVisible(CRoom);
    const uint32_t Mode = VisMode.load();
    if (!Visible && Mode == VM_InScene) {
        VisMode = VM_Parking;
        ReleaseStepSources(B);
        ReleaseSwingSources(B);
        RemoveTime = VisChangeSteps;
        // Refused (no game scene to park in): the character stays as it is and asks again later,
        // never left half parked.
        if (!QueueHideCharacter(*this)) VisMode = VM_InScene;
    } else if (Visible && Mode == VM_Parked) {
        VisMode = VM_Returning;
        RestoreBodyPlacement();
        AcquireStepSources(B);
        UpdateSwingSources(B);
        RemoveTime = VisChangeSteps;
        if (!QueueShowCharacter(*this)) VisMode = VM_Parked;
    }
}

// ====================================================================================================
// Turning and looking
// ====================================================================================================

void TMotileAI::ProcessTurn(float Stp, float TgtYaw) {
    TMotorState& M = Owner->Motor;
    const float E = std::clamp(Wrap(TgtYaw - TurnYaw), -Pi / 2, Pi / 2);
    TurnVel = (E * TurnGain + TurnVel) * 0.7f;
    if (std::fabs(TurnVel) > 1e-5f) {
        TurnYaw += TurnVel;
        if (TurnYaw < 0) TurnYaw += TwoPi;
        else if (TurnYaw > TwoPi) TurnYaw -= TwoPi;
    }
    // The body turns after its TgtDir in steps of at least Stp degrees.
    if (std::fabs(Wrap(TurnYaw - Heading(M.TgtDir))) > Stp * Pi / 180) M.TgtDir = DirOf(TurnYaw);
}

bool TMotileAI::LookAt(const TA3f& LPos) {
    TMotileDynamics& B = *Owner;
    TA3f D;
    SubVec3To(D, LPos, B.CharPos);
    const float S = Wrap(Heading(D) - TurnYaw);
    SLookYaw = S;
    if (std::fabs(S) > Pi / 2) return false;
    LookYaw = Wrap(LookYaw + (S - LookYaw) * 0.02f);
    B.LookDir = DirOf(Wrap(LookYaw + TurnYaw));
    return true;
}

void TMotileAI::ProcessProne() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    // Collisions switched off (it was parked out of view): on again through its parts, and the body
    // woken, so it lies on the floor rather than sinking through it. A suspended body is the view's
    // to resume once it is seen.
    if (Has(B.PCState, PS_NoCollisions)) {
        EnableLinkedCollisions(B);
        B.Wake(ProneWakeSteps);
    }
    M.Opponent = nullptr;
    B.IdlePose = IdleReady;
    TA3f Fwd = B.CharMat[2];
    Fwd[1] = 0;
    const float H = Positive(Heading(Fwd));
    B.LookDir = M.FaceDir = M.TgtDir = DirOf(H);
    IdleDir = TurnTgt = TurnYaw = H;
    Attacking = false;
    CurAction = 0;
}

// ====================================================================================================
// Coming back
// ====================================================================================================

void TMotileAI::RestoreBodyPlacement() {
    TMotileDynamics& B = *Owner;
    TA4x3f M = B.CharMat;
    if (!B.Immobile && PathMove) {
        // Facing along the path.
        TA3f D;
        SubVec3To(D, B.MoveTgt, B.BalanceCnt);
        D[1] = 0;
        if (D[0] * D[0] + D[2] * D[2] > 1e-8f) {
            const TA3f F = NormalisedFlat(D);
            M[2] = F;
            M[1] = {0, 1, 0};
            M[0] = {F[2], 0, -F[0]};
        }
    }
    M[3] = {B.CharPos[0], B.CharHgt, B.CharPos[2]};
    PlaceMotileBody(B, M);
    ResetEquipTransforms(B);
    if (OverlapsAnotherBody(B)) {
        if (TPathFinder* F = FinderOf(CurSect)) {
            TA3f Free;
            F->FindFreePos(B.CharPos, Free);
            M[3] = {Free[0], B.CharHgt, Free[2]};
            PlaceMotileBody(B, M);
            ResetEquipTransforms(B);
        }
    }
    if (TCharacterRooms* Rooms = SectorRooms(CurSect); Rooms && B.CObj)
        if (TSector* S = Rooms->SectorAtNodePos(*B.CObj)) CurSect = S;
}

void TMotileAI::ReturnToRooms() {
    TMotileDynamics& B = *Owner;
    StopLocomotion();
    if (!HasInRoomPos) return;
    TA3f P = InRoomPos;
    if (TPathFinder* F = FinderOf(CurSect)) F->AdjustPos(P);   // off the room's walls
    B.CharPos[0] = P[0];
    B.CharPos[2] = P[2];
    RestoreBodyPlacement();
    StopLocomotion();   // its walk's target was out there
    UpdateRoom();
}

// ====================================================================================================
// Idle states
// ====================================================================================================

void TMotileAI::BF_Idle_Start() {
    TMotileDynamics& B = *Owner;
    IdlePos = B.CharMat[3];
    IdleDir = LookYaw = TurnTgt = Positive(Heading(B.Motor.TgtDir));
    Engagement = EN_None;
    KeepPath = false;
    BehaveState = 1;
    BehaveFW = IdleBehave;
    B.Motor.InCombat = false;
}

void TMotileAI::BA_Idle2_Start() {
    TMotileDynamics& B = *Owner;
    IdlePos = B.CharMat[3];
    IdleDir = TurnTgt = TurnYaw = Positive(Heading(B.Motor.TgtDir));
    ActTime2 = Now() + 1000 + uint32_t(RandomI(3000));
    CurAction = 0;
    B.IdlePose = IdleRelaxed;
    B.Motor.InCombat = false;
}

void TMotileAI::BA_Idle2() {
    if (VisMode.load() != VM_InScene) return;
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    TurnTgt = IdleDir;
    ProcessTurn(30, IdleDir);
    if (CurFocus) {
        TA3f D, Fo, Oo;
        Fo = SectorOffset(*CurFocus);
        Oo = SectorOffset(B);
        D = {CurFocus->VisPos[0] + Fo[0] - B.VisPos[0] - Oo[0], 0, CurFocus->VisPos[2] + Fo[2] - B.VisPos[2] - Oo[2]};
        SLookYaw = Wrap(Heading(D) - TurnYaw);
        LookYaw = Wrap(LookYaw + (SLookYaw - LookYaw) * 0.02f);
    } else {
        const uint32_t T = Now();
        if (int32_t(T - ActTime2) > 0) {
            SLookYaw = RandomF() * 2.4f - 1.2f;
            ActTime2 = T + 4000 + uint32_t(RandomI(4000));
        }
        LookYaw += (SLookYaw - LookYaw) * 0.01f;
    }
    B.LookDir = DirOf(Wrap(LookYaw + TurnYaw));
    M.FaceDir = DirOf(Wrap(0.3f * LookYaw + TurnYaw));
}

// The evaluation of every idle and waiting state: the nearby characters while in the scene (or
// leaving it), the cheap one otherwise.
void TMotileAI::IdleEvaluation() {
    if (Has(VisMode.load(), VM_InScene | VM_Parking)) EvalLocalChars();
    else RemoteCharEval();
}

void TMotileAI::BF_WanderingGrid() {
    TMotileDynamics& B = *Owner;
    B.IdleState = IS_Idle;
    B.IdlePose = IdleRelaxed;
    B.Motor.InCombat = false;
    Engagement = EN_None;
    const TBehaveProc Was = BehaveFW;
    IdleEvaluation();
    if (BehaveFW != Was) return;
    try {
        const uint32_t T = Now();
        switch (BehaveState) {
            case 1:
                BA_Idle2();
                if (int32_t(T - BehaveTime) > 0) {
                    BehaveState = 2;
                    KeepPath = false;
                }
                break;
            case 2:
                BA_Idle2();
                if (GetMovePath(false, &TMotileAI::Path_CheckNextRoom)) BehaveState = 3;
                break;
            case 3:
                if (FollowPath(false) != 1) {
                    BehaveState = 4;
                    BA_Idle2_Start();
                    BehaveTime = Now() + 500 + uint32_t(RandomI(2000));
                }
                break;
            case 4:
                BA_Idle2();
                if (int32_t(T - BehaveTime) > 0) {
                    BehaveState = 5;
                    KeepPath = false;
                }
                break;
            case 5:
                BA_Idle2();
                if (GetMovePath(false, &TMotileAI::Path_EnterNextRoom)) BehaveState = 6;
                break;
            case 6:
                if (FollowPath(false) != 1) {
                    BehaveState = 1;
                    BA_Idle2_Start();
                    BehaveTime = Now() + 1000 + uint32_t(RandomI(4000));
                }
                break;
            default: BehaveState = 1; break;
        }
    } catch (const std::exception&) {
        ReportMessage(MK_Error, "Error", "Error processing idle behaviour.");
    }
}

void TMotileAI::BF_HangOut() {
    TMotileDynamics& B = *Owner;
    B.IdleState = IS_Idle;
    B.IdlePose = IdleRelaxed;
    B.Motor.InCombat = false;
    const TBehaveProc Was = BehaveFW;
    IdleEvaluation();
    if (BehaveFW == Was) BA_Idle2();
}

// The character to face: the opponent (turning past 45 degrees), else the one watched (past 108).
PMotileDynamics TMotileAI::FacingTarget(float& Tolerance) const {
    if (PMotileDynamics O = Owner->Motor.Opponent) {
        Tolerance = 0.7853982f;
        return O;
    }
    Tolerance = 1.8849556f;
    return CurFocus;
}

void TMotileAI::FaceTarget(const TMotileDynamics& T, float Tolerance) {
    TA3f D;
    SubVec3To(D, T.CharPos, Owner->CharPos);
    const float H = Positive(Heading(D));
    if (std::fabs(Wrap(H - IdleDir)) > Tolerance) IdleDir = H;
}

void TMotileAI::BF_ObserveCharacter() {
    TMotileDynamics& B = *Owner;
    B.IdleState = IS_Idle;
    B.Motor.InCombat = false;
    Engagement = EN_None;
    const TBehaveProc Was = BehaveFW;
    if (Has(VisMode.load(), VM_InScene | VM_Parking)) EvalLocalChars();
    else BF_Idle_Start();
    if (BehaveFW != Was) return;
    StopLocomotion();
    float Tol = 0;
    if (PMotileDynamics T = FacingTarget(Tol)) FaceTarget(*T, Tol);
    BA_Idle2();
}

void TMotileAI::BF_ExpectOpponent() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    M.InCombat = true;
    Engagement = EN_None;
    const TBehaveProc Was = BehaveFW;
    IdleEvaluation();
    if (BehaveFW != Was) return;
    StopLocomotion();
    CurAction = 0;
    if (B.IdlePose != IdleReady) {
        B.IdlePose = IdleReady;
        PlayBodySequence(B, int32_t(IdleReady), 0, false);
        B.Anim.SmoothAnimTrans = true;
        B.MStatus = MS_Standing;
    }
    const uint32_t T = Now();
    float Tol = 0;
    if (PMotileDynamics Tgt = FacingTarget(Tol)) {
        FaceTarget(*Tgt, Tol);
        BA_Idle2();
    } else {
        // Looking round for the one it lost.
        const float Sign = SLookYaw < 0 ? -1.0f : 1.0f;
        if (RandomI(300) == 0 && int32_t(T - ActTime1) > 0) {
            TurnTgt = Positive(Wrap(TurnYaw + RandomF() * Pi * Sign));
            SLookYaw = Sign;
            ActTime1 = T + 3000;
            ActTime2 = T + 500;
        }
        if (RandomI(75) == 0 && int32_t(T - ActTime2) > 0) {
            SLookYaw = RandomF() * 2.4f - 1.2f;
            ActTime2 = T + 700;
        }
        LookYaw += (SLookYaw - LookYaw) * 0.05f;
        IdleDir = TurnTgt;
        ProcessTurn(30, TurnTgt);
        B.LookDir = DirOf(Wrap(LookYaw + TurnYaw));
        M.FaceDir = DirOf(Wrap(0.25f * LookYaw + TurnYaw));
    }
    if (BehaveEnd != 0 && int32_t(T - BehaveEnd) > 0) {
        if (M.Opponent) BehaveFW = &TMotileAI::BF_ObserveCharacter;
        else BF_Idle_Start();
        B.IdlePose = IdleRelaxed;
    }
}

void TMotileAI::BF_Golem_Idle() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    M.InCombat = false;
    Engagement = EN_None;
    if (Has(VisMode.load(), VM_InScene | VM_Parking)) {
        const TBehaveProc Was = BehaveFW;
        EvalLocalChars();
        if (BehaveFW != Was) {
            // It woke to someone.
            PlayMotileSound(MotileSoundSet(GolemActSound), B.CharPos, 0.5f, 0.9f + 0.2f * RandomF());
            B.IdleState = 0;
            return;
        }
    }
    StopLocomotion();
    const bool Idling = B.CSeq == int32_t(B.IdlePose);
    B.IdleState = Idling ? 2u : uint32_t(IS_Idle);
    B.Immobile = Idling;
    B.Traits.CharFocus = nullptr;
    LookYaw = 0;
    if (Disabled && !Has(B.StatusEx, SX_GolemHeavy)) {
        // Powered down: too heavy to push about (once).
        B.StatusEx |= SX_GolemHeavy;
        for (PMotilePart P : B.Part)
            if (P) P->IMass = 0.05f * P->OrgMass;
        for (int32_t I = 0; I < std::clamp(B.Weapons, 0, 2); ++I)
            if (PMotilePart W = B.WeaponA[size_t(I)]; W && W != B.Hand[0] && W != B.Hand[1]) W->IMass *= 0.02f;
    }
    TA3f Fwd = B.CharMat[2];
    Fwd[1] = 0;
    B.LookDir = M.FaceDir = NormalisedFlat(Fwd);
    if (B.IdlePose != SEQ_GolemIdle) {
        if (Idling) PlayBodySequence(B, SEQ_GolemIdle, 20, false);
        B.IdlePose = SEQ_GolemIdle;
    }
}
