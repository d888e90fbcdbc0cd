// The image record: stored header, run-length code, size rules, lifecycle, copying, and reading
// from memory blocks, files and resources; files are made with the project's image writer.
#include "core/images/LM_Images.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/LM_TempDir.h"
#include "support/LM_CatchSink.h"
#include "core/data/LM_Resources.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"
#include "tools/LMT_ImageWriter.h"

namespace {

constexpr uint32_t PF_TestDXT1 = 0x803B0000;   // 4 x 4 blocks of 8 bytes

// The base class collects reported messages in Caught, which the tests use to check both the
// wording and that successful calls stay silent.
class TImageTest : public TCatchSinkTest {
protected:
    // Runs once before the first test of the suite, so all tests share the registered formats, and
    // a test that adds one has to take it out again.
    static void SetUpTestSuite() {
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseBGRPixelFormats();
    }
};

TLMImage Header(int32_t W, int32_t H, uint32_t Format, uint32_t Flags = 0) {
    TLMImage I;
    I.Size[0] = W;
    I.Size[1] = H;
    I.PixelFormat = Format;
    I.ImgFlgs = Flags;
    // Calculated last, because it depends on size, format and flags. The cast narrows the value,
    // so for huge sizes such as 32768 x 32768 in PF_RGBAf the field does not hold the true size.
    I.ImgMemSz = int32_t(CalcImageMemSize(I));
    return I;
}

std::vector<uint8_t> Pixels(const TLMImage& I) {
    // ImgMemSz counts one face with its levels, so a cube map holds six times as much. The product
    // is formed in 64 bits to keep it from overflowing.
    return {I.Data, I.Data + int64_t(I.ImgMemSz) * ImageFaces(I)};
}

// An owned heap block (MB_Heap) holding a copy of Bytes, as ReadDataSourceFile makes one.
TMemoryBlock HeapBlock(const std::vector<uint8_t>& Bytes) {
    TMemoryBlock B;
    B.Resize(uint32_t(Bytes.size()));
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!Bytes.empty()) std::memcpy(B.Memory(), Bytes.data(), Bytes.size());
    return B;
}

TMemoryBlock ViewBlock(std::vector<uint8_t>& Bytes) {
    // The view owns nothing: Bytes must outlive the block and must not be resized while the block
    // is in use.
    return TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
}

// Random bytes with runs of equal units, so both packet kinds occur.
std::vector<uint8_t> RunnyBytes(std::mt19937& Random, size_t Size, int32_t Unit) {
    std::vector<uint8_t> Out;
    while (Out.size() < Size) {
        const bool Run = Random() % 2;
        // N counts units, and both limits lie above what one packet can hold: runs reach 260
        // against 194 repeats, literals 80 against 64. So the encoder also has to split packets.
        const size_t N = 1 + Random() % (Run ? 260 : 80);
        // Four bytes cover the largest unit; smaller units use the first Unit bytes.
        uint8_t U[4] = {uint8_t(Random()), uint8_t(Random()), uint8_t(Random()), uint8_t(Random())};
        for (size_t I = 0; I < N && Out.size() < Size; ++I)
            for (int32_t B = 0; B < Unit && Out.size() < Size; ++B) Out.push_back(Run ? U[B] : uint8_t(Random()));
    }
    // Out has exactly Size bytes, so the last unit may be cut in the middle.
    return Out;
}

}  // namespace

// -- Stored header --------------------------------------------------------------------------------

TEST_F(TImageTest, HeaderIs32LittleEndianBytesWithTheTagInPlaceOfThePointer) {
    TLMImage I = Header(300, 200, PF_RGB8, 0x00880000);
    I.Size[2] = 1;
    I.RefCount = 5;
    // Sets the run-length bit and one more, to show below that reading drops the other.
    I.StrFlgs = 0x5000;
    I.ImgMemSz = 0x11223344;
    uint8_t Out[32];
    PutImageHeader(I, Out);
    const uint8_t Want[32] = {0xC6, 0x3D, 0x2D, 0x1D, 0x2C, 0x01, 0, 0, 0xC8, 0, 0, 0, 1, 0, 0, 0,
                              0x00, 0xC6, 0x00, 0x01, 0x00, 0x00, 0x88, 0x00, 5, 0, 0x00, 0x50, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, std::memcmp(Out, Want, 32));

    TLMImage Back;
    // Only the length is checked at this stage: a memory size of 0x11223344 does not fit 300 x
    // 200, yet the header is accepted. ImageFromMemBlock makes the comparison with the size rule.
    ASSERT_TRUE(GetImageHeader(Out, 32, Back));
    // The first four bytes hold the tag and must never turn up as an address.
    EXPECT_EQ(Back.Data, nullptr);
    EXPECT_EQ(Back.Size[0], 300);
    EXPECT_EQ(Back.Size[1], 200);
    EXPECT_EQ(Back.PixelFormat, PF_RGB8);
    EXPECT_EQ(Back.ImgFlgs, 0x00880000u);
    EXPECT_EQ(Back.RefCount, 0) << "the stored count is not interpreted";
    EXPECT_EQ(Back.StrFlgs, SF_RunLength) << "only the coded bit of the stored flags is kept";
    EXPECT_EQ(Back.ImgMemSz, 0x11223344);
    EXPECT_FALSE(GetImageHeader(Out, 31, Back));
}

// -- Run-length code ------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> Seq(size_t N, uint8_t From = 0) {
    std::vector<uint8_t> V(N);
    // The values wrap after 255, so sequences longer than 256 bytes repeat.
    for (size_t I = 0; I < N; ++I) V[I] = uint8_t(From + I);
    return V;
}
// A is taken by value, so the caller's vector stays as it was while the copy is extended.
std::vector<uint8_t> Cat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}
std::vector<uint8_t> Fill(size_t N, std::vector<uint8_t> Unit) {
    std::vector<uint8_t> V;
    for (size_t I = 0; I < N; ++I) V.insert(V.end(), Unit.begin(), Unit.end());
    return V;
}

}  // namespace

