// Mip filters, working-space transfers and the mip-level generator, checked against a plain
// double-precision reference of the filter rule (taps at x r - (taps - r) div 2 + k, edges clamped
// or wrapped, Kaiser weights from the standard library's Bessel function).
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"

#include "support/LM_TestImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// The standard fixes the output of mt19937 for a given seed, so the test images are the same on
// each platform. Masking the low byte avoids the library's distributions, whose results may differ
// between implementations.
std::vector<uint8_t> RandomBytes(size_t N, uint32_t Seed) {
    std::mt19937 Rng(Seed);
    std::vector<uint8_t> B(N);
    for (auto& V : B) V = uint8_t(Rng() & 0xFF);
    return B;
}

// The bytes are a copy taken during the upload call, so a level can be examined after the
// generator has moved on to the next one.
struct TLevel {
    int32_t Width, Height, Level;
    std::vector<uint8_t> Bytes;
};

// Every level the generator uploads for Image, First..Last.
bool CollectLevels(const TLMImage& Image, int32_t First, int32_t Last, std::vector<TLevel>& Out, int32_t Base = 0) {
    // The generator counts Rec.Level up from Base, one step per upload. With Base 0 and First 1,
    // the true mip level is therefore the recorded Level plus 1, which the value tests below rely
    // on.
    TMipLevelRec Rec;
    Rec.Level = Base;
    return GenerateMipLevels(Image, First, Last, Rec, [&](const uint8_t* B, TMipLevelRec& R) {
        // The size is checked before the copy below uses it as the length to read.
        EXPECT_EQ(R.MemSz, int32_t(CalcLevelSize(R.Width, R.Height, Image.PixelFormat)));
        Out.push_back({R.Width, R.Height, R.Level, std::vector<uint8_t>(B, B + R.MemSz)});
    });
}

// -- Reference of the filter rule, in double precision --------------------------------------------

std::vector<double> RefKaiser(int Taps, double Cutoff) {
    // Builds a sinc low-pass under a Kaiser window with parameter 4. Cutoff is a fraction of the
    // source's own limit: 0.5 when the size halves, 0.25 when it is quartered.
    std::vector<double> W(static_cast<size_t>(Taps));
    const double H = Taps / 2.0, I0B = std::cyl_bessel_i(0.0, 4.0);
    double Sum = 0;
    for (int K = 0; K < Taps; ++K) {
        // E is the tap's distance from the filter centre, which lies between the two middle taps:
        // 8 taps give -3.5 to 3.5. Q falls from nearly 1 at the centre towards 0 at the ends and
        // drives the window.
        const double E = K - H + 0.5, Q = 1 - (E / H) * (E / H);
        const double X = std::numbers::pi * Cutoff * E;
        // sin(X) / X is replaced by its limit 1 at X = 0, and a negative Q is caught before the
        // square root.
        W[size_t(K)] = Q < 0 ? 0 : (X == 0 ? 1 : std::sin(X) / X) * std::cyl_bessel_i(0.0, 4 * std::sqrt(Q)) / I0B;
        Sum += W[size_t(K)];
    }
    // Dividing by the sum makes the weights add up to 1, so filtering leaves a flat area's value
    // as it is.
    for (auto& V : W) V /= Sum;
    return W;
}

enum ERefKind { RefColour, RefValue, RefVector };

double RefToFloat(ERefKind K, int V) {
    return K == RefColour ? (V / 255.0) * (V / 255.0) : K == RefValue ? V / 255.0 : (V - 127.5) / 127.5;
}

// The inverse clamps first, then rounds. nearbyint follows the default rounding mode, halves to
// even, so a vector component of 0 gives 127.5 and then byte 128.
int RefToByte(ERefKind K, double F) {
    if (K == RefVector) return F <= -1 ? 0 : F >= 1 ? 255 : int(std::nearbyint(F * 127.5 + 127.5));
    if (F <= 0) return 0;
    if (F >= 1) return 255;
    return int(std::nearbyint((K == RefColour ? std::sqrt(F) : F) * 255));
}

// One separable pass over N samples to max(1, N >> L) by the stated tap positions.
std::vector<double> RefPass(const std::vector<double>& In, int N, int L, const std::vector<double>& F, bool Wrap) {
    // R is the number of source samples per output. It is taken from the real sizes, not from 2^L,
    // so it grows when the output is held at 1: 7 samples at level 2 give Out = 1 and R = 7.
    const int Out = std::max(1, N >> L), R = N / Out, Taps = int(F.size());
    std::vector<double> O(size_t(Out), 0.0);
    for (int X = 0; X < Out; ++X)
        for (int K = 0; K < Taps; ++K) {
            // Centres the taps on the R samples of output X. With N = 8, L = 1 and 8 taps, output
            // 0 reads positions -3 to 4, centred between samples 0 and 1. Taps can also be fewer
            // than R: with 4 box taps and R = 7, -3 / 2 truncates to -1 and the taps read samples
            // 1 to 4. Rounding down instead would shift them by one.
            int P = X * R - (Taps - R) / 2 + K;
            // Long filters can overhang a small image several times over, so wrapping uses a full
            // remainder and not one addition of N.
            P = Wrap ? ((P % N) + N) % N : std::clamp(P, 0, N - 1);
            O[size_t(X)] += F[size_t(K)] * In[size_t(P)];
        }
    return O;
}

