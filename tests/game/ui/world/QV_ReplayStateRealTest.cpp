// A fight replayed through the real game. Started with --scene=kelmora01 --fight the sample level's
// enemy, Rask with the sword, stands awake in front of the player. The first run records its input
// at the platform layer (--record) while real X events drive it: combat mode, swings at Rask, a
// step forward; ended with Ctrl+C it writes the tape and prints the state of both bodies and
// records. Two replays of the tape (--replay, which ends by itself after the tape's last frame)
// print the same state; a copy of the tape without the swings' button messages gives another. The
// tape file's own reader is held here too: damaged tapes are refused with the file and the byte.
#include "platform/LP_InputTape.h"
#include "platform/LP_Window.h"
#include "support/LM_TempDir.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// -- The tape file ---------------------------------------------------------------------------------

TInputTape SampleTape() {
    TInputTape T{7, 123456, {}};
    T.Records.push_back({ETapeRecord::Message, WM_SIZE, 0, MakeLParam(640, 400)});
    T.Records.push_back({ETapeRecord::Frame, 123470});
    T.Records.push_back({ETapeRecord::Pointer, 0, 0, 0, true, -5, 70000});
    T.Records.push_back({ETapeRecord::Message, WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(320, 100)});
    T.Records.push_back({ETapeRecord::Frame, 123490});
    T.Records.push_back({ETapeRecord::Message, WM_MOUSEWHEEL, uintptr_t(uint16_t(-120)) << 16, -1});
    return T;
}

TEST(InputTape, ARoundTripKeepsEveryRecord) {
    const TInputTape In = SampleTape();
    const std::vector<uint8_t> Bytes = EncodeInputTape(In);
    TInputTape Out;
    std::string Error;
    ASSERT_TRUE(DecodeInputTape(Bytes, "t.lit", Out, Error)) << Error;
    EXPECT_EQ(Out.Seed, 7u);
    EXPECT_EQ(Out.StartTick, 123456u);
    ASSERT_EQ(Out.Records.size(), In.Records.size());
    for (size_t I = 0; I < In.Records.size(); ++I) {
        const TTapeRecord &A = In.Records[I], &B = Out.Records[I];
        EXPECT_EQ(int(A.Kind), int(B.Kind)) << I;
        EXPECT_EQ(A.Msg, B.Msg) << I;
        EXPECT_EQ(A.WParam, B.WParam) << I;
        EXPECT_EQ(A.LParam, B.LParam) << I;
        EXPECT_EQ(A.Known, B.Known) << I;
        EXPECT_EQ(A.X, B.X) << I;
        EXPECT_EQ(A.Y, B.Y) << I;
    }
}

TEST(InputTape, DamagedTapesAreRefusedNamingTheFileAndTheByte) {
    const std::vector<uint8_t> Good = EncodeInputTape(SampleTape());
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Says;
    };
    std::vector<uint8_t> Version = Good, Unknown = Good;
    Version[4] = 9;
    Unknown[16] = 0x7F;   // the first record's kind
    const std::vector<TCase> Cases = {
        {"Empty", {}, "is not an input tape"},
        {"OtherFile", {'P', 'N', 'G', ' ', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "is not an input tape"},
        {"NewerVersion", Version, "has version 9"},
        {"UnknownRecord", Unknown, "unknown record (kind 127) at byte 16"},
        {"CutInTheLastRecord", std::vector<uint8_t>(Good.begin(), Good.end() - 3), "ends inside a record at byte"},
        {"CutInTheFirstRecord", std::vector<uint8_t>(Good.begin(), Good.begin() + 18), "ends inside a record at byte 16"},
    };
    for (const TCase& C : Cases) {
        TInputTape Out;
        Out.Seed = 99;
        std::string Error;
        EXPECT_FALSE(DecodeInputTape(C.Bytes, "fight.lit", Out, Error)) << C.Name;
        EXPECT_NE(Error.find("fight.lit"), std::string::npos) << C.Name << ": " << Error;
        EXPECT_NE(Error.find(C.Says), std::string::npos) << C.Name << ": " << Error;
        EXPECT_EQ(Out.Seed, 99u) << C.Name << ": a refused tape leaves the output as it was";
    }
}

