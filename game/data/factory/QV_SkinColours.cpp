// The tone table, the hair table and the item palette, and the formulas over them.
#include "game/data/factory/QV_SkinColours.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

TA3f LinearOf(TA3f C) {
    SRGBToLinearCol3f(C);
    return C;
}
TA3f SRGBOf(const TA3f& C) {
    TA3f R{};
    LinearToSRGBCol3fTo(R, C);
    return R;
}
TA3f RGBOfHSV(const TA3f& HSV) {
    TA3f R{};
    HSVToRGB(HSV, R);
    return R;
}
TA3f Lerp3(const TA3f& A, const TA3f& B, float T) { return {A[0] + (B[0] - A[0]) * T, A[1] + (B[1] - A[1]) * T, A[2] + (B[2] - A[2]) * T}; }

// The tone table as linear colours, rows top to bottom, columns left to right.
struct TToneTable {
    std::array<std::array<TA3f, 3>, 3> T{};
    TA3f Base{};
    TToneTable() {
        const float HSV[3][3][3] = {{{0.08f, 0.42f, 0.35f}, {0.085f, 0.35f, 0.40f}, {0.065f, 0.26f, 0.42f}},
                                    {{0.08f, 0.35f, 0.28f}, {0.062f, 0.33f, 0.35f}, {0.055f, 0.35f, 0.40f}},
                                    {{0.065f, 0.35f, 0.21f}, {0.055f, 0.38f, 0.28f}, {0.055f, 0.42f, 0.35f}}};
        // Converted to linear once here, so SkinToneColour blends linear values and no lookup
        // repeats the conversion.
        for (size_t R = 0; R < 3; ++R)
            for (size_t C = 0; C < 3; ++C) T[R][C] = LinearOf(RGBOfHSV({HSV[R][C][0], HSV[R][C][1], HSV[R][C][2]}));
        Base = LinearOf({0.8f, 0.651f, 0.573f});
    }
};
const TToneTable& Tones() {
    // A function-local static is built on the first call, and C++ makes other threads wait until
    // it is complete.
    static const TToneTable T;
    return T;
}

// The hair table (sRGB bytes); the last repeats the first so that the hue wraps.
constexpr std::array<std::array<uint8_t, 3>, 4> HairTable{{{164, 98, 48}, {170, 130, 82}, {190, 93, 68}, {164, 98, 48}}};

// The palette's hue columns: H, S, the value of the darkest shade, the step between shades.
constexpr std::array<std::array<float, 4>, 32> Palette{{
    {0, 0, 0.1f, 0.9f}, {0.0314f, 0.2745f, 0.2f, 0.8f}, {0.9804f, 0.8235f, 0.2f, 0.8f}, {0.9961f, 0.6784f, 0.2f, 0.8f},
    {0, 1.0f, 0.2f, 0.8f}, {0.0353f, 0.6784f, 0.2f, 0.8f}, {0.0584f, 0.4725f, 0.2f, 0.8f}, {0.0706f, 0.6314f, 0.2f, 0.8f},
    {0.0824f, 1.0f, 0.2f, 0.8f}, {0.098f, 0.6667f, 0.2f, 0.8f}, {0.1059f, 0.8157f, 0.2f, 0.8f}, {0.1137f, 0.3882f, 0.2f, 0.8f},
    {0.129f, 1.0f, 0.2f, 0.8f}, {0.1373f, 0.5059f, 0.2f, 0.8f}, {0.149f, 1.0f, 0.2f, 0.8f}, {0.1725f, 0.7451f, 0.2f, 0.8f},
    {0.2275f, 0.4588f, 0.2f, 0.8f}, {0.2714f, 0.5676f, 0.2f, 0.6f}, {0.3765f, 0.6235f, 0.2f, 0.6f}, {0.4118f, 0.8f, 0.2f, 0.5f},
    {0.4706f, 0.7f, 0.2f, 0.6f}, {0.5237f, 0.7f, 0.2f, 0.6f}, {0.5725f, 1.0f, 0.2f, 0.8f}, {0.5804f, 0.7843f, 0.2f, 0.8f},
    {0.6f, 0.5098f, 0.2f, 0.8f}, {0.6235f, 0.9f, 0.2f, 0.8f}, {0.6418f, 0.8667f, 0.2f, 0.8f}, {0.6902f, 0.4745f, 0.2f, 0.8f},
    {0.7412f, 0.8f, 0.2f, 0.6f}, {0.8039f, 0.4863f, 0.2f, 0.6f}, {0.8588f, 0.3373f, 0.2f, 0.8f}, {0.9373f, 0.7059f, 0.2f, 0.6f},
}};

}  // namespace

