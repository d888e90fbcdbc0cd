// The stored-image writer, its run-length encoder and the generated pictures.
#include "tools/LMT_ImageWriter.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "core/images/LMP_PixelFormats.h"
#include "platform/LP_Files.h"

// -- Run-length code ------------------------------------------------------------------------------

namespace {

// Literal packets of up to MaxLit units from In[From, To).
void PutLiterals(std::vector<uint8_t>& Out, const uint8_t* In, size_t From, size_t To, size_t U, size_t MaxLit) {
    // The packet head holds the unit count less one, so 1 to MaxLit units give heads 0 to MaxLit -
    // 1. With From equal to To nothing is written, so callers need not test for an empty stretch.
    while (From < To) {
        const size_t N = std::min(To - From, MaxLit);
        Out.push_back(uint8_t(N - 1));
        Out.insert(Out.end(), In + From * U, In + (From + N) * U);
        From += N;
    }
}

}  // namespace

std::vector<uint8_t> EncodeRunLength(const uint8_t* In, size_t Size, int32_t Unit) {
    const size_t U = size_t(std::clamp(Unit, 1, 4));
    const size_t MaxLit = U > 1 ? 256 - RunLengthR + 1 : 257 - RunLengthR + 1;   // 63 units, 64 bytes
    // Repeat heads must start above the highest literal head. Multi-byte units have literal heads
    // up to 62 and a run of 2 gives 63; single bytes have heads up to 63 and a run of 3 gives 64.
    // Change this together with MaxLit and the 61 below.
    const size_t MinRun = U > 1 ? 2 : 3;
    const size_t Units = Size / U;
    std::vector<uint8_t> Out;
    size_t Lit = 0, I = 0;
    while (I < Units) {
        // The count stops at RunLengthR (194), whose head is 255, the largest a byte holds. A
        // longer run goes on in further packets: 200 equal bytes become runs of 194 and 6.
        size_t Run = 1;
        while (I + Run < Units && Run < size_t(RunLengthR) && std::memcmp(In + I * U, In + (I + Run) * U, U) == 0) ++Run;
        if (Run < MinRun) {
            ++I;
            continue;
        }
        // The waiting literals go out before the repeat packet, since the decoder rebuilds the
        // units in packet order.
        PutLiterals(Out, In, Lit, I, U, MaxLit);
        Out.push_back(uint8_t(Run + 61));
        Out.insert(Out.end(), In + I * U, In + (I + 1) * U);
        I += Run;
        Lit = I;
    }
    PutLiterals(Out, In, Lit, Units, U, MaxLit);
    // Ten bytes in units of 4 leave a rest of 2: head 0, the two bytes, then two zeros.
    if (const size_t Rest = Size % U) {
        Out.push_back(0);
        Out.insert(Out.end(), In + Units * U, In + Size);
        Out.insert(Out.end(), U - Rest, 0);
    }
    return Out;
}

// -- Image files ----------------------------------------------------------------------------------

std::vector<uint8_t> BuildImageFile(const TLMImage& Image, TImageCoding Coding, std::string* Why) {
    TLMImage Header = Image;
    Header.StrFlgs = 0;
    Header.RefCount = 0;
    const uint64_t Raw = uint64_t(std::max(Image.ImgMemSz, 0)) * uint64_t(ImageFaces(Image));
    // Missing Data is refused only when there are bytes to copy; an image of zero size is left to
    // the header check.
    std::string Refused = Image.Data || Raw == 0 ? CheckImageHeader(Header, Raw) : "the image has no pixels.";
    if (!Refused.empty()) {
        if (Why) *Why = Refused;
        return {};
    }
    std::vector<uint8_t> Coded;
    bool UseCode = Coding != TImageCoding::Raw && ImageFaces(Image) == 1;
    if (UseCode) {
        Coded = EncodeRunLength(Image.Data, size_t(Raw), RunLengthUnit(Image.PixelFormat));
        // At equal size the raw form is kept.
        if (Coding == TImageCoding::Smaller && Coded.size() >= Raw) UseCode = false;
    }
    // The flag has to be set before PutImageHeader, as it tells the reader how to take the bytes
    // that follow.
    if (UseCode) Header.StrFlgs = SF_RunLength;
    std::vector<uint8_t> File(ImageFileHeaderSize);
    PutImageHeader(Header, File.data());
    if (UseCode)
        File.insert(File.end(), Coded.begin(), Coded.end());
    else
        File.insert(File.end(), Image.Data, Image.Data + Raw);
    return File;
}

