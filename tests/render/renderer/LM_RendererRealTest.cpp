// The renderer on the real driver (under Xvfb, Mesa's software renderer), drawing the sample room
// that mkdata writes through a 3D view into a frame-buffer object: the picture read back and
// checked by region statistics (lit floor near the lamp brighter than the far floor and than the
// box's unlit back, no black where geometry is, the clear colour only where none is); the order of
// a frame's steps and events, whole and in two halves; the depth range after a two-phase frame
// with the wireframe overlay. Set LM_SAVE_PICTURE to a file name to keep the picture (PPM).
// Without a display the tests skip.
#include "render/renderer/LM_3DView.h"
#include "render/shadows/LM_AOMap.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "render/renderer/LM_Renderer.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"

#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "render/support/LM_SampleRoomTest.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/maths/LM_Matrices.h"
#include "core/program/LM_Main.h"
#include "platform/LP_GLContext.h"
#include "scene/nodes/LM_SceneNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 320, H = 240;
const TA3f Eye{300, 250, 350}, LookAt{0, 0, 0};
const TA4f ClearColour{0.2f, 0.3f, 0.5f, 1.0f};

class RendererReal : public TSampleRoomRealTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        StartRoom(W, H, Eye, LookAt);
        ASSERT_FALSE(HasFatalFailure());
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            EndRoom();
        }
        TRealGLTest::TearDown();
    }
    void Frame(int32_t Mode = 0) {
        GL.ClearColor(ClearColour[0], ClearColour[1], ClearColour[2], ClearColour[3]);
        Room->View->Render(Mode);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }

};

// -- The picture ----------------------------------------------------------------------------------

struct TPixelStats {
    double Sum = 0;
    int32_t Count = 0;
    double Mean() const { return Count ? Sum / Count : 0; }
};

// The nearest box a ray from the eye through pixel (X, Y) meets, or -1.
int32_t HitBox(const T3DView& V, const std::vector<std::array<TA3f, 2>>& Boxes, float X, float Y, TA3f* At) {
    const TA3f C = V.UnProject({X, Y, 1.0f});
    TA3f Far;
    TransformVec3(Far, C, V.Camera->WrlMat);
    const TA3f O = V.Camera->WrlMat[3];
    const TA3f D{Far[0] - O[0], Far[1] - O[1], Far[2] - O[2]};
    float Best = 1e30f;
    int32_t Hit = -1;
    for (size_t B = 0; B < Boxes.size(); ++B) {
        float T0 = 0, T1 = 1e30f;
        bool Miss = false;
        for (size_t K = 0; K < 3 && !Miss; ++K) {
            if (std::fabs(D[K]) < 1e-9f) {
                Miss = O[K] < Boxes[B][0][K] || O[K] > Boxes[B][1][K];
                continue;
            }
            float A = (Boxes[B][0][K] - O[K]) / D[K], Z = (Boxes[B][1][K] - O[K]) / D[K];
            if (A > Z) std::swap(A, Z);
            T0 = std::max(T0, A);
            T1 = std::min(T1, Z);
            Miss = T0 > T1;
        }
        if (!Miss && T0 < Best) {
            Best = T0;
            Hit = int32_t(B);
        }
    }
    if (Hit >= 0 && At) *At = {O[0] + D[0] * Best, O[1] + D[1] * Best, O[2] + D[2] * Best};
    return Hit;
}

TEST_F(RendererReal, TheSampleRoomIsLitNearItsLampDarkAwayAndBehindTheBoxAndClearOnlyWhereNothingIs) {
    ASSERT_EQ(Room->Meshes.size(), 6u);
    ASSERT_NE(Room->Light, nullptr);
    Frame();
    const std::vector<uint8_t> Px = Target.Read();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(Out, Px, W, H));
    }
    EXPECT_GT(Room->Renderer->Counts.Draws, 0);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;

    std::vector<std::array<TA3f, 2>> Boxes;
    int32_t Floor = -1, Box = -1;
    for (TMesh* M : Room->Meshes) {
        if (CStrToPChar(M->Name) == std::string("floor")) Floor = int32_t(Boxes.size());
        if (CStrToPChar(M->Name) == std::string("box")) Box = int32_t(Boxes.size());
        Boxes.push_back(TSampleRoom::Box(*M));
    }
    ASSERT_GE(Floor, 0);
    ASSERT_GE(Box, 0);
    const TA3f Lamp = Room->Light->WrlMat[3];
    const std::array<TA3f, 2> B = Boxes[size_t(Box)];

    TPixelStats NearFloor, FarFloor, BoxBack;
    int32_t Geometry = 0, BlackOnGeometry = 0, Empty = 0, NotClearWhereEmpty = 0;
    auto Grey = [&](int32_t X, int32_t Y) {
        const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
        return (P[0] + P[1] + P[2]) / (3.0 * 255.0);
    };
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            // Pixels on a silhouette (a neighbour's ray meets another box, or none) are left out.
            TA3f At;
            const int32_t Hit = HitBox(*Room->View, Boxes, X + 0.5f, Y + 0.5f, &At);
            bool Edge = false;
            for (const auto& [DX, DY] : {std::pair{-1.5f, 0.0f}, {1.5f, 0.0f}, {0.0f, -1.5f}, {0.0f, 1.5f}})
                Edge |= HitBox(*Room->View, Boxes, X + 0.5f + DX, Y + 0.5f + DY, nullptr) != Hit;
            if (Edge) continue;
            const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
            if (Hit < 0) {
                ++Empty;
                bool Clear = true;
                for (size_t C = 0; C < 3; ++C) Clear &= std::abs(P[C] - std::lround(ClearColour[C] * 255)) <= 1;
                NotClearWhereEmpty += !Clear;
                continue;
            }
            ++Geometry;
            BlackOnGeometry += P[0] == 0 && P[1] == 0 && P[2] == 0;
            const float DX = At[0] - Lamp[0], DZ = At[2] - Lamp[2];
            const float Dist = std::sqrt(DX * DX + DZ * DZ);
            if (Hit == Floor && Dist < 120) NearFloor.Sum += Grey(X, Y), ++NearFloor.Count;
            if (Hit == Floor && Dist > 400) FarFloor.Sum += Grey(X, Y), ++FarFloor.Count;
            // The box's faces turned away from the lamp: +x and +z.
            if (Hit == Box && (std::fabs(At[0] - B[1][0]) < 0.5f || std::fabs(At[2] - B[1][2]) < 0.5f))
                BoxBack.Sum += Grey(X, Y), ++BoxBack.Count;
        }
    ASSERT_GT(NearFloor.Count, 50);
    ASSERT_GT(FarFloor.Count, 50);
    ASSERT_GT(BoxBack.Count, 50);
    ASSERT_GT(Empty, 50) << "the view sees over the walls";
    EXPECT_GT(Geometry, W * H / 2);
    // The textures are dark stone and wood: the lamp's light is compared as a ratio.
    EXPECT_GT(NearFloor.Mean(), FarFloor.Mean() * 1.5) << "near " << NearFloor.Mean() << " far " << FarFloor.Mean();
    EXPECT_GT(NearFloor.Mean(), BoxBack.Mean() * 1.5) << "near " << NearFloor.Mean() << " box " << BoxBack.Mean();
    EXPECT_EQ(BlackOnGeometry, 0) << "of " << Geometry;
    EXPECT_EQ(NotClearWhereEmpty, 0) << "of " << Empty;
}


