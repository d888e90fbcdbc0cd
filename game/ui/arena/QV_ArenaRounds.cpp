// The round fighter made ready on the simulation thread (see QV_ArenaRounds.h).
#include "game/ui/arena/QV_ArenaRounds.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "characters/ai/QV_MotileAI.h"
#include "characters/body/QV_MotileBody.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "game/data/world/QV_GameRules.h"
#include "game/ui/arena/QV_ArenaFights.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

namespace {
// Carries two kinds of change to a fighter's body from the main thread to the simulation thread. A
// round reset sits in one slot, RoundRequest, where a newer request overwrites an older one;
// stamina requests sit in a list with one entry per body. The caller fills the shared record under
// its mutex, then queues an action whose return value says whether it stays queued: false after a
// round reset, true while stamina requests remain. Both records hold bare pointers, so a waiting
// body must be forgotten before it is destroyed.
struct TRoundResetRequest {
    std::mutex Lock;   // guards Body and Reset
    TMotileDynamics* Body = nullptr;
    TRoundReset Reset;
    std::atomic<bool> Waiting{false};
};
TRoundResetRequest RoundRequest;

// Empties the slot under the lock but applies the reset with the lock released, so the main thread
// can file another meanwhile. Waiting stays true until ApplyRoundReset has returned, so
// RoundResetPending covers the work as well as the wait.
bool RunRoundReset(void* Data) {
    auto* R = static_cast<TRoundResetRequest*>(Data);
    TMotileDynamics* Body = nullptr;
    TRoundReset Reset;
    {
        std::scoped_lock Lock(R->Lock);
        Body = R->Body;
        Reset = R->Reset;
        R->Body = nullptr;
    }
    if (Body) ApplyRoundReset(*Body, Reset);
    // A request that came in while this one ran still waits (its own action follows).
    std::scoped_lock Lock(R->Lock);
    if (!R->Body) R->Waiting = false;
    return false;
}
}   // namespace

// A larger record Height gives a lower body: 0 gives 108.3, 1 gives 97.2.
float RoundFighterHeight(float RecordHeight) { return 108.3f - 11.1f * RecordHeight; }

void QueueRoundReset(TMotileDynamics& Body, const TRoundReset& Reset) {
    {
        std::scoped_lock Lock(RoundRequest.Lock);
        RoundRequest.Body = &Body;
        RoundRequest.Reset = Reset;
        RoundRequest.Waiting = true;
    }
    // Removing the earlier action keeps replaced requests from piling up in the queue. Should a
    // running action pick up the new request first, the one queued here finds Body null and only
    // clears Waiting.
    RemovePersistentActions(SimTimerQueue(), &RoundRequest);
    QueuePersistentAction(SimTimerQueue(), RunRoundReset, &RoundRequest);
}

bool RoundResetPending() { return RoundRequest.Waiting.load(); }

void ForgetRoundReset() {
    RemovePersistentActions(SimTimerQueue(), &RoundRequest);
    std::scoped_lock Lock(RoundRequest.Lock);
    // An action that has started but not yet read the slot finds null here and leaves the body
    // alone.
    RoundRequest.Body = nullptr;
    RoundRequest.Waiting = false;
}

void ApplyRoundReset(TMotileDynamics& B, const TRoundReset& R) {
    B.Motor.Opponent = nullptr;
    B.Motor.InCombat = true;
    B.MStatus = RoundFighterStatus;
    // Wounds stay: the maximum is what the last round left.
    B.Stamina = B.MaxStamina;
    B.CharHgt = RoundFighterHeight(R.Height);
    B.CSeq = RoundFighterSequence;
    B.PoseBlendKey = -1;
    // The heading matches PlayerSpot, which also faces -z.
    TeleportBody(B, R.Spot, HeadingOfVec3({0, 0, -1}));
    if (!R.TeamMember) return;
    if (auto* AI = dynamic_cast<TMotileAI*>(B.Behaviour.get())) {
        const uint32_t Now = B.ParentSim ? B.ParentSim->SimTime.load() : 0;
        // With Now at 50000 both action times become 60000 and BehaveEnd falls at 60000 or later,
        // so the wait does not end before them.
        AI->BehaveEnd = Now + RoundWaitMs + uint32_t(RandomI(int32_t(RoundWaitMs)));
        AI->ActTime1 = AI->ActTime2 = Now + RoundWaitMs;
        AI->BehaveFW = &TMotileAI::BF_ExpectOpponent;
        AI->BehaveState = 0;
        AI->StopChar = nullptr;
        AI->CurFocus = nullptr;
    }
}

namespace {
struct TStaminaRequests {
    std::mutex Lock;   // guards Waiting
    std::vector<std::pair<TMotileDynamics*, uint16_t>> Waiting;
};
TStaminaRequests StaminaRequests;

// Keeps the requests of bodies that have not joined yet.
bool RunFightStamina(void* Data) {
    auto* R = static_cast<TStaminaRequests*>(Data);
    // The lock is held through RestoreStamina, so once ForgetFightStamina returns this action no
    // longer touches that body.
    std::scoped_lock Lock(R->Lock);
    std::erase_if(R->Waiting, [](const auto& W) {
        TMotileDynamics& B = *W.first;
        if (!(B.PCState & PS_Initialised)) return false;
        TQVCharacter Health;
        Health.Health[1] = W.second;
        RestoreStamina(B, Health);
        return true;
    });
    return !R->Waiting.empty();
}
}   // namespace

void QueueFightStamina(TMotileDynamics& Body, uint16_t HealthMax) {
    bool Queue = false;
    {
        std::scoped_lock Lock(StaminaRequests.Lock);
        auto It = std::find_if(StaminaRequests.Waiting.begin(), StaminaRequests.Waiting.end(), [&](auto& W) { return W.first == &Body; });
        // Read before the new entry goes in: a list that already has entries still has its action
        // queued. After ForgetFightStamina has emptied the list, the old action may also still be
        // queued, which is why it is removed before another is added.
        Queue = StaminaRequests.Waiting.empty();
        if (It != StaminaRequests.Waiting.end()) It->second = HealthMax;
        else StaminaRequests.Waiting.emplace_back(&Body, HealthMax);
    }
    // One action serves every waiting body; it leaves the queue once none waits.
    if (Queue) {
        RemovePersistentActions(SimTimerQueue(), &StaminaRequests);
        QueuePersistentAction(SimTimerQueue(), RunFightStamina, &StaminaRequests);
    }
}

bool FightStaminaPending(const TMotileDynamics& Body) {
    std::scoped_lock Lock(StaminaRequests.Lock);
    return std::any_of(StaminaRequests.Waiting.begin(), StaminaRequests.Waiting.end(), [&](auto& W) { return W.first == &Body; });
}

void ForgetFightStamina(const TMotileDynamics& Body) {
    std::scoped_lock Lock(StaminaRequests.Lock);
    std::erase_if(StaminaRequests.Waiting, [&](auto& W) { return W.first == &Body; });
}
