// The ini reader and writer, the engine keys' clamps, and key definitions with their nested frames.
#include "core/data/LM_Inifile.h"

#include "core/program/LM_Main.h"
#include "core/base/LM_HookOrder.h"
#include "core/gl/LM_OpenGL.h"
#include "core/data/LM_Script.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/LM_TestHost.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What each test key's setter received last, as text ("1"/"0" for booleans).
std::map<std::string, std::string> Applied;

// Adds one key for each value type. A setter receives a bare pointer and a size, decodes them with
// the matching helper and leaves the result in Applied, where the tests look for it.
void RegisterTestKeys() {
    RegisterIniSetting("TestInt", IT_Int, [](const void* V, int32_t Size) {
        // A wrong size changes the text, as in "42?size", so each test that compares the value
        // checks the size as well.
        Applied["TestInt"] = std::to_string(IniIntArg(V)) + (Size == 4 ? "" : "?size");
    });
    RegisterIniSetting("TestBool", IT_Bool, [](const void* V, int32_t Size) {
        Applied["TestBool"] = std::string(IniBoolArg(V) ? "1" : "0") + (Size == 1 ? "" : "?size");
    });
    RegisterIniSetting("TestText", IT_Text, [](const void* V, int32_t Size) {
        Applied["TestText"] = std::string(IniTextArg(V, Size));
    });
    RegisterIniSetting("TestFloat", IT_Float, [](const void* V, int32_t) {
        // A stream prints 1.5 as "1.5", where std::to_string would give "1.500000".
        std::ostringstream S;
        S << IniFloatArg(V);
        Applied["TestFloat"] = S.str();
    });
}

