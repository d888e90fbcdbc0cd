// The game camera the player's tests look through: behind the player at the origin, as the
// player controls' camera stands at the start of a fight.
#pragma once

#include <cmath>

#include "characters/input/QV_PlayerFeed.h"

// A camera 700 behind and 600 above the origin, looking at a point 300 ahead of it on the floor.
inline TPlayerCamera BehindCamera() {
    TPlayerCamera C;
    const TA3f Eye{0, 600, -700}, At{0, 0, 300};
    TA3f F{At[0] - Eye[0], At[1] - Eye[1], At[2] - Eye[2]};
    const float L = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
    for (float& X : F) X /= L;
    const TA3f Up{0, 1, 0};
    TA3f R{F[1] * Up[2] - F[2] * Up[1], F[2] * Up[0] - F[0] * Up[2], F[0] * Up[1] - F[1] * Up[0]};
    const float RL = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
    for (float& X : R) X /= RL;
    const TA3f U{R[1] * F[2] - R[2] * F[1], R[2] * F[0] - R[0] * F[2], R[0] * F[1] - R[1] * F[0]};
    C.Mat = {R, U, TA3f{-F[0], -F[1], -F[2]}, Eye};
    C.ProjX = 1.0f / std::tan(0.5f), C.ProjY = C.ProjX * 4 / 3;
    C.ViewSize = {1600, 1200};
    C.Yaw = 0;
    C.Valid = true;
    return C;
}
