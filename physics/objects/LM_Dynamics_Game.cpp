// Game rigid bodies: doors, levers and push surfaces.
#include "physics/objects/LM_Dynamics_Game.h"

#include <algorithm>
#include <cmath>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/objects/LM_GameBodySounds.h"
#include "audio/LMA_SoundBuffers.h"
#include "core/maths/LM_Random.h"

std::function<bool(uint32_t, uint32_t, std::vector<uint8_t>&)> ReadGameBodyRecordProc;
std::function<void(uint32_t, uint32_t, uint32_t)> SendObjectSignalProc;

namespace {

uint32_t Get32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
uint16_t Get16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }

// The object's root: the body node's parent, when it is a node of its own and not a sector.
P3DNode RootOf(const TTetraRBD& Body) {
    if (!Body.CObj) return nullptr;
    const P3DNode P = Body.CObj->Parent;
    if (!P || P == WorldSector || IsSectorFlag(P->NodeFlag)) return nullptr;
    return P;
}

// The record's payload; empty when the game has none (or no hook is set).
std::vector<uint8_t> Record(uint32_t UID, uint32_t Type) {
    std::vector<uint8_t> P;
    if (UID == 0 || !ReadGameBodyRecordProc || !ReadGameBodyRecordProc(UID, Type, P)) P.clear();
    return P;
}

void Signal(uint32_t Target, uint32_t Sender, uint32_t Value) {
    if (Target != 0 && SendObjectSignalProc) SendObjectSignalProc(Target, Sender, Value);
}

// The heading of V in a frame whose rows 0-2 are its axes: the angle about row 1 from row 2
// toward row 0.
float HeadingIn(const TA4x3f& Frame, const TA3f& V) {
    const TA3f L{DotVec3(V, Frame[0]), DotVec3(V, Frame[1]), DotVec3(V, Frame[2])};
    if (L[0] == 0 && L[2] == 0) return 0;
    return std::atan2(L[0], L[2]);
}

// Rows 0-2 from an axis (row 1 := its negation) and a reference direction made perpendicular to
// it (row 2); false when the reference lies along the axis.
bool FrameFrom(TA4x3f& Frame, const TA3f& Axis, const TA3f& Ref, const TA3f& Origin) {
    TA3f Y = Axis;
    NormaliseVec3(Y);
    ScaleVec3(Y, -1);
    TA3f Z = Ref;
    MAddVec3(Z, Y, -DotVec3(Ref, Y));
    if (!(LengthSqVec3(Z) > 1e-8f)) return false;
    NormaliseVec3(Z);
    TA3f X;
    CrossVec3To(X, Y, Z);
    Frame = {X, Y, Z, Origin};
    return true;
}

// A world point in the frame of Node (the object's root); unchanged without a node.
TA3f ToNodeFrame(const TA3f& P, P3DNode Node) {
    if (!Node) return P;
    TA4x3f Inv;
    InvertAffine4x3(Inv, Node->WrlMat);
    TA3f R;
    return TransformVec3(R, P, Inv);
}

TA3f ToWorld(const TA3f& P, P3DNode Node) {
    if (!Node) return P;
    TA3f R;
    return TransformVec3(R, P, Node->WrlMat);
}

// The point at Heading on the circle about Frame's row 1 through the frame's origin, keeping the
// height along the axis and the radius of Current (both in the frame of the root).
TA3f PointOnCircle(const TA4x3f& Frame, const TA3f& Current, float Heading) {
    TA3f V;
    SubVec3To(V, Current, Frame[3]);
    const float H = DotVec3(V, Frame[1]);
    const float R = std::sqrt(std::max(0.0f, LengthSqVec3(V) - H * H));
    TA3f P = Frame[3];
    MAddVec3(P, Frame[0], R * std::sin(Heading));
    MAddVec3(P, Frame[1], H);
    MAddVec3(P, Frame[2], R * std::cos(Heading));
    return P;
}

void RefuseBody(const TTetraRBD& B, const std::string& Why) {
    ReportMessage(MK_Error, "Error", "Rigid body " + BodyName(B) + " refused: " + Why);
}

}  // namespace

TDynamicsEnv& GameBodyEnv() {
    static TDynamicsEnv Env = [] {
        TDynamicsEnv E;
        E.Params.Drag = E.Params.RDrag = E.Params.SDrag = 0.001f;
        E.Params.Gravity = {0, 0, 0};
        E.Params.RestingVelocity = 40;
        E.Params.StaticVelocity = 20;
        E.UpdateParams();
        return E;
    }();
    return Env;
}

