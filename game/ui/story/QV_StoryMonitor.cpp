// The story's monitor: knock-out and death, the wake sequences, the timed items and the trigger
// zones (see the header).
#include "game/ui/story/QV_StoryMonitor.h"
#include "game/ui/story/QV_StoryExperience.h"
#include "game/ui/story/QV_StoryStart.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "characters/ai/QV_MotileAI.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/program/LM_Main.h"
#include "core/threads/LM_CriticalSection.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "render/effects/LM_Bloom.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_PlayModes.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

constexpr uint32_t ProfSecondHandSet = 0x1000000;   // Profession bit 24: the second hand set is in the hands

void MonitorLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

int32_t GameNow() { return MainState().GameTime; }

// The one request the simulation thread runs: the body and the change merged so far. The action
// reads and clears it under its own lock; the main thread fills it under the same lock.
struct TBodyChangeRequest {
    std::mutex Lock;   // guards Body and Change
    TMotileDynamics* Body = nullptr;
    TStoryBodyChange Change;
    std::atomic<bool> Waiting{false};
};
TBodyChangeRequest ChangeRequest;

bool RunBodyChange(void* Data) {
    auto* R = static_cast<TBodyChangeRequest*>(Data);
    TMotileDynamics* Body = nullptr;
    TStoryBodyChange Change;
    {
        std::scoped_lock Lock(R->Lock);
        Body = R->Body;
        Change = R->Change;
        R->Body = nullptr;
        R->Change = {};
    }
    if (Body) ApplyBodyChange(*Body, Change);
    R->Waiting = false;
    return false;
}

// The player body's down status and maximum, as the simulation thread last left them. The thread
// writes them as it steps, under the scene's node lock; a frame that finds the lock taken does not
// wait for the step to end (every frame would), it reads nothing (false) and the next frame looks.
struct TBodyStatus {
    uint32_t MStatus = 0;
    float MaxStamina = 1;
};
bool ReadStatus(const TMotileDynamics& B, TBodyStatus& Out) {
    TScene* Scene = GameScene();
    std::unique_lock<TCriticalSection> Lock;
    if (Scene && Scene->SimNodeLock) {
        Lock = std::unique_lock(*Scene->SimNodeLock, std::try_to_lock);
        if (!Lock.owns_lock()) return false;
    }
    Out = {B.MStatus, B.MaxStamina};
    return true;
}

bool FrontEndPlaying() {
    const TStoryScreens& S = StoryScreens();
    return !S.State || S.State() == StoryStatePlaying;
}

void SetFrontEndState(int32_t State) {
    if (StoryScreens().SetState) StoryScreens().SetState(State);
}

bool StartStoryTransition(std::function<void()> Change, bool FadeMusic, bool Slow) {
    if (StoryScreens().StartTransition) return StoryScreens().StartTransition(std::move(Change), FadeMusic, Slow);
    Change();
    return true;
}

bool HandsEmpty() {
    const TQVCharacter& C = CurrentPlayer().Character;
    const THandEquipSet& Hands = (C.Profession & ProfSecondHandSet) ? C.HandEq2 : C.HandEq;
    return Hands[0].iUID == 0 && Hands[1].iUID == 0;
}

void PlayPortalSound() {
    TSoundBufferRef Sound = HoldSoundBuffer(PortalSoundName);
    if (Sound) AudioEnvState().MainAudioEnv.load()->PlaySound(Sound, {0, 0, 0}, 0.25f, 1.0f, SS_ListenerRel);
}

// The player's world position: its node's place as this frame's validation left it.
bool PlayerPlace(TA3f& P, const TSector*& Sector) {
    TMotileDynamics* B = PlayerBody();
    if (!B || !B->CObj) return false;
    P = B->CObj->WrlMat[3];
    Sector = B->CObj->Sector;
    return true;
}

// The zone the player stands in: the zones of its node's sector first, then those of the scene's
// other sectors (a grid level's rooms are sectors of their own, and the body's node and a zone
// need not have been put into the same one).
T3DNode* CurrentZone() {
    TA3f P{};
    const TSector* Sector = nullptr;
    if (!PlayerPlace(P, Sector)) return nullptr;
    if (Sector)
        if (T3DNode* Z = ZoneAt(*Sector, P)) return Z;
    if (TScene* Scene = GameScene())
        for (const TSector* S : Scene->SSector)
            if (S && S != Sector)
                if (T3DNode* Z = ZoneAt(*S, P)) return Z;
    return nullptr;
}

