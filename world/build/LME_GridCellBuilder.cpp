// The cell builder.
#include "world/build/LME_GridCellBuilder.h"

#include <cstring>
#include <unordered_map>

#include "core/gl/LM_Shaders.h"
#include "scene/content/LM_ObjLibs.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "world/build/LME_MeshMerge.h"
#include "world/build/LME_TerrainTiles.h"
#include "world/grid/LME_GridCells.h"

namespace {
bool StartsWith(const CStr& Name, const char* Prefix) { return std::strncmp(Name.data(), Prefix, std::strlen(Prefix)) == 0; }

T3DNode* SlotPiece(const TStructElSet& Set, int32_t Slot) {
    const TStructElement* E = Set.At(Slot);
    return E ? E->Fr : nullptr;
}

enum : uint32_t {
    OF_FloorMesh = 0x801000,           // ObjFlag bits the merged floor carries
    OF_CeilingOn = 0xC0000,            // ... the merged ceiling carries
    OF_CeilingOff = 0x30000,           // ... and drops (out of the sectors' light lists)
    GF_FloorShadow = 0x30000,
};
}  // namespace

TA4x3f QuarterTurn(int32_t K, const TA3f& T) {
    static constexpr float Cos[4] = {1, 0, -1, 0}, Sin[4] = {0, 1, 0, -1};
    const size_t I = size_t(K & 3);
    return {{{Cos[I], 0, -Sin[I]}, {0, 1, 0}, {Sin[I], 0, Cos[I]}, T}};
}

void SetPlusMaterials(T3DNode& Piece, TMaterial* Material) {
    auto* G = dynamic_cast<TGeometry*>(&Piece);
    if (!G || !Material) return;
    for (const SharedSubObject& S : G->SubObj) {
        if (!S || !S->Material || S->Material->Name[0] != '+' || S->Material == Material) continue;
        ReleaseMaterial(S->Material);
        S->Material = Material;
        AddMaterialRef(Material);
    }
}

void ProjectFloorMapping(TMesh& M) {
    const int32_t T = M.FindVertexData(VD_TexMapping);
    if (T < 0 || !(M.ObjFlag & OF_CornerMaps) || M.VrtMap.empty()) return;
    std::vector<TVertexData> Streams(M.VrtDat.begin(), M.VrtDat.end());
    std::vector<TVertexMapping> Maps(M.VrtMap.begin(), M.VrtMap.end());
    TVertexData& Tex = Streams[size_t(T)];
    if (Tex.Form() != VD_FormF2 || Tex.VMap < 0 || size_t(Tex.VMap) >= Maps.size()) return;
    const size_t Corners = size_t(M.Faces + 1) * 3;
    // Its own map: the new entries follow the positions, not the indices it shared with them.
    if (Tex.VMap == 0 || (Maps[size_t(Tex.VMap)].Flags & VM_IdentityMask) == VM_PositionMap) {
        Maps.push_back({VD_TexMapping, Maps[size_t(Tex.VMap)].SrcInd});
        Tex.VMap = int32_t(Maps.size()) - 1;
        Tex.MapFlg = VD_TexMapping;
    }
    const std::vector<int32_t>& Pos = Maps[0].SrcInd;
    std::vector<int32_t>& Map = Maps[size_t(Tex.VMap)].SrcInd;
    if (Pos.size() < Corners || Map.size() < Corners) return;
    const TVertexData& P = Streams[0];
    std::unordered_map<int32_t, int32_t> Entry;
    std::vector<int32_t> Order;
    for (const SharedSubObject& S : M.SubObj) {
        if (!S) continue;
        for (int32_t F = std::max(S->FRng[0], 0); F <= std::min(S->FRng[1], M.Faces); ++F)
            for (size_t C = 0; C < 3; ++C) {
                const int32_t Index = Pos[size_t(F) * 3 + C];
                if (Index < 0 || Index >= P.Entries) continue;
                auto [It, New] = Entry.try_emplace(Index, Tex.Entries + int32_t(Order.size()));
                if (New) Order.push_back(Index);
                Map[size_t(F) * 3 + C] = It->second;
            }
    }
    const int32_t Old = Tex.Entries;
    auto Data = std::shared_ptr<std::byte[]>(new std::byte[size_t(Old + int32_t(Order.size()) + 1) * sizeof(TA2f)]);
    if (Old > 0) std::memcpy(Data.get(), Tex.Data.get(), size_t(Old) * sizeof(TA2f));
    TA2f* UV = reinterpret_cast<TA2f*>(Data.get());
    for (size_t I = 0; I < Order.size(); ++I) {
        const TA3f& Q = P.As<TA3f>()[Order[I]];
        UV[size_t(Old) + I] = {Q[0] / GridCellUnits + 0.5f, 0.5f - Q[2] / GridCellUnits};
    }
    Tex.Data = std::move(Data);
    Tex.Entries = Old + int32_t(Order.size());
    M.VrtMap.Assign(std::move(Maps));
    M.VrtMaps = int32_t(M.VrtMap.size()) - 1;
    M.VrtDat.Assign(std::move(Streams));
}