TEST_F(TImageTest, RunLengthDecodesEveryUnitSize) {
    struct TCase {
        const char* Name;
        int32_t Unit;
        std::vector<uint8_t> Code;
        size_t OutSize;
        std::vector<uint8_t> Want;
    };
    // A control byte c either repeats the next unit c - 61 times or announces c + 1 literal units.
    // Repeats begin at c = 64 for one-byte units but at 63 for units of two and three bytes, so 63
    // means 64 literals in the first case and a pair in the second. The longest repeat is 255 - 61
    // = 194 units.
    const TCase Cases[] = {
        {"RGB8 c=63 repeats one pixel twice", 3, {63, 1, 2, 3}, 6, {1, 2, 3, 1, 2, 3}},
        {"RGB8 c=62 is 63 literal pixels", 3, Cat({62}, Seq(189)), 189, Seq(189)},
        {"RGB8 c=255 repeats 194 times", 3, {255, 4, 5, 6}, 582, Fill(194, {4, 5, 6})},
        {"LUM8 c=63 is 64 literal bytes", 1, Cat({63}, Seq(64, 9)), 64, Seq(64, 9)},
        {"LUM8 c=64 repeats three times", 1, {64, 9}, 3, {9, 9, 9}},
        {"LUM8 c=255 repeats 194 times", 1, {255, 7}, 194, Fill(194, {7})},
        {"LUMA8 c=0 is one unit, c=63 two", 2, {0, 1, 2, 63, 3, 4}, 6, {1, 2, 3, 4, 3, 4}},
        {"RGBA8 c=64 repeats three times", 4, {64, 1, 2, 3, 4, 1, 9, 8, 7, 6, 5, 4, 3, 2}, 20,
         Cat(Fill(3, {1, 2, 3, 4}), {9, 8, 7, 6, 5, 4, 3, 2})},
        {"a repeat is cut at the output size", 1, {255, 7}, 5, Fill(5, {7})},
        {"a literal is cut at the output size", 3, Cat({3}, Seq(12)), 4, Seq(4)},
        {"a repeat of a multi-byte unit is cut inside the unit", 3, {64, 1, 2, 3}, 7, {1, 2, 3, 1, 2, 3, 1}},
        {"a literal cut by the end of the code keeps what it has", 3, {2, 1, 2, 3, 4, 5}, 9, {1, 2, 3, 4, 5}},
        {"a repeat without its whole unit gives nothing", 3, {63, 1, 2}, 6, {}},
        {"decoding stops once the output is full", 1, {64, 1, 64, 2}, 3, {1, 1, 1}},
        {"no code, no output", 4, {}, 8, {}},
    };
    for (const TCase& C : Cases) {
        // The four extra bytes and the 0xEE filling show any write past the end of the output, and
        // also any write between the returned length and OutSize.
        std::vector<uint8_t> Out(C.OutSize + 4, 0xEE);
        // The result counts bytes written, not units and not bytes of code read, so it may end
        // inside a unit.
        const size_t Got = DecodeRunLength(C.Code.data(), C.Code.size(), Out.data(), C.OutSize, C.Unit);
        EXPECT_EQ(Got, C.Want.size()) << C.Name;
        EXPECT_EQ(std::vector<uint8_t>(Out.begin(), Out.begin() + C.Want.size()), C.Want) << C.Name;
        for (size_t I = C.Want.size(); I < Out.size(); ++I) ASSERT_EQ(Out[I], 0xEE) << C.Name << " wrote past at " << I;
    }
}

TEST_F(TImageTest, RunLengthUnitFollowsTheFormatFamily) {
    // Formats with whole-byte channels are coded by pixel. Float, packed and block formats are
    // coded byte by byte, although a pixel of PF_RGBf takes 12 bytes and one of PF_BGR5 takes two.
    const std::pair<uint32_t, int32_t> Cases[] = {
        {PF_RGB8, 3}, {PF_XYZ8, 3}, {PF_BGR8, 3}, {PF_RGBA8, 4}, {PF_BGRA8, 4}, {PF_LUMA8, 2},
        {PF_VALA8, 2}, {PF_LUM8, 1}, {PF_ALPHA8, 1}, {PF_RGBf, 1}, {PF_BGR5, 1}, {PF_TestDXT1, 1}};
    for (const auto& [Format, Unit] : Cases) EXPECT_EQ(RunLengthUnit(Format), Unit) << std::hex << Format;
}

TEST_F(TImageTest, RunsCrossRowAndLevelEnds) {
    // 3 x 2 RGB8 with its 1 x 1 level: 7 pixels. A run of four passes the end of row 0; the
    // last literal pair passes from the first level into the second.
    TLMImage Coded = Header(3, 2, PF_RGB8, IF_MipChain);
    // 65 repeats one pixel 65 - 61 = 4 times, 0 brings one literal pixel and 1 brings two: 4 + 1 +
    // 2 = 7 pixels, or 21 bytes. The decoder must treat rows and levels as one stream.
    std::vector<uint8_t> Code = {65, 10, 11, 12, 0, 20, 21, 22, 1, 30, 31, 32, 40, 41, 42};
    Coded.Data = Code.data();
    // CodedSz is the length of the code, while ImgMemSz keeps the decoded size, which tells the
    // decoder how much to produce.
    Coded.CodedSz = int32_t(Code.size());
    // SF_Borrowed marks the vector's memory as belonging to someone else, so the image code does
    // not free it.
    Coded.StrFlgs = SF_Borrowed | SF_RunLength;
    PLMImage Image = nullptr;
    ASSERT_TRUE(DecodeImageRLE(Coded, Image));
    EXPECT_EQ(ImageStorage(*Image), SF_OneBlock);
    EXPECT_FALSE(Image->StrFlgs & SF_RunLength);
    const std::vector<uint8_t> Want = {10, 11, 12, 10, 11, 12, 10, 11, 12,   // row 0
                                       10, 11, 12, 20, 21, 22, 30, 31, 32,   // row 1
                                       40, 41, 42};                          // level 1
    EXPECT_EQ(Pixels(*Image), Want);
    EXPECT_TRUE(Caught.empty());
}

