// The system message box on a real X display (a virtual one of the test's own, with no window
// manager): what ends it besides the player, the focus that lets Return close it, what it shows,
// and that it dies with the process that showed it.
#include "platform/LP_MessageBox.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#undef Status   // Xlib's name for int

#include "support/LM_PrivateDisplay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A second connection to the display, as another program would look at it.
class TDisplayWatcher {
public:
    // The server resets when its last client leaves (the previous test's); it takes a moment.
    void Open() {
        for (int Try = 0; Try < 100 && !(Dpy = XOpenDisplay(nullptr)); ++Try) std::this_thread::sleep_for(20ms);
    }
    ~TDisplayWatcher() {
        if (Dpy) XCloseDisplay(Dpy);
    }
    Display* Get() const { return Dpy; }

    // The viewable top-level window whose name is Caption; 0 while there is none.
    Window Find(const std::string& Caption) {
        XSync(Dpy, False);
        Window Root = DefaultRootWindow(Dpy), RootRet = 0, ParentRet = 0, *Kids = nullptr, Found = 0;
        unsigned N = 0;
        if (!XQueryTree(Dpy, Root, &RootRet, &ParentRet, &Kids, &N)) return 0;
        for (unsigned I = 0; I < N && !Found; ++I) {
            char* Name = nullptr;
            XWindowAttributes A{};
            if (XFetchName(Dpy, Kids[I], &Name) && Name) {
                if (Caption == Name && XGetWindowAttributes(Dpy, Kids[I], &A) && A.map_state == IsViewable)
                    Found = Kids[I];
                XFree(Name);
            }
        }
        if (Kids) XFree(Kids);
        return Found;
    }
    Window WaitFor(const std::string& Caption) {
        for (auto End = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < End;) {
            if (Window W = Find(Caption)) return W;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }
    Window Focus() {
        Window W = 0;
        int Revert = 0;
        XGetInputFocus(Dpy, &W, &Revert);
        return W;
    }

private:
    Display* Dpy = nullptr;
};

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateDisplay();
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        Watcher.Open();
        ASSERT_NE(Watcher.Get(), nullptr);
        PlatSetNonInteractive(false);
        PlatSetMessageBoxStop(&Stop);
        PlatSetMessageBoxTimeLimit(0);
    }
    void TearDown() override {
        PlatSetMessageBoxStop(nullptr);
        PlatSetMessageBoxTimeLimit(0);
        PlatSetNonInteractive(true);
    }
    // The box on a thread of its own, as the game's main thread would show it.
    std::future<TPlatBoxEnd> Show(const std::string& Caption, const std::string& Text = "Something went wrong.") {
        return std::async(std::launch::async, [Caption, Text] { return PlatMessageBox(true, Caption, Text); });
    }
    // The box's end; a failure when it is still up after 5 seconds (the flag is then set so the
    // thread can end).
    TPlatBoxEnd EndOf(std::future<TPlatBoxEnd>& Box) {
        if (Box.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the box is still up";
            Stop = true;
        }
        return Box.get();
    }

    std::atomic<bool> Stop{false};
    TDisplayWatcher Watcher;
};

TEST_F(MessageBoxTest, AQuitFlagOrTheTimeLimitEndsABoxNobodyAnswers) {
    const struct {
        const char* Name;
        uint32_t LimitMs;     // the box's time limit
        bool SetStop;         // the quit flag is set once the box is seen
        bool StopBefore;      // the quit flag is already set when the box is asked for
        TPlatBoxEnd Want;
    } Cases[] = {
        {"QuitSignalWhileUp", 0, true, false, TPlatBoxEnd::Stopped},
        {"TimeLimit", 400, false, false, TPlatBoxEnd::TimedOut},
        {"QuitAlreadyAsked", 0, false, true, TPlatBoxEnd::Stopped},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Caption = std::string("Box ") + C.Name;
        Stop = C.StopBefore;
        PlatSetMessageBoxTimeLimit(C.LimitMs);
        const auto Start = std::chrono::steady_clock::now();
        auto Box = Show(Caption);
        if (!C.StopBefore) {
            EXPECT_NE(Watcher.WaitFor(Caption), 0u) << "the box appears";
            if (C.SetStop) Stop = true;
        }
        EXPECT_EQ(EndOf(Box), C.Want);
        const auto Took = std::chrono::steady_clock::now() - Start;
        if (C.LimitMs) {
            EXPECT_GE(Took, std::chrono::milliseconds(C.LimitMs)) << "not before its time";
        }
        EXPECT_EQ(Watcher.Find(Caption), 0u) << "and its window is gone";
    }
}

