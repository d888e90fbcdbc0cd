// Game rules: operative objects, the spawn record, golems and altars (see the header).
#include "game/data/world/QV_GameRules.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <vector>

#include "characters/ai/QV_CharacterRooms.h"
#include "characters/ai/QV_MotileAI.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/body/QV_AnimSets.h"
#include "characters/body/QV_CharacterRecord.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/combat/QV_MotileEquip.h"
#include "core/maths/LM_Math.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/story/QV_SpawnRecord.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

// Decides what operative items do, wakes golems near altars, and returns a knocked-out player to
// the recorded altar. RecordSpawnPoint updates the spawn record on the main thread and queues a
// wake-up, which RunGolemWakes carries out on the simulation thread. In the time-elapse step
// RespawnOnElapse calls ReturnPlayerToSpawn, which sends nearby golems to their stations before it
// moves the player. Eye glow travels the opposite way, from SetGolemGlow to RunGlows in the main
// thread's deferred calls. Each queue pairs a locked list with an atomic flag, so that a burst of
// requests shares one queued action.
std::atomic<TOperativeHook> TheOperativeHook{nullptr};


// Golem wake-ups asked for on the main thread, run by the simulation thread's timer queue. The
// sectors they name belong to the scene being simulated: a simulation that ends drops them.
struct TGolemWake {
    TA3f Point{};
    TSector* Sector = nullptr;   // borrowed
};
struct TWakeQueue {
    std::mutex Lock;
    std::vector<TGolemWake> Pending;
    std::atomic<bool> Queued{false};   // the timer queue holds the action
    // Needs no atomic, unlike the glow queue's flag: only RecordSpawnPoint uses it, on the main
    // thread.
    bool HookJoined = false;
};
TWakeQueue& Wakes() {
    static TWakeQueue Q;
    return Q;
}
// Only its address matters: it identifies the wake action when RemoveGameRuleServices takes it off
// the timer queue.
int WakeToken;   // the timer queue's data of the wake action

bool RunGolemWakes(void*) {
    // Cleared before the list is taken. A request arriving after the swap then queues a new
    // action; clearing later could leave that request in the list with nothing due to run it. The
    // worst case this way is a run over an empty list.
    Wakes().Queued = false;
    std::vector<TGolemWake> Now;
    {
        std::scoped_lock L(Wakes().Lock);
        // Swapping the list out lets the golems be woken without holding the lock, so
        // RecordSpawnPoint is not kept waiting.
        Now.swap(Wakes().Pending);
    }
    // The count rises by one for each request that woke something, not for each golem: three
    // golems woken by one altar add 1.
    for (const TGolemWake& W : Now)
        if (ForEachGolemNear(W.Point, W.Sector, WakeIfDisabled, AltarWakeRadius) > 0) {
            UpdateSpawnRecord([](TSpawnRecord& R) { ++R.WokenGolems; });
        }
    return false;
}

void DropGolemWakes(const TScene&) {
    std::scoped_lock L(Wakes().Lock);
    Wakes().Pending.clear();
}

// The eyes' glow is the drawing's (a part's emission scale, which the main thread's renderer
// reads): the simulation thread's wake-ups leave it to the main thread's deferred calls. A body
// whose behaviour goes takes its pending change with it.
struct TGlowQueue {
    std::mutex Lock;
    std::vector<std::pair<TMotileDynamics*, bool>> Pending;   // borrowed bodies
    std::atomic<bool> Queued{false};
    std::atomic<bool> HookJoined{false};
};
TGlowQueue& Glows() {
    static TGlowQueue Q;
    return Q;
}
int GlowToken;

bool RunGlows(void*) {
    TGlowQueue& Q = Glows();
    Q.Queued = false;
    std::vector<std::pair<TMotileDynamics*, bool>> Now;
    {
        std::scoped_lock L(Q.Lock);
        Now.swap(Q.Pending);
    }
    // Changes are applied in the order they were asked for, so a body lit and then darkened before
    // this runs ends up dark.
    for (const auto& [B, On] : Now)
        if (B->CObj) SetItemGlow(*B->CObj, GolemEyeGlowPrefix, On ? 1.0f : 0.0f);
    return false;
}

