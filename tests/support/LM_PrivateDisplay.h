// A virtual X display of the test process's own, for tests that move the display's one pointer.
// Windows that other tests open on the shared display could cover the test's window and take the
// pointer's events; on a display of its own nothing else is there. Started once per process
// (before the first window) and ended when the process exits. Without a display, or without
// Xvfb, the shared display stays in use.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// FontPath, when given, is put before the server's built-in fonts (a desktop's X fonts).
inline void UsePrivateDisplay(const std::string& FontPath = "") {
    static pid_t Server = 0;
    static const bool Started = [&FontPath] {
        const char* Shared = std::getenv("DISPLAY");
        if (!Shared || !*Shared) return false;
        int Fds[2];
        if (pipe(Fds) != 0) return false;
        const pid_t Pid = fork();
        if (Pid < 0) {
            close(Fds[0]);
            close(Fds[1]);
            return false;
        }
        if (Pid == 0) {
            close(Fds[0]);
            // The server ends with the test process however it ends (a sanitizer's report leaves
            // without running atexit), and keeps off the test's output: ctest waits for the output
            // pipe to close, and an orphaned server holding it kept a failed test running to its
            // time limit.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int Null = open("/dev/null", O_WRONLY);
            if (Null >= 0) {
                dup2(Null, 1);
                dup2(Null, 2);
                close(Null);
            }
            const std::string Fd = std::to_string(Fds[1]);
            const std::string Fonts = FontPath + ",built-ins";
            if (FontPath.empty())
                execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
            else
                execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       "-fp", Fonts.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(Fds[1]);
        // Xvfb writes the number of the display it took, then a line end, once it accepts clients.
        std::string Number;
        pollfd P{Fds[0], POLLIN, 0};
        while (poll(&P, 1, 20000) > 0) {
            char C;
            if (read(Fds[0], &C, 1) != 1 || C == '\n') break;
            Number += C;
        }
        close(Fds[0]);
        if (Number.empty()) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
            return false;
        }
        Server = Pid;
        setenv("DISPLAY", (":" + Number).c_str(), 1);
        std::atexit([] {
            kill(Server, SIGTERM);
            waitpid(Server, nullptr, 0);
        });
        return true;
    }();
    (void)Started;
}
