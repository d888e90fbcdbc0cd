/*
 * Converts, compares and cuts single-byte text, for the most part in free functions that keep no
 * state between calls. StrToUniqueCStr is the exception: it searches and extends a table of long
 * names under a mutex. File-local helpers carry the shared rules: LastSeparator decides where a
 * path splits, CompareFolded does the work of both text comparisons, and AppendFractionDigits
 * hands its carry back to FloatToAnsi. HexToInt, AnsiToInt64 and AnsiToFloat return what they read
 * before the first unusable character, so a caller gets no error signal.
 */
#include "core/names/LM_Utils.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Plain range tests depend on no locale and accept negative char values, which the cctype
// functions do not.
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
char ToUpper(char C) { return (C >= 'a' && C <= 'z') ? char(C - ('a' - 'A')) : C; }
char ToLower(char C) { return (C >= 'A' && C <= 'Z') ? char(C + ('a' - 'A')) : C; }

// The -1 also covers the zero byte, which is what stops HexToInt at a terminator.
int HexValue(char C) {
    if (IsDigit(C)) return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

int32_t ClampToInt32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }

// -- Long-name table --
// Entries are only ever appended, so a long name keeps its short name for the life of the program.
struct TCStrConv {
    CStr Name;
    std::string Str;
};
std::mutex CStrConvMtx;                  // guards CStrConvTable and nothing else
std::vector<TCStrConv> CStrConvTable;

// Raises the two-digit counter in bytes 14 and 15 by one. Past 99 the tens byte runs on into the
// characters after "9"; the names stay distinct, only less readable.
void RaiseNameCounter(CStr& N) {
    // "09" becomes "10": the ones digit wraps to 0 and the tens byte goes up.
    if (N[15] == '9') {
        N[15] = '0';
        ++N[14];
    } else {
        ++N[15];
    }
}

// A ":" separates only as a drive prefix ("C:"): on POSIX it is an ordinary file-name character.
bool IsDriveColon(std::string_view Path, size_t I) { return I == 1 && Path[I] == ':' && IsLetter(Path[0]); }
bool IsSeparator(char C) { return C == '/' || C == '\\'; }

// Index of the last folder separator (and drive colon when WithDrive), or npos.
size_t LastSeparator(std::string_view Path, bool WithDrive) {
    for (size_t I = Path.size(); I-- > 0;)
        if (IsSeparator(Path[I]) || (WithDrive && IsDriveColon(Path, I))) return I;
    return std::string_view::npos;
}

// Text of an integral double without a fractional part (beyond the int64 range too).
std::string IntegralToText(double I) {
    // The largest finite double has 309 digits before the point, so sign, digits and terminator
    // fit.
    char Buf[400];
    std::snprintf(Buf, sizeof Buf, "%.0f", I);
    return Buf;
}

}  // namespace

// -- Names ------------------------------------------------------------------------------------

void StrToUniqueCStr(std::string_view S, CStr& N) {
    // Short names leave before the lock and are not entered in the table.
    if (S.size() <= size_t(CStrSize)) {
        StrToCStr(S, N);
        return;
    }
    N.fill(0);
    std::copy_n(S.data(), 13, N.data());
    N[13] = '~';
    N[14] = '0';
    N[15] = '1';
    // Held from the search to the append; otherwise two threads could both find "~01" free and
    // give it to different long names.
    std::scoped_lock Lock(CStrConvMtx);
    // One pass is enough because names sharing 13 characters were appended in rising counter
    // order. With "~01" and "~02" taken by other texts, N meets the first and becomes "~02", meets
    // the second and leaves as "~03". When the text matches, N already holds its name.
    for (const TCStrConv& E : CStrConvTable) {
        if (!SameCStr(E.Name, N)) continue;
        if (CompareAnsi(E.Str, S) == 0) return;
        RaiseNameCounter(N);
    }
    CStrConvTable.push_back({N, std::string(S)});
}

void StrToCStrCut(std::string_view S, CStr& N) {
    StrToCStr(S, N);
    if (S.size() > size_t(CStrSize)) N[15] = char(133);   // Windows-1252 ellipsis
}

// -- Numbers to text --------------------------------------------------------------------------

std::string IntToAnsi(int32_t V) { return std::to_string(V); }

namespace {
std::string IntToAnsiPadded(int32_t V, size_t MinDigits) {
    // Widened before negating, since the magnitude of INT32_MIN does not fit in 32 bits. The sign
    // is added after padding and is not counted: -7 with MinDigits 2 gives "-07".
    std::string Digits = std::to_string(V < 0 ? -int64_t(V) : int64_t(V));
    if (Digits.size() < MinDigits) Digits.insert(0, MinDigits - Digits.size(), '0');
    return V < 0 ? "-" + Digits : Digits;
}
}  // namespace

std::string IntToAnsi2(int32_t V) { return IntToAnsiPadded(V, 2); }
std::string IntToAnsi3(int32_t V) { return IntToAnsiPadded(V, 3); }

