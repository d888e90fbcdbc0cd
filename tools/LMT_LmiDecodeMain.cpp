// lmidecode: decodes a stored image (.lmi), every mip level of every face, into PNG files:
// prefix.png for a single picture, prefix_m<level>.png with a mip chain, prefix_f<face>_m<level>.png
// for a cube map. Formats without a PNG layout go through the engine's converters (block-
// compressed ones through their software decoders); exit 1 when there is none.
//   lmidecode file.lmi prefix
#include <iostream>
#include <string>

#include "core/images/LMP_PixelFormats.h"
#include "tools/LMT_ImageTools.h"
#include "tools/LMT_PngFiles.h"
#include "tools/LMT_ToolSupport.h"

namespace {

std::string OutputName(const std::string& Prefix, const TLMImage& Image, int32_t Face, int32_t Level) {
    std::string Name = Prefix;
    if (ImageFaces(Image) > 1) Name += "_f" + std::to_string(Face);
    if (ImageFaces(Image) > 1 || CountImageLevels(Image) > 1) Name += "_m" + std::to_string(Level);
    return Name + ".png";
}

bool WriteLevels(const TLMImage& Image, int32_t Channels, const std::string& Prefix) {
    for (int32_t F = 0; F < ImageFaces(Image); ++F)
        for (int32_t L = 0; L < CountImageLevels(Image); ++L) {
            const TImageLevel Level = GetImageLevel(Image, L);
            const std::string Name = OutputName(Prefix, Image, F, L);
            std::string Why;
            if (!WritePng(Name, Image.Data + int64_t(F) * Image.ImgMemSz + Level.Offset, Level.Width, Level.Height,
                          Channels, Why)) {
                std::cerr << "lmidecode: " << Why << '\n';
                return false;
            }
            std::cout << Name << '\n';
        }
    return true;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc != 3) {
        std::cerr << "usage: lmidecode file.lmi prefix\n";
        return 2;
    }
    TSinkToStream Sink(std::cerr);
    InitialiseImageUnits();
    PLMImage Image = nullptr;
    if (!ReadImageFile(Argv[1], Image)) return 1;
    const uint32_t Format = Image->PixelFormat;
    const int32_t Channels = ConvertForPng(Image);
    bool Ok = Channels > 0;
    if (!Ok)
        std::cerr << "lmidecode: " << Argv[1] << ": unsupported format " << DescribeFormat(Format) << '\n';
    else
        Ok = WriteLevels(*Image, Channels, Argv[2]);
    return Ok ? 0 : 1;
}