// -- The order of a frame ------------------------------------------------------------------------------

std::vector<std::string>* Steps = nullptr;
void Step(const std::string& S) {
    if (Steps) Steps->push_back(S);
}

struct TRecordingEnvironment : TRenderEnvironment {
    void Bind() override { Step("environment bound"); }
    void DrawBackGround() override { Step("background"); }
    void DrawEnv() override { Step("sky"); }
    void DrawAtmospherics() override { Step("rain"); }
};
struct TRecordingAOMap : TRendererAOMap {
    void Initialise() override { Step("AO map made"); }
    void Update() override { Step("AO map updated"); }
    void Bind(int32_t Unit) override { Step("AO map bound on " + std::to_string(Unit)); }
};
struct TRecordingShadowMap : TRenderShadowMap {
    void Update(const TA3f&) override { Step("shadow map updated"); }
};

struct TFrameCase {
    const char* Name;
    bool TwoPhase, EdgedFaces, StaticShadows;
    std::vector<std::string> Want;
};

class RendererFrameOrder : public RendererReal {
protected:
    void SetUp() override {
        RendererReal::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Steps = &Got;
        CreateAOMapProc = [](uint32_t) -> std::unique_ptr<TRendererAOMap> { return std::make_unique<TRecordingAOMap>(); };
        auto Env = std::make_unique<TRecordingEnvironment>();
        Room->Scene->Environment = Env.get();
        Room->Scene->AddPlugin(std::move(Env));
        Room->Scene->OnRenderFrame = [] { Step("scene's frame procedure"); };
        Room->Light->ShadowMap = std::make_unique<TRecordingShadowMap>();
        Room->Light->UpdateAliases();   // the aliases borrow the map: they take the new one
        TRenderer& R = *Room->Renderer;
        R.AOMapMode = 1;
        R.BeforeRender = [](TRenderer&) { Step("before render"); };
        R.PrepareEnv = [](TRenderer& R) { Step("prepare environment, " + std::to_string(R.Counts.Draws) + " drawn"); };
        R.OnSceneRendered = [](TRenderer&) { Step("scene rendered"); };
        Room->View->CustomBkg = [] { Step("custom background"); };
        const std::pair<TEventHandler*, const char*> Events[] = {
            {&R.OnBaseOpaquesDrawn, "base opaques drawn"}, {&R.OnEnvDrawn, "environment drawn"},
            {&R.OnDrawEdges, "edges"},                     {&R.OnOpaquesDrawn, "opaques drawn"},
            {&R.OnAdditiveDrawn, "additive drawn"}};
        for (const auto& [E, Name] : Events) {
            Names.push_back(Name);
            E->Add({[](void* Obj, void* Params) {
                        const auto* R = static_cast<TRenderer*>(Params);
                        Step(std::string(static_cast<const char*>(Obj)) + (R->Counts.Draws > 0 ? ", objects drawn" : ""));
                    },
                    const_cast<char*>(Name)},
                   0);
        }
    }
    void TearDown() override {
        Steps = nullptr;
        CreateAOMapProc = nullptr;
        RendererReal::TearDown();
    }
    // The light's shadow map is due in this view (the validation clears its bits).
    void ShadowDue() {
        auto& Map = *Room->Light->ShadowMap;
        Map.ReqUpdate = 1;
        Map.VisBits = 1;
    }

    std::vector<std::string> Got;
    std::vector<const char*> Names;
};

const std::vector<std::string> WholeFrameTail = {
    "custom background", "background", "prepare environment, 0 drawn", "base opaques drawn, objects drawn",
    "sky", "environment drawn, objects drawn"};

