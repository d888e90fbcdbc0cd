// A message sink for tests: install CatchSink as the core MessageSink and every message lands in
// Caught, in the order sent. Main thread only; the test clears Caught itself.
#pragma once

#include "core/program/LM_MessageSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct TCaught {
    uint32_t Kind;
    std::string Caption, Text;
    std::string Line() const { return Caption + ": " + Text; }   // as a message box would title it
};

inline std::vector<TCaught> Caught;

inline void CatchSink(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    Caught.push_back({Kind, Caption, Text});
}

// A fixture that catches every message of its tests: Caught emptied and CatchSink installed before
// each, the sink that was there before put back after.
class TCatchSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = MessageSink;
        MessageSink = CatchSink;
        Caught.clear();
    }
    void TearDown() override { MessageSink = Saved; }

    TMessageSinkProc Saved = nullptr;
};

// The messages of Kind MK_Error or MK_Critical, as "Caption: Text" lines.
inline std::vector<std::string> CaughtErrors() {
    std::vector<std::string> Lines;
    for (const TCaught& C : Caught)
        if (C.Kind == MK_Error || C.Kind == MK_Critical) Lines.push_back(C.Line());
    return Lines;
}
