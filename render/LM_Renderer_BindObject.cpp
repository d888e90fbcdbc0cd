// Binding one object: its strongest lights into the six light slots (directional lights first,
// each light keeping its slot while it stays bound), their fixed-function colours and shadow
// maps, the object's state bits and the parameters in its own space. Main thread.
#include "render/LM_ShaderPrograms2.h"

#include "core/gl/LM_GLGeometry.h"
#include "core/maths/LM_Matrices.h"
#include "scene/LM_Lights.h"
#include "scene/LM_Scenes.h"
#include "scene/LM_Sectors.h"

#include <algorithm>

namespace {

constexpr GLenum GL_POSITION_ = 0x1203, GL_QUADRATIC_ATTENUATION_ = 0x1209;
constexpr float DimLight = 0.004f;           // a light list's entries below this end the walk
constexpr uint32_t OF_ReceivesAO = 0x1000;   // geometry ObjFlag: darkened by the occlusion map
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

void TShadePrgBuilder::BindLights2(TGeometry& G) {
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
        TLightAlias*& Owner = GLLightOwner[size_t(B)];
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
        if (A->Master && A->Master->ShadowMap && ShadowMapBinder && ShadowMapBinder(*A->Master->ShadowMap, 6 + B))
            P.Flags |= LF_Shadow;
        if (!GLLightEnabled[size_t(B)]) {
            if (GL.Enable) GL.Enable(Light);
            GLLightEnabled[size_t(B)] = 1;
        }
        CEnvState |= P.Flags << (4 * B);
    }
    for (int32_t B = Count; B < MaxLightSlots; ++B) {
        TPrgLight& P = PLgt[size_t(B)];
        if (P.Flags || GLLightEnabled[size_t(B)]) {
            if (GLLightEnabled[size_t(B)] && GL.Disable) GL.Disable(GL_LIGHT0 + GLenum(B));
            GLLightEnabled[size_t(B)] = 0;
        }
        P.Flags = 0;
        P.Light = nullptr;
    }
}

