// Skin building: bones for the parts of a hierarchy, seam groups and their second bone, the merge of
// every part into one skin mesh (per face corner), the faces sorted by material, and the two builders
// (the content reader's and the character factory's).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/animation/LM_Skinning.h"
#include "scene/animation/LM_Skinning_Local.h"
#include "core/base/LM_MessageText.h"

using SkinLocal::InvertAffine;

namespace {

// The kind is compared under its mask, so other bits in NodeFlag do not matter; a mesh without the
// skin-part flag is no part.
bool IsSkinPart(const T3DNode& N) { return (N.NodeFlag & NK_KindMask) == NK_Mesh && (N.ObjFlag & OF_SkinPart); }

// The mesh whose data a part uses: its master when that is a mesh, else itself.
TMesh& DataOf(TMesh& P) {
    // The cast gives null for a missing master and for one that is not a mesh, and both fall back
    // to the part itself. What is written through the result lands in the master, so parts sharing
    // a master share the change.
    auto* M = dynamic_cast<TMesh*>(P.InstanceOf);
    return M ? *M : P;
}

// The rings are tested from the strongest down, so a word with both the first and the third ring
// gives 0.5, not 0.125. The value is the share of the second bone; the first bone gets the rest.
float RingWeight(uint32_t Seam) {
    if (Seam & SEAM_Ring1) return 0.5f;
    if (Seam & SEAM_Ring2) return 0.25f;
    if (Seam & SEAM_Ring3) return 0.125f;
    return 0.0f;
}

std::string PartName(const T3DNode& N) { return CStrToPChar(N.Name); }

// ==================================================================================================
// Seam groups
// ==================================================================================================

struct TSkinGroup {
    std::vector<int32_t> VList;       // position entries
    TA3f gCnt{};
    int32_t Pivot = -1;               // index into the pivots; -1 = none
    // Lengths of VList after the first and the second pass: the entries before VCountB came with
    // ring 1, those up to VCountM with ring 2, the rest with ring 3. A group started from a ring 2
    // face has VCountB 0.
    int32_t VCountB = 0, VCountM = 0;
};

// The seam search over one part. Faces and positions are taken from the part's data; corners that
// name no position are left out of the search (the merge refuses such a part later).
class TSkinBuilder {
public:
    // False (nothing changed) when the part has no positions or its weight stream is unusable.
    bool SetMesh(TMesh& Part, int32_t m);
    // Needs a SetMesh that returned true, and must run before AssignGroupPivots, which compares
    // the pivots with the group centres found here.
    void FindGroups();
    void AssignGroupPivots(const TDASkinPivot& Pivots);

    std::vector<TSkinGroup> Groups;
    // Points into the weight stream of the part's data and is not owned; it is indexed by position
    // entry.
    TSkinWgt* WgtDat = nullptr;

private:
    void AddVertices(uint32_t Mask, bool SkipUsed);
    void SetCentre(TSkinGroup& G) const;
    bool Place(int32_t A, const TDASkinPivot& Pivots);
    // P must be a valid position entry. The slot at P + 1 always exists because AroundStart has
    // one element more than there are positions.
    std::span<const int32_t> FacesAround(int32_t P) const {
        return {Around.data() + AroundStart[size_t(P)], size_t(AroundStart[size_t(P) + 1] - AroundStart[size_t(P)])};
    }

    TMesh* Mesh = nullptr;
    const TA3f* SpcDat = nullptr;
    int32_t Positions = 0, FaceCount = 0;
    std::vector<int32_t> Corner;      // per face corner its position entry, -1 = none
    std::vector<uint32_t> Seam;       // per face its smoothing word (0 without one)
    std::vector<int32_t> AroundStart, Around;   // faces around each position, one per corner
    // Both marks last for the whole part, not for one group, so a face or a position entry belongs
    // to one group at most.
    std::vector<uint8_t> FUsed, VUsed;
    // Work list of the current group. It is emptied only when a new group starts, so a later pass
    // with a wider mask walks again from the faces already gathered.
    std::vector<int32_t> GroupFc;
};

bool TSkinBuilder::SetMesh(TMesh& Part, int32_t m) {
    // The search and the weights work on the master's data when there is one, not on the instance.
    Mesh = &DataOf(Part);
    Groups.clear();
    if (Mesh->StreamCount() < 1 || Mesh->VrtDat[0].Form() != VD_FormF3 || !Mesh->VrtDat[0].Data) return false;
    Positions = Mesh->VrtDat[0].Entries;
    SpcDat = Mesh->VrtDat[0].As<const TA3f>();
    // Faces holds the index of the last face, so -1 stands for a mesh with none.
    FaceCount = Mesh->Faces + 1;

    int32_t W = Mesh->FindVertexData(VD_SkinWeights);
    if (W < 0) {
        // No weights: the part follows its own bone rigidly.
        TVertexData S;
        S.MapFlg = SKW_MapFlg;
        S.DatFlg = SKW_DatFlg;
        S.VMap = 0;
        S.Allocate(Positions);
        TSkinWgt* Wg = S.As<TSkinWgt>();
        // Bone numbers in the stream count from 1, while m counts from 0: the part with m = 0
        // writes bone 1 with the full weight in the first slot.
        for (int32_t I = 0; I < Positions; ++I) Wg[I] = {{m + 1, 0, 0, 0}, {1, 0, 0, 0}};
        std::vector<TVertexData> Streams(Mesh->VrtDat.begin(), Mesh->VrtDat.begin() + Mesh->StreamCount());
        Streams.push_back(S);
        Mesh->VrtDat.Assign(std::move(Streams));
        // Like Faces, VrtDats is a last index and not a count.
        Mesh->VrtDats = int32_t(Mesh->VrtDat.size()) - 1;
        W = Mesh->VrtDats;
    }
    TVertexData& WS = Mesh->VrtDat[size_t(W)];
    // Later code writes weights by position entry, so a stream with fewer entries than there are
    // positions would be overrun.
    if (WS.Form() != VD_FormA4 || WS.Entries < Positions || (Positions > 0 && !WS.Data)) return false;
    WgtDat = WS.As<TSkinWgt>();

    // A corner starts as -1 and keeps that value when its position is out of range, which is how
    // the later loops know to skip it.
    Corner.assign(size_t(std::max(FaceCount, 0)) * 3, -1);
    Seam.assign(size_t(std::max(FaceCount, 0)), 0);
    AroundStart.assign(size_t(Positions) + 1, 0);
    for (int32_t F = 0; F < FaceCount; ++F) {
        if (size_t(F) < Mesh->SmoothGrp.size()) Seam[size_t(F)] = Mesh->SmoothGrp[size_t(F)];
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t P = Mesh->CornerPosition(F, K);
            if (P < 0 || P >= Positions) continue;
            Corner[size_t(F) * 3 + size_t(K)] = P;
            // Counted one slot to the right, so that the running sum below turns the counts into
            // start offsets.
            ++AroundStart[size_t(P) + 1];
        }
    }
    // With 2, 0 and 3 corners at three positions the array goes from 0, 2, 0, 3 to 0, 2, 2, 5:
    // position 2 owns Around[2] to Around[4] and position 1 an empty range.
    for (size_t P = 1; P < AroundStart.size(); ++P) AroundStart[P] += AroundStart[P - 1];
    Around.assign(size_t(AroundStart.back()), 0);
    // A separate set of write cursors, since AroundStart must keep the starts for FacesAround.
    std::vector<int32_t> Fill(AroundStart.begin(), AroundStart.end() - 1);
    for (int32_t F = 0; F < FaceCount; ++F)
        for (int32_t K = 0; K < 3; ++K)
            if (const int32_t P = Corner[size_t(F) * 3 + size_t(K)]; P >= 0) Around[size_t(Fill[size_t(P)]++)] = F;
    FUsed.assign(size_t(std::max(FaceCount, 0)), 0);
    VUsed.assign(size_t(Positions), 0);
    return true;
}

