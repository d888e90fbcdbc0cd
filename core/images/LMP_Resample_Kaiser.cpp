/*
 * Scales an image along one axis at a time, on a float copy of its pixels. ResampleImage first
 * offers the job to DownsampleImage; if that declines, it decodes the base level, builds a
 * TPassPlan for an axis whose size changes, filters rows and then columns, and converts back to
 * bytes at the end. BuildResamplePlan puts the normalised weights of successive output pixels into
 * one pool and lets AddPassOutput tie them to input positions. Target is changed after the source
 * has been read, so both may be one image.
 */
#include "core/images/LMP_Resample_Kaiser.h"

#include "core/images/LMP_PixelFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr double ResampleBeta = 4;
constexpr double ResampleRadius = 1.5;   // in output pixels when shrinking, input pixels otherwise

// I0(4), the window's normaliser, computed once.
double ResampleI0Beta() {
    static const double V = BesselI0(ResampleBeta);
    return V;
}

}  // namespace

// -- Filter tables --------------------------------------------------------------------------------

void BuildResamplePlan(int32_t InSize, int32_t OutSize, bool Wrap, TPassPlan& Plan) {
    Plan = TPassPlan{};
    Plan.InSize = InSize;
    const double Scale = double(OutSize) / InSize;
    // Enlarging keeps the input's full bandwidth (an interpolator); shrinking narrows it to the
    // output's so that detail finer than an output pixel is filtered out, not aliased.
    const double Band = std::min(Scale, 1.0);
    // Going from 200 to 100 pixels gives Band 0.5, Half 3 and 7 taps; enlarging gives Half 1.5 and
    // 4 taps. The count is an upper bound, and taps that fall outside the window get weight 0.
    const double Half = ResampleRadius / Band;
    const int32_t Taps = int32_t(std::floor(2 * Half)) + 1;
    const double I0Beta = ResampleI0Beta();
    std::vector<double> W(static_cast<size_t>(Taps));
    for (int32_t X = 0; X < OutSize; ++X) {
        const double Centre = (X + 0.5) / Scale - 0.5;
        const int64_t Start = int64_t(std::floor(Centre - Half)) + 1;
        double Sum = 0;
        for (int32_t K = 0; K < Taps; ++K) {
            const double D = double(Start + K) - Centre;
            // Q turns negative outside the window, so the distance test below must come before the
            // square root.
            const double Q = 1 - (D / Half) * (D / Half);
            W[size_t(K)] = std::fabs(D) >= Half ? 0.0
                           : SincD(std::numbers::pi * Band * D) * BesselI0(ResampleBeta * std::sqrt(Q)) / I0Beta;
            Sum += W[size_t(K)];
        }
        // An offset, not a pointer, because Pool may move as it grows.
        const int32_t WOfs = int32_t(Plan.Pool.size());
        // Dividing by the sum keeps a flat area at its own value.
        for (int32_t K = 0; K < Taps; ++K) Plan.Pool.push_back(float(W[size_t(K)] / Sum));
        AddPassOutput(Plan, int32_t(Start), WOfs, Taps, Wrap);
    }
}

// -- Resampling -----------------------------------------------------------------------------------

bool ResampleImage(const TLMImage& Source, PLMImage& Target, int32_t Width, int32_t Height) {
    TPixelTransfer Transfer;
    if (Width < 1 || Height < 1 || Width > MaxImageEdge || Height > MaxImageEdge) return false;
    if (!GetPixelTransfer(Source.PixelFormat, Transfer)) return false;
    if (DownsampleImage(Source, Target, Width, Height)) return true;
    const int32_t W = Source.Size[0], H = Source.Size[1];
    if (!Source.Data || (Source.StrFlgs & SF_RunLength) || W < 1 || H < 1) return false;
    if (int64_t(Source.ImgMemSz) < int64_t(W) * H * Transfer.Channels) return false;

    // Everything read from Source is read now: Target may be Source.
    const uint32_t Flags = Source.ImgFlgs, Format = Source.PixelFormat;
    TFloatImage Img, Tmp;
    BytesToFloatImage(Source.Data, W, H, Transfer, Img);
    TPassPlan Plan;
    if (Width != W) {
        BuildResamplePlan(W, Width, (Flags & IF_RepeatS) != 0, Plan);
        FilterRows(Img, Plan, Tmp);
        std::swap(Img, Tmp);
    }
    // The rows are done by now, so this pass works on an image that is already Width pixels wide.
    if (Height != H) {
        BuildResamplePlan(H, Height, (Flags & IF_RepeatT) != 0, Plan);
        FilterColumns(Img, Plan, Tmp);
        std::swap(Img, Tmp);
    }
    std::vector<uint8_t> Bytes(Img.Px.size());
    FloatImageToBytes(Img, Transfer, (Flags & IF_Renormalise) != 0, Bytes.data());
    if (!PrepareLevelTarget(Target, Width, Height, Flags, Format, true)) return false;   // a new buffer
    std::memcpy(Target->Data, Bytes.data(), Bytes.size());
    return true;
}
