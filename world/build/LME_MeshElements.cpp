// Mesh element tools: elements, tiling copies, sorting by distance, and the editor's commands.
#include "world/build/LME_MeshElements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "core/data/LM_Script.h"
#include "core/state/LM_ProgramState.h"
#include "gui/controls/LM_GUI_Taskbar.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/meshes/LM_kdTrees.h"
#include "world/build/LME_MeshMerge.h"
#include "world/build/LME_TileElementsDlg.h"

namespace {
// The master whose data an instance shows (the mesh itself when it is none).
TMesh& ElementMaster(TMesh& Mesh) {
    auto* M = dynamic_cast<TMesh*>(Mesh.InstanceOf);
    return M ? *M : Mesh;
}

// The stream-0 entry of each corner of face F; false when one names no position.
bool FacePositions(const TMesh& M, int32_t F, int32_t Count, int32_t (&P)[3]) {
    for (int32_t K = 0; K < 3; ++K) {
        P[K] = M.CornerPosition(F, K);
        // On false, P may be only partly written, so callers use it only after true.
        if (P[K] < 0 || P[K] >= Count) return false;
    }
    return true;
}

// Gives the mesh a kd-tree of its own over its current collision faces.
void RebuildElementTree(TMesh& M) {
    auto Tree = std::make_shared<TkdTree>();
    Tree->AssignMesh(&M);
    Tree->BuildTree();
}

template <class T>
std::vector<T> OwnItems(const TSharedArray<T>& A) {
    // The copy lets a caller edit freely and hand the result back through Assign. An unassigned
    // array gives an empty vector, which the callers read as "the mesh has no such data".
    return A.Assigned() ? std::vector<T>(A.begin(), A.end()) : std::vector<T>{};
}
}  // namespace

// ====================================================================================================
// Elements
// ====================================================================================================

void ForEachMeshElement(const TMesh& Mesh, const std::function<void(const TMeshElement&)>& Visit) {
    if (Mesh.StreamCount() < 1 || Mesh.MapCount() < 1) return;
    // Faces is the highest face index, not a count: a mesh with two faces has Faces = 1 and N = 2.
    const int32_t N = Mesh.Faces + 1, Count = Mesh.VrtDat[0].Entries;
    const TA3f* Pos = Mesh.VrtDat[0].As<TA3f>();
    if (N <= 0 || Count <= 0 || !Pos) return;
    // The faces of each position, in face order.
    std::vector<int32_t> Start(size_t(Count) + 1, 0), Ref;
    std::vector<uint8_t> Usable(size_t(N), 0);
    int32_t P[3];
    for (int32_t F = 0; F < N; ++F)
        if (FacePositions(Mesh, F, Count, P)) {
            Usable[size_t(F)] = 1;
            // Counts go one slot to the right, so the running sum below turns Start[V] into the
            // place where V's faces begin in Ref. For faces (0,1,2) and (2,1,3) the counts 1, 2,
            // 2, 1 become Start = 0, 1, 3, 5, 6, and position 1 finds its faces 0 and 1 in Ref[1]
            // and Ref[2].
            for (int32_t V : P) ++Start[size_t(V) + 1];
        }
    for (int32_t V = 0; V < Count; ++V) Start[size_t(V) + 1] += Start[size_t(V)];
    Ref.resize(size_t(Start[size_t(Count)]));
    // Fill holds the write cursors and is used up while Ref is filled; Start must stay intact,
    // since the walk below reads its ranges.
    std::vector<int32_t> Fill(Start.begin(), Start.end() - 1);
    for (int32_t F = 0; F < N; ++F)
        if (Usable[size_t(F)] && FacePositions(Mesh, F, Count, P))
            for (int32_t V : P) Ref[size_t(Fill[size_t(V)]++)] = F;

    // Neither array is cleared between elements. All usable faces of a position land in the same
    // element, so no later element can meet a position or face already seen, and each position's
    // face list is walked once.
    std::vector<uint8_t> FaceSeen(size_t(N), 0), PosSeen(size_t(Count), 0);
    TMeshElement E;
    for (int32_t F0 = 0; F0 < N; ++F0) {
        if (!Usable[size_t(F0)] || FaceSeen[size_t(F0)]) continue;
        E.fList.assign(1, F0);
        E.vList.clear();
        FaceSeen[size_t(F0)] = 1;
        // fList is both the result and the queue: it grows while Head runs along it. That is why
        // the loop goes by index and reads the size anew at each step; an iterator would not
        // survive the push_back.
        for (size_t Head = 0; Head < E.fList.size(); ++Head) {
            // The result needs no check, because Ref and the seeds hold usable faces only.
            FacePositions(Mesh, E.fList[Head], Count, P);
            for (int32_t V : P) {
                if (PosSeen[size_t(V)]) continue;
                PosSeen[size_t(V)] = 1;
                E.vList.push_back(V);
                for (int32_t R = Start[size_t(V)]; R < Start[size_t(V) + 1]; ++R) {
                    const int32_t G = Ref[size_t(R)];
                    if (FaceSeen[size_t(G)]) continue;
                    // Marked when queued, not when its turn comes; otherwise a face sharing two
                    // positions with the element would be listed twice.
                    FaceSeen[size_t(G)] = 1;
                    E.fList.push_back(G);
                }
            }
        }
        E.EVCount = int32_t(E.vList.size());
        E.ETCount = int32_t(E.fList.size());
        // vList cannot be empty here: the seed face is usable and its positions were unseen, so at
        // least one was added.
        E.exts = {Pos[E.vList[0]], Pos[E.vList[0]]};
        for (int32_t V : E.vList)
            for (int32_t A = 0; A < 3; ++A) {
                E.exts[0][size_t(A)] = std::min(E.exts[0][size_t(A)], Pos[V][size_t(A)]);
                E.exts[1][size_t(A)] = std::max(E.exts[1][size_t(A)], Pos[V][size_t(A)]);
            }
        // E is reused for the next element, so a visitor that wants to keep it must copy it. Pos
        // points straight into the mesh's stream, so a visitor must not replace the mesh's data
        // during the walk.
        Visit(E);
    }
}

