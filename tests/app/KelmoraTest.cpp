// The game executable, started for real: a clean start and end with its GL context, the refusal of
// a graphics driver below the minimum, the refusal of a second start, what a player sees when an
// argument or the start fails, an error found at start shown as a message box in the game's window
// (read back from the display), and the clean-up of what killed saves left behind. Every game here
// starts from a new user's folder, so its first start is a real first run: the system benchmark
// measures, with its "Analysing system" box on screen, before the game goes on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#undef Status   // Xlib's name for int; the tests use the word for their own variables

#include "support/LM_PrivateDisplay.h"
#include "support/LM_TempDir.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The pixels of a process's window on the display, read through Xlib loaded at run time (the
// test links no X library of its own; SDL's X11 driver needs it on the machine anyway).
class TWindowGrabber {
public:
    TWindowGrabber() {
        Lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!Lib) return;
        Load(OpenDisplay, "XOpenDisplay");
        Load(CloseDisplay, "XCloseDisplay");
        Load(QueryTree, "XQueryTree");
        Load(GetAttributes, "XGetWindowAttributes");
        Load(GetImage, "XGetImage");
        Load(InternAtom, "XInternAtom");
        Load(GetProperty, "XGetWindowProperty");
        Load(Free, "XFree");
        Load(Raise, "XRaiseWindow");
        Load(Sync, "XSync");
        Load(SetErrorHandler, "XSetErrorHandler");
        const bool All = OpenDisplay && CloseDisplay && QueryTree && GetAttributes && GetImage && InternAtom &&
                         GetProperty && Free && Raise && Sync && SetErrorHandler;
        // A display busy starting other tests' windows may turn a connection away for a moment.
        for (int Try = 0; All && !Dpy && Try < 40; ++Try) {
            Dpy = OpenDisplay(nullptr);
            if (!Dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TWindowGrabber() {
        if (Dpy) CloseDisplay(Dpy);
        if (Lib) dlclose(Lib);
    }
    bool Ready() const { return Dpy != nullptr; }

    // The viewable top-level window of Pid, brought to the front, as RGB rows top down; false
    // while there is none.
    bool Grab(pid_t Pid, int& W, int& H, std::vector<uint8_t>& Rgb) {
        // Other tests share the display: a window listed by the tree may be gone by the time it is
        // asked for its properties. Xlib's own handler would end this process for that; such a
        // request simply fails here and the window is passed over.
        auto* Before = SetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const bool Ok = GrabUnchecked(Pid, W, H, Rgb);
        Sync(Dpy, False);
        SetErrorHandler(Before);
        return Ok;
    }

private:
    bool GrabUnchecked(pid_t Pid, int& W, int& H, std::vector<uint8_t>& Rgb) {
        const Window Win = FindWindow(Pid);
        if (!Win) return false;
        Raise(Dpy, Win);
        Sync(Dpy, False);
        XWindowAttributes A{};
        if (!GetAttributes(Dpy, Win, &A) || A.map_state != IsViewable) return false;
        XImage* Img = GetImage(Dpy, Win, 0, 0, unsigned(A.width), unsigned(A.height), AllPlanes, ZPixmap);
        if (!Img) return false;
        W = A.width;
        H = A.height;
        Rgb.resize(size_t(W) * size_t(H) * 3);
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                const unsigned long P = XGetPixel(Img, X, Y);
                uint8_t* D = &Rgb[(size_t(Y) * size_t(W) + size_t(X)) * 3];
                D[0] = uint8_t((P & Img->red_mask) * 255 / std::max(1ul, Img->red_mask));
                D[1] = uint8_t((P & Img->green_mask) * 255 / std::max(1ul, Img->green_mask));
                D[2] = uint8_t((P & Img->blue_mask) * 255 / std::max(1ul, Img->blue_mask));
            }
        XDestroyImage(Img);
        return true;
    }

    template <class F> void Load(F& Fn, const char* Name) { Fn = reinterpret_cast<F>(dlsym(Lib, Name)); }

    Window FindWindow(pid_t Pid) {
        const Atom PidAtom = InternAtom(Dpy, "_NET_WM_PID", True);
        if (PidAtom == None) return 0;
        Window Root = DefaultRootWindow(Dpy), RootRet = 0, ParentRet = 0, *Kids = nullptr, Found = 0;
        unsigned N = 0;
        if (!QueryTree(Dpy, Root, &RootRet, &ParentRet, &Kids, &N)) return 0;
        for (unsigned I = 0; I < N && !Found; ++I) {
            Atom Type = 0;
            int Format = 0;
            unsigned long Count = 0, After = 0;
            unsigned char* Data = nullptr;
            const int Got =
                GetProperty(Dpy, Kids[I], PidAtom, 0, 1, False, XA_CARDINAL_ID, &Type, &Format, &Count, &After, &Data);
            if (Got == Success && Data) {
                const bool Ours = Format == 32 && Count == 1 && pid_t(*reinterpret_cast<unsigned long*>(Data)) == Pid;
                if (Ours) Found = Kids[I];
                Free(Data);
            }
        }
        if (Kids) Free(Kids);
        return Found;
    }

    static constexpr Atom XA_CARDINAL_ID = 6;   // XA_CARDINAL, a predefined atom
    void* Lib = nullptr;
    Display* Dpy = nullptr;
    Display* (*OpenDisplay)(const char*) = nullptr;
    int (*CloseDisplay)(Display*) = nullptr;
    int (*QueryTree)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
    int (*GetAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    XImage* (*GetImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    Atom (*InternAtom)(Display*, const char*, Bool) = nullptr;
    int (*GetProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                       unsigned char**) = nullptr;
    int (*Free)(void*) = nullptr;
    int (*Raise)(Display*, Window) = nullptr;
    int (*Sync)(Display*, Bool) = nullptr;
    using TErrorHandler = int (*)(Display*, XErrorEvent*);
    TErrorHandler (*SetErrorHandler)(TErrorHandler) = nullptr;
};

std::set<std::string> Listing(const fs::path& Dir) {
    std::set<std::string> Names;
    for (auto& E : fs::recursive_directory_iterator(Dir))
        Names.insert(E.path().string() + "@" + std::to_string(E.is_regular_file() ? fs::file_size(E.path()) : 0));
    return Names;
}

// A picture of the game's window and what a player would read off it: the lit rectangle of the
// one box on the black screen, its caption bar and the lines of text in it.
struct TPicture {
    int W = 0, H = 0;
    std::vector<uint8_t> Rgb;
    int Sum(int X, int Y) const {
        const uint8_t* P = &Rgb[(size_t(Y) * size_t(W) + size_t(X)) * 3];
        return P[0] + P[1] + P[2];
    }
    // The bounding rectangle of every pixel that is not black, and how many there are.
    int Lit = 0, L = 0, T = 0, R = -1, B = -1;
    void FindLit() {
        Lit = 0, L = W, T = H, R = -1, B = -1;
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X)
                if (Sum(X, Y) != 0) {
                    ++Lit;
                    L = std::min(L, X), T = std::min(T, Y), R = std::max(R, X), B = std::max(B, Y);
                }
    }
    int BoxW() const { return R - L + 1; }
    int BoxH() const { return B - T + 1; }
    // The commonest brightness in rows [Y0, Y1) of the box, a few pixels in from its sides: the
    // fill the text and the caption are drawn on.
    int Fill(int Y0, int Y1) const {
        std::vector<int> Count(766, 0);
        for (int Y = Y0; Y < Y1; ++Y)
            for (int X = L + 4; X < R - 4; ++X) ++Count[size_t(Sum(X, Y))];
        return int(std::max_element(Count.begin(), Count.end()) - Count.begin());
    }
    // Text pixels (much lighter than the fill) in [X0, X1) x [Y0, Y1).
    static constexpr int InkAbove = 120;
    int Ink(int Y0, int Y1, int X0, int X1, int FillSum) const {
        int N = 0;
        for (int Y = Y0; Y < Y1; ++Y)
            for (int X = X0; X < X1; ++X) N += Sum(X, Y) > FillSum + InkAbove;
        return N;
    }
    // The lines of text below Top: runs of rows with text pixels, each with its ink count and left
    // and right ends. A row lit in one long stretch is a drawn line (the caption's rule, a
    // button's edge), not letters, and is passed over.
    struct TLine {
        int Top, Bottom, Left, Right, Ink;
    };
    std::vector<TLine> Lines(int Top, int FillSum) const {
        std::vector<TLine> Out;
        for (int Y = Top; Y < B - 2; ++Y) {
            int N = 0, Lf = W, Rt = -1, Run = 0, LongestRun = 0;
            for (int X = L + 3; X < R - 3; ++X) {
                const bool Dark = Sum(X, Y) <= FillSum + InkAbove;
                Run = Dark ? 0 : Run + 1;
                LongestRun = std::max(LongestRun, Run);
                if (!Dark) ++N, Lf = std::min(Lf, X), Rt = std::max(Rt, X);
            }
            if (N == 0 || LongestRun > 16) continue;
            if (Out.empty() || Out.back().Bottom < Y - 1)
                Out.push_back({Y, Y, Lf, Rt, N});
            else
                Out.back() = {Out.back().Top, Y, std::min(Out.back().Left, Lf), std::max(Out.back().Right, Rt),
                              Out.back().Ink + N};
        }
        return Out;
    }
    // Kept as a PPM file when LM_SCREENSHOT names a path (Suffix before the extension).
    void Keep(const std::string& Suffix) const {
        const char* Path = std::getenv("LM_SCREENSHOT");
        if (!Path || Rgb.empty()) return;
        std::ofstream Ppm(std::string(Path) + Suffix + ".ppm", std::ios::binary);
        Ppm << "P6\n" << W << " " << H << "\n255\n";
        Ppm.write(reinterpret_cast<const char*>(Rgb.data()), std::streamsize(Rgb.size()));
    }
};

// The game in a folder of its own: its user data and run-time folders under Root, its standard
// output and error kept in Root/stdout.txt and Root/stderr.txt.
class GameRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Exe = fs::read_symlink("/proc/self/exe").parent_path() / "kelmora";
        ASSERT_TRUE(fs::exists(Exe)) << Exe;
        Root = Temp.Folder();
        DataHome = Root / "data";
        fs::create_directories(Root / "data");
        fs::create_directories(Root / "run");
        chmod((Root / "run").c_str(), 0700);
        Log = Root / "data" / "Kelmora" / "Kelmora.log";
        // A small window: full screen would cover the display other tests share. Nothing else: a
        // new user's ini file has no "FirstRun" line, so the game measures the machine first.
        fs::create_directories(Root / "data" / "Kelmora");
        std::ofstream(Root / "data" / "Kelmora" / "Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 640\nWindowHeight = 480\n";
    }

    pid_t Start(std::vector<std::string> Args) {
        pid_t Pid = fork();
        if (Pid == 0) {
            if (!freopen((Root / "stdout.txt").c_str(), "w", stdout) || !freopen((Root / "stderr.txt").c_str(), "w", stderr))
                _exit(126);
            setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (Root / "run").c_str(), 1);
            // A folder the game may read but not write. Root writes anywhere its permissions do
            // not forbid, so for root the folder is mounted read-only in a mount namespace of the
            // game's own (125: the system allows none).
            if (!ReadOnlyFolder.empty() && geteuid() == 0) {
                const char* Ro = ReadOnlyFolder.c_str();
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(Ro, Ro, nullptr, MS_BIND, nullptr) != 0 ||
                    mount(nullptr, Ro, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    _exit(125);
            }
            if (Interactive) {
                unsetenv("LUMARCH_NONINTERACTIVE");
                unsetenv("CI");
            } else {
                setenv("LUMARCH_NONINTERACTIVE", "1", 1);
            }
            std::vector<char*> Argv{const_cast<char*>(Exe.c_str())};
            for (auto& A : Args) Argv.push_back(A.data());
            Argv.push_back(nullptr);
            execv(Exe.c_str(), Argv.data());
            _exit(127);
        }
        return Pid;
    }
    // Exit code, or -1 when it did not end within the limit (it is then killed).
    int WaitExit(pid_t Pid, int Seconds = 60) {
        int Status = 0;
        for (int I = 0; I < Seconds * 20; ++I) {
            if (waitpid(Pid, &Status, WNOHANG) == Pid) return WIFEXITED(Status) ? WEXITSTATUS(Status) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
        return -1;
    }
    bool WaitForLog(const std::string& Text, int Seconds = 60) {
        for (int I = 0; I < Seconds * 20; ++I) {
            if (ReadFileText(Log).find(Text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string Stdout() const { return ReadFileText(Root / "stdout.txt"); }
    std::string Stderr() const { return ReadFileText(Root / "stderr.txt"); }

    TTempDir Temp{"lm_game"};
    fs::path Exe, Root, DataHome, Log;
    fs::path ReadOnlyFolder;    // when set, the game's run sees it read-only
    bool Interactive = false;   // system boxes are shown (else the game runs as in CI)
};

class GameProcessTest : public GameRunTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the game needs a display for its window";
        GameRunTest::SetUp();
    }

    // The game's window as a player sees it once it holds a box and has settled: the first
    // picture with something lit, then more until two in a row are the same (a box that fades in
    // or a frame still to come changes it). False when nothing lit appeared within the limit.
    // Until: a log line after which the picture is no longer looked for (nothing: no such line).
    bool SettledPicture(TWindowGrabber& Grabber, pid_t Pid, TPicture& P, int Seconds = 60, const std::string& Until = "") {
        TPicture Last;
        for (int Try = 0; Try < Seconds * 5; ++Try) {
            if (!Until.empty() && ReadFileText(Log).find(Until) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            TPicture Now;
            if (!Grabber.Grab(Pid, Now.W, Now.H, Now.Rgb)) continue;
            Now.FindLit();
            if (Now.Lit == 0) continue;
            if (!Last.Rgb.empty() && Now.Rgb == Last.Rgb) {
                P = std::move(Now);
                return true;
            }
            Last = std::move(Now);
        }
        P = std::move(Last);
        return false;
    }

    // The box on the picture, as a player reads it: a filled rectangle centred across the window,
    // its caption bar with the caption written in it, and below it the lines of text, all centred
    // in the box. Returns the lines (the last is a button's caption when the box has one).
    std::vector<TPicture::TLine> ReadBox(const TPicture& P, const std::string& What) {
        SCOPED_TRACE(What);
        EXPECT_EQ(P.W, 640);
        EXPECT_GE(P.BoxW(), 90) << "a message box at least as wide as the smallest";
        EXPECT_LT(P.BoxW(), P.W) << "and no wider than the window";
        EXPECT_GE(P.BoxH(), 80);
        EXPECT_LT(P.BoxH(), P.H / 2);
        EXPECT_GT(P.Lit, P.BoxW() * P.BoxH() * 3 / 4) << "one filled box, not scattered pixels";
        EXPECT_LE(std::abs((P.L + P.R) / 2 - P.W / 2), 8) << "centred across the window";
        if (P.BoxW() < 40 || P.BoxH() < 40) return {};

        // The caption bar: its own fill across the top rows, different from the client's below,
        // with the caption's letters lighter than it at its left.
        const int CaptionFill = P.Fill(P.T + 3, P.T + 6), ClientFill = P.Fill(P.B - P.BoxH() / 3, P.B - 3);
        EXPECT_GE(std::abs(CaptionFill - ClientFill), 6) << "a caption bar set apart from the client";
        int CaptionEnd = P.T + 6;
        while (CaptionEnd < P.B && P.Fill(CaptionEnd, CaptionEnd + 1) != ClientFill) ++CaptionEnd;
        EXPECT_LT(CaptionEnd - P.T, P.BoxH() / 3) << "the caption bar is a band at the top";
        EXPECT_GT(P.Ink(P.T + 2, CaptionEnd, P.L + 2, (P.L + P.R) / 2, CaptionFill), 20) << "the caption is written";
        EXPECT_EQ(P.Ink(P.T + 2, CaptionEnd, (P.L + P.R) / 2, P.R - 24, CaptionFill), 0) << "at the caption's left";

        // The text: lines of letters in the client area, each centred in the box.
        const std::vector<TPicture::TLine> Lines = P.Lines(CaptionEnd + 1, ClientFill);
        EXPECT_FALSE(Lines.empty()) << "text in the box";
        for (const TPicture::TLine& Line : Lines) {
            EXPECT_LE(Line.Bottom - Line.Top, 20) << "one line of text, not a filled block: " << Line.Top;
            EXPECT_LE(std::abs((Line.Left + Line.Right) / 2 - (P.L + P.R) / 2), 6) << "centred: " << Line.Top;
            EXPECT_GT(Line.Ink, 15) << "letters: " << Line.Top;
        }
        return Lines;
    }
};

// -- Arguments: read strictly, before anything starts -------------------------------------------------

TEST_F(GameRunTest, HelpPrintsTheUsageAndBadArgumentsExitWithTwo) {
    const struct { const char* Name; std::vector<std::string> Args; const char* Error; } Cases[] = {
        {"Help", {"--help"}, nullptr},
        {"FramesNotANumber", {"--frames=abc"}, "kelmora: --frames needs a whole number"},
        {"FramesNegative", {"--frames=-5"}, "not \"-5\""},
        {"UnknownOption", {"--windowed"}, "kelmora: unknown option \"--windowed\""},
        {"PlainArgument", {"extra"}, "kelmora: unexpected argument \"extra\""},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(WaitExit(Start(C.Args)), C.Error ? 2 : 0) << C.Name;
        const std::string Usage = C.Error ? Stderr() : Stdout();
        EXPECT_NE(Usage.find("Usage: kelmora "), std::string::npos) << C.Name << ": " << Usage;
        if (C.Error) {
            EXPECT_NE(Stderr().find(C.Error), std::string::npos) << C.Name << ": " << Stderr();
        }
        EXPECT_FALSE(fs::exists(Log)) << C.Name << ": nothing started";
        EXPECT_TRUE(fs::is_empty(Root / "run")) << C.Name << ": not even the single-instance lock";
    }
}

// -- A start that cannot go on ------------------------------------------------------------------------

TEST_F(GameRunTest, AStartThatCannotGoOnExitsNonZeroAndSaysWhyOnStandardError) {
    // The user folder's parent is a file: the folder cannot be made.
    std::ofstream(Root / "blocked") << "a file, not a folder";
    DataHome = Root / "blocked" / "share";
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 1);
    // It says why: a file stands where a folder of the path should be.
    EXPECT_NE(Stderr().find("Critical failure: Could not create the user folder " + (DataHome / "Kelmora").string() +
                            ": " + (Root / "blocked").string() + " is a file, not a folder."),
              std::string::npos)
        << Stderr();
}

// An X font folder with a scalable face, as a desktop has (a bare server has only "fixed"): where a
// box needs more than that, it shows here as on a player's machine. "" when the face is missing.
std::string DesktopFontFolder() {
    static TTempDir Folder{"lm_fonts"};
    const fs::path Face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(Face)) return "";
    std::error_code Ec;
    fs::create_symlink(Face, Folder.Folder() / "DejaVuSans.ttf", Ec);
    std::ofstream(Folder.Folder() / "fonts.dir")
        << "2\nDejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso8859-1\n"
           "DejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso10646-1\n";
    return Folder.Folder().string();
}

// The same start with a display and someone to click: the system box is shown, on a display of
// the test's own with no window manager. It must not hold the game: a bounded run, a quit signal
// and a kill each end the game and the box with it.
class BlockedStartBoxTest : public GameRunTest {
protected:
    void SetUp() override {
        UsePrivateDisplay(DesktopFontFolder());
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the box needs a display";
        GameRunTest::SetUp();
        std::ofstream(Root / "blocked") << "a file, not a folder";
        DataHome = Root / "blocked" / "share";
        Interactive = true;
    }
    // The processes left below this one (the test is a subreaper: whatever a killed game left
    // behind is re-parented here), after reaping those that ended.
    static std::vector<pid_t> LivingDescendants(const std::vector<pid_t>& Known = {}) {
        for (pid_t P; (P = waitpid(-1, nullptr, WNOHANG)) > 0;) {
        }
        std::vector<pid_t> Pids;
        for (auto& Task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream In(Task.path() / "children");
            for (pid_t P; In >> P;)
                if (std::find(Known.begin(), Known.end(), P) == Known.end()) Pids.push_back(P);
        }
        return Pids;
    }
    const std::string Why = "Critical failure: Could not create the user folder ";
};

TEST_F(BlockedStartBoxTest, ABoundedRunEndsWhileTheBoxIsUpAndExitsNonZero) {
    EXPECT_EQ(WaitExit(Start({"--frames=30"}), 20), 1) << "half a second of frames, not forever";
    EXPECT_NE(Stderr().find(Why), std::string::npos) << Stderr();
}

TEST_F(BlockedStartBoxTest, AQuitSignalOrAKillEndsTheGameAndItsBox) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::vector<pid_t> Before = LivingDescendants();   // the private display's server
    const struct { int Signal; int Exit; } Cases[] = {{SIGTERM, 1}, {SIGKILL, -2}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(strsignal(C.Signal));
        const pid_t Pid = Start({});
        TWindowGrabber Grabber;
        ASSERT_TRUE(Grabber.Ready());
        int W = 0, H = 0;
        std::vector<uint8_t> Rgb;
        bool Shown = false;
        for (int Try = 0; Try < 200 && !Shown; ++Try) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Shown = Grabber.Grab(Pid, W, H, Rgb);
        }
        EXPECT_TRUE(Shown) << "the box is up";
        EXPECT_NE(Stderr().find(Why), std::string::npos) << Stderr();
        kill(Pid, C.Signal);
        EXPECT_EQ(WaitExit(Pid, 10), C.Exit) << "the game ended at once";
        std::vector<pid_t> Left;
        for (int Try = 0; Try < 60; ++Try) {
            Left = LivingDescendants(Before);
            if (Left.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(Left.empty()) << Left.size() << " processes outlived the game";
        for (pid_t P : Left) kill(P, SIGKILL);
        while (!LivingDescendants(Before).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(GameProcessTest, StartsRunsFramesAndEndsCleanly) {
    pid_t Pid = Start({"--frames=5"});
    EXPECT_EQ(WaitExit(Pid), 0);
    std::string Text = ReadFileText(Log);
    EXPECT_NE(Text.find("Kelmora: Game started."), std::string::npos) << Text;
    EXPECT_NE(Text.find("Kelmora: Ended."), std::string::npos) << Text;
    // The game opened its data, the sample items' database and their models, before it said it started.
    const size_t Data = Text.find("Kelmora: Object database: 198 objects; item models: ");
    EXPECT_NE(Data, std::string::npos) << Text;
    EXPECT_LT(Data, Text.find("Kelmora: Game started.")) << Text;
    // The start's steps, in order: cursor, skin, the first run, the game's data, the set-up in story
    // mode, audio, and the splash screen, which five frames do not see past (the menus and their
    // scene come seconds later: the front door's own test, QV_MainMenuRealTest, follows them).
    size_t Prev = 0;
    for (const char* Step : {"Kelmora: Start: the cursor \"QVCDfltM\" is not among the program's cursors",
                             "Kelmora: Start: GUI skin selected.", "Kelmora: Start: first run: ",
                             "Kelmora: Object database: ", "Kelmora: Set-up: actor library with 12 actors.",
                             "Kelmora: Set-up: practice progress 0, unlocked classes 0, game mode 4.",
                             "Kelmora: Start: audio started.", "Kelmora: Splash: phase 0.", "Kelmora: Game started."}) {
        const size_t At = Text.find(Step);
        EXPECT_NE(At, std::string::npos) << Step << "\n" << Text;
        if (At == std::string::npos) continue;
        EXPECT_GE(At, Prev) << Step << " came too early: " << Text;
        Prev = At;
    }
    // Nothing is being played yet, so closing saves nothing.
    EXPECT_EQ(Text.find("Kelmora: Auto-save"), std::string::npos) << Text;
    // The context's check logs the program's version, the cores, the renderer and the GL version.
    EXPECT_NE(Text.find("Version: V 0.6.5.3\n"), std::string::npos) << Text;
    const std::string Cores = " CPU cores detected.\nSystem: ";
    size_t Renderer = Text.find(Cores);
    ASSERT_NE(Renderer, std::string::npos) << Text;
    Renderer += Cores.size();
    const size_t End = Text.find('\n', Renderer);
    ASSERT_NE(End, std::string::npos) << Text;
    EXPECT_GT(End, Renderer) << "the renderer line names the renderer";
    EXPECT_EQ(Text.compare(End + 1, 23, "System: OpenGL version "), 0) << Text;
}

TEST_F(GameProcessTest, TheFirstRunMeasuresWithItsBoxOnScreenAndStoresTheLowestPresetOnACPURenderer) {
    TWindowGrabber Grabber;
    if (!Grabber.Ready()) GTEST_SKIP() << "no X display to read the window back from";
    // The fixture's ini file is a new user's: no "FirstRun" line. While the benchmark holds the
    // game, its window shows the "Analysing system" box: one line of text, no button.
    const pid_t Pid = Start({"--frames=5"});
    TPicture Box;
    for (int Try = 0; Try < 1200 && ReadFileText(Log).find("Configuration: Benchmark: ") == std::string::npos; ++Try) {
        TPicture Now;
        if (Grabber.Grab(Pid, Now.W, Now.H, Now.Rgb)) {
            Now.FindLit();
            if (Now.Lit > 0 && Box.Rgb.empty()) Box = Now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(WaitExit(Pid), 0);
    Box.Keep(".analysing");
    ASSERT_FALSE(Box.Rgb.empty()) << "the window stayed black while the benchmark measured";
    const std::vector<TPicture::TLine> Lines = ReadBox(Box, "the benchmark's box");
    ASSERT_EQ(Lines.size(), 1u) << "\"Analysing system\", and no button to press";
    EXPECT_GT(Lines[0].Ink, 60);
    EXPECT_LT(Lines[0].Top - Box.T, Box.BoxH() / 2) << "the text at the top of the box";

    const std::string Text = ReadFileText(Log);
    EXPECT_NE(Text.find("Configuration: Benchmark: "), std::string::npos) << Text;
    // Its frame came before the pump ever ran: the window's size was already the screen's.
    EXPECT_EQ(Text.find("OpenGL: "), std::string::npos) << "no GL error at any frame's end: " << Text;
    EXPECT_NE(Text.find("draws on the CPU: the lowest graphics preset is used"), std::string::npos) << Text;
    const std::string Ini = ReadFileText(Root / "data" / "Kelmora" / "Kelmora.ini");
    EXPECT_NE(Ini.find("FirstRun = 0"), std::string::npos) << Ini;
    EXPECT_EQ(Ini.find("FirstRun", Ini.find("FirstRun") + 1), std::string::npos) << "one FirstRun line: " << Ini;
    EXPECT_NE(Text.find("Kelmora: Start: first run: the machine was measured and its graphics preset chosen."), std::string::npos) << Text;
    EXPECT_NE(Ini.find("ShadowQuality = 1"), std::string::npos) << Ini;
    EXPECT_NE(Ini.find("PerfIndex = "), std::string::npos) << Ini;
    EXPECT_NE(Ini.find("Fullscreen = 0"), std::string::npos) << "the window mode the player chose stays: " << Ini;

    // The second start does not measure again.
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    EXPECT_EQ(ReadFileText(Log).find("Configuration: Benchmark: "), std::string::npos);
    EXPECT_EQ(ReadFileText(Log).find("Start: first run"), std::string::npos) << "the presets are chosen once";
    EXPECT_EQ(ReadFileText(Root / "data" / "Kelmora" / "Kelmora.ini"), Ini) << "the second start wrote nothing new";
}

TEST_F(GameProcessTest, ADriverWithoutFragmentProgramsIsRefusedAndTheGameEndsCleanly) {
    // Mesa hides an extension when asked; other drivers ignore the variable.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_program", 1);
    pid_t Pid = Start({"--frames=5"});
    unsetenv("MESA_EXTENSION_OVERRIDE");
    const int Exit = WaitExit(Pid);
    std::string Text = ReadFileText(Log);
    if (Text.find("Mesa") == std::string::npos) GTEST_SKIP() << "the display's driver is not Mesa";
    EXPECT_EQ(Exit, 1) << "a start that cannot go on ends non-zero";
    EXPECT_NE(Stderr().find("Kelmora: This system does not meet the minimum requirements"), std::string::npos)
        << "and says why where a player starting it from a terminal looks: " << Stderr();
    EXPECT_NE(Text.find("Kelmora: This system does not meet the minimum requirements to run Kelmora. Updating the "
                        "graphics driver may solve the problem.\n"),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("Game started."), std::string::npos) << Text;
    EXPECT_NE(Text.find("Kelmora: Ended."), std::string::npos) << Text;
}

TEST_F(GameProcessTest, SecondStartEndsAtOnceAndRaisesTheFirst) {
    pid_t First = Start({});
    ASSERT_TRUE(WaitForLog("Game started."));
    std::set<std::string> Before = Listing(Root / "run");
    bool ExeLogBefore = fs::exists(Exe.parent_path() / "kelmora.log");

    pid_t Second = Start({});
    EXPECT_EQ(WaitExit(Second), 0);
    EXPECT_EQ(Stderr(), "kelmora: Kelmora is already running; it was asked to show itself.\n")
        << "a player who started it from a terminal learns why nothing new opened";
    EXPECT_TRUE(WaitForLog("A second start asked this one to show itself."));
    EXPECT_EQ(Listing(Root / "run"), Before) << "the second start touches no file";
    EXPECT_EQ(fs::exists(Exe.parent_path() / "kelmora.log"), ExeLogBefore);
    EXPECT_EQ(ReadFileText(Log).find("Game started.", ReadFileText(Log).find("Game started.") + 1), std::string::npos)
        << "only one game started";

    kill(First, SIGTERM);
    EXPECT_EQ(WaitExit(First), 0);
    EXPECT_TRUE(WaitForLog("Kelmora: Ended."));
}

TEST_F(GameProcessTest, StartAfterAKilledGameIsNotRefused) {
    pid_t First = Start({});
    ASSERT_TRUE(WaitForLog("Game started."));
    kill(First, SIGKILL);
    WaitExit(First);
    fs::remove(Log);
    pid_t Next = Start({"--frames=5"});
    EXPECT_EQ(WaitExit(Next), 0);
    EXPECT_TRUE(WaitForLog("Kelmora: Ended.", 5));
}

// -- Errors found at start -----------------------------------------------------------------------------

TEST_F(GameProcessTest, ErrorsFoundAtTheFirstStartShowAsMessageBoxesWithTheirTextInTheGamesWindow) {
    TWindowGrabber Grabber;
    if (!Grabber.Ready()) GTEST_SKIP() << "no X display to read the window back from";
    // A new player's first start: the game measures the machine, then shows what it found wrong
    // at start in a box in its window, read back from the display as a player sees it.
    const struct {
        const char* Name;
        bool DamagePackage;     // else the settings file is damaged
        std::string Logged;     // how the log names the fault, before the file's path
    } Cases[] = {
        {"DamagedResourcePackage", true, "Data Package: Invalid Package format "},
        {"CorruptSettingsFile", false, "Data integrity: Set file integrity check failed: "},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const fs::path Case = Root / C.Name;
        DataHome = Case / "data";
        Log = DataHome / "Kelmora" / "Kelmora.log";
        fs::create_directories(DataHome / "Kelmora");
        std::ofstream(DataHome / "Kelmora" / "Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 640\nWindowHeight = 480\n";
        // The game with its project and packages in a folder of its own.
        fs::create_directories(Case / "bin");
        const fs::path Built = fs::read_symlink("/proc/self/exe").parent_path();
        for (auto& E : fs::directory_iterator(Built)) {
            const std::string Ext = E.path().extension().string();
            if (Ext == ".lpk" || Ext == ".lmp") fs::copy_file(E.path(), Case / "bin" / E.path().filename());
        }
        ASSERT_TRUE(fs::exists(Case / "bin" / "Resource.lpk")) << "the sample data is built beside the game";
        std::error_code Ec;
        fs::create_hard_link(Built / "kelmora", Case / "bin" / "kelmora", Ec);
        if (Ec) fs::copy_file(Built / "kelmora", Case / "bin" / "kelmora");
        Exe = Case / "bin" / "kelmora";
        if (C.DamagePackage) {
            std::fstream Damage(Case / "bin" / "Resource.lpk", std::ios::in | std::ios::out | std::ios::binary);
            Damage.write("XXXX", 4);
        } else {
            std::ofstream(DataHome / "Kelmora" / "Kelmora.set", std::ios::binary) << "\xff\x13\x07 not a settings file";
        }

        pid_t Pid = Start({});
        ASSERT_TRUE(WaitForLog("Game started."));
        const std::string Why = C.Logged + (C.DamagePackage ? Case / "bin" / "Resource.lpk" : DataHome / "Kelmora" / "Kelmora.set").string();
        EXPECT_NE(ReadFileText(Log).find(Why), std::string::npos) << ReadFileText(Log);
        EXPECT_NE(ReadFileText(Log).find("Configuration: Benchmark: "), std::string::npos) << "a real first run";
        // The scene that cannot be read from the refused package raises no box of its own over
        // the one that names the cause.
        EXPECT_EQ(ReadFileText(Log).find("holds no readable entry"), std::string::npos) << ReadFileText(Log);

        // The box shows over the splash's first second of black; later the logos and the menu's
        // words would light the window around it.
        TPicture P;
        const bool Settled = SettledPicture(Grabber, Pid, P, 60, "Splash: phase 1.");
        P.Keep(std::string(".") + C.Name);
        kill(Pid, SIGTERM);
        EXPECT_EQ(WaitExit(Pid), 0);
        ASSERT_GT(P.Lit, 0) << "the window stayed black: no box";
        EXPECT_TRUE(Settled) << "the picture keeps changing";

        // The message (a long path in it) wraps onto more than one line at this width, one of
        // them filling most of the box; the "Ok" button's caption is the last line, a short word
        // below the message.
        const std::vector<TPicture::TLine> Lines = ReadBox(P, "the error's box");
        ASSERT_GE(Lines.size(), 3u) << "two lines of the message at least, and the button";
        int MessageInk = 0, Widest = 0;
        for (size_t I = 0; I + 1 < Lines.size(); ++I) {
            MessageInk += Lines[I].Ink;
            Widest = std::max(Widest, Lines[I].Right - Lines[I].Left);
        }
        EXPECT_GT(MessageInk, 600) << "the message is written";
        EXPECT_GT(Widest, P.BoxW() * 2 / 3) << "a full line";
        const TPicture::TLine& Ok = Lines.back();
        EXPECT_LT(Ok.Ink, MessageInk / 8) << "\"Ok\" is a short word";
        EXPECT_GT(Ok.Top, Lines[Lines.size() - 2].Bottom + 4) << "below the message";
    }
}

// -- Data that is missing or damaged -------------------------------------------------------------------

// The game with its project file in a folder of its own, with the sample packages Keep names.
class GameDataTest : public GameProcessTest {
protected:
    void UseOwnFolder(const std::set<std::string>& Keep) {
        Bin = Root / "bin";
        fs::create_directories(Bin);
        for (auto& E : fs::directory_iterator(Exe.parent_path())) {
            const std::string Name = E.path().filename().string();
            if (E.path().extension() == ".lmp" || Keep.count(Name)) fs::copy_file(E.path(), Bin / Name);
        }
        std::error_code Ec;
        fs::create_hard_link(Exe, Bin / "kelmora", Ec);
        if (Ec) fs::copy_file(Exe, Bin / "kelmora");
        Exe = Bin / "kelmora";
    }
    fs::path Bin;
};

TEST_F(GameDataTest, EveryMissingPackageIsReportedOnce) {
    UseOwnFolder({});
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    const std::string Text = ReadFileText(Log);
    for (const char* Name : {"Resource", "Textures", "Objects", "Library", "Characters", "CharExt", "Apparel", "Sound"}) {
        const std::string Line =
            "Data Package: Unable to open package " + (Bin / Name).string() + ".lpk: No such file or directory.\n";
        size_t First = Text.find(Line);
        EXPECT_NE(First, std::string::npos) << Name << " is reported: " << Text;
        if (First != std::string::npos) {
            EXPECT_EQ(Text.find(Line, First + 1), std::string::npos) << Name << " once";
        }
    }
}

TEST_F(GameDataTest, AnEntryNameThatIsNotTextIsPrintedEscaped) {
    UseOwnFolder({"Textures.lpk", "Objects.lpk", "Library.lpk", "Characters.lpk", "CharExt.lpk", "Apparel.lpk",
                  "Sound.lpk"});
    // A resource package of one row, named with bytes that are no text (and a terminal control
    // character), whose data would lie past the end of the file.
    std::vector<uint8_t> Bytes(8 + 32, 0);
    const auto Put32 = [&Bytes](size_t At, uint32_t V) {
        for (int I = 0; I < 4; ++I) Bytes[At + size_t(I)] = uint8_t(V >> (8 * I));
    };
    Put32(0, 0xAFBF0C01);
    Put32(4, 32);
    const char Name[] = "\xFF\xFE\x1B[2Jbad";
    std::memcpy(&Bytes[8], Name, sizeof Name - 1);
    Put32(8 + 20, 100);
    std::ofstream(Bin / "Resource.lpk", std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), 40);

    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    const std::string Line = "the row of \"\\xFF\\xFE\\x1B[2Jbad\" at offset 8";
    for (const auto& [Where, Text] : {std::pair{"log", ReadFileText(Log)}, std::pair{"terminal", Stderr()}}) {
        EXPECT_NE(Text.find(Line), std::string::npos) << Where << ": " << Text;
        EXPECT_EQ(Text.find_first_of("\xFF\xFE\x1B"), std::string::npos) << "no raw byte reaches the " << Where;
    }
}

// -- What earlier runs left behind ---------------------------------------------------------------------

TEST_F(GameProcessTest, AStartRemovesTheTemporaryFilesOfSavesAKilledGameLeft) {
    const fs::path User = Root / "data" / "Kelmora";
    // The settings and ini files', and those of save slots and their checkpoints (a killed first
    // save leaves one as large as the save).
    const char* Stale[] = {".Kelmora.set.tmpQ1w2E3", ".Kelmora.set.tmpzzzzzz", ".Kelmora.ini.tmpA1b2C3",
                           ".Kelmora001.lsv.tmpX9y8Z7", ".Kelmora042.lcp.tmp000000", ".Arena999.lsv.tmpAbCdEf"};
    const char* Kept[] = {".Other.set.tmpQ1w2E3", "Kelmora.set.tmpQ1w2E3", ".Kelmora.sav.tmpQ1w2E3",
                          ".Kelmora000.lsv.tmpQ1w2E3", ".Kelmora001.lsx.tmpQ1w2E3", ".Kelmora001.lsv.tmpQ1w2E",
                          "Kelmora001.lsv", ".Arena01.lsv.tmpQ1w2E3"};
    for (const char* N : Stale) std::ofstream(User / N) << "half a save";
    for (const char* N : Kept) std::ofstream(User / N) << "not ours";
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    for (const char* N : Stale) EXPECT_FALSE(fs::exists(User / N)) << N;
    for (const char* N : Kept) EXPECT_TRUE(fs::exists(User / N)) << N;
    EXPECT_NE(ReadFileText(Log).find("Kelmora: Removed 6 temporary files an interrupted save left in "), std::string::npos)
        << ReadFileText(Log);

    // One file is one file.
    std::ofstream(User / Stale[0]) << "half a save";
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    EXPECT_FALSE(fs::exists(User / Stale[0]));
    EXPECT_NE(ReadFileText(Log).find("Kelmora: Removed 1 temporary file an interrupted save left in " + User.string() + "/."),
              std::string::npos)
        << ReadFileText(Log);
}

TEST_F(GameProcessTest, WithoutItsProjectFileTheGameKeepsTheApplicationsUserFolder) {
    // The executable under another name, with no project file beside it: the player's folder is
    // still "Kelmora" (with its ini), not one named after the executable.
    fs::create_directories(Root / "bin");
    const fs::path Renamed = Root / "bin" / "kelmora-test";
    std::error_code Ec;
    fs::create_hard_link(Exe, Renamed, Ec);
    if (Ec) fs::copy_file(Exe, Renamed);
    Exe = Renamed;
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    EXPECT_FALSE(fs::exists(Root / "data" / "kelmora-test"));
    const std::string Text = ReadFileText(Log);
    EXPECT_NE(Text.find("Kelmora: User folder " + (Root / "data" / "Kelmora").string() +
                        ", named with the application's name, since there is no project file " +
                        (Root / "bin" / "kelmora-test.lmp").string() + "."),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("Kelmora: Ended."), std::string::npos) << Text;
}

// -- The user's files ------------------------------------------------------------------------------

TEST_F(GameProcessTest, AnIniFileThatStartsWithASectionIsReadAndWrittenAboveItAtTwoStarts) {
    // Settings below a section are another program's and not read (the game keeps its window size
    // here only as a full screen keeps it): the game runs full screen on a display of its own.
    UsePrivateDisplay();
    const fs::path Ini = Root / "data" / "Kelmora" / "Kelmora.ini";
    const std::string SectionText = "[Kelmora]\nFullscreen = 0\nWindowWidth = 640\nWindowHeight = 480\n";
    std::ofstream(Ini, std::ios::binary) << SectionText;
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    const std::string First = ReadFileText(Log), AfterFirst = ReadFileText(Ini);
    EXPECT_NE(First.find("Configuration: Benchmark: "), std::string::npos) << "a first run measures: " << First;
    EXPECT_NE(First.find("Kelmora.ini line 1: a section starts here"), std::string::npos) << First;
    // What the first run wrote stands above the section, where the reader reads it, in the file's
    // own line ends; the section is kept as it was.
    const size_t Section = AfterFirst.find("[Kelmora]");
    EXPECT_LT(AfterFirst.find("FirstRun = 0\n"), Section) << AfterFirst;
    EXPECT_LT(AfterFirst.find("PerfIndex = "), Section) << AfterFirst;
    EXPECT_EQ(AfterFirst.substr(Section), SectionText);
    EXPECT_EQ(AfterFirst.find('\r'), std::string::npos) << "CR LF in an LF file: " << AfterFirst;

    // The second start reads it: no second benchmark, and nothing new written.
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    const std::string Second = ReadFileText(Log);
    EXPECT_EQ(Second.find("Configuration: Benchmark: "), std::string::npos) << Second;
    EXPECT_EQ(Second.find("Start: first run"), std::string::npos) << Second;
    EXPECT_EQ(ReadFileText(Ini), AfterFirst);
}

TEST_F(GameProcessTest, AReadOnlyUserFolderIsSaidOnceAndNothingIsWrittenToIt) {
    // The folder of a player who has played: a settings file (one stored value: the help topics
    // shown), and what a first run leaves, its log and ini file.
    const fs::path Folder = Root / "data" / "Kelmora";
    std::ofstream(Folder / "Kelmora.set", std::ios::binary)
        .write("\x02\xEA\x31\x64\x0C\x00\x00\x00\x05\x00\x00\x00", 12);
    EXPECT_EQ(WaitExit(Start({"--frames=5"})), 0);
    std::map<std::string, std::string> Before;
    for (const auto& E : fs::directory_iterator(Folder)) Before[E.path().filename().string()] = ReadFileText(E.path());

    // Then the folder becomes read-only, files and all.
    ReadOnlyFolder = Folder;
    if (geteuid() != 0) chmod(Folder.c_str(), 0500);
    const int Exit = WaitExit(Start({"--frames=5"}));
    if (geteuid() != 0) chmod(Folder.c_str(), 0700);
    if (Exit == 125) GTEST_SKIP() << "no read-only mount can be made here";
    EXPECT_EQ(Exit, 0);
    const std::string Err = Stderr();
    // Said once, with the folder; the log the file cannot take goes to standard error, as said.
    const std::string Said = "Kelmora: The user folder " + Folder.string() + "/ is read-only (";
    const size_t At = Err.find(Said);
    EXPECT_NE(At, std::string::npos) << Err;
    EXPECT_EQ(Err.find(Said, At + 1), std::string::npos) << "said once: " << Err;
    EXPECT_NE(Err.find("The log cannot be written to " + (Folder / "Kelmora.log").string()), std::string::npos) << Err;
    EXPECT_NE(Err.find("Kelmora: Ended."), std::string::npos) << "the log reached standard error: " << Err;
    // A run that changed nothing tries to write nothing: no failed write at its end.
    EXPECT_EQ(Err.find("Could not write"), std::string::npos) << Err;
    std::map<std::string, std::string> After;
    for (const auto& E : fs::directory_iterator(Folder)) After[E.path().filename().string()] = ReadFileText(E.path());
    EXPECT_EQ(After, Before);
}

}  // namespace
