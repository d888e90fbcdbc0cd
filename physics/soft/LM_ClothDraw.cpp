// The cloth's drawing side: GetTransform places the points between the last two steps (or marks the
// cloth unseen, for the simulation thread to suspend it), and they go into the vertex store of every
// drawn part of its mesh, with normals from the moved faces and the blood's alpha in the vertex
// colours. Each part draws in two passes, its back faces lit from behind, then its front faces;
// shadow and depth passes draw both sides at once. Main thread, GL context current (GetTransform
// runs in the frame's interpolation pass).
#include "physics/soft/LM_Cloth.h"

#include <algorithm>
#include <span>

#include "core/gl/LM_OpenGL.h"
#include "platform/LP_GLContext.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/effects/LM_PostEffects.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {

constexpr GLenum ClothCullFaceMode = 0x0B45;   // GL_CULL_FACE_MODE

// glCullFace, which the engine's table does not carry (every other unit culls back faces only).
using TCullFaceProc = void (*)(GLenum Mode);
TCullFaceProc ClothCullFace() {
    static TCullFaceProc Proc = reinterpret_cast<TCullFaceProc>(PlatGLGetProcAddress("glCullFace"));
    return Proc;
}

void LoadClothProjection(const TA4x4f& P) {
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&P[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
}

// Cloth is seen from both sides, each lit from its own side. The back faces go first, with their
// normals turned round (the world-space vertex programs multiply the normal by the w of the
// ambient constant) and the ambient and reflection dimmed by BackAmbient; then the front faces
// with the shader's own constants. Each pass moves the projection's depth term a little, the back
// pass further, so where a sheet's two sides meet at one depth the front wins.
void RenderTwoPasses(TSubObject& S, float BackAmbient) {
    const TCullFaceProc CullFace = ClothCullFace();
    GLint Culling = 0, Mode = GL_BACK;
    GL.GetIntegerv(GL_CULL_FACE, &Culling);
    if (!CullFace) {
        // No way to pick the faces: one draw of both.
        if (Culling) GL.Disable(GL_CULL_FACE);
        S.Render();
        if (Culling) GL.Enable(GL_CULL_FACE);
        return;
    }
    GL.GetIntegerv(ClothCullFaceMode, &Mode);
    // The projection loaded now is the view's for this pass (a supersampled pass moves it).
    TA4x4f Saved{};
    GL.GetFloatv(GL_PROJECTION_MATRIX_, &Saved[0][0]);
    TA4x4f P = Saved;
    P[2][2] += 0.00002f;
    LoadClothProjection(P);
    GL.Enable(GL_CULL_FACE);
    CullFace(GL_FRONT);
    TShadePrgBuilder* B = ShadePrgBuilder.get();
    const TA4f Ambient = B ? B->CAmbLgt : TA4f{}, Reflection = B ? B->CRefCol : TA4f{};
    if (B) {
        const float K = 0.5f * BackAmbient + 0.5f;
        B->SetEnvVP(5, {Ambient[0] * BackAmbient, Ambient[1] * BackAmbient, Ambient[2] * BackAmbient, -1});
        B->SetEnvFP(8, {Reflection[0] * K, Reflection[1] * K, Reflection[2] * K, Reflection[3] * K});
    }
    S.Render();
    CullFace(GL_BACK);
    if (B) {
        B->SetEnvVP(5, {Ambient[0], Ambient[1], Ambient[2], 1});
        B->SetEnvFP(8, Reflection);
    }
    P[2][2] -= 0.000005f;
    LoadClothProjection(P);
    S.Render();
    LoadClothProjection(Saved);
    // What the shader set for the parts drawn after this one.
    if (GLenum(Mode) != GL_BACK) CullFace(GLenum(Mode));
    if (!Culling) GL.Disable(GL_CULL_FACE);
}

// Both sides cast shadows and fill depth.
void DepthBothSides(TSubObject& S) {
    GLint Culling = 0;
    GL.GetIntegerv(GL_CULL_FACE, &Culling);
    if (Culling) GL.Disable(GL_CULL_FACE);
    S.Render();
    if (Culling) GL.Enable(GL_CULL_FACE);
}

}  // namespace

