// The directional shadow map on the real driver (under Xvfb, Mesa's software renderer): a floor
// with a raised square over it, drawn through the map's own update and caster pass from a slanted
// light, read back from the depth texture. Where the square's shadow falls the stored depth is the
// square's, nearer the light than the floor, so the compare through the map's texture planes finds
// the floor shadowed there and lit beside it. A point light inside a closed box with one wall
// between it and half of the +X side stores, in its cube's +X face, the distance to that wall where
// it is blocked and the larger distance to the box on the free side. Without a display the GL tests
// skip.
#include "render/shadows/LM_ShadowMap.h"

#include "render/support/LM_CasterPass.h"
#include "support/LM_ProgramGate.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "scene/support/LM_SceneFixtures.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "platform/LP_GLContext.h"
#include "render/renderer/LM_3DView.h"
#include "render/materials/LM_Materials.h"
#include "render/effects/LM_PostEffects.h"
#include "render/binder/LM_PrgBinder.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Horizontal squares: centre x, z, half width and height.
struct TSquare {
    float X, Z, Half, Height;
};

void DrawSquares(const std::vector<TSquare>& Sq) {
    std::vector<TFlatQuad> Q;
    for (const TSquare& S : Sq) Q.push_back({S.X - S.Half, S.Z - S.Half, S.X + S.Half, S.Z + S.Half, S.Height});
    DrawFlatQuads(Q);
}

// A part that casts a shadow by drawing the squares Sq.
std::shared_ptr<TSubObject> SquaresCaster(std::vector<TSquare> Sq) {
    auto P = std::make_shared<TSubObject>();
    P->CastShadow = true;
    P->DepthRender = [Sq] { DrawSquares(Sq); };
    return P;
}

// Quads given by four corners each.
void DrawQuads(const std::vector<std::array<TA3f, 4>>& Q) {
    std::vector<float> V;
    for (const auto& C : Q)
        for (const TA3f& P : C) V.insert(V.end(), {P[0], P[1], P[2]});
    GL.EnableClientState(GL_VERTEX_ARRAY);
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    SetClientArrays(0);
    GL.VertexPointer(3, GL_FLOAT, 0, V.data());
    GL.DrawArrays(GL_QUADS, 0, GLsizei(V.size() / 3));
}

// A part that casts a shadow by drawing the quads Q.
std::shared_ptr<TSubObject> QuadsCaster(std::vector<std::array<TA3f, 4>> Q) {
    auto P = std::make_shared<TSubObject>();
    P->CastShadow = true;
    P->DepthRender = [Q] { DrawQuads(Q); };
    return P;
}

// A closed box of half size E around the local origin, as a caster part.
std::shared_ptr<TSubObject> BoxCaster(float E) {
    return QuadsCaster({{{{E, -E, -E}, {E, E, -E}, {E, E, E}, {E, -E, E}}},
                        {{{-E, -E, -E}, {-E, E, -E}, {-E, E, E}, {-E, -E, E}}},
                        {{{-E, E, -E}, {E, E, -E}, {E, E, E}, {-E, E, E}}},
                        {{{-E, -E, -E}, {E, -E, -E}, {E, -E, E}, {-E, -E, E}}},
                        {{{-E, -E, E}, {E, -E, E}, {E, E, E}, {-E, E, E}}},
                        {{{-E, -E, -E}, {E, -E, -E}, {E, E, -E}, {-E, E, -E}}}});
}

// Face F of the map's cube texture (in the map's face order: +X, -X, -Y, +Y, -Z, +Z, which is not
// GL's), N x N, as floats.
std::vector<float> ReadCubeFace(const TShadowCubeMap& Map, int32_t F) {
    constexpr GLenum GLFace[6] = {0, 1, 3, 2, 5, 4};
    const int32_t N = Map.Size[0];
    std::vector<float> Face(size_t(N) * size_t(N), -1.0f);
    BindTexture(0, nullptr, 0);
    GL.BindTexture(GL_TEXTURE_CUBE_MAP, Map.Texture());
    GL.GetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLFace[F], 0, GL_RED, GL_FLOAT, Face.data());
    GL.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return Face;
}

// A directional map of N x N texels over Scene (its caster volume cut by View's hull when one is
// given), initialised. Draw updates it for the light row Dir and makes the window's frame buffer
// current again, as a frame does; Plane is a world point's texture coordinate Row (0 s, 1 t,
// 2 depth) through the map's own texture planes; Depth reads the map back.
struct TDirectRig {
    TShadowMapDirect Map;
    const int32_t N;
    TDirectRig(TScene& Scene, int32_t Texels, T3DView* View = nullptr) : Map(Texels, Texels), N(Texels) {
        Map.Scene = &Scene;
        Map.View = View;
        Map.Initialise();
    }
    void Draw(const TA3f& Dir) {
        Map.Update(Dir);
        ScreenFrameBuffer.Bind();
    }
    float Plane(const TA3f& P, size_t Row) const {
        const TA4x4f& T = Map.TexGen;
        return T[Row][0] * P[0] + T[Row][1] * P[1] + T[Row][2] * P[2] + T[Row][3];
    }
    std::vector<float> Depth() const { return ReadDepthTexture(Map.Tex, N, N); }
};

// A point light at the origin reaching Range and its cube map of N texels over Scene, initialised.
// Draw marks the faces whose receivers a view sees (bits 0 +X, 1 -X, 2 -Y, 3 +Y, 4 -Z, 5 +Z), draws
// the due ones among them and makes the window's frame buffer current again.
struct TCubeRig {
    TLightSource Light;
    TShadowCubeMap Map;
    TCubeRig(TScene& Scene, int32_t N, float Range = 1000) : Map(N) {
        Light.RExt = Range;
        Map.Light = &Light;
        Map.Scene = &Scene;
        Map.Initialise();
    }
    TCubeRig(const TCubeRig&) = delete;
    TCubeRig& operator=(const TCubeRig&) = delete;
    void Draw(uint32_t Seen = 63) {
        Map.VisBits = Seen;
        Map.Update({0, 0, 0});
        ScreenFrameBuffer.Bind();
    }
};

