// Internals shared by the pixel-format converter sets (8-bit, float, byte-reversed): the per-pixel
// walker that makes in-place conversion safe, and typed loads. Not for use outside these units.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/images/LMP_PixelFormats.h"

static_assert(std::endian::native == std::endian::little, "float pixels are loaded with memcpy");

namespace PixelFormatsLocal {

inline float LoadFloat(const uint8_t* P) {
    float V;
    std::memcpy(&V, P, 4);
    return V;
}
inline void StoreFloat(uint8_t* P, float V) { std::memcpy(P, &V, 4); }

// Calls Fn(In pixel, Out pixel) for Count pixels of InBytes and OutBytes each. Out may alias In:
// a shrinking or same-size map runs forwards, an expanding one backwards, so no input is
// overwritten before it is read as long as Fn reads its whole input pixel before writing.
template <class TFn>
void MapPixels(const uint8_t* In, uint8_t* Out, int64_t Count, int32_t InBytes, int32_t OutBytes, TFn Fn) {
    if (OutBytes <= InBytes) {
        for (int64_t I = 0; I < Count; ++I) Fn(In + I * InBytes, Out + I * OutBytes);
    } else {
        for (int64_t I = Count; I-- > 0;) Fn(In + I * InBytes, Out + I * OutBytes);
    }
}

// MapPixels over every face of Source (face stride Source.ImgMemSz) into Out (face stride: the
// size rule in Target). Faces run first to last, which is safe in place: a conversion only runs
// in place when the result is no larger and the faces are packed to the size rule.
template <class TFn>
void MapImagePixels(const TLMImage& Source, uint32_t Target, uint8_t* Out, int32_t OutBytes, TFn Fn) {
    const int32_t Faces = ImageFaces(Source);
    const int64_t PerFace = CountImagePixels(Source) / Faces;
    const int64_t OutStride = CalcImageMemSize(Source, Target);
    const int32_t InBytes = PixelFormatBytes(Source.PixelFormat);
    for (int32_t F = 0; F < Faces; ++F)
        MapPixels(Source.Data + F * int64_t(Source.ImgMemSz), Out + F * OutStride, PerFace, InBytes, OutBytes, Fn);
}

// A per-pixel byte shuffle for MapPixels: output byte K is input byte Order[K], or 255 where
// Order[K] is Opaque. The whole input pixel is read before any output byte is written, so it is
// safe in place. A variable template, so MapPixels inlines it rather than calling through a pointer.
inline constexpr int Opaque = -1;
template <int... Order>
struct TSwizzle {
    void operator()(const uint8_t* I, uint8_t* O) const {
        const uint8_t V[] = {uint8_t(Order == Opaque ? 255 : I[Order == Opaque ? 0 : Order])...};
        for (size_t K = 0; K < sizeof...(Order); ++K) O[K] = V[K];
    }
};
template <int... Order>
inline constexpr TSwizzle<Order...> Swizzle{};

inline uint8_t Luminance(uint8_t R, uint8_t G, uint8_t B) {
    uint8_t L;
    const uint8_t P[3] = {R, G, B};
    RGBToLuminance(P, &L, 1, 3);
    return L;
}

// Registers Rows unless the first is already registered (module start may run twice in tests).
struct TFormatRow {
    uint32_t Format, StdFmt;
    TPixelConvertProc Proc;
    const char* Name;
};
template <size_t N>
void RegisterRows(const TFormatRow (&Rows)[N]) {
    if (FindPixelFormat(Rows[0].Format) >= 0) return;
    for (const TFormatRow& R : Rows) RegisterPixelFormat(R.Format, R.StdFmt, R.Proc, R.Name);
}

}  // namespace PixelFormatsLocal