void DropGlowsOf(const TMotileBehaviour& Going) {
    TGlowQueue& Q = Glows();
    std::scoped_lock L(Q.Lock);
    std::erase_if(Q.Pending, [&](const auto& E) { return E.first == Going.Owner; });
}

void SetGolemGlow(TMotileDynamics& Body, bool On) {
    TGlowQueue& Q = Glows();
    // The exchange lets exactly one caller add the hook, even if two threads get here together.
    if (!Q.HookJoined.exchange(true)) BehaviourEndHooks().Add(DropGlowsOf, 0);
    {
        std::scoped_lock L(Q.Lock);
        Q.Pending.emplace_back(&Body, On);
    }
    if (!Q.Queued.exchange(true)) QueuePersistentAction(DeferredCalls, RunGlows, &GlowToken);
}

bool IsGolemBody(const TMotileDynamics& B) { return B.Golem || (B.CharDesc && (B.CharDesc->Profession & PRF_Golem)); }

// The weapons a body holds apart from its bare hands.
template <class F>
void ForEachWeapon(TMotileDynamics& B, F&& Do) {
    // The clamp keeps a bad weapon count from indexing past the two slots. A slot can hold one of
    // the body's own hands, which is not a weapon to be rescaled here.
    for (int32_t I = 0; I < std::clamp(B.Weapons, 0, 2); ++I)
        if (PMotilePart W = B.WeaponA[size_t(I)]; W && W != B.Hand[0] && W != B.Hand[1]) Do(*W);
}

// A prefix test on seven letters, so a longer name such as GolemAltar2 after the marker also
// matches. The cast to unsigned char keeps tolower defined for bytes above 127.
bool ZoneNamedAltar(const CStr& Name) {
    static constexpr char Want[] = "golemal";
    // The first byte is the trigger-zone marker.
    for (size_t I = 0; I < 7; ++I)
        if (std::tolower(static_cast<unsigned char>(Name[I + 1])) != Want[I]) return false;
    return true;
}

// Installed by the main thread, read by the simulation thread's time-elapse step.
std::atomic<TMotileDynamics* (*)()> PlayerFinder{nullptr};
std::atomic<TScene* (*)()> SceneFinder{nullptr};

void RespawnOnElapse() {
    // Each finder is loaded once into a local, so RemoveGameRuleServices clearing it on another
    // thread cannot turn it null between the test and the call.
    const auto FindP = PlayerFinder.load();
    const auto FindS = SceneFinder.load();
    TMotileDynamics* P = FindP ? FindP() : nullptr;
    TScene* S = FindS ? FindS() : nullptr;
    if (P && S) ReturnPlayerToSpawn(*S, *P, RandomF());
}

void WakeService(TMotileDynamics& Body) {
    if (auto* AI = dynamic_cast<TMotileAI*>(Body.Behaviour.get())) ActivateDormantAI(*AI);
}

void GlowService(TMotileDynamics& Body, int32_t, bool On) { SetGolemGlow(Body, On); }

}  // namespace

// -- Operative objects ------------------------------------------------------------------------------

void SetOperativeHook(TOperativeHook Hook) { TheOperativeHook.store(Hook); }
TOperativeHook OperativeHook() { return TheOperativeHook.load(); }

void InvokeOperativeCallback(uint32_t UID, const TCOperative& Op) {
    const TOperativeHook Hook = OperativeHook();
    if (Op.OpMode != OpModePortal || !Hook) return;
    // An object without a link block has no destination, and the hook is then not called.
    TCLink Link{};
    if (GetObjRecord(UID, PB_Link, Link)) Hook(Link.LinkName);
}

int32_t GetOperativeAction(uint32_t UID, uint32_t ItemState) {
    TCOperative Op{};
    if (!GetObjRecord(UID, PB_OperativeRec, Op)) return OA_Open;
    switch (Op.OpKind) {
        // The hook call does not change the answer: a portal of this kind still reports OA_Open to
        // its caller.
        case OpKindContainer: InvokeOperativeCallback(UID, Op); return OA_Open;
        case OpKindCompass:
        case OpKindPassive7:
        case OpKindPassive8: return OA_Open;
        default: break;
    }
    // Only bits 16 to 23 count: a state of 0x00010000 is spent, while 0x0000FFFF is not.
    const bool Spent = ((ItemState >> 16) & 0xFF) != 0;
    return Op.OpMode == OpModeDepleting && Spent ? OA_Spent : OA_Use;
}