// -- The fight through the game ----------------------------------------------------------------------

struct TStateLine {
    bool Found = false;
    unsigned Frames = 0;
    std::string Hash, Summary;
};

// The run's "Input tape: N frames <Done> ...; state H (summary)." line.
TStateLine StateLine(const std::string& Log, const std::string& Done) {
    TStateLine S;
    const size_t At = Log.find("Input tape: ");
    for (size_t P = At; P != std::string::npos; P = Log.find("Input tape: ", P + 1)) {
        const std::string Line = Log.substr(P, Log.find('\n', P) - P);
        if (Line.find(" frames " + Done + " ") == std::string::npos) continue;
        const size_t H = Line.find("; state ");
        if (std::sscanf(Line.c_str(), "Input tape: %u frames", &S.Frames) != 1 || H == std::string::npos) continue;
        S.Hash = Line.substr(H + 8, 16);
        S.Summary = Line.substr(H + 8 + 16);
        S.Found = true;
    }
    return S;
}

// The strikes the player began, from the development start's last trace line.
unsigned Strikes(const std::string& Log) {
    const size_t At = Log.rfind("Player: at (");
    if (At == std::string::npos) return 0;
    const size_t S = Log.find(" strikes ", At);
    return S == std::string::npos ? 0 : unsigned(std::strtoul(Log.c_str() + S + 9, nullptr, 10));
}

class FightReplayReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    // A replay of Tape, run to its own end. Every run starts from a user folder of its own, as the
    // recorded one did (its first run measures the machine).
    TStateLine Replay(const std::filesystem::path& Tape, const char* Step) {
        TGameDrive G(Dir.Folder() / Step);
        if (!G.Start({{}, {"--scene=kelmora01", "--fight", "--replay=" + Tape.string()}, 640, 400})) return {};
        EXPECT_EQ(G.WaitExit(240000), 0) << Step << "\n" << G.RunLog() << G.Stderr();
        G.ExpectCleanEnd();
        const TStateLine S = StateLine(G.RunLog(), "replayed from");
        EXPECT_TRUE(S.Found) << Step << "\n" << G.RunLog();
        return S;
    }
    TTempDir Dir{"qv_fightreplay"};
};

