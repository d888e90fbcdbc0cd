// Kelmora's main block: the command line, the modules (KelmoraModules) started, the single-instance
// check, start-up and the message pump; then the modules end in reverse order.
//
// Exit status: 0 after a normal end, when a running game was asked to show itself instead (said on
// standard error), or after --help printed the usage; 1 when start-up could not go on (reported in
// the log and on standard error), or the input tape of a taped run could not be read or written;
// 2 for an argument that could not be read (the usage is printed;
// nothing has started).
#include "app/KelmoraModules.h"
#include "app/KelmoraTape.h"
#include "core/program/LM_CommandLine.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "core/data/LM_ProjectEditor.h"
#include "game/ui/screens/QV_GameHost.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayModes.h"
#include "platform/LP_MessageBox.h"
#include "platform/LP_System.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

int32_t FramesLeft = -1;

bool CountDownFrames() {
    if (FramesLeft > 0 && --FramesLeft == 0) QuitRequested = true;
    return true;
}

constexpr const char* SceneUsage =
    "  --scene=NAME  development start: enter the level NAME (\"kelmora01\") at once, without the splash\n"
    "                and the menus, the player spawned at its start and one character standing in it\n"
    "  --arena=NAME  development start as --scene, for the arena map NAME (\"arenao1\"): loaded as the\n"
    "                arena loads it (an open map with its terrain and a random day under the sky)\n"
    "  --no-bloom    development: the game view without its bloom (the picture as the scene draws it)\n"
    "  --trace       development: every play mode logs where the player's body and the character\n"
    "                nearest it stand, four times a second\n";
constexpr size_t MaxSceneName = 12;   // the entry "<NAME>.lmc" is a 16-character package name

// Takes --scene=NAME and --arena=NAME out of Args (the game's own command line knows no levels);
// the name, or "" (Arena: it came as --arena; the last one given counts). A name is letters,
// digits, '_' and '-' only: it names a package entry, never a path.
std::string TakeSceneOption(std::vector<const char*>& Args, std::string& Error, bool& Arena) {
    std::string Scene;
    for (auto It = Args.begin(); It != Args.end();) {
        const std::string_view A = *It ? *It : "";
        const bool IsArena = A.starts_with("--arena");
        if (!A.starts_with("--scene") && !IsArena) {
            ++It;
            continue;
        }
        const std::string_view Option = IsArena ? "--arena" : "--scene";
        const std::string_view Name = A.size() > 8 && A[7] == '=' ? A.substr(8) : std::string_view{};
        const bool Good = !Name.empty() && Name.size() <= MaxSceneName &&
                          std::all_of(Name.begin(), Name.end(), [](char C) {
                              return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '-';
                          });
        if (!Good && Error.empty())
            Error = std::string(Option) + " needs a level name of 1 to " + std::to_string(MaxSceneName) +
                    " letters, digits, '_' or '-': " + std::string(Option) + "=NAME, not \"" + std::string(A) + "\".";
        if (Good) {
            Scene = std::string(Name);
            Arena = IsArena;
        }
        It = Args.erase(It);
    }
    return Scene;
}

// Takes every Flag out of Args; whether there was one.
bool TakeFlag(std::vector<const char*>& Args, std::string_view Flag) {
    const auto End = std::remove_if(Args.begin(), Args.end(), [Flag](const char* A) { return A && std::string_view(A) == Flag; });
    const bool Found = End != Args.end();
    Args.erase(End, Args.end());
    return Found;
}

}  // namespace

int main(int Argc, char** Argv) {
    std::vector<const char*> Args(Argv + std::min(Argc, 1), Argv + Argc);
    std::string SceneError;
    bool Arena = false;
    const std::string Scene = TakeSceneOption(Args, SceneError, Arena);
    GameViewWithoutBloom() = TakeFlag(Args, "--no-bloom");
    DevStartFight() = TakeFlag(Args, "--fight");
    const TTapeOptions Tape = TakeTapeOptions(Args);
    PlayerTraceWanted() = TakeFlag(Args, "--trace");
    TCommandLine Options = ParseCommandLine(Args);
    if (Options.Error.empty()) Options.Error = SceneError;
    if (Options.Error.empty()) Options.Error = Tape.Error;
    if (Options.Help || !Options.Error.empty()) {
        std::FILE* Out = Options.Error.empty() ? stdout : stderr;
        if (!Options.Error.empty()) std::fprintf(Out, "kelmora: %s\n", Options.Error.c_str());
        std::fputs(CommandLineUsage("kelmora").c_str(), Out);
        std::fputs(SceneUsage, Out);
        std::fputs(TapeUsage, Out);
        return Options.Error.empty() ? 0 : 2;  // asked for help: not an error
    }
    DevStartScene() = Scene;
    DevStartArena() = Arena;
    if (Options.Frames > 0) {
        FramesLeft = Options.Frames;
        // A bounded run ends even when a system box comes up that nobody answers: the box gets
        // the time the frames would take at 60 a second.
        PlatSetMessageBoxTimeLimit(uint32_t(std::min<int64_t>(int64_t(Options.Frames) * 1000 / 60 + 1, UINT32_MAX)));
    }

    std::string TapeError;
    if (!StartTape(Tape, TapeError)) {
        std::fprintf(stderr, "kelmora: %s\n", TapeError.c_str());
        return 1;
    }

    // The one host of the run: the frame reaches the window, the GUI, the renderer and the game
    // through it, each while its module runs (and a taped run's frame start).
    TTapeHost GameHost;
    InstallHost(&GameHost);
    InitialiseModules(KelmoraModules());
    MainState().WindowClassName = "Kelmora";
    bool Asked = false;
    if (RefuseSecondInstance(&Asked)) {
        // The running game comes to the front; a player who started this one from a terminal
        // learns why nothing new opened.
        std::fputs(Asked ? "kelmora: Kelmora is already running; it was asked to show itself.\n"
                         : "kelmora: Kelmora is already running, but did not answer the request to show itself.\n",
                   stderr);
        FinaliseModules();
        InstallHost(nullptr);
        return 0;
    }
    MainState().AppTitle = "Kelmora";
    // The game's packages that neither the project file lists nor the audio opens at start (it
    // opens Sound.lpk): read later, or by parts still to come, so they are checked at start.
    ProjectState().ApplicationPackages = {"Objects", "Characters", "CharExt", "Apparel"};
    if (FramesLeft > 0) ApplicationHandler.Add(CountDownFrames, HookOrder::AppCountFrames);
    PlatCatchQuitSignals(&QuitRequested);
    const bool Started = StartUp();
    RunMessagePump();
    const bool TapeKept = FinishTape();
    if (!Started) ReportMessage(MK_LogOnly, MainState().AppTitle, "Start-up could not go on.");
    ReportMessage(MK_LogOnly, MainState().AppTitle, "Ended.");
    ApplicationHandler.Remove(CountDownFrames);
    FinaliseModules();
    InstallHost(nullptr);
    return Started && TapeKept ? 0 : 1;
}