// -- Golems -----------------------------------------------------------------------------------------

int32_t ForEachGolemNear(const TA3f& P, TSector* Sector, const std::function<bool(TMotileAI&)>& Callback, float Radius) {
    TCharacterRooms* Rooms = SectorRooms(Sector);
    if (!Rooms || !Callback) return 0;
    const TA2i Ext = Sector->GridExt;
    // The grid is centred on the origin with cells 600 wide. On a grid 10 cells wide, x = -650
    // gives floor(-1.08) = -2, plus 5, so column 3; plain truncation would give -1 and the wrong
    // column, 4.
    const int32_t CX = int32_t(std::floor(P[0] / 600)) + Ext[0] / 2, CZ = int32_t(std::floor(P[2] / 600)) + Ext[1] / 2;
    const int32_t Cell = CX + CZ * Ext[0];
    if (Cell < 0 || Cell >= Ext[0] * Ext[1]) return 0;
    // Room numbers in the cell table start at 1, so a cell without a room becomes -1 and is
    // rejected below.
    const int32_t Room = Rooms->RoomOfCell(Cell) - 1;
    if (Room < 0 || Room >= Rooms->Rooms()) return 0;
    const float R2 = Radius * Radius;
    int32_t Count = 0;
    const auto Scan = [&](int32_t R) {
        if (R < 0 || R >= Rooms->Rooms()) return;
        for (TMotileDynamics* B = Rooms->FirstChar(R); B; B = B->RoomNxt) {
            // Height is ignored, so a golem on a ledge above P counts as near. The distance test
            // is strict: one exactly at Radius is left out.
            const float DX = B->CharPos[0] - P[0], DZ = B->CharPos[2] - P[2];
            if (DX * DX + DZ * DZ >= R2 || !IsGolemBody(*B)) continue;
            auto* AI = dynamic_cast<TMotileAI*>(B->Behaviour.get());
            // Golems whose callback declines are not counted, so callers can read 0 as nothing
            // having changed.
            if (AI && Callback(*AI)) ++Count;
        }
    };
    Scan(Room);
    // Goes one connection deep. A golem two rooms away is not reached, even when it stands within
    // Radius.
    for (int32_t C = 0; C < Rooms->RoomConnections(Room); ++C) {
        const TA2i Cells = Rooms->ConnectionCells(Room, C);
        Scan(Rooms->RoomOfCell(Cells[1]) - 1);
    }
    return Count;
}

void DeactivateGolem(TMotileAI& AI) {
    TMotileDynamics& B = *AI.Owner;
    AI.Disabled = true;
    B.Immobile = true;
    B.IdleState = 2;
    B.MStatus = 0;
    AI.BehaveFW = &TMotileAI::BF_Golem_Idle;
    // Comes before the early return, so the eyes go dark even when the golem is already heavy.
    SetGolemGlow(B, false);
    // The flag makes the weight change happen once. The weapon factor below is relative, so a
    // second pass would shrink it again, to 0.0004.
    if (B.StatusEx & SX_GolemHeavy) return;
    // Powered down: too heavy to push about.
    B.StatusEx |= SX_GolemHeavy;
    // IMass is an inverse mass, so 0.05 makes each part twenty times heavier. It is worked out
    // from OrgMass and does not build up.
    for (PMotilePart P : B.Part)
        if (P) P->IMass = P->OrgMass * 0.05f;
    // Weapons are scaled from their present value, and ActivateDormantAI undoes it with 50: 0.5
    // becomes 0.01 and then 0.5 again. The two factors must stay reciprocal.
    ForEachWeapon(B, [](TMotilePart& W) { W.IMass *= 0.02f; });
}

