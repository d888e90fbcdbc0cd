// The arena's maps and music, and where a fight puts its characters: the seven maps (five halls, two
// open maps with their environment tints), the seven fight tracks, the module's memory of the last
// picks so the fights do not keep coming back to the same hall or track, and the places on a map
// (the opponents' and the player's spots, the circle the bigger fights stand on, the camera).
//
// Draws come from the program's generator (LM_Random.h); the caller seeds it.
//
// Threads: the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"

struct TArenaMatch;

struct TArenaMap {
    const char* Scene;
    TA3f Centre;
    bool Outdoor;
    std::array<float, 4> Tint;   // the environment tint of an open map
};
inline constexpr int32_t ArenaMapCount = 7, IndoorMapCount = 5;
inline constexpr int32_t BeastIndoorMap = 4, PlainOutdoorMap = 5, TintedOutdoorMap = 6;
const std::array<TArenaMap, ArenaMapCount>& ArenaMaps();

struct TArenaTrack {
    const char* Sound;
    float Gain;
};
inline constexpr int32_t ArenaTrackCount = 7;
const std::array<TArenaTrack, ArenaTrackCount>& ArenaMusic();
inline constexpr TArenaTrack BeastTrack{"Msc_ArenaO", 0.3f};
inline constexpr TArenaTrack HubTrack{"Msc_Hub", 0.3f};

// What the picks remember between fights (the module's state; a new program starts at zero).
struct TArenaChoices {
    std::array<int32_t, 3> LastIndoor{};   // the last indoor maps, newest first
    std::array<int32_t, 5> LastMusic{};    // the last tracks, newest first
    int32_t IndoorCount = 0, OutdoorCount = 0;
};
TArenaChoices& ArenaChoices();

// Draws Random(N) until it is none of History's first N - 2 entries, shifts History down one place
// and stores the pick first. History must hold at least N - 2 entries.
int32_t PickFresh(std::span<int32_t> History, int32_t N);
// The map of the next fight (an index into ArenaMaps): indoors more often after outdoor fights and
// the reverse; indoors The Beast always fights in BeastIndoorMap, any other match in a hall none of
// the last three indoor picks used.
int32_t PickArenaMap(TArenaChoices& C, bool Beast);
// The fight's track: an index into ArenaMusic none of the last five picks used (and remembered);
// -1 for The Beast, which plays BeastTrack.
int32_t PickArenaTrack(TArenaChoices& C, bool Beast);

// -- Places relative to a map's centre -------------------------------------------------------------
inline constexpr float ArenaCircleRadius = 350;
inline constexpr TA3f OpponentSpotOffset{0, 5, -200}, PlayerSpotOffset{0, 0, 200};
inline constexpr TA3f ArenaCameraOffset{700, 1180, 1100};
inline constexpr float ArenaCameraDistance = 1300;
// Facing +z at Centre + OpponentSpotOffset; facing -z at Centre + PlayerSpotOffset.
TA4x3f OpponentSpot(const TA3f& Centre);
TA4x3f PlayerSpot(const TA3f& Centre);
// On the circle at fraction F of a turn, facing the centre: direction d = (sin 2 pi F, 0, cos 2 pi F),
// position Centre - radius x d, the basis's third row d. Fraction 0 stands on the opponents' side
// (-z), 1/2 on the player's (+z).
TA4x3f PlaceOnCircle(const TA3f& Centre, float F);

// -- Who stands where in a match ---------------------------------------------------------------------
struct TFightPlace {
    TA4x3f At = IdentityMat4x3;   // facing: the basis's third row
    uint32_t Faction = 0;         // 0: as the spawn made it
    bool Idle = false;            // a Fray's opponent: idle pose 0, sequence 0 started
};
struct TFightSetUp {
    std::vector<TFightPlace> Opponents;   // spawned opponents (The Beast: its one beast)
    std::vector<TA4x3f> Team;             // team place k takes the match's entrant k
    bool Beast = false;                   // the opponent is The Beast (SpawnBeast)
    int32_t OpponentRank = 0;             // the opponents' equipment rank; -1 picks no weapons
    int32_t RoundsToWin = 0;              // an Elimination's rounds after the first fight
};
inline constexpr int32_t EliminationRounds = 4;
// The places of Match's set-up on a map centred at Centre: a duel's two spots; a Fray's five
// opponents on the circle, each its own side (faction 1 shifted left by place + 3), the team on the
// player's side; the Doubles', Skirmish's and The Beast's sides facing each other across it.
TFightSetUp FightSetUp(const TArenaMatch& Match, const TA3f& Centre);
