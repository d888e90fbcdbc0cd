// Binding generated programs, per frame, sector and shader: the state words that select the
// permutation and the program parameters the programs read. Every parameter goes through the
// copy of what the driver holds (TPrgParams), so binding what is already bound costs no GL call.
// The per-object binding and the light slots are in LM_Renderer_BindObject.cpp. Main thread.
#include "render/binder/LM_PrgBinder.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <algorithm>

TLightProcs LightGL;

// -- Parameters --------------------------------------------------------------------------------------

namespace {

void SetEnv(std::array<TA4f, MaxEnvParams>& Cache, std::array<bool, MaxEnvParams>& Known, GLenum Target,
            int32_t Index, const TA4f& V) {
    if (Index < 0 || Index >= MaxEnvParams) return;
    const size_t I = size_t(Index);
    if (Known[I] && Cache[I] == V) return;
    Cache[I] = V;
    Known[I] = true;
    if (GL.ProgramEnvParameter4fvARB) GL.ProgramEnvParameter4fvARB(Target, GLuint(Index), V.data());
}

}  // namespace

void TPrgParams::SetEnvVP(int32_t Index, const TA4f& V) {
    SetEnv(EnvCache[0], EnvKnown[0], GL_VERTEX_PROGRAM_ARB, Index, V);
}

void TPrgParams::SetEnvFP(int32_t Index, const TA4f& V) {
    SetEnv(EnvCache[1], EnvKnown[1], GL_FRAGMENT_PROGRAM_ARB, Index, V);
}

void TPrgParams::ForgetParams() { EnvKnown = {}; }

void TPrgBinder::ForgetEnvCache() {
    ForgetParams();
    LightCache = {};
    Emission.Known = false;
}

// -- Per frame -----------------------------------------------------------------------------------------

void TPrgBinder::BindAOMap(const TAOMapView* Map) {
    DAOMap = Map;
    GEnvState &= ~CE_AOMask;
    if (Map) GEnvState |= Map->Mode == 2 ? CE_AOVolume : CE_AOMap;
}

namespace {

// The linear fog factor's scale and offset: 1 at Start, 0 at End. Equal distances would divide
// by zero; the fog then switches from clear to full at End.
TA2f FogLine(float Start, float End) {
    const float Span = std::max(End - Start, 1e-6f);
    return {-1.0f / Span, End / Span};
}

}  // namespace

void TPrgBinder::SetFogParam(float Start, float End) {
    FogDens = {Start, End};
    const TA2f L = FogLine(Start, End);
    FogParam = {L[0], L[1], 0.0f, 0.33f};
    SetEnvFP(6, FogParam);
}

void TPrgBinder::ClearLightState() {
    CEnvState = GEnvState & CE_EnvBits;
    for (int32_t N = 0; N < MaxLightSlots; ++N) {
        TPrgLight& G = PLgt[size_t(N)];
        if (TLightAlias* A = LightsState().GLLightOwner[size_t(N)]) {
            A->Binding = -1;
            A->GLIndex = -1;
            LightsState().GLLightOwner[size_t(N)] = nullptr;
        }
        G.Light = nullptr;
        G.Flags = 0;
        if (LightsState().GLLightEnabled[size_t(N)] && GL.Disable) GL.Disable(GL_LIGHT0 + GLenum(N));
        LightsState().GLLightEnabled[size_t(N)] = 0;
    }
    PLgts = 0;
}

// -- Per sector ----------------------------------------------------------------------------------------

void TPrgBinder::BindSector(TSector* Sector, const TA3f& Eye) {
    GEyeVec = {Eye[0], Eye[1], Eye[2], GEyeVec[3]};
    CSector = Sector;
    if (Sector) {
        TA3f E;
        InvTransformVec3(E, Eye, Sector->WrlMat);
        CEyeVec = {E[0], E[1], E[2], GEyeVec[3]};
        if (Sector->Scene) {
            SdwDtl = float(Sector->Scene->SdwDtl);
            DeltaScale = Sector->Scene->DeltaScale;
        }
    } else {
        CEyeVec = GEyeVec;
    }
    if ((GEnvState & CE_AOMask) && DAOMap) {
        for (size_t R = 0; R < 3; ++R) {
            if (Sector)
                MulMat4x4Vec4(DAOMapTG[R], DAOMap->TexGen[R], Sector->GLMat);
            else
                DAOMapTG[R] = DAOMap->TexGen[R];
        }
    }
}

// -- Per shader ----------------------------------------------------------------------------------------