std::unique_ptr<TPhysicsController> NewDoorBody() { return std::make_unique<TRBDDoor>(); }
std::unique_ptr<TPhysicsController> NewRotatorBody() { return std::make_unique<TRBRotator>(); }
std::unique_ptr<TPhysicsController> NewPushSurfaceBody() { return std::make_unique<TRBPushSurface>(); }

TSoundSet* DoorLockOpenSound(const TRBDDoor& Door) { return Door.LkOSnd; }

void PlayDoorSound(const TRBDDoor& Door, TSoundSet* Set, float Pitch, float Gain) { PlayBodySound(Set, Door.LockPos, Pitch, Gain); }

// ====================================================================================================
// Doors
// ====================================================================================================

bool TRBDDoor::Initialise(TDynamicsEnv& NewEnv) {
    Sliding = std::any_of(Link.begin(), Link.end(), [](const TRBLink& L) { return (L.Flags & LF_Slider) != 0; });
    if (!Sliding) Volume = IMass = RMass = 0.05f;   // before the body's set-up: its priority follows the mass
    if (!TTetraRBD::Initialise(NewEnv)) return false;
    EnvColBits = ECB_Level;
    OpenDir = 1;
    if (Sliding) InitSliding();
    else InitHinged();
    if (LimitCn < 0) {
        RefuseBody(*this, Sliding ? "a sliding door without a limit link" : "a hinged door without a limit link");
        PCState &= ~uint32_t(PS_Initialised);
        return false;
    }
    // The lock sits at the door's far edge, half way up.
    const P3DNode Root = RootOf(*this);
    const TA3f Lock{-150 * OpenDir, CObj ? CObj->LCnt[1] : 0.0f, 0};
    CalcTetraCoords(LockCs, Lock, IDPoint);
    // The set-up runs under the simulation's node lock (the thread takes its nodes in under it),
    // which the main thread holds too as it adds an instance to the root's group, the other write
    // to the root's flags while the object is in play.
    if (Root) Root->NodeFlag |= NF_HasLock;
    const TA3f Pivot = CObj ? CObj->LclMat[3] : TA3f{0, 0, 0};
    AddVec3To(LockShut, Lock, Pivot);
    LockPos = TetraPoint(CrPoint, LockCs);
    // Another door among the siblings makes this a double door.
    if (Root)
        for (const std::unique_ptr<T3DNode>& C : Root->ChildList()) {
            auto* D = dynamic_cast<TRBDDoor*>(C->PhysObj.get());
            if (!D || D == this) continue;
            TwinDoor = D;
            Double = true;
            if (!D->TwinDoor) {
                D->TwinDoor = this;
                D->Double = true;
            }
            break;
        }
    if (Sliding) {
        Shut = OwnShut = Link[size_t(LimitCn)].PDst >= 0.995f;
    } else {
        AngCur = HingeAngle();
        Shut = OwnShut = AngCur > AngBas - 0.04f;
        Swung = !Shut;
    }
    ShutCount = Shut ? 20 : 0;
    Closed = OwnClosed = Shut;
    if (auto* M = dynamic_cast<TMesh*>(CObj)) BPathWgt = M->PathWgt;
    if (Shut) PathWeight(true);
    OwnerUID = Root ? Root->FunctionID : 0;
    ReadMetaData();
    LoadSounds();
    // A door whose material gives it no impact sound knocks with its slam.
    if ((!ColSound || ColSound->Count == 0) && SlmSnd && SlmSnd->Count > 0) SetImpactSound(SlmSnd);
    if (Root) {
        Locked = Root->NodeState & NS_DoorLocked;
        DorState = Root->NodeState & NS_DoorState;
        ActCount = Root->NodeState >> NS_DoorCountShift;
        // A door saved while it unlocked, opened or closed goes on with it: a body set up from
        // content soon sleeps, and a sleeping door would never count its state down.
        if (DorState == DS_Unlocking || DorState == DS_Opening || DorState == DS_Closing) Wake(256);
    }
    return true;
}

void TRBDDoor::InitSliding() {
    for (size_t I = 0; I < Link.size(); ++I) {
        const float H = TetraPoint(IDPoint, Link[I].LCs)[1];
        if (H > 30 && H < 160) {
            LimitCn = int32_t(I);
            return;
        }
    }
}

