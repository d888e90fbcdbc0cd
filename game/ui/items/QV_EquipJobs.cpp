// Putting items into a body's hands and taking them out (see the header).
#include "game/ui/items/QV_EquipJobs.h"

#include <algorithm>
#include <mutex>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileEquip.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_CharacterView.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

namespace {

constexpr uint32_t WieldTwoWeapons = 19;
// The controller id a held shield gets (no limb of the body's solver).
constexpr int32_t ShieldControllerID = 0x7FFFFFFF;

bool IsTwoHanded(uint32_t WieldType) { return WieldType == 1 || WieldType == 2; }

// Whether the part holds a light that the hand holds as a weapon.
bool HoldsLight(const TMotileDynamics& B, const TMotilePart* P) {
    return P && P != B.Torch && P->CObj && ObjHasProp(P->CObj->FunctionID, PB_HeldLight);
}

uint32_t PartUID(const TMotilePart* P) { return P && P->CObj ? P->CObj->FunctionID : 0; }

// The jobs from their request to the end of their follow-up, by body.
struct TPendingJobs {
    std::mutex Lock;
    std::vector<THandChange*> Jobs;
};
TPendingJobs& Pending() {
    static TPendingJobs P;
    return P;
}
void Forget(const THandChange* C) {
    std::scoped_lock Lock(Pending().Lock);
    auto& J = Pending().Jobs;
    J.erase(std::remove(J.begin(), J.end(), C), J.end());
}

// The follow-up on the main thread: the record's edits in order, the items returned, the removed
// nodes freed, the windows told.
bool RunHandFollowUp(void* Data) {
    std::unique_ptr<THandChange> C(static_cast<THandChange*>(Data));
    Forget(C.get());
    TItemRemHandler* H = C->RemHandler.get();
    ApplyHandEdits(C->Record, C->UpdateRecord, C->Edits, [H](uint32_t UID, uint32_t State) {
        if (H && H->RemProc) H->RemProc(UID, State, *H);
        NotifyApparelChanged();
    });
    for (auto* List : {&C->Removed, &C->Dropped})
        for (T3DNode* N : *List)
            if (N && N->Sector && N->Sector->Scene) N->Sector->Scene->RemoveNode(N, RM_DeleteWhenFree);
    TMotileDynamics* B = C->Body;
    if (!B) return false;
    const bool Player = IsPlayerBody(*B);
    switch (C->Then) {
    case THandFollowUp::None:
        break;
    case THandFollowUp::InView:
        if (TCharacterView* V = C->View; V && CharacterViewOpen(V) && V->Motile == B) {
            if (V->OnItemsChanged) V->OnItemsChanged();
            RegisterHandItemAbilities(*B);
            ApplyCharacterEquipment(*B, V->CharData ? *V->CharData : TQVCharacter{});
        }
        if (TMotileDynamics* P = PlayerBody()) UpdatePlayerLight(BodySceneOf(*P));
        NotifyApparelChanged();
        break;
    case THandFollowUp::Body:
        RegisterHandItemAbilities(*B);
        if (C->Record) ApplyCharacterEquipment(*B, *C->Record);
        else ApplyCharacterEquipment(*B);
        if (Player) {
            UpdatePlayerLight(BodySceneOf(*B));
            NotifyApparelChanged();
        }
        break;
    case THandFollowUp::ShieldRemoved:
        if (C->Record) ApplyCharacterEquipment(*B, *C->Record);
        else ApplyCharacterEquipment(*B);
        if (Player) NotifyApparelChanged();
        break;
    }
    return false;
}

// The item's own job runs on: a follow-up for the view that asked, else for the body.
THandFollowUp FollowUpOf(const THandJob& J) { return J.View ? THandFollowUp::InView : THandFollowUp::Body; }

// Hands the job to the main thread: its follow-up frees it.
void Finish(THandJob& J) { QueueHandFollowUp(std::unique_ptr<THandChange>(&J)); }

// The request's common part: the job made and its record and handler set.
THandJob* NewJob(TMotileDynamics& Body, TQVCharacter* Record, TCharacterView* View, const SharedItemRemHandler& Handler) {
    auto* J = new THandJob;
    J->Body = &Body;
    J->Record = Record;
    J->View = View;
    J->RemHandler = View ? View->ItemRemHandler : Handler;
    J->UpdateRecord = !(View && View->ExtMotile);
    return J;
}

// The model loaded into the body's sector at the body's place, set up for the simulation and
// appended to the scene; null when it could not be.
T3DNode* LoadIntoBodyScene(TMotileDynamics& Body, uint32_t UID) {
    T3DNode* Root = Body.CObj;
    TSector* Sector = Root ? Root->Sector : nullptr;
    TScene* Scene = Sector ? Sector->Scene : nullptr;
    TSimulation* Sim = Scene ? SceneSimulation(*Scene) : nullptr;
    if (!Sim) return nullptr;
    OwnedNode N = LoadItemModel(UID, *Sector);
    if (!N || !HandItemPart(*N)) return nullptr;
    T3DNode* Node = Sector->AddChildUnderSimLock(std::move(N));
    return Node;
}

void JoinScene(TMotileDynamics& Body, T3DNode& Node) {
    TScene* Scene = BodySceneOf(Body);
    TSimulation* Sim = Scene ? SceneSimulation(*Scene) : nullptr;
    Node.Updatematrices();
    if (Sim) InitNodeRigidBodies(Node, *Sim);
    // Until a hand takes it (which lets it collide again) it keeps still and touches nothing: it
    // appears where the hand's old item still is.
    if (TMotilePart* P = HandItemPart(Node)) P->PCState |= PS_Held | PS_NoCollisions;
    const P3DNode List[] = {&Node};
    if (Scene) Scene->AppendContent(List);
}

bool RunEquipJob(void* Data) { return EquipHandItemJob(*static_cast<THandJob*>(Data)); }
bool RunShieldJob(void* Data) { return EquipShieldJob(*static_cast<THandJob*>(Data)); }
bool RunUnequipJob(void* Data) {
    auto* J = static_cast<THandJob*>(Data);
    if (!J->Body->ParentSim) return true;
    {
        TBodyPassScope Pass(*J->Body);
        UnequipHandJob(*J, true);
    }
    Finish(*J);
    return false;
}

// A new item waits for its body to join, and for the body it goes to.
bool Waiting(const THandJob& J) {
    return !J.Body->ParentSim || !(J.Body->PCState & PS_Initialised) || (J.Node && !HandNodeJoined(*J.Node));
}

}  // namespace

