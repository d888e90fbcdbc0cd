// Character creation through the real game: a first run's NEW GAME goes through the class select
// (only "UNKNOWN" on a first run) to the creation screen; a name typed with real key events, NEXT,
// a garment dragged from the apparel box onto the character, and CREATE keep the character in the
// settings file (the own character's path) and start the story with it in its first level; the
// next start's CONTINUE shows it on the continue screen (whose "Delete" dialog a press outside
// closes) and goes back into the story where the auto-save left the player, with the same items
// and experience (the game's log tells both at the save and at the continue). Driven with real X input on a
// display of the test's own; every picture is read from the screen. LM_SCREENSHOT=<prefix> keeps
// them as <prefix><name>.ppm.
#include "core/data/LM_StoreSettings.h"
#include "game/ui/screens/QV_ClassSelect.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/story/QV_CreationRules.h"
#include "gui/drawing/LM_Text.h"
#include "support/LM_TempDir.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

constexpr int32_t W = 1280, H = 800;

void Keep(const TGameShot& S, const std::string& Name) {
    if (const char* P = std::getenv("LM_SCREENSHOT")) S.SavePpm(std::string(P) + Name + ".ppm");
}

// The main menu's word I (0 NEW GAME, 1 CONTINUE), laid out as the game lays it.
TRecti MainMenuBox(int32_t I) {
    InitialiseFontRecords();
    ScaleTitleFont(GUIScaleForHeight(H) * 0.5f);
    const TMenuPage Page = MenuPageFor(MM_Main, {});
    const TMenuGeometry G{W, H, GUIScaleForHeight(H), TitleFont.CapHgt, TitleFont.Y_Ofs};
    const int32_t Wd = TitleTextWidth(Page.Item[size_t(I)].Text), L = (W - Wd) / 2, T = MenuItemTop(G, Page, I);
    return {L, T, L + Wd, T + TitleFont.CapHgt};
}

// The "... at (x, y, z), items [...], experience n." part of the last log line starting with Head.
struct TSummary {
    bool Found = false;
    float X = 0, Y = 0, Z = 0;
    std::string Items;
    uint32_t Experience = 0;
};
TSummary SummaryAfter(const std::string& Log, const std::string& Head) {
    TSummary S;
    const size_t At = Log.rfind(Head);
    if (At == std::string::npos) return S;
    const std::string Line = Log.substr(At, Log.find('\n', At) - At);
    std::smatch M;
    if (!std::regex_search(Line, M, std::regex(R"(at \((-?\d+), (-?\d+), (-?\d+)\), items \[([0-9 ]*)\], experience (\d+))"))) return S;
    S.Found = true;
    S.X = std::stof(M[1]);
    S.Y = std::stof(M[2]);
    S.Z = std::stof(M[3]);
    S.Items = M[4];
    S.Experience = uint32_t(std::stoul(M[5]));
    return S;
}

// The first "<uid> at (x, y)" of the log line that starts with Head.
bool FirstOffered(const std::string& Log, const std::string& Head, uint32_t& UID, int32_t& X, int32_t& Y) {
    const size_t At = Log.find(Head);
    if (At == std::string::npos) return false;
    const std::string Line = Log.substr(At, Log.find('\n', At) - At);
    std::smatch M;
    if (!std::regex_search(Line, M, std::regex(R"((\d+) at \((\d+), (\d+)\))"))) return false;
    UID = uint32_t(std::stoul(M[1]));
    X = std::stoi(M[2]);
    Y = std::stoi(M[3]);
    return true;
}

bool KitRect(const std::string& Log, int32_t& L, int32_t& T, int32_t& Wd, int32_t& Ht) {
    std::smatch M;
    if (!std::regex_search(Log, M, std::regex(R"(the kit at \((\d+), (\d+)\) (\d+) x (\d+))"))) return false;
    L = std::stoi(M[1]);
    T = std::stoi(M[2]);
    Wd = std::stoi(M[3]);
    Ht = std::stoi(M[4]);
    return true;
}

class CreationReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    TTempDir Dir{"qv_creation_real"};
};