// ====================================================================================================
// Placing pieces
// ====================================================================================================
OwnedNode TGridCellBuilder::InstanceElement(T3DNode& Piece) {
    OwnedNode Node = Piece.CreateInstance();
    if (!Node) return nullptr;
    Node->LclMat = Piece.LclMat;
    for (const auto& C : Piece.ChildList()) {
        if (!C) continue;
        if (StartsWith(C->Name, "+F")) FloorEl = C.get();
        else if (StartsWith(C->Name, "+R")) RoofEl = C.get();
        else if (C->Name[0] == '[' && GameMode) BackEl = C.get();
        else if (C->Name[0] != '+')
            if (OwnedNode Sub = InstanceNodeTree(*C)) Node->AddChild(std::move(Sub));
    }
    return Node;
}

void TGridCellBuilder::AddPart(std::vector<TFloorPart>& List, T3DNode* Piece, int32_t K) {
    List.push_back({dynamic_cast<TMesh*>(Piece), QuarterTurn(K)});
}

void TGridCellBuilder::PlaceElement(const TA3f& Centre, int32_t K, const TStructElSet& Set, uint32_t Variant, bool Corner) {
    FloorEl = RoofEl = BackEl = nullptr;
    if (Set.count() == 0) return;
    if (Variant >= uint32_t(Set.count()) || !Set.El[Variant].Fr) Variant = 0;
    const TStructElement& E = Set.El[Variant];
    T3DNode* Piece = !Corner && E.Bk && K >= 2 ? E.Bk : E.Fr;
    if (!Piece) return;
    OwnedNode Node = InstanceElement(*Piece);
    if (!Node) return;
    Node->LclMat = QuarterTurn(K, Centre);
    Nodes.push_back(std::move(Node));
    const int32_t Slot = Corner ? PS_Corner : PS_Strip;
    AddPart(FlrPrt, FloorEl ? FloorEl : SlotPiece(FS->FlPrt, Slot), K);
    if (GameMode) {
        AddPart(RofPrt, RoofEl ? RoofEl : SlotPiece(WS->ClPrt, Slot), K);
        if (BackEl) AddPart(BakPrt, BackEl, K);
    }
}

void TGridCellBuilder::AddOpenParts(int32_t K, int32_t Slot, bool Floor) {
    if (Floor) AddPart(FlrPrt, SlotPiece(FS->FlPrt, Slot), K);
    if (GameMode) AddPart(RofPrt, SlotPiece(WS->ClPrt, Slot), K);
}

void TGridCellBuilder::PlaceHalfWall(const TA3f& Centre, int32_t K, uint32_t Variant, bool Left) {
    PlaceElement(Centre, K, Left ? WS->WlLft : WS->WlRgt, Variant, false);
    AddOpenParts(K, Left ? PS_RightHalf : PS_LeftHalf, true);   // the open half's floor and ceiling
}