TEST_F(RendererFrameOrder, AFrameRunsItsStepsAndEventsInOrderWholeOrInTwoHalves) {
    const std::vector<std::string> Opening = {"AO map made", "AO map updated"};
    const std::vector<std::string> Closing = {"opaques drawn, objects drawn", "additive drawn, objects drawn", "rain",
                                              "scene rendered"};
    auto Join = [](std::initializer_list<std::vector<std::string>> Parts) {
        std::vector<std::string> All;
        for (const auto& P : Parts) All.insert(All.end(), P.begin(), P.end());
        return All;
    };
    const std::vector<std::string> Bound = {"AO map bound on 5", "environment bound"};
    const TFrameCase Cases[] = {
        {"whole frame", false, false, false,
         Join({Opening, {"shadow map updated"}, Bound, {"before render"}, WholeFrameTail, Closing})},
        {"whole frame with the wireframe overlay", false, true, false,
         Join({Opening, {"shadow map updated"}, Bound, {"before render"}, WholeFrameTail, {"edges, objects drawn"}, Closing})},
        {"whole frame with static shadows", false, false, true,
         Join({Opening, Bound, {"before render"}, WholeFrameTail, Closing})},
        // The two halves update a due shadow map even with static shadows, and draw no overlay.
        {"two halves", true, true, true,
         Join({Opening, {"shadow map updated"}, Bound, {"before render"}, {"scene's frame procedure"}, Bound,
               WholeFrameTail, Closing})},
    };
    for (const TFrameCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Room->Renderer->AOMap.reset();
        Room->Renderer->EdgedFaces = C.EdgedFaces;
        Room->Renderer->StaticShadows = C.StaticShadows;
        Room->Validate();
        ShadowDue();
        Got.clear();
        if (C.TwoPhase) {
            Frame(1);
            Frame(2);
        } else {
            Frame(0);
        }
        EXPECT_EQ(Got, C.Want);
        EXPECT_FALSE(RendererState().DrawingWireframes);
        EXPECT_EQ(Room->Light->ShadowMap->ReqUpdate, C.StaticShadows && !C.TwoPhase ? 1u : 0u);
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// The overlay's frame pushes the faces back (depth range from 0.002); the two-phase frame, which
// never draws the overlay, used to leave that range for whatever is drawn after it.
TEST_F(RendererReal, ATwoPhaseFrameWithTheOverlayLeavesTheWholeDepthRange) {
    Room->Renderer->EdgedFaces = true;
    for (const bool TwoPhase : {false, true}) {
        SCOPED_TRACE(TwoPhase ? "two halves" : "whole frame");
        if (TwoPhase) {
            Frame(1);
            Frame(2);
        } else {
            Frame(0);
        }
        float Range[2] = {-1, -1};
        GL.GetFloatv(0x0B70 /*GL_DEPTH_RANGE*/, Range);
        EXPECT_EQ(Range[0], 0.0f);
        EXPECT_EQ(Range[1], 1.0f);
    }
}

}  // namespace

namespace {

// The frame copy: the drawn room copied into the view's texture, the target cleared, the copy
// drawn back opaque gives the picture again; at half opacity it lies halfway over the clear colour.
TEST_F(RendererReal, TheFrameCopyGivesThePictureBackWholeOrBlended) {
    Room->View->AddBufferUser();
    ASSERT_GE(Room->View->BufSize[0], W);
    ASSERT_GE(Room->View->BufSize[1], H);
    Frame();
    const std::vector<uint8_t> Drawn = Target.Read();
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    Room->View->CopyToBuffer();
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_TRUE(Room->View->BufferValid);
    for (const float Opacity : {1.0f, 0.5f}) {
        SCOPED_TRACE(Opacity);
        GL.ClearColor(0, 0, 0, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        Room->View->RestoreBuffer(Opacity);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        const std::vector<uint8_t> Back = Target.Read();
        int32_t Off = 0;
        for (size_t I = 0; I < Back.size(); I += 4)
            for (size_t C = 0; C < 3; ++C) Off += std::abs(Back[I + C] - std::lround(Drawn[I + C] * Opacity)) > 2;
        EXPECT_EQ(Off, 0) << "channels off by more than 2 of " << W * H * 3;
    }
    Room->View->RemoveBufferUser();
    EXPECT_EQ(Room->View->BufSize, (TA3i{0, 0, 0}));
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// Fading geometry is drawn whole in the share 1 - Fade of the supersample passes: without
// supersampling (pass end 0.5) while its Fade is at most one half.
TEST_F(RendererReal, AFadingGeometryIsDrawnInItsShareOfTheSupersamplePasses) {
    TMesh* Box = nullptr;
    for (TMesh* M : Room->Meshes)
        if (CStrToPChar(M->Name) == std::string("box")) Box = M;
    ASSERT_NE(Box, nullptr);
    static const TA2f Four[4] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}};
    SupersampleOffsetsProc = [](int32_t) { return std::span<const TA2f>(Four); };
    struct TCase {
        float Fade;
        int32_t Pass;   // -1: no supersampling
        bool Drawn;
    };
    const TCase Cases[] = {{0.6f, -1, false}, {0.4f, -1, true}, {0.5f, -1, true},
                           {0.3f, 1, true},   {0.3f, 2, false}, {0.8f, 0, false}, {0.75f, 0, true}};
    Frame();
    const int32_t AllDrawn = Room->Renderer->Counts.Draws;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Fade) + " pass " + std::to_string(C.Pass));
        if (C.Pass >= 0) BeginSupersamplePass(1, C.Pass);
        Box->VisBits = VB_Fading;   // as the validation marks a fading geometry
        Box->Fade = C.Fade;
        Frame();
        EndSupersampling();
        EXPECT_EQ(Room->Renderer->Counts.Draws, AllDrawn - (C.Drawn ? 0 : 1));
    }
    SupersampleOffsetsProc = nullptr;
}

}  // namespace

namespace {

std::vector<TA4f> FogColours;
void RecordFog(GLenum Name, const GLfloat* P) {
    if (Name == 0x0B66) FogColours.push_back({P[0], P[1], P[2], P[3]});
}

// Under fog, blended shaders that add light (source factor ONE and no fogged-material bit) are
// fogged toward black, so fog does not brighten them; the others toward the fog's colour. Each
// blended shader sets the colour as it is made current.
TEST_F(RendererReal, BlendedShadersThatAddLightAreFoggedTowardBlack) {
    auto Env = std::make_unique<TRenderEnvironment>();
    Env->FogMode = 1;
    Env->FFogCol = {0.7f, 0.75f, 0.9f, 1};
    Env->FFogDens = {100, 2000};
    Room->Scene->Environment = Env.get();
    Room->Scene->AddPlugin(std::move(Env));
    struct TCase {
        uint16_t Blend;
        uint32_t MatrlParams;
        bool Black;
    };
    const TCase Cases[] = {
        {0x0101, 0, true},               // ONE, ONE: additive
        {0x0101, 0x1, false},            // additive, but the material asks for fog
        {0x0203, 0, false},              // source alpha, one minus source alpha
        {0x0203, 0x1, false},
    };
    TRenderer& R = *Room->Renderer;
    const TShader Base = R.ShaderSet[SL_OpqBas].Shdr.at(0);
    Frame();   // every program generated before the GL entry is replaced
    TScopedOverride Fogfv(RendererGL.Fogfv, RecordFog);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Blend);
        TShader S = Base;
        S.BlendFunc = C.Blend;
        S.MatrlParams = (S.MatrlParams & ~0x1u) | C.MatrlParams;
        R.ShaderSet[SL_BlnBas].Shdr = {S};
        FogColours.clear();
        Frame();
        // The blended pass begins with the fog's colour; the shader then sets its own.
        ASSERT_GE(FogColours.size(), 2u);
        EXPECT_EQ(FogColours[FogColours.size() - 2], (TA4f{0.7f, 0.75f, 0.9f, 1}));
        EXPECT_EQ(FogColours.back(), C.Black ? (TA4f{0, 0, 0, 1}) : (TA4f{0.7f, 0.75f, 0.9f, 1}));
    }
    R.ShaderSet[SL_BlnBas].Shdr.clear();
}