TEST_F(TImageTest, RunLengthThatEndsEarlyIsZeroFilledAndReported) {
    TLMImage Coded = Header(4, 4, PF_RGB8);
    std::vector<uint8_t> Code = {63, 9, 9, 9, 3, 1, 2};   // two pixels, then a literal cut short
    Coded.Data = Code.data();
    Coded.CodedSz = int32_t(Code.size());
    Coded.StrFlgs = SF_Borrowed | SF_RunLength;
    PLMImage Image = nullptr;
    // Code that ends early still counts as success: the caller gets a usable picture and a
    // message, with the third argument naming the source in it.
    ASSERT_TRUE(DecodeImageRLE(Coded, Image, "short.lmi"));
    // 63 gives two pixels of 9, which is 6 bytes. 3 announces four literal pixels, but only the
    // bytes 1 and 2 follow, so decoding stops after 8 of 48 bytes and the rest stays 0.
    std::vector<uint8_t> Want(48, 0);
    for (int I = 0; I < 6; ++I) Want[size_t(I)] = 9;
    Want[6] = 1;
    Want[7] = 2;
    EXPECT_EQ(Pixels(*Image), Want);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Image file");
    EXPECT_NE(Caught[0].Text.find("short.lmi: run-length code ends after 8 of 48 bytes"), std::string::npos)
        << Caught[0].Text;
}

TEST_F(TImageTest, CodedCubeMapDecodesEveryFace) {
    TLMImage Coded = Header(2, 2, PF_LUM8, IF_CubeMap);
    std::vector<uint8_t> Code = {255, 5};   // 194 copies: more than the 24 bytes of six faces
    Coded.Data = Code.data();
    Coded.CodedSz = 2;
    Coded.StrFlgs = SF_Borrowed | SF_RunLength;
    PLMImage Image = nullptr;
    ASSERT_TRUE(DecodeImageRLE(Coded, Image));
    // The target length is ImgMemSz times six faces, 4 x 6 = 24. Decoding to ImgMemSz alone would
    // leave five faces black, and the surplus of the run is no reason for a message.
    EXPECT_EQ(Pixels(*Image), std::vector<uint8_t>(24, 5));
    EXPECT_TRUE(Caught.empty());
}

TEST_F(TImageTest, EncoderWritesTheExpectedPackets) {
    struct TCase {
        const char* Name;
        int32_t Unit;
        std::vector<uint8_t> In, Want;
    };
    // The shortest run follows from the control byte: a pair of single bytes has no code, as 63
    // means literals there, so three is the least. Long runs split at 194: 200 becomes 255 and
    // then 67, which is 67 - 61 = 6 more. A remainder of one cannot be a run and becomes a
    // literal.
    const TCase Cases[] = {
        {"bytes: a run of four, then two literals", 1, {5, 5, 5, 5, 1, 2}, {65, 5, 1, 1, 2}},
        {"bytes: a pair stays literal", 1, {5, 5, 1}, {2, 5, 5, 1}},
        {"pixels: a pair is a run", 3, {1, 2, 3, 1, 2, 3, 9, 9, 8}, {63, 1, 2, 3, 0, 9, 9, 8}},
        {"bytes: literals split at 64", 1, Seq(65), Cat(Cat({63}, Seq(64)), {0, 64})},
        {"bytes: runs split at 194", 1, Fill(200, {7}), {255, 7, 67, 7}},
        {"bytes: a run of 195 leaves one literal", 1, Fill(195, {7}), {255, 7, 0, 7}},
        {"a partial unit is padded", 3, {1, 2, 3, 4}, {0, 1, 2, 3, 0, 4, 0, 0}},
        {"nothing", 4, {}, {}},
    };
    for (const TCase& C : Cases) EXPECT_EQ(EncodeRunLength(C.In.data(), C.In.size(), C.Unit), C.Want) << C.Name;
}

TEST_F(TImageTest, EncoderOutputDecodesToItsInput) {
    std::mt19937 Random(1234);
    for (int Round = 0; Round < 400; ++Round) {
        // Goes through units 1 to 4 in turn, so each size gets 100 rounds.
        const int32_t Unit = 1 + Round % 4;
        // Size may be 0 and need not be a multiple of the unit. The encoder then pads the last
        // unit with zeros, and the decoder has to cut the padding off again at Size.
        const size_t Size = Random() % 1500;
        const std::vector<uint8_t> In = RunnyBytes(Random, Size, Unit);
        const std::vector<uint8_t> Code = EncodeRunLength(In.data(), In.size(), Unit);
        // One guard byte more than needed; it also keeps the vector from being empty when Size is
        // 0.
        std::vector<uint8_t> Out(Size + 1, 0xEE);
        ASSERT_EQ(DecodeRunLength(Code.data(), Code.size(), Out.data(), Size, Unit), Size) << "round " << Round;
        ASSERT_EQ(std::vector<uint8_t>(Out.begin(), Out.begin() + Size), In) << "round " << Round;
        ASSERT_EQ(Out[Size], 0xEE);
    }
}

// -- Size rules -----------------------------------------------------------------------------------

