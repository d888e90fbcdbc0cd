// Item abilities (see the header).
#include "game/data/factory/QV_ItemAbilities.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "characters/combat/QV_MotileShock.h"
#include "characters/motion/QV_MotileLoco.h"
#include "core/base/LM_MessageSink.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/effects/LM_Tendrils.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

namespace {

// The first gem socket of an item's block: where its offset lies in the block's payload.
constexpr size_t ApparelSocket = offsetof(TCApparel, Socket), WeaponSocket = offsetof(TCWeapon, Socket);
// Where the tendrils of an electric weapon start, in the weapon's frame.
constexpr TA3f ElecEffectOrigin{0, 53, 0};
// A weapon's charge used by a hit: the strong gem (Sckt bit 4) uses more.
constexpr int ElecHitCharge = 10, ElecHitChargeStrong = 128;
// These are bits of the same byte that the gem kinds are read from: kind 17 is SocketStrong |
// SocketPowered (0x10 + 0x01), kind 1 is SocketPowered alone, and the stamina kind 2 has neither
// bit.
constexpr uint8_t SocketStrong = 0x10, SocketPowered = 0x01;
// Hits kept for the main thread at most: a flood beyond it (a frame that never comes) is dropped.
constexpr size_t MaxPendingHits = 256;

// The payload of the item's block of Type with the first socket at SocketAt; false when missing or
// too short for it.
bool ReadSocketBlock(uint32_t UID, uint32_t Type, size_t SocketAt, std::vector<uint8_t>& Payload) {
    // The size test covers the whole socket, because callers go on to index the gem byte at
    // SocketAt and the used charge at SocketAt + 1 without further checks.
    return GetObjProp(UID, Type, Payload) && Payload.size() >= SocketAt + sizeof(TItemSckt);
}

// Stores a new charge into the block read by ReadSocketBlock.
void WriteCharge(uint32_t UID, uint32_t Type, size_t SocketAt, std::vector<uint8_t>& Payload, int Charge) {
    // Clamping keeps the byte from wrapping: a charge of 260 is stored as 255 (empty), where a
    // bare cast would give 4, nearly full.
    Payload[SocketAt + 1] = uint8_t(std::clamp(Charge, 0, 255));
    // The whole block goes back, so Payload must be the one just read for the same UID and Type;
    // an older copy would undo other changes to the block.
    SetObjProp(UID, Type, Payload);
}

// The emitter of a running electric effect under Node (state bit 0 clear), or null.
TTendrilEmitter* RunningEmitter(const T3DNode& Node) {
    // LastChildIndex is the index of the last child, hence the inclusive bound. An emitter that is
    // already dying out is passed over, so a new effect can start beside one that is still fading.
    for (int32_t I = 0; I <= Node.LastChildIndex(); ++I)
        if (const P3DNode C = Node.GetChild(I))
            if (auto* E = dynamic_cast<TTendrilEmitter*>(C->PhysObj.get()); E && !(E->State & TES_RemoveWhenEmpty)) return E;
    return nullptr;
}

TMotilePart* PartOf(T3DNode& Node) { return dynamic_cast<TMotilePart*>(Node.PhysObj.get()); }

// A hit kept for the main thread.
struct TElecHit {
    P3DNode Victim = nullptr, Weapon = nullptr;
    TA3f Point{};   // in the victim node's frame
};
// Count mirrors List.size() and is stored while Lock is held. Readers may load it without the
// lock, which makes the per-frame check for an empty list cheap.
struct TElecHits {
    std::mutex Lock;
    std::vector<TElecHit> List;
    std::atomic<int32_t> Count{0};
};
// A local static is constructed once even when the simulation thread and the main thread reach it
// together for the first time.
TElecHits& ElecHits() {
    static TElecHits H;
    return H;
}

// The module's once-a-frame drain on the main thread's queue.
int DrainToken;
bool DrainAction(void*) {
    DrainElecHits();
    return true;
}

void StopEffectOfPart(PMotilePart Item) {
    if (Item && Item->CObj) StopElecEffect(*Item->CObj);
}

// The body's root node (the glow's carrier).
P3DNode BodyNode(TMotileDynamics& Body) { return Body.CObj; }

void SetCoreGlow(TMotileDynamics& Body, float X) {
    if (P3DNode N = BodyNode(Body)) SetItemGlow(*N, GlowPowerCore, X);
}

}  // namespace