int32_t IntToDigitPair(int32_t V, char* Buf) {
    const int32_t Tens = V / 10;
    Buf[0] = char('0' + Tens);
    Buf[1] = char('0' + V % 10);
    return Tens;
}

void DWordToHex8(uint32_t V, char* Buf) {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    // Filled from the back, lowest four bits first. All eight places are written, so 0x1A gives
    // "0000001A".
    for (int I = 7; I >= 0; --I, V >>= 4) Buf[I] = HexDigits[V & 15];
}

std::string Int64ToHex(int64_t V, int32_t MinDigits) {
    // The digit loop below would produce no digits for zero. Leaving here also skips the padding,
    // whatever MinDigits is.
    if (V == 0) return "0";
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    // Negated as unsigned so the most negative value has a magnitude too.
    uint64_t Mag = V < 0 ? 0 - uint64_t(V) : uint64_t(V);
    std::string Digits;
    for (; Mag != 0; Mag >>= 4) Digits.insert(Digits.begin(), HexDigits[Mag & 15]);
    if (int32_t(Digits.size()) < MinDigits) Digits.insert(0, size_t(MinDigits) - Digits.size(), '0');
    return V < 0 ? "-" + Digits : Digits;
}

namespace {

// Appends Decimals fraction digits of |X| after ".", the last rounded half to even. Returns true
// when that rounding carried past the point, so the integer part must move one away from zero.
bool AppendFractionDigits(double X, int32_t Decimals, std::string& Frac) {
    const double A = std::fabs(X);
    // F carries the next digit before its point. For 0.375 and two decimals it is 3.75, writes 3,
    // becomes 7.5 and rounds to 8: ".38". For 0.125 it ends at 2.5 and rounds to 2: ".12".
    double F = 10.0 * (A - std::trunc(A));
    for (int32_t I = 0; I < Decimals - 1; ++I) {
        const int Digit = std::min(int(F), 9);
        Frac += char('0' + Digit);
        F = 10.0 * (F - Digit);
    }
    const double Last = std::nearbyint(F);
    if (Last < 10.0) {
        Frac += char('0' + int(Last));
        return false;
    }
    // Frac must arrive as "." because index 0 is taken to be the point: P reaching 0 means no
    // digit could take the one. 0.999 with two decimals turns ".9" into ".00" and returns true.
    size_t P = Frac.size() - 1;   // carry: trailing 9s become 0 until a digit can take the one
    while (P > 0 && Frac[P] == '9') Frac[P--] = '0';
    Frac += '0';
    if (P == 0) return true;
    ++Frac[P];
    return false;
}

}  // namespace

std::string FloatToAnsi(float X, int32_t Decimals, bool KeepZeros) {
    if (std::isnan(X)) return "NaN";
    if (std::isinf(X)) return X < 0 ? "-Inf" : "Inf";
    if (Decimals <= 0) {
        const double R = std::nearbyint(double(X));
        // Negative zero equals 0.0 too, so -0.4 gives "0" here and not "-0".
        return R == 0.0 ? "0" : IntegralToText(R);
    }
    std::string Frac = ".";
    double I = std::trunc(double(X));
    // The carry follows the sign of X: -0.96 with one decimal gives "-1.0".
    if (AppendFractionDigits(X, Decimals, Frac)) I += X >= 0 ? 1.0 : -1.0;
    if (!KeepZeros) {
        // Stopping at length 2 keeps the point and one digit: ".500" becomes ".5" and ".00"
        // becomes ".0".
        size_t End = Frac.size();
        while (End > 2 && Frac[End - 1] == '0') --End;
        Frac.resize(End);
    }
    // The integer part of -0.25 is zero, so the sign is taken from X: one decimal gives "-0.2".
    const std::string IntPart = I != 0.0 ? IntegralToText(I) : (std::signbit(X) ? "-0" : "0");
    return IntPart + Frac;
}

// -- Text to numbers --------------------------------------------------------------------------

int32_t TwoDigitsToInt(const char* P) { return (P[0] - '0') * 10 + (P[1] - '0'); }

int32_t ThreeDigitsToInt(const char* P) { return (P[0] - '0') * 100 + (P[1] - '0') * 10 + (P[2] - '0'); }

int32_t HexToInt(const char* P, int32_t N) {
    uint32_t V = 0;
    for (int32_t I = 0; I < N; ++I) {
        const int D = HexValue(P[I]);
        if (D < 0) break;
        // Past eight digits the earliest are shifted out at the top. "FFFFFFFF" comes back as -1.
        V = V << 4 | uint32_t(D);
    }
    return int32_t(V);
}

int64_t AnsiToInt64(std::string_view S) {
    size_t P = 0;
    const bool Neg = !S.empty() && S[0] == '-';
    if (Neg) P = 1;
    uint64_t V = 0;   // unsigned so that overflow wraps instead of being undefined
    for (; P < S.size() && IsDigit(S[P]); ++P) V = V * 10 + uint64_t(S[P] - '0');
    // Negating while unsigned lets "-9223372036854775808" come out exact, although its magnitude
    // does not fit in int64_t.
    return int64_t(Neg ? 0 - V : V);
}