class ShadowMapReal : public TCasterPassTest {
protected:
    void SetUp() override {
        TCasterPassTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(GLContextState().GLCaps.HasFBO && GLContextState().GLCaps.HasDepthTexture);
        Caught.clear();
    }
    void TearDown() override {
        if (Started) FinaliseShadowMaps();
        TCasterPassTest::TearDown();
    }
};

TEST_F(ShadowMapReal, ARaisedSquareShadowsTheFloorWhereTheLightFallsPastIt) {
    TScene Scene;
    auto Floor = std::make_unique<TGeometry>(), Square = std::make_unique<TGeometry>();
    Floor->SubObj.push_back(SquaresCaster({{0, 0, 800, 0}}));
    Square->SubObj.push_back(SquaresCaster({{0, 0, 150, 300}}));
    Floor->RExt = 1200;
    Square->RExt = 300;
    Scene.Geometry = {Floor.get(), Square.get()};

    TDirectRig Rig(Scene, 256);
    const TShadowMapDirect& Map = Rig.Map;
    ASSERT_TRUE(Map.Ready);
    // The light shines along (-0.2, -1, -0.1): the square's shadow on the floor is its outline
    // moved by (-60, 0, -30).
    Rig.Draw({0.2f, 1.0f, 0.1f});
    EXPECT_EQ(Map.Casters, 2);
    EXPECT_EQ(Map.Box.MapRds, Scene.MinSdwRds) << "an empty scene box takes the smallest shadow radius";

    const std::vector<float> Depth = Rig.Depth();
    // Through the map's own texture planes: where a world point lands and its depth there.
    auto Plane = [&Rig](const TA3f& P, size_t Row) { return Rig.Plane(P, Row); };
    auto Stored = [&](const TA3f& P) {
        const int32_t S = int32_t(Plane(P, 0) * 256), T = int32_t(Plane(P, 1) * 256);
        EXPECT_TRUE(S >= 0 && S < 256 && T >= 0 && T < 256) << P[0] << ", " << P[2];
        return Depth[size_t(std::clamp(T, 0, 255) * 256 + std::clamp(S, 0, 255))];
    };
    struct TCase {
        TA3f Floor;
        bool Shadowed;
    };
    const TCase Cases[] = {
        {{-60, 0, -30}, true},  {{-160, 0, -120}, true}, {{40, 0, 60}, true},
        {{500, 0, 500}, false}, {{-500, 0, 300}, false}, {{150, 0, 150}, false},   // beside the shadow
        {{-260, 0, -30}, false},
    };
    // The caster pass pushes every caster away from the light by one offset (the surfaces here are
    // parallel, so its slope part is the same for all): a lit floor point stores its own depth plus
    // that offset, and the offset stays well below the square's height above the floor.
    const float Offset = Stored({500, 0, 500}) - Plane({500, 0, 500}, 2);
    EXPECT_GT(Offset, 0.002f) << "the casters are offset away from the light";
    EXPECT_LT(Offset, (Plane({0, 0, 0}, 2) - Plane({0, 300, 0}, 2)) / 2);
    for (const TCase& C : Cases) {
        const float Floor = Plane(C.Floor, 2), Got = Stored(C.Floor);
        if (C.Shadowed) {
            EXPECT_LT(Got, Floor - 0.01f) << "at " << C.Floor[0] << ", " << C.Floor[2];
        } else {
            EXPECT_NEAR(Got, Floor + Offset, 0.002f) << "at " << C.Floor[0] << ", " << C.Floor[2];
        }
    }
    // The square's top itself, offset alike, is what the map stores inside the shadow.
    EXPECT_NEAR(Stored({-60, 0, -30}), Plane({0, 300, 0}, 2) + Offset, 0.002f);
    Scene.Geometry.clear();
}

// A floor in full light under a steeply slanted light: every point of it must read as lit through
// the map's own compare (its depth below what the map stores where it lands). Without the caster
// pass's depth offset the stored depth of each texel is the floor's at the texel's centre, so about
// half of the floor's points lie behind it and read as shadowed (shadow acne). The pass leaves
// the offset and the clip planes switched off behind it.
TEST_F(ShadowMapReal, AFloorInFullLightReadsAsLitEverywhereAndThePassLeavesNoOffsetOrClipPlaneOn) {
    const auto IsEnabled = reinterpret_cast<GLboolean (*)(GLenum)>(PlatGLGetProcAddress("glIsEnabled"));
    ASSERT_NE(IsEnabled, nullptr);
    struct TLight {
        const char* Name;
        TA3f Row;
    };
    const TLight Lights[] = {{"steep", {0.2f, 1.0f, 0.1f}}, {"low", {0.9f, 0.5f, -0.4f}}, {"straight down", {0, 1, 0}}};
    for (const TLight& L : Lights) {
        SCOPED_TRACE(L.Name);
        TScene Scene;
        auto Floor = std::make_unique<TGeometry>();
        Floor->SubObj.push_back(SquaresCaster({{0, 0, 900, 0}}));
        Floor->RExt = 1300;
        Scene.Geometry = {Floor.get()};
        TDirectRig Rig(Scene, 256);
        ASSERT_TRUE(Rig.Map.Ready);
        Rig.Draw(L.Row);
        EXPECT_FALSE(IsEnabled(GL_POLYGON_OFFSET_FILL));
        for (GLenum I = 0; I < GLenum(MaxShadowClipPlanes); ++I) EXPECT_FALSE(IsEnabled(GL_CLIP_PLANE0 + I)) << I;
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

        const std::vector<float> Depth = Rig.Depth();
        auto Plane = [&Rig](const TA3f& Q, size_t Row) { return Rig.Plane(Q, Row); };
        int32_t Points = 0, Shadowed = 0;
        for (float X = -600; X <= 600; X += 7.3f)
            for (float Z = -600; Z <= 600; Z += 6.1f) {
                const TA3f Q{X, 0, Z};
                const float S = Plane(Q, 0) * 256, U = Plane(Q, 1) * 256;
                if (S < 0 || S >= 256 || U < 0 || U >= 256) continue;
                ++Points;
                Shadowed += Plane(Q, 2) >= Depth[size_t(int32_t(U) * 256 + int32_t(S))];
            }
        ASSERT_GT(Points, 10000);
        EXPECT_EQ(Shadowed, 0) << "of " << Points << " lit floor points";
        Scene.Geometry.clear();
    }
}

