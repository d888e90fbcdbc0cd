// The game executable, started for real: a clean start and end with its GL context, the refusal of
// a graphics driver below the minimum, and the refusal of a second start.
#include <gtest/gtest.h>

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

class GameProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the game needs a display for its window";
        Exe = fs::read_symlink("/proc/self/exe").parent_path() / "kelmora";
        ASSERT_TRUE(fs::exists(Exe)) << Exe;
        Root = fs::temp_directory_path() / ("lm_game_" + std::to_string(getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root / "data");
        fs::create_directories(Root / "run");
        chmod((Root / "run").c_str(), 0700);
        Log = Root / "data" / "Kelmora" / "Kelmora.log";
        // A small window: full screen would cover the display other tests share.
        fs::create_directories(Root / "data" / "Kelmora");
        std::ofstream(Root / "data" / "Kelmora" / "Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 640\nWindowHeight = 480\n";
    }
    void TearDown() override {
        if (!Root.empty()) fs::remove_all(Root);
    }

    pid_t Start(std::vector<std::string> Args) {
        pid_t Pid = fork();
        if (Pid == 0) {
            setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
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

    fs::path Exe, Root, Log;
};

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
    EXPECT_EQ(WaitExit(Pid), 0);
    std::string Text = ReadFileText(Log);
    if (Text.find("Mesa") == std::string::npos) GTEST_SKIP() << "the display's driver is not Mesa";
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

}  // namespace
