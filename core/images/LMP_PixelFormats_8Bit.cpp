// The 8-bit formats: luminance, alpha, colour, one-bit luminance and their value and vector twins.
#include <algorithm>
#include <vector>

#include "core/images/LMP_PixelFormats_Local.h"

using namespace PixelFormatsLocal;

namespace {

bool Family(uint32_t Target, uint32_t Format) { return SamePixelFamily(Target, Format); }
// The stricter test of the two, for targets that must match in channel order as well as in family.
bool FamilyOrder(uint32_t Target, uint32_t Format) { return SamePixelFamilyOrder(Target, Format); }

// LUM8, VAL8.
bool ConvertLum8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    // The Lf branch turns 255 into 1.0 and 51 into 0.2. It writes four bytes for one, so MapPixels
    // runs it backwards. An unknown target returns false before a byte of Out is written.
    if (Family(T, PF_ALPHA8) || Family(T, PF_LUM8))
        MapImagePixels(S, T, Out, 1, Swizzle<0>);
    else if (Family(T, PF_LUMA8))
        MapImagePixels(S, T, Out, 2, Swizzle<0, Opaque>);
    else if (Family(T, PF_RGB8))
        MapImagePixels(S, T, Out, 3, Swizzle<0, 0, 0>);
    else if (Family(T, PF_RGBA8))
        MapImagePixels(S, T, Out, 4, Swizzle<0, 0, 0, Opaque>);
    else if (Family(T, PF_Lf))
        MapImagePixels(S, T, Out, 4, [](const uint8_t* I, uint8_t* O) { StoreFloat(O, float(I[0]) / 255.0f); });
    else
        return false;
    return true;
}

bool ConvertAlpha8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    // Alpha alone becomes grey in RGB8 but white with that alpha in RGBA8: 128 gives 128, 128, 128
    // in the first and 255, 255, 255, 128 in the second.
    if (Family(T, PF_ALPHA8) || Family(T, PF_LUM8))
        MapImagePixels(S, T, Out, 1, Swizzle<0>);
    else if (Family(T, PF_RGB8))
        MapImagePixels(S, T, Out, 3, Swizzle<0, 0, 0>);
    else if (Family(T, PF_RGBA8))
        MapImagePixels(S, T, Out, 4, Swizzle<Opaque, Opaque, Opaque, 0>);
    else
        return false;
    return true;
}

// LUMA8, VALA8.
bool ConvertLumA8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    // Byte 0 is the grey and byte 1 the alpha, so the pair 200, 50 becomes 50 as ALPHA8 and 200,
    // 200, 200, 50 as RGBA8.
    if (T == PF_ALPHA8)
        MapImagePixels(S, T, Out, 1, Swizzle<1>);
    else if (T == PF_RGB8)
        MapImagePixels(S, T, Out, 3, Swizzle<0, 0, 0>);
    else if (T == PF_RGBA8)
        MapImagePixels(S, T, Out, 4, Swizzle<0, 0, 0, 1>);
    else
        return false;
    return true;
}

// LUM1: packed bits, each level starting on a whole byte, so it is walked level by level.
bool ConvertLum1(const TLMImage& S, uint32_t T, uint8_t* Out) {
    if (T != PF_LUM8 && T != PF_VAL8 && T != PF_RGB8) return false;
    const int32_t OutBytes = T == PF_RGB8 ? 3 : 1;
    // The input is tiny next to the output; a copy keeps an in-place call simple.
    const int32_t Faces = ImageFaces(S);
    const std::vector<uint8_t> In(S.Data, S.Data + int64_t(S.ImgMemSz) * Faces);
    const int64_t OutStride = CalcImageMemSize(S, T);
    for (int32_t F = 0; F < Faces; ++F)
        for (int32_t L = 0; L < CountImageLevels(S); ++L) {
            // Both describe the same level with equal sizes; just the offsets differ, as bits are
            // rounded up to bytes per level. For a 4 x 4 chain the LUM1 levels start at 0, 2 and
            // 3, the LUM8 levels at 0, 16 and 20.
            const TImageLevel From = GetImageLevel(S, L), To = GetImageLevel(S, L, T);
            const int64_t Pixels = int64_t(From.Width) * From.Height;
            uint8_t* O = Out + F * OutStride + To.Offset;
            UnpackBits(In.data() + int64_t(F) * S.ImgMemSz + From.Offset, O, Pixels);
            // The unpacked bytes fill the first third of the level's room and are widened there.
            // MapPixels starts at the last pixel, so no grey byte is overwritten before it is
            // read.
            if (OutBytes == 3)
                MapPixels(O, O, Pixels, 1, 3, Swizzle<0, 0, 0>);
        }
    return true;
}