// Spreads the current group from face to face through shared positions, over faces whose word
// meets Mask. With SkipUsed the walk stops at positions already taken; without it the walk passes
// through them, which lets a wider mask find the next ring around positions of an earlier pass.
// Either way a taken position is not listed again.
void TSkinBuilder::AddVertices(uint32_t Mask, bool SkipUsed) {
    TSkinGroup& G = Groups.back();
    for (size_t I = 0; I < GroupFc.size(); ++I) {   // the list grows while it is walked
        const int32_t F = GroupFc[I];
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t P = Corner[size_t(F) * 3 + size_t(K)];
            if (P < 0) continue;
            if (!VUsed[size_t(P)]) {
                VUsed[size_t(P)] = 1;
                G.VList.push_back(P);
            } else if (SkipUsed) {
                continue;
            }
            for (const int32_t Gf : FacesAround(P))
                if ((Seam[size_t(Gf)] & Mask) && !FUsed[size_t(Gf)]) {
                    // Marked when queued and not when visited, so a face reached through several
                    // corners enters the list once.
                    FUsed[size_t(Gf)] = 1;
                    GroupFc.push_back(Gf);
                }
        }
    }
}

// The centre of the group's box; a fan centre (a vertex used by more than 10 corners) met on the
// way is taken as the centre itself.
void TSkinBuilder::SetCentre(TSkinGroup& G) const {
    if (G.VList.empty()) return;
    // The box starts from the first vertex, so no extreme start values are needed; a single vertex
    // gives itself as the centre.
    TA3f Lo = SpcDat[G.VList[0]], Hi = Lo;
    for (const int32_t V : G.VList) {
        const TA3f& P = SpcDat[V];
        if (AroundStart[size_t(V) + 1] - AroundStart[size_t(V)] > 10) {
            // Both corners are set to the fan centre, so the midpoint taken after the loop is that
            // very point. The first such vertex in list order decides.
            Lo = Hi = P;
            break;
        }
        for (size_t A = 0; A < 3; ++A) {
            Lo[A] = std::min(Lo[A], P[A]);
            Hi[A] = std::max(Hi[A], P[A]);
        }
    }
    G.gCnt = {(Lo[0] + Hi[0]) / 2, (Lo[1] + Hi[1]) / 2, (Lo[2] + Hi[2]) / 2};
}

