// Pixel formats: the registered table, every converter (with ties rounded to even), relabelling,
// and how ConvertImageFormat treats the image's storage (in place, new buffer, new allocation).
#include "core/images/LMP_PixelFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Shared fixture. GoogleTest runs SetUpTestSuite once per suite, and TConvertTest inherits it, so
// registration runs more than once in one process. That works only because a repeated start adds
// no rows, which the first test checks.
class TPixelFormatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order of these two calls fixes the order of the table: the plain formats come first
        // and the byte-reversed ones after them, as the expected rows in the first test demand.
        InitialisePixelFormats();
        InitialiseBGRPixelFormats();
    }
};

// Gives the raw bytes of the floats as they lie in memory, four per value, so that float pixels
// can be passed around in the same byte vectors as the other formats.
std::vector<uint8_t> Floats(std::initializer_list<float> V) {
    std::vector<uint8_t> B(V.size() * 4);
    std::memcpy(B.data(), std::data(V), B.size());
    return B;
}

// Writes each 16-bit pixel low byte first whatever the host's byte order, so 0x7FFF becomes FF 7F.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> V) {
    std::vector<uint8_t> B;
    for (uint16_t W : V) {
        B.push_back(uint8_t(W));
        B.push_back(uint8_t(W >> 8));
    }
    return B;
}

// Copies the pixels of all faces, since ImgMemSz counts the bytes of a single face. The product is
// widened to 64 bits before multiplying, so a large cube map can't overflow it.
std::vector<uint8_t> Pixels(const TLMImage& I) {
    return {I.Data, I.Data + int64_t(I.ImgMemSz) * ImageFaces(I)};
}

// A one-row image of the given bytes in one allocation.
PLMImage RowImage(uint32_t Format, const std::vector<uint8_t>& Bytes) {
    // A packed format holds eight pixels in a byte, so one LUM1 byte makes a row of 8 and its
    // cases expect eight results. Other formats divide by the bytes per pixel: 6 bytes of RGB8
    // give a width of 2. Bytes must hold whole pixels, because the division rounds down while the
    // copy below takes all of them.
    const int32_t W = (Format & PF_Packed) ? int32_t(Bytes.size()) * 8 : int32_t(Bytes.size()) / PixelFormatBytes(Format);
    // Flags of 0 ask for neither mips nor cube faces, so the row is the whole image and the pixel
    // bytes match the input one for one.
    PLMImage I = CreateImageBlock(W, 1, 0, Format);
    std::memcpy(I->Data, Bytes.data(), Bytes.size());
    return I;
}

}  // namespace

// -- The table ------------------------------------------------------------------------------------

TEST_F(TPixelFormatTest, RowsAreRegisteredInOrderWithTheirStandardFormats) {
    // One expected table row. StdFmt is the format that a conversion to target 0 ends in, and Bits
    // is the size of one pixel, which need not be a whole number of bytes: LUM1 has 1 and BGR5 has
    // 15.
    struct TRow {
        const char* Name;
        uint32_t Format, StdFmt;
        int32_t Bits;
    };
    const TRow Rows[] = {
        {"RGB8", PF_RGB8, PF_RGB8, 24},     {"LUM8", PF_LUM8, PF_RGB8, 8},        {"RGBA8", PF_RGBA8, PF_RGBA8, 32},
        {"LUMA8", PF_LUMA8, PF_RGBA8, 16},  {"ALPHA8", PF_ALPHA8, PF_RGB8, 8},    {"LUM1", PF_LUM1, PF_LUM8, 1},
        {"XYZ8", PF_XYZ8, PF_RGB8, 24},     {"VALA8", PF_VALA8, PF_LUMA8, 16},    {"XYZV8", PF_XYZV8, PF_RGBA8, 32},
        {"VAL8", PF_VAL8, PF_LUM8, 8},      {"RGBf", PF_RGBf, PF_RGB8, 96},       {"RGBAf", PF_RGBAf, PF_RGBA8, 128},
        {"Lf", PF_Lf, PF_LUM8, 32},         {"Af", PF_Af, PF_ALPHA8, 32},         {"XYZf", PF_XYZf, PF_XYZ8, 96},
        {"Vf", PF_Vf, PF_VAL8, 32},         {"BGR8", PF_BGR8, PF_RGB8, 24},       {"BGRA8", PF_BGRA8, PF_RGBA8, 32},
        {"BGR5", PF_BGR5, PF_RGB8, 15},     {"BGR565", PF_BGR565, PF_RGB8, 16},   {"ZYX8", PF_ZYX8, PF_XYZ8, 24},
        {"ZYXV8", PF_ZYXV8, PF_XYZV8, 32},
    };
    // Fatal on purpose: the loop below indexes the table by the expected rows and would run past
    // its end if rows were missing.
    ASSERT_EQ(PixelFormats.size(), std::size(Rows));
    for (size_t I = 0; I < std::size(Rows); ++I) {
        const TExPixelFormat& Got = PixelFormats[I];
        EXPECT_EQ(CStrToPChar(Got.name), Rows[I].Name) << I;
        EXPECT_EQ(Got.Format, Rows[I].Format) << Rows[I].Name;
        EXPECT_EQ(Got.StdFmt, Rows[I].StdFmt) << Rows[I].Name;
        EXPECT_NE(Got.ConvertProc, nullptr) << Rows[I].Name;
        EXPECT_EQ(PixelFormatBits(Got.Format), Rows[I].Bits) << Rows[I].Name;
    }
    // Lookup by name ignores case but needs the whole name. "RGB" begins several registered names
    // and still gives 0, the value for no match.
    EXPECT_EQ(PixelFormatByName("bgr565"), PF_BGR565);
    EXPECT_EQ(PixelFormatByName("RGB"), 0u);
    InitialisePixelFormats();
    InitialiseBGRPixelFormats();
    EXPECT_EQ(PixelFormats.size(), std::size(Rows)) << "a second start registers nothing";
}

