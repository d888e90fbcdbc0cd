// The spherical cap: counts of both layouts, the shape (on the sphere, inside 0.6 pi, one winding,
// no degenerate or stray triangles), the exact triangle order, colours, texture coordinates and
// the refusals. Built in client memory (no buffer objects), so no GL context is needed.
#include "scene/meshes/LME_Primitives.h"

#include "core/gl/LM_GLContext.h"
#include "core/maths/LM_Vectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using ::testing::ElementsAreArray;

namespace {

constexpr uint32_t FmtAll = 0x17, FmtPlain = 0x01;

template <class T>
T ReadAt(const uint8_t* Base, int32_t Index) {
    T V;
    std::memcpy(&V, Base + size_t(Index) * sizeof(T), sizeof(T));
    return V;
}

// The one primitive's indices; fails the test when the list is not one batch of one
// 16-bit GL_TRIANGLES primitive.
std::vector<uint16_t> ReadIndices(const TGLGeometry& G) {
    std::vector<uint16_t> Out;
    int32_t Prims = 0;
    EXPECT_TRUE(ForEachPrimitive(G.PrimMem(), [&](const TPrimitiveView& P) {
        ++Prims;
        EXPECT_EQ(P.Mode, GLenum(GL_TRIANGLES));
        EXPECT_EQ(P.IndexSize, 2);
        ASSERT_NE(P.Inline, nullptr);
        Out.resize(size_t(P.IndexCount));
        std::memcpy(Out.data(), P.Inline, Out.size() * 2);
    }));
    EXPECT_EQ(Prims, 1);
    return Out;
}

class RadialGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { GLContextState().GLCaps = TGLCapabilities{}; }
    void TearDown() override { GLContextState().GLCaps = TGLCapabilities{}; }
};

struct TCapCase {
    const char* Name;
    int32_t Steps, Rings;
    uint32_t Format;
    float Radius;
    int32_t WantVertices, WantIndices;
};

const TCapCase CapCases[] = {
    {"BlastShell", 16, 8, FmtAll, 1.0f, 152, 720},
    {"PhysicsShell", 16, 8, FmtPlain, 1.0f, 129, 720},
    {"OneRingTextured", 3, 1, 0x10, 2.5f, 7, 9},
    {"OneRingPlain", 3, 1, FmtPlain, 2.5f, 4, 9},
    {"NormalsAndTexture", 5, 3, 0x13, 0.75f, 23, 75},
    {"ColoursOnly", 7, 2, 0x05, 4.0f, 15, 63},
    {"Fine", 40, 20, FmtAll, 3.0f, 860, 4680},
};