// -- Items -------------------------------------------------------------------------------------------

TEquipKind EquipKindOf(uint32_t UID) {
    if (UID == 0) return TEquipKind::None;
    if (ObjHasProp(UID, PB_ApparelRec)) return TEquipKind::Apparel;
    if (ObjHasProp(UID, PB_WeaponRec)) return TEquipKind::Weapon;
    if (ObjHasProp(UID, PB_ShieldRec)) return TEquipKind::Shield;
    if (ObjHasProp(UID, PB_HeldLight)) return TEquipKind::Light;
    return TEquipKind::None;
}

uint32_t ItemWieldType(uint32_t UID) {
    TCWeapon W{};
    return GetObjRecord(UID, PB_WeaponRec, W) ? (W.WFlags >> 16) & 0xFF : 0;
}

bool BodyCanWield(const TMotileDynamics& Body, uint32_t UID) {
    TCWeapon W{};
    if (!GetObjRecord(UID, PB_WeaponRec, W)) return true;
    return !(W.WFlags & WF_BigRaceWeapon) || Body.CharSize > BigRaceSize;
}

// -- Helpers -----------------------------------------------------------------------------------------

TBodyPassScope::TBodyPassScope(TMotileDynamics& Body) {
    Was = SimThreadState().CurSimulation;
    SimThreadState().CurSimulation = Body.ParentSim;
}
TBodyPassScope::~TBodyPassScope() { SimThreadState().CurSimulation = static_cast<TSimulation*>(Was); }

bool HandNodeJoined(const T3DNode& Node) {
    const auto* P = dynamic_cast<const TTetraRBD*>(Node.PhysObj.get());
    return Node.SimInUse() && P && (P->PCState & PS_Initialised);
}

