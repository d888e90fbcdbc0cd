// Stacking layouts shared by the stacking tests and the rigid-body benchmark (which runs them on
// Bullet too): columns, a pyramid, boxes dropped onto each other, boxes on a slope, each jittered
// from a seed; and what is measured after ten simulated seconds: the largest drift from where a box
// stood after the first second, the deepest overlap of two boxes (separating axes), and how far a
// collision sphere (or, for a box without spheres, a corner) lies below the ground.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "physics/bodies/LM_Dynamics.h"
#include "scene/support/LM_SoupMesh.h"

constexpr float StackBoxHalf = 20;
constexpr int32_t StackSteps = 10000 / 12;    // ten seconds of 12 ms steps
constexpr int32_t StackRestStep = 1000 / 12;  // one second

enum class TStackKind { Column, Pyramid, Drop, Slope };

inline std::string StackKindName(TStackKind K) {
    switch (K) {
    case TStackKind::Column: return "Column";
    case TStackKind::Pyramid: return "Pyramid";
    case TStackKind::Drop: return "Drop";
    case TStackKind::Slope: return "Slope";
    }
    return "?";
}

struct TStackLayout {
    TSoup Ground;
    TA3f GroundUp{0, 1, 0};        // the ground is the plane through the origin with this normal
    std::vector<TA4x3f> Boxes;     // box placements, lowest first
    float Friction = 0.75f;
};

// The placement turned by Yaw about the vertical and by Roll about z, at Pos.
inline TA4x3f StackPlace(const TA3f& Pos, float Yaw, float Roll = 0) {
    const float Cy = std::cos(Yaw), Sy = std::sin(Yaw), Cr = std::cos(Roll), Sr = std::sin(Roll);
    // Yaw first (about y), then roll (about z): rows are the box's axes in the world.
    const TA3f X{Cy, 0, -Sy}, Y{0, 1, 0}, Z{Sy, 0, Cy};
    auto Roll3 = [&](const TA3f& V) { return TA3f{V[0] * Cr - V[1] * Sr, V[0] * Sr + V[1] * Cr, V[2]}; };
    TA4x3f M;
    M[0] = Roll3(X);
    M[1] = Roll3(Y);
    M[2] = Roll3(Z);
    M[3] = Pos;
    return M;
}

// The square floor of FloorSoup-like cells (faces up), optionally tilted by Angle about z.
inline TSoup StackGround(int32_t Cells, float Step, float Angle) {
    TSoup S;
    for (int32_t Z = 0; Z <= Cells; ++Z)
        for (int32_t X = 0; X <= Cells; ++X) {
            const float Px = (float(X) - float(Cells) / 2) * Step, Pz = (float(Z) - float(Cells) / 2) * Step;
            S.Pos.push_back({Px * std::cos(Angle), -Px * std::sin(Angle), Pz});
        }
    for (int32_t Z = 0; Z < Cells; ++Z)
        for (int32_t X = 0; X < Cells; ++X) {
            const int32_t A = Z * (Cells + 1) + X, B = A + 1, C = A + Cells + 1, D = C + 1;
            S.Tri.push_back({A, C, D});
            S.Tri.push_back({A, D, B});
        }
    return S;
}

// Count: boxes in a column (Column, Slope), drop height (Drop); the pyramid has ten boxes.
inline TStackLayout MakeStackLayout(TStackKind Kind, int32_t Count, uint32_t Seed) {
    std::mt19937 R(Seed);
    auto U = [&](float A) { return std::uniform_real_distribution<float>(-A, A)(R); };
    const float H = StackBoxHalf, Side = 2 * H, Gap = 0.5f;
    TStackLayout L;
    switch (Kind) {
    case TStackKind::Column:
        L.Ground = StackGround(10, 100, 0);
        for (int32_t I = 0; I < Count; ++I)
            L.Boxes.push_back(StackPlace({U(2), H + 0.1f + float(I) * (Side + Gap), U(2)}, U(0.3f)));
        break;
    case TStackKind::Pyramid:
        // Neighbours 8 units apart: turned by up to 0.1 and moved by up to 1, a box reaches 2 units
        // further than its half side, so two neighbours closer than that would start inside each other.
        L.Ground = StackGround(10, 100, 0);
        for (int32_t Row = 0, N = 4; N > 0; ++Row, --N)
            for (int32_t K = 0; K < N; ++K)
                L.Boxes.push_back(StackPlace({(float(K) - float(N - 1) / 2) * (Side + 8) + U(1),
                                              H + 0.1f + float(Row) * (Side + Gap), U(1)},
                                             U(0.1f)));
        break;
    case TStackKind::Drop:
        // A box resting on the floor and one dropped onto it from Count units above, turned.
        L.Ground = StackGround(10, 100, 0);
        for (int32_t I = 0; I < 2; ++I)
            L.Boxes.push_back(StackPlace({U(3), H + 0.1f + float(I) * (Side + float(Count)), U(3)}, U(0.5f)));
        break;
    case TStackKind::Slope: {
        // 20 degrees about z (falling toward +x); Count = 1: three boxes standing side by side
        // across the slope; Count = 2: two boxes dropped onto it from 10 units, turned.
        const float A = 20 * 3.14159265f / 180;
        L.Ground = StackGround(20, 100, A);
        L.GroundUp = {std::sin(A), std::cos(A), 0};
        auto OnSlope = [&](float Across, float Up, float Yaw) {
            const float D = H + 0.1f + Up;
            return StackPlace({L.GroundUp[0] * D, L.GroundUp[1] * D, Across}, Yaw, -A);
        };
        if (Count == 1)
            for (int32_t I = 0; I < 3; ++I) L.Boxes.push_back(OnSlope((float(I) - 1) * (Side + 20) + U(3), 0, U(0.05f)));
        else
            for (int32_t I = 0; I < Count; ++I) L.Boxes.push_back(OnSlope((float(I) - 0.5f) * (Side + 30) + U(3), 10, U(0.5f)));
        break;
    }
    }
    return L;
}

