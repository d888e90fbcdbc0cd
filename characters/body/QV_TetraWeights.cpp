#include "characters/body/QV_TetraWeights.h"

#include <cmath>
#include <cstring>
#include <utility>

void TTetraWeights::Make(const TA4x3f& P) {
    // W A = B, one equation per column of A; row i of A is (P[i], 1): the elimination of
    // CalcTetraCoords on A alone, keeping each step's swap.
    for (size_t I = 0; I < 4; ++I) A[I] = {P[I][0], P[I][1], P[I][2], 1};
    for (int K = 0; K < 4; ++K) {
        int E = K;
        for (int C = K + 1; C < 4; ++C)
            if (std::fabs(A[size_t(K)][size_t(C)]) > std::fabs(A[size_t(K)][size_t(E)])) E = C;
        Swap[size_t(K)] = int8_t(E);
        if (E != K)
            for (int G = K; G < 4; ++G) std::swap(A[size_t(G)][size_t(E)], A[size_t(G)][size_t(K)]);
        const float Pivot = A[size_t(K)][size_t(K)];
        for (int G = K + 1; G < 4; ++G) {
            const float Q = A[size_t(G)][size_t(K)] / Pivot;
            A[size_t(G)][size_t(K)] = Q;
            for (int C = K + 1; C < 4; ++C) A[size_t(G)][size_t(C)] -= Q * A[size_t(K)][size_t(C)];
        }
    }
    Of = P;
    Made = true;
}

void TTetraWeights::Solve(TA4f& W, const TA3f& X, const TA4x3f& P) {
    if (!Made || std::memcmp(&Of, &P, sizeof(P)) != 0) Make(P);
    // Row K of A is final once step K has run (later steps swap and change only the rows after
    // it), and so is column K below the diagonal: the right-hand side replays the steps on them.
    TA4f B = {X[0], X[1], X[2], 1};
    for (int K = 0; K < 4; ++K) {
        const int E = Swap[size_t(K)];
        if (E != K) std::swap(B[size_t(E)], B[size_t(K)]);
        const float Q = B[size_t(K)] / A[size_t(K)][size_t(K)];
        B[size_t(K)] = Q;
        for (int C = K + 1; C < 4; ++C) B[size_t(C)] -= Q * A[size_t(K)][size_t(C)];
    }
    TA4f Out;
    for (int K = 3; K >= 0; --K) {
        float Sum = B[size_t(K)];
        for (int G = K + 1; G < 4; ++G) Sum -= A[size_t(G)][size_t(K)] * Out[size_t(G)];
        Out[size_t(K)] = Sum;
    }
    W = Out;
}
