// Block-compressed pixel formats: the converters that walk an image's faces and mip levels through
// the block decoders, their rows in PixelFormats, and the GL texture-format rows.

#include "core/images/LMP_PixelFormat_DXT1.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "core/base/LM_MessageSink.h"

namespace {

// Turns block-compressed images into plain 8-bit pixels and lists how the GL driver can take them
// undecoded. A converter only matches the target format to a block decoder; DecodeImageLevels then
// checks the source, works out where each face and level lies on both sides, and has
// DecodeBlockLevel write one level at a time. DecodeBlockLevelRGBA8 skips that walk and decodes a
// single level from plain spans. No state is kept here between calls, but a lookup in PixelFormats
// finds these converters only after InitialiseBlockPixelFormats has run.
constexpr char ConvertCaption[] = "Image conversion";

// Refuses a source whose pixels are missing or shorter than its size rule, so no decoder reads
// past them. ConvertImageFormat checks the same; converters may also be called directly.
bool CheckBlockSource(const TLMImage& Source)
{
    // Need and ImgMemSz both measure one face with all its levels. For an image of several faces
    // the caller must therefore supply ImgMemSz bytes for each of them; this test does not count
    // faces.
    const int64_t Need = CalcImageMemSize(Source);
    if (Source.Data && Need > 0 && Source.ImgMemSz >= Need) return true;
    ReportMessage(MK_LogOnly, ConvertCaption,
                  "Compressed " + PixelFormatName(Source.PixelFormat) + " image of " +
                      std::to_string(Source.Size[0]) + " x " + std::to_string(Source.Size[1]) +
                      " pixels has " + std::to_string(Source.Data ? Source.ImgMemSz : 0) + " of the " +
                      std::to_string(Need) + " bytes it needs; not decoded.");
    return false;
}

// Treats both ranges as half-open, so buffers that merely touch do not overlap. std::less is used
// because it orders pointers into unrelated buffers, for which the built-in < gives no specified
// result.
bool Overlaps(const uint8_t* A, size_t ASize, const uint8_t* B, size_t BSize)
{
    const std::less<const uint8_t*> Before;
    return Before(A, B + BSize) && Before(B, A + ASize);
}

// Decodes every level of every face of Source with Kind into Out, each face CalcImageMemSize
// (Source, Target) bytes apart.
bool DecodeImageLevels(const TLMImage& Source, uint32_t Target, TBlockDecode Kind, uint8_t* Out)
{
    if (!CheckBlockSource(Source)) return false;
    const int32_t Faces = ImageFaces(Source), Levels = CountImageLevels(Source);
    // The source steps by its stored ImgMemSz, which may exceed the computed need, while the
    // output steps by the computed size in Target. Out must hold OutFace x Faces bytes.
    const size_t InFace = size_t(Source.ImgMemSz), OutFace = size_t(CalcImageMemSize(Source, Target));
    // In place (only for results no larger than the blocks, i.e. levels of a few pixels) the
    // output of one level would run over blocks not yet read, so decode from a copy.
    const uint8_t* In = Source.Data;
    // Declared outside the if because In may point into it until the last level is decoded.
    std::vector<uint8_t> Copy;
    if (Overlaps(Out, OutFace * Faces, In, InFace * Faces)) {
        Copy.assign(In, In + InFace * Faces);
        In = Copy.data();
    }
    for (int32_t F = 0; F < Faces; ++F)
        for (int32_t L = 0; L < Levels; ++L) {
            // The same level has different offsets and sizes on the two sides. A 5 x 5 DXT1 level
            // reads 2 x 2 blocks, 32 bytes, and writes 75 bytes as RGB8.
            const TImageLevel Src = GetImageLevel(Source, L), Dst = GetImageLevel(Source, L, Target);
            const std::span<const uint8_t> SrcBytes(In + F * InFace + Src.Offset, size_t(Src.Bytes));
            const std::span<uint8_t> DstBytes(Out + F * OutFace + Dst.Offset, size_t(Dst.Bytes));
            // A failure stops the walk at once; levels decoded before it stay in Out, so the
            // contents are not usable as a whole image after false.
            if (!DecodeBlockLevel(Kind, SrcBytes, Src.Width, Src.Height, DstBytes)) return false;
        }
    return true;
}

// The DXT1 normal-map correction: x = r / 255 - 0.5, y = g / 255 - 0.5, z = 0.25, normalised and
// stored as round((component + 1) * 127.5).
void RenormaliseNormals(uint8_t* Pixels, int64_t Count)
{
    for (int64_t I = 0; I < Count; ++I, Pixels += 3) {
        // The stored blue is ignored and later overwritten. For example (255, 128, any) gives x =
        // 0.5, y = 0.002, z = 0.25, a scale of about 1.789, and the bytes (242, 128, 185).
        const float X = float(Pixels[0]) / 255.0f - 0.5f, Y = float(Pixels[1]) / 255.0f - 0.5f, Z = 0.25f;
        // The fixed Z keeps the sum at 0.0625 or more, so the root is never zero and the scale
        // never exceeds 4.
        const float Scale = 1.0f / std::sqrt(X * X + Y * Y + Z * Z);
        Pixels[0] = uint8_t(std::nearbyint((X * Scale + 1.0f) * 127.5f));
        Pixels[1] = uint8_t(std::nearbyint((Y * Scale + 1.0f) * 127.5f));
        Pixels[2] = uint8_t(std::nearbyint((Z * Scale + 1.0f) * 127.5f));
    }
}

} // namespace

