// The first journey through the real game: a first run's NEW GAME goes through the class select
// (only "UNKNOWN" on a first run) to the creation screen; a name typed with real key events, NEXT,
// a garment dragged from the apparel box onto the character, and CREATE keep the character in the
// settings file (the own character's path) and start the story with it in its first level, the
// overlay drawn. The player gets up and walks through the door into the guard room; Escape opens
// the in-game menu and its EXIT leaves the story for the main menu (the session's end saves it).
// The next start's CONTINUE shows the character on the continue screen (whose "Delete" dialog a
// press outside closes) and goes back into the story where the save left the player, with the same
// items and experience (the game's log tells both at the save and at the continue), Rask still in
// the level and its rooms lit as on the new game. (The fight to a fall is not in it yet: in a first
// run's story Rask's sword kills the untrained player, whose death removes the save.)
//
// The walk is steered as a player steers, by the pointer and the right button, in a closed loop:
// the development trace (--trace) tells four times a second where the player and the character
// nearest it stand and how the floor's x and z axes lie on the screen around the player, so the
// test puts the pointer over the floor point it walks to. Driven with real X input on a display of
// the test's own; every picture is read from the screen. LM_SCREENSHOT=<prefix> keeps them as
// <prefix><name>.ppm.
#include "core/data/LM_StoreSettings.h"
#include "game/ui/screens/QV_ClassSelect.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/story/QV_CreationRules.h"
#include "gui/drawing/LM_Text.h"
#include "support/LM_TempDir.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 1280, H = 800;

void Keep(const TGameShot& S, const std::string& Name) {
    if (const char* P = std::getenv("LM_SCREENSHOT")) S.SavePpm(std::string(P) + Name + ".ppm");
}

// The word I of the menu of Mode, laid out as the game lays it.
TRecti MenuBox(int32_t Mode, int32_t I) {
    InitialiseFontRecords();
    ScaleTitleFont(GUIScaleForHeight(H) * 0.5f);
    const TMenuPage Page = MenuPageFor(Mode, {});
    const TMenuGeometry G{W, H, GUIScaleForHeight(H), TitleFont.CapHgt, TitleFont.Y_Ofs};
    const int32_t Wd = TitleTextWidth(Page.Item[size_t(I)].Text), L = (W - Wd) / 2, T = MenuItemTop(G, Page, I);
    return {L, T, L + Wd, T + TitleFont.CapHgt};
}
// The main menu's word I (0 NEW GAME, 1 CONTINUE).
TRecti MainMenuBox(int32_t I) { return MenuBox(MM_Main, I); }