void TRBDDoor::InitHinged() {
    TA3f Axis{0, 1, 0};
    for (size_t I = 0; I < Link.size(); ++I) {
        const TRBLink& L = Link[I];
        const TA3f A = TetraPoint(IDPoint, L.LCs);
        if (L.Dst <= 30) {
            if (LengthSqVec3(A) > 1) NormaliseVec3To(Axis, A);
        } else if (LimitCn < 0 && !(L.Flags & LF_Body)) {
            LimitCn = int32_t(I);
        }
    }
    if (LimitCn < 0) return;
    const TRBLink& L = Link[size_t(LimitCn)];
    const TA3f A = TetraPoint(IDPoint, L.LCs);
    if (A[0] > 0) OpenDir = -1;
    // The anchor's circle has the radius of its distance from the hinge axis (its distance from
    // the body origin overstates it for an anchor above the origin, and with it the swing).
    LnkLen = std::sqrt(std::max(0.0f, LengthSqVec3(A) - DotVec3(A, Axis) * DotVec3(A, Axis)));
    const TA3f Pivot = CObj ? CObj->LclMat[3] : TA3f{0, 0, 0};
    TA3f Q;
    SubVec3To(Q, {L.RCs[0], L.RCs[1], L.RCs[2]}, Pivot);
    // The limit link lets its anchor stray Dst from the remote point: a chord of the anchor's
    // circle, so the door swings 2 h about the remote point's direction.
    const float H = LnkLen > 0 ? 2 * std::asin(std::min(1.0f, L.Dst / 2 / LnkLen)) : 0.0f;
    TA3f WAxis = Axis;
    if (CObj) RotateVec3(WAxis, Axis, CObj->LclMat);
    if (!FrameFrom(RotMat, WAxis, Q, Pivot)) {
        LimitCn = -1;   // a limit on the axis bounds nothing
        return;
    }
    // Shut at one end of the swing, wide open at the other (angles in AngCur's units).
    AngBas = HeadingIn(RotMat, Q) * OpenDir + H;
    AngMax = -2 * H;
}

void TRBDDoor::ReadMetaData() {
    const std::vector<uint8_t> R = Record(OwnerUID, GBR_Door);
    if (R.size() >= 4) {
        const uint32_t F = Get32(R.data());
        AutoLock = F & DRF_AutoLock;
        SeeThrough = F & DRF_SeeThrough;
        Motorised = F & DRF_Motorised;
        SlamShut = F & DRF_SlamShut;
    }
    if (R.size() >= 8) KeyUID = Get32(R.data() + 4);
    if (R.size() >= 12) {
        LckSndIdx = R[8];
        SlmSndIdx = R[9];
        HngSndIdx = R[10];
        OpnSndIdx = R[11];
    }
}

void TRBDDoor::PathWeight(bool ShutNow) {
    auto* M = dynamic_cast<TMesh*>(CObj);
    if (!M || !(PCFlags & PCF_PathObstacle)) return;
    const int32_t Old = M->PathWgt;
    M->PathWgt = ShutNow ? 4 : BPathWgt;
    if (M->PathWgt == Old) return;
    if (TAbstractPathFinder* P = SectorPathFinder(M->Sector)) P->UpdateObstacle_NW(M, Old);
}

void TRBDDoor::LoadSounds() {
    SlmSnd = HoldSoundSet(GameBodySoundName("door", SlmSndIdx, "slm"));
    OpnSnd = HoldSoundSet(GameBodySoundName("door", OpnSndIdx, "opn"));
    HngSnd = HoldSoundSet(GameBodySoundName("door", HngSndIdx, "hng"));
    LkOSnd = HoldSoundSet(GameBodySoundName("door", LckSndIdx, "LkO"));
    LkTSnd = HoldSoundSet(GameBodySoundName("door", LckSndIdx, "LkT"));
}

TRBDDoor::~TRBDDoor() {
    HngSndSrc.Release();   // the sets go with the door, after their source
}

std::unique_ptr<TPhysicsController> TRBDDoor::CreateInstance() {
    auto B = std::make_unique<TRBDDoor>();
    // Read as the body's part is (see CopyInstanceData); what the door's steps change (its shut
    // count, its lock's place) the instance finds for itself as it is set up.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    CopyInstanceData(*B);
    // The slam standing in for the impact sound is this door's own (given back with it): the
    // instance finds its own as it is set up.
    if (ColSound && ColSound == SlmSnd) {
        B->ColSound = nullptr;
        B->PCFlags &= ~uint32_t(PCF_ImpactSound);
    }
    B->LockCs = LockCs;
    B->OpenDir = OpenDir;
    B->LockShut = LockShut;
    B->RotMat = RotMat;
    B->LnkLen = LnkLen;
    B->AngBas = AngBas;
    B->AngMax = AngMax;
    B->LimitCn = LimitCn;
    B->Sliding = Sliding;
    return B;
}

void TRBDDoor::SetDoorState(uint32_t State, uint32_t Count) {
    DorState = State;
    ActCount = Count;
    if (const P3DNode Root = RootOf(*this))
        Root->NodeState = (Root->NodeState & NS_DoorKept) | (State & NS_DoorStateByte) | (std::min(Count, 255u) << NS_DoorCountShift);
}

