#include "core/names/LM_NumberText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int HexValue(char C) {
    if (IsDigit(C)) return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Text of an integral double without a fractional part (beyond the int64 range too).
std::string IntegralToText(double I) {
    char Buf[400];
    std::snprintf(Buf, sizeof Buf, "%.0f", I);
    return Buf;
}

}  // namespace

std::string IntToAnsi(int32_t V) { return std::to_string(V); }

namespace {
std::string IntToAnsiPadded(int32_t V, size_t MinDigits) {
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
    for (int I = 7; I >= 0; --I, V >>= 4) Buf[I] = HexDigits[V & 15];
}

std::string Int64ToHex(int64_t V, int32_t MinDigits) {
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
        return R == 0.0 ? "0" : IntegralToText(R);
    }
    std::string Frac = ".";
    double I = std::trunc(double(X));
    if (AppendFractionDigits(X, Decimals, Frac)) I += X >= 0 ? 1.0 : -1.0;
    if (!KeepZeros) {
        size_t End = Frac.size();
        while (End > 2 && Frac[End - 1] == '0') --End;
        Frac.resize(End);
    }
    const std::string IntPart = I != 0.0 ? IntegralToText(I) : (std::signbit(X) ? "-0" : "0");
    return IntPart + Frac;
}

int32_t TwoDigitsToInt(const char* P) { return (P[0] - '0') * 10 + (P[1] - '0'); }

int32_t ThreeDigitsToInt(const char* P) { return (P[0] - '0') * 100 + (P[1] - '0') * 10 + (P[2] - '0'); }

int32_t HexToInt(const char* P, int32_t N) {
    uint32_t V = 0;
    for (int32_t I = 0; I < N; ++I) {
        const int D = HexValue(P[I]);
        if (D < 0) break;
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
    return int64_t(Neg ? 0 - V : V);
}

float AnsiToFloat(std::string_view S) {
    size_t P = 0;
    const bool Neg = !S.empty() && S[0] == '-';
    if (Neg) P = 1;
    const size_t IntStart = P;
    while (P < S.size() && IsDigit(S[P])) ++P;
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
    if (Err == std::errc::result_out_of_range) {
        // Too large when a non-zero digit stands before the point, else too small.
        const bool Large = Text.find_first_not_of('0') < Text.find('.');
        V = Large ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return Neg ? -V : V;
}
