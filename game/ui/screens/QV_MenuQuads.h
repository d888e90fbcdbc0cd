// The front end's own drawing: the splash logos, the menu words and the class portraits are
// textured quads drawn straight to GL through two small ARB programs (a vertex program that maps
// pixels to the screen, and a fragment program per look: the image as it is, its red channel as a
// brightness for the greyscale logos, a glyph's coverage for the title font, or the warm glow of
// the hovered menu word), not through the
// GUI's draw list. The quads are laid out here too, free of GL, so tests check the layout alone.
//
// Threads: the main thread, with the context current for drawing; the layout anywhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TTexture;
struct LMFont;

// One quad: texture coordinates (U0, V0) at the top-left corner and (U1, V1) at the bottom-right,
// pixels (L, T) to (R, B) with y down.
struct TMenuQuad {
    float U0 = 0, V0 = 0, U1 = 1, V1 = 1;
    float L = 0, T = 0, R = 0, B = 0;
};

// Plain: the image times the colour. RedAsGrey: the red channel (a greyscale picture) times the
// colour. Coverage: the alpha channel (the title font's glyphs) as white times the colour. Glow:
// the coverage lit warm at the glyph's soft edges and brightened.
enum class TMenuLook { Plain, RedAsGrey, Coverage, Glow };

// -- Layout (no GL) --
// The quads of Text in the title font's working copy, as the title text is drawn: X is the left
// end of the text, Y the bottom of the glyph cells; capitals only, a space advances.
void TitleTextQuads(const LMFont& Font, std::string_view Text, float X, float Y, std::vector<TMenuQuad>& Out);
// A whole image W x H pixels scaled by Scale, centred across a screen ScreenW wide, top at Top.
TMenuQuad CentredImageQuad(int32_t W, int32_t H, float Scale, int32_t ScreenW, int32_t Top);

// -- Drawing (main thread, context current) --
// Flushes the GUI's draw list first, so what the GUI drew before lies under these quads. Nothing
// without a texture, without ARB programs, or before the GUI has a size.
void DrawMenuQuads(const TTexture* Texture, const std::vector<TMenuQuad>& Quads, const TA4f& Colour, TMenuLook Look);
// Frees the programs (the context's end); the next draw compiles them again.
void FreeMenuPrograms();
