// The cloth's drawing side: GetTransform places the points between the last two steps (or marks the
// cloth unseen, for the simulation thread to suspend it), and they go into the vertex store of every
// drawn part of its mesh, with normals from the moved faces and the blood's alpha in the vertex
// colours. Main thread, GL context current (GetTransform runs in the frame's interpolation pass).
#include "physics/soft/LM_Cloth.h"

#include <algorithm>
#include <span>

#include "core/gl/LM_OpenGL.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {

// Cloth is seen from both sides: its parts draw with face culling off, and put back what the
// shader had set.
void RenderBothSides(TSubObject& S) {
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
        if (!PartsTwoSided) S->RenderProc = [S] { RenderBothSides(*S); };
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
