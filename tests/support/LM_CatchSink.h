// A message sink for tests: install CatchSink as the core MessageSink (TCatchSinkTest, or a
// TCatchSink held for a scope) and every message lands in Caught, in the order sent. Any thread may
// report: CatchSink appends under CaughtMtx. A test reads Caught directly once the threads that
// report have finished (joined or waited for), and CaughtSoFar() while they may still be running.
#pragma once

#include "core/base/LM_MessageSink.h"
#include "support/LM_ScopedOverride.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct TCaught {
    uint32_t Kind;
    std::string Caption, Text;
    std::string Line() const { return Caption + ": " + Text; }   // as a message box would title it
    std::string Entry() const { return std::to_string(Kind) + "|" + Caption + "|" + Text; }   // kind too
};

inline std::mutex CaughtMtx;          // guards Caught while reporting threads run
inline std::vector<TCaught> Caught;

inline void CatchSink(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    std::scoped_lock Lock(CaughtMtx);
    Caught.push_back({Kind, Caption, Text});
}

inline std::vector<TCaught> CaughtSoFar() {
    std::scoped_lock Lock(CaughtMtx);
    return Caught;
}

inline void ClearCaught() {
    std::scoped_lock Lock(CaughtMtx);
    Caught.clear();
}

// The caught messages as "Kind|Caption|Text" entries.
inline std::vector<std::string> CaughtEntries() {
    std::vector<std::string> Entries;
    for (const TCaught& C : CaughtSoFar()) Entries.push_back(C.Entry());
    return Entries;
}

// True when some caught message's "Kind|Caption|Text" entry contains Part.
inline bool CaughtContains(const std::string& Part) {
    for (const TCaught& C : CaughtSoFar())
        if (C.Entry().find(Part) != std::string::npos) return true;
    return false;
}

// The messages of Kind MK_Error or MK_Critical, as "Caption: Text" lines.
inline std::vector<std::string> CaughtErrors() {
    std::vector<std::string> Lines;
    for (const TCaught& C : CaughtSoFar())
        if (C.Kind == MK_Error || C.Kind == MK_Critical) Lines.push_back(C.Line());
    return Lines;
}

// Installs CatchSink with Caught emptied for its lifetime; the sink that was there before is put
// back at the end.
class TCatchSink {
public:
    TCatchSink() { ClearCaught(); }

private:
    TScopedOverride<TMessageSinkProc> Sink{MessageSink, CatchSink};
};

// A fixture that catches every message of its tests: Caught emptied and CatchSink installed before
// each, the sink that was there before put back after.
class TCatchSinkTest : public ::testing::Test {
protected:
    void SetUp() override { ClearCaught(); }

    TScopedOverride<TMessageSinkProc> Sink{MessageSink, CatchSink};
};