void TRBDDoor::SetClosed(bool Value) {
    OwnClosed = Value;
    if (Double && TwinDoor) {
        Closed = TwinDoor->Closed = Value;
        TwinDoor->OwnClosed = Value;
    } else {
        Closed = Value;
    }
}

void TRBDDoor::RemoteUnlock() {
    if (!Locked && !Motorised) return;
    Wake(256);
    SetDoorState(DS_Unlocking, 120);
}

void TRBDDoor::DoUnlock() {
    PlayBodySound(OpnSnd, LockPos, 0.8f + 0.3f * RandomF(), 0.1f + 0.05f * RandomF());
    Locked = false;
    Shut = false;
    ShutCount = 0;
    PathWeight(false);
    if (const P3DNode Root = RootOf(*this)) Root->NodeState &= ~uint32_t(NS_DoorLocked);
    if (Sliding) {
        if (Motorised) {
            SetDoorState(DS_Opening, 300);
        } else {
            if (LimitCn >= 0) Link[size_t(LimitCn)].PDst = 0.6f;
            SetDoorState(DS_Opening, 80);
        }
        Wake(256);
        return;
    }
    if (Motorised) {
        SlamPos = 0;
        SetDoorState(DS_Opening, 100);
    } else {
        SetDoorState(DS_Idle, 0);
    }
    // A nudge off the frame, so an unlocked door visibly gives.
    TA3f Nudge;
    RotateVec3(Nudge, {3, 0, 0}, OutMat);
    SatisfyDelta(Nudge, LockCs, true);
    Wake(256);
}

void TRBDDoor::PendingUnlock() {
    if (!Unlock || SimTimeMs() < LockTime) return;
    if (const P3DNode Root = RootOf(*this)) Root->NodeState &= ~uint32_t(NS_DoorLocked);
    Locked = Unlock = false;
}

float TRBDDoor::HingeAngle() const {
    const TRBLink& L = Link[size_t(LimitCn)];
    TA3f P = ToNodeFrame(TetraPoint(CrPoint, L.LCs), L.RNode);
    SubVec3(P, RotMat[3]);
    return HeadingIn(RotMat, P) * OpenDir;
}

void TRBDDoor::DriveTo(float Angle) {
    const TRBLink& L = Link[size_t(LimitCn)];
    const TA3f A = TetraPoint(CrPoint, L.LCs);
    const TA3f Target = ToWorld(PointOnCircle(RotMat, ToNodeFrame(A, L.RNode), Angle * OpenDir), L.RNode);
    TA3f D;
    SubVec3To(D, Target, A);
    SatisfyDelta(D, L.LCs, true);
}

void TRBDDoor::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised) || LimitCn < 0) return TTetraRBD::Integrate(Step);
    TTetraRBD::Integrate(Step);
    if (!(PCState & PS_Initialised)) return;   // stopped by the body's own checks
    if (DorState == DS_Unlocking) {
        if (ActCount < 2) DoUnlock();
        else SetDoorState(DorState, ActCount - 1);   // the node keeps the count: a save resumes it
    }
    const TA3f P = TetraPoint(CrPoint, LockCs);
    TA3f Motion;
    SubVec3To(Motion, P, LockPos);
    SubVec3(Motion, SwingVel);
    MAddVec3(SwingVel, Motion, 0.5f);
    SwingSpd = LengthSqVec3(SwingVel);
    LockPos = P;
    const bool WasShut = Shut;
    if (Sliding) IntegrateSliding();
    else IntegrateHinged();
    if (Shut != WasShut) PathWeight(Shut);
}

void TRBDDoor::SoundHinge(float PitchRate, float GainRate, float& Pitch, float& Gain) {
    Pitch = 0.7f;
    Gain = 0.003f;
    if (SwingSpd > 0.015f) {
        SwingSpd = std::sqrt(SwingSpd);
        Pitch = std::min(PitchRate * SwingSpd + 0.7f, 1.0f);
        Gain = GainRate * std::sqrt(SwingSpd);
        HngSndSrc.Follow(HngSnd, OCnt, Pitch, Gain);
    } else {
        HngSndSrc.Release();
    }
}