// The additive pass under fog, in the picture: the room's shaders drawn as additive layers (ONE,
// ONE) over black, with fog that hides everything past one unit. Fogged toward black they add
// nothing; toward the fog's bright colour they would add it wherever there is geometry. Without
// fog the same layers show, so the pass does draw them.
TEST_F(RendererReal, TheAdditivePassUnderFogAddsNothingWhereTheFogHidesAll) {
    auto Env = std::make_unique<TRenderEnvironment>();
    TRenderEnvironment* E = Env.get();
    E->FFogCol = {0.7f, 0.75f, 0.9f, 1};
    E->FFogDens = {0, 1};
    Room->Scene->Environment = E;
    Room->Scene->AddPlugin(std::move(Env));
    TRenderer& R = *Room->Renderer;
    Frame();   // the lists filled
    std::vector<TShader> Added;
    for (const int32_t L : {int32_t(SL_OpqBas), int32_t(SL_OpqCov)})
        for (TShader S : R.ShaderSet[L].Shdr) {
            S.BlendFunc = 0x0101;
            Added.push_back(S);
        }
    ASSERT_FALSE(Added.empty());
    R.ShaderSet[SL_OpqAdd].Shdr = Added;
    R.ShaderSet[SL_OpqBas].Shdr.clear();
    R.ShaderSet[SL_OpqCov].Shdr.clear();
    R.ShaderSet[SL_BlnBas].Shdr.clear();
    for (const uint32_t Fog : {0u, 1u}) {
        SCOPED_TRACE(Fog ? "fog" : "no fog");
        E->FogMode = Fog;
        GL.ClearColor(0, 0, 0, 1);
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        const std::vector<uint8_t> Px = Target.Read();
        int32_t Lit = 0;
        for (size_t I = 0; I < Px.size(); I += 4) Lit += std::max({Px[I], Px[I + 1], Px[I + 2]}) > 12;
        if (Fog) EXPECT_EQ(Lit, 0) << "pixels the fogged additive layers brightened";
        else EXPECT_GT(Lit, W * H / 4) << "the layers unfogged";
    }
    R.ShaderSet[SL_OpqAdd].Shdr.clear();
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// The fog is drawn over the environment's range, whatever the environment's binding loads: a range
// far beyond the room leaves the picture as it is without fog, one ending a unit from the eye
// turns every drawn pixel into the fog's colour (and leaves the clear colour where nothing is).
TEST_F(RendererReal, TheFogRunsOverTheEnvironmentsRange) {
    auto Env = std::make_unique<TRenderEnvironment>();
    TRenderEnvironment* E = Env.get();
    E->FFogCol = {1, 0, 1, 1};
    Room->Scene->Environment = E;
    Room->Scene->AddPlugin(std::move(Env));
    Frame();
    const std::vector<uint8_t> Clear = Target.Read();
    struct TCase {
        TA2f Range;
        bool AllFog;
    };
    for (const TCase& C : {TCase{{1e5f, 2e5f}, false}, TCase{{0, 1}, true}}) {
        SCOPED_TRACE(testing::Message() << C.Range[0] << " to " << C.Range[1]);
        E->FogMode = 1;
        E->FFogDens = C.Range;
        Frame();
        const std::vector<uint8_t> Px = Target.Read();
        E->FogMode = 0;
        int32_t Changed = 0, NotFog = 0, Geometry = 0;
        for (size_t I = 0; I < Px.size(); I += 4) {
            bool Same = true, Background = true, Fog = std::abs(Px[I] - 255) <= 2 && Px[I + 1] <= 2 && std::abs(Px[I + 2] - 255) <= 2;
            for (size_t K = 0; K < 3; ++K) {
                Same &= std::abs(Px[I + K] - Clear[I + K]) <= 2;
                Background &= std::abs(Clear[I + K] - std::lround(ClearColour[K] * 255)) <= 1;
            }
            Changed += !Same;
            if (!Background) ++Geometry, NotFog += !Fog;
        }
        ASSERT_GT(Geometry, W * H / 4);
        if (C.AllFog) EXPECT_EQ(NotFog, 0) << "drawn pixels not in the fog's colour";
        else EXPECT_EQ(Changed, 0) << "pixels the far fog changed";
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

}  // namespace

namespace {

// The renderer's own map: with the elevation mode the first frame makes the elevation map through
// the procedure the renderer installs at start-up, centres it on the camera's target with the
// scene's view hull, draws the room's casters into it and binds its result on unit 5 for the
// program binding; the next frame follows a moved target with the same map. The ambient-light
// volume (mode 2) is made the same way, and the programs read it as a volume.
TEST_F(RendererReal, AFrameInElevationModeMakesUpdatesAndBindsTheMapAroundTheTarget) {
    ASSERT_EQ(CreateAOMapProc, &CreateGlobalAOMap);
    TMesh* BoxMesh = nullptr;
    for (TMesh* M : Room->Meshes)
        if (CStrToPChar(M->Name) == std::string("box")) BoxMesh = M;
    ASSERT_NE(BoxMesh, nullptr);
    const std::array<TA3f, 2> Box = TSampleRoom::Box(*BoxMesh);
    const TA3f BoxCentre{(Box[0][0] + Box[1][0]) / 2, 0, (Box[0][2] + Box[1][2]) / 2};
    struct TCase {
        uint32_t Mode;
        TA3f Target;   // whole steps of the map's snap (60 units), so it lands at the map's centre
    };
    const TCase Cases[] = {{2, {0, 0, 0}}, {1, {0, 0, 0}}, {1, {240, 0, -180}}};
    TRenderer& R = *Room->Renderer;
    TRendererAOMap* First = nullptr;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "mode " << C.Mode << " target " << C.Target[0] << ", " << C.Target[2]);
        R.AOMapMode = C.Mode;
        Room->Look(Eye, C.Target);
        Frame();
        ASSERT_NE(ShadePrgBuilder, nullptr);
        if (C.Mode != 1) {
            EXPECT_NE(dynamic_cast<TISAmbientMap*>(R.AOMap.get()), nullptr);
            EXPECT_EQ(ShadePrgBuilder->GEnvState & CE_AOMask, uint32_t(CE_AOVolume));
            EXPECT_GT(R.Counts.Draws, 0);
            R.AOMap.reset();   // the next mode makes its own map
            continue;
        }
        auto* Map = dynamic_cast<TElevAOMap*>(R.AOMap.get());
        ASSERT_NE(Map, nullptr);
        if (!First) First = Map;
        EXPECT_EQ(Map, First) << "the map is made once";
        EXPECT_EQ(Map->Scene, Room->Scene.get());
        EXPECT_EQ(Map->View, Room->View.get());
        EXPECT_TRUE(Map->HasView);
        EXPECT_EQ(Map->ViewTarget, C.Target);
        ASSERT_FALSE(Room->Scene->ViewVol.empty());
        EXPECT_EQ(Map->ViewVolume, Room->Scene->ViewVol[0].get());
        EXPECT_NE(Map->ViewVolume, nullptr);

        // Bound on unit 5, with the coordinate matrix the program binding reads.
        EXPECT_EQ(Map->BoundUnit, AOMapUnit);
        GLint Active = 0, Bound = 0;
        GL.GetIntegerv(0x84E0 /*GL_ACTIVE_TEXTURE*/, &Active);
        GL.ActiveTexture(GL_TEXTURE0 + AOMapUnit);
        GL.GetIntegerv(0x8069 /*GL_TEXTURE_BINDING_2D*/, &Bound);
        GL.ActiveTexture(GLenum(Active));
        EXPECT_EQ(GLuint(Bound), Map->Tex2);
        EXPECT_EQ(ShadePrgBuilder->GEnvState & CE_AOMask, uint32_t(CE_AOMap));
        const TAOMapView* Binding = Map->BindingView();
        ASSERT_NE(Binding, nullptr);
        EXPECT_EQ(Binding->Mode, 1);
        for (size_t I = 0; I < 3; ++I) EXPECT_EQ(Binding->TexGen[I], Map->TexGen[I]) << "row " << I;
        TA4f Centre;
        MulMat4x4Vec4(Centre, {C.Target[0], 0, C.Target[2], 1}, Map->TexGen);
        EXPECT_NEAR(Centre[0], 0.5f, 1e-5);
        EXPECT_NEAR(Centre[1], 0.5f, 1e-5);

        // The update drew the room's casters.
        const int32_t Q = Map->Size[0] / 4;
        std::vector<uint8_t> Result(size_t(Q * Q));
        GL.ActiveTexture(GL_TEXTURE0);
        GL.BindTexture(GL_TEXTURE_2D, Map->Tex2);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.GetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, Result.data());
        ResetTexUnitCache();
        auto At = [&](const TA3f& P) {
            TA4f T;
            MulMat4x4Vec4(T, {P[0], 0, P[2], 1}, Map->TexGen);
            const int32_t Col = std::clamp(int32_t(T[0] * float(Q)), 0, Q - 1);
            const int32_t Row = std::clamp(int32_t(T[1] * float(Q)), 0, Q - 1);
            return int32_t(Result[size_t(Row * Q + Col)]);
        };
        // The box (100 high) is the room's highest caster: the highest blurred texel lies over it,
        // and ground away from it keeps the floor's height.
        const int32_t OnBox = At(BoxCentre);
        const int32_t Highest = *std::min_element(Result.begin(), Result.end());
        const int32_t Away = At({BoxCentre[0] - 600, 0, BoxCentre[2] - 600});
        EXPECT_EQ(OnBox, Highest);
        EXPECT_LT(OnBox, Away) << "the box casts nothing";
        EXPECT_EQ(Away, 255);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

}  // namespace

namespace {

// A stereo frame is drawn from the eye the frame names, half the eye separation beside the camera
// along its own x axis (left: -x, right: +x); the view keeps its centred viewer matrix outside it.
TEST_F(RendererReal, AStereoFrameIsSeenFromItsEyeBesideTheCamera) {
    static TA4x4f Seen{};
    Room->Renderer->BeforeRender = [](TRenderer&) { Seen = ViewState().CurrentView->VwrMat; };
    const TA4x4f Centred = Room->View->VwrMat;
    const TA3f Camera = Room->View->Camera->WrlMat[3];
    const struct {
        int32_t Eye;
        float CameraX;   // where the camera's centre lies, seen from the eye drawn
    } Cases[] = {{0, 0.0f}, {1, 1.0f}, {2, -1.0f}};
    TScopedOverride StereoEye(MainState().StereoEye);
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << "eye " << C.Eye);
        MainState().StereoEye = C.Eye;
        Seen = {};
        Frame();
        TA3f P;
        TransformVec3Mat4x4(P, Camera, Seen);
        EXPECT_NEAR(P[0], C.CameraX, 1e-3);
        EXPECT_NEAR(P[1], 0.0f, 1e-3);
        EXPECT_NEAR(P[2], 0.0f, 1e-3);
        EXPECT_EQ(Room->View->VwrMat, Centred) << "the centred viewer again after the frame";
    }
}

}  // namespace