// ====================================================================================================
// Tiling
// ====================================================================================================

TTileElements::TTileElements(TMesh& M) : Mesh(ElementMaster(M)) {
    // These counts decide what later applies treat as the mesh's own, so the object has to be made
    // before any copies are added and kept for as long as applies should replace each other.
    // Without a stream PVerts is 0 and Apply returns false.
    PFaces = Mesh.Faces;
    PVerts = Mesh.StreamCount() > 0 ? Mesh.VrtDat[0].Entries : 0;
}

// Works in three stages: the mesh is cut back to its first PFaces + 1 faces, the walk gathers
// copies through DoElement and AddElement without touching the mesh, then the copies are appended
// and the mesh rebuilt. Gathering first keeps the walk from reading data that is being changed,
// and from copying copies.
bool TTileElements::Apply(float Width, float Depth, float Overlap) {
    TMesh& M = Mesh;
    if (M.StreamCount() < 1 || M.MapCount() < 1 || PVerts <= 0) return false;
    Wdt = Width;
    Dpt = Depth;
    // The tile is centred on the origin. With Width 500 and Overlap 20 the inner box runs from 20
    // - 250 = -230 to 250 - 20 = 230 along x; y is not used.
    TileExts = {TA3f{Overlap - Wdt / 2, 0, Overlap - Dpt / 2}, TA3f{Wdt / 2 - Overlap, 0, Dpt / 2 - Overlap}};
    const bool HadTree = M.FkdTree != nullptr;
    if (M.ObjFlag & OF_Compiled) DecompileMesh(M, true, false);
    // From here on a map's entry for corner C of face F is read at F * 3 + C; the cut below,
    // AddElement and the appending all rely on that layout.
    ExpandVertexMaps(M);

    // Back to the mesh as first opened: the copies of an earlier apply go.
    std::vector<TVertexData> Streams = OwnItems(M.VrtDat);
    std::vector<TVertexMapping> Maps = OwnItems(M.VrtMap);
    std::vector<uint32_t> Smooth = OwnItems(M.SmoothGrp);
    std::vector<uint8_t> Flags = OwnItems(M.FcFlag);
    const size_t Corners = size_t(PFaces + 1) * 3;
    // Only streams read through map 0 were lengthened by an earlier apply. The other streams
    // gained no entries, as copied faces share theirs, so they need no cut.
    for (TVertexData& S : Streams)
        if (S.VMap == 0) S.Entries = std::min(S.Entries, PVerts);
    for (TVertexMapping& Map : Maps) Map.SrcInd.resize(Corners, 0);
    if (!Smooth.empty()) Smooth.resize(size_t(PFaces + 1), 1);
    if (!Flags.empty()) Flags.resize(size_t(PFaces + 1), 7);
    M.Faces = PFaces;
    // The cut-back data must be in the mesh before the walk, which reads the mesh itself. The
    // vectors are passed without a move because the copies are appended to them further down.
    M.VrtDat.Assign(Streams);
    M.VrtMap.Assign(Maps);
    if (!Smooth.empty()) M.SmoothGrp.Assign(Smooth);
    if (!Flags.empty()) M.FcFlag.Assign(Flags);

    // The copies.
    nFaces = PFaces;
    // One slot for each of the mesh's own positions; -1 means not copied yet.
    VIdx.assign(size_t(PVerts), -1);
    NewPos.clear();
    CopySource.clear();
    NewCorners.assign(Maps.size(), {});
    NewSmooth.clear();
    NewFlags.clear();
    ForEachMeshElement(M, [this](const TMeshElement& E) { DoElement(E); });
    VIdx.clear();

    // The copies joined to the mesh: positions, and the entries of every stream read through the
    // position map (copied with their positions), then the faces.
    const int32_t Added = int32_t(NewPos.size());
    for (TVertexData& S : Streams) {
        if (S.VMap != 0) continue;
        const int32_t Size = VertexDataElementSize(S.DatFlg);
        TVertexData Grown = S;
        Grown.Allocate(S.Entries + Added);
        if (Size > 0) {
            std::memcpy(Grown.Data.get(), S.Data.get(), size_t(S.Entries) * size_t(Size));
            // Stream 0 receives the shifted positions. The other streams on map 0 repeat the value
            // of the position copied, so that one index still fits all of them.
            for (int32_t I = 0; I < Added; ++I) {
                std::byte* To = Grown.Data.get() + size_t(S.Entries + I) * size_t(Size);
                if (&S == &Streams[0])
                    std::memcpy(To, &NewPos[size_t(I)], sizeof(TA3f));
                else if (CopySource[size_t(I)] < S.Entries)
                    std::memcpy(To, S.Data.get() + size_t(CopySource[size_t(I)]) * size_t(Size), size_t(Size));
            }
        }
        S = std::move(Grown);
    }
    for (size_t K = 0; K < Maps.size(); ++K)
        Maps[K].SrcInd.insert(Maps[K].SrcInd.end(), NewCorners[K].begin(), NewCorners[K].end());
    if (!Smooth.empty()) Smooth.insert(Smooth.end(), NewSmooth.begin(), NewSmooth.end());
    if (!Flags.empty()) Flags.insert(Flags.end(), NewFlags.begin(), NewFlags.end());
    M.VrtDat.Assign(std::move(Streams));
    M.VrtMap.Assign(std::move(Maps));
    if (!Smooth.empty()) M.SmoothGrp.Assign(std::move(Smooth));
    if (!Flags.empty()) M.FcFlag.Assign(std::move(Flags));
    M.Faces = nFaces;
    // nFaces is a highest index too: with 10 faces it is 9, giving 30 corners.
    M.CmpVrts = (nFaces + 1) * 3;
    // The copies join the last part's range (one part in a tiling mesh: the first), so the parts'
    // ranges stay apart.
    for (auto P = M.SubObj.rbegin(); P != M.SubObj.rend(); ++P)
        if (*P) {
            (*P)->FRng[1] = nFaces;
            break;
        }
    M.FGrp.Reset();
    M.VFRef.Reset();
    M.NFRef.Reset();
    M.UpdateBounds();
    // Compacted without reordering: the next apply finds the mesh's own faces first.
    RebuildFaceGroups(M);
    BuildCompactVertices(M, false);
    M.Compile();
    if (HadTree) RebuildElementTree(M);
    M.StoreValidateID(1);
    return true;
}

