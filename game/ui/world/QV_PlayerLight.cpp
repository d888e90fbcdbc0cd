// The player's carried light and the reload (see the header).
#include "game/ui/world/QV_PlayerLight.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/combat/QV_MotileImpact.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/world/QV_PlayerCarry.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/effects/LM_Blood.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr uint32_t RemoveDetach = 1;              // TScene::RemoveNode mode: out of the scene, freed later

struct TLightState {
    bool Wanted = false;
    bool ReloadWaits = false;   // the light is made on the next frame
};
TLightState LightState;

// A request for the simulation thread to change the player's body: the body, and what to do to it.
// Owned here, so a queue that refused the action loses nothing; the next frame queues it again.
struct TBodyRequest {
    std::atomic<TMotileDynamics*> Body{nullptr};
    void (*Run)(TMotileDynamics&) = nullptr;
};
// The reload's second half on the simulation thread: the body's brain in the sector it came back
// into, in no room yet (its step finds the room), and on its simulation's list of characters.
void RehomeBodyNow(TMotileDynamics& B);
TBodyRequest Request{.Run = ResetBodyAfterReload};
TBodyRequest ReviveRequest{.Run = ReviveBodyNow};
TBodyRequest RehomeRequest{.Run = RehomeBodyNow};
// The sector the body came back into, for the rehoming (the main thread writes it before queuing).
std::atomic<TSector*> RehomeSector{nullptr};
// Whether the revived body's current hand set is empty: read from the record on the main thread as
// the revival is asked for (the simulation thread does not read the record).
std::atomic<bool> ReviveHandsEmpty{false};

bool RunBodyRequest(void* Data) {
    auto* R = static_cast<TBodyRequest*>(Data);
    if (TMotileDynamics* B = R->Body.exchange(nullptr)) R->Run(*B);
    return false;
}

// The body's room list links and room let go of without being followed: they may name bodies of a
// level that went.
void LeaveReloadedRooms(TMotileDynamics& B) {
    B.RoomNxt = B.RoomPrv = nullptr;
    if (B.Behaviour) B.Behaviour->CRoom = -1;
}

void QueueRequest(TBodyRequest& R) {
    // At most one entry: an earlier one (kept by a queue that was full, or not yet run) goes first.
    RemovePersistentActions(SimTimerQueue(), &R);
    QueuePersistentAction(SimTimerQueue(), RunBodyRequest, &R);
}

}  // namespace

// -- The decision ----------------------------------------------------------------------------------

TItemLightQuery DatabaseLightQuery() {
    TItemLightQuery Q;
    Q.ApparelAbility = [](uint32_t UID) -> int32_t {
        TCApparel A{};
        return UID != 0 && GetObjRecord(UID, PB_ApparelRec, A) ? int32_t(A.Ability) : -1;
    };
    Q.HoldsLight = [](uint32_t UID) {
        std::vector<uint8_t> Payload;
        return UID != 0 && GetObjProp(UID, PB_HeldLight, Payload);
    };
    return Q;
}

bool PlayerLightWanted(const TQVCharacter& C, const TItemLightQuery& Q) {
    bool Gives = false;
    for (const TGameItemRef& R : C.Equip)
        if (R.iUID != 0 && Q.ApparelAbility && Q.ApparelAbility(R.iUID) == 1) Gives = true;
    if (!Gives) return false;
    // HandEq is the set in the hands, whichever of the two it is: a switch exchanges the record's
    // sets (the Profession bit only says which of them the player calls the second).
    for (const TGameItemRef& R : C.HandEq)
        if (R.iUID != 0 && Q.HoldsLight && Q.HoldsLight(R.iUID)) return false;
    return true;
}

// -- The light -------------------------------------------------------------------------------------

std::unique_ptr<TLightSource> MakePlayerLight() {
    auto L = std::make_unique<TLightSource>();
    L->Name = StrToCStr("PlayerLight");
    L->Colour = PlayerLightColour;
    L->PosAxis = 3;
    L->NodeFlag |= PlayerLightNodeFlag;
    L->ObjFlag |= PlayerLightObjFlags;
    L->CastShadows = true;
    L->AttenDist = 2500;
    L->BaseMult = 0.75f;
    L->Ambient = 2.0f;
    L->ShadowSoften = 4.0f;
    L->LclMat[3] = {0, PlayerLightHeight, 0};
    L->Updatematrices();
    return L;
}

TLightSource* PlayerLight() { return PlayerControl() ? PlayerControl()->PlayerLgt : nullptr; }

bool PlayerLightEnabled() { return LightState.Wanted; }

void SetPlayerLightEnabled(bool On, TScene* Scene) {
    LightState.Wanted = On;
    TPlayerControl* C = PlayerControl();
    if (!C) return;
    if (!On) {
        if (C->PlayerLgt && Scene) Scene->RemoveNode(C->PlayerLgt, RemoveDetach);
        C->PlayerLgt = nullptr;
    } else if (!C->PlayerLgt && Scene) {
        P3DNode Node = Scene->AddChild(MakePlayerLight());
        const P3DNode Added[] = {Node};
        Scene->AppendContent(Added);
        C->PlayerLgt = static_cast<TLightSource*>(Node);
        PlayerLightValidate();
    }
}