std::function<void(TMotileDynamics& Body)> ApparelChanged;

// The try happens before the assignment, and the assignment then releases whatever Lock owned. The
// caller holds the node lock for as long as its own Lock object lives, so it must stay in scope
// for all the guarded work.
bool TryNodeLock(std::unique_lock<TCriticalSection>& Lock) {
    Lock = std::unique_lock<TCriticalSection>(SimLocks().SimNodeLock, std::try_to_lock);
    return Lock.owns_lock();
}

// -- The list ----------------------------------------------------------------------------------------

void AddItemAbility(TMotileDynamics& Body, uint32_t UID, TItemAbilityProc Proc) {
    // The first registration of an item wins: registering the same UID again changes nothing, even
    // with another procedure. This lets equipment be registered repeatedly without an ability
    // running twice per pass.
    for (const TItemAbility& A : Body.ItemAbility)
        if (A.ObjectUID == UID) return;
    Body.ItemAbility.push_back({UID, Proc});
    Body.ItemAbilities.store(int32_t(Body.ItemAbility.size()));
}

void RemoveItemAbilities(TMotileDynamics& Body, const std::function<bool(uint32_t UID)>& Drop) {
    std::vector<TItemAbility>& L = Body.ItemAbility;
    for (size_t I = 0; I < L.size();) {
        if (Drop(L[I].ObjectUID)) {
            // The index stays put after a removal because an untested entry has moved into it:
            // dropping B from A, B, C, D gives A, D, C, and D is tested next. Order is therefore
            // not kept.
            L[I] = L.back();
            L.pop_back();
        } else {
            ++I;
        }
    }
    // The simulation thread sees the list's length through this atomic, so every change of the
    // list has to end with a store like this one.
    Body.ItemAbilities.store(int32_t(L.size()));
}

void ProcessItemAbilities(TMotileDynamics& Body) {
    std::unique_lock<TCriticalSection> Hold;
    // Hold lasts for the whole run, and procedures such as StaminaSocketAbility lock SimNodeLock
    // again on this thread, so the lock has to be re-entrant.
    if (!TryNodeLock(Hold)) return;
    std::vector<TItemAbility>& L = Body.ItemAbility;
    try {
        // The size is read anew in each round and entries are reached by index, so an entry
        // appended by a procedure is run in the same pass and a reallocation of the list does no
        // harm.
        for (size_t I = 0; I < L.size();) {
            bool Keep = false;
            try {
                // An entry without a procedure counts as finished and is removed.
                Keep = L[I].UpdateProc && L[I].UpdateProc(Body, L[I].ObjectUID);
            } catch (const std::exception&) {
                // A standard exception costs just the entry that threw it; anything else thrown
                // reaches the outer handler, which empties the list.
                Keep = false;
            }
            if (Keep) {
                ++I;
            } else {
                L[I] = L.back();
                L.pop_back();
            }
        }
    } catch (...) {
        L.clear();
        ReportMessage(MK_Error, "Error", "Error processing item abilities.");
    }
    Body.ItemAbilities.store(int32_t(L.size()));
}

// Keeps its entry listed without doing anything. While it is there, AddItemAbility refuses another
// procedure for the same UID.
bool NullItemAbility(TMotileDynamics&, uint32_t) { return true; }

// -- Registration --------------------------------------------------------------------------------------

void RegisterStaminaSocket(TMotileDynamics& Body, uint32_t UID) {
    if (ObjHasProp(UID, PB_ApparelRec)) AddItemAbility(Body, UID, StaminaSocketAbility);
}