TEST_F(CreationReal, NewGameNamesDressesAndCreatesTheOwnCharacter) {
    TGameDrive G(Dir.Folder());
    ASSERT_TRUE(G.Start({}));
    ASSERT_TRUE(G.WaitForLog("Splash: done; the main menu shows.", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    const TRecti New = MainMenuBox(0);
    G.Click((New.l + New.r) / 2, (New.t + New.b) / 2);
    ASSERT_TRUE(G.WaitForLog("Class select: open with 1 classes.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Transition done.")) << G.RunLog();
    const TRecti Unknown = PortraitRect({W, H, GUIScaleForHeight(H), 1}, 0);
    G.Click((Unknown.l + Unknown.r) / 2, (Unknown.t + Unknown.b) / 2);
    ASSERT_TRUE(G.WaitForLog("Character creation: open, kind 4, class 0.")) << G.RunLog();
    ASSERT_TRUE(TXInput::WaitFor([&] { return G.LogCount("Transition done.") >= 2; }, 60000)) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Open = G.SettledShot();
    Keep(Open, "creation");
    // The screen's words are drawn (title, NAME, HAIR, BACK, NEXT) over its dark background.
    EXPECT_GT(Open.CountAbove(0, 0, W, H, 60), 200) << "words on the creation screen";

    // NEXT without a name: the box asks for one and the step stays.
    const int32_t NextX = W - 58, NextY = H - 33;
    G.Click(NextX, NextY);
    ASSERT_TRUE(G.WaitForLog("Character creation: NEXT without a name")) << G.RunLog();
    Keep(G.SettledShot(), "namebox");
    G.Tap(XK_Return);
    // The name, typed.
    for (unsigned long K : {XK_a, XK_l, XK_d, XK_r, XK_i, XK_c}) G.Tap(K);
    Keep(G.SettledShot(), "typed");
    G.Click(NextX, NextY);
    ASSERT_TRUE(G.WaitForLog("Character creation: aldric goes to the kit step.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Character creation: the kit at")) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Kit = G.SettledShot();
    Keep(Kit, "kit");

    // A garment dragged from the apparel box onto the character.
    uint32_t UID = 0;
    int32_t IX = 0, IY = 0, KL = 0, KT = 0, KW = 0, KH = 0;
    ASSERT_TRUE(FirstOffered(G.RunLog(), "Character creation: the apparel box offers", UID, IX, IY)) << G.RunLog();
    ASSERT_TRUE(KitRect(G.RunLog(), KL, KT, KW, KH)) << G.RunLog();
    EXPECT_GT(Kit.CountAbove(IX - 10, IY - 10, IX + 10, IY + 10, 20), 0) << "the offered item's picture";
    // The press is held before the pointer moves, the pointer moves in steps and rests over the kit
    // before the release: the game reads the pointer once a frame, and a frame of the sanitizer
    // build on the software renderer can take a good part of a second. A drag a slow frame missed
    // altogether is made again.
    TXInput In;
    ASSERT_TRUE(In.Ready());
    const int32_t ToX = KL + KW / 2, ToY = KT + KH / 2;
    for (int32_t Try = 0; Try < 3 && G.LogCount("Character creation: item ") == 0; ++Try) {
        G.MoveTo(IX, IY);
        usleep(300000);
        In.Button(1, true);
        usleep(500000);
        for (int32_t S = 1; S <= 12; ++S) {
            G.MoveTo(IX + (ToX - IX) * S / 12, IY + (ToY - IY) * S / 12);
            usleep(120000);
        }
        usleep(600000);
        Keep(G.Shot(), "dragging");
        In.Button(1, false);
        TXInput::WaitFor([&] { return G.LogCount("Character creation: item ") > 0; }, 10000);
    }
    ASSERT_TRUE(G.WaitForLog("Character creation: item ")) << G.RunLog();
    EXPECT_EQ(G.LogCount("was not put on"), 0u) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Dressed = G.SettledShot();
    Keep(Dressed, "dressed");
    EXPECT_LT(Dressed.CountAbove(IX - 6, IY - 6, IX + 6, IY + 6, 20), Kit.CountAbove(IX - 6, IY - 6, IX + 6, IY + 6, 20) + 1)
        << "the garment left the box";

    G.Click(NextX, NextY);
    ASSERT_TRUE(G.WaitForLog("Character creation: aldric created")) << G.RunLog();
    // The finished character goes into the story's first level.
    ASSERT_TRUE(G.WaitForLog("New story: aldric of class 0 starts in kelmora01.")) << G.RunLog();
    ASSERT_TRUE(TXInput::WaitFor([&] { return G.LogCount("Transition done.") >= 3; }, 60000)) << G.RunLog();
    // "Transition done." is written in the frame that ends the fade-in, before it is presented: on
    // a loaded machine the screen may still show a dark frame of the fade for a while.
    TGameShot Level;
    TXInput::WaitFor([&] {
        Level = G.SettledShot();
        return Level.MeanLuma(0, 0, W, H) > 5.0 || !G.Running();
    }, 30000, [] { usleep(200000); });
    Keep(Level, "level");
    std::printf("the level's picture: mean luma %.1f\n", Level.MeanLuma(0, 0, W, H));
    EXPECT_GT(Level.MeanLuma(0, 0, W, H), 5.0) << "the level is drawn";
    // The overlay draws the focus bar beside the stamina bar; the level's discovery grid is entered.
    EXPECT_TRUE(G.WaitForLog("Overlay: the focus bar at")) << G.RunLog();
    EXPECT_TRUE(G.WaitForLog("Experience: kelmora01 entered, its discovery grid 32 x 32")) << G.RunLog();
    EXPECT_EQ(G.End(), 0) << G.RunLog() << G.Stderr();
    G.ExpectCleanEnd();
    // The window's end saved the story (the auto-save) and told where the player stood, with what.
    const TSummary Saved = SummaryAfter(G.RunLog(), "Auto-save: saved ");
    ASSERT_TRUE(Saved.Found) << G.RunLog();

    // The next start continues it: CONTINUE opens the continue screen on the saved character, whose
    // CONTINUE goes back into the story.
    TGameRun Again;
    Again.KeepIni = true;
    ASSERT_TRUE(G.Start(Again));
    ASSERT_TRUE(G.WaitForLog("Splash: done; the main menu shows.", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    const TRecti Cont = MainMenuBox(1);
    G.Click((Cont.l + Cont.r) / 2, (Cont.t + Cont.b) / 2);
    ASSERT_TRUE(G.WaitForLog("Character creation: open, kind 12, class 0.")) << G.RunLog();
    // The one slot, with the fresh story's journal (one entry).
    EXPECT_TRUE(G.WaitForLog("Character creation: slot 0 of 1, its journal with 1 entries.")) << G.RunLog();
    ASSERT_TRUE(TXInput::WaitFor([&] { return G.LogCount("Transition done.") >= 1; }, 60000)) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Continue = G.SettledShot();
    Keep(Continue, "continue");
    EXPECT_GT(Continue.CountAbove(0, 0, W, H, 60), 200) << "words on the continue screen";
    // "Delete" asks first; a press outside the dialog closes it and deletes nothing.
    G.Click(196, 61);
    ASSERT_TRUE(G.WaitForLog("the \"Delete Character\" dialog is open.")) << G.RunLog();
    Keep(G.SettledShot(), "delete");
    G.Click(W / 2, H / 2 + 200);
    ASSERT_TRUE(G.WaitForLog("the \"Delete Character\" dialog closed.")) << G.RunLog();
    G.Click(NextX, NextY);
    ASSERT_TRUE(G.WaitForLog("Character creation: continuing aldric")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Continue: aldric goes on in kelmora01: ")) << G.RunLog();
    // Where the auto-save left the player, with the same items and experience.
    const TSummary Continued = SummaryAfter(G.RunLog(), "Continue: aldric goes on in kelmora01: ");
    ASSERT_TRUE(Continued.Found) << G.RunLog();
    EXPECT_EQ(Continued.Items, Saved.Items);
    EXPECT_EQ(Continued.Experience, Saved.Experience);
    EXPECT_NEAR(Continued.X, Saved.X, 1);
    EXPECT_NEAR(Continued.Z, Saved.Z, 1);
    EXPECT_EQ(G.LogCount("with 0 cells seen"), 0u) << "the ground seen before the save is known\n" << G.RunLog();
    EXPECT_EQ(G.End(), 0) << G.RunLog() << G.Stderr();
    G.ExpectCleanEnd();

    // The own character is kept for the next story: its name and the garment put on.
    ReadSettingsFile((G.UserDir() / "Kelmora.set").string());
    TQVCharacter Kept;
    ASSERT_TRUE(ReadStoredCreationCharacter(StoredCreationPath(CK_Story, 0), Kept));
    ClearSettings();
    EXPECT_EQ(CStrToPChar(Kept.Name), "aldric");
    bool Wears = false;
    for (const TGameItemRef& R : Kept.Equip) Wears |= R.iUID != 8;
    EXPECT_TRUE(Wears) << "the garment " << UID << " is worn";
}

}  // namespace
