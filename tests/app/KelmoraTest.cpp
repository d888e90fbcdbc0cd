// The game executable, started for real: a clean start and end with its GL context, the refusal of
// a graphics driver below the minimum, the refusal of a second start, what a player sees when an
// argument or the start fails, and the clean-up of what killed saves left behind.
#include <gtest/gtest.h>

#include "support/LM_TempDir.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Listing(const fs::path& Dir) {
    std::set<std::string> Names;
    for (auto& E : fs::recursive_directory_iterator(Dir))
        Names.insert(E.path().string() + "@" + std::to_string(E.is_regular_file() ? fs::file_size(E.path()) : 0));
    return Names;
}

// The game in a folder of its own: its user data and run-time folders under Root, its standard
// output and error kept in Root/stdout.txt and Root/stderr.txt.
class GameRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Exe = fs::read_symlink("/proc/self/exe").parent_path() / "kelmora";
        ASSERT_TRUE(fs::exists(Exe)) << Exe;
        Root = Temp.Folder();
        DataHome = Root / "data";
        fs::create_directories(Root / "data");
        fs::create_directories(Root / "run");
        chmod((Root / "run").c_str(), 0700);
        Log = Root / "data" / "Kelmora" / "Kelmora.log";
        // A small window: full screen would cover the display other tests share.
        fs::create_directories(Root / "data" / "Kelmora");
        std::ofstream(Root / "data" / "Kelmora" / "Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 640\nWindowHeight = 480\n";
    }

    pid_t Start(std::vector<std::string> Args) {
        pid_t Pid = fork();
        if (Pid == 0) {
            if (!freopen((Root / "stdout.txt").c_str(), "w", stdout) || !freopen((Root / "stderr.txt").c_str(), "w", stderr))
                _exit(126);
            setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (Root / "run").c_str(), 1);
            setenv("LUMARCH_NONINTERACTIVE", "1", 1);
            std::vector<char*> Argv{const_cast<char*>(Exe.c_str())};
            for (auto& A : Args) Argv.push_back(A.data());
            Argv.push_back(nullptr);
            execv(Exe.c_str(), Argv.data());
            _exit(127);
        }
        return Pid;
    }
    // Exit code, or -1 when it did not end within the limit (it is then killed).
    int WaitExit(pid_t Pid, int Seconds = 60) {
        int Status = 0;
        for (int I = 0; I < Seconds * 20; ++I) {
            if (waitpid(Pid, &Status, WNOHANG) == Pid) return WIFEXITED(Status) ? WEXITSTATUS(Status) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
        return -1;
    }
    bool WaitForLog(const std::string& Text, int Seconds = 60) {
        for (int I = 0; I < Seconds * 20; ++I) {
            if (ReadFileText(Log).find(Text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string Stdout() const { return ReadFileText(Root / "stdout.txt"); }
    std::string Stderr() const { return ReadFileText(Root / "stderr.txt"); }

    TTempDir Temp{"lm_game"};
    fs::path Exe, Root, DataHome, Log;
};

class GameProcessTest : public GameRunTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the game needs a display for its window";
        GameRunTest::SetUp();
    }
};

// -- Arguments: read strictly, before anything starts -------------------------------------------------

TEST_F(GameRunTest, HelpPrintsTheUsageAndBadArgumentsExitWithTwo) {
    const struct { const char* Name; std::vector<std::string> Args; const char* Error; } Cases[] = {
        {"Help", {"--help"}, nullptr},
        {"FramesNotANumber", {"--frames=abc"}, "kelmora: --frames needs a whole number"},
        {"FramesNegative", {"--frames=-5"}, "not \"-5\""},
        {"UnknownOption", {"--windowed"}, "kelmora: unknown option \"--windowed\""},
        {"PlainArgument", {"extra"}, "kelmora: unexpected argument \"extra\""},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(WaitExit(Start(C.Args)), C.Error ? 2 : 0) << C.Name;
        const std::string Usage = C.Error ? Stderr() : Stdout();
        EXPECT_NE(Usage.find("Usage: kelmora "), std::string::npos) << C.Name << ": " << Usage;
        if (C.Error) EXPECT_NE(Stderr().find(C.Error), std::string::npos) << C.Name << ": " << Stderr();
        EXPECT_FALSE(fs::exists(Log)) << C.Name << ": nothing started";
        EXPECT_TRUE(fs::is_empty(Root / "run")) << C.Name << ": not even the single-instance lock";
    }
}

// -- A start that cannot go on ------------------------------------------------------------------------

TEST_F(GameRunTest, AStartThatCannotGoOnExitsNonZeroAndSaysWhyOnStandardError) {
    // The user folder's parent is a file: the folder cannot be made.
    std::ofstream(Root / "blocked") << "a file, not a folder";
    DataHome = Root / "blocked" / "share";
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 1);
    EXPECT_NE(Stderr().find("Critical failure: Could not create the user folder " + (DataHome / "Kelmora").string() + "."),
              std::string::npos)
        << Stderr();
}

TEST_F(GameProcessTest, StartsRunsFramesAndEndsCleanly) {
    pid_t Pid = Start({"--frames=5"});
    EXPECT_EQ(WaitExit(Pid), 0);
    std::string Text = ReadFileText(Log);
    EXPECT_NE(Text.find("Kelmora: Game started."), std::string::npos) << Text;
    EXPECT_NE(Text.find("Kelmora: Ended."), std::string::npos) << Text;
    // The context's check logs the program's version, the cores, the renderer and the GL version.
    EXPECT_NE(Text.find("Version: V 0.6.5.3\n"), std::string::npos) << Text;
    const std::string Cores = " CPU cores detected.\nSystem: ";
    size_t Renderer = Text.find(Cores);
    ASSERT_NE(Renderer, std::string::npos) << Text;
    Renderer += Cores.size();
    const size_t End = Text.find('\n', Renderer);
    ASSERT_NE(End, std::string::npos) << Text;
    EXPECT_GT(End, Renderer) << "the renderer line names the renderer";
    EXPECT_EQ(Text.compare(End + 1, 23, "System: OpenGL version "), 0) << Text;
}

TEST_F(GameProcessTest, ADriverWithoutFragmentProgramsIsRefusedAndTheGameEndsCleanly) {
    // Mesa hides an extension when asked; other drivers ignore the variable.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_program", 1);
    pid_t Pid = Start({"--frames=5"});
    unsetenv("MESA_EXTENSION_OVERRIDE");
    const int Exit = WaitExit(Pid);
    std::string Text = ReadFileText(Log);
    if (Text.find("Mesa") == std::string::npos) GTEST_SKIP() << "the display's driver is not Mesa";
    EXPECT_EQ(Exit, 1) << "a start that cannot go on ends non-zero";
    EXPECT_NE(Stderr().find("Kelmora: This system does not meet the minimum requirements"), std::string::npos)
        << "and says why where a player starting it from a terminal looks: " << Stderr();
    EXPECT_NE(Text.find("Kelmora: This system does not meet the minimum requirements to run Kelmora. Updating the "
                        "graphics driver may solve the problem.\n"),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("Game started."), std::string::npos) << Text;
    EXPECT_NE(Text.find("Kelmora: Ended."), std::string::npos) << Text;
}

TEST_F(GameProcessTest, SecondStartEndsAtOnceAndRaisesTheFirst) {
    pid_t First = Start({});
    ASSERT_TRUE(WaitForLog("Game started."));
    std::set<std::string> Before = Listing(Root / "run");
    bool ExeLogBefore = fs::exists(Exe.parent_path() / "kelmora.log");

    pid_t Second = Start({});
    EXPECT_EQ(WaitExit(Second), 0);
    EXPECT_TRUE(WaitForLog("A second start asked this one to show itself."));
    EXPECT_EQ(Listing(Root / "run"), Before) << "the second start touches no file";
    EXPECT_EQ(fs::exists(Exe.parent_path() / "kelmora.log"), ExeLogBefore);
    EXPECT_EQ(ReadFileText(Log).find("Game started.", ReadFileText(Log).find("Game started.") + 1), std::string::npos)
        << "only one game started";

    kill(First, SIGTERM);
    EXPECT_EQ(WaitExit(First), 0);
    EXPECT_TRUE(WaitForLog("Kelmora: Ended."));
}

TEST_F(GameProcessTest, StartAfterAKilledGameIsNotRefused) {
    pid_t First = Start({});
    ASSERT_TRUE(WaitForLog("Game started."));
    kill(First, SIGKILL);
    WaitExit(First);
    fs::remove(Log);
    pid_t Next = Start({"--frames=5"});
    EXPECT_EQ(WaitExit(Next), 0);
    EXPECT_TRUE(WaitForLog("Kelmora: Ended.", 5));
}

// -- What earlier runs left behind ---------------------------------------------------------------------

TEST_F(GameProcessTest, AStartRemovesTheTemporaryFilesOfSavesAKilledGameLeft) {
    const fs::path User = Root / "data" / "Kelmora";
    const char* Stale[] = {".Kelmora.set.tmpQ1w2E3", ".Kelmora.set.tmpzzzzzz", ".Kelmora.ini.tmpA1b2C3"};
    const char* Kept[] = {".Other.set.tmpQ1w2E3", "Kelmora.set.tmpQ1w2E3", ".Kelmora.sav.tmpQ1w2E3"};
    for (const char* N : Stale) std::ofstream(User / N) << "half a save";
    for (const char* N : Kept) std::ofstream(User / N) << "not ours";
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    for (const char* N : Stale) EXPECT_FALSE(fs::exists(User / N)) << N;
    for (const char* N : Kept) EXPECT_TRUE(fs::exists(User / N)) << N;
    EXPECT_NE(ReadFileText(Log).find("Kelmora: Removed 3 temporary files an interrupted save left in "), std::string::npos)
        << ReadFileText(Log);
}

TEST_F(GameProcessTest, WithoutItsProjectFileTheGameKeepsTheApplicationsUserFolder) {
    // The executable under another name, with no project file beside it: the player's folder is
    // still "Kelmora" (with its ini), not one named after the executable.
    fs::create_directories(Root / "bin");
    const fs::path Renamed = Root / "bin" / "kelmora-test";
    std::error_code Ec;
    fs::create_hard_link(Exe, Renamed, Ec);
    if (Ec) fs::copy_file(Exe, Renamed);
    Exe = Renamed;
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    EXPECT_FALSE(fs::exists(Root / "data" / "kelmora-test"));
    const std::string Text = ReadFileText(Log);
    EXPECT_NE(Text.find("Kelmora: User folder " + (Root / "data" / "Kelmora").string() +
                        ", named with the application's name, since there is no project file " +
                        (Root / "bin" / "kelmora-test.lmp").string() + "."),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("Kelmora: Ended."), std::string::npos) << Text;
}

}  // namespace
