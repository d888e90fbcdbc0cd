// Mesh tools: compact vertices. The face corners of each position are split into groups that may
// share one GPU vertex: by smoothing group or normal, by part, by every channel a part's material
// needs, and by tangent direction and handedness. Each split works inside the runs of FGrp it is
// given: a run's first remaining corner seeds a group, the later corners that match move up behind
// it in run order, and the next remaining corner seeds the next group.
#include <algorithm>
#include <cmath>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LME_MeshTools_Local.h"

using namespace MeshTools;

namespace {

constexpr uint32_t MK_MeshAnalysis = 3;   // notices about the content of a mesh
constexpr int32_t MaxPartBits = 32;       // a group's ID is the bit of its part

using TCornerGroups = std::vector<TA2i>;

size_t Slot(const TA2i& Corner) { return size_t(Corner[0]) * 3 + size_t(Corner[1]); }

// Splits Grp[A..B) as described at the top; Emit(start, seed) for each group, Same(seed, corner).
template <class TSame, class TEmit>
void SplitRun(TCornerGroups& Grp, int32_t A, int32_t B, TSame Same, TEmit Emit) {
    int32_t Pos = A;
    while (Pos < B) {
        const TA2i Seed = Grp[size_t(Pos)];
        Emit(Pos, Seed);
        ++Pos;
        for (int32_t J = Pos; J < B; ++J)
            if (Same(Seed, Grp[size_t(J)])) {
                std::rotate(Grp.begin() + Pos, Grp.begin() + J, Grp.begin() + J + 1);
                ++Pos;
            }
    }
}

// A group is the seed's corner and every corner whose face shares a smoothing bit with the group,
// the group's mask growing by each face taken in. A face without smoothing bits stands alone.
std::vector<int32_t> SplitBySmoothGroups(TCornerGroups& Grp, const std::vector<int32_t>& Runs,
                                         std::span<const uint32_t> Smooth) {
    std::vector<int32_t> Out;
    for (size_t R = 0; R + 1 < Runs.size(); ++R) {
        const int32_t B = Runs[R + 1];
        int32_t Pos = Runs[R];
        while (Pos < B) {
            Out.push_back(Pos);
            uint32_t Mask = Smooth[size_t(Grp[size_t(Pos)][0])];
            ++Pos;
            uint32_t Before;
            do {   // a face taken in late may link corners passed over earlier
                Before = Mask;
                for (int32_t J = Pos; J < B; ++J) {
                    const uint32_t M = Smooth[size_t(Grp[size_t(J)][0])];
                    if (!(M & Mask)) continue;
                    Mask |= M;
                    std::rotate(Grp.begin() + Pos, Grp.begin() + J, Grp.begin() + J + 1);
                    ++Pos;
                }
            } while (Mask != Before);
        }
    }
    Out.push_back(Runs.back());
    return Out;
}

std::vector<int32_t> SplitByCornerValue(TCornerGroups& Grp, const std::vector<int32_t>& Runs,
                                        const std::vector<int32_t>& Map) {
    std::vector<int32_t> Out;
    for (size_t R = 0; R + 1 < Runs.size(); ++R)
        SplitRun(
            Grp, Runs[R], Runs[R + 1], [&Map](const TA2i& S, const TA2i& C) { return Map[Slot(S)] == Map[Slot(C)]; },
            [&Out](int32_t Start, const TA2i&) { Out.push_back(Start); });
    Out.push_back(Runs.back());
    return Out;
}

TAIDRng SplitBySubObject(TCornerGroups& Grp, const std::vector<int32_t>& Runs, const std::vector<uint32_t>& FaceBit) {
    TAIDRng Out;
    for (size_t R = 0; R + 1 < Runs.size(); ++R)
        SplitRun(
            Grp, Runs[R], Runs[R + 1],
            [&FaceBit](const TA2i& S, const TA2i& C) { return FaceBit[size_t(S[0])] == FaceBit[size_t(C[0])]; },
            [&](int32_t Start, const TA2i& Seed) { Out.push_back({FaceBit[size_t(Seed[0])], Start}); });
    Out.push_back({0, Runs.back()});
    return Out;
}

// Splits the groups of Groups whose ID is in Mask by Same; copies the others. Closes Out.
template <class TSame>
void SplitGroups(TCornerGroups& Grp, const TAIDRng& Groups, uint32_t Mask, TSame Same, TAIDRng& Out) {
    for (size_t G = 0; G + 1 < Groups.size(); ++G) {
        const uint32_t ID = Groups[G].ID;
        if (!(ID & Mask)) {
            Out.push_back(Groups[G]);
            continue;
        }
        SplitRun(Grp, Groups[G].Rng, Groups[G + 1].Rng, Same,
                 [&Out, ID](int32_t Start, const TA2i&) { Out.push_back({ID, Start}); });
    }
    Out.push_back({0, Groups.empty() ? 0 : Groups.back().Rng});
}

TAIDRng SplitRangesByCornerValue(TCornerGroups& Grp, const TAIDRng& Groups, const std::vector<int32_t>& Map,
                                 uint32_t Mask) {
    TAIDRng Out;
    SplitGroups(
        Grp, Groups, Mask, [&Map](const TA2i& S, const TA2i& C) { return Map[Slot(S)] == Map[Slot(C)]; }, Out);
    return Out;
}

uint32_t PartBit(int32_t Part) { return uint32_t(1) << uint32_t(Part); }

// Faces of a part, its face range clamped to the mesh.
TA2i PartFaces(const TMesh& Mesh, const TSubObject& P) {
    return {std::max(P.FRng[0], 0), std::min(P.FRng[1], Mesh.Faces)};
}

// The groups partition Grp in order.
bool GroupsFit(const TAIDRng& Groups, size_t GrpSize) {
    if (Groups.empty() || Groups.front().Rng != 0 || size_t(Groups.back().Rng) != GrpSize) return false;
    for (size_t G = 1; G < Groups.size(); ++G)
        if (Groups[G - 1].Rng > Groups[G].Rng) return false;
    return true;
}

void ReportDegenerate(const TMesh& Mesh, int32_t Count) {
    ReportMessage(MK_MeshAnalysis, "Mesh analysis",
                  NameOf(Mesh) + ": " + std::to_string(Count) + " degenerate faces found on mapping channel 0.");
}

// SplitTangents on the caller's copy of FGrp (the maps are still per corner).
int32_t SplitTangentsOn(const TMesh& Mesh, TCornerGroups& Grp, const TAIDRng& Groups, TAIDRng& Out, uint32_t Mask) {
    const int32_t UVStream = Mesh.FindVertexData(VD_TexMapping);
    if (UVStream < 0) {
        ReportMessage(MK_MeshAnalysis, "", "SplitTangents:NoMappingChannel: " + NameOf(Mesh));
        return -1;
    }
    const TVertexData& PosData = Mesh.VrtDat[0];
    const TVertexData& UVData = Mesh.VrtDat[size_t(UVStream)];
    if (PosData.Form() != VD_FormF3 || UVData.Form() != VD_FormF2) {
        ReportRange(Mesh, "SplitTangents");
        return -1;
    }
    const std::vector<int32_t>& PosMap = Mesh.VrtMap[size_t(PosData.VMap)].SrcInd;
    const std::vector<int32_t>& UVMap = Mesh.VrtMap[size_t(UVData.VMap)].SrcInd;
    const TA3f* const Pos = PosData.As<const TA3f>();
    const TA2f* const UV = UVData.As<const TA2f>();
    const size_t FaceCount = size_t(std::max(Mesh.Faces + 1, 0));
    std::vector<TA3f> Tangent(FaceCount, TA3f{});
    std::vector<uint8_t> Mirrored(FaceCount, 0);
    int32_t Degenerate = 0;
    for (int32_t S = 0; S <= Mesh.SubObjs() && S < MaxPartBits; ++S) {
        const SharedSubObject& P = Mesh.SubObj[size_t(S)];
        if (!P || !(Mask & PartBit(S))) continue;
        const TA2i Range = PartFaces(Mesh, *P);
        for (int32_t F = Range[0]; F <= Range[1]; ++F) {
            const size_t K = size_t(F) * 3;
            const TA3f &P0 = Pos[PosMap[K]], &P1 = Pos[PosMap[K + 1]], &P2 = Pos[PosMap[K + 2]];
            const TA2f &T0 = UV[UVMap[K]], &T1 = UV[UVMap[K + 1]], &T2 = UV[UVMap[K + 2]];
            const float DU1 = T1[0] - T0[0], DV1 = T1[1] - T0[1], DU2 = T2[0] - T0[0], DV2 = T2[1] - T0[1];
            const float Area = DU1 * DV2 - DV1 * DU2;   // twice the signed (u, v) area
            Mirrored[size_t(F)] = Area < 0;
            TA3f E1, E2, T{};
            SubVec3To(E1, P1, P0);
            SubVec3To(E2, P2, P0);
            if (Area != 0)
                for (int A = 0; A < 3; ++A) T[size_t(A)] = (DV2 * E1[size_t(A)] - DV1 * E2[size_t(A)]) / Area;
            // Without (u, v) area a face has no tangent: zero shares no direction with any seed.
            if (Area == 0 || !std::isfinite(T[0]) || !std::isfinite(T[1]) || !std::isfinite(T[2])) {
                T = {};
                ++Degenerate;
            }
            Tangent[size_t(F)] = T;
        }
    }
    Out.clear();
    Out.reserve(3 * FaceCount + 6);
    SplitGroups(
        Grp, Groups, Mask,
        [&](const TA2i& S, const TA2i& C) {
            return Mirrored[size_t(S[0])] == Mirrored[size_t(C[0])] &&
                   DotVec3(Tangent[size_t(S[0])], Tangent[size_t(C[0])]) > 0;
        },
        Out);
    if (Degenerate > 0) ReportDegenerate(Mesh, Degenerate);
    return int32_t(Out.size()) - 1;
}

// Numbers the groups part by part into FcInd; Ranges gets each vertex's FGrp entries. Groups of
// faces outside every part are numbered last, so that every corner has a vertex of its own group.
void NumberCompactVertices(TMesh& Mesh, const TCornerGroups& Grp, const TAIDRng& Groups, std::vector<TA3i>& FcInd,
                           std::vector<TA2i>& Ranges) {
    const size_t Count = Groups.size() - 1;
    std::vector<uint8_t> Numbered(Count, 0);
    int32_t Next = 0;
    const auto Take = [&](size_t G) {
        Numbered[G] = 1;
        Ranges[size_t(Next)] = {Groups[G].Rng, Groups[G + 1].Rng - 1};
        for (int32_t E = Groups[G].Rng; E < Groups[G + 1].Rng; ++E)
            FcInd[size_t(Grp[size_t(E)][0])][size_t(Grp[size_t(E)][1])] = Next;
        ++Next;
    };
    for (int32_t S = 0; S <= Mesh.SubObjs(); ++S) {
        const SharedSubObject& P = Mesh.SubObj[size_t(S)];
        if (!P) continue;
        P->VRng[0] = Next;
        for (size_t G = 0; G < Count; ++G)
            if (!Numbered[G] && Groups[G].ID == PartBit(S)) Take(G);
        P->VRng[1] = Next - 1;
    }
    for (size_t G = 0; G < Count; ++G)
        if (!Numbered[G]) Take(G);
}

int32_t FindMap(const std::vector<TVertexMapping>& Maps, uint32_t Identity) {
    for (size_t M = 0; M < Maps.size(); ++M)
        if ((Maps[M].Flags & VM_IdentityMask) == Identity) return int32_t(M);
    return -1;
}

// Per face the bit of its part (0 outside every part).
std::vector<uint32_t> FaceBits(const TMesh& Mesh) {
    std::vector<uint32_t> FaceBit(size_t(Mesh.Faces + 1), 0);
    for (int32_t S = 0; S <= Mesh.SubObjs(); ++S) {
        const SharedSubObject& P = Mesh.SubObj[size_t(S)];
        if (!P) continue;
        const TA2i Range = PartFaces(Mesh, *P);
        for (int32_t F = Range[0]; F <= Range[1]; ++F) FaceBit[size_t(F)] = PartBit(S);
    }
    return FaceBit;
}

// The parts whose VrtxReqs share a bit with Reqs.
uint32_t PartsNeeding(const TMesh& Mesh, uint32_t Reqs) {
    uint32_t Mask = 0;
    for (int32_t S = 0; S <= Mesh.SubObjs(); ++S)
        if (const SharedSubObject& P = Mesh.SubObj[size_t(S)]; P && (P->VrtxReqs & Reqs)) Mask |= PartBit(S);
    return Mask;
}

// Splits the groups by every further channel a part needs (streams read through maps other than
// the position and normal maps), then by tangent for the parts that need tangents.
void SplitByChannels(const TMesh& Mesh, const std::vector<TVertexMapping>& Maps, TCornerGroups& Grp, TAIDRng& Groups) {
    for (int32_t I = 1; I < Mesh.StreamCount(); ++I) {
        const TVertexData& D = Mesh.VrtDat[size_t(I)];
        if ((D.MapFlg & VM_Dependent) || (D.MapFlg & (VM_PositionMap | VM_NormalMap))) continue;
        if (const uint32_t Mask = PartsNeeding(Mesh, D.Type()))
            Groups = SplitRangesByCornerValue(Grp, Groups, Maps[size_t(D.VMap)].SrcInd, Mask);
    }
    if (const uint32_t Mask = PartsNeeding(Mesh, RQ_Tangents)) {
        TAIDRng Out;
        if (SplitTangentsOn(Mesh, Grp, Groups, Out, Mask) >= 0) Groups = std::move(Out);
    }
}

// The normal map (found, or appended with CmpVrts entries) gives each vertex its normal run.
void SetNormalMap(std::vector<TVertexMapping>& Maps, const TCornerGroups& Grp, const std::vector<int32_t>& NormalRuns,
                  const std::vector<TA3i>& FcInd, int32_t CmpVrts) {
    int32_t N = FindMap(Maps, VM_NormalMap);
    if (N < 0) {
        Maps.push_back({VM_NormalMap, std::vector<int32_t>(size_t(CmpVrts), 0)});
        N = int32_t(Maps.size()) - 1;
    }
    std::vector<int32_t>& Normal = Maps[size_t(N)].SrcInd;
    for (size_t R = 0; R + 1 < NormalRuns.size(); ++R)
        for (int32_t E = NormalRuns[R]; E < NormalRuns[R + 1]; ++E)
            Normal[size_t(FcInd[size_t(Grp[size_t(E)][0])][size_t(Grp[size_t(E)][1])])] = int32_t(R);
}

// Checks before BuildCompactVertices touches anything.
bool CanBuildCompactVertices(TMesh& Mesh) {
    const char* const Op = "BuildCompactVertices";
    if (!CheckCornerMaps(Mesh, Op)) return false;
    if (Mesh.SubObjs() >= MaxPartBits) {   // a group's ID has one bit per part
        ReportMessage(2, "", std::string("MESHFMT:GENERIC:") + Op + ":" + NameOf(Mesh));
        return false;
    }
    if (!Mesh.VFRef.Assigned()) RebuildFaceGroups(Mesh);
    if (!CheckFaceGroups(Mesh, Op)) return false;
    if (Mesh.SmoothGrp.Assigned() && Mesh.SmoothGrp.size() < size_t(Mesh.Faces + 1)) {
        ReportRange(Mesh, Op);
        return false;
    }
    return true;
}

}  // namespace

