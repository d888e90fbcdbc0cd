/*
 * Fills one-byte-per-pixel images with repeatable noise and folds their values into ridges.
 * Generation checks the image, seeds the shared generator, writes white noise over the whole
 * buffer, then blends in smoother octaves sampled from a copy of that noise. The ridge remap is a
 * separate in-place step that draws nothing from the generator. Both image functions test the
 * image before changing anything, so a refused one also leaves the generator state alone.
 */
#include "core/images/LME_Image_Noise.h"

#include "core/images/LME_ImageUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

uint32_t NoiseState = 0;

// One byte per pixel, uncoded, and at least width x height of them.
bool IsByteImage(const TLMImage& Image) {
    const uint32_t F = Image.PixelFormat;
    if (!Image.Data || (Image.StrFlgs & SF_RunLength) || (F & (PF_Packed | PF_BlockCompressed))) return false;
    if (PixelBytes(F) != 1 || Image.Size[0] < 1 || Image.Size[1] < 1) return false;
    // Multiplied in 64 bits, since the product of two large sides can overflow int32_t.
    return int64_t(Image.ImgMemSz) >= int64_t(Image.Size[0]) * Image.Size[1];
}

// Where each output column (or row) samples an octave image of N pixels: the pixel at or before
// the sample point, the one after it (both wrapped), and the fraction between them.
struct TOctaveAxis {
    std::vector<int32_t> P0, P1;
    std::vector<float> T;
};

// Needs N >= 1, which the caller's size test ensures. For Octave 1 and N 4, output 0 gives U =
// -0.25: floor -1 wraps to pixel 3, the next pixel is 0, and T is 0.75.
TOctaveAxis MakeOctaveAxis(int32_t OutSize, int32_t N, int32_t Octave) {
    TOctaveAxis A;
    A.P0.resize(size_t(OutSize));
    A.P1.resize(size_t(OutSize));
    A.T.resize(size_t(OutSize));
    const float Step = std::ldexp(1.0f, -Octave);
    for (int32_t X = 0; X < OutSize; ++X) {
        const float U = (float(X) + 0.5f) * Step - 0.5f;   // in octave pixels, centres on integers
        const float F = std::floor(U);
        // The remainder of a negative number is negative or zero in C++, hence the added N and
        // second remainder.
        const int32_t I = ((int32_t(F) % N) + N) % N;
        A.P0[size_t(X)] = I;
        A.P1[size_t(X)] = I + 1 == N ? 0 : I + 1;
        A.T[size_t(X)] = U - F;
    }
    return A;
}

void AddOctave(TLMImage& Image, const std::vector<uint8_t>& White, int32_t Octave) {
    const int32_t W = Image.Size[0], H = Image.Size[1];
    const int32_t OW = W >> Octave, OH = H >> Octave;
    const TOctaveAxis AX = MakeOctaveAxis(W, OW, Octave), AY = MakeOctaveAxis(H, OH, Octave);
    for (int32_t Y = 0; Y < H; ++Y) {
        // Octave rows are packed OW bytes apart, not W.
        const uint8_t* R0 = White.data() + size_t(AY.P0[size_t(Y)]) * size_t(OW);
        const uint8_t* R1 = White.data() + size_t(AY.P1[size_t(Y)]) * size_t(OW);
        const float TY = AY.T[size_t(Y)];
        uint8_t* Out = Image.Data + size_t(Y) * size_t(W);
        for (int32_t X = 0; X < W; ++X) {
            const size_t X0 = size_t(AX.P0[size_t(X)]), X1 = size_t(AX.P1[size_t(X)]);
            const float TX = AX.T[size_t(X)];
            const float Top = float(R0[X0]) * (1 - TX) + float(R0[X1]) * TX;
            const float Bottom = float(R1[X0]) * (1 - TX) + float(R1[X1]) * TX;
            const float S = Top * (1 - TY) + Bottom * TY;
            // Halving the running value each time leaves the white noise a weight of 1/2^n after n
            // octaves.
            const long V = std::lrint((S + float(Out[X])) * 0.5f);
            Out[X] = uint8_t(std::clamp(V, 0L, 255L));
        }
    }
}

}  // namespace

// -- Generator ------------------------------------------------------------------------------------

void SetNoiseSeed(uint32_t Seed) { NoiseState = Seed; }
uint32_t GetNoiseSeed() { return NoiseState; }

void NoiseBytes(int32_t Count, uint8_t* Buffer) {
    uint32_t S = NoiseState;
    for (int32_t I = 0; I < Count; ++I) {
        S = S * 134775813u + 1u;
        // From state 0 the first two states are 1 and 134775814, giving bytes 0 and 8.
        Buffer[I] = uint8_t((uint64_t(S) * 255u) >> 32);
    }
    NoiseState = S;
}

// -- Images ---------------------------------------------------------------------------------------

bool GenerateNoiseImage(TLMImage& Image, int32_t Octaves, uint32_t Seed) {
    if (!IsByteImage(Image)) return false;
    SetNoiseSeed(Seed);
    NoiseBytes(Image.ImgMemSz, Image.Data);
    // Every octave reads a different-sized stretch from the start of the same white noise.
    const std::vector<uint8_t> White(Image.Data, Image.Data + Image.ImgMemSz);
    for (int32_t I = 1; I <= Octaves && I < 31; ++I) {
        // Sizes only shrink, so the first empty octave ends the loop: 8 x 2 gets a 4 x 1 octave,
        // then stops at 2 x 0.
        if ((Image.Size[0] >> I) < 1 || (Image.Size[1] >> I) < 1) break;
        AddOctave(Image, White, I);
    }
    return true;
}

bool RidgeRemapImage(TLMImage& Image) {
    if (!IsByteImage(Image)) return false;
    std::array<uint8_t, 256> Map;
    for (int V = 0; V < 256; ++V) {
        // 64 and 191 both fold to 64, and (64 / 127)^2 x 255 rounds to 65.
        const double U = (V < 128 ? V : 255 - V) / 127.0;
        Map[size_t(V)] = uint8_t(std::lrint(U * U * 255));
    }
    // Bytes beyond width x height keep their values.
    const size_t Count = size_t(Image.Size[0]) * size_t(Image.Size[1]);
    for (size_t I = 0; I < Count; ++I) Image.Data[I] = Map[Image.Data[I]];
    return true;
}