std::vector<uint8_t> RefLevel(const std::vector<uint8_t>& Px, int W, int H, const std::vector<ERefKind>& Kinds,
                              int L, bool Box, bool WrapS, bool WrapT) {
    const int C = int(Kinds.size());
    // A box filter has 2^L taps, just covering the samples of one output when the size divides
    // evenly. The Kaiser filter has four times as many and so also reaches into the neighbours: 8
    // taps at level 1, 16 at level 2.
    const int Taps = Box ? (2 << (L - 1)) : (8 << (L - 1));
    const std::vector<double> F = Box ? std::vector<double>(size_t(Taps), 1.0 / Taps) : RefKaiser(Taps, std::ldexp(1.0, -L));
    // A side that has reached 1 stays there while the other keeps shrinking.
    const int D = std::max(1, W >> L), E = std::max(1, H >> L);
    std::vector<uint8_t> Out(size_t(D * E * C));
    for (int Ch = 0; Ch < C; ++Ch) {
        // Rows are filtered first and kept as doubles, then columns. Rounding to bytes happens
        // once, at the very end, so no error builds up between the passes, and in exact arithmetic
        // their order would not matter.
        std::vector<std::vector<double>> Rows;   // H rows of D
        for (int Y = 0; Y < H; ++Y) {
            std::vector<double> Row(static_cast<size_t>(W));
            for (int X = 0; X < W; ++X) Row[size_t(X)] = RefToFloat(Kinds[size_t(Ch)], Px[size_t((Y * W + X) * C + Ch)]);
            Rows.push_back(RefPass(Row, W, L, F, WrapS));
        }
        for (int X = 0; X < D; ++X) {
            std::vector<double> Col(static_cast<size_t>(H));
            for (int Y = 0; Y < H; ++Y) Col[size_t(Y)] = Rows[size_t(Y)][size_t(X)];
            const std::vector<double> O = RefPass(Col, H, L, F, WrapT);
            for (int Y = 0; Y < E; ++Y) Out[size_t((Y * D + X) * C + Ch)] = uint8_t(RefToByte(Kinds[size_t(Ch)], O[size_t(Y)]));
        }
    }
    return Out;
}

// -- Filters --------------------------------------------------------------------------------------

TEST(MipFilters, KaiserSetMatchesTheWindowedSincRuleAtEveryLevel) {
    for (int32_t I : {0, 1, 2, 5, 12, 13, 15}) {
        SCOPED_TRACE("filter " + std::to_string(I));
        const TFilter1D& F = KaiserMipFilter(I);
        const int Taps = 8 << I;
        ASSERT_EQ(F.Samples, Taps - 1);
        ASSERT_EQ(F.Data.size(), size_t(Taps));
        const std::vector<double> Want = RefKaiser(Taps, std::ldexp(1.0, -(I + 1)));
        double Sum = 0, MaxErr = 0;
        for (int K = 0; K < Taps; ++K) {
            Sum += F.Data[size_t(K)];
            MaxErr = std::max(MaxErr, std::fabs(F.Data[size_t(K)] - Want[size_t(K)]));
            // Mirrored taps must be equal bit for bit, not just close, so that filtering does not
            // lean to one side.
            EXPECT_EQ(F.Data[size_t(K)], F.Data[size_t(Taps - 1 - K)]) << "tap " << K << " is not symmetric";
        }
        EXPECT_NEAR(Sum, 1.0, 1e-5);
        // Weights shrink as the taps grow in number, so the tolerance shrinks too: about 1e-6 for
        // 8 taps and far less for the 262144 taps of filter 15, where the fixed 1e-9 takes over.
        EXPECT_LT(MaxErr, 1e-6 * 8 / Taps + 1e-9);
    }
    // Comparing addresses shows that both calls return the same stored object, so a reference from
    // one call still refers to it after the next.
    EXPECT_EQ(&KaiserMipFilter(3), &KaiserMipFilter(3)) << "filters are built once and kept";
}

TEST(MipFilters, BoxSetHasEqualWeightsAndBesselAndSincAreAccurate) {
    for (int32_t I : {0, 3, 14}) {
        const TFilter1D& F = BoxMipFilter(I);
        ASSERT_EQ(F.Data.size(), size_t(2 << I));
        // The tap count is a power of two, so its reciprocal is exact in a float and equality can
        // be asked for.
        for (float W : F.Data) ASSERT_EQ(W, 1.0f / float(2 << I));
    }
    // The ratio checks relative error, which matters because the function grows steeply: at 20 it
    // is already in the tens of millions.
    for (double X : {0.0, 0.5, 4.0, 20.0}) EXPECT_NEAR(BesselI0(X) / std::cyl_bessel_i(0.0, X), 1.0, 1e-14) << X;
    EXPECT_EQ(SincD(0), 1.0);
    EXPECT_NEAR(SincD(5e-5), std::sin(5e-5) / 5e-5, 1e-15);
    // SincD is sin(x) / x with no factor of pi built in: pi / 2 gives 2 / pi.
    EXPECT_NEAR(SincD(std::numbers::pi / 2), 2 / std::numbers::pi, 1e-15);
}