// -- Whole levels ---------------------------------------------------------------------------------

bool DecodeBlockLevelRGBA8(uint32_t Format, std::span<const uint8_t> Src, int Width, int Height,
                           std::span<uint8_t> Dst)
{
    TBlockDecode Kind;
    switch (Format) {
    // Colour 3 of a three-colour block comes out opaque black here, whereas ConvertDXT1 makes it
    // transparent for any RGBA8 target, even from DXT1c. The two paths are not interchangeable.
    case PF_DXT1c:
    case PF_DXT1n: Kind = TBlockDecode::DXT1OpaqueToRGBA8; break;
    case PF_DXT1a: Kind = TBlockDecode::DXT1ToRGBA8; break;
    case PF_DXT5:
    case PF_DXT5n:
    case PF_DXT5na: Kind = TBlockDecode::DXT5ToRGBA8; break;
    case PF_LUMTC:
    case PF_ALPHATC: Kind = TBlockDecode::ChannelToRGBA8; break;
    case PF_LATC: Kind = TBlockDecode::LATCToRGBA8; break;
    // The third byte is 0 here, as GL reads a two-channel texture, and neither the reconstructed Z
    // nor the 255 that ConvertXYTC writes.
    case PF_XYTC:
    case PF_RGTC2: Kind = TBlockDecode::XYTCToRGBA8; break;
    default: return false;
    }
    return DecodeBlockLevel(Kind, Src, Width, Height, Dst);
}

// -- Converters -----------------------------------------------------------------------------------

bool ConvertDXT1(const TLMImage& Source, uint32_t Target, uint8_t* Out)
{
    // Only Target decides the decoder; whether the source is DXT1c or DXT1a is not looked at.
    if (SamePixelFamilyOrder(Target, PF_RGB8)) return DecodeImageLevels(Source, Target, TBlockDecode::DXT1ToRGB8, Out);
    if (SamePixelFamilyOrder(Target, PF_RGBA8)) return DecodeImageLevels(Source, Target, TBlockDecode::DXT1ToRGBA8, Out);
    return false;
}

bool ConvertDXT1n(const TLMImage& Source, uint32_t Target, uint8_t* Out)
{
    if (!SamePixelFamilyOrder(Target, PF_RGB8)) return false;
    if (!DecodeImageLevels(Source, Target, TBlockDecode::DXT1ToRGB8, Out)) return false;
    const int32_t Faces = ImageFaces(Source);
    // CountImagePixels covers all faces and levels, hence the division. The levels of one face are
    // then corrected as a single run of 3-byte pixels, which relies on them lying packed without
    // gaps.
    const int64_t FacePixels = CountImagePixels(Source) / Faces, OutFace = CalcImageMemSize(Source, Target);
    for (int32_t F = 0; F < Faces; ++F) RenormaliseNormals(Out + F * OutFace, FacePixels);
    return true;
}