uint32_t TPrgBinder::BindShader(TShader& S) {
    CurShader = &S;
    MatParam = S.MatrlParams & ~MTP_TwoSided;
    ShdParam = S.ShadeParams;
    ShdState = GShdState | SS_NormaliseView;
    // The shader just applied loaded its own material colours, emission included.
    Emission.Known = false;
    if (MatParam & (MP_Diffuse | MP_Specular)) {
        CEnvState = GEnvState & ~CE_AOMask;
        SetShadowSamples(int32_t((ShdParam & SHP_SampleQuality) >> 24));
    } else {
        CEnvState = GEnvState & CE_EnvBits & ~CE_AOMask;
        ShdParam &= ~SHP_SampleQuality;
    }
    if (LinearFogInAOVolume(GEnvState)) {
        const TA2f L = FogLine(FogDens[0], FogDens[1]);
        SetEnvFP(6, {L[0], L[1], 0.0f, 0.33f});
    }
    if (MatParam & MP_TransFallOff) {
        const float E = SmallFloatToFloat(S.TrnFXp), F = SmallFloatToFloat(S.TrnFll);
        SetEnvFP(7, (S.ShdrParams & SHDR_FacingOpaque) ? TA4f{1, 0, E, F} : TA4f{-1, 1, E, F});
    }
    if (MatParam & MP_Ambient) {
        TA4f A{};
        for (size_t C = 0; C < 3; ++C) {
            const float Base = (MatParam & MP_SubSurface) == MP_SubSurface ? S.EmisT[C] + S.DiffT[C] : S.DiffT[C];
            A[C] = Base * 0.5f * S.DiffT[3] * S.AmbnA * (1.0f - 0.4f * ShaderState().RainAmount);
        }
        A[3] = 1.0f;
        CAmbLgt = A;
        SetEnvVP(5, A);
        SetEnvFP(12, {1, 1, 1, 1});
    }
    if (MatParam & MP_Reflection) {
        if (ShaderTextureBinder) ShaderTextureBinder(ReflectionUnit, S.RefMap);
        const float K = 0.5f * SmallFloatToFloat(S.RflAmt) / 100.0f * (IniState().LinearRGB ? 25.0f : 4.0f);
        CRefCol = {S.SpecT[0] * K, S.SpecT[1] * K, S.SpecT[2] * K, 2.0f};
        SetEnvFP(8, CRefCol);
    } else if (S.RefMap && ShaderTextureBinder) {
        ShaderTextureBinder(ReflectionUnit, S.RefMap);
    }
    if (MatParam & MP_Emission) EmisCol = S.EmisT;
    // A lit program reads the emission (sub-surface: the light let through) from the back face's
    // material colour, which the shader's own colours reach only when it is two-sided. Loaded here
    // for every program that reads it, or a one-sided emissive surface draws without its glow, or
    // with the glow of whichever part loaded one last.
    if ((MatParam & (MP_Ambient | MP_Diffuse | MP_Specular)) &&
        ((MatParam & MP_Emission) || (MatParam & MP_SubSurface) == MP_SubSurface))
        GL.Materialfv(GL_BACK, GL_EMISSION, S.EmisT.data());
    if (MatParam & (MP_DisplacementMap | MP_DirtMap)) {
        TA4f P = EnvFP(10);
        if (MatParam & MP_DisplacementMap) {
            // The refinement count belongs to the permutation.
            ShdState |= ShdParam & SS_Refinements;
            static constexpr float Step[4] = {0.0001f, 0.00005f, 0.000036f, 0.00003f};
            const float C = Step[(ShdParam & SHP_Refinements) >> 28];
            P[0] = -float(S.DispAmnt[0]) * C;
            P[1] = float(S.DispAmnt[1]) * C;
        }
        if (MatParam & MP_DirtMap) {
            // The dirt tiles square on the diffuse map's aspect.
            const TTexture* Diffuse = S.Tex0;
            float Aspect = 1.0f;
            if (Diffuse && Diffuse->Image.Size[0] > 0 && Diffuse->Image.Size[1] > 0)
                Aspect = float(Diffuse->Image.Size[0]) / float(Diffuse->Image.Size[1]);
            P[2] = Aspect >= 1.0f ? Aspect : 1.0f;
            P[3] = Aspect >= 1.0f ? 1.0f : 1.0f / Aspect;
        }
        SetEnvFP(10, P);
    }
    if (MatParam & MP_Fresnel) {
        const float C = SmallFloatToFloat(S.RflFll);
        SetEnvFP(9, {C, 1.0f - C, 0.0f, SmallFloatToFloat(S.RflFXp)});
    }
    return SPF_VertexProgram | SPF_FragmentProgram;
}