void TSkinBuilder::FindGroups() {
    // The first face is marked here because AddVertices marks only the faces it adds itself.
    auto Start = [this](int32_t F) {
        Groups.emplace_back();
        GroupFc.assign(1, F);
        FUsed[size_t(F)] = 1;
    };
    // Groups with a ring 1 seam come first, and each draws in the outer rings it touches. The next
    // loop then finds only ring 2 faces that no such group reached. A face with ring 3 alone
    // starts no group.
    for (int32_t F = 0; F < FaceCount; ++F) {
        if (FUsed[size_t(F)] || !(Seam[size_t(F)] & SEAM_Ring1)) continue;
        Start(F);
        AddVertices(SEAM_Ring1, true);
        // Taken before the wider passes, so the centre is that of the ring 1 vertices and is not
        // pulled aside by the outer rings.
        SetCentre(Groups.back());
        Groups.back().VCountB = int32_t(Groups.back().VList.size());
        // Starts again at the first gathered face. SkipUsed must be off, because the positions of
        // the first pass are already marked and the walk has to leave through them.
        AddVertices(SEAM_Ring1 | SEAM_Ring2, false);
        Groups.back().VCountM = int32_t(Groups.back().VList.size());
        AddVertices(SEAM_Ring1 | SEAM_Ring2 | SEAM_Ring3, false);
    }
    for (int32_t F = 0; F < FaceCount; ++F) {
        if (FUsed[size_t(F)] || !(Seam[size_t(F)] & SEAM_Ring2)) continue;
        Start(F);
        // There is no ring 1 face to start from, so all rings are taken together and the centre
        // comes from every vertex found.
        AddVertices(SEAM_Ring1 | SEAM_Ring2 | SEAM_Ring3, true);
        SetCentre(Groups.back());
        Groups.back().VCountB = 0;
        Groups.back().VCountM = int32_t(Groups.back().VList.size());
        AddVertices(SEAM_Ring1 | SEAM_Ring2 | SEAM_Ring3, false);
    }
    // A group whose every vertex already belonged to another has nothing to weigh.
    std::erase_if(Groups, [](const TSkinGroup& G) { return G.VList.empty(); });
}

// The square is enough, as the results are only compared with each other.
float DistSq(const TA3f& A, const TA3f& B) {
    const float X = A[0] - B[0], Y = A[1] - B[1], Z = A[2] - B[2];
    return X * X + Y * Y + Z * Z;
}

// Pivot A goes to the nearest group that does not hold a nearer pivot already; a pivot it displaces
// (and any other pivot left without a group) is placed again. True when A holds a group.
bool TSkinBuilder::Place(int32_t A, const TDASkinPivot& Pivots) {
    const TA3f& PA = Pivots[size_t(A)].pos;
    int32_t Best = -1;
    float BestD = 0;
    for (size_t G = 0; G < Groups.size(); ++G) {
        const float D = DistSq(PA, Groups[G].gCnt);
        const int32_t H = Groups[G].Pivot;
        // A group held by a strictly nearer pivot is out of reach for A, so A looks further for
        // its next best group.
        if (H >= 0 && H != A && DistSq(Pivots[size_t(H)].pos, Groups[G].gCnt) < D) continue;
        if (Best < 0 || D < BestD) {
            Best = int32_t(G);
            BestD = D;
        }
    }
    if (Best < 0) return false;
    TSkinGroup& G = Groups[size_t(Best)];
    if (G.Pivot < 0 || G.Pivot == A) {
        G.Pivot = A;
        return true;
    }
    // Only a strictly nearer pivot displaces the holder; on a tie the holder stays. Were ties
    // allowed to displace, two pivots at equal distance could push each other out forever.
    if (DistSq(Pivots[size_t(G.Pivot)].pos, G.gCnt) > BestD) {
        G.Pivot = A;
        return true;   // the caller places the displaced pivot again
    }
    return false;
}

// Pivots enter one by one. Example on one axis: groups at 0 and 10, pivot 0 at 2, pivot 1 at 1.
// Pivot 0 takes the group at 0 with squared distance 4; pivot 1 has 1 there and displaces it; the
// repeat loop then finds that group closed to pivot 0 and gives it the one at 10. With more pivots
// than groups some end without a group, and with fewer some groups keep -1.
void TSkinBuilder::AssignGroupPivots(const TDASkinPivot& Pivots) {
    auto Holds = [this](int32_t P) {
        return std::any_of(Groups.begin(), Groups.end(), [P](const TSkinGroup& G) { return G.Pivot == P; });
    };
    for (int32_t A = 0; A < int32_t(Pivots.size()); ++A) {
        // A pivot that found no group displaced nobody, so there is nothing to settle.
        if (!Place(A, Pivots)) continue;
        // Each displacement brings a group a strictly nearer pivot, so this settles.
        for (bool Moved = true; Moved;) {
            Moved = false;
            for (int32_t B = 0; B < A; ++B)
                if (!Holds(B) && Place(B, Pivots)) Moved = true;
        }
    }
}

}  // namespace

// ==================================================================================================
// Bones
// ==================================================================================================

std::vector<float> SeamWeights(const TMesh& Mesh) {
    const int32_t Positions = Mesh.StreamCount() > 0 ? std::max(Mesh.VrtDat[0].Entries, 0) : 0;
    std::vector<float> S(size_t(Positions), 0.0f);
    for (int32_t F = 0; F <= Mesh.Faces && size_t(F) < Mesh.SmoothGrp.size(); ++F) {
        const float W = RingWeight(Mesh.SmoothGrp[size_t(F)]);
        if (W == 0) continue;
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t P = Mesh.CornerPosition(F, K);
            // A vertex shared by faces of different rings takes the largest weight: between a ring
            // 1 and a ring 3 face it gets 0.5, whatever the order of the faces.
            if (P >= 0 && P < Positions) S[size_t(P)] = std::max(S[size_t(P)], W);
        }
    }
    return S;
}

// Gives the node a bone and returns its number, counted from 1. A number already in range is
// returned as it is, so repeated calls for one node add nothing; that is also why old numbers must
// be cleared before a new skin is built.
int32_t TSkinController2::AddMatrix(T3DNode& Node) {
    if (Node.ObjHandle > 0 && Node.ObjHandle <= Matrices) return Node.ObjHandle;
    MatrixPal.resize(size_t(Matrices));
    // The palette keeps a pointer to the node's own world matrix, so it sees later movement, and
    // the node must live as long as the palette is used.
    MatrixPal.push_back(&Node.WrlMat);
    Matrices = int32_t(MatrixPal.size());
    Node.ObjHandle = Matrices;
    TA4x3f Pose;
    // Takes a point from the skin's frame to the world and then into the bone's frame as it stands
    // now. Both world matrices must therefore be up to date when the bone is added.
    MulMat4x3(Pose, Mesh ? Mesh->WrlMat : IdentityMat4x3, InvertAffine(Node.WrlMat));
    // Sized to one less than the count before the push, so the matrix of bone n lands at index n -
    // 1, in step with MatrixPal.
    PoseMat->resize(size_t(Matrices - 1));
    PoseMat->push_back(Pose);
    CntMat->resize(size_t(Matrices));
    return Matrices;
}

