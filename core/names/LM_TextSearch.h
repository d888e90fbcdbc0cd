// Searching, comparing and re-casing single-byte texts. Letters mean the ASCII letters A..Z and
// a..z only. No state; may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
