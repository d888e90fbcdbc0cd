// CPU mip-map generation, and the filter machinery it shares with the resampler
// (LMP_Resample_Kaiser). Mip levels are filtered from the full-resolution image with windowed-sinc
// (Kaiser) filters whose width doubles with each level, or with box filters for value formats, in
// a working space chosen by the pixel format: colours squared (close to linear light, so a black
// and white checker averages to 180, not 128), values and alpha linear, normal vectors signed
// -1..1. Every level is filtered from the first level directly, never from the previous one, so
// rounding does not pile up down the chain.
//
// Owns the mip filters (one per level, built on first use, kept for the program's life) and the
// MipMapHook cell the texture unit calls.
// Threads: any thread may generate levels or resample; the filters are guarded by their own mutex
// and never change once built. MipMapHook is set at module start and only read afterwards. An
// image belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/images/LM_Images.h"

// -- Filters --------------------------------------------------------------------------------------

// One row of filter weights. Samples is the number of taps - 1.
struct TFilter1D {
    int32_t Samples = -1;
    std::vector<float> Data;   // Samples + 1 weights, first tap first
};

// Modified Bessel function of the first kind, order 0: sum of ((X/2)^k / k!)^2 until a term falls
// below 1e-16 of the sum.
double BesselI0(double X);
// sin(X) / X; 1 + X^2 (X^2 / 120 - 1/6) when |X| < 1e-4.
double SincD(double X);
// Taps weights, tap k at offset e = k - Taps/2 + 0.5 from the centre: sinc(pi Cutoff e) times the
// Kaiser window I0(Beta sqrt(1 - (e / (Taps/2))^2)) / I0(Beta); normalised to sum 1.
TFilter1D MakeKaiserFilter(int32_t Taps, double Cutoff, double Beta);
// Taps equal weights of 1 / Taps.
TFilter1D MakeBoxFilter(int32_t Taps);

// Filter Index serves mip level Index + 1. Index runs 0..MaxMipFilterIndex, enough for the
// largest image the engine holds (MaxImageEdge) and one level more.
inline constexpr int32_t MaxMipFilterIndex = 15;
inline constexpr double MipKaiserBeta = 4;
// 8 x 2^Index taps, cutoff 0.5^(Index + 1), Kaiser window with beta 4.
const TFilter1D& KaiserMipFilter(int32_t Index);
// 2 x 2^Index taps of equal weight: the filters of value formats.
const TFilter1D& BoxMipFilter(int32_t Index);

// -- Working space --------------------------------------------------------------------------------

// How one channel's byte becomes a working float and back.
enum class ETransfer : uint8_t {
    Colour,   // (v / 255)^2; back through the square root
    Value,    // v / 255 (values and alpha)
    Vector,   // (v - 127.5) / 127.5 (normal vectors)
};

// The channels of a format the filters work on, with each channel's transfer.
struct TPixelTransfer {
    int32_t Channels = 0;          // 1..4
    ETransfer Kind[4] = {};
};

// By the format's family (masked with PF_FamilyMask): ALPHA8, LUM8 -> 1 channel; LUMA8 and the
// two-channel 16-bit family -> 2; RGB8 -> 3; RGBA8 -> 4. Normal-vector formats (PF_Normal) use
// Vector for every channel; else value formats (bit 16 or 17) use Value; else colours use Colour
// with the alpha channel as Value. False for every other format (float, packed, block-compressed).
bool GetPixelTransfer(uint32_t Format, TPixelTransfer& Transfer);

float TransferToFloat(ETransfer Kind, uint8_t V);
// Clamped: Colour and Value give 0 at or below 0 and 255 at or above 1, Vector 0 at or below -1
// and 255 at or above 1; rounding half to even in between.
uint8_t TransferToByte(ETransfer Kind, float F);

// Width x Height pixels of Channels interleaved working floats, row after row.
struct TFloatImage {
    int32_t Width = 0, Height = 0, Channels = 0;
    std::vector<float> Px;
};

// Bytes holds Width x Height pixels of Transfer.Channels bytes.
void BytesToFloatImage(const uint8_t* Bytes, int32_t Width, int32_t Height,
                       const TPixelTransfer& Transfer, TFloatImage& Out);
// Out receives Width x Height x Channels bytes. With Renormalise, the first three channels of
// every pixel of a three- or four-channel image are made unit length first (zero stays zero).
void FloatImageToBytes(TFloatImage& Image, const TPixelTransfer& Transfer, bool Renormalise, uint8_t* Out);

// -- Filter passes --------------------------------------------------------------------------------

