// The player's hands through the real game: started with --scene=kelmora01 it enters the sample
// level at once with the player's body at the start and a bystander in the guard room. Driven with
// real X key and button events on a display of the test's own: holding W for two seconds walks the
// body forward along its facing and it stays upright, the camera following; Tab turns combat mode
// on; a left click then swings; the bystander stands throughout. Where the body stands is read from
// the lines the development start writes to the log four times a second. LM_SCREENSHOT=<prefix>
// keeps each step's picture as <prefix>.<step>.png. The camera keeps the body in the middle of the
// picture: there the pixels stand out from the floor. The overlay is read from the same pictures:
// the stamina bar where the log says it stands, in its golden colours, and the game's own cursor
// under the pointer, warm out of combat and red in it.
#include "support/LM_TempDir.h"
#include "tools/LMT_PngFiles.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TTrace {
    float X = 0, Y = 0, Z = 0, Fx = 0, Fz = 0, Up = 0;
    bool Combat = false;
    unsigned Status = 0, Strikes = 0;
    bool HasBystander = false;
    float Bx = 0, By = 0, Bz = 0, BUp = 0;
    bool HasCamera = false;
    float Cx = 0, Cy = 0, Cz = 0;
};

// Every trace line of the log, in order.
std::vector<TTrace> Traces(const std::string& Log) {
    std::vector<TTrace> Out;
    for (size_t At = Log.find("Player: at ("); At != std::string::npos; At = Log.find("Player: at (", At + 1)) {
        const std::string Line = Log.substr(At, Log.find('\n', At) - At);
        TTrace T;
        char Combat[8] = {};
        if (std::sscanf(Line.c_str(), "Player: at (%f, %f, %f) facing (%f, %f) up %f combat %7s status %u strikes %u time", &T.X, &T.Y,
                        &T.Z, &T.Fx, &T.Fz, &T.Up, Combat, &T.Status, &T.Strikes) != 9)
            continue;
        T.Combat = std::string(Combat) == "on";
        if (const size_t B = Line.find("bystander at ("); B != std::string::npos)
            T.HasBystander = std::sscanf(Line.c_str() + B, "bystander at (%f, %f, %f) up %f", &T.Bx, &T.By, &T.Bz, &T.BUp) == 4;
        if (const size_t C = Line.find("camera at ("); C != std::string::npos)
            T.HasCamera = std::sscanf(Line.c_str() + C, "camera at (%f, %f, %f)", &T.Cx, &T.Cy, &T.Cz) == 3;
        Out.push_back(T);
    }
    return Out;
}

void Keep(const TGameShot& S, const std::string& Step) {
    const char* Prefix = std::getenv("LM_SCREENSHOT");
    if (!Prefix || S.Empty()) return;
    std::string Why;
    const std::vector<uint8_t> Rows = TXInput::BottomUp(S.Rgb, S.W, S.H);
    WritePng(std::string(Prefix) + "." + Step + ".png", Rows.data(), S.W, S.H, 3, Why);
}

// The share of the pixels of a 160 x 320 box around (CX, CY) whose colour lies far from the
// picture's median colour (the floor, which fills most of it).
double OffFloor(const TGameShot& S, int32_t CX, int32_t CY) {
    std::vector<int32_t> C[3];
    for (int32_t Y = 0; Y < S.H; Y += 5)
        for (int32_t X = 0; X < S.W; X += 5)
            for (int32_t K = 0; K < 3; ++K) C[K].push_back(S.Px(X, Y)[K]);
    int32_t Median[3];
    for (int32_t K = 0; K < 3; ++K) {
        std::nth_element(C[K].begin(), C[K].begin() + std::ptrdiff_t(C[K].size() / 2), C[K].end());
        Median[K] = C[K][C[K].size() / 2];
    }
    int32_t All = 0, Off = 0;
    for (int32_t Y = std::max(CY - 160, 0); Y < std::min(CY + 160, S.H); ++Y)
        for (int32_t X = std::max(CX - 80, 0); X < std::min(CX + 80, S.W); ++X) {
            const uint8_t* P = S.Px(X, Y);
            ++All;
            Off += std::abs(P[0] - Median[0]) + std::abs(P[1] - Median[1]) + std::abs(P[2] - Median[2]) > 90;
        }
    return All ? double(Off) / All : 0;
}