TA3f TowardLuma(const TA3f& C, float S) {
    const float L = LumaCol3f(C);
    return {C[0] + (L - C[0]) * S, C[1] + (L - C[1]) * S, C[2] + (L - C[2]) * S};
}

TA3f SkinToneColour(float X, float Y) {
    const TToneTable& T = Tones();
    float U = 2 * X, V = 2 * Y;
    size_t C = 0, R = 0;
    // The tests are strict, so X = 0.5 stays in the left cell with U = 1, and C + 1 never passes
    // column 2. X = 0.75 gives U = 1.5, which becomes column 1 with U = 0.5.
    if (U > 1) C = 1, U -= 1;
    if (V > 1) R = 1, V -= 1;
    const TA3f Top = Lerp3(T.T[R][C], T.T[R][C + 1], U);
    const TA3f Bottom = Lerp3(T.T[R + 1][C], T.T[R + 1][C + 1], U);
    const TA3f M = Lerp3(Top, Bottom, V);
    // Dividing channel by channel makes a tone equal to the base come out as 0.6 in all three.
    return {0.6f * M[0] / T.Base[0], 0.6f * M[1] / T.Base[1], 0.6f * M[2] / T.Base[2]};
}

void HairColourFromParams(float H, float L, float G, TA3f& Diffuse, TA3f& Specular) {
    const float Third = 3 * H;
    const int32_t I = std::clamp(int32_t(Third), 0, 2);
    const float F = Third - float(I);
    auto Linear = [](size_t K) {
        return LinearOf({HairTable[K][0] / 255.0f, HairTable[K][1] / 255.0f, HairTable[K][2] / 255.0f});
    };
    TA3f C = Lerp3(Linear(size_t(I)), Linear(size_t(I) + 1), F);
    const float Lp = L + 0.05f;
    C = TowardLuma(C, 0.25f * Lp * Lp);
    TA3f Dark = {C[0] * 0.45f * (Lp + 0.05f), C[1] * 0.45f * (Lp + 0.05f), C[2] * 0.45f * (Lp + 0.05f)};
    const float Grey = 0.225f * Lp;
    // Even G = 0 goes a fifth of the way to grey; at G = 1 no hue is left.
    Dark = Lerp3(Dark, {Grey, Grey, Grey}, 0.8f * G + 0.2f);
    const float Lift = 0.5f * Lp + 0.2f;
    Diffuse = SRGBOf({Dark[0] * Lift, Dark[1] * Lift, Dark[2] * Lift});
    TA3f HSV{};
    // The specular starts from Dark without the Lift factor, which belongs to the diffuse alone.
    RGBToHSV(SRGBOf(Dark), HSV);
    HSV[2] += 0.75f * (1 - 0.8f * G * (1 - Lp));
    HSV[1] *= 0.75f - 0.5f * Lp * Lp;
    Specular = RGBOfHSV(HSV);
}

TA3f ItemPaletteColour(uint8_t C) {
    // C is a byte, so C / 8 stays within the 32 columns. A higher C % 8 means a lower row and a
    // darker colour: in column 1, C = 8 is row 7 with V = 0.978 and C = 15 is row 0 with V = 0.25.
    const std::array<float, 4>& Col = Palette[size_t(C / 8)];
    const float Row = float(7 - C % 8);
    const float V = Row * Col[3] * 0.13f + Col[2] + 0.05f;
    const float K = 0.09f * Row;
    float Sat = (1 - K * K) * Col[1] * 0.6f;
    // The factor is 1 at V = 0.6, so saturation starts to fall there without a step; at V = 0.25
    // it is 0.4225.
    if (V < 0.6f) Sat = (V + 0.4f) * (V + 0.4f) * Sat;
    return RGBOfHSV({Col[0], Sat, V});
}
