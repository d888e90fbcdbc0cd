/*
 * Builds, edits and orders fixed 16-byte names held in caller-owned arrays. Filling a name zeroes
 * the bytes after its text, and the name comparisons depend on that because they read all 16 bytes
 * instead of stopping at a terminator. Byte order, signed word order and case-folded order can
 * disagree, so a sorted list must be searched with the comparison that sorted it.
 */
#include "core/names/LM_Names.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

char FoldLower(char C) { return (C >= 'A' && C <= 'Z') ? char(C + ('a' - 'A')) : C; }
uint8_t FoldUpper(uint8_t C) { return (C >= 'a' && C <= 'z') ? uint8_t(C - ('a' - 'A')) : C; }

// Assembled byte by byte, so the value is the same on any host. The word's fourth character lands
// in the sign bits: 128 or above there makes it negative.
int32_t LoadWordLE(const CStr& Name, int Word) {
    const auto* P = reinterpret_cast<const uint8_t*>(Name.data()) + 4 * Word;
    return int32_t(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24);
}

}  // namespace

// -- Names ------------------------------------------------------------------------------------

void StrToCStr(std::string_view Text, CStr& Name) {
    // Cleared first because leftover bytes would make two names with equal text compare as
    // different.
    Name.fill(0);
    std::copy_n(Text.data(), std::min<size_t>(Text.size(), CStrSize), Name.data());
}

CStr StrToCStr(std::string_view Text) {
    CStr Name;
    StrToCStr(Text, Name);
    return Name;
}

int CStrLength(const CStr& Name) {
    const auto* End = std::find(Name.begin(), Name.end(), '\0');
    return int(End - Name.begin());
}

bool AppendToCStr(CStr& Name, std::string_view Text) {
    const size_t Len = size_t(CStrLength(Name));
    // With 14 characters present and "abc" to add, Fit is 2 and the result is false. Bytes after
    // the added text are left as they were.
    const size_t Fit = std::min(Text.size(), CStrSize - Len);
    std::copy_n(Text.data(), Fit, Name.data() + Len);
    return Fit == Text.size();
}

void CopyCStrAt(CStr& Dest, const CStr& Src, int Start) {
    if (Start < 0 || Start > CStrSize) return;
    const CStr Copy = Src;   // Dest and Src may be the same name
    const int Len = std::min(CStrLength(Copy), CStrSize - Start);
    std::copy_n(Copy.data(), Len, Dest.data() + Start);
    std::fill(Dest.begin() + Start + Len, Dest.end(), '\0');
}

std::string CStrToPChar(const CStr& Name) { return std::string(Name.data(), size_t(CStrLength(Name))); }

int PCharLength(const char* P) { return P ? int(std::strlen(P)) : 0; }

void LowerCaseCStr(CStr& Dest, const CStr& Src) {
    const CStr Copy = Src;   // Dest and Src may be the same name
    Dest.fill(0);
    const int Len = CStrLength(Copy);
    for (int I = 0; I < Len; ++I) Dest[I] = FoldLower(Copy[I]);
}

void LowerCaseCStr16(CStr& Dest, const CStr& Src) {
    for (int I = 0; I < CStrSize; ++I) Dest[I] = FoldLower(Src[I]);
}

// -- Name comparison --------------------------------------------------------------------------

bool SameCStr(const CStr& A, const CStr& B) { return A == B; }

int CompareCStr(const CStr& A, const CStr& B) {
    for (int I = 0; I < CStrSize; ++I) {
        const int D = int(uint8_t(A[I])) - int(uint8_t(B[I]));
        if (D != 0) return D;
    }
    return 0;
}

// The last character of each word weighs most: "ba" (0x6162) sorts before "ab" (0x6261), the
// reverse of CompareCStr.
int CompareCStrDW(const CStr& A, const CStr& B) {
    for (int W = 0; W < CStrSize / 4; ++W) {
        // Wider than the words: a wrapped 32-bit difference would flip the sign and break sorting.
        const int64_t D = int64_t(LoadWordLE(A, W)) - int64_t(LoadWordLE(B, W));
        if (D != 0) return int(std::clamp<int64_t>(D, INT_MIN, INT_MAX));
    }
    return 0;
}

int CompareCStrNoCase(const CStr& A, const CStr& B) { return CompareTextN(A.data(), B.data(), CStrSize); }

// Zero bytes do not end the loop, so differences after a terminator count too.
int CompareTextN(const char* A, const char* B, int N) {
    for (int I = 0; I < N; ++I) {
        const int D = int(FoldUpper(uint8_t(A[I]))) - int(FoldUpper(uint8_t(B[I])));
        if (D != 0) return D;
    }
    return 0;
}