// -- Working space --------------------------------------------------------------------------------

TEST(MipTransfers, FormatsChooseChannelsAndWorkingSpace) {
    using enum ETransfer;
    struct TCase {
        const char* Name;
        uint32_t Format;
        int32_t Channels;
        std::vector<ETransfer> Kinds;
    };
    // Zero channels marks a format that must be refused: floats, packed bits, 5-bit colour and
    // block-compressed data have no transfer. Alpha is a plain value even beside colour, as in
    // LUMA8 and RGBA8.
    const TCase Cases[] = {
        {"LUM8", PF_LUM8, 1, {Colour}},
        {"ALPHA8 (alpha stays linear)", PF_ALPHA8, 1, {Value}},
        {"VAL8", PF_VAL8, 1, {Value}},
        {"LUMA8", PF_LUMA8, 2, {Colour, Value}},
        {"VALA8", PF_VALA8, 2, {Value, Value}},
        {"RGB8", PF_RGB8, 3, {Colour, Colour, Colour}},
        {"BGR8", PF_BGR8, 3, {Colour, Colour, Colour}},
        {"XYZ8", PF_XYZ8, 3, {Vector, Vector, Vector}},
        {"RGBA8", PF_RGBA8, 4, {Colour, Colour, Colour, Value}},
        {"XYZV8", PF_XYZV8, 4, {Vector, Vector, Vector, Vector}},
        {"RGBf", PF_RGBf, 0, {}},
        {"LUM1", PF_LUM1, 0, {}},
        {"BGR5", PF_BGR5, 0, {}},
        {"DXT1-like block format", 0x81B00000u | 0xC600u, 0, {}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPixelTransfer T;
        ASSERT_EQ(GetPixelTransfer(C.Format, T), C.Channels > 0);
        // After a refusal the contents of T are not looked at.
        if (C.Channels == 0) continue;
        ASSERT_EQ(T.Channels, C.Channels);
        for (int32_t I = 0; I < C.Channels; ++I) EXPECT_EQ(T.Kind[I], C.Kinds[size_t(I)]) << "channel " << I;
    }
}

TEST(MipTransfers, EveryByteSurvivesTheRoundTripAndHalvesRoundToEven) {
    // Each kind must map a byte to a float and back to itself, so that converting without
    // filtering changes nothing.
    for (ETransfer K : {ETransfer::Colour, ETransfer::Value, ETransfer::Vector})
        for (int V = 0; V < 256; ++V)
            ASSERT_EQ(TransferToByte(K, TransferToFloat(K, uint8_t(V))), V) << int(K) << " byte " << V;
    EXPECT_EQ(TransferToByte(ETransfer::Colour, 0.5f), 180);   // sqrt(0.5) x 255 = 180.3
    EXPECT_EQ(TransferToByte(ETransfer::Value, 0.5f), 128);    // 127.5 to even
    EXPECT_EQ(TransferToByte(ETransfer::Vector, 0.0f), 128);   // 127.5 to even
    EXPECT_EQ(TransferToByte(ETransfer::Colour, -0.2f), 0);
    EXPECT_EQ(TransferToByte(ETransfer::Colour, 1.7f), 255);
    EXPECT_EQ(TransferToByte(ETransfer::Vector, -1.5f), 0);
    // NaN fails every ordered comparison, so clamping with those alone could pass it on to the
    // integer conversion, which is undefined for NaN. It must come out as 0.
    EXPECT_EQ(TransferToByte(ETransfer::Colour, std::nanf("")), 0);
}

// The level writer converts whole rows with its own inline rounding; it must give the bytes the
// single-value rule gives for every float, above all at the halves between two bytes.
TEST(MipTransfers, RowConversionAgreesWithTheSingleValueRuleAtEveryBoundary) {
    for (ETransfer K : {ETransfer::Colour, ETransfer::Value, ETransfer::Vector}) {
        SCOPED_TRACE(int(K));
        std::vector<float> In = {std::nanf(""), -INFINITY, INFINITY, -2, -1, -0.0f, 0, 1e-30f, 0.5f, 1, 1.5f};
        size_t Halves = 0;
        for (int B = 0; B < 256; ++B) {
            // The float whose byte-space value is B + 0.5, and the 64 floats either side of it.
            const double Half = (B + 0.5) / 255.0;
            // Inverts each transfer for the value B + 0.5. Colour squares because the way back
            // takes a root. For vectors, B = 127 gives exactly 0, so that sweep runs through the
            // tiniest floats on both sides of zero; B = 255 lands above 1 and tests the clamp.
            const double F = K == ETransfer::Colour ? Half * Half : K == ETransfer::Value ? Half : (B + 0.5 - 127.5) / 127.5;
            float X = float(F);
            // Steps back 64 floats so that the loop below, with 129 steps, has the computed
            // boundary in its middle.
            for (int I = 0; I < 64; ++I) X = std::nextafter(X, -INFINITY);
            for (int I = 0; I < 129; ++I, X = std::nextafter(X, INFINITY)) {
                In.push_back(X);
                const float Scaled = K == ETransfer::Colour ? std::sqrt(X) * 255.0f
                                     : K == ETransfer::Value ? X * 255.0f
                                                             : X * 127.5f + 127.5f;
                // Counts inputs that scale to an exact half in float arithmetic. Without any, the
                // test could pass while the two roundings treated ties differently.
                Halves += Scaled == std::floor(Scaled) + 0.5f;
            }
        }
        TFloatImage Img;
        Img.Width = int32_t(In.size());
        Img.Height = 1;
        Img.Channels = 1;
        Img.Px = In;
        TPixelTransfer T;
        T.Channels = 1;
        T.Kind[0] = K;
        std::vector<uint8_t> Out(In.size());
        // The third argument turns renormalising off; it would tie channels together, while this
        // test is about single values.
        FloatImageToBytes(Img, T, false, Out.data());
        size_t Differ = 0;
        for (size_t I = 0; I < In.size(); ++I) {
            Differ += Out[I] != TransferToByte(K, In[I]);
            EXPECT_EQ(int(Out[I]), int(TransferToByte(K, In[I]))) << "float " << In[I];
            // Stops after the sixth difference, so a broken rounding rule does not print thousands
            // of lines.
            if (Differ > 5) break;
        }
        EXPECT_GT(Halves, 0u) << "the sweep reaches floats that lie exactly halfway between two bytes";
    }
}

// -- Generator: sizes and stopping ----------------------------------------------------------------

TEST(MipLevels, EachRequestedLevelHasItsSizeAndTheLevelCounterAdvances) {
    struct TCase {
        const char* Name;
        int32_t W, H, First, Last;
        std::vector<std::pair<int32_t, int32_t>> Sizes;
    };
    // Sizes are shifts of the first level, not of the previous rounded one, with a floor of 1: 7 x
    // 5 gives 3 x 2, then 1 x 1. The chain ends after the first 1 x 1 level, even when Last is
    // higher, so starting at level 5 of a 4 x 4 image yields one level and not two.
    const TCase Cases[] = {
        {"8x8, levels 1-3", 8, 8, 1, 3, {{4, 4}, {2, 2}, {1, 1}}},
        {"4x1 stops at 1x1", 4, 1, 1, 9, {{2, 1}, {1, 1}}},
        {"8x8 from level 2 on", 8, 8, 2, 9, {{2, 2}, {1, 1}}},
        {"odd 7x5", 7, 5, 1, 9, {{3, 2}, {1, 1}}},
        {"odd 5x3 stops where the height reached 1 first", 5, 3, 1, 9, {{2, 1}, {1, 1}}},
        {"level past the chain", 4, 4, 5, 6, {{1, 1}}},
        {"2x1", 2, 1, 1, 4, {{1, 1}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTestImage Img(C.W, C.H, PF_RGB8);
        std::vector<TLevel> Levels;
        // Starting the counter at 10 shows that it counts uploads from the caller's own value: the
        // image that begins at mip level 2 still reports 10 first.
        ASSERT_TRUE(CollectLevels(*Img.P, C.First, C.Last, Levels, 10));
        ASSERT_EQ(Levels.size(), C.Sizes.size());
        for (size_t I = 0; I < Levels.size(); ++I) {
            EXPECT_EQ(Levels[I].Width, C.Sizes[I].first);
            EXPECT_EQ(Levels[I].Height, C.Sizes[I].second);
            EXPECT_EQ(Levels[I].Level, 10 + int32_t(I));
        }
    }
}

TEST(MipLevels, RefusesWhatItCannotFilter) {
    TTestImage Rgb(4, 4, PF_RGB8), Tiny(1, 1, PF_RGB8), Float(4, 4, PF_RGBf);
    TMipLevelRec Rec;
    int Calls = 0;
    // Counts uploads, so that the zero at the end proves each refusal came before any level was
    // handed out.
    const TMipUploadProc Count = [&](const uint8_t*, TMipLevelRec&) { ++Calls; };
    EXPECT_FALSE(GenerateMipLevels(*Tiny.P, 1, 3, Rec, Count)) << "width + height < 3";
    EXPECT_FALSE(GenerateMipLevels(*Float.P, 1, 3, Rec, Count)) << "no working space for floats";
    EXPECT_FALSE(GenerateMipLevels(*Rgb.P, 0, 3, Rec, Count)) << "level 0 is the image itself";
    EXPECT_FALSE(GenerateMipLevels(*Rgb.P, 3, 2, Rec, Count));
    // Level L uses filter L - 1, so MaxMipFilterIndex + 1 is the last level with a filter and this
    // is the first one without.
    EXPECT_FALSE(GenerateMipLevels(*Rgb.P, MaxMipFilterIndex + 2, 40, Rec, Count));
    TLMImage Short = *Rgb.P;
    // The image needs 48 bytes and claims 47, the smallest shortfall there is.
    Short.ImgMemSz = 4 * 4 * 3 - 1;
    EXPECT_FALSE(GenerateMipLevels(Short, 1, 3, Rec, Count)) << "fewer pixel bytes than the size";
    TLMImage Coded = *Rgb.P;
    // The sizes still look right here; the storage flag alone says that the bytes are run-length
    // codes and not pixels.
    Coded.StrFlgs |= SF_RunLength;
    EXPECT_FALSE(GenerateMipLevels(Coded, 1, 3, Rec, Count));
    EXPECT_EQ(Calls, 0);
    // The hook must already point at this generator without any call to install it.
    EXPECT_EQ(MipMapHook, &GenerateMipLevels);
}

// -- Generator: values ----------------------------------------------------------------------------

TEST(MipLevels, SmallExactCases) {
    {
        SCOPED_TRACE("VAL8 row (0, 255, 0, 255): box filter, linear");
        TTestImage Img(4, 1, PF_VAL8);
        // The two box taps average each pair to 127.5, which rounds to the even 128. The image is
        // one row high, so both taps of the column pass read that same row.
        Img.Set({0, 255, 0, 255});
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 1, L));
        EXPECT_EQ(L[0].Bytes, (std::vector<uint8_t>{128, 128}));
    }
    {
        SCOPED_TRACE("colour row (0, 255), not repeating: averaged in squared space");
        TTestImage Img(2, 1, PF_LUM8);
        // The 8 Kaiser taps cover positions -3 to 4. Clamping sends the first four to pixel 0 and
        // the last four to pixel 1, so by symmetry each pixel weighs a half: sqrt(0.5) x 255 =
        // 180.3.
        Img.Set({0, 255});
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 1, L));
        EXPECT_EQ(L[0].Bytes, (std::vector<uint8_t>{180}));
    }
    {
        SCOPED_TRACE("2x2 RGBA8 to 1x1: colour squared, alpha linear, each pixel a quarter");
        TTestImage Img(2, 2, PF_RGBA8);
        // The last pixel has alpha 0, yet its red and green count in full: colours are averaged
        // without being weighted by alpha.
        Img.Set({0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0});
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 1, L));
        // red: two of four pixels are 255: sqrt(0.5) 255; green one of four: sqrt(0.25) 255;
        // alpha: two of four: 127.5 -> 128.
        EXPECT_EQ(L[0].Bytes, (std::vector<uint8_t>{180, 128, 0, 128}));
    }
}