// Sets the body's starting state from the stored charge, then leaves the upkeep to
// PowerCoreAbility. An item without a readable socket block changes nothing on the body.
void RegisterPowerCore(TMotileDynamics& Body, uint32_t UID) {
    std::vector<uint8_t> P;
    if (!ReadSocketBlock(UID, PB_ApparelRec, ApparelSocket, P)) return;
    const uint8_t Sckt = P[ApparelSocket], Charge = P[ApparelSocket + 1];
    // The simulation thread reads these as it steps the body.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Body.Traits.Mechanised = true;
    Body.Traits.Powered = (Sckt & SocketPowered) && Charge < 255;
    float Glow = 0;
    if (Body.Traits.Powered) {
        Body.RaceBlnc = 0.9f;
        // The glow falls as the used charge rises: 0 used gives 1, 51 used gives 0.8. Without
        // power it stays 0.
        Glow = 1 - float(Charge) / 255;
    } else {
        Body.Motor.Encumb += 2.0f;
    }
    SetCoreGlow(Body, Glow);
    // Energy counted before the core was registered must not be charged to its gem.
    Body.Motor.EnergyUsed = 0;
    AddItemAbility(Body, UID, PowerCoreAbility);
}

void RegisterHandItemAbilities(TMotileDynamics& Body) {
    for (PMotilePart P : Body.HandEqp) {
        // FunctionID serves as the object's UID here, and zero means there is no record to look
        // up.
        if (!P || !P->CObj || P->CObj->FunctionID == 0) continue;
        TCWeapon W{};
        if (GetObjRecord(P->CObj->FunctionID, PB_WeaponRec, W) && W.WAbility == 1)
            AddItemAbility(Body, P->CObj->FunctionID, ElectricWeaponAbility);
    }
}

// -- The procedures ----------------------------------------------------------------------------------

bool StaminaSocketAbility(TMotileDynamics& Body, uint32_t UID) {
    std::vector<uint8_t> P;
    // Returning false takes the ability off the list once the item or its block is gone.
    if (!ReadSocketBlock(UID, PB_ApparelRec, ApparelSocket, P)) return false;
    const uint8_t Sckt = P[ApparelSocket], Charge = P[ApparelSocket + 1];
    // An empty gem or one of another kind keeps the entry, so a stamina gem set later works
    // without a new registration.
    if ((Sckt & 0x1F) != GemStamina || Charge == 255) return true;
    // The simulation thread heals and wounds the same stamina as it steps the body.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    // Each run restores 0.4% of the full stamina. With StatStamina 100, a MaxStamina of 50 becomes
    // 50.4 and uses one unit of charge, while 99.7 would reach 100.1 and is set to 100 for free.
    // An unhurt body takes the free path too, so it never drains the gem.
    const float Stat = Body.Traits.StatStamina;
    const float M = Body.MaxStamina + Stat * 0.004f;
    if (M > Stat) {
        // Within a step of the full stamina: topped up without using the gem.
        Body.MaxStamina = Stat;
    } else {
        Body.MaxStamina = M;
        WriteCharge(UID, PB_ApparelRec, ApparelSocket, P, Charge + 1);
    }
    return true;
}

