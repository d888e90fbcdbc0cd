// Block-compressed pixel formats: the S3TC (DXT), LATC and RGTC layouts of 4 x 4-pixel blocks.
// This unit owns
//   - the ten block-compressed format codes and their rows in PixelFormats, with the converters
//     that decode them in software into the 8-bit formats (registered by
//     InitialiseBlockPixelFormats, between the 8-bit/float rows and the byte-reversed rows);
//   - the block decoders on plain bytes: one block, or one whole level into one output layout,
//     each writing exactly width x height pixels however small the level (1 x 1, 2 x 2, 3 x 5);
//   - the GL texture-format rows for each compression extension the driver reports, for the
//     texture unit's format hook to append.
//
// Block layouts (little-endian):
//   colour block (8 bytes): RGB565 endpoints c0, c1, then 2-bit indices, pixel (x, y) at bit
//     2 (4y + x). c0 > c1: four colours (c0, c1, 2/3 c0 + 1/3 c1, 1/3 c0 + 2/3 c1); otherwise three
//     (c0, c1, the mean) and colour 3 transparent black. DXT5's colour part always has four.
//   channel block (8 bytes): 8-bit endpoints a0, a1, then 3-bit indices in the same pixel order.
//     a0 > a1: a0, a1 and six steps between; otherwise a0, a1, four steps, 0 and 255.
// Intermediate colours and values are truncated (integer division), not rounded.
//
// Threads: everything here works on caller-owned buffers and may run on any thread; the rows are
// registered at module start on the main thread. The normal-map Z table is built once on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/images/LMP_PixelFormats.h"

// -- Format codes ---------------------------------------------------------------------------------
// Bit 31 set, 4 x 4 blocks (bits 16-18 = 3), bytes per block - 1 in bits 19-23.

inline constexpr uint32_t PF_DXT1c = 0x813BC600;    // DXT1 colour; standard RGB8
inline constexpr uint32_t PF_DXT1a = 0x813BE601;    // DXT1 with 1-bit alpha; standard RGBA8
inline constexpr uint32_t PF_DXT5 = 0x817BE608;     // alpha block, then colour block; RGBA8
inline constexpr uint32_t PF_DXT1n = 0x823BC600;    // normal map in a DXT1 colour block; RGB8
inline constexpr uint32_t PF_LUMTC = 0x813B4200;    // one channel block as luminance; LUM8
inline constexpr uint32_t PF_ALPHATC = 0x813B2008;  // one channel block as alpha; ALPHA8
inline constexpr uint32_t PF_LATC = 0x817B6208;     // LATC2: luminance block, then alpha block; LUMA8
inline constexpr uint32_t PF_DXT5n = 0x827BE608;    // normal map: X in the alpha block, Y in green; XYZV8
inline constexpr uint32_t PF_DXT5na = 0x827BA408;   // as DXT5n; XYZV8
inline constexpr uint32_t PF_XYTC = 0x927B8400;     // normal map: X block, then Y block (RGTC2); XYZ8
// The plain two-channel RGTC2 layout: not a registered format, only a GL texture-format row.
inline constexpr uint32_t PF_RGTC2 = 0x817B8400;

// -- Single blocks --------------------------------------------------------------------------------

// The 16 pixels of a colour block as RGBA8 in row order. FourColour forces the four-colour mode
// (DXT5); Col3Alpha is the alpha of colour 3 in the three-colour mode (0 for DXT1 with alpha,
// 255 for the opaque DXT1 GL format); every other pixel is opaque.
void DecodeColourBlock(const uint8_t* Block, bool FourColour, uint8_t Col3Alpha, uint8_t Out[64]);
// The 16 values of a channel block in row order.
void DecodeChannelBlock(const uint8_t* Block, uint8_t Out[16]);
// Z of a normal map from its X and Y bytes: x, y = (byte - 127.5) / 127.5, s = 1 - x^2 - y^2;
// round(sqrt(s) * 127.5 + 127.5), ties to even, when s > 1e-8, otherwise 0.
uint8_t ReconstructNormalZ(uint8_t X, uint8_t Y);

// -- Whole levels ---------------------------------------------------------------------------------

// One block layout decoded into one output layout. Bytes in each output pixel, in order:
enum class TBlockDecode : uint8_t {
    DXT1ToRGB8,          // r g b (colour 3 of the three-colour mode is black)
    DXT1ToRGBA8,         // r g b a, colour 3 of the three-colour mode transparent black
    DXT1OpaqueToRGBA8,   // r g b 255, colour 3 opaque black (GL's opaque DXT1 format)
    DXT5ColourToRGB8,    // r g b of the colour part (bytes 8-15)
    DXT5ToRGBA8,         // r g b of the colour part, a of the alpha part (bytes 0-7)
    DXT5ToXYZ8,          // alpha part, green of the colour part, reconstructed Z
    ChannelToByte,       // v (LATC1 / RGTC1: luminance, alpha or red)
    ChannelToRGB8,       // v v v
    ChannelToRGBA8,      // v v v 255
    XYTCToXYZ8,          // first block, second block, reconstructed Z (RGTC2 layout)
    XYTCToRGB8,          // first, second, 255
    XYTCToRGBA8,         // first, second, 0, 255 (what GL's RG_RGTC2 reads back as)
    LATCToLUMA8,         // luminance block, alpha block (LATC2 layout)
    LATCToRGB8,          // l l l
    LATCToRGBA8,         // l l l a
};
inline constexpr int BlockDecodeKinds = 15;

