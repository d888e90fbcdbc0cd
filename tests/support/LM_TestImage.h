// An owned engine image for tests: created (or taken) on construction, dropped at the end of the
// scope with its handle, with its pixel bytes at hand. Main thread only.
#pragma once

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

struct TTestImage {
    PLMImage P = nullptr;
    TTestImage(int32_t W, int32_t H, uint32_t Format, uint32_t Flags = 0) : P(CreateImage(W, H, Flags, Format)) {}
    explicit TTestImage(PLMImage Img) : P(std::move(Img)) {}
    TTestImage(const TTestImage&) = delete;
    TTestImage& operator=(const TTestImage&) = delete;

    // The base level's bytes (the first face of a cube map).
    std::vector<uint8_t> Bytes() const { return {P->Data, P->Data + CalcImageBaseSize(*P)}; }
    // Every byte of the first face, mip levels included (ImgMemSz).
    std::vector<uint8_t> MemoryBytes() const { return {P->Data, P->Data + P->ImgMemSz}; }
    void Set(const std::vector<uint8_t>& B) const { std::memcpy(P->Data, B.data(), B.size()); }
    // Every byte numbered from First on, so each pixel and channel is recognisable.
    void Number(uint8_t First) const {
        for (int64_t I = 0; I < CalcImageBaseSize(*P); ++I) P->Data[I] = uint8_t(First + I);
    }
    // Channel C of the base level's pixel (X, Y).
    uint8_t At(int32_t X, int32_t Y, int32_t C = 0) const {
        return P->Data[(size_t(Y) * size_t(P->Size[0]) + size_t(X)) * size_t(PixelFormatBytes(P->PixelFormat)) + size_t(C)];
    }
};