float AnsiToFloat(std::string_view S) {
    size_t P = 0;
    const bool Neg = !S.empty() && S[0] == '-';
    if (Neg) P = 1;
    const size_t IntStart = P;
    while (P < S.size() && IsDigit(S[P])) ++P;
    // The leading zero gives from_chars a digit to read even for "" and ".5", without changing the
    // value of other numbers.
    std::string Text = "0";
    Text += S.substr(IntStart, P - IntStart);
    if (P + 1 < S.size() && S[P] == '.') {
        const size_t FracStart = ++P;
        while (P < S.size() && IsDigit(S[P])) ++P;
        Text += '.';
        Text += S.substr(FracStart, P - FracStart);
    }
    float V = 0.0f;
    const auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    (void)End;
    // from_chars leaves V unchanged on this error, so the result has to be chosen here.
    if (Err == std::errc::result_out_of_range) {
        // Too large when a non-zero digit stands before the point, else too small.
        const bool Large = Text.find_first_not_of('0') < Text.find('.');
        V = Large ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return Neg ? -V : V;
}

// -- Search and comparison --------------------------------------------------------------------

int32_t FindChar(uint8_t C, const void* Buf, int32_t Len) {
    // A negative Len would turn into a huge size_t below.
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
        // Tested before the terminator check, so that C = 0 finds the end.
        if (uint8_t(*S) == C) return S;
        if (*S == '\0') return nullptr;
    }
}

int32_t PCharLen(const char* S) { return S ? int32_t(std::strlen(S)) : 0; }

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
        // Compared as unsigned bytes, so byte 133 sorts after "z" even where char is signed.
        const int D = int(uint8_t(Fold(A[I]))) - int(uint8_t(Fold(B[I])));
        if (D != 0) return D;
    }
    // When one text begins the other, the shorter sorts first: "AB" against "ABCD" gives -2.
    return ClampToInt32(int64_t(A.size()) - int64_t(B.size()));
}
}  // namespace

int32_t CompareAnsi(std::string_view A, std::string_view B) {
    return CompareFolded(A, B, [](char C) { return C; });
}

int32_t CompareAnsiNoCase(std::string_view A, std::string_view B) { return CompareFolded(A, B, ToUpper); }

// An empty range is equal without memcmp, which must not be given null pointers even for zero
// bytes.
bool SameMem(const void* A, const void* B, size_t N) { return N == 0 || std::memcmp(A, B, N) == 0; }

// -- Case -------------------------------------------------------------------------------------

std::string CapitaliseBuf(const char* Src, int32_t N) {
    std::string R;
    if (!Src) return R;
    bool WordStart = true;
    for (int32_t I = 0; I < N && Src[I] != '\0'; ++I) {
        const char C = Src[I];
        // Letters inside a word keep their case, unlike in TitleCaseStr: "hELLO" gives "HELLO".
        R += WordStart ? ToUpper(C) : C;
        WordStart = C == ' ' || C == '_';
    }
    return R;
}

void TitleCaseStr(std::string& S) {
    bool InWord = false;
    for (char& C : S) {
        // A digit ends a word as well: "2nd" becomes "2Nd".
        if (!IsLetter(C)) {
            InWord = false;
            continue;
        }
        C = InWord ? ToLower(C) : ToUpper(C);
        InWord = true;
    }
}

// -- File names and paths ---------------------------------------------------------------------

std::string ExtractFileNamePart(std::string_view Path) {
    const size_t P = LastSeparator(Path, false);
    return std::string(P == std::string_view::npos ? Path : Path.substr(P + 1));
}

std::string ExtractFilePathPart(std::string_view Path) {
    const size_t P = LastSeparator(Path, true);
    return P == std::string_view::npos ? std::string() : std::string(Path.substr(0, P + 1));
}

std::string ReplaceFileExt(std::string_view Path, std::string_view Ext) {
    const size_t Sep = LastSeparator(Path, true);
    const size_t Dot = Path.rfind('.');
    // The last dot counts only after the last separator: with ".x", "a.b/c" becomes "a.b/c.x".
    const bool DotInName = Dot != std::string_view::npos && (Sep == std::string_view::npos || Dot > Sep);
    return std::string(DotInName ? Path.substr(0, Dot) : Path) + std::string(Ext);
}

// -- Memory and bits --------------------------------------------------------------------------

void FillDWords(uint32_t V, void* Dest, int32_t Count) {
    auto* D = static_cast<uint8_t*>(Dest);
    // memcpy lets Dest have any alignment.
    for (int32_t I = 0; I < Count; ++I) std::memcpy(D + 4 * size_t(I), &V, 4);
}

void MoveDWords(const void* Src, void* Dest, int32_t Count) {
    if (Count > 0) std::memcpy(Dest, Src, 4 * size_t(Count));
}

int32_t IntLog2(uint32_t V) {
    if (V >= 0x80000000u) return 0;
    int32_t N = 0;
    // 10 goes to 5, 2 and 1, which gives 3.
    for (; V > 1; V >>= 1) ++N;
    return N;
}
