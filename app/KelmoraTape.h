// The game's development options for a run that can be played again: --record=FILE keeps the
// run's input on an input tape (platform/LP_InputTape), --replay=FILE plays one back, --seed=N
// fixes the random sequences. Either tape option ties the simulation thread to the frames
// (lockstep) and makes the frame clock the tape's, so a replay steps the same scene with the same
// input at the same game times. The end of a taped run prints the fight's state (QV_ReplayState)
// on standard output and in the log:
//   "Input tape: 412 frames recorded to fight.lit; state 0123456789abcdef (player ...)."
//   "Input tape: 412 frames replayed from fight.lit; state 0123456789abcdef (player ...)."
// A replay ends by itself after the tape's last frame.
//
// Threads: the main thread.
#pragma once

#include "game/ui/screens/QV_GameHost.h"

#include <cstdint>
#include <string>
#include <vector>

struct TTapeOptions {
    std::string Record, Replay;   // the files ("" none)
    bool SeedGiven = false;
    uint32_t Seed = 1;
    std::string Error;            // an option that could not be read
};
// Takes the options out of Args (the last of each counts).
TTapeOptions TakeTapeOptions(std::vector<const char*>& Args);
extern const char* const TapeUsage;

// Before the modules start: reads the tape to replay, fixes the seeds, installs the tape's frame
// clock and asks for a lockstep simulation. False with the reason (a tape that cannot be read).
bool StartTape(const TTapeOptions& Options, std::string& Error);
// After the message pump: a recording is written, and the state is printed. False when the tape
// could not be written (said on standard error).
bool FinishTape();

// The game's host with the tape's frame start added: each frame, before its pacing, the tape's
// frame begins and the simulation thread steps up to its time.
// As the game closes the simulation thread is let go (the game's ending waits for its passes).
class TTapeHost : public TGameHost {
public:
    void PreFrame() override;
    void BeforeDestroy() override;
};
