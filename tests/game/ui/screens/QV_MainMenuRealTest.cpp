// The front door through the real game: a new player's first start shows the two splash logos,
// then the main menu over the menu scene with its six words in the title font and CONTINUE grey
// (no story is saved yet); ARENA switches to the arena menu and BACK or Escape returns, Escape in
// the main menu itself does nothing, and EXIT ends the game with 0. NEW GAME fades to the class
// select with a portrait per unlocked class, and a chosen class fades on to the character creation.
// Driven with real X input on a display of the test's own; every picture is read from the screen. LM_SCREENSHOT=<prefix> keeps them as <prefix><name>.ppm.
#include "game/ui/screens/QV_ClassSelect.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "core/data/LM_StoreSettings.h"
#include "game/ui/screens/QV_GameModes.h"
#include "gui/drawing/LM_Text.h"
#include "support/LM_TempDir.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t W = 1280, H = 800;

void Keep(const TGameShot& S, const std::string& Name) {
    if (const char* P = std::getenv("LM_SCREENSHOT")) S.SavePpm(std::string(P) + Name + ".ppm");
}

// Where a menu page's words lie on the game's 1280 x 800 window, laid out as the game lays them.
struct TItemBox {
    int32_t L, T, R, B;
};
std::vector<TItemBox> ItemBoxes(int32_t Mode, const TMenuContext& Ctx) {
    InitialiseFontRecords();
    ScaleTitleFont(GUIScaleForHeight(H) * 0.5f);
    TMenuPage Page = MenuPageFor(Mode, Ctx);
    const TMenuGeometry G{W, H, GUIScaleForHeight(H), TitleFont.CapHgt, TitleFont.Y_Ofs};
    std::vector<TItemBox> Boxes;
    for (int32_t I = 0; I < Page.Items; ++I) {
        const int32_t Wd = TitleTextWidth(Page.Item[size_t(I)].Text), L = (W - Wd) / 2, T = MenuItemTop(G, Page, I);
        Boxes.push_back({L, T, L + Wd, T + TitleFont.CapHgt});
    }
    return Boxes;
}

TItemBox Centre(const TItemBox& B) { return {(B.L + B.R) / 2, (B.T + B.B) / 2, 0, 0}; }

// The bounding box of the pixels brighter than Over.
TItemBox LitBox(const TGameShot& S, int32_t Over) {
    TItemBox B{S.W, S.H, -1, -1};
    for (int32_t Y = 0; Y < S.H; ++Y)
        for (int32_t X = 0; X < S.W; ++X)
            if (S.Luma(X, Y) > Over) B = {std::min(B.L, X), std::min(B.T, Y), std::max(B.R, X + 1), std::max(B.B, Y + 1)};
    return B;
}

// The words are drawn neutral (white, or grey when off) over the menu scene, a room in warm light:
// a pixel of a word has every channel above Level and the three close to one another, which no
// pixel of the lit room has.
int32_t CountWordPixels(const TGameShot& S, int32_t L, int32_t T, int32_t R, int32_t B, int32_t Level = 60) {
    int32_t N = 0;
    for (int32_t Y = std::max(T, 0); Y < std::min(B, S.H); ++Y)
        for (int32_t X = std::max(L, 0); X < std::min(R, S.W); ++X) {
            const auto* C = S.Px(X, Y);
            const int32_t Lo = std::min({int32_t(C[0]), int32_t(C[1]), int32_t(C[2])});
            const int32_t Hi = std::max({int32_t(C[0]), int32_t(C[1]), int32_t(C[2])});
            if (Lo > Level && Hi - Lo < 30) ++N;
        }
    return N;
}