// The caster pass's clip planes: with a view whose hull is a box over x in -500..0, the part of a
// floor that spans -900..900 outside the hull swept toward the light (straight above) is cut away
// and leaves the cleared depth (1) in the map, while the part inside it is stored.
TEST_F(ShadowMapReal, TheClipPlanesCutAwayCastersOutsideTheVolumeThatCastsIntoTheView) {
    TScene Scene;
    auto Floor = std::make_unique<TGeometry>();
    Floor->SubObj.push_back(SquaresCaster({{0, 0, 900, 0}}));
    Floor->RExt = 1300;
    Scene.Geometry = {Floor.get()};
    T3DView View;
    MakeBoxHull({-250, 0, 0}, {250, 200, 500})->CopyTo(View.ViewHull);
    TDirectRig Rig(Scene, 256, &View);
    ASSERT_TRUE(Rig.Map.Ready);
    Rig.Draw({0, 1, 0});
    EXPECT_GT(Rig.Map.ClipPlns, 0);
    EXPECT_LE(Rig.Map.ClipPlns, MaxShadowClipPlanes);
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

    const std::vector<float> Depth = Rig.Depth();
    auto Plane = [&Rig](const TA3f& Q, size_t Row) { return Rig.Plane(Q, Row); };
    struct TCase {
        TA3f At;
        bool Kept;
    };
    const TCase Cases[] = {
        {{-250, 0, 0}, true}, {{-450, 0, 400}, true}, {{-50, 0, -400}, true},           // inside the hull
        {{300, 0, 0}, false}, {{-250, 0, 700}, false}, {{-750, 0, 0}, false}, {{600, 0, -600}, false},   // outside
    };
    for (const TCase& C : Cases) {
        const int32_t S = int32_t(Plane(C.At, 0) * 256), U = int32_t(Plane(C.At, 1) * 256);
        ASSERT_TRUE(S >= 0 && S < 256 && U >= 0 && U < 256) << C.At[0] << ", " << C.At[2];
        const float Got = Depth[size_t(U * 256 + S)];
        if (C.Kept)
            EXPECT_LT(Got, 0.99f) << "the floor is stored at " << C.At[0] << ", " << C.At[2];
        else
            EXPECT_EQ(Got, 1.0f) << "the floor is cut away at " << C.At[0] << ", " << C.At[2];
    }
    Scene.Geometry.clear();
}

// The depth texture by what the driver offers: 24-bit depth with depth textures, else plain depth
// components from unsigned bytes. Either way the map takes the caster's depth.
TEST_F(ShadowMapReal, TheDepthTextureFollowsTheDriversDepthTextureSupport) {
    struct TCase {
        bool HasDepthTexture;
        GLint Internal;
    };
    TScopedOverride HasDepthTexture(GLContextState().GLCaps.HasDepthTexture);
    for (const TCase& C : {TCase{true, 0x81A6 /* GL_DEPTH_COMPONENT24 */}, TCase{false, 0x1902 /* GL_DEPTH_COMPONENT */}}) {
        SCOPED_TRACE(C.HasDepthTexture ? "depth textures" : "no depth textures");
        GLContextState().GLCaps.HasDepthTexture = C.HasDepthTexture;
        TScene Scene;
        auto Floor = std::make_unique<TGeometry>();
        Floor->SubObj.push_back(SquaresCaster({{0, 0, 900, 0}}));
        Scene.Geometry = {Floor.get()};
        TDirectRig Rig(Scene, 128);
        ASSERT_TRUE(Rig.Map.Ready);
        GLint Internal = 0;
        BindGLTex2D(0, Rig.Map.Tex, 0);
        GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &Internal);
        EXPECT_EQ(Internal, C.Internal);
        Rig.Draw({0, 1, 0});
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        const std::vector<float> Depth = Rig.Depth();
        const float FloorDepth = Rig.Plane({0, 0, 0}, 2);   // the floor at the origin
        // The floor's depth plus the caster offset, not the cleared 1.
        EXPECT_GT(Depth[64 * 128 + 64], FloorDepth);
        EXPECT_LT(Depth[64 * 128 + 64], FloorDepth + 0.05f);
        Scene.Geometry.clear();
    }
}

// A horizontal square part at height Y over -E..E, with texture coordinates 0..1 across it (u
// along x, v along z), drawn by the part's own vertex store.
std::shared_ptr<TSubObject> TexturedSquarePart(float E, float Y) {
    auto Part = std::make_shared<TSubObject>();
    Part->VBFormat = VF_TexCoord0;
    Part->AllocVertexMem(4, 0);
    const float Pos[4][3] = {{-E, Y, -E}, {E, Y, -E}, {E, Y, E}, {-E, Y, E}};
    const float Tex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::memcpy(Part->VrtxBase, Pos, sizeof Pos);
    std::memcpy(Part->TCrdBase[0], Tex, sizeof Tex);
    Part->FinaliseVertexMem();
    Part->AllocPrimitiveMem(1, 2, 6, 2, false);
    Part->AddModePrimitives(GL_TRIANGLES, 2);
    for (const auto& Tri : {std::array<uint16_t, 3>{0, 1, 2}, std::array<uint16_t, 3>{0, 2, 3}})
        std::memcpy(Part->AddPrimitives(3), Tri.data(), sizeof Tri);
    Part->FinalisePrimitiveMem();
    Part->CastShadow = true;
    return Part;
}

// A 4 x 4 checker opacity map: texel (i, j) solid (alpha 255) where i + j is even, cut (alpha 60,
// well under the test's 0.5) where it is odd. Nearest filtering, so each square is sharp.
struct TCheckerOpMap {
    TTexture Tex;
    TCheckerOpMap() {
        Tex.glMode = GL_TEXTURE_2D;
        GL.GenTextures(1, &Tex.glName);
        GL.BindTexture(GL_TEXTURE_2D, Tex.glName);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        uint8_t Texels[4][4][4];
        for (int32_t J = 0; J < 4; ++J)
            for (int32_t I = 0; I < 4; ++I) {
                const uint8_t A = (I + J) % 2 == 0 ? 255 : 60;
                Texels[J][I][0] = Texels[J][I][1] = Texels[J][I][2] = 200;
                Texels[J][I][3] = A;
            }
        GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels);
        GL.BindTexture(GL_TEXTURE_2D, 0);
        ResetTexUnitCache();
    }
    ~TCheckerOpMap() {
        ResetTexUnitCache();
        GL.DeleteTextures(1, &Tex.glName);
    }
    static bool Solid(int32_t I, int32_t J) { return (I + J) % 2 == 0; }
};

