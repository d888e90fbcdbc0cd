// wavinfo, run as the user runs it: what it prints for files the reader accepts, and exit status 1
// with the reader's message for one it refuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/LM_TempDir.h"
#include "platform/LP_Files.h"
#include "tools/LMT_WavWriter.h"

namespace fs = std::filesystem;

namespace {

// Each test writes WAV files into its fixture's temporary directory, passes their paths to
// RunTool, and checks the returned exit status and text. The tool runs as a separate process, so
// only its output and status are visible here.
struct TRun {
    int Status;
    std::string Out;
};

TRun RunTool(const std::string& Args) {
    // Resolving the test binary's own path makes the lookup independent of the working directory;
    // wavinfo must sit beside it.
    const fs::path Tool = fs::read_symlink("/proc/self/exe").parent_path() / "wavinfo";
    // popen captures only standard output, so the redirect brings error messages into the same
    // text. The shell splits Args at spaces, which lets one call name several files.
    const std::string Cmd = Tool.string() + " " + Args + " 2>&1";
    FILE* P = popen(Cmd.c_str(), "r");
    std::string Out;
    char Buf[256];
    while (P && std::fgets(Buf, sizeof Buf, P)) Out += Buf;
    const int Raw = P ? pclose(P) : -1;
    // Status is -1 when the pipe could not be opened or the tool died from a signal, so neither
    // passes for an exit code.
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, Out};
}

class TWavInfoTest : public ::testing::Test {
protected:
    std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
        const std::string Path = Temp.File(Name);
        EXPECT_TRUE(PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size()));
        return Path;
    }
    TTempDir Temp{"lm_wavinfo"};
};

TEST_F(TWavInfoTest, PrintsWhatTheReaderMakesOfEachFile) {
    // 4000 frames at 8000 Hz give the 500 ms expected below.
    const std::string Loop = Write("loop.wav", TWavWriter().Format(2, 8000, 8).Smpl(1).Data(MakeTone(200, 4000, 8000, 2, 8)).Build());
    const TRun R = RunTool(Loop);
    EXPECT_EQ(R.Status, 0) << R.Out;
    for (const char* Line : {"format     $1102 (stereo 8-bit)", "rate       8000 Hz", "channels   2", "bits       8",
                             "frames     4000", "duration   500 ms", "loop       yes"})
        EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
}

TEST_F(TWavInfoTest, RefusedFileExitsOneWithTheReadersMessage) {
    const std::string Good = Write("good.wav", MakeToneWav(440, 2205, 22050, 1, 16));
    const std::string Float = Write("float.wav", TWavWriter().Format(1, 22050, 32, 3).Data(std::vector<uint8_t>(8, 0)).Build());
    // The good file comes first: its 2205 frames at 22050 Hz must still print as 100 ms although
    // the run exits 1.
    const TRun R = RunTool(Good + " " + Float);
    EXPECT_EQ(R.Status, 1) << R.Out;
    EXPECT_NE(R.Out.find("duration   100 ms"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Audio: " + Float + ": format tag 3 is not PCM"), std::string::npos) << R.Out;
    EXPECT_EQ(RunTool(Temp.File("missing.wav")).Status, 1);
}

}  // namespace
