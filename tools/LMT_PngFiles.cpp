// PNG reading and writing through libpng's simplified interface.
#include "tools/LMT_PngFiles.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "core/images/LMP_PixelFormats.h"

namespace {

// The engine format and PNG layout for a file's channels.
struct TPngLayout {
    uint32_t PngFormat;
    uint32_t ImageFormat;
};

// Keeps only the colour and alpha flags. Palette and 16-bit files thus get a plain 8-bit layout,
// and libpng converts them while reading.
TPngLayout LayoutOf(uint32_t FileFormat) {
    const bool Colour = FileFormat & PNG_FORMAT_FLAG_COLOR;
    const bool Alpha = FileFormat & PNG_FORMAT_FLAG_ALPHA;
    if (Colour) return Alpha ? TPngLayout{PNG_FORMAT_RGBA, PF_RGBA8} : TPngLayout{PNG_FORMAT_RGB, PF_RGB8};
    return Alpha ? TPngLayout{PNG_FORMAT_GA, PF_LUMA8} : TPngLayout{PNG_FORMAT_GRAY, PF_LUM8};
}

}  // namespace

PLMImage ReadPngImage(const std::string& Path, std::string& Why) {
    png_image Png;
    std::memset(&Png, 0, sizeof Png);
    Png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Png, Path.c_str())) {
        Why = Path + ": " + Png.message;
        return nullptr;
    }
    const TPngLayout Layout = LayoutOf(Png.format);
    // Set before the stride is computed and the read is finished, as both go by this format.
    Png.format = Layout.PngFormat;
    PLMImage Image = CreateImageBlock(int32_t(Png.width), int32_t(Png.height), 0, Layout.ImageFormat);
    if (!Image) {
        // Leaving before png_image_finish_read means libpng's read state must be released here.
        png_image_free(&Png);
        Why = Path + ": " + std::to_string(Png.width) + " x " + std::to_string(Png.height) + " is too large.";
        return nullptr;
    }
    // A negative row stride makes libpng fill the last memory row first: the flip.
    const png_int_32 Stride = -png_int_32(PNG_IMAGE_ROW_STRIDE(Png));
    // No background colour is needed because LayoutOf keeps alpha whenever the file has it, and no
    // colour map because the layouts hold direct samples.
    if (!png_image_finish_read(&Png, nullptr, Image->Data, Stride, nullptr)) {
        Why = Path + ": " + Png.message;
        return nullptr;
    }
    return Image;
}

bool WritePng(const std::string& Path, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Channels,
              std::string& Why) {
    static const uint32_t Formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
    // Also guards the lookup in Formats, where Channels - 1 is the index.
    if (Channels < 1 || Channels > 4 || Width < 1 || Height < 1) {
        Why = Path + ": nothing to write.";
        return false;
    }
    png_image Png;
    std::memset(&Png, 0, sizeof Png);
    Png.version = PNG_IMAGE_VERSION;
    Png.width = png_uint_32(Width);
    Png.height = png_uint_32(Height);
    Png.format = Formats[Channels - 1];
    // Rows are taken as tightly packed: 4 pixels of 3 channels give -12. The minus sign puts the
    // last memory row at the top of the picture, mirroring the flip in ReadPngImage.
    const png_int_32 Stride = -png_int_32(Width * Channels);
    if (!png_image_write_to_file(&Png, Path.c_str(), 0, Pixels, Stride, nullptr)) {
        Why = Path + ": " + Png.message;
        return false;
    }
    return true;
}
