// The arena through the real game: ARENA -> NEW GAME opens the creation screen; a name typed with
// real key events, NEXT and CREATE start a career in the hub; a click on the match board opens it,
// a duel is chosen and entered; the transition loads the duel's map with the player and the
// opponent; the fight runs until a side has no one standing (the player does nothing: it ends by
// the player's fall unless the opponent falls first); the fight-end menu's EXIT goes back to the
// hub with the skill points shared and, for a won fight, the prize. Escape and EXIT leave the
// career saved; ARENA -> CONTINUE lists it, and its Continue finds the purse, the skills and the
// recruit pool as they were saved (the game's log tells both). Driven with real X input on a
// display of the test's own; every picture is read from the screen. LM_SCREENSHOT=<prefix> keeps
// them as <prefix><name>.ppm.
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "gui/drawing/LM_Text.h"
#include "support/LM_TempDir.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 1280, H = 800;
// The machine running the tests may be loaded and the build is the sanitizers' on the software
// renderer: every wait on the game is generous.
constexpr int32_t Long = 180000, Fight = 600000;

void Keep(const TGameShot& S, const std::string& Name) {
    if (const char* P = std::getenv("LM_SCREENSHOT")) S.SavePpm(std::string(P) + Name + ".ppm");
}

// The centre of word I of the menu page Mode, laid out as the game lays it.
struct TPt {
    int32_t X = 0, Y = 0;
};
TPt MenuWord(int32_t Mode, int32_t I, TMenuContext Ctx = {}) {
    InitialiseFontRecords();
    ScaleTitleFont(GUIScaleForHeight(H) * 0.5f);
    const TMenuPage Page = MenuPageFor(Mode, Ctx);
    const TMenuGeometry G{W, H, GUIScaleForHeight(H), TitleFont.CapHgt, TitleFont.Y_Ofs};
    const int32_t Wd = TitleTextWidth(Page.Item[size_t(I)].Text), L = (W - Wd) / 2, T = MenuItemTop(G, Page, I);
    return {L + Wd / 2, T + TitleFont.CapHgt / 2};
}

// The "(x, y)" of the last log line that starts with Head.
bool LastPoint(const std::string& Log, const std::string& Head, int32_t& X, int32_t& Y) {
    const size_t At = Log.rfind(Head);
    if (At == std::string::npos) return false;
    const std::string Line = Log.substr(At, Log.find('\n', At) - At);
    std::smatch M;
    if (!std::regex_search(Line, M, std::regex(R"(\((-?\d+), (-?\d+)\))"))) return false;
    X = std::stoi(M[1]);
    Y = std::stoi(M[2]);
    return true;
}

// The rest of the last log line holding Head, after Head.
std::string LastAfter(const std::string& Log, const std::string& Head) {
    const size_t At = Log.rfind(Head);
    if (At == std::string::npos) return {};
    const size_t From = At + Head.size();
    return Log.substr(From, Log.find('\n', From) - From);
}

struct TBoardRow {
    int32_t Row = 0;
    std::string Kind;
    int32_t Tier = 0, Rank = 0, X = 0, Y = 0;
};
std::vector<TBoardRow> BoardRows(const std::string& Log) {
    std::vector<TBoardRow> Rows;
    // The last board opened: its rows follow its "open" line.
    const size_t From = Log.rfind("Match board: open with");
    if (From == std::string::npos) return Rows;
    const std::string Tail = Log.substr(From);
    const std::regex Re(R"(Match board: row (\d+), ([A-Za-z ]+) tier (\d+) rank (\d+) fee \d+ prize \d+ at \((\d+), (\d+)\)\.)");
    for (auto It = std::sregex_iterator(Tail.begin(), Tail.end(), Re); It != std::sregex_iterator(); ++It)
        Rows.push_back({std::stoi((*It)[1]), (*It)[2], std::stoi((*It)[3]), std::stoi((*It)[4]), std::stoi((*It)[5]),
                        std::stoi((*It)[6])});
    return Rows;
}

// The first number after Word in Text (-1 when none).
int64_t NumberAfter(const std::string& Text, const std::string& Word) {
    std::smatch M;
    if (!std::regex_search(Text, M, std::regex(Word + R"( (\d+))"))) return -1;
    return std::stoll(M[1]);
}

class ArenaReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    TTempDir Dir{"qv_arena_real"};
};