void TRBDDoor::IntegrateHinged() {
    // The hinge's pitch and gain, which the slam follows.
    float HngPitch, HngGain;
    SoundHinge(0.022f, 0.075f, HngPitch, HngGain);
    // Swung hard against its limit: the limit link pulls (it then keeps the anchor's distance,
    // beyond its slack) and the door knocks at its lock, once: the link stays stretched for the
    // few steps the door takes to stop, and a knock on each would be one hit heard several times.
    const TRBLink& Limit = Link[size_t(LimitCn)];
    const bool Stretched = Limit.PDst > Limit.Dst;
    if (Stretched && SwingSpd > 0.01f && !Knocked) {
        PlayBodySound(ColSound, LockPos, HngPitch - 0.1f + 0.2f * RandomF(), (10 * HngGain) * (10 * HngGain) * 0.5f);
        Knocked = true;
    }
    if (!Stretched) Knocked = false;
    PendingUnlock();
    AngCur = HingeAngle();
    bool Driven = false;
    float Drive = 0;
    if (DorState == DS_Closing || DorState == DS_Opening) {
        AngTgt = (1 - SlamPos) * AngMax + AngBas;
        Drive = AngCur + std::clamp(AngTgt - AngCur, -0.005f, 0.005f);
        Driven = true;
        if (DorState == DS_Opening) {
            if (ActCount <= 1) SetDoorState(DS_Idle, 0);
            else SetDoorState(DS_Opening, ActCount - 1);
        }
    }
    if (Shut) {
        SetClosed(true);
        if (Double && TwinDoor && !TwinDoor->Shut) {
            // One leaf is not driven shut against an open twin.
            Driven = false;
            if (AngCur < AngBas) Shut = false;
        } else {
            Driven = true;
            Drive = AngBas;
        }
        ShutCount = std::min(ShutCount + 1, 20);
        if (Using && !Locked && AngCur < AngBas) {
            ShutCount -= 4;
            if (ShutCount < 0) {
                PlayBodySound(OpnSnd, LockPos, 0.8f + 0.3f * RandomF(), 0.1f + 0.05f * RandomF());
                Shut = false;
                ShutCount = 0;
                Driven = false;
            }
        }
    } else {
        SetClosed(AngCur > AngBas - 0.4f);
        if (AngCur < AngBas - 0.04f) Swung = true;
        if (AngCur > AngBas && Swung && DorState != DS_Opening) {
            Shut = OwnShut = true;
            Swung = false;
            ShutCount = 20;
            PlayBodySound(SlmSnd, LockPos, HngPitch - 0.1f + 0.2f * RandomF(), (10 * HngGain) * (10 * HngGain) * 0.75f);
            if (DorState == DS_Closing) {
                // Driven shut: an auto-locking door locks behind its motor.
                if (AutoLock) Locked = true;
                SetDoorState(Locked ? DS_MotorLocked : DS_Idle, 0);
            }
        } else {
            OwnShut = AngCur > AngBas - 0.05f;
        }
    }
    if (Driven) DriveTo(Drive);
}

void TRBDDoor::IntegrateSliding() {
    TRBLink& Limit = Link[size_t(LimitCn)];
    // A user drags the handle (the last link's remote point) toward UsePos, at most 60 from it. A
    // door whose last link is one of its runners has no handle: moving a runner's base would take
    // the leaf off its track.
    if (Using && !Link.empty() && !(Link.back().Flags & (LF_Body | LF_Slider))) {
        TRBLink& H = Link.back();
        const TA3f A = ToNodeFrame(TetraPoint(CrPoint, H.LCs), H.RNode);
        TA3f D;
        SubVec3To(D, UsePos, A);
        const float Len = LengthVec3(D);
        if (Len > 60) ScaleVec3(D, 60 / Len);
        H.RCs = {A[0] + D[0], A[1] + D[1], A[2] + D[2], 0};
    }
    float HngPitch, HngGain;
    SoundHinge(0.2f, 0.2f, HngPitch, HngGain);
    // Slid hard against its open end: the first step there bangs.
    if (Limit.PDst < 0.01f && !Extended && SwingSpd > 0.05f)
        PlayBodySound(SlmSnd, LockPos, HngPitch - 0.1f + 0.2f * RandomF(), (2 * HngGain) * (2 * HngGain) * 0.5f);
    Extended = Limit.PDst < 0.01f;
    PendingUnlock();
    if (Shut) {
        SetClosed(!SeeThrough);
        ShutCount = std::min(ShutCount + 1, 20);
        if (!Using || Locked) {
            Limit.PDst = 1;
            Limit.Fric = 0.5f;
        } else if (Limit.PDst < 0.995f) {
            ShutCount -= 4;
            if (ShutCount < 0) {
                PlayBodySound(OpnSnd, LockPos, 0.8f + 0.4f * RandomF(), 0.1f + 0.05f * RandomF());
                Shut = false;
                ShutCount = 0;
                Limit.Fric = 0.01f;
            }
        }
        return;
    }
    SetClosed(!SeeThrough && Limit.PDst >= 0.8f);
    Limit.Fric = 0.01f;
    if (DorState == DS_Opening) {
        if (ActCount > 0) SetDoorState(DorState, ActCount - 1);
        if (Motorised) {
            Limit.Fric = 0.1f;
            Limit.PDst = std::max(0.0f, Limit.PDst - 0.01f);
            if (Limit.PDst <= 0) SetDoorState(DS_Idle, 0);
        } else if (ActCount == 0) {
            SetDoorState(DS_Idle, 0);
        }
        Wake(256);
    } else if (DorState == DS_Closing) {
        if (ActCount > 0) SetDoorState(DorState, ActCount - 1);
        Limit.Fric = 0.05f;
        Limit.PDst += 0.075f;
        if (Limit.PDst > 0.99f) {
            Limit.PDst = 1;
            Locked = true;
            SetDoorState(DS_MotorLocked, 0);
        }
        Wake(256);
    }
    if (Limit.PDst >= 0.995f && DorState != DS_Opening) {
        Shut = OwnShut = true;
        ShutCount = 20;
        PlayBodySound(SlmSnd, LockPos, HngPitch - 0.1f + 0.2f * RandomF(), (2 * HngGain) * (2 * HngGain) * 0.75f);
        if (AutoLock) {
            Locked = true;
            if (const P3DNode Root = RootOf(*this)) Root->NodeState |= NS_DoorLocked;
        }
    }
}