TEST_F(MessageBoxTest, TheBoxTakesTheFocusSoReturnClosesItWithoutAWindowManager) {
    const std::string Caption = "Box focus";
    const std::string Text = "Could not create the user folder /nonexistent/Kelmora.";
    auto Box = Show(Caption, Text);
    const Window Win = Watcher.WaitFor(Caption);
    if (!Win) {
        Stop = true;
        EndOf(Box);
        FAIL() << "the box did not appear";
    }
    // There is no window manager on this display: the box has to ask for the focus itself.
    Window Focus = 0;
    for (auto End = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < End && Focus != Win;) {
        Focus = Watcher.Focus();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Focus, Win) << "the box has the keyboard focus";

    // What a player sees: the error's red stripe on top, dark text on the light face below it.
    XWindowAttributes A{};
    XGetWindowAttributes(Watcher.Get(), Win, &A);
    XImage* Img = XGetImage(Watcher.Get(), Win, 0, 0, unsigned(A.width), unsigned(A.height), AllPlanes, ZPixmap);
    if (!Img) {
        Stop = true;
        EndOf(Box);
        FAIL() << "the box's pixels could not be read";
    }
    const auto Rgb = [Img](int X, int Y) {
        const unsigned long P = XGetPixel(Img, X, Y);
        return std::array<unsigned long, 3>{(P & Img->red_mask) * 255 / Img->red_mask,
                                            (P & Img->green_mask) * 255 / Img->green_mask,
                                            (P & Img->blue_mask) * 255 / Img->blue_mask};
    };
    if (const char* Path = std::getenv("LM_SCREENSHOT")) {
        std::ofstream Ppm(std::string(Path) + ".box.ppm", std::ios::binary);
        Ppm << "P6\n" << A.width << " " << A.height << "\n255\n";
        for (int Y = 0; Y < A.height; ++Y)
            for (int X = 0; X < A.width; ++X)
                for (unsigned long V : Rgb(X, Y)) Ppm.put(char(V));
    }
    const auto Top = Rgb(A.width / 2, 1);
    EXPECT_GT(Top[0], 150u);
    EXPECT_LT(Top[1], 100u) << "red";
    // The first text line: between the stripe and the button, a band of dark pixels.
    int Dark = 0, Light = 0;
    for (int Y = 8; Y < 40; ++Y)
        for (int X = 0; X < A.width; ++X) {
            const auto P = Rgb(X, Y);
            const unsigned long Sum = P[0] + P[1] + P[2];
            if (Sum < 100) ++Dark;
            else if (Sum > 600) ++Light;
        }
    XDestroyImage(Img);
    EXPECT_GT(Dark, 100) << "text is drawn";
    EXPECT_GT(Light, Dark * 3) << "on a light face";
    EXPECT_GT(A.width, int(Text.size()) * 5) << "the text fits on the box";

    // A real key press, routed by the server to the focused window. The library stays loaded: it
    // hooks the watcher's display, which calls it when it closes.
    void* Xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto FakeKey = Xtst ? reinterpret_cast<int (*)(Display*, unsigned, Bool, unsigned long)>(
                              dlsym(Xtst, "XTestFakeKeyEvent"))
                        : nullptr;
    if (!FakeKey) {
        Stop = true;
        EndOf(Box);
        GTEST_SKIP() << "no XTest library to press a key with";
    }
    const unsigned Return = XKeysymToKeycode(Watcher.Get(), XK_Return);
    FakeKey(Watcher.Get(), Return, True, 0);
    FakeKey(Watcher.Get(), Return, False, 0);
    XFlush(Watcher.Get());
    EXPECT_EQ(EndOf(Box), TPlatBoxEnd::Closed) << "Return closed it";
}

// The children of this process that are not in Known, after reaping those that ended. This process
// is a subreaper, so whatever a killed child left behind is re-parented here rather than to init.
std::vector<pid_t> LivingDescendants(const std::vector<pid_t>& Known = {}) {
    for (pid_t P; (P = waitpid(-1, nullptr, WNOHANG)) > 0;) {
    }
    std::vector<pid_t> Pids;
    const std::string Task = "/proc/self/task/";
    DIR* D = opendir(Task.c_str());
    if (!D) return Pids;
    while (dirent* E = readdir(D)) {
        if (E->d_name[0] == '.') continue;
        std::ifstream In(Task + E->d_name + "/children");
        for (pid_t P; In >> P;)
            if (std::find(Known.begin(), Known.end(), P) == Known.end()) Pids.push_back(P);
    }
    closedir(D);
    return Pids;
}

TEST_F(MessageBoxTest, TheBoxDiesWithTheProcessThatShowedIt) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::vector<pid_t> Before = LivingDescendants();   // the private display's server
    const std::string Caption = "Box of a killed game";
    const pid_t Game = fork();
    ASSERT_GE(Game, 0);
    if (Game == 0) {
        PlatMessageBox(true, Caption, "The game is killed while this is up.");
        _exit(0);
    }
    const bool Seen = Watcher.WaitFor(Caption) != 0;
    kill(Game, SIGKILL);
    waitpid(Game, nullptr, 0);
    ASSERT_TRUE(Seen) << "the box appeared";

    std::vector<pid_t> Left;
    bool Shown = true;
    for (auto End = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < End;) {
        Left = LivingDescendants(Before);
        Shown = Watcher.Find(Caption) != 0;
        if (Left.empty() && !Shown) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(Left.empty()) << Left.size() << " processes outlived the killed game";
    EXPECT_FALSE(Shown) << "its box is still on the screen";
    for (pid_t P : Left) kill(P, SIGKILL);
    while (!LivingDescendants(Before).empty()) std::this_thread::sleep_for(10ms);
}

TEST_F(MessageBoxTest, NonInteractiveBoxesAreCountedNotShown) {
    PlatSetNonInteractive(true);
    const int Before = PlatSuppressedBoxCount();
    EXPECT_EQ(PlatMessageBox(false, "Box not shown", "Nobody is there to click it."), TPlatBoxEnd::NotShown);
    EXPECT_EQ(PlatSuppressedBoxCount(), Before + 1);
    EXPECT_EQ(Watcher.Find("Box not shown"), 0u);
}

}  // namespace
