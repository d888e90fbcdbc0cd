// Hand sets and switching (see the header).
#include "game/ui/items/QV_HandSets.h"

#include <algorithm>
#include <mutex>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileMotorState.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/input/QV_PlayerControlLink.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/items/QV_CharacterView.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

namespace {

// Exchanges the items in a character's hands between the two sets in its record. A request either
// switches at once or asks on the simulation thread for an animation, whose action then comes back
// here to switch. The switch updates the bag's hidden bits, loads the new models and queues a job;
// the job trades the parts on the body and hands itself to a follow-up that edits the record. The
// job relies on the UIDs copied into it, since the record may change before it runs. The same
// path, without the exchange of sets, makes a body match its record.
enum : int32_t { KindWeapon = 0, KindShield = 1, KindLight = 2 };

// Gives 0, 1 or 2, so that sets can be compared by copies: for the set {A, A} and UID A it is 2.
int32_t CountIn(const THandEquipSet& Set, uint32_t UID) {
    return int32_t(Set[0].iUID == UID) + int32_t(Set[1].iUID == UID);
}

// Up to N inventory entries of UID get the hidden bit (Hide) or lose it.
void MarkEntries(TQVCharacter& R, uint32_t UID, int32_t N, bool Hide) {
    for (TCharItem& I : R.Inventory.CItem) {
        if (N <= 0) return;
        // Entries already in the wanted state are passed over without using up N. With two copies
        // of which one is hidden, hiding one more marks the second copy and not the first again.
        if (I.ItmUID != UID || ((I.ItmState & CIS_Hidden) != 0) == Hide) continue;
        if (Hide) I.ItmState |= CIS_Hidden;
        else I.ItmState &= ~CIS_Hidden;
        --N;
    }
}

bool RunSwitchJob(void* Data) { return HandSwitchJob(*static_cast<THandSwitchJob*>(Data)); }

// The player's body plays the switch animation: its action (main thread) switches the sets.
class THandSwitchHooks final : public TMotorHooks {
public:
    void SequenceAction(TMotileDynamics& Body) override {
        if (IsPlayerBody(Body)) SwitchEquippedHands(Body);
    }
};
THandSwitchHooks& SwitchHooks() {
    // One object serves every body and lives until the program ends, because the body keeps its
    // address in Motor.Hooks.
    static THandSwitchHooks H;
    return H;
}
// On the simulation thread: the hooks given and the animation asked for, by the thread that reads
// them in the body's step.
bool QueueSwitchAnimation(void* Data) {
    auto* B = static_cast<TMotileDynamics*>(Data);
    // Asked again here because this runs later than the request, and the player may have another
    // body by then.
    if (!IsPlayerBody(*B)) return false;
    // Hooks the body already has are left in place.
    if (!B->Motor.Hooks) B->Motor.Hooks = &SwitchHooks();
    B->Motor.QueueSeq = SeqSwitchHands;
    return false;
}

// Bodies other than the player's are passed over, since the record edited is the current player's.
void DroppedOnDeath(TMotileDynamics& Body) {
    if (IsPlayerBody(Body)) ReleaseDroppedHandItems(Body, CurrentPlayer().Character);
}

TCharacterView* InventoryView() {
    TInventory* Inv = OpenInventory();
    // Null when the window is closed, and also when it holds the plain body panel in place of a
    // character view.
    return Inv ? dynamic_cast<TCharacterView*>(Inv->CharView) : nullptr;
}

}  // namespace

// Must run while HandEq still names the old set, so before the follow-up exchanges the two. From
// {A, B} to {A, C}, A counts 1 in both and is left alone, one B is shown and one C is hidden.
void FollowHandsInBag(TQVCharacter& R) {
    const THandEquipSet Now = R.HandEq, Next = R.HandEq2;
    for (int32_t I = 0; I < 2; ++I) {
        const uint32_t U = Now[size_t(I)].iUID;
        // A UID in both hands is handled once, as CountIn has already counted both. From {A, A} to
        // {A, 0} the difference is 1; without this test it would be applied twice and show both
        // copies.
        if (U == 0 || (I == 1 && Now[0].iUID == U)) continue;
        const int32_t N = CountIn(Now, U) - CountIn(Next, U);
        if (N > 0) MarkEntries(R, U, N, false);
    }
    // The order of the two passes does not matter: a UID whose count falls cannot also rise.
    for (int32_t I = 0; I < 2; ++I) {
        const uint32_t U = Next[size_t(I)].iUID;
        if (U == 0 || (I == 1 && Next[0].iUID == U)) continue;
        const int32_t N = CountIn(Next, U) - CountIn(Now, U);
        if (N > 0) MarkEntries(R, U, N, true);
    }
}

