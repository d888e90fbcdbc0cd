// Pointing into a 3D view (see the header).
#include "render/views/LM_Picking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/maths/LM_Matrices.h"
#include "render/renderer/LM_3DView.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {

constexpr float NoHitYet = std::numeric_limits<float>::max();

// The inverse of an affine row-vector transform, scale and shear included (instances of a group
// may be scaled, so the rigid inverse would misplace the ray). False for a singular matrix.
bool InvertAffine(TA4x3f& R, const TA4x3f& M) {
    const float C00 = M[1][1] * M[2][2] - M[1][2] * M[2][1];
    const float C01 = M[1][2] * M[2][0] - M[1][0] * M[2][2];
    const float C02 = M[1][0] * M[2][1] - M[1][1] * M[2][0];
    const float Det = M[0][0] * C00 + M[0][1] * C01 + M[0][2] * C02;
    if (!(std::fabs(Det) > 1e-30f)) return false;
    const float I = 1.0f / Det;
    TA4x3f N;
    N[0] = {C00 * I, (M[0][2] * M[2][1] - M[0][1] * M[2][2]) * I, (M[0][1] * M[1][2] - M[0][2] * M[1][1]) * I};
    N[1] = {C01 * I, (M[0][0] * M[2][2] - M[0][2] * M[2][0]) * I, (M[0][2] * M[1][0] - M[0][0] * M[1][2]) * I};
    N[2] = {C02 * I, (M[0][1] * M[2][0] - M[0][0] * M[2][1]) * I, (M[0][0] * M[1][1] - M[0][1] * M[1][0]) * I};
    N[3] = {0, 0, 0};
    TA3f T;
    RotateVec3(T, M[3], N);
    N[3] = {-T[0], -T[1], -T[2]};
    R = N;
    return true;
}

bool RayPlaneHit(const T3DView& View, int32_t X, int32_t Y, const TA4f& Plane, const TA4x3f& Mat, TA3f& Hit) {
    TViewRay Ray;
    ViewportPointToRay(View, Ray, float(X), float(Y));
    TA3f O, D;
    TransformVec3(O, Ray.Origin, Mat);
    RotateVec3(D, Ray.Dir, Mat);
    const TA3f N{Plane[0], Plane[1], Plane[2]};
    const float Den = DotVec3(D, N);
    // A ray along the plane never meets it; a nearly parallel one would meet it beyond any float.
    if (!(std::fabs(Den) > 0)) return false;
    const float T = (Plane[3] - DotVec3(O, N)) / Den;
    TA3f P;
    MAddVec3To(P, O, D, T);
    if (!std::isfinite(T) || !std::isfinite(P[0]) || !std::isfinite(P[1]) || !std::isfinite(P[2])) return false;
    Hit = P;
    return true;
}

}  // namespace

void ViewportPointToRay(const T3DView& View, TViewRay& Ray, float X, float Y) {
    // The view's UnProject takes pixel rows downwards, as the pixel comes.
    Ray.Origin = View.UnProject({X, Y, View.Camera->ClipRng[0]});
    const TA3f Far = View.UnProject({X, Y, View.MaxDepth});
    SubVec3To(Ray.Dir, Far, Ray.Origin);
}

bool ViewportRayPlaneHit(const T3DView& View, int32_t X, int32_t Y, const TA4f& Plane, TA3f& Hit) {
    return RayPlaneHit(View, X, Y, Plane, View.Camera->WrlMat, Hit);
}

bool ViewportRayPlaneHitM(const T3DView& View, int32_t X, int32_t Y, const TA4f& Plane, const TA4x3f& Mat, TA3f& Hit) {
    return RayPlaneHit(View, X, Y, Plane, Mat, Hit);
}

