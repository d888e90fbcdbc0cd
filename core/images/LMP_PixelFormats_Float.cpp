// The float formats: 32-bit floats per channel, turned into their 8-bit standard formats.
#include "core/images/LMP_PixelFormats_Local.h"

using namespace PixelFormatsLocal;

namespace {

// Each of N floats through ToByte.
template <int N, uint8_t (*ToByte)(float)>
void FloatsToBytes(const uint8_t* I, uint8_t* O) {
    // The bytes are gathered in B first, because O may be the same memory as I: writing O[0] at
    // once could damage the first float before the whole pixel is read.
    uint8_t B[N];
    for (int C = 0; C < N; ++C) B[C] = ToByte(LoadFloat(I + 4 * C));
    for (int C = 0; C < N; ++C) O[C] = B[C];
}

// RGBf, XYZf.
bool ConvertRGBf(const TLMImage& S, uint32_t T, uint8_t* Out) {
    // The target picks the mapping: colours go through UnitFloatToByte, vectors through
    // SignedFloatToByte. Both shrink 12 bytes to 3, so MapPixels runs forwards.
    if (T == PF_RGB8)
        MapImagePixels(S, T, Out, 3, FloatsToBytes<3, UnitFloatToByte>);
    else if (T == PF_XYZ8)
        MapImagePixels(S, T, Out, 3, FloatsToBytes<3, SignedFloatToByte>);
    else
        return false;
    return true;
}

bool ConvertRGBAf(const TLMImage& S, uint32_t T, uint8_t* Out) {
    // The fourth channel goes through the same mapping as the other three.
    if (T == PF_RGBA8)
        MapImagePixels(S, T, Out, 4, FloatsToBytes<4, UnitFloatToByte>);
    else if (T == PF_XYZV8)
        MapImagePixels(S, T, Out, 4, FloatsToBytes<4, SignedFloatToByte>);
    else
        return false;
    return true;
}

// Lf, Af and Vf: one channel.
bool ConvertOneFloat(const TLMImage& S, uint32_t T, uint8_t* Out) {
    if (SamePixelFamily(T, PF_ALPHA8) || SamePixelFamily(T, PF_LUM8))
        MapImagePixels(S, T, Out, 1, FloatsToBytes<1, UnitFloatToByte>);
    else if (SamePixelFamily(T, PF_RGB8))
        MapImagePixels(S, T, Out, 3, [](const uint8_t* I, uint8_t* O) {
            // V is complete before the three writes, since O may overlap the float being read.
            const uint8_t V = UnitFloatToByte(LoadFloat(I));
            O[0] = O[1] = O[2] = V;
        });
    else
        return false;
    return true;
}

// RegisterRows tests RGBf, the first row, to decide whether to add the whole table.
constexpr TFormatRow FloatRows[] = {
    {PF_RGBf, PF_RGB8, ConvertRGBf, "RGBf"},
    {PF_RGBAf, PF_RGBA8, ConvertRGBAf, "RGBAf"},
    {PF_Lf, PF_LUM8, ConvertOneFloat, "Lf"},
    {PF_Af, PF_ALPHA8, ConvertOneFloat, "Af"},
    {PF_XYZf, PF_XYZ8, ConvertRGBf, "XYZf"},
    {PF_Vf, PF_VAL8, ConvertOneFloat, "Vf"},
};

}  // namespace

void RegisterFloatPixelFormats() { RegisterRows(FloatRows); }