void StepZones() {
    TStoryState& S = StoryState();
    T3DNode* Zone = CurrentZone();
    if (!S.Zones.Enter(Zone)) return;
    const TZoneRule Rule = ClassifyZone(Zone->Name);
    if (Rule.Action == TZoneAction::Checkpoint) {
        if (CheckPointsSetting()) {
            MonitorLog("Story: checkpoint zone entered.");
            EnsureCheckpoint(GameSceneSave());
        }
    } else if (FrontEndPlaying()) {
        UsePortal(*Zone);
    }
}

void StepTimedItems() {
    TStoryState& S = StoryState();
    const int64_t Second = int64_t(GameNow()) / 1000;
    if (S.TimedSecond < 0) S.TimedSecond = Second;   // the first frame counts from here
    if (Second == S.TimedSecond) return;
    S.TimedSecond = Second;
    ProcessTimedItems(GameScene(), CurrentPlayer().Character);
}

}  // namespace

// -- State and hooks -------------------------------------------------------------------------------

TStoryScreens& StoryScreens() {
    static TStoryScreens S;
    return S;
}

TStoryState& StoryState() {
    static TStoryState S;
    return S;
}

void ResetStoryState() {
    ForgetBodyChange();
    StoryState() = TStoryState{};
}

std::function<void(const std::string&)>& StorySceneEntered() {
    static std::function<void(const std::string&)> Hook;
    return Hook;
}

// -- Body changes ----------------------------------------------------------------------------------

bool TStoryBodyChange::Any() const {
    return Revive || SetStatus || SetStatusEx || SetBalance || SetCBalance || SetSpeed || Sequence >= 0 || RecomputeWeapons ||
           SetSkills;
}

void TStoryBodyChange::Merge(const TStoryBodyChange& L) {
    if (L.Revive) {
        Revive = true;
        HandsEmpty = L.HandsEmpty;
    }
    if (L.SetStatus) {
        SetStatus = true;
        MStatus = L.MStatus;
    }
    if (L.SetStatusEx) {
        SetStatusEx = true;
        StatusEx = L.StatusEx;
    }
    if (L.SetBalance) {
        SetBalance = true;
        Balance = L.Balance;
    }
    if (L.SetCBalance) {
        SetCBalance = true;
        CBalance = L.CBalance;
    }
    if (L.SetSpeed) {
        SetSpeed = true;
        BaseSpeed = L.BaseSpeed;
    }
    if (L.Sequence >= 0) Sequence = L.Sequence;
    RecomputeWeapons = RecomputeWeapons || L.RecomputeWeapons;
    if (L.SetSkills) {
        SetSkills = true;
        Skills = L.Skills;
    }
}

void QueueBodyChange(TMotileDynamics& Body, const TStoryBodyChange& Change) {
    if (!Change.Any()) return;
    {
        std::scoped_lock Lock(ChangeRequest.Lock);
        if (ChangeRequest.Body != &Body) ChangeRequest.Change = {};
        ChangeRequest.Body = &Body;
        ChangeRequest.Change.Merge(Change);
        ChangeRequest.Waiting = true;
    }
    // One entry at most: a waiting one (perhaps refused by a full queue) is queued again.
    RemovePersistentActions(SimTimerQueue(), &ChangeRequest);
    QueuePersistentAction(SimTimerQueue(), RunBodyChange, &ChangeRequest);
}

bool BodyChangePending() { return ChangeRequest.Waiting.load(); }

void ForgetBodyChange() {
    RemovePersistentActions(SimTimerQueue(), &ChangeRequest);
    std::scoped_lock Lock(ChangeRequest.Lock);
    ChangeRequest.Body = nullptr;
    ChangeRequest.Change = {};
    ChangeRequest.Waiting = false;
}

void ApplyBodyChange(TMotileDynamics& B, const TStoryBodyChange& C) {
    // A body that stopped being the player's (its level went) is not touched.
    if (PlayerBody() != &B) return;
    if (C.Revive) {
        // Every character of the simulation moves on over the time the player lay, then the player
        // stands up: between two passes, so no step sees half of it.
        if (B.ParentSim) TMotileAI::ElapseSimMotiles(*B.ParentSim);
        ReviveCharacterBody(B, C.HandsEmpty);
        char Text[96];
        std::snprintf(Text, sizeof Text, "Story: the player revived at stamina %.3f of %.3f.", double(B.Stamina), double(B.MaxStamina));
        MonitorLog(Text);
    }
    if (C.SetStatus) B.MStatus = C.MStatus;
    if (C.SetStatusEx) B.StatusEx = C.StatusEx;
    if (C.SetBalance) B.Balance = B.CBalance = C.Balance;
    if (C.SetCBalance) B.CBalance = C.CBalance;
    if (C.SetSpeed) B.BaseSpeed = C.BaseSpeed;
    if (C.Sequence >= 0) PlayBodySequence(B, C.Sequence, 0, true);
    if (C.SetSkills && B.CharDesc) {
        B.CharDesc->Skill = C.Skills;
        ReadSkillData(B);
    }
    if (C.RecomputeWeapons) ProcessWeaponStats(B);
}