TEST_F(FightReplayReal, ARecordedFightReplaysToTheSameStateAndAnotherTapeToAnother) {
    {
        const std::string Exe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelmora").string();
        std::string Usage;
        if (std::FILE* P = popen((Exe + " --help").c_str(), "r")) {
            char Buf[256];
            while (std::fgets(Buf, sizeof Buf, P)) Usage += Buf;
            pclose(P);
        }
        for (const char* Option : {"--record=FILE", "--replay=FILE", "--seed=N", "--fight"})
            EXPECT_NE(Usage.find(Option), std::string::npos) << Option << "\n" << Usage;
    }
    const std::filesystem::path Tape = Dir.Folder() / "fight.lit";
    TStateLine Recorded;
    {
        TGameDrive G(Dir.Folder() / "record");
        ASSERT_TRUE(G.Start({{}, {"--scene=kelmora01", "--fight", "--seed=7", "--record=" + Tape.string()}, 640, 400}));
        ASSERT_TRUE(G.WaitForLog("Development start: kelmora01 entered", 120000)) << G.RunLog() << G.Stderr();
        ASSERT_NE(G.RunLog().find("facing Rask to fight."), std::string::npos) << G.RunLog();
        ASSERT_TRUE(G.FindWindow());
        TXInput Input;
        ASSERT_TRUE(Input.Ready());
        // The pointer ahead of the player, toward Rask; combat mode; two swings held a quarter
        // second each; a step forward; a third swing.
        // Settled first (two seconds of game time): the window has the keyboard by then.
        G.MoveTo(G.WinW / 2, G.WinH / 4);
        ASSERT_TRUE(TXInput::WaitFor([&] { return G.LogCount("Player: at (") >= 8 || !G.Running(); }, 120000)) << G.RunLog();
        G.Tap(XK_Tab);
        ASSERT_TRUE(G.WaitForLog("Play: combat mode on.")) << G.RunLog();
        for (int Swing = 0; Swing < 3; ++Swing) {
            if (Swing == 2) {
                Input.Key(XK_w, true);
                usleep(400000);
                Input.Key(XK_w, false);
            }
            G.MoveTo(G.WinW / 2, G.WinH / 4);
            usleep(100000);
            Input.Button(1, true);
            usleep(250000);
            Input.Button(1, false);
            usleep(900000);
        }
        const size_t Lines = G.LogCount("Player: at (");
        ASSERT_TRUE(TXInput::WaitFor([&] { return G.LogCount("Player: at (") >= Lines + 4; }, 60000));
        EXPECT_GE(Strikes(G.RunLog()), 1u) << "the player swung\n" << G.RunLog();
        EXPECT_EQ(G.End(), 0) << G.Stderr();
        G.ExpectCleanEnd();
        Recorded = StateLine(G.RunLog(), "recorded to");
        ASSERT_TRUE(Recorded.Found) << G.RunLog();
    }
    std::printf("Recorded %u frames: state %s%s\n", Recorded.Frames, Recorded.Hash.c_str(), Recorded.Summary.c_str());
    std::fflush(stdout);   // the game runs below are forked from this process
    ASSERT_GT(Recorded.Frames, 20u);

    // The tape as the game wrote it: the seed, the frames, the button presses that swung.
    std::vector<uint8_t> Bytes;
    {
        std::ifstream F(Tape, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
    }
    TInputTape T;
    std::string Error;
    ASSERT_TRUE(DecodeInputTape(Bytes, Tape.string(), T, Error)) << Error;
    EXPECT_EQ(T.Seed, 7u);
    size_t Frames = 0, Presses = 0;
    for (const TTapeRecord& R : T.Records) {
        Frames += R.Kind == ETapeRecord::Frame;
        Presses += R.Kind == ETapeRecord::Message && R.Msg == WM_LBUTTONDOWN;
    }
    EXPECT_EQ(Frames, Recorded.Frames);
    EXPECT_EQ(Presses, 3u) << "the three swings' presses";

    // Twice replayed: one state, the recorded one.
    const TStateLine First = Replay(Tape, "replay1");
    const TStateLine Second = Replay(Tape, "replay2");
    std::printf("Replayed: state %s%s, again %s\n", First.Hash.c_str(), First.Summary.c_str(), Second.Hash.c_str());
    std::fflush(stdout);
    EXPECT_EQ(First.Frames, Recorded.Frames);
    EXPECT_EQ(First.Hash, Second.Hash) << "two replays of one tape end in one state";
    EXPECT_EQ(First.Summary, Second.Summary);
    EXPECT_EQ(First.Hash, Recorded.Hash) << "the replay ends where the recorded run ended";

    // The same tape without the swings' button messages: another fight, another state.
    TInputTape Changed = T;
    std::erase_if(Changed.Records, [](const TTapeRecord& R) {
        return R.Kind == ETapeRecord::Message && (R.Msg == WM_LBUTTONDOWN || R.Msg == WM_LBUTTONUP);
    });
    const std::filesystem::path Other = Dir.Folder() / "noswing.lit";
    {
        const std::vector<uint8_t> Out = EncodeInputTape(Changed);
        std::ofstream(Other, std::ios::binary).write(reinterpret_cast<const char*>(Out.data()), std::streamsize(Out.size()));
    }
    const TStateLine Unswung = Replay(Other, "noswing");
    std::printf("Without the swings: state %s%s\n", Unswung.Hash.c_str(), Unswung.Summary.c_str());
    EXPECT_EQ(Unswung.Frames, Recorded.Frames);
    EXPECT_NE(Unswung.Hash, First.Hash) << "a changed tape ends elsewhere";
}

}  // namespace
