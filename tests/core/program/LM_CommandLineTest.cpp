// The command line: what is read, and every argument that must be refused rather than ignored.
#include "core/program/LM_CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table. Name also becomes the test's name, so it must be unique and use characters
// GoogleTest accepts, which rules out blanks.
struct TArgsCase {
    const char* Name;
    std::vector<const char*> Args;
    // 0 when the option is absent, which is unambiguous because 0 itself is refused as a value.
    int32_t Frames;        // when read
    bool Help;
    const char* Error;     // a part of the refusal; nullptr: read
};

class CommandLineTest : public ::testing::TestWithParam<TArgsCase> {};

TEST_P(CommandLineTest, ReadsOrRefuses) {
    const TArgsCase& C = GetParam();
    const TCommandLine Line = ParseCommandLine(C.Args);
    if (!C.Error) {
        EXPECT_EQ(Line.Error, "") << C.Name;
        EXPECT_EQ(Line.Frames, C.Frames) << C.Name;
        EXPECT_EQ(Line.Help, C.Help) << C.Name;
    } else {
        // A refused row checks the message only; its Frames and Help values are never compared.
        // One bad argument refuses the whole line, even after a good one such as --frames=3.
        EXPECT_NE(Line.Error.find(C.Error), std::string::npos) << C.Name << ": " << Line.Error;
    }
}

// Both sides of the upper limit are covered: 1000000000 is read, 1000000001 is refused. The twenty
// nines exceed even 64 bits, so the range check must hold where a conversion could wrap to a valid
// number. The rows carry no program name, only the arguments after it.
INSTANTIATE_TEST_SUITE_P(Args, CommandLineTest, ::testing::Values(
    TArgsCase{"None", {}, 0, false, nullptr},
    TArgsCase{"Frames", {"--frames=5"}, 5, false, nullptr},
    TArgsCase{"LargestFrames", {"--frames=1000000000"}, 1000000000, false, nullptr},
    TArgsCase{"LaterFramesWins", {"--frames=5", "--frames=7"}, 7, false, nullptr},
    TArgsCase{"Help", {"--help"}, 0, true, nullptr},
    TArgsCase{"ShortHelp", {"-h"}, 0, true, nullptr},
    TArgsCase{"FramesNotANumber", {"--frames=abc"}, 0, false, "not \"abc\""},
    TArgsCase{"FramesNegative", {"--frames=-5"}, 0, false, "not \"-5\""},
    TArgsCase{"FramesZero", {"--frames=0"}, 0, false, "from 1 to"},
    TArgsCase{"FramesEmpty", {"--frames="}, 0, false, "not \"\""},
    TArgsCase{"FramesJunkAfter", {"--frames=5x"}, 0, false, "not \"5x\""},
    TArgsCase{"FramesBlank", {"--frames= 5"}, 0, false, "not \" 5\""},
    TArgsCase{"FramesPlus", {"--frames=+5"}, 0, false, "not \"+5\""},
    TArgsCase{"FramesTooMany", {"--frames=1000000001"}, 0, false, "from 1 to 1000000000"},
    TArgsCase{"FramesOverflow", {"--frames=99999999999999999999"}, 0, false, "from 1 to"},
    TArgsCase{"FramesWithoutValue", {"--frames"}, 0, false, "--frames needs a value"},
    TArgsCase{"UnknownOption", {"--fullscreen"}, 0, false, "unknown option \"--fullscreen\""},
    TArgsCase{"UnknownAfterAGoodOne", {"--frames=3", "-x"}, 0, false, "unknown option \"-x\""},
    TArgsCase{"PlainArgument", {"save1"}, 0, false, "unexpected argument \"save1\""},
    TArgsCase{"EmptyArgument", {""}, 0, false, "unexpected argument \"\""}),
    [](const ::testing::TestParamInfo<TArgsCase>& I) { return std::string(I.param.Name); });

TEST(CommandLineUsageTest, NamesEveryOption) {
    const std::string Usage = CommandLineUsage("kelmora");
    // rfind with start 0 can only match at the very beginning, so this tests the prefix.
    EXPECT_EQ(Usage.rfind("Usage: kelmora ", 0), 0u) << Usage;
    EXPECT_NE(Usage.find("--frames=N"), std::string::npos) << Usage;
    EXPECT_NE(Usage.find("--help"), std::string::npos) << Usage;
    EXPECT_EQ(Usage.back(), '\n');
}

}  // namespace
