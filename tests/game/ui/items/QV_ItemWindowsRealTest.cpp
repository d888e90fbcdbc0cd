// The item windows through the real game: started with --scene=kelmora01 the player carries the
// development start's bag (a helmet, a breastplate, a ring, a potion, a key and a pouch holding a
// dagger). Driven with real X key and button events on a display of the test's own: I opens the
// inventory with every item drawn as its icon inside its cell; a click on the breastplate shows its
// pop-up with its name and stat lines; a double click on the pouch opens it as a container pop-up,
// which its caption drags aside, and the helmet dragged from the bag into it moves there (and out
// of the bag) and is still there when the pouch is closed and opened again. Then the character view
// above the bag: the helmet dragged from the pouch onto the body is worn (the view shows it), the
// dagger dragged onto the body is held (the bag keeps it hidden), R switches to the empty hand set
// (the dagger shows in the bag again), and the helmet dragged off the head lands in the bag. Where
// the windows and items are is read from the lines the development start
// writes to the log when the open item windows change; what they show is read off the screen.
// LM_SCREENSHOT=<prefix> keeps each step's picture as <prefix>.<step>.png.
#include "support/LM_TempDir.h"
#include "tools/LMT_PngFiles.h"
#include "support/LM_GameDrive.h"   // last: Xlib

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

struct TRectT {
    int32_t L = 0, T = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
};
struct TTracedItem {
    uint32_t UID = 0;
    int32_t X = 0, Y = 0, HalfW = 0, HalfH = 0;
};
struct TTracedPanel {
    TRectT Rect;
    std::vector<TTracedItem> Items;
};
struct TTracedWindow {
    uint32_t ClassID = 0;
    std::string Caption;
    TRectT Rect;
    bool Closing = false;
    std::vector<TTracedPanel> Panels;
};

