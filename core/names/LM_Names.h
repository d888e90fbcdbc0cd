// The fixed 16-byte name `CStr` by which textures, materials, sounds, package entries and nodes are
// found, the 4-character tag `DStr`, and their copy, compare and case-folding operations.
// Threads: no state; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// -- Names ------------------------------------------------------------------------------------

// 16 single-byte characters, zero-padded. A 16-character name has no terminator; a shorter one
// ends at its first zero byte. Always handled as all 16 bytes (copied, compared, stored in files).
using CStr = std::array<char, 16>;
// A 4-character tag (chunk ids, file magic).
using DStr = std::array<char, 4>;

inline constexpr int CStrSize = 16;

// Texts of 16 characters or fewer are copied and zero-padded; longer ones keep their first 16.
void StrToCStr(std::string_view Text, CStr& Name);
CStr StrToCStr(std::string_view Text);
// Characters before the first zero byte, at most 16.
int CStrLength(const CStr& Name);
// Appends what fits after the current text; true when all of Text fitted.
bool AppendToCStr(CStr& Name, std::string_view Text);
// Writes the text of Src into Dest from character Start on. Bytes before Start are kept; bytes after
// the copy are zero-filled unless the copy reached byte 16. A Start outside 0..16 changes nothing.
void CopyCStrAt(CStr& Dest, const CStr& Src, int Start);
// The name as an ordinary string (empty for an empty name), for APIs that want a terminated text.
std::string CStrToPChar(const CStr& Name);
// Length of a zero-terminated text; 0 for nullptr.
int PCharLength(const char* P);
// Dest zero-filled, then Src's text up to its first zero copied with A-Z folded to a-z.
void LowerCaseCStr(CStr& Dest, const CStr& Src);
// All 16 bytes copied with A-Z folded to a-z, zero bytes and what follows them included.
void LowerCaseCStr16(CStr& Dest, const CStr& Src);

// -- Name comparison --------------------------------------------------------------------------
// Each returns the difference of the first unequal elements (0 when equal), so the sign gives order.

bool SameCStr(const CStr& A, const CStr& B);
// Unsigned bytes: the order of sorted package directories.
int CompareCStr(const CStr& A, const CStr& B);
// Four little-endian 32-bit words as signed integers: the order of the texture manager. The result
// is clamped to the int range, so it keeps its sign even when the word difference overflows.
int CompareCStrDW(const CStr& A, const CStr& B);
// Bytes with a-z folded to A-Z.
int CompareCStrNoCase(const CStr& A, const CStr& B);
// As CompareCStrNoCase over N bytes of two buffers; both must hold at least N bytes.
int CompareTextN(const char* A, const char* B, int N);
