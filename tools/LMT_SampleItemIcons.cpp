// The value controls' pictures (see the header).
#include "tools/LMT_SampleItemIcons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "tools/LMT_ImageWriter.h"

namespace {

using TColour = std::array<float, 4>;   // straight (not premultiplied) RGBA, 0..1
// A picture's colour at a point of its cell, u and v from -1 to 1 (v up); alpha 0 outside.
using TShade = std::function<TColour(float U, float V)>;

// Paints Shade into the Size-pixel cell at (X, Y) of Img, four by four samples a pixel.
void PaintCell(TLMImage& Img, int32_t X, int32_t Y, int32_t Size, const TShade& Shade) {
    constexpr int32_t N = 4;
    for (int32_t Py = 0; Py < Size; ++Py)
        for (int32_t Px = 0; Px < Size; ++Px) {
            float R = 0, G = 0, B = 0, A = 0;
            for (int32_t Sy = 0; Sy < N; ++Sy)
                for (int32_t Sx = 0; Sx < N; ++Sx) {
                    const float U = (float(Px) + (float(Sx) + 0.5f) / N) / float(Size) * 2 - 1;
                    const float V = (float(Py) + (float(Sy) + 0.5f) / N) / float(Size) * 2 - 1;
                    const TColour C = Shade(U, V);
                    R += C[0] * C[3], G += C[1] * C[3], B += C[2] * C[3], A += C[3];
                }
            uint8_t* P = Img.Data + (size_t(Y + Py) * size_t(Img.Size[0]) + size_t(X + Px)) * 4;
            const auto Byte = [](float F) { return uint8_t(std::lround(std::clamp(F, 0.0f, 1.0f) * 255)); };
            // Colour unweighted by coverage, so an edge keeps its colour and only fades.
            P[0] = Byte(A > 0 ? R / A : 0);
            P[1] = Byte(A > 0 ? G / A : 0);
            P[2] = Byte(A > 0 ? B / A : 0);
            P[3] = Byte(A / (N * N));
        }
}

TColour Lit(const TColour& Base, float Light) {
    return {Base[0] * Light, Base[1] * Light, Base[2] * Light, Base[3]};
}

// A dot: a disc lit from the upper left, a little darker at its rim.
TColour Dot(float U, float V, bool Half) {
    // Smaller than its cell, so dots three units apart keep a gap between them.
    const float R = std::hypot(U, V);
    if (R > 0.64f || (Half && U > 0)) return {0, 0, 0, 0};
    const float Light = 0.85f + 0.15f * std::clamp(0.6f - 0.6f * std::hypot(U + 0.25f, V - 0.25f), 0.0f, 1.0f) - (R > 0.54f ? 0.12f : 0);
    return Lit({1, 1, 1, 1}, Light);
}

// The socket's frame: a ring.
TColour SocketRing(float U, float V) {
    const float R = std::hypot(U, V);
    if (R > 0.86f || R < 0.66f) return {0, 0, 0, 0};
    return Lit({1, 1, 1, 1}, R > 0.76f ? 0.8f : 1.0f);
}

// A coin: a disc in its metal with a raised rim and an inner ring.
TColour Coin(float U, float V, const TColour& Metal) {
    const float R = std::hypot(U, V);
    if (R > 0.92f) return {0, 0, 0, 0};
    float Light = 0.9f + 0.25f * (V - U) * 0.5f;
    if (R > 0.78f) Light *= 0.72f;
    else if (R > 0.5f && R < 0.58f) Light *= 0.8f;
    return Lit(Metal, Light);
}

// A crystal: a hexagonal cut stone, its facets lit differently.
TColour Crystal(float U, float V, const TColour& Hue) {
    const float AU = std::abs(U), AV = std::abs(V);
    if (AV > 0.8f || AU * 0.866f + AV * 0.5f > 0.7f) return {0, 0, 0, 0};
    const bool Table = AU < 0.3f && AV < 0.45f;
    const float Facet = Table ? 1.15f : (U < 0 ? (V > 0 ? 1.0f : 0.75f) : (V > 0 ? 0.85f : 0.6f));
    return Lit(Hue, Facet);
}

// The gems' symbols, drawn white over the crystal (added to it).
TColour Symbol(float U, float V, int32_t Kind) {
    constexpr TColour On{1, 1, 1, 1}, Off{0, 0, 0, 0};
    const float AU = std::abs(U), AV = std::abs(V);
    switch (Kind) {
        case 0: return (AU < 0.1f && AV < 0.45f) || (AV < 0.1f && AU < 0.45f) ? On : Off;   // a cross
        case 1: return AU + AV < 0.42f && AU + AV > 0.24f ? On : Off;                        // a hollow diamond
        case 2: {                                                                             // a ring and its dot
            const float R = std::hypot(U, V);
            return (R < 0.42f && R > 0.3f) || R < 0.1f ? On : Off;
        }
        default: {                                                                            // a bolt
            const float X = U + V * 0.35f;
            return AV < 0.5f && std::abs(X - (V > 0 ? 0.08f : -0.08f)) < 0.1f ? On : Off;
        }
    }
}

std::vector<uint8_t> Encode(const PLMImage& Img) { return BuildImageFile(*Img, TImageCoding::Smaller); }

}  // namespace

std::vector<TSampleEntry> SampleItemControlIcons() {
    std::vector<TSampleEntry> Out;
    {
        PLMImage Img = CreateImage(64, 192, 0, PF_RGBA8);
        std::fill_n(Img->Data, size_t(64) * 192 * 4, uint8_t(0));
        PaintCell(*Img, 0, 128, 64, [](float U, float V) { return Dot(U, V, false); });
        PaintCell(*Img, 0, 64, 64, [](float U, float V) { return Dot(U, V, true); });
        PaintCell(*Img, 0, 0, 64, SocketRing);
        Out.push_back({"dotrating.lmi", Encode(Img)});
    }
    {
        PLMImage Img = CreateImage(84, 28, 0, PF_RGBA8);
        std::fill_n(Img->Data, size_t(84) * 28 * 4, uint8_t(0));
        const TColour Metal[3] = {{0.95f, 0.78f, 0.3f, 1}, {0.82f, 0.84f, 0.88f, 1}, {0.78f, 0.45f, 0.25f, 1}};
        for (int32_t K = 0; K < 3; ++K) PaintCell(*Img, K * 28, 0, 28, [&](float U, float V) { return Coin(U, V, Metal[K]); });
        Out.push_back({"coinicons.lmi", Encode(Img)});
    }
    {
        PLMImage Img = CreateImage(128, 192, 0, PF_RGBA8);
        std::fill_n(Img->Data, size_t(128) * 192 * 4, uint8_t(0));
        const std::array<std::array<int32_t, 2>, 6> At{{{0, 128}, {64, 128}, {0, 64}, {0, 0}, {64, 0}, {64, 64}}};
        PaintCell(*Img, At[0][0], At[0][1], 64, [](float U, float V) { return Crystal(U, V, {0.55f, 0.75f, 1.0f, 1}); });
        PaintCell(*Img, At[1][0], At[1][1], 64, [](float U, float V) { return Crystal(U, V, {0.5f, 1.0f, 0.6f, 1}); });
        for (int32_t K = 0; K < 4; ++K)
            PaintCell(*Img, At[size_t(K + 2)][0], At[size_t(K + 2)][1], 64, [K](float U, float V) { return Symbol(U, V, K); });
        Out.push_back({"crystalicons.lmi", Encode(Img)});
    }
    return Out;
}