// The last "Item windows:" line of the log, parsed.
std::vector<TTracedWindow> LastWindows(const std::string& Log) {
    const size_t At = Log.rfind("Item windows: ");
    std::vector<TTracedWindow> Out;
    if (At == std::string::npos) return Out;
    const std::string Line = Log.substr(At, Log.find('\n', At) - At);
    static const std::regex Token(R"RE(window ([0-9A-F]{8}) "([^"]*)" \((-?\d+), (-?\d+), (\d+), (\d+)\)( closing)?;|panel \((-?\d+), (-?\d+), (\d+), (\d+)\) items|(\d+) at \((-?\d+), (-?\d+)\) half \((\d+), (\d+)\))RE");
    for (std::sregex_iterator I(Line.begin(), Line.end(), Token), E; I != E; ++I) {
        const std::smatch& M = *I;
        if (M[1].matched) {
            TTracedWindow W;
            W.ClassID = uint32_t(std::stoul(M[1].str(), nullptr, 16));
            W.Caption = M[2].str();
            W.Rect = {std::stoi(M[3].str()), std::stoi(M[4].str()), std::stoi(M[5].str()), std::stoi(M[6].str())};
            W.Closing = M[7].matched;
            Out.push_back(W);
        } else if (M[8].matched && !Out.empty()) {
            Out.back().Panels.push_back({{std::stoi(M[8].str()), std::stoi(M[9].str()), std::stoi(M[10].str()), std::stoi(M[11].str())}, {}});
        } else if (M[12].matched && !Out.empty() && !Out.back().Panels.empty()) {
            Out.back().Panels.back().Items.push_back({uint32_t(std::stoul(M[12].str())), std::stoi(M[13].str()), std::stoi(M[14].str()),
                                                      std::stoi(M[15].str()), std::stoi(M[16].str())});
        }
    }
    return Out;
}

const TTracedWindow* WindowOf(const std::vector<TTracedWindow>& Ws, uint32_t ClassID, const std::string& Caption = {}) {
    for (const TTracedWindow& W : Ws)
        if (W.ClassID == ClassID && !W.Closing && (Caption.empty() || W.Caption == Caption)) return &W;
    return nullptr;
}
const TTracedItem* ItemOf(const TTracedPanel& P, uint32_t UID) {
    for (const TTracedItem& I : P.Items)
        if (I.UID == UID) return &I;
    return nullptr;
}
bool Holds(const TTracedPanel& P, uint32_t UID) { return ItemOf(P, UID) != nullptr; }

constexpr uint32_t FC_Inventory = 0xCE1C2010, FC_ItemPopUp = 0xCE1C2012, FC_ContainerPopUp = 0xCE1C2013;
constexpr uint32_t Helmet = 601, Breastplate = 602;

void Keep(const TGameShot& S, const std::string& Step) {
    const char* Prefix = std::getenv("LM_SCREENSHOT");
    if (!Prefix || S.Empty()) return;
    std::string Why;
    const std::vector<uint8_t> Rows = TXInput::BottomUp(S.Rgb, S.W, S.H);
    WritePng(std::string(Prefix) + "." + Step + ".png", Rows.data(), S.W, S.H, 3, Why);
}

// The median colour of the rectangle (every third pixel).
std::array<int32_t, 3> Median(const TGameShot& S, const TRectT& R) {
    std::vector<int32_t> C[3];
    for (int32_t Y = std::max(R.T, 0); Y < std::min(R.T + R.H, S.H); Y += 3)
        for (int32_t X = std::max(R.L, 0); X < std::min(R.L + R.W, S.W); X += 3)
            for (int32_t K = 0; K < 3; ++K) C[K].push_back(S.Px(X, Y)[K]);
    std::array<int32_t, 3> M{};
    for (int32_t K = 0; K < 3; ++K) {
        if (C[K].empty()) return M;
        std::nth_element(C[K].begin(), C[K].begin() + std::ptrdiff_t(C[K].size() / 2), C[K].end());
        M[size_t(K)] = C[K][C[K].size() / 2];
    }
    return M;
}
// The share of the rectangle's pixels whose colour lies further than Far from Ref.
double ShareOff(const TGameShot& S, const TRectT& R, const std::array<int32_t, 3>& Ref, int32_t Far) {
    int32_t All = 0, Off = 0;
    for (int32_t Y = std::max(R.T, 0); Y < std::min(R.T + R.H, S.H); ++Y)
        for (int32_t X = std::max(R.L, 0); X < std::min(R.L + R.W, S.W); ++X) {
            const uint8_t* P = S.Px(X, Y);
            ++All;
            Off += std::abs(P[0] - Ref[0]) + std::abs(P[1] - Ref[1]) + std::abs(P[2] - Ref[2]) > Far;
        }
    return All ? double(Off) / All : 0;
}

// The share of the rectangle's pixels that differ by more than Far between two pictures.
double ShareChanged(const TGameShot& A, const TGameShot& B, const TRectT& R, int32_t Far) {
    int32_t All = 0, Off = 0;
    for (int32_t Y = std::max(R.T, 0); Y < std::min({R.T + R.H, A.H, B.H}); ++Y)
        for (int32_t X = std::max(R.L, 0); X < std::min({R.L + R.W, A.W, B.W}); ++X) {
            const uint8_t *P = A.Px(X, Y), *Q = B.Px(X, Y);
            ++All;
            Off += std::abs(P[0] - Q[0]) + std::abs(P[1] - Q[1]) + std::abs(P[2] - Q[2]) > Far;
        }
    return All ? double(Off) / All : 0;
}

// A settled picture once the rectangle differs from Ref in more than Share of its pixels, or the
// last one when TimeoutMs pass: an item put on or taken in hand is placed by the simulation thread
// and drawn by a later frame, which on a loaded machine comes well after the log line that told of
// the move.
TGameShot SettledOnceChanged(TGameDrive& G, const TGameShot& Ref, const TRectT& R, double Share, int32_t TimeoutMs = 30000) {
    TGameShot Now;
    TXInput::WaitFor([&] {
        Now = G.SettledShot();
        return ShareChanged(Ref, Now, R, 60) > Share || !G.Running();
    }, TimeoutMs, [] { usleep(200000); });
    return Now;
}

class ItemWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TGameDrive::DisplayReady()) GTEST_SKIP() << "the game needs a display with XTest";
    }
    // Until the last trace line satisfies Check (the windows then), or the game ends.
    std::vector<TTracedWindow> WaitWindows(TGameDrive& G, const std::function<bool(const std::vector<TTracedWindow>&)>& Check,
                                           int32_t TimeoutMs = 30000) {
        std::vector<TTracedWindow> W;
        TXInput::WaitFor([&] {
            W = LastWindows(G.RunLog());
            return Check(W) || !G.Running();
        }, TimeoutMs);
        return W;
    }
    // Until the game says the windows of its last trace line are on screen, none fading (the line
    // is written before the frame that draws them, which a loaded machine may take a while to show).
    bool WaitOnScreen(TGameDrive& G, int32_t TimeoutMs = 30000) {
        auto Shown = [&] {
            const std::string L = G.RunLog();
            const size_t At = L.rfind("Item windows: ");
            return At != std::string::npos && L.find("Item windows on screen", At) != std::string::npos;
        };
        return TXInput::WaitFor([&] { return Shown() || !G.Running(); }, TimeoutMs) && Shown();
    }
    TTempDir Dir{"qv_itemwindows"};
};

