#include "core/names/LM_Names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

CStr Bytes(std::initializer_list<int> List) {
    CStr N{};
    int I = 0;
    for (int B : List) N[I++] = char(B);
    return N;
}

// -- CStr copy and length ---------------------------------------------------------------------

TEST(CStrTest, SixteenCharactersFillEveryByteWithoutTerminator) {
    const CStr N = StrToCStr("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(CStrLength(N), 16);
    EXPECT_EQ(std::string(N.data(), 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(CStrToPChar(N), "ABCDEFGHIJKLMNOP");   // no read past byte 16
}

TEST(CStrTest, LongerTextKeepsFirstSixteenAndShortTextIsZeroPadded) {
    EXPECT_EQ(CStrToPChar(StrToCStr("ABCDEFGHIJKLMNOPQRS")), "ABCDEFGHIJKLMNOP");
    CStr N;
    N.fill('x');   // stale bytes must not survive
    StrToCStr("abc", N);
    EXPECT_EQ(N, Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(CStrLength(N), 3);
    EXPECT_EQ(CStrToPChar(CStr{}), "");
}

TEST(CStrTest, AppendCopiesWhatFitsAndSaysWhetherAllFitted) {
    CStr N = StrToCStr("wall");
    EXPECT_TRUE(AppendToCStr(N, "_stone"));
    EXPECT_EQ(CStrToPChar(N), "wall_stone");
    EXPECT_FALSE(AppendToCStr(N, "_mossy_old"));
    EXPECT_EQ(CStrToPChar(N), "wall_stone_mossy");
    EXPECT_FALSE(AppendToCStr(N, "x"));   // already full
    EXPECT_EQ(CStrLength(N), 16);
    EXPECT_TRUE(AppendToCStr(N, ""));
}

TEST(CStrTest, CopyAtZeroFillsAfterShortCopyAndStopsAtByteSixteen) {
    CStr D = StrToCStr("0123456789ABCDEF");
    CopyCStrAt(D, StrToCStr("xy"), 4);
    EXPECT_EQ(D, Bytes({'0', '1', '2', '3', 'x', 'y'}));

    D = StrToCStr("0123456789ABCDEF");
    CopyCStrAt(D, StrToCStr("uvwxyz"), 12);   // reaches byte 16: cut, nothing zero-filled
    EXPECT_EQ(std::string(D.data(), 16), "0123456789ABuvwx");

    CopyCStrAt(D, StrToCStr("q"), 16);   // at the end: nothing to write
    EXPECT_EQ(std::string(D.data(), 16), "0123456789ABuvwx");
    CopyCStrAt(D, StrToCStr("q"), -1);   // out of range: unchanged
    EXPECT_EQ(std::string(D.data(), 16), "0123456789ABuvwx");

    D = StrToCStr("abcdef");
    CopyCStrAt(D, D, 2);   // the same name as source and destination
    EXPECT_EQ(CStrToPChar(D), "ababcdef");
}

TEST(CStrTest, LowerCaseStopsAtZeroWhileLowerCase16FoldsEveryByte) {
    CStr Src = StrToCStr("MiXed");
    Src[6] = 'Q';   // junk after the terminator
    CStr Dest;
    Dest.fill('z');
    LowerCaseCStr(Dest, Src);
    EXPECT_EQ(Dest, Bytes({'m', 'i', 'x', 'e', 'd'}));
    LowerCaseCStr16(Dest, Src);
    EXPECT_EQ(Dest, Bytes({'m', 'i', 'x', 'e', 'd', 0, 'q'}));
    // Only A-Z fold: the 1252 upper-case letters above 0x80 stay as they are.
    LowerCaseCStr(Dest, Bytes({0xC0, 'Z', '@', '['}));
    EXPECT_EQ(Dest, Bytes({0xC0, 'z', '@', '['}));
    EXPECT_EQ(PCharLength(nullptr), 0);
    EXPECT_EQ(PCharLength("four"), 4);
}

// -- CStr comparison --------------------------------------------------------------------------

struct TCompareCase {
    const char* Name;
    CStr A, B;
    int Bytewise, Words, NoCase;   // expected signs: -1, 0, +1
};

int Sign(int V) { return (V > 0) - (V < 0); }

TEST(CStrCompareTest, EachOrderHasItsOwnSign) {
    const TCompareCase Cases[] = {
        {"Equal", StrToCStr("stone"), StrToCStr("stone"), 0, 0, 0},
        {"PrefixIsSmaller", StrToCStr("ston"), StrToCStr("stone"), -1, -1, -1},
        {"CaseOnly", StrToCStr("Stone"), StrToCStr("stone"), -1, -1, 0},
        // Bytes of 0x80 and more count as large, not negative.
        {"HighByteIsLargeBytewise", Bytes({0x80}), Bytes({0x7F}), 1, 1, 1},
        // In the top byte of a word 0x80 makes the word negative, so the word order flips.
        {"HighTopByteIsNegativeWord", Bytes({0, 0, 0, 0x80}), Bytes({0, 0, 0, 0x7F}), 1, -1, 1},
        // Words are little-endian: byte 3 outweighs byte 0.
        {"LittleEndianWords", Bytes({'b', 'a', 'a', 'a'}), Bytes({'a', 'a', 'a', 'b'}), 1, -1, 1},
        // The word difference 0x7FFFFFFF - (-1) overflows 32 bits; the sign must still be right.
        {"WordDifferenceOverflow", Bytes({0xFF, 0xFF, 0xFF, 0x7F}), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1, 1, -1},
        {"LastByteDiffers", StrToCStr("ABCDEFGHIJKLMNOP"), StrToCStr("ABCDEFGHIJKLMNOQ"), -1, -1, -1},
        // Folding goes to upper case, so '_' (0x5F) sorts after letters without case.
        {"UnderscoreAfterFoldedLetter", StrToCStr("_"), StrToCStr("a"), -1, -1, 1},
    };
    for (const TCompareCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Sign(CompareCStr(C.A, C.B)), C.Bytewise);
        EXPECT_EQ(Sign(CompareCStr(C.B, C.A)), -C.Bytewise);
        EXPECT_EQ(Sign(CompareCStrDW(C.A, C.B)), C.Words);
        EXPECT_EQ(Sign(CompareCStrDW(C.B, C.A)), -C.Words);
        EXPECT_EQ(Sign(CompareCStrNoCase(C.A, C.B)), C.NoCase);
        EXPECT_EQ(SameCStr(C.A, C.B), C.Bytewise == 0);
    }
}

TEST(CStrCompareTest, ResultsAreDifferencesOfFirstUnequalElements) {
    EXPECT_EQ(CompareCStr(Bytes({'a', 0xF0}), Bytes({'a', 0x10})), 0xE0);
    EXPECT_EQ(CompareCStrDW(Bytes({0, 0, 0, 0, 5}), Bytes({0, 0, 0, 0, 2})), 3);
    EXPECT_EQ(CompareCStrNoCase(StrToCStr("abc"), StrToCStr("ABE")), 'C' - 'E');
    EXPECT_EQ(CompareTextN("keyDEF", "KEYdeg", 5), 0);
    EXPECT_LT(CompareTextN("keyDEF", "KEYdeg", 6), 0);
}

}  // namespace