void UpdatePlayerLight(TScene* Scene) {
    if (!PlayerBody()) return;
    SetPlayerLightEnabled(PlayerLightWanted(CurrentPlayer().Character, DatabaseLightQuery()), Scene);
}

void PlayerLightValidate() {
    TLightSource* L = PlayerLight();
    TMotileDynamics* B = PlayerBody();
    if (!L || !B || !B->CObj || !LightState.Wanted) return;
    // The body's node as this frame's validation placed it (between its last two steps).
    const TA3f P = B->CObj->WrlMat[3];
    L->LclMat[3] = {P[0], P[1] - B->CharHgt + PlayerLightHeight, P[2]};
    L->Updatematrices();
}

void PlayerLightSceneCleared() {
    if (TPlayerControl* C = PlayerControl()) C->PlayerLgt = nullptr;
}

// -- The reload ------------------------------------------------------------------------------------

void ResetBodyAfterReload(TMotileDynamics& B) {
    // The body's brain stands in the sector its node is in now (the world sector, while the reload
    // carries it). Its room links named bodies of the level that goes: they are let go of unread.
    if (B.Behaviour) {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        B.Behaviour->CurSect = B.CObj ? B.CObj->Sector : nullptr;
    }
    LeaveReloadedRooms(B);
    if ((B.MStatus & MS_Dead) == MS_Dead) {
        // A body lying limp gets its limbs back and takes up what fell from its hands.
        RestoreLimbControl(B);
        RegripDroppedWeapons(B);
    }
    B.Traits.Focus = B.Traits.MaxFocus;
    B.Motor.Opponent = nullptr;
    // The blood of the level left stays there.
    if (TWeaponBlood* Blood = ImpactServices().WeaponBlood.load())
        for (PMotilePart W : B.WeaponA)
            if (W && W->EfctHandle > 0) Blood->AddWepBlood(W->EfctHandle, -1);
    B.CBalance = 1;
    B.MStatus = 0;
    for (PMotilePart P : B.Part)
        if (P) P->Wake(256);
}

namespace {

void RehomeBodyNow(TMotileDynamics& B) {
    if (B.Behaviour) B.Behaviour->CurSect = RehomeSector.load();
    LeaveReloadedRooms(B);
    // Back on its simulation's list of characters, should the emptying have taken it off.
    RegisterSimMotile(B);
}

}  // namespace

void ReviveBodyNow(TMotileDynamics& B) { ReviveCharacterBody(B, ReviveHandsEmpty.load()); }

void RevivePlayerBody(TMotileDynamics& B) {
    const TQVCharacter& C = CurrentPlayer().Character;
    ReviveHandsEmpty = C.HandEq[0].iUID == 0 && C.HandEq[1].iUID == 0;   // the set in the hands
    ReviveRequest.Body = &B;
    QueueRequest(ReviveRequest);
}

bool PlayerReviveRequested() { return ReviveRequest.Body.load() != nullptr; }

void ReloadPlayer(TScene* Scene) {
    if (TPlayerControl* C = PlayerControl()) C->OprtvQ.clear();
    LightState.ReloadWaits = true;
    // The body, its held items and the player's effect leave the content that goes, as it goes.
    if (Scene) RequestPlayerCarry();
    if (TMotileDynamics* B = PlayerBody()) {
        Request.Body = B;
        QueueRequest(Request);
    }
}

void ReloadNextFrame(TScene* Scene) {
    // Not run yet: perhaps refused by a full queue.
    if (Request.Body.load()) QueueRequest(Request);
    if (ReviveRequest.Body.load()) QueueRequest(ReviveRequest);
    if (RehomeRequest.Body.load()) QueueRequest(RehomeRequest);
    if (!LightState.ReloadWaits || !Scene) return;
    BringPlayerEffectBack(*Scene);
    TMotileDynamics* B = PlayerBody();
    // A carried body comes back once its reset has run: until then its room links may name the
    // bodies of the level that went, and the step would follow them.
    if (B && PlayerBodyCarried() && Request.Body.load()) return;
    LightState.ReloadWaits = false;
    if (B && PlayerBodyCarried()) {
        {
            // It does not catch up on the steps it missed while it was out of the scene.
            std::unique_lock<TCriticalSection> Lock;
            if (Scene->SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*Scene->SimNodeLock);
            if (B->ParentSim) B->SimStep = B->ParentSim->CurSimStep.load();
        }
        TSector* Home = PlayerHomeSector(*Scene, *B->CObj);
        // Queued before the body joins the simulation again: the pass runs its actions before the
        // sectors take what was appended, so the brain knows its room before the body steps.
        RehomeSector = Home;
        RehomeRequest.Body = B;
        QueueRequest(RehomeRequest);
        BringPlayerBodyBack(*Scene);
    }
    if (PlayerBody() && LightState.Wanted) {
        LightState.Wanted = false;
        SetPlayerLightEnabled(true, Scene);
    }
}

bool PlayerReloadPending() { return Request.Body.load() != nullptr; }
bool PlayerRehomePending() { return RehomeRequest.Body.load() != nullptr; }

void ForgetPlayerReload() {
    for (TBodyRequest* R : {&Request, &ReviveRequest, &RehomeRequest}) {
        R->Body = nullptr;
        RemovePersistentActions(SimTimerQueue(), R);
    }
    // Nodes still carried belong to a reload whose emptying is over: the simulation let go of them.
    TakeCarriedPlayerNodes();
}
