// Pixel formats: the 32-bit code every image carries, the table of registered formats (each with
// the "standard" format it can always become and its converter), and ConvertImageFormat, which
// changes an image's format through that table. The rows come from three sets registered in this
// order at module start: the 8-bit formats and the float formats (InitialisePixelFormats), the
// block-compressed formats (their own unit), then the byte-reversed formats
// (InitialiseBGRPixelFormats).
//
// Threads: PixelFormats is filled at module start on the main thread and read-only afterwards; a
// conversion works on one image owned by the calling thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/images/LM_Images.h"
#include "core/names/LM_Names.h"

// -- Code bits ------------------------------------------------------------------------------------

inline constexpr uint32_t PF_AlphaBitsMask = 0x3F;          // bits 0-5: alpha bits per pixel
inline constexpr uint32_t PF_ColourBitsShift = 6;            // bits 6-12: colour bits per pixel
inline constexpr uint32_t PF_ColourBitsMask = 0x7F;
inline constexpr uint32_t PF_HasAlpha = 0x00002000;
inline constexpr uint32_t PF_HasFirst = 0x00004000;          // luminance, red or X
inline constexpr uint32_t PF_HasFurther = 0x00008000;        // green and blue, or Y and Z
inline constexpr uint32_t PF_Value = 0x00010000;             // a value or vector, not a colour
inline constexpr uint32_t PF_Packed = 0x00040000;            // packed bits; whole bytes per level
inline constexpr uint32_t PF_Float = 0x00080000;             // 32-bit floats per channel
inline constexpr uint32_t PF_SameBytes = 0x00100000;         // same bytes as its standard format
inline constexpr uint32_t PF_OrderMask = 0x0F000000;         // 1 standard order, 2 reversed/swizzled
inline constexpr uint32_t PF_OrderStandard = 0x01000000;
inline constexpr uint32_t PF_OrderReversed = 0x02000000;
inline constexpr uint32_t PF_Normal = 0x10000000;            // the channels hold a normal vector
inline constexpr uint32_t PF_BlockCompressed = 0x80000000;   // then bits 16-18 edge - 1, 19-23 bytes - 1

// Two ways converters compare codes besides exactly: the family (a value or vector format matches
// its colour twin) and the family with channel order.
inline constexpr uint32_t PF_FamilyMask = 0x800CFFFF;
inline constexpr uint32_t PF_FamilyOrderMask = 0x8F0CFFFF;

inline bool SamePixelFamily(uint32_t A, uint32_t B) { return ((A ^ B) & PF_FamilyMask) == 0; }
inline bool SamePixelFamilyOrder(uint32_t A, uint32_t B) { return ((A ^ B) & PF_FamilyOrderMask) == 0; }

// Uncompressed formats: alpha bits + colour bits; bytes per pixel rounded up (not for packed).
inline int32_t PixelFormatBits(uint32_t F) {
    return int32_t((F & PF_AlphaBitsMask) + ((F >> PF_ColourBitsShift) & PF_ColourBitsMask));
}
inline int32_t PixelFormatBytes(uint32_t F) { return (PixelFormatBits(F) + 7) / 8; }
inline bool IsBlockFormat(uint32_t F) { return (F & PF_BlockCompressed) != 0; }
inline int32_t BlockFormatEdge(uint32_t F) { return int32_t((F >> 16) & 7) + 1; }      // pixels
inline int32_t BlockFormatBytes(uint32_t F) { return int32_t((F >> 19) & 0x1F) + 1; }  // per block

// -- Registered formats ---------------------------------------------------------------------------

inline constexpr uint32_t PF_RGB8 = 0x0100C600;
inline constexpr uint32_t PF_LUM8 = 0x01004200;
inline constexpr uint32_t PF_RGBA8 = 0x0100E608;
inline constexpr uint32_t PF_LUMA8 = 0x01006208;
inline constexpr uint32_t PF_ALPHA8 = 0x01002008;
inline constexpr uint32_t PF_LUM1 = 0x01044040;
inline constexpr uint32_t PF_XYZ8 = 0x1111C600;
inline constexpr uint32_t PF_VALA8 = 0x01116208;
inline constexpr uint32_t PF_XYZV8 = 0x1111E608;
inline constexpr uint32_t PF_VAL8 = 0x01114200;
inline constexpr uint32_t PF_RGBf = 0x0108D800;
inline constexpr uint32_t PF_RGBAf = 0x0108F820;
inline constexpr uint32_t PF_Lf = 0x01084800;
inline constexpr uint32_t PF_Af = 0x01082020;
inline constexpr uint32_t PF_XYZf = 0x0109D800;
inline constexpr uint32_t PF_Vf = 0x01094800;
inline constexpr uint32_t PF_BGR8 = 0x0200C600;
inline constexpr uint32_t PF_BGRA8 = 0x0200E608;
inline constexpr uint32_t PF_BGR5 = 0x0200C3C0;     // 16-bit words: blue 0-4, green 5-9, red 10-14
inline constexpr uint32_t PF_BGR565 = 0x0200C400;   // 16-bit words: blue 0-4, green 5-10, red 11-15
inline constexpr uint32_t PF_ZYX8 = 0x1201C600;
inline constexpr uint32_t PF_ZYXV8 = 0x1201E608;