// -- Measures ---------------------------------------------------------------------------------------

// The depth two boxes of half side H (placements A and B; rows are axes, not necessarily unit)
// overlap by: the least overlap over the fifteen separating axes, 0 when apart.
inline float BoxOverlap(const TA4x3f& A, const TA4x3f& B, float H) {
    TA3f Ua[3], Ub[3];
    for (int I = 0; I < 3; ++I) {
        Ua[I] = A[I];
        Ub[I] = B[I];
        NormaliseVec3(Ua[I]);
        NormaliseVec3(Ub[I]);
    }
    TA3f D;
    SubVec3To(D, B[3], A[3]);
    float Least = 1e30f;
    auto Axis = [&](TA3f L) {
        const float Len = LengthVec3(L);
        if (!(Len > 1e-4f)) return;
        ScaleVec3(L, 1 / Len);
        float Ra = 0, Rb = 0;
        for (int I = 0; I < 3; ++I) {
            Ra += H * std::fabs(DotVec3(Ua[I], L));
            Rb += H * std::fabs(DotVec3(Ub[I], L));
        }
        Least = std::min(Least, Ra + Rb - std::fabs(DotVec3(D, L)));
    };
    for (int I = 0; I < 3; ++I) {
        Axis(Ua[I]);
        Axis(Ub[I]);
        for (int K = 0; K < 3; ++K) {
            TA3f X;
            Axis(CrossVec3To(X, Ua[I], Ub[K]));
        }
    }
    return std::max(Least, 0.0f);
}

// How deep a sphere (Centre, R) reaches into the box of half side H placed at Box: R minus the
// signed distance of its centre from the box (negative inside); 0 when apart.
inline float SphereInBox(const TA3f& Centre, float R, const TA4x3f& Box, float H) {
    TA3f D;
    SubVec3To(D, Centre, Box[3]);
    float Out = 0, In = -1e30f;
    for (int I = 0; I < 3; ++I) {
        TA3f U = Box[size_t(I)];
        NormaliseVec3(U);
        const float T = std::fabs(DotVec3(D, U)) - H;
        if (T > 0) Out += T * T;
        In = std::max(In, T);
    }
    const float Dist = Out > 0 ? std::sqrt(Out) : In;
    return std::max(R - Dist, 0.0f);
}

struct TStackMeasure {
    size_t Asleep = 0;
    float Drift = 0;         // largest distance of a centre from where it stood after one second
    float Overlap = 0;       // deepest overlap of two boxes
    float BelowGround = 0;   // deepest a sphere (or corner) reaches below the ground
    float SphereOverlap = 0; // deepest a collision sphere of one box reaches into another box
};

// Drift and overlap of box placements against their places after the first second.
inline void MeasurePlaces(TStackMeasure& M, const std::vector<TA4x3f>& Final, const std::vector<TA3f>& Rest) {
    for (size_t I = 0; I < Final.size(); ++I) {
        if (I < Rest.size()) M.Drift = std::max(M.Drift, std::sqrt(DistSqVec3(Final[I][3], Rest[I])));
        for (size_t K = I + 1; K < Final.size(); ++K)
            M.Overlap = std::max(M.Overlap, BoxOverlap(Final[I], Final[K], StackBoxHalf));
    }
}

inline float BelowPlane(const TA3f& P, const TA3f& Up) { return -DotVec3(P, Up); }

inline TStackMeasure MeasureStack(const std::vector<PTetraRBD>& Box, const std::vector<TA3f>& Rest, const TStackLayout& L) {
    TStackMeasure M;
    std::vector<TA4x3f> Final;
    for (PTetraRBD B : Box) {
        M.Asleep += (B->PCState & PS_Asleep) != 0;
        Final.push_back(B->OutMat);
        for (const TSphere& S : *B->ColSp) {
            TA3f C;
            TransformVec3(C, S.Cnt, B->OutMat);
            M.BelowGround = std::max(M.BelowGround, BelowPlane(C, L.GroundUp) + S.Rds);
        }
    }
    MeasurePlaces(M, Final, Rest);
    for (PTetraRBD A : Box)
        for (PTetraRBD B : Box)
            if (A != B)
                for (const TSphere& S : *A->ColSp) {
                    TA3f C;
                    TransformVec3(C, S.Cnt, A->OutMat);
                    M.SphereOverlap = std::max(M.SphereOverlap, SphereInBox(C, S.Rds, B->OutMat, StackBoxHalf));
                }
    return M;
}
