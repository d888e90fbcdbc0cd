// Pixel sizes, paste and sub-image copy clipped to both images, canvas resizing, and filter
// normalising. Clipping is checked against a per-pixel reference over a table of placements;
// AddressSanitizer catches any access outside the pixel buffers.
#include "core/images/LME_ImageUtils.h"

#include "support/LM_TestImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// -- Pixels ---------------------------------------------------------------------------------------

TEST(ImagePixels, BytesPerPixelRoundUpTheBitCount) {
    // PF_LUM1 packs a pixel into a single bit, so dividing its bit count by 8 without rounding up
    // would give 0 bytes. The other rows cover whole-byte sizes from 2 to 16.
    const std::pair<uint32_t, int32_t> Cases[] = {
        {PF_LUM1, 1}, {PF_RGB8, 3}, {PF_RGBf, 12}, {PF_BGR5, 2}, {PF_RGBA8, 4}, {PF_LUMA8, 2}, {PF_RGBAf, 16},
    };
    for (auto [Format, Bytes] : Cases) EXPECT_EQ(PixelBytes(Format), Bytes) << PixelFormatName(Format);
}

// -- Copying regions ------------------------------------------------------------------------------

struct TPlacement {
    const char* Name;
    int32_t X, Y;
};

// Both region tests share this table. For a paste, X and Y place the source's top-left pixel in
// the target; for a sub-image copy they name the source pixel that lands on the target's (0, 0).
// The names are only trace labels: with the 3 x 4 paste source, (1, 1) already runs one row past
// the bottom, and (-3, -3) overlaps nothing at all.
const TPlacement Placements[] = {
    {"inside", 1, 1},          {"top-left corner", 0, 0},    {"negative offsets", -1, -2},
    {"past the right", 4, 1},  {"past the bottom", 2, 3},    {"past both ends", -3, -3},
    {"fully right", 5, 0},     {"fully left", -9, 0},        {"fully above", 0, -4},
    {"fully below", 1, 40},
};

TEST(ImageRegions, PasteWritesOnlyTheOverlap) {
    // A 3 x 4 RGB8 source onto a 5 x 4 RGB8 target at every placement.
    for (const TPlacement& Pl : Placements) {
        SCOPED_TRACE(Pl.Name);
        TTestImage Src(3, 4, PF_RGB8), Dst(5, 4, PF_RGB8);
        Src.Number(100);
        Dst.Number(0);
        // The expected bytes start as the target's own, so any pixel outside the overlap must come
        // through the paste unchanged.
        std::vector<uint8_t> Want = Dst.Bytes();
        for (int32_t Y = 0; Y < 4; ++Y)
            for (int32_t X = 0; X < 3; ++X) {
                // The reference tests each source pixel by itself, with no clipped rectangle to
                // get wrong. At (4, 1) only source column 0 lands, on target rows 1 to 3, so three
                // pixels change.
                const int32_t TX = Pl.X + X, TY = Pl.Y + Y;
                if (TX < 0 || TY < 0 || TX >= 5 || TY >= 4) continue;
                std::memcpy(&Want[size_t((TY * 5 + TX) * 3)], Src.P->Data + (Y * 3 + X) * 3, 3);
            }
        // Placements with no overlap must return true as well: nothing to copy is a success, not a
        // refusal.
        ASSERT_TRUE(PasteImage(*Src.P, *Dst.P, Pl.X, Pl.Y));
        EXPECT_EQ(Dst.Bytes(), Want);
    }
}

TEST(ImageRegions, CopySubImageFillsTheTargetFromTheOverlapOnly) {
    // A 3 x 2 LUMA8 target cut from a 5 x 4 source at every placement.
    for (const TPlacement& Pl : Placements) {
        SCOPED_TRACE(Pl.Name);
        TTestImage Src(5, 4, PF_LUMA8), Dst(3, 2, PF_LUMA8);
        Src.Number(50);
        Dst.Number(0);
        std::vector<uint8_t> Want = Dst.Bytes();
        for (int32_t Y = 0; Y < 2; ++Y)
            for (int32_t X = 0; X < 3; ++X) {
                // Here the offset is added to the target position to find the source pixel. At (4,
                // 1) just two pixels are copied, from source column 4, rows 1 and 2; at (-1, -2)
                // both target rows fall above the source and the target keeps its bytes.
                const int32_t SX = Pl.X + X, SY = Pl.Y + Y;
                if (SX < 0 || SY < 0 || SX >= 5 || SY >= 4) continue;
                std::memcpy(&Want[size_t((Y * 3 + X) * 2)], Src.P->Data + (SY * 5 + SX) * 2, 2);
            }
        ASSERT_TRUE(CopySubImage(*Src.P, *Dst.P, Pl.X, Pl.Y));
        EXPECT_EQ(Dst.Bytes(), Want);
    }
}

