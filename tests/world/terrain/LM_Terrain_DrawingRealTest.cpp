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
    ASSERT_TRUE(G.Start({{}, {"--arena=arenao1", "--no-bloom"}}));
    ASSERT_TRUE(G.WaitForLog("Development start: arenao1 entered", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    // Eight seconds of play (a trace line a quarter second): past the view's five-second blur-in
    // from white; the tile textures come in bands over the frames, the block's coarse texture
    // standing in meanwhile.
    const size_t Before = G.LogCount("Player: at (");
    TXInput::WaitFor([&] { return G.LogCount("Player: at (") >= Before + 32 || !G.Running(); }, 180000);
    const TGameShot S = G.Shot();
    ASSERT_FALSE(S.Empty());
    if (const char* Prefix = std::getenv("LM_SCREENSHOT")) {
        std::string Why;
        const std::vector<uint8_t> Rows = TXInput::BottomUp(S.Rgb, S.W, S.H);
        WritePng(std::string(Prefix) + ".arena.png", Rows.data(), S.W, S.H, 3, Why);
        std::ofstream(std::string(Prefix) + ".arena.log") << G.RunLog();
    }
    std::map<uint32_t, size_t> Colours;
    size_t Ground = 0, Dark = 0, Blades = 0;
    for (int32_t Y = S.H * 5 / 8; Y < S.H; ++Y)
        for (int32_t X = 0; X < S.W; X += 2) {
            const uint8_t* C = S.Px(X, Y);
            ++Ground;
            ++Colours[uint32_t(C[0]) << 16 | uint32_t(C[1]) << 8 | C[2]];
            Dark += C[0] + C[1] + C[2] < 45;
        }
    for (int32_t Y = S.H / 3; Y < S.H; ++Y)
        for (int32_t X = 0; X < S.W; ++X) {
            const uint8_t* C = S.Px(X, Y);
            Blades += C[1] > 60 && C[1] * 10 > C[0] * 19 && C[1] > C[2] * 3;
        }
    size_t Commonest = 0;
    for (const auto& [Colour, N] : Colours) Commonest = std::max(Commonest, N);
    std::printf("ground: %zu colours, commonest %zu of %zu, dark %zu; grass pixels %zu\n", Colours.size(), Commonest, Ground,
                Dark, Blades);
    EXPECT_GT(Colours.size(), size_t(400)) << "textured ground, not a placeholder colour";
    EXPECT_LT(Commonest * 20, Ground) << "no one colour covers the ground";
    EXPECT_LT(Dark * 10, Ground) << "the ground is lit";
    EXPECT_GT(Blades, size_t(S.W) * size_t(S.H) / 1000) << "grass blades on the ground";
    EXPECT_EQ(G.End(), 0);
    G.ExpectCleanEnd();
}

}  // namespace
