/*
 * Checks small text, path, memory and bit helpers against fixed expected values, plus one property
 * check over random floats. Most tests feed literals, often as a table of rows, straight into a
 * helper and compare the result. The unique-name conversion is different: its table of long names
 * outlives each test, and numbers are handed out per prefix in order of first arrival. A new test
 * on it therefore needs a prefix of its own, or the expected numbers shift.
 */
#include "core/maths/LM_Bits.h"
#include "core/names/LM_LongNames.h"
#include "core/names/LM_NumberText.h"
#include "core/names/LM_PathParts.h"
#include "core/names/LM_TextSearch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes all 16 bytes, zeros included, because a full name has no terminator to stop at. A shorter
// name would come back with the bytes after it attached, so those are read through CStrToPChar
// instead.
std::string NameText(const CStr& N) { return std::string(N.data(), 16); }

// -- Names ------------------------------------------------------------------------------------

TEST(UniqueNameTest, ShortNamesAreCopiedAndLongOnesNumberedPerPrefix) {
    CStr N;
    StrToUniqueCStr("sixteen_chars_ok", N);
    EXPECT_EQ(NameText(N), "sixteen_chars_ok");
    StrToUniqueCStr("short", N);
    EXPECT_EQ(CStrToPChar(N), "short");
    EXPECT_EQ(CStrLength(N), 5);

    // Prefixes unique to this test: the table lives for the whole program.
    StrToUniqueCStr("uniqtest_pfx_first_long_name", N);
    // The first 13 characters stay and the last three become ~01, which fills the 16 exactly.
    // Converting the same string again later must find its stored number instead of drawing the
    // next.
    EXPECT_EQ(NameText(N), "uniqtest_pfx_~01");
    StrToUniqueCStr("uniqtest_pfx_second_long_name", N);
    EXPECT_EQ(NameText(N), "uniqtest_pfx_~02");
    StrToUniqueCStr("uniqtest_pfx_first_long_name", N);
    EXPECT_EQ(NameText(N), "uniqtest_pfx_~01");
    StrToUniqueCStr("uniqtest_pfx_second_long_name", N);
    EXPECT_EQ(NameText(N), "uniqtest_pfx_~02");
    StrToUniqueCStr("uniqtest_pfx_firs", N);   // 17 characters: a prefix of the first, yet distinct
    EXPECT_EQ(NameText(N), "uniqtest_pfx_~03");
}

TEST(UniqueNameTest, CounterCarriesIntoTheTensDigit) {
    CStr N;
    for (int I = 1; I <= 12; ++I) StrToUniqueCStr("carrytest_pfx_long_" + std::to_string(I), N);
    EXPECT_EQ(NameText(N), "carrytest_pfx~12");
    StrToUniqueCStr("carrytest_pfx_long_10", N);
    EXPECT_EQ(NameText(N), "carrytest_pfx~10");
}

TEST(UniqueNameTest, ThreadsConvertingAtOnceGetOneNamePerString) {
    // Eight threads each convert the same eight long names; every name must come out the same
    // everywhere and all eight must differ.
    constexpr int Threads = 8, Names = 8;
    // Each thread writes only its own row, so the results need no lock, and they are read only
    // after every thread has joined.
    std::array<std::array<CStr, Names>, Threads> Got{};
    std::vector<std::thread> Pool;
    for (int T = 0; T < Threads; ++T)
        Pool.emplace_back([T, &Got] {
            // Starting at offset T makes the threads reach different names first: thread 3 at I =
            // 6 converts name (6 + 3) % 8 = 1. Which number a name draws depends on scheduling, so
            // only sameness and difference are checked, never a fixed text.
            for (int I = 0; I < Names; ++I) StrToUniqueCStr("threadtest_pf_long_" + std::to_string((I + T) % Names), Got[T][(I + T) % Names]);
        });
    for (auto& Th : Pool) Th.join();
    for (int I = 0; I < Names; ++I) {
        for (int T = 1; T < Threads; ++T) EXPECT_EQ(Got[T][I], Got[0][I]) << "name " << I;
        for (int J = 0; J < I; ++J) EXPECT_NE(Got[0][I], Got[0][J]);
    }
}