// Gives the part its bone, finds its seam groups, blends each group with a neighbouring bone and
// goes on to the child parts. Weights are written into the part's data, so this has to run before
// the part is collapsed into the skin.
void TSkinController2::AddSkinnedNode(TMesh& P) {
    // Returning here also leaves out the walk over the part's children.
    if (P.ObjFlag & OF_SectorSpace) return;
    const int32_t m = (P.ObjHandle > 0 && P.ObjHandle <= Matrices ? P.ObjHandle : AddMatrix(P)) - 1;
    TDASkinPivot Pivots;
    // A set GetNodeList replaces the default choice of pivots altogether, including the numbering
    // of children done there.
    if (GetNodeList) {
        GetNodeList(P, Pivots);
    } else {
        // Pivot positions are in the part's own frame, like the group centres: the joint to the
        // parent is the part's origin, the joint to a child the child's local translation.
        if (P.Parent && IsSkinPart(*P.Parent)) Pivots.push_back({P.Parent, {0, 0, 0}});
        for (const auto& C : P.ChildList())
            if (IsSkinPart(*C)) {
                Pivots.push_back({C.get(), C->LclMat[3]});
                // All direct children are numbered before the recursion goes deeper: with no
                // earlier numbers, a root with two children gets 1, 2 and 3, and the first
                // grandchild 4.
                AddMatrix(*C);
            }
    }
    TSkinBuilder B;
    // A part refused here still has its bone, and its children are still visited below.
    if (B.SetMesh(P, m)) {
        B.FindGroups();
        if (!B.Groups.empty()) {
            B.AssignGroupPivots(Pivots);
            std::vector<float> S;
            try {
                S = SeamWeights(DataOf(P));
            } catch (const std::bad_alloc&) {
                ReportMessage(MK_Error, "Error", "Failed to allocate base skin weights.");
                B.Groups.clear();   // the part's weights stay as they are
            }
            for (const TSkinGroup& G : B.Groups) {
                // Without a pivot there is no second bone, so the group's vertices keep the
                // weights they had.
                if (G.Pivot < 0 || !Pivots[size_t(G.Pivot)].node) continue;
                const int32_t b = AddMatrix(*Pivots[size_t(G.Pivot)].node) - 1;
                for (const int32_t V : G.VList) {
                    TSkinWgt& W = B.WgtDat[V];
                    W.mi[0] = m + 1;
                    W.mi[1] = b + 1;
                    // The two shares add up to 1: a ring 1 vertex gets 0.5 and 0.5, a ring 3
                    // vertex 0.875 for the part's own bone and 0.125 for the neighbour's.
                    W.mw[0] = 1 - S[size_t(V)];
                    W.mw[1] = S[size_t(V)];
                }
            }
        }
    }
    for (const auto& C : P.ChildList())
        if (IsSkinPart(*C))
            if (auto* CM = dynamic_cast<TMesh*>(C.get())) AddSkinnedNode(*CM);
}

// ==================================================================================================
// Collapsing parts into the skin
// ==================================================================================================

