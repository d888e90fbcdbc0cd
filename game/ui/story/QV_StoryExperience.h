// The story's experience as the game earns it while the story is played: the levels' discovery
// grids and ambience as each level is entered, the two meters started with play, the cells seen and
// the meters stepped every frame of play, and what a kill is worth when the player's blow fells a
// character. The rules themselves (what is worth how much, how fast it turns into skill points and
// overall progress, the grids and their payload) are game/data/story's QV_Experience and
// QV_MapDiscovery; this unit only makes the calls from the story's own paths:
//   - StartNewStory and ContinueStory clear or keep the grids, enter the level and start the meters;
//   - EnterStoryLevel for every level entered (the starts and the way through a portal);
//   - the story monitor's frame (StoryExperienceFrame);
//   - the kill hook of the blows (installed with the story's services at the game's start).
//
// Threads: the main thread, but the kill hook, which the simulation thread calls inside a blow: it
// copies what the victim's worth depends on into a list under its own lock and leaves the rest to
// the main thread's deferred calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/maths/LM_Vectors.h"
#include "game/data/story/QV_Experience.h"

class TMotileDynamics;

// What this unit last did, for the log and for tests.
struct TStoryExperienceState {
    std::string Track;              // the level music last started ("" none since the story began)
    std::string AmbientSet;         // the ambient sound set playing ("" none)
    int32_t GridW = 0, GridH = 0;   // the current level's discovery grid
    uint32_t Kills = 0;             // kills the player was given experience for
    uint32_t LastKillValue = 0;
};
const TStoryExperienceState& StoryExperienceState();

// A level of the story was entered (its name, as the story's levels are named): its ambience (the
// music and the indoor fog its name asks for, the music started only when it is not playing
// already) and its discovery grid, found or made with the game scene's grid extent, becomes the
// current one. Then the front end's scene-entered hook (StorySceneEntered).
void EnterStoryLevel(const std::string& Level);

// A new story: the grids of an earlier one are forgotten and the level music starts afresh.
void ClearStoryExperience();
// The level music is no longer known to play (the menu's took over): the next level entered starts
// its track again.
void ForgetLevelTrack();
// The player is set up (a new story or a continued one): the meters start at the game clock.
void StartStoryExperience();

// One frame of story play with the player's body at world position At (null: no body): the cells
// seen from there, then the meters at the game clock. A skill that completes its band has the
// player's body re-read its techniques on the simulation thread.
void StoryExperienceFrame(const TA3f* At);

// What felling Victim is worth, read from its body (its record's bands, combat skill and decay,
// the damage values of the weapon it holds, its scale). Simulation thread (or a body no thread
// steps).
TKillVictim KillVictimOf(const TMotileDynamics& Victim);

// The blows' kill hook (installed by InstallStoryExperience): the victim's worth is put aside and
// given to the player on the main thread, in story mode only. A body already falling or fallen
// (struck again) is no new kill. Any thread.
void PlayerKilled(TMotileDynamics& Victim);
// The kills put aside, given (main thread; the deferred call runs it). The number given.
int32_t GiveKillExperience();

// The kill hook in the blows, and out again (the game's start and end).
void InstallStoryExperience();
void RemoveStoryExperience();