namespace {

// -- Wireframes, the frame copy's texture unit, the auxiliary passes, refreshed material maps ------

TMesh* MeshNamed(TSampleRoom& Room, const char* Name) {
    for (TMesh* M : Room.Meshes) {
        if (CStrToPChar(M->Name) == std::string(Name)) return M;
    }
    return nullptr;
}

double GreyAt(const std::vector<uint8_t>& Px, int32_t X, int32_t Y) {
    const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
    return (P[0] + P[1] + P[2]) / (3.0 * 255.0);
}

// The largest brightening from Before to After in the 3 x 3 pixels around (X, Y): a one-pixel line
// drawn along a projected segment lands within a pixel of it.
double LitAround(const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After, float X, float Y) {
    double Most = -1;
    const int32_t CX = int32_t(std::floor(X)), CY = int32_t(std::floor(Y));
    for (int32_t DY = -1; DY <= 1; ++DY)
        for (int32_t DX = -1; DX <= 1; ++DX) {
            const int32_t PX = std::clamp(CX + DX, 0, W - 1), PY = std::clamp(CY + DY, 0, H - 1);
            Most = std::max(Most, GreyAt(After, PX, PY) - GreyAt(Before, PX, PY));
        }
    return Most;
}

// Hides the edges of M's triangles that cross a face of its box (their ends differ along two
// axes), as a modelling tool marks the diagonals of quads.
void HideQuadDiagonals(TMesh& M) {
    M.FcFlag.Allocate(size_t(M.Faces) + 1, 7);
    const TA3f* Pos = M.VrtDat[0].As<TA3f>();
    const std::vector<int32_t>& Src = M.VrtMap[0].SrcInd;
    auto At = [&](int32_t F, int32_t K) { return Pos[Src[size_t(M.CornerVertex(F, K))]]; };
    for (int32_t F = 0; F <= M.Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) {
            const TA3f A = At(F, K), B = At(F, (K + 1) % 3);
            int32_t Apart = 0;
            for (size_t I = 0; I < 3; ++I) Apart += std::fabs(A[I] - B[I]) > 1e-3f;
            if (Apart >= 2) M.FcFlag[size_t(F)] &= uint8_t(~(4 >> K));
        }
}

// The overlay draws a part's edge lines when its mesh made them: every edge of the box's faces that
// face the eye is lit, and the diagonals that split those faces into triangles, which the mesh
// marks hidden, are not (drawn as lines, the triangles would show them).
TEST_F(RendererReal, TheOverlayDrawsAPartsEdgeLinesAndNotItsTriangleDiagonals) {
    TMesh* Box = MeshNamed(*Room, "box");
    ASSERT_NE(Box, nullptr);
    ASSERT_TRUE(Box->VFRef.Assigned()) << "the content reader keeps the position runs the edges need";
    HideQuadDiagonals(*Box);
    Box->CreateEdgeGeometry();
    for (int32_t P = 0; P <= Box->SubObjs(); ++P) ASSERT_NE(Box->SubObj[size_t(P)]->WireMem, nullptr) << P;
    Frame();
    const std::vector<uint8_t> Plain = Target.Read();
    Room->Renderer->EdgedFaces = true;
    Frame();
    const std::vector<uint8_t> Edged = Target.Read();
    Room->Renderer->EdgedFaces = false;
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(std::string(Out) + ".wire.ppm", Edged, W, H));
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;