void ActivateDormantAI(TMotileAI& AI) {
    TMotileDynamics& B = *AI.Owner;
    AI.Disabled = false;
    B.Immobile = false;
    B.IdleState = 0;
    B.Wake(GolemWakeCount);
    // The place of waking becomes the new station, so a later ResetGolemToStation brings the golem
    // here and not to an earlier post.
    AI.StationPos = B.CharPos;
    AI.StationDir = HeadingOfVec3(B.CharMat[2]);
    if (B.CObj) ResumeNodePhysics(*B.CObj);
    SetGolemGlow(B, true);
    // A golem can be disabled without ever having been made heavy. Without this test its weapons
    // would become fifty times too light.
    if (!(B.StatusEx & SX_GolemHeavy)) return;
    B.StatusEx &= ~SX_GolemHeavy;
    for (PMotilePart P : B.Part)
        if (P) P->IMass = P->OrgMass;
    ForEachWeapon(B, [](TMotilePart& W) { W.IMass *= 50; });
}

bool WakeIfDisabled(TMotileAI& AI) {
    if (!AI.Disabled) return false;
    ActivateDormantAI(AI);
    return true;
}

bool ResetGolemToStation(TMotileAI& AI) {
    TMotileDynamics& B = *AI.Owner;
    // A golem already powered down reports false, which keeps it out of the count
    // ReturnPlayerToSpawn relies on.
    if ((B.MStatus & MS_Dying) || AI.Disabled) return false;
    // An x of exactly 0 stands for a station not yet set.
    if (AI.StationPos[0] == 0) {
        AI.StationPos = B.CharPos;
        AI.StationDir = HeadingOfVec3(B.CharMat[2]);
    }
    B.Balance = B.CBalance = B.Stability = 1;
    B.MStatus = 0;
    // Set before the teleport, which takes both the pose and the weapon grip from the current
    // sequence.
    B.CSeq = SEQ_GolemIdle;
    TeleportBody(B, AI.StationPos, AI.StationDir);
    // TeleportBody does not update the room lists itself, so this has to follow the move.
    AI.UpdateRoom();
    DeactivateGolem(AI);
    return true;
}

void TeleportBody(TMotileDynamics& B, const TA3f& Point, float Yaw) {
    B.Anim.Moving = B.Anim.LockMove = false;
    B.Stepping = false;
    B.Motor.MovSpd = B.Motor.RunLean = 0;
    B.PoseBlendKey = -1;
    B.Anim.AnimTime = B.Anim.AnimProg = 0;
    B.Anim.AnimDelay = 0;
    B.BlnSeq = -1;
    if (B.Parrying) StopParry(B);
    // Ends any swing in progress, so a weapon does not arrive at the new place still marked as
    // striking.
    ForEachWeapon(B, [](TMotilePart& W) { W.PCFlags &= ~uint32_t(PCF_Striking); });
    B.ChangeSeq = B.CSeq;
    TA3x3f R;
    PitchYawToMat3x3(R, 0, Yaw);
    TA4x3f M = IdentityMat4x3;
    for (size_t I = 0; I < 3; ++I) M[I] = R[I];
    // The height comes from the body and Point's own y is ignored, so callers need only get x and
    // z right.
    M[3] = {Point[0], B.CharHgt, Point[2]};
    // The pose of the current sequence at time 0, put at rest at the new place.
    if (!PlaceMotileBody(B, M)) return;
    ResetEquipTransforms(B);
    SetWeaponGrip(B, WeaponGripFor(B.CSeq));
    B.Wake(TeleportWakeCount);
}

// -- Altars -----------------------------------------------------------------------------------------

void RecordSpawnPoint(const TA3f& Point, TSector* Sector, uint32_t Key, const std::function<bool(uint32_t UID)>& PlayerHasItem) {
    {
        // The holder's test runs outside the record's lock (it reads the player's items).
        const TSpawnRecord R = SpawnRecord();
        // With key 5 recorded, an altar with key 7 replaces the record only if the player carries
        // item 5; otherwise the old spawn point stands. The copy stays valid for this decision
        // because the simulation thread changes only the wake count.
        if (!R.Recorded || Key == R.KeyItem || (PlayerHasItem && PlayerHasItem(R.KeyItem)))
            UpdateSpawnRecord([&](TSpawnRecord& S) {
                // Only these three fields are written, so WokenGolems carries on across altars.
                S.Recorded = true;
                S.KeyItem = Key;
                S.Pos = Point;
            });
    }
    TWakeQueue& Q = Wakes();
    if (!Q.HookJoined) {
        Q.HookJoined = true;
        SimulationEndHooks().Add(DropGolemWakes, 0);
    }
    {
        std::scoped_lock L(Q.Lock);
        Q.Pending.push_back({Point, Sector});
    }
    // One queued action runs every wake asked for since the last pass.
    if (!Q.Queued.exchange(true)) QueuePersistentAction(SimTimerQueue(), RunGolemWakes, &WakeToken);
}

