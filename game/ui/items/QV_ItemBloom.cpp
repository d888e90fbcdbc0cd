// The item pictures' bloom on the processor (see the header).
#include "game/ui/items/QV_ItemBloom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "render/effects/LM_Bloom.h"

namespace {

// sRGB bytes to linear values, and linear values (in 1/65535 steps) back to bytes: what sampling an
// sRGB texture decodes and what an sRGB store encodes.
struct TSRGBTables {
    std::array<float, 256> Decode{};
    std::vector<uint8_t> Encode = std::vector<uint8_t>(65536);
    TSRGBTables() {
        for (int32_t I = 0; I < 256; ++I) {
            const double C = I / 255.0;
            Decode[size_t(I)] = float(C <= 0.04045 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4));
        }
        for (int32_t I = 0; I < 65536; ++I) {
            const double V = I / 65535.0;
            const double E = V <= 0.0031308 ? V * 12.92 : 1.055 * std::pow(V, 1 / 2.4) - 0.055;
            Encode[size_t(I)] = uint8_t(std::lround(std::clamp(E, 0.0, 1.0) * 255));
        }
    }
};
const TSRGBTables& SRGB() {
    static const TSRGBTables T;
    return T;
}

inline int32_t LinearIndex(float V) { return int32_t(std::clamp(V, 0.0f, 1.0f) * 65535.0f + 0.5f); }
// A value stored in an 8-bit sRGB texel and read back.
inline float StoredSRGB(float V) {
    const TSRGBTables& T = SRGB();
    return T.Decode[T.Encode[size_t(LinearIndex(V))]];
}

// The effect's last steps for a saturated value R: the exposure curves (squared, inverted, to the
// power 1.2) or the plain inversion, and the sRGB store; by 1/65535 steps of R.
struct TFinishTable {
    std::vector<uint8_t> Byte = std::vector<uint8_t>(65536);
    explicit TFinishTable(bool Exposure) {
        const TSRGBTables& T = SRGB();
        for (int32_t I = 0; I < 65536; ++I) {
            const double R = I / 65535.0;
            const double Out = Exposure ? std::pow(1 - R * R, 1.2) : 1 - R;
            Byte[size_t(I)] = T.Encode[size_t(std::lround(std::clamp(Out, 0.0, 1.0) * 65535))];
        }
    }
};
const TFinishTable& FinishTable(bool Exposure) {
    static const TFinishTable With(true), Without(false);
    return Exposure ? With : Without;
}

// One channel plane of floats, W x H, rows bottom up, with a border of Pad texels all round that
// repeats the edge (what a clamped texture gives a tap beyond it).
struct TPlane {
    int32_t W = 0, H = 0, Pad = 0, Stride = 0;
    std::vector<float> V;
    TPlane(int32_t W, int32_t H, int32_t Pad) : W(W), H(H), Pad(Pad), Stride(W + 2 * Pad), V(size_t(Stride) * size_t(H + 2 * Pad)) {}
    float* Row(int32_t Y) { return V.data() + size_t(Y + Pad) * size_t(Stride) + size_t(Pad); }
    const float* Row(int32_t Y) const { return V.data() + size_t(Y + Pad) * size_t(Stride) + size_t(Pad); }
    // The border filled from the edge texels.
    void PadEdges() {
        for (int32_t Y = 0; Y < H; ++Y) {
            float* R = Row(Y);
            for (int32_t K = 1; K <= Pad; ++K) {
                R[-K] = R[0];
                R[W - 1 + K] = R[W - 1];
            }
        }
        for (int32_t K = 1; K <= Pad; ++K) {
            std::copy_n(Row(0) - Pad, Stride, Row(-K) - Pad);
            std::copy_n(Row(H - 1) - Pad, Stride, Row(H - 1 + K) - Pad);
        }
    }
};