    const std::array<TA3f, 2> B = TSampleRoom::Box(*Box);
    const TA3f EyeAt = Room->View->Camera->WrlMat[3];
    int32_t EdgeSamples = 0, EdgeLit = 0, DiagonalSamples = 0, DiagonalLit = 0;
    for (size_t Axis = 0; Axis < 3; ++Axis)
        for (const int32_t Side : {0, 1}) {
            // The face's four corners, round its outline.
            const size_t U = (Axis + 1) % 3, V = (Axis + 2) % 3;
            std::array<TA3f, 4> C;
            for (int32_t K = 0; K < 4; ++K) {
                C[size_t(K)][Axis] = B[size_t(Side)][Axis];
                C[size_t(K)][U] = B[size_t(K == 1 || K == 2)][U];
                C[size_t(K)][V] = B[size_t(K >= 2)][V];
            }
            const float Facing = (EyeAt[Axis] - B[size_t(Side)][Axis]) * (Side ? 1.0f : -1.0f);
            if (Facing <= 0) continue;
            auto Sample = [&](const TA3f& From, const TA3f& To, float T) {
                TA3f P;
                LerpVec3To(P, From, To, T);
                TA2f Px;
                EXPECT_TRUE(Room->View->ProjectScenePoint(P, Px));
                return LitAround(Plain, Edged, Px[0], Px[1]);
            };
            for (int32_t K = 0; K < 4; ++K)
                for (float T = 0.2f; T < 0.81f; T += 0.1f) {
                    ++EdgeSamples;
                    EdgeLit += Sample(C[size_t(K)], C[size_t((K + 1) % 4)], T) > 0.25;
                }
            for (const auto& [From, To] : {std::pair{0, 2}, std::pair{1, 3}})
                for (float T = 0.3f; T < 0.71f; T += 0.05f) {
                    ++DiagonalSamples;
                    DiagonalLit += Sample(C[size_t(From)], C[size_t(To)], T) > 0.1;
                }
        }
    ASSERT_GE(EdgeSamples, 2 * 4 * 7) << "at least two faces of the box face the eye";
    EXPECT_GE(EdgeLit, EdgeSamples * 9 / 10) << "of " << EdgeSamples;
    EXPECT_EQ(DiagonalLit, 0) << "of " << DiagonalSamples;
}

// The frame copy binds its texture only for the copy: afterwards the unit holds what the texture
// cache says it holds, so a draw without textures that the cache unbinds for is not textured with
// the copy.
TEST_F(RendererReal, TheFrameCopyLeavesTheTextureUnitAsTheCacheKnowsIt) {
    Room->View->AddBufferUser();
    Frame();
    // A textured draw went before: unit 0 holds a texture, its target enabled, through the cache.
    GLuint Held = 0;
    GL.GenTextures(1, &Held);
    GL.BindTexture(GL_TEXTURE_2D, Held);
    const uint8_t Green[4] = {0, 255, 0, 255};
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, Green);
    ResetTexUnitCache();
    BindGLTex2D(0, Held, 0);
    Room->View->CopyToBuffer();
    ASSERT_TRUE(Room->View->BufferValid);
    GLint Bound = 0;
    GL.GetIntegerv(0x8069 /*GL_TEXTURE_BINDING_2D*/, &Bound);
    EXPECT_EQ(GLuint(Bound), Held) << "unit 0 keeps the texture the cache put there";

    // A white quad over the whole target through a shader without textures.
    TShader Plain;
    Plain.EmisT = {1, 1, 1, 1};
    Plain.BlendFunc = BF_Off;
    Plain.ShdrVBFrmt = 1;
    Plain.ShadeParams = SP_TwoSided;
    ApplyShader(Plain);
    GL.Disable(GL_DEPTH_TEST);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.MatrixMode(GL_MODELVIEW);
    GL.LoadIdentity();
    const float Quad[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(2, GL_FLOAT, 0, Quad);
    GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    GL.DisableClientState(GL_VERTEX_ARRAY);
    ResetClientArrayCache();
    const std::vector<uint8_t> Px = Target.Read();
    int32_t NotWhite = 0;
    for (size_t I = 0; I < Px.size(); I += 4) NotWhite += Px[I] < 250 || Px[I + 1] < 250 || Px[I + 2] < 250;
    EXPECT_EQ(NotWhite, 0) << "of " << W * H;
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    BindTexture(0, nullptr, 0);
    GL.DeleteTextures(1, &Held);
    Room->View->RemoveBufferUser();
}

}  // namespace