bool WriteImageFile(const std::string& Path, const TLMImage& Image, TImageCoding Coding, std::string* Why) {
    const std::vector<uint8_t> File = BuildImageFile(Image, Coding, Why);
    // An accepted image yields at least its header, so empty means refused, and Why is already
    // filled in.
    if (File.empty()) return false;
    if (PlatWriteFileAtomic(Path, File.data(), File.size())) return true;
    if (Why) *Why = "could not write " + Path + ".";
    return false;
}

// -- Generated pictures ---------------------------------------------------------------------------

namespace {

const uint8_t FaceTints[6][3] = {{255, 96, 96}, {96, 255, 96}, {96, 96, 255}, {255, 255, 96}, {96, 255, 255}, {255, 96, 255}};

void DrawLevel(TPicturePattern Pattern, uint8_t* Out, const TImageLevel& L, int32_t Level, int32_t Face) {
    // Cells are 8, 4, 2, then 1 pixel wide; the lower limit keeps the divisions below valid from
    // level 4 on.
    const int32_t Cell = std::max(1, 8 >> Level);
    const uint8_t* Tint = FaceTints[Face];
    for (int32_t Y = 0; Y < L.Height; ++Y)
        for (int32_t X = 0; X < L.Width; ++X) {
            uint8_t* P = Out + (int64_t(Y) * L.Width + X) * 4;
            if (Pattern == TPicturePattern::Checker) {
                const bool On = ((X / Cell) + (Y / Cell)) % 2 == 0;
                for (int C = 0; C < 3; ++C) P[C] = On ? Tint[C] : uint8_t(Tint[C] / 4);
                P[3] = On ? 255 : 128;
            } else {
                // The ramp reaches both 0 and 255: a width of 5 gives 0, 63, 127, 191, 255. A side
                // of one pixel takes 128, which avoids dividing by zero.
                P[0] = uint8_t(L.Width > 1 ? X * 255 / (L.Width - 1) : 128);
                P[1] = uint8_t(L.Height > 1 ? Y * 255 / (L.Height - 1) : 128);
                P[2] = uint8_t(std::min(255, Face * 40 + Level * 24));
                P[3] = uint8_t(255 - P[0] / 2);
            }
        }
}

}  // namespace

PLMImage MakePicture(TPicturePattern Pattern, int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format,
                     uint32_t Seed, std::string* Why) {
    // Noise is filled in directly as bytes of the target format, so it needs no converter.
    const uint32_t DrawFormat = Pattern == TPicturePattern::Noise ? Format : PF_RGBA8;
    PLMImage Image = CreateImageBlock(Width, Height, Flags, DrawFormat);
    if (!Image) {
        if (Why) *Why = "no image of " + std::to_string(Width) + " x " + std::to_string(Height) + " in that format.";
        return nullptr;
    }
    if (Pattern == TPicturePattern::Noise) {
        // The standard fixes this generator's sequence, so a seed gives the same bytes on every
        // platform.
        std::mt19937 Random(Seed);
        const size_t Bytes = size_t(Image->ImgMemSz) * size_t(ImageFaces(*Image));
        for (size_t I = 0; I < Bytes; ++I) Image->Data[I] = uint8_t(Random() >> 24);
        return Image;
    }
    for (int32_t F = 0; F < ImageFaces(*Image); ++F)
        for (int32_t L = 0; L < CountImageLevels(*Image); ++L) {
            const TImageLevel Level = GetImageLevel(*Image, L);
            // Faces lie ImgMemSz bytes apart, and a level's offset counts from the start of its
            // face.
            DrawLevel(Pattern, Image->Data + int64_t(F) * Image->ImgMemSz + Level.Offset, Level, L, F);
        }
    if (!ConvertImageFormat(Image, Format)) {
        if (Why) *Why = "the converters cannot make format " + PixelFormatName(Format) + " from RGBA8.";
        return nullptr;
    }
    return Image;
}

// Names match exactly, including case; an unknown one leaves Pattern as it was.
bool PicturePatternByName(std::string_view Name, TPicturePattern& Pattern) {
    if (Name == "checker") Pattern = TPicturePattern::Checker;
    else if (Name == "gradient") Pattern = TPicturePattern::Gradient;
    else if (Name == "noise") Pattern = TPicturePattern::Noise;
    else return false;
    return true;
}