bool PickViewportNode(const T3DView& View, TViewportPick& Pick, float X, float Y) {
    // Written as comparisons that a NaN fails too.
    if (!(X >= 0 && X < float(View.ViewSize[0]) && Y >= 0 && Y < float(View.ViewSize[1]))) return false;
    Pick = TViewportPick{};
    TViewRay Ray;
    ViewportPointToRay(View, Ray, X, Y);
    const float Range = LengthVec3(Ray.Dir);
    TA3f Origin, Dir;
    ScaleVec3To(Dir, Ray.Dir, Range > 0 ? 1 / Range : 0.0f);
    TransformVec3(Origin, Ray.Origin, View.Camera->WrlMat);
    RotateVec3(Dir, Dir, View.Camera->WrlMat);
    Pick.RayOrigin = Origin;
    Pick.RayDir = Dir;
    TA3f Seg;
    ScaleVec3To(Seg, Dir, Range);
    float Best = NoHitYet;
    const uint32_t Mask = View.VisMask;
    if (View.Scene && Range > 0)
        for (int32_t SI = 0; SI <= View.Scene->Sectors(); ++SI) {
            const TSector& S = *View.Scene->SSector[size_t(SI)];
            if (!(S.VisBits & Mask)) continue;
            TA3f O;
            SubVec3To(O, Origin, S.WrlMat[3]);   // the ray relative to the sector
            const int32_t Last = std::min(S.Geometries, int32_t(S.Geometry.size()) - 1);
            for (int32_t GI = 0; GI <= Last; ++GI) {
                TGeometry* G = S.Geometry[size_t(GI)];
                if (!G || (G->NodeFlag & NF_PickableKind) != NF_PickableKind || !(G->VisBits & Mask) ||
                    (G->NodeFlag & NF_PickHidden))
                    continue;
                if (!SegmentHitsSphere(O, Seg, {G->WCnt, G->RExt})) continue;
                auto* M = dynamic_cast<TMesh*>(G);
                if (!M || !M->RayIntProcC) continue;
                TA4x3f Inv;
                if (!InvertAffine(Inv, G->WrlMat)) continue;
                TRayCastData Q;
                TransformVec3(Q.RO, O, Inv);
                RotateVec3(Q.RD, Dir, Inv);
                // The query counts its parameter in units of its own direction: a scaled node's
                // distances are brought back to the sector's.
                const float Scale = LengthVec3(Q.RD);
                if (!(Scale > 0)) continue;
                ScaleVec3(Q.RD, 1 / Scale);
                Q.RI1 = std::min(Best * Scale, NoHitYet);
                const int32_t Face = M->RayIntProcC(&Q);
                if (Face < 0) continue;
                const float Dist = Q.RI1 / Scale;
                if (!(Dist < Best)) continue;
                Best = Dist;
                ScaleVec3To(Seg, Dir, Best);
                Pick.HitNode = G;
                Pick.HitFace = Face;
            }
        }
    const bool Hit = Pick.HitNode != nullptr;
    if (!Hit) {
        // The ground plane y = 0; a ray along it never crosses, and stays at its origin.
        Best = Dir[1] != 0 ? -Origin[1] / Dir[1] : 0.0f;
        if (!std::isfinite(Best)) Best = 0;
    }
    Pick.HitDist = Best;
    MAddVec3To(Pick.HitPoint, Origin, Dir, Best);
    return Hit;
}

void FrameSceneInView(T3DView& View, T3DNode* Node, float Factor) {
    TCamera& Cam = *View.Camera;
    T3DNode* Tgt = Cam.Target;
    if (!Node || !Tgt) return;
    TA3f W;
    SubVec3To(W, Cam.WrlMat[3], Tgt->WrlMat[3]);
    Tgt->LclMat[3] = Node->WCnt;
    Tgt->ValidateID = 0;
    // A camera standing on its target keeps looking the way it did: it backs off along its own z.
    if (LengthSqVec3(W) < 1e-12f) W = Cam.WrlMat[2];
    NormaliseVec3(W);
    const float R = std::max(Node->RExt, 20.0f);
    const float Sin = std::sin(Cam.FoV * 3.14159265f / 360.0f);
    const float Dist = Sin > 1e-6f ? Factor * R / Sin : Factor * R;
    MAddVec3To(Cam.LclMat[3], Tgt->LclMat[3], W, Dist);
    Cam.ValidateID = 0;
}
