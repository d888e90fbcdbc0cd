// Small routines on single-byte strings that the whole engine shares: turning long names into
// 16-byte `CStr` names, numbers to and from text, searching, comparing and re-casing, file-name and
// path parts, and word fills. Letters mean the ASCII letters A..Z and a..z only.
// Owns the long-name table behind StrToUniqueCStr (guarded by its own mutex). Every routine may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/program/LM_MessageSink.h"
#include "core/names/LM_Names.h"

// -- Names ------------------------------------------------------------------------------------

// Up to 16 characters: copied and zero-padded. Longer: the first 13 characters, "~" and a two-digit
// counter that tells apart long names sharing those 13 characters ("01", "02", ... in the order they
// were first converted). The same long name always gets the same result while the program runs.
void StrToUniqueCStr(std::string_view S, CStr& N);
// Up to 16 characters: copied and zero-padded. Longer: the first 15 and the ellipsis byte 133.
void StrToCStrCut(std::string_view S, CStr& N);

// -- Numbers to text --------------------------------------------------------------------------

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

// -- Text to numbers --------------------------------------------------------------------------

int32_t TwoDigitsToInt(const char* P);     // two decimal digits, unchecked
int32_t ThreeDigitsToInt(const char* P);   // three decimal digits, unchecked
// At most N hex digits (either case), stopping at the first other character or a terminator.
int32_t HexToInt(const char* P, int32_t N);
// An optional "-", then decimal digits up to the first other character; wraps on overflow; "" gives 0.
int64_t AnsiToInt64(std::string_view S);
// An optional "-", digits, and when a "." follows that is not the last character, fraction digits.
// No exponent, no "+", no leading blanks; parsing stops at the first other character. Ini floats.
float AnsiToFloat(std::string_view S);

// -- Search and comparison --------------------------------------------------------------------

// 0-based index of the first C in Buf[0..Len-1], -1 when absent. FindByte is the same operation.
int32_t FindChar(uint8_t C, const void* Buf, int32_t Len);
int32_t FindByte(uint8_t C, const void* Buf, int32_t Len);
// 0-based index of the last C in Buf[0..Len-1], -1 when absent.
int32_t FindCharRev(const void* Buf, uint8_t C, int32_t Len);
// First C in a zero-terminated text, the terminator included (C = 0 finds the end); nullptr when absent.
const char* ScanChar(const char* S, uint8_t C);
// Bytes before the terminating zero; 0 for nullptr.
int32_t PCharLen(const char* S);
// 1-based position of the last character of S found in Delimiters (zero bytes never match); 0 if none.
int32_t LastDelimiterPos(std::string_view Delimiters, std::string_view S);
// 0 when equal; the difference of the first differing bytes (unsigned); else length(A) - length(B).
int32_t CompareAnsi(std::string_view A, std::string_view B);
// As CompareAnsi with a..z read as A..Z (ini keys, script commands, key-definition modifiers).
int32_t CompareAnsiNoCase(std::string_view A, std::string_view B);
bool SameMem(const void* A, const void* B, size_t N);

// -- Case -------------------------------------------------------------------------------------

// At most N characters of Src, stopping at a zero byte, with a lower-case letter that starts a word
// (at the start, or after a blank or an underscore) upper-cased.
std::string CapitaliseBuf(const char* Src, int32_t N);
// In each run of letters the first is upper-cased and the rest lower-cased: "hELLO wORLD_x" gives
// "Hello World_X".
void TitleCaseStr(std::string& S);

// -- File names and paths ---------------------------------------------------------------------
// Both "/" and "\" separate folders. A ":" counts only as the drive prefix of a path ("C:name").

// The text after the last separator; the whole path when there is none.
std::string ExtractFileNamePart(std::string_view Path);
// The text up to and including the last separator (or drive colon); empty when there is none.
std::string ExtractFilePathPart(std::string_view Path);
// Path with the extension of its file name replaced by Ext (which carries its own dot), or Ext
// appended when the file name has no dot. Dots in folder names are never touched.
std::string ReplaceFileExt(std::string_view Path, std::string_view Ext);

// -- Memory and bits --------------------------------------------------------------------------

void FillDWords(uint32_t V, void* Dest, int32_t Count);
// Copies Count 32-bit words; the areas must not overlap.
void MoveDWords(const void* Src, void* Dest, int32_t Count);
// Halvings until V is at most 1: floor(log2 V) for V in 2..2^31-1; 0 for 0, 1 and V >= 2^31.
int32_t IntLog2(uint32_t V);