TEST_F(RadialGeometryTest, BothLayoutsHaveTheirCountsAndOneWindingOnTheSphere) {
    const float MaxPolar = 0.6f * 3.14159265f;
    for (const TCapCase& C : CapCases) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<TGLGeometry> G;
        BuildRadialGeometry(G, C.Steps, C.Rings, C.Radius, 1, 2, C.Format);
        ASSERT_NE(G, nullptr);
        EXPECT_EQ(G->VBFormat, C.Format);
        ASSERT_EQ(G->VBCount, C.WantVertices);
        EXPECT_EQ(RadialVertexCount(C.Steps, C.Rings, C.Format), C.WantVertices);
        const std::vector<uint16_t> Idx = ReadIndices(*G);
        ASSERT_EQ(int32_t(Idx.size()), C.WantIndices);

        std::vector<TA3f> P(size_t(G->VBCount));
        for (int32_t V = 0; V < G->VBCount; ++V) {
            P[size_t(V)] = ReadAt<TA3f>(G->VrtxBase, V);
            EXPECT_NEAR(std::sqrt(LengthSqVec3(P[size_t(V)])), C.Radius, 1e-5f * C.Radius) << "vertex " << V;
            EXPECT_LE(std::acos(std::clamp(P[size_t(V)][2] / C.Radius, -1.0f, 1.0f)), MaxPolar + 1e-4f)
                << "vertex " << V;
            if (G->NrmlBase) {
                TA3f N = ReadAt<TA3f>(G->NrmlBase, V), D = P[size_t(V)];
                NormaliseVec3(D);
                EXPECT_NEAR(DotVec3(N, D), 1.0f, 1e-5f) << "normal of vertex " << V;
            }
        }
        std::set<int32_t> Used;
        for (size_t T = 0; T < Idx.size(); T += 3) {
            for (size_t K = 0; K < 3; ++K) {
                ASSERT_LT(Idx[T + K], G->VBCount) << "triangle " << T / 3;
                Used.insert(Idx[T + K]);
            }
            TA3f E1 = P[Idx[T + 1]], E2 = P[Idx[T + 2]], N, Centre = P[Idx[T]];
            SubVec3(E1, P[Idx[T]]);
            SubVec3(E2, P[Idx[T]]);
            CrossVec3To(N, E1, E2);
            AddVec3(AddVec3(Centre, P[Idx[T + 1]]), P[Idx[T + 2]]);
            // Not degenerate, and every triangle turns the same way: clockwise seen from outside.
            EXPECT_GT(std::sqrt(LengthSqVec3(N)), 1e-6f * C.Radius * C.Radius) << "triangle " << T / 3;
            EXPECT_LT(DotVec3(N, Centre), 0.0f) << "triangle " << T / 3;
        }
        EXPECT_EQ(int32_t(Used.size()), G->VBCount) << "a vertex no triangle uses";
    }
}

TEST_F(RadialGeometryTest, TrianglesRunPoleFanThenBandsInBothLayouts) {
    std::unique_ptr<TGLGeometry> G;
    BuildRadialGeometry(G, 3, 2, 1, 1, 1, FmtPlain);
    // Without the seam copy the last step of the fan and of the band closes on the ring's start.
    const uint16_t Plain[] = {0, 1, 2, 0, 2, 3, 0, 3, 1,              // fan
                              1, 4, 2, 2, 4, 5, 2, 5, 3, 3, 5, 6, 3, 6, 1, 1, 6, 4};
    EXPECT_THAT(ReadIndices(*G), ElementsAreArray(Plain));

    BuildRadialGeometry(G, 3, 2, 1, 1, 1, FmtAll);
    const uint16_t Textured[] = {0, 3, 4, 1, 4, 5, 2, 5, 6,
                                 3, 7, 4, 4, 7, 8, 4, 8, 5, 5, 8, 9, 5, 9, 6, 6, 9, 10};
    EXPECT_THAT(ReadIndices(*G), ElementsAreArray(Textured));
}

TEST_F(RadialGeometryTest, RimLiesBelowTheEquatorAndIsBlackWhileTheBandGlows) {
    std::unique_ptr<TGLGeometry> G;
    BuildRadialGeometry(G, 16, 8, 2, 1, 2, FmtAll);
    const int32_t RingStart = 16, N = 17;   // pole row of 16, then rings of 17
    auto Colour = [&](int32_t V) { return ReadAt<TA4b>(G->ColrBase, V); };
    for (int32_t J = 0; J <= 16; ++J) {
        const int32_t Rim = RingStart + 7 * N + J;
        EXPECT_NEAR(ReadAt<TA3f>(G->VrtxBase, Rim)[2], 2.0f * std::cos(0.6f * 3.14159265f), 1e-5f);
        EXPECT_EQ(Colour(Rim), (TA4b{0, 0, 0, 255})) << "rim vertex " << J;
        EXPECT_EQ(Colour(J < 16 ? J : 0), (TA4b{0, 0, 0, 255})) << "pole vertex " << J;
        // c = 2.8 sin^2 t (1 - 3.5 i r) worked out by hand for rings 3 and 7 of 8.
        EXPECT_EQ(Colour(RingStart + 2 * N + J), (TA4b{131, 157, 183, 255})) << "ring 3, step " << J;
        EXPECT_EQ(Colour(RingStart + 6 * N + J), (TA4b{13, 35, 58, 255})) << "ring 7, step " << J;
    }
}

TEST_F(RadialGeometryTest, TextureCoordinatesCentreThePoleAndDoubleTheSeam) {
    std::unique_ptr<TGLGeometry> G;
    const float UScale = 3, VScale = 2;
    BuildRadialGeometry(G, 4, 2, 1, UScale, VScale, FmtAll);
    auto UV = [&](int32_t V) { return ReadAt<TA2f>(G->TCrdBase[0], V); };
    for (int32_t J = 0; J < 4; ++J) {
        EXPECT_FLOAT_EQ(UV(J)[0], (J + 0.5f) / 4 * UScale);
        EXPECT_FLOAT_EQ(UV(J)[1], 1.0f);
    }
    for (int32_t Ring = 1; Ring <= 2; ++Ring) {
        const int32_t First = 4 + 5 * (Ring - 1), Last = First + 4;
        EXPECT_FLOAT_EQ(UV(First)[0], 0.0f);
        EXPECT_FLOAT_EQ(UV(Last)[0], UScale);
        EXPECT_FLOAT_EQ(UV(First)[1], 1.0f - Ring * 0.15f * VScale);
        const TA3f A = ReadAt<TA3f>(G->VrtxBase, First), B = ReadAt<TA3f>(G->VrtxBase, Last);
        for (int K = 0; K < 3; ++K) EXPECT_NEAR(A[size_t(K)], B[size_t(K)], 1e-6f) << "seam of ring " << Ring;
    }
}

TEST_F(RadialGeometryTest, ReusesAGivenGeometryAndRefusesShapesItCannotIndex) {
    auto Kept = std::make_unique<TGLGeometry>();
    TGLGeometry* const Same = Kept.get();
    BuildRadialGeometry(Kept, 16, 8, 1, 1, 2, FmtAll);
    BuildRadialGeometry(Kept, 16, 8, 1, 0, 0, FmtPlain);
    EXPECT_EQ(Kept.get(), Same);
    EXPECT_EQ(Kept->VBCount, 129);
    EXPECT_EQ(Kept->ColrBase, nullptr);

    // A shape it cannot index is a programmer error: the program stops with the reason (in every
    // build type) before a geometry is made. Each case dies in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const TooFew = "cap needs at least 3 steps and 1 ring";
    const char* const TooMany = "cap has more vertices than 16-bit indices reach";
    struct TBad { const char* Name; int32_t Steps, Rings; uint32_t Format; const char* Why; };
    const TBad Bad[] = {
        {"TwoSteps", 2, 4, FmtAll, TooFew}, {"NoRings", 16, 0, FmtPlain, TooFew},
        {"NegativeRings", 16, -3, FmtPlain, TooFew}, {"OneVertexTooMany", 256, 256, FmtPlain, TooMany},
        {"TexturedPastSixteenBits", 255, 256, FmtAll, TooMany}, {"HugeSteps", 1 << 30, 1, FmtPlain, TooFew},
    };
    for (const TBad& B : Bad) {
        SCOPED_TRACE(B.Name);
        std::unique_ptr<TGLGeometry> G;
        EXPECT_DEATH(BuildRadialGeometry(G, B.Steps, B.Rings, 1, 1, 1, B.Format), B.Why);
    }
    // The largest cap that 16-bit indices still reach: 1 + 255 x 257 = 65536 vertices.
    std::unique_ptr<TGLGeometry> G;
    BuildRadialGeometry(G, 255, 257, 1, 1, 1, FmtPlain);
    EXPECT_EQ(G->VBCount, 65536);
    EXPECT_EQ(ReadIndices(*G).size(), size_t(RadialIndexCount(255, 257)));
}

}  // namespace
