// Drives the real game binary as a player does: started on the test's own virtual X display
// (Xvfb) with a private user folder and the data the build writes beside it, given real pointer
// and key events through the X server (XTest), waited on through the states it writes to its log
// (never a sleep), photographed from the screen where only presented frames show, and ended in
// order (SIGTERM, as Ctrl+C). A run is clean when it ends with 0, its standard error holds no
// sanitizer report and its log no OpenGL error: ExpectCleanEnd checks all three.
//
// The program is the executable beside the test (build/bin/kelmora by default); its window is the
// largest one mapped on the private display. Test code only; links X11 and Xtst (LM_XInput.h).
#pragma once

#include "support/LM_PrivateDisplay.h"
#include "support/LM_XInput.h"   // Xlib: after gtest, and its macros are gone after it
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A picture of the game's window, RGB, top row first.
struct TGameShot {
    int32_t W = 0, H = 0;
    std::vector<uint8_t> Rgb;
    bool Empty() const { return Rgb.empty(); }
    const uint8_t* Px(int32_t X, int32_t Y) const { return &Rgb[(size_t(Y) * size_t(W) + size_t(X)) * 3]; }
    int32_t Luma(int32_t X, int32_t Y) const {
        const uint8_t* P = Px(X, Y);
        return (P[0] * 299 + P[1] * 587 + P[2] * 114) / 1000;
    }
    // In the rectangle [L, R) x [T, B), clipped to the picture: pixels brighter than Over, and the
    // brightest.
    int32_t CountAbove(int32_t L, int32_t T, int32_t R, int32_t B, int32_t Over) const {
        int32_t N = 0;
        for (int32_t Y = std::max(T, 0); Y < std::min(B, H); ++Y)
            for (int32_t X = std::max(L, 0); X < std::min(R, W); ++X) N += Luma(X, Y) > Over;
        return N;
    }
    int32_t Brightest(int32_t L, int32_t T, int32_t R, int32_t B) const {
        int32_t M = 0;
        for (int32_t Y = std::max(T, 0); Y < std::min(B, H); ++Y)
            for (int32_t X = std::max(L, 0); X < std::min(R, W); ++X) M = std::max(M, Luma(X, Y));
        return M;
    }
    double MeanLuma(int32_t L, int32_t T, int32_t R, int32_t B) const {
        double S = 0;
        int64_t N = 0;
        for (int32_t Y = std::max(T, 0); Y < std::min(B, H); ++Y)
            for (int32_t X = std::max(L, 0); X < std::min(R, W); ++X, ++N) S += Luma(X, Y);
        return N ? S / double(N) : 0.0;
    }
    // As a binary PPM (any viewer, no library); the test may turn it into a PNG.
    bool SavePpm(const std::string& Path) const {
        std::ofstream F(Path, std::ios::binary);
        F << "P6\n" << W << " " << H << "\n255\n";
        F.write(reinterpret_cast<const char*>(Rgb.data()), std::streamsize(Rgb.size()));
        return bool(F);
    }
};

struct TGameRun {
    std::filesystem::path Exe;            // empty: "kelmora" beside the test program
    std::vector<std::string> Args;
    int32_t Width = 1280, Height = 800;   // the window (the ini file's size, not full screen)
    bool KeepIni = false;                 // a later run: the user folder's ini stays as the last run left it
};

class TGameDrive {
public:
    // Root: the folder the run keeps everything in (user data under Root/data, the run-time
    // folder, standard output and error).
    explicit TGameDrive(std::filesystem::path Root) : Root(std::move(Root)) {}
    ~TGameDrive() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
    TGameDrive(const TGameDrive&) = delete;
    TGameDrive& operator=(const TGameDrive&) = delete;

    // The private display first (every window of this process's runs goes there). False when
    // there is no display or no XTest: the caller skips.
    static bool DisplayReady() {
        UsePrivateDisplay();
        const char* D = std::getenv("DISPLAY");
        if (!D || !*D) return false;
        TXInput Probe;
        return Probe.Ready();
    }

    std::filesystem::path UserDir() const { return Root / "data" / "Kelmora"; }
    std::filesystem::path LogPath() const { return UserDir() / "Kelmora.log"; }
    std::string Log() const { return ReadFileText(LogPath()); }
    std::string Stderr() const { return ReadFileText(Root / "stderr.txt"); }
    pid_t Process() const { return Pid; }

