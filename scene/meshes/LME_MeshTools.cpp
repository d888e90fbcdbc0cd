// Mesh tools: independent instances, the two map forms, reference rings, merging and compaction of
// vertex values, and the corner runs of the positions.
#include "scene/meshes/LME_MeshTools.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LME_MeshTools_Local.h"

namespace MeshTools {

namespace {
constexpr uint32_t MK_MeshFormat = 2;   // the kind mesh-format reports have always been sent with
}


// Sent when an index, count or table size doesn't fit the mesh's data. The text is built from
// colon-separated fields, so a bad map in FlipMeshFaces gives MESHFMT:RANGE:FlipMeshFaces:
// followed by the mesh's name.
void ReportRange(const TMesh& Mesh, const char* Operation) {
    ReportMessage(MK_MeshFormat, "", std::string("MESHFMT:RANGE:") + Operation + ":" + NameOf(Mesh));
}

// Sent when the mesh is in the other map form than the operation needs, as opposed to ReportRange,
// which is about values that don't fit.
void ReportWrongForm(const TMesh& Mesh, const char* Operation) {
    ReportMessage(MK_MeshFormat, "", std::string("MESHFMT:GENERIC:") + Operation + ":" + NameOf(Mesh));
}

// Gate for operations that index the maps by face * 3 + corner. It checks the form first, then
// that there is at least one stream and one map, that each map covers the corners, and that each
// stream's map leads only to entries the stream has. Failures are reported here, so callers just
// return.
bool CheckCornerMaps(const TMesh& Mesh, const char* Operation) {
    if (!(Mesh.ObjFlag & OF_CornerMaps)) {
        ReportWrongForm(Mesh, Operation);
        return false;
    }
    const size_t Corners = CornerCount(Mesh);
    bool Fits = Mesh.StreamCount() > 0 && Mesh.MapCount() > 0;
    // A map may be longer than the corners; only a shorter one fails. This has to come before the
    // stream loop below, which reads Map[K] for each corner without a size check.
    for (int32_t M = 0; Fits && M < Mesh.MapCount(); ++M) Fits = Mesh.VrtMap[size_t(M)].SrcInd.size() >= Corners;
    for (int32_t S = 0; Fits && S < Mesh.StreamCount(); ++S) {
        const TVertexData& D = Mesh.VrtDat[size_t(S)];
        if (D.VMap < 0 || D.VMap >= Mesh.MapCount()) {
            Fits = false;
            break;
        }
        const std::vector<int32_t>& Map = Mesh.VrtMap[size_t(D.VMap)].SrcInd;
        for (size_t K = 0; Fits && K < Corners; ++K) Fits = Map[K] >= 0 && Map[K] < D.Entries;
    }
    if (!Fits) ReportRange(Mesh, Operation);
    return Fits;
}

// Accepts the layout BuildFaceGroups makes: VFRef holds one start per position plus a closing
// total, and FGrp holds {face, corner} pairs. With 3 positions and starts {0, 2, 2, 6}, position 0
// owns pairs 0 and 1, position 1 owns none and position 2 owns pairs 2 to 5.
bool CheckFaceGroups(const TMesh& Mesh, const char* Operation) {
    const std::vector<TA2i>* Grp = Mesh.FGrp.Assigned() ? &Mesh.FGrp.Items() : nullptr;
    const std::vector<int32_t>* Starts = Mesh.VFRef.Assigned() ? &Mesh.VFRef.Items() : nullptr;
    bool Fits = Grp && Starts && Mesh.StreamCount() > 0 && Grp->size() == CornerCount(Mesh) &&
                Starts->size() == size_t(std::max(Mesh.VrtDat[0].Entries, 0)) + 1 && Starts->front() == 0 &&
                size_t(Starts->back()) == Grp->size();
    // Starts may repeat, which is an empty run, but may not fall, or a run would have a negative
    // length.
    for (size_t I = 1; Fits && I < Starts->size(); ++I) Fits = (*Starts)[I - 1] <= (*Starts)[I];
    // Faces is the highest face index, not the count, so a face equal to it is still valid.
    for (size_t I = 0; Fits && I < Grp->size(); ++I)
        Fits = (*Grp)[I][0] >= 0 && (*Grp)[I][0] <= Mesh.Faces && (*Grp)[I][1] >= 0 && (*Grp)[I][1] <= 2;
    if (!Fits) ReportRange(Mesh, Operation);
    return Fits;
}

// Gives the caller a list to edit apart from the mesh. Operations assign it back only once they
// have succeeded, so that a failure halfway leaves the mesh's maps as they were.
std::vector<TVertexMapping> CopyMaps(const TMesh& Mesh) {
    return Mesh.VrtMap.Assigned() ? Mesh.VrtMap.Items() : std::vector<TVertexMapping>{};
}

// Copies the stream records but not their entries: each copy's Data still points at the mesh's
// block. Code that writes entries must first give the copy a block of its own, through Allocate or
// CopyStreamData.
std::vector<TVertexData> CopyStreams(const TMesh& Mesh) {
    return Mesh.VrtDat.Assigned() ? Mesh.VrtDat.Items() : std::vector<TVertexData>{};
}

}  // namespace MeshTools