namespace {

// The mean colour of the pixels of Px whose rays (through their centres, and a pixel and a half
// around) meet box Want of Boxes, as Keep(the hit point) allows. Count gets how many.
TA3f MeanColourOn(const std::vector<uint8_t>& Px, const T3DView& V, const std::vector<std::array<TA3f, 2>>& Boxes,
                  int32_t Want, int32_t& Count, const std::function<bool(const TA3f&)>& Keep = {}) {
    TA3f Sum{};
    Count = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            TA3f At;
            if (HitBox(V, Boxes, X + 0.5f, Y + 0.5f, &At) != Want) continue;
            bool Edge = false;
            for (const auto& [DX, DY] : {std::pair{-1.5f, 0.0f}, {1.5f, 0.0f}, {0.0f, -1.5f}, {0.0f, 1.5f}})
                Edge |= HitBox(V, Boxes, X + 0.5f + DX, Y + 0.5f + DY, nullptr) != Want;
            if (Edge || (Keep && !Keep(At))) continue;
            const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
            for (size_t C = 0; C < 3; ++C) Sum[C] += P[C] / 255.0f;
            ++Count;
        }
    if (Count) ScaleVec3(Sum, 1.0f / float(Count));
    return Sum;
}

// How red against blue a colour is, whatever its brightness: the wood of the box against the stone.
float Warmth(const TA3f& C) { return (C[0] - C[2]) / std::max(C[0] + C[1] + C[2], 1e-4f); }

