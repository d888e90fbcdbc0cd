// Shared parts of the image tools.
#include "tools/LMT_ImageTools.h"

#include <cstdio>

#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/base/LM_MessageText.h"
#include "tools/LMT_ToolSupport.h"

void InitialiseImageUnits() {
    InitialiseImages();
    InitialisePixelFormats();
    InitialiseBlockPixelFormats();
    InitialiseBGRPixelFormats();
}

bool ReadImageFile(const std::string& Path, PLMImage& Image) {
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Path, Bytes)) {
        ReportMessage(MK_Error, "Image file", Path + ": cannot be read.");
        return false;
    }
    // A view: the reader copies what it keeps, and the vector frees the bytes.
    TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
    return ImageFromMemBlock(Image, Block, Path);
}

std::string DescribeFormat(uint32_t Format) {
    const std::string Name = PixelFormatName(Format);
    return DollarHex(Format, 8) + (Name.empty() ? std::string(" (not registered)") : std::string(" ") += Name);
}

std::string DescribeImageFlags(uint32_t Flags) {
    std::string Text;
    auto Add = [&Text](const char* Word) { Text += (Text.empty() ? "" : ", ") + std::string(Word); };
    if (Flags & IF_MipChain) Add("mip chain");
    if ((Flags & IF_ShapeMask) == IF_CubeMap) Add("cube map");
    return Text;
}

namespace {

// Channels of a format a PNG holds as it is; 0 for others.
int32_t PngChannels(uint32_t Format) {
    if ((Format & PF_OrderMask) != PF_OrderStandard) return 0;
    switch (Format & PF_FamilyMask) {
    case PF_LUM8 & PF_FamilyMask: return 1;
    case PF_ALPHA8 & PF_FamilyMask: return 1;   // shown as grey: the alpha values
    case PF_LUMA8 & PF_FamilyMask: return 2;
    case PF_RGB8 & PF_FamilyMask: return 3;
    case PF_RGBA8 & PF_FamilyMask: return 4;
    default: return 0;
    }
}

}  // namespace

int32_t ConvertForPng(PLMImage& Image) {
    for (int Step = 0; Step < 4; ++Step) {
        if (const int32_t Channels = PngChannels(Image->PixelFormat)) return Channels;
        if (FindPixelFormat(Image->PixelFormat) < 0 || !ConvertImageFormat(Image, 0)) return 0;
    }
    return 0;
}
