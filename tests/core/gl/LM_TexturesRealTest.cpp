// The texture unit against a real OpenGL driver (Mesa under Xvfb in CI): uploads read back with
// glGetTexImage, cube faces, generated levels, and the differential test of the block decoders:
// for the same compressed blocks, the software decoder (DecodeBlockLevelRGBA8) and the driver must
// give the same pixels. Skipped without a display.
//
// Tolerance of the differential test:
//   - none for blocks whose indices pick only endpoints: they must decode byte for byte alike;
//   - for values interpolated between endpoints (thirds and halves of colour blocks, fifths and
//     sevenths of channel blocks) one step of 255 for S3TC and RGTC, two for LATC. The block
//     formats leave the precision of those values to the decoder: our decoder truncates (integer
//     division, as LMP_PixelFormat_DXT1 says), Mesa rounds S3TC and RGTC to nearest (127.5 is 128
//     there, 127 here) and interpolates LATC more coarsely (a0 = 232, a1 = 23, index 7: exactly
//     52.86, 52 here, 54 under llvmpipe).
// glGetTexImage returns a luminance texture as (L, 0, 0, A), not (L, L, L, A) as a sampler sees it,
// so for the luminance formats red and alpha are compared and green and blue must be 0.
#include "core/gl/LM_Textures.h"

#include "support/LM_RealGL.h"
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/gl/LM_GLContext.h"
#include "core/window/LM_WindowContext.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_GLContext.h"
#include "platform/LP_Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr GLenum GL_TEXTURE_CUBE_MAP_NEGATIVE_Z = GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5;

class TexturesRealTest : public ::testing::Test {
protected:
    // One window and context for the suite, made the way the engine makes them: the window layer,
    // then the context unit's set-up with GL start (which runs this unit's context-start link).
    static void SetUpTestSuite() {
        if (!HaveDisplay()) {
            Why = "no display";
            return;
        }
        InitialisePixelFormats();
        InitialiseBlockPixelFormats();
        InitialiseBGRPixelFormats();
        InitialiseTextures();
        std::string Error;
        if (!PlatInitVideo(Error)) {
            Why = "no video: " + Error;
            return;
        }
        WindowState().MainWindow = PlatCreateWindow("Textures", TPlatRect{0, 0, 64, 64}, 1, 1, Error);
        if (!WindowState().MainWindow) {
            Why = "no window: " + Error;
            return;
        }
        if (!SetupDeviceContext(true)) {
            Why = "no GL context";
            return;
        }
        Ready = true;
    }
    static void TearDownTestSuite() {
        OnContextShutdown.Execute();   // this unit's entry: GL names go first
        ReleaseRenderContext();
        if (WindowState().MainWindow) PlatDestroyWindow(WindowState().MainWindow);
        WindowState().MainWindow = nullptr;
        PlatQuitVideo();
        FinaliseTextures();
    }
    void SetUp() override {
        if (!Ready) GTEST_SKIP() << Why;
        // A software renderer lowers these at GL start; the tests want every level and filter.
        GLContextState().TexFilterMask = 0xF0;
        IniState().TextureDetail = 3;
        IniState().LinearRGB = true;
        while (GL.GetError() != GL_NO_ERROR) {}
    }
    void TearDown() override {
        if (Ready) {
            EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
        }
    }

    // Level Level of Target (bound to Tex first) as RGBA8.
    static std::vector<uint8_t> ReadRGBA(PTexture Tex, GLenum Target, int32_t Level, int32_t W, int32_t H) {
        std::vector<uint8_t> Out(size_t(W) * size_t(H) * 4, 0xCD);
        GL.BindTexture(Tex->glMode, Tex->glName);
        GL.GetTexImage(Target, Level, GL_RGBA, GL_UNSIGNED_BYTE, Out.data());
        return Out;
    }

    static inline bool Ready = false;
    static inline std::string Why;
};

std::vector<uint8_t> RandomBytes(size_t N, uint32_t Seed) {
    std::mt19937 Rng(Seed);
    std::vector<uint8_t> B(N);
    for (uint8_t& V : B) V = uint8_t(Rng() >> 24);
    return B;
}

