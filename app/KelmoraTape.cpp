// The game's taped runs (see the header).
#include "app/KelmoraTape.h"

#include "core/base/LM_MessageSink.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "core/state/LM_ProgramState.h"
#include "game/ui/world/QV_ReplayState.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "platform/LP_InputTape.h"
#include "platform/LP_Time.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace {

// What the closing state line needs, gathered while the run goes on: StartTape sets File, PreFrame
// renews Last and LastFrame each taped frame, and StateText reads them. Printed is set once a
// replay has reported its end, so FinishTape does not report it a second time.
struct TTapeRun {
    std::string File;
    TReplayState Last;       // the state at the start of the latest frame
    uint32_t LastFrame = 0;
    bool Printed = false;
};
TTapeRun Run;

uint32_t TapeClockNow() { return PlatTapeNow(PlatTickMs()); }
// A replay's frames take the time the tape says, not the time they take.
void NoSleep(uint32_t) {}

// The flush sends the line out at once even when standard output is a file or pipe, which would
// otherwise hold it in a buffer.
void Say(const std::string& Line) {
    std::printf("Input tape: %s\n", Line.c_str());
    std::fflush(stdout);
    ReportMessage(MK_LogOnly, "Input tape", Line);
}

// Done is the phrase between the frame count and the file name: "of 412 replayed from" after 100
// frames gives "100 frames of 412 replayed from fight.lit". Hash has room for sixteen hexadecimal
// digits and the terminator.
std::string StateText(const std::string& Done) {
    char Hash[17];
    std::snprintf(Hash, sizeof Hash, "%016" PRIx64, Run.Last.Hash);
    return std::to_string(Run.LastFrame) + " frames " + Done + " " + Run.File + "; state " + Hash + " (" +
           (Run.Last.Summary.empty() ? "no bodies" : Run.Last.Summary) + ").";
}

}  // namespace

const char* const TapeUsage =
    "  --record=FILE  development: keep the run's input (the window's events, the pointer and each\n"
    "                 frame's time) in FILE, the simulation stepped in step with the frames; the end\n"
    "                 prints the state of the player's and the other character's bodies and records\n"
    "  --replay=FILE  development: play FILE's input back, frame by frame, with its seed, and end\n"
    "                 after its last frame printing the same state line\n"
    "  --seed=N       development: the random sequences start from N (a recording keeps it; 1 when\n"
    "                 not given)\n"
    "  --fight        development start: the level's own enemy, armed and awake, in place of the\n"
    "                 bystander, the player in front of it\n";

TTapeOptions TakeTapeOptions(std::vector<const char*>& Args) {
    TTapeOptions O;
    for (auto It = Args.begin(); It != Args.end();) {
        const std::string_view A = *It ? *It : "";
        if (A.starts_with("--record=") || A.starts_with("--replay=")) {
            // Both option names with their '=' are nine characters long, so one cut serves both.
            // The fifth character tells them apart below: 'c' in --record, 'p' in --replay.
            const std::string File(A.substr(9));
            if (File.empty() && O.Error.empty()) O.Error = std::string(A.substr(0, 8)) + " needs a file: " + std::string(A.substr(0, 8)) + "=FILE.";
            (A[4] == 'c' ? O.Record : O.Replay) = File;
        } else if (A.starts_with("--seed=")) {
            const std::string_view N = A.substr(7);
            uint32_t V = 0;
            // from_chars takes digits only and stops at the first other character, so "12x" is
            // caught by End falling short and 4294967296 by the error code. V is then not a usable
            // seed, but Error makes main return before StartTape.
            const auto [End, Ec] = std::from_chars(N.data(), N.data() + N.size(), V);
            if ((Ec != std::errc{} || End != N.data() + N.size() || N.empty()) && O.Error.empty())
                O.Error = "--seed needs a whole number from 0 to 4294967295: --seed=N, not \"" + std::string(A) + "\".";
            O.Seed = V;
            O.SeedGiven = true;
        } else {
            ++It;
            continue;
        }
        // erase returns the element after the removed one, so It is not advanced here. What stays
        // in Args goes on to ParseCommandLine.
        It = Args.erase(It);
    }
    // Tested after the loop, so the order of the two options does not matter; an earlier error is
    // kept.
    if (!O.Record.empty() && !O.Replay.empty() && O.Error.empty()) O.Error = "--record and --replay cannot go together.";
    return O;
}

bool StartTape(const TTapeOptions& O, std::string& Error) {
    // Without a tape the clock and the simulation's stepping stay as they are, and the random
    // sequences are touched only when --seed was given.
    if (O.Record.empty() && O.Replay.empty()) {
        if (O.SeedGiven) {
            SetRandomSeed(O.Seed);
            SetViewRandomSeed(O.Seed);
        }
        return true;
    }
    uint32_t Seed = O.Seed;
    if (!O.Replay.empty()) {
        // The tape has to be opened before its seed can be read. A seed given on the command line
        // wins over the tape's. On failure nothing below has been changed yet.
        if (!PlatStartReplay(O.Replay, Error)) return false;
        if (!O.SeedGiven) Seed = PlatTape().Seed;
        Run.File = O.Replay;
    } else {
        PlatStartRecording(O.Record, Seed);
        Run.File = O.Record;
    }
    SetRandomSeed(Seed);
    SetViewRandomSeed(Seed);
    SetFrameClock({TapeClockNow, O.Replay.empty() ? PlatSleepMs : NoSleep});
    UseLockstepSimulation(true);
    return true;
}

// The order matters: the tape's frame gives the time, the simulation steps up to it, and only then
// is the state read, so Last belongs to the frame number stored beside it.
void TTapeHost::PreFrame() {
    TGameHost::PreFrame();
    const ETapeMode Mode = PlatTapeMode();
    if (Mode == ETapeMode::Off) return;
    const uint32_t Time = PlatTapeFrameBegins(PlatTickMs());
    AdvanceLockstepSimulation(Time);
    // The simulation thread is idle until the next frame: the bodies stand still to be read.
    Run.Last = CurrentFightState();
    Run.LastFrame = PlatTapeFrame();
    // QuitRequested only asks for the end, so another frame may still come through here; Printed
    // keeps the line from being repeated.
    if (Mode == ETapeMode::Replaying && !Run.Printed && PlatTapeFrame() >= PlatTapeFrames()) {
        Say(StateText("replayed from"));
        Run.Printed = true;
        QuitRequested = true;
    }
}

void TTapeHost::BeforeDestroy() {
    ReleaseLockstepSimulation();
    TGameHost::BeforeDestroy();
}

bool FinishTape() {
    const ETapeMode Mode = PlatTapeMode();
    if (Mode == ETapeMode::Off) return true;
    if (Mode == ETapeMode::Replaying) {
        // A replay ended early (closed, or a signal) says where it stopped.
        if (!Run.Printed) Say(StateText("of " + std::to_string(PlatTapeFrames()) + " replayed from"));
        PlatStopTape();
        return true;
    }
    std::string Error;
    // The state line follows only after the tape has been written, so it does not name a recording
    // that failed. The false return becomes exit status 1 in main.
    if (!PlatFinishTape(Error)) {
        std::fprintf(stderr, "kelmora: %s\n", Error.c_str());
        ReportMessage(MK_LogOnly, "Input tape", Error);
        return false;
    }
    Say(StateText("recorded to"));
    return true;
}
