// What the image tools (lmiwrite, lmiinfo, lmidecode) share: starting the image and pixel-format
// units the way the game does, reading a stored image through the engine's reader, naming formats
// and flags, and bringing an image into a layout a PNG can hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/images/LM_Images.h"

// InitialiseImages, then the pixel-format rows in the game's order (8-bit and float, block-
// compressed, byte-reversed).
void InitialiseImageUnits();

// The file's bytes through the engine's reader (messages go to the installed sink, so a tool shows
// the reader's own words). False when the file cannot be read or the reader refuses it.
bool ReadImageFile(const std::string& Path, PLMImage& Image);

// "$0100C600 RGB8" or "$12345678 (not registered)".
std::string DescribeFormat(uint32_t Format);
// The named ImgFlgs bits in words: "mip chain, cube map", or "" when none is set.
std::string DescribeImageFlags(uint32_t Flags);

// Converts Image (through standard formats, as often as needed) into grey, grey with alpha, RGB
// or RGBA bytes in standard order and returns the channel count; 0 when no registered converter
// leads there (the tools call that "unsupported format").
int32_t ConvertForPng(PLMImage& Image);
