// The story's experience as the game earns it (see the header).
#include "game/ui/story/QV_StoryExperience.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/combat/QV_MotileImpact.h"
#include "core/program/LM_Main.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/story/QV_MapDiscovery.h"
#include "game/data/world/QV_EnvPresets.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/story/QV_StoryMonitor.h"
#include "game/ui/world/QV_GameScene.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridLevels.h"
#include "world/rooms/LME_GridEnvs.h"

namespace {

// State is what StoryExperienceState hands out to read; Ambient stays private, because it is a
// hold that StopAmbient has to give back.
struct TStoryExperience {
    TStoryExperienceState State;
    PSoundSet Ambient = nullptr;    // held while it plays
};
TStoryExperience StoryExp;

// Kills the simulation thread reported, waiting for the main thread.
struct TKillList {
    // Guards Waiting, which PlayerKilled fills and GiveKillExperience and RemoveStoryExperience
    // empty. StoryExp needs no lock, as the kill hook never touches it.
    std::mutex Lock;
    std::vector<TKillVictim> Waiting;
};
TKillList StoryKills;

void ExperienceLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

// StartExperienceTimers and ExperienceFrame must be given the same clock, so both take it from
// here.
uint32_t GameClock() { return uint32_t(MainState().GameTime); }

// The rooms of the game scene's grid level; null outside grid levels.
const TGridEnvManager* CurrentGridManager() {
    // No scene, a scene without a grid level and a level whose rooms have no Sector all give null,
    // which callers take as "no discovery grid here".
    TScene* Scene = GameScene();
    const TGridLevel* Level = Scene ? GridLevelOf(*Scene) : nullptr;
    return Level && Level->Rooms.Sector ? &Level->Rooms : nullptr;
}

void StopAmbient() {
    if (!StoryExp.Ambient) return;
    // The environment lets go of the set before the hold is released, so it is not left playing
    // sounds nobody holds.
    AudioEnvState().MainAudioEnv.load()->SetAmbientSounds(nullptr);
    ReleaseSoundSet(StoryExp.Ambient);
    StoryExp.State.AmbientSet.clear();
}

void PlayLevelAmbience(const std::string& Level) {
    const TLevelAmbience A = LevelAmbience(Level);
    // The fog is set ahead of the early return below, since two levels can share a track and still
    // differ in fog.
    if (A.LongFog)
        SetIndoorEnvLongFog();
    else
        SetIndoorEnvShortFog();
    // The track runs on from level to level of the same sound; only a new one restarts it.
    if (StoryExp.State.Track == A.Music) return;
    StoryExp.State.Track = std::string(A.Music);
    PlayMusic(A.Music, A.Volume);
    StopAmbient();
    if (!A.AmbientSet.empty()) {
        // This hold lasts until StopAmbient, called at the next change of track or by
        // RemoveStoryExperience.
        StoryExp.Ambient = GetSoundSet(A.AmbientSet);
        AudioEnvState().MainAudioEnv.load()->SetAmbientSounds(StoryExp.Ambient);
        StoryExp.State.AmbientSet = std::string(A.AmbientSet);
    }
}

int32_t SeenCells(const TMapDiscovery& M) {
    int32_t N = 0;
    // One bit stands for one cell, so a word of binary 1011 adds 3.
    for (uint32_t Word : M.CellDat) N += std::popcount(Word);
    return N;
}

// Counts the current level's grid; a Current that is negative or past the end of Map counts as 0
// cells.
int32_t SeenCells(const TPlayerExperiences& E) {
    return E.Current >= 0 && size_t(E.Current) < E.Map.size() ? SeenCells(E.Map[size_t(E.Current)]) : 0;
}

// The body takes the record's new skills and re-reads its techniques (the change runs on the
// simulation thread).
void BodyTakesSkills(const TQVCharacter& C, int32_t Skill) {
    // Without a body nothing is queued; the new skills are then only in the record.
    TMotileDynamics* B = PlayerBody();
    if (!B) return;
    TStoryBodyChange Change;
    Change.SetSkills = true;
    // The two skill arrays may differ in length, so the copy stops at the shorter one.
    for (size_t I = 0; I < Change.Skills.size() && I < C.Skill.size(); ++I) {
        Change.Skills[I].SklLvl = C.Skill[I].SklLvl;
        Change.Skills[I].TecDat = C.Skill[I].TecDat;
    }
    // The third skill's techniques change what the weapons give.
    Change.RecomputeWeapons = Skill == 2;
    QueueBodyChange(*B, Change);
}

bool RunKillExperience(void*) {
    GiveKillExperience();
    return false;
}

}  // namespace

const TStoryExperienceState& StoryExperienceState() { return StoryExp.State; }

void EnterStoryLevel(const std::string& Level) {
    PlayLevelAmbience(Level);
    TPlayerExperiences& E = CurrentPlayer().Experiences;
    TA2i Extent{0, 0};
    // Outside a grid level the extent stays 0 x 0, and the map entry is still looked up under the
    // level's name.
    if (const TGridEnvManager* Grid = CurrentGridManager()) Extent = TLevelDiscoveryGrid(*Grid).Extent();
    const TMapDiscovery& M = EnterMapDiscovery(E, StrToCStr(Level), Extent[0], Extent[1]);
    StoryExp.State.GridW = M.W;
    StoryExp.State.GridH = M.H;
    ExperienceLog("Experience: " + Level + " entered, its discovery grid " + std::to_string(M.W) + " x " + std::to_string(M.H) +
                  " with " + std::to_string(SeenCells(M)) + " cells seen; music " + StoryExp.State.Track + ".");
    // The hook runs last, so it finds the level's music started and its discovery grid current.
    if (StorySceneEntered()) StorySceneEntered()(Level);
}