namespace {

int32_t FindMapBy(const std::vector<TVertexMapping>& Maps, uint32_t Identity) {
    for (size_t I = 0; I < Maps.size(); ++I)
        if ((Maps[I].Flags & VM_IdentityMask) == Identity) return int32_t(I);
    return -1;
}

// Stream S with N more entries of Fill bytes (the new block is S's own).
void GrowStream(TVertexData& S, int32_t N, uint8_t Fill) {
    // Callers count on this: padding a stream that is already long enough asks for zero entries or
    // fewer and must change nothing.
    if (N <= 0) return;
    const int32_t Size = VertexDataElementSize(S.DatFlg);
    // A fresh block rather than growth in place, because stream copies can share the old block;
    // the skin's data stays whole if the merge fails later.
    std::shared_ptr<std::byte[]> New(new std::byte[size_t(S.Entries + N) * size_t(Size)]);
    if (S.Entries > 0 && S.Data) std::memcpy(New.get(), S.Data.get(), size_t(S.Entries) * size_t(Size));
    std::memset(New.get() + size_t(S.Entries) * size_t(Size), Fill, size_t(N) * size_t(Size));
    S.Data = std::move(New);
    S.Entries += N;
}

// Appends the part's faces to copies of the skin's maps, streams and lists, one map entry per face
// corner, and hands the copies over at the end. It throws when the part's data does not fit
// together; a part without faces returns quietly with the skin unchanged.
void MergePart(TMesh& S, TMesh& P, uint32_t FaceID) {
    TMesh& Src = DataOf(P);
    // An instance with parts of its own keeps its own materials, though its geometry comes from
    // the master.
    const std::vector<SharedSubObject>& Parts = P.SubObj.empty() ? Src.SubObj : P.SubObj;
    const int32_t PF = Src.Faces + 1;
    if (PF <= 0) return;
    if (Parts.empty()) throw std::runtime_error("it has no parts");
    const int32_t SF = S.Faces + 1;
    const size_t OldCorners = size_t(SF) * 3;

    std::vector<TVertexMapping> Maps(S.VrtMap.begin(), S.VrtMap.begin() + S.MapCount());
    std::vector<TVertexData> Streams(S.VrtDat.begin(), S.VrtDat.begin() + S.StreamCount());
    std::vector<SharedSubObject> SubObj = S.SubObj;
    std::vector<uint32_t> MatID = S.MatID, FaceIDs = S.FaceID;
    // Filled up to the faces already present, so that the entries pushed below line up with the
    // new face numbers.
    MatID.resize(size_t(SF), 0);
    FaceIDs.resize(size_t(SF), 0);

    // Parts: each part's material finds the skin part that has it, or gets a new one.
    std::vector<uint32_t> Target(Parts.size(), 0);
    for (size_t J = 0; J < Parts.size(); ++J) {
        TMaterial* Mat = Parts[J] ? Parts[J]->Material : nullptr;
        // Materials are matched by pointer, so the same material coming from several parts shares
        // one skin part. A missing part counts as one with no material.
        auto It = std::find_if(SubObj.begin(), SubObj.end(), [Mat](const SharedSubObject& X) { return X && X->Material == Mat; });
        if (It == SubObj.end()) {
            auto N = std::make_shared<TSubObject>();
            N->Material = Mat;
            AddMaterialRef(Mat);
            // An empty range. Adding the face count to its end gives count - 1, so 12 faces end as
            // {0, 11}.
            N->FRng = {0, -1};
            SubObj.push_back(N);
            // The push may have moved the list's storage, which makes the old iterator invalid.
            It = SubObj.end() - 1;
        }
        Target[J] = uint32_t(It - SubObj.begin());
    }
    // Per face the skin part of the part part whose range holds it (faces outside every range go
    // with the first part).
    std::vector<uint32_t> FaceTarget(size_t(PF), Target[0]);
    for (size_t J = 0; J < Parts.size(); ++J) {
        if (!Parts[J]) continue;
        // The range is cut to the faces that exist; where ranges overlap, the later part wins.
        const int32_t Lo = std::max(Parts[J]->FRng[0], 0), Hi = std::min(Parts[J]->FRng[1], PF - 1);
        for (int32_t F = Lo; F <= Hi; ++F) FaceTarget[size_t(F)] = Target[J];
    }
    std::vector<int32_t> Added(SubObj.size(), 0);
    for (int32_t F = 0; F < PF; ++F) {
        MatID.push_back(FaceTarget[size_t(F)]);
        FaceIDs.push_back(FaceID);
        ++Added[FaceTarget[size_t(F)]];
    }

    // Part maps and their corners; every corner must name an entry of each stream read through it.
    const int32_t PMaps = Src.MapCount();
    std::vector<std::vector<int32_t>> Corners(static_cast<size_t>(PMaps));
    for (int32_t M = 0; M < PMaps; ++M) {
        const std::vector<int32_t>& Map = Src.VrtMap[size_t(M)].SrcInd;
        std::vector<int32_t>& C = Corners[size_t(M)];
        C.resize(size_t(PF) * 3);
        for (int32_t F = 0; F < PF; ++F)
            for (int32_t K = 0; K < 3; ++K) {
                // Two steps from corner to data: the corner names a vertex, and the map gives that
                // vertex's entry. If the corner names vertex 7 and Map[7] is 3, the corner reads
                // entry 3.
                const int32_t V = Src.CornerVertex(F, K);
                if (V < 0 || size_t(V) >= Map.size()) throw std::runtime_error("a face names a vertex the part lacks");
                C[size_t(F) * 3 + size_t(K)] = Map[size_t(V)];
            }
    }
    // Streams read through one map share its indices, so the part's entries must begin at the same
    // place in all of them. If the skin has 100 positions and 80 entries in another stream of that
    // map, the offset is 100, the shorter stream is padded by 20, and the part's entry 5 becomes
    // 105 in both.
    std::vector<int32_t> Offset(size_t(PMaps), 0);
    for (int32_t I = 0; I < Src.StreamCount(); ++I) {
        const TVertexData& D = Src.VrtDat[size_t(I)];
        if (D.Type() == VD_Normals) continue;
        if (D.VMap < 0 || D.VMap >= PMaps) throw std::runtime_error("a stream names a map the part lacks");
        if (VertexDataElementSize(D.DatFlg) == 0 || (D.Entries > 0 && !D.Data)) throw std::runtime_error("a stream of unknown form");
        // Checked for every corner before anything is copied, since the merged indices are not
        // compared with the stream sizes again.
        for (const int32_t E : Corners[size_t(D.VMap)])
            if (E < 0 || E >= D.Entries) throw std::runtime_error("a corner names an entry the data lacks");
        for (const TVertexData& K : Streams)
            if (K.DatFlg == D.DatFlg) Offset[size_t(D.VMap)] = std::max(Offset[size_t(D.VMap)], K.Entries);
    }

    // Maps: a skin map per part map identity (normal maps left out: normals are made for the skin).
    std::vector<int32_t> SkinMapOf(size_t(PMaps), -1);
    // Marks skin maps that already got this part's corners. The size allows for every part map
    // adding a new one.
    std::vector<uint8_t> Extended(Maps.size() + size_t(PMaps), 0);
    for (int32_t M = 0; M < PMaps; ++M) {
        const uint32_t Flags = Src.VrtMap[size_t(M)].Flags;
        if ((Flags & VM_IdentityMask) == VM_NormalMap) continue;
        int32_t T = FindMapBy(Maps, Flags & VM_IdentityMask);
        if (T < 0 || Extended[size_t(T)]) {
            if (T < 0) {
                // The skin had no such map, so its older corners all point at entry 0.
                Maps.push_back({Flags, std::vector<int32_t>(OldCorners, 0)});
                T = int32_t(Maps.size()) - 1;
            } else {
                continue;   // a second part map of the same identity: the first one counts
            }
        }
        std::vector<int32_t>& Into = Maps[size_t(T)].SrcInd;
        Into.resize(OldCorners, 0);
        for (const int32_t E : Corners[size_t(M)]) Into.push_back(E + Offset[size_t(M)]);
        Extended[size_t(T)] = 1;
        SkinMapOf[size_t(M)] = T;
    }
    // Maps the part does not have must still cover its corners, or the next part's indices would
    // land on the wrong faces.
    for (size_t T = 0; T < Maps.size(); ++T)
        if (!Extended[T]) Maps[T].SrcInd.resize(OldCorners + size_t(PF) * 3, 0);

    // Streams: padded to the map's offset, then the part's entries (positions into the skin's frame).
    TA4x3f ToSkin;
    // From the part's frame to the world and from there into the skin's frame.
    MulMat4x3(ToSkin, P.WrlMat, InvertAffine(S.WrlMat));
    for (int32_t I = 0; I < Src.StreamCount(); ++I) {
        const TVertexData& D = Src.VrtDat[size_t(I)];
        // A stream whose map was left out is dropped with it, as no skin map would lead to its
        // entries.
        if (D.Type() == VD_Normals || SkinMapOf[size_t(D.VMap)] < 0) continue;
        auto It = std::find_if(Streams.begin(), Streams.end(), [&D](const TVertexData& K) { return K.DatFlg == D.DatFlg; });
        if (It == Streams.end()) {
            TVertexData N;
            N.MapFlg = D.MapFlg;
            N.DatFlg = D.DatFlg;
            // A new stream has to name the skin's map; the part's map number means nothing there.
            N.VMap = SkinMapOf[size_t(D.VMap)];
            Streams.push_back(N);
            It = Streams.end() - 1;
        }
        TVertexData& K = *It;
        const uint8_t Pad = K.Form() == VD_FormB4 ? 255 : 0;
        // Brings the stream up to the common offset. A stream just created is padded from 0, so
        // earlier corners have entries to read.
        GrowStream(K, Offset[size_t(D.VMap)] - K.Entries, Pad);
        const int32_t First = K.Entries;
        GrowStream(K, D.Entries, 0);
        const int32_t Size = VertexDataElementSize(D.DatFlg);
        std::memcpy(K.Data.get() + size_t(First) * size_t(Size), D.Data.get(), size_t(D.Entries) * size_t(Size));
        if (D.Type() == VD_Positions && D.Form() == VD_FormF3) {
            TA3f* Pt = K.As<TA3f>() + First;
            // The source point is copied first, because input and output are the same element.
            for (int32_t E = 0; E < D.Entries; ++E) TransformVec3(Pt[E], TA3f(Pt[E]), ToSkin);
        }
    }
    // Stream 0 is read as the positions elsewhere, for example when the bind positions are copied.
    if (Streams.empty() || Streams[0].Type() != VD_Positions) throw std::runtime_error("it has no positions");

    // Smoothing groups: a side without them counts as group 1.
    std::vector<uint32_t> Smooth(S.SmoothGrp.begin(), S.SmoothGrp.end());
    Smooth.resize(size_t(SF), 1);
    for (int32_t F = 0; F < PF; ++F) Smooth.push_back(size_t(F) < Src.SmoothGrp.size() ? Src.SmoothGrp[size_t(F)] : 1);

    // Everything checked and built: the skin takes it all at once.
    S.VrtMap.Assign(std::move(Maps));
    S.VrtMaps = int32_t(S.VrtMap.size()) - 1;
    S.VrtDat.Assign(std::move(Streams));
    S.VrtDats = int32_t(S.VrtDat.size()) - 1;
    // Added runs parallel to the enlarged list. The older sub-objects are shared with the skin, so
    // their ranges may change only here, when nothing can refuse the part any more.
    for (size_t J = 0; J < SubObj.size(); ++J)
        if (SubObj[J]) SubObj[J]->FRng[1] += Added[J];   // while collapsing: count - 1
    S.SubObj = std::move(SubObj);
    S.MatID = std::move(MatID);
    S.FaceID = std::move(FaceIDs);
    S.SmoothGrp.Assign(std::move(Smooth));
    // Last face index again: 10 old and 12 new faces give 21, and CmpVrts below becomes 66.
    S.Faces = SF + PF - 1;
    S.CmpVrts = (S.Faces + 1) * 3;
}

}  // namespace

