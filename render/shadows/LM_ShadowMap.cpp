// Shadow-map placement, clip planes, sizes and the shared cube textures and depth buffers.
#include "render/shadows/LM_ShadowMap.h"

#include <algorithm>
#include <cmath>

#include "scene/meshes/LM_BoundSphere.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

float QuantisedShadowRadius(float MapRds, float R) {
    // A multiple of 200 at least R - 20; ties go to even like the rest of the rounding here.
    const float Q = 200.0f * std::nearbyint(R / 200.0f + 0.4f);
    // The fitted radius must leave a dead band before the size changes. With MapRds 1000, an R of
    // 1050 gives Q 1200 but stays at 1000, while 1070 moves to 1200. From 1200, an R of 1010 gives
    // 1000 and shrinks.
    if (Q > MapRds && R > MapRds + 60.0f) return Q;
    if (Q < MapRds && R < MapRds - 20.0f) return Q;
    return MapRds;
}

float SnapToTexel(float Coord, float Texel) {
    // A texel size of zero or less leaves the coordinate alone instead of dividing by it.
    return Texel > 0 ? Texel * std::nearbyint(Coord / Texel) : Coord;
}

TA4x4f LightViewMatrix(const TA3f& Dir) {
    TA3f F = Dir, X, Y;
    NormaliseVec3(F);
    TA3f Up = {0, 1, 0};
    CrossVec3To(X, F, Up);
    if (LengthSqVec3(X) < 1e-12f) {
        Up = {1, 0, 0};
        CrossVec3To(X, F, Up);
    }
    NormaliseVec3(X);
    CrossVec3To(Y, X, F);
    NormaliseVec3(Y);
    TA4x4f M = IdentityMat4x4;
    // The axes go into the columns because points are row vectors: each coordinate of p x M is
    // then the dot product of p with one axis.
    for (size_t I = 0; I < 3; ++I) {
        M[I][0] = X[I];
        M[I][1] = Y[I];
        M[I][2] = F[I];
        M[I][3] = 0;
    }
    return M;
}

bool SliceLightVolume(TConvexVol& LgtVol, const TScene& Scene, const TCamera& Cam) {
    const TA3f CamZ = {Cam.WrlMat[2][0], Cam.WrlMat[2][1], Cam.WrlMat[2][2]};
    if (Scene.NavMode < 2) {
        for (const size_t A : {size_t(0), size_t(2)}) {
            TA3f Axis{};
            Axis[A] = 1.0f;
            // The camera looks along its negative z row, so a negative dot product means it faces
            // the positive axis. Only the box side ahead is cut: x at most LCnt + CBExt here, x at
            // least LCnt - CBExt below. A zero product cuts neither.
            if (DotVec3(CamZ, Axis) < 0) {
                LgtVol.SliceWithPlane({Axis[0], Axis[1], Axis[2], Scene.LCnt[A] + Scene.CBExt[A]});
            }
            if (-DotVec3(CamZ, Axis) < 0) {
                LgtVol.SliceWithPlane({-Axis[0], -Axis[1], -Axis[2], Scene.CBExt[A] - Scene.LCnt[A]});
            }
        }
    }
    // With a far distance of 2000 the camera must be higher than 4000 for this cut.
    if (Cam.WrlMat[3][1] > 1.5f * Cam.ClipRng[1] + 1000.0f) LgtVol.SliceWithPlane({0, 1, 0, 1000});
    LgtVol.SliceWithPlane({0, -1, 0, 50});
    return LgtVol.FaceCount() > 0;
}