bool PowerCoreAbility(TMotileDynamics& Body, uint32_t UID) {
    // The simulation thread adds the energy the body uses as it steps it.
    std::unique_lock Lock(SimLocks().SimNodeLock);
    int B = 0;
    // Whole units are billed and the fraction stays for the next run: 3.7 gives B = 3 and leaves
    // 0.7. Dropping the remainder would make slow use free.
    if (Body.Motor.EnergyUsed > 1) {
        B = int(std::trunc(Body.Motor.EnergyUsed));
        Body.Motor.EnergyUsed -= float(B);
    }
    // Copied under the lock and compared at the end, so that PowerUp and PowerDown, which
    // recompute the equipment, run just when the state changes.
    const bool Powered = Body.Traits.Powered;
    Lock.unlock();
    std::vector<uint8_t> P;
    if (!ReadSocketBlock(UID, PB_ApparelRec, ApparelSocket, P)) return false;
    const uint8_t Sckt = P[ApparelSocket];
    int Charge = P[ApparelSocket + 1];
    bool On = false;
    if (Sckt & SocketPowered) {
        // A strong gem pays 20 units of charge per unit of energy. With 100 used and B = 3 it goes
        // to 160.
        const int C = (Sckt & SocketStrong) ? 20 : 1;
        B *= C;
        if (B + Charge < 255) {
            if (B > 0) {
                Charge += B;
                WriteCharge(UID, PB_ApparelRec, ApparelSocket, P, Charge);
            }
            // Power needs room for one more unit of energy, not merely some charge left: a strong
            // gem at 240 gives 20 + 240 = 260, so the body is powered down although the gem is not
            // yet at 255.
            On = C + Charge < 255;
        } else {
            Charge = 255;
            WriteCharge(UID, PB_ApparelRec, ApparelSocket, P, Charge);
        }
        SetCoreGlow(Body, 1 - float(Charge) / 255);
    }
    if (On && !Powered) PowerUp(Body);
    else if (!On && Powered) PowerDown(Body);
    return true;
}

bool ElectricWeaponAbility(TMotileDynamics& Body, uint32_t UID) {
    P3DNode Node = nullptr;
    // The weapon is looked up in the hands on every run, so one that is no longer held yields no
    // node and its entry is dropped.
    for (PMotilePart P : Body.HandEqp)
        if (P && P->CObj && P->CObj->FunctionID == UID) {
            Node = P->CObj;
            break;
        }
    std::vector<uint8_t> W;
    if (!Node || !ReadSocketBlock(UID, PB_WeaponRec, WeaponSocket, W)) return false;
    const uint8_t Kind = W[WeaponSocket] & 0x1F, Charge = W[WeaponSocket + 1];
    // The kind keeps the strong bit, which is why the two gems compare as separate kinds with
    // limits of their own.
    const bool Charged = (Kind == GemElectric && Charge < 254) || (Kind == GemElectricStrong && Charge < 127);
    const bool Running = RunningEmitter(*Node) != nullptr;
    // Effect and charge are compared on each run, so a gem recharged or replaced in the meantime
    // starts or stops the tendrils within one pass.
    if (Charged && !Running) StartElecEffect(*Node, true);
    else if (!Charged && Running) StopElecEffect(*Node);
    return true;
}

// -- Glow, power, electricity ----------------------------------------------------------------------

bool SetItemGlow(T3DNode& Node, uint16_t Prefix, float X) {
    // The low byte is the first character: 0x342A splits into 0x2A and 0x34, that is "*" and "4".
    const char A = char(Prefix & 0xFF), B = char(Prefix >> 8);
    for (int32_t I = 0; I <= Node.LastChildIndex(); ++I) {
        const P3DNode C = Node.GetChild(I);
        if (!C || !(C->NodeFlag & NF_GlowParts)) continue;
        auto* G = dynamic_cast<TGeometry*>(C);
        // The first flagged child decides the result; later ones are not searched, even if this
        // one is no geometry or has no matching part.
        if (!G) return false;
        for (const SharedSubObject& S : G->SubObj)
            if (S && S->Material && S->Material->Name[0] == A && S->Material->Name[1] == B) {
                // Squaring makes the glow fade faster than the charge: X = 0.5 gives a scale of
                // 0.25.
                S->EmisScale = X * X;
                S->SOFlags |= SOF_GlowScaled;
                return true;
            }
        return false;
    }
    return false;
}