    bool Start(const TGameRun& Run) {
        namespace fs = std::filesystem;
        const fs::path Exe = Run.Exe.empty() ? fs::read_symlink("/proc/self/exe").parent_path() / "kelmora" : Run.Exe;
        if (!fs::exists(Exe)) {
            ADD_FAILURE() << "no game at " << Exe;
            return false;
        }
        fs::create_directories(UserDir());
        fs::create_directories(Root / "run");
        chmod((Root / "run").c_str(), 0700);
        if (!Run.KeepIni || !fs::exists(UserDir() / "Kelmora.ini"))
            std::ofstream(UserDir() / "Kelmora.ini") << "Fullscreen = 0\nWindowWidth = " << Run.Width
                                                     << "\nWindowHeight = " << Run.Height << "\n";
        // The log of an earlier run in the same folder is read from where it ended.
        LogStart = Log().size();
        Input = std::make_unique<TXInput>();
        Pid = fork();
        if (Pid == 0) {
            if (!freopen((Root / "stdout.txt").c_str(), "w", stdout) || !freopen((Root / "stderr.txt").c_str(), "w", stderr))
                _exit(126);
            setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (Root / "run").c_str(), 1);
            setenv("LUMARCH_NONINTERACTIVE", "1", 1);
            std::vector<std::string> Args = Run.Args;
            std::vector<char*> Argv{const_cast<char*>(Exe.c_str())};
            for (auto& A : Args) Argv.push_back(A.data());
            Argv.push_back(nullptr);
            execv(Exe.c_str(), Argv.data());
            _exit(127);
        }
        return Pid > 0;
    }

    // This run's log (from where the run began).
    std::string RunLog() const {
        const std::string L = Log();
        return L.size() >= LogStart ? L.substr(LogStart) : L;
    }
    // Until the run's log holds Text (true), the game ends, or TimeoutMs pass (false).
    bool WaitForLog(const std::string& Text, int32_t TimeoutMs = 60000) {
        return TXInput::WaitFor([&] { return RunLog().find(Text) != std::string::npos || !Running(); }, TimeoutMs) &&
               RunLog().find(Text) != std::string::npos;
    }
    // The count of Text in the run's log.
    size_t LogCount(const std::string& Text) const {
        const std::string L = RunLog();
        size_t N = 0;
        for (size_t At = L.find(Text); At != std::string::npos; At = L.find(Text, At + Text.size())) ++N;
        return N;
    }

    bool Running() {
        if (Pid <= 0) return false;
        int Status = 0;
        if (waitpid(Pid, &Status, WNOHANG) == Pid) {
            Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
            Pid = -1;
            return false;
        }
        return true;
    }

    // -- The window and the screen --
    bool FindWindow(int32_t TimeoutMs = 60000) {
        return TXInput::WaitFor([&] { return Input->LargestMappedWindow(&WinL, &WinT, &WinW, &WinH) != 0 && WinW > 400; },
                                TimeoutMs);
    }
    // The window, or the part of it from (L, T), W x H (window coordinates): a small part is read
    // quickly enough to follow a screen that changes every few frames.
    TGameShot Shot(int32_t L = 0, int32_t T = 0, int32_t W = -1, int32_t H = -1) {
        TGameShot S;
        if (WinW <= 0 && !FindWindow(5000)) return S;
        S.W = W < 0 ? WinW : W;
        S.H = H < 0 ? WinH : H;
        S.Rgb = Input->Grab(WinL + L, WinT + T, S.W, S.H);
        return S;
    }
    // A picture once two in a row are the same (a fade or a frame still to come changes it).
    TGameShot SettledShot(int32_t TimeoutMs = 10000) {
        TGameShot Last = Shot(), Now;
        TXInput::WaitFor([&] {
            Now = Shot();
            const bool Same = Now.Rgb == Last.Rgb;
            Last = Now;
            return Same;
        }, TimeoutMs, [] { usleep(100000); });
        return Last;
    }

    // -- Input, in window coordinates --
    void MoveTo(int32_t X, int32_t Y) { Input->MoveTo(WinL + X, WinT + Y); }
    void Click(int32_t X, int32_t Y) {
        MoveTo(X, Y);
        usleep(100000);   // the pointer's motion reaches a frame before the press does
        Input->Button(1, true);
        usleep(50000);
        Input->Button(1, false);
    }
    void Tap(unsigned long KeySym) {
        Input->Key(KeySym, true);
        usleep(30000);
        Input->Key(KeySym, false);
    }

    // -- The end --
    // Until the game ended by itself; its exit code, or -1 when it still ran at the limit (killed).
    int32_t WaitExit(int32_t TimeoutMs = 60000) {
        if (!TXInput::WaitFor([&] { return !Running(); }, TimeoutMs)) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
            Pid = -1;
            return -1;
        }
        return Exit;
    }
    // Ends it in order, as Ctrl+C does; the exit code.
    int32_t End(int32_t TimeoutMs = 60000) {
        if (Running()) kill(Pid, SIGTERM);
        return WaitExit(TimeoutMs);
    }
    // What makes a run unclean: a sanitizer's report, an OpenGL error in the log, another exit code.
    std::vector<std::string> Problems(int32_t WantExit = 0) const {
        std::vector<std::string> P;
        const std::string Err = Stderr(), L = RunLog();
        for (const char* Mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"})
            if (Err.find(Mark) != std::string::npos) P.push_back(std::string("sanitizer: ") + Mark + "\n" + Err);
        if (const size_t At = L.find("OpenGL: "); At != std::string::npos) P.push_back("GL error: " + L.substr(At, 200));
        if (Exit != WantExit) P.push_back("exit code " + std::to_string(Exit) + ", not " + std::to_string(WantExit));
        return P;
    }
    void ExpectCleanEnd(int32_t WantExit = 0) const {
        for (const std::string& P : Problems(WantExit)) ADD_FAILURE() << P;
    }

    int32_t WinL = 0, WinT = 0, WinW = 0, WinH = 0;

private:
    std::filesystem::path Root;
    std::unique_ptr<TXInput> Input;
    pid_t Pid = -1;
    int32_t Exit = -1;
    size_t LogStart = 0;
};