TEST(MipLevels, AConstantImageStaysConstantAtEveryLevel) {
    // With weights that sum to 1, a flat image must give its own bytes back exactly. The channels
    // differ so that a mix-up between them would show.
    const uint8_t Px[4] = {37, 200, 129, 77};
    for (uint32_t Flags : {0u, IF_RepeatS | IF_RepeatT})
        for (auto [W, H] : {std::pair{13, 7}, {64, 64}, {3, 40}}) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (Flags ? " repeating" : ""));
            TTestImage Img(W, H, PF_RGBA8, Flags);
            for (int32_t I = 0; I < W * H; ++I) std::memcpy(Img.P->Data + I * 4, Px, 4);
            std::vector<TLevel> L;
            // Level 30 lies far beyond these sizes, so the chain runs to its natural end at 1 x 1,
            // where the filters are many times longer than the image and clamp or wrap again and
            // again.
            ASSERT_TRUE(CollectLevels(*Img.P, 1, 30, L));
            EXPECT_EQ(L.back().Width + L.back().Height, 2);
            for (const TLevel& Lv : L)
                for (size_t I = 0; I < Lv.Bytes.size(); ++I)
                    ASSERT_EQ(Lv.Bytes[I], Px[I % 4]) << "level " << Lv.Level << " byte " << I;
        }
}