// ====================================================================================================
// Levers
// ====================================================================================================

bool TRBRotator::Initialise(TDynamicsEnv&) {
    Volume = IMass = RMass = 1;
    if (!TTetraRBD::Initialise(GameBodyEnv())) return false;
    EnvColBits = ECB_Level;
    TA3f Axis{1, 0, 0}, Ref{};
    int32_t Range = -1;
    for (size_t I = 0; I < Link.size(); ++I) {
        const TRBLink& L = Link[I];
        const TA3f A = TetraPoint(IDPoint, L.LCs);
        if (L.Dst <= 1) {
            if (LengthSqVec3(A) > 1) NormaliseVec3To(Axis, A);
        } else if (Range < 0 && !(L.Flags & LF_Body)) {
            Range = int32_t(I);
        }
    }
    const TA3f Origin = CObj ? CObj->LclMat[3] : TA3f{0, 0, 0};
    float D = 0;
    if (Range >= 0) {
        const TRBLink& L = Link[size_t(Range)];
        const TA3f A = TetraPoint(IDPoint, L.LCs);
        LLen = std::sqrt(std::max(0.0f, LengthSqVec3(A) - DotVec3(A, Axis) * DotVec3(A, Axis)));
        LPosCs = L.LCs;
        SubVec3To(Ref, {L.RCs[0], L.RCs[1], L.RCs[2]}, Origin);
        D = LLen > 0 ? 2 * std::asin(std::min(1.0f, L.Dst / 2 / LLen)) : 0.0f;
    }
    TA3f WAxis = Axis;
    if (CObj) RotateVec3(WAxis, Axis, CObj->LclMat);
    if (Range < 0 || !FrameFrom(RMat, WAxis, Ref, Origin)) {
        RefuseBody(*this, "a lever without a range link across its axis");
        PCState &= ~uint32_t(PS_Initialised);
        return false;
    }
    AngBas = HeadingIn(RMat, Ref) - D;
    AngInc = 2 * D;
    if (!MovSnd) MovSnd = HoldSoundSet(GameBodySoundName("lever", 1, "mov"));
    const P3DNode Root = RootOf(*this);
    OwnUID = Root ? Root->FunctionID : 0;
    ReadMetaData();
    CurAng = LeverAngle();
    const float End = AngBas + AngInc * std::round((CurAng - AngBas) / AngInc);
    TgtAng = TgtAngA = AngStt = std::clamp(End, AngBas, AngBas + AngInc);
    MovPos = TetraPoint(CrPoint, LPosCs);
    if (Timer > 0 && Root && (Root->NodeState >> NS_LeverTimerShift) > 0) StartTimer((Root->NodeState >> NS_LeverTimerShift) * 100);
    return true;
}

void TRBRotator::ReadMetaData() {
    const std::vector<uint8_t> R = Record(OwnUID, GBR_Operative);
    if (R.size() >= 4) Flags = Get16(R.data() + 2);
    if (R.size() >= 8) Timer = uint32_t(Get16(R.data() + 6)) * 100;
    if (R.size() >= 12) TargetUID = Get32(R.data() + 8);
    if (R.size() >= 16) TargetUID2 = Get32(R.data() + 12);
}

std::unique_ptr<TPhysicsController> TRBRotator::CreateInstance() {
    auto B = std::make_unique<TRBRotator>();
    CopyInstanceData(*B);
    return B;
}