class FrontDoor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    // Until a picture shows something lit in the middle of the window (a logo), unlike Other when
    // given, or the time is up.
    TGameShot LitMiddle(TGameDrive& G, int32_t Over, const TGameShot* Other = nullptr) {
        TGameShot S;
        TXInput::WaitFor([&] {
            S = G.Shot();
            return !S.Empty() && S.CountAbove(W / 2 - 256, H / 2 - 128, W / 2 + 256, H / 2 + 128, Over) > 500 &&
                   (!Other || TXInput::Changed(Other->Rgb, S.Rgb) > 0.002);
        }, 20000, [] { usleep(50000); });
        return S;
    }
    // The menu as it stands once the splash has gone, the pointer parked in a corner.
    TGameShot MenuShot(TGameDrive& G) {
        G.MoveTo(3, 3);
        return G.SettledShot();
    }
    // Every word of the page is drawn in its box; returns each box's brightest pixel.
    std::vector<int32_t> ExpectWords(const TGameShot& S, const std::vector<TItemBox>& Boxes, const std::string& What) {
        std::vector<int32_t> Peak;
        for (size_t I = 0; I < Boxes.size(); ++I) {
            const TItemBox& B = Boxes[I];
            // Drawn: brighter than the room beside it (a greyed word is see-through, so it takes the
            // room's tint, but it lightens it).
            const int32_t Beside = std::max(S.Brightest(B.L - 60, B.T, B.L - 10, B.B), S.Brightest(B.R + 10, B.T, B.R + 60, B.B));
            EXPECT_GT(S.CountAbove(B.L, B.T, B.R, B.B, Beside + 10), (B.R - B.L) * 2) << What << ": item " << I << " drawn";
            // Nothing of it beside its box (the words are centred).
            EXPECT_EQ(CountWordPixels(S, B.L - 60, B.T, B.L - 10, B.B), 0) << What << ": item " << I << " left";
            EXPECT_EQ(CountWordPixels(S, B.R + 10, B.T, B.R + 60, B.B), 0) << What << ": item " << I << " right";
            Peak.push_back(S.Brightest(B.L, B.T, B.R, B.B));
        }
        return Peak;
    }

    TTempDir Dir{"qv_frontdoor"};
};