TEST(MipLevels, EveryLevelMatchesTheFilterRuleAppliedToTheFirstLevel) {
    struct TCase {
        const char* Name;
        int32_t W, H;
        uint32_t Format, Flags;
        std::vector<ERefKind> Kinds;
        bool Box;
    };
    // Kinds lists the transfer of each channel, and its length gives the reference the bytes per
    // pixel. The odd sizes leave a remainder when halved, and the flags are also set for one
    // direction only, so a swap of rows and columns would be noticed.
    const TCase Cases[] = {
        {"RGBA8 16x8 clamped", 16, 8, PF_RGBA8, 0, {RefColour, RefColour, RefColour, RefValue}, false},
        {"RGB8 9x6 repeating rows only", 9, 6, PF_RGB8, IF_RepeatS, {RefColour, RefColour, RefColour}, false},
        {"LUM8 5x11 repeating", 5, 11, PF_LUM8, IF_RepeatS | IF_RepeatT, {RefColour}, false},
        {"VAL8 12x7 box filters", 12, 7, PF_VAL8, 0, {RefValue}, true},
        {"LUMA8 33x2", 33, 2, PF_LUMA8, IF_RepeatT, {RefColour, RefValue}, false},
        {"XYZ8 8x8 signed, box", 8, 8, PF_XYZ8, 0, {RefVector, RefVector, RefVector}, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTestImage Img(C.W, C.H, C.Format, C.Flags);
        // The seed comes from the size, which gives the same image on each run.
        const std::vector<uint8_t> Px = RandomBytes(size_t(C.W * C.H) * C.Kinds.size(), uint32_t(C.W * 31 + C.H));
        Img.Set(Px);
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 30, L));
        for (const TLevel& Lv : L) {
            const int32_t Level = Lv.Level + 1;
            // The reference computes each level from the first level's pixels, not from the level
            // before it, so rounding does not pile up down the chain.
            const std::vector<uint8_t> Want = RefLevel(Px, C.W, C.H, C.Kinds, Level, C.Box,
                                                       C.Flags & IF_RepeatS, C.Flags & IF_RepeatT);
            ASSERT_EQ(Lv.Bytes.size(), Want.size()) << "level " << Level;
            for (size_t I = 0; I < Want.size(); ++I)   // float against double: at most one step apart
                ASSERT_LE(std::abs(int(Lv.Bytes[I]) - int(Want[I])), 1) << "level " << Level << " byte " << I;
        }
    }
}