TEST_F(TImageTest, MemorySizeFollowsFormatAndMipChain) {
    struct TCase {
        const char* Name;
        int32_t W, H;
        uint32_t Format, Flags;
        // Mem and Base are bytes of a single face, with and without the mip chain, while
        // PixelCount covers all levels of all faces. The 2 x 2 cube map shows it: (4 + 1) x 4 = 20
        // bytes, but 5 x 6 = 30 pixels.
        int64_t Mem, Base, PixelCount;
        int32_t Levels;
    };
    // Each level halves both edges, rounding down but not below 1, and is rounded up to whole
    // bytes or blocks by itself. 10 x 3 LUM1 needs 30 bits, so 4 bytes, as rows are not padded;
    // its levels 5 x 1, 2 x 1 and 1 x 1 add a byte each, giving 7.
    const TCase Cases[] = {
        {"4 x 2 RGB8 with mips", 4, 2, PF_RGB8, IF_MipChain, 33, 24, 11, 3},
        {"8 x 8 DXT1 with mips", 8, 8, PF_TestDXT1, IF_MipChain, 56, 32, 85, 4},
        {"5 x 3 DXT1 rounds to whole blocks", 5, 3, PF_TestDXT1, 0, 16, 16, 15, 1},
        {"10 x 3 LUM1 packs bits", 10, 3, PF_LUM1, 0, 4, 4, 30, 1},
        {"10 x 3 LUM1 with mips rounds each level", 10, 3, PF_LUM1, IF_MipChain, 7, 4, 38, 4},
        {"1 x 8 LUM8 with mips: a 1 stays 1", 1, 8, PF_LUM8, IF_MipChain, 15, 8, 15, 4},
        {"3 x 3 RGBf", 3, 3, PF_RGBf, 0, 108, 108, 9, 1},
        {"2 x 2 BGR5 takes two bytes a pixel", 2, 2, PF_BGR5, 0, 8, 8, 4, 1},
        {"2 x 2 cube map with mips", 2, 2, PF_RGBA8, IF_MipChain | IF_CubeMap, 20, 16, 30, 2},
        {"1 x 1 with mips is one level", 1, 1, PF_RGB8, IF_MipChain, 3, 3, 1, 1},
        {"no width", 0, 4, PF_RGB8, 0, 0, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        const TLMImage I = Header(C.W, C.H, C.Format, C.Flags);
        EXPECT_EQ(CalcImageMemSize(I), C.Mem) << C.Name;
        EXPECT_EQ(CalcImageBaseSize(I), C.Base) << C.Name;
        EXPECT_EQ(CountImagePixels(I), C.PixelCount) << C.Name;
        EXPECT_EQ(CountImageLevels(I), C.Levels) << C.Name;
    }
    // A format passed in replaces the image's own.
    EXPECT_EQ(CalcImageMemSize(Header(4, 2, PF_RGB8, IF_MipChain), PF_RGBA8), 44);
}

TEST_F(TImageTest, LevelsLieOneAfterAnother) {
    const TLMImage I = Header(8, 2, PF_RGB8, IF_MipChain);
    // Width, height, offset and bytes of each level. An offset is the sum of the bytes before it:
    // 48, then 48 + 12 = 60, then 60 + 6 = 66.
    const int32_t Want[][4] = {{8, 2, 0, 48}, {4, 1, 48, 12}, {2, 1, 60, 6}, {1, 1, 66, 3}};
    ASSERT_EQ(CountImageLevels(I), 4);
    for (int32_t L = 0; L < 4; ++L) {
        const TImageLevel Got = GetImageLevel(I, L);
        EXPECT_EQ(Got.Width, Want[L][0]) << L;
        EXPECT_EQ(Got.Height, Want[L][1]) << L;
        EXPECT_EQ(Got.Offset, Want[L][2]) << L;
        EXPECT_EQ(Got.Bytes, Want[L][3]) << L;
    }
    // A level past the end is answered with zero bytes, so callers can ask without checking the
    // count first.
    EXPECT_EQ(GetImageLevel(I, 4).Bytes, 0);
    // The third argument measures the levels as if the image had that format: 8 x 2 pixels at one
    // bit make 16 bits, so level 1 starts at byte 2.
    EXPECT_EQ(GetImageLevel(I, 1, PF_LUM1).Offset, 2) << "levels of packed formats start on a byte";
}

// -- Lifecycle ------------------------------------------------------------------------------------

TEST_F(TImageTest, CreateGivesZeroedPixelsInTheRequestedStorage) {
    PLMImage Block = CreateImageBlock(4, 2, 0, PF_RGB8);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block->ImgFlgs, 0x800000u) << "bits 22-23 become 2 when 0";
    EXPECT_EQ(Block->StrFlgs, SF_OneBlock);
    // In this storage the pixels directly follow the header in one allocation, so Data has to be
    // derived from the header's address.
    EXPECT_EQ(Block->Data, ImagePixelsAfter(Block));
    EXPECT_EQ(Block->Size[2], 1);
    EXPECT_EQ(Block->ImgMemSz, 24);
    EXPECT_EQ(Pixels(*Block), std::vector<uint8_t>(24, 0));
    Block.Reset();
    EXPECT_EQ(Block, nullptr);

    // Bits 22-23 already hold 1 here, and a value other than 0 must be left alone.
    PLMImage Kept = CreateImageBlock(4, 2, 0x00400000, PF_RGB8);
    EXPECT_EQ(Kept->ImgFlgs, 0x00400000u);

    PLMImage Cube = CreateImage(2, 2, IF_CubeMap | IF_MipChain, PF_LUM8);
    ASSERT_NE(Cube, nullptr);
    EXPECT_EQ(Cube->StrFlgs, SF_Separate);
    EXPECT_EQ(Cube->ImgFlgs, IF_CubeMap | IF_MipChain) << "CreateImage keeps the flags as given";
    EXPECT_EQ(Cube->ImgMemSz, 5);
    EXPECT_EQ(Pixels(*Cube), std::vector<uint8_t>(30, 0));

    // The last entry has edges that are allowed, but its pixels need far more bytes than the
    // 32-bit ImgMemSz can hold, so the size in memory has to be checked as well as the edges.
    const struct {
        int32_t W, H;
        uint32_t Format;
    } Refused[] = {{0, 4, PF_RGB8}, {4, -1, PF_RGB8}, {MaxImageEdge + 1, 1, PF_RGB8}, {4, 4, 0}, {32768, 32768, PF_RGBAf}};
    for (const auto& R : Refused) {
        EXPECT_EQ(CreateImage(R.W, R.H, 0, R.Format), nullptr) << R.W << " x " << R.H;
        EXPECT_EQ(CreateImageBlock(R.W, R.H, 0, R.Format), nullptr) << R.W << " x " << R.H;
    }
}

TEST_F(TImageTest, ReleaseFreesOnlyWhenTheCountFallsBelowZero) {
    PLMImage Image = CreateImage(2, 2, 0, PF_RGB8);
    PLMImage Other = Image;   // a second holder
    // RefCount counts the holders beyond the first: 0 means one handle, 1 means two. That is why
    // only a fall below zero frees the image.
    EXPECT_EQ(Image->RefCount, 1);
    Image.Reset();
    EXPECT_EQ(Image, nullptr);
    EXPECT_EQ(Other->RefCount, 0) << "still held once";
    Other->Data[11] = 7;   // still alive (ASan would catch a use after free)
    PLMImage Moved = std::move(Other);
    EXPECT_EQ(Moved->RefCount, 0) << "moving a handle hands the reference on";
    Moved.Reset();   // frees: LeakSanitizer catches it when not
    PLMImage None = nullptr;
    // Resetting an empty handle must do nothing.
    None.Reset();

    // Borrowed: header and pixels belong to the caller and are never freed or counted.
    uint8_t Mine[12] = {};
    TLMImage Local = Header(2, 2, PF_RGB8);
    Local.Data = Mine;
    Local.StrFlgs = SF_Borrowed;
    // Local lives on the stack, so an attempt to free it would be an error at once. The handle has
    // to look at SF_Borrowed before it counts or frees.
    PLMImage Borrowed(&Local);
    {
        // Both the copy and its end at the closing brace must leave the count at 0.
        PLMImage Copy = Borrowed;
        EXPECT_EQ(Local.RefCount, 0);
    }
    Borrowed.Reset();
    EXPECT_EQ(Borrowed, nullptr);
    EXPECT_EQ(Local.RefCount, 0);
}

