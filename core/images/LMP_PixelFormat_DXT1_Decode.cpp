// Software decoding of 4 x 4 compressed blocks: per-block palettes, the block kernels for every
// output layout, and the level walker that clips edge blocks to the image.
// No state beyond the normal-map Z table, which is built once on first use (thread-safe static).

#include "core/images/LMP_PixelFormat_DXT1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "block kernels store packed pixels (red in the low byte) with memcpy");

namespace {

// -- Loads and stores -----------------------------------------------------------------------------

inline uint32_t GetU16LE(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8; }

inline uint32_t GetU32LE(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// The 48 index bits of a channel block (bytes 2-7), pixel 0 in the lowest three bits.
inline uint64_t GetChannelIndices(const uint8_t* Block)
{
    return uint64_t(GetU16LE(Block + 2)) | uint64_t(GetU32LE(Block + 4)) << 16;
}

inline void PutU32(uint8_t* P, uint32_t V) { std::memcpy(P, &V, 4); }

// Four packed pixels (red in the low byte) as one row of RGBA8.
inline void PutRow4x4(uint8_t* Out, uint32_t P0, uint32_t P1, uint32_t P2, uint32_t P3)
{
    PutU32(Out, P0);
    PutU32(Out + 4, P1);
    PutU32(Out + 8, P2);
    PutU32(Out + 12, P3);
}

// Four packed pixels as one row of three-byte pixels: twelve bytes in three stores, the fourth
// byte of each pixel dropped.
inline void PutRow4x3(uint8_t* Out, uint32_t P0, uint32_t P1, uint32_t P2, uint32_t P3)
{
    PutU32(Out, (P0 & 0xFFFFFF) | P1 << 24);
    PutU32(Out + 4, (P1 >> 8 & 0xFFFF) | P2 << 16);
    PutU32(Out + 8, (P2 >> 16 & 0xFF) | P3 << 8);
}

// -- Palettes -------------------------------------------------------------------------------------

inline uint32_t PackRGBA(uint32_t R, uint32_t G, uint32_t B, uint32_t A)
{
    return R | G << 8 | B << 16 | A << 24;
}

// Endpoint c0, c1 and the four palette entries of a colour block, packed with red in the low byte.
// Colour 3 of the three-colour mode is black with alpha Col3Alpha; the others are opaque.
// FourColour forces the four-colour mode whatever the endpoint order (the colour part of DXT5).
inline void BuildColourPalette(const uint8_t* Block, bool FourColour, uint32_t Col3Alpha, uint32_t Pal[4])
{
    const uint32_t C0 = GetU16LE(Block), C1 = GetU16LE(Block + 2);
    const uint32_t R0 = (C0 >> 11) * 8 + (C0 >> 13), R1 = (C1 >> 11) * 8 + (C1 >> 13);
    const uint32_t G0 = (C0 >> 5 & 63) * 4 + (C0 >> 9 & 3), G1 = (C1 >> 5 & 63) * 4 + (C1 >> 9 & 3);
    const uint32_t B0 = (C0 & 31) * 8 + (C0 >> 2 & 7), B1 = (C1 & 31) * 8 + (C1 >> 2 & 7);
    Pal[0] = PackRGBA(R0, G0, B0, 255);
    Pal[1] = PackRGBA(R1, G1, B1, 255);
    if (FourColour || C0 > C1) {
        Pal[2] = PackRGBA((2 * R0 + R1) / 3, (2 * G0 + G1) / 3, (2 * B0 + B1) / 3, 255);
        Pal[3] = PackRGBA((R0 + 2 * R1) / 3, (G0 + 2 * G1) / 3, (B0 + 2 * B1) / 3, 255);
    } else {
        Pal[2] = PackRGBA((R0 + R1) / 2, (G0 + G1) / 2, (B0 + B1) / 2, 255);
        Pal[3] = Col3Alpha << 24;
    }
}

// The eight values of a channel block: the 8-value mode when a0 > a1, else the 6-value mode with
// the fixed values 0 and 255 at indices 6 and 7.
inline void BuildChannelPalette(const uint8_t* Block, uint8_t Pal[8])
{
    const uint32_t A0 = Block[0], A1 = Block[1];
    Pal[0] = uint8_t(A0);
    Pal[1] = uint8_t(A1);
    if (A0 > A1) {
        for (uint32_t K = 2; K < 8; ++K) Pal[K] = uint8_t(((8 - K) * A0 + (K - 1) * A1) / 7);
    } else {
        for (uint32_t K = 2; K < 6; ++K) Pal[K] = uint8_t(((6 - K) * A0 + (K - 1) * A1) / 5);
        Pal[6] = 0;
        Pal[7] = 255;
    }
}

// The channel palette spread into packed pixels: each value times Spread, plus Fixed.
inline void BuildChannelPalette32(const uint8_t* Block, uint32_t Spread, uint32_t Fixed, uint32_t Pal32[8])
{
    uint8_t Pal[8];
    BuildChannelPalette(Block, Pal);
    for (int K = 0; K < 8; ++K) Pal32[K] = Pal[K] * Spread | Fixed;
}

// -- Normal-map Z ---------------------------------------------------------------------------------

const std::array<uint8_t, 65536>& GetNormalZTable()
{
    static const std::array<uint8_t, 65536> Table = [] {
        std::array<uint8_t, 65536> T{};
        for (int X = 0; X < 256; ++X)
            for (int Y = 0; Y < 256; ++Y) T[X << 8 | Y] = ReconstructNormalZ(uint8_t(X), uint8_t(Y));
        return T;
    }();
    return Table;
}

// -- Block kernels --------------------------------------------------------------------------------
// Each writes one 4 x 4 block: four rows of four pixels, rows Stride bytes apart. Per block they
// build a palette of finished output pixels; per pixel they only look it up, so no pixel loop
// branches on the format or the mode.

using TKernel = void (*)(const uint8_t* Block, uint8_t* Out, ptrdiff_t Stride);

// The colour block starts at byte Offset of the block (8 in DXT5, after the alpha part).
template <bool FourColour, uint32_t Col3Alpha, int OutBpp, int Offset>
void ColourKernel(const uint8_t* Block, uint8_t* Out, ptrdiff_t Stride)
{
    uint32_t Pal[4];
    BuildColourPalette(Block + Offset, FourColour, Col3Alpha, Pal);
    const uint32_t Idx = GetU32LE(Block + Offset + 4);
    for (int Y = 0; Y < 4; ++Y, Out += Stride) {
        const uint32_t Row = Idx >> 8 * Y;
        const uint32_t P0 = Pal[Row & 3], P1 = Pal[Row >> 2 & 3], P2 = Pal[Row >> 4 & 3], P3 = Pal[Row >> 6 & 3];
        if constexpr (OutBpp == 4) PutRow4x4(Out, P0, P1, P2, P3);
        else PutRow4x3(Out, P0, P1, P2, P3);
    }
}

// Alpha block (bytes 0-7), then a four-colour colour block (bytes 8-15).
void DXT5RGBA8Kernel(const uint8_t* Block, uint8_t* Out, ptrdiff_t Stride)
{
    uint32_t Col[4], Alpha[8];
    BuildColourPalette(Block + 8, true, 0, Col);
    for (uint32_t& C : Col) C &= 0xFFFFFF;
    BuildChannelPalette32(Block, 1u << 24, 0, Alpha);
    const uint32_t CIdx = GetU32LE(Block + 12);
    const uint64_t AIdx = GetChannelIndices(Block);
    for (int Y = 0; Y < 4; ++Y, Out += Stride) {
        const uint32_t C = CIdx >> 8 * Y;
        const uint32_t A = uint32_t(AIdx >> 12 * Y);
        PutRow4x4(Out, Col[C & 3] | Alpha[A & 7], Col[C >> 2 & 3] | Alpha[A >> 3 & 7],
                  Col[C >> 4 & 3] | Alpha[A >> 6 & 7], Col[C >> 6 & 3] | Alpha[A >> 9 & 7]);
    }
}

// Two channel blocks X then Y (XYTC), or the alpha block as X and the colour block's green as Y
// (DXT5 normal maps): X, Y and the reconstructed Z.
template <bool FromDXT5>
void NormalXYZ8Kernel(const uint8_t* Block, uint8_t* Out, ptrdiff_t Stride)
{
    const uint8_t* ZTable = GetNormalZTable().data();
    uint8_t X[8], Y[8];
    uint32_t CIdx = 0;
    uint64_t YIdx = 0;
    BuildChannelPalette(Block, X);
    if constexpr (FromDXT5) {
        uint32_t Col[4];
        BuildColourPalette(Block + 8, true, 0, Col);
        for (int K = 0; K < 4; ++K) Y[K] = uint8_t(Col[K] >> 8);
        CIdx = GetU32LE(Block + 12);
    } else {
        BuildChannelPalette(Block + 8, Y);
        YIdx = GetChannelIndices(Block + 8);
    }
    const uint64_t XIdx = GetChannelIndices(Block);
    for (int R = 0; R < 4; ++R, Out += Stride) {
        uint32_t P[4];
        for (int C = 0; C < 4; ++C) {
            const int I = 4 * R + C;
            const uint32_t Xv = X[XIdx >> 3 * I & 7];
            const uint32_t Yv = FromDXT5 ? Y[CIdx >> 2 * I & 3] : Y[YIdx >> 3 * I & 7];
            P[C] = Xv | Yv << 8 | uint32_t(ZTable[Xv << 8 | Yv]) << 16;
        }
        PutRow4x3(Out, P[0], P[1], P[2], P[3]);
    }
}

// Two channel blocks (RGTC2 / LATC2 layout) spread into packed pixels: the first block's value
// times FirstSpread, the second's times SecondSpread, plus Fixed.
template <uint32_t FirstSpread, uint32_t SecondSpread, uint32_t Fixed, int OutBpp>
void TwoChannelKernel(const uint8_t* Block, uint8_t* Out, ptrdiff_t Stride)
{
    uint32_t First[8], Second[8];
    BuildChannelPalette32(Block, FirstSpread, Fixed, First);
    BuildChannelPalette32(Block + 8, SecondSpread, 0, Second);
    const uint64_t FIdx = GetChannelIndices(Block), SIdx = GetChannelIndices(Block + 8);
    for (int Y = 0; Y < 4; ++Y, Out += Stride) {
        const uint32_t F = uint32_t(FIdx >> 12 * Y), S = uint32_t(SIdx >> 12 * Y);
        const uint32_t P0 = First[F & 7] | Second[S & 7], P1 = First[F >> 3 & 7] | Second[S >> 3 & 7];
        const uint32_t P2 = First[F >> 6 & 7] | Second[S >> 6 & 7], P3 = First[F >> 9 & 7] | Second[S >> 9 & 7];
        if constexpr (OutBpp == 4) PutRow4x4(Out, P0, P1, P2, P3);
        else if constexpr (OutBpp == 3) PutRow4x3(Out, P0, P1, P2, P3);
        else {   // two-byte pixels
            PutU32(Out, (P0 & 0xFFFF) | P1 << 16);
            PutU32(Out + 4, (P2 & 0xFFFF) | P3 << 16);
        }
    }
}

// One channel block spread into packed pixels (value times Spread, plus Fixed) of OutBpp bytes.
template <uint32_t Spread, uint32_t Fixed, int OutBpp>
void ChannelKernel(const uint8_t* Block, uint8_t* Out, ptrdiff_t Stride)
{
    uint32_t Pal[8];
    BuildChannelPalette32(Block, Spread, Fixed, Pal);
    const uint64_t Idx = GetChannelIndices(Block);
    for (int Y = 0; Y < 4; ++Y, Out += Stride) {
        const uint32_t R = uint32_t(Idx >> 12 * Y);
        const uint32_t P0 = Pal[R & 7], P1 = Pal[R >> 3 & 7], P2 = Pal[R >> 6 & 7], P3 = Pal[R >> 9 & 7];
        if constexpr (OutBpp == 4) PutRow4x4(Out, P0, P1, P2, P3);
        else if constexpr (OutBpp == 3) PutRow4x3(Out, P0, P1, P2, P3);
        else PutU32(Out, (P0 & 0xFF) | (P1 & 0xFF) << 8 | (P2 & 0xFF) << 16 | P3 << 24);
    }
}

// -- Level walker ---------------------------------------------------------------------------------

// Blocks in row order; whole blocks go straight into the output rows, blocks reaching past the
// right or bottom edge are decoded into a scratch block and only their pixels inside the image
// are copied, so nothing is written past Width x Height pixels.
template <TKernel Kernel, int SrcBytes, int OutBpp>
void WalkLevel(const uint8_t* Src, int Width, int Height, uint8_t* Dst)
{
    const ptrdiff_t Stride = ptrdiff_t(Width) * OutBpp;
    const int BlocksX = (Width + 3) / 4, BlocksY = (Height + 3) / 4, WholeX = Width / 4;
    for (int By = 0; By < BlocksY; ++By) {
        uint8_t* Row = Dst + ptrdiff_t(By) * 4 * Stride;
        const int Rows = std::min(4, Height - By * 4);
        int Bx = 0;
        if (Rows == 4)
            for (; Bx < WholeX; ++Bx, Src += SrcBytes) Kernel(Src, Row + ptrdiff_t(Bx) * 4 * OutBpp, Stride);
        for (; Bx < BlocksX; ++Bx, Src += SrcBytes) {
            uint8_t Scratch[16 * OutBpp];
            Kernel(Src, Scratch, 4 * OutBpp);
            const int Cols = std::min(4, Width - Bx * 4);
            for (int Y = 0; Y < Rows; ++Y)
                std::memcpy(Row + Y * Stride + ptrdiff_t(Bx) * 4 * OutBpp, Scratch + Y * 4 * OutBpp, size_t(Cols) * OutBpp);
        }
    }
}

struct TDecodeRow {
    TBlockDecode Kind;
    int SrcBytes, OutBpp;
    void (*Walk)(const uint8_t* Src, int Width, int Height, uint8_t* Dst);
};

template <TKernel Kernel, int SrcBytes, int OutBpp>
constexpr TDecodeRow MakeRow(TBlockDecode Kind)
{
    return {Kind, SrcBytes, OutBpp, &WalkLevel<Kernel, SrcBytes, OutBpp>};
}

using enum TBlockDecode;

// Indexed by TBlockDecode; the static_assert below keeps the order honest.
constexpr TDecodeRow DecodeRows[] = {
    MakeRow<ColourKernel<false, 0, 3, 0>, 8, 3>(DXT1ToRGB8),
    MakeRow<ColourKernel<false, 0, 4, 0>, 8, 4>(DXT1ToRGBA8),
    MakeRow<ColourKernel<false, 255, 4, 0>, 8, 4>(DXT1OpaqueToRGBA8),
    MakeRow<ColourKernel<true, 0, 3, 8>, 16, 3>(DXT5ColourToRGB8),
    MakeRow<DXT5RGBA8Kernel, 16, 4>(DXT5ToRGBA8),
    MakeRow<NormalXYZ8Kernel<true>, 16, 3>(DXT5ToXYZ8),
    MakeRow<ChannelKernel<1, 0, 1>, 8, 1>(ChannelToByte),
    MakeRow<ChannelKernel<0x010101, 0, 3>, 8, 3>(ChannelToRGB8),
    MakeRow<ChannelKernel<0x010101, 0xFF000000, 4>, 8, 4>(ChannelToRGBA8),
    MakeRow<NormalXYZ8Kernel<false>, 16, 3>(XYTCToXYZ8),
    MakeRow<TwoChannelKernel<1, 0x100, 0xFF0000, 3>, 16, 3>(XYTCToRGB8),
    MakeRow<TwoChannelKernel<1, 0x100, 0xFF000000, 4>, 16, 4>(XYTCToRGBA8),
    MakeRow<TwoChannelKernel<1, 0x100, 0, 2>, 16, 2>(LATCToLUMA8),
    MakeRow<TwoChannelKernel<0x010101, 0, 0, 3>, 16, 3>(LATCToRGB8),
    MakeRow<TwoChannelKernel<0x010101, 0x1000000, 0, 4>, 16, 4>(LATCToRGBA8),
};

constexpr bool RowsInOrder()
{
    for (size_t I = 0; I < std::size(DecodeRows); ++I)
        if (size_t(DecodeRows[I].Kind) != I) return false;
    return std::size(DecodeRows) == size_t(BlockDecodeKinds);
}
static_assert(RowsInOrder(), "DecodeRows must list every TBlockDecode in declaration order");

} // namespace

// -- Sizes ----------------------------------------------------------------------------------------

int BlockDecodeSrcBytes(TBlockDecode Kind) { return DecodeRows[size_t(Kind)].SrcBytes; }
int BlockDecodeOutBytes(TBlockDecode Kind) { return DecodeRows[size_t(Kind)].OutBpp; }

size_t CalcBlockLevelSize(int BlockBytes, int Width, int Height)
{
    if (Width <= 0 || Height <= 0) return 0;
    return size_t((Width + 3) / 4) * size_t((Height + 3) / 4) * size_t(BlockBytes);
}

// -- Single blocks --------------------------------------------------------------------------------

void DecodeColourBlock(const uint8_t* Block, bool FourColour, uint8_t Col3Alpha, uint8_t Out[64])
{
    uint32_t Pal[4];
    BuildColourPalette(Block, FourColour, Col3Alpha, Pal);
    const uint32_t Idx = GetU32LE(Block + 4);
    for (int I = 0; I < 16; ++I) PutU32(Out + 4 * I, Pal[Idx >> 2 * I & 3]);
}

void DecodeChannelBlock(const uint8_t* Block, uint8_t Out[16])
{
    uint8_t Pal[8];
    BuildChannelPalette(Block, Pal);
    const uint64_t Idx = GetChannelIndices(Block);
    for (int I = 0; I < 16; ++I) Out[I] = Pal[Idx >> 3 * I & 7];
}

uint8_t ReconstructNormalZ(uint8_t X, uint8_t Y)
{
    const float Fx = (float(X) - 127.5f) / 127.5f, Fy = (float(Y) - 127.5f) / 127.5f;
    const float S = 1.0f - Fx * Fx - Fy * Fy;
    if (!(S > 1e-8f)) return 0;
    return uint8_t(std::nearbyint(std::sqrt(S) * 127.5f + 127.5f));
}

// -- Whole levels ---------------------------------------------------------------------------------

bool DecodeBlockLevel(TBlockDecode Kind, std::span<const uint8_t> Src, int Width, int Height,
                      std::span<uint8_t> Dst)
{
    const TDecodeRow& Row = DecodeRows[size_t(Kind)];
    if (Width <= 0 || Height <= 0) return false;
    const size_t Need = size_t(Width) * size_t(Height) * size_t(Row.OutBpp);
    if (Dst.size() < Need) return false;
    if (Src.size() < CalcBlockLevelSize(Row.SrcBytes, Width, Height)) {
        std::fill_n(Dst.data(), Need, uint8_t(0));
        return false;
    }
    Row.Walk(Src.data(), Width, Height, Dst.data());
    return true;
}