// The chain as it was first built: the whole first level in floats, then each level's row and
// column passes over it, one level at a time. The generator now runs the column pass first, over
// batches of source rows, and sums taps in a different order, so its bytes may differ from these
// by rounding, never by more than one step.
std::vector<uint8_t> LevelByWholeImagePasses(const TLMImage& Image, int32_t Level) {
    TPixelTransfer T;
    EXPECT_TRUE(GetPixelTransfer(Image.PixelFormat, T));
    // Formats with the PF_Value bit take the box filter, but only when PF_BlockCompressed is
    // clear. This choice must stay the same as the generator's, or the comparison would be between
    // two different filters.
    const bool Box = (Image.PixelFormat & PF_Value) && !(Image.PixelFormat & PF_BlockCompressed);
    const TFilter1D& F = Box ? BoxMipFilter(Level - 1) : KaiserMipFilter(Level - 1);
    TFloatImage Full, Rows, Out;
    BytesToFloatImage(Image.Data, Image.Size[0], Image.Size[1], T, Full);
    TPassPlan PlanH, PlanV;
    // Each direction has its own plan: width with IF_RepeatS for the rows, height with IF_RepeatT
    // for the columns. Swapping them would go unnoticed on square images with equal flags.
    BuildMipPlan(F, Image.Size[0], Level, (Image.ImgFlgs & IF_RepeatS) != 0, PlanH);
    BuildMipPlan(F, Image.Size[1], Level, (Image.ImgFlgs & IF_RepeatT) != 0, PlanV);
    FilterRows(Full, PlanH, Rows);
    FilterColumns(Rows, PlanV, Out);
    // The float image holds one entry per channel and pixel, which is also the number of bytes to
    // write.
    std::vector<uint8_t> Bytes(Out.Px.size());
    FloatImageToBytes(Out, T, (Image.ImgFlgs & IF_Renormalise) != 0, Bytes.data());
    return Bytes;
}

