/*
 * Searches, compares and re-cases byte texts without any locale, so bytes outside ASCII letters
 * pass through unchanged. Both text comparisons share one template and differ only in the fold
 * applied to each byte. Searches over a counted buffer report absence as -1, while the delimiter
 * search counts from 1 and reports it as 0.
 */
#include "core/names/LM_TextSearch.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

bool IsLatinLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
char ToUpper(char C) { return (C >= 'a' && C <= 'z') ? char(C - ('a' - 'A')) : C; }
char ToLower(char C) { return (C >= 'A' && C <= 'Z') ? char(C + ('a' - 'A')) : C; }

int32_t ClampToInt32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

}  // namespace

int32_t FindChar(uint8_t C, const void* Buf, int32_t Len) {
    // A negative length would turn into a huge size_t in the memchr call.
    if (Len <= 0) return -1;
    const void* Hit = std::memchr(Buf, C, size_t(Len));
    return Hit ? int32_t(static_cast<const uint8_t*>(Hit) - static_cast<const uint8_t*>(Buf)) : -1;
}

int32_t FindByte(uint8_t C, const void* Buf, int32_t Len) { return FindChar(C, Buf, Len); }

int32_t FindCharRev(const void* Buf, uint8_t C, int32_t Len) {
    const auto* B = static_cast<const uint8_t*>(Buf);
    for (int32_t I = Len - 1; I >= 0; --I)
        if (B[I] == C) return I;
    return -1;
}

const char* ScanChar(const char* S, uint8_t C) {
    if (!S) return nullptr;
    for (;; ++S) {
        // Tested before the terminator check, so that searching for zero returns the end of the
        // text instead of nullptr.
        if (uint8_t(*S) == C) return S;
        if (*S == '\0') return nullptr;
    }
}

int32_t PCharLen(const char* S) { return S ? int32_t(std::strlen(S)) : 0; }

// Scans backwards, so the first hit is the last delimiter: "a/b/c" with "/" gives 4.
int32_t LastDelimiterPos(std::string_view Delimiters, std::string_view S) {
    for (size_t I = S.size(); I-- > 0;)
        if (S[I] != '\0' && Delimiters.find(S[I]) != std::string_view::npos) return int32_t(I + 1);
    return 0;
}

namespace {
template <typename TFold>
int32_t CompareFolded(std::string_view A, std::string_view B, TFold Fold) {
    const size_t N = std::min(A.size(), B.size());
    for (size_t I = 0; I < N; ++I) {
        const int D = int(uint8_t(Fold(A[I]))) - int(uint8_t(Fold(B[I])));
        if (D != 0) return D;
    }
    // With the shared part equal, the shorter text sorts first: "ab" against "abc" gives -1.
    return ClampToInt32(int64_t(A.size()) - int64_t(B.size()));
}
}  // namespace

int32_t CompareAnsi(std::string_view A, std::string_view B) {
    return CompareFolded(A, B, [](char C) { return C; });
}

// Folding upwards puts "_" (95) after every letter, since "Z" is 90.
int32_t CompareAnsiNoCase(std::string_view A, std::string_view B) { return CompareFolded(A, B, ToUpper); }

bool SameMem(const void* A, const void* B, size_t N) { return N == 0 || std::memcmp(A, B, N) == 0; }

// -- Case -------------------------------------------------------------------------------------

std::string CapitaliseBuf(const char* Src, int32_t N) {
    std::string R;
    if (!Src) return R;
    bool WordStart = true;
    for (int32_t I = 0; I < N && Src[I] != '\0'; ++I) {
        const char C = Src[I];
        R += WordStart ? ToUpper(C) : C;
        // Set from the character just copied, for the next one. Letters inside a word keep their
        // case: "old_mILL" becomes "Old_MILL".
        WordStart = C == ' ' || C == '_';
    }
    return R;
}

void TitleCaseStr(std::string& S) {
    bool InWord = false;
    for (char& C : S) {
        // Digits and punctuation also end a run, so "a1b" becomes "A1B".
        if (!IsLatinLetter(C)) {
            InWord = false;
            continue;
        }
        C = InWord ? ToLower(C) : ToUpper(C);
        InWord = true;
    }
}