using namespace MeshTools;

namespace {

// A new data block holding a copy of the stream's entries.
void CopyStreamData(TVertexData& S) {
    // Holds the old block alive across Allocate, which puts another one in S.Data.
    const std::shared_ptr<std::byte[]> Old = S.Data;
    const int32_t N = S.Entries;
    S.Allocate(N);
    if (Old && N > 0) std::memcpy(S.Data.get(), Old.get(), size_t(N) * size_t(VertexDataElementSize(S.DatFlg)));
}

// Calls Visit(entry) for the references of head H's ring, after the head and ending with it. False
// when a link leaves the table or the ring does not come back (a table not made by the ring builders).
template <class TVisit>
bool WalkRing(std::span<const TTriRef> Refs, int32_t H, TVisit Visit) {
    // Links are 1-based, hence the - 1 here and below; a link of 0 becomes -1 and is refused as
    // leaving the table.
    int32_t E = Refs[size_t(H)].Link - 1;
    // A ring can't hold more entries than the table, so the step limit ends a walk caught in a
    // loop that never passes through H.
    for (size_t Steps = 0; Steps < Refs.size(); ++Steps) {
        if (E < 0 || size_t(E) >= Refs.size()) return false;
        Visit(Refs[size_t(E)]);
        if (E == H) return true;
        E = Refs[size_t(E)].Link - 1;
    }
    return false;
}

// Rings over Count values, the value of face F's corner C given by ValueOf (-1 = out of the data).
template <class TValue>
bool FillRings(const TMesh& Mesh, int32_t Count, TValue ValueOf, std::vector<TTriRef>& Refs, const char* Op) {
    // Faces is the highest face index, so -1 means no faces and gives a count of 0.
    const int32_t FaceCount = std::max(Mesh.Faces + 1, 0);
    // A first pass over the corners checks each value, so that the building pass can index R
    // without tests and Refs stays untouched on failure.
    for (int32_t F = 0; F < FaceCount; ++F)
        for (int32_t C = 0; C < 3; ++C) {
            const int32_t V = ValueOf(F, C);
            if (V < 0 || V >= Count) {
                ReportRange(Mesh, Op);
                return false;
            }
        }
    // The first Count slots are the heads, one per value; the rest take the further corners. One
    // slot per corner is enough for these even if all corners share one value.
    std::vector<TTriRef> R(size_t(std::max(Count, 0)) + CornerCount(Mesh));
    int32_t Next = Count;   // overflow entries are taken in order
    for (int32_t F = 0; F < FaceCount; ++F)
        for (int32_t C = 0; C < 3; ++C) {
            const int32_t V = ValueOf(F, C);
            TTriRef& Head = R[size_t(V)];
            if (!Head.Used) {
                // The first corner of a value sits in the head itself and links to itself, a ring
                // of one.
                Head = {V + 1, F, C, true};
            } else {
                // Later corners are inserted right after the head. With Count = 4 and value 0 used
                // by three corners, the second goes to slot 4 (link 1) and the third to slot 5
                // (link 5), leaving the head with link 6. WalkRing then visits slots 5, 4, 0:
                // newest corner first, head last.
                R[size_t(Next)] = {Head.Link, F, C, false};
                Head.Link = ++Next;   // 1-based: the entry just filled
            }
        }
    Refs = std::move(R);
    return true;
}

// The entry of Head's ring that leads back to Head is linked to the entry after Other, and Other,
// no longer a head, leads to Head: one ring, Head's references first.
void SpliceRing(std::vector<TTriRef>& Refs, int32_t Head, int32_t Other) {
    // Finds the entry that closes Head's ring. The ring must be closed, as FillRings leaves it, or
    // this loop would not end. For the ring 0 -> 5 -> 4 -> 0 it stops at 4; with Other's ring 2 ->
    // 6 -> 2 the result is 0 -> 5 -> 4 -> 6 -> 2 -> 0.
    int32_t E = Head;
    while (Refs[size_t(E)].Link != Head + 1) E = Refs[size_t(E)].Link - 1;
    Refs[size_t(E)].Link = Refs[size_t(Other)].Link;
    Refs[size_t(Other)].Link = Head + 1;
    // Other's slot stays in the ring as an ordinary reference, but loops over heads now pass it
    // by, which is how CompactOn comes to drop its entry.
    Refs[size_t(Other)].Used = false;
}

// CompactVertexData, and with Grp and Starts the corner runs of the kept entries.
bool CompactOn(const TMesh& Mesh, TVertexData& Stream, TVertexMapping& Map, std::span<const TTriRef> Refs,
               std::vector<int32_t>& Remap, std::vector<TA2i>* Grp, std::vector<int32_t>* Starts, const char* Op) {
    // Works on local copies until all rings have been walked, so Stream, Map, Remap, Grp and
    // Starts change only on success.
    const int32_t Entries = std::max(Stream.Entries, 0);
    if (Refs.size() < size_t(Entries) || (Entries > 0 && !Stream.Data)) {
        ReportRange(Mesh, Op);
        return false;
    }
    std::vector<int32_t> NewMap = Map.SrcInd;
    std::vector<int32_t> NewRemap(size_t(Entries), -1);
    std::vector<TA2i> NewGrp;
    std::vector<int32_t> NewStarts{0};
    int32_t Kept = 0;
    // Kept entries are numbered in their old order. With four entries of which entry 1 has no
    // head, Remap becomes {0, -1, 1, 2} and three entries remain. An entry merged into another
    // also gets -1 in Remap, but its corners were spliced into the other's ring and so receive
    // that entry's new number.
    for (int32_t V = 0; V < Entries; ++V) {
        if (!Refs[size_t(V)].Used) continue;
        bool Fits = true;
        const bool Closed = WalkRing(Refs, V, [&](const TTriRef& R) {
            // Slot is computed before the face and corner are tested, but it is used as an index
            // only after the test has passed.
            const size_t Slot = size_t(R.Face) * 3 + size_t(R.Corner);
            if (R.Face < 0 || R.Corner < 0 || R.Corner > 2 || Slot >= NewMap.size()) {
                Fits = false;
                return;
            }
            NewMap[Slot] = Kept;
            if (Grp) NewGrp.push_back({R.Face, R.Corner});
        });
        if (!Closed || !Fits) {
            ReportRange(Mesh, Op);
            return false;
        }
        NewRemap[size_t(V)] = Kept++;
        // Closes the run of the entry just kept, so NewStarts ends with one item more than there
        // are kept entries. Without Grp the starts all stay 0 and aren't handed out.
        NewStarts.push_back(int32_t(NewGrp.size()));
    }
    const size_t Size = size_t(VertexDataElementSize(Stream.DatFlg));
    // The entries are copied out of the old block after Allocate has replaced it. Other copies of
    // the stream that share the old block, such as the mesh's own, keep their entries.
    const std::shared_ptr<std::byte[]> Old = Stream.Data;
    Stream.Allocate(Kept);
    for (int32_t V = 0; V < Entries; ++V)
        if (NewRemap[size_t(V)] >= 0)
            std::memcpy(Stream.Data.get() + size_t(NewRemap[size_t(V)]) * Size, Old.get() + size_t(V) * Size, Size);
    Map.SrcInd = std::move(NewMap);
    Remap = std::move(NewRemap);
    if (Grp) *Grp = std::move(NewGrp);
    if (Starts) *Starts = std::move(NewStarts);
    return true;
}

// The FGrp/VFRef pair is replaced; an NFRef that was the same block follows it.
void AssignFaceGroups(TMesh& Mesh, std::vector<TA2i> Grp, std::vector<int32_t> Starts) {
    // Has to be asked before VFRef is assigned: afterwards VFRef is a different block and the
    // sharing could no longer be seen. An NFRef with a block of its own is left alone.
    const bool SharedNormalRuns = Mesh.NFRef.Assigned() && Mesh.NFRef.SameBlock(Mesh.VFRef);
    Mesh.FGrp.Assign(std::move(Grp));
    Mesh.VFRef.Assign(std::move(Starts));
    if (SharedNormalRuns) Mesh.NFRef = Mesh.VFRef;
}

// Each map is renumbered once, by its first independent stream: rings are built, equal values
// merged on request, and unused entries dropped. The map's other streams then follow that
// numbering. Everything happens on copies that are assigned at the very end, so an early return
// leaves the mesh unchanged.
void OptimiseVertices(TMesh& Mesh, bool Merge, bool Skin, const char* Op) {
    if (!CheckCornerMaps(Mesh, Op)) return;
    std::vector<TVertexMapping> Maps = CopyMaps(Mesh);
    std::vector<TVertexData> Streams = CopyStreams(Mesh);
    Streams.resize(size_t(Mesh.StreamCount()));
    std::vector<TA2i> Grp;
    std::vector<int32_t> Starts;
    bool PositionsDone = false;
    std::vector<int32_t> MergeRemap;   // stream 0: old entry -> the entry it was merged into, or -1
    // Per map, once its first stream is done: how its entries were renumbered, and their new count.
    // The map's other streams follow that numbering (merged or compacted on their own, a map shared
    // by positions and texture coordinates came out numbered for one and holding the other).
    std::vector<std::vector<int32_t>> MapRemap(Maps.size());
    std::vector<int32_t> MapCount(Maps.size(), -1);
    for (size_t I = 0; I < Streams.size(); ++I) {
        TVertexData& S = Streams[I];
        // Dependent streams have no turn of their own; they are moved in the inner loop below,
        // right after the independent stream that renumbered their map.
        if (S.MapFlg & VM_Dependent) continue;
        if (S.VMap < 0 || size_t(S.VMap) >= Maps.size()) {
            ReportRange(Mesh, Op);
            return;
        }
        // An earlier stream has already renumbered this map. Compacting again would rewrite the
        // map a second time, so this stream's entries are only moved to the places the first one
        // decided.
        if (MapCount[size_t(S.VMap)] >= 0) {
            if (!RemapDependentData(S, MapRemap[size_t(S.VMap)], MapCount[size_t(S.VMap)])) {
                ReportRange(Mesh, Op);
                return;
            }
            continue;
        }
        TVertexMapping& Map = Maps[size_t(S.VMap)];
        std::vector<TTriRef> Refs;
        if (!BuildMappingTriRef(Mesh, Map, S.Entries, Refs)) return;
        // Starts as "nothing merged". If Merge is off it stays all -1, and MergeSkinWeights then
        // changes no weights.
        if (Skin && I == 0) MergeRemap.assign(size_t(std::max(S.Entries, 0)), -1);
        // Streams marked VD_RunTime are not merged by value, but they are still compacted below.
        if (Merge && !(S.DatFlg & VD_RunTime)) {
            std::vector<const TVertexData*> Peers;
            // Looking at later streams is enough: had an earlier independent stream used this map,
            // the map would already be done and this point not reached.
            for (size_t J = I + 1; J < Streams.size(); ++J)
                if (!(Streams[J].MapFlg & VM_Dependent) && Streams[J].VMap == S.VMap) Peers.push_back(&Streams[J]);
            MergeEqualValues(S, Refs, Skin && I == 0 ? &MergeRemap : nullptr, Peers);
        }
        std::vector<int32_t> Remap;
        // Only stream 0 yields the corner runs, as FGrp and VFRef describe the positions.
        const bool Positions = I == 0;
        if (!CompactOn(Mesh, S, Map, Refs, Remap, Positions ? &Grp : nullptr, Positions ? &Starts : nullptr, Op))
            return;
        // With four entries and entry 2 merged into entry 0, MergeRemap is {-1, -1, 0, -1} while
        // Remap is {0, 1, -1, 2} and S.Entries is now 3. The first speaks of old numbers on both
        // sides, the second leads from old to new.
        MapRemap[size_t(S.VMap)] = Remap;
        MapCount[size_t(S.VMap)] = S.Entries;
        PositionsDone |= Positions;
        for (size_t J = 0; J < Streams.size(); ++J) {
            TVertexData& D = Streams[J];
            if (J == I || !(D.MapFlg & VM_Dependent) || D.VMap != S.VMap) continue;
            // Must come before RemapDependentData: MergeRemap uses the old numbers, and the merged
            // entries' bones are gone once the stream has been compacted.
            if (Skin && D.Type() == VD_SkinWeights && !MergeSkinWeights(D, MergeRemap)) return;
            if (!RemapDependentData(D, Remap, S.Entries)) {
                ReportRange(Mesh, Op);
                return;
            }
        }
    }
    Mesh.VrtMap.Assign(std::move(Maps));
    Mesh.VrtDat.Assign(std::move(Streams));
    // If stream 0 is itself dependent it never had a turn, and the mesh keeps the corner runs it
    // had.
    if (PositionsDone) AssignFaceGroups(Mesh, std::move(Grp), std::move(Starts));
}

// New parts with the master's material (one more reference each) and ranges.
void CopyParts(TMesh& Mesh, const TMesh& Master) {
    std::vector<SharedSubObject> Parts;
    for (const SharedSubObject& P : Master.SubObj) {
        // Parts are made anew rather than shared, so that each mesh can change or free its own. An
        // empty slot in the master becomes a default part, which keeps the part numbers equal.
        auto S = std::make_shared<TSubObject>();
        if (P) {
            S->Material = P->Material;
            // The copy holds the material in its own right and needs a reference of its own to
            // match.
            AddMaterialRef(S->Material);
            S->FRng = P->FRng;
            S->VRng = P->VRng;
        }
        Parts.push_back(std::move(S));
    }
    Mesh.SubObj = std::move(Parts);
}

// Copies of the master's faces, maps, streams (their entries too), corner runs and per-face blocks.
void CopyMeshData(TMesh& Mesh, const TMesh& Master) {
    Mesh.Faces = Master.Faces;
    // Only the indexed form reads the maps through FcInd; in corner-map form ExpandVertexMaps has
    // dropped it.
    if (!(Master.ObjFlag & OF_CornerMaps)) {
        if (Master.FcInd.Assigned()) Mesh.FcInd.Assign(Master.FcInd.Items());
        Mesh.CmpVrts = Master.CmpVrts;
    }
    Mesh.VrtMaps = Master.VrtMaps;
    if (Master.VrtMap.Assigned()) Mesh.VrtMap.Assign(Master.VrtMap.Items());
    Mesh.VrtDats = Master.VrtDats;
    if (Master.VrtDat.Assigned()) {
        std::vector<TVertexData> Streams = Master.VrtDat.Items();
        // The vector copy alone would leave both meshes on the same entry blocks, and a write
        // through one would show in the other.
        for (TVertexData& S : Streams) CopyStreamData(S);
        Mesh.VrtDat.Assign(std::move(Streams));
    }
    if (Master.FGrp.Assigned()) {
        Mesh.FGrp.Assign(Master.FGrp.Items());
        if (Master.VFRef.Assigned()) Mesh.VFRef.Assign(Master.VFRef.Items());
        // Repeats the master's sharing in the copy, because AssignFaceGroups lets NFRef follow
        // VFRef only while the two are the same block.
        if (Master.NFRef.SameBlock(Master.VFRef))
            Mesh.NFRef = Mesh.VFRef;
        else if (Master.NFRef.Assigned())
            Mesh.NFRef.Assign(Master.NFRef.Items());
    }
    if (Master.SmoothGrp.Assigned()) Mesh.SmoothGrp.Assign(Master.SmoothGrp.Items());
    if (Master.FcFlag.Assigned()) Mesh.FcFlag.Assign(Master.FcFlag.Items());
}

}  // namespace