void TGridCellBuilder::PlaceEdge(const TA3f& Centre, int32_t K, bool Corner, uint32_t Code, uint32_t Variant, bool TerrainCell) {
    // Open: the floor and ceiling pieces of the strip or the corner (a terrain cell's floor is its
    // terrain tile).
    if (Code == (Corner ? uint32_t(CN_None) : uint32_t(SC_Open))) {
        AddOpenParts(K, Corner ? PS_Corner : PS_Strip, !TerrainCell);
        return;
    }
    const TStructElSet* Set = nullptr;
    if (Corner) {
        switch (Code) {
        case CN_Left: Set = &WS->CrLft; break;
        case CN_Right: Set = &WS->CrRgt; break;
        case CN_Inner: Set = &WS->CrInr; break;
        case CN_Outer: Set = &WS->CrOtr; break;
        default: break;
        }
    } else {
        switch (Code) {
        case SC_HalfLeft: PlaceHalfWall(Centre, K, Variant, true); break;
        case SC_HalfRight: PlaceHalfWall(Centre, K, Variant, false); break;
        case SC_HalfBoth:
            PlaceElement(Centre, K, WS->WlLft, Variant, false);
            PlaceElement(Centre, K, WS->WlRgt, Variant, false);
            break;
        case SC_Wall: Set = &WS->WlCnt; break;
        case SC_Door: Set = &WS->WlDor; break;
        default: break;
        }
    }
    if (Set) PlaceElement(Centre, K, *Set, Variant, Corner);
}

// ====================================================================================================
// A cell
// ====================================================================================================
bool TGridCellBuilder::BuildCell(const TA3f& Centre, uint32_t Se, uint32_t St, uint32_t Sv) {
    FlrPrt.clear();
    RofPrt.clear();
    BakPrt.clear();
    if (WallSetOf(St) == NoTileSet || FloorSetOf(St) == NoTileSet) return false;
    // A set index the level's tables do not hold names no set: the cell is not built.
    WS = Sets.Wall(WallSetOf(St));
    FS = Sets.Floor(FloorSetOf(St));
    if (!WS || !FS) return false;
    const bool TerrainCell = FS->IsTerrain();
    uint32_t Cover = 0;
    if (const uint32_t Kind = TileKind(St)) {
        const int32_t Slot = SpecialTileSlot(*WS, Kind, TileVariant(St));
        PlaceElement(Centre, int32_t(TileRotation(St)), WS->FlTil, uint32_t(Slot), false);
        Cover = TileCoverMask(Kind, TileRotation(St));
    } else {
        if (GameMode) RofPrt.push_back({dynamic_cast<TMesh*>(SlotPiece(WS->ClPrt, PS_Centre)), IdentityMat4x3});
        if (!TerrainCell) {
            uint32_t V = CentreVariant(Sv);
            if (V >= uint32_t(FS->FlCnt.count())) V = 0;
            T3DNode* Middle = SlotPiece(FS->FlCnt, int32_t(V));
            FlrPrt.push_back({dynamic_cast<TMesh*>(Middle), IdentityMat4x3});
            // What stands on the centre piece comes with it, turned as it was, at the centre.
            if (Middle)
                for (const auto& C : Middle->InstanceOf->ChildList())
                    if (C)
                        if (OwnedNode N = InstanceNodeTree(*C)) {
                            N->LclMat[3] = Centre;
                            Nodes.push_back(std::move(N));
                        }
        }
    }
    for (int32_t K = 0; K < 4; ++K) {
        if (!SideCovered(Cover, K)) PlaceEdge(Centre, K, false, SideCode(Se, K), SideVariant(Sv, K), TerrainCell);
        if (!CornerCovered(Cover, K)) PlaceEdge(Centre, K, true, CornerCode(Se, K), CornerVariant(Sv, K), TerrainCell);
    }
    // A terrain cell's floor is the terrain's tile under it; the floor parts its wall pieces
    // brought are not used.
    if (!TerrainCell) MergeFloor(Centre);
    else if (Terrain) Nodes.push_back(Terrain->GetTileMesh(Centre));
    if (!RofPrt.empty()) MergeCeiling(Centre);
    // The roofs of a room are joined in world space.
    if (GameMode) {
        for (TFloorPart& P : RofPrt) P.Trn[3] = Centre;
        for (TFloorPart& P : BakPrt) P.Trn[3] = Centre;
    }
    return true;
}

