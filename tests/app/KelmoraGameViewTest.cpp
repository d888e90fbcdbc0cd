// The game's view of its scene, through the real game binary on a display of the test's own: a
// new player's start shows the main menu's backdrop (the package's "menuscene.lmc") drawn full
// window through the game viewport with the menu's camera, read back from the presented screen;
// the viewport's version text stands in its lower left corner; and the view ends in order when the
// game ends (its log says so before the simulation thread stops; the sanitizers report nothing).
//
// The backdrop the test gives the game: a copy of mkdata's sample room t_scene.lmc (a floor, four
// walls, a wooden box, one light) under the menu scene's entry name, against a scene of one empty
// node, which leaves nothing for the view to draw but its clear colour. LM_SCREENSHOT=<prefix> keeps the
// pictures as <prefix>.<case>.png.
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "game/ui/world/QV_GameScene.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_PrivateDisplay.h"
#include "support/LM_TempDir.h"
#include "support/TestSupport.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_PngFiles.h"
#include "support/LM_XInput.h"   // last: Xlib's names

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every entry of the package at From, with Extra added under its name (replacing one there).
bool RepackWith(const fs::path& From, const fs::path& To, const std::string& ExtraName, std::vector<uint8_t> Extra) {
    TPackageLibrary In;
    In.SetSource(From.string());
    if (!In.Update()) return false;
    TPackageWriter Out;
    for (int32_t I = 0; I < In.Entriesn(); ++I) {
        const TDataLibEntry& E = In.Entry[size_t(I)];
        const std::string Name = CStrToPChar(E.Name);
        if (Name == ExtraName) continue;
        TMemoryBlock Block(MB_Heap);
        if (!In.GetEntryData(I, Block)) return false;
        if (!Out.AddEntry(Name, std::vector<uint8_t>(Block.Memory(), Block.Memory() + Block.Size()), E.FFmt, E.Flags))
            return false;
    }
    if (!Out.AddEntry(ExtraName, std::move(Extra))) return false;
    In.Close();
    return Out.Save(To.string());
}

std::vector<uint8_t> PackageEntry(const fs::path& Package, const std::string& Name) {
    TPackageLibrary In;
    In.SetSource(Package.string());
    TMemoryBlock Block(MB_Heap);
    if (!In.Update() || !In.GetEntryData_N(StrToCStr(Name), Block)) return {};
    return std::vector<uint8_t>(Block.Memory(), Block.Memory() + Block.Size());
}

// Content of one plain node and nothing to draw.
std::vector<uint8_t> EmptyContent() {
    TScene Scene;
    auto Marker = std::make_unique<T3DNode>();
    Marker->Name = StrToCStr("nothing");
    Scene.AddChild(std::move(Marker))->Updatematrices();
    TLMCExporter Writer;
    if (!Writer.WriteSector(Scene)) return {};
    return {Writer.Memory(), Writer.Memory() + Writer.Size()};
}

// A picture of the window's client area, RGB rows top down.
struct TShot {
    int32_t W = 0, H = 0;
    std::vector<uint8_t> Rgb;
    const uint8_t* At(int32_t X, int32_t Y) const { return &Rgb[(size_t(Y) * size_t(W) + size_t(X)) * 3]; }
    // The pixels of [X0, X1) x [Y0, Y1) that differ from Colour by more than a little.
    int32_t Unlike(const uint8_t* Colour, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) const {
        int32_t N = 0;
        for (int32_t Y = Y0; Y < Y1; ++Y)
            for (int32_t X = X0; X < X1; ++X) {
                const uint8_t* P = At(X, Y);
                N += std::abs(P[0] - Colour[0]) + std::abs(P[1] - Colour[1]) + std::abs(P[2] - Colour[2]) > 24;
            }
        return N;
    }
    // Distinct colours (to 4 bits a channel) in the rectangle.
    size_t Colours(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) const {
        std::set<uint32_t> Seen;
        for (int32_t Y = Y0; Y < Y1; ++Y)
            for (int32_t X = X0; X < X1; ++X) {
                const uint8_t* P = At(X, Y);
                Seen.insert(uint32_t(P[0] >> 4) << 8 | uint32_t(P[1] >> 4) << 4 | uint32_t(P[2] >> 4));
            }
        return Seen.size();
    }
    void Keep(const std::string& Case) const {
        const char* Prefix = std::getenv("LM_SCREENSHOT");
        if (!Prefix || Rgb.empty()) return;
        std::string Why;
        const std::vector<uint8_t> Rows = TXInput::BottomUp(Rgb, W, H);
        WritePng(std::string(Prefix) + "." + Case + ".png", Rows.data(), W, H, 3, Why);
    }
};