namespace {

void SetPower(TMotileDynamics& Body, bool On) {
    {
        // This scope ends before the equipment is recomputed and ApparelChanged is called, so
        // neither runs under the lock taken here.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        Body.Traits.Powered = On;
        Body.RaceBlnc = On ? 0.9f : 0.5f;
    }
    ApplyCharacterEquipment(Body);
    if (ApparelChanged) ApparelChanged(Body);
}

}  // namespace

void PowerUp(TMotileDynamics& Body) { SetPower(Body, true); }
void PowerDown(TMotileDynamics& Body) { SetPower(Body, false); }

bool ElecEffectRunning(const T3DNode& Weapon) { return RunningEmitter(Weapon) != nullptr; }

void StartElecEffect(T3DNode& Weapon, bool HitHandling) {
    // The handlers are set before the test for a running effect, so a weapon that already crackles
    // still gets them.
    if (HitHandling)
        if (TMotilePart* P = PartOf(Weapon)) {
            P->OnLandHit = ElecHitHandler;
            P->OnDropped = StopEffectOfPart;
        }
    if (RunningEmitter(Weapon)) return;
    TScene* Scene = Weapon.Sector ? Weapon.Sector->Scene : nullptr;
    if (!Scene) return;
    std::unique_ptr<TGeometry> G = CreateElecItemEffect(*Scene);
    if (!G) return;
    if (auto* E = dynamic_cast<TTendrilEmitter*>(G->PhysObj.get())) E->ColRB = PartOf(Weapon);
    G->LclMat = IdentityMat4x3;
    G->LclMat[3] = ElecEffectOrigin;
    P3DNode Added = nullptr;
    {
        // The weapon's children are read by the simulation thread as it steps the weapon.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        // The weapon takes over the geometry and G is empty afterwards, hence the separate pointer
        // for the steps that follow.
        Added = Weapon.AddChild(std::move(G));
        Added->Updatematrices();
    }
    if (Weapon.NodeFlag & NF_InScene) {
        const P3DNode List[] = {Added};
        Scene->AppendContent(List);
    }
}

void StopElecEffect(T3DNode& Weapon) {
    if (TTendrilEmitter* E = RunningEmitter(Weapon)) {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        // The emitter is not deleted here: it stops spawning and is marked for removal once empty,
        // so tendrils already in the air can finish. From then on RunningEmitter no longer finds
        // it.
        E->RandSpawn = false;
        E->State = TES_RemoveWhenEmpty;
    }
    // The handlers are cleared even when no emitter was running, so the weapon stops shocking in
    // either case.
    if (TMotilePart* P = PartOf(Weapon)) {
        P->OnLandHit = nullptr;
        P->OnDropped = nullptr;
    }
}

void ElecHitHandler(PMotilePart Weapon, PMotileDynamics Victim) {
    if (!Weapon || !Victim || !Weapon->CObj || !Victim->CObj) return;
    const TA3f From = Weapon->CObj->WrlMat[3], To = Victim->CObj->WrlMat[3];
    TA3f Dir = {To[0] - From[0], To[1] - From[1], To[2] - From[2]};
    const float L = std::sqrt(Dir[0] * Dir[0] + Dir[1] * Dir[1] + Dir[2] * Dir[2]);
    // When both nodes share one position the length is zero and Dir stays the zero vector,
    // avoiding a division by zero.
    if (L > 0) Dir = {Dir[0] / L, Dir[1] / L, Dir[2] / L};
    ReceiveShock(*Victim, Dir, 1);
    // The hit lands where the weapon is, kept in the victim's frame (the victim moves on).
    TElecHit H;
    H.Victim = Victim->CObj;
    H.Weapon = Weapon->CObj;
    const TA4x3f& V = Victim->CObj->WrlMat;
    const TA3f D = {From[0] - V[3][0], From[1] - V[3][1], From[2] - V[3][2]};
    // Dotting the offset with the victim's three axes undoes its rotation, which holds for unit
    // axes at right angles. With the X axis along world (0, 0, 1), an offset of (0, 0, 5) becomes
    // 5 along the victim's X.
    for (int I = 0; I < 3; ++I) H.Point[size_t(I)] = D[0] * V[size_t(I)][0] + D[1] * V[size_t(I)][1] + D[2] * V[size_t(I)][2];
    TElecHits& Q = ElecHits();
    std::scoped_lock Lock(Q.Lock);
    // The shock has already been dealt, so a hit beyond the limit loses just its charge use and
    // its burst.
    if (Q.List.size() >= MaxPendingHits) return;
    Q.List.push_back(H);
    Q.Count.store(int32_t(Q.List.size()));
}

