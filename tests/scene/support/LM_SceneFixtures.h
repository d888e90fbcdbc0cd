// Small scenes for the sector, light, light-grid and scene tests and the scene benchmark: box view
// hulls, named sectors, geometry with bounds and a lighting material, and lights.
#pragma once

#include <memory>
#include <vector>

#include "scene/world/LM_Scenes.h"

// A box hull with faces +x, -x, +y, -y, +z, -z, each wound counter-clockwise seen from outside.
inline std::unique_ptr<TConvexVol> MakeBoxHull(const TA3f& Cnt, const TA3f& Half) {
    struct TFaceAxes { int N, U, V; float Sign; };
    const TFaceAxes Axes[6] = {{0, 1, 2, 1}, {0, 2, 1, -1}, {1, 2, 0, 1}, {1, 0, 2, -1}, {2, 0, 1, 1}, {2, 1, 0, -1}};
    auto Vol = std::make_unique<TConvexVol>();
    Vol->Poly.resize(6);
    Vol->Polys = 5;
    for (int F = 0; F < 6; ++F) {
        const TFaceAxes& A = Axes[F];
        const float Su[4] = {-1, 1, 1, -1}, Sv[4] = {-1, -1, 1, 1};
        PAA3f Pt = Vol->Poly[size_t(F)].AllocPoints(4);
        for (int K = 0; K < 4; ++K) {
            Pt[K] = Cnt;
            Pt[K][size_t(A.N)] += A.Sign * Half[size_t(A.N)];
            Pt[K][size_t(A.U)] += Su[K] * Half[size_t(A.U)];
            Pt[K][size_t(A.V)] += Sv[K] * Half[size_t(A.V)];
        }
    }
    Vol->ComputeNormals();
    return Vol;
}

template <class T = T3DNode>
std::unique_ptr<T> MakeNamed(const char* Name) {
    auto N = std::make_unique<T>();
    N->Name = StrToCStr(Name);
    return N;
}

// Geometry at Pos with a box of half extent Half, lit (MaxLitOut 1, so in the light lists) and
// casting no shadows; it counts as compiled, so appending it needs no parts.
inline std::unique_ptr<TGeometry> MakeLitGeometry(const char* Name, const TA3f& Pos, float Half = 10.0f) {
    auto G = MakeNamed<TGeometry>(Name);
    G->LclMat[3] = Pos;
    G->CBExt = {Half, Half, Half};
    G->RExt = Half * 1.7320508f;
    G->MaxLitOut = {1, 1, 1};
    G->ObjFlag |= OF_Compiled;
    G->ObjFlag |= OF_Lit;
    return G;
}

// An attenuated white light at Pos reaching about Range units (LinearRGB on).
inline std::unique_ptr<TLightSource> MakeLight(const char* Name, const TA3f& Pos, float AttenDist = 1000.0f) {
    auto L = MakeNamed<TLightSource>(Name);
    L->LclMat[3] = Pos;
    L->AttenDist = AttenDist;
    L->ObjFlag |= OF_Attenuated;
    return L;
}

// The light chain of G, head first.
inline std::vector<TLightAlias*> Chain(const TGeometry& G) {
    std::vector<TLightAlias*> Out;
    for (int32_t C = G.FirstLgt; C >= 0 && C < int32_t(G.LgtLst.size()); C = G.LgtLst[size_t(C)].Nxt) {
        Out.push_back(G.LgtLst[size_t(C)].Lgt);
        if (Out.size() > G.LgtLst.size()) break;   // a loop in the chain
    }
    return Out;
}
