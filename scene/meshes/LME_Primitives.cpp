#include "scene/meshes/LME_Primitives.h"

#include "core/maths/LM_Math.h"
#include "core/base/LM_Assert.h"
#include "core/maths/LM_Vectors.h"

#include <cmath>
#include <cstring>
#include <climits>
#include <vector>

namespace {

// The cap ends at a polar angle of 2 pi x 0.3 = 0.6 pi.
constexpr float CapFraction = 0.3f;

// Where the arrays of the store being filled lie, and the cap's step sizes.
struct TCapWriter {
    uint8_t* Pos = nullptr;
    uint8_t* Nrm = nullptr;
    uint8_t* Col = nullptr;
    uint8_t* Tex = nullptr;
    float Radius = 1, UScale = 0, VScale = 0;
    float S = 0, R = 0;   // 1 / Steps, 0.3 / Rings
};

// The stores are byte arrays: copy rather than cast, so no write depends on their alignment.
template <class T>
void PutAt(uint8_t* Base, int32_t Index, const T& Value) {
    if (Base) std::memcpy(Base + size_t(Index) * sizeof(T), &Value, sizeof(T));
}

// A bright band below the pole that fades out before the rim: c = 2.8 sin^2 t (1 - 3.5 i r).
TA4b RingColour(float SinT, float IR) {
    float C = 2.8f * SinT * SinT * (1.0f - 3.5f * IR);
    if (C < 0) C = 0;
    auto Channel = [](float V) { return uint8_t(MinI(255, int32_t(std::lrintf(255.0f * V)))); };
    return {Channel(C * C), Channel((C * C + C) * 0.5f), Channel(C), 255};
}

void PutPoleVertex(const TCapWriter& W, int32_t Index, int32_t J) {
    PutAt(W.Pos, Index, TA3f{0, 0, W.Radius});
    PutAt(W.Nrm, Index, TA3f{0, 0, 1});
    PutAt(W.Col, Index, TA4b{0, 0, 0, 255});
    PutAt(W.Tex, Index, TA2f{(float(J) + 0.5f) * W.S * W.UScale, 1.0f});
}

void PutRingVertex(const TCapWriter& W, int32_t Index, int32_t J, int32_t I) {
    float SinA, CosA, SinT, CosT;
    SinCosF(TwoPiF * float(J) * W.S, SinA, CosA);
    SinCosF(TwoPiF * float(I) * W.R, SinT, CosT);
    TA3f Dir{SinA * SinT, CosA * SinT, CosT};
    TA3f P = Dir;
    PutAt(W.Pos, Index, ScaleVec3(P, W.Radius));
    PutAt(W.Nrm, Index, NormaliseVec3(Dir));
    PutAt(W.Col, Index, RingColour(SinT, float(I) * W.R));
    PutAt(W.Tex, Index, TA2f{float(J) * W.S * W.UScale, 1.0f - float(I) * W.R * W.VScale});
}

void PutTriangle(std::vector<uint16_t>& Out, int32_t A, int32_t B, int32_t C) {
    Out.insert(Out.end(), {uint16_t(A), uint16_t(B), uint16_t(C)});
}

// Pole fan, then one band of two triangles per step between each pair of neighbouring rings.
// Without texture coordinates there is no seam copy, so the last step closes on the ring's start.
void PutCapTriangles(std::vector<uint16_t>& Out, int32_t Steps, int32_t Rings, bool Seam) {
    const int32_t N = Seam ? Steps + 1 : Steps;
    for (int32_t K = 0; K < Steps; ++K) {
        if (Seam) PutTriangle(Out, K, Steps + K, Steps + K + 1);
        else PutTriangle(Out, 0, K + 1, K + 1 < Steps ? K + 2 : 1);
    }
    for (int32_t M = 0; M + 1 < Rings; ++M) {
        const int32_t B = (Seam ? Steps : 1) + N * M;
        for (int32_t K = 0; K < Steps; ++K) {
            const int32_t C = B + K, D = C + N;
            const bool Wrap = !Seam && K + 1 == Steps;
            const int32_t C1 = Wrap ? B : C + 1, D1 = Wrap ? B + N : D + 1;
            PutTriangle(Out, C, D, C1);
            PutTriangle(Out, C1, D, D1);
        }
    }
}

}  // namespace

int32_t RadialVertexCount(int32_t Steps, int32_t Rings, uint32_t Format) {
    const int64_t N = (Format & VF_TexCoord0) ? int64_t(Steps) + int64_t(Rings) * (Steps + 1)
                                              : 1 + int64_t(Rings) * Steps;
    return N > INT32_MAX ? INT32_MAX : int32_t(N);
}

int32_t RadialIndexCount(int32_t Steps, int32_t Rings) {
    const int64_t N = 3 * (int64_t(Steps) + 2 * int64_t(Steps) * (Rings - 1));
    return N > INT32_MAX ? INT32_MAX : int32_t(N);
}

void BuildRadialGeometry(std::unique_ptr<TGLGeometry>& Geom, int32_t Steps, int32_t Rings, float Radius,
                         float UScale, float VScale, uint32_t Format) {
    // Fewer than three steps gives a flat shell of zero-area triangles; more vertices than 65536
    // would wrap the 16-bit indices onto the wrong vertices.
    LM_ASSERT(Steps >= 3 && Rings >= 1 && Steps <= 65536 && Rings <= 65536, "cap needs at least 3 steps and 1 ring");
    const int32_t Vertices = RadialVertexCount(Steps, Rings, Format);
    LM_ASSERT(Vertices <= 65536, "cap has more vertices than 16-bit indices reach");
    if (!Geom) Geom = std::make_unique<TGLGeometry>();
    TGLGeometry& G = *Geom;
    const bool Seam = (Format & VF_TexCoord0) != 0;

    // Only the filled vertices are allocated (the textured layout could hold one more), so the
    // store's count is the cap's count and Render's index check covers every vertex.
    G.VBFormat = Format;
    G.AllocVertexMem(Vertices, GL_STATIC_DRAW_ARB);
    TCapWriter W;
    W.Pos = G.VrtxBase;
    W.Nrm = G.NrmlBase;
    W.Col = G.ColrBase;
    W.Tex = G.TCrdBase[0];
    W.Radius = Radius;
    W.UScale = UScale;
    W.VScale = VScale;
    W.S = 1.0f / float(Steps);
    W.R = CapFraction / float(Rings);

    int32_t Index = 0;
    for (int32_t J = 0; J < (Seam ? Steps : 1); ++J) PutPoleVertex(W, Index++, J);
    for (int32_t I = 1; I <= Rings; ++I)
        for (int32_t J = 0; J < (Seam ? Steps + 1 : Steps); ++J) PutRingVertex(W, Index++, J, I);

    const int32_t Indices = RadialIndexCount(Steps, Rings);
    G.AllocPrimitiveMem(1, 1, Indices, 2, false);
    G.AddModePrimitives(GL_TRIANGLES, 1);
    std::vector<uint16_t> Tris;
    Tris.reserve(size_t(Indices));
    PutCapTriangles(Tris, Steps, Rings, Seam);
    std::memcpy(G.AddPrimitives(Indices), Tris.data(), Tris.size() * sizeof(uint16_t));
    G.FinalisePrimitiveMem();
    G.FinaliseVertexMem();
}
