// Starting and continuing the story. The story is a chain of levels, kelmora01, kelmora02, ...; a
// new story starts in kelmora01 for the class chosen on the class select, with a character record
// character creation finished; a continued one where the slot's save left the player.
//
// The class starts:
//   class 0 (nameless)  item 268 in the inventory; lying (status $200, sequence 29), waking
//   class 1, 2          the torch (item 31) in the first hand set's second hand and the inventory;
//                       standing up (sequence 19)
//   class 3             kneeling (status $600, sequence 27)
// Every class starts at (8200, 3920) with the player controls' start stamina, 0.25.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/maths/LM_Vectors.h"

struct TQVCharacter;
struct TPlayerState;
class T3DNode;
class TMotileDynamics;

inline constexpr const char* StoryFirstLevel = "kelmora01";
inline constexpr TA3f StoryStartPos{8200, 0, 3920};
inline constexpr float StoryStartStamina = 0.25f;
inline constexpr uint32_t StartLetterUID = 268, StartTorchUID = 31;

// What a class starts with (see the header).
struct TClassStart {
    uint32_t MStatus = 0;            // 0: the body's own (standing)
    uint32_t StatusEx = 0;
    int32_t Sequence = 19;
    uint32_t WakeFlag = 0;
    float CBalance = 1;
    float TurnDegrees = 0;           // about the vertical
    float XOffset = 0;
};
TClassStart ClassStart(int32_t Class);
// The class's items put into Record (class 0 the letter, 1 and 2 the torch).
void ApplyClassItems(TQVCharacter& Record, int32_t Class);

// A new story for Record (a finished character) of class Class (0 .. 3): a fresh scene database
// with kelmora01 read into it, the record's items brought over from the database they were made in
// (the creation's scene database), the player built at the start with its class's start, the wake
// sequence started and play begun (the front end's hooks). The save slot is the current one: the
// front end's StartNewGame, which character creation's CREATE runs with the finished record as
// CurrentPlayer().Character and the class chosen, makes the slot and then calls this. False
// (logged) when the level or the player could not be built; nothing is changed when the package
// lacks kelmora01.
bool StartNewStory(const TQVCharacter& Record, int32_t Class);
// Continues the current story slot: its save loaded (the character, and beside it the discovered
// ground, the journal, the loot seed and the experience already spent) (else kelmora01 from the package, the player at
// the start), the player built where the save left it and pushed out of any zone it would stand in.
// False (logged) when no level could be read.
bool ContinueStory();
// The start item of classes 0 and 3, the torch, lying in the first level: a new scene instance of
// item 31 built into the game scene as a physical object (class 0: (8000, 500, 4000) turned by
// (8, -150, 50) degrees; class 3: (8045, 4.7, 4075) by (-48, 110, 88)); null for other classes or
// when the model cannot be built.
T3DNode* PlaceStartProp(int32_t Class);
// The characters the last level read placed, spawned into the game scene (each once).
int32_t SpawnPlacedCharacters();
// Where a player about to be built at Pos stands clear of the zones a load would otherwise set off
// at once: for every trigger zone of the game scene's sectors within ZonePushReachSqr of Pos, Pos is
// moved out (PushedOutOfZone), before the body exists, so no simulated body is moved. The number of
// zones that moved it.
int32_t PushOutOfZones(TA3f& Pos);
// The player as the log tells it at a save and a continue: "at (x, y, z), items [uid ...],
// experience n", the placement P.Params (the save's), the item UIDs worn, held and carried in
// increasing order.
std::string StoryPlayerSummary(const TPlayerState& P);
