// Feeds bytes to the stored-image reader as a file held in memory. An image the reader accepts
// must hold every pixel its header promises; each byte is read, then the image is converted to
// its standard format and copied, so a header that lies about its size shows up as an overread.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "fuzz/LM_FuzzStart.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return StartFuzzer({InitialiseImages, InitialisePixelFormats, InitialiseBlockPixelFormats, InitialiseBGRPixelFormats});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 24) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Size));
    PLMImage Image = nullptr;
    if (!ImageFromMemBlock(Image, Block, "fuzz.lmi")) return 0;
    if (Image->ImgMemSz != CalcImageMemSize(*Image)) std::abort();
    uint32_t Sum = 0;
    for (int64_t I = 0; I < int64_t(Image->ImgMemSz) * ImageFaces(*Image); ++I) Sum += Image->Data[I];
    PLMImage Copy = nullptr;
    CopyImage(*Image, Copy, false);
    ConvertImageFormat(Image, 0);
    return int(Sum & 0);
}
