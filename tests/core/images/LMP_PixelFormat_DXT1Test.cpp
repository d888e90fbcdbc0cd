// Block-compressed formats: hand-built blocks whose pixels follow from the block layouts, every
// output layout over awkward level sizes, and the converters on whole images (mip chains, cube
// maps, in-place conversion, short data).

#include "core/images/LMP_PixelFormat_DXT1.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_TestImage.h"
#include "core/base/LM_MessageSink.h"

namespace {

using TBlock8 = std::array<uint8_t, 8>;
using TIndices = std::array<int, 16>;

// Writes V's low 16 bits with the low byte first and drops anything above them, so 0xF800 is
// stored as 00 F8.
void PutU16LE(uint8_t* P, uint32_t V)
{
    P[0] = uint8_t(V);
    P[1] = uint8_t(V >> 8);
}

// A colour block: endpoints as RGB565 words, 2-bit index of pixel i at bits 2i.
TBlock8 ColourBlock(uint32_t C0, uint32_t C1, const TIndices& Idx)
{
    TBlock8 B{};
    PutU16LE(&B[0], C0);
    PutU16LE(&B[2], C1);
    uint32_t Bits = 0;
    // Each index must be 0 to 3, because a larger one would spill into the next pixel's bits.
    // Multiplication binds tighter than the shift, so pixel 3 lands at bit 6. One row of 0, 1, 2,
    // 3 packs to 11100100b, or 0xE4, so Cycle4 fills all four index bytes with 0xE4.
    for (int I = 0; I < 16; ++I) Bits |= uint32_t(Idx[I]) << 2 * I;
    for (int I = 0; I < 4; ++I) B[4 + I] = uint8_t(Bits >> 8 * I);
    return B;
}

// A channel block: two endpoint bytes, 3-bit index of pixel i at bit 3i of the 48 bits that follow.
TBlock8 ChannelBlock(uint8_t A0, uint8_t A1, const TIndices& Idx)
{
    // The six index bytes start at zero and are filled in below.
    TBlock8 B{A0, A1};
    uint64_t Bits = 0;
    // Pixel 15 sits at bit 45, so the sum needs 64 bits. Indices must stay within 0 to 7. Pixel 2
    // takes bits 6 to 8 and so is split between the first two index bytes.
    for (int I = 0; I < 16; ++I) Bits |= uint64_t(Idx[I]) << 3 * I;
    for (int I = 0; I < 6; ++I) B[2 + I] = uint8_t(Bits >> 8 * I);
    return B;
}

// Builds a 16-byte block with A in bytes 0 to 7 and B in bytes 8 to 15. For DXT5 the channel part
// must come first and the colour part second.
std::vector<uint8_t> Join(const TBlock8& A, const TBlock8& B)
{
    std::vector<uint8_t> V(A.begin(), A.end());
    V.insert(V.end(), B.begin(), B.end());
    return V;
}

constexpr TIndices Cycle4 = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
constexpr TIndices Cycle8 = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};

using TRGBA = std::array<int, 4>;

// Reads four bytes from 4 * I, so it fits only four-byte pixels. Tests on three-byte output build
// a TRGBA by hand with 0 in the last place. Holding ints makes a failed comparison print numbers
// rather than characters.
TRGBA PixelOf(const uint8_t* Rgba, int I) { return {Rgba[4 * I], Rgba[4 * I + 1], Rgba[4 * I + 2], Rgba[4 * I + 3]}; }

// -- Colour blocks --------------------------------------------------------------------------------

TEST(ColourBlock, WidensEndpointsByRepeatingTheirTopBits)
{
    // A 5-bit value v widens to v << 3 | v >> 2 and a 6-bit one to v << 2 | v >> 4. For 0x8401,
    // red 16 gives 128 + 4 = 132, green 32 gives 128 + 2 = 130 and blue 1 gives 8 + 0 = 8.
    struct TCase { const char* Name; uint32_t C; TRGBA Want; };
    const TCase Cases[] = {
        {"Red", 0xF800, {255, 0, 0, 255}},
        {"Green", 0x07E0, {0, 255, 0, 255}},
        {"Blue", 0x001F, {0, 0, 255, 255}},
        {"HighBitsOnly", 0x8401, {132, 130, 8, 255}},   // r 10000b, g 100000b, b 00001b
        {"LowBitsOnly", 0x0821, {8, 4, 8, 255}},        // r 00001b, g 000001b, b 00001b
    };
    for (const TCase& C : Cases) {
        uint8_t Out[64];
        DecodeColourBlock(ColourBlock(C.C, 0, {}).data(), false, 0, Out);   // index 0 everywhere
        for (int I = 0; I < 16; ++I) EXPECT_EQ(PixelOf(Out, I), C.Want) << C.Name << " pixel " << I;
    }
}