// -- Helpers --------------------------------------------------------------------------------------

TEST_F(TPixelFormatTest, FloatsRoundToNearestWithTiesToEven) {
    // The expected bytes follow V * 255 for the unit range and (V + 1) * 127.5 for the signed one,
    // clamped to 0..255. For example -0.2 is below the unit range and gives 0, while signed it is
    // 0.8 * 127.5 = 102. The hex literals pin the exact float, so the product lands on a tie; a
    // decimal literal would make that hard to see. NaN must give 0 in both.
    const float Nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float V;
        uint8_t Unit, Signed;
    } Cases[] = {
        {0.0f, 0, 128},           // 127.5 -> 128
        {1.0f, 255, 255},         {1.5f, 255, 255},      {-0.2f, 0, 102},   {-1.0f, 0, 0},
        {0x1.010102p-9f, 0, 128},  // unit: exactly 0.5 -> 0
        {0x1.818182p-8f, 2, 128},  // unit: exactly 1.5 -> 2
        {0x1.414142p-7f, 2, 129},  // unit: exactly 2.5 -> 2
        {-0x1.f5f5f6p-1f, 0, 2},   // signed: exactly 2.5 -> 2
        {-0x1.f9f9fap-1f, 0, 2},   // signed: exactly 1.5 -> 2
        {Nan, 0, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(UnitFloatToByte(C.V), C.Unit) << C.V;
        EXPECT_EQ(SignedFloatToByte(C.V), C.Signed) << C.V;
    }
}