bool FitShadowBox(const TConvexVol& Vol, const TA4x4f& VwrMat, const TA2i& Size, TShadowBox& Box) {
    if (Vol.FaceCount() == 0) return false;
    std::vector<TA3f> Pts;
    for (int32_t F = 0; F < Vol.FaceCount(); ++F) {
        const TCHPoly& Face = Vol.Poly[size_t(F)];
        if (!Face.Pt) continue;
        // The bound is inclusive, so Pt[Pts] is read too. Neighbouring faces share corners, and
        // the test below, on squared distance (0.01 for 0.1 units), keeps one of each.
        for (int32_t K = 0; K <= Face.Pts; ++K) {
            const TA3f& P = Face.Pt[K];
            const bool Seen = std::any_of(Pts.begin(), Pts.end(), [&](const TA3f& Q) {
                return DistSqVec3(P, Q) < 0.01f;
            });
            if (!Seen) Pts.push_back(P);
        }
    }
    if (Pts.size() < 2) return false;
    // The sphere search works on hundredths: world coordinates of several thousand units would
    // otherwise square into a range where its tolerances are too coarse.
    for (TA3f& P : Pts) ScaleVec3(P, 0.01f);
    TA4f Sphere{};
    MinBoundingSphere(int32_t(Pts.size()), Pts.data(), Sphere);
    const TA3f Centre = {Sphere[0] * 100.0f, Sphere[1] * 100.0f, Sphere[2] * 100.0f};
    // The radius has to be settled before the snap below, which derives the texel size from it.
    // The value passed in is the previous fit, which the hysteresis needs.
    Box.MapRds = QuantisedShadowRadius(Box.MapRds, Sphere[3] * 100.0f);
    TransformVec3Mat4x4(Box.MapPos, Centre, VwrMat);
    for (size_t A = 0; A < 2; ++A) {
        const int32_t Texels = std::max(Size[A], 1);
        // With MapRds 3200 and 1024 texels a texel is 6.25 units, so 103 snaps to 100. Depth is
        // not snapped, as it does not choose a texel.
        Box.MapPos[A] = SnapToTexel(Box.MapPos[A], 2.0f * Box.MapRds / float(Texels));
    }
    Box.MapMnZ = 6.0f * Box.MapRds;
    Box.MapMxZ = 1.5f * Box.MapRds;
    return true;
}

TA4x4f ShadowProjection(const TShadowBox& Box) {
    const TA3f Min = {Box.MapPos[0] - Box.MapRds, Box.MapPos[1] - Box.MapRds, Box.MapPos[2] - Box.MapMnZ};
    const TA3f Max = {Box.MapPos[0] + Box.MapRds, Box.MapPos[1] + Box.MapRds, Box.MapPos[2] + Box.MapMxZ};
    TA4x4f M{};
    for (size_t A = 0; A < 3; ++A) {
        const float Ext = Max[A] - Min[A];
        // Maps Min to -1 and Max to 1 on each axis, depth included, without flipping its sign. For
        // MapPos 100 and MapRds 200, x runs from -100 to 300: scale 0.005, offset -0.5.
        M[A][A] = 2.0f / Ext;
        M[3][A] = -(Max[A] + Min[A]) / Ext;
    }
    M[3][3] = 1.0f;
    return M;
}

TA4x4f ShadowTexGen(const TA4x4f& VwrMat, const TA4x4f& PrjMat) {
    TA4x4f Bias = {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1}}};
    TA4x4f VP, T;
    MulMat4x4(VP, VwrMat, PrjMat);
    MulMat4x4(T, VP, Bias);
    // Transposing turns the columns of the row-vector product into rows, so each row is one
    // texture plane.
    return TransposeMat4x4(T);
}

int32_t ShadowClipPlanes(const TConvexVol& Vol, float MapRds, int32_t SizeX,
                         std::array<TClipPlaneD, MaxShadowClipPlanes>& Out) {
    const int32_t N = std::min(Vol.FaceCount(), MaxShadowClipPlanes);
    // The map spans 2 x MapRds, so half a texel is MapRds / SizeX.
    const double HalfTexel = double(MapRds) / double(std::max(SizeX, 1));
    for (int32_t I = 0; I < N; ++I) {
        const TA4f& P = Vol.Poly[size_t(I)].Pln;
        // A face {1, 0, 0, -100} with a half texel of 1 becomes {-1, 0, 0, 105}, which keeps x up
        // to 105.
        Out[size_t(I)] = {-double(P[0]), -double(P[1]), -double(P[2]), 4.0 - double(P[3]) + HalfTexel};
    }
    return N;
}

float ShadowOffsetUnits(float MapRds, int32_t SizeX, float DepthRng, float DepthBias, bool NVIDIA) {
    if (SizeX <= 0 || !(DepthRng > 0)) return 0;
    // MapRds 1000, SizeX 1000, DepthRng 5000 and DepthBias 1 give 10, hence 50000 units, or 10000
    // on NVIDIA. The cap applies before that last factor.
    const float B = std::min(MapRds / (float(SizeX) * DepthRng) * 50000.0f * DepthBias, 50.0f);
    return B * (NVIDIA ? 1000.0f : 5000.0f);
}

int32_t ShadowMapSize(bool Directional, int32_t Level, int32_t Reduce, int32_t MaxTexSize) {
    if (Level <= 0) return 0;
    const int32_t L = std::min(Level, 6);
    // Level 3 gives 1024 for a directional light, which ignores Reduce. A cube map gets 256,
    // halved to 128, then 64 with Reduce 1.
    int32_t Size = Directional ? (128 << L) : ((32 << L) >> 1) >> std::clamp(Reduce, 0, 16);
    if (MaxTexSize > 0) Size = std::min(Size, MaxTexSize);
    // A large Reduce can shift the size to 0, which would mean no map, so it stops at 1.
    return std::max(Size, 1);
}

