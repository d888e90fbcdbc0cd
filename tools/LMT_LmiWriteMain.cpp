// lmiwrite: turns a PNG, or a generated picture, into a stored image (.lmi).
//   lmiwrite [options] input.png output.lmi
//   lmiwrite [options] --generate=checker|gradient|noise output.lmi
// Options: --format=NAME (a registered pixel format; default the PNG's own, RGBA8 for generated
// pictures), --size=WxH (generated; default 64x64), --mips and --cube (generated), --seed=N
// (noise), --flags=HEX (texture parameter bits added to ImgFlgs), --raw or --rle (default: the
// run-length code when it is smaller).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "core/images/LMP_PixelFormats.h"
#include "tools/LMT_ImageTools.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PngFiles.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// An empty Generate means the picture comes from Input; an empty Format means none was asked for.
struct TOptions {
    std::string Input, Output, Generate, Format;
    int32_t Width = 64, Height = 64;
    uint32_t Flags = 0, Seed = 1;
    TImageCoding Coding = TImageCoding::Smaller;
};

int Usage() {
    std::cerr << "usage: lmiwrite [--format=NAME] [--raw|--rle] [--flags=HEX] input.png output.lmi\n"
                 "       lmiwrite --generate=checker|gradient|noise [--size=WxH] [--mips] [--cube] [--seed=N]\n"
                 "                [--format=NAME] [--raw|--rle] [--flags=HEX] output.lmi\n";
    return 2;
}

// Matches Arg against Key, which includes the "=", and hands back the rest. Out is untouched on a
// mismatch, so calls can be chained with ||. "--seed=" alone still matches and gives an empty
// string.
bool Value(std::string_view Arg, std::string_view Key, std::string& Out) {
    if (Arg.substr(0, Key.size()) != Key) return false;
    Out = std::string(Arg.substr(Key.size()));
    return true;
}

bool ParseArgs(int Argc, char** Argv, TOptions& O) {
    std::string V, Files[2];
    int NFiles = 0;
    for (int I = 1; I < Argc; ++I) {
        const std::string_view A = Argv[I];
        if (Value(A, "--format=", O.Format) || Value(A, "--generate=", O.Generate)) continue;
        if (Value(A, "--size=", V)) {
            // Both numbers must convert: 128x32 gives 128 and 32, while 128 alone ends in the
            // usage text.
            if (std::sscanf(V.c_str(), "%dx%d", &O.Width, &O.Height) != 2) return false;
        } else if (Value(A, "--seed=", V)) {
            O.Seed = uint32_t(std::strtoul(V.c_str(), nullptr, 10));
        } else if (Value(A, "--flags=", V)) {
            // The mip-chain and shape bits are masked out, so --mips and --cube remain the only
            // way to set them. Repeated --flags options add up: 10 and 20 together give 0x30.
            O.Flags |= uint32_t(std::strtoul(V.c_str(), nullptr, 16)) & ~(IF_MipChain | IF_ShapeMask);
        } else if (A == "--mips") {
            O.Flags |= IF_MipChain;
        } else if (A == "--cube") {
            O.Flags |= IF_CubeMap;
        } else if (A == "--raw") {
            O.Coding = TImageCoding::Raw;
        } else if (A == "--rle") {
            O.Coding = TImageCoding::RunLength;
        } else if (A.substr(0, 2) == "--" || NFiles == 2) {
            // Reached by an option that no branch above took, and by a third file name.
            return false;
        } else {
            Files[NFiles++] = std::string(A);
        }
    }
    // A generated picture takes just the output name, a PNG both names. Past this check NFiles is
    // 1 or 2, so the index below is in range and the last name is the output in either case.
    if (NFiles != (O.Generate.empty() ? 2 : 1)) return false;
    O.Output = Files[NFiles - 1];
    if (NFiles == 2) O.Input = Files[0];
    return true;
}

// Returns null after printing the reason itself, so main adds no message. Format 0 stands for the
// default of whichever branch runs.
PLMImage MakeImage(const TOptions& O, uint32_t Format) {
    std::string Why;
    if (!O.Generate.empty()) {
        TPicturePattern Pattern;
        if (!PicturePatternByName(O.Generate, Pattern)) {
            std::cerr << "lmiwrite: unknown picture \"" << O.Generate << "\"\n";
            return nullptr;
        }
        PLMImage Image = MakePicture(Pattern, O.Width, O.Height, O.Flags, Format ? Format : PF_RGBA8, O.Seed, &Why);
        if (!Image) std::cerr << "lmiwrite: " << Why << '\n';
        return Image;
    }
    // In the PNG branch the flags are only added to a finished image, so a mip or cube bit would
    // describe levels or faces that were not drawn.
    if (O.Flags & (IF_MipChain | IF_ShapeMask)) {
        std::cerr << "lmiwrite: --mips and --cube are for generated pictures\n";
        return nullptr;
    }
    PLMImage Image = ReadPngImage(O.Input, Why);
    if (!Image) {
        std::cerr << "lmiwrite: " << Why << '\n';
        return nullptr;
    }
    Image->ImgFlgs |= O.Flags;
    if (Format && !ConvertImageFormat(Image, Format)) {
        std::cerr << "lmiwrite: cannot convert " << PixelFormatName(Image->PixelFormat) << " to " << O.Format << '\n';
        return nullptr;
    }
    return Image;
}

}  // namespace

int main(int Argc, char** Argv) {
    TOptions O;
    if (!ParseArgs(Argc, Argv, O)) return Usage();
    TSinkToStream Sink(std::cerr);
    InitialiseImageUnits();
    uint32_t Format = 0;
    // The lookup's 0 means an unknown name, while Format's initial 0 means no conversion; testing
    // for an empty name first keeps the two apart. The lookup comes after the image units are
    // initialised.
    if (!O.Format.empty() && (Format = PixelFormatByName(O.Format)) == 0) {
        std::cerr << "lmiwrite: unknown pixel format \"" << O.Format << "\"\n";
        return 2;
    }
    PLMImage Image = MakeImage(O, Format);
    if (!Image) return 1;
    std::string Why;
    const bool Ok = WriteImageFile(O.Output, *Image, O.Coding, &Why);
    if (!Ok) {
        std::cerr << "lmiwrite: " << Why << '\n';
        return 1;
    }
    return 0;
}
