// Morph weights from a character's looks.
#include "game/data/factory/QV_RaceMorphs.h"

#include <algorithm>

namespace {

float MorphAmountOf(const std::vector<float>& A, size_t T) { return T < A.size() ? A[T] : 0.0f; }
void SetMorphAmount(std::vector<float>& A, size_t T, float V) {
    if (T < A.size()) A[T] = V;
}

}  // namespace

std::array<float, 4> PhysiqueWeights(float X, float Y) {
    // Both halves give {0, 0, E, 0} at X = 0.5, so the weights cross the middle column without a
    // jump.
    const float E = 1 - Y;
    if (X <= 0.5f) {
        const float R = 2 * X;
        return {(1 - R) * (1 - E), 0, R * E, (1 - R) * E};
    }
    const float T = 2 * X - 1;
    return {0, (1 - 0.25f * E) * T, (1 - 0.5f * T) * E, 0};
}

void ApplyPhysiqueMorphs(std::vector<float>& Amount, float X, float Y, bool Female) {
    const std::array<float, 4> W = PhysiqueWeights(X, Y);
    const size_t First = Female && Amount.size() >= 10 ? 6 : 0;
    for (size_t I = 0; I < 4; ++I) SetMorphAmount(Amount, First + I, W[I]);
}

void MorphAmounts(const TQVCharacter& C, std::vector<float>& Amount) {
    std::fill(Amount.begin(), Amount.end(), 0.0f);
    const float X = C.Physique[0], Y = C.Physique[1], D = C.Decomp, A = C.Age;
    // Cx climbs from 0.5 at X = 0 to 1.5 at X = 0.5 and stays there.
    const float Cx = X >= 0.5f ? 1.5f : 2 * X + 0.5f;
    const float D2 = D * D;
    const float Px = X - 0.25f * D2;
    if (C.Profession & 1) {
        ApplyPhysiqueMorphs(Amount, Px, Y, true);
        SetMorphAmount(Amount, 5, 1);
        // Adds to the weight the physique call has just stored, so that call must come first.
        SetMorphAmount(Amount, 6, MorphAmountOf(Amount, 6) + Cx * D2);
    } else {
        ApplyPhysiqueMorphs(Amount, Px, Y, false);
        SetMorphAmount(Amount, 0, MorphAmountOf(Amount, 0) + Cx * D2);
    }
    // Must read target 0 before the next line scales it. With target 0 at 1, target 6 at 0 and A =
    // 1, Age is 0.7 here, target 0 then drops to 0.7, and Age ends at 0.49 before the
    // decomposition share is added.
    float Age = (1 - 0.3f * (MorphAmountOf(Amount, 6) + MorphAmountOf(Amount, 0))) * A;
    SetMorphAmount(Amount, 0, MorphAmountOf(Amount, 0) * (1 - 0.3f * A));
    Age *= 1 - 0.3f * A;
    SetMorphAmount(Amount, 4, Age + 0.5f * D2);
    SetMorphAmount(Amount, 10, C.Height);
}