// A cut-out caster (a grille-like square with a checker opacity map) between a straight-down light
// and the floor: through the alpha-tested path it casts only under its solid squares, and the
// floor under its cut squares stays lit; drawn plainly (not alpha-tested, or with no opacity map
// to test against) it shadows the floor everywhere under it. A texture left on another unit by
// the frame does not take part. The pass leaves the alpha test off and the plain depth shader
// current.
TEST_F(ShadowMapReal, ACutOutCasterShadowsTheFloorOnlyUnderItsSolidSquares) {
    const auto IsEnabled = reinterpret_cast<GLboolean (*)(GLenum)>(PlatGLGetProcAddress("glIsEnabled"));
    ASSERT_NE(IsEnabled, nullptr);
    ASSERT_NE(GL.AlphaFunc, nullptr);
    TCheckerOpMap OpMap;
    // A fully clear texture left on unit 5 (past the four a shader sets): were it modulating,
    // every cut-out texel would fall.
    TTexture Clear;
    Clear.glMode = GL_TEXTURE_2D;
    GL.GenTextures(1, &Clear.glName);
    GL.BindTexture(GL_TEXTURE_2D, Clear.glName);
    const uint8_t Nothing[4] = {0, 0, 0, 0};
    GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, Nothing);
    GL.BindTexture(GL_TEXTURE_2D, 0);
    ResetTexUnitCache();

    constexpr float E = 400, Height = 300;
    TManagedMaterial WithMap, WithoutMap;
    WithMap.OpMap = &OpMap.Tex;
    struct TCase {
        const char* Name;
        bool ShadowAlpha;
        TManagedMaterial* Material;
        bool CutSquaresLit;
        int32_t AlphaCasters;
    };
    const TCase Cases[] = {
        {"alpha-tested", true, &WithMap, true, 1},
        {"solid material", false, &WithMap, false, 0},
        {"alpha-tested without an opacity map", true, &WithoutMap, false, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TScene Scene;
        auto Floor = std::make_unique<TGeometry>(), Grille = std::make_unique<TGeometry>();
        Floor->SubObj.push_back(SquaresCaster({{0, 0, 900, 0}}));
        Floor->RExt = 1300;
        Grille->SubObj.push_back(TexturedSquarePart(E, Height));
        TSubObject& Part = *Grille->SubObj[0];
        Part.Material = C.Material;
        AddMaterialRef(C.Material);
        Part.ShadowAlpha = C.ShadowAlpha;
        Grille->RExt = 600;
        Scene.Geometry = {Floor.get(), Grille.get()};

        TDirectRig Rig(Scene, 256);
        ASSERT_TRUE(Rig.Map.Ready);
        BindTexture(5, &Clear, 0);
        Rig.Draw({0, 1, 0});
        EXPECT_EQ(Rig.Map.Casters, 2);
        EXPECT_EQ(Rig.Map.AlphaCasters, C.AlphaCasters);
        EXPECT_FALSE(IsEnabled(GL_ALPHA_TEST_));
        EXPECT_EQ(ShaderState().CurrentShader->Tex0, nullptr) << "the plain depth shader is current again";
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

        const std::vector<float> Depth = Rig.Depth();
        auto Plane = [&Rig](const TA3f& Q, size_t Row) { return Rig.Plane(Q, Row); };
        const float FloorDepth = Plane({0, 0, 0}, 2), GrilleDepth = Plane({0, Height, 0}, 2);
        int32_t Shadowed = 0, Lit = 0;
        // The centre and four points near the corners of each of the 16 squares (200 units a side).
        for (int32_t J = 0; J < 4; ++J)
            for (int32_t I = 0; I < 4; ++I)
                for (const TA2f Off : {TA2f{0, 0}, TA2f{-70, -70}, TA2f{70, -70}, TA2f{-70, 70}, TA2f{70, 70}}) {
                    const TA3f P{-E + 200 * float(I) + 100 + Off[0], 0, -E + 200 * float(J) + 100 + Off[1]};
                    const int32_t S = int32_t(Plane(P, 0) * 256), U = int32_t(Plane(P, 1) * 256);
                    ASSERT_TRUE(S >= 0 && S < 256 && U >= 0 && U < 256);
                    const float Got = Depth[size_t(U * 256 + S)];
                    const bool WantLit = C.CutSquaresLit && !TCheckerOpMap::Solid(I, J);
                    // Shadowed: the grille's depth is stored there, far nearer the light than the floor.
                    const bool IsShadowed = Got < (FloorDepth + GrilleDepth) / 2;
                    EXPECT_EQ(IsShadowed, !WantLit) << "square " << I << ", " << J << " at " << P[0] << ", " << P[2];
                    (IsShadowed ? Shadowed : Lit) += 1;
                }
        EXPECT_EQ(Shadowed + Lit, 80);
        EXPECT_EQ(Lit, C.CutSquaresLit ? 40 : 0);
        // Beside the grille the floor is lit in every case.
        const TA3f Beside{700, 0, 0};
        EXPECT_GT(Depth[size_t(int32_t(Plane(Beside, 1) * 256) * 256 + int32_t(Plane(Beside, 0) * 256))],
                  (FloorDepth + GrilleDepth) / 2);
        Scene.Geometry.clear();
        ReleaseMaterial(Part.Material);
    }
    ResetTexUnitCache();
    GL.DeleteTextures(1, &Clear.glName);
}

