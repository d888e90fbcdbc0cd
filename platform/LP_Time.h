// Clocks: the millisecond tick every frame-time value is measured in, and the high-resolution
// counter. Any thread. Ticks are 32-bit and wrap after 49.7 days: compare them only through
// TickDiff, a signed difference, never with < on the raw values.
#pragma once

#include <cstdint>

uint32_t PlatTickMs();            // milliseconds since an arbitrary start, wrapping
int64_t PlatPerfCounter();        // high-resolution counter
int64_t PlatPerfFrequency();      // counts per second of PlatPerfCounter
void PlatSleepMs(uint32_t Ms);

// Signed distance from B to A in ticks: positive when A is later than B, across a wrap too.
inline int32_t TickDiff(uint32_t A, uint32_t B) { return int32_t(A - B); }
