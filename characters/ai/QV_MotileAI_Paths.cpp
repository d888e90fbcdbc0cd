// The NPC's ways through a grid level: asking for a path (one plot a pass, by the path token),
// following it with a look-ahead target, choosing the next room when wandering, chasing, fleeing
// by an escape route, and moving on after a time skip.
#include "characters/ai/QV_MotileAI.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <numbers>
#include <vector>

#include "characters/ai/QV_CharacterRooms.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/ai/QV_CharacterParking.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/ai/QV_Pathfinding.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

using namespace MotileMaths;

namespace {

constexpr float Tiny = 1e-8f;
constexpr float LookAhead = 100;      // the path point followed lies this far ahead
constexpr float AimAhead = 150;       // a walking body aims this far along its way
constexpr float ParkedPace = 2;       // a parked character's advance per evaluation
constexpr int32_t StopSteps = 80;     // a finished path reports stopping for this many steps
constexpr float NoWayReach = 150;     // a chase plan ending this near to where it stands goes nowhere
constexpr float FightReach = 200;     // an opponent given up on is fought only this near

float FlatDistSq(const TA3f& A, const TA3f& B) {
    const float X = A[0] - B[0], Z = A[2] - B[2];
    return X * X + Z * Z;
}
TA3f UnitOf(TA3f V) {
    const float L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    if (L > 1e-12f) V = {V[0] / L, V[1] / L, V[2] / L};
    return V;
}
TA2f At(const std::vector<TA2f>& P, int32_t K) { return P[size_t(K)]; }
float SegLen(const std::vector<TA2f>& P, int32_t K) {
    return std::hypot(P[size_t(K)][0] - P[size_t(K - 1)][0], P[size_t(K)][1] - P[size_t(K - 1)][1]);
}
TA2f Lerp(const TA2f& A, const TA2f& B, float T) { return {A[0] + (B[0] - A[0]) * T, A[1] + (B[1] - A[1]) * T}; }

constexpr uint32_t MV_Walk = 1;

// The centre (x, z) of level cell Cell of Sector's grid, the grid centred on the origin.
TA2f LevelCellCentre(const TSector& S, int32_t Cell) {
    const TA2i Ext = S.GridExt;
    if (Ext[0] <= 0) return {0, 0};
    return {(float(Cell % Ext[0] - Ext[0] / 2) + 0.5f) * 600, (float(Cell / Ext[0] - Ext[1] / 2) + 0.5f) * 600};
}
// The room (index, -1 none) of a level cell, and of a point (x, z).
int32_t RoomOfLevelCell(const TSector* S, int32_t Cell) {
    const TCharacterRooms* Rooms = SectorRooms(S);
    return Rooms ? Rooms->RoomOfCell(Cell) - 1 : -1;
}
int32_t RoomAtPoint(const TSector* S, float X, float Z) {
    if (!S || S->GridExt[0] <= 0) return -1;
    const TA2i Ext = S->GridExt;
    const int32_t CX = int32_t(std::floor(X / 600)) + Ext[0] / 2, CZ = int32_t(std::floor(Z / 600)) + Ext[1] / 2;
    if (CX < 0 || CZ < 0 || CX >= Ext[0] || CZ >= Ext[1]) return -1;
    return RoomOfLevelCell(S, CZ * Ext[0] + CX);
}
// The body put down whole at its character position (after a time skip), moved to a free cell of
// the path grid when it would overlap another body there.
void PlaceAt(TMotileDynamics& B, TSector* Sect) {
    TA4x3f M = B.CharMat;
    M[3] = B.CharPos;
    if (!PlaceMotileBody(B, M)) return;
    ResetEquipTransforms(B);
    TSimSector* SS = B.CObj && B.CObj->Sector ? dynamic_cast<TSimSector*>(B.CObj->Sector->PhysObj.get()) : nullptr;
    auto* F = dynamic_cast<TPathFinder*>(GetScenePathFinder(Sect));
    if (!SS || !F || !SS->RBDColliding(B)) return;
    F->FindFreePos(B.CharPos, M[3]);
    B.CharPos = M[3];
    if (PlaceMotileBody(B, M)) ResetEquipTransforms(B);
}

}  // namespace

// ====================================================================================================
// Asking for and following a path
// ====================================================================================================

bool TMotileAI::GetMovePath(bool Small, TPathProc PathProc) {
    TMotileDynamics& B = *Owner;
    const int32_t StepNo = B.ParentSim ? B.ParentSim->CurSimStep.load() : 0;
    // One plot a pass: the holder of the token plots; everyone else queues, the longest waiter
    // getting it at the next pass. Outside a game scene there is no manager and no one to share with.
    if (TGameActionMgr* M = GameActionMgr(); M && M->PathToken != this) {
        const int32_t Wait = StepNo - int32_t(LastPathTime);
        if (Wait > M->PathTokenWait) {
            M->PathTokenWait = Wait;
            M->PathTokenNext = this;
        }
        return false;
    }
    try {
        if (!KeepPath && PathProc) (this->*PathProc)();
        if (StopChar && !(StopChar->StatusEx & SX_OnGridStanding)) StopChar = nullptr;
        GetScenePathFinder(CurSect)->PlotPath(B.CharPos, PathTarget, Path);
        const int32_t Keys = int32_t(Path.size());
        const bool Short = Keys >= 2 && !Small &&
                           std::hypot(Path.back()[0] - Path.front()[0], Path.back()[1] - Path.front()[1]) <= 150;
        if (Keys < 2 || Short) {
            PathMove = false;
        } else {
            PathMove = true;
            CPthKey = 1;
            CPthTim = 0;
        }
        LastPathTime = uint32_t(StepNo);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int32_t TMotileAI::FollowPath(bool Run) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    if (!PathMove) {
        if (StopCount == 0) return 0;
        StopCount -= 1;
        return 2;
    }
    try {
        UpdatePath2();
        if (!PathMove) {
            // The end: the walk stops here. Left walking, the gait would go on along the last
            // facing (the end may lie behind the body), through whatever wall is in the way.
            StopCount = StopSteps;
            StopLocomotion();
        }
        const uint32_t Vis = VisMode.load();
        if (!(Vis & (VM_InScene | VM_Parking))) {
            B.Anim.Moving = true;
            return 1;
        }
        TA3f V = {B.MoveTgt[0] - B.CharPos[0], 0, B.MoveTgt[2] - B.CharPos[2]};
        float L;
        const TA3f& Fwd = B.CharMat[2];
        if (V[0] * V[0] + V[2] * V[2] > 1) {
            L = std::hypot(V[0], V[2]);
            PathDir = {V[0] / L, 0, V[2] / L};
        } else {
            PathDir = Fwd;
            L = 1;
        }
        M.TgtDir = UnitOf({M.TgtDir[0] + 0.1f * (PathDir[0] - M.TgtDir[0]), M.TgtDir[1] + 0.1f * (PathDir[1] - M.TgtDir[1]),
                         M.TgtDir[2] + 0.1f * (PathDir[2] - M.TgtDir[2])});
        const float C = (V[0] * Fwd[0] + V[2] * Fwd[2]) / L;
        if (C > 0.5f && PathMove) {
            PathTgt = B.MoveTgt;
            B.MoveTgt = {B.CharPos[0] + V[0] * AimAhead / L, B.CharPos[1], B.CharPos[2] + V[2] * AimAhead / L};
            B.Anim.Moving = true;
            B.MoveState = MV_Walk;
            if (Run && C > 0.9f) B.MoveState = Sprint && C > 0.995f ? MV_Walk | MV_Run | MV_Sprint : MV_Walk | MV_Run;
        } else {
            B.MoveState &= ~uint32_t(MV_Run);
        }
        TurnYaw = Heading(M.TgtDir);
        M.FaceDir = UnitOf({M.FaceDir[0] + 0.1f * (M.TgtDir[0] - M.FaceDir[0]), M.FaceDir[1] + 0.1f * (M.TgtDir[1] - M.FaceDir[1]),
                          M.FaceDir[2] + 0.1f * (M.TgtDir[2] - M.FaceDir[2])});
        M.InputDir = M.MoveDir = M.FaceDir;
        if (!(CurFocus && LookAt(CurFocus->CharPos))) {
            SLookYaw = 0;
            LookYaw *= 0.98f;
            B.LookDir = DirOf(Wrap(LookYaw + TurnYaw));
        }
        // Someone in the way: stop and plan the same way again once they have gone.
        if (!M.InCombat && CheckImmediatePath()) {
            StopLocomotion();
            PathMove = false;
            KeepPath = true;
        }
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

void TMotileAI::UpdatePath2() {
    TMotileDynamics& B = *Owner;
    const int32_t Keys = int32_t(Path.size());
    if (Keys <= 1) {
        CPthKey = 0;
        return;
    }
    const TA2f Pos{B.CharPos[0], B.CharPos[2]};
    const uint32_t Vis = VisMode.load();
    const bool InScene = Vis & (VM_InScene | VM_Parking);
    if (InScene) {
        // The nearest point of the path.
        float Best = 3.4e38f;
        CPthKey = 1;
        CPthTim = 0;
        for (int32_t K = 1; K < Keys; ++K) {
            const TA2f A = At(Path, K - 1), E = At(Path, K);
            const float Dx = E[0] - A[0], Dz = E[1] - A[1];
            const float LL = Dx * Dx + Dz * Dz;
            if (LL < Tiny) continue;
            const float T = std::clamp(((Pos[0] - A[0]) * Dx + (Pos[1] - A[1]) * Dz) / LL, 0.0f, 1.0f);
            const float Qx = A[0] + Dx * T - Pos[0], Qz = A[1] + Dz * T - Pos[1];
            const float D = Qx * Qx + Qz * Qz;
            if (D < Best) {
                Best = D;
                CPthKey = K;
                CPthTim = T;
            }
        }
    } else if (CPthKey >= 1 && CPthKey < Keys) {
        // Parked or coming back: the character walks on along its path at a fixed pace.
        float Left = ParkedPace;
        for (;;) {
            float L = SegLen(Path, CPthKey);
            if (L < 1e-4f) L = 0.1f;
            if (CPthTim * L + Left < L) {
                CPthTim = (CPthTim * L + Left) / L;
                break;
            }
            Left -= L * (1 - CPthTim);
            if (CPthKey + 1 >= Keys) {
                CPthTim = 1;
                break;
            }
            CPthKey += 1;
            CPthTim = 0;
        }
        const TA2f P = Lerp(At(Path, CPthKey - 1), At(Path, CPthKey), CPthTim);
        B.CharPos[0] = P[0];
        B.CharPos[2] = P[1];
    }
    if (CPthKey <= 0 || CPthKey >= Keys) {
        ReportMessage(MK_Error, "Error", "Invalid path key index");
        PathMove = false;
        KeepPath = false;
        return;
    }
    // The point LookAhead further along the path.
    const float L = SegLen(Path, CPthKey);
    if (L * L < Tiny) {
        ReportMessage(MK_Error, "Error", "Invalid path key delta 2.");
        PathMove = false;
        KeepPath = false;
        return;
    }
    int32_t Seg = CPthKey;
    float R;
    if (L <= CPthTim * L + LookAhead) {
        float Rem = LookAhead - L * (1 - CPthTim);
        R = 1;
        for (int32_t C = CPthKey + 1; C < Keys; ++C) {
            const float Lc = SegLen(Path, C);
            if (Lc * Lc < Tiny) {
                ReportMessage(MK_Error, "Error", "Invalid path key delta");
                continue;
            }
            if (Lc > Rem) {
                Seg = C;
                R = Rem / Lc;
                break;
            }
            Rem -= Lc;
        }
    } else {
        R = (CPthTim * L + LookAhead) / L;
    }
    if (std::fabs(R) < Tiny) {
        PathMove = false;
        KeepPath = false;
        return;
    }
    const TA2f P = Lerp(At(Path, Seg - 1), At(Path, Seg), R);
    PathPrg = {P[0], 0, P[1]};
    B.MoveState &= ~uint32_t(MV_Run);
    B.MoveTgt = PathPrg;
    if (CPthKey < Keys - 1 || R <= 0.99f) {
        B.MoveState |= MV_Run;
    } else {
        // The end is near.
        PathMove = false;
        KeepPath = false;
    }
    SPathTgt = B.MoveTgt;
    if (InScene && GetScenePathFinder(CurSect)->AdjustMoveVector(B.CharPos, B.MoveTgt)) {
        KeepPath = false;
        StopLocomotion();
    }
}

// ====================================================================================================
// Where a path should lead
// ====================================================================================================

// With nowhere to go (no room, or a room without ways out) a chooser leaves the target where the
// character stands: a plan there makes no path. (The last target, or the origin of a character
// that never had one, would send it off toward a place it did not choose.)
void TMotileAI::Path_CheckNextRoom() {
    PathTarget = {Owner->CharPos[0], 0, Owner->CharPos[2]};
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    if (!Rooms || CRoom < 0 || CRoom >= Rooms->Rooms()) return;
    const int32_t N = Rooms->RoomConnections(CRoom);
    if (N <= 0) return;
    int32_t J = RandomI(N);
    // Rather not back where it came from: one more draw.
    if (Rooms->ConnectedRoom(CRoom, J) == LastRoom) J = RandomI(N);
    const TA2i Cells = Rooms->ConnectionCells(CRoom, J);
    const TA2f Near = LevelCellCentre(*CurSect, Cells[0]), Far = LevelCellCentre(*CurSect, Cells[1]);
    const TA2f P = Lerp(Near, Far, 0.25f);
    PathTarget = {P[0], 0, P[1]};
    PathDist = 150;
    NextRoom = RoomOfLevelCell(CurSect, Cells[1]);
}

void TMotileAI::Path_EnterNextRoom() {
    PathTarget = {Owner->CharPos[0], 0, Owner->CharPos[2]};
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    if (!Rooms || CRoom < 0 || CRoom >= Rooms->Rooms()) return;
    for (int32_t J = 0; J < Rooms->RoomConnections(CRoom); ++J) {
        const TA2i Cells = Rooms->ConnectionCells(CRoom, J);
        if (RoomOfLevelCell(CurSect, Cells[1]) != NextRoom) continue;
        const TA2f Far = LevelCellCentre(*CurSect, Cells[1]);
        PathTarget = {Far[0], 0, Far[1]};
        PathDist = 150;
        return;
    }
}

void TMotileAI::Path_ChaseOpp() { PathDist = 150; }

void TMotileAI::Path_FleeFromRoom() {
    // Nowhere to go: cornered, it fights.
    if (!GetEscapeRoute(Owner->OpntPos, LastOppRoom)) BehaveFW = &TMotileAI::BF_Combat5;
}

bool TMotileAI::GetEscapeRoute(const TA3f& FPos, int32_t FRoom) {
    TMotileDynamics& B = *Owner;
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    if (!Rooms || CRoom < 0 || CRoom >= Rooms->Rooms()) return false;
    TA3f Away = UnitOf({FPos[0] - B.CharPos[0], 0, FPos[2] - B.CharPos[2]});
    float Best = 1.1f;
    int32_t Choice = -1, ChoiceRoom = 0, Open = 0;
    const int32_t N = Rooms->RoomConnections(CRoom);
    // A dead end: its one way leads back where the character came from.
    if (N == 1 && Rooms->ConnectedRoom(CRoom, 0) == LastRoom) AddIgnoreRoom(CRoom + 1);
    for (int32_t J = 0; J < N; ++J) {
        const TA2i Cells = Rooms->ConnectionCells(CRoom, J);
        const int32_t R = RoomOfLevelCell(CurSect, Cells[1]) + 1;
        if (std::find(IgnoreRoom.begin(), IgnoreRoom.begin() + IgnoreRooms, R) != IgnoreRoom.begin() + IgnoreRooms) continue;
        if (Rooms->ConnectionClosed(CRoom, J)) continue;
        Open += 1;
        if (R == FRoom + 1) continue;   // toward the pursuer
        const TA2f Far = LevelCellCentre(*CurSect, Cells[1]);
        const TA3f To = UnitOf({Far[0] - B.CharPos[0], 0, Far[1] - B.CharPos[2]});
        const float C = Away[0] * To[0] + Away[2] * To[2];
        if (C < Best) {
            Best = C;
            Choice = J;
            ChoiceRoom = R;
        }
    }
    if (Open < 2) AddIgnoreRoom(CRoom + 1);
    if (Choice < 0 || Best > 0.8f) return false;
    TargetRoom = ChoiceRoom;
    const TA2f Far = LevelCellCentre(*CurSect, Rooms->ConnectionCells(CRoom, Choice)[1]);
    PathTarget = {Far[0], 0, Far[1]};
    PathDist = 150;
    return true;
}

void TMotileAI::AddIgnoreRoom(int32_t Ri) {
    const auto End = IgnoreRoom.begin() + IgnoreRooms;
    if (std::find(IgnoreRoom.begin(), End, Ri) != End) return;
    if (IgnoreRooms < int32_t(IgnoreRoom.size())) {
        IgnoreRoom[size_t(IgnoreRooms++)] = Ri;
        return;
    }
    std::rotate(IgnoreRoom.begin(), IgnoreRoom.begin() + 1, IgnoreRoom.end());
    IgnoreRoom.back() = Ri;
}

// ====================================================================================================
// Fleeing and chasing
// ====================================================================================================

void TMotileAI::BF_OpponentFlee_Start(PMotileDynamics FOpp) {
    Owner->Motor.Opponent = FOpp;
    Engagement = 1;
    BehaveFW = &TMotileAI::BF_OpponentFlee;
}

void TMotileAI::BF_OpponentFlee() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    M.InCombat = true;
    EvalLocalChars();
    // The pursuer is out of reach: wait for it here.
    if (LastOppRoom != CRoom && LastOppRoom != LastRoom) {
        StopLocomotion();
        M.Opponent = nullptr;
        Engagement = 0;
        BehaveEnd = Now() + 10000 + uint32_t(RandomI(10000));
        BehaveFW = &TMotileAI::BF_ExpectOpponent;
        return;
    }
    NewPath = false;
    Sprint = true;
    const bool NeedPath = FollowPath(true) == 0 || FlatDistSq(B.CharPos, PathTarget) < 150 * 150;
    Sprint = false;
    M.InputDir = M.MoveDir = M.TgtDir;
    B.LookDir = M.TgtDir;
    if (!NeedPath) return;
    KeepPath = false;
    if (!GetMovePath(false, &TMotileAI::Path_FleeFromRoom) || Path.empty()) return;
    // That way out is covered: the pursuer stands near where it leads.
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    const TA2f Last = Path.back();
    const PMotileDynamics Opp = M.Opponent;
    if (Rooms && Opp && RoomAtPoint(CurSect, Last[0], Last[1]) == CRoom &&
        FlatDistSq({Last[0], 0, Last[1]}, Opp->CharPos) <= 1500 * 1500)
        AddIgnoreRoom(TargetRoom);
}

void TMotileAI::BA_Chase() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    M.InCombat = true;
    B.IdleState = 0;
    Engagement = 2;
    if (VisMode.load() & (VM_InScene | VM_Parking)) EvalLocalChars();
    else BF_Idle_Start();
    const auto GiveUp = [&] {
        Engagement = 0;
        BehaveEnd = Now() + 10000 + uint32_t(RandomI(10000));
        BehaveFW = &TMotileAI::BF_ExpectOpponent;
    };
    PMotileDynamics Opp = M.Opponent;
    if (!Opp) return GiveUp();
    if (Opp->MStatus == MS_Dead) {
        M.Opponent = nullptr;
        return GiveUp();
    }
    try {
        const uint32_t T = Now();
        if (++ChaseSteps > ChaseGiveUpSteps) return GiveUpChaseOf(Opp);
        // A big character grunts as it comes.
        if (B.Scale > 1.3f && Before(VoiceTime + 2000, T)) {
            PlayMotileSound(B.Traits.GruntSound, B.CharPos, (0.2f + 0.2f * RandomF()) * B.Traits.VoiceGain,
                            (0.75f + 0.2f * RandomF()) * B.Traits.VoicePitch);
            VoiceTime = T + uint32_t(RandomI(4000));
        }
        // Where to: the opponent seen (ahead of it when it walks), or where it was last seen.
        // Arrived within 300 of it (200 of a walking one seen), or of where it was last seen.
        TA3f Tgt;
        float Reach2 = 90000, D2;
        if (OppLoS) {
            Tgt = Opp->BalanceCnt;
            D2 = FlatDistSq(Tgt, B.CharPos);
            if (Opp->MStatus == MS_Locomotion) {
                // Toward where it walks to; measured there unless it is already close.
                const float R = Opp->Motor.MoveRate * 50;
                Tgt = {Tgt[0] + Opp->CharMat[2][0] * R, Tgt[1] + Opp->CharMat[2][1] * R, Tgt[2] + Opp->CharMat[2][2] * R};
                Reach2 = 40000;
                if (D2 > 150 * 150) D2 = FlatDistSq(Tgt, B.CharPos);
            }
        } else {
            Tgt = B.OpntPos;
            D2 = FlatDistSq(Tgt, B.CharPos);
        }
        if (D2 < Reach2) {
            if (!OppLoS) {
                M.Opponent = nullptr;
                return GiveUp();
            }
            TA3f Way = B.OpntPos;
            if (!GetScenePathFinder(CurSect)->AdjustMoveVector(B.CharPos, Way)) {
                StopLocomotion();
                GetOpponentPos();
                BehaveFW = &TMotileAI::BF_Combat5;
                B.IdlePose = SEQ_Stagger;   // the ready stance
                M.InCombat = true;
                return;
            }
        }
        NewPath = false;
        // The opponent is whom it runs to, not someone in its way.
        StopChar = Opp;
        if (FollowPath(true) == 0) {
            if (!OppLoS) {
                M.Opponent = nullptr;
                return GiveUp();
            }
            NewPath = true;
        }
        if (FlatDistSq(Tgt, FollowPos) > 100 * 100) {
            PathTarget = Tgt;
            NewPath = true;
        }
        if (NewPath) {
            // The opponent's own cell must not block the way to it.
            auto* OB = dynamic_cast<TCombatant*>(Opp->Behaviour.get());
            if (OB) OB->PathRemove();
            PathTarget = Tgt;
            KeepPath = false;
            const bool Planned = GetMovePath(true, &TMotileAI::Path_ChaseOpp);
            if (Planned) FollowPos = Tgt;
            if (OB) OB->PathInsert();
            // The plan ends where it stands and short of the opponent: no way leads nearer (a shut
            // door between them). Planning again each step would go on for as long as it is seen.
            if (Planned) {
                const TA3f End = Path.empty() ? B.CharPos : TA3f{Path.back()[0], 0, Path.back()[1]};
                if (FlatDistSq(End, B.CharPos) <= NoWayReach * NoWayReach && FlatDistSq(End, Tgt) > NoWayReach * NoWayReach)
                    return GiveUpChaseOf(Opp);
            }
        }
    } catch (const std::exception&) {
        ReportMessage(MK_Error, "Error", "Error processing AI opponent.");
        GiveUp();
    }
}

bool TMotileAI::ChaseRefused(const TMotileDynamics& Opp) const {
    return &Opp == Unreached && Before(Now(), UnreachedUntil) && Owner->OpntDst > FightReach;
}

bool TMotileAI::StartChase(PMotileDynamics Opp) {
    TMotorState& M = Owner->Motor;
    if (Opp && ChaseRefused(*Opp)) {
        // Given up on a short while ago: wait here, facing it.
        M.Opponent = Opp;
        if (BehaveFW != &TMotileAI::BF_ExpectOpponent) {
            Engagement = EN_None;
            BehaveEnd = UnreachedUntil;
            BehaveFW = &TMotileAI::BF_ExpectOpponent;
        }
        return false;
    }
    BehaveFW = &TMotileAI::BA_Chase;
    return true;
}

void TMotileAI::GiveUpChaseOf(PMotileDynamics Opp) {
    StopLocomotion();
    ChaseSteps = 0;
    Unreached = Opp;
    UnreachedUntil = Now() + ChaseRetryMs;
    Engagement = EN_None;
    BehaveEnd = UnreachedUntil;
    BehaveFW = &TMotileAI::BF_ExpectOpponent;
}

// ====================================================================================================
// A time skip
// ====================================================================================================

void TMotileAI::ElapseTime() {
    TMotileDynamics& B = *Owner;
    if (B.MStatus & MS_Dead) return;
    B.Stamina = B.MaxStamina;
    if (B.Immobile) return;
    PathRemove();
    TAbstractPathFinder* F = GetScenePathFinder(CurSect);
    // Up to two rooms on: into a connected room, and on into the room beyond its way in.
    for (int32_t I = 0; I < 2; ++I) {
        if (SectorRooms(CurSect)) UpdateRoom();
        const auto Hop = [&] {
            F->PlotPath(B.CharPos, PathTarget, Path);
            if (Path.size() < 2) return false;
            if (std::hypot(Path.back()[0] - Path.front()[0], Path.back()[1] - Path.front()[1]) <= 150) return false;
            B.CharPos[0] = Path.back()[0];
            B.CharPos[2] = Path.back()[1];
            return true;
        };
        Path_CheckNextRoom();
        if (Hop()) {
            Path_EnterNextRoom();
            Hop();
        }
    }
    B.CharMat[3] = B.CharPos;
    PlaceAt(B, CurSect);
    B.Anim.LockMove = false;
    B.Anim.Moving = false;
    B.MoveState = 0;
    B.Motor.MoveRate = 0;
    B.Motor.Opponent = nullptr;
    PathMove = KeepPath = false;
    StopChar = nullptr;
    PathInsert();
    BF_Idle_Start();
}

void TMotileAI::ElapseSimMotiles(TSimulation& Sim) {
    TMotileAIServices& G = MotileAIServices();
    if (G.RespawnOnElapse.load())
        if (auto* Respawn = G.ReturnPlayerToSpawn.load()) Respawn();
    std::vector<PTetraRBD> Bodies;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        Bodies = Sim.SimMotiles;
    }
    for (PTetraRBD P : Bodies) {
        auto* B = dynamic_cast<PMotileDynamics>(P);
        if (B && B->Behaviour) B->Behaviour->ElapseTime();
    }
}