TEST_F(ShadowMapReal, APointLightsCubeStoresTheNearerDistanceBehindTheOccluder) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    TScene Scene;
    constexpr float E = 300;   // the box's half size
    auto Box = std::make_unique<TGeometry>(), Wall = std::make_unique<TGeometry>();
    Box->SubObj.push_back(BoxCaster(E));
    // The occluder: a wall at x = 100 over z < 0 only.
    Wall->SubObj.push_back(QuadsCaster({{{{100, -E, -E}, {100, E, -E}, {100, E, 0}, {100, -E, 0}}}}));
    Scene.Geometry = {Box.get(), Wall.get()};

    TCubeRig Rig(Scene, 128);
    TShadowCubeMap& Map = Rig.Map;
    // Receivers seen in every face: every due face is drawn.
    Rig.Draw();
    EXPECT_EQ(Map.FacesDrawn, 6);
    EXPECT_EQ(Map.ReqUpdate, 0u) << "the drawn faces are done";
    ASSERT_NE(Map.Texture(), 0u);
    EXPECT_EQ(ShadowCubeTextures().Entries().size(), 1u);
    EXPECT_EQ(ShadowDepthBuffers().Count(), 1);

    std::vector<float> Face = ReadCubeFace(Map, 0);
    // Direction (1, 0, z) lands on the +X face at s = 0.5 - z / 2 (the face's x row is -z), the
    // middle row.
    auto At = [&Face](float Z) {
        const int32_t S = std::clamp(int32_t((0.5f - Z / 2) * 128), 0, 127);
        return Face[size_t(64 * 128 + S)];
    };
    const float Blocked = At(-0.5f), Free = At(0.5f);
    EXPECT_NEAR(Blocked, std::hypot(100.0f, 50.0f) / 1000, 0.01f) << "the wall at x = 100";
    EXPECT_NEAR(Free, std::hypot(300.0f, 150.0f) / 1000, 0.01f) << "the box at x = 300";
    EXPECT_GT(Free, Blocked);
    // Every other face sees only the box: its centre is 300 away (-X, +Y and -Z checked).
    for (const int32_t F : {1, 3, 4})
        EXPECT_NEAR(ReadCubeFace(Map, F)[size_t(64 * 128 + 64)], 0.3f, 0.01f) << "face " << F;
    // Nothing due draws nothing; a face marked dirty is drawn alone; an unseen map draws none.
    Rig.Draw();
    EXPECT_EQ(Map.FacesDrawn, 0);
    Map.ReqUpdate = 4;
    Rig.Draw();
    EXPECT_EQ(Map.FacesDrawn, 1);
    Map.ReqUpdate = 63;
    Rig.Draw(0);
    EXPECT_EQ(Map.FacesDrawn, 0);
    EXPECT_EQ(Map.ReqUpdate, 63u);
    // Receivers seen only in -Y and +Z: those two faces are drawn, the others stay due.
    Rig.Draw(0x24);
    EXPECT_EQ(Map.FacesDrawn, 2);
    EXPECT_EQ(Map.ReqUpdate, 63u & ~0x24u);
    Scene.Geometry.clear();
}

// A point light above a cut-out square (the checker opacity map) and a floor: in the cube's -Y
// face, through the alpha-tested program, the floor's distance is stored behind the cut squares
// and the square's own distance behind the solid ones; drawn plainly, the square's distance is
// stored everywhere behind it.
TEST_F(ShadowMapReal, ACutOutCasterStoresItsDistanceInTheCubeOnlyWhereItIsSolid) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    ASSERT_NE(GL.AlphaFunc, nullptr);
    TCheckerOpMap OpMap;
    TManagedMaterial Material;
    Material.OpMap = &OpMap.Tex;
    constexpr float E = 100, Height = -100, FloorY = -300, Range = 1000;
    constexpr int32_t N = 128;
    struct TCase {
        const char* Name;
        bool ShadowAlpha;
        int32_t AlphaCasters;
    };
    for (const TCase& C : {TCase{"alpha-tested", true, 1}, TCase{"solid", false, 0}}) {
        SCOPED_TRACE(C.Name);
        TScene Scene;
        auto Floor = std::make_unique<TGeometry>(), Grille = std::make_unique<TGeometry>();
        Floor->SubObj.push_back(SquaresCaster({{0, 0, 900, FloorY}}));
        Grille->SubObj.push_back(TexturedSquarePart(E, Height));
        TSubObject& Part = *Grille->SubObj[0];
        Part.Material = &Material;
        AddMaterialRef(&Material);
        Part.ShadowAlpha = C.ShadowAlpha;
        Scene.Geometry = {Floor.get(), Grille.get()};

        TCubeRig Rig(Scene, N, Range);
        const TShadowCubeMap& Map = Rig.Map;
        Rig.Draw();
        EXPECT_EQ(Map.FacesDrawn, 6);
        EXPECT_EQ(Map.AlphaCasters, C.AlphaCasters * 6) << "the square is drawn once per face";
        EXPECT_EQ(ShaderState().CurrentShader->Tex0, nullptr) << "the plain depth shader is current again";
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        ASSERT_NE(Map.Texture(), 0u);

        const std::vector<float> Face = ReadCubeFace(Map, 2 /* -Y */);
        // Direction (x, -1, z) lands on the -Y face at s = (x + 1) / 2, t = (1 - z) / 2 (the face's
        // camera has x row +x and y row -z). Each checker square spans 50 units of the grille.
        int32_t Lit = 0;
        for (int32_t J = 0; J < 4; ++J)
            for (int32_t I = 0; I < 4; ++I)
                for (const TA2f Off : {TA2f{0, 0}, TA2f{-15, -15}, TA2f{15, 15}}) {
                    const float X = -E + 50 * float(I) + 25 + Off[0], Z = -E + 50 * float(J) + 25 + Off[1];
                    const float Dx = X / -Height, Dz = Z / -Height;
                    const int32_t S = int32_t((Dx + 1) / 2 * N), T = int32_t((1 - Dz) / 2 * N);
                    ASSERT_TRUE(S >= 0 && S < N && T >= 0 && T < N);
                    const float Got = Face[size_t(T * N + S)];
                    const float AtGrille = std::sqrt(X * X + Height * Height + Z * Z) / Range;
                    const float AtFloor = AtGrille * (FloorY / Height);
                    const bool WantFloor = C.ShadowAlpha && !TCheckerOpMap::Solid(I, J);
                    EXPECT_NEAR(Got, WantFloor ? AtFloor : AtGrille, 0.01f) << "square " << I << ", " << J;
                    Lit += std::abs(Got - AtFloor) < 0.01f;
                }
        EXPECT_EQ(Lit, C.ShadowAlpha ? 24 : 0) << "of 48 points behind the square";
        Scene.Geometry.clear();
        ReleaseMaterial(Part.Material);
    }
}