TEST_F(TexturesRealTest, UncompressedImagesReadBackExactlyWhateverTheirRowLength) {
    struct TCase {
        const char* Name;
        uint32_t Format;
        GLenum ReadFormat;
        int32_t Bytes;
    } Cases[] = {
        {"rgba8", PF_RGBA8, GL_RGBA, 4},
        {"rgb8, 15-byte rows", PF_RGB8, GL_RGB, 3},
        {"bgra8", PF_BGRA8, GL_BGRA, 4},
        {"lum8", PF_LUM8, GL_LUMINANCE, 1},
    };
    for (const TCase& C : Cases) {
        PLMImage Image = CreateImage(5, 3, 0, C.Format);
        const std::vector<uint8_t> Px = RandomBytes(size_t(Image->ImgMemSz), 7);
        std::memcpy(Image->Data, Px.data(), Px.size());
        TTextureRef Tex = AddTexImage(nullptr, *Image, StrToCStr(C.Name), TP_LinearData | 0x30);
        ASSERT_NE(Tex->glName, 0u) << C.Name;
        std::vector<uint8_t> Back(Px.size() + 16, 0xCD);
        GL.BindTexture(GL_TEXTURE_2D, Tex->glName);
        GL.GetTexImage(GL_TEXTURE_2D, 0, C.ReadFormat, GL_UNSIGNED_BYTE, Back.data());
        EXPECT_EQ(std::vector<uint8_t>(Back.begin(), Back.begin() + ptrdiff_t(Px.size())), Px) << C.Name;
        EXPECT_EQ(Back[Px.size()], 0xCD) << C.Name << ": nothing written past the level";
        Tex.Reset();
    }
}

TEST_F(TexturesRealTest, CubeFacesEachHoldTheirOwnPixels) {
    PLMImage Cube = CreateImage(4, 4, IF_CubeMap, PF_RGBA8);
    for (int32_t F = 0; F < 6; ++F) {
        const std::vector<uint8_t> Px = RandomBytes(size_t(Cube->ImgMemSz), uint32_t(100 + F));
        std::memcpy(Cube->Data + int64_t(F) * Cube->ImgMemSz, Px.data(), Px.size());
    }
    TTextureRef Tex = AddTexImage(nullptr, *Cube, StrToCStr("sky"), TP_LinearData | 0x30);
    ASSERT_EQ(Tex->glMode, GL_TEXTURE_CUBE_MAP);
    for (GLenum Face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; Face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++Face) {
        const int64_t F = Face - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
        const uint8_t* Want = Cube->Data + F * Cube->ImgMemSz;
        EXPECT_EQ(ReadRGBA(Tex.Get(), Face, 0, 4, 4), std::vector<uint8_t>(Want, Want + Cube->ImgMemSz)) << "face " << F;
    }
    Tex.Reset();
}

// A pass that leaves another unit active (a shadow map bound on unit 6), then a reset of the unit
// cache: the next bind meant for unit 0 lands on unit 0, and the unit left active keeps what it
// held. A reset that only told the cache "unit 0" sent the bind to the other unit.
TEST_F(TexturesRealTest, AfterTheUnitCacheIsResetABindForUnitZeroLandsOnUnitZero) {
    if (!GLContextState().GLCaps.HasMultitexture || TextureState().MaxTextureUnits < 7) GTEST_SKIP() << "fewer than 7 units";
    GLuint Names[2] = {0, 0};
    GL.GenTextures(2, Names);
    const GLuint Left = Names[0], Wanted = Names[1];
    ResetTexUnitCache();
    BindGLTex2D(6, Left, 0);
    ResetTexUnitCache();
    BindGLTex2D(0, Wanted, 0);
    const auto Activate = GL.ActiveTextureARB ? GL.ActiveTextureARB : GL.ActiveTexture;
    ASSERT_NE(Activate, nullptr);
    GLint OnUnit[2] = {-1, -1};
    for (const int32_t U : {0, 6}) {
        Activate(GLenum(GL_TEXTURE0 + U));
        GL.GetIntegerv(0x8069 /*GL_TEXTURE_BINDING_2D*/, &OnUnit[U ? 1 : 0]);
    }
    EXPECT_EQ(GLuint(OnUnit[0]), Wanted) << "unit 0 holds the texture bound for it";
    EXPECT_EQ(GLuint(OnUnit[1]), Left) << "unit 6 keeps its own";
    Activate(GL_TEXTURE0);
    ResetTexUnitCache();
    GL.DeleteTextures(2, Names);
}

