// Binding one object: its strongest lights into the six light slots (directional lights first,
// each light keeping its slot while it stays bound), their fixed-function colours and shadow
// maps, the object's state bits and the parameters in its own space. Main thread.
#include "render/binder/LM_PrgBinder.h"

#include "core/gl/LM_GLGeometry.h"
#include "core/maths/LM_Matrices.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <algorithm>

namespace {

constexpr GLenum GL_POSITION_ = 0x1203, GL_QUADRATIC_ATTENUATION_ = 0x1209;
constexpr float DimLight = 0.004f;           // a light list's entries below this end the walk
constexpr uint32_t SOF_Emissive = 0x10;      // sub-object flag: the part glows

// Row R of an OpenGL-layout matrix (a plane or texture-generation row in its frame).
TA4f GLRow(const TA4x4f& M, size_t R) { return {M[0][R], M[1][R], M[2][R], M[3][R]}; }

// A row given in the sector's frame, taken into the object's.
TA4f IntoObject(const TA4f& Row, const TA4x4f& GLMat) {
    TA4f R;
    MulMat4x4Vec4(R, Row, GLMat);
    return R;
}

}  // namespace

void TPrgBinder::BindLights2(TGeometry& G) {
    // The strongest lights first, as many as the sector's lists hold and at most six.
    const TSector* Sector = CSector ? CSector : G.Sector;
    const int32_t Limit = std::min(Sector ? Sector->Lights : MaxLightSlots - 1, MaxLightSlots - 1) + 1;
    std::array<TLightAlias*, MaxLightSlots> Found{};
    int32_t Count = 0, Directional = 0;
    for (int32_t I = G.FirstLgt; Count < Limit && I >= 0 && I < int32_t(G.LgtLst.size());) {
        const TLightListItem& E = G.LgtLst[size_t(I)];
        if (!E.Lgt || !(E.Int >= DimLight)) break;
        Found[size_t(Count++)] = E.Lgt;
        Directional += (E.Lgt->ObjFlag & LF_KindMask) == 0;
        I = E.Nxt;
    }

    // Slots [0, d) for directional lights, [d, 6) for the others; a light whose slot is still in
    // its range keeps it, so its GL light number and shadow unit do not change.
    std::array<TLightAlias*, MaxLightSlots> Slot{};
    auto Keeps = [&](TLightAlias* A) {
        const bool Dir = (A->ObjFlag & LF_KindMask) == 0;
        const int32_t B = A->Binding;
        const bool InRange = Dir ? B >= 0 && B < Directional : B >= Directional && B < Count;
        if (InRange && !Slot[size_t(B)]) {
            Slot[size_t(B)] = A;
            return;
        }
        A->Binding = -1;
    };
    for (int32_t K = 0; K < Count; ++K) Keeps(Found[size_t(K)]);
    for (int32_t K = 0; K < Count; ++K) {
        TLightAlias* A = Found[size_t(K)];
        if (A->Binding >= 0) continue;
        const bool Dir = (A->ObjFlag & LF_KindMask) == 0;
        for (int32_t B = Dir ? 0 : Directional; B < (Dir ? Directional : MaxLightSlots); ++B)
            if (!Slot[size_t(B)]) {
                Slot[size_t(B)] = A;
                A->Binding = B;
                break;
            }
    }

    CEnvState = GEnvState & CE_EnvBits;
    PLgts = Count;
    for (int32_t B = 0; B < Count; ++B) {
        TLightAlias* A = Slot[size_t(B)];
        TPrgLight& P = PLgt[size_t(B)];
        TLightAlias*& Owner = LightsState().GLLightOwner[size_t(B)];
        if (Owner && Owner != A) {
            Owner->Binding = -1;
            Owner->GLIndex = -1;
            LightCache[size_t(B)].Known = false;
        }
        Owner = A;
        A->Binding = B;
        A->GLIndex = B;
        const GLenum Light = GL_LIGHT0 + GLenum(B);
        const bool Dir = (A->ObjFlag & LF_KindMask) == 0;
        const TA4f Position = Dir ? TA4f{A->WrlMat[2][0], A->WrlMat[2][1], A->WrlMat[2][2], 0.0f}
                                  : TA4f{A->WrlMat[3][0], A->WrlMat[3][1], A->WrlMat[3][2], 1.0f};
        TLightState& C = LightCache[size_t(B)];
        if (LightGL.Lightfv && LightGL.Lightf) {
            if (!C.Known || C.Diffuse != A->FDiffuse) LightGL.Lightfv(Light, GL_DIFFUSE, A->FDiffuse.data());
            if (!C.Known || C.Specular != A->FSpecular) LightGL.Lightfv(Light, GL_SPECULAR, A->FSpecular.data());
            if (!C.Known || C.Atten != A->AttenFactor) LightGL.Lightf(Light, GL_QUADRATIC_ATTENUATION_, A->AttenFactor);
            if (!C.Known || C.Position != Position) LightGL.Lightfv(Light, GL_POSITION_, Position.data());
            C = {A->FDiffuse, A->FSpecular, Position, A->AttenFactor, true};
        }
        P.Flags = A->ObjFlag & LF_KindMask;
        P.Light = A;
        auto* Map = A->Master ? dynamic_cast<TRenderShadowMap*>(A->Master->ShadowMap.get()) : nullptr;
        if (Map && Map->BindForShading(6 + B)) P.Flags |= LF_Shadow;
        if (!LightsState().GLLightEnabled[size_t(B)]) {
            if (GL.Enable) GL.Enable(Light);
            LightsState().GLLightEnabled[size_t(B)] = 1;
        }
        CEnvState |= P.Flags << (4 * B);
    }
    for (int32_t B = Count; B < MaxLightSlots; ++B) {
        TPrgLight& P = PLgt[size_t(B)];
        if (P.Flags || LightsState().GLLightEnabled[size_t(B)]) {
            if (LightsState().GLLightEnabled[size_t(B)] && GL.Disable) GL.Disable(GL_LIGHT0 + GLenum(B));
            LightsState().GLLightEnabled[size_t(B)] = 0;
        }
        P.Flags = 0;
        P.Light = nullptr;
    }
}