// A lamp: a shade (a closed box 50 units round the bulb) held by the lamp's body with the light,
// inside a room box of 300. Through the factory's map the shade is kept out of the cube, which
// stores the room's distance on every face; a light flagged to shadow its own fixtures stores the
// shade's.
TEST_F(ShadowMapReal, TheLampsShadeIsKeptOutOfItsLightsCubeMap) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    for (const bool OwnFixtures : {false, true}) {
        SCOPED_TRACE(OwnFixtures ? "shadows its own fixtures" : "keeps its fixtures out");
        TScene Scene;
        TGeometry Room, Body;
        Room.SubObj.push_back(BoxCaster(300));
        auto* Shade = static_cast<TGeometry*>(Body.AddChild(std::make_unique<TGeometry>()));
        Shade->SubObj.push_back(BoxCaster(50));
        auto* Light = static_cast<TLightSource*>(Body.AddChild(std::make_unique<TLightSource>()));
        Light->PosAxis = 3;
        Light->RExt = 1000;
        if (OwnFixtures) Light->ObjFlag |= OF_ShadowsOwnFixtures;
        Scene.Geometry = {&Room, Shade};

        std::unique_ptr<TAbstractShadowMap> Made = CreateLightShadowMap(*Light, 3);
        auto* Map = dynamic_cast<TShadowCubeMap*>(Made.get());
        ASSERT_NE(Map, nullptr);
        EXPECT_EQ(Shade->ShadowExclude == Light, !OwnFixtures);
        Map->Scene = &Scene;
        Map->VisBits = 63;
        Map->Update({0, 0, 0});
        ScreenFrameBuffer.Bind();
        ASSERT_EQ(Map->FacesDrawn, 6);
        const int32_t N = Map->Size[0];
        for (int32_t F = 0; F < 6; ++F) {
            const std::vector<float> Face = ReadCubeFace(*Map, F);
            EXPECT_NEAR(Face[size_t(N / 2 * N + N / 2)], (OwnFixtures ? 50.0f : 300.0f) / 1000, 0.01f) << "face " << F;
        }
        Made.reset();
        Scene.Geometry.clear();
    }
}

// Each caster's shadow bias scales the distance the cube stores for it (distance over range x
// bias): a room box of 300 with bias 1 beside a wall at x = 100 with a smaller bias, so that a pass
// which scaled every caster alike, or none, stores another value on one of them.
TEST_F(ShadowMapReal, TheCubeStoresEachCastersDistanceOverItsOwnShadowBias) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    for (const float Bias : {1.0f, 0.95f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "the wall's bias " << Bias);
        TScene Scene;
        TGeometry Room, Wall;
        Room.SubObj.push_back(BoxCaster(300));
        Wall.SubObj.push_back(QuadsCaster({{{{100, -300, -300}, {100, 300, -300}, {100, 300, 300}, {100, -300, 300}}}}));
        Wall.SdwBias = Bias;
        Scene.Geometry = {&Room, &Wall};
        TCubeRig Rig(Scene, 64);
        Rig.Draw();
        ASSERT_EQ(Rig.Map.FacesDrawn, 6);
        EXPECT_NEAR(ReadCubeFace(Rig.Map, 0)[size_t(32 * 64 + 32)], 0.1f / Bias, 0.001f) << "+X: the wall";
        EXPECT_NEAR(ReadCubeFace(Rig.Map, 1)[size_t(32 * 64 + 32)], 0.3f, 0.001f) << "-X: the room";
        Scene.Geometry.clear();
    }
}

// The cube's near distance, one value for its set-up and its updates: a caster box round the light
// whose sides stand 6 from it (past the near distance of 3) is stored on every face; one whose
// sides stand 2 from it is cut away and the room's walls, 300 away, are stored behind it.
TEST_F(ShadowMapReal, ACasterPastTheCubesNearDistanceIsStoredAndOneInsideItIsCutAway) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    struct TCase {
        float Half;
        float Stored;   // at each face's centre, over the range
    };
    for (const TCase C : {TCase{6, 0.006f}, TCase{2, 0.3f}}) {
        SCOPED_TRACE(testing::Message() << "sides " << C.Half << " from the light");
        TScene Scene;
        TGeometry Room, Near;
        Room.SubObj.push_back(BoxCaster(300));
        Near.SubObj.push_back(BoxCaster(C.Half));
        Scene.Geometry = {&Room, &Near};
        TCubeRig Rig(Scene, 64);
        Rig.Draw();
        ASSERT_EQ(Rig.Map.FacesDrawn, 6);
        for (int32_t F = 0; F < 6; ++F) EXPECT_NEAR(ReadCubeFace(Rig.Map, F)[size_t(32 * 64 + 32)], C.Stored, 0.001f) << "face " << F;
        Scene.Geometry.clear();
    }
}

TEST_F(ShadowMapReal, TheSceneGetsAMapSizedByItsLevelAndNoneAtLevelZeroOrBelow) {
    InstallShadowMaps();
    TScene Scene;
    struct TCase {
        int32_t PosAxis;
        uint32_t SceneDetail, LightReduce;
        int32_t SdwDtlReduce;
        int32_t Want;   // texels a side; 0 = no map
    };
    const TCase Cases[] = {
        {2, 3, 0, 0, 1024}, {2, 4, 1, 0, 1024}, {3, 3, 0, 1, 64}, {3, 6, 0, 0, 1024},
        {2, 0, 0, 0, 0},    {3, 2, 2, 0, 0},
        // The light's reduction beyond the scene's detail: a negative level, no map, whatever
        // size was chosen for the light before it.
        {3, 1, 3, 0, 0},    {2, 1, 2, 0, 0},
    };
    for (const TCase& C : Cases) {
        TLightSource L;
        L.PosAxis = C.PosAxis;
        L.LgtFlags = C.LightReduce;
        L.SdwDtlReduce = C.SdwDtlReduce;
        Scene.SdwDtl = C.SceneDetail;
        Scene.AddLightSource(L);
        SCOPED_TRACE(testing::Message() << "axis " << C.PosAxis << " detail " << C.SceneDetail << " - "
                                        << C.LightReduce);
        if (C.Want == 0) {
            EXPECT_EQ(L.ShadowMap, nullptr);
        } else if (C.PosAxis == 2) {
            auto* D = dynamic_cast<TShadowMapDirect*>(L.ShadowMap.get());
            ASSERT_NE(D, nullptr);
            EXPECT_EQ(D->Size, (TA2i{C.Want, C.Want}));
            EXPECT_TRUE(D->Ready);
            EXPECT_EQ(D->Light, &L);
        } else {
            auto* Cb = dynamic_cast<TShadowCubeMap*>(L.ShadowMap.get());
            ASSERT_NE(Cb, nullptr);
            EXPECT_EQ(Cb->Size, (TA2i{C.Want, C.Want}));
        }
        Scene.RemoveLightSource(L);
    }
    ShadowMapFactory = nullptr;
}