TEST_F(TexturesRealTest, GeneratedLevelsAreTheGeneratorsAndTheChainIsComplete) {
    PLMImage Image = CreateImage(8, 8, 0, PF_RGBA8);
    const std::vector<uint8_t> Px = RandomBytes(size_t(Image->ImgMemSz), 11);
    std::memcpy(Image->Data, Px.data(), Px.size());
    TTextureRef Tex = AddTexImage(nullptr, *Image, StrToCStr("mips"), TP_LinearData | 0x70);
    GLint Width = 0;
    GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &Width);
    EXPECT_EQ(Width, 1) << "levels down to 1 x 1";
    PLMImage Level = nullptr;
    ASSERT_TRUE(MipLevelImage(*Image, Level, 1));
    EXPECT_EQ(ReadRGBA(Tex.Get(), GL_TEXTURE_2D, 1, 4, 4), std::vector<uint8_t>(Level->Data, Level->Data + Level->ImgMemSz));
    Tex.Reset();
}

// The blocks of one Width x Height level uploaded as-is, read back compressed (they must survive
// untouched) and as RGBA8, against the software decoder. Returns the largest difference over the
// channels glGetTexImage reports; -1 when the upload or read-back failed (reported).
int32_t LargestDriverDifference(uint32_t Format, const std::vector<uint8_t>& Blocks, int32_t W, int32_t H,
                                bool Luminance) {
    PLMImage Image = CreateImage(W, H, 0, Format);
    if (!Image || size_t(Image->ImgMemSz) != Blocks.size()) {
        ADD_FAILURE() << "image of " << W << " x " << H;
        return -1;
    }
    std::memcpy(Image->Data, Blocks.data(), Blocks.size());
    TTextureRef Tex = AddTexImage(nullptr, *Image, StrToCStr("blocks"), TP_LinearData | 0x30);
    GL.BindTexture(GL_TEXTURE_2D, Tex->glName);
    GLint Internal = 0, Size = 0;
    GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &Internal);
    GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &Size);
    EXPECT_EQ(GLenum(Internal), TextureState().TexFormats[size_t(Tex->glFormat)].FmtInt);
    int32_t Worst = -1;
    if (Size == GLint(Blocks.size())) {
        std::vector<uint8_t> Stored(Blocks.size());
        GL.GetCompressedTexImage(GL_TEXTURE_2D, 0, Stored.data());
        EXPECT_EQ(Stored, Blocks) << "the blocks go up untouched";
        std::vector<uint8_t> Driver(size_t(W) * size_t(H) * 4, 0xCD), Software(Driver.size());
        GL.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Driver.data());
        EXPECT_TRUE(DecodeBlockLevelRGBA8(Format, Blocks, W, H, Software));
        Worst = 0;
        for (size_t I = 0; I < Driver.size(); ++I) {
            const size_t Channel = I % 4;
            if (Luminance && (Channel == 1 || Channel == 2)) {
                EXPECT_EQ(Driver[I], 0) << "luminance reads back in red only";
                continue;
            }
            Worst = std::max(Worst, std::abs(int32_t(Driver[I]) - int32_t(Software[I])));
        }
    } else {
        ADD_FAILURE() << "compressed size " << Size << ", blocks " << Blocks.size();
    }
    Tex.Reset();
    return Worst;
}

