// Takes the platform's messages the way the game's loop does (peek, else wait) until Done says so
// or 10 seconds pass; returns every message taken. For the tests that push events into a real
// window and wait for what the window layer makes of them.
#pragma once

#include "platform/LP_Messages.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

inline std::vector<TPlatMsg> PumpUntil(const std::function<bool(const std::vector<TPlatMsg>&)>& Done,
                                       uint32_t WaitMs = 20) {
    std::vector<TPlatMsg> Got;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done(Got) && std::chrono::steady_clock::now() < End) {
        TPlatMsg M;
        if (PlatPeekMessage(M))
            Got.push_back(M);
        else
            PlatWaitMessage(WaitMs);
    }
    return Got;
}