void RequestSwitchEquipped() {
    TMotileDynamics* B = PlayerBody();
    if (!B) return;
    if (PlayerControlLink().Body().MStatus & SwitchBusyStatus) return;
    if (CurrentItemDrag() || GUICursor.DragForm) return;
    // Without the window nothing changes yet: SwitchEquippedHands runs only when the animation
    // reaches its action.
    if (OpenInventory()) SwitchEquippedHands(*B);
    else QueuePersistentAction(SimTimerQueue(), QueueSwitchAnimation, B);
}

void SwitchEquippedHands(TMotileDynamics& Body) {
    if (!IsPlayerBody(Body)) return;
    TQVCharacter& R = CurrentPlayer().Character;
    TInventory* Inv = OpenInventory();
    if (Inv) {
        // The view's own body goes first and without Swap. Both calls work from the same record,
        // and only the job of the player's body may exchange the sets; two exchanges would cancel
        // out.
        if (TCharacterView* V = InventoryView(); V && V->Motile) SwitchHandSets(*V->Motile, R, false);
        // The bit is flipped only below, so the old value is negated to show the set that is
        // coming.
        Inv->ShowHandSet((R.Profession & ProfSecondSetHeld) == 0);
        // The bag's state is stored before FollowHandsInBag edits the hidden bits in the record,
        // and read back afterwards; otherwise the window would keep the old bits and write them
        // over the new ones.
        if (Inv->ItemView) Inv->ItemView->SaveState(R.Inventory);
    }
    R.Profession ^= ProfSecondSetHeld;
    FollowHandsInBag(R);
    SwitchHandSets(Body, R, true);
    if (Inv && Inv->ItemView) {
        Inv->ItemView->ReadState(R.Inventory);
        GUICursor.Update(true);
    }
}

// Compares HandEq2 with HandEq hand by hand and copies what the job needs, so the caller may alter
// the record once this returns. The returned pointer does not own the job.
THandSwitchJob* SwitchHandSets(TMotileDynamics& Body, TQVCharacter& R, bool Swap) {
    auto J = std::make_unique<THandSwitchJob>();
    J->Body = &Body;
    J->Record = &R;
    J->SwapSets = Swap;
    J->UpdateRecord = Swap;
    T3DNode* Root = Body.CObj;
    TSector* Sector = Root ? Root->Sector : nullptr;
    TScene* Scene = Sector ? Sector->Scene : nullptr;
    TSimulation* Sim = Scene ? SceneSimulation(*Scene) : nullptr;
    bool Any = false;
    for (size_t I = 0; I < 2; ++I) {
        const uint32_t U = R.HandEq2[I].iUID;
        if (U == R.HandEq[I].iUID) continue;
        J->Changed[I] = true;
        J->NewUID[I] = U;
        Any = true;
        // One two-handed item named in both hands is loaded once, by the first.
        if (U == 0 || !Sector || !Sim || (I == 1 && R.HandEq2[0].iUID == U && EquipKindOf(U) == TEquipKind::Weapon)) continue;
        OwnedNode N = LoadItemModel(U, *Sector);
        // The hand stays marked as changed, so the job still puts the old item away and takes
        // nothing new there.
        if (!N || !HandItemPart(*N)) continue;
        T3DNode* Node = Sector->AddChildUnderSimLock(std::move(N));
        const bool Weapon = ObjHasProp(U, PB_WeaponRec), Shield = ObjHasProp(U, PB_ShieldRec), Light = ObjHasProp(U, PB_HeldLight);
        int32_t Hand = -1;
        if (Weapon) {
            const uint32_t Wield = ItemWieldType(U);
            // A weapon that is also a light counts as a light only in hand 1; in hand 0 it is
            // wielded as a weapon.
            J->Kind[I] = Light && I == 1 ? KindLight : KindWeapon;
            Hand = I == 1 ? 1 : GetWeaponHand(Wield);
        } else if (Shield) {
            J->Kind[I] = KindShield;
            Hand = 1;
        } else {
            // Hand stays -1 here, so a plain light is not placed at the hand beforehand.
            J->Kind[I] = KindLight;
        }
        if (Light) SetMeshesDynamic(*Node);
        if (Hand >= 0) PlaceAtHand(Body, *Node, Hand);
        Node->Updatematrices();
        InitNodeRigidBodies(*Node, *Sim);
        // Set before the node is appended to the scene, so that it does not arrive there free to
        // collide. The job clears PS_Held again just before the body takes the item.
        if (TMotilePart* P = HandItemPart(*Node)) P->PCState |= PS_Held | PS_NoCollisions;
        const P3DNode List[] = {Node};
        Scene->AppendContent(List);
        J->NewNode[I] = Node;
    }
    if (!Any) return nullptr;
    THandSwitchJob* Job = J.release();
    // Ownership was released above: from here the job belongs to the queue, until HandSwitchJob
    // passes it to the follow-up.
    QueueHandJob(Job, RunSwitchJob);
    return Job;
}