TEST_F(TImageTest, FreeAndResizePixelsKeepTheStorageRules) {
    for (const bool OneBlock : {true, false}) {
        PLMImage Image = OneBlock ? CreateImageBlock(2, 2, 0, PF_RGB8) : CreateImage(2, 2, 0, PF_RGB8);
        for (int I = 0; I < 12; ++I) Image->Data[I] = uint8_t(I + 1);
        // The function takes the handle because a one-allocation image may move as a whole when it
        // grows, header included. Pointers to the old header or pixels must not be used
        // afterwards.
        ASSERT_TRUE(ResizeImagePixels(Image, 20));
        EXPECT_EQ(Image->ImgMemSz, 20);
        if (OneBlock) {
            EXPECT_EQ(Image->Data, ImagePixelsAfter(Image));
        }
        for (int I = 0; I < 12; ++I) EXPECT_EQ(Image->Data[I], I + 1) << OneBlock;
        for (int I = 12; I < 20; ++I) EXPECT_EQ(Image->Data[I], 0) << "grown bytes are zeroed";
        // Shrinking keeps the leading bytes, so index 5 still holds 6.
        ASSERT_TRUE(ResizeImagePixels(Image, 6));
        EXPECT_EQ(Image->Data[5], 6);
        // Works for both storage kinds: the header survives with a null Data, even where header
        // and pixels shared one allocation.
        FreeImagePixels(Image);
        EXPECT_EQ(Image->Data, nullptr);
        EXPECT_EQ(ImageStorage(*Image), SF_HeaderOnly);
    }

    // Borrowed pixels stay with their owner: resizing gives the image its own copy.
    std::vector<uint8_t> Owner = Seq(12, 1);
    PLMImage Image = CreateImage(2, 2, 0, PF_RGB8);
    FreeImagePixels(Image);   // a bare header
    Image->Data = Owner.data();
    // The storage flags decide about ownership, not the pointer: Data is set, but the image still
    // counts as a bare header and does not own these bytes.
    ASSERT_EQ(ImageStorage(*Image), SF_HeaderOnly);
    ASSERT_TRUE(ResizeImagePixels(Image, 24));
    EXPECT_NE(Image->Data, Owner.data());
    EXPECT_EQ(ImageStorage(*Image), SF_Separate);
    EXPECT_EQ(std::vector<uint8_t>(Image->Data, Image->Data + 12), Owner);
    // Neither the growth nor the zeroing of the new bytes may reach the owner's memory.
    EXPECT_EQ(Owner, Seq(12, 1));
}

// -- Copying --------------------------------------------------------------------------------------

namespace {

// A cube map with a mip chain whose faces hold different bytes.
PLMImage MakeCube() {
    PLMImage Cube = CreateImage(2, 2, IF_CubeMap | IF_MipChain, PF_LUM8);
    for (int F = 0; F < 6; ++F)
        for (int I = 0; I < 5; ++I) Cube->Data[F * 5 + I] = uint8_t(F * 10 + I);
    return Cube;
}

}  // namespace

TEST_F(TImageTest, CopyOntoItselfReportsAndMakesAnIndependentCopy) {
    PLMImage Source = CreateImageBlock(2, 1, 0, PF_RGB8);
    for (int I = 0; I < 6; ++I) Source->Data[I] = uint8_t(I);
    // Both handles now point to the same image, so writing into the target's storage would
    // overwrite the source.
    PLMImage Target = Source;
    ASSERT_TRUE(CopyImage(*Source, Target, true));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Image copy");
    EXPECT_EQ(Caught[0].Text, "Source and destination image are the same.");
    // Target has let go of the shared image and holds a new one, while Source keeps the old.
    ASSERT_NE(Target, Source);
    Target->Data[0] = 99;
    EXPECT_EQ(Source->Data[0], 0);
    EXPECT_EQ(Pixels(*Source), Seq(6));
}

TEST_F(TImageTest, CopyIntoASharedImageLeavesTheOtherHoldersTheirs) {
    // Reusing the storage would move or recount the image under the other handle (ASan catches
    // the use after free or the double free).
    PLMImage Source = CreateImage(2, 1, 0, PF_LUM8);
    Source->Data[0] = 1;
    Source->Data[1] = 2;
    // The plus sign turns each lambda into a plain function pointer; two lambdas have different
    // types and could not stand in one list otherwise.
    for (PLMImage (*Make)() : {+[] { return CreateImageBlock(5, 5, 0, PF_LUM8); },
                               +[] { return CreateImage(5, 5, 0, PF_LUM8); }}) {
        PLMImage Target = Make();
        Target->Data[0] = 9;
        const PLMImage Other = Target;
        ASSERT_TRUE(CopyImage(*Source, Target, true));
        EXPECT_NE(Target, Other);
        EXPECT_EQ(Pixels(*Target), std::vector<uint8_t>({1, 2}));
        // The count was 1 with two handles, and Target gave up its share when it received the new
        // image.
        EXPECT_EQ(Other->RefCount, 0) << "the other handle is its only holder now";
        EXPECT_EQ(Other->Size[0], 5);
        EXPECT_EQ(Other->Data[0], 9);
    }
}

TEST_F(TImageTest, CopyOntoTheOnlyHandleOfItsSourceReplacesItWithTheCopy) {
    // The source lives until the copy is made, then goes with the handle that held it (ASan
    // catches a read after it went, LeakSanitizer a source that never goes).
    PLMImage Only = CreateImage(3, 1, 0, PF_LUM8);
    for (int I = 0; I < 3; ++I) Only->Data[I] = uint8_t(I + 5);
    // A reference into the image that Only holds. It is valid until CopyImage returns and must not
    // be read after that.
    const TLMImage& Source = *Only;
    ASSERT_TRUE(CopyImage(Source, Only, true));
    ASSERT_EQ(Caught.size(), 1u);
    // The source had separate pixels, so the storage kind also shows that this is a new image and
    // not the old one written over.
    EXPECT_EQ(ImageStorage(*Only), SF_OneBlock);
    EXPECT_EQ(Only->RefCount, 0);
    EXPECT_EQ(Pixels(*Only), std::vector<uint8_t>({5, 6, 7}));
}