// -- Which faces a caster is drawn into, and the faults the passes report -------------------------

// One small box at a time placed round a point light at the origin: each is drawn into the faces
// its bounds can reach and no other (bits 0 +X, 1 -X, 2 -Y, 3 +Y, 4 -Z, 5 +Z), and every face it is
// drawn into really shows it (texels nearer than the cleared full range) while the others stay clear:
// a face left out wrongly would lose the caster's shadow there.
TEST_F(ShadowMapReal, ACasterIsDrawnOnlyIntoTheCubeFacesItsBoundsReach) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    constexpr float E = 20;
    struct TCase {
        const char* Name;
        TA3f At;
        uint32_t Faces;
    };
    const TCase Cases[] = {
        {"beside the light on +x", {200, 50, 0}, 0x01},     {"on -x", {-200, 0, 30}, 0x02},
        {"below", {0, -200, 0}, 0x04},                      {"above", {10, 200, -10}, 0x08},
        {"behind on -z", {0, 30, -200}, 0x10},              {"ahead on +z", {-40, 0, 200}, 0x20},
        {"on the +x +y edge", {200, 200, 0}, 0x09},         {"on the -x -z edge", {-200, 0, -200}, 0x12},
        {"at the +x +y +z corner", {200, 200, 200}, 0x29},  {"round the light", {0, 0, 0}, 0x3F},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TScene Scene;
        TGeometry Box;
        Box.SubObj.push_back(BoxCaster(E));
        Box.LclMat[3] = C.At;
        Box.Updatematrices();
        Box.RExt = E * std::sqrt(3.0f);
        Scene.Geometry = {&Box};
        TCubeRig Rig(Scene, 64);
        const TShadowCubeMap& Map = Rig.Map;
        Rig.Draw();
        ASSERT_EQ(Map.FacesDrawn, 6);
        ASSERT_NE(Map.Texture(), 0u);
        int32_t Faces = 0;
        for (int32_t F = 0; F < 6; ++F) {
            const bool Reached = C.Faces & (1u << F);
            Faces += Map.FaceCasters[size_t(F)];
            EXPECT_EQ(Map.FaceCasters[size_t(F)], Reached ? 1 : 0) << "face " << F;
            const std::vector<float> Face = ReadCubeFace(Map, F);
            const float Nearest = *std::min_element(Face.begin(), Face.end());
            if (Reached) {
                // The box's nearest side is at least its centre's distance less the half diagonal.
                const float Centre = std::sqrt(C.At[0] * C.At[0] + C.At[1] * C.At[1] + C.At[2] * C.At[2]);
                EXPECT_LT(Nearest, 0.99f) << "face " << F << " shows the box";
                EXPECT_GT(Nearest, (Centre - E * std::sqrt(3.0f)) / 1000 - 0.01f) << "face " << F;
            } else {
                EXPECT_EQ(Nearest, 1.0f) << "face " << F << " stays clear";
            }
        }
        EXPECT_EQ(Faces, std::popcount(C.Faces));
        Scene.Geometry.clear();
    }
}

