// The sky of a frame: stars while the sun is down, moon and sun sprites, the display dome with the
// painted sky and the fog-coloured cap under the horizon. Everything is drawn around the viewer
// with the view's rotation only, behind everything already in the frame.
#include <algorithm>
#include <cmath>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Random.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/world/LM_Lights.h"
#include "world/sky/LME_SkyGL.h"
#include "world/sky/LME_SkyGenerator.h"
#include "world/sky/LME_SkyGeometry.h"
#include "world/sky/LME_SkyStars.h"
#include "world/sky/LM_SkyKeyframes.h"

namespace {

// The sky lies far beyond the view's far plane: its own projection reaches past the dome, and
// every fragment is written at the far depth, so it shows only where the frame is still empty.
constexpr float SkyFarPlane = 1.0e6f;

TA4x4f FarProjection(TA4x4f P) {
    const float A = P[2][2], B = P[3][2];
    if (P[2][3] == 0 || A == 1 || A == -1) return P;   // not a perspective projection
    const float N = B / (A - 1);
    P[2][2] = -(SkyFarPlane + N) / (SkyFarPlane - N);
    P[3][2] = -2 * SkyFarPlane * N / (SkyFarPlane - N);
    return P;
}

TA3f SkyScaled(const TA3f& V, float S) { return {V[0] * S, V[1] * S, V[2] * S}; }
TA3f SkyPlus(const TA3f& A, const TA3f& B) { return {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; }
TA3f SkyNormalised(const TA3f& V) {
    const float L = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    return L > 0 ? SkyScaled(V, 1 / L) : TA3f{0, 0, 0};
}
uint8_t StarGrey(float G) { return uint8_t(std::clamp(G, 0.0f, 1.0f) * 255 + 0.5f); }

TShader SpriteRecord(TTexture* Tex, const TA3f& Colour) {
    TShader S;
    S.EmisT = {Colour[0], Colour[1], Colour[2], 1};
    S.ShadeParams = SP_TwoSided;
    S.BlendFunc = BF_Off;
    S.Tex0 = Tex;
    S.MatrlParams = MTP_NoReflectionMap;
    return S;
}

// One quad as two triangles from its corners in the order given and their texture corners.
void DrawSkyQuad(const std::array<TA3f, 4>& P, const std::array<TA2f, 4>& UV) {
    const std::array<TA3f, 6> Pos = {P[0], P[1], P[2], P[0], P[2], P[3]};
    const std::array<TA2f, 6> Tex = {UV[0], UV[1], UV[2], UV[0], UV[2], UV[3]};
    DrawSkyTriangles(Pos, Tex, {});
}

}  // namespace

void TSkyGenerator::Render() {
    LastRender = {};
    if (!GL.GetString || !SceneEnv) return;
    // A cloud picture half painted when the sun stopped: a share of it each frame until it is done.
    if (Painting && !UpdatedSinceRender && Params) PaintSky();
    UpdatedSinceRender = false;
    const T3DView* View = SceneEnv->View;
    TA4x3f Cam{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
    if (View && View->Camera) Cam = View->Camera->WrlMat;

    LoadRendererGL();
    if (RendererGL.DepthMask) RendererGL.DepthMask(0);
    TA4x4f Rot = View ? View->VwrMat : IdentityMat4x4;
    Rot[3] = {0, 0, 0, 1};
    PushLoadMatrix(Rot);
    if (View) {
        const TA4x4f Prj = FarProjection(View->CurPrj);
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadMatrixf(&Prj[0][0]);
        GL.MatrixMode(GL_MODELVIEW);
    }
    if (RendererGL.DepthRange) RendererGL.DepthRange(1, 1);
    SkyFogOff();
    BindVertexProgram(0);
    BindFragmentProgram(0);

    DrawStars(Cam);
    DrawMoonAndSun(Cam);
    DrawDomeAndCap(Cam);

    SkyFogOff();
    PopMatrix();
    if (RendererGL.DepthRange) RendererGL.DepthRange(0, 1);
    if (View) {
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadMatrixf(&View->CurPrj[0][0]);
        GL.MatrixMode(GL_MODELVIEW);
    }
}

void TSkyGenerator::DrawStars(const TA4x3f& Cam) {
    TSkyGenState& St = SkyGenState();
    const auto Stars = SkyStars();
    if (!St.StarsChosen) {
        St.StarsChosen = true;
        for (uint8_t& K : St.StarSprite) K = uint8_t(ViewRandomI(16));
        St.Brightest = Stars.front().Mag;
        St.Faintest = Stars.back().Mag;
    }
    const float Strength = StarFieldStrength(SunDir[1]);
    if (Strength <= 0) return;
    const TA4x3f& Sky = SceneEnv->SkyMat;
    const TA3f &R = Cam[0], &U = Cam[1];
    std::vector<TA3f> Pos;
    std::vector<TA2f> UV;
    std::vector<TA4b> Col;
    Pos.reserve(Stars.size() * 6);
    UV.reserve(Stars.size() * 6);
    Col.reserve(Stars.size() * 6);
    for (size_t I = 0; I < Stars.size(); ++I) {
        const TSkyStar& S = Stars[I];
        TA3f D;
        TransformVec3(D, SkyDirection(S.Dec, S.RA), Sky);
        D = SkyNormalised(D);
        const float G = StarBrightness(S.Mag, St.Brightest, St.Faintest);
        // At or below the horizon a star is drawn black (the cap covers it).
        const uint8_t C = StarGrey(G * D[1] * Strength * 1.2f);
        const TA3f Centre = SkyScaled(D, SkyDomeRadius);
        const float H = SkyDomeRadius * 0.006f * (G + 0.6f);
        const TSkyAtlasCorners& A = SkyAtlasEntry(St.StarSprite[I]);
        const TA3f Down = SkyPlus(Centre, SkyScaled(U, -H)), Right = SkyPlus(Centre, SkyScaled(R, H)), Left = SkyPlus(Centre, SkyScaled(R, -H)),
                   Up = SkyPlus(Centre, SkyScaled(U, H));
        for (const auto& [P, T] : {std::pair{Down, A[0]}, std::pair{Right, A[1]}, std::pair{Left, A[2]}, std::pair{Left, A[2]},
                                   std::pair{Right, A[1]}, std::pair{Up, A[3]}}) {
            Pos.push_back(P);
            UV.push_back(T);
            Col.push_back({C, C, C, 255});
        }
    }
    TShader Rec = SpriteRecord(St.Stars.Get(), {1, 1, 1});
    ApplyShader(Rec);
    DrawSkyTriangles(Pos, UV, Col);
    LastRender.Stars = int32_t(Stars.size());
}

void TSkyGenerator::DrawMoonAndSun(const TA4x3f& Cam) {
    TSkyGenState& St = SkyGenState();
    const TSkyEnvParams& P = SceneEnv->SkyEnvP;
    auto Len2 = [](const TA3f& C) { return C[0] * C[0] + C[1] * C[1] + C[2] * C[2]; };
    if (Len2(P.MonCol) > 1e-8f) {
        const TA3f Centre = SkyScaled(MoonDir, SkyDomeRadius);
        const TA3f Y{0, 1, 0};
        const float YM = MoonDir[1];
        const TA3f Uu = SkyNormalised({Y[0] - YM * MoonDir[0], Y[1] - YM * MoonDir[1], Y[2] - YM * MoonDir[2]});
        // Y x u
        const TA3f V = SkyNormalised({Y[1] * Uu[2] - Y[2] * Uu[1], Y[2] * Uu[0] - Y[0] * Uu[2], Y[0] * Uu[1] - Y[1] * Uu[0]});
        const TA3f A = SkyNormalised(SkyPlus(V, Uu)), B = SkyNormalised(SkyPlus(V, SkyScaled(Uu, -1)));
        const float S = 0.12f * SkyDomeRadius;
        TShader Rec = SpriteRecord(St.Moon.Get(), P.MonCol);
        ApplyShader(Rec);
        DrawSkyQuad({SkyPlus(Centre, SkyScaled(A, S)), SkyPlus(Centre, SkyScaled(B, S)), SkyPlus(Centre, SkyScaled(A, -S)), SkyPlus(Centre, SkyScaled(B, -S))},
                 {TA2f{1, 1}, TA2f{1, 0}, TA2f{0, 0}, TA2f{0, 1}});
        LastRender.Moon = true;
    }
    if (Len2(P.SunCol) > 1e-8f) {
        const TA3f Centre = SkyScaled(SunDir, SkyDomeRadius);
        const float S = P.SunScl * SkyDomeRadius * 0.4f;
        const TA3f &R = Cam[0], &U = Cam[1];
        TShader Rec = SpriteRecord(St.Sun.Get(), P.SunCol);
        ApplyShader(Rec);
        DrawSkyQuad({SkyPlus(Centre, SkyScaled(R, S)), SkyPlus(Centre, SkyScaled(U, S)), SkyPlus(Centre, SkyScaled(R, -S)), SkyPlus(Centre, SkyScaled(U, -S))},
                 {TA2f{1, 1}, TA2f{0, 1}, TA2f{0, 0}, TA2f{1, 0}});
        LastRender.Sun = true;
    }
}

void TSkyGenerator::DrawDomeAndCap(const TA4x3f& Cam) {
    TSkyGenState& St = SkyGenState();
    if (!St.Dome || !St.Cap) return;
    const float H = Cam[3][1];
    TA4x4f Shift = IdentityMat4x4;
    Shift[3][1] = H > 0 ? -std::sqrt(H) * 100 : 0;
    PushMultMatrix(Shift);
    if (IniState().LinearRGB) SkyLinearFog(0.25f * SkyDomeRadius, 1.15f * SkyDomeRadius);
    else SkyLinearFog(0.05f * SkyDomeRadius, 1.05f * SkyDomeRadius);
    TShader Dome;
    Dome.EmisT = {1, 1, 1, 1};
    Dome.ShadeParams = SP_TwoSided;
    Dome.BlendFunc = 0x103;   // one, one minus source alpha: the clouds' cover hides what lies behind
    Dome.ShdrVBFrmt = 0x100;
    Dome.Tex0 = SkyTex;
    Dome.MatrlParams = MTP_NoReflectionMap;
    ApplyShader(Dome);
    St.Dome->Render();
    LastRender.Dome = true;
    // Fully fogged: the cap takes the fog colour and keeps its vertex alpha.
    SkyLinearFog(0, 1);
    TShader Cap;
    Cap.EmisT = {1, 1, 1, 1};
    Cap.ShadeParams = SP_TwoSided;
    Cap.BlendFunc = 0x203;
    Cap.ShdrVBFrmt = CA_Colours;
    Cap.MatrlParams = MTP_NoReflectionMap;
    ApplyShader(Cap);
    St.Cap->Render();
    PopMatrix();
}