TMotilePart* HandItemPart(T3DNode& Node) { return dynamic_cast<TMotilePart*>(Node.PhysObj.get()); }

namespace {

void DropContactsOn(TTetraRBD& B, const TTetraRBD& Gone) {
    int32_t Kept = 0;
    for (int32_t I = 0; I < B.RCntcts && I < int32_t(B.RCntct.size()); ++I)
        if (B.RCntct[size_t(I)].RBody != &Gone) B.RCntct[size_t(Kept++)] = B.RCntct[size_t(I)];
    B.RCntcts = Kept;
}

}  // namespace

void RetireHandItem(TMotileDynamics& Body, TMotilePart& Item) {
    Item.PCState |= PS_NoCollisions;
    Item.RCntcts = 0;
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    if (TSimulation* Sim = Body.ParentSim)
        for (TSimSector* S : Sim->SimSector)
            if (S)
                for (PTetraRBD B : S->RBD)
                    if (B) DropContactsOn(*B, Item);
    for (PMotilePart P : Body.Part)
        if (P) DropContactsOn(*P, Item);
}

void PlaceAtHand(TMotileDynamics& Body, T3DNode& Node, int32_t Hand) {
    PMotilePart H = Body.Hand[size_t(Hand) & 1];
    if (!H || !H->CObj) return;
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Node.LclMat = H->CObj->WrlMat;
}

void PlayHandIdle(TMotileDynamics& Body) {
    SelectAnimSet2(Body);
    PlayBodySequence(Body, int32_t(Body.IdlePose), 0, true);
    Body.SetupState &= ~uint32_t(SU_KeepOrientation);
}

TScene* BodySceneOf(const TMotileDynamics& Body) {
    const T3DNode* Root = Body.CObj;
    return Root && Root->Sector ? Root->Sector->Scene : nullptr;
}

void QueueHandFollowUp(std::unique_ptr<THandChange> Change) {
    if (Change) QueuePersistentAction(DeferredCalls, RunHandFollowUp, Change.release());
}

void QueueHandJob(THandChange* Job, bool (*Run)(void* Job)) {
    {
        std::scoped_lock Lock(Pending().Lock);
        Pending().Jobs.push_back(Job);
    }
    QueuePersistentAction(SimTimerQueue(), Run, Job);
}

void ForgetHandJobs(const TMotileDynamics& Body) {
    std::vector<THandChange*> Mine;
    {
        std::scoped_lock Lock(Pending().Lock);
        for (THandChange* C : Pending().Jobs)
            if (C->Body == &Body) Mine.push_back(C);
    }
    for (THandChange* C : Mine) {
        // Once out of the simulation's queue (waited for while it runs) the job has either not run,
        // or finished and waits in the main thread's queue, which is this thread's.
        RemovePersistentActions(SimTimerQueue(), C);
        RemovePersistentActions(DeferredCalls, C);
        Forget(C);
        if (auto* J = dynamic_cast<THandJob*>(C); J && J->Node && J->Then == THandFollowUp::None && J->Edits.empty())
            if (J->Node->Sector && J->Node->Sector->Scene) J->Node->Sector->Scene->RemoveNode(J->Node, RM_DeleteWhenFree);
        delete C;
    }
}

// -- Requests ----------------------------------------------------------------------------------------

bool EquipHandItem(TMotileDynamics& Body, TQVCharacter* Record, uint32_t UID, uint32_t State, TCharacterView* View, int32_t WantHand,
                   const SharedItemRemHandler& Handler) {
    const TEquipKind Kind = EquipKindOf(UID);
    if (Kind != TEquipKind::Weapon && Kind != TEquipKind::Light) return false;
    if (!BodyCanWield(Body, UID)) return false;
    T3DNode* Node = LoadIntoBodyScene(Body, UID);
    if (!Node) return false;
    const bool Light = ObjHasProp(UID, PB_HeldLight);
    if (Light) SetMeshesDynamic(*Node);
    const uint32_t Wield = ItemWieldType(UID);
    // Placed at the hand its wield type's row holds it in: it joins where it will be held (the job's
    // grip sets it in the hand exactly).
    PlaceAtHand(Body, *Node, GetWeaponHand(Wield));
    JoinScene(Body, *Node);
    THandJob* J = NewJob(Body, Record, View, Handler);
    J->Node = Node;
    J->UID = UID;
    J->IState = State;
    J->Kind = Light && Kind != TEquipKind::Weapon ? TEquipKind::Light : Kind;
    J->WieldType = Wield;
    J->WantHand = WantHand & 1;
    QueueHandJob(J, RunEquipJob);
    return true;
}

