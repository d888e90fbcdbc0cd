// The start-up the fuzzers share, run once from libFuzzer's own start-up hook
// (LLVMFuzzerInitialize), never from a static initialiser, which could run before the engine's own
// globals are constructed: the engine's messages go nowhere (most inputs are refused, each refusal
// reported), then the modules the reader under test needs start, in the order given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/base/LM_MessageSink.h"

inline void QuietFuzzMessages(uint32_t, const std::string&, const std::string&) {}

// What LLVMFuzzerInitialize returns: 0.
inline int StartFuzzer(std::initializer_list<void (*)()> Modules) {
    MessageSink = QuietFuzzMessages;
    for (void (*Start)() : Modules) Start();
    return 0;
}
