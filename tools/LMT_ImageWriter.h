// Writes stored images (".lmi"): the 32-byte header, then the pixels raw or run-length coded with
// the code the engine's reader decodes. Output is deterministic, so the same image always gives
// the same bytes (seed corpora and golden files rely on it). Also makes generated pictures for
// tools, tests and seeds. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/images/LM_Images.h"

// -- Run-length code ------------------------------------------------------------------------------

// The code for Size bytes in units of Unit bytes (1 to 4). Greedy, one pass: a run of at least
// two equal units (three equal bytes) becomes a repeat packet of at most RunLengthR units; other
// units gather in literal packets of at most 63 units (64 bytes). A last partial unit goes in a
// literal packet of one unit padded with zero bytes, which the decoder cuts at the image's size.
std::vector<uint8_t> EncodeRunLength(const uint8_t* In, size_t Size, int32_t Unit);

// -- Image files ----------------------------------------------------------------------------------

enum class TImageCoding {
    Raw,         // pixels as they are
    RunLength,   // coded (cube maps are always stored raw)
    Smaller,     // coded when that is smaller than raw
};

// Header and pixels of Image (ImgMemSz bytes per face from Data). Only what the engine's reader
// accepts is written: an image CheckImageHeader refuses gives an empty result and Why says why.
std::vector<uint8_t> BuildImageFile(const TLMImage& Image, TImageCoding Coding, std::string* Why = nullptr);
// BuildImageFile, then written atomically to Path.
bool WriteImageFile(const std::string& Path, const TLMImage& Image, TImageCoding Coding, std::string* Why = nullptr);

// -- Generated pictures ---------------------------------------------------------------------------

enum class TPicturePattern {
    Checker,    // 8-pixel cells at the first level, halving with each level; a tint per face
    Gradient,   // red across, green up, blue by face and level
    Noise,      // random bytes of the format itself (any format)
};

// A picture in Format with Flags (IF_MipChain, IF_CubeMap), every level drawn at its own size.
// Checker and gradient are drawn in RGBA8 and converted, so they need a format the converters
// reach from RGBA8; nullptr (and Why) otherwise, or for a size CreateImageBlock refuses.
PLMImage MakePicture(TPicturePattern Pattern, int32_t Width, int32_t Height, uint32_t Flags, uint32_t Format,
                     uint32_t Seed, std::string* Why = nullptr);
// "checker", "gradient", "noise"; false for another name.
bool PicturePatternByName(std::string_view Name, TPicturePattern& Pattern);