// A material's maps refreshed after they changed: the first opaque shader of the material takes
// the new diffuse map in its first slot and draws with it, its programs kept (none is made again);
// a second shader of the same material, and the shader's other slots, are left as they were.
TEST_F(RendererReal, RefreshedMaterialMapsReachTheShaderWithoutRebuildingItsPrograms) {
    TMesh* Box = MeshNamed(*Room, "box");
    TMesh* Floor = MeshNamed(*Room, "floor");
    ASSERT_TRUE(Box && Floor);
    auto* BoxMat = dynamic_cast<TManagedMaterial*>(Box->SubObj.at(0)->Material);
    auto* FloorMat = dynamic_cast<TManagedMaterial*>(Floor->SubObj.at(0)->Material);
    ASSERT_TRUE(BoxMat && FloorMat && BoxMat != FloorMat);
    ASSERT_TRUE(BoxMat->DifMap.Tex && FloorMat->DifMap.Tex);
    TRenderer& R = *Room->Renderer;
    std::vector<TShader>& Opq = R.ShaderSet[SL_OpqBas].Shdr;
    const auto First = std::find_if(Opq.begin(), Opq.end(), [&](const TShader& S) { return S.hMat == int32_t(BoxMat->Handle); });
    ASSERT_NE(First, Opq.end());
    const size_t I = size_t(First - Opq.begin());
    Frame();
    std::vector<std::array<TA3f, 2>> Boxes;
    for (TMesh* M : Room->Meshes) Boxes.push_back(TSampleRoom::Box(*M));
    const int32_t BoxIdx = int32_t(std::find(Room->Meshes.begin(), Room->Meshes.end(), Box) - Room->Meshes.begin());
    const float Top = Boxes[size_t(BoxIdx)][1][1];
    auto OnTop = [&](const TA3f& At) { return std::fabs(At[1] - Top) < 0.5f; };
    int32_t Count = 0;
    const TA3f WoodTop = MeanColourOn(Target.Read(), *Room->View, Boxes, BoxIdx, Count, OnTop);
    ASSERT_GT(Count, 100) << "the box's top is in view";

    const TShader Before = Opq[I];
    const int32_t Programs = R.ProgManager->ProgramSets();
    Opq.push_back(Before);   // a second shader of the same material
    const TTextureRef Wood = BoxMat->DifMap.Tex;
    BoxMat->DifMap.Tex = FloorMat->DifMap.Tex;
    R.UpdateMaterialTextures(*BoxMat);
    EXPECT_EQ(Opq[I].Tex0, FloorMat->DifMap.Tex.Get());
    EXPECT_EQ(Opq.back().Tex0, Before.Tex0) << "only the first shader of the material";
    EXPECT_EQ(Opq[I].Tex1, Before.Tex1);
    EXPECT_EQ(Opq[I].Tex2, Before.Tex2);
    EXPECT_EQ(Opq[I].Tex3, Before.Tex3);
    EXPECT_EQ(Opq[I].ProgIndx, Before.ProgIndx);
    Opq.pop_back();
    Frame();
    EXPECT_EQ(R.ProgManager->ProgramSets(), Programs) << "no program was made again";
    const TA3f StoneTop = MeanColourOn(Target.Read(), *Room->View, Boxes, BoxIdx, Count, OnTop);
    EXPECT_LT(Warmth(StoneTop), Warmth(WoodTop) - 0.05f) << "wood " << Warmth(WoodTop) << ", stone " << Warmth(StoneTop);
    BoxMat->DifMap.Tex = Wood;
    R.UpdateMaterialTextures(*BoxMat);
    EXPECT_EQ(Opq[I].Tex0, Wood.Get());
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// The reflection pass, as a mirror on the floor uses it: the scene drawn again mirrored in the
// floor plane (depth cleared, winding turned) with the visibility bit the mirror gave the nodes it
// reflects. The box's image below the floor shows the colour of the box's sides, where the floor
// looked otherwise; everything else, which lacks the bit, is not drawn again and keeps the frame's
// picture.
TEST_F(RendererReal, TheReflectionPassDrawsTheMaskedNodesMirrored) {
    TMesh* Box = MeshNamed(*Room, "box");
    ASSERT_NE(Box, nullptr);
    std::vector<std::array<TA3f, 2>> Boxes;
    for (TMesh* M : Room->Meshes) Boxes.push_back(TSampleRoom::Box(*M));
    const int32_t BoxIdx = int32_t(std::find(Room->Meshes.begin(), Room->Meshes.end(), Box) - Room->Meshes.begin());
    // The lamp stands behind the box, so the box's shadow falls on the floor where its image will
    // lie and darkens it to the shade of the box's sides: the picture compared against is drawn
    // without the lamp's shadow, so that the image is told apart from the floor it covers.
    ASSERT_NE(Room->Light->ShadowMap, nullptr) << "the renderer's start gave the lamp its shadow map";
    Room->Light->ShadowMap.reset();
    Room->Light->UpdateAliases();
    Frame();
    const std::vector<uint8_t> Plain = Target.Read();
    // The box's sides (not its top): the faces its image shows, turned over, lit alike.
    const float Top = Boxes[size_t(BoxIdx)][1][1];
    int32_t Count = 0;
    const TA3f BoxSides = MeanColourOn(Plain, *Room->View, Boxes, BoxIdx, Count, [&](const TA3f& At) { return At[1] < Top - 0.5f; });
    ASSERT_GT(Count, 100);

    constexpr uint32_t MirrorBit = 0x08000000;   // a view-volume bit no view of the room has
    Box->VisBits |= MirrorBit;
    TA4x4f Mirror = IdentityMat4x4, MirrorView;
    Mirror[1][1] = -1;
    MulMat4x4(MirrorView, Mirror, Room->View->VwrMat);
    using TFrontFace = void (*)(GLenum);
    const auto FrontFace = reinterpret_cast<TFrontFace>(PlatGLGetProcAddress("glFrontFace"));
    ASSERT_NE(FrontFace, nullptr);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&Room->View->CurPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    GL.Clear(GL_DEPTH_BUFFER_BIT);
    GL.Enable(GL_DEPTH_TEST);
    FrontFace(0x0900 /*GL_CW*/);
    PushLoadMatrix(MirrorView);
    Room->Renderer->Counts = {};
    Room->Renderer->RenderSceneReflection(MirrorBit);
    PopMatrix();
    FrontFace(0x0901 /*GL_CCW*/);
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_EQ(Room->Renderer->VisMsk & MirrorBit, 0u) << "the frame's mask is back";
    const std::vector<uint8_t> Mirrored = Target.Read();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(std::string(Out) + ".mirror.ppm", Mirrored, W, H));
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;

    // The box's image: the box with y turned over.
    std::array<TA3f, 2> Image = Boxes[size_t(BoxIdx)];
    std::swap(Image[0][1], Image[1][1]);
    Image[0][1] = -Image[0][1];
    Image[1][1] = -Image[1][1];
    const std::vector<std::array<TA3f, 2>> Images = {Image};
    const auto Sides = [](const TA3f& At) { return At[1] < -0.5f; };
    const TA3f Reflected = MeanColourOn(Mirrored, *Room->View, Images, 0, Count, Sides);
    ASSERT_GT(Count, 100) << "the image lies in view";
    const TA3f FloorThere = MeanColourOn(Plain, *Room->View, Images, 0, Count, Sides);
    for (size_t C = 0; C < 3; ++C) {
        EXPECT_NEAR(Reflected[C], BoxSides[C], 0.03f) << C << ": floor " << FloorThere[C];
        EXPECT_GT(std::fabs(FloorThere[C] - BoxSides[C]), 0.03f) << C << ": the floor there looks otherwise";
    }
    // Outside the image (and away from its outline) the picture is the frame's.
    int32_t Changed = 0, Outside = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            bool Near = false;
            for (const float DX : {-1.5f, 0.0f, 1.5f})
                for (const float DY : {-1.5f, 0.0f, 1.5f}) Near |= HitBox(*Room->View, Images, X + 0.5f + DX, Y + 0.5f + DY, nullptr) == 0;
            if (Near) continue;
            ++Outside;
            const size_t P = size_t((Y * W + X) * 4);
            for (size_t C = 0; C < 3; ++C) Changed += std::abs(Mirrored[P + C] - Plain[P + C]) > 2;
        }
    EXPECT_GT(Outside, W * H / 2);
    EXPECT_EQ(Changed, 0) << "channels of " << Outside << " pixels";
}

// The refraction pass draws the opaque list with the fog coordinate taken from a plane: its
// programs compile on the driver, every pixel where the room has geometry is drawn again (none is
// left with the clear colour), and the environment word is the frame's again afterwards.
TEST_F(RendererReal, TheRefractionPassDrawsTheOpaqueListWithPlaneFog) {
    Frame();
    const std::vector<uint8_t> Plain = Target.Read();
    ASSERT_NE(ShadePrgBuilder, nullptr);
    const uint32_t EnvState = ShadePrgBuilder->GEnvState;
    GL.ClearColor(1, 0, 1, 1);   // a colour the room has nowhere
    GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&Room->View->CurPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    GL.Enable(GL_DEPTH_TEST);
    PushLoadMatrix(Room->View->VwrMat);
    Room->Renderer->Counts = {};
    Room->Renderer->RenderSceneRefraction();
    PopMatrix();
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_EQ(ShadePrgBuilder->GEnvState, EnvState);
    EXPECT_GT(Room->Renderer->Counts.Draws, 0);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
    const std::vector<uint8_t> Refracted = Target.Read();
    int32_t Geometry = 0, Undrawn = 0;
    for (size_t I = 0; I < Plain.size(); I += 4) {
        bool Clear = true;
        for (size_t C = 0; C < 3; ++C) Clear &= std::abs(Plain[I + C] - std::lround(ClearColour[C] * 255)) <= 1;
        if (Clear) continue;
        ++Geometry;
        Undrawn += Refracted[I] == 255 && Refracted[I + 1] == 0 && Refracted[I + 2] == 255;
    }
    EXPECT_GT(Geometry, W * H / 2);
    EXPECT_EQ(Undrawn, 0) << "of " << Geometry;
}

}  // namespace
