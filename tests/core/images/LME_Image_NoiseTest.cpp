// The noise generator's sequence, octave noise images against a plain double-precision reference,
// their determinism and value range, and the ridge remap.
#include "core/images/LME_Image_Noise.h"
#include "core/images/LMP_PixelFormats.h"

#include "support/LM_TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The expectation is EXPECT_TRUE because the ASSERT macros return without a value, which a
// function returning a vector cannot do.
std::vector<uint8_t> Noise(int32_t W, int32_t H, int32_t Octaves, uint32_t Seed) {
    TTestImage Img(W, H, PF_LUM8);
    EXPECT_TRUE(GenerateNoiseImage(*Img.P, Octaves, Seed));
    return Img.MemoryBytes();
}

// The octave rule written out directly: white noise from the generator, then each octave's
// wrapped bilinear sample averaged in.
std::vector<uint8_t> ReferenceNoise(int W, int H, int Octaves, uint32_t Seed) {
    std::vector<uint8_t> White(size_t(W * H));
    uint32_t S = Seed;
    for (auto& B : White) {
        // The state is a linear congruential generator that wraps modulo 2^32. The byte is the
        // high word of state x 255, which scales the state to 0..254. From seed 0 the states are 1
        // and 134775814, giving bytes 0 and 8.
        S = S * 134775813u + 1u;
        B = uint8_t((uint64_t(S) * 255) >> 32);
    }
    std::vector<uint8_t> Img = White;
    for (int I = 1; I <= Octaves; ++I) {
        const int OW = W >> I, OH = H >> I;
        if (OW < 1 || OH < 1) break;
        // The remainder of a negative number is negative in C++, so the size is added and the
        // remainder taken again: for OW = 4, column -1 becomes 3.
        auto At = [&](int X, int Y) { return double(White[size_t(((Y % OH + OH) % OH) * OW + (X % OW + OW) % OW)]); };
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                // Pixel centres are mapped to pixel centres. In octave 1, X = 0 gives U = -0.25,
                // so X0 = -1 and FX = 0.75: the wrapped last column contributes a quarter.
                const double U = (X + 0.5) / (1 << I) - 0.5, V = (Y + 0.5) / (1 << I) - 0.5;
                const int X0 = int(std::floor(U)), Y0 = int(std::floor(V));
                const double FX = U - X0, FY = V - Y0;
                const double Smp = At(X0, Y0) * (1 - FX) * (1 - FY) + At(X0 + 1, Y0) * FX * (1 - FY) +
                                   At(X0, Y0 + 1) * (1 - FX) * FY + At(X0 + 1, Y0 + 1) * FX * FY;
                uint8_t& P = Img[size_t(Y * W + X)];
                // Each octave is averaged into the rounded bytes of the one before, so the order
                // matters: the last octave weighs a half, the one before it a quarter. Halves
                // round to even.
                P = uint8_t(std::clamp(std::nearbyint((Smp + P) / 2), 0.0, 255.0));
            }
    }
    return Img;
}

// -- Generator ------------------------------------------------------------------------------------

TEST(NoiseGenerator, SequenceFromSeedZeroAndItsRange) {
    SetNoiseSeed(0);
    uint8_t B[2];
    NoiseBytes(2, B);
    EXPECT_EQ(B[0], 0);   // state 1
    EXPECT_EQ(B[1], 8);   // state 134775814
    EXPECT_EQ(GetNoiseSeed(), 134775814u) << "the state is left at the last byte's";

    // The high word of 255 s never reaches 255; over many draws every other value shows up.
    SetNoiseSeed(12345);
    // The largest state, 2^32 - 1, gives 254, so 255 is out of reach. 200000 draws average nearly
    // 800 per value, enough that a missing one points to a broken scaling.
    std::vector<uint8_t> Many(200000);
    NoiseBytes(int32_t(Many.size()), Many.data());
    std::vector<int> Seen(256, 0);
    for (uint8_t V : Many) ++Seen[V];
    EXPECT_EQ(Seen[255], 0);
    for (int V = 0; V < 255; ++V) EXPECT_GT(Seen[size_t(V)], 0) << V;
}

// -- Images ---------------------------------------------------------------------------------------

TEST(NoiseImages, OctavesMatchTheWrappedBilinearRule) {
    const struct {
        int W, H, Octaves;
        uint32_t Seed;
    } Cases[] = {{16, 8, 3, 137}, {20, 12, 2, 476}, {7, 5, 2, 7359}, {64, 64, 5, 1}, {8, 8, 10, 9}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.W) + "x" + std::to_string(C.H) + ", " + std::to_string(C.Octaves) + " octaves");
        EXPECT_EQ(Noise(C.W, C.H, C.Octaves, C.Seed), ReferenceNoise(C.W, C.H, C.Octaves, C.Seed));
    }
}

TEST(NoiseImages, SeedDecidesTheBytesAndNoOctavesLeavesWhiteNoise) {
    // The same seed must give the same bytes on a second call, although the generator keeps its
    // state between calls.
    const std::vector<uint8_t> A = Noise(64, 64, 5, 137);
    EXPECT_EQ(A, Noise(64, 64, 5, 137));
    EXPECT_NE(A, Noise(64, 64, 5, 138));
    int Max = 0;
    for (uint8_t V : A) Max = std::max(Max, int(V));
    EXPECT_LE(Max, 254) << "averages of values below 255 stay below 255";

    std::vector<uint8_t> White(64 * 32);
    SetNoiseSeed(476);
    NoiseBytes(int32_t(White.size()), White.data());
    // With no octaves the image must be the generator's raw output from that seed, one byte per
    // pixel in memory order.
    EXPECT_EQ(Noise(64, 32, 0, 476), White);
    // Octaves smoothen: neighbours differ less than in white noise.
    auto Roughness = [](const std::vector<uint8_t>& P) {
        long Sum = 0;
        // Neighbours are taken in memory order, so the jump from one row to the next counts too.
        // It does so for both images, which keeps the comparison fair.
        for (size_t I = 1; I < P.size(); ++I) Sum += std::abs(int(P[I]) - int(P[I - 1]));
        return Sum;
    };
    EXPECT_LT(Roughness(Noise(64, 32, 4, 476)), Roughness(White) / 2);
}

TEST(NoiseImages, OnlyOneBytePixelsAreFilled) {
    TTestImage Rgb(4, 4, PF_RGB8), Bits(16, 16, PF_LUM1);
    const std::vector<uint8_t> Before = Rgb.Bytes();
    EXPECT_FALSE(GenerateNoiseImage(*Rgb.P, 2, 1));
    EXPECT_FALSE(GenerateNoiseImage(*Bits.P, 2, 1)) << "packed bits hold fewer bytes than pixels";
    EXPECT_FALSE(RidgeRemapImage(*Bits.P));
    EXPECT_EQ(Rgb.Bytes(), Before);
}

TEST(NoiseImages, RidgeRemapFoldsAboutTheMiddle) {
    TTestImage Img(256, 1, PF_LUM8);
    // Pixel V holds value V, so R below reads directly as the remap table.
    for (int V = 0; V < 256; ++V) Img.P->Data[V] = uint8_t(V);
    ASSERT_TRUE(RidgeRemapImage(*Img.P));
    const uint8_t* R = Img.P->Data;
    EXPECT_EQ(R[0], 0);
    EXPECT_EQ(R[255], 0);
    EXPECT_EQ(R[127], 255);
    EXPECT_EQ(R[128], 255);
    // A straight ramp from 0 at 0 to 255 at 127 would give about 128 here; 65 shows that the rise
    // towards the middle is curved.
    EXPECT_EQ(R[64], 65);
    for (int V = 0; V < 128; ++V) {
        // The two halves mirror each other, V against 255 - V, and the lower half never falls on
        // its way to the middle.
        EXPECT_EQ(R[V], R[255 - V]) << V;
        if (V > 0) {
            EXPECT_LE(R[V - 1], R[V]) << V;
        }
    }
}

}  // namespace