// ==================================================================================================
// Instances and forms
// ==================================================================================================

void MakeMeshUnique(TMesh& Mesh) {
    // A mesh whose InstanceOf is itself is its own master and has nothing to copy; nor has one
    // whose InstanceOf is null or not a mesh.
    TMesh* const M = Mesh.InstanceOf == &Mesh ? nullptr : dynamic_cast<TMesh*>(Mesh.InstanceOf);
    if (!M) return;
    if (Mesh.ObjFlag & OF_Compiled) DecompileMesh(Mesh, true, true);
    Mesh.LCnt = M->LCnt;
    Mesh.RExt = M->RExt;
    Mesh.CBExt = M->CBExt;
    // The low four bits stay the mesh's own and the rest come from the master: 0x12 with a
    // master's 0x35 gives 0x32.
    Mesh.ObjFlag = (Mesh.ObjFlag & 0xF) | (M->ObjFlag & ~0xFu);
    Mesh.OpqSubObjs = M->OpqSubObjs;
    CopyParts(Mesh, *M);
    CopyMeshData(Mesh, *M);
    // The data has been copied by now, so the mesh can leave the master's group. The master's lock
    // is held while its instance list changes.
    M->AcquireLock();
    M->RemoveInstance(&Mesh);
    M->ReleaseLock();
    Mesh.InstanceOf = &Mesh;
    Mesh.NodeFlag &= ~NF_Instanced;
    // As when any node leaves its group: its controller no longer follows the old master's.
    if (Mesh.PhysObj) Mesh.PhysObj->InstanceOf = Mesh.PhysObj.get();
}