bool EquipShieldItem(TMotileDynamics& Body, TQVCharacter* Record, uint32_t UID, uint32_t State, TCharacterView* View,
                     const SharedItemRemHandler& Handler) {
    if (EquipKindOf(UID) != TEquipKind::Shield) return false;
    T3DNode* Node = LoadIntoBodyScene(Body, UID);
    if (!Node) return false;
    PlaceAtHand(Body, *Node, 1);
    if (TMotilePart* Part = HandItemPart(*Node)) {
        Part->Motile = &Body;
        Part->ControllerID = ShieldControllerID;
    }
    JoinScene(Body, *Node);
    THandJob* J = NewJob(Body, Record, View, Handler);
    J->Node = Node;
    J->UID = UID;
    J->IState = State;
    J->Kind = TEquipKind::Shield;
    QueueHandJob(J, RunShieldJob);
    return true;
}

bool UnequipHand(TMotileDynamics& Body, TQVCharacter* Record, int32_t Hand, TCharacterView* View) {
    if (Hand < 0 || Hand > 1) return false;
    // What the hand holds is the simulation thread's to read once the body steps; the request only
    // asks, and the job finds the hand empty or full as it runs.
    THandJob* J = NewJob(Body, Record, View, nullptr);
    J->RemHandler = nullptr;   // the item went where the drag took it
    J->Flags = HJ_Unequip;
    J->Hand = Hand;
    J->Rearrange = true;
    QueueHandJob(J, RunUnequipJob);
    return true;
}

// -- Jobs ---------------------------------------------------------------------------------------------

void UnequipHandJob(THandJob& J, bool FollowUp) {
    TMotileDynamics& B = *J.Body;
    const int32_t Hand = J.Hand;
    if (Hand < 0 || Hand >= std::min(B.Hands, 2)) return;
    TMotilePart* P = B.HandEqp[size_t(Hand)];
    if (!P || (J.Node && P->CObj == J.Node)) return;
    P->PCState |= PS_Held;
    const uint32_t UID = PartUID(P);
    THandRecordEdit Take{THandRecordEdit::Take, Hand, UID, 0, false, J.RemHandler != nullptr};
    bool Changed = false;
    if (P == B.Shield) {
        UnequipShield(B);
        Take.Slot = 1;
        J.Edits.push_back(Take);
        // A rearranging request tells the windows anyway (which re-evaluates the equipment too).
        if (FollowUp && (J.Flags & HJ_ShieldFollowUp) && !J.Rearrange) J.Then = THandFollowUp::ShieldRemoved;
        Changed = J.Rearrange;
    } else if (P == B.Torch) {
        UnequipTorch(B);
        Take.Slot = 1;
        J.Edits.push_back(Take);
        Changed = J.Rearrange;
    } else if (P == B.WeaponA[0] || P == B.WeaponA[1]) {
        const bool First = P == B.WeaponA[0];
        const bool BothHands = B.HandEqp[0] == P && B.HandEqp[1] == P;
        UnequipWeapon(B, *P, Hand);
        Take.Either = true;
        J.Edits.push_back(Take);
        // A two-handed weapon is named by both hands of the record: both names go.
        if (BothHands) J.Edits.push_back({THandRecordEdit::Take, 1 - Hand, UID, 0, true, false});
        if (J.Rearrange && First) {
            if (TMotilePart* Q = B.HandEqp[1]; Q && (Q == B.Torch || Q == B.WeaponA[0] || Q == B.WeaponA[1])) {
                if (Q == B.Torch) UnequipTorch(B);
                else UnequipWeapon(B, *Q, 1);
                AddWeapon(B, *Q, 0);
                AcquireWeapon2(B, *Q, 0);
                J.Edits.push_back({THandRecordEdit::Move, 1, PartUID(Q)});
                SelectAnimSet2(B);
            }
        }
        Changed = true;
    } else {
        return;
    }
    // The part leaves the scene with the follow-up; the hand is empty now.
    RetireHandItem(B, *P);
    if (P->CObj) J.Removed.push_back(P->CObj);
    if (!B.HandEqp[0] && !B.HandEqp[1]) ConfigureUnarmed(B);
    if (J.Flags & HJ_IdleAfter) PlayHandIdle(B);
    if (FollowUp && Changed && J.Then == THandFollowUp::None) J.Then = FollowUpOf(J);
}

