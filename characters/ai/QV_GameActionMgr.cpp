// The game-action manager: the per-pass work on the simulation thread, the per-frame work on the
// main thread.
#include "characters/ai/QV_GameActionMgr.h"

#include "characters/ai/QV_CharacterParking.h"
#include "characters/input/QV_GameInput.h"
#include "characters/input/QV_PlayerFeed.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Thread.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// The main thread makes and frees it; a behaviour going on the simulation thread asks for it.
std::unique_ptr<TGameActionMgr> Owned;
std::atomic<TGameActionMgr*> Mgr{nullptr};

void RunSimsHook() {
    if (TGameActionMgr* M = Mgr.load()) M->OnRunSims();
}

bool ProcessAppHook() {
    if (TGameActionMgr* M = Mgr.load()) M->ProcessApp();
    return true;
}

}  // namespace

void TGameActionMgr::Initialise(TScene* NewScene) {
    Scene = NewScene;
    if (Joined) return;
    SetSimPassHooks(RunSimsHook, RunSimBehaviours);
    ApplicationHandler.Add(ProcessAppHook, HookOrder::AppGameActions);
    // A behaviour that goes takes its queued actions with it (its only entry: no order to keep).
    BehaviourEndHooks().Add(ForgetCharacterActions, 0);
    Joined = true;
}

void TGameActionMgr::Finalise() {
    if (!Joined) return;
    SetSimPassHooks(nullptr, nullptr);
    ApplicationHandler.Remove(ProcessAppHook);
    BehaviourEndHooks().Remove(ForgetCharacterActions);
    Joined = false;
}

void TGameActionMgr::OnRunSims() {
    // Otherwise the holder keeps the token and may plot again.
    if (TMotileBehaviour* Next = PathTokenNext.exchange(nullptr)) PathToken = Next;
    // The refusals of this pass are counted afresh (a waiter that went left its wait behind).
    PathTokenWait = 0;
    PollGameInput();
}

void TGameActionMgr::Queue(TGameAction Action, TMotileBehaviour& Who) {
    if (!Action) return;
    std::scoped_lock Lock(QueueMtx);
    Pending.push_back({Action, &Who});
    PendingCount.fetch_add(1);
}

void TGameActionMgr::Forget(const TMotileBehaviour& Who) {
    auto* Gone = const_cast<TMotileBehaviour*>(&Who);
    PathToken.compare_exchange_strong(Gone, nullptr);
    Gone = const_cast<TMotileBehaviour*>(&Who);
    PathTokenNext.compare_exchange_strong(Gone, nullptr);
    if (PendingCount.load() == 0) return;
    std::scoped_lock Lock(QueueMtx);
    for (TQueued& Q : Pending)
        if (Q.Who == &Who) Q.Who = nullptr;
}

size_t TGameActionMgr::Queued() const {
    std::scoped_lock Lock(QueueMtx);
    return size_t(std::count_if(Pending.begin(), Pending.end(), [](const TQueued& Q) { return Q.Who != nullptr; }));
}

void TGameActionMgr::ProcessApp() {
    const TInputSample S = SampleGameInput();
    PublishInputSample(S);
    FeedPlayerFrame(PlayerFeed(), S);
    if (PendingCount.load() == 0) return;
    // The node lock first, as the simulation thread takes it before queueing from a step.
    std::scoped_lock Lock(SimLocks().SimNodeLock, QueueMtx);
    const size_t Batch = Pending.size();
    for (size_t I = 0; I < Batch; ++I) {
        TQueued& Q = Pending[I];
        if (!Q.Who) continue;
        // An action keeps its place by returning true; a copy, since it may queue (Pending grows).
        const TQueued Run = Q;
        if (!Run.Action(*Run.Who)) Pending[I].Who = nullptr;
    }
    std::erase_if(Pending, [](const TQueued& Q) { return Q.Who == nullptr; });
    PendingCount = int32_t(Pending.size());
}

TGameActionMgr* GameActionMgr() { return Mgr.load(); }

TGameActionMgr& MakeGameActionMgr(TScene* Scene) {
    if (!Owned) {
        Owned = std::make_unique<TGameActionMgr>();
        Mgr = Owned.get();
        Owned->Initialise(Scene);
    }
    return *Owned;
}

void EndGameActionMgr() {
    if (!Owned) return;
    Owned->Finalise();
    Mgr = nullptr;
    Owned.reset();
}