namespace {

// An object without lights empties the slots; one with lights takes its strongest.
void BindObjectLights(TPrgBinder& B, TGeometry& G) {
    if (G.FirstLgt < 0) {
        for (int32_t N = 0; N < B.PLgts; ++N) B.PLgt[size_t(N)].Flags = 0;
        B.PLgts = 0;
        B.CEnvState = B.GEnvState & CE_EnvBits;
    } else {
        B.BindLights2(G);
    }
}

// Where the vertices are and whether they carry tangents; true for vertices in the sector's space.
bool BindGeometrySpace(TPrgBinder& B, const TGeometry& G) {
    const bool WorldSpace = (G.ObjFlag & OF_SectorSpace) != 0;
    B.ShdState = (B.ShdState & ~SS_SpaceMask) | SS_ObjectSpace;
    if ((B.MatParam & MP_NormalMap) && (GetClientArrayFlags() & CA_Tangents)) B.ShdState |= SS_Tangents;
    if (WorldSpace) B.ShdState |= SS_WorldSpace;
    return WorldSpace;
}

// Delta animation: outside supersampled frames the factor is 0 and the vertices stand at their
// base position; across the passes of one they sweep through the frame's motion. Returns the
// factor (1 for an object without deltas).
float BindDeltaAnimation(TPrgBinder& B, const TGeometry& G) {
    if (G.ObjFlag & OF_DeltaFormat) {
        B.ShdState |= SS_Animated;
        SetClientArrays(GetClientArrayFlags() | CA_Deltas);
        return (B.MSPassRemain - 0.5f) * B.DeltaScale;
    }
    B.ShdState &= ~SS_Animated;
    if (GetClientArrayFlags() & CA_Deltas) SetClientArrays(GetClientArrayFlags() & ~CA_Deltas);
    return 1.0f;
}

// The eye in the object's space, with the delta factor beside it.
void SendObjectEye(TPrgBinder& B, const TGeometry& G, bool WorldSpace, float Factor) {
    TA3f Eye{B.CEyeVec[0], B.CEyeVec[1], B.CEyeVec[2]};
    if (!WorldSpace) InvTransformVec3(Eye, Eye, G.WrlMat);
    B.SetEnvVP(3, {Eye[0], Eye[1], Eye[2], Factor});
}

// The frame's ambient occlusion for an object that receives it and has an ambient term, with its
// texture-generation rows in the object's space.
void BindAmbientOcclusion(TPrgBinder& B, const TGeometry& G, bool WorldSpace) {
    if ((G.ObjFlag & OF_ReceivesAO) && (B.MatParam & MP_Ambient)) {
        B.CEnvState |= B.GEnvState & CE_AOMask;
        B.FogParam[3] = (G.CBExt[0] > 500.0f || G.CBExt[2] > 500.0f) ? 0.5f : 0.25f;
        B.SetEnvFP(6, B.FogParam);
    } else {
        B.CEnvState &= ~CE_AOMask;
    }
    if (B.CEnvState & CE_AOMask)
        for (size_t R = 0; R < 3; ++R)
            B.SetEnvVP(10 + int32_t(R), WorldSpace ? B.DAOMapTG[R] : IntoObject(B.DAOMapTG[R], G.GLMat));
}

// The shader's emission scaled for a glowing part: the material's emission when the shader is
// lit (loaded only when it changed), the vertex colour otherwise.
void BindPartEmission(TPrgBinder& B, TPrgBinder::TEmission& Emission, const TGeometry& G, int32_t SubObject) {
    if (!(B.MatParam & MP_Emission) || SubObject < 0 || SubObject >= int32_t(G.SubObj.size()) || !G.SubObj[size_t(SubObject)])
        return;
    const TSubObject& Part = *G.SubObj[size_t(SubObject)];
    if (!(Part.SOFlags & SOF_Emissive)) return;
    const float Scale = (G.NodeFlag & NF_Instanced) ? G.EmisScale : Part.EmisScale;
    const TA4f E{B.EmisCol[0] * Scale, B.EmisCol[1] * Scale, B.EmisCol[2] * Scale, B.EmisCol[3]};
    if (B.MatParam & (MP_Ambient | MP_Diffuse | MP_Specular)) {
        if (!Emission.Known || Emission.Loaded != E) GL.Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, E.data());
        Emission.Loaded = E;
        Emission.Known = true;
    } else if (GL.Color4fv) {
        GL.Color4fv(E.data());
    }
}