void TTileElements::DoElement(const TMeshElement& E) {
    const float X0 = TileExts[0][0], Z0 = TileExts[0][2], X1 = TileExts[1][0], Z1 = TileExts[1][2];
    // An element counts only when its whole box lies beyond the inner box. With the box at -230 to
    // 230 and Width 500, one spanning -245 to -240 is copied to 255 to 260, just past the opposite
    // edge at 250; one spanning -245 to -225 is left alone. The far side gets the negative shift.
    const float SX = E.exts[1][0] < X0 ? Wdt : E.exts[0][0] > X1 ? -Wdt : 0;
    const float SZ = E.exts[1][2] < Z0 ? Dpt : E.exts[0][2] > Z1 ? -Dpt : 0;
    if (SX != 0) AddElement(E, {SX, 0, 0});
    // An element in a corner of the tile gets three copies, one across each side and one
    // diagonally, so that all the neighbouring tiles meeting there match.
    if (SX != 0 && SZ != 0) AddElement(E, {SX, 0, SZ});
    if (SZ != 0) AddElement(E, {0, 0, SZ});
}

void TTileElements::AddElement(const TMeshElement& E, const TA3f& Offset) {
    const TA3f* Pos = Mesh.VrtDat[0].As<TA3f>();
    for (int32_t V : E.vList) {
        // The index the copy will have once Apply appends NewPos behind the mesh's own positions:
        // with PVerts 100 and six positions gathered, the next one is 106. A further copy of the
        // same element overwrites VIdx, which does no harm because the faces of the earlier copy
        // are already written.
        VIdx[size_t(V)] = PVerts + int32_t(NewPos.size());
        NewPos.push_back({Pos[V][0] + Offset[0], Pos[V][1] + Offset[1], Pos[V][2] + Offset[2]});
        CopySource.push_back(V);
    }
    // The position map goes through the new positions; the other maps keep the copied faces' own
    // entries (texture coordinates and the other channels are shared with the element copied).
    for (int32_t F : E.fList) {
        for (size_t K = 0; K < NewCorners.size(); ++K)
            for (int32_t C = 0; C < 3; ++C) {
                // For map 0 each corner's position is in the element's vList, so the loop above
                // has already given it a copy in VIdx.
                const int32_t Src = Mesh.VrtMap[K].SrcInd[size_t(F) * 3 + size_t(C)];
                NewCorners[K].push_back(K == 0 ? VIdx[size_t(Src)] : Src);
            }
        // Gathered only when the mesh has the array, in step with NewCorners, so that the appended
        // values line up with the appended faces.
        if (Mesh.SmoothGrp.Assigned()) NewSmooth.push_back(Mesh.SmoothGrp[size_t(F)]);
        if (Mesh.FcFlag.Assigned()) NewFlags.push_back(Mesh.FcFlag[size_t(F)]);
        ++nFaces;
    }
}