TEST(MipLevels, TheRowCachedChainMatchesWholeImagePassesWithinOneStep) {
    enum EFill { Noise, AlphaEdges, Ramp };
    struct TCase {
        const char* Name;
        int32_t W, H;
        uint32_t Format, Flags;
        EFill Fill;
    };
    // Single rows and columns, sides of 1 to 3 pixels and odd sizes put the edge handling to work,
    // while the larger images take the column pass through many source rows.
    const TCase Cases[] = {
        {"RGBA8 256x256 noise", 256, 256, PF_RGBA8, 0, Noise},
        {"RGBA8 256x128 repeating noise", 256, 128, PF_RGBA8, IF_RepeatS | IF_RepeatT, Noise},
        {"RGBA8 97x61 odd sizes", 97, 61, PF_RGBA8, 0, Noise},
        {"RGBA8 64x64 hard alpha edges", 64, 64, PF_RGBA8, 0, AlphaEdges},
        {"RGBA8 45x30 alpha edges, repeating rows", 45, 30, PF_RGBA8, IF_RepeatS, AlphaEdges},
        {"RGB8 1x300 column", 1, 300, PF_RGB8, 0, Noise},
        {"RGB8 300x1 row, repeating", 300, 1, PF_RGB8, IF_RepeatS, Noise},
        {"LUM8 1x2", 1, 2, PF_LUM8, 0, Noise},
        {"LUM8 2x1 repeating", 2, 1, PF_LUM8, IF_RepeatS | IF_RepeatT, Noise},
        {"LUM8 2x2", 2, 2, PF_LUM8, 0, Ramp},
        {"LUMA8 130x3", 130, 3, PF_LUMA8, IF_RepeatT, Noise},
        {"VAL8 123x77 box filters", 123, 77, PF_VAL8, 0, Noise},
        {"XYZ8 40x24 renormalised", 40, 24, PF_XYZ8, IF_Renormalise, Noise},
        {"RGBA8 512x3 smooth ramp", 512, 3, PF_RGBA8, 0, Ramp},
    };
    // Both counts run over all cases together, so the share at the end is decided mainly by the
    // large images; a tiny one may differ in a byte without failing it.
    size_t Compared = 0, Identical = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTestImage Img(C.W, C.H, C.Format, C.Flags);
        const int32_t Bpp = PixelFormatBytes(C.Format);
        std::vector<uint8_t> Px = RandomBytes(size_t(C.W) * size_t(C.H) * size_t(Bpp), uint32_t(C.W * 7 + C.H));
        for (int32_t Y = 0; Y < C.H; ++Y)
            for (int32_t X = 0; X < C.W; ++X) {
                uint8_t* P = Px.data() + (size_t(Y) * size_t(C.W) + size_t(X)) * size_t(Bpp);
                // Writes the fourth byte of the pixel, so this fill may only be used with 4-byte
                // formats. Blocks are 5 x 3 pixels, so their edges do not line up with the
                // halving.
                if (C.Fill == AlphaEdges) P[3] = ((X / 5 + Y / 3) & 1) ? 255 : 0;   // cut-out blocks
                // Replaces the random bytes in each channel with a ramp from 0 in the first column
                // to 255 in the last. The max keeps a one-pixel-wide image from dividing by zero.
                if (C.Fill == Ramp)
                    for (int32_t Ch = 0; Ch < Bpp; ++Ch) P[Ch] = uint8_t((X * 255) / std::max(1, C.W - 1));
            }
        Img.Set(Px);
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 30, L));
        ASSERT_FALSE(L.empty());
        const TLevel& Last = L.back();
        EXPECT_EQ(Last.Width + Last.Height, 2) << "the chain runs down to 1 x 1";
        for (const TLevel& Lv : L) {
            const int32_t Level = Lv.Level + 1;
            const std::vector<uint8_t> Want = LevelByWholeImagePasses(*Img.P, Level);
            ASSERT_EQ(Lv.Bytes.size(), Want.size()) << "level " << Level;
            for (size_t I = 0; I < Want.size(); ++I) {
                // The one-step limit holds for each byte, while the 99 percent below bounds how
                // many may use it. Both are needed: a small but steady shift would pass the first
                // check alone.
                ASSERT_LE(std::abs(int(Lv.Bytes[I]) - int(Want[I])), 1) << "level " << Level << " byte " << I;
                Identical += Lv.Bytes[I] == Want[I];
            }
            Compared += Want.size();
        }
    }
    // Rounding differences are rare: a pass that sums the wrong taps would differ almost everywhere.
    EXPECT_GE(double(Identical), 0.99 * double(Compared)) << Identical << " of " << Compared << " identical";
    std::printf("%zu of %zu level bytes identical to the whole-image passes\n", Identical, Compared);
}

TEST(MipLevels, OnlyRepeatingImagesBlendTheOppositeEdge) {
    // A bright first pixel: the last output of level 1 reaches past the right edge.
    for (uint32_t Flags : {0u, IF_RepeatS}) {
        TTestImage Img(8, 1, PF_LUM8, Flags);
        // The last of the four outputs reads positions 3 to 10. Wrapped, position 8 is the bright
        // pixel 0, 1.5 samples from the filter's centre, where its weight is still positive.
        // Clamped, 8 to 10 all read the black pixel 7.
        Img.Set({255, 0, 0, 0, 0, 0, 0, 0});
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 1, L));
        if (Flags) EXPECT_GT(L[0].Bytes[3], 0) << "repeating: the right edge wraps to the bright pixel";
        else EXPECT_EQ(L[0].Bytes[3], 0) << "clamped: the right edge repeats its own black pixel";
    }
}

TEST(MipLevels, RenormalisingKeepsFilteredNormalsUnitLength) {
    // Alternating +x and +y normals average to (0.5, 0.5, 0): short unless renormalised.
    for (uint32_t Flags : {0u, IF_Renormalise}) {
        TTestImage Img(4, 4, PF_XYZ8, Flags);
        for (int32_t I = 0; I < 16; ++I) {
            // Adding the row number shifts each row by one and makes a checkerboard, so each 2 x 2
            // block holds two +x and two +y normals. Byte 128 is the nearest to zero, about 0.004.
            const bool X = (I + I / 4) % 2 == 0;
            const uint8_t V[3] = {uint8_t(X ? 255 : 128), uint8_t(X ? 128 : 255), 128};
            std::memcpy(Img.P->Data + I * 3, V, 3);
        }
        std::vector<TLevel> L;
        ASSERT_TRUE(CollectLevels(*Img.P, 1, 1, L));
        for (int32_t I = 0; I < 4; ++I) {
            double Len2 = 0;
            for (int C = 0; C < 3; ++C) Len2 += std::pow((L[0].Bytes[size_t(I * 3 + C)] - 127.5) / 127.5, 2);
            // The plain average has length sqrt(0.5), about 0.71. The tolerance of 0.01 leaves
            // room for rounding to bytes, whose steps are 1 / 127.5.
            if (Flags) EXPECT_NEAR(std::sqrt(Len2), 1.0, 0.01) << "pixel " << I;
            else EXPECT_NEAR(std::sqrt(Len2), std::sqrt(0.5), 0.01) << "pixel " << I;
        }
    }
}

