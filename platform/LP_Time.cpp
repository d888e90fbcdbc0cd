/*
 * Reads both clocks from steady_clock, so changes to the system time never move them.
 */
#include "platform/LP_Time.h"

#include <chrono>
#include <thread>

uint32_t PlatTickMs() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits: 4294967295 is followed by 0.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t PlatPerfCounter() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t PlatPerfFrequency() { return 1000000000; }

void PlatSleepMs(uint32_t Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }
