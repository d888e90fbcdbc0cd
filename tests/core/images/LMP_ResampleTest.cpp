// Resampling to arbitrary sizes: the per-phase filter tables at any scale, invariants of the
// resampled images (constants stay, mirror images stay mirrored, edges wrap only when repeating),
// the choice between the mip path and the general passes, and the target's storage.
#include "core/images/LMP_Resample_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"

#include "support/LM_TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string SizeName(int32_t W, int32_t H, int32_t NW, int32_t NH) {
    return std::to_string(W) + "x" + std::to_string(H) + " -> " + std::to_string(NW) + "x" + std::to_string(NH);
}

// -- Filter tables --------------------------------------------------------------------------------

TEST(ResampleTables, EveryOutputHasFiniteWeightsSummingToOneInsideTheInput) {
    // Enlarging by 6 or more once gave kernels of no taps (NaN pixels); every scale must work.
    const std::pair<int32_t, int32_t> Cases[] = {
        {10, 5}, {3, 2}, {9, 4}, {5, 10}, {4, 24}, {3, 30}, {2, 200}, {1, 7}, {7, 1}, {8192, 3}, {3, 8192}, {6000, 4100},
    };
    // Each scale runs clamped and wrapping, since taps that hang over an edge are placed
    // differently in the two modes.
    for (bool Wrap : {false, true})
        for (auto [In, Out] : Cases) {
            SCOPED_TRACE(std::to_string(In) + " -> " + std::to_string(Out) + (Wrap ? " wrapping" : ""));
            TPassPlan Plan;
            BuildResamplePlan(In, Out, Wrap, Plan);
            ASSERT_EQ(Plan.OutSize(), Out);
            for (int32_t X = 0; X < Out; ++X) {
                double Sum = 0;
                // The spans of output X run from FirstSpan[X] up to FirstSpan[X + 1], so the table
                // needs one entry more than there are outputs.
                for (int32_t S = Plan.FirstSpan[size_t(X)]; S < Plan.FirstSpan[size_t(X) + 1]; ++S) {
                    const TTapSpan& Sp = Plan.Spans[size_t(S)];
                    // A kernel that crosses an edge must arrive already folded back into the
                    // input, because a tap outside 0 to In - 1 would read outside the row.
                    ASSERT_GE(Sp.Pos, 0);
                    ASSERT_LE(Sp.Pos + Sp.Count, In);
                    for (int32_t K = 0; K < Sp.Count; ++K) {
                        // Weights of all spans lie in one pool: tap K of a span reads input Sp.Pos
                        // + K with weight Pool[Sp.WOfs + K].
                        const float W = Plan.Pool[size_t(Sp.WOfs + K)];
                        ASSERT_TRUE(std::isfinite(W));
                        Sum += W;
                    }
                }
                // An output without taps fails here as well, since its sum stays 0. The tolerance
                // leaves room for float rounding over many taps, as when 8192 inputs shrink to 3.
                ASSERT_NEAR(Sum, 1.0, 1e-4) << "output " << X;
            }
        }
}

TEST(ResampleTables, EnlargingInterpolatesSamplesThatLandOnInputPixels) {
    // x3: output 3i + 1 is centred exactly on input pixel i, so it takes that pixel alone.
    TPassPlan Plan;
    BuildResamplePlan(5, 15, false, Plan);
    for (int32_t I = 0; I < 5; ++I) {
        // Output X is centred at (X + 0.5) / 3 - 0.5 in input pixels. For I = 2, X is 7 and the
        // centre is 7.5 / 3 - 0.5 = 2, with no fraction left.
        const int32_t X = 3 * I + 1;
        for (int32_t S = Plan.FirstSpan[size_t(X)]; S < Plan.FirstSpan[size_t(X) + 1]; ++S) {
            const TTapSpan& Sp = Plan.Spans[size_t(S)];
            // Neighbouring inputs may still be listed as taps, but then each must weigh zero.
            for (int32_t K = 0; K < Sp.Count; ++K)
                EXPECT_NEAR(Plan.Pool[size_t(Sp.WOfs + K)], Sp.Pos + K == I ? 1.0f : 0.0f, 1e-6f)
                    << "output " << X << " input " << Sp.Pos + K;
        }
    }
}

// -- Images ---------------------------------------------------------------------------------------

TEST(ResampleImages, AConstantImageStaysConstantAtAnyScale) {
    struct TCase {
        int32_t W, H, NW, NH;
    };
    const TCase Cases[] = {
        {9, 7, 4, 5},  {6, 6, 4, 4},    {4, 4, 8, 8},     {3, 2, 18, 12},   {2, 2, 20, 20}, {1, 1, 5, 3},
        {5, 3, 1, 1},  {7, 1, 3, 1},    {1, 9, 1, 2},     {3000, 1, 5000, 1}, {8192, 1, 5000, 1},
        {8192, 2, 3, 1},
    };
    // Four different values make a swapped channel visible, and 1 and 254 stand one step inside
    // the byte range, so a drift by one is not hidden by clamping.
    const uint8_t Px[4] = {1, 128, 254, 77};
    for (uint32_t Flags : {0u, IF_RepeatS | IF_RepeatT})
        for (const TCase& C : Cases) {
            SCOPED_TRACE(SizeName(C.W, C.H, C.NW, C.NH) + (Flags ? " repeating" : ""));
            TTestImage Src(C.W, C.H, PF_RGBA8, Flags);
            for (int32_t I = 0; I < C.W * C.H; ++I) std::memcpy(Src.P->Data + I * 4, Px, 4);
            TTestImage Dst(nullptr);
            ASSERT_TRUE(ResampleImage(*Src.P, Dst.P, C.NW, C.NH));
            ASSERT_EQ(Dst.P->Size[0], C.NW);
            ASSERT_EQ(Dst.P->Size[1], C.NH);
            const std::vector<uint8_t> B = Dst.Bytes();
            // Checked before the loop below, which would pass without comparing anything if the
            // result were empty.
            ASSERT_EQ(B.size(), size_t(C.NW * C.NH * 4));
            for (size_t I = 0; I < B.size(); ++I) ASSERT_EQ(B[I], Px[I % 4]) << "byte " << I;
        }
}

TEST(ResampleImages, MirroredImagesStayMirrored) {
    // A pixel grid centred wrongly by half a pixel would break the mirror at every scale.
    const std::pair<int32_t, int32_t> Cases[] = {{9, 4}, {6, 4}, {7, 3}, {4, 10}, {5, 30}, {3, 18}, {10, 60}, {12, 5}};
    std::mt19937 Rng(11);
    for (auto [W, NW] : Cases) {
        SCOPED_TRACE(std::to_string(W) + " -> " + std::to_string(NW));
        TTestImage Src(W, 2, PF_LUM8);
        // Going to (W + 1) / 2 includes the middle column of an odd width: for W = 7, X = 3 writes
        // its own position twice.
        for (int32_t X = 0; X < (W + 1) / 2; ++X)
            for (int32_t Y = 0; Y < 2; ++Y) {
                const uint8_t V = uint8_t(Rng() & 0xFF);
                Src.P->Data[Y * W + X] = V;
                Src.P->Data[Y * W + W - 1 - X] = V;
            }
        TTestImage Dst(nullptr);
        // The height stays 2, so only the width is rescaled. From 9 to 4, outputs 0 and 3 are
        // centred at 0.625 and 7.375, which add up to 8, the last input index, as a mirrored pair
        // must.
        ASSERT_TRUE(ResampleImage(*Src.P, Dst.P, NW, 2));
        // Mirrored taps are summed in opposite order and may round differently, hence the
        // tolerance of one level. The middle pixel of an odd NW is its own mirror and is left out.
        for (int32_t Y = 0; Y < 2; ++Y)
            for (int32_t X = 0; X < NW / 2; ++X)
                EXPECT_NEAR(Dst.At(X, Y), Dst.At(NW - 1 - X, Y), 1) << "pixel " << X << ", " << Y;
    }
}