TEST_F(TImageTest, CopyOfACodedSourceReportsAndDecodes) {
    TLMImage Coded = Header(2, 2, PF_LUM8);
    // 65 repeats the byte 65 - 61 = 4 times, which fills 2 x 2 pixels exactly.
    std::vector<uint8_t> Code = {65, 4};
    Coded.Data = Code.data();
    Coded.CodedSz = 2;
    Coded.StrFlgs = SF_Borrowed | SF_RunLength;
    PLMImage Target = nullptr;
    ASSERT_TRUE(CopyImage(Coded, Target, true));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "Source image is run length encoded.");
    EXPECT_EQ(Pixels(*Target), std::vector<uint8_t>(4, 4));
    EXPECT_FALSE(Target->StrFlgs & SF_RunLength);
    // Decoding goes into the target; the source header must not lose its coded flag, because its
    // data is still code.
    EXPECT_EQ(Coded.StrFlgs, SF_Borrowed | SF_RunLength) << "the source stays as it is";
}

TEST_F(TImageTest, CopyWithoutMipsTakesTheFirstLevelOfEachFace) {
    PLMImage Cube = MakeCube();
    struct TCase {
        const char* Name;
        PLMImage (*Make)();
        uint16_t Storage;
    };
    std::vector<uint8_t> Borrowed(7, 42);
    // Static, so that the lambda below can reach it without a capture; a lambda with a capture
    // does not convert to the function pointer in TCase.
    static TLMImage BorrowedHeader;
    // Assigned separately from the declaration, since a static would be initialised only once and
    // keep a stale pointer to Borrowed if the test is repeated.
    BorrowedHeader = Header(7, 1, PF_LUM8);
    BorrowedHeader.Data = Borrowed.data();
    BorrowedHeader.StrFlgs = SF_Borrowed;
    const TCase Cases[] = {
        {"no target", [] { return PLMImage(nullptr); }, SF_OneBlock},
        {"one-allocation target", [] { return CreateImageBlock(9, 9, 0, PF_RGBA8); }, SF_OneBlock},
        {"separate target keeps its storage", [] { return CreateImage(9, 9, 0, PF_RGBA8); }, SF_Separate},
        {"borrowed target is left to its owner", [] { return PLMImage(&BorrowedHeader); }, SF_OneBlock},
    };
    for (const TCase& C : Cases) {
        PLMImage Target = C.Make();
        ASSERT_TRUE(CopyImage(*Cube, Target, false)) << C.Name;
        EXPECT_EQ(ImageStorage(*Target), C.Storage) << C.Name;
        // The mip flag has to go together with the levels, or ImgMemSz would no longer match the
        // size rule.
        EXPECT_EQ(Target->ImgFlgs, IF_CubeMap) << C.Name;
        EXPECT_EQ(Target->ImgMemSz, 4) << C.Name;
        EXPECT_EQ(Target->RefCount, 0) << C.Name;
        // Faces lie 5 bytes apart in the source but 4 in the copy, so each has to be copied on its
        // own. One copy of 24 bytes would mix the level 1 bytes into the next faces.
        std::vector<uint8_t> Want;
        for (int F = 0; F < 6; ++F)
            for (int I = 0; I < 4; ++I) Want.push_back(uint8_t(F * 10 + I));
        EXPECT_EQ(Pixels(*Target), Want) << C.Name;
    }
    EXPECT_EQ(Borrowed, std::vector<uint8_t>(7, 42));

    PLMImage Whole = nullptr;
    ASSERT_TRUE(CopyImage(*Cube, Whole, true));
    EXPECT_EQ(Whole->ImgFlgs, Cube->ImgFlgs);
    EXPECT_EQ(Pixels(*Whole), Pixels(*Cube));
}

// -- Reading --------------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> RawFile(const TLMImage& H, size_t DataBytes) {
    // The data length is chosen apart from the header, so that a test can make the two disagree.
    // The filling 0x5A stands for pixels whose values do not matter.
    std::vector<uint8_t> File(32 + DataBytes, 0x5A);
    PutImageHeader(H, File.data());
    return File;
}

}  // namespace

TEST_F(TImageTest, RefusesHeadersThatDisagreeWithThemselvesOrTheData) {
    struct TCase {
        const char* Name;
        TLMImage H;
        size_t DataBytes;
        const char* Why;
    };
    // The change is made after Header has calculated ImgMemSz, so the altered field no longer
    // agrees with the stored size, which is what these cases need.
    auto With = [](TLMImage H, auto Change) {
        Change(H);
        return H;
    };
    // Consistent in itself: 4 x 4 x 3 = 48 bytes. With a mip chain the rule gives (16 + 4 + 1) x 3
    // = 63, and as a cube map the data must be 48 x 6 = 288 bytes.
    const TLMImage Ok = Header(4, 4, PF_RGB8);
    const TCase Cases[] = {
        {"no width", With(Ok, [](TLMImage& H) { H.Size[0] = 0; }), 48, "image size 0 x 4 is outside 1 to 32768"},
        {"negative height", With(Ok, [](TLMImage& H) { H.Size[1] = -4; }), 48, "outside 1 to 32768"},
        {"width above the cap", With(Ok, [](TLMImage& H) { H.Size[0] = 40000; }), 48, "outside 1 to 32768"},
        {"format of no bytes", With(Ok, [](TLMImage& H) { H.PixelFormat = 0; }), 48, "has no pixel size"},
        {"memory size one too many", With(Ok, [](TLMImage& H) { H.ImgMemSz = 49; }), 49,
         "memory size 49 does not match 48 for 4 x 4 in format $0100C600"},
        {"memory size huge", With(Ok, [](TLMImage& H) { H.ImgMemSz = 0x7FFFFFFF; }), 48, "does not match 48"},
        {"negative memory size", With(Ok, [](TLMImage& H) { H.ImgMemSz = -48; }), 48, "does not match 48"},
        {"mip flag without the chain", With(Ok, [](TLMImage& H) { H.ImgFlgs = IF_MipChain; }), 48, "does not match 63"},
        {"cube map with one face of data", With(Ok, [](TLMImage& H) { H.ImgFlgs = IF_CubeMap; }), 48,
         "pixel data is 48 bytes, 288 expected"},
        {"raw data cut short", Ok, 47, "pixel data is 47 bytes, 48 expected"},
        {"larger than memory allows", Header(32768, 32768, PF_RGBAf), 0, "is too large"},
    };
    for (const TCase& C : Cases) {
        Caught.clear();
        std::vector<uint8_t> File = RawFile(C.H, C.DataBytes);
        TMemoryBlock Block = ViewBlock(File);
        // The target starts with an image, so that a refusal which clears or replaces it is
        // noticed.
        PLMImage Image = CreateImageBlock(1, 1, 0, PF_LUM8);
        const PLMImage Before = Image;
        EXPECT_FALSE(ImageFromMemBlock(Image, Block, "bad.lmi")) << C.Name;
        EXPECT_EQ(Image, Before) << C.Name;
        // A refused block is left with the caller, whereas a successful read empties it.
        EXPECT_EQ(Block.Memory(), File.data()) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Caption, "Image file") << C.Name;
        // rfind with position 0 looks at the start only, so this checks that the message begins
        // with the name.
        EXPECT_EQ(Caught[0].Text.rfind("bad.lmi: ", 0), 0u) << C.Name;
        EXPECT_NE(Caught[0].Text.find(C.Why), std::string::npos) << C.Name << ": " << Caught[0].Text;
    }

    std::vector<uint8_t> Short(20, 0);
    TMemoryBlock Block = ViewBlock(Short);
    PLMImage Image = nullptr;
    Caught.clear();
    EXPECT_FALSE(ImageFromMemBlock(Image, Block, "tiny.lmi"));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "tiny.lmi: file of 20 bytes is shorter than the 32-byte image header.");
}