bool CollapseSkinPart(TMesh& S, TMesh& P, uint32_t FaceID) {
    // The merge builds everything on the side and hands it to the skin only when the whole part was
    // read, so a refused part leaves the skin as it was.
    try {
        // A part without faces also counts as collapsed, since the merge returns without throwing.
        MergePart(S, P, FaceID);
        return true;
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Skinning", WithCause("Error collapsing skin part: " + PartName(P), E));
        return false;
    }
}

// A stable counting sort: faces of one material become one run and keep their order within it. It
// belongs after the last merge, because it turns the running counts in FRng into real ranges and
// empties MatID, without which every face would count to part 0.
void SortMeshFacesByMaterial(TMesh& S) {
    const int32_t NF = S.Faces + 1;
    const size_t Parts = S.SubObj.size();
    if (NF <= 0 || Parts == 0) return;
    std::vector<int32_t> Start(Parts + 1, 0);
    for (int32_t F = 0; F < NF; ++F) {
        // A face with no material number, or one past the list, goes to part 0. The same rule is
        // used again when the new places are given out; if the two differed, faces would overwrite
        // each other.
        const uint32_t P = size_t(F) < S.MatID.size() && S.MatID[size_t(F)] < Parts ? S.MatID[size_t(F)] : 0;
        ++Start[P + 1];
    }
    for (size_t P = 0; P < Parts; ++P) {
        Start[P + 1] += Start[P];
        if (S.SubObj[P]) {
            // Face counts 3, 0 and 2 give starts 0, 3, 3, 5 and the ranges {0, 2}, {3, 2} and {3,
            // 4}; an empty part ends one before it starts.
            S.SubObj[P]->FRng = {Start[P], Start[P + 1] - 1};
            S.SubObj[P]->VBMode = SkinningState().SkinVBUsage;
        }
    }
    std::vector<int32_t> NewPos(static_cast<size_t>(NF));
    std::vector<int32_t> Next(Start.begin(), Start.end() - 1);
    for (int32_t F = 0; F < NF; ++F) {
        const uint32_t P = size_t(F) < S.MatID.size() && S.MatID[size_t(F)] < Parts ? S.MatID[size_t(F)] : 0;
        NewPos[size_t(F)] = Next[P]++;
    }
    std::vector<TVertexMapping> Maps(S.VrtMap.begin(), S.VrtMap.end());
    for (TVertexMapping& M : Maps) {
        if (M.SrcInd.size() < size_t(NF) * 3) continue;
        std::vector<int32_t> Out(M.SrcInd.size());
        for (int32_t F = 0; F < NF; ++F)
            for (size_t K = 0; K < 3; ++K) Out[size_t(NewPos[size_t(F)]) * 3 + K] = M.SrcInd[size_t(F) * 3 + K];
        M.SrcInd = std::move(Out);
    }
    S.VrtMap.Assign(std::move(Maps));
    auto Move = [&NewPos, NF](auto& Items) {
        // A list that does not cover every face cannot be reordered and is left alone. Otherwise a
        // full copy is the target, so items past the last face survive.
        if (Items.size() < size_t(NF)) return;
        std::remove_reference_t<decltype(Items)> Out(Items);
        for (int32_t F = 0; F < NF; ++F) Out[size_t(NewPos[size_t(F)])] = Items[size_t(F)];
        Items = std::move(Out);
    };
    if (S.SmoothGrp.Assigned()) {
        std::vector<uint32_t> G = S.SmoothGrp.Items();
        Move(G);
        S.SmoothGrp.Assign(std::move(G));
    }
    if (S.FcFlag.Assigned()) {
        std::vector<uint8_t> G = S.FcFlag.Items();
        Move(G);
        S.FcFlag.Assign(std::move(G));
    }
    Move(S.FaceID);
    S.MatID.clear();
}