// Binary mode keeps CR LF and LF as they are in the file, which the line-end checks depend on. A
// file that cannot be opened reads as empty text.
std::string ReadFileText(const fs::path& P) {
    std::ifstream F(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}
// Replaces the old content. The stream closes on return, so the text is in the file before the
// next call reads it.
void WriteFileText(const fs::path& P, const std::string& Text) {
    std::ofstream F(P, std::ios::binary);
    F << Text;
}

// Gives each test freshly filled key registries, a folder of its own and the log entries caught by
// the base class.
class IniTest : public TCatchSinkTest {
protected:
    // The base goes first so that log entries are caught from the start. The registries are shared
    // between tests and are emptied before the engine's keys and the test keys are added.
    void SetUp() override {
        TCatchSinkTest::SetUp();
        Applied.clear();
        ClearIniSettings();
        ClearScriptFuncs();
        RegisterEngineIniSettings();
        RegisterTestKeys();
    }
    // Runs in the reverse order of SetUp(): the registries are emptied while the base class is
    // still set up.
    void TearDown() override {
        ClearIniSettings();
        ClearScriptFuncs();
        TCatchSinkTest::TearDown();
    }
    std::string Path(const char* Name = "Game.ini") const { return Temp.File(Name); }
    bool LoggedContains(const std::string& Part) const { return CaughtContains(Part); }
    TTempDir Temp{"lm_ini"};
    // Built from Temp, so it has to stay declared after it: members are initialised in the order
    // they are declared.
    const fs::path Dir = Temp.Folder();
};

// -- Reading lines --------------------------------------------------------------------------------

struct TParseCase {
    // Becomes part of the test's name, so it must be unique in the list and consist of letters,
    // digits and underscores.
    const char* Name;
    const char* Text;
    // The key looked up afterwards, which need not be the one on the first line of Text.
    const char* Key;
    const char* Want;   // nullptr: the setter must not have run
};

class IniParseTest : public IniTest, public ::testing::WithParamInterface<TParseCase> {};

TEST_P(IniParseTest, AppliesTheValueTheLineGives) {
    const TParseCase& C = GetParam();
    ApplyIniText(C.Text, "Game.ini");
    // find() keeps "the setter never ran" apart from an empty value; operator[] would add an
    // entry.
    const auto It = Applied.find(C.Key);
    if (!C.Want) {
        // The text behind << is evaluated only when the check fails, and then It does point at an
        // entry.
        EXPECT_EQ(It, Applied.end()) << C.Name << " applied " << It->second;
    } else {
        ASSERT_NE(It, Applied.end()) << C.Name;
        EXPECT_EQ(It->second, C.Want) << C.Name;
    }
}

// A line gives its last word before the separator as the key, and "=" or a single space separates.
// Numbers stop at the first character that does not fit, so "-12x" gives -12 and "x5" gives 0. An
// empty value does not reach the setter, and reading ends at the first section header.
INSTANTIATE_TEST_SUITE_P(Ini, IniParseTest, ::testing::Values(
    TParseCase{"SpacesAroundEquals", "TestInt = 42\r\n", "TestInt", "42"},
    TParseCase{"NoSpaces", "TestInt=42", "TestInt", "42"},
    TParseCase{"KeyInAnyCase", "tESTint = 42", "TestInt", "42"},
    TParseCase{"SingleSpaceSeparator", "TestInt 42\r\n", "TestInt", "42"},
    TParseCase{"BlankLinesAndIndent", "\r\n\r\n \t TestInt = 42\r\n", "TestInt", "42"},
    TParseCase{"LastWordBeforeSeparatorIsTheKey", "set TestInt = 42", "TestInt", "42"},
    TParseCase{"CrLfEndsTheValueTrailingSpacesDropped", "TestText = two words  \r\nTestInt = 1", "TestText", "two words"},
    TParseCase{"BareLfKeepsTheLastCharacter", "TestText = abc\nTestInt = 1\n", "TestText", "abc"},
    TParseCase{"LastLineWithoutLineEnd", "TestInt = 1\r\nTestText = end", "TestText", "end"},
    TParseCase{"NegativeIntegerStopsAtJunk", "TestInt = -12x", "TestInt", "-12"},
    TParseCase{"IntegerWithoutDigitsIsZero", "TestInt = x5", "TestInt", "0"},
    TParseCase{"IntegerBeyondRangeSaturates", "TestInt = 99999999999", "TestInt", "2147483647"},
    TParseCase{"FloatStopsAtJunk", "TestFloat = 1.5x", "TestFloat", "1.5"},
    TParseCase{"NegativeFloat", "TestFloat = -0.25", "TestFloat", "-0.25"},
    TParseCase{"BoolWordAnyCase", "TestBool = YES", "TestBool", "1"},
    TParseCase{"BoolFalseWord", "TestBool = False", "TestBool", "0"},
    TParseCase{"EmptyValueIsNotApplied", "TestInt = \r\nTestBool = 1", "TestInt", nullptr},
    TParseCase{"UnknownKeysAreSkipped", "Unknown = 5\r\nTestInt = 7", "TestInt", "7"},
    TParseCase{"LaterLineWins", "TestInt = 1\r\nTestInt = 2\r\n", "TestInt", "2"},
    TParseCase{"SectionHeaderEndsTheSettings", "TestInt = 7\r\n[Other]\r\nTestInt = 9\r\n", "TestInt", "7"},
    TParseCase{"NothingAfterASectionHeader", "[Other]\r\nTestBool = 1", "TestBool", nullptr},
    TParseCase{"MalformedLineIsSkippedNotFatal", "TestInt = 7\r\nGarbage\r\nTestBool = yes\r\n", "TestBool", "1"}),
    [](const ::testing::TestParamInfo<TParseCase>& I) { return std::string(I.param.Name); });

TEST(IniBoolTest, AcceptsOneTrueAndYesOnly) {
    // A leading 1 is enough, so "10" is true. The words must match whole, in any case, so "truex"
    // is false.
    const struct { const char* Text; bool Want; } Cases[] = {
        {"1", true}, {"10", true}, {"true", true}, {"TRUE", true}, {"Yes", true},
        {"0", false}, {"false", false}, {"no", false}, {"on", false}, {"2", false}, {"truex", false}, {"", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(ParseIniBool(C.Text), C.Want) << '"' << C.Text << '"';
}

TEST_F(IniTest, MalformedLineIsLoggedWithItsNumber) {
    ApplyIniText("TestInt = 7\r\nGarbage\r\nTestText = after\r\n", "Game.ini");
    EXPECT_EQ(Applied["TestText"], "after");
    EXPECT_TRUE(LoggedContains("8|Settings|Game.ini line 2 ")) << ::testing::PrintToString(CaughtEntries());
}

// Bad input a player may hand the reader: each case is read whole, logs what it must, keeps the log
// short, and still applies the good line at its end.
struct TBadIniCase {
    const char* Name;
    std::string Text;            // followed by "\r\nTestInt = 7"
    const char* MustLog;         // a part of some logged entry
    // Guards against a log that grows with the input: 100000 bad lines may cause 11 entries at
    // most.
    size_t MaxLogged;            // entries at most
    size_t MaxEntryLength;       // characters per entry at most
};

TEST_F(IniTest, BadInputIsReadWholeWithShortLogLines) {
    std::string ManyBare;
    // The first ten lines are logged one by one and the rest in a single closing entry: 100000 -
    // 10 = 99990, so 11 entries in all.
    for (int I = 0; I < 100000; ++I) ManyBare += "junk" + std::to_string(I) + "\r\n";
    std::string ManyBareLf;
    for (int I = 0; I < 100000; ++I) ManyBareLf += "x\n";
    // 1 << 20 is the 1048576 that the log entry names. With 200 characters allowed per entry, the
    // line itself can only be quoted in part.
    const std::string Huge(1 << 20, 'k');
    const TBadIniCase Cases[] = {
        {"OneBareLine", "Garbage", "Game.ini line 1 has no \"=\" and is ignored: \"Garbage\".", 1, 200},
        {"ManyBareLines", ManyBare, "Game.ini: 99990 more lines without \"=\" were ignored.", 11, 200},
        {"ManyBareLinesCountedRight", ManyBareLf, "Game.ini line 10 has no", 11, 200},
        {"HugeBareLine", Huge, "(1048576 characters)", 1, 200},
        {"HugeKeyDef", "KeyDef = " + Huge, "KeyDef \"kkkk", 1, 200},
        {"BinaryBytes", std::string("\x01\x02\xFF\xFE\0\x7F", 6), "line 1 has no", 1, 200},
        {"LoneCarriageReturns", "\r\r\r", "", 0, 200},
        {"EqualsOnly", "=\r\n==\r\n = ", "", 0, 200},
    };
    for (const TBadIniCase& C : Cases) {
        // Both stores are emptied for each row, so that no row passes on what the one before it
        // left behind.
        ClearCaught();
        Applied.clear();
        ApplyIniText(C.Text + "\r\nTestInt = 7", "Game.ini");
        // If the setter did not run, operator[] gives an empty text and the comparison fails.
        EXPECT_EQ(Applied["TestInt"], "7") << C.Name << ": the line after the bad input is read";
        // Only a text that is given gets searched for. Rows that must stay silent are held to zero
        // entries by MaxLogged.
        if (*C.MustLog) {
            EXPECT_TRUE(LoggedContains(C.MustLog)) << C.Name << ": " << ::testing::PrintToString(CaughtEntries()).substr(0, 2000);
        }
        EXPECT_LE(Caught.size(), C.MaxLogged) << C.Name;
        for (const TCaught& M : Caught) EXPECT_LE(M.Entry().size(), C.MaxEntryLength) << C.Name;
    }
}

// -- Engine keys ------------------------------------------------------------------------------------

struct TClampCase {
    const char* Line;
    // Lambdas without captures convert to this plain pointer. Each reads one field of the shared
    // state and widens it, so flags, integers and scaled floats fit in one table.
    int64_t (*Read)();
    int64_t Want;
};

TEST_F(IniTest, EngineKeysStoreClampedValues) {
    // Frame limits match whole milliseconds per frame: 1000 / 60 = 16 and 1000 / 16 = 62, and
    // likewise 144 gives 6 and then 166. Values below 10 turn the limit off. Keys that affect two
    // fields, such as ShadingQuality, have a row for each field.
    const TClampCase Cases[] = {
        {"FPSLimit = 5", [] { return int64_t(MainState().FPSLimit); }, 0},
        {"FPSLimit = 9", [] { return int64_t(MainState().FPSLimit); }, 0},
        {"FPSLimit = 10", [] { return int64_t(MainState().FPSLimit); }, 10},
        {"FPSLimit = 30", [] { return int64_t(MainState().FPSLimit); }, 30},
        {"FPSLimit = 60", [] { return int64_t(MainState().FPSLimit); }, 62},
        {"FPSLimit = 144", [] { return int64_t(MainState().FPSLimit); }, 166},
        {"FPSLimit = 1000", [] { return int64_t(MainState().FPSLimit); }, 1000},
        {"FPSLimit = 5000", [] { return int64_t(MainState().FPSLimit); }, 1000},   // no division by a zero period
        {"ShadingQuality = 2", [] { return int64_t(IniState().ShadingQuality); }, 3},
        {"ShadingQuality = 2", [] { return int64_t(IniState().DefaultTexParams); }, 0x73},
        {"ShadingQuality = 4", [] { return int64_t(IniState().DefaultTexParams); }, 0xF3},
        {"ShadingQuality = 6", [] { return int64_t(IniState().DefaultTexParams); }, 0xF0},
        {"Supersample = 7", [] { return int64_t(IniState().Supersample); }, 4},
        {"Supersample = 3", [] { return int64_t(IniState().Supersample); }, 3},
        {"ShadowDetail = 1", [] { return int64_t(IniState().ShadowDetail); }, 3},
        {"ShadowQuality = 1", [] { return int64_t(IniState().ShadowQuality); }, 1},
        {"TextureQuality = 0", [] { return int64_t(IniState().TextureQuality); }, 2},
        {"TextureDetail = 1", [] { return int64_t(IniState().TextureDetail); }, 2},
        {"HardwarePCF = 257", [] { return int64_t(IniState().HardwarePCF); }, 1},
        {"DynamicVBO = 0", [] { return int64_t(IniState().DynamicVBOUsage); }, 0},
        {"DynamicVBO = 1", [] { return int64_t(IniState().DynamicVBOUsage); }, 0x88E4},
        {"Fullscreen = 0", [] { return int64_t(IniState().FullscreenSetting); }, 0},
        {"fullscreen false", [] { return int64_t(IniState().FullscreenSetting); }, 0},
        {"Fullscreen = TRUE", [] { return int64_t(IniState().FullscreenSetting); }, 1},
        {"VerticalSync = yes", [] { return int64_t(MainState().VSyncEnabled); }, 1},
        {"StereoMode = 2", [] { return int64_t(MainState().StereoMode); }, 2},
        {"Touchscreen = 1", [] { return int64_t(IniState().DragThreshold); }, 7},
        {"Touchscreen = 0", [] { return int64_t(IniState().DragThreshold); }, 1},   // false leaves the threshold
        {"ScreenWidth = 1280", [] { return int64_t(IniState().ScreenModeWidth); }, 1280},
        {"ScreenWidth = 1280", [] { return int64_t(MainState().ScreenWidth); }, 640},   // not the drawing size
        {"PerfIndex = 2.5", [] { return int64_t(IniState().PerfIndex * 100); }, 250},
    };
    for (const TClampCase& C : Cases) {
        // The rows run one after another on the same state. "Touchscreen = 1" leaves 7 here, and
        // the next row could not show that 0 changes nothing without this reset.
        IniState().DragThreshold = 1;
        // A known width, so that the second ScreenWidth row can show that the key leaves the
        // drawing size alone.
        MainState().ScreenWidth = 640;
        ApplyIniText(C.Line, "Game.ini");
        EXPECT_EQ(C.Read(), C.Want) << C.Line;
    }
    // MainState() outlives the test, so a frame limit or stereo mode set by the table is taken
    // back.
    MainState().FPSLimit = 0;
    MainState().VSyncEnabled = false;
    MainState().StereoMode = 0;
    MainState().ScreenWidth = 0;
}

TEST_F(IniTest, MissingFileIsCreatedEmptyAndChangesNothing) {
    // An unusual value, which would show if reading a missing file put a default in its place.
    IniState().WindowWidth = 1234;
    // False means there was no file to read, even though an empty one exists afterwards.
    EXPECT_FALSE(ReadIniFile(Path()));
    EXPECT_TRUE(fs::is_regular_file(Path()));
    EXPECT_EQ(fs::file_size(Path()), 0u);
    EXPECT_EQ(IniState().WindowWidth, 1234);

    // The second line uses lower case and a space as separator, so the file path is tested with
    // the looser form as well.
    WriteFileText(Path(), "WindowWidth = 800\r\nwindowheight 600\r\n");
    EXPECT_TRUE(ReadIniFile(Path()));
    EXPECT_EQ(IniState().WindowWidth, 800);
    EXPECT_EQ(IniState().WindowHeight, 600);
    // Puts a fixed size back into the shared state, so that 800 by 600 does not carry over into
    // other tests.
    IniState().WindowWidth = 1920;
    IniState().WindowHeight = 1200;
}

// -- Writing one line ---------------------------------------------------------------------------------

struct TWriteCase {
    const char* Name;
    // The whole text of the file, as is After, so a change to any other line shows up too.
    const char* Before;
    const char* Key;
    const char* Value;
    const char* After;
};

// Needs no registry, log or folder, because ReplaceIniLine() takes a text and returns the new one.
class IniWriteTest : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(IniWriteTest, RewritesOnlyTheKeysOwnLine) {
    const TWriteCase& C = GetParam();
    EXPECT_EQ(ReplaceIniLine(C.Before, C.Key, C.Value), C.After) << C.Name;
}

// A line belongs to a key when its first word is that whole key in any case, so a mention inside a
// KeyDef line does not count. The line found is written anew as "Key = Value": indentation and old
// spelling go, its line end stays. An added line gets a line end in front if the text before it
// lacks one, and none behind it at the end of the text.
INSTANTIATE_TEST_SUITE_P(Ini, IniWriteTest, ::testing::Values(
    TWriteCase{"ReplacesInPlace", "A = 1\r\nFullscreen = 1\r\nB = 2", "Fullscreen", "0", "A = 1\r\nFullscreen = 0\r\nB = 2"},
    TWriteCase{"AppendsWhenMissing", "A = 1", "Fullscreen", "0", "A = 1\r\nFullscreen = 0"},
    TWriteCase{"AppendsAfterAFinalLineEnd", "A = 1\r\n", "Fullscreen", "0", "A = 1\r\nFullscreen = 0"},
    TWriteCase{"EmptyFileGetsOneLine", "", "Fullscreen", "0", "Fullscreen = 0"},
    TWriteCase{"KeyDefMentioningTheKeyIsUntouched", "KeyDef = alt+f: Fullscreen 1\r\nFullscreen = 1\r\n", "Fullscreen", "0",
               "KeyDef = alt+f: Fullscreen 1\r\nFullscreen = 0\r\n"},
    TWriteCase{"OnlyAMentionMeansAppend", "KeyDef = alt+f: Fullscreen 1", "Fullscreen", "0",
               "KeyDef = alt+f: Fullscreen 1\r\nFullscreen = 0"},
    TWriteCase{"LongerKeyContainingTheShorter", "ShowFPSCounter = 1\r\nShowFPS = 1", "ShowFPS", "0",
               "ShowFPSCounter = 1\r\nShowFPS = 0"},
    TWriteCase{"ShorterKeyInsideTheLonger", "ShowFPS = 1\r\nShowFPSCounter = 1", "ShowFPSCounter", "0",
               "ShowFPS = 1\r\nShowFPSCounter = 0"},
    TWriteCase{"OtherCaseReplacedNotDuplicated", "fullscreen=1\r\n", "Fullscreen", "0", "Fullscreen = 0\r\n"},
    TWriteCase{"IndentedAndSpaceSeparated", "  Fullscreen 1\r\nB = 2", "Fullscreen", "0", "Fullscreen = 0\r\nB = 2"},
    TWriteCase{"BareLfLinesKeepTheirEnds", "A = 1\nFullscreen = 1\nB = 2\n", "Fullscreen", "0", "A = 1\nFullscreen = 0\nB = 2\n"},
    TWriteCase{"OnlyTheFirstOfRepeatedKeys", "KeyDef = a\r\nKeyDef = b", "KeyDef", "x", "KeyDef = x\r\nKeyDef = b"},
    TWriteCase{"LongerValueThanBefore", "A = 1\r\nPerfIndex = 1\r\nB = 2", "PerfIndex", "2.75",
               "A = 1\r\nPerfIndex = 2.75\r\nB = 2"},
    // The reader stops at the first section: a key the settings lack goes just above it, and a
    // line in a section is never taken for the key.
    TWriteCase{"SectionAtTheTop", "[Kelmora]\nFullscreen = 0\n", "FirstRun", "0", "FirstRun = 0\n[Kelmora]\nFullscreen = 0\n"},
    TWriteCase{"KeyOnlyInASection", "A = 1\r\n[Other]\r\nFirstRun = 1\r\n", "FirstRun", "0",
               "A = 1\r\nFirstRun = 0\r\n[Other]\r\nFirstRun = 1\r\n"},
    TWriteCase{"KeyBeforeTheSection", "FirstRun = 1\n[Other]\nFirstRun = 1\n", "FirstRun", "0",
               "FirstRun = 0\n[Other]\nFirstRun = 1\n"},
    TWriteCase{"IndentedSection", "A = 1\n  [Other]\nB = 2\n", "FirstRun", "0", "A = 1\nFirstRun = 0\n  [Other]\nB = 2\n"},
    // An appended line takes the line end the file's lines use.
    TWriteCase{"LfFileAppendsLf", "A = 1\nB = 2", "FirstRun", "0", "A = 1\nB = 2\nFirstRun = 0"},
    TWriteCase{"LfFileAfterAFinalLineEnd", "A = 1\n", "FirstRun", "0", "A = 1\nFirstRun = 0"}),
    [](const ::testing::TestParamInfo<TWriteCase>& I) { return std::string(I.param.Name); });

TEST_F(IniTest, WhatTheWriterWritesTheReaderReadsAndTheLineEndsStay) {
    // Files as users write them: with sections, LF or CR LF line ends. Three keys written one
    // after another (as the first run writes "FirstRun" and the presets) are read back, and every
    // line keeps the file's line end.
    const struct {
        const char* Name;
        std::string Text;
    } Files[] = {
        {"SectionFirstLf", "[Kelmora]\nWindowWidth = 640\n"},
        {"SectionLaterCrLf", "WindowHeight = 480\r\n\r\n[Kelmora]\r\nWindowWidth = 640\r\n"},
        {"NoFinalLineEndLf", "WindowHeight = 480\nShowFPS = 0"},
        {"Empty", ""},
    };
    for (const auto& F : Files) {
        SCOPED_TRACE(F.Name);
        std::string Text = F.Text;
        // Each call works on the result of the one before, so the second and third keys meet a
        // text that already holds an added line.
        for (const char* Key : {"FirstRun", "ShowFPS", "TestInt"}) Text = ReplaceIniLine(Text, Key, "1");
        // True only for files with LF and no CR LF. The empty file has no line end to copy, and
        // its added lines are expected to use CR LF.
        const bool Lf = F.Text.find("\r\n") == std::string::npos && F.Text.find('\n') != std::string::npos;
        EXPECT_EQ(Text.find('\r') == std::string::npos, Lf) << Text;
        // Starts at false so that only the line just written can make it true. In
        // "NoFinalLineEndLf" that line replaces an existing "ShowFPS = 0".
        IniState().ShowFPS = false;
        Applied.clear();
        ApplyIniText(Text, "Test.ini");
        EXPECT_TRUE(IniState().ShowFPS) << Text;
        EXPECT_EQ(Applied["TestInt"], "1") << Text;
        // Written again, nothing changes: the keys are found where they were put.
        std::string Again = Text;
        for (const char* Key : {"FirstRun", "ShowFPS", "TestInt"}) Again = ReplaceIniLine(Again, Key, "1");
        EXPECT_EQ(Again, Text);
    }
    // The flag lives in shared state and is switched off again for later tests.
    IniState().ShowFPS = false;
}

TEST_F(IniTest, WriteIniSettingReplacesTheFileWholeOrNotAtAll) {
    const std::string Before = "KeyDef = ctrl+f: Fullscreen 1\r\nFullscreen = 1\r\n";
    // The KeyDef line mentions the key before its real line, so a plain text search would change
    // the wrong place.
    WriteFileText(Path(), Before);
    EXPECT_TRUE(WriteIniSetting(Path(), "Fullscreen", "0"));
    EXPECT_EQ(ReadFileText(Path()), "KeyDef = ctrl+f: Fullscreen 1\r\nFullscreen = 0\r\n");
    EXPECT_TRUE(WriteIniSetting(Path(), "FirstRun", "0"));
    EXPECT_EQ(ReadFileText(Path()), "KeyDef = ctrl+f: Fullscreen 1\r\nFullscreen = 0\r\nFirstRun = 0");

    // A value that would start a new line, or a key the reader could not find again, writes nothing.
    const std::string Kept = ReadFileText(Path());
    // Written as it is, this value would add a second setting to the file.
    EXPECT_FALSE(WriteIniSetting(Path(), "Fullscreen", "0\r\nStereoMode = 2"));
    // The reader takes the last word before the separator as the key and would look for "screen".
    EXPECT_FALSE(WriteIniSetting(Path(), "Full screen", "0"));
    EXPECT_FALSE(WriteIniSetting(Path(), "", "0"));
    EXPECT_EQ(ReadFileText(Path()), Kept);

    // Nothing is created when there is no file, and no temporary file is left behind.
    EXPECT_FALSE(WriteIniSetting(Path("Other.ini"), "Fullscreen", "0"));
    EXPECT_FALSE(fs::exists(Path("Other.ini")));
    // Counts everything in the test's own folder, where Game.ini must be the only entry.
    int Files = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator(Dir)) ++Files;
    EXPECT_EQ(Files, 1);
}

// -- Key definitions ---------------------------------------------------------------------------------

struct TKeyDefCase {
    // The text behind "KeyDef = " in the file; ParseKeyDef() gets it without the key.
    const char* Value;
    uint32_t Modifier;   // 0: the line is ignored
    // Stored in upper case, whichever case the file uses.
    char Key;
    std::vector<std::string> Cmds;
};

TEST_F(IniTest, KeyDefValuesGiveModifierKeyAndCommands) {
    // Commands are split at ";" and lose the spaces around them, while spaces inside stay: "Beta
    // two" is one command with an argument. Without a known modifier, a "+" and a ":", nothing is
    // added.
    const TKeyDefCase Cases[] = {
        {"ctrl+s: SaveCamera; ShowFPS 1", KeyModCtrl, 'S', {"SaveCamera", "ShowFPS 1"}},
        {"  SHIFT + q :   Alpha ;  Beta two  ", KeyModShift, 'Q', {"Alpha", "Beta two"}},
        {"Alt+1:Cmd", KeyModAlt, '1', {"Cmd"}},
        {"meta+s: Cmd", 0, 0, {}},
        {"ctrl s: Cmd", 0, 0, {}},
        {"ctrl+s Cmd", 0, 0, {}},
        {"ctrl+s: C", 0, 0, {}},   // fewer than two characters of commands
        {"ctrl+", 0, 0, {}},
    };
    for (const TKeyDefCase& C : Cases) {
        // ParseKeyDef() adds to the list, so the row before has to be cleared for the size checks
        // below.
        ClearKeyDefs();
        ClearCaught();
        ParseKeyDef(C.Value);
        // A refused value must leave both lists empty and say so in the log.
        if (C.Modifier == 0) {
            EXPECT_TRUE(KeyDefs().empty()) << C.Value;
            EXPECT_TRUE(KeyDefShortcuts().empty()) << C.Value;
            EXPECT_TRUE(LoggedContains("ignored")) << C.Value;
            continue;
        }
        // ASSERT stops here, because the next check reads element 0.
        ASSERT_EQ(KeyDefs().size(), 1u) << C.Value;
        EXPECT_EQ(KeyDefs()[0].Cmd, C.Cmds) << C.Value;
        ASSERT_EQ(KeyDefShortcuts().size(), 1u) << C.Value;
        EXPECT_EQ(KeyDefShortcuts()[0].Modifier, C.Modifier) << C.Value;
        EXPECT_EQ(KeyDefShortcuts()[0].Key, C.Key) << C.Value;
    }
}

TEST_F(IniTest, SeventhKeyDefIsKeptWithoutShortcutAndRereadingDoesNotStack) {
    std::string Text;
    // Gives ctrl+a with Cmd0 up to ctrl+g with Cmd6, one definition more than there are shortcuts.
    for (int I = 0; I < 7; ++I) Text += "KeyDef = ctrl+" + std::string(1, char('a' + I)) + ": Cmd" + std::to_string(I) + "\r\n";
    Text += "KeyDef = meta+z: Ignored\r\n";
    // Reading the same text twice must replace the definitions; adding them would make 14 in the
    // second pass.
    for (int Pass = 0; Pass < 2; ++Pass) {
        ApplyIniText(Text, "Game.ini");
        ASSERT_EQ(KeyDefs().size(), 7u) << "pass " << Pass;
        // The seventh row exists like the others and only lacks a shortcut. The refused "meta+z"
        // line takes up no row.
        EXPECT_EQ(KeyDefs()[6].Cmd, std::vector<std::string>{"Cmd6"});
        ASSERT_EQ(KeyDefShortcuts().size(), 6u);
        for (int32_t Row = 0; Row < 6; ++Row) {
            // Row is the index into KeyDefs() that the shortcut runs, so both lists must stay in
            // step.
            EXPECT_EQ(KeyDefShortcuts()[size_t(Row)].Row, Row);
            EXPECT_EQ(KeyDefShortcuts()[size_t(Row)].Key, char('A' + Row));
        }
    }
}

// -- Running key definitions ------------------------------------------------------------------------

std::vector<std::string> Trace;
// Each frame the key definitions draw shows in the trace.
struct TTraceHost : TProgramHost {
    // Its place among the recorded commands shows when a frame was drawn.
    void PreFrame() override { Trace.push_back("frame"); }
};

class KeyDefRunTest : public IniTest {
protected:
    // The base registers the keys first. The flags are then set so that frames may be drawn
    // between commands without a frame limit or vertical sync.
    void SetUp() override {
        IniTest::SetUp();
        Trace.clear();
        GL = TGLProcs{};
        MainState().FPSLimit = 0;
        MainState().VSyncEnabled = false;
        MainState().GLRunning = true;
        // With this off, commands run without any frame, as NoFrameBeforeTheGameHasStarted shows.
        MainState().NestedFramesEnabled = true;
        QuitRequested = false;
        KeyDefCommandDone.Add(DrawKeyDefFrame, HookOrder::KeyDefFrame);   // as the core's module joins it
        // Runs once at the start of each definition, which is why the traces begin with "task".
        SelectCommandTaskProc = [] { Trace.push_back("task"); };
        RegisterScriptFunc("Say", [](const std::string& Args) { Trace.push_back("Say:" + Args); });
        // Tries to start row 0 from inside a running definition and records whether that was
        // allowed.
        RegisterScriptFunc("Again", [](const std::string&) {
            Trace.push_back(RunKeyDef(0) ? "nested ran" : "nested refused");
        });
    }
    void TearDown() override {
        // The hook outlives the fixture; left in place, it would still be there when the next
        // SetUp() adds it again.
        KeyDefCommandDone.Remove(DrawKeyDefFrame);
        SelectCommandTaskProc = nullptr;
        MainState().GLRunning = false;
        MainState().NestedFramesEnabled = false;
        MainState().UpdateFlags = 0;
        IniTest::TearDown();
    }
    TTraceHost TraceHost;
    // Refers to TraceHost, so it is declared after it and destroyed before it. Members exist
    // before SetUp() runs, so the host is already installed by then.
    TScopedHost Installed{TraceHost};
};

TEST_F(KeyDefRunTest, ShortcutRunsEachCommandThenAFrame) {
    ApplyIniText("KeyDef = ctrl+s: Say one; say two words; Unknown x\r\n", "Game.ini");
    ASSERT_EQ(KeyDefShortcuts().size(), 1u);
    // Goes through the shortcut's own procedure, as a key press would, and not through
    // RunKeyDef().
    KeyDefShortcuts()[0].Proc();
    // "Unknown x" matches no function and records nothing, yet its frame is still drawn: three
    // commands, three frames.
    EXPECT_EQ(Trace, (std::vector<std::string>{"task", "Say:one", "frame", "Say:two words", "frame", "frame"}));
    // One definition exists, so 1 is just past the end. Rows out of range return false.
    EXPECT_FALSE(RunKeyDef(1));
    EXPECT_FALSE(RunKeyDef(-1));
}

TEST_F(KeyDefRunTest, NoFrameBeforeTheGameHasStarted) {
    MainState().NestedFramesEnabled = false;
    ApplyIniText("KeyDef = alt+k: Say a; Say b", "Game.ini");
    EXPECT_TRUE(RunKeyDef(0));
    // The same order as with frames, so the commands do not depend on one being drawn between
    // them.
    EXPECT_EQ(Trace, (std::vector<std::string>{"task", "Say:a", "Say:b"}));
}

TEST_F(KeyDefRunTest, AKeyDefCannotStartAnotherWhileRunning) {
    ApplyIniText("KeyDef = ctrl+r: Again; Say done\r\n", "Game.ini");
    EXPECT_TRUE(RunKeyDef(0));
    // The inner call returns false, and the outer definition goes on with its second command.
    EXPECT_EQ(Trace, (std::vector<std::string>{"task", "nested refused", "frame", "Say:done", "frame"}));
    EXPECT_TRUE(LoggedContains("another one is running"));
    Trace.clear();
    EXPECT_TRUE(RunKeyDef(0));   // the guard is released afterwards
    // The same five entries as in the first run: the task, two commands and two frames.
    EXPECT_EQ(Trace.size(), 5u);
}

TEST_F(KeyDefRunTest, ACommandRereadingTheFileDoesNotCutTheRowShort) {
    // Replaces the list of definitions while row 0 of it is still running.
    RegisterScriptFunc("Reread", [](const std::string&) { ApplyIniText("KeyDef = ctrl+x: Say other", "Game.ini"); });
    ApplyIniText("KeyDef = ctrl+r: Reread; Say still here\r\n", "Game.ini");
    EXPECT_TRUE(RunKeyDef(0));
    // "Reread" records nothing itself, so "frame" follows "task" directly. The second command
    // comes from the old row, so the run must not depend on the list it was started from.
    EXPECT_EQ(Trace, (std::vector<std::string>{"task", "frame", "Say:still here", "frame"}));
    // The new definition is in place all the same and would be used by the next run.
    EXPECT_EQ(KeyDefs()[0].Cmd, std::vector<std::string>{"Say other"});
}

}  // namespace