TEST_F(TImageTest, OwnedBlocksAreTakenOverAndBorrowedOnesCopied) {
    PLMImage Picture = MakePicture(TPicturePattern::Checker, 8, 4, IF_MipChain, PF_RGB8, 1);
    const std::vector<uint8_t> Raw = BuildImageFile(*Picture, TImageCoding::Raw);
    const std::vector<uint8_t> Coded = BuildImageFile(*Picture, TImageCoding::RunLength);
    // Makes sure the checker picture really contains runs; the two files would otherwise not
    // differ in the way the loop below relies on.
    ASSERT_LT(Coded.size(), Raw.size());

    for (const auto* File : {&Raw, &Coded}) {
        TMemoryBlock Owned = HeapBlock(*File);
        PLMImage Image = nullptr;
        ASSERT_TRUE(ImageFromMemBlock(Image, Owned));
        EXPECT_EQ(Owned.Memory(), nullptr) << "the block is emptied: its memory was taken or freed";
        EXPECT_EQ(Owned.Size(), 0u);
        EXPECT_EQ(Image->StrFlgs, SF_OneBlock);
        EXPECT_EQ(Image->Data, ImagePixelsAfter(Image));
        EXPECT_EQ(Image->ImgFlgs, Picture->ImgFlgs);
        EXPECT_EQ(Pixels(*Image), Pixels(*Picture));

        // A copy plays the package, so that the comparison with File further down reveals any
        // write into the borrowed memory.
        std::vector<uint8_t> Package = *File;
        TMemoryBlock View = ViewBlock(Package);
        // Image still holds the result of the first read, so this also covers replacing an
        // existing image.
        ASSERT_TRUE(ImageFromMemBlock(Image, View));
        EXPECT_EQ(View.Memory(), nullptr);
        EXPECT_TRUE(Image->Data < Package.data() || Image->Data >= Package.data() + Package.size())
            << "a package entry may move: the image must not point into it";
        EXPECT_EQ(Package, *File);
        EXPECT_EQ(Pixels(*Image), Pixels(*Picture));
    }
    EXPECT_TRUE(Caught.empty());
}

TEST_F(TImageTest, WrittenImagesReadBackUnchanged) {
    const uint32_t Formats[] = {PF_RGB8, PF_LUM8, PF_RGBA8, PF_LUMA8, PF_ALPHA8, PF_LUM1,
                                PF_RGBf, PF_BGR5, PF_XYZV8, PF_TestDXT1};
    std::mt19937 Random(77);
    for (int Round = 0; Round < 200; ++Round) {
        const uint32_t Format = Formats[Random() % std::size(Formats)];
        // Bits 22-23 are set from the start, as CreateImageBlock would otherwise change them and
        // the flags read back would differ from Flags.
        const uint32_t Flags = (Random() % 2 ? IF_MipChain : 0) | (Random() % 4 == 0 ? IF_CubeMap : 0) | 0x00800000;
        PLMImage Image = CreateImageBlock(1 + int32_t(Random() % 40), 1 + int32_t(Random() % 40), Flags, Format);
        ASSERT_NE(Image, nullptr);
        // Filled for all faces and with runs of the format's own unit, so that coded files contain
        // repeats as well as literals.
        const std::vector<uint8_t> Content =
            RunnyBytes(Random, size_t(Image->ImgMemSz) * ImageFaces(*Image), RunLengthUnit(Format));
        std::memcpy(Image->Data, Content.data(), Content.size());
        const TImageCoding Coding = Round % 3 == 0 ? TImageCoding::Raw : TImageCoding::RunLength;

        std::string Why;
        const std::vector<uint8_t> File = BuildImageFile(*Image, Coding, &Why);
        ASSERT_FALSE(File.empty()) << Why;
        // Byte 27 is the high byte of the stored StrFlgs, and 0x40 in it is the run-length bit.
        const bool Coded = File[27] & 0x40;
        EXPECT_EQ(Coded, Coding == TImageCoding::RunLength && !(Flags & IF_CubeMap)) << "cube maps are stored raw";
        TMemoryBlock Block = HeapBlock(File);
        PLMImage Back = nullptr;
        ASSERT_TRUE(ImageFromMemBlock(Back, Block)) << "round " << Round;
        EXPECT_EQ(Back->Size[0], Image->Size[0]);
        EXPECT_EQ(Back->Size[1], Image->Size[1]);
        EXPECT_EQ(Back->PixelFormat, Format);
        EXPECT_EQ(Back->ImgFlgs, Flags);
        EXPECT_EQ(Back->ImgMemSz, Image->ImgMemSz);
        ASSERT_EQ(Pixels(*Back), Content) << "round " << Round;
    }
    EXPECT_TRUE(Caught.empty());
}