const std::array<TA3f, 3>& CubeFaceBasis(int32_t I) {
    static const std::array<std::array<TA3f, 3>, 6> Face = {{
        {{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}},   // +X
        {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}},     // -X
        {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},     // -Y
        {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},     // +Y
        {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},    // -Z
        {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},    // +Z
    }};
    return Face[size_t(std::clamp(I, 0, 5))];
}

void ExcludeLightFixtures(TLightSource& Light) {
    if (Light.ObjFlag & OF_ShadowsOwnFixtures) return;
    T3DNode* Parent = Light.Parent;
    // A light placed directly in a sector has no fixtures; going on would exempt the sector's own
    // geometry children.
    if (!Parent || IsSectorFlag(Parent->NodeFlag)) return;
    auto Exclude = [&Light](T3DNode* N) {
        if (auto* G = dynamic_cast<TGeometry*>(N)) G->ShadowExclude = &Light;
    };
    for (const std::unique_ptr<T3DNode>& C : Parent->ChildList()) Exclude(C.get());
    Exclude(Parent);
    if (Parent->Parent && !IsSectorFlag(Parent->Parent->NodeFlag)) Exclude(Parent->Parent);
}

// -- Cube texture pool ---------------------------------------------------------------------------

int32_t TShadowCubePool::Acquire(TShadowCubeMapBase& Map) {
    // A map that still owns its entry keeps it without being marked dirty, so faces already drawn
    // stay valid.
    if (Map.SdwTex >= 0 && size_t(Map.SdwTex) < Entry.size() && Entry[size_t(Map.SdwTex)].CurMap == &Map)
        return Map.SdwTex;
    int32_t Found = -1;
    for (size_t I = 0; I < Entry.size(); ++I) {
        TEntry& E = Entry[I];
        if (E.Size != Map.Size[0]) continue;
        // The first entry in list order that is free or whose owner has no visible faces is taken.
        if (E.CurMap && E.CurMap->VisBits != 0) continue;
        if (E.CurMap) {
            E.CurMap->SdwTex = -1;
            E.CurMap->ReqUpdate = 63;
        }
        Found = int32_t(I);
        break;
    }
    if (Found < 0) {
        // The entry is kept even when its handle is 0; the map then owns an index but has nothing
        // to draw into.
        Entry.push_back({Map.Size[0], nullptr, Create ? Create(Map.Size[0]) : 0});
        Found = int32_t(Entry.size()) - 1;
    }
    Entry[size_t(Found)].CurMap = &Map;
    Map.SdwTex = Found;
    Map.ReqUpdate = 63;
    return Found;
}

void TShadowCubePool::Release(TShadowCubeMapBase& Map) {
    // The owner check keeps a stale index from freeing an entry that now belongs to another map.
    if (Map.SdwTex >= 0 && size_t(Map.SdwTex) < Entry.size() && Entry[size_t(Map.SdwTex)].CurMap == &Map)
        Entry[size_t(Map.SdwTex)].CurMap = nullptr;
    Map.SdwTex = -1;
}

void TShadowCubePool::Clear() {
    for (TEntry& E : Entry) {
        // Owners must forget their index before the list empties. Their next Acquire marks all
        // faces dirty.
        if (E.CurMap) E.CurMap->SdwTex = -1;
        if (Destroy) Destroy(E.Handle);
    }
    Entry.clear();
}

// -- Depth render buffer pool --------------------------------------------------------------------

uint32_t TDepthRBPool::Acquire(int32_t Size) {
    for (TEntry& E : Entry) {
        if (E.Size == Size) {
            ++E.RefCount;
            return E.Handle;
        }
    }
    // Without Create, counted tokens stand in for buffers, starting at 1 so that 0 still means
    // none.
    const uint32_t H = Create ? Create(Size) : NextToken++;
    Entry.push_back({H, Size, 1});
    return H;
}

void TDepthRBPool::Release(uint32_t& Handle) {
    for (size_t I = 0; I < Entry.size(); ++I) {
        if (Entry[I].Handle != Handle) continue;
        if (--Entry[I].RefCount <= 0) {
            if (Destroy) Destroy(Entry[I].Handle);
            // The last entry fills the gap. Callers hold handles, not indices, so the changed
            // order does not matter.
            Entry[I] = Entry.back();
            Entry.pop_back();
        }
        break;
    }
    // Cleared even if no entry matched, so a second release through the same variable cannot lower
    // the count again.
    Handle = 0;
}

int32_t TDepthRBPool::RefCount(uint32_t Handle) const {
    for (const TEntry& E : Entry)
        if (E.Handle == Handle) return E.RefCount;
    return 0;
}
