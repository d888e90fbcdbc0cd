// The state a replayed fight is compared by: the player's body and its opponent (the development
// start's other character), each with the exact bits of every part's points and matrix, and its
// record: stamina (current, pending, shown and the maximum a lasting wound lowers), status and
// where its node stands. Two runs that came out the same give the same hash; a summary line says
// the same in numbers for a person reading the log.
//
// Threads: the main thread while the simulation thread is idle (a lockstep frame's start), or any
// time the simulation thread is not running.
#pragma once

#include <cstdint>
#include <string>

class TMotileDynamics;

struct TReplayState {
    uint64_t Hash = 0;
    int32_t Bodies = 0;       // of the two, those that exist
    std::string Summary;      // "player stamina 0.81 of 1.00 at (6580, 101, 3900); Rask ..."
};

// FNV-1a over the two bodies (Player first; either may be null).
TReplayState FightState(const TMotileDynamics* Player, const TMotileDynamics* Opponent);
// The same for the player's body and the development start's other character.
TReplayState CurrentFightState();