bool ConvertDXT5(const TLMImage& Source, uint32_t Target, uint8_t* Out)
{
    // The exact test has to come before the family tests, which compare only part of the format
    // code and could otherwise take a normal-vector target for plain colour.
    if (Target == PF_XYZ8) return DecodeImageLevels(Source, Target, TBlockDecode::DXT5ToXYZ8, Out);
    if (SamePixelFamilyOrder(Target, PF_RGB8)) return DecodeImageLevels(Source, Target, TBlockDecode::DXT5ColourToRGB8, Out);
    if (SamePixelFamilyOrder(Target, PF_RGBA8)) return DecodeImageLevels(Source, Target, TBlockDecode::DXT5ToRGBA8, Out);
    return false;
}

bool ConvertChannelTC(const TLMImage& Source, uint32_t Target, uint8_t* Out)
{
    // A channel block does not record whether it means alpha or luminance, so both one-byte
    // targets share one decoder.
    if (SamePixelFamilyOrder(Target, PF_ALPHA8) || SamePixelFamilyOrder(Target, PF_LUM8))
        return DecodeImageLevels(Source, Target, TBlockDecode::ChannelToByte, Out);
    if (SamePixelFamilyOrder(Target, PF_RGB8)) return DecodeImageLevels(Source, Target, TBlockDecode::ChannelToRGB8, Out);
    return false;
}

bool ConvertLATC(const TLMImage& Source, uint32_t Target, uint8_t* Out)
{
    if (SamePixelFamilyOrder(Target, PF_LUMA8)) return DecodeImageLevels(Source, Target, TBlockDecode::LATCToLUMA8, Out);
    // The alpha block is dropped for this target; only the luminance is repeated.
    if (SamePixelFamilyOrder(Target, PF_RGB8)) return DecodeImageLevels(Source, Target, TBlockDecode::LATCToRGB8, Out);
    if (SamePixelFamilyOrder(Target, PF_RGBA8)) return DecodeImageLevels(Source, Target, TBlockDecode::LATCToRGBA8, Out);
    return false;
}

bool ConvertXYTC(const TLMImage& Source, uint32_t Target, uint8_t* Out)
{
    if (Target == PF_XYZ8) return DecodeImageLevels(Source, Target, TBlockDecode::XYTCToXYZ8, Out);
    // Blue is a constant 255 here, so a caller that needs a real Z must ask for exactly PF_XYZ8.
    if (SamePixelFamilyOrder(Target, PF_RGB8)) return DecodeImageLevels(Source, Target, TBlockDecode::XYTCToRGB8, Out);
    return false;
}

// -- GL texture-format rows -----------------------------------------------------------------------

namespace {

// The GL names these rows need, kept apart from the engine's GL table so they cannot clash with it.
namespace BlockGL {
constexpr uint32_t RED = 0x1903, ALPHA = 0x1906, RGB = 0x1907, RGBA = 0x1908;
constexpr uint32_t LUMINANCE = 0x1909, LUMINANCE_ALPHA = 0x190A;
constexpr uint32_t COMPRESSED_RGB_S3TC_DXT1 = 0x83F0, COMPRESSED_RGBA_S3TC_DXT1 = 0x83F1;
constexpr uint32_t COMPRESSED_RGBA_S3TC_DXT5 = 0x83F3;
constexpr uint32_t COMPRESSED_SRGB_S3TC_DXT1 = 0x8C4C, COMPRESSED_SRGB_ALPHA_S3TC_DXT1 = 0x8C4D;
constexpr uint32_t COMPRESSED_SRGB_ALPHA_S3TC_DXT5 = 0x8C4F;
constexpr uint32_t COMPRESSED_LUMINANCE_LATC1 = 0x8C70, COMPRESSED_LUMINANCE_ALPHA_LATC2 = 0x8C72;
constexpr uint32_t COMPRESSED_RED_RGTC1 = 0x8DBB, COMPRESSED_RG_RGTC2 = 0x8DBD;
} // namespace BlockGL

constexpr TBlockTexFormat Row(uint32_t PxlFmt, uint32_t FmtInt, uint32_t FmtIntS, uint32_t SrcFmt)
{
    return {PxlFmt, FmtInt, FmtIntS, SrcFmt, FmtInt};
}

} // namespace