TEST(CutNameTest, LongNamesEndInTheEllipsisByte) {
    CStr N;
    StrToCStrCut("abcdefghijklmnopqrst", N);
    EXPECT_EQ(NameText(N), std::string("abcdefghijklmno") + char(133));
    StrToCStrCut("abcdefghijklmnop", N);
    EXPECT_EQ(NameText(N), "abcdefghijklmnop");
    StrToCStrCut("ab", N);
    EXPECT_EQ(CStrToPChar(N), "ab");
    EXPECT_EQ(N[2], 0);
}

// -- Numbers to text --------------------------------------------------------------------------

TEST(NumberTextTest, IntegersPadAndSign) {
    EXPECT_EQ(IntToAnsi(0), "0");
    EXPECT_EQ(IntToAnsi(-42), "-42");
    EXPECT_EQ(IntToAnsi(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntToAnsi2(0), "00");
    EXPECT_EQ(IntToAnsi2(7), "07");
    EXPECT_EQ(IntToAnsi2(123), "123");
    EXPECT_EQ(IntToAnsi3(0), "000");
    EXPECT_EQ(IntToAnsi3(42), "042");
    EXPECT_EQ(IntToAnsi3(1234), "1234");
    char Pair[2];
    // Two characters are written without a terminator, hence the explicit length of 2 below. The
    // return value is what remains in front of the last digit: 0 for 9, and 9 for 97.
    EXPECT_EQ(IntToDigitPair(9, Pair), 0);
    EXPECT_EQ(std::string(Pair, 2), "09");
    EXPECT_EQ(IntToDigitPair(97, Pair), 9);
    EXPECT_EQ(std::string(Pair, 2), "97");
}

TEST(NumberTextTest, HexDigits) {
    char Buf[9] = "########";
    DWordToHex8(0x0A1B2C3Du, Buf);
    EXPECT_EQ(std::string(Buf), "0A1B2C3D");   // exactly 8 written, the guard byte untouched
    DWordToHex8(0xFFFFFFFFu, Buf);
    EXPECT_EQ(std::string(Buf), "FFFFFFFF");
    // The width pads the digits and leaves the sign out of the count: 255 is FF, padded to 00FF,
    // then the minus. Zero stays a single digit despite the width of 4, and a width too small cuts
    // nothing.
    EXPECT_EQ(Int64ToHex(-255, 4), "-00FF");
    EXPECT_EQ(Int64ToHex(0, 4), "0");
    EXPECT_EQ(Int64ToHex(0xABC, 2), "ABC");
    EXPECT_EQ(Int64ToHex(INT64_MIN, 1), "-8000000000000000");
}

TEST(FloatToAnsiTest, BuildsRoundedDigitsWithCarry) {
    struct TCase {
        const char* Name;
        float X;
        int Decimals;
        bool KeepZeros;
        const char* Want;
    };
    // 0.25 and 0.75 are exact in binary, so they are true ties and go to the even digit: 0.2 and
    // 0.8. A result that rounds to zero keeps its minus when decimals are printed (-0.04 gives
    // -0.0) but loses it without them (-0.4 gives 0). Negative decimals act as none.
    const TCase Cases[] = {
        {"Truncates", 3.14159f, 2, true, "3.14"},
        {"CarryIntoInteger", 0.999f, 2, true, "1.00"},
        {"NegativeZeroInteger", -0.04f, 1, true, "-0.0"},
        {"NegativeCarry", -2.97f, 1, true, "-3.0"},
        {"NegativeCarryFromZero", -0.96f, 1, true, "-1.0"},
        {"CarryIntoFractionDigit", 1.2996f, 3, true, "1.300"},
        {"CarryIntoFractionDropsZeros", 1.2996f, 3, false, "1.3"},
        {"ZerosDroppedButOneKept", 2.0f, 3, false, "2.0"},
        {"ZerosKept", 2.0f, 3, true, "2.000"},
        {"InnerZeroKept", 2.05f, 2, false, "2.05"},
        {"LastDigitHalfToEven", 0.25f, 1, true, "0.2"},
        {"LastDigitHalfToEvenUp", 0.75f, 1, true, "0.8"},
        {"NoDecimalsHalfToEven", 12.5f, 0, true, "12"},
        {"NoDecimalsHalfToEvenUp", 13.5f, 0, true, "14"},
        {"NoDecimalsNegativeSmall", -0.4f, 0, true, "0"},
        {"NegativeDecimals", -7.6f, -2, true, "-8"},
        {"Large", 16777216.0f, 1, true, "16777216.0"},
        {"BeyondInt64", 1e20f, 1, true, "100000002004087734272.0"},
        {"NaN", std::nanf(""), 2, true, "NaN"},
        {"NegativeInfinity", -INFINITY, 2, true, "-Inf"},
    };
    for (const TCase& C : Cases) EXPECT_EQ(FloatToAnsi(C.X, C.Decimals, C.KeepZeros), C.Want) << C.Name;
}

TEST(FloatToAnsiTest, AgreesWithTheRoundedValueOverRandomInputs) {
    // Property: reading the text back is within one unit of the last place of X (a carry may round
    // 0.x5 either way, but never by more than one unit).
    std::mt19937 Rng(1234);
    std::uniform_real_distribution<float> Dist(-1000.0f, 1000.0f);
    for (int I = 0; I < 2000; ++I) {
        const float X = Dist(Rng);
        const int Decimals = 1 + I % 4;
        const std::string Text = FloatToAnsi(X, Decimals, true);
        ASSERT_EQ(Text.size() - Text.find('.') - 1, size_t(Decimals)) << Text;
        EXPECT_NEAR(std::stod(Text), double(X), std::pow(10.0, -Decimals)) << X << " -> " << Text;
        // Compared by sign bit and not by the printed value, since a small negative input still
        // prints a minus, as in -0.0.
        EXPECT_EQ(Text[0] == '-', std::signbit(X)) << Text;
    }
}

// -- Text to numbers --------------------------------------------------------------------------

TEST(TextNumberTest, DigitsAndHex) {
    EXPECT_EQ(TwoDigitsToInt("07x"), 7);
    EXPECT_EQ(ThreeDigitsToInt("4096"), 409);
    // Reading ends at the first character that is no hex digit or at the given length, whichever
    // comes first. Eight F digits fill all 32 bits and so read as -1.
    EXPECT_EQ(HexToInt("fF1g", 8), 0xFF1);
    EXPECT_EQ(HexToInt("12345678", 3), 0x123);
    EXPECT_EQ(HexToInt("FFFFFFFF", 8), -1);
    EXPECT_EQ(HexToInt("", 4), 0);
}

TEST(TextNumberTest, AnsiToInt64ReadsSignAndDigitsAndWraps) {
    EXPECT_EQ(AnsiToInt64(""), 0);
    EXPECT_EQ(AnsiToInt64("-"), 0);
    EXPECT_EQ(AnsiToInt64("123abc"), 123);
    EXPECT_EQ(AnsiToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(AnsiToInt64("9223372036854775808"), INT64_MIN);   // one past the top wraps
    EXPECT_EQ(AnsiToInt64("18446744073709551617"), 1);
    EXPECT_EQ(AnsiToInt64("+5"), 0);
    EXPECT_EQ(AnsiToInt64(" 5"), 0);
}

TEST(TextNumberTest, AnsiToFloatReadsPlainDecimalsOnly) {
    struct TCase {
        const char* Text;
        float Want;
    };
    // An exponent is not read, so 1e5 gives 1, and a second point ends the number. A leading plus
    // or blank yields 0 because nothing before it was read.
    const TCase Cases[] = {
        {"-1.5x", -1.5f}, {"7.", 7.0f},     {"0.1", 0.1f},   {"-.25", -0.25f}, {"3.75.2", 3.75f},
        {"1e5", 1.0f},    {"+2", 0.0f},     {" 2", 0.0f},    {"", 0.0f},       {"12.x", 12.0f},
        {"100", 100.0f},  {"2.5000001", 2.5000001f},
    };
    for (const TCase& C : Cases) EXPECT_EQ(AnsiToFloat(C.Text), C.Want) << C.Text;
    EXPECT_EQ(AnsiToFloat(std::string(50, '9')), INFINITY);
    EXPECT_EQ(AnsiToFloat("0." + std::string(60, '0') + "1"), 0.0f);
}

// -- Search and comparison --------------------------------------------------------------------

TEST(SearchTest, FindsFirstAndLastWithinLength) {
    const char Buf[] = "a/b/c/";
    EXPECT_EQ(FindChar('/', Buf, 6), 1);
    EXPECT_EQ(FindByte('c', Buf, 6), 4);
    EXPECT_EQ(FindChar('c', Buf, 4), -1);
    EXPECT_EQ(FindCharRev(Buf, '/', 6), 5);
    EXPECT_EQ(FindCharRev(Buf, '/', 5), 3);   // Buf[5] is past Len and must not be seen
    EXPECT_EQ(FindCharRev(Buf, 'a', 6), 0);
    EXPECT_EQ(FindCharRev(Buf, 'z', 6), -1);
    EXPECT_EQ(FindChar('a', Buf, 0), -1);
    EXPECT_EQ(ScanChar(Buf, 'b'), Buf + 2);
    EXPECT_EQ(ScanChar(Buf, 0), Buf + 6);
    EXPECT_EQ(ScanChar(Buf, 'z'), nullptr);
    EXPECT_EQ(PCharLen(nullptr), 0);
    EXPECT_EQ(PCharLen(Buf), 6);
    // Positions here count from 1, which leaves 0 free to mean not found: the point is the ninth
    // character.
    EXPECT_EQ(LastDelimiterPos(".\\", "dir\\file.ext"), 9);
    EXPECT_EQ(LastDelimiterPos(".", "noext"), 0);
    // The zero byte at position 4 is listed as a delimiter yet not matched, so the point at 2
    // wins.
    EXPECT_EQ(LastDelimiterPos(std::string_view("\0.", 2), std::string_view("a.b\0c", 5)), 2);
}

TEST(CompareTest, ByteDifferencesThenLengths) {
    EXPECT_EQ(CompareAnsi("abc", "abc"), 0);
    EXPECT_EQ(CompareAnsi("abd", "abc"), 1);
    EXPECT_EQ(CompareAnsi("ab", "abcd"), -2);
    EXPECT_GT(CompareAnsi("\x90", "a"), 0);   // unsigned bytes
    EXPECT_EQ(CompareAnsiNoCase("KeyDef", "KEYDEF"), 0);
    EXPECT_LT(CompareAnsiNoCase("ab", "abc"), 0);
    EXPECT_GT(CompareAnsiNoCase("_", "A"), 0);   // folded to upper case, '_' sorts after letters
    const char A[] = "same\x80", B[] = "same\x81";
    EXPECT_TRUE(SameMem(A, B, 4));
    EXPECT_FALSE(SameMem(A, B, 5));
    EXPECT_TRUE(SameMem(nullptr, nullptr, 0));
}

// -- Case -------------------------------------------------------------------------------------

TEST(CaseTest, TitleCaseAndCapitalise) {
    struct TCase {
        const char* In;
        const char* Want;
    };
    // Digits, the underscore, the apostrophe and the non-ASCII Ä all start a new word, so the B
    // after Ä stays upper case.
    const TCase Titles[] = {
        {"hELLO wORLD_x", "Hello World_X"}, {"", ""}, {"a1b", "A1B"}, {"ÄBC", "ÄBc"}, {"mcDONALD's", "Mcdonald'S"},
    };
    for (const TCase& C : Titles) {
        std::string S = C.In;
        TitleCaseStr(S);
        EXPECT_EQ(S, C.Want) << C.In;
    }
    // Unlike the title case above, letters inside a word are left alone, so dOOM becomes DOOM. The
    // length is only an upper limit: a zero byte ends the text earlier, here and in the ab case
    // below.
    EXPECT_EQ(CapitaliseBuf("iron sword_of dOOM", 100), "Iron Sword_Of DOOM");
    EXPECT_EQ(CapitaliseBuf("abc def", 5), "Abc D");
    EXPECT_EQ(CapitaliseBuf("ab\0cd", 5), "Ab");
    EXPECT_EQ(CapitaliseBuf("x-ray  gun", 10), "X-ray  Gun");
}

// -- File names and paths ---------------------------------------------------------------------

TEST(PathTest, NamePathAndExtensionWithEitherSeparator) {
    struct TCase {
        const char* Path;
        const char* Name;
        const char* Folder;
        const char* WithLmi;   // ReplaceFileExt(Path, ".lmi")
    };
    // Whichever separator comes last splits the path, and only a point after it starts an
    // extension; with none, the new one is appended. Folder plus Name rebuilds Path in every row
    // but C:game.ini, where the drive prefix appears in both.
    const TCase Cases[] = {
        {"file.txt", "file.txt", "", "file.lmi"},
        {"\\file.txt", "file.txt", "\\", "\\file.lmi"},
        {"data\\tex\\stone.png", "stone.png", "data\\tex\\", "data\\tex\\stone.lmi"},
        {"data/tex/stone.png", "stone.png", "data/tex/", "data/tex/stone.lmi"},
        {"data\\mixed/stone.png", "stone.png", "data\\mixed/", "data\\mixed/stone.lmi"},
        {"data.v2\\readme", "readme", "data.v2\\", "data.v2\\readme.lmi"},
        {"data.v2/readme", "readme", "data.v2/", "data.v2/readme.lmi"},
        {"pack.old/a.b.c", "a.b.c", "pack.old/", "pack.old/a.b.lmi"},
        {"folder/", "", "folder/", "folder/.lmi"},
        {"C:game.ini", "C:game.ini", "C:", "C:game.lmi"},
        {"C:\\x\\y.z", "y.z", "C:\\x\\", "C:\\x\\y.lmi"},
        {"notes:v1", "notes:v1", "", "notes:v1.lmi"},   // a colon in a POSIX name is no separator
        {"", "", "", ".lmi"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Path);
        EXPECT_EQ(ExtractFileNamePart(C.Path), C.Name);
        EXPECT_EQ(ExtractFilePathPart(C.Path), C.Folder);
        EXPECT_EQ(ReplaceFileExt(C.Path, ".lmi"), C.WithLmi);
    }
}

// -- Memory and bits --------------------------------------------------------------------------

TEST(MemoryTest, FillAndMoveWholeWordsOnly) {
    uint32_t Words[6] = {1, 2, 3, 4, 5, 6};
    // The count is in words, not bytes: three words from index 1 reach index 3, and both
    // neighbours must keep their values.
    FillDWords(0xDEADBEEFu, Words + 1, 3);
    EXPECT_EQ(Words[0], 1u);
    EXPECT_EQ(Words[3], 0xDEADBEEFu);
    EXPECT_EQ(Words[4], 5u);
    uint32_t Copy[6] = {};
    MoveDWords(Words, Copy, 5);
    EXPECT_EQ(std::memcmp(Words, Copy, 5 * 4), 0);
    EXPECT_EQ(Copy[5], 0u);
}

TEST(MemoryTest, IntLog2CountsHalvings) {
    // Halving 1023 nine times leaves 1. Zero gives 0 like 1 does, and so do values with the top
    // bit set, so a result of 0 does not identify the input.
    const std::pair<uint32_t, int32_t> Cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {0x7FFFFFFFu, 30}, {0x80000000u, 0}, {0xFFFFFFFFu, 0},
    };
    for (auto [V, Want] : Cases) EXPECT_EQ(IntLog2(V), Want) << V;
}

}  // namespace