// A run of input pixels Pos..Pos+Count-1 (all inside the input) and their weights Pool[WOfs..].
struct TTapSpan {
    int32_t Pos = 0, Count = 0, WOfs = 0;
};

// What one separable pass reads for each output pixel: InSize input pixels to OutSize() outputs.
// Edges are resolved when an output is added, so the passes carry no per-tap tests.
struct TPassPlan {
    int32_t InSize = 0;
    std::vector<int32_t> FirstSpan = {0};   // output x uses Spans[FirstSpan[x] .. FirstSpan[x+1]-1]
    std::vector<TTapSpan> Spans;
    std::vector<float> Pool;                // weights; filters are appended by the plan's builder
    int32_t OutSize() const { return int32_t(FirstSpan.size()) - 1; }
};

// Adds the next output: the Taps weights Pool[WOfs..] apply to input positions Start.. onwards,
// which may lie partly or wholly outside the input. Outside positions wrap around (Wrap: the
// image repeats) or read the nearest edge pixel.
void AddPassOutput(TPassPlan& Plan, int32_t Start, int32_t WOfs, int32_t Taps, bool Wrap);
// The plan of mip level Level (1 on) over InSize pixels: max(1, InSize >> Level) outputs, output x
// taking the filter's taps at positions x r - (taps - r) div 2 + k, r = InSize div outputs.
void BuildMipPlan(const TFilter1D& Filter, int32_t InSize, int32_t Level, bool Wrap, TPassPlan& Plan);

// Horizontal pass: every row from In.Width to Plan.OutSize() pixels (Plan.InSize == In.Width).
void FilterRows(const TFloatImage& In, const TPassPlan& Plan, TFloatImage& Out);
// Vertical pass: every column from In.Height to Plan.OutSize() pixels (Plan.InSize == In.Height).
void FilterColumns(const TFloatImage& In, const TPassPlan& Plan, TFloatImage& Out);

// -- Mip levels -----------------------------------------------------------------------------------

// ImgFlgs bits the filters read.
inline constexpr uint32_t IF_RepeatS = 0x00010000;       // rows wrap around
inline constexpr uint32_t IF_RepeatT = 0x00020000;       // columns wrap around
inline constexpr uint32_t IF_Renormalise = 0x04000000;   // filtered vectors are made unit length

// The level being handed to an upload procedure. The caller sets Level to the number the first
// produced level should carry; it counts up by one after each upload.
struct TMipLevelRec {
    int32_t Width = 0, Height = 0;
    int32_t Level = 0;
    int32_t MemSz = 0;   // bytes at the pointer passed with the record
};
// Called once per produced level with Width x Height pixels in the image's own format; the bytes
// are valid only during the call.
using TMipUploadProc = std::function<void(const uint8_t* Bytes, TMipLevelRec& Rec)>;

// Produces levels First..Last (First >= 1) of Image's first level, each filtered from it directly,
// and hands each to Upload. Stops after Last or after the first 1 x 1 level (width + height <= 2).
// False, with nothing uploaded, for an image with width + height < 3, a format without working
// space, pixels missing or run-length coded, or First beyond MaxMipFilterIndex + 1.
bool GenerateMipLevels(const TLMImage& Image, int32_t First, int32_t Last, TMipLevelRec& Rec,
                       const TMipUploadProc& Upload);

using TMipMapHook = bool (*)(const TLMImage& Image, int32_t First, int32_t Last, TMipLevelRec& Rec,
                             const TMipUploadProc& Upload);
// The generator the texture unit calls for images without a mip chain: GenerateMipLevels.
extern TMipMapHook MipMapHook;

// Level Level of Source into Target: a new image (Source's flags without IF_MipChain, Source's
// format) when Target is nullptr or borrowed, otherwise Target re-sized to the level (it loses
// IF_MipChain; Target may move). Target may be Source.
bool MipLevelImage(const TLMImage& Source, PLMImage& Target, int32_t Level);
// MipLevelImage (Source, Target, i) when Source is exactly (Width x 2^i, Height x 2^i) for some
// i >= 1; otherwise false and Target untouched.
bool DownsampleImage(const TLMImage& Source, PLMImage& Target, int32_t Width, int32_t Height);
// Makes Target a Width x Height single-level image in Format, ready to be written whole. A borrowed
// Target is let go (its owner keeps it) and a missing one created. Otherwise the header is
// rewritten and the pixels either resized in place or, with NewPixels, replaced by a new separate
// buffer. False when no pixels could be had.
bool PrepareLevelTarget(PLMImage& Target, int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format,
                        bool NewPixels);