// A line of the trace: the player's body, where it shows and how the floor's axes lie on the screen
// around it, and the character nearest it.
struct TTrace {
    float X = 0, Y = 0, Z = 0, Fx = 0, Fz = 0, Up = 0;
    unsigned Status = 0;
    bool Shown = false, HasAxes = false;
    float Px = 0, Py = 0;                  // the player on the screen
    float AxX = 0, AxY = 0, AzX = 0, AzY = 0;   // 100 units along x and along z, on the screen
    bool HasOther = false;
    float Ox = 0, Oy = 0, Oz = 0, OUp = 0;
    unsigned OStatus = 0;
    float Dist() const { return std::hypot(Ox - X, Oz - Z); }
};
std::vector<TTrace> Traces(const std::string& Log) {
    std::vector<TTrace> Out;
    for (size_t At = Log.find("Player: at ("); At != std::string::npos; At = Log.find("Player: at (", At + 1)) {
        const std::string Line = Log.substr(At, Log.find('\n', At) - At);
        TTrace T;
        char Combat[8] = {};
        unsigned Strikes = 0;
        if (std::sscanf(Line.c_str(), "Player: at (%f, %f, %f) facing (%f, %f) up %f combat %7s status %u strikes %u", &T.X, &T.Y, &T.Z,
                        &T.Fx, &T.Fz, &T.Up, Combat, &T.Status, &Strikes) != 9)
            continue;
        if (const size_t C = Line.find("; on screen at ("); C != std::string::npos)
            T.Shown = std::sscanf(Line.c_str() + C, "; on screen at (%f, %f)", &T.Px, &T.Py) == 2;
        if (const size_t C = Line.find("; axes on screen ("); C != std::string::npos)
            T.HasAxes = std::sscanf(Line.c_str() + C, "; axes on screen (%f, %f) (%f, %f)", &T.AxX, &T.AxY, &T.AzX, &T.AzY) == 4;
        if (const size_t O = Line.find("; other at ("); O != std::string::npos)
            T.HasOther = std::sscanf(Line.c_str() + O, "; other at (%f, %f, %f) up %f status %u", &T.Ox, &T.Oy, &T.Oz, &T.OUp, &T.OStatus) == 5;
        Out.push_back(T);
    }
    return Out;
}
// A body down: its status has the fallen bit (dying, dead, knocked out), or its up axis has tipped
// over (the player's status in the trace is the one its brain last published, which a body going
// down stops doing).
bool Fallen(unsigned Status, float Up) { return (Status & 0x800) != 0 || Up < 0.5f; }
// The screen point over the floor Reach units from the player toward (Wx, Wz): the trace's axes
// carry the floor's directions to the screen (near the player, where the map is close to linear).
// Drawn in toward the player, direction kept, when it would fall near the view's edges (a pointer
// there may lie over the overlay rather than the floor).
bool PointerToward(const TTrace& T, float Wx, float Wz, float Reach, int32_t& Sx, int32_t& Sy) {
    const float Dx = Wx - T.X, Dz = Wz - T.Z, L = std::hypot(Dx, Dz);
    if (!T.Shown || !T.HasAxes || L < 1) return false;
    const float Ux = Dx / L * Reach / 100, Uz = Dz / L * Reach / 100;
    const float Ox = Ux * T.AxX + Uz * T.AzX, Oy = Ux * T.AxY + Uz * T.AzY;
    float K = 1;
    const auto Fit = [&K](float From, float By, float Lo, float Hi) {
        if (From + By * K < Lo && By < 0) K = (Lo - From) / By;
        if (From + By * K > Hi && By > 0) K = (Hi - From) / By;
    };
    Fit(T.Px, Ox, 100, W - 100);
    Fit(T.Py, Oy, 100, H - 120);
    if (!(K > 0)) return false;
    Sx = int32_t(std::lround(T.Px + Ox * K));
    Sy = int32_t(std::lround(T.Py + Oy * K));
    return true;
}
// The sample level's way from the start room to Rask: the wide door at x 7200 on the line z 3900
// that runs from the player's start to Rask (cells of 600 units, the grid centred on the origin).
constexpr float DoorX = 7200, DoorZ = 3900;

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
    TGameRun First;
    First.Args = {"--trace"};
    ASSERT_TRUE(G.Start(First));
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

    // Up from the floor: the nameless one wakes lying down; the trace tells when the body stands.
    auto Last = [&] {
        const std::vector<TTrace> T = Traces(G.RunLog());
        return T.empty() ? TTrace{} : T.back();
    };
    auto Standing = [&] {
        EXPECT_TRUE(TXInput::WaitFor([&] { return Traces(G.RunLog()).size() >= 8 || !G.Running(); }, 60000)) << G.RunLog();
        return TXInput::WaitFor([&] {
            const TTrace T = Last();
            return (T.Up > 0.9f && T.Status == 0) || !G.Running();
        }, 120000) && G.Running();
    };
    ASSERT_TRUE(Standing()) << G.RunLog();
    {
        const TTrace T = Last();
        ASSERT_TRUE(T.HasOther) << "Rask is in the level\n" << G.RunLog();
        ASSERT_TRUE(T.HasAxes) << "the trace tells the floor's axes on the screen\n" << G.RunLog();
        EXPECT_GT(T.Dist(), 1000) << "Rask waits in the next room";
        EXPECT_GT(T.X, DoorX) << "the player starts on the start room's side of the door";
    }

    // The walk: the right button held walks the body toward the pointer, which rests over the floor
    // 250 units toward the next point (beyond the cursor's dead zone): first along the line through
    // the door's middle, once through it at Rask. A press turns the body to the pointer as it sets
    // off; while the facing is more than 20 degrees off the way the button is pressed afresh. Until
    // Done says so, or the player is felled on the way.
    auto Walk = [&](const std::function<bool(const TTrace&, bool)>& Done) {
        bool Through = false, Held = false;
        size_t Seen = 0;
        const bool Reached = TXInput::WaitFor([&] {
            const std::vector<TTrace> All = Traces(G.RunLog());
            if (All.empty() || All.size() == Seen) return !G.Running();
            Seen = All.size();
            const TTrace T = All.back();
            if (T.X < DoorX - 150) Through = true;
            if (Fallen(T.Status, T.Up) || Done(T, Through)) return true;
            const float Wx = Through ? T.Ox : T.X - 300, Wz = Through ? T.Oz : DoorZ;
            int32_t Sx = 0, Sy = 0;
            if (!PointerToward(T, Wx, Wz, 250, Sx, Sy)) return false;
            G.MoveTo(Sx, Sy);
            const float Dx = Wx - T.X, Dz = Wz - T.Z;
            const float Off = std::fabs(std::atan2(T.Fx * Dz - T.Fz * Dx, T.Fx * Dx + T.Fz * Dz));
            if (Held && Off > 0.35f) {
                In.Button(3, false);
                Held = false;
            } else if (!Held) {
                usleep(100000);   // the pointer's motion reaches a frame before the press does
                In.Button(3, true);
                Held = true;
            }
            return false;
        }, 240000, [] { usleep(100000); });
        In.Button(3, false);
        return Reached && G.Running();
    };
    // Through the door into the guard room, short of Rask's reach.
    ASSERT_TRUE(Walk([](const TTrace& T, bool Through) { return Through && (T.X < DoorX - 300 || (T.HasOther && T.Dist() < 700)); }))
        << "the player walks through the door\n" << G.RunLog();
    Keep(G.SettledShot(), "walked");
    EXPECT_GT(G.LogCount("for new ground"), 0u) << "new ground on the way paid experience\n" << G.RunLog();

    // Escape: the in-game menu pauses the game and saves; its EXIT leaves the story for the main
    // menu, the session's end saving where the player stands.
    G.Tap(XK_Escape);
    ASSERT_TRUE(G.WaitForLog("Menu: in-game menu open.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("In-game menu: saved ")) << G.RunLog();
    G.MoveTo(W / 2, 3);
    Keep(G.SettledShot(), "ingame-menu");
    const TRecti Exit = MenuBox(MM_InGame, 3);
    const size_t Fades = G.LogCount("Transition done.");
    G.Click((Exit.l + Exit.r) / 2, (Exit.t + Exit.b) / 2);
    ASSERT_TRUE(G.WaitForLog("Menu: EXIT chosen.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("End of session: saved ")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("Back to the main menu.", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(TXInput::WaitFor([&] { return G.LogCount("Transition done.") > Fades; }, 60000)) << G.RunLog();
    G.MoveTo(W / 2, 3);
    const TGameShot Menu = G.SettledShot();
    Keep(Menu, "mainmenu");
    EXPECT_GT(Menu.CountAbove(New.l, New.t, New.r, New.b, 60), 20) << "NEW GAME is drawn";
    EXPECT_EQ(G.End(), 0) << G.RunLog() << G.Stderr();
    G.ExpectCleanEnd();
    // The session's end told where the player stood, with what; the main menu has no story to save.
    const TSummary Saved = SummaryAfter(G.RunLog(), "End of session: saved ");
    ASSERT_TRUE(Saved.Found) << G.RunLog();
    EXPECT_EQ(G.LogCount("Auto-save: saved "), 0u) << G.RunLog();

    // The next start continues it: CONTINUE opens the continue screen on the saved character, whose
    // CONTINUE goes back into the story.
    TGameRun Again;
    Again.KeepIni = true;
    Again.Args = {"--trace"};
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
    // Where the session's end left the player, with the same items and experience.
    const TSummary Continued = SummaryAfter(G.RunLog(), "Continue: aldric goes on in kelmora01: ");
    ASSERT_TRUE(Continued.Found) << G.RunLog();
    EXPECT_EQ(Continued.Items, Saved.Items);
    EXPECT_EQ(Continued.Experience, Saved.Experience);
    EXPECT_NEAR(Continued.X, Saved.X, 1);
    EXPECT_NEAR(Continued.Z, Saved.Z, 1);
    EXPECT_EQ(G.LogCount("with 0 cells seen"), 0u) << "the ground seen before the save is known\n" << G.RunLog();

    ASSERT_TRUE(Standing()) << G.RunLog();
    // The level's own enemy was never fought: the save kept it, and it stands in the level again.
    EXPECT_TRUE(Last().HasOther) << "Rask is in the continued level\n" << G.RunLog();
    const TGameShot Continued2 = G.SettledShot();
    Keep(Continued2, "continued");
    // The floor around the player is lit by the level's lights, as on the new game (left of the
    // player, above the bars): not black around the player's own light.
    EXPECT_GT(Continued2.CountAbove(0, 0, W / 3, H * 3 / 4, 20), W / 3 * (H * 3 / 4) / 4) << "the continued rooms are lit";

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