// Goes from the indexed form, where a corner finds its map slot through FcInd, to one map slot per
// corner. With face 0 = {2, 0, 1} and a map {5, 6, 7}, the new map starts {7, 5, 6}. A mesh
// already in corner form is left as it is.
void ExpandVertexMaps(TMesh& Mesh) {
    if (Mesh.ObjFlag & OF_Compiled) DecompileMesh(Mesh, true, true);
    if (Mesh.ObjFlag & OF_CornerMaps) return;
    const int32_t FaceCount = std::max(Mesh.Faces + 1, 0);
    // A face list shorter than the face count fails at once; the loops below then do nothing and
    // the report follows.
    bool Fits = FaceCount == 0 || Mesh.FcInd.size() >= size_t(FaceCount);
    std::vector<TVertexMapping> Maps = CopyMaps(Mesh);
    for (TVertexMapping& Map : Maps) {
        std::vector<int32_t> New(CornerCount(Mesh));
        for (int32_t F = 0; Fits && F < FaceCount; ++F)
            for (int32_t C = 0; Fits && C < 3; ++C) {
                const int32_t V = Mesh.FcInd[size_t(F)][size_t(C)];
                Fits = V >= 0 && size_t(V) < Map.SrcInd.size();
                if (Fits) New[size_t(F) * 3 + size_t(C)] = Map.SrcInd[size_t(V)];
            }
        Map.SrcInd = std::move(New);
    }
    if (!Fits) {
        ReportRange(Mesh, "ExpandVertexMaps");
        return;
    }
    if (Mesh.VrtMap.Assigned()) Mesh.VrtMap.Assign(std::move(Maps));
    // The maps now hold what FcInd used to supply; the flag must change along with them, since it
    // decides how they are read.
    Mesh.FcInd.Reset();
    Mesh.ObjFlag |= OF_CornerMaps;
}