// -- Wake sequences --------------------------------------------------------------------------------

TStoryBodyChange StepWake(uint32_t& Flags, float& Speed, int32_t T, int32_t S) {
    TStoryBodyChange C;
    auto GrowSpeed = [&](uint32_t Flag) {
        Speed += 0.01f;
        // Steps of 0.01 from 0.4 miss 1 by a rounding error: the last step is the one that gets there.
        const bool Full = Speed > 0.999f;
        if (Full) Speed = 1;
        C.SetSpeed = true;
        C.BaseSpeed = Speed;
        if (Full) {
            C.RecomputeWeapons = true;
            Flags &= ~Flag;
        }
    };
    if (Flags & WF_Waking) {
        if (T < S + 1500) {
            // Held on the floor.
            C.SetBalance = true;
            C.Balance = 0.3f;
            Speed = 0.4f;
            C.SetSpeed = true;
            C.BaseSpeed = Speed;
            C.SetStatusEx = true;
            C.StatusEx = WakeHeldStatusEx;
        } else {
            C.SetStatusEx = true;
            C.StatusEx = 0;
            if (T > S + 9000) GrowSpeed(WF_Waking);
        }
    } else if (Flags & WF_Kneeling) {
        if (T < S + 500) {
            C.SetBalance = true;
            C.Balance = 0.49f;
            C.SetStatusEx = true;
            C.StatusEx = KneelHeldStatusEx;
            Speed = 1;
            C.SetSpeed = true;
            C.BaseSpeed = Speed;
        } else {
            C.SetStatusEx = true;
            C.StatusEx = 0;
            if (T < S + 4000) {
                Speed = 0.4f;
                C.SetSpeed = true;
                C.BaseSpeed = Speed;
            } else {
                GrowSpeed(WF_Kneeling);
            }
        }
    } else if (Flags & WF_StandingUp) {
        if (T > S - 3000) {
            C.Sequence = 32;
            Flags &= ~WF_StandingUp;
        }
    }
    return C;
}

void StartWakeBlurIn() {
    T3DViewport* View = GameSceneViewport();
    if (View && View->View && View->View->BloomConv) View->View->BloomConv->StartBlurIn(MainState().FrameTime);
}

// -- The monitor -----------------------------------------------------------------------------------

void StoryMonitor() {
    TStoryState& S = StoryState();
    if (S.Phase == TStoryPhase::KnockedOut) {
        WaitForRevive();
        return;
    }
    if (S.Phase == TStoryPhase::Dead) return;
    TMotileDynamics* B = PlayerBody();
    if (B) {
        TBodyStatus St;
        if (ReadStatus(*B, St) && (St.MStatus & StoryDownBit)) {
            if (St.MStatus == StoryDownStatus && St.MaxStamina < DeadMaxStamina) {
                // Dead: the save goes (SaveGame removes a dead player's save), the defeat menu shows.
                MonitorLog("Story: the player died; the save is removed.");
                SaveGame(GameSceneSave());
                S.LastDefeat = DeathMessage;
                if (StoryScreens().ShowDefeat) StoryScreens().ShowDefeat(DeathMessage);
                // Once: the defeat's screen takes over from here.
                S.Phase = TStoryPhase::Dead;
            } else if (St.MStatus == StoryDownStatus) {
                KnockOutPlayer();
            }
            return;
        }
        if (S.WakeFlags) {
            const TStoryBodyChange C = StepWake(S.WakeFlags, S.WakeSpeed, GameNow(), S.WakeStart);
            QueueBodyChange(*B, C);
        }
    }
    StepTimedItems();
    {
        TA3f At{};
        const TSector* Sector = nullptr;
        const bool Placed = PlayerPlace(At, Sector);
        StoryExperienceFrame(Placed ? &At : nullptr);
    }
    if (StoryScreens().PerFrame) StoryScreens().PerFrame();
    if (B) StepZones();
}