// With all three extensions this gives 5 + 3 + 2 = 10 rows; without LATC it gives 5 + 3 = 8,
// because LUMTC then moves to RGTC. DXT1n gets no row in any case.
std::vector<TBlockTexFormat> ListBlockTexFormats(bool HasS3TC, bool HasLATC, bool HasRGTC)
{
    using namespace BlockGL;
    std::vector<TBlockTexFormat> Rows;
    if (HasS3TC) {
        Rows.push_back(Row(PF_DXT1c, COMPRESSED_RGB_S3TC_DXT1, COMPRESSED_SRGB_S3TC_DXT1, RGB));
        Rows.push_back(Row(PF_DXT1a, COMPRESSED_RGBA_S3TC_DXT1, COMPRESSED_SRGB_ALPHA_S3TC_DXT1, RGBA));
        Rows.push_back(Row(PF_DXT5, COMPRESSED_RGBA_S3TC_DXT5, COMPRESSED_SRGB_ALPHA_S3TC_DXT5, RGBA));
        // Normal maps name the linear format as their own sRGB twin, since an sRGB decode would
        // bend the vector components. The LATC and RGTC rows below repeat their format in the same
        // way.
        Rows.push_back(Row(PF_DXT5n, COMPRESSED_RGBA_S3TC_DXT5, COMPRESSED_RGBA_S3TC_DXT5, RGBA));
        Rows.push_back(Row(PF_DXT5na, COMPRESSED_RGBA_S3TC_DXT5, COMPRESSED_RGBA_S3TC_DXT5, RGBA));
    }
    if (HasLATC) {
        Rows.push_back(Row(PF_LUMTC, COMPRESSED_LUMINANCE_LATC1, COMPRESSED_LUMINANCE_LATC1, LUMINANCE));
        Rows.push_back(Row(PF_ALPHATC, COMPRESSED_LUMINANCE_LATC1, COMPRESSED_LUMINANCE_LATC1, ALPHA));
        Rows.push_back(Row(PF_LATC, COMPRESSED_LUMINANCE_ALPHA_LATC2, COMPRESSED_LUMINANCE_ALPHA_LATC2, LUMINANCE_ALPHA));
    }
    if (HasRGTC) {
        // Added only as a fallback, so LUMTC never has two rows. A red texture samples as (v, 0,
        // 0, 1) by default rather than (v, v, v, 1), so shaders see a difference. ALPHATC has no
        // such fallback.
        if (!HasLATC) Rows.push_back(Row(PF_LUMTC, COMPRESSED_RED_RGTC1, COMPRESSED_RED_RGTC1, RED));
        // Both two-channel codes map to the same GL format; they differ only in the engine's pixel
        // format.
        Rows.push_back(Row(PF_RGTC2, COMPRESSED_RG_RGTC2, COMPRESSED_RG_RGTC2, RGB));
        Rows.push_back(Row(PF_XYTC, COMPRESSED_RG_RGTC2, COMPRESSED_RG_RGTC2, RGB));
    }
    return Rows;
}

// -- Module start ---------------------------------------------------------------------------------

void InitialiseBlockPixelFormats()
{
    struct TRow {
        uint32_t Format, StdFmt;
        TPixelConvertProc Proc;
        const char* Name;
    };
    // StdFmt has to be a target that the row's Proc accepts. The table order is the registration
    // order, so moving a row changes its place in PixelFormats.
    static constexpr TRow Rows[] = {
        {PF_DXT1c, PF_RGB8, ConvertDXT1, "DXT1c"},
        {PF_DXT1a, PF_RGBA8, ConvertDXT1, "DXT1a"},
        {PF_DXT5, PF_RGBA8, ConvertDXT5, "DXT5"},
        {PF_DXT1n, PF_RGB8, ConvertDXT1n, "DXT1n"},
        {PF_LUMTC, PF_LUM8, ConvertChannelTC, "LUMTC"},
        {PF_ALPHATC, PF_ALPHA8, ConvertChannelTC, "ALPHATC"},
        {PF_LATC, PF_LUMA8, ConvertLATC, "LATC"},
        {PF_DXT5n, PF_XYZV8, ConvertDXT5, "DXT5n"},
        {PF_DXT5na, PF_XYZV8, ConvertDXT5, "DXT5na"},
        {PF_XYTC, PF_XYZ8, ConvertXYTC, "XYTC"},
    };
    // One lookup stands for the whole table because the loop below registers all rows in a single
    // call. Keep the tested row among those registered, or repeated calls would add duplicates.
    if (FindPixelFormat(Rows[0].Format) >= 0) return;
    for (const TRow& R : Rows) RegisterPixelFormat(R.Format, R.StdFmt, R.Proc, R.Name);
}