TEST(ImageRegions, PastingAnImageOntoItselfShiftsItLikeACopy) {
    TTestImage Img(4, 4, PF_LUM8), Ref(4, 4, PF_LUM8), Copy(4, 4, PF_LUM8);
    Img.Number(1);
    Ref.Number(1);
    Copy.Number(1);
    ASSERT_TRUE(PasteImage(*Ref.P, *Copy.P, 1, 2));   // from a separate copy of the same pixels
    // Source and target are the same image, so the result must not depend on pixels already
    // written. Rows 0 and 1, columns 0 to 2, land on rows 2 and 3, columns 1 to 3, as in the paste
    // from the separate copy.
    ASSERT_TRUE(PasteImage(*Img.P, *Img.P, 1, 2));
    EXPECT_EQ(Img.Bytes(), Copy.Bytes());
}

TEST(ImageRegions, MismatchedOrUnfitImagesAreRefusedUntouched) {
    TTestImage Rgb(2, 2, PF_RGB8), Rgba(4, 4, PF_RGBA8), Bits(16, 2, PF_LUM1), Lum(4, 4, PF_LUM8);
    Rgba.Number(7);
    const std::vector<uint8_t> Before = Rgba.Bytes();
    // A 2 x 2 image fits inside the 4 x 4 one at (0, 0), so the pixel formats are the only reason
    // left for refusing.
    EXPECT_FALSE(PasteImage(*Rgb.P, *Rgba.P, 0, 0)) << "3-byte pixels into 4-byte ones";
    EXPECT_FALSE(CopySubImage(*Rgb.P, *Rgba.P, 0, 0));
    EXPECT_FALSE(PasteImage(*Bits.P, *Lum.P, 0, 0)) << "packed bits are not whole-byte pixels";
    // Only the image record is copied, and it still refers to Rgba's pixels. A write through Short
    // would therefore show up in the final comparison with Before.
    TLMImage Short = *Rgba.P;
    // A 4 x 4 RGBA8 image needs 64 bytes, so a stated size of 10 must fail before any row is
    // touched.
    Short.ImgMemSz = 10;
    TTestImage Src(1, 1, PF_RGBA8);
    EXPECT_FALSE(PasteImage(*Src.P, Short, 0, 0)) << "fewer pixel bytes than the size";
    EXPECT_EQ(Rgba.Bytes(), Before);
}

// -- Canvas ---------------------------------------------------------------------------------------

TEST(ImageCanvas, GrowingAddsAFilledBorderAndCroppingKeepsTheRest) {
    {
        SCOPED_TRACE("4x4 to 8x8 at (2, 2) with fill 0");
        TTestImage Img(4, 4, PF_LUM8, IF_MipChain);
        Img.Number(1);
        const uint32_t Fill = 0;
        // The offset is where the old top-left pixel lands on the new canvas. Old pixel (0, 0),
        // numbered 1, moves to (2, 2), and the two-pixel frame around the old image takes the
        // fill.
        ASSERT_TRUE(ResizeImageCanvas(Img.P, 8, 8, 2, 2, &Fill));
        ASSERT_EQ(Img.P->ImgMemSz, 64);
        for (int32_t Y = 0; Y < 8; ++Y)
            for (int32_t X = 0; X < 8; ++X) {
                const bool Inside = X >= 2 && X < 6 && Y >= 2 && Y < 6;
                EXPECT_EQ(Img.P->Data[Y * 8 + X], Inside ? 1 + (Y - 2) * 4 + (X - 2) : 0) << X << "," << Y;
            }
        // The smaller levels no longer belong to the resized first level, so the flag must go with
        // them; the 64 bytes checked above hold one 8 x 8 level.
        EXPECT_EQ(Img.P->ImgFlgs & IF_MipChain, 0u);
        EXPECT_EQ(ImageStorage(*Img.P), SF_Separate);
    }
    {
        SCOPED_TRACE("4x4 to 2x2 at (-2, -2), one allocation");
        TTestImage Img(CreateImageBlock(4, 4, 0, PF_LUM8));
        for (int32_t I = 0; I < 16; ++I) Img.P->Data[I] = uint8_t(I);
        // A negative offset crops from the top left: new pixel (0, 0) is old pixel (2, 2), whose
        // value is 2 x 4 + 2 = 10. No fill is passed, since cropping uncovers no new pixels.
        ASSERT_TRUE(ResizeImageCanvas(Img.P, 2, 2, -2, -2, nullptr));
        EXPECT_EQ(Img.Bytes(), (std::vector<uint8_t>{10, 11, 14, 15}));
        EXPECT_EQ(Img.P->Size[0], 2);
        EXPECT_EQ(ImageStorage(*Img.P), SF_Separate);
    }
}