// Index 2 is two thirds C0 plus one third C1, and index 3 the reverse. With red first, the red
// byte is 2 * 255 / 3 = 170 at index 2 and 85 at index 3.
TEST(ColourBlock, FourColoursWhenC0IsAboveC1)
{
    uint8_t Out[64];
    DecodeColourBlock(ColourBlock(0xF800, 0x001F, Cycle4).data(), false, 0, Out);
    const TRGBA Want[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    for (int I = 0; I < 16; ++I) EXPECT_EQ(PixelOf(Out, I), Want[I % 4]) << "pixel " << I;
}

TEST(ColourBlock, ThreeColoursAndTransparentBlackOtherwise)
{
    // Equal endpoints belong to this mode too, so only C0 strictly above C1 gives four colours.
    // Index 2 is the plain average rounded down: (0 + 255) / 2 = 127.
    struct TCase { const char* Name; uint32_t C0, C1; TRGBA Col2; };
    const TCase Cases[] = {
        {"C0BelowC1", 0x001F, 0xF800, {127, 0, 127, 255}},
        {"EqualEndpoints", 0x8401, 0x8401, {132, 130, 8, 255}},
    };
    for (const TCase& C : Cases)
        for (const uint8_t Col3Alpha : {uint8_t(0), uint8_t(255)}) {
            uint8_t Out[64];
            DecodeColourBlock(ColourBlock(C.C0, C.C1, Cycle4).data(), false, Col3Alpha, Out);
            EXPECT_EQ(PixelOf(Out, 2), C.Col2) << C.Name;
            // Colour 3 is black whatever the endpoints are, and its alpha is the value the caller
            // passes in.
            EXPECT_EQ(PixelOf(Out, 3), (TRGBA{0, 0, 0, Col3Alpha})) << C.Name;
            EXPECT_EQ(PixelOf(Out, 1)[3], 255) << C.Name << ": only colour 3 may be transparent";
        }
}

TEST(ColourBlock, DXT5ColourPartIsAlwaysFourColour)
{
    // c0 < c1 would select the three-colour mode in a DXT1 block.
    const std::vector<uint8_t> Block = Join(ChannelBlock(255, 255, {}), ColourBlock(0x001F, 0xF800, Cycle4));
    // Index 2 must be two thirds blue plus one third red, (85, 0, 170). The three-colour mode
    // would give (127, 0, 127) there and black at index 3. The alpha of 255 comes from the channel
    // half, where both endpoints are 255.
    std::vector<uint8_t> Out(64);
    ASSERT_TRUE(DecodeBlockLevel(TBlockDecode::DXT5ToRGBA8, Block, 4, 4, Out));
    EXPECT_EQ(PixelOf(Out.data(), 2), (TRGBA{85, 0, 170, 255}));
    EXPECT_EQ(PixelOf(Out.data(), 3), (TRGBA{170, 0, 85, 255}));
}

// -- Channel blocks -------------------------------------------------------------------------------

TEST(ChannelBlock, EightAndSixValueModes)
{
    // With A0 above A1, index k from 2 to 7 is ((8 - k) * A0 + (k - 1) * A1) / 7, rounded down:
    // Mid8 at index 2 is (6 * 200 + 100) / 7 = 185. Otherwise indices 2 to 5 step in fifths, as in
    // (4 * 100 + 200) / 5 = 120 for Mid6, while 6 and 7 are fixed at 0 and 255. Equal endpoints
    // take the second form.
    struct TCase { const char* Name; uint8_t A0, A1; std::array<int, 8> Want; };
    const TCase Cases[] = {
        {"Full8", 255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {"Full6", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {"Mid8", 200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},
        {"Mid6", 100, 200, {100, 200, 120, 140, 160, 180, 0, 255}},
        {"Equal", 77, 77, {77, 77, 77, 77, 77, 77, 0, 255}},
    };
    for (const TCase& C : Cases) {
        uint8_t Out[16];
        // Cycle8 puts every index in both halves, so indices straddling byte boundaries are read too.
        DecodeChannelBlock(ChannelBlock(C.A0, C.A1, Cycle8).data(), Out);
        for (int I = 0; I < 16; ++I) EXPECT_EQ(Out[I], C.Want[Cycle8[I]]) << C.Name << " pixel " << I;
    }
}

TEST(NormalZ, ReconstructsFromXAndY)
{
    // Bytes stand for -1 to 1. X = 191 is about 0.5, so z is about sqrt(1 - 0.25) = 0.867, which
    // goes back to byte 238. In the last three cases x * x + y * y reaches 1 or more, and the
    // expected byte is 0, not the middle value that a z of 0 would have on that scale.
    struct TCase { const char* Name; uint8_t X, Y, Want; };
    const TCase Cases[] = {
        {"Centre", 128, 128, 255}, {"HalfX", 191, 128, 238}, {"HalfY", 128, 191, 238},
        {"EdgeX", 255, 128, 0},    {"Corner", 255, 255, 0},  {"LowEdge", 0, 128, 0},
    };
    for (const TCase& C : Cases) EXPECT_EQ(ReconstructNormalZ(C.X, C.Y), C.Want) << C.Name;
}

// -- Whole levels ---------------------------------------------------------------------------------

// Pixel I of Block in Kind's output layout, composed from the single-block decoders.
std::vector<uint8_t> ReferencePixel(TBlockDecode Kind, const uint8_t* Block, int I)
{
    // Decodes the block in each way a layout might need and lets the switch pick. Col gives colour
    // 3 alpha 0 and Opaque gives it 255. Col4 and Ch1 stay zero for 8-byte kinds.
    uint8_t Col[64] = {}, Col4[64] = {}, Opaque[64] = {}, Ch0[16] = {}, Ch1[16] = {};
    DecodeColourBlock(Block, false, 0, Col);
    DecodeColourBlock(Block, false, 255, Opaque);
    DecodeChannelBlock(Block, Ch0);
    // An 8-byte kind has no second half, and for the last block of a level, reading Block + 8
    // would run past the source.
    if (BlockDecodeSrcBytes(Kind) == 16) {
        DecodeColourBlock(Block + 8, true, 0, Col4);
        DecodeChannelBlock(Block + 8, Ch1);
    }
    const uint8_t* C = Col + 4 * I;
    const uint8_t* C4 = Col4 + 4 * I;
    const uint8_t V = Ch0[I], W = Ch1[I];
    using enum TBlockDecode;
    switch (Kind) {
    case DXT1ToRGB8: return {C[0], C[1], C[2]};
    case DXT1ToRGBA8: return {C[0], C[1], C[2], C[3]};
    case DXT1OpaqueToRGBA8: return {Opaque[4 * I], Opaque[4 * I + 1], Opaque[4 * I + 2], Opaque[4 * I + 3]};
    case DXT5ColourToRGB8: return {C4[0], C4[1], C4[2]};
    case DXT5ToRGBA8: return {C4[0], C4[1], C4[2], V};
    // X comes from the channel half and Y from the green of the colour half. Z is not stored, so
    // it is worked out from those two bytes.
    case DXT5ToXYZ8: return {V, C4[1], ReconstructNormalZ(V, C4[1])};
    case ChannelToByte: return {V};
    case ChannelToRGB8: return {V, V, V};
    case ChannelToRGBA8: return {V, V, V, 255};
    case XYTCToXYZ8: return {V, W, ReconstructNormalZ(V, W)};
    // Only the XYZ8 layout reconstructs Z. The RGB8 layout puts a constant 255 in the third byte,
    // and the RGBA8 layout puts 0 there with alpha 255.
    case XYTCToRGB8: return {V, W, 255};
    case XYTCToRGBA8: return {V, W, 0, 255};
    case LATCToLUMA8: return {V, W};
    case LATCToRGB8: return {V, V, V};
    case LATCToRGBA8: return {V, V, V, W};
    }
    // A kind without a case yields no bytes, so the comparison with the decoder's pixel fails
    // instead of passing unnoticed.
    return {};
}

TEST(BlockLevel, EveryLayoutWritesExactlyTheLevelsPixels)
{
    struct TSize { int W, H; };
    // Most of these are not multiples of 4, so blocks at the right and bottom edges are only
    // partly used. A 5 x 3 level takes two blocks but writes just 15 pixels.
    const TSize Sizes[] = {{1, 1}, {2, 2}, {3, 5}, {4, 4}, {5, 3}, {8, 8}, {7, 9}, {12, 4}, {1, 9}};
    constexpr uint8_t Guard = 0xA5;
    // The fixed seed makes a failure repeatable.
    std::mt19937 Rng(1234);
    for (int K = 0; K < BlockDecodeKinds; ++K) {
        const auto Kind = TBlockDecode(K);
        const int SrcBytes = BlockDecodeSrcBytes(Kind), Bpp = BlockDecodeOutBytes(Kind);
        for (const TSize S : Sizes) {
            const int BlocksX = (S.W + 3) / 4;
            std::vector<uint8_t> Src(CalcBlockLevelSize(SrcBytes, S.W, S.H));
            for (uint8_t& B : Src) B = uint8_t(Rng());
            const size_t Need = size_t(S.W) * S.H * Bpp;
            // The 16 extra bytes catch writes past the level. They also keep the end index used
            // for the last pixel below, which equals Need, inside the vector.
            std::vector<uint8_t> Dst(Need + 16, Guard);
            ASSERT_TRUE(DecodeBlockLevel(Kind, Src, S.W, S.H, Dst)) << K;
            for (int Y = 0; Y < S.H; ++Y)
                for (int X = 0; X < S.W; ++X) {
                    // Blocks run row by row. In a 7 x 9 level, which is two blocks wide, pixel (5,
                    // 6) is in block 1 * 2 + 1 = 3, at position 2 * 4 + 1 = 9 within it.
                    const uint8_t* Block = &Src[size_t((Y / 4) * BlocksX + X / 4) * SrcBytes];
                    const std::vector<uint8_t> Want = ReferencePixel(Kind, Block, (Y % 4) * 4 + X % 4);
                    const std::vector<uint8_t> Got(&Dst[(size_t(Y) * S.W + X) * Bpp], &Dst[(size_t(Y) * S.W + X + 1) * Bpp]);
                    ASSERT_EQ(Got, Want) << "kind " << K << ", " << S.W << " x " << S.H << ", pixel " << X << "," << Y;
                }
            for (size_t I = Need; I < Dst.size(); ++I)
                ASSERT_EQ(Dst[I], Guard) << "kind " << K << ", " << S.W << " x " << S.H << " wrote past its pixels";
        }
    }
}

TEST(BlockLevel, RefusesShortSourceAndSmallDestination)
{
    const std::vector<uint8_t> Src(4 * 8, 0xFF);   // 3 x 5 pixels: 1 x 2 blocks of 16 bytes
    std::vector<uint8_t> Dst(3 * 5 * 4, 0x11);

    EXPECT_FALSE(DecodeBlockLevel(TBlockDecode::DXT5ToRGBA8, std::span(Src).first(31), 3, 5, Dst));
    EXPECT_EQ(Dst, std::vector<uint8_t>(Dst.size(), 0)) << "a short source zero-fills the level";

    // The failed call above zeroed the buffer, so it is filled again to show that the next two
    // refusals write nothing.
    std::fill(Dst.begin(), Dst.end(), 0x11);
    // The source is complete here, but the level needs 3 * 5 * 4 = 60 bytes and the destination
    // offers 59. The call after it is refused for its zero width.
    EXPECT_FALSE(DecodeBlockLevel(TBlockDecode::DXT5ToRGBA8, Src, 3, 5, std::span(Dst).first(59)));
    EXPECT_FALSE(DecodeBlockLevel(TBlockDecode::DXT5ToRGBA8, Src, 0, 5, Dst));
    EXPECT_EQ(Dst, std::vector<uint8_t>(Dst.size(), 0x11)) << "a refused destination is left alone";
}

TEST(BlockLevel, RGBA8ByFormatAsTheGLRowReadsBack)
{
    // C0 is below C1, so in the DXT1 cases pixel 3 is the black colour and only its alpha tells
    // the formats apart. DXT5nAlpha reuses this block as a colour half, where pixel 2 is the
    // four-colour (85, 0, 170).
    const TBlock8 ThreeColour = ColourBlock(0x001F, 0xF800, Cycle4);
    const TBlock8 Lum = ChannelBlock(255, 0, Cycle8), Alpha = ChannelBlock(0, 255, Cycle8);
    struct TCase { const char* Name; uint32_t Format; std::vector<uint8_t> Src; int Pixel; TRGBA Want; };
    const TCase Cases[] = {
        {"DXT1cOpaqueBlack", PF_DXT1c, {ThreeColour.begin(), ThreeColour.end()}, 3, {0, 0, 0, 255}},
        {"DXT1nOpaqueBlack", PF_DXT1n, {ThreeColour.begin(), ThreeColour.end()}, 3, {0, 0, 0, 255}},
        {"DXT1aClearBlack", PF_DXT1a, {ThreeColour.begin(), ThreeColour.end()}, 3, {0, 0, 0, 0}},
        {"DXT5nAlpha", PF_DXT5n, Join(Lum, ThreeColour), 2, {85, 0, 170, 218}},
        {"ALPHATCAsLuminance", PF_ALPHATC, {Lum.begin(), Lum.end()}, 2, {218, 218, 218, 255}},
        {"LATCLuminanceAlpha", PF_LATC, Join(Lum, Alpha), 2, {218, 218, 218, 51}},
        {"XYTCRedGreen", PF_XYTC, Join(Lum, Alpha), 2, {218, 51, 0, 255}},
        {"RGTC2RedGreen", PF_RGTC2, Join(Lum, Alpha), 7, {36, 255, 0, 255}},
    };
    for (const TCase& C : Cases) {
        std::vector<uint8_t> Out(64);
        ASSERT_TRUE(DecodeBlockLevelRGBA8(C.Format, C.Src, 4, 4, Out)) << C.Name;
        EXPECT_EQ(PixelOf(Out.data(), C.Pixel), C.Want) << C.Name;
    }
    std::vector<uint8_t> Out(64);
    // An uncompressed format is refused even though both buffers have exactly the size a 4 x 4
    // RGBA8 level needs.
    EXPECT_FALSE(DecodeBlockLevelRGBA8(PF_RGBA8, std::vector<uint8_t>(64), 4, 4, Out));
}

// -- Converters -----------------------------------------------------------------------------------

class TBlockConvertTest : public TCatchSinkTest {
protected:
    void SetUp() override
    {
        // The tables are freed first so that each test starts from the same state. The block rows
        // go in after the basic formats and before the BGR ones, and the registration test below
        // depends on that order.
        FreePixelFormats();
        InitialisePixelFormats();
        InitialiseBlockPixelFormats();
        InitialiseBGRPixelFormats();
        TCatchSinkTest::SetUp();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the sink fixture is taken down before the format tables are
        // freed.
        TCatchSinkTest::TearDown();
        FreePixelFormats();
    }
};

TEST_F(TBlockConvertTest, RegistersTheTenFormatsBetweenFloatAndByteReversedRows)
{
    InitialiseBlockPixelFormats();   // a second call adds nothing
    const char* Names[] = {"DXT1c", "DXT1a", "DXT5", "DXT1n", "LUMTC", "ALPHATC", "LATC", "DXT5n", "DXT5na", "XYTC"};
    const uint32_t Std[] = {PF_RGB8, PF_RGBA8, PF_RGBA8, PF_RGB8, PF_LUM8, PF_ALPHA8, PF_LUMA8, PF_XYZV8, PF_XYZV8, PF_XYZ8};
    const int32_t First = FindPixelFormat(PF_DXT1c);
    // The loop below indexes PixelFormats from First, so a wrong starting row must end the test
    // here.
    ASSERT_EQ(First, FindPixelFormat(PF_Vf) + 1);
    EXPECT_EQ(FindPixelFormat(PF_BGR8), First + 10);
    for (int I = 0; I < 10; ++I) {
        const TExPixelFormat& Row = PixelFormats[size_t(First + I)];
        EXPECT_EQ(PixelFormatName(Row.Format), Names[I]);
        EXPECT_EQ(Row.StdFmt, Std[I]) << Names[I];
        EXPECT_EQ(BlockFormatEdge(Row.Format), 4) << Names[I];
    }
}

TEST_F(TBlockConvertTest, AcceptsOnlyItsTargets)
{
    struct TCase { const char* Name; uint32_t Format, Target; bool Want; };
    const TCase Cases[] = {
        {"DXT1cToXYZ8Family", PF_DXT1c, PF_XYZ8, true},  {"DXT1cToBGR8", PF_DXT1c, PF_BGR8, false},
        {"DXT1aToLUM8", PF_DXT1a, PF_LUM8, false},       {"DXT1nToRGBA8", PF_DXT1n, PF_RGBA8, false},
        {"DXT5ToXYZV8", PF_DXT5, PF_XYZV8, true},        {"DXT5ToLUMA8", PF_DXT5, PF_LUMA8, false},
        {"LUMTCToVAL8", PF_LUMTC, PF_VAL8, true},        {"LUMTCToLUMA8", PF_LUMTC, PF_LUMA8, false},
        {"ALPHATCToRGBA8", PF_ALPHATC, PF_RGBA8, false}, {"LATCToStandard", PF_LATC, 0, true},
        {"LATCToLUM8", PF_LATC, PF_LUM8, false},         {"XYTCToRGBA8", PF_XYTC, PF_RGBA8, false},
        {"DXT5nToStandard", PF_DXT5n, 0, true},
    };
    for (const TCase& C : Cases) {
        // Each case needs a fresh image, because a successful conversion changes the image's
        // format. A target of 0 asks for the format's own standard layout, such as LUMA8 for LATC.
        TTestImage Img(8, 8, C.Format);
        ASSERT_NE(Img.P, nullptr) << C.Name;
        EXPECT_EQ(ConvertImageFormat(Img.P, C.Target), C.Want) << C.Name;
        if (!C.Want) {
            EXPECT_EQ(Img.P->PixelFormat, C.Format) << C.Name << ": a refused image stays as it was";
        }
    }
}

TEST_F(TBlockConvertTest, DecodesEachMipLevelFromItsOwnBlocks)
{
    // 8 x 8 DXT5 with a mip chain: 64 bytes for 8 x 8, then 16 each for 4 x 4, 2 x 2 and 1 x 1.
    TTestImage Img(8, 8, PF_DXT5, IF_MipChain);
    ASSERT_EQ(Img.P->ImgMemSz, 112);
    const uint8_t Alphas[7] = {10, 20, 30, 40, 50, 60, 70};
    for (int B = 0; B < 7; ++B) {   // block B: alpha endpoint Alphas[B], pure red, index 0 everywhere
        // Each alpha is above the second endpoint of 0 and index 0 selects it exactly, so a
        // pixel's alpha names the block it was decoded from.
        const std::vector<uint8_t> Block = Join(ChannelBlock(Alphas[B], 0, {}), ColourBlock(0xF800, 0, {}));
        std::copy(Block.begin(), Block.end(), Img.P->Data + 16 * B);
    }
    ASSERT_TRUE(ConvertImageFormat(Img.P, PF_RGBA8));
    ASSERT_EQ(Img.P->ImgMemSz, 256 + 64 + 16 + 4);
    struct TLevel { int Offset, W, H, Block; };
    // Offsets follow from the decoded sizes: 8 * 8 * 4 = 256, then 64 and 16 more. Level 0 has
    // Block -1 because its pixels span blocks 0 to 3: pixel (5, 2) lies in block 1 and must have
    // alpha 20.
    const TLevel Levels[] = {{0, 8, 8, -1}, {256, 4, 4, 4}, {320, 2, 2, 5}, {336, 1, 1, 6}};
    for (const TLevel& L : Levels)
        for (int Y = 0; Y < L.H; ++Y)
            for (int X = 0; X < L.W; ++X) {
                const int Block = L.Block >= 0 ? L.Block : (Y / 4) * 2 + X / 4;
                const uint8_t* P = Img.P->Data + L.Offset + 4 * (Y * L.W + X);
                EXPECT_EQ(PixelOf(P, 0), (TRGBA{255, 0, 0, Alphas[Block]})) << L.W << " x " << L.H << " at " << X << "," << Y;
            }
}

TEST_F(TBlockConvertTest, DXT1ColourThreeIsTransparentOnlyWithAlpha)
{
    for (const uint32_t Format : {PF_DXT1c, PF_DXT1a}) {
        TTestImage Rgb(4, 4, Format), Rgba(4, 4, Format);
        const TBlock8 Block = ColourBlock(0x001F, 0xF800, Cycle4);
        std::copy(Block.begin(), Block.end(), Rgb.P->Data);
        std::copy(Block.begin(), Block.end(), Rgba.P->Data);
        ASSERT_TRUE(ConvertImageFormat(Rgb.P, PF_RGB8));
        ASSERT_TRUE(ConvertImageFormat(Rgba.P, PF_RGBA8));
        for (int I = 0; I < 16; ++I) {
            const uint8_t* P = Rgb.P->Data + 3 * I;
            EXPECT_EQ((TRGBA{P[0], P[1], P[2], 0}), (TRGBA{Rgba.P->Data[4 * I], Rgba.P->Data[4 * I + 1], Rgba.P->Data[4 * I + 2], 0}));
            // Both formats give alpha 0 for colour 3 when converted to RGBA8. This differs from
            // DecodeBlockLevelRGBA8, which is expected to return opaque black for DXT1c.
            EXPECT_EQ(Rgba.P->Data[4 * I + 3], I % 4 == 3 ? 0 : 255) << PixelFormatName(Format) << " pixel " << I;
        }
    }
}

TEST_F(TBlockConvertTest, NormalMapsGiveXYAndReconstructedZ)
{
    // DXT5: X from the alpha part (Full8 values), Y the colour part's green (0, 255, 85, 170 with
    // c0 < c1, read in four-colour mode).
    TTestImage Dxt5(4, 4, PF_DXT5n);
    // X uses Cycle8 and Y uses Cycle4, so the two indices of a pixel differ in the lower half of
    // the block and a mix-up of the halves would show.
    const std::vector<uint8_t> D5 = Join(ChannelBlock(255, 0, Cycle8), ColourBlock(0x0000, 0x07E0, Cycle4));
    std::copy(D5.begin(), D5.end(), Dxt5.P->Data);
    // XYTC: X block Mid8, Y block Mid6.
    TTestImage Xytc(4, 4, PF_XYTC);
    const std::vector<uint8_t> XY = Join(ChannelBlock(200, 100, Cycle8), ChannelBlock(100, 200, Cycle8));
    std::copy(XY.begin(), XY.end(), Xytc.P->Data);
    ASSERT_TRUE(ConvertImageFormat(Dxt5.P, PF_XYZ8));
    ASSERT_TRUE(ConvertImageFormat(Xytc.P, PF_XYZ8));

    const int X8[8] = {255, 0, 218, 182, 145, 109, 72, 36}, Green[4] = {0, 255, 85, 170};
    const int Mid8[8] = {200, 100, 185, 171, 157, 142, 128, 114}, Mid6[8] = {100, 200, 120, 140, 160, 180, 0, 255};
    for (int I = 0; I < 16; ++I) {
        const uint8_t* P = Dxt5.P->Data + 3 * I;
        EXPECT_EQ(P[0], X8[Cycle8[I]]) << "DXT5n pixel " << I;
        EXPECT_EQ(P[1], Green[Cycle4[I]]) << "DXT5n pixel " << I;
        EXPECT_EQ(P[2], ReconstructNormalZ(P[0], P[1])) << "DXT5n pixel " << I;
        const uint8_t* Q = Xytc.P->Data + 3 * I;
        EXPECT_EQ(Q[0], Mid8[Cycle8[I]]) << "XYTC pixel " << I;
        EXPECT_EQ(Q[1], Mid6[Cycle8[I]]) << "XYTC pixel " << I;
        EXPECT_EQ(Q[2], ReconstructNormalZ(Q[0], Q[1])) << "XYTC pixel " << I;
    }

    TTestImage Rgb(4, 4, PF_XYTC);
    std::copy(XY.begin(), XY.end(), Rgb.P->Data);
    ASSERT_TRUE(ConvertImageFormat(Rgb.P, PF_RGB8));
    // Going to RGB8 leaves the third byte at 255. Reconstruction from (200, 100) would give a
    // clearly smaller value, so this tells the two paths apart.
    EXPECT_EQ((TRGBA{Rgb.P->Data[0], Rgb.P->Data[1], Rgb.P->Data[2], 0}), (TRGBA{200, 100, 255, 0}));
}

TEST_F(TBlockConvertTest, DXT1nIsRenormalised)
{
    // Red 5-bit 8 (66), green 0: x = 66 / 255 - 0.5, y = -0.5, z = 0.25, normalised -> (77, 23, 180).
    TTestImage Img(4, 4, PF_DXT1n);
    // Equal endpoints with index 0 give the plain endpoint colour. The vector (-0.241, -0.5, 0.25)
    // has length about 0.609, so x becomes -0.396 and is stored as (1 - 0.396) * 127.5 = 77.
    const TBlock8 Block = ColourBlock(0x4000, 0x4000, {});
    std::copy(Block.begin(), Block.end(), Img.P->Data);
    ASSERT_TRUE(ConvertImageFormat(Img.P, PF_RGB8));
    EXPECT_EQ((TRGBA{Img.P->Data[0], Img.P->Data[1], Img.P->Data[2], 0}), (TRGBA{77, 23, 180, 0}));

    // Every pixel of every level comes out near unit length.
    TTestImage Rnd(8, 4, PF_DXT1n, IF_MipChain);
    std::mt19937 Rng(7);
    for (int I = 0; I < Rnd.P->ImgMemSz; ++I) Rnd.P->Data[I] = uint8_t(Rng());
    ASSERT_TRUE(ConvertImageFormat(Rnd.P, PF_RGB8));
    // ImgMemSz now holds the converted size, and the levels lie back to back, so steps of three
    // bytes visit the pixels of the whole chain.
    for (int I = 0; I < Rnd.P->ImgMemSz; I += 3) {
        double Len = 0;
        for (int C = 0; C < 3; ++C) Len += std::pow(Rnd.P->Data[I + C] / 127.5 - 1.0, 2);
        // Rounding to a byte moves a component by at most half a step, about 0.004, and the length
        // by at most about 0.007, which is well within the tolerance.
        EXPECT_NEAR(std::sqrt(Len), 1.0, 0.015) << "pixel " << I / 3;
    }
}

TEST_F(TBlockConvertTest, LATCIsLuminanceAndAlpha)
{
    // The luminance half has its larger endpoint first and the alpha half its smaller one, so the
    // two halves use different modes and swapping them would be noticed.
    const std::vector<uint8_t> Block = Join(ChannelBlock(255, 0, Cycle8), ChannelBlock(0, 255, Cycle8));
    const int Lum[8] = {255, 0, 218, 182, 145, 109, 72, 36}, Alpha[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    TTestImage La(4, 4, PF_LATC), Rgb(4, 4, PF_LATC), Rgba(4, 4, PF_LATC);
    for (TTestImage* I : {&La, &Rgb, &Rgba}) std::copy(Block.begin(), Block.end(), I->P->Data);
    ASSERT_TRUE(ConvertImageFormat(La.P, 0));
    ASSERT_EQ(La.P->PixelFormat, PF_LUMA8);
    ASSERT_TRUE(ConvertImageFormat(Rgb.P, PF_RGB8));
    ASSERT_TRUE(ConvertImageFormat(Rgba.P, PF_RGBA8));
    for (int I = 0; I < 16; ++I) {
        const int L = Lum[Cycle8[I]], A = Alpha[Cycle8[I]];
        EXPECT_EQ((TRGBA{La.P->Data[2 * I], La.P->Data[2 * I + 1], 0, 0}), (TRGBA{L, A, 0, 0})) << "pixel " << I;
        EXPECT_EQ((TRGBA{Rgb.P->Data[3 * I], Rgb.P->Data[3 * I + 1], Rgb.P->Data[3 * I + 2], 0}), (TRGBA{L, L, L, 0})) << I;
        EXPECT_EQ(PixelOf(Rgba.P->Data, I), (TRGBA{L, L, L, A})) << "pixel " << I;
    }
}

TEST_F(TBlockConvertTest, SingleChannelBlocksGiveOneOrThreeBytes)
{
    // The same block goes through both single-channel formats, which must return identical bytes.
    // The RGB8 target repeats the value three times.
    const TBlock8 Block = ChannelBlock(200, 100, Cycle8);
    const int Mid8[8] = {200, 100, 185, 171, 157, 142, 128, 114};
    TTestImage Lum(4, 4, PF_LUMTC), Alpha(4, 4, PF_ALPHATC), Rgb(4, 4, PF_ALPHATC);
    for (TTestImage* I : {&Lum, &Alpha, &Rgb}) std::copy(Block.begin(), Block.end(), I->P->Data);
    ASSERT_TRUE(ConvertImageFormat(Lum.P, PF_LUM8));
    ASSERT_TRUE(ConvertImageFormat(Alpha.P, PF_ALPHA8));
    ASSERT_TRUE(ConvertImageFormat(Rgb.P, PF_RGB8));
    for (int I = 0; I < 16; ++I) {
        const int V = Mid8[Cycle8[I]];
        EXPECT_EQ(Lum.P->Data[I], V) << I;
        EXPECT_EQ(Alpha.P->Data[I], V) << I;
        EXPECT_EQ((TRGBA{Rgb.P->Data[3 * I], Rgb.P->Data[3 * I + 1], Rgb.P->Data[3 * I + 2], 0}), (TRGBA{V, V, V, 0})) << I;
    }
}

TEST_F(TBlockConvertTest, DecodesEveryFaceOfACubeMap)
{
    TTestImage Img(4, 4, PF_DXT1c, IF_CubeMap | IF_MipChain);   // per face: 4 x 4, 2 x 2, 1 x 1 blocks
    // ImgMemSz counts one face only. The faces follow each other, 24 bytes apart as blocks and 16
    // * 3 + 4 * 3 + 3 = 63 bytes apart once decoded.
    ASSERT_EQ(Img.P->ImgMemSz, 24);
    const uint32_t FaceColour[6] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F};
    for (int F = 0; F < 6; ++F)
        for (int B = 0; B < 3; ++B) {
            const TBlock8 Block = ColourBlock(FaceColour[F], 0, {});
            std::copy(Block.begin(), Block.end(), Img.P->Data + 24 * F + 8 * B);
        }
    ASSERT_TRUE(ConvertImageFormat(Img.P, PF_RGB8));
    ASSERT_EQ(Img.P->ImgMemSz, 48 + 12 + 3);
    for (int F = 0; F < 6; ++F) {
        const uint32_t C = FaceColour[F];
        // Each field of these colours is either all zeros or all ones, so it widens to 0 or 255.
        // 0xFFE0, for example, becomes (255, 255, 0).
        const TRGBA Want = {C >> 11 ? 255 : 0, (C >> 5 & 63) ? 255 : 0, (C & 31) ? 255 : 0, 0};
        for (int I = 0; I < 21; ++I) {
            const uint8_t* P = Img.P->Data + 63 * F + 3 * I;
            EXPECT_EQ((TRGBA{P[0], P[1], P[2], 0}), Want) << "face " << F << " pixel " << I;
        }
    }
}

TEST_F(TBlockConvertTest, InPlaceConversionReadsEveryBlockBeforeOverwritingIt)
{
    // 4 x 4 LUMTC with its chain is 24 bytes; LUM8 needs 16 + 4 + 1, so ConvertImageFormat lets the
    // converter write over the image's own pixels, and level 0's output covers level 1's block.
    TTestImage Img(4, 4, PF_LUMTC, IF_MipChain);
    ASSERT_EQ(Img.P->ImgMemSz, 24);
    // The output has to fit in the image's own memory, or the call below would write past its end.
    ASSERT_LT(CalcImageMemSize(*Img.P, PF_LUM8), Img.P->ImgMemSz);
    const TBlock8 Blocks[3] = {ChannelBlock(10, 10, {}), ChannelBlock(20, 20, {}), ChannelBlock(30, 30, {})};
    for (int B = 0; B < 3; ++B) std::copy(Blocks[B].begin(), Blocks[B].end(), Img.P->Data + 8 * B);
    // Calls the converter directly with the image's own pixels as the destination. Level 0 writes
    // bytes 0 to 15 and level 1's block is at bytes 8 to 15, so reading that block only after
    // writing level 0 would turn the 20s into 10s.
    ASSERT_TRUE(ConvertChannelTC(*Img.P, PF_LUM8, Img.P->Data));
    std::vector<uint8_t> Want(16, 10);
    Want.insert(Want.end(), {20, 20, 20, 20, 30});
    EXPECT_EQ(std::vector<uint8_t>(Img.P->Data, Img.P->Data + 21), Want);
}

TEST_F(TBlockConvertTest, ShortPixelDataIsRefusedWithAMessage)
{
    TTestImage Img(8, 8, PF_DXT5);
    Img.P->ImgMemSz = 63;   // one byte short of the four blocks
    std::vector<uint8_t> Out(8 * 8 * 4, 0x11);
    EXPECT_FALSE(ConvertDXT5(*Img.P, PF_RGBA8, Out.data()));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_NE(Caught[0].Line().find("Image conversion: "), std::string::npos) << Caught[0].Line();
    EXPECT_NE(Caught[0].Line().find("63 of the 64 bytes"), std::string::npos) << Caught[0].Line();
    // The converter leaves its output untouched when the data is short, whereas DecodeBlockLevel
    // zero-fills the level.
    EXPECT_EQ(Out, std::vector<uint8_t>(Out.size(), 0x11));

    TTestImage NoPixels(4, 4, PF_LUMTC);
    FreeImagePixels(NoPixels.P);
    EXPECT_FALSE(ConvertChannelTC(*NoPixels.P, PF_LUM8, Out.data()));
    // The count carries on from the first refusal, so 2 means that an image without pixels also
    // produced one message.
    EXPECT_EQ(Caught.size(), 2u);
}

// -- GL rows --------------------------------------------------------------------------------------

TEST(BlockTexFormats, RowsFollowTheCompressionExtensions)
{
    struct TCase { const char* Name; bool S3TC, LATC, RGTC; std::vector<uint32_t> Formats; };
    const TCase Cases[] = {
        {"None", false, false, false, {}},
        {"S3TCOnly", true, false, false, {PF_DXT1c, PF_DXT1a, PF_DXT5, PF_DXT5n, PF_DXT5na}},
        {"RGTCWithoutLATC", false, false, true, {PF_LUMTC, PF_RGTC2, PF_XYTC}},
        {"All", true, true, true, {PF_DXT1c, PF_DXT1a, PF_DXT5, PF_DXT5n, PF_DXT5na, PF_LUMTC, PF_ALPHATC, PF_LATC, PF_RGTC2, PF_XYTC}},
    };
    for (const TCase& C : Cases) {
        std::vector<uint32_t> Got;
        for (const TBlockTexFormat& R : ListBlockTexFormats(C.S3TC, C.LATC, C.RGTC)) {
            Got.push_back(R.PxlFmt);
            EXPECT_EQ(R.SrcRep, R.FmtInt) << C.Name << ": compressed rows carry their internal format as type";
        }
        // Comparing whole lists checks the order of the rows as well as their presence. The
        // lookups by index below rely on that order.
        EXPECT_EQ(Got, C.Formats) << C.Name;
    }
    // LUMTC is red RGTC1 only when LATC is missing, and luminance LATC1 otherwise.
    EXPECT_EQ(ListBlockTexFormats(false, false, true)[0].FmtInt, 0x8DBBu);
    EXPECT_EQ(ListBlockTexFormats(false, true, true)[0].FmtInt, 0x8C70u);
    // sRGB twins exist for the colour formats, not for the normal maps.
    const std::vector<TBlockTexFormat> S3TC = ListBlockTexFormats(true, false, false);
    // Row 0 is DXT1c, which has a separate sRGB format. Row 3 is DXT5n, whose sRGB field simply
    // repeats the linear one.
    EXPECT_EQ(S3TC[0].FmtIntS, 0x8C4Cu);
    EXPECT_EQ(S3TC[3].FmtIntS, S3TC[3].FmtInt);
}

} // namespace
