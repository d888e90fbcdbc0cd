// The four GUI fonts' cell metrics, shared by the text unit, which draws with them, and the font
// baking tool, which renders the images to fit them. The images are 16 x 16 grids of cells, 8 x 16
// for the smallest font and 16 x 32 for the others. No state: a constant table.
#pragma once

#include <cstdint>

struct TFontMetrics {
    const char* Resource;   // the embedded image's resource name ("Lumarch06R_lmi")
    int32_t X, Y;           // glyph quad
    int32_t Cap;            // capital height
    int32_t Kerning;        // base advance, to which each character's baked difference is added
    int32_t Leading;        // line pitch
    int32_t TexW, TexH;     // image size
};

inline constexpr TFontMetrics GUIFontMetrics[4] = {
    {"Lumarch06R_lmi", 8, 13, 10, 6, 12, 128, 256},
    {"Lumarch08R_lmi", 11, 16, 13, 8, 16, 256, 512},
    {"Lumarch10R_lmi", 15, 20, 17, 10, 20, 256, 512},
    {"Lumarch12R_lmi", 16, 24, 21, 12, 24, 256, 512},
};
