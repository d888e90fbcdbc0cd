// PNG files for the image tools (libpng; the engine itself never reads PNG). PNG rows run top to
// bottom, image rows bottom to top (row 0 is what GL samples at v = 0), so both directions flip.
#pragma once

#include <cstdint>
#include <string>

#include "core/images/LM_Images.h"

// Reads a PNG into a new one-allocation image: grey -> LUM8, grey with alpha -> LUMA8, colour ->
// RGB8, colour with alpha (or a transparency chunk) -> RGBA8; palettes are expanded, 16-bit
// channels cut to 8 bits. nullptr and Why on failure.
PLMImage ReadPngImage(const std::string& Path, std::string& Why);

// Writes Width x Height pixels of Channels bytes (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA) stored
// bottom row first. False and Why on failure.
bool WritePng(const std::string& Path, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Channels,
              std::string& Why);