int BlockDecodeSrcBytes(TBlockDecode Kind);   // bytes per block: 8 or 16
int BlockDecodeOutBytes(TBlockDecode Kind);   // bytes per output pixel
// Bytes of one Width x Height level of BlockBytes-byte blocks; 0 for an empty size.
size_t CalcBlockLevelSize(int BlockBytes, int Width, int Height);

// Decodes the blocks of one Width x Height level (row of blocks by row of blocks) into exactly
// Width x Height pixels in rows without padding; Dst past that is untouched. False when the size
// is empty or Dst too small (nothing written), or when Src holds fewer bytes than the level's
// blocks need (the Width x Height pixels are zero-filled).
bool DecodeBlockLevel(TBlockDecode Kind, std::span<const uint8_t> Src, int Width, int Height,
                      std::span<uint8_t> Dst);
// One level of any of the ten formats (or PF_RGTC2) as RGBA8 the way the GL texture-format row
// of that format would read back: DXT1c and DXT1n opaque, DXT1a with 1-bit alpha, the DXT5
// family with their alpha part, LUMTC and ALPHATC as (v, v, v, 255), LATC as (l, l, l, a),
// XYTC and RGTC2 as (x, y, 0, 255). False for other formats or as DecodeBlockLevel.
bool DecodeBlockLevelRGBA8(uint32_t Format, std::span<const uint8_t> Src, int Width, int Height,
                           std::span<uint8_t> Dst);

// -- Converters (TPixelConvertProc) ---------------------------------------------------------------
// Each decodes every level of every face of Source (read from face * ImgMemSz) into Out. Targets
// are compared under PF_FamilyOrderMask unless "exactly" is said; other targets give false.
// Source pixels shorter than the size rule (ImgMemSz or Data missing) are refused with a message
// (caption "Image conversion") and false. Out may be Source.Data.

// DXT1c, DXT1a: RGB8 (colour 3 of the three-colour mode black); RGBA8 (colour 3 transparent black).
bool ConvertDXT1(const TLMImage& Source, uint32_t Target, uint8_t* Out);
// DXT1n: RGB8, every pixel renormalised as a normal: x = r / 255 - 0.5, y = g / 255 - 0.5, z = 0.25,
// the unit vector stored as round((component + 1) * 127.5).
bool ConvertDXT1n(const TLMImage& Source, uint32_t Target, uint8_t* Out);
// DXT5, DXT5n, DXT5na: exactly XYZ8 (X from the alpha part, Y the colour part's green, Z
// reconstructed); RGB8 (the colour part); RGBA8 (colour part and alpha part).
bool ConvertDXT5(const TLMImage& Source, uint32_t Target, uint8_t* Out);
// LUMTC, ALPHATC: ALPHA8 or LUM8 (one byte per pixel); RGB8 (the byte three times).
bool ConvertChannelTC(const TLMImage& Source, uint32_t Target, uint8_t* Out);
// LATC: LUMA8 (luminance, alpha); RGB8 (l, l, l); RGBA8 (l, l, l, a).
bool ConvertLATC(const TLMImage& Source, uint32_t Target, uint8_t* Out);
// XYTC: exactly XYZ8 (X, Y, Z reconstructed); RGB8 (X, Y, 255).
bool ConvertXYTC(const TLMImage& Source, uint32_t Target, uint8_t* Out);

// -- GL texture-format rows -----------------------------------------------------------------------

// One row for the texture unit's format table: the pixel format, the GL internal format, its sRGB
// twin, the GL source format and the source type (for compressed rows the internal format again;
// the compressed upload does not use it).
struct TBlockTexFormat {
    uint32_t PxlFmt;
    uint32_t FmtInt, FmtIntS, SrcFmt, SrcRep;
};
// The rows for the driver's compression extensions, in table order: S3TC (DXT1c, DXT1a, DXT5,
// DXT5n, DXT5na), LATC (LUMTC, ALPHATC, LATC), RGTC (LUMTC as red when there is no LATC, then the
// two-channel code and XYTC). The texture unit's format hook appends them, then runs the hook
// installed before it.
std::vector<TBlockTexFormat> ListBlockTexFormats(bool HasS3TC, bool HasLATC, bool HasRGTC);

// -- Module start ---------------------------------------------------------------------------------

// Appends the ten rows to PixelFormats in the order DXT1c, DXT1a, DXT5, DXT1n, LUMTC, ALPHATC,
// LATC, DXT5n, DXT5na, XYTC. Call after InitialisePixelFormats and before
// InitialiseBGRPixelFormats. Repeated calls do nothing.
void InitialiseBlockPixelFormats();