float TRBRotator::LeverAngle() const {
    const TRBLink* Range = nullptr;
    for (const TRBLink& L : Link)
        if (L.Dst > 1 && !(L.Flags & LF_Body)) {
            Range = &L;
            break;
        }
    TA3f P = ToNodeFrame(TetraPoint(CrPoint, LPosCs), Range ? Range->RNode : nullptr);
    SubVec3(P, RMat[3]);
    return HeadingIn(RMat, P);
}

void TRBRotator::StartTimer(uint32_t Ms) {
    Resetting = false;
    ResetTime = SimTimeMs() + Ms;
    TimerLeft = Ms;
    if (const P3DNode Root = RootOf(*this))
        Root->NodeState = (Root->NodeState & NS_LeverOwn) | (std::min(Ms / 100, uint32_t(NS_LeverTimerMost)) << NS_LeverTimerShift);
    TPersistentActionQueue& Q = SimTimerQueue();
    std::scoped_lock Lock(*Q.Lock);
    if (!TimerQueued) {
        TimerQueued = true;
        QueuePersistentAction(Q, TimerAction, this);
    }
    // The tick runs until the lever goes back (or is taken back by hand).
    if (!TckSnd) TckSnd = HoldSoundBuffer("leverb_tck01");
    TckSndSrc.Loop(TckSnd, OCnt, 1.0f, 0.1f);
}

TRBRotator::~TRBRotator() {
    {
        TPersistentActionQueue& Q = SimTimerQueue();
        std::scoped_lock Lock(*Q.Lock);
        if (TimerQueued) RemovePersistentActions(Q, this);
    }
    MovSndSrc.Release();
    TckSndSrc.Release();   // the sound and its set go with the lever, after their sources
}

bool TRBRotator::TimerAction(void* Self) { return static_cast<TRBRotator*>(Self)->RunTimer(); }

bool TRBRotator::RunTimer() {
    // Runs under the queue's lock, on the simulation thread, before the pass's steps.
    const P3DNode Root = RootOf(*this);
    const uint32_t Now = SimTimeMs();
    if (TimerLeft > 0 && Now < ResetTime) {
        TimerLeft = ResetTime - Now;
        if (Root)
            Root->NodeState = (Root->NodeState & NS_LeverOwn) | (std::min(TimerLeft / 100, uint32_t(NS_LeverTimerMost)) << NS_LeverTimerShift);
        return true;
    }
    TimerLeft = 0;
    if (Root) Root->NodeState &= NS_LeverOwn;
    StateTgt = (Flags & ORF_Invert) ? 1 : 0;
    Resetting = true;
    Wake(256);
    TimerQueued = false;
    return false;
}

void TRBRotator::Settle(int32_t State) {
    if (State == 0) {
        if (!(Flags & ORF_NoReleaseSignal)) {
            Signal(TargetUID, OwnUID, 0);
            if (Flags & ORF_Second) Signal(TargetUID2, OwnUID, 0);
        }
        Resetting = false;
        TckSndSrc.Release();
    } else {
        Signal(TargetUID, OwnUID, 1);
        if (Flags & ORF_Second) Signal(TargetUID2, OwnUID, 1);
        if (Timer > 0) StartTimer(Timer);
    }
}

void TRBRotator::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised)) return;
    TTetraRBD::Integrate(Step);
    if (!(PCState & PS_Initialised)) return;
    const TA3f Tip = TetraPoint(CrPoint, LPosCs);
    TA3f Moved;
    SubVec3To(Moved, MovPos, Tip);
    SubVec3(Moved, MovVel);
    MAddVec3(MovVel, Moved, 0.5f);
    MovSpd = LengthSqVec3(MovVel);
    MovPos = Tip;
    if (MovSpd > 0.015f) MovSndSrc.Follow(MovSnd, Tip, std::min(0.2f * MovSpd + 0.7f, 1.0f), 0.2f * std::sqrt(MovSpd));
    else MovSndSrc.Release();
    CurAng = LeverAngle();
    float Target;
    if (Using) Target = TgtAng;
    else if (Flags & ORF_Spring) Target = AngBas + ((Flags & ORF_Invert) ? AngInc : 0.0f);
    else if (Resetting) Target = AngBas + float(StateTgt) * AngInc;
    else Target = std::clamp(AngBas + AngInc * std::round((CurAng - AngBas) / AngInc), AngBas, AngBas + AngInc);
    // Taken in hand or going back, the timer's tick dies away.
    if ((Using || Resetting) && TckSndSrc.Held()) {
        const float G = TckSndSrc.Gain - 0.01f;
        if (G < 0.01f) TckSndSrc.Release();
        else TckSndSrc.SetGain(G);
    }
    if (std::fabs(Target - CurAng) > 0.02f) {
        TgtAngA = CurAng + (Target > CurAng ? 0.02f : -0.02f);
    } else {
        TgtAngA = Target;
        if (std::fabs(TgtAngA - AngStt) > 0.1f) {
            const bool Inverted = Flags & ORF_Invert;
            if (TgtAngA > AngBas + AngInc - 0.1f) {
                AngStt = AngBas + AngInc;
                Settle(Inverted ? 0 : 1);
            } else if (TgtAngA < AngBas + 0.1f) {
                AngStt = AngBas;
                Settle(Inverted ? 1 : 0);
            }
        }
    }
    // The tip is pulled onto its circle at the applied angle.
    const TRBLink* Range = nullptr;
    for (const TRBLink& L : Link)
        if (L.Dst > 1 && !(L.Flags & LF_Body)) {
            Range = &L;
            break;
        }
    const P3DNode Frame = Range ? Range->RNode : nullptr;
    const TA3f Goal = ToWorld(PointOnCircle(RMat, ToNodeFrame(Tip, Frame), TgtAngA), Frame);
    TA3f D;
    SubVec3To(D, Goal, Tip);
    SatisfyDelta(D, LPosCs, true);
}

