// The bars the game draws over the world and in its tables: the player's stamina (filled, what
// wounds leave of the maximum, what they took), focus and shield, and the frames around them.
//
// A bar is a row of parts side by side, each drawn as two gradient bands (top edge to half height,
// half height to bottom edge) in one of the colour sets below, with a soft inner shadow over the
// whole bar. Where the filled part of the stamina and shield bars ends inside a pixel, a one-pixel
// column blends the two colour sets by how much of that pixel is filled, so the bar moves smoothly.
// The parts are laid out free of GL (the tests read them); the Draw calls put them into the GUI's
// draw list in viewport pixels.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/LM_Vectors.h"

// Top edge, half height (upper band), half height (lower band), bottom edge.
struct TBarColours {
    TA4b Top, MidTop, MidBottom, Bottom;
    friend bool operator==(const TBarColours&, const TBarColours&) = default;
};

inline constexpr TBarColours StaminaFilled{{240, 230, 200, 240}, {120, 85, 15, 210}, {130, 80, 0, 200}, {210, 180, 30, 240}};
inline constexpr TBarColours StaminaUpToMax{{180, 160, 145, 200}, {70, 50, 10, 160}, {70, 40, 0, 128}, {100, 80, 50, 200}};
inline constexpr TBarColours StaminaLost{{220, 160, 130, 220}, {100, 25, 5, 210}, {90, 0, 0, 190}, {140, 60, 15, 220}};
inline constexpr TBarColours FocusFilled{{150, 180, 230, 240}, {20, 60, 160, 210}, {0, 30, 80, 200}, {40, 120, 255, 240}};
inline constexpr TBarColours FocusUpToMax{{135, 150, 170, 200}, {30, 40, 70, 160}, {5, 10, 70, 128}, {70, 100, 130, 200}};
inline constexpr TBarColours FocusBeyondMax{{200, 170, 220, 220}, {70, 20, 100, 210}, {40, 0, 70, 190}, {140, 40, 200, 220}};
inline constexpr TBarColours ShieldFilled{{255, 255, 255, 240}, {90, 90, 90, 210}, {70, 70, 70, 200}, {180, 180, 180, 240}};
inline constexpr TBarColours ShieldEmpty{{160, 160, 160, 200}, {30, 30, 30, 160}, {20, 20, 20, 128}, {80, 80, 80, 200}};

// Each corner colour of A blended towards B by T (0: A, 1: B), rounded.
TBarColours BlendBarColours(const TBarColours& A, const TBarColours& B, float T);

// One part of a bar: from L to R (pixels, R > L) in one colour set.
struct TBarPart {
    float L = 0, R = 0;
    TBarColours Colours;
};

// -- Layout (no GL) ----------------------------------------------------------------------------------
// A bar from X to X + Length. The values are shares of the bar (1: all of it); a current below 0
// counts as 0, and nothing is laid out beyond the bar's end, whatever the values. Parts of no width
// are left out.
// Stamina: filled to Current, the blended column, the wound-limited rest up to Maximum, the part lost
// to wounds after it.
std::vector<TBarPart> StaminaBarParts(float X, float Length, float Current, float Maximum);
// Focus: filled to Focus, its maximum's rest up to MaxFocus, then the part beyond the maximum.
std::vector<TBarPart> FocusBarParts(float X, float Length, float Focus, float MaxFocus);
// Shield: filled to Value, the blended column, empty after it.
std::vector<TBarPart> ShieldBarParts(float X, float Length, float Value);

// The height a bar of Height 0 takes: 4 GUI units less 4 pixels.
int32_t DefaultBarHeight();

// -- Drawing (the GUI's draw list, viewport pixels; rows Y + 2 to Y + Height) ---------------------------
// The GUI opacity is squared while a bar draws (the bars fade faster than the forms around them).
void DrawStaminaBar(int32_t X, int32_t Y, int32_t Length, int32_t Height, float Current, float Maximum);
void DrawFocusBar(int32_t X, int32_t Y, int32_t Length, float Focus, float MaxFocus);
void DrawShieldBar(int32_t X, int32_t Y, int32_t Length, int32_t Height, float Value);
// The etched double frame of the stamina and focus bars: the box X to X + Length, Y to Y + 4U - 2,
// outlined outside and inside in swapped skin colours with the skin's frame colour between.
void DrawBarFrame(int32_t X, int32_t Y, int32_t Length);
// The single etched frame of the shield bar, (X, Y - 1) to (X + Length, Y + Height + 3).
void DrawShieldBarFrame(int32_t X, int32_t Y, int32_t Length, int32_t Height);

// -- The stamina bar control ------------------------------------------------------------------------------
// A control class for the game's tables: the control's frame, and inside it a stamina bar whose
// current value is the control's value and whose maximum its first data cell (both floats).
inline constexpr uint16_t CC_StaminaBar = 0xAC4;
void RegisterStaminaBarClass();   // once; again after the class table was reset