// ====================================================================================================
// Merged floors and ceilings
// ====================================================================================================
namespace {
template <class T>
void AppendBytes(std::string& Key, const T& Value) {
    Key.append(reinterpret_cast<const char*>(&Value), sizeof(Value));
}

// What names a merge: each part's piece, placement and the materials its parts have now (a floor
// piece's "+" materials follow the floor set of the cell that merges it).
std::string MergeKey(char Kind, const std::vector<TFloorPart>& Parts) {
    std::string Key(1, Kind);
    for (const TFloorPart& P : Parts) {
        if (!P.FMesh) continue;
        AppendBytes(Key, P.FMesh);
        AppendBytes(Key, P.Trn);
        for (const SharedSubObject& S : P.FMesh->SubObj) AppendBytes(Key, S ? S->Material : nullptr);
    }
    return Key;
}

// The parts merged into one mesh at the origin, its faces sorted by part; null without faces.
std::unique_ptr<TMesh> MergeParts(const char* Name, const std::vector<TFloorPart>& Parts) {
    auto Mesh = std::make_unique<TMesh>();
    Mesh->Name = StrToCStr(Name);
    Mesh->NodeFlag |= NF_RunTime;
    for (const TFloorPart& P : Parts)
        if (P.FMesh) AppendMeshTransformed(*Mesh, *P.FMesh, P.Trn);
    if (Mesh->Faces < 0) return nullptr;
    SortFacesBySubObject(*Mesh);
    return Mesh;
}

// Optimised for drawing: equal values merged, compact vertices built, bounds taken.
void FinishMerge(TMesh& Mesh) {
    OptimiseMeshVertices(Mesh, true);
    BuildCompactVertices(Mesh, false);   // a cell's few faces gain nothing from the cache order
    Mesh.UpdateBounds();
}

// A mesh of its own with the pattern's parts, data and bounds, at Centre.
OwnedNode CopyMerge(TMesh& Pattern, const TA3f& Centre) {
    // An instance made independent copies the pattern's parts, blocks and bounds, and leaves the
    // pattern's group at once.
    OwnedNode Node = Pattern.CreateInstance();
    auto* Mesh = dynamic_cast<TMesh*>(Node.get());
    if (!Mesh) return nullptr;
    MakeMeshUnique(*Mesh);
    Mesh->NodeFlag = Pattern.NodeFlag;
    Mesh->SdwBias = Pattern.SdwBias;
    Mesh->MeshFlag = Pattern.MeshFlag;
    Mesh->FaceID = Pattern.FaceID;
    Mesh->MatID = Pattern.MatID;
    Mesh->WCnt = Pattern.WCnt;
    Mesh->LclMat = Pattern.LclMat;
    Mesh->LclMat[3] = Centre;
    return Node;
}
}  // namespace

void TGridCellBuilder::PlaceMerge(TMesh* Pattern, const TA3f& Centre) {
    if (!Pattern) return;   // those parts made no mesh
    if (OwnedNode Node = CopyMerge(*Pattern, Centre)) Nodes.push_back(std::move(Node));
}

void TGridCellBuilder::MergeFloor(const TA3f& Centre) {
    for (const TFloorPart& P : FlrPrt)
        if (P.FMesh) SetPlusMaterials(*P.FMesh, FS->FloorMat);
    std::string Key = MergeKey('F', FlrPrt);
    auto It = Merged.find(Key);
    if (It == Merged.end()) {
        // A cell whose pieces brought no floor gets no empty mesh.
        std::unique_ptr<TMesh> Mesh = MergeParts("+Floor", FlrPrt);
        if (Mesh) {
            Mesh->SdwBias = 0.97f;
            Mesh->GeomFlag |= GF_FloorShadow;
            Mesh->ObjFlag |= OF_FloorMesh;
            ProjectFloorMapping(*Mesh);
            FinishMerge(*Mesh);
        }
        It = Merged.emplace(std::move(Key), std::move(Mesh)).first;
    }
    PlaceMerge(It->second.get(), Centre);
}

void TGridCellBuilder::MergeCeiling(const TA3f& Centre) {
    // The ceiling sits at the centre: its parts' own placements are turns only.
    std::vector<TFloorPart> Parts = RofPrt;
    for (TFloorPart& P : Parts) P.Trn[3] = {0, 0, 0};
    std::string Key = MergeKey('C', Parts);
    auto It = Merged.find(Key);
    if (It == Merged.end()) {
        std::unique_ptr<TMesh> Mesh = MergeParts("+Ceiling", Parts);
        if (Mesh) {
            Mesh->ObjFlag = (Mesh->ObjFlag | OF_CeilingOn) & ~uint32_t(OF_CeilingOff);
            FlipMeshFaces(*Mesh);
            FinishMerge(*Mesh);
        }
        It = Merged.emplace(std::move(Key), std::move(Mesh)).first;
    }
    PlaceMerge(It->second.get(), Centre);
}