void TVCCloth::GetTransform(float L) {
    TMesh* M = Mesh();
    if (!M || PCount == 0) return;
    // A cloth no view sees stops two frames later (unless it rides a body); seen again, it goes on.
    if (M->VisBits != 0 || (SetupState & 1)) {
        UpdateState = 2;
        Unseen.store(false, std::memory_order_release);
    } else if (UpdateState > 0 && --UpdateState == 0) {
        Unseen.store(true, std::memory_order_release);
        return;
    } else if (UpdateState <= 0) {
        return;
    }
    Drawn.resize(size_t(PCount));
    for (int32_t I = 0; I < PCount; ++I)
        for (size_t J = 0; J < 3; ++J)
            Drawn[size_t(I)][J] = PPoint[size_t(I)][J] + L * (LPoint[size_t(I)][J] - PPoint[size_t(I)][J]);
    TVertexData& P = M->VrtDat[0];
    if (P.Entries >= PCount) std::copy(Drawn.begin(), Drawn.end(), P.As<TA3f>());
    M->WrlMat = IdentityMat4x3;
    M->UpdateBounds();
    M->ValidateID = 1;
    UploadVertices();
}

void TVCCloth::UploadVertices() {
    TMesh* M = Mesh();
    if (!M || !(M->ObjFlag & OF_Compiled) || M->VrtDat.empty()) return;
    M->GetFaceNormals();
    M->GetVertexNormals();
    // Blood is written by the simulation thread; the copy taken under its lock is kept, since a
    // part's colours are rewritten every frame.
    TakeBlood(UploadAlpha);
    const auto MapOf = [M](int32_t Stream) -> std::span<const int32_t> {
        const TVertexData& S = M->VrtDat[size_t(Stream)];
        if (S.VMap < 0 || S.VMap >= M->MapCount()) return {};
        return M->VrtMap[size_t(S.VMap)].SrcInd;
    };
    const std::span<const int32_t> PosMap = MapOf(0);
    const int32_t Normals = M->FindVertexData(VD_Normals);
    for (int32_t K = 0; K <= M->SubObjs(); ++K) {
        TSubObject* S = M->SubObj[size_t(K)].get();
        if (!S || S->VBCount <= 0 || !S->VrtxBase) continue;
        if (!PartsTwoSided) {
            S->RenderProc = [this, S] { RenderTwoPasses(*S, BackAmbient); };
            S->DepthRender = [S] { DepthBothSides(*S); };
        }
        const TA2i R = S->VRng;
        if (R[1] - R[0] + 1 != S->VBCount) continue;   // a store that is not this range's
        void* Mapped = S->MapVertexMem(GL_WRITE_ONLY_ARB);
        GatherVertexData(M->VrtDat[0], PosMap, R, nullptr, TGLGeometry::StreamAddress(S->VrtxBase, Mapped));
        if ((S->VBFormat & VF_Normal) && S->NrmlBase && Normals >= 0)
            GatherVertexData(M->VrtDat[size_t(Normals)], MapOf(Normals), R, nullptr,
                             TGLGeometry::StreamAddress(S->NrmlBase, Mapped));
        if ((S->VBFormat & VF_Colour) && S->ColrBase && !UploadAlpha.empty()) {
            uint8_t* C = TGLGeometry::StreamAddress(S->ColrBase, Mapped);
            for (int32_t V = R[0]; V <= R[1]; ++V) {
                const int32_t P = size_t(V) < PosMap.size() ? PosMap[size_t(V)] : -1;
                if (P >= 0 && size_t(P) < UploadAlpha.size()) C[size_t(V - R[0]) * 4 + 3] = UploadAlpha[size_t(P)];
            }
        }
        S->UnMapVertexMem();
    }
    PartsTwoSided = true;
}
