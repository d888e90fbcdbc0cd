// Tetra weights of many points in one tetrahedron: CalcTetraCoords split in two, the elimination on
// the four points made once and its replay on each point. The replay makes the same operations in
// the same order as CalcTetraCoords, so the weights are the same to the bit; the pose evaluation
// asks for the weights of every body link in its linked part's rest points each step, and those
// points do not change.
#pragma once

#include <array>
#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TTetraWeights {
public:
    // The weights W of X in the tetrahedron P (X = sum of W[i] P[i], the W adding up to 1). The
    // elimination is made again when P is not the tetrahedron of the last call.
    void Solve(TA4f& W, const TA3f& X, const TA4x3f& P);

private:
    void Make(const TA4x3f& P);

    bool Made = false;
    TA4x3f Of{};                      // the points the elimination was made on
    TA4x4f A{};                       // the eliminated equations (quotients below the diagonal)
    std::array<int8_t, 4> Swap{};     // the equation swapped with K at step K
};