// Covers the whole subtree, other kinds of node included, so that AddMatrix cannot take a number
// from an earlier build for a valid one.
void ClearHandles(T3DNode& Root) {
    Root.ObjHandle = 0;
    for (const auto& C : Root.ChildList()) ClearHandles(*C);
}

// ==================================================================================================
// Builders
// ==================================================================================================

namespace {

std::unique_ptr<TMesh> NewSkin(const TA4x3f& WrlMat) {
    auto S = std::make_unique<TMesh>();
    S->Name = StrToCStr("_SKIN");
    S->NodeFlag |= NF_SkinMesh;
    S->ObjFlag = OF_SkinMesh;
    S->MeshFlag |= MF_KeepTangents;
    // Needed before bones or parts are added, since the pose matrices and the merge both read the
    // skin's world matrix.
    S->WrlMat = WrlMat;
    auto C = std::make_unique<TSkinController2>();
    // A plain pointer back to the owner. It stays valid when the unique_ptr is handed on, as the
    // mesh itself does not move.
    C->Mesh = S.get();
    S->GeomCtrl = std::move(C);
    return S;
}

// Root and, depth first, its skin-part descendants (through skin parts only: a part below another
// kind of node got no bone).
void CollectParts(TMesh& Root, std::vector<TMesh*>& Out) {
    // Root is taken without a test, so the caller has to know that it is a part.
    Out.push_back(&Root);
    for (const auto& C : Root.ChildList())
        if (IsSkinPart(*C))
            if (auto* M = dynamic_cast<TMesh*>(C.get())) CollectParts(*M, Out);
}

// Puts each numbered node at index number - 1, whatever its kind. A number left out stays as a
// null slot; a repeated one sets Twice and the later node takes the slot.
void CollectNumbered(T3DNode& N, std::vector<T3DNode*>& ByBone, bool& Twice) {
    if (N.ObjHandle > 0) {
        if (size_t(N.ObjHandle) > ByBone.size()) ByBone.resize(size_t(N.ObjHandle), nullptr);
        T3DNode*& Slot = ByBone[size_t(N.ObjHandle) - 1];
        if (Slot) Twice = true;
        Slot = &N;
    }
    for (const auto& C : N.ChildList()) CollectNumbered(*C, ByBone, Twice);
}

}  // namespace