namespace {

// The part of the item the job puts into a hand; null, the job finished and a node that is no
// item handed back as dropped, when there is none.
TMotilePart* JobItemPart(THandJob& J) {
    TMotilePart* Part = J.Node ? HandItemPart(*J.Node) : nullptr;
    if (!Part) {
        if (J.Node) J.Dropped.push_back(J.Node);
        Finish(J);
    }
    return Part;
}

}  // namespace

bool EquipHandItemJob(THandJob& J) {
    if (Waiting(J)) return true;
    TMotileDynamics& B = *J.Body;
    TMotilePart* Part = JobItemPart(J);
    if (!Part) return false;
    TBodyPassScope Pass(B);
    Part->PCState &= ~uint32_t(PS_Held);
    auto Empty = [&J](int32_t Hand) {
        const int32_t Was = J.Hand;
        const bool Rearrange = J.Rearrange;
        J.Hand = Hand;
        J.Rearrange = false;
        UnequipHandJob(J, false);
        J.Hand = Was;
        J.Rearrange = Rearrange;
    };
    int32_t W = 0;
    const bool Light = ObjHasProp(J.UID, PB_HeldLight);
    if (IsTwoHanded(J.WieldType)) {
        Empty(1);
        Empty(0);
    } else if (J.WieldType == 0 && B.HandEqp[0]) {
        if (Light && (B.WieldType == 0 || B.WieldType == WieldTwoWeapons)) {
            // A light beside a weapon: into the second hand, held as a torch.
            Empty(1);
            AcquireTorch(B, *Part, 1);
            J.Edits.push_back({THandRecordEdit::Set, 1, J.UID, J.IState});
            PlayHandIdle(B);
            J.Then = FollowUpOf(J);
            Finish(J);
            return false;
        }
        if (HoldsLight(B, B.HandEqp[0])) {
            if (B.HandEqp[1]) {
                Empty(0);
            } else {
                // The light held in the first hand moves to the second.
                TMotilePart* L = B.HandEqp[0];
                UnequipWeapon(B, *L, 0);
                AcquireTorch(B, *L, 1);
                J.Edits.push_back({THandRecordEdit::Move, 0, PartUID(L)});
            }
        } else if (J.WantHand == 1) {
            if (IsTwoHanded(B.WieldType)) {
                Empty(0);
            } else {
                if (B.HandEqp[1]) Empty(1);
                W = 1;
            }
        } else {
            Empty(0);
        }
    }
    J.Edits.push_back({THandRecordEdit::Set, W, J.UID, J.IState});
    AddWeapon(B, *Part, W);
    AcquireWeapon2(B, *Part, W);
    PlayHandIdle(B);
    J.Then = FollowUpOf(J);
    Finish(J);
    return false;
}

bool EquipShieldJob(THandJob& J) {
    if (Waiting(J)) return true;
    TMotileDynamics& B = *J.Body;
    TMotilePart* Part = JobItemPart(J);
    if (!Part) return false;
    TBodyPassScope Pass(B);
    Part->PCState &= ~uint32_t(PS_Held);
    if (B.HandEqp[1]) {
        J.Hand = 1;
        J.Rearrange = false;
        UnequipHandJob(J, false);
    }
    J.Edits.push_back({THandRecordEdit::Set, 1, J.UID, J.IState});
    if (B.Weapons > 0 && B.WeaponA[0] == B.Hand[0]) DisableUnarmed(B);
    AcquireShield(B, *Part, 1);
    PlayHandIdle(B);
    J.Then = FollowUpOf(J);
    Finish(J);
    return false;
}
