// Meshes: collision faces and their planes, angle-weighted vertex normals, tangents with handedness.
#include <algorithm>
#include <cmath>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/meshes/LM_Mesh_Local.h"

using namespace MeshLocal;

namespace {

// n = (p1 - p0) x (p2 - p0) normalised (a degenerate face keeps a zero normal), w = n . p0.
void FillFacePlanes(TACFace& Block) {
    for (TFace& F : Block.Face) {
        const TA3f& P0 = *F.vp[0];
        TA3f E1, E2, N;
        SubVec3To(E1, *F.vp[1], P0);
        SubVec3To(E2, *F.vp[2], P0);
        CrossVec3To(N, E1, E2);
        NormaliseVec3(N);
        F.fn = {N[0], N[1], N[2], DotVec3(N, P0)};
    }
}

// The angle whose cosine is X, by the polynomial the engine has always weighted corners with
// (|error| < 7e-5 for X >= 0; it is used unchanged for obtuse corners, which it weighs a little low).
// X is clamped first: rounding can push a cosine just past 1, and the root would give NaN.
float CornerAngle(float X) {
    X = std::clamp(X, -1.0f, 1.0f);
    return std::sqrt(1 - X) * (1.5707288f - 0.2121144f * X + 0.074261f * X * X - 0.0187293f * X * X * X);
}

// The normal stream the mesh lacks, sized by the normal runs: read through the normal map when the
// mesh has one, else through the position map.
TVertexData NewNormalStream(const TMesh& M) {
    TVertexData S;
    S.DatFlg = VD_ComputedNormals;
    S.VMap = 0;
    for (int32_t I = 0; I < M.MapCount(); ++I)
        if ((M.VrtMap[size_t(I)].Flags & VM_IdentityMask) == VM_NormalMap) {
            S.VMap = I;
            break;
        }
    S.MapFlg = S.VMap == 0 ? VM_ComputedOnPositions : VM_NormalMap;
    S.Allocate(int32_t(M.NFRef.size()) - 1);
    return S;
}

}  // namespace

// ==================================================================================================
// Collision faces
// ==================================================================================================

bool TMesh::BuildColFaces() {
    auto Block = std::make_shared<TACFace>();
    const int32_t N = std::max(Faces + 1, 0);
    Block->Face.resize(size_t(N));
    if (N > 0) {
        if (StreamCount() < 1 || VrtDat[0].Form() != VD_FormF3) {
            ReportMessage(MK_Error, "Error", "Mesh " + NameOf(*this) + " has faces but no positions.");
            return false;
        }
        Block->Positions = VrtDat[0].Data;
        const TA3f* const P = VrtDat[0].As<const TA3f>();
        for (int32_t F = 0; F < N; ++F)
            for (int32_t K = 0; K < 3; ++K) {
                const int32_t E = CornerPosition(F, K);
                if (E < 0) {
                    ReportMessage(MK_Error, "Error",
                                  "Mesh " + NameOf(*this) + ": face " + std::to_string(F) + " names a position it lacks.");
                    return false;
                }
                Block->Face[size_t(F)].vp[size_t(K)] = P + E;
            }
    }
    FillFacePlanes(*Block);
    // Published whole: a query on another thread sees the old block or this one, never a half-built
    // one, and the old block lives on until its last reader lets go.
    cFace.Store(std::move(Block));
    return true;
}

void TMesh::GetFaceNormals() {
    if (const SharedACFace Block = ColFaces()) FillFacePlanes(*Block);
}

// ==================================================================================================
// Vertex normals
// ==================================================================================================

void TMesh::GetVertexNormals() {
    if (!NFRef.Assigned() || NFRef.size() < 1) return;
    SharedACFace Block = ColFaces();
    if (!Block) {
        if (!BuildColFaces()) return;
        Block = ColFaces();
    }
    int32_t Stream = FindVertexData(VD_Normals);
    if (Stream < 0) {
        if (!VrtDat.Assigned()) return;
        VrtDat.Items().resize(size_t(StreamCount()));   // drop entries past VrtDats before appending
        VrtDat.Items().push_back(NewNormalStream(*this));
        VrtDats = int32_t(VrtDat.size()) - 1;
        Stream = VrtDats;
    }
    const TVertexData& S = VrtDat[size_t(Stream)];
    if (S.Form() != VD_FormF3) return;
    TA3f* const Out = S.As<TA3f>();
    const int32_t Count = std::min<int32_t>(S.Entries, int32_t(NFRef.size()) - 1);
    const int32_t Refs = int32_t(FGrp.size());
    for (int32_t I = 0; I < Count; ++I) {
        TA3f Sum{};
        const int32_t From = std::max(NFRef[size_t(I)], 0), To = std::min(NFRef[size_t(I) + 1], Refs);
        for (int32_t R = From; R < To; ++R) {
            const int32_t F = FGrp[size_t(R)][0], C = FGrp[size_t(R)][1];
            if (F < 0 || size_t(F) >= Block->size() || C < 0 || C > 2) continue;
            const TFace& Face = (*Block)[size_t(F)];
            const TA3f& P = *Face.vp[size_t(C)];
            TA3f A, B;
            SubVec3To(A, *Face.vp[size_t((C + 2) % 3)], P);
            SubVec3To(B, *Face.vp[size_t((C + 1) % 3)], P);
            const float Sq = LengthSqVec3(A) * LengthSqVec3(B);
            if (Sq <= 0) continue;   // a corner with a zero-length edge has no angle
            const float W = CornerAngle(DotVec3(A, B) / std::sqrt(Sq));
            MAddVec3(Sum, {Face.fn[0], Face.fn[1], Face.fn[2]}, W);
        }
        Out[I] = NormaliseVec3(Sum);
    }
}