// The picture's colour as the effect reads it: the view's copy of the frame holds its bytes as they
// are (the encoded colour, read as if linear).
void ReadImage(const uint8_t* Pixels, int32_t Channel, TPlane& P) {
    for (int32_t Y = 0; Y < P.H; ++Y) {
        float* R = P.Row(Y);
        const uint8_t* In = Pixels + (size_t(Y) * size_t(P.W)) * 4 + size_t(Channel);
        for (int32_t X = 0; X < P.W; ++X) R[X] = float(In[size_t(X) * 4]) * (1.0f / 255.0f);
    }
    P.PadEdges();
}

// Half size, each texel the mean of the 2 x 2 pixels its centre lies between (a bilinear sample
// there), stored as sRGB.
void Reduce(const TPlane& I, TPlane& R) {
    for (int32_t Y = 0; Y < R.H; ++Y) {
        const float* A = I.Row(std::min(2 * Y, I.H - 1));
        const float* B = I.Row(std::min(2 * Y + 1, I.H - 1));
        float* Out = R.Row(Y);
        for (int32_t X = 0; X < R.W; ++X) Out[X] = StoredSRGB((A[2 * X] + A[2 * X + 1] + B[2 * X] + B[2 * X + 1]) * 0.25f);
    }
    R.PadEdges();
}

// The blur across, into half of T0's size: a texel's centre and its taps (2, 4, .. 2 N texels of
// T0 to either side) fall between two columns and two rows of T0, so each tap is their mean.
void BlurAcross(const TPlane& T0, const std::vector<float>& Weight, TPlane& Out) {
    const int32_t N = int32_t(Weight.size()) - 1;
    // Tap[U + Reach] is the tap between columns U and U + 1, for U from -Reach on.
    const int32_t Reach = 2 * N + 1;
    std::vector<float> Tap(size_t(T0.W + 2 * Reach + 2));
    std::vector<float> Pair(Tap.size() + 1);
    for (int32_t Y = 0; Y < Out.H; ++Y) {
        const float* A = T0.Row(std::min(2 * Y, T0.H - 1));
        const float* B = T0.Row(std::min(2 * Y + 1, T0.H - 1));
        for (size_t K = 0; K < Pair.size(); ++K) {
            const int32_t U = std::clamp(int32_t(K) - Reach, 0, T0.W - 1);
            Pair[K] = (A[U] + B[U]) * 0.5f;
        }
        for (size_t K = 0; K < Tap.size(); ++K) Tap[K] = (Pair[K] + Pair[K + 1]) * 0.5f;
        float* Row = Out.Row(Y);
        for (int32_t X = 0; X < Out.W; ++X) {
            const float* C = Tap.data() + Reach + 2 * X;
            float Sum = C[0] * Weight[0];
            for (int32_t K = 1; K <= N; ++K) Sum += (C[-2 * K] + C[2 * K]) * Weight[size_t(K)];
            Row[X] = StoredSRGB(Sum);
        }
    }
    Out.PadEdges();
}

// The blur down, at T1's size (T1 padded by the kernel's reach): taps on texel centres, 1 .. N
// rows to either side.
void BlurDown(const TPlane& T1, const std::vector<float>& Weight, TPlane& Out) {
    const int32_t N = int32_t(Weight.size()) - 1;
    std::vector<float> Sum(size_t(T1.W));
    for (int32_t Y = 0; Y < Out.H; ++Y) {
        const float* C = T1.Row(Y);
        for (int32_t X = 0; X < T1.W; ++X) Sum[size_t(X)] = C[X] * Weight[0];
        for (int32_t K = 1; K <= N; ++K) {
            const float* Lo = T1.Row(Y - K);
            const float* Hi = T1.Row(Y + K);
            const float Wk = Weight[size_t(K)];
            for (int32_t X = 0; X < T1.W; ++X) Sum[size_t(X)] += (Lo[X] + Hi[X]) * Wk;
        }
        float* Row = Out.Row(Y);
        for (int32_t X = 0; X < Out.W; ++X) Row[X] = StoredSRGB(Sum[size_t(X)]);
    }
    Out.PadEdges();
}

