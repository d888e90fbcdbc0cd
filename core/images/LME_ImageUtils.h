// Small operations on images used by the icon atlas, the GUI and the terrain: bytes per pixel,
// pasting an image into a larger one, cutting a region out, giving an image a new canvas, and
// normalising a 1-D filter. They work on the first level of uncompressed images whose pixel is a
// whole number of bytes; packed and block-compressed images are refused.
// Paste and copy clip to both images: pixels that would fall outside either image are skipped, so
// no call ever reads or writes outside an image's pixels.
// Threads: no state; an image belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"

// -- Pixels ---------------------------------------------------------------------------------------

// (colour bits + alpha bits + 7) div 8.
inline int32_t PixelBytes(uint32_t Format) { return PixelFormatBytes(Format); }

// -- Copying regions ------------------------------------------------------------------------------

// Source's pixels into Target with Source's pixel (0, 0) at Target's (X, Y); only the overlap is
// written. False, with nothing written, when the two pixel sizes differ or either image is
// refused (packed, block-compressed, run-length coded, or fewer pixel bytes than its size).
bool PasteImage(const TLMImage& Source, TLMImage& Target, int32_t X, int32_t Y);
// Target filled with Source's region whose top-left pixel is (X, Y) and whose size is Target's;
// Target pixels whose source would lie outside Source are left as they are. False as PasteImage.
bool CopySubImage(const TLMImage& Source, TLMImage& Target, int32_t X, int32_t Y);

// -- Canvas ---------------------------------------------------------------------------------------

// Image gets a Width x Height canvas: old pixel (0, 0) lands at new pixel (X, Y); old pixels
// outside the new canvas are dropped. New pixels are Fill (nullptr: zero). A pixel of 4 bytes or a
// multiple of 4 takes the 32-bit value repeated (little-endian); a smaller pixel takes its low
// bytes. The image keeps its record, gets a separate pixel buffer and loses its mip chain.
// False, with the image unchanged, for a size outside 1..MaxImageEdge, a refused image (as
// PasteImage), a cube map, or a borrowed image (its record belongs to someone else).
bool ResizeImageCanvas(PLMImage& Image, int32_t Width, int32_t Height, int32_t X, int32_t Y,
                       const uint32_t* Fill);

// -- Filters --------------------------------------------------------------------------------------

// Divides the Samples + 1 weights by their sum (a zero sum leaves them as they are).
void NormaliseFilter1D(TFilter1D& Filter);