// ==================================================================================================
// Tangents
// ==================================================================================================

bool TMesh::BuildTangents(int32_t Part, std::vector<TA4f>& Target, bool Resize) {
    if (Part < 0 || Part > SubObjs() || !SubObj[size_t(Part)]) return false;
    const TSubObject& S = *SubObj[size_t(Part)];
    const int32_t Mapping = FindVertexData(VD_TexMapping);
    if (Mapping < 0) {
        ReportMessage(3, "", "SplitTangents:NoMappingChannel: " + NameOf(*this));
        return false;
    }
    const TA2i R = S.VRng;
    const int32_t Count = std::max(R[1] - R[0] + 1, 0);
    std::vector<TA3f> T(size_t(Count), TA3f{}), B(size_t(Count), TA3f{});
    const TVertexData& UVs = VrtDat[size_t(Mapping)];
    const TA2f* const UV = UVs.As<const TA2f>();
    for (int32_t F = std::max(S.FRng[0], 0); F <= std::min(S.FRng[1], Faces); ++F) {
        int32_t K[3], E[3];
        const TA3f* P[3];
        bool Ok = UVs.Form() == VD_FormF2;
        for (int32_t C = 0; C < 3 && Ok; ++C) {
            K[C] = CornerVertex(F, C);
            P[C] = PositionOf(*this, K[C]);
            E[C] = StreamEntry(*this, UVs, K[C]);
            Ok = K[C] >= R[0] && K[C] <= R[1] && P[C] && E[C] >= 0;
        }
        if (!Ok) continue;   // a face outside the part's data adds nothing
        TA3f Dp1, Dp2;
        SubVec3To(Dp1, *P[1], *P[0]);
        SubVec3To(Dp2, *P[2], *P[0]);
        const float Du1 = UV[E[1]][0] - UV[E[0]][0], Dv1 = UV[E[1]][1] - UV[E[0]][1];
        const float Du2 = UV[E[2]][0] - UV[E[0]][0], Dv2 = UV[E[2]][1] - UV[E[0]][1];
        const float D = Du1 * Dv2 - Du2 * Dv1;
        const float Rcp = std::fabs(D) < 1e-10f ? 1.0f : 1.0f / D;
        TA3f Ft, Fb;
        for (int A = 0; A < 3; ++A) {
            Ft[A] = (Dp1[A] * Dv2 - Dp2[A] * Dv1) * Rcp;
            Fb[A] = (Dp2[A] * Du1 - Dp1[A] * Du2) * Rcp;
        }
        for (int32_t C = 0; C < 3; ++C) {
            AddVec3(T[size_t(K[C] - R[0])], Ft);
            AddVec3(B[size_t(K[C] - R[0])], Fb);
        }
    }
    int32_t Normals = -1;
    for (int32_t I = 0; I < StreamCount(); ++I)
        if (VrtDat[size_t(I)].Type() == VD_Normals && VrtDat[size_t(I)].Form() == VD_FormF3) Normals = I;
    if (Normals < 0) {
        ReportMessage(3, "", "SplitTangents:NoSurfaceNormals: " + NameOf(*this));
        return false;
    }
    // Never written past its end, whatever the caller asked for.
    if (Resize || Target.size() < size_t(Count)) Target.resize(size_t(Count));
    const TVertexData& NS = VrtDat[size_t(Normals)];
    for (int32_t J = 0; J < Count; ++J) {
        const int32_t E = StreamEntry(*this, NS, R[0] + J);
        const TA3f N = E >= 0 ? NS.As<const TA3f>()[E] : TA3f{};
        const TA3f& Tj = T[size_t(J)];
        TA3f Ortho, Cross;
        MAddVec3To(Ortho, Tj, N, -DotVec3(N, Tj));
        NormaliseVec3(Ortho);
        CrossVec3To(Cross, N, Tj);
        const float W = DotVec3(Cross, B[size_t(J)]) >= 0 ? -1.0f : 1.0f;
        Target[size_t(J)] = {Ortho[0], Ortho[1], Ortho[2], W};
    }
    return true;
}
