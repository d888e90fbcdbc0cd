/*
 * Keeps one shared record of atomics through which the character code reaches the procedures,
 * flags and input bits the game provides. Work bound for the main thread is queued on
 * DeferredCalls with the body as its data, and the queued call looks its procedure up again when
 * it runs. The player's body pointer lives in MotileBodyState(), so resetting and forgetting a
 * body must touch both places.
 */
#include "characters/body/QV_FrontEnd.h"

#include "characters/body/QV_MotileBody.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"

#include <mutex>

namespace {

TFrontEndServices Services;

// The bookkeeping on the main thread; the body is alive (a body going takes its queued calls with
// it).
bool RunDeathBookkeeping(void* Data) {
    // Loaded once into P, so the test and the call see the same pointer; a procedure cleared after
    // queueing is skipped.
    if (TBodyProc P = Services.DeathBookkeepingProc.load()) P(*static_cast<TMotileDynamics*>(Data));
    return false;
}

// The GUI's hook on the main thread, where the GUI lives.
bool RunPitDeath(void* Data) {
    if (TBodyProc P = Services.PitDeathHook.load()) P(*static_cast<TMotileDynamics*>(Data));
    return false;
}

}  // namespace

const char* PlayerKeyName(int32_t Row) { return Row >= 0 && Row < KeyBindingCount ? KeyActionNames[Row] : ""; }

TFrontEndServices& FrontEndServices() { return Services; }

// A struct of atomics cannot be assigned whole, so a field added to TFrontEndServices needs its
// own line here.
void ResetFrontEndServices() {
    TFrontEndServices& S = Services;
    MotileBodyState().PlayerBody = nullptr;
    S.LastingWounds = true;
    S.DeathBookkeeping = true;
    S.DeathBookkeepingProc = nullptr;
    S.PitDeathHook = nullptr;
    S.HeartbeatProc = nullptr;
    S.ProjectProc = nullptr;
    S.Spectated = nullptr;
    S.InputKeys = 0;
    S.CamDragActive = false;
    S.CamFollow = false;
    S.AIIdleOnly = false;
    S.HeartbeatTime = 0;
    S.HeartbeatStarted = false;
}

TMotileDynamics* PlayerBody() { return MotileBodyState().PlayerBody.load(); }

bool IsPlayerBody(const TMotileDynamics& Body) { return MotileBodyState().PlayerBody.load() == &Body; }

void SetPlayerBody(TMotileDynamics* Body) { MotileBodyState().PlayerBody = Body; }

void ForgetPlayerBody(const TMotileDynamics& Body) {
    TMotileDynamics* Was = const_cast<TMotileDynamics*>(&Body);
    // Clears the pointer only if it still names this body, in one step, so another player set
    // meanwhile survives. A failed exchange overwrites its expected value, hence the local copies.
    MotileBodyState().PlayerBody.compare_exchange_strong(Was, nullptr);
    const TMotileDynamics* Seen = &Body;
    Services.Spectated.compare_exchange_strong(Seen, nullptr);
}

void SetGameModeFlags(bool Wounds, bool Bookkeeping) {
    Services.LastingWounds = Wounds;
    Services.DeathBookkeeping = Bookkeeping;
}

bool LastingWounds() { return Services.LastingWounds.load(); }

void QueueDeathBookkeeping(TMotileDynamics& Body) {
    // The mode flag is tested only here, not when the queued call runs.
    if (!Services.DeathBookkeeping.load() || !Services.DeathBookkeepingProc.load()) return;
    QueuePersistentAction(DeferredCalls, RunDeathBookkeeping, &Body);
}

void RunPitDeathHook(TMotileDynamics& Body) {
    if (Services.PitDeathHook.load()) QueuePersistentAction(DeferredCalls, RunPitDeath, &Body);
}

bool StartHeartbeat(uint32_t Now) {
    // Compared as a signed difference: the millisecond clock may wrap.
    if (Services.HeartbeatStarted.load() && int32_t(Now - Services.HeartbeatTime.load()) < 0) return false;
    Services.HeartbeatStarted = true;
    Services.HeartbeatTime = Now + HeartbeatInterval;
    if (auto P = Services.HeartbeatProc.load()) P();
    return true;
}

bool GetPlayerScreenPos(TA2f& Pixel) {
    const TMotileDynamics* Who = Services.Spectated.load();
    if (!Who) Who = MotileBodyState().PlayerBody.load();
    auto Project = Services.ProjectProc.load();
    if (!Who || !Project) return false;
    TA3f P;
    {
        // The simulation thread places a body it takes in (or back) under the node lock.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        // Only the copy is made under the lock; the lift and the projection work on P after it is
        // released.
        P = Who->VisCharPos;
    }
    P[1] += PlayerScreenLift;
    return Project(P, Pixel);
}