void KnockOutPlayer() {
    TStoryState& S = StoryState();
    if (StoryScreens().StopHeartbeat) StoryScreens().StopHeartbeat();
    CloseGameForms();
    if (StoryScreens().ShowTip) StoryScreens().ShowTip(KnockOutMessage);
    SetPlayerLocked(true);
    S.ReviveTime = GameNow();
    S.ReviveStarted = false;
    S.Phase = TStoryPhase::KnockedOut;
    MonitorLog("Story: the player was knocked out.");
}

void WaitForRevive() {
    TStoryState& S = StoryState();
    if (S.ReviveStarted || GameNow() - S.ReviveTime < ReviveDelayMs) return;
    S.ReviveStarted = true;   // once
    StartStoryTransition(WakePlayer, false, true);
}

void WakePlayer() {
    TStoryState& S = StoryState();
    MainState().PauseCount = std::max(MainState().PauseCount, 1);
    if (StoryScreens().HideTips) StoryScreens().HideTips();
    if (TMotileDynamics* B = PlayerBody()) {
        // The time skip and the revival move bodies the simulation steps: the thread runs them
        // between two passes, and the waking hold follows in the same change.
        TStoryBodyChange C;
        C.Revive = true;
        C.HandsEmpty = HandsEmpty();
        C.SetStatusEx = true;
        C.StatusEx = WakeHeldStatusEx;
        QueueBodyChange(*B, C);
    }
    if (TPlayerControl* Control = PlayerControl()) Control->SetInCombatMode(false);
    UpdatePlayerLight(GameScene());
    SetPlayerLocked(false);
    S.WakeFlags = WF_Waking;
    S.WakeStart = GameNow() + ReviveWakeDelayMs;
    S.WakeSpeed = 0.4f;
    StartWakeBlurIn();
    S.Phase = TStoryPhase::Playing;
    S.ReviveStarted = false;
    SetFrontEndState(StoryStatePlaying);
    MonitorLog("Story: the player wakes.");
}

// -- Zones and portals -----------------------------------------------------------------------------

void UsePortal(const T3DNode& Zone) {
    TStoryState& S = StoryState();
    const TZoneRule Rule = ClassifyZone(Zone.Name);
    switch (Rule.Action) {
    case TZoneAction::SpawnPoint:
        if (Rule.KeyUID != 0 && PlayerHasItem(Rule.KeyUID)) return;
        if (StoryScreens().RecordSpawnPoint) StoryScreens().RecordSpawnPoint(Rule.KeyUID, Zone.WCnt);
        return;
    case TZoneAction::Portal:
    case TZoneAction::Teleport:
    case TZoneAction::MainPortal:
        break;
    default:
        return;
    }
    PendingScene() = Rule.Target;
    const bool Teleport = Rule.Action != TZoneAction::Portal;
    if (Teleport) S.GoToSpawn = true;
    if (Rule.Action == TZoneAction::MainPortal) S.CheckpointMade = true;
    if (!SceneExists(Rule.Target, GameSceneSource())) {
        MonitorLog("Story: the portal to " + Rule.Target + " leads nowhere: neither the save nor the package holds it.");
        S.GoToSpawn = S.CheckpointMade = false;
        return;
    }
    CloseGameForms();
    if (S.CheckpointMade) S.CheckpointMade = CheckpointNewScene(StrToCStr(Rule.Target), GameSceneSave());
    if (Teleport) {
        if (TMotileDynamics* B = PlayerBody(); B && StoryScreens().DissolveBody) StoryScreens().DissolveBody(*B);
        PlayPortalSound();
    }
    SetFrontEndState(StoryStateFading);
    MonitorLog("Story: a portal leads to " + Rule.Target + ".");
    StartStoryTransition(EnterPendingScene, true, false);
}

void GoToNamedScene(const CStr& Scene) {
    std::string Name;
    for (char C : Scene) {
        if (C == 0) break;
        Name += char(std::tolower(static_cast<unsigned char>(C)));
    }
    PendingScene() = Name;
    if (SceneExists(Name, GameSceneSource())) StartStoryTransition(EnterPendingScene, false, false);
}

void EnterPendingScene() {
    TStoryState& S = StoryState();
    const std::string Target = PendingScene();
    const bool GoToSpawn = S.GoToSpawn, NoSave = S.CheckpointMade;
    S.GoToSpawn = S.CheckpointMade = false;
    S.Zones.Forget();
    ForgetBodyChange();
    if (EnterScene(Target, GoToSpawn, NoSave)) {
        SpawnPlacedCharacters();
        // The camera and the controls take the body built in the new level, its characters their brains.
        EnterCharacterMode();
    }
    EnterStoryLevel(Target);
    SetFrontEndState(StoryStatePlaying);
}