// Builds the skin as a new child of Root and returns its controller, which the tree then owns.
// Null means no skin was added: already built, not a part, refused, or not accepted as a child.
TSkinController2* BuildContentSkin(TMesh& Root, std::string_view Source) {
    if (Root.ObjFlag & OF_SkinBuilt) return nullptr;
    const std::string From = Source.empty() ? std::string() : " in " + std::string(Source);
    if (!IsSkinPart(Root)) {
        ReportMessage(MK_Error, "Skinning", "Mesh " + PartName(Root) + From + " is not a skin part; no skin built.");
        return nullptr;
    }
    // The skin's frame and the inverse bone matrices are taken from world matrices, so these must
    // be current first.
    Root.Updatematrices();
    std::unique_ptr<TMesh> S = NewSkin(Root.WrlMat);
    auto& Ctrl = static_cast<TSkinController2&>(*S->GeomCtrl);
    ClearHandles(Root);
    // Runs over the whole tree before any merge, because the merge copies the weight streams as
    // they are then.
    Ctrl.AddSkinnedNode(Root);

    std::vector<TMesh*> Parts, Merged;
    CollectParts(Root, Parts);
    for (TMesh* P : Parts)
        if (CollapseSkinPart(*S, *P, 0)) Merged.push_back(P);   // a refused part stays drawn on its own
    std::string Why;
    // No face arrived, so there is nothing to sort or to check.
    if (S->Faces < 0) {
        Why = "no part could be merged";
    } else {
        // Sorting moves whole faces through per-corner maps, so it comes before the vertices are
        // optimised and compacted.
        SortMeshFacesByMaterial(*S);
        OptimiseSkinMeshVertices(*S, true);
        BuildCompactVertices(*S, true);
        if (S->ObjFlag & OF_CornerMaps) Why = "its vertices could not be compacted";   // reported by the tools
    }
    // The weights are checked only if no earlier reason was found; that check is handed Why for
    // the message.
    if (!Why.empty() || !Ctrl.WeightsValid(Why)) {
        // The parts stay as they were (drawn, not hidden), so a refused skin leaves the object visible.
        ReportMessage(MK_Error, "Skinning", "Skin of " + PartName(Root) + From + " refused: " + Why + ".");
        return nullptr;
    }
    // Set only after the last check, and only for merged parts; a part that was refused must not
    // be hidden.
    for (TMesh* P : Merged) P->ObjFlag = (P->ObjFlag & ~0xF0008u) | OF_SkinPartHidden | OF_SkinBuilt;
    Root.ObjFlag |= OF_SkinBuilt;   // built once, even when the root's own part was refused
    const TVertexData& Bind = S->VrtDat[0];
    // A copy of the positions in the skin's frame. It is taken after compaction, so its order
    // matches the final stream.
    Ctrl.VrtxDat.assign(Bind.As<const TA3f>(), Bind.As<const TA3f>() + Bind.Entries);
    // Kept because S is empty after the move into the tree.
    TMesh* const Skin = S.get();
    if (!Root.AddChild(std::unique_ptr<T3DNode>(std::move(S)))) return nullptr;
    Skin->Updatematrices();
    return &static_cast<TSkinController2&>(*Skin->GeomCtrl);
}

int32_t BuildContentSkins(std::span<const P3DNode> Nodes, std::string_view Source) {
    int32_t Built = 0;
    for (const P3DNode N : Nodes) {
        auto* M = dynamic_cast<TMesh*>(N);
        // Only a mesh that is its own master is built; instances of another mesh are passed over.
        if (M && IsSkinPart(*M) && M->InstanceOf == M && BuildContentSkin(*M, Source)) ++Built;
    }
    return Built;
}

// H gives the bind pose and the parts; the palette follows the nodes of H2 when there is one,
// matched by bone number, and those of H otherwise. The nodes must bring their numbers with them,
// as nothing is cleared here.
std::unique_ptr<TMesh> BuildSkinnedMesh(TMesh& H, TMesh* H2) {
    std::vector<T3DNode*> Bones, Bones2;
    bool Twice = false, Twice2 = false;
    CollectNumbered(H, Bones, Twice);
    if (H2) CollectNumbered(*H2, Bones2, Twice2);
    // Numbers 1, 2 and 4 leave a null in the third slot, which is a gap and refuses the hierarchy.
    // H2 may have more bones than H but must fill every slot that H uses.
    const auto Missing = std::find(Bones.begin(), Bones.end(), nullptr);
    if (Twice || Twice2 || Missing != Bones.end() || (H2 && Bones2.size() < Bones.size()) ||
        (H2 && std::find(Bones2.begin(), Bones2.begin() + std::ptrdiff_t(Bones.size()), nullptr) !=
                   Bones2.begin() + std::ptrdiff_t(Bones.size()))) {
        ReportMessage(MK_Error, "Skinning",
                      "Hierarchy " + PartName(H) + ": bone numbers are not 1 to " + std::to_string(Bones.size()) +
                          " each once; no skin built.");
        return nullptr;
    }
    // The skin stands in world space, so each pose matrix is simply the inverse of the bone's
    // world matrix.
    std::unique_ptr<TMesh> S = NewSkin(IdentityMat4x3);
    auto& Ctrl = static_cast<TSkinController2&>(*S->GeomCtrl);
    const size_t B = Bones.size();
    // Set before AddSkinnedNode, so that the existing numbers count as in range and are reused
    // instead of new bones being added.
    Ctrl.Matrices = int32_t(B);
    Ctrl.MatrixPal.resize(B);
    Ctrl.PoseMat->resize(B);
    Ctrl.CntMat->resize(B);
    for (size_t K = 0; K < B; ++K) {
        // The live matrix may come from H2, but the pose below is always taken from H, whose parts
        // supply the vertices.
        Ctrl.MatrixPal[K] = &(H2 ? Bones2[K] : Bones[K])->WrlMat;
        (*Ctrl.PoseMat)[K] = InvertAffine(Bones[K]->WrlMat);
    }
    Ctrl.AddSkinnedNode(H);
    std::vector<TMesh*> Parts;
    CollectParts(H, Parts);
    // The parts are hidden here but not merged: the returned skin has its bones and no faces of
    // theirs yet.
    for (TMesh* P : Parts) P->ObjFlag = (P->ObjFlag & ~0xF0000u) | OF_SkinPartHidden;
    return S;
}