TEST(ResampleImages, EnlargingAStepStaysOrderedAndKeepsItsEnds) {
    // Black then white, enlarged 2, 6 and 10 times: every output finite, the ends keep their
    // values and the ramp between them never runs backwards.
    for (int32_t Factor : {2, 6, 10}) {
        SCOPED_TRACE("x" + std::to_string(Factor));
        TTestImage Src(2, 1, PF_LUM8);
        Src.Set({0, 255});
        TTestImage Dst(nullptr);
        // The height grows from 1 to Factor, so the vertical filter has a single source row and
        // every output row must show the same ramp.
        ASSERT_TRUE(ResampleImage(*Src.P, Dst.P, 2 * Factor, Factor));
        for (int32_t Y = 0; Y < Factor; ++Y) {
            EXPECT_EQ(Dst.At(0, Y), 0);
            EXPECT_EQ(Dst.At(2 * Factor - 1, Y), 255);
            for (int32_t X = 1; X < 2 * Factor; ++X) ASSERT_LE(Dst.At(X - 1, Y), Dst.At(X, Y)) << X;
        }
        // The checks above would let the step sit anywhere; for x2 this one asks for a rise
        // between pixels 1 and 2.
        EXPECT_GT(Dst.At(Factor, 0), Dst.At(Factor - 1, 0)) << "the step is in the middle";
    }
}

TEST(ResampleImages, OnlyRepeatingImagesBlendTheOppositeEdge) {
    for (uint32_t Flags : {0u, IF_RepeatS}) {
        TTestImage Src(9, 1, PF_LUM8, Flags);
        // From 9 to 4, output 3 is centred at 7.375. Position 9 is 1.625 pixels away and wraps to
        // the bright pixel 0; without wrapping that pixel is 7.375 away, out of reach.
        Src.Set({255, 0, 0, 0, 0, 0, 0, 0, 0});
        TTestImage Dst(nullptr);
        ASSERT_TRUE(ResampleImage(*Src.P, Dst.P, 4, 1));
        if (Flags) EXPECT_GT(Dst.At(3, 0), 0) << "repeating: the right edge wraps to the bright pixel";
        else EXPECT_EQ(Dst.At(3, 0), 0) << "clamped: the right edge repeats its own black pixel";
    }
}

TEST(ResampleImages, ExactHalvingTakesTheMipPathAndOtherSizesTheGeneralOne) {
    std::mt19937 Rng(5);
    TTestImage Src(12, 12, PF_RGB8);
    for (int32_t I = 0; I < 12 * 12 * 3; ++I) Src.P->Data[I] = uint8_t(Rng() & 0xFF);

    TTestImage Half(nullptr), Mip(nullptr);
    ASSERT_TRUE(ResampleImage(*Src.P, Half.P, 6, 6));
    ASSERT_TRUE(MipLevelImage(*Src.P, Mip.P, 1));
    // With random pixels, equality in every byte shows that both calls take the same path, which a
    // match within rounding would not.
    EXPECT_EQ(Half.Bytes(), Mip.Bytes());
    TTestImage Quarter(nullptr), Mip2(nullptr);
    // 12 to 3 is two halvings, so it must equal mip level 2 and not a single pass over a wider
    // kernel.
    ASSERT_TRUE(ResampleImage(*Src.P, Quarter.P, 3, 3));
    ASSERT_TRUE(MipLevelImage(*Src.P, Mip2.P, 2));
    EXPECT_EQ(Quarter.Bytes(), Mip2.Bytes());

    // Two thirds has no mip level: the general passes produce it.
    TTestImage Third(nullptr);
    EXPECT_FALSE(DownsampleImage(*Src.P, Third.P, 8, 8));
    ASSERT_TRUE(ResampleImage(*Src.P, Third.P, 8, 8));
    EXPECT_EQ(Third.P->Size[0], 8);
    // 192 bytes: rows are packed without padding and no mip levels follow.
    EXPECT_EQ(Third.P->ImgMemSz, 8 * 8 * 3);
}