bool HandSwitchJob(THandSwitchJob& J) {
    TMotileDynamics& B = *J.Body;
    // The waiting tests stand before any change to the body, so the job can be run again from the
    // start without doing half of its work twice.
    if (!B.ParentSim || !(B.PCState & PS_Initialised)) return true;
    for (T3DNode* N : J.NewNode)
        if (N && !HandNodeJoined(*N)) return true;
    TBodyPassScope Pass(B);
    // A dead body takes nothing: the loaded models go to Dropped, and no Swap edit is made, so the
    // record's sets stay as they are.
    if (B.MStatus & SwitchDeadStatus) {
        for (T3DNode* N : J.NewNode)
            if (N) J.Dropped.push_back(N);
        J.Then = THandFollowUp::None;
        QueueHandFollowUp(std::unique_ptr<THandChange>(&J));
        return false;
    }
    // Both hands are emptied before either is filled, so an item that moves or needs both hands
    // does not meet the old one.
    for (size_t I = 0; I < 2; ++I) {
        if (!J.Changed[I]) continue;
        TMotilePart* P = B.HandEqp[I];
        if (!P) continue;
        P->PCState |= PS_Held;
        if (P == B.Torch) UnequipTorch(B);
        else if (P == B.Shield) UnequipShield(B);
        else if (P == B.WeaponA[0] || P == B.WeaponA[1]) UnequipWeapon(B, *P, int32_t(I));
        else continue;
        // One part can stand in both hands; its node is retired only once.
        if (P->CObj && std::find(J.Removed.begin(), J.Removed.end(), P->CObj) == J.Removed.end()) {
            RetireHandItem(B, *P);
            J.Removed.push_back(P->CObj);
        }
    }
    // Reads what the removals left behind, so it belongs after that loop and before the new items
    // are taken.
    if (B.Weapons > 0 && B.WeaponA[0] && B.WeaponA[0] == B.Hand[0]) DisableUnarmed(B);
    for (size_t I = 0; I < 2; ++I) {
        T3DNode* N = J.NewNode[I];
        TMotilePart* P = N ? HandItemPart(*N) : nullptr;
        if (!J.Changed[I] || !P) continue;
        P->PCState &= ~uint32_t(PS_Held);
        if (J.Kind[I] == KindWeapon) {
            AddWeapon(B, *P, int32_t(I));
            AcquireWeapon2(B, *P, int32_t(I));
        } else if (J.Kind[I] == KindShield) {
            // Shields and lights go to hand 1 whichever entry of the set named them; only weapons
            // use the index.
            AcquireShield(B, *P, 1);
        } else {
            AcquireTorch(B, *P, 1);
        }
    }
    // NewUID is also 0 for a hand that did not change, so the hands themselves are tested too: an
    // item kept there prevents the unarmed setup.
    if (J.NewUID[0] == 0 && J.NewUID[1] == 0 && !B.HandEqp[0] && !B.HandEqp[1]) ConfigureUnarmed(B);
    SelectAnimSet2(B);
    // A running switch animation is left to finish; any other sequence gives way to the idle pose.
    if (B.CSeq != SeqSwitchHands) PlayBodySequence(B, int32_t(B.IdlePose), 0, true);
    B.SetupState &= ~uint32_t(SU_KeepOrientation);
    if (J.SwapSets) J.Edits.push_back({THandRecordEdit::Swap});
    J.Then = THandFollowUp::Body;
    // The follow-up owns J from here, so J must not be touched afterwards.
    QueueHandFollowUp(std::unique_ptr<THandChange>(&J));
    return false;
}