TEST(ImageCanvas, FillRepeatsThe32BitValueOrItsLowBytesPerPixel) {
    // Four different bytes make the order visible. The lowest byte comes first, RGB8 drops the top
    // byte, and the 12-byte RGBf pixel repeats the value three times.
    const uint32_t Fill = 0x11223344;
    struct TCase {
        uint32_t Format;
        std::vector<uint8_t> Pixel;
    };
    const TCase Cases[] = {
        {PF_RGBA8, {0x44, 0x33, 0x22, 0x11}},
        {PF_RGB8, {0x44, 0x33, 0x22}},
        {PF_LUMA8, {0x44, 0x33}},
        {PF_LUM8, {0x44}},
        {PF_RGBf, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(PixelFormatName(C.Format));
        TTestImage Img(1, 1, C.Format);
        // 0xEE does not occur in the fill, so the one old pixel can be told apart from the five
        // new ones.
        std::memset(Img.P->Data, 0xEE, C.Pixel.size());
        ASSERT_TRUE(ResizeImageCanvas(Img.P, 3, 2, 0, 0, &Fill));
        const std::vector<uint8_t> B = Img.Bytes();
        ASSERT_EQ(B.size(), 6 * C.Pixel.size());
        // The fill restarts at each pixel: in RGB8, byte 6 is 0x44 again, not a continuation of
        // the 32-bit pattern.
        for (size_t I = 0; I < B.size(); ++I)
            EXPECT_EQ(B[I], I < C.Pixel.size() ? 0xEE : C.Pixel[I % C.Pixel.size()]) << "byte " << I;
    }
}

TEST(ImageCanvas, RefusesWhatItCannotHold) {
    TTestImage Img(2, 2, PF_LUM8), Bits(8, 8, PF_LUM1), Cube(2, 2, PF_LUM8, IF_CubeMap);
    // Holding the old pointer lets the end of the test show that a refused resize neither replaced
    // the image nor changed its size.
    const PLMImage Kept = Img.P;
    EXPECT_FALSE(ResizeImageCanvas(Img.P, 0, 4, 0, 0, nullptr));
    EXPECT_FALSE(ResizeImageCanvas(Img.P, 4, MaxImageEdge + 1, 0, 0, nullptr));
    EXPECT_FALSE(ResizeImageCanvas(Bits.P, 4, 4, 0, 0, nullptr));
    EXPECT_FALSE(ResizeImageCanvas(Cube.P, 4, 4, 0, 0, nullptr));
    EXPECT_EQ(Img.P, Kept);
    EXPECT_EQ(Img.P->Size[0], 2);
}

// -- Filters --------------------------------------------------------------------------------------

TEST(ImageFilters, NormaliseDividesBySumAndLeavesAZeroSumAlone) {
    // The first member is the tap count less one, so three taps are stored with 2. Their sum is 4,
    // and the quarters are exact in floats, which allows a plain equality check.
    TFilter1D F{2, {1, 2, 1}};
    NormaliseFilter1D(F);
    EXPECT_EQ(F.Data, (std::vector<float>{0.25f, 0.5f, 0.25f}));
    // These taps sum to 0; dividing by that would turn them into infinities.
    TFilter1D Z{1, {1, -1}};
    NormaliseFilter1D(Z);
    EXPECT_EQ(Z.Data, (std::vector<float>{1, -1}));
}

}  // namespace