// Where a world point lands in a W x H picture seen with the menu's camera (its field of view is
// the vertical one, the picture's up the world's up).
TA2i MenuCameraPixel(const TA3f& P, int32_t W, int32_t H) {
    auto Sub = [](const TA3f& A, const TA3f& B) { return TA3f{A[0] - B[0], A[1] - B[1], A[2] - B[2]}; };
    auto Dot = [](const TA3f& A, const TA3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; };
    auto Unit = [&](TA3f A) {
        const float L = std::sqrt(Dot(A, A));
        return TA3f{A[0] / L, A[1] / L, A[2] / L};
    };
    const TA3f D = Unit(Sub(MenuCameraTarget, MenuCameraPos));
    const TA3f Right = Unit({-D[2], 0, D[0]});   // D x (0, 1, 0)
    const TA3f Up{Right[1] * D[2] - Right[2] * D[1], Right[2] * D[0] - Right[0] * D[2], Right[0] * D[1] - Right[1] * D[0]};
    const TA3f V = Sub(P, MenuCameraPos);
    const float T = std::tan(MenuCameraFoV * 3.14159265f / 360.0f), Z = Dot(V, D);
    const float X = Dot(V, Right) / (Z * T * float(W) / float(H)), Y = Dot(V, Up) / (Z * T);
    return {int32_t(std::lround((1 + X) * 0.5f * float(W))), int32_t(std::lround((1 - Y) * 0.5f * float(H)))};
}

class GameViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateDisplay();
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the game needs a display for its window";
        Built = fs::read_symlink("/proc/self/exe").parent_path();
        ASSERT_TRUE(fs::exists(Built / "kelmora"));
        ASSERT_TRUE(fs::exists(Built / "Resource.lpk")) << "the sample data is built beside the game";
        Root = Temp.Folder();
    }

    // The game in a folder of its own, its resource package holding Backdrop as the menu scene.
    fs::path PrepareGame(const std::string& Case, std::vector<uint8_t> Backdrop) {
        const fs::path Bin = Root / Case / "bin";
        fs::create_directories(Bin);
        for (auto& E : fs::directory_iterator(Built)) {
            const std::string Ext = E.path().extension().string();
            if ((Ext == ".lpk" || Ext == ".lmp") && E.path().filename() != "Resource.lpk") fs::copy_file(E.path(), Bin / E.path().filename());
        }
        EXPECT_TRUE(RepackWith(Built / "Resource.lpk", Bin / "Resource.lpk", "menuscene.lmc", std::move(Backdrop)));
        std::error_code Ec;
        fs::create_hard_link(Built / "kelmora", Bin / "kelmora", Ec);
        if (Ec) fs::copy_file(Built / "kelmora", Bin / "kelmora");
        const fs::path User = Root / Case / "data" / "Kelmora";
        fs::create_directories(User);
        fs::create_directories(Root / Case / "run");
        fs::permissions(Root / Case / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(User / "Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 640\nWindowHeight = 480\n";
        return Bin / "kelmora";
    }

    pid_t Start(const std::string& Case, const fs::path& Exe) {
        const pid_t Pid = fork();
        if (Pid == 0) {
            const fs::path Dir = Root / Case;
            if (!freopen((Dir / "stdout.txt").c_str(), "w", stdout) || !freopen((Dir / "stderr.txt").c_str(), "w", stderr)) _exit(126);
            setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (Dir / "run").c_str(), 1);
            setenv("LUMARCH_NONINTERACTIVE", "1", 1);
            execl(Exe.c_str(), Exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return Pid;
    }
    std::string LogOf(const std::string& Case) const { return ReadFileText(Root / Case / "data" / "Kelmora" / "Kelmora.log"); }
    bool WaitForLog(const std::string& Case, const std::string& Text, int32_t Seconds = 90) const {
        return TXInput::WaitFor([&] { return LogOf(Case).find(Text) != std::string::npos; }, Seconds * 1000);
    }
    static int WaitExit(pid_t Pid, int32_t Seconds = 60) {
        int Status = 0;
        for (int32_t I = 0; I < Seconds * 20; ++I) {
            if (waitpid(Pid, &Status, WNOHANG) == Pid) return WIFEXITED(Status) ? WEXITSTATUS(Status) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
        return -1;
    }

    TShot Grab(TXInput& X) {
        int32_t L = 0, T = 0, W = 0, H = 0;
        if (!X.LargestMappedWindow(&L, &T, &W, &H)) return {};
        return {W, H, X.Grab(L, T, W, H)};
    }
    // The game's window as presented once the frames after Before came and settled: a first frame
    // other than Before (the last one presented before the backdrop's load: the first run's box),
    // then pictures a while apart until three in a row are alike (the first frames after the load
    // compile the scene's programs, and the bloom settles).
    TShot SettledShot(TXInput& X, const TShot& Before) {
        TXInput::WaitFor([&] { const TShot Now = Grab(X); return Now.W > 0 && TXInput::Changed(Now.Rgb, Before.Rgb) > 0.002; }, 20000);
        TShot Last = Grab(X), Now;
        int32_t Alike = 0;
        for (int32_t Try = 0; Try < 80 && Alike < 2; ++Try) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Now = Grab(X);
            Alike = Now.W == Last.W && TXInput::Changed(Last.Rgb, Now.Rgb) < 0.002 ? Alike + 1 : 0;
            Last = Now;
        }
        return Now;
    }

    // Runs the game on Backdrop to its main menu's backdrop, takes the settled picture and ends
    // the game as a player closing it does (SIGTERM, like the Quit command).
    TShot RunToBackdrop(const std::string& Case, std::vector<uint8_t> Backdrop) {
        SCOPED_TRACE(Case);
        TShot Shot;
        const fs::path Exe = PrepareGame(Case, std::move(Backdrop));
        TXInput X;
        EXPECT_TRUE(X.Ready());
        const pid_t Pid = Start(Case, Exe);
        const bool Shown = WaitForLog(Case, "Splash: done; the main menu shows.");
        EXPECT_TRUE(Shown) << LogOf(Case);
        if (Shown && X.Ready()) Shot = SettledShot(X, Grab(X));
        Shot.Keep(Case);
        kill(Pid, SIGTERM);
        EXPECT_EQ(WaitExit(Pid), 0) << ReadFileText(Root / Case / "stderr.txt");
        const std::string Log = LogOf(Case);
        // The view's end came while the simulation still ran, before audio and the thread ended.
        const size_t Closed = Log.find("Kelmora: Game view closed.");
        EXPECT_NE(Closed, std::string::npos) << Log;
        EXPECT_LT(Closed, Log.find("Simulation: The simulation thread ended")) << Log;
        EXPECT_EQ(Log.find("the simulation still held the game scene"), std::string::npos) << Log;
        EXPECT_EQ(Log.find("OpenGL: "), std::string::npos) << "no GL error: " << Log;
        const std::string Err = ReadFileText(Root / Case / "stderr.txt");
        EXPECT_EQ(Err.find("Sanitizer"), std::string::npos) << Err;
        EXPECT_EQ(Err.find("runtime error"), std::string::npos) << Err;
        return Shot;
    }

    TTempDir Temp{"lm_gameview"};
    fs::path Built, Root;
};

TEST_F(GameViewTest, TheMenuBackdropIsDrawnThroughTheGameViewportWithTheMenuCameraAndEndsInOrder) {
    const std::vector<uint8_t> Level = PackageEntry(Built / "Resource.lpk", "t_scene.lmc");
    ASSERT_FALSE(Level.empty()) << "mkdata writes the sample room";
    const TShot Room = RunToBackdrop("Level", Level);
    const TShot Empty = RunToBackdrop("Empty", EmptyContent());
    ASSERT_EQ(Room.W, 640);
    ASSERT_EQ(Room.H, 480);
    ASSERT_EQ(Empty.W, Room.W);
    ASSERT_EQ(Empty.H, Room.H);
    EXPECT_NE(LogOf("Level").find("Kelmora: Menu scene menuscene.lmc loaded."), std::string::npos) << LogOf("Level");
    EXPECT_NE(LogOf("Level").find("Kelmora: Game view opened: 640 x 480."), std::string::npos) << LogOf("Level");

    // Both runs show the main menu (title, words, version) over their backdrop. With nothing to
    // draw the view shows its clear colour alone beside the menu: the side strips of the window
    // are one colour.
    const int32_t W = Room.W, H = Room.H;
    const uint8_t* Clear = Empty.At(4, H / 2);
    EXPECT_LT(Empty.Unlike(Clear, 0, H / 4, W / 5, H * 3 / 4) + Empty.Unlike(Clear, W * 4 / 5, H / 4, W, H * 3 / 4), W * H / 400)
        << "an empty scene draws nothing";
    // The version text in the lower left corner, over the clear colour.
    EXPECT_GT(Empty.Unlike(Clear, 0, H - 40, W / 3, H), 30) << "the viewport shows the version";
    EXPECT_LT(Empty.Unlike(Clear, W * 2 / 3, H - 40, W, H), 5) << "only at the left";

    // The level: the middle of the window is the room's floor and walls where the empty scene has
    // the clear colour (the menu over both is the same), in many shades; the upper half (the far
    // walls) and the lower half (the floor near the camera, which looks down at it from above)
    // differ.
    std::vector<uint8_t> RoomMiddle, EmptyMiddle;
    for (int32_t Y = H / 4; Y < H * 3 / 4; ++Y)
        for (int32_t X = W / 4; X < W * 3 / 4; ++X) {
            RoomMiddle.insert(RoomMiddle.end(), Room.At(X, Y), Room.At(X, Y) + 3);
            EmptyMiddle.insert(EmptyMiddle.end(), Empty.At(X, Y), Empty.At(X, Y) + 3);
        }
    EXPECT_GT(TXInput::Changed(RoomMiddle, EmptyMiddle), 0.5) << "the middle of the window shows the scene";
    EXPECT_GT(Room.Colours(W / 4, H / 4, W * 3 / 4, H * 3 / 4), 12u) << "shaded surfaces, not one fill";
    std::vector<uint8_t> Upper, Lower;
    for (int32_t Y = H / 4; Y < H / 2; ++Y)
        for (int32_t X = W / 4; X < W * 3 / 4; ++X) {
            Upper.insert(Upper.end(), Room.At(X, Y), Room.At(X, Y) + 3);
            Lower.insert(Lower.end(), Room.At(X, Y + H / 4), Room.At(X, Y + H / 4) + 3);
        }
    EXPECT_GT(TXInput::Changed(Upper, Lower), 0.2) << "walls and floor are drawn where they lie, not one picture";
    // Where the menu's camera puts them, beside the menu's words: the wooden box on the floor (its
    // top at (100, 100, 50)) is orange, the floor left of the words is grey, and the near wall's
    // outer face (z 410, below its top at y 280), turned from the room's light, is darker than that
    // floor.
    const TA2i Box = MenuCameraPixel({100, 100, 50}, W, H), Floor = MenuCameraPixel({-320, 0, -200}, W, H),
               Wall = MenuCameraPixel({-120, 200, 410}, W, H);
    ASSERT_TRUE(Box[0] > 0 && Box[0] < W && Box[1] > 0 && Box[1] < H) << Box[0] << ", " << Box[1];
    ASSERT_TRUE(Wall[1] > 0 && Wall[1] < H) << Wall[1];
    const uint8_t* Wood = Room.At(Box[0], Box[1]);
    const uint8_t* Tile = Room.At(Floor[0], Floor[1]);
    const uint8_t* Brick = Room.At(Wall[0], Wall[1]);
    // Orange against grey by the share of red over blue, whatever the light's strength (the room's
    // light is warm, so the floor keeps some of it).
    const auto Warmth = [](const uint8_t* P) { return float(P[0] - P[2]) / float(std::max<int32_t>(P[0], 1)); };
    EXPECT_GT(Warmth(Wood), Warmth(Tile) + 0.25f)
        << "the box at " << Box[0] << ", " << Box[1] << ": " << int32_t(Wood[0]) << "," << int32_t(Wood[1]) << ","
        << int32_t(Wood[2]) << "; the floor " << int32_t(Tile[0]) << "," << int32_t(Tile[1]) << "," << int32_t(Tile[2]);
    EXPECT_LT(Brick[0] + Brick[1] + Brick[2] + 60, Tile[0] + Tile[1] + Tile[2]) << "the wall at " << Wall[0] << ", " << Wall[1];
}

}  // namespace