TEST_F(TImageTest, WriterRefusesWhatTheReaderWould) {
    PLMImage Image = CreateImageBlock(4, 4, 0, PF_RGB8);
    // Less than the 48 bytes that 4 x 4 RGB8 needs. The writer checks the same size rule as the
    // reader and returns an empty file with the reason in Why.
    Image->ImgMemSz = 40;
    std::string Why;
    EXPECT_TRUE(BuildImageFile(*Image, TImageCoding::Raw, &Why).empty());
    EXPECT_NE(Why.find("does not match 48"), std::string::npos) << Why;
}

TEST_F(TImageTest, LoadsFilesByExtensionAndResourcesByName) {
    const TTempDir Temp("lm_images");
    const std::filesystem::path Dir = Temp.Folder();
    PLMImage Picture = MakePicture(TPicturePattern::Gradient, 6, 5, 0, PF_LUMA8, 1);
    const std::vector<uint8_t> File = BuildImageFile(*Picture, TImageCoding::RunLength);
    const std::string Good = (Dir / "pic.LMI").string();
    ASSERT_TRUE(PlatWriteFileAtomic(Good, File.data(), File.size()));
    // The content is a valid image file under a foreign extension, so only the extension can be
    // the cause of the failure.
    const std::string Png = (Dir / "pic.png").string();
    ASSERT_TRUE(PlatWriteFileAtomic(Png, File.data(), File.size()));
    const std::string Bad = (Dir / "bad.lmi").string();
    std::vector<uint8_t> BadFile = File;
    // Byte 28 is the lowest byte of ImgMemSz: 6 x 5 x 2 = 60 becomes 61.
    BadFile[28] += 1;   // ImgMemSz no longer matches the size rule
    ASSERT_TRUE(PlatWriteFileAtomic(Bad, BadFile.data(), BadFile.size()));

    PLMImage Image = nullptr;
    TDataSource Src = MakePathSource(Good, DS_File);
    ASSERT_TRUE(LoadImageSource(Image, Src)) << "extensions compare ignoring case";
    EXPECT_EQ(Pixels(*Image), Pixels(*Picture));
    // A second handle to the loaded image, against which the failing calls below are compared.
    const PLMImage Loaded = Image;

    const struct {
        const char* Name;
        TDataSource Src;
        // Only data that was found and then refused gives a message; the other failures are told
        // by the return value alone.
        size_t Messages;
    } Failing[] = {
        {"unknown extension", MakePathSource(Png, DS_File), 0},
        {"missing file", MakePathSource((Dir / "none.lmi").string(), DS_File), 0},
        {"refused data", MakePathSource(Bad, DS_File), 1},
        {"unknown location", MakePathSource(Good, DS_TextureLibs), 0},
        {"unregistered resource", MakeNameSource(StrToCStr("NOPE_LMI"), DS_Resource), 0},
    };
    for (const auto& F : Failing) {
        Caught.clear();
        EXPECT_FALSE(LoadImageSource(Image, F.Src)) << F.Name;
        EXPECT_EQ(Image, Loaded) << F.Name << ": the image is unchanged";
        EXPECT_EQ(Caught.size(), F.Messages) << F.Name;
    }

    std::vector<uint8_t> Resource = File;
    const TResourceEntry Entries[] = {{"TESTPIC_LMI", Resource.data(), uint32_t(Resource.size())}};
    // The entry points into Resource, so the table has to be unregistered before these locals go
    // out of scope. It is registered in capitals and asked for in small letters, so names compare
    // ignoring case.
    RegisterResourceTable(Entries, 1);
    ASSERT_TRUE(LoadImageSource(Image, MakeNameSource(StrToCStr("testpic_lmi"), DS_Resource)));
    UnregisterResourceTable(Entries);
    EXPECT_EQ(Pixels(*Image), Pixels(*Picture));
    EXPECT_EQ(Resource, File) << "resources are read-only";
}

TEST_F(TImageTest, OtherFormatsAreReadThroughTheirReadProc) {
    // Static, because a lambda that converts to TFormatReadProc cannot capture a local counter.
    static int Calls = 0;
    const TFormatReadProc Fake = [](void* ImageVar, TMemoryBlock& Block) {
        ++Calls;
        // The loader hands over the address of the caller's handle as a void pointer. A read
        // function must cast it back to exactly this type and store its image there.
        PLMImage& Image = *static_cast<PLMImage*>(ImageVar);
        Image = CreateImageBlock(1, 1, 0, PF_LUM8);
        Image->Data[0] = Block.Size() > 0 ? Block.Memory()[0] : 0;
        return true;
    };
    const int32_t Index = RegisterImageFormat(StrToCStr("fake"), Fake, "Fake image");
    // Entry 0 belongs to the native format, so an added one comes after it.
    EXPECT_GT(Index, 0);
    const TTempDir Temp("lm_images");
    const std::string Path = Temp.File("picture.fake");
    const uint8_t Byte = 0x77;
    ASSERT_TRUE(PlatWriteFileAtomic(Path, &Byte, 1));
    PLMImage Image = nullptr;
    TDataSource Src = MakePathSource(Path, DS_File);
    EXPECT_TRUE(LoadImageSource(Image, Src));
    EXPECT_EQ(Calls, 1);
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->Data[0], 0x77);
    // Drops the fake format again. The table is shared by the whole suite, and the next test
    // expects a single entry.
    FileFormats.Formats.resize(1);
}

TEST_F(TImageTest, NativeFormatIsEntryZeroOnce) {
    // The suite's set-up has already made this call, so a second one must not add the format
    // twice.
    InitialiseImages();
    ASSERT_EQ(FileFormats.Count(), 1);
    EXPECT_EQ(FileFormats.FindFormat(StrToCStr("lmi")), 0);
    EXPECT_EQ(FileFormats.Formats[0].Desc, "Lumarch Image");
    // The native format has no read function: LoadImageSource reads it by itself and calls a
    // ReadProc for added formats.
    EXPECT_EQ(FileFormats.Formats[0].ReadProc, nullptr);
}