// Where a picture pixel's centre falls on a plane of another size for a bilinear sample: the lower
// texel (the plane's padding takes the one beyond the edge) and the weight of the upper one.
struct TSpot {
    int32_t Lo = 0;
    float F = 0;
};
std::vector<TSpot> Spots(int32_t Pixels, int32_t Texels) {
    std::vector<TSpot> Out(static_cast<size_t>(Pixels));
    const float Scale = float(Texels) / float(Pixels);
    for (int32_t I = 0; I < Pixels; ++I) {
        const float U = (float(I) + 0.5f) * Scale - 0.5f;
        const float L = std::floor(U);
        Out[size_t(I)] = {std::clamp(int32_t(L), -1, Texels - 1), U - L};
    }
    return Out;
}

}  // namespace

void ApplyItemBloom(uint8_t* Pixels, int32_t W, int32_t H, const TItemBloomLook& Look) {
    if (!Pixels || W < 4 || H < 4) return;
    // The effect's kernel and strength as its programs carry them (the strength to four places).
    const std::vector<float> Weight = BloomBlurWeights(ClampBloomRadius(float(Look.Radius)), true);
    const int32_t N = int32_t(Weight.size()) - 1;
    const float S = -2 * std::round(std::fabs(Look.Strength) * 10000.0f) / 10000.0f;
    const TFinishTable& Finish = FinishTable(Look.ExpEffect);
    TPlane Image(W, H, 1), T0(std::max(W / 2, 1), std::max(H / 2, 1), 1);
    TPlane T1(std::max(T0.W / 2, 1), std::max(T0.H / 2, 1), N), T2(T1.W, T1.H, 1);
    const std::vector<TSpot> Across = Spots(W, T2.W), Down = Spots(H, T2.H);
    std::vector<float> Blur(size_t(T2.W) + 2);   // columns -1 .. T2.W (the padding repeats the edges)
    std::vector<float> Row(static_cast<size_t>(W));    // the blur at each pixel of a row
    std::vector<int32_t> Index(static_cast<size_t>(W));
    for (int32_t C = 0; C < 3; ++C) {
        ReadImage(Pixels, C, Image);
        Reduce(Image, T0);
        BlurAcross(T0, Weight, T1);
        BlurDown(T1, Weight, T2);
        for (int32_t Y = 0; Y < H; ++Y) {
            // The blur's two rows about this one, mixed down the column once for the whole row.
            const TSpot V = Down[size_t(Y)];
            const float* B0 = T2.Row(V.Lo);
            const float* B1 = T2.Row(V.Lo + 1);
            for (int32_t X = -1; X <= T2.W; ++X) Blur[size_t(X + 1)] = B0[X] + (B1[X] - B0[X]) * V.F;
            for (int32_t X = 0; X < W; ++X) {
                const TSpot U = Across[size_t(X)];
                Row[size_t(X)] = Blur[size_t(U.Lo + 1)] + (Blur[size_t(U.Lo + 2)] - Blur[size_t(U.Lo + 1)]) * U.F;
            }
            // The effect itself, in straight loops the compiler vectorises; the curves and the store
            // by table last.
            const float* Mid = Image.Row(Y);
            const float* Below = Image.Row(Y - 1);
            const float* Above = Image.Row(Y + 1);
            const float Keep = Look.Sharpen ? 1.2f : 1.0f, Take = Look.Sharpen ? 0.05f : 0.0f;
            for (int32_t X = 0; X < W; ++X) {
                const float R = 1 - (Mid[X] * Keep - Take * (Mid[X - 1] + Mid[X + 1] + Below[X] + Above[X]));
                const float B = Row[size_t(X)];
                float Lit = R * (B * B * S + 1);
                Lit = Lit > 0.0f ? Lit : 0.0f;   // selects, not calls: the loop stays branch-free
                Lit = Lit < 1.0f ? Lit : 1.0f;
                Index[size_t(X)] = int32_t(Lit * 65535.0f + 0.5f);
            }
            uint8_t* Out = Pixels + size_t(Y) * size_t(W) * 4 + size_t(C);
            for (int32_t X = 0; X < W; ++X) Out[size_t(X) * 4] = Finish.Byte[size_t(Index[size_t(X)])];
        }
    }
}