// ====================================================================================================
// Sorting by distance
// ====================================================================================================

void SortFacesByDistance(TMesh& Mesh) {
    // Instances show the master's data, so the sort is done there and reaches all of them.
    TMesh& M = ElementMaster(Mesh);
    if (M.StreamCount() < 1 || M.MapCount() < 1) return;
    DecompileMesh(M, false, false);
    ExpandVertexMaps(M);
    const int32_t N = M.Faces + 1, Count = M.VrtDat[0].Entries;
    const TA3f* Pos = M.VrtDat[0].As<TA3f>();
    if (N <= 0 || !Pos) return;
    // Three times the centroid's distance from the origin.
    std::vector<float> Key(size_t(N), 0);
    int32_t P[3];
    // A face with an unusable corner keeps the key 0 and so sinks to the end of its range. The sum
    // is not divided by three, as that would not change the order.
    for (int32_t F = 0; F < N; ++F)
        if (FacePositions(M, F, Count, P)) {
            TA3f S{};
            for (int32_t V : P)
                for (int32_t A = 0; A < 3; ++A) S[size_t(A)] += Pos[V][size_t(A)];
            Key[size_t(F)] = std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
        }
    // Each part's faces sorted within its range, so every part keeps its faces.
    std::vector<int32_t> Order(static_cast<size_t>(N));
    // Order[new place] = old face; everything moved below reads it in that direction.
    for (int32_t F = 0; F < N; ++F) Order[size_t(F)] = F;
    // Strictly greater, as the sort requires; faces at equal distance keep their present order
    // because the sort is stable.
    auto Farther = [&](int32_t A, int32_t B) { return Key[size_t(A)] > Key[size_t(B)]; };
    bool Sorted = false;
    for (const SharedSubObject& S : M.SubObj) {
        if (!S) continue;
        // FRng includes both ends, hence the + 1 in the sort call. The clamp keeps a range from
        // reaching past the mesh's faces, and a range of fewer than two faces needs no sorting.
        const int32_t First = std::max(S->FRng[0], 0), Last = std::min(S->FRng[1], N - 1);
        if (Last <= First) continue;
        std::stable_sort(Order.begin() + First, Order.begin() + Last + 1, Farther);
        Sorted = true;
    }
    // A mesh without parts has no ranges to go by, so its faces are sorted as one.
    if (!Sorted) std::stable_sort(Order.begin(), Order.end(), Farther);

    std::vector<TVertexMapping> Maps = OwnItems(M.VrtMap);
    for (TVertexMapping& Map : Maps) {
        // A map with fewer than three entries per face cannot be indexed by corner and stays as it
        // is.
        if (Map.SrcInd.size() < size_t(N) * 3) continue;
        std::vector<int32_t> Moved(Map.SrcInd.size());
        // With Order = 2, 0, 1 the new face 0 takes entries 6 to 8 of the old map, and the new
        // face 1 takes entries 0 to 2.
        for (int32_t F = 0; F < N; ++F)
            for (int32_t C = 0; C < 3; ++C)
                Moved[size_t(F) * 3 + size_t(C)] = Map.SrcInd[size_t(Order[size_t(F)]) * 3 + size_t(C)];
        Map.SrcInd = std::move(Moved);
    }
    M.VrtMap.Assign(std::move(Maps));
    auto Permute = [&](auto& Items) {
        // Arrays that are empty or do not cover every face are left alone. Moved starts as a full
        // copy, so items past the last face survive.
        if (Items.size() < size_t(N)) return;
        auto Moved = Items;
        for (int32_t F = 0; F < N; ++F) Moved[size_t(F)] = Items[size_t(Order[size_t(F)])];
        Items = std::move(Moved);
    };
    if (M.FcFlag.Assigned()) {
        std::vector<uint8_t> Flags = OwnItems(M.FcFlag);
        Permute(Flags);
        M.FcFlag.Assign(std::move(Flags));
    }
    if (M.SmoothGrp.Assigned()) {
        std::vector<uint32_t> Smooth = OwnItems(M.SmoothGrp);
        Permute(Smooth);
        M.SmoothGrp.Assign(std::move(Smooth));
    }
    Permute(M.FaceID);
    Permute(M.MatID);
    // Dropped rather than permuted; the face groups are rebuilt from the new order just below.
    M.FGrp.Reset();
    M.VFRef.Reset();
    M.NFRef.Reset();
    M.SmoothFace.Reset();
    M.cFace.Store(nullptr);

    RebuildFaceGroups(M);
    BuildCompactVertices(M, false);   // the new order kept
    M.Compile();
    // The old tree was built over the old face order, so it is replaced, and only after Compile; a
    // mesh without a tree gets none.
    if (M.FkdTree) RebuildElementTree(M);
    M.StoreValidateID(1);
    // The instances follow once the master is finished, since they show its data.
    for (P3DNode I : M.InstanceList())
        if (I && I != &M) {
            I->Compile();
            I->StoreValidateID(1);
        }
    RequestRedraw();
}