TEST_F(FrontDoor, AFirstRunShowsTheLogosThenTheMenuWhoseWordsWork) {
    TGameDrive G(Dir.Folder());
    ASSERT_TRUE(G.Start({}));
    ASSERT_TRUE(G.WaitForLog("Splash: phase 1.", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    EXPECT_EQ(G.WinW, W);
    EXPECT_EQ(G.WinH, H);
    // The first logo brightens out of the black, then the second shows.
    // The first logo brightens out of the black to a wordmark, wide and low, centred; then the
    // second, an emblem as high as it is wide. Pictures are taken until the menu is made, each
    // kept with the splash's phase when the log says the same phase before and after it; the
    // brightest while the first logo brightens, and while the second shows and fades, are the logos.
    auto Phase = [&] {
        const std::string L = G.RunLog();
        const size_t At = L.rfind("Splash: phase ");
        return At == std::string::npos ? -1 : L[At + 14] - '0';
    };
    // The middle of the window, 640 x 320, read fast enough to catch each phase.
    constexpr int32_t MW = 640, MH = 320;
    TGameShot Logo1, Logo2;
    int32_t Lit1 = 0, Lit2 = 0;
    // The screen shows a frame or so behind the log: a picture counts for the second logo only
    // 100 ms into its first phase (the phase lasts 200 ms, then the logo fades over 300).
    using TClock = std::chrono::steady_clock;
    TClock::time_point Phase3Seen{};
    TXInput::WaitFor([&] {
        const int32_t Before = Phase();
        if (Before == 3 && Phase3Seen == TClock::time_point{}) Phase3Seen = TClock::now();
        TGameShot S = G.Shot((W - MW) / 2, (H - MH) / 2, MW, MH);
        if (S.Empty() || Phase() != Before) return Before >= 6;
        const int32_t Lit = S.CountAbove(0, 0, MW, MH, 60);
        const bool SecondShows = Before == 4 || (Before == 3 && TClock::now() - Phase3Seen >= std::chrono::milliseconds(100));
        if (Before == 1 && Lit > Lit1) Lit1 = Lit, Logo1 = std::move(S);
        else if (SecondShows && Lit > Lit2) Lit2 = Lit, Logo2 = std::move(S);
        return Before >= 6;
    }, 60000);
    ASSERT_FALSE(Logo1.Empty()) << "no picture in the first logo's phase";
    ASSERT_FALSE(Logo2.Empty()) << "no picture in the second logo's phases";
    Keep(Logo1, "logo1");
    Keep(Logo2, "logo2");
    EXPECT_GT(Lit1, 1000) << "the first logo";
    EXPECT_GT(Lit2, 1000) << "the second logo";
    const TItemBox B1 = LitBox(Logo1, 60), B2 = LitBox(Logo2, 40);
    EXPECT_GT(B1.R - B1.L, 3 * (B1.B - B1.T)) << "a wordmark";
    EXPECT_LE(std::abs((B1.L + B1.R) / 2 - MW / 2), 8);
    EXPECT_LE(std::abs((B1.T + B1.B) / 2 - MH / 2), 8);
    EXPECT_NEAR(double(B2.R - B2.L) / double(std::max(1, B2.B - B2.T)), 1.0, 0.15) << "an emblem";
    EXPECT_LE(std::abs((B2.L + B2.R) / 2 - MW / 2), 8);
    EXPECT_LE(std::abs((B2.T + B2.B) / 2 - MH / 2), 8);
    // The menu is made behind the black, which covers it for a second.
    ASSERT_TRUE(G.WaitForLog("Splash: phase 7.")) << G.RunLog();
    const TGameShot Covered = G.Shot();
    if (Phase() == 7) EXPECT_EQ(Covered.CountAbove(0, 0, W, H, 30), 0) << "the menu shows through the splash";
    ASSERT_TRUE(G.WaitForLog("Splash: done; the main menu shows.")) << G.RunLog();
    EXPECT_NE(G.RunLog().find("Menu: mode 0: NEW GAME, CONTINUE (off), ARENA, MANUAL, SETTINGS, EXIT."), std::string::npos)
        << G.RunLog();
    const TMenuContext NoSaves{};
    const std::vector<TItemBox> Main = ItemBoxes(MM_Main, NoSaves), Arena = ItemBoxes(MM_Arena, NoSaves);
    TGameShot Menu = MenuShot(G);
    Keep(Menu, "menu");
    const std::vector<int32_t> Peak = ExpectWords(Menu, Main, "main menu");
    ASSERT_EQ(Peak.size(), 6u);
    for (size_t I : {0u, 2u, 3u, 4u, 5u}) EXPECT_GT(Peak[I], 200) << "item " << I << " in white";
    EXPECT_LT(Peak[1], 150) << "CONTINUE greyed";
    EXPECT_GT(Peak[1], 30) << "but drawn";
    // The title is brighter than anything of the dim room around it.
    EXPECT_GT(Menu.CountAbove(W / 2 - 300, 10, W / 2 + 300, 190, 120), 2000) << "the title above the words";
    EXPECT_EQ(Menu.CountAbove(0, 10, 300, 300, 120), 0) << "a dim room around the title";
    // The menu scene is drawn behind the words: a lit room, not the clear colour.
    EXPECT_GT(Menu.MeanLuma(0, 620, W, H), 10.0) << "the menu scene below the menu";

    // Hovering lights a word: its soft edges glow warm, where the plain word is grey.
    auto Warmth = [](const TGameShot& S, const TItemBox& B) {
        int64_t Sum = 0;
        for (int32_t Y = B.T; Y < B.B; ++Y)
            for (int32_t X = B.L; X < B.R; ++X) Sum += std::max(0, int32_t(S.Px(X, Y)[0]) - int32_t(S.Px(X, Y)[2]));
        return Sum;
    };
    G.MoveTo(Centre(Main[0]).L, Centre(Main[0]).T);
    TGameShot Hover;
    TXInput::WaitFor([&] {
        Hover = G.Shot();
        return Warmth(Hover, Main[0]) > Warmth(Menu, Main[0]) + 500;
    }, 10000);
    Keep(Hover, "hover");
    EXPECT_GT(Warmth(Hover, Main[0]), Warmth(Menu, Main[0]) + 500) << "the hovered word glows warm";
    EXPECT_LT(std::abs(Warmth(Hover, Main[2]) - Warmth(Menu, Main[2])), 100) << "the others stay as they were";

    // ARENA switches to the arena menu; Escape comes back; BACK too.
    G.Click(Centre(Main[2]).L, Centre(Main[2]).T);
    ASSERT_TRUE(G.WaitForLog("Menu: mode 1: NEW GAME, CONTINUE (off), PRACTICE, BACK.")) << G.RunLog();
    TGameShot ArenaShot = MenuShot(G);
    Keep(ArenaShot, "arena");
    ExpectWords(ArenaShot, Arena, "arena menu");
    EXPECT_EQ(CountWordPixels(ArenaShot, Main[0].L, Main[0].T, Main[0].R, Main[0].B), 0) << "the main menu's first row is empty";
    // Each step waits for the line it makes: one more of its kind in the log.
    auto OneMore = [&](const std::string& Line, size_t Before) {
        return TXInput::WaitFor([&] { return G.LogCount(Line) > Before; }, 20000);
    };
    size_t Main0 = G.LogCount("Menu: mode 0:"), Arena1 = G.LogCount("Menu: mode 1:");
    G.Tap(XK_Escape);
    ASSERT_TRUE(OneMore("Menu: mode 0:", Main0)) << G.RunLog();
    ExpectWords(MenuShot(G), Main, "back by Escape");
    G.Click(Centre(Main[2]).L, Centre(Main[2]).T);
    ASSERT_TRUE(OneMore("Menu: mode 1:", Arena1)) << G.RunLog();
    Main0 = G.LogCount("Menu: mode 0:");
    G.Click(Centre(Arena[3]).L, Centre(Arena[3]).T);
    ASSERT_TRUE(OneMore("Menu: mode 0:", Main0)) << G.RunLog();
    ExpectWords(MenuShot(G), Main, "back by BACK");

    // Escape in the main menu does nothing: it is heard, and the menu stays as it was.
    Main0 = G.LogCount("Menu: mode 0:");
    const size_t Escapes = G.LogCount("Escape: front-end state 1, menu mode 0.");
    G.Tap(XK_Escape);
    ASSERT_TRUE(OneMore("Escape: front-end state 1, menu mode 0.", Escapes)) << G.RunLog();
    EXPECT_EQ(G.LogCount("Menu: mode 0:"), Main0) << G.RunLog();
    EXPECT_EQ(G.LogCount("Menu: in-game menu"), 0u);
    ExpectWords(MenuShot(G), Main, "Escape in the main menu");
    // A click on the grey CONTINUE does nothing either.
    G.Click(Centre(Main[1]).L, Centre(Main[1]).T);
    // EXIT ends the game with 0.
    G.Click(Centre(Main[5]).L, Centre(Main[5]).T);
    EXPECT_EQ(G.WaitExit(), 0) << G.RunLog() << G.Stderr();
    EXPECT_EQ(G.LogCount("Menu: CONTINUE chosen."), 0u);
    EXPECT_EQ(G.LogCount("Menu: EXIT chosen."), 1u);
    G.ExpectCleanEnd();
}

TEST_F(FrontDoor, NewGameFadesToTheClassSelectAndAChosenClassToTheCreationScreen) {
    // A player who has unlocked every class (the settings file the game keeps in the user folder).
    TGameDrive G(Dir.Folder());
    std::filesystem::create_directories(G.UserDir());
    ReadSettingsFile((G.UserDir() / "Kelmora.set").string());
    const uint8_t All[4] = {7, 0, 0, 0};
    ASSERT_TRUE(StoreSetting({UnlockedClassesSettingID}, All));
    ASSERT_TRUE(SaveSettingsFile());
    ClearSettings();

    ASSERT_TRUE(G.Start({}));
    ASSERT_TRUE(G.WaitForLog("Splash: done; the main menu shows.", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    const std::vector<TItemBox> Main = ItemBoxes(MM_Main, {});
    G.Click(Centre(Main[0]).L, Centre(Main[0]).T);
    ASSERT_TRUE(G.WaitForLog("Class select: open with 4 classes.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Transition done.")) << G.RunLog();
    G.MoveTo(3, 3);
    const TGameShot Select = G.SettledShot();
    Keep(Select, "classselect");
    const TClassSelectGeometry Geo{W, H, GUIScaleForHeight(H), 4};
    std::vector<double> Mean;
    for (int32_t K = 0; K < 4; ++K) {
        const TRecti R = PortraitRect(Geo, K);
        Mean.push_back(Select.MeanLuma(R.l + 4, R.t + 4, R.r - 4, R.b - 4));
        EXPECT_GT(Mean.back(), 4.0) << "portrait " << K << " drawn";
        EXPECT_GT(Select.CountAbove(R.l, R.t, R.r, R.b, 25), (R.r - R.l) * (R.b - R.t) / 20) << "a figure in portrait " << K;
    }
    EXPECT_LT(Select.MeanLuma(0, 0, PortraitRect(Geo, 0).l - 10, H), 2.0) << "on black";
    // Hovering a portrait lights it and names the class.
    const TRecti Knight = PortraitRect(Geo, 1);
    G.MoveTo((Knight.l + Knight.r) / 2, (Knight.t + Knight.b) / 2);
    const TGameShot Hover = G.SettledShot();
    Keep(Hover, "classhover");
    EXPECT_GT(Hover.MeanLuma(Knight.l + 4, Knight.t + 4, Knight.r - 4, Knight.b - 4), Mean[1] * 1.5) << "the hovered portrait is lit";
    const int32_t Top = ClassSelectTop(Geo);
    EXPECT_GT(Hover.CountAbove(W / 2 - 200, Top + int32_t(700 * Geo.S), W / 2 + 200, Top + int32_t(745 * Geo.S), 150), 200)
        << "its name under the portraits";
    G.Click((Knight.l + Knight.r) / 2, (Knight.t + Knight.b) / 2);
    ASSERT_TRUE(G.WaitForLog("Class select: KNIGHT chosen.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Character creation: open, kind 4, class 1.")) << G.RunLog();
    EXPECT_EQ(G.End(), 0) << G.RunLog() << G.Stderr();
    G.ExpectCleanEnd();
}

}  // namespace
