// lmiinfo: prints the header fields of stored images (.lmi), then checks each with the engine's
// reader. Exit status 1 when any file cannot be read or the reader refuses it.
//   lmiinfo file.lmi...
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/LMT_ImageTools.h"
#include "core/base/LM_MessageText.h"
#include "tools/LMT_ToolSupport.h"

namespace {

std::string Hex(uint32_t V, int Digits) { return DollarHex(V, Digits); }

// Builds the value lowest byte first, so the bytes 01 02 00 00 give $00000201 on any host and P
// needs no alignment. Each byte is widened before its shift, which keeps a top byte of 128 or more
// out of the sign bit of an int.
uint32_t GetU32(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

bool PrintInfo(const std::string& Path) {
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Path, Bytes)) {
        std::cerr << "lmiinfo: " << Path << ": cannot be read\n";
        return false;
    }
    TLMImage H;
    std::cout << Path << '\n';
    // The raw reads at offsets 24 to 27 rely on the header having been accepted. A refused header
    // only skips the printout: the reader below still runs and decides the result.
    if (GetImageHeader(Bytes.data(), Bytes.size(), H)) {
        const uint16_t StrFlgs = uint16_t(Bytes[26] | Bytes[27] << 8);
        const std::string Flags = DescribeImageFlags(H.ImgFlgs);
        std::cout << "  tag        " << Hex(GetU32(Bytes.data()), 8) << '\n'
                  << "  size       " << H.Size[0] << " x " << H.Size[1] << " x " << H.Size[2] << '\n'
                  << "  format     " << DescribeFormat(H.PixelFormat) << '\n'
                  << "  flags      " << Hex(H.ImgFlgs, 8) << (Flags.empty() ? "" : " (" + Flags + ")") << '\n'
                  << "  ref count  " << int16_t(Bytes[24] | Bytes[25] << 8) << '\n'
                  << "  storage    " << Hex(StrFlgs, 4) << (H.StrFlgs ? " (run-length coded)" : "") << '\n'
                  << "  memory     " << H.ImgMemSz << " bytes per face\n"
                  << "  levels     " << CountImageLevels(H) << ", faces " << ImageFaces(H) << '\n'
                  << "  data       " << Bytes.size() - ImageFileHeaderSize << " bytes after the header\n";
    }
    // The block is made on the vector's own memory, so Bytes must stay alive and unresized until
    // the reader is done.
    TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
    PLMImage Image = nullptr;
    const bool Ok = ImageFromMemBlock(Image, Block, Path);
    return Ok;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc < 2) {
        std::cerr << "usage: lmiinfo file.lmi...\n";
        return 2;
    }
    TSinkToStream Sink(std::cerr);
    InitialiseImageUnits();
    bool Ok = true;
    // &= does not short-circuit, so the files after a failing one are still printed, while one
    // failure is enough for exit status 1.
    for (int I = 1; I < Argc; ++I) Ok &= PrintInfo(Argv[I]);
    return Ok ? 0 : 1;
}