// -- The table ------------------------------------------------------------------------------------

// Writes CountImagePixels(Source) pixels of Source in Target's format into Out: per face, Out
// holds CalcImageMemSize(Source, Target) bytes, read from Source at face * Source.ImgMemSz.
// False when it cannot produce Target (Out may then hold anything). Out may be Source.Data (an
// in-place conversion, only when the result is no larger): the converter must never overwrite
// input it has not read yet (the 8-bit converters run expansions from the last pixel backwards).
using TPixelConvertProc = bool (*)(const TLMImage& Source, uint32_t Target, uint8_t* Out);

struct TExPixelFormat {
    uint32_t Format = 0;
    uint32_t StdFmt = 0;   // the format Format can always be turned into
    TPixelConvertProc ConvertProc = nullptr;
    CStr name{};           // as stored, e.g. "RGB8"
};

extern std::vector<TExPixelFormat> PixelFormats;

// Appends a row. Module start only.
void RegisterPixelFormat(uint32_t Format, uint32_t StdFmt, TPixelConvertProc ConvertProc, std::string_view Name);
// The first row with that Format; -1 when none.
int32_t FindPixelFormat(uint32_t Format);
// The row's name, or "" for an unregistered code.
std::string PixelFormatName(uint32_t Format);
// The code of a registered name (compared ignoring case), or 0.
uint32_t PixelFormatByName(std::string_view Name);

// -- Conversion -----------------------------------------------------------------------------------

// Changes Image's format to Target (0 = the standard format of its row). Formats that share their
// bytes (PF_SameBytes) are only relabelled. Otherwise the converter writes over the image's own
// pixels when the result is no larger and they are its own, or into new memory; Image may move.
// False, with the image unchanged, for an unregistered source format, a target its converter does
// not produce, an image whose ImgMemSz is smaller than its size rule, or a run-length coded image.
bool ConvertImageFormat(PLMImage& Image, uint32_t Target);

// -- Helpers for converters -----------------------------------------------------------------------

// round(0.299 r + 0.587 g + 0.114 b) per pixel, ties to even; Stride 3 or 4 bytes per pixel. Out
// may be Pixels.
void RGBToLuminance(const uint8_t* Pixels, uint8_t* Out, int64_t Count, int32_t Stride);
// Little-endian 16-bit words to 3 bytes each, the bit fields in word order, widened to 8 bits by
// repeating their top bits (5 bits v: v * 8 + v / 4; 6 bits v: v * 4 + v / 16).
void Unpack555(const uint8_t* Words, uint8_t* Out, int64_t Count);
void Unpack565(const uint8_t* Words, uint8_t* Out, int64_t Count);
// Bit i is bit (i mod 8) of byte i / 8, least significant first; set -> 255, clear -> 0.
void UnpackBits(const uint8_t* Bits, uint8_t* Out, int64_t Count);
// v / 255.
void BytesToFloats(const uint8_t* Bytes, float* Out, int64_t Count);
// Float to byte: 0 at or below 0 (and NaN), 255 at or above 1, otherwise round(v * 255).
uint8_t UnitFloatToByte(float V);
// Signed float to byte: 0 at or below -1 (and NaN), 255 at or above 1, else round(v * 127.5 + 127.5).
uint8_t SignedFloatToByte(float V);

// -- Module start and end -------------------------------------------------------------------------

// The 8-bit rows, then the float rows. Repeated calls do nothing.
void InitialisePixelFormats();
// The byte-reversed rows; after the block-compressed unit. Repeated calls do nothing.
void InitialiseBGRPixelFormats();
void FreePixelFormats();
