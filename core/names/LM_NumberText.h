// Numbers to text and text to numbers: decimal and hex digits, padded integers and fixed-point
// floats written the way the engine's files and messages expect, and the plain readers of ini and
// script values. No state; may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string IntToAnsi(int32_t V);
std::string IntToAnsi2(int32_t V);   // at least two digits: "07"
std::string IntToAnsi3(int32_t V);   // at least three digits: "007"
// Writes the tens digit then the ones digit of V (0..99) to Buf[0..1]; returns the tens value.
int32_t IntToDigitPair(int32_t V, char* Buf);
// Writes 8 upper-case hex digits, most significant first, to Buf[0..7]; no terminator.
void DWordToHex8(uint32_t V, char* Buf);
// Upper-case hex digits of |V| left-padded with "0" to MinDigits, "-" in front of negatives; 0 gives "0".
std::string Int64ToHex(int64_t V, int32_t MinDigits);
// Fixed-point text with Decimals digits after the point (Decimals <= 0: the integer rounded half to
// even). The last digit is rounded half to even and carries into the digits before it. Without
// KeepZeros trailing zeros are dropped but one stays after the point ("2.0"). A zero integer part
// keeps the sign ("-0.0"). Infinities and NaN give "Inf", "-Inf" and "NaN".
std::string FloatToAnsi(float X, int32_t Decimals, bool KeepZeros);

int32_t TwoDigitsToInt(const char* P);     // two decimal digits, unchecked
int32_t ThreeDigitsToInt(const char* P);   // three decimal digits, unchecked
// At most N hex digits (either case), stopping at the first other character or a terminator.
int32_t HexToInt(const char* P, int32_t N);
// An optional "-", then decimal digits up to the first other character; wraps on overflow; "" gives 0.
int64_t AnsiToInt64(std::string_view S);
// An optional "-", digits, and when a "." follows that is not the last character, fraction digits.
// No exponent, no "+", no leading blanks; parsing stops at the first other character. Ini floats.
float AnsiToFloat(std::string_view S);