// Takes a mesh back to its editable state: collision faces and normals go if asked, the parts'
// data and both compile flags always. An instance owns none of this and is only disabled as an
// instance.
void DecompileMesh(TMesh& Mesh, bool FreeCollision, bool FreeNormals) {
    if (Mesh.InstanceOf != &Mesh) {
        Mesh.InstanceDisable();
        return;
    }
    if (FreeCollision && Mesh.ColFaces()) {
        Mesh.cFace.Store(nullptr);
        if (Mesh.FkdTree) {
            Mesh.FkdTree.reset();   // instances that share the tree keep it alive
            // The queries must no longer go through the tree just given up, so they are bound to
            // the form that works without one.
            Mesh.BindBruteForceQueries();
        }
    }
    const int32_t Normals = FreeNormals ? Mesh.FindVertexData(VD_Normals) : -1;
    if (Normals >= 0) {
        std::vector<TVertexData> Streams = CopyStreams(Mesh);
        // Streams after the normals move down by one index, so stream indices taken before this
        // call may no longer fit. VrtDats is lowered to match.
        Streams.erase(Streams.begin() + Normals);
        Mesh.VrtDat.Assign(std::move(Streams));
        --Mesh.VrtDats;
    }
    for (const SharedSubObject& P : Mesh.SubObj)
        if (P) P->FreeData();
    Mesh.ObjFlag &= ~(OF_Compiled | OF_Precompiled);
}

