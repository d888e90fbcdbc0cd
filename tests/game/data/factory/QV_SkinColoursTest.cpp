// The colours of a character's looks: the tone pad's corners and middle against the tone table,
// the hair hue wrapping, and the item palette's grey column at its lightest and darkest shades.
#include "game/data/factory/QV_SkinColours.h"

#include <gtest/gtest.h>

namespace {

TA3f Linear(TA3f HSV) {
    TA3f C{};
    HSVToRGB(HSV, C);
    SRGBToLinearCol3f(C);
    return C;
}

void ExpectNear3(const TA3f& A, const TA3f& B, float Tol, const char* What) {
    for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(A[I], B[I], Tol) << What << " channel " << I;
}

}  // namespace

// The pad's middle is exactly the table's middle entry, its corners the corner entries, each
// relative to the skin base colour and times 0.6.
TEST(SkinColours, TheTonePadReachesTheTablesEntries) {
    TA3f Base{0.8f, 0.651f, 0.573f};
    SRGBToLinearCol3f(Base);
    const struct {
        float X, Y;
        TA3f HSV;
    } Cases[] = {{0.5f, 0.5f, {0.062f, 0.33f, 0.35f}}, {0, 0, {0.08f, 0.42f, 0.35f}}, {1, 1, {0.055f, 0.42f, 0.35f}},
                 {1, 0, {0.065f, 0.26f, 0.42f}}, {0, 1, {0.065f, 0.35f, 0.21f}}};
    for (const auto& K : Cases) {
        const TA3f T = Linear(K.HSV);
        const TA3f Want{0.6f * T[0] / Base[0], 0.6f * T[1] / Base[1], 0.6f * T[2] / Base[2]};
        ExpectNear3(SkinToneColour(K.X, K.Y), Want, 1e-5f, "tone");
    }
    // Between two columns the colour lies between them.
    const TA3f A = SkinToneColour(0, 0), B = SkinToneColour(0.5f, 0), M = SkinToneColour(0.25f, 0);
    for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(M[I], 0.5f * (A[I] + B[I]), 1e-5f);
}

// Hue 1 is the table's fourth colour, which repeats the first: the same hair as hue 0. Greyness
// pulls the colour toward grey, lightness lightens it.
TEST(SkinColours, HairHueWrapsAndGreynessGreys) {
    for (float L : {0.0f, 0.5f, 1.0f})
        for (float G : {0.0f, 0.6f}) {
            TA3f D0{}, S0{}, D1{}, S1{};
            HairColourFromParams(0, L, G, D0, S0);
            HairColourFromParams(1, L, G, D1, S1);
            ExpectNear3(D0, D1, 1e-5f, "diffuse");
            ExpectNear3(S0, S1, 1e-5f, "specular");
        }
    TA3f Warm{}, Grey{}, Dark{}, Light{}, S{};
    HairColourFromParams(0.2f, 0.5f, 0, Warm, S);
    HairColourFromParams(0.2f, 0.5f, 1, Grey, S);
    EXPECT_GT(Warm[0] - Warm[2], Grey[0] - Grey[2]) << "greyness takes the warmth out";
    HairColourFromParams(0.2f, 0, 0, Dark, S);
    HairColourFromParams(0.2f, 1, 0, Light, S);
    EXPECT_GT(LumaCol3f(Light), LumaCol3f(Dark) + 0.1f);
}

// Colour 0 is the grey column's lightest shade (row 7: V = 7 x 0.9 x 0.13 + 0.15), colour 7 its
// darkest (row 0: V = 0.15); both without saturation. Colour 39 (column 4, pure red, row 0) is red.
TEST(SkinColours, ThePalettesGreyColumnAndARedShade) {
    const float Top = 7 * 0.9f * 0.13f + 0.15f;
    ExpectNear3(ItemPaletteColour(0), {Top, Top, Top}, 1e-5f, "colour 0");
    ExpectNear3(ItemPaletteColour(7), {0.15f, 0.15f, 0.15f}, 1e-5f, "colour 7");
    const TA3f Red = ItemPaletteColour(39);
    EXPECT_NEAR(Red[0], 0.25f, 1e-5f);
    EXPECT_LT(Red[1], Red[0]);
    EXPECT_NEAR(Red[1], Red[2], 1e-5f);
}