int32_t PendingElecHits() { return ElecHits().Count.load(); }

void DrainElecHits() {
    TElecHits& Q = ElecHits();
    if (Q.Count.load() == 0) return;
    std::unique_lock<TCriticalSection> Hold;
    // The node lock is taken before the list's lock. ElecHitHandler follows the same order when it
    // runs under the node lock; reversing it here could deadlock the two threads.
    if (!TryNodeLock(Hold)) return;
    std::vector<TElecHit> Hits;
    {
        std::scoped_lock Lock(Q.Lock);
        // Swapping the list out keeps its lock short, so new hits can be recorded while these are
        // worked through.
        Hits.swap(Q.List);
        Q.Count.store(0);
    }
    for (const TElecHit& H : Hits) {
        const uint32_t UID = H.Weapon->FunctionID;
        std::vector<uint8_t> W;
        // The block is read again for each hit, so several hits by one weapon add up: 0, 10, 20.
        if (UID != 0 && ReadSocketBlock(UID, PB_WeaponRec, WeaponSocket, W)) {
            const int Step = (W[WeaponSocket] & SocketStrong) ? ElecHitChargeStrong : ElecHitCharge;
            const int Charge = W[WeaponSocket + 1];
            // The gem is emptied as soon as the next hit would not fit. An ordinary one at 224
            // goes to 234, but at 235 the test is 245 < 245 and it is set to 255. The strong step
            // fails even at 0 (128 < 127), so one hit empties that gem.
            if (Charge + Step < 255 - Step) {
                WriteCharge(UID, PB_WeaponRec, WeaponSocket, W, Charge + Step);
            } else {
                WriteCharge(UID, PB_WeaponRec, WeaponSocket, W, 255);
                StopElecEffect(*H.Weapon);
            }
        } else {
            StopElecEffect(*H.Weapon);
        }
        TScene* Scene = H.Victim->Sector ? H.Victim->Sector->Scene : nullptr;
        // The charge is already used at this point; a victim outside a scene merely shows no
        // burst.
        if (!Scene) continue;
        std::unique_ptr<TGeometry> G = CreateElecHitEffect(*Scene);
        if (!G) continue;
        G->LclMat = IdentityMat4x3;
        G->LclMat[3] = H.Point;
        P3DNode Added = nullptr;
        {
            std::scoped_lock Lock(SimLocks().SimNodeLock);
            Added = H.Victim->AddChild(std::move(G));
            Added->Updatematrices();
        }
        if (H.Victim->NodeFlag & NF_InScene) {
            const P3DNode List[] = {Added};
            Scene->AppendContent(List);
        }
    }
}

void InitialiseItemAbilities() {
    ItemAbilityRunner.store(&ProcessItemAbilities);
    // The token's address identifies this action, so that FinaliseItemAbilities can remove it
    // again.
    QueuePersistentAction(DeferredCalls, DrainAction, &DrainToken);
}

void FinaliseItemAbilities() {
    // A runner installed by someone else in the meantime is left in place.
    if (ItemAbilityRunner.load() == &ProcessItemAbilities) ItemAbilityRunner.store(nullptr);
    RemovePersistentActions(DeferredCalls, &DrainToken);
    std::scoped_lock Lock(ElecHits().Lock);
    ElecHits().List.clear();
    ElecHits().Count.store(0);
}