void FlipMeshFaces(TMesh& Mesh) {
    if (!CheckCornerMaps(Mesh, "FlipMeshFaces")) return;
    std::vector<TVertexMapping> Maps = CopyMaps(Mesh);
    // Exchanging corners 0 and 2 turns (a, b, c) into (c, b, a), which reverses the winding. Doing
    // it in every map keeps each corner's position together with its other values.
    for (TVertexMapping& Map : Maps)
        for (size_t K = 0; K < CornerCount(Mesh); K += 3) std::swap(Map.SrcInd[K], Map.SrcInd[K + 2]);
    Mesh.VrtMap.Assign(std::move(Maps));
}

// ==================================================================================================
// Reference rings
// ==================================================================================================

bool BuildMappingTriRef(const TMesh& Mesh, const TVertexMapping& Map, int32_t Count, std::vector<TTriRef>& Refs) {
    if (!(Mesh.ObjFlag & OF_CornerMaps)) {
        ReportMessage(MK_MeshFormat, "", "MESHFMT:INTERNAL:BuildMappingTriRef:" + NameOf(Mesh));
        return false;
    }
    const std::vector<int32_t>& Src = Map.SrcInd;
    const auto ValueOf = [&Src](int32_t F, int32_t C) {
        const size_t K = size_t(F) * 3 + size_t(C);
        return K < Src.size() ? Src[K] : -1;
    };
    return FillRings(Mesh, Count, ValueOf, Refs, "BuildMappingTriRef");
}

// The same rings for the indexed form, where the corner's value is reached through FcInd and then
// the map. Either step leaving its table yields -1 and so a range report.
bool BuildMappingTriRefI(const TMesh& Mesh, const TVertexMapping& Map, int32_t Count, std::vector<TTriRef>& Refs) {
    if (Mesh.ObjFlag & OF_CornerMaps) {
        ReportMessage(MK_MeshFormat, "", "MESHFMT:GENERIC:BuildMappingTriRefI:" + NameOf(Mesh));
        return false;
    }
    const std::vector<int32_t>& Src = Map.SrcInd;
    const auto ValueOf = [&Mesh, &Src](int32_t F, int32_t C) {
        if (size_t(F) >= Mesh.FcInd.size()) return -1;
        const int32_t V = Mesh.FcInd[size_t(F)][size_t(C)];
        return V >= 0 && size_t(V) < Src.size() ? Src[size_t(V)] : -1;
    };
    return FillRings(Mesh, Count, ValueOf, Refs, "BuildMappingTriRefI");
}

// ==================================================================================================
// Values
// ==================================================================================================

void SortIndicesByKey(std::vector<int32_t>& Ind, std::span<const float> Key) {
    // Only the indices are moved, not the keys, so each index must be valid in Key. The bounds
    // passed are inclusive; the size test also keeps an empty list from giving data() - 1 as its
    // end.
    if (Ind.size() > 1) QuickSortByKey(Ind.data(), 0, int32_t(Ind.size()) - 1, Key.data());
}