// Each light slot's position or direction, range and cone (positional lights) or shadow rows and
// softening (directional ones).
void SendLightSlots(TPrgBinder& B, const TGeometry& G) {
    const float Detail = 0.01f * B.SdwDtl + 0.93f;
    for (int32_t N = 0; N < B.PLgts; ++N) {
        const TPrgLight& P = B.PLgt[size_t(N)];
        const TLightAlias* A = static_cast<const TLightAlias*>(P.Light);
        if (!A) continue;
        if (P.Flags & LF_KindMask) {
            // A shadowed light measures distances against its cube map's range (the stored ones
            // are over it; an unattenuated light's own range would scale them to nothing), and
            // its fall-off term is scaled back by the same range so it is the light's own.
            float Scale = A->RExt;
            if ((P.Flags & LF_Shadow) && A->Master)
                if (const auto* Map = dynamic_cast<const TRenderShadowMap*>(A->Master->ShadowMap.get()))
                    Scale = Map->ReceiverRange(Scale);
            // A light without range would divide by zero: its distance scale is then 0 (no
            // fall-off), as for an unattenuated light.
            const float Range = Scale * G.SdwBias;
            const float K = Range > 0 ? Detail / Range : 0.0f;
            B.SetEnvFP(16 + N, {A->WrlMat[3][0], A->WrlMat[3][1], A->WrlMat[3][2], K});
            const bool Spot = (P.Flags & LF_KindMask) == OF_ConeDown && A->Master;
            B.SetEnvFP(N, {Scale * A->AttenFactor, A->ShadowSoften + 1.0f, Spot ? A->Master->SpotCut : 1.0f,
                           Spot ? A->Master->SpotSft : 0.0f});
        } else {
            B.SetEnvFP(16 + N, {A->WrlMat[2][0], A->WrlMat[2][1], A->WrlMat[2][2], 0.0f});
            if (P.Flags & LF_Shadow) {
                for (size_t R = 0; R < 3; ++R) B.SetEnvVP(6 + int32_t(R), IntoObject(GLRow(A->SdwMat, R), G.GLMat));
            }
            TA4f Slot = B.EnvFP(N);
            Slot[1] = A->ShadowSoften * 0.5f;
            B.SetEnvFP(N, Slot);
        }
    }
}

// The object-to-sector rows, and again for object-space normal maps.
void SendObjectRows(TPrgBinder& B, const TGeometry& G) {
    for (size_t R = 0; R < 3; ++R) B.SetEnvVP(13 + int32_t(R), GLRow(G.GLMat, R));
    if ((B.ShdState & SS_SpaceMask) == SS_ObjectSpace && (B.MatParam & MP_NormalMap)) {
        static constexpr float W[3] = {0.5f, 1.0f, 0.5f};
        for (size_t R = 0; R < 3; ++R) {
            TA4f Row = GLRow(G.GLMat, R);
            Row[3] = W[R];
            B.SetEnvFP(13 + int32_t(R), Row);
        }
    }
}

}  // namespace

void TPrgBinder::BindObject(TGeometry& G, int32_t SubObject) {
    BindObjectLights(*this, G);
    const bool WorldSpace = BindGeometrySpace(*this, G);
    const float Factor = BindDeltaAnimation(*this, G);
    SendObjectEye(*this, G, WorldSpace, Factor);
    BindAmbientOcclusion(*this, G, WorldSpace);
    BindPartEmission(*this, Emission, G, SubObject);
    // The fog plane: the fog coordinate is 25 - the height in the sector.
    if (FogMode() == CE_FogPlane) SetEnvVP(16, IntoObject({0, -1, 0, 25}, G.GLMat));
    SendLightSlots(*this, G);
    SendObjectRows(*this, G);
}

TProgramSelect TPrgBinder::BoundSelect() const {
    TProgramSelect S;
    S.MatParam = MatParam;
    S.ShdParam = ShdParam;
    S.ShdState = ShdState;
    S.CEnvState = CEnvState;
    S.Lights = PLgts;
    for (int32_t N = 0; N < PLgts; ++N) S.LightFlags[size_t(N)] = PLgt[size_t(N)].Flags;
    return S;
}