// ====================================================================================================
// Push surfaces
// ====================================================================================================

bool TRBPushSurface::Initialise(TDynamicsEnv&) {
    IMass = RMass = IMass >= 0.5f ? 0.3f : 0.03f;
    if (!TTetraRBD::Initialise(GameBodyEnv())) return false;
    EnvColBits = ECB_Level;
    PCFlags |= PCF_PushSurface;
    const P3DNode Root = RootOf(*this);
    OwnUID = Root ? Root->FunctionID : 0;
    const std::vector<uint8_t> R = Record(OwnUID, GBR_Operative);
    if (R.size() >= 4) OFlags = Get16(R.data() + 2) | (R[1] == 6 ? ORF_NoReleaseSignal : 0u);
    if (R.size() >= 12) TargetUID = Get32(R.data() + 8);
    if (R.size() >= 16) TargetUID2 = Get32(R.data() + 12);
    Push = 0.01f;
    CState = Root ? (Root->NodeState & NS_PushState) : 0;
    if (!FitSnd) FitSnd = HoldSoundSet(GameBodySoundName("Stn", 1, "fit"));
    if (!MovSnd) MovSnd = HoldSoundSet(GameBodySoundName("Stn", 1, "mov"));
    return true;
}

TRBPushSurface::~TRBPushSurface() {
    MovSndSrc.Release();   // the sets go with the surface, after their source
}

std::unique_ptr<TPhysicsController> TRBPushSurface::CreateInstance() {
    auto B = std::make_unique<TRBPushSurface>();
    CopyInstanceData(*B);
    return B;
}

void TRBPushSurface::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised)) return;
    TTetraRBD::Integrate(Step);
    if (!(PCState & PS_Initialised) || Link.empty()) return;
    float Sum = 0;
    for (TRBLink& L : Link) {
        L.Fric = 0.1f;
        if (Pushed) {
            L.PDst += 0.02f;
            if (L.PDst >= 1) {
                L.PDst = 1;
                if (OFlags & ORF_SelfRelease) Pushed = false;
            }
        } else {
            L.PDst = std::max(0.0f, L.PDst - 0.01f);
        }
        Sum += L.PDst;
    }
    const float A = Sum / float(Link.size());
    MovSpd = 0.1f * MovSpd + 0.9f * std::fabs(MovPos - A);
    MovPos = A;
    if (MovSpd > 0.001f) {
        MovSndSrc.Follow(MovSnd, OCnt, std::min(20 * MovSpd + 0.8f, 1.0f), (50 * MovSpd) * (50 * MovSpd));
        Wake(256);
    } else {
        MovSndSrc.Release();
    }
    const P3DNode Root = RootOf(*this);
    if (A > 0.7f && CState == 0) {
        CState = 1;
        PlayBodySound(FitSnd, OCnt, 0.9f + 0.2f * RandomF(), 0.3f);
        if (Root) Root->NodeState = (Root->NodeState & ~uint32_t(NS_PushState)) | 1;
        Signal(TargetUID, OwnUID, 1);
        if (OFlags & ORF_Second) Signal(TargetUID2, OwnUID, 1);
    } else if (A < 0.5f && CState == 1) {
        CState = 0;
        if (Root) Root->NodeState &= ~uint32_t(NS_PushState);
        if (!(OFlags & ORF_NoReleaseSignal)) Signal(TargetUID, OwnUID, 0);
        if (OFlags & ORF_Second) Signal(TargetUID2, OwnUID, 0);
    }
    for (TRBLink& L : Link) L.PDst = A;
}
