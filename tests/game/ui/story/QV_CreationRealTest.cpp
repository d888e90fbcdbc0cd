// The whole first journey through the real game: a first run's NEW GAME goes through the class
// select (only "UNKNOWN" on a first run) to the creation screen; a name typed with real key events,
// NEXT, a garment dragged from the apparel box onto the character, and CREATE keep the character in
// the settings file (the own character's path) and start the story with it in its first level,
// the overlay's stamina and focus bars drawn. The player walks toward the enemy, Rask, in the next
// room; Escape opens the in-game menu, which saves the story, and the game ends as Ctrl+C ends it
// (the window's end saves again). The next start's CONTINUE (enabled: the story has a save) shows the
// character on the continue screen (whose "Delete" dialog a press outside closes) and goes back
// into the story where the save left the player, with the same items and experience (the game's
// log tells both at the save and at the continue, and the trace, --trace, where the body stands);
// there the player walks on to Rask and fights it until one of the two falls. (The fight comes
// after the continue: a player felled in this game dies at its first fall, as Rask's blows on the
// dying body each take a lasting wound, and a death removes the save.)
// Driven with real X input on a display of the test's own; every picture is read from the screen.
// LM_SCREENSHOT=<prefix> keeps them as <prefix><name>.png.
#include "core/data/LM_StoreSettings.h"
#include "game/ui/screens/QV_ClassSelect.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/story/QV_CreationRules.h"
#include "gui/drawing/LM_Text.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_PngFiles.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t W = 1280, H = 800;

void Keep(const TGameShot& S, const std::string& Name) {
    const char* Prefix = std::getenv("LM_SCREENSHOT");
    if (!Prefix || S.Empty()) return;
    std::string Why;
    const std::vector<uint8_t> Rows = TXInput::BottomUp(S.Rgb, S.W, S.H);
    WritePng(std::string(Prefix) + Name + ".png", Rows.data(), S.W, S.H, 3, Why);
}

// A line of the trace (--trace): the player's body and the character nearest it.
struct TTrace {
    float X = 0, Y = 0, Z = 0, Up = 0;
    unsigned Status = 0;
    bool Combat = false;
    bool HasOther = false, OtherShown = false;
    float Ox = 0, Oy = 0, Oz = 0, OUp = 0;
    unsigned OStatus = 0;
    float Sx = 0, Sy = 0;   // the other on the screen
    bool Shown = false;
    float Px = 0, Py = 0;   // the player on the screen
    float Fx = 0, Fz = 0;   // the player's facing
    float Dist() const { return std::hypot(Ox - X, Oz - Z); }
};
std::vector<TTrace> Traces(const std::string& Log) {
    std::vector<TTrace> Out;
    for (size_t At = Log.find("Player: at ("); At != std::string::npos; At = Log.find("Player: at (", At + 1)) {
        const std::string Line = Log.substr(At, Log.find('\n', At) - At);
        TTrace T;
        float& Fx = T.Fx;
        float& Fz = T.Fz;
        char Combat[8] = {};
        unsigned Strikes = 0;
        if (std::sscanf(Line.c_str(), "Player: at (%f, %f, %f) facing (%f, %f) up %f combat %7s status %u strikes %u", &T.X, &T.Y, &T.Z,
                        &Fx, &Fz, &T.Up, Combat, &T.Status, &Strikes) != 9)
            continue;
        T.Combat = std::string(Combat) == "on";
        if (const size_t C = Line.find("; on screen at ("); C != std::string::npos)
            T.Shown = std::sscanf(Line.c_str() + C, "; on screen at (%f, %f)", &T.Px, &T.Py) == 2;
        if (const size_t O = Line.find("; other at ("); O != std::string::npos)
            T.HasOther = std::sscanf(Line.c_str() + O, "; other at (%f, %f, %f) up %f status %u", &T.Ox, &T.Oy, &T.Oz, &T.OUp, &T.OStatus) == 5;
        if (const size_t O = Line.find("; other on screen at ("); O != std::string::npos)
            T.OtherShown = std::sscanf(Line.c_str() + O, "; other on screen at (%f, %f)", &T.Sx, &T.Sy) == 2;
        Out.push_back(T);
    }
    return Out;
}
// The sample level's way from the start room to Rask's: the wide door at z 3900 in the wall
// x = 7200 (cells of 600 units, the grid centred on the origin).
constexpr float DoorX = 7200, DoorZ = 3900;
// The floor point to walk to next from T: a point 250 ahead on the line through the middle of
// the doorway (the body keeps to the line and passes the door's jambs), then, once through (Leg 1),
// Rask.
std::pair<float, float> NextWaypoint(const TTrace& T, int32_t& Leg) {
    if (Leg == 0 && T.X < DoorX - 150) Leg = 1;
    if (Leg == 0) return {T.X - 250, DoorZ};
    return {T.Ox, T.Oz};
}
// A body down: its status has the fallen bit (dying, dead, knocked out), or its up axis has tipped
// over (the player's status in the trace is the one its brain last published, which a body going
// down stops doing).
bool Fallen(unsigned Status, float Up) { return (Status & 0x800) != 0 || Up < 0.5f; }