int32_t SplitTangents(TMesh& Mesh, const TAIDRng& Groups, TAIDRng& Out, uint32_t Mask) {
    if (!CheckCornerMaps(Mesh, "SplitTangents") || !CheckFaceGroups(Mesh, "SplitTangents")) return -1;
    TCornerGroups Grp = Mesh.FGrp.Items();
    if (!GroupsFit(Groups, Grp.size())) {
        ReportRange(Mesh, "SplitTangents");
        return -1;
    }
    const int32_t High = SplitTangentsOn(Mesh, Grp, Groups, Out, Mask);
    if (High >= 0) Mesh.FGrp.Assign(std::move(Grp));
    return High;
}

void BuildCompactVertices(TMesh& Mesh, bool Reorder) {
    if (!CanBuildCompactVertices(Mesh)) return;
    for (const SharedSubObject& P : Mesh.SubObj)
        if (P && P->Material) P->VrtxReqs |= P->Material->Requires & (RQ_TexMapping | RQ_Tangents);
    std::vector<TVertexMapping> Maps = CopyMaps(Mesh);
    TCornerGroups Grp = Mesh.FGrp.Items();
    const std::vector<int32_t>& PosRuns = Mesh.VFRef.Items();

    // Normal runs: by smoothing groups, else by a normal map; without either, the position runs.
    std::vector<int32_t> NormalRuns;
    if (Mesh.SmoothGrp.Assigned()) {
        NormalRuns = SplitBySmoothGroups(Grp, PosRuns, Mesh.SmoothGrp.Items());
    } else if (const int32_t N = FindMap(Maps, VM_NormalMap); N >= 0) {
        NormalRuns = SplitByCornerValue(Grp, PosRuns, Maps[size_t(N)].SrcInd);
    }
    const bool OwnNormalRuns = !NormalRuns.empty();
    TAIDRng Groups = SplitBySubObject(Grp, OwnNormalRuns ? NormalRuns : PosRuns, FaceBits(Mesh));
    SplitByChannels(Mesh, Maps, Grp, Groups);

    const int32_t CmpVrts = int32_t(Groups.size()) - 1;
    std::vector<TA3i> FcInd(size_t(Mesh.Faces + 1), TA3i{});
    std::vector<TA2i> Ranges(static_cast<size_t>(CmpVrts));
    NumberCompactVertices(Mesh, Grp, Groups, FcInd, Ranges);
    for (TVertexMapping& Map : Maps) {
        std::vector<int32_t> New(size_t(CmpVrts), 0);
        for (size_t F = 0; F < FcInd.size(); ++F)
            for (size_t C = 0; C < 3; ++C) New[size_t(FcInd[F][C])] = Map.SrcInd[F * 3 + C];
        Map.SrcInd = std::move(New);
    }
    if (OwnNormalRuns) SetNormalMap(Maps, Grp, NormalRuns, FcInd, CmpVrts);

    Mesh.VrtMaps = int32_t(Maps.size()) - 1;
    Mesh.VrtMap.Assign(std::move(Maps));
    Mesh.CmpVrts = CmpVrts;
    Mesh.FcInd.Assign(std::move(FcInd));
    Mesh.FGrp.Assign(std::move(Grp));
    if (OwnNormalRuns)
        Mesh.NFRef.Assign(std::move(NormalRuns));
    else
        Mesh.NFRef = Mesh.VFRef;
    Mesh.ObjFlag &= ~OF_CornerMaps;
    if (Reorder && !(Mesh.ObjFlag & OF_KeepFaceOrder)) OptimiseVertexCacheOrder(Mesh, Ranges);
}
