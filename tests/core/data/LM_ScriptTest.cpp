// The script-command table and the interpretation of one command line.
#include "core/data/LM_Script.h"

#include "core/base/LM_MessageSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kept at namespace scope because the handlers below are lambdas without captures; each appends
// its name and the exact argument text it received.
std::vector<std::string> Calls;

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The function table is shared by the whole process, so both the record and the table
        // start empty here, and TearDown drops the handlers again.
        Calls.clear();
        ClearScriptFuncs();
        RegisterScriptFunc("Speed", [](const std::string& Args) { Calls.push_back("Speed[" + Args + "]"); });
        // Differs from the first entry only in case. Since "Speed 2" must yield "Speed[2]", the
        // earlier registration wins and this handler must not run.
        RegisterScriptFunc("SPEED", [](const std::string& Args) { Calls.push_back("second[" + Args + "]"); });
        RegisterScriptFunc("Pause", [](const std::string& Args) { Calls.push_back("Pause[" + Args + "]"); });
    }
    void TearDown() override { ClearScriptFuncs(); }
};

TEST_F(ScriptTest, SplitsAtTheFirstSpaceAndMatchesTheFirstNameIgnoringCase) {
    const struct { const char* Line; bool Ran; const char* Call; } Cases[] = {
        {"Speed 2", true, "Speed[2]"},
        {"speed  2 3", true, "Speed[ 2 3]"},     // everything after the first space, blanks kept
        {"Pause", true, "Pause[]"},
        {"Pause ", true, "Pause[]"},
        {" Pause", false, ""},                  // a leading space makes the whole line the name
        {"Pauses", false, ""},
        {"", false, ""},
        {"Pause\t1", false, ""},                // only a space separates
    };
    for (const auto& C : Cases) {
        Calls.clear();
        EXPECT_EQ(RunScriptLine(C.Line), C.Ran) << '"' << C.Line << '"';
        // A line that is not run must also leave Calls empty, so a false result with a handler
        // called anyway still fails.
        const std::vector<std::string> Want = C.Ran ? std::vector<std::string>{C.Call} : std::vector<std::string>{};
        EXPECT_EQ(Calls, Want) << '"' << C.Line << '"';
    }
}

TEST_F(ScriptTest, NamesNoLineCanCallAreRefused) {
    // Compared with the count after SetUp, so the test keeps working if the fixture registers more
    // handlers.
    const int Before = ScriptFuncCount();
    RegisterScriptFunc("", [](const std::string&) {});
    RegisterScriptFunc("Two words", [](const std::string&) {});
    RegisterScriptFunc("NoProc", nullptr);
    EXPECT_EQ(ScriptFuncCount(), Before);
    // The null handler was never entered in the table, so its name is reported as unknown instead
    // of being called.
    EXPECT_FALSE(RunScriptLine("NoProc"));
}

}  // namespace