// Requests RunGolemWakes has already taken out are not counted, even while it is still working
// through them.
int32_t PendingGolemWakes() {
    std::scoped_lock L(Wakes().Lock);
    return int32_t(Wakes().Pending.size());
}

T3DNode* FindAltarZone(const TA3f& Point, TScene& Scene) {
    for (TSector* S : Scene.SSector) {
        if (!S) continue;
        for (P3DNode Z : S->TrgrZone) {
            if (!Z || !ZoneNamedAltar(Z->Name)) continue;
            TBoundingVol V;
            V.Cnt = Z->WCnt;
            V.BExt = Z->CBExt;
            V.Mat = Z->WrlMat;
            // A squared distance of 0.1 is about 0.32 units, which allows for a point just outside
            // the zone's box.
            if (PointBVDistSqr(Point, V) <= 0.1f) return Z;
        }
    }
    return nullptr;
}

bool ReturnPlayerToSpawn(TScene& Scene, TMotileDynamics& Player, float Random) {
    const TSpawnRecord R = SpawnRecord();
    if (!R.Recorded || !Player.CObj) return false;
    // This call does work as well as testing: the golems have been sent back even if the altar is
    // then not found and the result is false. If every golem nearby is already dormant, the player
    // stays put.
    if (ForEachGolemNear(Player.CharPos, Player.CObj->Sector, ResetGolemToStation, SpawnReturnRadius) == 0) return false;
    const T3DNode* Z = FindAltarZone(R.Pos, Scene);
    if (!Z) return false;
    // The zone's own z axis.
    const TA3f A = Z->WrlMat[2];
    // CBExt is measured from the centre, so a half depth of 150 puts the player 350 from the
    // centre and 200 past the face.
    const float Beyond = Z->CBExt[2] + 200;
    const TA3f Place = {Z->WCnt[0] + A[0] * Beyond, Z->WCnt[1] + A[1] * Beyond, Z->WCnt[2] + A[2] * Beyond};
    // The axis points from the zone to the player, so adding pi turns the player back toward it. A
    // Random of 0.5 faces it squarely, and 0 turns half a radian off.
    const float Yaw = HeadingOfVec3(A) + PiF + (Random - 0.5f);
    // Chosen before TeleportBody, which poses the player from it.
    Player.CSeq = SEQ_LyingStart;
    TeleportBody(Player, Place, Yaw);
    if (auto* C = dynamic_cast<TCombatant*>(Player.Behaviour.get())) C->UpdateRoom();
    Player.MStatus = MS_Limp;
    Player.Balance = Player.CBalance = 0.3f;
    return true;
}

void InstallGameRuleServices(TMotileDynamics* (*FindPlayer)(), TScene* (*FindScene)()) {
    PlayerFinder = FindPlayer;
    SceneFinder = FindScene;
    TMotileAIServices& S = MotileAIServices();
    S.ActivateDormantAI = WakeService;
    S.SetItemGlow = GlowService;
    S.ReturnPlayerToSpawn = RespawnOnElapse;
}

void RemoveGameRuleServices() {
    TMotileAIServices& S = MotileAIServices();
    // Each service is cleared only while it is still the one installed here, so a replacement set
    // by other code survives.
    if (S.ActivateDormantAI.load() == WakeService) S.ActivateDormantAI = nullptr;
    if (S.SetItemGlow.load() == GlowService) S.SetItemGlow = nullptr;
    if (S.ReturnPlayerToSpawn.load() == RespawnOnElapse) S.ReturnPlayerToSpawn = nullptr;
    PlayerFinder = nullptr;
    SceneFinder = nullptr;
    RemovePersistentActions(SimTimerQueue(), &WakeToken);
    // Needed once the action has been removed: with the flag left set, the next RecordSpawnPoint
    // would assume an action was waiting and queue none.
    Wakes().Queued = false;
    std::scoped_lock L(Wakes().Lock);
    Wakes().Pending.clear();
}
