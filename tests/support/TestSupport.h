// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFileText(const std::filesystem::path& P) {
    std::ifstream In(P, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// Ends the test binary with a message when a test hangs, so a lost wake-up fails instead of
// blocking the run. Generous: no test should come near it, even under ThreadSanitizer.
class TWatchdog {
public:
    explicit TWatchdog(const char* Name, int Seconds = 240)
        : Guard([this, Name, Seconds] {
              std::unique_lock Lock(Mtx);
              if (!Cv.wait_for(Lock, std::chrono::seconds(Seconds), [this] { return Done; })) {
                  std::fprintf(stderr, "watchdog: %s hung\n", Name);
                  std::_Exit(3);
              }
          }) {}
    ~TWatchdog() {
        {
            std::scoped_lock Lock(Mtx);
            Done = true;
        }
        Cv.notify_all();
        Guard.join();
    }

private:
    std::mutex Mtx;
    std::condition_variable Cv;
    bool Done = false;
    std::thread Guard;
};
