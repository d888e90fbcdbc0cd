// The byte-reversed formats (BGR order, 16-bit BGR words, ZYX vectors), turned into their
// standard-order twins. The GL upload rows for these formats belong to the texture unit.
#include <algorithm>

#include "core/images/LMP_PixelFormats_Local.h"

using namespace PixelFormatsLocal;

namespace {

// BGR8, ZYX8.
bool ConvertBGR8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    if (SamePixelFamilyOrder(T, PF_ALPHA8) || SamePixelFamilyOrder(T, PF_LUM8))
        MapImagePixels(S, T, Out, 1, [](const uint8_t* I, uint8_t* O) { O[0] = Luminance(I[2], I[1], I[0]); });
    else if (SamePixelFamilyOrder(T, PF_RGB8))
        MapImagePixels(S, T, Out, 3, Swizzle<2, 1, 0>);
    else if (SamePixelFamilyOrder(T, PF_RGBA8))
        MapImagePixels(S, T, Out, 4, Swizzle<2, 1, 0, Opaque>);
    else
        return false;
    return true;
}

// BGRA8, ZYXV8.
bool ConvertBGRA8(const TLMImage& S, uint32_t T, uint8_t* Out) {
    if (SamePixelFamilyOrder(T, PF_ALPHA8))
        MapImagePixels(S, T, Out, 1, Swizzle<3>);
    else if (SamePixelFamilyOrder(T, PF_RGB8))
        MapImagePixels(S, T, Out, 3, Swizzle<2, 1, 0>);
    else if (SamePixelFamilyOrder(T, PF_RGBA8))
        MapImagePixels(S, T, Out, 4, Swizzle<2, 1, 0, 3>);
    else
        return false;
    return true;
}

// BGR5 and BGR565: the word's fields come out blue, green, red and are swapped into RGB order.
template <void (*Unpack)(const uint8_t*, uint8_t*, int64_t)>
bool ConvertBGRWords(const TLMImage& S, uint32_t T, uint8_t* Out) {
    if (!SamePixelFamilyOrder(T, PF_RGB8)) return false;
    MapImagePixels(S, T, Out, 3, [](const uint8_t* I, uint8_t* O) {
        uint8_t P[3];
        Unpack(I, P, 1);
        Swizzle<2, 1, 0>(P, O);
    });
    return true;
}

constexpr TFormatRow BGRRows[] = {
    {PF_BGR8, PF_RGB8, ConvertBGR8, "BGR8"},
    {PF_BGRA8, PF_RGBA8, ConvertBGRA8, "BGRA8"},
    {PF_BGR5, PF_RGB8, ConvertBGRWords<Unpack555>, "BGR5"},
    {PF_BGR565, PF_RGB8, ConvertBGRWords<Unpack565>, "BGR565"},
    {PF_ZYX8, PF_XYZ8, ConvertBGR8, "ZYX8"},
    {PF_ZYXV8, PF_XYZV8, ConvertBGRA8, "ZYXV8"},
};

}  // namespace

void InitialiseBGRPixelFormats() { RegisterRows(BGRRows); }