// The colour of the pixels of a box, averaged.
struct TMeanColour {
    double R = 0, G = 0, B = 0;
};
TMeanColour MeanColour(const TGameShot& S, int32_t L, int32_t T, int32_t R, int32_t B) {
    TMeanColour M;
    int32_t N = 0;
    for (int32_t Y = std::max(T, 0); Y < std::min(B, S.H); ++Y)
        for (int32_t X = std::max(L, 0); X < std::min(R, S.W); ++X, ++N) {
            M.R += S.Px(X, Y)[0];
            M.G += S.Px(X, Y)[1];
            M.B += S.Px(X, Y)[2];
        }
    if (N) M = {M.R / N, M.G / N, M.B / N};
    return M;
}

// Pixels of the 48 x 48 box around (X, Y) that Pick chooses.
template <class TPick>
int32_t CountAround(const TGameShot& S, int32_t X, int32_t Y, TPick Pick) {
    int32_t N = 0;
    for (int32_t Py = std::max(Y - 24, 0); Py < std::min(Y + 24, S.H); ++Py)
        for (int32_t Px = std::max(X - 24, 0); Px < std::min(X + 24, S.W); ++Px) N += Pick(S.Px(Px, Py)) ? 1 : 0;
    return N;
}
// The game cursor's tints: warm (1, 0.8, 0.3 or 0.4) out of combat, red (1, 0.3, 0.3) in it. The
// lit floor is warm too, but far less saturated.
bool Warm(const uint8_t* P) { return P[0] > 225 && P[1] > 150 && P[1] < 230 && P[2] < 110; }
bool Red(const uint8_t* P) { return P[0] > 160 && P[1] < 110 && P[2] < 110 && P[0] > P[1] + 80; }

class PlayerHands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    // Until the log holds Count more trace lines than now (a quarter second of game time each).
    std::vector<TTrace> WaitTraces(TGameDrive& G, size_t Count) {
        const size_t Want = Traces(G.RunLog()).size() + Count;
        TXInput::WaitFor([&] { return Traces(G.RunLog()).size() >= Want || !G.Running(); }, 60000);
        return Traces(G.RunLog());
    }
    TTempDir Dir{"qv_playerhands"};
};