// The "<head>: ... at (x, y, z), items [...], experience n." part of the log line starting with Head.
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

// The mean colour of a box of a picture.
std::array<double, 3> MeanRgb(const TGameShot& S, int32_t L, int32_t T, int32_t R, int32_t B) {
    std::array<double, 3> M{};
    int32_t N = 0;
    for (int32_t Y = std::max(T, 0); Y < std::min(B, S.H); ++Y)
        for (int32_t X = std::max(L, 0); X < std::min(R, S.W); ++X, ++N)
            for (int32_t K = 0; K < 3; ++K) M[size_t(K)] += S.Px(X, Y)[K];
    if (N)
        for (double& V : M) V /= N;
    return M;
}

// The box "<Head> (x, y), w x h pixels" of the log names.
bool BarBox(const std::string& Log, const std::string& Head, int32_t& X, int32_t& Y, int32_t& Wd, int32_t& Ht) {
    const size_t At = Log.find(Head);
    return At != std::string::npos && std::sscanf(Log.c_str() + At + Head.size(), " (%d, %d), %d x %d pixels", &X, &Y, &Wd, &Ht) == 4;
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
// The main menu's word I (0 NEW GAME, 1 CONTINUE, 5 EXIT).
TRecti MainMenuBox(int32_t I) { return MenuBox(MM_Main, I); }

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
    ASSERT_TRUE(G.WaitForLog("Overlay: the focus bar at")) << G.RunLog();
    G.MoveTo(W / 2, H / 4);
    const TGameShot Level = G.SettledShot();
    Keep(Level, "level");
    EXPECT_GT(Level.MeanLuma(0, 0, W, H), 5.0) << "the level is drawn";
    EXPECT_TRUE(G.WaitForLog("Experience: kelmora01 entered, its discovery grid")) << G.RunLog();
    // The overlay's two bars where the game says they stand: the stamina bar golden, the focus bar
    // (full: the body starts with its whole focus) blue.
    {
        int32_t SX = 0, SY = 0, SW = 0, SH = 0, FX = 0, FY = 0, FW = 0, FH = 0;
        ASSERT_TRUE(BarBox(G.RunLog(), "Overlay: the stamina bar at", SX, SY, SW, SH)) << G.RunLog();
        ASSERT_TRUE(BarBox(G.RunLog(), "Overlay: the focus bar at", FX, FY, FW, FH)) << G.RunLog();
        EXPECT_GT(FX, SX + SW) << "the focus bar right of the stamina bar";
        EXPECT_EQ(FY, SY);
        const auto Stamina = MeanRgb(Level, SX + 2, SY + SH / 2 + 1, SX + SW / 10, SY + SH - 1);
        const auto Focus = MeanRgb(Level, FX + FW / 4, SY + SH / 2 + 1, FX + FW * 3 / 4, FY + FH - 1);
        std::printf("Stamina bar (%.0f, %.0f, %.0f), focus bar (%.0f, %.0f, %.0f)\n", Stamina[0], Stamina[1], Stamina[2], Focus[0],
                    Focus[1], Focus[2]);
        EXPECT_GT(Stamina[0] - Stamina[2], 60) << "golden";
        EXPECT_GT(Focus[2], Focus[0] + 60) << "blue";
        EXPECT_GT(Focus[2], 90) << "filled";
    }

    // Up from the floor: the nameless one wakes lying down; the trace tells when the body stands.
    auto Last = [&] {
        const std::vector<TTrace> T = Traces(G.RunLog());
        return T.empty() ? TTrace{} : T.back();
    };
    ASSERT_TRUE(TXInput::WaitFor([&] { return Traces(G.RunLog()).size() >= 8 || !G.Running(); }, 60000)) << G.RunLog();
    ASSERT_TRUE(TXInput::WaitFor([&] {
        const TTrace T = Last();
        return (T.Up > 0.9f && T.Status == 0) || !G.Running();
    }, 120000)) << G.RunLog();
    ASSERT_TRUE(Last().HasOther) << "Rask is in the level\n" << G.RunLog();
    const float StartDist = Last().Dist();
    EXPECT_GT(StartDist, 1000) << "Rask waits in the next room";

    auto WalkToRask = [&](int32_t TimeoutMs) {
        // To Rask. Out of combat A and D turn the body on the spot and W walks it ahead: at a trace
        // line the body turns toward the next floor point while it faces more than 15 degrees away,
        // else walks; a turn is let go at the next line and the line after it only watched, since the
        // turn runs on after the key comes up. The pointer rests on the body (inside the cursor's dead
        // zone), so the keys alone steer. The drag's input sends the keys.
        int32_t Leg = 0, Settle = 0;
        unsigned long Turning = 0;
        size_t Seen = 0;
        auto Release = [&] {
            In.Key(XK_w, false);
            if (Turning) In.Key(Turning, false);
            Turning = 0;
        };
        const bool Reached = TXInput::WaitFor([&] {
            const std::vector<TTrace> All = Traces(G.RunLog());
            if (All.empty() || All.size() == Seen) return !G.Running();
            Seen = All.size();
            const TTrace T = All.back();
            if ((T.HasOther && T.Dist() < 200 && Leg == 1) || Fallen(T.Status, T.Up)) return true;
            if (T.Shown) G.MoveTo(int32_t(T.Px), int32_t(T.Py));
            const auto [Wx, Wz] = NextWaypoint(T, Leg);
            const float Dx = Wx - T.X, Dz = Wz - T.Z, Dl = std::hypot(Dx, Dz);
            const float Fl = std::hypot(T.Fx, T.Fz);
            if (Dl < 1 || Fl < 0.1f) return false;
            // The angle from the facing to the way, in the heading's sense (from +z toward +x).
            const float Angle = std::atan2(T.Fz * Dx - T.Fx * Dz, T.Fx * Dx + T.Fz * Dz);
            if (Turning) {
                In.Key(Turning, false);
                Turning = 0;
                Settle = 1;
                return false;
            }
            if (Settle > 0) {
                --Settle;
                return false;
            }
            if (std::fabs(Angle) < 0.26f) {
                In.Key(XK_w, true);
                return false;
            }
            In.Key(XK_w, false);
            // A turns toward the body's left (up x facing), which raises the heading.
            Turning = Angle > 0 ? XK_a : XK_d;
            In.Key(Turning, true);
            return false;
        }, TimeoutMs, [] { usleep(150000); });
        Release();
        return Reached;
    };
    auto FightRask = [&](bool Reached) {
        // The fight: combat mode, then a swing at Rask a press at a time, until one of the two falls.
        G.Tap(XK_Tab);
        EXPECT_TRUE(G.WaitForLog("Play: combat mode on.")) << G.RunLog();
        int32_t Swings = 0;
        bool Shown = false;
        const bool Fell = Reached && TXInput::WaitFor([&] {
            const TTrace T = Last();
            if (Fallen(T.Status, T.Up) || (T.HasOther && Fallen(T.OStatus, T.OUp)) || !G.Running()) return true;
            if (T.OtherShown && T.Sx > 8 && T.Sx < W - 8 && T.Sy > 8 && T.Sy < H - 60) G.MoveTo(int32_t(T.Sx), int32_t(T.Sy));
            // Out of reach (the fists reach little): a step toward Rask first.
            if (T.HasOther && T.Dist() > 150) {
                In.Key(XK_w, true);
                usleep(300000);
                In.Key(XK_w, false);
            }
            In.Button(1, true);
            usleep(250000);
            In.Button(1, false);
            if (++Swings == 6 && !Shown) {
                Keep(G.Shot(), "fight");
                Shown = true;
            }
            return false;
        }, 180000, [] { usleep(300000); });
        const TTrace End = Last();
        Keep(G.Shot(), "fallen");
        EXPECT_TRUE(Fell) << "one side falls within three minutes of swings (" << Swings << ")\n" << G.RunLog();
        const bool PlayerFell = Fallen(End.Status, End.Up);
        std::printf("After %d swings %s fell (player status %u, Rask status %u); experience lines: %zu for ground, %zu for kills\n", Swings,
                    PlayerFell ? "the player" : "Rask", End.Status, End.OStatus, G.LogCount("for new ground"), G.LogCount("a kill worth"));
        if (Fell && !PlayerFell) EXPECT_TRUE(G.WaitForLog("Experience: a kill worth")) << "felling Rask pays\n" << G.RunLog();
    };

    // A first walk toward Rask (new ground on the way pays), then the game left and continued; the
    // fight comes in the continued game (see the header).
    WalkToRask(60000);
    Keep(G.Shot(), "walked");
    EXPECT_GT(G.LogCount("for new ground"), 0u) << "new ground on the way paid experience\n" << G.RunLog();

    // Escape: the in-game menu pauses the game and saves the story. The game then ends as Ctrl+C
    // ends it, and the window's end saves again (the auto-save). (The in-game menu's EXIT is not
    // taken: in this run its fade back to the main menu never ran.)
    G.Tap(XK_Escape);
    ASSERT_TRUE(G.WaitForLog("Menu: in-game menu open.")) << G.RunLog();
    ASSERT_TRUE(G.WaitForLog("In-game menu: saved ")) << G.RunLog();
    Keep(G.SettledShot(), "ingame-menu");
    EXPECT_EQ(G.End(), 0) << G.RunLog() << G.Stderr();
    G.ExpectCleanEnd();
    ASSERT_NE(G.LogCount("Auto-save: saved "), 0u) << G.RunLog();
    const TSummary Saved = SummaryAfter(G.RunLog(), "Auto-save: saved ");
    ASSERT_TRUE(Saved.Found) << G.RunLog();
    EXPECT_EQ(Saved.Items, SummaryAfter(G.RunLog(), "In-game menu: saved ").Items);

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
    // Where the save left the player, with its items and its experience.
    const TSummary Continued = SummaryAfter(G.RunLog(), "Continue: aldric goes on in kelmora01: ");
    ASSERT_TRUE(Continued.Found) << G.RunLog();
    EXPECT_EQ(Continued.Items, Saved.Items);
    EXPECT_EQ(Continued.Experience, Saved.Experience);
    EXPECT_NEAR(Continued.X, Saved.X, 1);
    EXPECT_NEAR(Continued.Z, Saved.Z, 1);
    EXPECT_TRUE(G.WaitForLog("Experience: kelmora01 entered, its discovery grid")) << G.RunLog();
    EXPECT_EQ(G.LogCount("with 0 cells seen"), 0u) << "the ground seen before the save is known\n" << G.RunLog();
    // The body stands there: the trace's first lines.
    ASSERT_TRUE(TXInput::WaitFor([&] { return Traces(G.RunLog()).size() >= 4 || !G.Running(); }, 60000)) << G.RunLog();
    const TTrace Back = Traces(G.RunLog()).back();
    EXPECT_LT(std::hypot(Back.X - Saved.X, Back.Z - Saved.Z), 60) << "the body is where the save left it\n" << G.RunLog();
    G.MoveTo(W / 2, H / 4);
    Keep(G.SettledShot(), "continued");

    // The continued game goes on: to Rask, and the fight until one of the two falls.
    const bool Reached = WalkToRask(240000);
    Keep(G.Shot(), "at-rask");
    EXPECT_TRUE(Reached) << "the player came to Rask\n" << G.RunLog();
    FightRask(Reached);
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