// Joins the rings of equal values but moves no data and changes no map; CompactOn does that
// afterwards from the rings. Entries are sorted by x, so each one has to be compared only with the
// few that follow it within Window.
void MergeEqualValues(const TVertexData& Stream, std::vector<TTriRef>& Refs, std::vector<int32_t>* Remap,
                      std::span<const TVertexData* const> Peers) {
    const uint32_t Form = Stream.Form();
    // Other element forms are left unmerged, without a report.
    if (Form != VD_FormF2 && Form != VD_FormF3) return;
    const int32_t Entries = Stream.Entries;
    if (Entries <= 1 || !Stream.Data) return;
    if (Refs.size() < size_t(Entries) || (Remap && Remap->size() < size_t(Entries))) {
        ReportMessage(MK_MeshFormat, "", "MESHFMT:RANGE:MergeEqualValues:");
        return;
    }
    const int32_t Dim = Form == VD_FormF2 ? 2 : 3;
    // Squared distance below which two values are one, and how far apart in x such values can lie.
    const float Tolerance = Dim == 2 ? 1e-9f : 1e-4f;
    // In three dimensions 1e-4 squared is a distance of 0.01, just the window. In two, 1e-9 is a
    // distance of about 0.00003, well inside 0.001.
    const float Window = Dim == 2 ? 0.001f : 0.01f;
    const float* V = Stream.As<const float>();
    std::vector<float> X(static_cast<size_t>(Entries));
    for (int32_t I = 0; I < Entries; ++I) X[size_t(I)] = V[size_t(I) * size_t(Dim)];
    std::vector<int32_t> Order(static_cast<size_t>(Entries));
    std::iota(Order.begin(), Order.end(), 0);
    SortIndicesByKey(Order, X);
    // The other streams on the same map are numbered with this one: entries merge only where those
    // hold the same values too.
    for (const TVertexData* P : Peers)
        if (!P || P->Entries != Entries || !P->Data) return;
    // The stream's own values may differ within the tolerance, but the peers' must match byte for
    // byte.
    const auto Equal = [V, Dim, Tolerance, Peers](int32_t A, int32_t B) {
        float Sq = 0;
        for (int32_t K = 0; K < Dim; ++K) {
            const float D = V[size_t(A) * size_t(Dim) + size_t(K)] - V[size_t(B) * size_t(Dim) + size_t(K)];
            Sq += D * D;
        }
        if (Sq >= Tolerance) return false;
        for (const TVertexData* P : Peers) {
            const size_t Size = size_t(VertexDataElementSize(P->DatFlg));
            if (std::memcmp(P->Data.get() + size_t(A) * Size, P->Data.get() + size_t(B) * Size, Size) != 0) return false;
        }
        return true;
    };
    // Values are compared with the head, not with those already merged, so chains don't creep. For
    // 3D points at x = 0, 0.008 and 0.016, the second joins the first; the third is too far from
    // the first and stays on its own.
    for (int32_t I = 0; I < Entries; ++I) {
        const int32_t H = Order[size_t(I)];
        // Already merged into an earlier entry, or used by no corner. As a head is never merged
        // later, Remap always names an entry that survives.
        if (!Refs[size_t(H)].Used) continue;
        for (int32_t J = I + 1; J < Entries; ++J) {
            const int32_t O = Order[size_t(J)];
            if (Equal(H, O)) {
                if (!Refs[size_t(O)].Used) continue;
                SpliceRing(Refs, H, O);
                if (Remap) (*Remap)[size_t(O)] = H;
            } else if (X[size_t(O)] - Window > X[size_t(H)]) {
                break;
            }
        }
    }
}

bool CompactVertexData(const TMesh& Mesh, TVertexData& Stream, TVertexMapping& Map, std::span<const TTriRef> Refs,
                       std::vector<int32_t>& Remap) {
    return CompactOn(Mesh, Stream, Map, Refs, Remap, nullptr, nullptr, "CompactVertexData");
}

// Compacts stream 0 on map 0 and replaces the corner runs to match. Other streams on that map are
// not moved; Remap is what RemapDependentData needs to bring them along.
bool CompactPositions(TMesh& Mesh, std::span<const TTriRef> Refs, std::vector<int32_t>& Remap) {
    if (Mesh.StreamCount() < 1 || Mesh.MapCount() < 1) {
        ReportRange(Mesh, "CompactPositions");
        return false;
    }
    std::vector<TVertexMapping> Maps = CopyMaps(Mesh);
    std::vector<TVertexData> Streams = CopyStreams(Mesh);
    std::vector<TA2i> Grp;
    std::vector<int32_t> Starts;
    if (!CompactOn(Mesh, Streams[0], Maps[0], Refs, Remap, &Grp, &Starts, "CompactPositions")) return false;
    Mesh.VrtMap.Assign(std::move(Maps));
    Mesh.VrtDat.Assign(std::move(Streams));
    AssignFaceGroups(Mesh, std::move(Grp), std::move(Starts));
    return true;
}

// Moves entries to the numbering CompactOn returned. With Remap {0, -1, 1, 2} and NewCount 3, the
// entries a, b, c, d become a, c, d.
bool RemapDependentData(TVertexData& Stream, std::span<const int32_t> Remap, int32_t NewCount) {
    const size_t Moved = std::min(Remap.size(), size_t(std::max(Stream.Entries, 0)));
    if (NewCount < 0 || (Moved > 0 && !Stream.Data)) return false;
    // All targets are checked before Allocate, so a false result leaves the stream as it was.
    for (size_t I = 0; I < Moved; ++I)
        if (Remap[I] >= NewCount) return false;
    const size_t Size = size_t(VertexDataElementSize(Stream.DatFlg));
    const std::shared_ptr<std::byte[]> Old = Stream.Data;
    const int32_t OldCount = Stream.Entries;
    Stream.Allocate(NewCount);
    // As if moved in place: entries no other entry lands on keep what they held.
    if (Old) std::memcpy(Stream.Data.get(), Old.get(), size_t(std::min(OldCount, NewCount)) * Size);
    // Reads from the old block, so the order of moves doesn't matter and no entry is overwritten
    // before it has been copied.
    for (size_t I = 0; I < Moved; ++I)
        if (Remap[I] >= 0) std::memcpy(Stream.Data.get() + size_t(Remap[I]) * Size, Old.get() + I * Size, Size);
    return true;
}