// Checks the building blocks on their own, so a failing converter can be told apart from a failing
// helper. The luminance rows fit weights of 0.299, 0.587 and 0.114: pure red is 76.245 and gives
// 76, and {0, 4, 168} is 2.348 + 19.152 = 21.5, a tie that goes to the even 22.
TEST_F(TPixelFormatTest, HelpersUnpackAndWeigh) {
    const struct {
        uint8_t R, G, B, L;
    } Lum[] = {{255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29}, {255, 255, 255, 255},
               {0, 0, 250, 28},   // 28.5 -> 28
               {0, 4, 168, 22}};  // 21.5 -> 22
    for (const auto& C : Lum) {
        // The 9 stands where an alpha byte would be in a four-byte pixel and must not enter the
        // sum.
        const uint8_t P[4] = {C.R, C.G, C.B, 9};
        uint8_t Out[2] = {0, 0};
        RGBToLuminance(P, Out, 1, 4);
        EXPECT_EQ(Out[0], C.L) << int(C.R) << " " << int(C.G) << " " << int(C.B);
    }

    // Four 15-bit pixels followed by four 16-bit ones, which is why the second call starts at byte
    // 8. Both unpackers put the lowest field first. Fields widen by repeating their top bits: a
    // 5-bit 16 becomes 128 + 4 = 132 and a 5-bit 1 becomes 8, while the 6-bit green of 0x0020 is 1
    // and becomes 4.
    const std::vector<uint8_t> W = Words({0x7FFF, 0x4000, 0x0001, 0x0210, 0xFFFF, 0xF800, 0x07E0, 0x0020});
    // Twice what four pixels need. The upper 12 bytes must stay zero, which shows that neither
    // call writes beyond its count.
    std::vector<uint8_t> Out(24);
    Unpack555(W.data(), Out.data(), 4);
    EXPECT_EQ(Out, (std::vector<uint8_t>{255, 255, 255, 0, 0, 132, 8, 0, 0, 132, 132, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Unpack565(W.data() + 8, Out.data(), 4);
    EXPECT_EQ(Out, (std::vector<uint8_t>{255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Bits are read from the lowest up: 0b10000101 sets pixels 0, 2 and 7. The ninth pixel makes
    // the helper step into the second byte and stop after one bit.
    const uint8_t Bits[2] = {0b10000101, 0b1};
    uint8_t Bytes[9];
    UnpackBits(Bits, Bytes, 9);
    EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 9), (std::vector<uint8_t>{255, 0, 255, 0, 0, 0, 0, 255, 255}));

    // 51 is chosen because 51 / 255 is 0.2, a value between the two ends that is easy to check.
    const uint8_t In[3] = {0, 51, 255};
    float F[3];
    BytesToFloats(In, F, 3);
    EXPECT_FLOAT_EQ(F[0], 0.0f);
    EXPECT_FLOAT_EQ(F[1], 0.2f);
    EXPECT_FLOAT_EQ(F[2], 1.0f);
}

// -- Converters -----------------------------------------------------------------------------------

struct TConvertCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* Name;
    uint32_t Source;
    std::vector<uint8_t> In;
    uint32_t Target;
    // False means the conversion must be refused. Want is then left empty and not looked at; the
    // image is compared with its own earlier state instead.
    bool Ok;
    std::vector<uint8_t> Want;   // when Ok
};

// GoogleTest finds this overload by argument type and prints the case by name in failures, where
// it would otherwise dump the bytes of the struct. It has to stay in the same namespace as
// TConvertCase.
void PrintTo(const TConvertCase& C, std::ostream* Os) { *Os << C.Name; }

// Joins the fixture with the parameter interface, so the table is registered before any case runs.
class TConvertTest : public TPixelFormatTest, public ::testing::WithParamInterface<TConvertCase> {};

TEST_P(TConvertTest, GivesTheTargetPixels) {
    const TConvertCase& C = GetParam();
    PLMImage Image = RowImage(C.Source, C.In);
    // Taken as a copy before the call, because the conversion may overwrite the pixels in place or
    // replace their buffer.
    const std::vector<uint8_t> Before = Pixels(*Image);
    EXPECT_EQ(ConvertImageFormat(Image, C.Target), C.Ok);
    if (C.Ok) {
        EXPECT_EQ(Image->PixelFormat, C.Target);
        // The stored size must be brought up to date with the new format, since Pixels and later
        // conversions rely on it to know how many bytes there are.
        EXPECT_EQ(Image->ImgMemSz, CalcImageMemSize(*Image));
        EXPECT_EQ(Pixels(*Image), C.Want);
    } else {
        EXPECT_EQ(Image->PixelFormat, C.Source) << "a refused conversion leaves the image as it was";
        EXPECT_EQ(Pixels(*Image), Before);
    }
}

// One red pixel, whose luminance is 255 * 0.299 = 76.245, hence the 76 in the cases that use it.
const std::vector<uint8_t> Red = {255, 0, 0};

// Each case converts one short row, and the last argument names the test after the case. For float
// sources the target picks the range: RGBf 0.0 becomes 128 in XYZ8, but 0.5 becomes 128 in RGB8.
// In RGBAf to XYZV8 the fourth value is signed too: 1.5 * 127.5 = 191.25 gives 191. Refused cases
// matter as much as the others: they pin down pairs with no direct route, such as RGB8 to BGR8, so
// a converter that starts accepting one fails here.
INSTANTIATE_TEST_SUITE_P(
    PixelFormats, TConvertTest,
    ::testing::Values(
        // LUM8 and VAL8
        TConvertCase{"Lum8ToAlpha8", PF_LUM8, {7, 200}, PF_ALPHA8, true, {7, 200}},
        TConvertCase{"Lum8ToLuma8", PF_LUM8, {7, 200}, PF_LUMA8, true, {7, 255, 200, 255}},
        TConvertCase{"Lum8ToRGB8", PF_LUM8, {7, 200}, PF_RGB8, true, {7, 7, 7, 200, 200, 200}},
        TConvertCase{"Lum8ToRGBA8", PF_LUM8, {7}, PF_RGBA8, true, {7, 7, 7, 255}},
        TConvertCase{"Lum8ToLf", PF_LUM8, {0, 255}, PF_Lf, true, Floats({0.0f, 1.0f})},
        TConvertCase{"Val8ToXYZ8", PF_VAL8, {9}, PF_XYZ8, true, {9, 9, 9}},
        TConvertCase{"Lum8ToRGBf", PF_LUM8, {9}, PF_RGBf, false, {}},
        // ALPHA8
        TConvertCase{"Alpha8ToLum8", PF_ALPHA8, {5}, PF_LUM8, true, {5}},
        TConvertCase{"Alpha8ToRGB8", PF_ALPHA8, {5}, PF_RGB8, true, {5, 5, 5}},
        TConvertCase{"Alpha8ToRGBA8", PF_ALPHA8, {5}, PF_RGBA8, true, {255, 255, 255, 5}},
        TConvertCase{"Alpha8ToLuma8", PF_ALPHA8, {5}, PF_LUMA8, false, {}},
        // LUMA8 and VALA8: exact targets only
        TConvertCase{"Luma8ToAlpha8", PF_LUMA8, {3, 4}, PF_ALPHA8, true, {4}},
        TConvertCase{"Luma8ToRGB8", PF_LUMA8, {3, 4}, PF_RGB8, true, {3, 3, 3}},
        TConvertCase{"Luma8ToRGBA8", PF_LUMA8, {3, 4}, PF_RGBA8, true, {3, 3, 3, 4}},
        TConvertCase{"Luma8ToLum8", PF_LUMA8, {3, 4}, PF_LUM8, false, {}},
        TConvertCase{"Luma8ToXYZV8", PF_LUMA8, {3, 4}, PF_XYZV8, false, {}},
        TConvertCase{"Vala8ToLuma8Relabels", PF_VALA8, {3, 4}, PF_LUMA8, true, {3, 4}},
        // LUM1
        TConvertCase{"Lum1ToLum8", PF_LUM1, {0b00000101}, PF_LUM8, true, {255, 0, 255, 0, 0, 0, 0, 0}},
        TConvertCase{"Lum1ToRGB8", PF_LUM1, {0b10000000}, PF_RGB8, true,
                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        TConvertCase{"Lum1ToLuma8", PF_LUM1, {1}, PF_LUMA8, false, {}},
        // RGB8 and XYZ8
        TConvertCase{"RGB8ToLum8", PF_RGB8, Red, PF_LUM8, true, {76}},
        TConvertCase{"RGB8ToAlpha8", PF_RGB8, {0, 0, 250}, PF_ALPHA8, true, {28}},
        TConvertCase{"RGB8ToLuma8", PF_RGB8, Red, PF_LUMA8, true, {76, 255}},
        TConvertCase{"RGB8ToRGBA8", PF_RGB8, {1, 2, 3}, PF_RGBA8, true, {1, 2, 3, 255}},
        TConvertCase{"XYZ8ToXYZV8", PF_XYZ8, {1, 2, 3}, PF_XYZV8, true, {1, 2, 3, 255}},
        TConvertCase{"RGB8ToBGRA8Refused", PF_RGB8, {1, 2, 3}, PF_BGRA8, false, {}},
        TConvertCase{"RGB8ToBGR8Refused", PF_RGB8, {1, 2, 3}, PF_BGR8, false, {}},
        // RGBA8 and XYZV8
        TConvertCase{"RGBA8ToRGB8", PF_RGBA8, {1, 2, 3, 4, 5, 6, 7, 8}, PF_RGB8, true, {1, 2, 3, 5, 6, 7}},
        TConvertCase{"RGBA8ToXYZ8", PF_RGBA8, {1, 2, 3, 4}, PF_XYZ8, true, {1, 2, 3}},
        TConvertCase{"RGBA8ToAlpha8", PF_RGBA8, {1, 2, 3, 4}, PF_ALPHA8, true, {4}},
        TConvertCase{"RGBA8ToLum8", PF_RGBA8, {255, 0, 0, 4}, PF_LUM8, true, {76}},
        TConvertCase{"RGBA8ToLuma8", PF_RGBA8, {0, 4, 168, 9}, PF_LUMA8, true, {22, 9}},
        TConvertCase{"RGBA8ToBGR8Refused", PF_RGBA8, {1, 2, 3, 4}, PF_BGR8, false, {}},
        // Floats
        TConvertCase{"RGBfToRGB8", PF_RGBf, Floats({1.5f, -0.2f, 0.5f}), PF_RGB8, true, {255, 0, 128}},
        TConvertCase{"RGBfToXYZ8", PF_RGBf, Floats({0.0f, -1.0f, 1.0f}), PF_XYZ8, true, {128, 0, 255}},
        TConvertCase{"XYZfToXYZ8", PF_XYZf, Floats({0.0f, -0.2f, 2.0f}), PF_XYZ8, true, {128, 102, 255}},
        TConvertCase{"RGBfToLum8Refused", PF_RGBf, Floats({0, 0, 0}), PF_LUM8, false, {}},
        TConvertCase{"RGBAfToRGBA8", PF_RGBAf, Floats({1, 0, 0x1.414142p-7f, 0.5f}), PF_RGBA8, true, {255, 0, 2, 128}},
        TConvertCase{"RGBAfToXYZV8", PF_RGBAf, Floats({-1, 0, 1, 0.5f}), PF_XYZV8, true, {0, 128, 255, 191}},
        TConvertCase{"LfToLum8", PF_Lf, Floats({1.2f, -0.1f, 0.2f}), PF_LUM8, true, {255, 0, 51}},
        TConvertCase{"LfToRGB8", PF_Lf, Floats({0.2f}), PF_RGB8, true, {51, 51, 51}},
        TConvertCase{"AfToAlpha8", PF_Af, Floats({0.5f}), PF_ALPHA8, true, {128}},
        TConvertCase{"VfToRGB8", PF_Vf, Floats({1.2f}), PF_RGB8, true, {255, 255, 255}},
        TConvertCase{"VfToLuma8Refused", PF_Vf, Floats({1}), PF_LUMA8, false, {}},
        // Byte-reversed
        TConvertCase{"BGR8ToLum8", PF_BGR8, {0, 0, 255}, PF_LUM8, true, {76}},
        TConvertCase{"BGR8ToRGB8", PF_BGR8, {1, 2, 3}, PF_RGB8, true, {3, 2, 1}},
        TConvertCase{"BGR8ToRGBA8", PF_BGR8, {1, 2, 3}, PF_RGBA8, true, {3, 2, 1, 255}},
        TConvertCase{"ZYX8ToXYZ8", PF_ZYX8, {1, 2, 3}, PF_XYZ8, true, {3, 2, 1}},
        TConvertCase{"BGRA8ToAlpha8", PF_BGRA8, {1, 2, 3, 4}, PF_ALPHA8, true, {4}},
        TConvertCase{"BGRA8ToRGB8", PF_BGRA8, {1, 2, 3, 4}, PF_RGB8, true, {3, 2, 1}},
        TConvertCase{"BGRA8ToRGBA8", PF_BGRA8, {1, 2, 3, 4}, PF_RGBA8, true, {3, 2, 1, 4}},
        TConvertCase{"ZYXV8ToXYZV8", PF_ZYXV8, {1, 2, 3, 4}, PF_XYZV8, true, {3, 2, 1, 4}},
        TConvertCase{"BGR5ToRGB8", PF_BGR5, Words({0x7FFF, 0x4000, 0x0001}), PF_RGB8, true, {255, 255, 255, 132, 0, 0, 0, 0, 8}},
        TConvertCase{"BGR565ToRGB8", PF_BGR565, Words({0xF800, 0x07E0, 0x001F}), PF_RGB8, true, {255, 0, 0, 0, 255, 0, 0, 0, 255}},
        TConvertCase{"BGR5ToLum8Refused", PF_BGR5, Words({1}), PF_LUM8, false, {}},
        // Standard format and relabelling
        TConvertCase{"UnregisteredSource", 0x00000008, {1, 2, 3}, PF_RGB8, false, {}}),
    [](const ::testing::TestParamInfo<TConvertCase>& I) { return std::string(I.param.Name); });

// Target 0 is looked up as the source's StdFmt, which is LUM8 for LUM1. The two set bits are the
// lowest, so the first two of the eight pixels become 255.
TEST_F(TPixelFormatTest, TargetZeroMeansTheStandardFormat) {
    PLMImage Image = RowImage(PF_LUM1, {0b11});
    ASSERT_TRUE(ConvertImageFormat(Image, 0));
    EXPECT_EQ(Image->PixelFormat, PF_LUM8);
    EXPECT_EQ(Pixels(*Image), (std::vector<uint8_t>{255, 255, 0, 0, 0, 0, 0, 0}));
}

// -- Storage --------------------------------------------------------------------------------------

TEST_F(TPixelFormatTest, RelabellingTouchesNoPixel) {
    const std::pair<uint32_t, uint32_t> Pairs[] = {{PF_XYZ8, PF_RGB8}, {PF_RGB8, PF_XYZ8}, {PF_VAL8, PF_LUM8},
                                                   {PF_XYZV8, PF_RGBA8}, {PF_LUM8, PF_VAL8}};
    for (const auto& [From, To] : Pairs) {
        // Twelve bytes divide evenly into pixels of 1, 3 and 4 bytes, so one buffer serves every
        // pair: 12, 4 or 3 pixels wide.
        std::vector<uint8_t> Owner = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        TLMImage Local;
        Local.Size[0] = 12 / PixelFormatBytes(From);
        Local.Size[1] = 1;
        Local.PixelFormat = From;
        Local.ImgMemSz = 12;
        Local.Data = Owner.data();
        // Borrowed pixels are the strictest setting: a real conversion would have to move the
        // result to a new buffer, so an unchanged Data pointer proves that no conversion took
        // place.
        Local.StrFlgs = SF_Borrowed;
        PLMImage Image(&Local);
        ASSERT_TRUE(ConvertImageFormat(Image, To)) << std::hex << From << " " << To;
        EXPECT_EQ(Image.Get(), &Local);
        EXPECT_EQ(Image->Data, Owner.data()) << "only the label changes";
        EXPECT_EQ(Image->PixelFormat, To);
    }
}

TEST_F(TPixelFormatTest, StorageDecidesWhereTheResultGoes) {
    // Kept: the record or pixel pointer is the same afterwards; Moved: it differs; Either: a
    // shrunk result is trimmed by reallocation, which may or may not move it.
    enum TWhere { Kept, Moved, Either };
    // Record and Data say what should become of the two pointers, and Then is the storage kind
    // expected afterwards. It differs from Storage only for borrowed images, which end up with a
    // buffer of their own and so become SF_Separate.
    struct TCase {
        const char* Name;
        uint16_t Storage;
        uint32_t Source, Target;
        TWhere Record, Data;
        uint16_t Then;
    };
    const TCase Cases[] = {
        {"one block, shrinking: in place, trimmed", SF_OneBlock, PF_RGBA8, PF_RGB8, Either, Either, SF_OneBlock},
        {"separate, shrinking: in place, trimmed", SF_Separate, PF_RGBA8, PF_RGB8, Kept, Either, SF_Separate},
        {"one block, same size: in place", SF_OneBlock, PF_BGR8, PF_RGB8, Kept, Kept, SF_OneBlock},
        {"separate, same size: in place", SF_Separate, PF_BGR8, PF_RGB8, Kept, Kept, SF_Separate},
        {"one block, growing: a new allocation", SF_OneBlock, PF_RGB8, PF_RGBA8, Moved, Moved, SF_OneBlock},
        {"separate, growing: a new buffer", SF_Separate, PF_RGB8, PF_RGBA8, Kept, Moved, SF_Separate},
        {"borrowed, shrinking: a new buffer", SF_Borrowed, PF_RGBA8, PF_RGB8, Kept, Moved, SF_Separate},
        {"borrowed, same size: a new buffer", SF_Borrowed, PF_BGR8, PF_RGB8, Kept, Moved, SF_Separate},
    };
    // Same tells whether the pointer survived. Either asserts nothing, because reallocation is
    // free to return the same address or another.
    auto Check = [](TWhere Want, bool Same, const char* Name, const char* What) {
        if (Want != Either) {
            EXPECT_EQ(Same, Want == Kept) << Name << ": " << What;
        }
    };
    for (const TCase& C : Cases) {
        // A 4 x 3 image without mips, so 36 or 48 bytes depending on the source format.
        std::vector<uint8_t> Owner(4 * 3 * PixelFormatBytes(C.Source));
        // Since 7 is odd and there are at most 48 bytes, all values differ even after wrapping at
        // 256, so a swapped or misplaced byte shows up.
        for (size_t I = 0; I < Owner.size(); ++I) Owner[I] = uint8_t(I * 7);
        const std::vector<uint8_t> Original = Owner;
        PLMImage Image = nullptr;
        TLMImage Local;
        // The record is on the stack and its pixels belong to Owner, so the conversion may neither
        // write to the pixels nor free or reallocate them.
        if (C.Storage == SF_Borrowed) {
            Local.Size[0] = 4;
            Local.Size[1] = 3;
            Local.PixelFormat = C.Source;
            Local.ImgMemSz = int32_t(Owner.size());
            Local.Data = Owner.data();
            Local.StrFlgs = SF_Borrowed;
            Image = PLMImage(&Local);
        } else {
            Image = C.Storage == SF_OneBlock ? CreateImageBlock(4, 3, 0, C.Source) : CreateImage(4, 3, 0, C.Source);
            std::memcpy(Image->Data, Owner.data(), Owner.size());
        }
        // The expected pixels come from converting a separate copy of the same bytes.
        PLMImage Reference = CreateImage(4, 3, 0, C.Source);
        // Filled from Original and not from Owner, so the reference stays right even if a
        // conversion were to write into borrowed pixels.
        std::memcpy(Reference->Data, Original.data(), Original.size());
        ASSERT_TRUE(ConvertImageFormat(Reference, C.Target));

        // Kept only to compare addresses. After the conversion either one may point to released
        // memory, so neither may be dereferenced.
        const TLMImage* Record = Image.Get();
        const uint8_t* Data = Image->Data;
        ASSERT_TRUE(ConvertImageFormat(Image, C.Target)) << C.Name;
        Check(C.Record, Image.Get() == Record, C.Name, "record");
        Check(C.Data, Image->Data == Data, C.Name, "pixels");
        EXPECT_EQ(ImageStorage(*Image), C.Then) << C.Name;
        // In one-block storage the pixels follow the record in the same allocation. When that
        // block moves, Data has to be set again from the new record address, or it would still
        // point into the old block.
        if (C.Then == SF_OneBlock) {
            EXPECT_EQ(Image->Data, ImagePixelsAfter(Image)) << C.Name;
        }
        EXPECT_EQ(Pixels(*Image), Pixels(*Reference)) << C.Name;
        // Has force only for the borrowed cases; in the others the image was given a copy, and
        // Owner is never handed to the conversion.
        EXPECT_EQ(Owner, Original) << C.Name << ": borrowed pixels are never written";
        if (C.Storage == SF_Borrowed) {
            std::free(Image->Data);   // the buffer the conversion made; the record is ours, on the stack
            // Must come after the free, which still reaches the buffer through Image. Detaching
            // makes the pointer let go of the stack record without releasing it.
            Image.Detach();
        }
    }
}

TEST_F(TPixelFormatTest, RefusesImagesHoldingLessThanTheirSizeRule) {
    PLMImage Image = CreateImageBlock(4, 4, 0, PF_RGB8);
    // 4 x 4 pixels of RGB8 need 48 bytes. Claiming 40 makes the record contradict its own
    // dimensions, and converting by the dimensions would read past the stated size, so the call
    // must refuse and leave the format alone.
    Image->ImgMemSz = 40;
    EXPECT_FALSE(ConvertImageFormat(Image, PF_LUM8));
    EXPECT_EQ(Image->PixelFormat, PF_RGB8);
}

TEST_F(TPixelFormatTest, ConvertsEveryLevelOfEveryFace) {
    // LUM1 levels start on whole bytes: 3 x 3 is 2 bytes, 1 x 1 one byte, per face.
    PLMImage Cube = CreateImage(3, 3, IF_MipChain | IF_CubeMap, PF_LUM1);
    // The size of one face: 2 bytes for level 0 and 1 byte for level 1. The six faces follow each
    // other, so face F starts at F * 3.
    ASSERT_EQ(Cube->ImgMemSz, 3);
    for (int F = 0; F < 6; ++F) {
        // Each face gets a different pixel, so a converter that repeats one face or uses a wrong
        // face offset is caught. F is at most 5, so the bit stays within the first byte.
        Cube->Data[F * 3] = uint8_t(1 << F);   // pixel F of level 0 set
        Cube->Data[F * 3 + 1] = 0xFE;          // only pixel 8's bit counts; the rest is padding
        // Level 1 is a single pixel, set on odd faces only, so it can be told from its neighbours.
        Cube->Data[F * 3 + 2] = uint8_t(F % 2);
    }
    ASSERT_TRUE(ConvertImageFormat(Cube, PF_RGB8));
    // Again one face: 9 pixels and 1 pixel of 3 bytes each, 27 + 3 = 30. Both the level offsets
    // and the face offsets therefore change during the conversion.
    ASSERT_EQ(Cube->ImgMemSz, 30);
    for (int F = 0; F < 6; ++F) {
        const uint8_t* Face = Cube->Data + F * 30;
        for (int P = 0; P < 9; ++P) {
            const uint8_t Want = P == F ? 255 : 0;
            EXPECT_EQ(Face[P * 3], Want) << "face " << F << " pixel " << P;
            EXPECT_EQ(Face[P * 3 + 2], Want) << "face " << F << " pixel " << P;
        }
        // Byte 27 is where level 1 begins in the converted face, right after the nine pixels of
        // level 0.
        EXPECT_EQ(Face[27], F % 2 ? 255 : 0) << "face " << F << " level 1";
    }
}

TEST_F(TPixelFormatTest, InPlaceAndFreshConversionsAgree) {
    // Every registered pair that converts, on random images with mips and cube faces: converting
    // the image's own pixels (in place when the result is no larger) must give what converting a
    // borrowed copy into a new buffer gives.
    std::mt19937 Random(99);
    int Converted = 0;
    for (const TExPixelFormat& From : PixelFormats)
        for (const TExPixelFormat& To : PixelFormats) {
            // Identical formats are left out, since there is nothing to convert.
            if (From.Format == To.Format) continue;
            const uint32_t Flags = (Random() % 2 ? IF_MipChain : 0) | (Random() % 3 == 0 ? IF_CubeMap : 0);
            // Sides run from 1 to 9, so many widths are not a multiple of 8 and LUM1 images get
            // levels that end partway through a byte.
            PLMImage Own = CreateImageBlock(1 + int32_t(Random() % 9), 1 + int32_t(Random() % 9), Flags, From.Format);
            const size_t Bytes = size_t(Own->ImgMemSz) * ImageFaces(*Own);
            for (size_t I = 0; I < Bytes; ++I) Own->Data[I] = uint8_t(Random());
            // Random bytes could form NaNs, infinities or huge numbers. They are replaced by
            // values from -1.5 to 1.5 in steps of 0.005, which still go beyond both the unit and
            // the signed range and so exercise the clamping.
            if (From.Format & PF_Float)   // keep floats finite and near the unit range
                for (size_t I = 0; I + 4 <= Bytes; I += 4) {
                    const float V = float(int(Random() % 601) - 300) / 200.0f;
                    std::memcpy(Own->Data + I, &V, 4);
                }
            // Must be taken before either conversion, as converting Own may overwrite its pixels
            // in place.
            std::vector<uint8_t> Copy(Own->Data, Own->Data + Bytes);
            // Copies the whole record, so size, flags and format match, then points it at Copy and
            // marks it borrowed. Without the last two steps both images would work on the same
            // pixels.
            TLMImage Borrowed = *Own;
            Borrowed.Data = Copy.data();
            Borrowed.StrFlgs = SF_Borrowed;
            PLMImage Fresh(&Borrowed);

            const bool OkOwn = ConvertImageFormat(Own, To.Format);
            const bool OkFresh = ConvertImageFormat(Fresh, To.Format);
            // Whether a pair is supported must not depend on storage, so refusals have to agree as
            // well as successes.
            ASSERT_EQ(OkOwn, OkFresh) << CStrToPChar(From.name) << " -> " << CStrToPChar(To.name);
            if (OkOwn) {
                ++Converted;
                ASSERT_EQ(Pixels(*Own), Pixels(*Fresh)) << CStrToPChar(From.name) << " -> " << CStrToPChar(To.name);
            }
            // After a refusal or a mere relabelling Data still points into the vector, which
            // releases its own memory. Only a buffer made by the conversion may be freed here.
            if (Fresh->Data != Copy.data()) std::free(Fresh->Data);
            Fresh.Detach();   // the record is on the stack
        }
    // Guards against an empty success: if conversions were refused across the board, both sides
    // would agree and the loop would compare no pixels at all.
    EXPECT_GT(Converted, 80);
}
