#include "core/images/LME_ImageUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The first level's pixels are there, uncoded, whole bytes per pixel, and as many as the size says.
bool UsablePixels(const TLMImage& Image) {
    const uint32_t F = Image.PixelFormat;
    if (!Image.Data || (Image.StrFlgs & SF_RunLength) || (F & (PF_Packed | PF_BlockCompressed))) return false;
    if (Image.Size[0] < 0 || Image.Size[1] < 0 || PixelBytes(F) < 1) return false;
    return int64_t(Image.ImgMemSz) >= int64_t(Image.Size[0]) * Image.Size[1] * PixelBytes(F);
}

uint8_t* PixelAt(const TLMImage& Image, int64_t X, int64_t Y, int32_t B) {
    return Image.Data + (Y * Image.Size[0] + X) * B;
}

// Copies the rectangle W x H from Src at (SX, SY) to Dst at (DX, DY), both inside their images.
// Rows go in the order that never overwrites a row not yet read when both are the same image.
void CopyRect(const TLMImage& Src, int64_t SX, int64_t SY, TLMImage& Dst, int64_t DX, int64_t DY,
              int64_t W, int64_t H, int32_t B) {
    if (W <= 0 || H <= 0) return;
    const bool Upwards = Src.Data == Dst.Data && DY > SY;
    for (int64_t I = 0; I < H; ++I) {
        const int64_t R = Upwards ? H - 1 - I : I;
        std::memmove(PixelAt(Dst, DX, DY + R, B), PixelAt(Src, SX, SY + R, B), size_t(W * B));
    }
}

}  // namespace

// -- Copying regions ------------------------------------------------------------------------------

bool PasteImage(const TLMImage& Source, TLMImage& Target, int32_t X, int32_t Y) {
    const int32_t B = PixelBytes(Target.PixelFormat);
    if (PixelBytes(Source.PixelFormat) != B || !UsablePixels(Source) || !UsablePixels(Target)) return false;
    // The overlap in Target's pixels.
    const int64_t X0 = std::max<int64_t>(X, 0), Y0 = std::max<int64_t>(Y, 0);
    const int64_t X1 = std::min<int64_t>(int64_t(X) + Source.Size[0], Target.Size[0]);
    const int64_t Y1 = std::min<int64_t>(int64_t(Y) + Source.Size[1], Target.Size[1]);
    CopyRect(Source, X0 - X, Y0 - Y, Target, X0, Y0, X1 - X0, Y1 - Y0, B);
    return true;
}

bool CopySubImage(const TLMImage& Source, TLMImage& Target, int32_t X, int32_t Y) {
    const int32_t B = PixelBytes(Target.PixelFormat);
    if (PixelBytes(Source.PixelFormat) != B || !UsablePixels(Source) || !UsablePixels(Target)) return false;
    // The overlap in Target's pixels: target (tx, ty) reads source (X + tx, Y + ty).
    const int64_t X0 = std::max<int64_t>(-int64_t(X), 0), Y0 = std::max<int64_t>(-int64_t(Y), 0);
    const int64_t X1 = std::min<int64_t>(int64_t(Source.Size[0]) - X, Target.Size[0]);
    const int64_t Y1 = std::min<int64_t>(int64_t(Source.Size[1]) - Y, Target.Size[1]);
    CopyRect(Source, X0 + X, Y0 + Y, Target, X0, Y0, X1 - X0, Y1 - Y0, B);
    return true;
}

// -- Canvas ---------------------------------------------------------------------------------------

bool ResizeImageCanvas(PLMImage& Image, int32_t Width, int32_t Height, int32_t X, int32_t Y,
                       const uint32_t* Fill) {
    if (!Image || Width < 1 || Height < 1 || Width > MaxImageEdge || Height > MaxImageEdge) return false;
    if (!UsablePixels(*Image) || ImageStorage(*Image) == SF_Borrowed || ImageFaces(*Image) != 1) return false;
    const int32_t B = PixelBytes(Image->PixelFormat);
    const size_t Bytes = size_t(Width) * size_t(Height) * size_t(B);
    if (Bytes > size_t(INT32_MAX)) return false;
    OwnedHeapBytes Pixels = NewPixelBuffer(Bytes, !Fill);
    if (!Pixels) return false;
    uint8_t* Buf = Pixels.get();
    if (Fill) {
        uint8_t V[4];
        for (int I = 0; I < 4; ++I) V[I] = uint8_t(*Fill >> (8 * I));
        const size_t Period = B % 4 == 0 ? 4 : size_t(B);   // smaller pixels take the low bytes
        for (size_t I = 0; I < Bytes; ++I) Buf[I] = V[I % Period];
    }
    TLMImage Canvas = *Image;
    Canvas.Data = Buf;
    Canvas.Size[0] = Width;
    Canvas.Size[1] = Height;
    Canvas.ImgMemSz = int32_t(Bytes);
    // Old pixel (ox, oy) lands on new (ox + X, oy + Y): paste clips it to the canvas.
    PasteImage(*Image, Canvas, X, Y);

    SetImagePixels(Image, std::move(Pixels));
    Image->Size[0] = Width;
    Image->Size[1] = Height;
    Image->Size[2] = 1;
    Image->ImgFlgs &= ~IF_MipChain;
    Image->ImgMemSz = int32_t(CalcImageMemSize(*Image));
    return true;
}

// -- Filters --------------------------------------------------------------------------------------

void NormaliseFilter1D(TFilter1D& Filter) {
    const size_t N = std::min(Filter.Data.size(), size_t(std::max(Filter.Samples + 1, 0)));
    double Sum = 0;
    for (size_t I = 0; I < N; ++I) Sum += Filter.Data[I];
    if (Sum == 0) return;
    for (size_t I = 0; I < N; ++I) Filter.Data[I] = float(Filter.Data[I] / Sum);
}