// GL errors in the directional caster pass are reported where they arise: one pending when the
// pass has set its state as "sdw 1", one raised by a caster as "sdw 4"; each place once, however
// many frames repeat it, and a clean pass reports nothing.
TEST_F(ShadowMapReal, TheCasterPassReportsAGLErrorOncePerPlaceItArises) {
    struct TCase {
        const char* Name;
        bool Before, InCaster;
        std::vector<std::string> Want;
    };
    const TCase Cases[] = {
        {"a clean pass", false, false, {}},
        {"an error left before the pass", true, false, {"sdw 1: 1280"}},
        {"an error raised by a caster", false, true, {"sdw 4: 1280"}},
        {"both", true, true, {"sdw 1: 1280", "sdw 4: 1280"}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetShadowFaultReports();
        Caught.clear();
        TScene Scene;
        TGeometry Floor;
        auto Part = std::make_shared<TSubObject>();
        Part->CastShadow = true;
        const bool Raise = C.InCaster;
        Part->DepthRender = [Raise] {
            DrawSquares({{0, 0, 800, 0}});
            if (Raise) GL.Enable(0x7FFF);   // no such capability: GL_INVALID_ENUM
        };
        Floor.SubObj.push_back(Part);
        Floor.RExt = 1200;
        Scene.Geometry = {&Floor};
        TDirectRig Rig(Scene, 128);
        ASSERT_TRUE(Rig.Map.Ready);
        for (int32_t Frame = 0; Frame < 3; ++Frame) {
            if (C.Before) GL.Enable(0x7FFF);
            Rig.Draw({0.2f, 1.0f, 0.1f});
            EXPECT_EQ(GL.GetError(), GL_NO_ERROR) << "the pass takes its errors off the driver";
        }
        std::vector<std::string> Got;
        for (const TCaught& M : Caught) {
            EXPECT_EQ(M.Kind, uint32_t(MK_GLError));
            EXPECT_EQ(M.Caption, "OpenGL");
            Got.push_back(M.Text);
        }
        EXPECT_EQ(Got, C.Want);
        Scene.Geometry.clear();
    }
}

// A cube map whose caster cannot be drawn (its drawing throws) reports "Shadow map render." once,
// ends that update with the frame buffer, programs, matrices and clear colour as they were, keeps
// the failed faces due, and fails the same way the next frames without another message. A cube
// texture the driver cannot hold ("Shadow map set size.") leaves the light without a map texture.
TEST_F(ShadowMapReal, ACubeMapThatCannotBeDrawnOrSizedReportsOnceAndLeavesTheStateAsItWas) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    const auto IsEnabled = reinterpret_cast<GLboolean (*)(GLenum)>(PlatGLGetProcAddress("glIsEnabled"));
    ASSERT_NE(IsEnabled, nullptr);
    ResetShadowFaultReports();
    TScene Scene;
    TGeometry Room, Broken;
    Room.SubObj.push_back(BoxCaster(300));
    auto Bad = std::make_shared<TSubObject>();
    Bad->CastShadow = true;
    Bad->DepthRender = [] { throw std::runtime_error("the caster's mesh is gone"); };
    Broken.SubObj.push_back(Bad);
    Broken.LclMat[3] = {0, -100, 0};   // in the -Y face only
    Broken.Updatematrices();
    Broken.RExt = 10;
    Scene.Geometry = {&Room, &Broken};
    TCubeRig Rig(Scene, 64);
    TShadowCubeMap& Map = Rig.Map;
    GL.ClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    const int32_t Stack = FrameBufferState().MatrixStackPos;
    for (int32_t Frame = 0; Frame < 3; ++Frame) {
        SCOPED_TRACE(Frame);
        Map.ReqUpdate = 63;
        Map.VisBits = 63;
        EXPECT_NO_THROW(Map.Update({0, 0, 0}));
        EXPECT_EQ(Map.FacesDrawn, 2) << "+X and -X are drawn before -Y fails";
        EXPECT_EQ(Map.ReqUpdate, 63u & ~3u) << "the failed face and those after it stay due";
        EXPECT_EQ(FrameBufferState().MatrixStackPos, Stack);
        EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
        EXPECT_FALSE(IsEnabled(GL_FRAGMENT_PROGRAM_ARB));
        EXPECT_FALSE(IsEnabled(GL_VERTEX_PROGRAM_ARB));
        EXPECT_FALSE(IsEnabled(GL_ALPHA_TEST_));
        GLfloat Clear[4] = {};
        GL.GetFloatv(0x0C22 /*GL_COLOR_CLEAR_VALUE*/, Clear);
        EXPECT_EQ(Clear[0], 0.25f);
        EXPECT_EQ(Clear[2], 0.75f);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Caption, "Error");
    EXPECT_EQ(Caught[0].Text, "Shadow map render.");
    // The faces drawn before the failure hold the room.
    EXPECT_NEAR(ReadCubeFace(Map, 0)[size_t(32 * 64 + 32)], 0.3f, 0.01f);

    // Beyond the driver's largest cube map: no storage, so no texture to draw into or read.
    Caught.clear();
    GLint MaxCube = 0;
    GL.GetIntegerv(0x851C /*GL_MAX_CUBE_MAP_TEXTURE_SIZE*/, &MaxCube);
    ASSERT_GT(MaxCube, 0);
    const size_t Pooled = ShadowCubeTextures().Entries().size();
    for (int32_t Frame = 0; Frame < 2; ++Frame) {
        TCubeRig Huge(Scene, MaxCube * 2);
        Huge.Draw();
        EXPECT_EQ(Huge.Map.Texture(), 0u);
        EXPECT_EQ(Huge.Map.FacesDrawn, 0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }
    // The pool keeps the failed size's entry without a texture: a later map of that size takes it
    // and is not tried on the driver again.
    EXPECT_EQ(ShadowCubeTextures().Entries().size(), Pooled + 1);
    EXPECT_EQ(ShadowDepthBuffers().Count(), 1) << "no depth buffer is made for a texture that failed";
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Text, "Shadow map set size.");
    Scene.Geometry.clear();
}

// The colour the distances are stored in follows the "ShadowFmt" setting: 16-bit float luminance by
// default, 16-bit float RGB at 1 (and at any other value but 2 on Intel), 16-bit fixed-point
// luminance at 2. Each is made with the format asked for, its frame buffer drawn into, and the
// room's distance read back alike on all six faces.
TEST_F(ShadowMapReal, TheCubesColourFormatFollowsTheShadowFmtSetting) {
    ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasVertexProgram);
    struct TCase {
        int32_t Fmt;
        bool Intel;          // Intel's drivers render into no float luminance
        GLint Internal;
    };
    TScopedOverride ShadowFmt(IniState().ShadowFmt);
    TScopedOverride VendorIntel(GLContextState().GLCaps.VendorIntel);
    const TCase Cases[] = {{0, false, 0x881E}, {1, false, 0x881B}, {2, false, 0x8042}, {0, true, 0x881B}, {2, true, 0x8042}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "format " << C.Fmt << (C.Intel ? " on Intel" : ""));
        FinaliseShadowMaps();   // an empty pool: the next map makes its texture in this format
        IniState().ShadowFmt = C.Fmt;
        GLContextState().GLCaps.VendorIntel = C.Intel;
        Caught.clear();
        TScene Scene;
        TGeometry Room;
        Room.SubObj.push_back(BoxCaster(300));
        Scene.Geometry = {&Room};
        TCubeRig Rig(Scene, 64);
        const TShadowCubeMap& Map = Rig.Map;
        Rig.Draw();
        EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
        ASSERT_NE(Map.Texture(), 0u);
        EXPECT_EQ(Map.FacesDrawn, 6);
        GLint Internal = 0;
        GL.BindTexture(GL_TEXTURE_CUBE_MAP, Map.Texture());
        GL.GetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0x1003 /*GL_TEXTURE_INTERNAL_FORMAT*/, &Internal);
        GL.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
        EXPECT_EQ(Internal, C.Internal);
        for (int32_t F = 0; F < 6; ++F) EXPECT_NEAR(ReadCubeFace(Map, F)[size_t(32 * 64 + 32)], 0.3f, 0.002f) << "face " << F;
        Scene.Geometry.clear();
    }
}

}  // namespace
