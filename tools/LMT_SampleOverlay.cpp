// The game overlay's sample data (see the header).
#include "tools/LMT_SampleOverlay.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_WavWriter.h"

namespace {

// -- Shapes by signed distance (pixels; negative inside), covered with a one-pixel soft edge --------

struct TPt {
    float X, Y;
};

float SegmentDistance(TPt P, TPt A, TPt B) {
    const float Dx = B.X - A.X, Dy = B.Y - A.Y, L2 = Dx * Dx + Dy * Dy;
    const float T = L2 > 0 ? std::clamp(((P.X - A.X) * Dx + (P.Y - A.Y) * Dy) / L2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(P.X - (A.X + T * Dx), P.Y - (A.Y + T * Dy));
}

// A convex or concave polygon: the distance to its outline, negative inside (even-odd rule).
float PolygonDistance(TPt P, const std::vector<TPt>& Poly) {
    float D = 1e9f;
    bool Inside = false;
    for (size_t I = 0, J = Poly.size() - 1; I < Poly.size(); J = I++) {
        D = std::min(D, SegmentDistance(P, Poly[J], Poly[I]));
        const TPt A = Poly[I], B = Poly[J];
        if ((A.Y > P.Y) != (B.Y > P.Y) && P.X < (B.X - A.X) * (P.Y - A.Y) / (B.Y - A.Y) + A.X) Inside = !Inside;
    }
    return Inside ? -D : D;
}

float Cover(float SignedDistance) { return std::clamp(0.5f - SignedDistance, 0.0f, 1.0f); }

// A stroke of width W from A to B with round ends.
float Stroke(TPt P, TPt A, TPt B, float W) { return Cover(SegmentDistance(P, A, B) - W / 2); }

uint8_t Byte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

// Coverage and brightness of one picture at a point (cell pixels, y up from the cell's bottom, the
// cell 32 pixels wide).
struct TInk {
    float Cover = 0, Light = 1;
};
using TPicture = std::function<TInk(TPt)>;

TInk Shape(float C, float Light = 1) { return {C, Light}; }

// The arrow: its tip at the top middle, a tail to the lower right.
TInk Arrow(TPt P) {
    const std::vector<TPt> Head{{16, 31}, {6, 13}, {13, 15}, {10, 3}, {15, 2}, {18, 14}, {26, 13}};
    return Shape(Cover(PolygonDistance(P, Head)), P.Y > 14 ? 1.0f : 0.9f);
}
TInk Chevron(TPt P, float Top) {
    return Shape(std::max(Stroke(P, {6, Top - 12}, {16, Top}, 4.5f), Stroke(P, {26, Top - 12}, {16, Top}, 4.5f)));
}
TInk Walk(TPt P) { return Chevron(P, 24); }
TInk Run(TPt P) { return Shape(std::max(Chevron(P, 29).Cover, Chevron(P, 18).Cover)); }
TInk Sword(TPt P) {
    const std::vector<TPt> Blade{{16, 31}, {13, 26}, {13, 10}, {19, 10}, {19, 26}};
    const float B = Cover(PolygonDistance(P, Blade));
    const float Guard = Stroke(P, {8, 9}, {24, 9}, 3), Grip = Stroke(P, {16, 8}, {16, 2}, 3);
    const float Pommel = Cover(std::hypot(P.X - 16, P.Y - 2) - 2.2f);
    const float C = std::max({B, Guard, Grip, Pommel});
    return Shape(C, B >= C ? 1.0f : 0.75f);
}
TInk NoDrop(TPt P) {
    const float R = std::hypot(P.X - 16, P.Y - 16);
    return Shape(std::max(Cover(std::fabs(R - 11) - 2), Stroke(P, {8.5f, 8.5f}, {23.5f, 23.5f}, 4)));
}
TInk Hand(TPt P) {
    float C = Cover(PolygonDistance(P, {{9, 4}, {23, 4}, {24, 16}, {8, 16}}));
    for (int32_t F = 0; F < 4; ++F) C = std::max(C, Stroke(P, {10.0f + 4 * F, 15}, {10.0f + 4 * F, 26.0f - (F == 0 || F == 3 ? 3 : 0)}, 3.4f));
    C = std::max(C, Stroke(P, {8, 10}, {4, 17}, 3.4f));   // the thumb
    return Shape(C);
}

std::vector<uint8_t> CursorAtlas() {
    constexpr int32_t S = 128, Cell = 32;
    PLMImage Img = CreateImage(S, S, 0, PF_RGBA8);
    std::fill(Img->Data, Img->Data + size_t(S) * S * 4, uint8_t(0));
    struct TPlaced {
        int32_t CX, CY;   // the cell's column and row (row 0 at the bottom)
        TPicture Draw;
    };
    const TPlaced Cells[] = {{0, 0, Arrow}, {1, 0, Run}, {2, 0, Walk}, {3, 0, Sword}, {1, 2, NoDrop}, {0, 2, Hand}};
    for (const TPlaced& C : Cells)
        for (int32_t Y = 0; Y < Cell; ++Y)
            for (int32_t X = 0; X < Cell; ++X) {
                const TInk K = C.Draw({float(X) + 0.5f, float(Y) + 0.5f});
                uint8_t* Px = Img->Data + (size_t(C.CY * Cell + Y) * S + size_t(C.CX * Cell + X)) * 4;
                Px[0] = Px[1] = Px[2] = Byte(K.Light);
                Px[3] = Byte(K.Cover);
            }
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

std::vector<uint8_t> CompassRose() {
    constexpr int32_t S = 128;
    constexpr float C = 63.5f;
    PLMImage Img = CreateImage(S, S, 0, PF_RGBA8);
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X) {
            // Drawn as seen on the screen (y up), stored mirrored left to right.
            const TPt P{float(X) + 0.5f, float(Y) + 0.5f};
            const float R = std::hypot(P.X - C - 0.5f, P.Y - C - 0.5f);
            float Back = Cover(R - 50) * 0.55f;   // a dark disc under it all
            float Ring = Cover(std::fabs(R - 48) - 1.5f);
            float Ticks = 0;
            for (const auto& [Ax, Ay] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {-1.0f, 0.0f}})
                Ticks = std::max(Ticks, Stroke(P, {64 + 40 * Ax, 64 + 40 * Ay}, {64 + 47 * Ax, 64 + 47 * Ay}, 3));
            const float North = Cover(PolygonDistance(P, {{64, 98}, {57, 64}, {71, 64}}));
            const float South = Cover(PolygonDistance(P, {{64, 30}, {71, 64}, {57, 64}}));
            const float Letter = std::max({Stroke(P, {57, 106}, {57, 121}, 3), Stroke(P, {57, 121}, {71, 106}, 3),
                                           Stroke(P, {71, 106}, {71, 121}, 3)});
            float Rc = 0.1f, Gc = 0.09f, Bc = 0.08f;
            auto Over = [&](float A, float Rr, float Gg, float Bb) {
                Rc += (Rr - Rc) * A;
                Gc += (Gg - Gc) * A;
                Bc += (Bb - Bc) * A;
                Back = std::max(Back, A);
            };
            Over(Ring, 0.85f, 0.78f, 0.6f);
            Over(Ticks, 0.85f, 0.78f, 0.6f);
            Over(South, 0.9f, 0.9f, 0.88f);
            Over(North, 0.85f, 0.12f, 0.08f);
            Over(Letter, 0.95f, 0.9f, 0.75f);
            uint8_t* Px = Img->Data + (size_t(Y) * S + size_t(S - 1 - X)) * 4;
            Px[0] = Byte(Rc);
            Px[1] = Byte(Gc);
            Px[2] = Byte(Bc);
            Px[3] = Byte(Back);
        }
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

// Two low thumps, "lub" and a softer "dub", in an 800-ms loop that ends in silence (no click at the
// join).
std::vector<uint8_t> Heartbeat(uint32_t Rate) {
    const size_t N = size_t(Rate) * 800 / 1000;
    std::vector<float> W(N, 0.0f);
    auto Thump = [&](float At, float Hz, float Gain) {
        for (size_t I = size_t(At * float(Rate)); I < N; ++I) {
            const float T = float(I) / float(Rate) - At;
            if (T > 0.18f) break;
            const float Env = std::min(1.0f, T * 400.0f) * std::exp(-T * 28.0f);
            // The pitch drops as the thump dies: a soft, chesty blow.
            W[I] += Gain * Env * std::sin(6.2831853f * Hz * T * (1.0f - 0.8f * T));
        }
    };
    Thump(0.02f, 60, 1.0f);
    Thump(0.28f, 52, 0.7f);
    float Peak = 1e-6f;
    for (float V : W) Peak = std::max(Peak, std::fabs(V));
    std::vector<uint8_t> Bytes(N * 2);
    for (size_t I = 0; I < N; ++I) {
        const int16_t Q = int16_t(std::lround(W[I] * 0.8f / Peak * 32000.0f));
        Bytes[I * 2] = uint8_t(uint16_t(Q) & 0xFF);
        Bytes[I * 2 + 1] = uint8_t(uint16_t(Q) >> 8);
    }
    return TWavWriter().Format(1, Rate, 16).Data(Bytes).Build();
}

}  // namespace

std::vector<TSampleEntry> SampleOverlayImages() { return {{"cursors.lmi", CursorAtlas()}, {"compass.lmi", CompassRose()}}; }

std::vector<TSampleEntry> SampleOverlaySounds(bool Tiny) { return {{"heartbeat", Heartbeat(Tiny ? 8000 : 22050)}}; }