// With Track empty, the next level's music counts as new and is started. Kills and LastKillValue
// run on; only RemoveStoryExperience resets them.
void ClearStoryExperience() {
    ClearExperiences(CurrentPlayer().Experiences);
    StoryExp.State.Track.clear();
    StoryExp.State.GridW = StoryExp.State.GridH = 0;
}

void ForgetLevelTrack() { StoryExp.State.Track.clear(); }

void StartStoryExperience() {
    StartExperienceTimers(CurrentPlayer().Character, GameClock());
    ExperienceLog("Experience: the meters start with " + std::to_string(CurrentPlayer().Character.Experience) +
                  " experience, overall progress " + std::to_string(ExperienceState().GlobalProgress) + ".");
}

void StoryExperienceFrame(const TA3f* At) {
    TPlayerState& P = CurrentPlayer();
    // Must be read before ExperienceFrame marks new cells: 120 before and 125 after means 5 cells
    // of new ground to log.
    const int32_t Before = SeenCells(P.Experiences);
    std::unique_ptr<TLevelDiscoveryGrid> Grid;
    if (const TGridEnvManager* Level = CurrentGridManager(); Level && At) Grid = std::make_unique<TLevelDiscoveryGrid>(*Level);
    // Runs even without a body or a grid: a null grid and position 0, 0 are passed, so the meters
    // still get their frame. The position is components 0 and 2 of At.
    const TSkillGain G = ExperienceFrame(P.Experiences, Grid.get(), At ? (*At)[0] : 0, At ? (*At)[2] : 0, P.Character, GameClock());
    if (const int32_t Seen = SeenCells(P.Experiences) - Before; Seen > 0)
        ExperienceLog("Experience: " + std::to_string(Seen * int32_t(DiscoveryCellExp)) + " for new ground (" + std::to_string(Seen) +
                      " cells); the player has " + std::to_string(P.Character.Experience) + ".");
    if (G.NewBand && G.Skill >= 0) {
        BodyTakesSkills(P.Character, G.Skill);
        ExperienceLog("Experience: skill " + std::to_string(G.Skill) + " reached its next band.");
    }
}

TKillVictim KillVictimOf(const TMotileDynamics& B) {
    TKillVictim V;
    if (const TMotileCharacter* R = B.CharDesc) {
        // A band is 5000 skill levels, summed over all skills: one at 10000 and one at 5000 make
        // 3. A body without a record keeps the defaults of TKillVictim.
        for (const TMotileSkill& S : R->Skill) V.Bands += S.SklLvl / 5000;
        V.CmbSkill = float(R->CmbSkill);
        V.Decomp = R->Decomp;
    }
    // Weapon is set only for a held weapon (never the bare hands); its block keeps the item's values.
    if (const TMotilePart* W = B.Weapon) {
        V.Armed = true;
        V.Slash = W->ItemBlock[WB_Slash];
        V.Crush = W->ItemBlock[WB_Crush];
        V.Pierce = W->ItemBlock[WB_Pierce];
    }
    V.Scale = B.Scale;
    return V;
}

void PlayerKilled(TMotileDynamics& Victim) {
    // The blows call the hook for every blow that finds the victim below the death stamina, the
    // blows on a body already falling or lying dead among them: only the blow that fells it counts.
    if (Victim.MStatus & MS_Dying) return;
    // The worth is copied out during the blow because the main thread gets to it later, when the
    // body may have changed or gone.
    const TKillVictim V = KillVictimOf(Victim);
    {
        std::scoped_lock Lock(StoryKills.Lock);
        StoryKills.Waiting.push_back(V);
    }
    // Each kill queues a call, but a call takes the whole list: after two quick kills the first
    // call may give both and the second finds nothing. &StoryKills also serves as the key by which
    // RemoveStoryExperience withdraws the calls.
    QueuePersistentAction(DeferredCalls, RunKillExperience, &StoryKills);
}

int32_t GiveKillExperience() {
    std::vector<TKillVictim> List;
    {
        std::scoped_lock Lock(StoryKills.Lock);
        // Only the swap happens under the lock, so a blow on the simulation thread never waits for
        // the experience to be worked out or logged.
        List.swap(StoryKills.Waiting);
    }
    // With no GameMode hook set, the mode counts as story.
    const int32_t Mode = StoryScreens().GameMode ? StoryScreens().GameMode() : GameModeStory;
    TQVCharacter& C = CurrentPlayer().Character;
    int32_t Given = 0;
    for (const TKillVictim& V : List) {
        const uint32_t Worth = KillExperience(C, V, Mode);
        // In other modes the kill has left the list but is neither counted nor logged.
        if (Mode != GameModeStory) continue;
        ++Given;
        ++StoryExp.State.Kills;
        StoryExp.State.LastKillValue = Worth;
        ExperienceLog("Experience: a kill worth " + std::to_string(Worth) + "; the player has " + std::to_string(C.Experience) + ".");
    }
    return Given;
}

void InstallStoryExperience() { ImpactServices().KillHook = PlayerKilled; }

void RemoveStoryExperience() {
    // Another hook installed since is left in place. Ours goes first, so that later blows do not
    // refill the queue and list emptied below.
    if (ImpactServices().KillHook.load() == PlayerKilled) ImpactServices().KillHook = nullptr;
    RemovePersistentActions(DeferredCalls, &StoryKills);
    {
        std::scoped_lock Lock(StoryKills.Lock);
        StoryKills.Waiting.clear();
    }
    StopAmbient();
    StoryExp.State = {};
}
