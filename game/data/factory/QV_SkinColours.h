// The colours of a character's looks: the skin tone picked on the tone pad, the hair colour picked
// from hue, lightness and greyness, and the 256 colours of the item palette that garment layers are
// dyed with. The character factory, the appearance pickers and the item material generator read
// them; all are plain functions of their inputs.
//
// Threads: any (the tables are constant once made, on first use).
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

// The tone pad's point (X, Y, each 0..1, Y = 0 at the top) as a linear colour: the 3 x 3 tone table
// interpolated over the quarter of the pad the point lies in, relative to the skin base colour
// (0.8, 0.651, 0.573 sRGB), times 0.6. X = 1 and Y = 1 reach the last column and row exactly.
TA3f SkinToneColour(float X, float Y);
// The hair's diffuse and specular colours (sRGB) for hue H, lightness L and greyness G (each 0..1):
// the hue blends the hair table's colours (H = 1 is the first one again), lightness lightens and
// greys it, greyness pulls it toward grey.
void HairColourFromParams(float H, float L, float G, TA3f& Diffuse, TA3f& Specular);
// The item palette's colour C (sRGB): 32 hue columns of 8 shades, column C / 8, row 7 - C % 8.
TA3f ItemPaletteColour(uint8_t C);
// C moved toward its luma by S (0 leaves it, 1 makes it grey).
TA3f TowardLuma(const TA3f& C, float S);
