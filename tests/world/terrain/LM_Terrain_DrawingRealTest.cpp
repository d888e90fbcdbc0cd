// The terrain through the real game: kelmora started with --arena=arenao1 loads the outdoor arena
// mkdata writes as the arena loads its maps (the terrain entry "arenao1.lmt", the outdoor sky)
// and puts the player on it. Read off the screen, after the player has stood a few seconds: the
// lower part of the window is textured ground (many colours, none covering much of it, lit) and
// the grass stands on it as blades of a saturated green the ground's pictures never reach.
// LM_SCREENSHOT=<prefix> keeps the picture as <prefix>.arena.png and the run's log as
// <prefix>.arena.log.
#include "support/LM_TempDir.h"
#include "tools/LMT_PngFiles.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

class TerrainInTheGame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    TTempDir Dir{"lm_terrain_game"};
};

TEST_F(TerrainInTheGame, TheOutdoorArenaShowsTexturedGroundAndGrass) {
    {
        const std::string Exe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelmora").string();
        std::string Usage;
        if (std::FILE* P = popen((Exe + " --help").c_str(), "r")) {
            char Buf[256];
            while (std::fgets(Buf, sizeof Buf, P)) Usage += Buf;
            pclose(P);
        }
        EXPECT_NE(Usage.find("--arena=NAME"), std::string::npos) << Usage;
        EXPECT_NE(Usage.find("--no-bloom"), std::string::npos) << Usage;
    }
    TGameDrive G(Dir.Folder());
    // Without the view's bloom, which lays a near-white glow over the sunlit arena: the picture
    // as the scene draws it.
    // One seed: the outdoor arena draws its weather and its sun's height at random, and under heavy
    // rain late in the day the ground's colours close up (the same terrain, a darker sky).
    ASSERT_TRUE(G.Start({{}, {"--arena=arenao1", "--no-bloom", "--seed=1"}}));
    ASSERT_TRUE(G.WaitForLog("Development start: arenao1 entered", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    // Eight seconds of play (a trace line a quarter second): past the view's five-second blur-in
    // from white. The tile textures come in bands over the frames, the block's coarse texture
    // standing in meanwhile; on a loaded machine that takes longer, so the screen is read again,
    // up to a minute more, until the ground shows its own textures.
    const size_t Before = G.LogCount("Player: at (");
    TXInput::WaitFor([&] { return G.LogCount("Player: at (") >= Before + 32 || !G.Running(); }, 180000);
    struct TLook {
        TGameShot S;
        size_t Colours = 0, Commonest = 0, Ground = 0, Dark = 0, Blades = 0;
        bool Textured() const { return Colours > 400 && Commonest * 20 < Ground && Dark * 10 < Ground; }
    };
    auto LookAt = [](TGameShot S) {
        TLook L;
        L.S = std::move(S);
        if (L.S.Empty()) return L;
        std::map<uint32_t, size_t> Colours;
        for (int32_t Y = L.S.H * 5 / 8; Y < L.S.H; ++Y)
            for (int32_t X = 0; X < L.S.W; X += 2) {
                const uint8_t* C = L.S.Px(X, Y);
                ++L.Ground;
                ++Colours[uint32_t(C[0]) << 16 | uint32_t(C[1]) << 8 | C[2]];
                L.Dark += C[0] + C[1] + C[2] < 45;
            }
        for (int32_t Y = L.S.H / 3; Y < L.S.H; ++Y)
            for (int32_t X = 0; X < L.S.W; ++X) {
                const uint8_t* C = L.S.Px(X, Y);
                L.Blades += C[1] > 60 && C[1] * 10 > C[0] * 19 && C[1] > C[2] * 3;
            }
        L.Colours = Colours.size();
        for (const auto& [Colour, N] : Colours) L.Commonest = std::max(L.Commonest, N);
        return L;
    };
    TLook L = LookAt(G.Shot());
    TXInput::WaitFor([&] {
        if (L.Textured() || !G.Running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));   // the game's frames, not ours
        L = LookAt(G.Shot());
        return L.Textured();
    }, 60000);
    const TGameShot& S = L.S;
    ASSERT_FALSE(S.Empty());
    if (const char* Prefix = std::getenv("LM_SCREENSHOT")) {
        std::string Why;
        const std::vector<uint8_t> Rows = TXInput::BottomUp(S.Rgb, S.W, S.H);
        WritePng(std::string(Prefix) + ".arena.png", Rows.data(), S.W, S.H, 3, Why);
        std::ofstream(std::string(Prefix) + ".arena.log") << G.RunLog();
    }
    const size_t Ground = L.Ground, Commonest = L.Commonest, Dark = L.Dark, Blades = L.Blades;
    std::printf("ground: %zu colours, commonest %zu of %zu, dark %zu; grass pixels %zu\n", L.Colours, Commonest, Ground,
                Dark, Blades);
    EXPECT_GT(L.Colours, size_t(400)) << "textured ground, not a placeholder colour";
    EXPECT_LT(Commonest * 20, Ground) << "no one colour covers the ground";
    EXPECT_LT(Dark * 10, Ground) << "the ground is lit";
    EXPECT_GT(Blades, size_t(S.W) * size_t(S.H) / 1000) << "grass blades on the ground";
    EXPECT_EQ(G.End(), 0);
    G.ExpectCleanEnd();
}

}  // namespace