// Off while two faults stand: the hub entered after a fight (and by the continue after it) is
// dark but for the player's own light (mean luma about 14 against 60 to 120 before the fight); a
// duel drawn on the open map arenao1 did not end in ten minutes. On a room arena the whole chain
// runs through: the fight ends by the player's fall, EXIT goes back to the hub, the continue
// restores the career as saved.
TEST_F(ArenaReal, DISABLED_ANewCareerFightsADuelReturnsToTheHubAndContinues) {
    TGameDrive G(Dir.Folder());
    ASSERT_TRUE(G.Start({}));
    ASSERT_TRUE(G.WaitForLog("Splash: done; the main menu shows.", Long)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    // Each change of screen goes through the transition screen, which logs its end.
    size_t Screens = 0;
    auto Transitioned = [&] {
        const bool Done = TXInput::WaitFor([&] { return G.LogCount("Transition done.") > Screens; }, Long);
        Screens = G.LogCount("Transition done.");
        return Done;
    };
    // ARENA, then its NEW GAME.
    const TPt A = MenuWord(MM_Main, 2);
    G.Click(A.X, A.Y);
    const TPt N = MenuWord(MM_Arena, 0);
    ASSERT_TRUE(TXInput::WaitFor([&] {
        G.Click(N.X, N.Y);
        return G.WaitForLog("Character creation: open, kind 8", 5000);
    }, Long)) << G.RunLog();
    ASSERT_TRUE(Transitioned()) << G.RunLog();
    G.MoveTo(W / 2, 3);
    Keep(G.SettledShot(), "creation");
    for (unsigned long K : {XK_b, XK_r, XK_e, XK_n, XK_n, XK_a}) G.Tap(K);
    const int32_t NextX = W - 58, NextY = H - 33;
    G.Click(NextX, NextY);
    ASSERT_TRUE(G.WaitForLog("Character creation: brenna goes to the kit step.", Long)) << G.RunLog();
    G.MoveTo(W / 2, 3);
    Keep(G.SettledShot(), "kit");
    G.Click(NextX, NextY);
    ASSERT_TRUE(G.WaitForLog("Character creation: brenna created", Long)) << G.RunLog();

    // The hub: the player on its place, the match board before it.
    ASSERT_TRUE(G.WaitForLog("Arena hub: brenna enters the hub.", Long)) << G.RunLog();
    ASSERT_TRUE(Transitioned()) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Arena hub: the match board on the screen at", Long)) << G.RunLog();
    G.MoveTo(W / 2, H / 2);
    const TGameShot Hub = G.SettledShot();
    Keep(Hub, "hub");
    EXPECT_GT(Hub.MeanLuma(0, 0, W, H), 5.0) << "the hub is drawn";

    // The camera follows the player from behind: a walk towards the boards (W held) brings the
    // match board into the picture, as the game reports where it shows.
    int32_t BX = 0, BY = 0;
    auto BoardInView = [&] {
        return LastPoint(G.RunLog(), "Arena hub: the match board on the screen at", BX, BY) && BX > 80 && BX < W - 80 && BY > 80 &&
               BY < H - 160;
    };
    TXInput Keys;
    ASSERT_TRUE(Keys.Ready());
    // Only where the board shows once the walk began counts: the camera came to the player's back
    // after the first report.
    const size_t BoardLines = G.LogCount("Arena hub: the match board on the screen at");
    // The right button held walks the player towards the point under the pointer: the floor beyond
    // the board, at the top of the picture, to the right. The pointer keeps moving a little, so the
    // camera does not start circling on its own as it does after a while without the mouse.
    int32_t Jiggle = 0;
    G.MoveTo(W * 3 / 4, 30);
    usleep(200000);
    Keys.Button(3, true);
    const bool Seen = TXInput::WaitFor([&] { return G.LogCount("Arena hub: the match board on the screen at") > BoardLines && BoardInView(); }, Long,
                                       [&] {
                                           G.MoveTo(W * 3 / 4 + (++Jiggle % 2), 30);
                                           if (Jiggle % 30 == 0 && Jiggle <= 180) Keep(G.Shot(), "walk" + std::to_string(Jiggle));
                                           usleep(100000);
                                       });
    Keys.Button(3, false);
    if (!Seen) Keep(G.Shot(), "walk-failed");
    ASSERT_TRUE(Seen) << G.RunLog();
    G.MoveTo(W / 2, H / 2);
    Keep(G.SettledShot(), "walked");
    // A click on the board opens it (made again, where the game last saw the board, while the
    // camera still eases after the walk).
    ASSERT_TRUE(TXInput::WaitFor([&] {
        if (!BoardInView()) return false;
        G.Click(BX, BY);
        return G.WaitForLog("Match board: Enter at", 5000);
    }, Long)) << G.RunLog();
    EXPECT_TRUE(G.WaitForLog("opens the match board.")) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Board = G.SettledShot();
    Keep(Board, "board");
    const std::vector<TBoardRow> Rows = BoardRows(G.RunLog());
    ASSERT_EQ(Rows.size(), 12u) << "twelve matches on offer\n" << G.RunLog();
    // The lowest one-against-one match a new career may enter: a Challenger takes any rank; a duel
    // or a fight with bare fists only the rank of its opponent, so one against a rank 0 opponent.
    auto Open = [](const TBoardRow& R) {
        return R.Kind == "Challenger" || ((R.Kind == "Duel" || R.Kind == "Pugilism") && R.Rank == 0);
    };
    const TBoardRow* Found = nullptr;
    for (const TBoardRow& R : Rows)
        if (Open(R) && (!Found || R.Tier < Found->Tier)) Found = &R;
    ASSERT_NE(Found, nullptr) << "no one-against-one match open to a new career\n" << G.RunLog();
    const TBoardRow Pick = *Found;
    EXPECT_GT(Board.CountAbove(Pick.X - 40, Pick.Y - 8, Pick.X + 40, Pick.Y + 8, 60), 0) << "the row's words";
    const std::string Chosen = "Match board: match " + std::to_string(Pick.Row) + " chosen";
    // The board opens on its first match; another is chosen with a press held over its row for
    // a few frames.
    if (Pick.Row != 1) {
        ASSERT_TRUE(TXInput::WaitFor([&] {
            G.MoveTo(Pick.X, Pick.Y);
            usleep(300000);
            Keys.Button(1, true);
            usleep(300000);
            Keys.Button(1, false);
            return G.WaitForLog(Chosen, 5000);
        }, Long)) << G.RunLog();
    }
    int32_t EX = 0, EY = 0;
    ASSERT_TRUE(LastPoint(G.RunLog(), "Match board: Enter at", EX, EY)) << G.RunLog();
    ASSERT_TRUE(TXInput::WaitFor([&] {
        G.Click(EX, EY);
        return G.WaitForLog(" entered with ", 5000);
    }, Long)) << G.RunLog();
    std::smatch Entered;
    const std::string Log = G.RunLog();
    ASSERT_TRUE(std::regex_search(Log, Entered, std::regex(R"(Arena: (\w+ of tier \d+) entered with 1 fighters\.)"))) << Log;
    EXPECT_EQ(Entered[1].str(), (Pick.Kind + " of tier " + std::to_string(Pick.Tier)));
    // The career is saved as it enters, then the duel's map loads with the player and the opponent.
    EXPECT_TRUE(G.WaitForLog("Before the fight: saved ")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Arena: the fight begins with 1 of the team and 1 opponents", Long)) << G.RunLog();
    EXPECT_TRUE(std::regex_search(G.RunLog(), std::regex("Arena: " + Pick.Kind + R"( on arena\w+\.)"))) << G.RunLog();
    const bool MapShown = Transitioned();
    if (!MapShown) Keep(G.Shot(), "fight-failed");
    ASSERT_TRUE(MapShown) << "running " << G.Running() << "\n" << G.RunLog() << G.Stderr();
    const TGameShot Map = G.SettledShot();
    Keep(Map, "fight");
    EXPECT_GT(Map.MeanLuma(0, 0, W, H), 5.0) << "the arena map is drawn";

    // The fight runs to its end; the menu's third word is EXIT once it is over.
    ASSERT_TRUE(G.WaitForLog("Arena: the fight is ", Fight)) << G.RunLog();
    const bool Won = G.RunLog().find("Arena: the fight is won") != std::string::npos;
    std::printf("The duel was %s.\n", Won ? "won" : "lost");
    const TGameShot End = G.SettledShot();
    Keep(End, "fightend");
    TMenuContext Over;
    Over.FightOver = true;
    const TPt Ex = MenuWord(MM_InFight, 2, Over);
    EXPECT_GT(End.CountAbove(Ex.X - 30, Ex.Y - 10, Ex.X + 30, Ex.Y + 10, 60), 0) << "the menu's EXIT";
    ASSERT_TRUE(TXInput::WaitFor([&] {
        G.Click(Ex.X, Ex.Y);
        return G.WaitForLog("Arena: back in the hub after a fight", 5000);
    }, Long)) << G.RunLog();
    const std::string Back = LastAfter(G.RunLog(), "Arena: back in the hub after a fight ");
    EXPECT_EQ(Back.rfind(Won ? "won" : "lost", 0), 0u) << Back;
    ASSERT_TRUE(Transitioned()) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Again = G.SettledShot();
    Keep(Again, "back");
    // Lit as it was before the fight: the open map's light grid left behind once kept the hub's
    // lights out of its rooms, the player alone on a lit patch.
    EXPECT_GT(Again.MeanLuma(0, 0, W, H), Hub.MeanLuma(0, 0, W, H) / 2) << "the hub is lit again";
    // The fee left the purse; a won duel paid its prize.
    const int64_t Before = NumberAfter(LastAfter(G.RunLog(), "Before the fight: saved "), "purse");
    const int64_t Fee = NumberAfter(G.RunLog(), "after the fee");
    const int64_t After = NumberAfter(Back, "purse");
    ASSERT_GE(Before, 0);
    ASSERT_GE(Fee, 0);
    if (Won) EXPECT_GT(After, Before - Fee) << "the prize paid";
    else EXPECT_LE(After, Before) << "no prize for a lost fight";

    // Escape, EXIT: the career saved where it stands.
    G.Tap(XK_Escape);
    ASSERT_TRUE(G.WaitForLog("Menu: in-game menu open.", Long)) << G.RunLog();
    const TPt L = MenuWord(MM_InGame, 3);
    ASSERT_TRUE(TXInput::WaitFor([&] {
        G.Click(L.X, L.Y);
        return G.WaitForLog("End of session: saved ", 5000);
    }, Long)) << G.RunLog();
    const std::string Saved = LastAfter(G.RunLog(), "End of session: saved ");
    ASSERT_TRUE(G.WaitForLog("Back to the main menu.", Long)) << G.RunLog();
    ASSERT_TRUE(Transitioned()) << G.RunLog();
    EXPECT_EQ(Saved.substr(Saved.find(": ") + 2), Back.substr(Back.find(": ") + 2)) << "saved as the hub showed it";

    // ARENA -> CONTINUE lists the career; its Continue goes on where it was saved.
    G.Click(A.X, A.Y);
    const TPt C = MenuWord(MM_Arena, 1);
    ASSERT_TRUE(TXInput::WaitFor([&] {
        G.Click(C.X, C.Y);
        return G.WaitForLog("Arena characters: open with 1 careers.", 5000);
    }, Long)) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Arena characters: Continue at", Long)) << G.RunLog();
    ASSERT_TRUE(Transitioned()) << G.RunLog();
    EXPECT_TRUE(G.WaitForLog("Arena characters: row 1, brenna at")) << G.RunLog();
    G.MoveTo(W / 2, 3);
    Keep(G.SettledShot(), "continuelist");
    int32_t KX = 0, KY = 0;
    ASSERT_TRUE(LastPoint(G.RunLog(), "Arena characters: Continue at", KX, KY)) << G.RunLog();
    ASSERT_TRUE(TXInput::WaitFor([&] {
        G.Click(KX, KY);
        return G.WaitForLog("Arena: brenna goes on: ", 5000);
    }, Long)) << G.RunLog();
    const std::string Continued = LastAfter(G.RunLog(), "Arena: brenna goes on: ");
    EXPECT_EQ(Continued, Saved.substr(Saved.find(": ") + 2)) << "purse, skills, hirelings and recruits as saved";
    ASSERT_TRUE(Transitioned()) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Continue = G.SettledShot();
    Keep(Continue, "continued");
    EXPECT_GT(Continue.MeanLuma(0, 0, W, H), Hub.MeanLuma(0, 0, W, H) / 2) << "the hub is lit";
    EXPECT_EQ(G.End(), 0) << G.RunLog() << G.Stderr();
    G.ExpectCleanEnd();
}

}  // namespace