// Every index of the colour or channel blocks at the given offsets of each block made to pick an
// endpoint: colour indices 0 or 1 (2 bits each), channel indices 0 or 1 (3 bits each).
void PickEndpointsOnly(std::vector<uint8_t>& Blocks, int32_t BlockBytes, std::initializer_list<int32_t> Colour,
                       std::initializer_list<int32_t> Channel) {
    for (size_t B = 0; B < Blocks.size(); B += size_t(BlockBytes)) {
        for (int32_t O : Colour)
            for (int32_t K = 4; K < 8; ++K) Blocks[B + size_t(O + K)] &= 0x55;
        for (int32_t O : Channel) {
            uint64_t Bits = 0;
            for (int32_t K = 0; K < 6; ++K) Bits |= uint64_t(Blocks[B + size_t(O + 2 + K)]) << (8 * K);
            uint64_t Low = 0;   // bit 0 of each 3-bit index
            for (int32_t K = 0; K < 16; ++K) Low |= uint64_t(1) << (3 * K);
            Bits &= Low;
            for (int32_t K = 0; K < 6; ++K) Blocks[B + size_t(O + 2 + K)] = uint8_t(Bits >> (8 * K));
        }
    }
}

// The differential test: random blocks (a fixed seed; about half of the colour blocks in DXT1's
// three-colour mode, half of the channel blocks in the six-value mode) with blocks at the edges of
// each mode (all zero, all ones, equal endpoints), then the same blocks picking endpoints only.
TEST_F(TexturesRealTest, TheDriverAndTheSoftwareDecoderAgreeOnEveryBlockFormat) {
    struct TCase {
        const char* Name;
        uint32_t Format;
        std::initializer_list<int32_t> Colour, Channel;   // block offsets of each kind
        bool Luminance;
        int32_t Tolerance;   // for interpolated values
    } Cases[] = {
        {"DXT1", PF_DXT1c, {0}, {}, false, 1},
        {"DXT1 with alpha", PF_DXT1a, {0}, {}, false, 1},
        {"DXT5", PF_DXT5, {8}, {0}, false, 1},
        {"DXT5 normals", PF_DXT5n, {8}, {0}, false, 1},
        {"LATC1", PF_LUMTC, {}, {0}, true, 2},
        {"LATC1 as alpha", PF_ALPHATC, {}, {0}, true, 2},
        {"LATC2", PF_LATC, {}, {0, 8}, true, 2},
        {"RGTC2", PF_RGTC2, {}, {0, 8}, false, 1},
        {"RGTC2 normals", PF_XYTC, {}, {0, 8}, false, 1},
    };
    constexpr int32_t W = 32, H = 16;   // 32 blocks
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (FindTexFormat(C.Format) < 0) {
            ADD_FAILURE() << "the driver lacks this format; llvmpipe has S3TC, LATC and RGTC";
            continue;
        }
        const int32_t BlockBytes = BlockFormatBytes(C.Format);
        std::vector<uint8_t> Blocks = RandomBytes(CalcBlockLevelSize(BlockBytes, W, H), C.Format);
        std::memset(Blocks.data(), 0, size_t(BlockBytes));
        std::memset(Blocks.data() + BlockBytes, 0xFF, size_t(BlockBytes));
        for (int32_t O : C.Colour) {   // equal colour endpoints
            Blocks[size_t(2 * BlockBytes + O + 2)] = Blocks[size_t(2 * BlockBytes + O)];
            Blocks[size_t(2 * BlockBytes + O + 3)] = Blocks[size_t(2 * BlockBytes + O + 1)];
        }
        for (int32_t O : C.Channel) Blocks[size_t(2 * BlockBytes + O + 1)] = Blocks[size_t(2 * BlockBytes + O)];
        const int32_t Random = LargestDriverDifference(C.Format, Blocks, W, H, C.Luminance);
        EXPECT_GE(Random, 0);
        EXPECT_LE(Random, C.Tolerance) << "random blocks";
        PickEndpointsOnly(Blocks, BlockBytes, C.Colour, C.Channel);
        EXPECT_EQ(LargestDriverDifference(C.Format, Blocks, W, H, C.Luminance), 0) << "endpoints only";
    }
    // Sizes that are not whole blocks: the decoder writes exactly the level's pixels.
    for (const auto& [W2, H2] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 5}, std::pair{6, 4}}) {
        std::vector<uint8_t> Blocks = RandomBytes(CalcBlockLevelSize(8, W2, H2), uint32_t(W2 * 10 + H2));
        PickEndpointsOnly(Blocks, 8, {0}, {});
        EXPECT_EQ(LargestDriverDifference(PF_DXT1c, Blocks, W2, H2, false), 0) << W2 << " x " << H2;
    }
}

}  // namespace