// The game's lines about its item pictures (made, or why not).
std::string PictureLines(const std::string& Log) {
    std::string Out;
    for (size_t At = Log.find("Item picture"); At != std::string::npos; At = Log.find("Item picture", At + 1)) {
        const size_t Start = Log.rfind('\n', At) == std::string::npos ? 0 : Log.rfind('\n', At) + 1;
        const size_t End = Log.find('\n', At);
        Out += Log.substr(Start, End - Start) + "\n";
        if (End == std::string::npos) break;
        At = End;
    }
    return Out;
}

TEST_F(ItemWindows, InventoryIconsPopUpAndAnItemMovedIntoAPouch) {
    TGameDrive G(Dir.Folder());
    ASSERT_TRUE(G.Start({{}, {"--scene=kelmora01"}}));
    ASSERT_TRUE(G.WaitForLog("Development start: kelmora01 entered", 120000)) << G.RunLog() << G.Stderr();
    ASSERT_TRUE(G.FindWindow());
    TXInput Keys;
    ASSERT_TRUE(Keys.Ready());
    G.MoveTo(G.WinW / 2, G.WinH / 4);
    const TGameShot Before = G.SettledShot();
    Keep(Before, "1-level");

    // I: the inventory, with the six items of the bag. (The window may take a moment to get the
    // keyboard after the level appears: the key is pressed again until the inventory opens.)
    std::vector<TTracedWindow> W;
    for (int32_t Try = 0; Try < 4 && !WindowOf(W, FC_Inventory); ++Try) {
        G.Tap(XK_i);
        W = WaitWindows(G, [](const auto& Ws) {
            const TTracedWindow* Inv = WindowOf(Ws, FC_Inventory);
            return Inv && !Inv->Panels.empty() && Inv->Panels[0].Items.size() >= 6;
        }, 8000);
    }
    const TTracedWindow* Inv = WindowOf(W, FC_Inventory);
    if (!Inv) Keep(G.Shot(), "2-no-inventory");
    ASSERT_NE(Inv, nullptr) << G.RunLog();
    ASSERT_FALSE(Inv->Panels.empty()) << G.RunLog();
    const TTracedPanel Bag = Inv->Panels.back();
    ASSERT_EQ(Bag.Items.size(), 6u) << G.RunLog();
    const auto Traced = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitOnScreen(G)) << G.RunLog();
    std::printf("the inventory was on screen %lld ms after its trace line was seen\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Traced).count()));
    const TGameShot Open = G.SettledShot();
    Keep(Open, "2-inventory");
    // Each item's picture is drawn inside its footprint: far more of the footprint's pixels differ
    // from the bag's own colour than in a strip of the bag along its bottom edge.
    const std::array<int32_t, 3> BagColour = Median(Open, Bag.Rect);
    bool AllDrawn = true;
    for (const TTracedItem& I : Bag.Items) {
        ASSERT_GT(I.HalfW, 4) << I.UID;
        const TRectT Cell{I.X - I.HalfW, I.Y - I.HalfH, 2 * I.HalfW, 2 * I.HalfH};
        const double Drawn = ShareOff(Open, Cell, BagColour, 60);
        std::printf("item %u: %.3f of its footprint (%d x %d) off the bag's colour\n", I.UID, Drawn, Cell.W, Cell.H);
        EXPECT_GT(Drawn, 0.05) << "item " << I.UID << " is drawn";
        AllDrawn = AllDrawn && Drawn > 0.05;
    }
    if (!AllDrawn) {
        Keep(Open, "2-icons-missing");
        ADD_FAILURE() << "the game's item picture lines:\n" << PictureLines(G.RunLog());
    }
    EXPECT_GT(TXInput::Changed(Before.Rgb, Open.Rgb), 0.02) << "the inventory shows";
    EXPECT_TRUE(std::any_of(Bag.Items.begin(), Bag.Items.end(), [](const TTracedItem& I) { return I.UID & 0x80000000u; }))
        << "the pouch is carried as a scene instance of its own";

    // A click on the breastplate: its pop-up above the cursor, with its name and stat lines (its
    // empty socket among them).
    const TTracedItem* H = ItemOf(Bag, Breastplate);
    ASSERT_NE(H, nullptr);
    G.MoveTo(H->X, H->Y);
    usleep(200000);
    G.Click(H->X, H->Y);
    W = WaitWindows(G, [](const auto& Ws) { return WindowOf(Ws, FC_ItemPopUp, "Breastplate") != nullptr; });
    const TTracedWindow* Pop = WindowOf(W, FC_ItemPopUp, "Breastplate");
    ASSERT_NE(Pop, nullptr) << G.RunLog();
    usleep(500000);   // faded in
    const TGameShot PopShot = G.SettledShot();
    Keep(PopShot, "3-popup");
    // Text: the caption band and the stat column hold small bright-and-dark glyph pixels: many
    // pixels far from the pop-up's own colour in the right half (the stat column, no picture there).
    const TRectT Stats{Pop->Rect.L + Pop->Rect.W / 3, Pop->Rect.T + 24, Pop->Rect.W * 2 / 3 - 8, std::min(Pop->Rect.H - 30, 200)};
    const double StatInk = ShareOff(PopShot, Stats, Median(PopShot, Stats), 90);
    const TRectT Caption{Pop->Rect.L + 8, Pop->Rect.T + 2, Pop->Rect.W - 16, 18};
    const double CaptionInk = ShareOff(PopShot, Caption, Median(PopShot, Caption), 90);
    std::printf("pop-up %d x %d: %.3f of the stat column and %.3f of the caption band are text\n", Pop->Rect.W, Pop->Rect.H, StatInk,
                CaptionInk);
    EXPECT_GT(StatInk, 0.01) << "stat lines drawn";
    EXPECT_LT(StatInk, 0.6) << "text, not a flat change";
    EXPECT_GT(CaptionInk, 0.02) << "the name in the caption";

    // A right click closes the pop-up (it fades out).
    G.MoveTo(Pop->Rect.L + Pop->Rect.W / 2, Pop->Rect.T + Pop->Rect.H / 2);
    usleep(300000);
    Keys.Button(3, true);
    usleep(100000);
    Keys.Button(3, false);
    W = WaitWindows(G, [](const auto& Ws) { return WindowOf(Ws, FC_ItemPopUp) == nullptr; });
    EXPECT_EQ(WindowOf(W, FC_ItemPopUp), nullptr) << G.RunLog();

    // A double click on the pouch opens it above the cursor, the dagger inside.
    const TTracedItem* P = nullptr;
    uint32_t PouchUID = 0;
    for (const TTracedItem& I : Bag.Items)
        if (I.UID != 601 && I.UID != 602 && I.UID != 603 && I.UID != 604 && I.UID != 605) PouchUID = I.UID, P = &I;
    ASSERT_NE(P, nullptr) << "the pouch is carried as a scene instance of its own";
    EXPECT_NE(PouchUID & 0x80000000u, 0u);
    const TTracedItem PouchAt = *P;
    auto PouchOpen = [](const std::vector<TTracedWindow>& Ws) {
        const TTracedWindow* C = WindowOf(Ws, FC_ContainerPopUp, "Leather pouch");
        return C && !C->Panels.empty();
    };
    // A double click a slow frame split into two clicks is made again.
    for (int32_t Try = 0; Try < 3 && !PouchOpen(W); ++Try) {
        G.MoveTo(PouchAt.X, PouchAt.Y);
        usleep(300000);
        Keys.Button(1, true);
        usleep(60000);
        Keys.Button(1, false);
        usleep(90000);
        Keys.Button(1, true);
        usleep(60000);
        Keys.Button(1, false);
        W = WaitWindows(G, PouchOpen, 10000);
    }
    const TTracedWindow* Sack = WindowOf(W, FC_ContainerPopUp, "Leather pouch");
    ASSERT_NE(Sack, nullptr) << G.RunLog();
    ASSERT_EQ(Sack->Panels.size(), 1u);
    EXPECT_TRUE(Holds(Sack->Panels[0], 32)) << "the dagger lies in the pouch";
    usleep(500000);
    Keep(G.SettledShot(), "4-pouch");

    // It opened over the bag: dragged by its caption into the middle of the view.
    const TRectT From = Sack->Rect;
    const int32_t GrabX = From.L + From.W / 2, GrabY = From.T + 8;
    G.MoveTo(GrabX, GrabY);
    usleep(300000);
    Keys.Button(1, true);
    usleep(400000);
    for (int32_t K = 1; K <= 8; ++K) {
        G.MoveTo(GrabX + (640 - GrabX) * K / 8, GrabY + (250 - GrabY) * K / 8);
        usleep(100000);
    }
    usleep(400000);
    Keys.Button(1, false);
    W = WaitWindows(G, [&](const auto& Ws) {
        const TTracedWindow* C = WindowOf(Ws, FC_ContainerPopUp, "Leather pouch");
        return C && C->Rect.L > From.L + 200;
    });
    Sack = WindowOf(W, FC_ContainerPopUp, "Leather pouch");
    ASSERT_NE(Sack, nullptr) << G.RunLog();
    EXPECT_GT(Sack->Rect.L, From.L + 200) << "the pop-up moved with its caption";
    EXPECT_TRUE(WaitOnScreen(G)) << G.RunLog();
    Keep(G.SettledShot(), "5-pouch-moved");

    // The helmet dragged from the bag into the pouch: it moves there and leaves the bag. (Grabbed at
    // its middle: a ring's middle is its hole, which no press takes.)
    const TTracedWindow* Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    ASSERT_NE(ItemOf(Inv2->Panels.back(), Helmet), nullptr) << G.RunLog();
    const TTracedItem Grabbed = *ItemOf(Inv2->Panels.back(), Helmet);
    const TTracedItem* R = &Grabbed;
    // Dropped into a container the helmet (a base template) becomes a scene instance of its own: a
    // new item beside the dagger, with a scene UID.
    auto MovedIn = [](const TTracedPanel& P) -> const TTracedItem* {
        for (const TTracedItem& I : P.Items)
            if (I.UID != 32 && (I.UID & 0x80000000u)) return &I;
        return nullptr;
    };
    auto Arrived = [&](const std::vector<TTracedWindow>& Ws) {
        const TTracedWindow* C = WindowOf(Ws, FC_ContainerPopUp, "Leather pouch");
        return C && !C->Panels.empty() && MovedIn(C->Panels[0]);
    };
    // The press is held before the pointer moves, the pointer moves in steps and rests over the
    // pouch before the release: the game reads the pointer once a frame, and a frame of the
    // sanitizer build on the software renderer can take a good part of a second. A drag a slow
    // frame missed altogether (the helmet still in the bag) is made again. The pouch is aimed at
    // where the latest trace has it: on a loaded machine the game may still have been following
    // the caption drag when the pouch was first seen moved.
    for (int32_t Try = 0; Try < 3 && !Arrived(W); ++Try) {
        W = LastWindows(G.RunLog());
        const TTracedWindow* Now = WindowOf(W, FC_ContainerPopUp, "Leather pouch");
        ASSERT_TRUE(Now && !Now->Panels.empty()) << G.RunLog();
        const TRectT To = Now->Panels[0].Rect;
        const int32_t ToX = To.L + To.W * 3 / 4, ToY = To.T + To.H / 2;
        G.MoveTo(R->X, R->Y);
        usleep(300000);
        Keys.Button(1, true);
        usleep(500000);
        for (int32_t K = 1; K <= 12; ++K) {
            G.MoveTo(R->X + (ToX - R->X) * K / 12, R->Y + (ToY - R->Y) * K / 12);
            usleep(120000);
        }
        usleep(600000);
        Keep(G.Shot(), "6-dragging");
        Keys.Button(1, false);
        W = WaitWindows(G, Arrived, 10000);
    }
    Sack = WindowOf(W, FC_ContainerPopUp, "Leather pouch");
    ASSERT_NE(Sack, nullptr) << G.RunLog();
    const TTracedItem* In = MovedIn(Sack->Panels[0]);
    EXPECT_NE(In, nullptr) << "the helmet is in the pouch\n" << G.RunLog();
    EXPECT_TRUE(Holds(Sack->Panels[0], 32)) << "beside the dagger";
    EXPECT_EQ(Sack->Panels[0].Items.size(), 2u);
    Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    EXPECT_FALSE(Holds(Inv2->Panels.back(), Helmet)) << "and out of the bag";
    EXPECT_EQ(Inv2->Panels.back().Items.size(), 5u);
    EXPECT_TRUE(WaitOnScreen(G)) << G.RunLog();
    const TGameShot Moved = G.SettledShot();
    Keep(Moved, "7-moved");
    if (In) {
        // Its picture is the helmet's: the same footprint as in the bag, drawn in the pouch.
        EXPECT_EQ(In->HalfW, R->HalfW);
        EXPECT_EQ(In->HalfH, R->HalfH);
        const TRectT Cell{In->X - In->HalfW, In->Y - In->HalfH, 2 * In->HalfW, 2 * In->HalfH};
        EXPECT_GT(ShareOff(Moved, Cell, Median(Moved, Sack->Panels[0].Rect), 60), 0.05) << "the helmet is drawn in the pouch";
    }

    // A right click closes the pouch, which writes its contents into the database; opened again it
    // shows both.
    G.MoveTo(Sack->Rect.L + Sack->Rect.W / 2, Sack->Rect.T + 8);
    usleep(300000);
    Keys.Button(3, true);
    usleep(100000);
    Keys.Button(3, false);
    W = WaitWindows(G, [](const auto& Ws) { return WindowOf(Ws, FC_ContainerPopUp) == nullptr; });
    ASSERT_EQ(WindowOf(W, FC_ContainerPopUp), nullptr) << G.RunLog();
    Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    ASSERT_NE(ItemOf(Inv2->Panels.back(), PouchUID), nullptr);
    const TTracedItem PouchNow = *ItemOf(Inv2->Panels.back(), PouchUID);
    for (int32_t Try = 0; Try < 3 && !PouchOpen(W); ++Try) {
        G.MoveTo(PouchNow.X, PouchNow.Y);
        usleep(300000);
        Keys.Button(1, true);
        usleep(60000);
        Keys.Button(1, false);
        usleep(90000);
        Keys.Button(1, true);
        usleep(60000);
        Keys.Button(1, false);
        W = WaitWindows(G, PouchOpen, 10000);
    }
    Sack = WindowOf(W, FC_ContainerPopUp, "Leather pouch");
    ASSERT_NE(Sack, nullptr) << G.RunLog();
    EXPECT_EQ(Sack->Panels[0].Items.size(), 2u) << "the helmet stayed in the pouch";
    EXPECT_TRUE(Holds(Sack->Panels[0], 32));
    EXPECT_NE(MovedIn(Sack->Panels[0]), nullptr);
    Keep(G.SettledShot(), "8-reopened");

    // The character view stands above the bag: the player, built by the character factory. Items
    // dropped on the body are worn or held, there and on the player's body in the world.
    Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    const TRectT BagRect = Inv2->Panels.back().Rect;
    const TRectT ViewRect{BagRect.L, Inv2->Rect.T + 30, BagRect.W, std::max(BagRect.T - 70 - (Inv2->Rect.T + 30), 40)};
    const int32_t BodyX = ViewRect.L + ViewRect.W / 2, BodyY = ViewRect.T + ViewRect.H / 2;
    // A drag as a player makes it: pressed, moved in steps, rested, released.
    auto DragTo = [&](int32_t FromX, int32_t FromY, int32_t ToX, int32_t ToY) {
        G.MoveTo(FromX, FromY);
        usleep(300000);
        Keys.Button(1, true);
        usleep(500000);
        for (int32_t K = 1; K <= 12; ++K) {
            G.MoveTo(FromX + (ToX - FromX) * K / 12, FromY + (ToY - FromY) * K / 12);
            usleep(120000);
        }
        usleep(600000);
        Keys.Button(1, false);
    };
    auto InPouch = [](const std::vector<TTracedWindow>& Ws, bool Helm) -> const TTracedItem* {
        const TTracedWindow* C = WindowOf(Ws, FC_ContainerPopUp, "Leather pouch");
        if (!C || C->Panels.empty()) return nullptr;
        for (const TTracedItem& I : C->Panels[0].Items)
            if (Helm ? I.UID != 32 : I.UID == 32) return &I;
        return nullptr;
    };
    const TGameShot Dressed0 = G.SettledShot();

    // The helmet from the pouch onto the body: it leaves the pouch (and goes nowhere else) and the
    // body wears it.
    for (int32_t Try = 0; Try < 3 && InPouch(W, true); ++Try) {
        const TTracedItem From = *InPouch(W, true);
        DragTo(From.X, From.Y, BodyX, BodyY);
        W = WaitWindows(G, [&](const auto& Ws) { return InPouch(Ws, true) == nullptr; }, 10000);
    }
    EXPECT_EQ(InPouch(W, true), nullptr) << "the helmet left the pouch\n" << G.RunLog();
    const TGameShot Worn = SettledOnceChanged(G, Dressed0, ViewRect, 0.002);
    Keep(Worn, "9-helmet-worn");
    const double HelmetShows = ShareChanged(Dressed0, Worn, ViewRect, 60);
    std::printf("the helmet put on changed %.4f of the character view\n", HelmetShows);
    EXPECT_GT(HelmetShows, 0.002) << "the body in the view wears the helmet";

    // The dagger from the pouch into the hand: the pouch is empty, the bag keeps it hidden.
    for (int32_t Try = 0; Try < 3 && InPouch(W, false); ++Try) {
        const TTracedItem From = *InPouch(W, false);
        DragTo(From.X, From.Y, BodyX, BodyY);
        W = WaitWindows(G, [&](const auto& Ws) { return InPouch(Ws, false) == nullptr; }, 10000);
    }
    EXPECT_EQ(InPouch(W, false), nullptr) << "the dagger left the pouch\n" << G.RunLog();
    Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    // Held, it lies hidden in the bag (as an instance of its own, taken out of the pouch).
    const size_t BagHeld = Inv2->Panels.back().Items.size();
    EXPECT_EQ(BagHeld, Bag.Items.size() - 1) << "the bag shows what it showed before: the dagger is held";
    const TGameShot Held = SettledOnceChanged(G, Worn, ViewRect, 0.002);
    Keep(Held, "10-dagger-held");
    const double DaggerShows = ShareChanged(Worn, Held, ViewRect, 60);
    std::printf("the dagger taken in hand changed %.4f of the character view\n", DaggerShows);
    EXPECT_GT(DaggerShows, 0.002) << "the body in the view holds the dagger";

    // R switches to the other hand set (empty): the dagger leaves the hand and shows in the bag.
    G.MoveTo(BodyX, BodyY);
    usleep(200000);
    auto Shown = [BagHeld](const std::vector<TTracedWindow>& Ws) {
        const TTracedWindow* I = WindowOf(Ws, FC_Inventory);
        return I && !I->Panels.empty() && I->Panels.back().Items.size() > BagHeld;
    };
    for (int32_t Try = 0; Try < 3 && !Shown(W); ++Try) {
        G.Tap(XK_r);
        W = WaitWindows(G, Shown, 8000);
    }
    Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    EXPECT_TRUE(Shown(W)) << "the dagger shows in the bag after the switch\n" << G.RunLog();
    usleep(1500000);
    const TGameShot Switched = G.SettledShot();
    Keep(Switched, "11-switched");

    // The helmet back from the head into the bag: a press on the head picks it.
    const TRectT BagNow = Inv2->Panels.back().Rect;
    const size_t BagBefore = Inv2->Panels.back().Items.size();
    for (int32_t Try = 0; Try < 4; ++Try) {
        const int32_t HeadY = ViewRect.T + ViewRect.H * (12 + 4 * Try) / 100;
        DragTo(BodyX, HeadY, BagNow.L + BagNow.W / 2, BagNow.T + BagNow.H / 2);
        W = WaitWindows(G, [&](const auto& Ws) {
            const TTracedWindow* I = WindowOf(Ws, FC_Inventory);
            return I && !I->Panels.empty() && I->Panels.back().Items.size() > BagBefore;
        }, 6000);
        if (const TTracedWindow* I = WindowOf(W, FC_Inventory); I && !I->Panels.empty() && I->Panels.back().Items.size() > BagBefore) break;
    }
    usleep(1500000);
    const TGameShot Back = G.SettledShot();
    Keep(Back, "12-helmet-back");
    Inv2 = WindowOf(W, FC_Inventory);
    ASSERT_NE(Inv2, nullptr);
    std::printf("the bag holds %zu items after the helmet came off\n", Inv2->Panels.back().Items.size());
    EXPECT_EQ(Inv2->Panels.back().Items.size(), BagBefore + 1) << "the helmet came off the head into the bag\n" << G.RunLog();

    EXPECT_EQ(G.End(), 0);
    G.ExpectCleanEnd();
}

}  // namespace