void RefreshHandItems(TMotileDynamics& Body, TQVCharacter& R) {
    EnsureBaseApparel(R);
    RegenMotileCharacterE(Body, R);
    // SwitchHandSets compares HandEq with HandEq2, so for the call the two stand for what is held
    // and what is wanted. With A held and B recorded in hand 0, it sees A against B and queues
    // that change. Both sets are put back below.
    const THandEquipSet Saved = R.HandEq2, Wanted = R.HandEq;
    R.HandEq2 = Wanted;
    {
        // What the hands hold now: the simulation thread changes it only under the node lock.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        for (size_t I = 0; I < 2; ++I) {
            const TMotilePart* P = Body.HandEqp[I];
            // An item held in both hands is counted in the first only.
            R.HandEq[I].iUID = P && P->CObj && !(I == 1 && P == Body.HandEqp[0]) ? P->CObj->FunctionID : 0;
        }
    }
    SwitchHandSets(Body, R, false);
    R.HandEq = Wanted;
    R.HandEq2 = Saved;
}

void ReleaseDroppedHandItems(TMotileDynamics& Body, TQVCharacter& R) {
    TInventory* Inv = IsPlayerBody(Body) ? OpenInventory() : nullptr;
    if (Inv && Inv->ItemView) Inv->ItemView->SaveState(R.Inventory);
    for (TGameItemRef& H : R.HandEq) {
        const uint32_t U = H.iUID;
        // A shield stays in the record and in the inventory.
        if (U == 0 || ObjHasProp(U, PB_ShieldRec)) continue;
        H.iUID = 0;
        auto& Items = R.Inventory.CItem;
        // Only a hidden copy is taken: a visible one with the same UID lies in the bag and was not
        // in the hand.
        auto It = std::find_if(Items.begin(), Items.end(), [U](const TCharItem& I) { return I.ItmUID == U && (I.ItmState & CIS_Hidden); });
        if (It != Items.end()) Items.erase(It);
    }
    // The other set keeps only what the inventory still holds, copy by copy.
    auto& S = R.HandEq2;
    // Checked after the erasures above, so the count is what is really left. For {A, A} with one
    // copy left the set becomes {A, 0}, with none {0, 0}.
    if (S[0].iUID != 0 && S[0].iUID == S[1].iUID) {
        const int32_t Left = CountInvItem(R, S[0].iUID);
        if (Left < 2) S[1].iUID = 0;
        if (Left < 1) S[0].iUID = 0;
    } else {
        for (TGameItemRef& H : S)
            if (H.iUID != 0 && CountInvItem(R, H.iUID) == 0) H.iUID = 0;
    }
    if (Inv && Inv->ItemView) Inv->ItemView->ReadState(R.Inventory);
}

void InstallHandSetHooks() {
    PlayerControlHooks().SwitchEquipped = RequestSwitchEquipped;
    // The story's fuller bookkeeping, once there is one, takes this over.
    TBodyProc None = nullptr;
    // Takes the slot only if it is empty; a procedure already there stays.
    FrontEndServices().DeathBookkeepingProc.compare_exchange_strong(None, DroppedOnDeath);
    // While the switch animation runs, no item may be grabbed: the hands are changing.
    ItemWindowHooks().HandsSwitching = [] {
        const uint32_t S = PlayerControlLink().Body().MStatus;
        // Whole values are compared, not bits, so a status with further bits set does not count as
        // switching.
        return PlayerBody() && (S == MS_SeqAction || S == MS_SeqActionDone);
    };
}

void RemoveHandSetHooks() {
    PlayerControlHooks().SwitchEquipped = nullptr;
    TBodyProc Ours = DroppedOnDeath;
    // Clears the slot only if it still holds this unit's procedure, so one installed later
    // survives.
    FrontEndServices().DeathBookkeepingProc.compare_exchange_strong(Ours, nullptr);
    ItemWindowHooks().HandsSwitching = nullptr;
}