void TShadePrgBuilder::BindObject(TGeometry& G, int32_t SubObject) {
    // Lights.
    if (G.FirstLgt < 0) {
        for (int32_t B = 0; B < PLgts; ++B) PLgt[size_t(B)].Flags = 0;
        PLgts = 0;
        CEnvState = GEnvState & CE_EnvBits;
    } else {
        BindLights2(G);
    }
    // Where the vertices are and whether they carry tangents.
    const bool WorldSpace = (G.ObjFlag & OF_SectorSpace) != 0;
    ShdState = (ShdState & ~SS_SpaceMask) | SS_ObjectSpace;
    if ((MatParam & MP_NormalMap) && (GetClientArrayFlags() & CA_Tangents)) ShdState |= SS_Tangents;
    if (WorldSpace) ShdState |= SS_WorldSpace;
    // Delta animation: outside supersampled frames the factor is 0 and the vertices stand at
    // their base position; across the passes of one they sweep through the frame's motion.
    float Factor = 1.0f;
    if (G.ObjFlag & OF_DeltaFormat) {
        ShdState |= SS_Animated;
        SetClientArrays(GetClientArrayFlags() | CA_Deltas);
        Factor = (MSPassRemain - 0.5f) * DeltaScale;
    } else {
        ShdState &= ~SS_Animated;
        if (GetClientArrayFlags() & CA_Deltas) SetClientArrays(GetClientArrayFlags() & ~CA_Deltas);
    }
    // The eye in the object's space.
    TA3f Eye{CEyeVec[0], CEyeVec[1], CEyeVec[2]};
    if (!WorldSpace) InvTransformVec3(Eye, Eye, G.WrlMat);
    SetEnvVP(3, {Eye[0], Eye[1], Eye[2], Factor});
    // Ambient occlusion.
    if ((G.ObjFlag & OF_ReceivesAO) && (MatParam & MP_Ambient)) {
        CEnvState |= GEnvState & CE_AOMask;
        FogParam[3] = (G.CBExt[0] > 500.0f || G.CBExt[2] > 500.0f) ? 0.5f : 0.25f;
        SetEnvFP(6, FogParam);
    } else {
        CEnvState &= ~CE_AOMask;
    }
    if (CEnvState & CE_AOMask)
        for (size_t R = 0; R < 3; ++R)
            SetEnvVP(10 + int32_t(R), WorldSpace ? DAOMapTG[R] : IntoObject(DAOMapTG[R], G.GLMat));
    // Emission of glowing parts.
    if ((MatParam & MP_Emission) && SubObject >= 0 && SubObject < int32_t(G.SubObj.size()) && G.SubObj[size_t(SubObject)]) {
        const TSubObject& Part = *G.SubObj[size_t(SubObject)];
        if (Part.SOFlags & SOF_Emissive) {
            const float Scale = (G.NodeFlag & NF_Instanced) ? G.EmisScale : Part.EmisScale;
            const TA4f E{EmisCol[0] * Scale, EmisCol[1] * Scale, EmisCol[2] * Scale, EmisCol[3]};
            if (MatParam & (MP_Ambient | MP_Diffuse | MP_Specular)) {
                if (!EmisKnown || EmisLoaded != E) GL.Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, E.data());
                EmisLoaded = E;
                EmisKnown = true;
            } else if (GL.Color4fv) {
                GL.Color4fv(E.data());
            }
        }
    }
    // The fog plane: the fog coordinate is 25 - the height in the sector.
    if (FogMode() == CE_FogPlane) SetEnvVP(16, IntoObject({0, -1, 0, 25}, G.GLMat));
    // The light slots' parameters.
    const float Detail = 0.01f * SdwDtl + 0.93f;
    for (int32_t N = 0; N < PLgts; ++N) {
        const TPrgLight& P = PLgt[size_t(N)];
        const TLightAlias* A = static_cast<const TLightAlias*>(P.Light);
        if (!A) continue;
        if (P.Flags & LF_KindMask) {
            // A light without range would divide by zero: its distance scale is then 0 (no
            // fall-off), as for an unattenuated light.
            const float Range = A->RExt * G.SdwBias;
            const float K = Range > 0 ? Detail / Range : 0.0f;
            SetEnvFP(16 + N, {A->WrlMat[3][0], A->WrlMat[3][1], A->WrlMat[3][2], K});
            const bool Spot = (P.Flags & LF_KindMask) == OF_ConeDown && A->Master;
            SetEnvFP(N, {A->RExt * A->AttenFactor, A->ShadowSoften + 1.0f, Spot ? A->Master->SpotCut : 1.0f,
                         Spot ? A->Master->SpotSft : 0.0f});
        } else {
            SetEnvFP(16 + N, {A->WrlMat[2][0], A->WrlMat[2][1], A->WrlMat[2][2], 0.0f});
            if (P.Flags & LF_Shadow) {
                for (size_t R = 0; R < 3; ++R) SetEnvVP(6 + int32_t(R), IntoObject(GLRow(A->SdwMat, R), G.GLMat));
            }
            TA4f Slot = EnvFP(N);
            Slot[1] = A->ShadowSoften * 0.5f;
            SetEnvFP(N, Slot);
        }
    }
    // 9, 10. Object to sector rows, and again for object-space normal maps.
    for (size_t R = 0; R < 3; ++R) SetEnvVP(13 + int32_t(R), GLRow(G.GLMat, R));
    if ((ShdState & SS_SpaceMask) == SS_ObjectSpace && (MatParam & MP_NormalMap)) {
        static constexpr float W[3] = {0.5f, 1.0f, 0.5f};
        for (size_t R = 0; R < 3; ++R) {
            TA4f Row = GLRow(G.GLMat, R);
            Row[3] = W[R];
            SetEnvFP(13 + int32_t(R), Row);
        }
    }
}

TProgramSelect TShadePrgBuilder::BoundSelect() const {
    TProgramSelect S;
    S.MatParam = MatParam;
    S.ShdParam = ShdParam;
    S.ShdState = ShdState;
    S.CEnvState = CEnvState;
    S.Lights = PLgts;
    for (int32_t N = 0; N < PLgts; ++N) S.LightFlags[size_t(N)] = PLgt[size_t(N)].Flags;
    return S;
}