// RGB8, XYZ8.
bool ConvertRGB8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    // There is no alpha to take here, so an ALPHA8 target gets the luminance, unlike in
    // ConvertRGBA8, which copies byte 3.
    if (Family(T, PF_ALPHA8) || Family(T, PF_LUM8))
        MapImagePixels(S, T, Out, 1, [](const uint8_t* I, uint8_t* O) { O[0] = Luminance(I[0], I[1], I[2]); });
    else if (Family(T, PF_LUMA8))
        MapImagePixels(S, T, Out, 2, [](const uint8_t* I, uint8_t* O) {
            const uint8_t L = Luminance(I[0], I[1], I[2]);
            O[0] = L;
            O[1] = 255;
        });
    else if (FamilyOrder(T, PF_RGBA8))   // with the order: BGRA8 would get red and blue swapped
        MapImagePixels(S, T, Out, 4, Swizzle<0, 1, 2, Opaque>);
    else
        return false;
    return true;
}

// RGBA8, XYZV8.
bool ConvertRGBA8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    if (FamilyOrder(T, PF_RGB8))
        MapImagePixels(S, T, Out, 3, Swizzle<0, 1, 2>);
    else if (Family(T, PF_ALPHA8))
        MapImagePixels(S, T, Out, 1, Swizzle<3>);
    else if (Family(T, PF_LUM8))
        MapImagePixels(S, T, Out, 1, [](const uint8_t* I, uint8_t* O) { O[0] = Luminance(I[0], I[1], I[2]); });
    else if (Family(T, PF_LUMA8))
        MapImagePixels(S, T, Out, 2, [](const uint8_t* I, uint8_t* O) {
            // Both values are read before the first write, as MapPixels demands when Out aliases
            // the input.
            const uint8_t L = Luminance(I[0], I[1], I[2]), A = I[3];
            O[0] = L;
            O[1] = A;
        });
    else
        return false;
    return true;
}

// The first row doubles as the marker RegisterRows looks up to see whether the table is already
// registered, so it must stay a format that no other table adds.
constexpr TFormatRow EightBitRows[] = {
    {PF_RGB8, PF_RGB8, ConvertRGB8, "RGB8"},
    {PF_LUM8, PF_RGB8, ConvertLum8, "LUM8"},
    {PF_RGBA8, PF_RGBA8, ConvertRGBA8, "RGBA8"},
    {PF_LUMA8, PF_RGBA8, ConvertLumA8, "LUMA8"},
    {PF_ALPHA8, PF_RGB8, ConvertAlpha8, "ALPHA8"},
    {PF_LUM1, PF_LUM8, ConvertLum1, "LUM1"},
    {PF_XYZ8, PF_RGB8, ConvertRGB8, "XYZ8"},
    {PF_VALA8, PF_LUMA8, ConvertLumA8, "VALA8"},
    {PF_XYZV8, PF_RGBA8, ConvertRGBA8, "XYZV8"},
    {PF_VAL8, PF_LUM8, ConvertLum8, "VAL8"},
};

}  // namespace

void RegisterFloatPixelFormats();   // LMP_PixelFormats_Float.cpp

void InitialisePixelFormats() {
    // A second call adds nothing, because RegisterRows skips a table whose first format is found.
    // The BGR table has its own start function.
    RegisterRows(EightBitRows);
    RegisterFloatPixelFormats();
}