// Gives each surviving entry the bones of those merged into it, up to four, all weighted alike;
// the original weights are not blended. MergeRemap holds old entry numbers, so the stream must not
// have been compacted yet.
bool MergeSkinWeights(TVertexData& Stream, std::span<const int32_t> MergeRemap) {
    if (Stream.Form() != VD_FormA4) return false;
    const int32_t Entries = std::max(Stream.Entries, 0);
    const size_t Merged = std::min(MergeRemap.size(), size_t(Entries));
    for (size_t I = 0; I < Merged; ++I)
        if (MergeRemap[I] >= Entries) return false;
    if (Merged > 0 && !Stream.Data) return false;
    TVertexData New = Stream;
    // New still shares its block with Stream, and in OptimiseVertices with the mesh too, so the
    // weights are edited in a copy.
    CopyStreamData(New);
    TSkinWgt* const W = New.As<TSkinWgt>();
    // Slots in use: up to the first bone index of 0 or less.
    const auto BonesOf = [](const TSkinWgt& S) {
        int32_t K = 0;
        while (K < 4 && S.mi[size_t(K)] > 0) ++K;
        return K;
    };
    for (size_t I = 0; I < Merged; ++I) {
        if (MergeRemap[I] < 0) continue;
        TSkinWgt& H = W[MergeRemap[I]];
        int32_t K = BonesOf(H);
        // With four bones there is no room for more, and the entry keeps its own weights.
        if (K == 4) continue;
        const TSkinWgt& From = W[I];
        // A head with bone {3} taking in {3, 7} ends with {3, 7} at 0.5 each. A head with {1, 2,
        // 3} taking in {4, 5} ends with {1, 2, 3, 4} at 0.25 each, and bone 5 is dropped.
        for (int32_t B = 0; B < BonesOf(From) && K < 4; ++B) {
            const int32_t Bone = From.mi[size_t(B)];
            if (std::find(H.mi.begin(), H.mi.begin() + K, Bone) == H.mi.begin() + K) H.mi[size_t(K++)] = Bone;
        }
        for (int32_t B = 0; B < K; ++B) H.mw[size_t(B)] = 1.0f / float(K);
    }
    Stream = std::move(New);
    return true;
}

// Skin weights get no special care here: a merged entry's weights are dropped with it.
void OptimiseMeshVertices(TMesh& Mesh, bool Merge) { OptimiseVertices(Mesh, Merge, false, "OptimiseMeshVertices"); }

void OptimiseSkinMeshVertices(TMesh& Mesh, bool Merge) {
    OptimiseVertices(Mesh, Merge, true, "OptimiseSkinMeshVertices");
}

// ==================================================================================================
// Corner runs of the positions
// ==================================================================================================

void BuildFaceGroups(TMesh& Mesh, std::span<const TTriRef> Refs) {
    // Without a stream this is -1, which fails the test below while the size of Starts stays
    // valid.
    const int32_t Entries = Mesh.StreamCount() > 0 ? std::max(Mesh.VrtDat[0].Entries, 0) : -1;
    bool Fits = Entries >= 0 && Refs.size() >= size_t(Entries);
    std::vector<TA2i> Grp;
    std::vector<int32_t> Starts(size_t(std::max(Entries, 0)) + 1, 0);
    for (int32_t V = 0; Fits && V < Entries; ++V) {
        Starts[size_t(V)] = int32_t(Grp.size());
        if (Refs[size_t(V)].Used)
            Fits = WalkRing(Refs, V, [&Grp](const TTriRef& R) { Grp.push_back({R.Face, R.Corner}); });
    }
    // Every corner must have turned up in some ring; a shortfall or surplus means that Refs was
    // made for other data.
    Fits = Fits && Grp.size() == CornerCount(Mesh);
    if (!Fits) {
        ReportRange(Mesh, "BuildFaceGroups");
        return;
    }
    Starts.back() = int32_t(Grp.size());
    AssignFaceGroups(Mesh, std::move(Grp), std::move(Starts));
}

// Makes the rings from map 0 and stream 0 as they are now, for use after the map has changed. The
// mesh must be in corner-map form; BuildMappingTriRef reports it otherwise, and the old runs stay.
void RebuildFaceGroups(TMesh& Mesh) {
    if (Mesh.StreamCount() < 1 || Mesh.MapCount() < 1) {
        ReportRange(Mesh, "RebuildFaceGroups");
        return;
    }
    std::vector<TTriRef> Refs;
    if (BuildMappingTriRef(Mesh, Mesh.VrtMap[0], Mesh.VrtDat[0].Entries, Refs)) BuildFaceGroups(Mesh, Refs);
}