// ====================================================================================================
// Editor commands
// ====================================================================================================

namespace {
// The current scene task with its editor form brought forward; null when the current task shows
// no scene.
TSceneTaskInt* EditorSceneTask() {
    auto* Task = dynamic_cast<TSceneTaskInt*>(TaskbarState().ActiveTaskIntrfc);
    if (!Task) return nullptr;
    if (Task->Task) SelectAppTask(Task->Task);
    return Task;
}

void InvalidateEditorTask(TSceneTaskInt& Task) {
    if (Task.Task) Task.Task->Invalidate(7);
}

void SortSelectedMesh(const std::string&) {
    TSceneTaskInt* Task = EditorSceneTask();
    if (!Task) return;
    // With nothing selected, or a node that is not a mesh, the cast gives null and nothing is
    // sorted.
    if (auto* M = dynamic_cast<TMesh*>(Task->SelNode)) SortFacesByDistance(*M);
    InvalidateEditorTask(*Task);
}

// The selected mesh lends the merged one its name and placement; without one the scene's first
// mesh does. A null result, from a scene with no mesh to merge or a refused target, leaves the
// selection as it was.
void CollapseSceneMeshes(const std::string&) {
    TSceneTaskInt* Task = EditorSceneTask();
    if (!Task) return;
    // The selection may be merged away: the merged mesh is selected instead.
    if (Task->Scene)
        if (TMesh* Merged = MergeSceneMeshes(*Task->Scene, dynamic_cast<TMesh*>(Task->SelNode))) Task->SelNode = Merged;
    InvalidateEditorTask(*Task);
}
}  // namespace

void InitialiseMeshElementTools() {
    RegisterScriptFunc("dsrt", &SortSelectedMesh);
    RegisterScriptFunc("clps", &CollapseSceneMeshes);
    RegisterSceneTool({"Tile elements", &OpenTileElementsDlg, {}});
}