TEST(ResampleImages, SameSizeIsAnExactCopyAndOneAxisMayStay) {
    std::mt19937 Rng(9);
    TTestImage Src(5, 4, PF_LUMA8);
    for (int32_t I = 0; I < 5 * 4 * 2; ++I) Src.P->Data[I] = uint8_t(Rng() & 0xFF);
    TTestImage Same(nullptr);
    ASSERT_TRUE(ResampleImage(*Src.P, Same.P, 5, 4));
    // Plain equality, with no tolerance: an unchanged size must not cost the rounding of a filter
    // pass.
    EXPECT_EQ(Same.Bytes(), Src.Bytes());
    TTestImage Wide(nullptr);
    // Only the height changes. Exact equality on the centred rows also needs the way into the
    // filter's working values and back to return each byte unchanged.
    ASSERT_TRUE(ResampleImage(*Src.P, Wide.P, 5, 12));
    for (int32_t Y = 0; Y < 4; ++Y)   // x3: row 3y + 1 sits exactly on source row y
        for (int32_t X = 0; X < 5; ++X)
            for (int32_t C = 0; C < 2; ++C) EXPECT_EQ(Wide.At(X, 3 * Y + 1, C), Src.At(X, Y, C)) << X << "," << Y;
}

TEST(ResampleImages, TargetIsCreatedOrReSizedAndMayBeTheSource) {
    TTestImage Src(6, 3, PF_LUM8, IF_MipChain | IF_RepeatT);
    // Fills the first level only, 18 bytes with values 0 to 170; the rest of the source's mip
    // chain keeps the bytes it was created with.
    for (int32_t I = 0; I < 6 * 3; ++I) Src.P->Data[I] = uint8_t(I * 10);
    TTestImage Want(nullptr);
    ASSERT_TRUE(ResampleImage(*Src.P, Want.P, 4, 7));
    // The chain flag goes because the result holds one level, while the repeat flag describes the
    // picture and stays.
    EXPECT_EQ(Want.P->ImgFlgs, IF_RepeatT);
    EXPECT_EQ(Want.P->PixelFormat, PF_LUM8);

    // An existing one-allocation target with a mip chain: re-sized, separate pixels, no chain.
    TTestImage Old(CreateImageBlock(2, 2, IF_MipChain, PF_RGB8));
    ASSERT_TRUE(ResampleImage(*Src.P, Old.P, 4, 7));
    EXPECT_EQ(ImageStorage(*Old.P), SF_Separate);
    EXPECT_EQ(Old.P->ImgFlgs & IF_MipChain, 0u);
    EXPECT_EQ(Old.P->PixelFormat, PF_LUM8);
    EXPECT_EQ(Old.P->ImgMemSz, 28);
    // Nothing of the old target's size, format or pixels may show in the result, so it must equal
    // the one made from a null handle.
    EXPECT_EQ(Old.Bytes(), Want.Bytes());

    // In place: the source is read whole before it is re-sized.
    PLMImage Self = nullptr;
    ASSERT_TRUE(CopyImage(*Src.P, Self, true));
    // The handle is moved, not copied, so Owned is the only holder and the next call has source
    // and target in one image.
    TTestImage Owned(std::move(Self));
    ASSERT_TRUE(ResampleImage(*Owned.P, Owned.P, 4, 7));
    EXPECT_EQ(Owned.Bytes(), Want.Bytes());
}

TEST(ResampleImages, RefusalsLeaveTheTargetAlone) {
    TTestImage Float(4, 4, PF_RGBf), Lum(4, 4, PF_LUM8), Target(2, 2, PF_LUM8);
    Target.Set({1, 2, 3, 4});
    // A second handle keeps the old image alive, so the pointer comparison at the end cannot be
    // met by a new image at the same address.
    const PLMImage Kept = Target.P;
    EXPECT_FALSE(ResampleImage(*Float.P, Target.P, 3, 3)) << "no working space for floats";
    EXPECT_FALSE(ResampleImage(*Lum.P, Target.P, 0, 3));
    EXPECT_FALSE(ResampleImage(*Lum.P, Target.P, 3, MaxImageEdge + 1));
    // The flag is set on a copy of the header, so Lum itself stays an uncoded image.
    TLMImage Coded = *Lum.P;
    Coded.StrFlgs |= SF_RunLength;
    EXPECT_FALSE(ResampleImage(Coded, Target.P, 3, 3));
    EXPECT_EQ(Target.P, Kept);
    EXPECT_EQ(Target.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