TEST(MipLevels, ImagesWiderThan4096HaveFiltersForEveryLevel) {
    // A thin 16384 x 2 ramp: 14 levels, the last through a 65536-tap filter.
    TTestImage Img(16384, 2, PF_LUM8);
    // The value rises by one every 64 pixels, from 0 to 255, and is the same in both rows.
    for (int32_t I = 0; I < 16384 * 2; ++I) Img.P->Data[I] = uint8_t(I % 16384 / 64);
    std::vector<TLevel> L;
    ASSERT_TRUE(CollectLevels(*Img.P, 1, 30, L));
    ASSERT_EQ(L.size(), 14u);
    EXPECT_EQ(L[12].Width, 2);
    EXPECT_EQ(L[13].Width, 1);
    // The single last pixel draws on both halves of the ramp, so it must lie strictly between the
    // two pixels of the level before.
    EXPECT_LT(L[13].Bytes[0], L[12].Bytes[1]);
    EXPECT_GT(L[13].Bytes[0], L[12].Bytes[0]);
    // The ramp's levels keep increasing from left to right.
    for (int32_t X = 1; X < L[5].Width; ++X) ASSERT_LE(L[5].Bytes[size_t(X - 1)], L[5].Bytes[size_t(X)]) << X;
}

// -- Level images ---------------------------------------------------------------------------------

TEST(MipLevelImages, DownsampleMakesOrResizesTheTarget) {
    TTestImage Src(8, 8, PF_RGB8, IF_MipChain | IF_RepeatS);
    // Fills the whole chain, 192 + 48 + 12 + 3 bytes, with noise. The stored smaller levels are
    // thus unrelated to the first, and a target copied from them would not match the filtered one.
    Src.Set(RandomBytes(8 * 8 * 3 + 4 * 4 * 3 + 2 * 2 * 3 + 3, 7));
    std::vector<TLevel> L;
    ASSERT_TRUE(CollectLevels(*Src.P, 2, 2, L));

    // A null target asks for a new image to be made.
    TTestImage Made(nullptr);
    ASSERT_TRUE(DownsampleImage(*Src.P, Made.P, 2, 2));
    EXPECT_EQ(Made.P->Size[0], 2);
    EXPECT_EQ(Made.P->ImgFlgs, IF_RepeatS) << "new targets take the flags without the mip chain";
    EXPECT_EQ(Made.P->PixelFormat, PF_RGB8);
    EXPECT_EQ(Made.Bytes(), L[0].Bytes);

    // The old target differs in size, format and flags, so all three must be replaced for the
    // checks to hold.
    TTestImage Old(1, 1, PF_LUM8, IF_MipChain);
    ASSERT_TRUE(DownsampleImage(*Src.P, Old.P, 2, 2));
    EXPECT_EQ(Old.P->ImgFlgs & IF_MipChain, 0u);
    EXPECT_EQ(Old.P->PixelFormat, PF_RGB8);
    EXPECT_EQ(Old.P->ImgMemSz, 12);
    EXPECT_EQ(Old.Bytes(), L[0].Bytes);

    // Refusals must leave the caller's image in place, not free it or swap it for an empty one.
    PLMImage Kept = Old.P;
    EXPECT_FALSE(DownsampleImage(*Src.P, Old.P, 3, 3)) << "not a power-of-two reduction";
    EXPECT_FALSE(DownsampleImage(*Src.P, Old.P, 8, 8)) << "no reduction at all";
    EXPECT_EQ(Old.P, Kept);
}

TEST(MipLevelImages, TargetMayBeTheSourceInEitherStorage) {
    for (bool Block : {false, true}) {
        SCOPED_TRACE(Block ? "one allocation" : "separate pixels");
        TTestImage Img(Block ? CreateImageBlock(16, 8, 0, PF_LUMA8) : CreateImage(16, 8, 0, PF_LUMA8));
        Img.Set(RandomBytes(16 * 8 * 2, 3));
        std::vector<TLevel> L;
        // The expected level is collected first, because the call below replaces the pixels it is
        // made from.
        ASSERT_TRUE(CollectLevels(*Img.P, 3, 3, L));
        // Source and target are one image, so the new level has to be finished before the old
        // pixels are released or overwritten, whether or not they share an allocation with the
        // image record. Level 3 of 16 x 8 is 2 x 1.
        ASSERT_TRUE(MipLevelImage(*Img.P, Img.P, 3));
        EXPECT_EQ(Img.P->Size[0], 2);
        EXPECT_EQ(Img.P->Size[1], 1);
        EXPECT_EQ(Img.Bytes(), L[0].Bytes);
    }
}

}  // namespace
