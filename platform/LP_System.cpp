/*
 * Answers questions about the process and the machine from Linux calls and the environment, and
 * creates or checks folders. The folder getters only build path strings; PlatMakeDirs is what puts
 * them on disk. Failures come back as return values, often with a reason taken from errno, so
 * PlatLastErrorText must be called before another system call changes it. The quit flag is the
 * only shared state: borrowed from the caller and set by the signal handler.
 */
#include "platform/LP_System.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

std::string PlatExePath() {
    char Buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t N = readlink("/proc/self/exe", Buf, sizeof(Buf) - 1);
    if (N <= 0) return {};
    return std::string(Buf, size_t(N));
}

int PlatCpuCount() {
    cpu_set_t Set;
    // The affinity mask counts only the CPUs this process may run on: pinned to 2 of 8, it gives
    // 2.
    if (sched_getaffinity(0, sizeof(Set), &Set) == 0) {
        int N = CPU_COUNT(&Set);
        if (N > 0) return N;
    }
    unsigned N = std::thread::hardware_concurrency();
    return N > 0 ? int(N) : 1;
}

static std::string EnvAbsolute(const char* Name) {
    const char* V = std::getenv(Name);
    // The base-directory rules ignore relative values.
    if (V && V[0] == '/') return V;
    return {};
}

static std::string StripTrailingSlash(std::string S) {
    while (S.size() > 1 && S.back() == '/') S.pop_back();
    return S;
}

std::string PlatUserDataDir() {
    std::string D = EnvAbsolute("XDG_DATA_HOME");
    if (!D.empty()) return StripTrailingSlash(D);
    std::string Home = EnvAbsolute("HOME");
    if (Home.empty()) Home = "/tmp";
    return StripTrailingSlash(Home) + "/.local/share";
}

std::string PlatRuntimeDir() {
    std::string D = EnvAbsolute("XDG_RUNTIME_DIR");
    if (!D.empty()) return StripTrailingSlash(D);
    return "/tmp/lumarch-" + std::to_string(getuid());
}

bool PlatMakeDirs(const std::string& Path, std::string* Why) {
    const auto Fail = [Why](const std::string& Text) {
        if (Why) *Why = Text;
        return false;
    };
    if (Path.empty()) return Fail("no folder name");
    // Starting at 1 skips a leading slash: "/a/b" tries "/a", then "/a/b". EEXIST passes even for
    // a file; the next level's ENOTDIR or the check after the loop catches that.
    size_t Pos = 1;
    for (;;) {
        Pos = Path.find('/', Pos);
        std::string Part = Path.substr(0, Pos);
        if (!Part.empty() && mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST) {
            const int Err = errno;
            // A file standing in the way of a lower level fails its children with ENOTDIR.
            struct stat St;
            if (Err == ENOTDIR)
                for (size_t Up = Part.rfind('/'); Up != std::string::npos && Up > 0; Up = Part.rfind('/', Up - 1)) {
                    const std::string Parent = Part.substr(0, Up);
                    if (stat(Parent.c_str(), &St) == 0 && !S_ISDIR(St.st_mode)) return Fail(Parent + " is a file, not a folder");
                }
            // The stat calls above may have overwritten errno, so mkdir's error is put back.
            errno = Err;
            return Fail(Part + ": " + std::strerror(Err));
        }
        if (Pos == std::string::npos) break;
        ++Pos;
    }
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) return Fail(Path + ": " + std::strerror(errno));
    if (!S_ISDIR(St.st_mode)) {
        errno = ENOTDIR;
        return Fail(Path + " is a file, not a folder");
    }
    return true;
}

bool PlatFolderWritable(const std::string& Path, std::string* Why) {
    if (access(Path.c_str(), W_OK | X_OK) == 0) return true;
    if (Why) *Why = std::strerror(errno);
    return false;
}

bool PlatFileExists(const std::string& Path) {
    struct stat St;
    return stat(Path.c_str(), &St) == 0;
}

std::string PlatLastErrorText() { return std::strerror(errno); }

#include <csignal>

namespace {
std::atomic<bool>* QuitFlag = nullptr;
extern "C" void OnQuitSignal(int) {
    if (QuitFlag) QuitFlag->store(true);  // lock-free atomic store: safe in a signal handler
}
}  // namespace

void PlatCatchQuitSignals(std::atomic<bool>* Flag) {
    // Set before the handlers are installed, so the first signal already finds it. The flag must
    // outlive them.
    QuitFlag = Flag;
    struct sigaction Sa {};
    Sa.sa_handler = OnQuitSignal;
    sigemptyset(&Sa.sa_mask);
    sigaction(SIGINT, &Sa, nullptr);
    sigaction(SIGTERM, &Sa, nullptr);
}