TEST_F(PlayerHands, WalkToggleCombatAndSwingInTheSampleLevel) {
    // The development start is in the usage the game prints.
    {
        const std::string Exe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelmora").string();
        std::string Usage;
        if (std::FILE* P = popen((Exe + " --help").c_str(), "r")) {
            char Buf[256];
            while (std::fgets(Buf, sizeof Buf, P)) Usage += Buf;
            pclose(P);
        }
        EXPECT_NE(Usage.find("--scene=NAME"), std::string::npos) << Usage;
    }
    TGameDrive G(Dir.Folder());
    ASSERT_TRUE(G.Start({{}, {"--scene=kelmora01"}}));
    ASSERT_TRUE(G.WaitForLog("Development start: kelmora01 entered", 120000)) << G.RunLog() << G.Stderr();
    EXPECT_NE(G.RunLog().find("with one bystander."), std::string::npos) << G.RunLog();
    EXPECT_NE(G.RunLog().find("the player's body is under the player's hands."), std::string::npos);
    EXPECT_EQ(G.RunLog().find("Splash: phase"), std::string::npos) << "the development start skips the splash";
    ASSERT_TRUE(G.FindWindow());
    TXInput Keys;
    ASSERT_TRUE(Keys.Ready());
    // The pointer rests in the viewport's upper middle, above the body, so the cursor's direction
    // lies ahead of it.
    G.MoveTo(G.WinW / 2, G.WinH / 4);

    // Settled on its feet.
    std::vector<TTrace> T = WaitTraces(G, 8);
    ASSERT_GE(T.size(), 8u) << G.RunLog();
    const TTrace Start = T.back();
    ASSERT_TRUE(Start.HasBystander && Start.HasCamera) << G.RunLog();
    EXPECT_GT(Start.Up, 0.9f) << "the body stands";
    EXPECT_FALSE(Start.Combat) << "the body starts out of combat";
    const TTrace BystanderStart = Start;
    const TGameShot StartShot = G.SettledShot();
    Keep(StartShot, "1-start");
    // The body is drawn: the middle of the picture differs from the floor, a box of floor to its
    // side hardly does.
    ASSERT_FALSE(StartShot.Empty());
    const double Body = OffFloor(StartShot, StartShot.W / 2, StartShot.H / 2);
    const double Floor = OffFloor(StartShot, StartShot.W / 8, StartShot.H / 2);
    std::printf("Off the floor's colour: %.3f of the middle, %.3f of the floor beside it\n", Body, Floor);
    EXPECT_GT(Body, 0.04) << "the body shows in the middle (floor beside it: " << Floor << ")";
    EXPECT_GT(Body, 4 * Floor) << "more than the floor beside it (" << Body << " against " << Floor << ")";

    // The overlay's stamina bar, where the game says it stands: left of the middle, near the
    // bottom; its filled part (the body starts with a quarter of its stamina at least) golden.
    {
        const std::string Log = G.RunLog();
        const size_t At = Log.find("Overlay: the stamina bar at (");
        ASSERT_NE(At, std::string::npos) << "the overlay is drawn\n" << Log;
        int32_t BX = 0, BY = 0, BW = 0, BH = 0, VW = 0, VH = 0;
        ASSERT_EQ(std::sscanf(Log.c_str() + At, "Overlay: the stamina bar at (%d, %d), %d x %d pixels, in a view of %d x %d.", &BX,
                              &BY, &BW, &BH, &VW, &VH),
                  6);
        EXPECT_EQ(VW, StartShot.W);
        EXPECT_EQ(VH, StartShot.H);
        EXPECT_GT(BX, 0);
        EXPECT_LE(BX + BW, VW / 2) << "the stamina bar takes the left half of the middle";
        EXPECT_GT(BY, VH * 3 / 4);
        EXPECT_LT(BY + BH, VH);
        ASSERT_GT(BW, 40);
        ASSERT_GT(BH, 4);
        // The lower band of the first tenth, and the scene just above the bar.
        const TMeanColour Filled = MeanColour(StartShot, BX + 2, BY + BH / 2 + 1, BX + BW / 10, BY + BH - 1);
        const TMeanColour Behind = MeanColour(StartShot, BX + 2, BY - 30, BX + BW / 10, BY - 20);
        std::printf("Stamina bar (%d, %d) %d x %d: filled (%.0f, %.0f, %.0f), the scene above it (%.0f, %.0f, %.0f)\n", BX, BY,
                    BW, BH, Filled.R, Filled.G, Filled.B, Behind.R, Behind.G, Behind.B);
        EXPECT_GT(Filled.R, 140) << "golden";
        EXPECT_GT(Filled.G, 100) << "golden";
        EXPECT_GT(Filled.R - Filled.B, 90) << "golden";
        EXPECT_GT(std::fabs(Filled.R - Behind.R) + std::fabs(Filled.B - Behind.B), 60) << "not the scene behind it";
    }
    // The game's cursor under the pointer, in its warm tint out of combat.
    const int32_t Warmth = CountAround(StartShot, StartShot.W / 2, StartShot.H / 4, Warm);
    std::printf("Warm cursor pixels under the pointer: %d\n", Warmth);
    EXPECT_GT(Warmth, 15) << "the game cursor shows where the pointer is";
    EXPECT_LT(CountAround(StartShot, StartShot.W / 2 + 200, StartShot.H / 4, Warm), Warmth / 3) << "and only there";

    // W for two seconds (eight trace lines): the walk.
    Keys.Key(XK_w, true);
    T = WaitTraces(G, 8);
    Keys.Key(XK_w, false);
    const TTrace Walked = T.back();
    Keep(G.Shot(), "2-walked");
    const float Dx = Walked.X - Start.X, Dz = Walked.Z - Start.Z;
    const float Along = Dx * Start.Fx + Dz * Start.Fz, Across = std::fabs(Dx * Start.Fz - Dz * Start.Fx);
    EXPECT_GT(Along, 80.0f) << "forward along its heading (" << Dx << ", " << Dz << ")\n" << G.RunLog();
    EXPECT_LT(Along, 900.0f) << "a walk, not a flight";
    EXPECT_LT(Across, 0.5f * Along + 40) << "along its heading, not sideways";
    float LowestUp = 1;
    for (size_t I = T.size() - 8; I < T.size(); ++I) LowestUp = std::min(LowestUp, T[I].Up);
    EXPECT_GT(LowestUp, 0.85f) << "upright all the way";
    const TGameShot AfterWalk = G.SettledShot();
    // The camera came along: read once the picture has settled, since the camera eases after the
    // body and under a slow frame rate it is still on its way when W comes up; on a busy machine it
    // may take a few more traces (a quarter of a second each) to come half the way.
    float Cam = 0;
    for (int32_t Wait = 0; Wait < 12 && Cam <= 0.5f * Along; ++Wait) {
        T = WaitTraces(G, Wait == 0 ? 2 : 1);
        Cam = std::hypot(T.back().Cx - Start.Cx, T.back().Cz - Start.Cz);
    }
    EXPECT_GT(Cam, 0.5f * Along) << "the camera follows\n" << G.RunLog();

    // Tab: combat mode.
    G.Tap(XK_Tab);
    ASSERT_TRUE(G.WaitForLog("Play: combat mode on.")) << G.RunLog();
    T = WaitTraces(G, 2);
    EXPECT_TRUE(T.back().Combat);
    const TGameShot CombatShot = G.SettledShot();
    Keep(CombatShot, "3-combat");
    // In combat mode the cursor turns red.
    const int32_t Redness = CountAround(CombatShot, CombatShot.W / 2, CombatShot.H / 4, Red);
    std::printf("Red cursor pixels under the pointer in combat: %d\n", Redness);
    EXPECT_GT(Redness, 15) << "the game cursor turns red in combat";
    EXPECT_LT(CountAround(CombatShot, CombatShot.W / 2, CombatShot.H / 4, Warm), Redness / 2) << "no longer warm";

    // A left click in the viewport: a swing.
    const size_t Before = T.size();
    // Held a quarter second: the game samples the buttons once a frame, and a frame of the
    // sanitizer build under a software renderer takes a good part of that.
    G.MoveTo(G.WinW / 2, G.WinH / 4);
    usleep(100000);
    Keys.Button(1, true);
    usleep(250000);
    Keys.Button(1, false);
    T = WaitTraces(G, 6);
    // The strike the click starts winds down as soon as the button is up; under a slow frame rate
    // it can begin and end between two trace lines, so the strikes the body began tell, not the
    // status a line happened to catch.
    EXPECT_EQ(T[Before - 1].Strikes, 0u) << "walking and Tab strike nothing\n" << G.RunLog();
    EXPECT_GE(T.back().Strikes, 1u) << "a left click in combat mode swings\n" << G.RunLog();
    EXPECT_LE(T.back().Strikes, 2u) << "a quarter second's hold strikes once (twice at most if a slow frame saw the release late)\n" << G.RunLog();
    const TGameShot Swing = G.Shot();
    Keep(Swing, "4-swing");
    EXPECT_GT(TXInput::Changed(AfterWalk.Rgb, Swing.Rgb), 0.001) << "the swing shows";

    // Tab again: combat off; the bystander stood all along.
    G.Tap(XK_Tab);
    ASSERT_TRUE(G.WaitForLog("Play: combat mode off.")) << G.RunLog();
    T = WaitTraces(G, 2);
    for (size_t I = 8; I < T.size(); ++I) {
        EXPECT_GT(T[I].BUp, 0.9f) << "the bystander stands (trace " << I << ")";
        EXPECT_LT(std::hypot(T[I].Bx - BystanderStart.Bx, T[I].Bz - BystanderStart.Bz), 60.0f) << "and keeps its place";
    }
    Keep(G.SettledShot(), "5-end");
    EXPECT_EQ(G.End(), 0);
    G.ExpectCleanEnd();
}

}  // namespace
