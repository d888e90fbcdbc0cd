// Tile sets: piece names, element sets, walkability masks and the preparation of pieces.
#include "world/tiles/LME_TileSets.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_FileNames.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_Shaders.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

// Turns a tile-set file into filled element sets. LoadTileSetScene reads the file into nodes and
// marks them, trying the default set when the named one gives nothing; the piece's name then
// decides through DecodePieceName and WallPiecePlace or FloorPiecePlace which slot borrows it.
// Vertex colours are written before a piece is compiled, and wall masks are sampled last, once the
// slots are filled. The nodes stay in the set's Pieces, so the slot pointers are good only as long
// as that list holds them.
TDataLibrary* TileSetSource = nullptr;

namespace {
bool StartsWith(const CStr& Name, const char* Prefix) { return std::strncmp(Name.data(), Prefix, std::strlen(Prefix)) == 0; }

// -- Mask shapes ----------------------------------------------------------------------------------
constexpr std::array<uint8_t, 10> WallPattern{255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
// A door leaves its middle four samples (x -45..45) walkable between blocked jambs.
constexpr std::array<uint8_t, 10> DoorPattern{255, 255, 255, 0, 0, 0, 0, 255, 255, 255};

// Samples lie 30 apart, so ten columns from -135 end at x 135. The ten rows run from z -436 to
// -166, and without a probe the first seven (-436 to -256) are blocked.
const TMaskShape FullWallShape{10, 10, -135, -436, 7, WallPattern};   // straddles the edge
const TMaskShape DoorShape{10, 5, -135, -286, 3, DoorPattern};
// The two halves split the ten wall columns: x -135 to -15 here, 15 to 135 in the right one. With
// no blocked rows and an empty pattern, a piece without a probe comes out fully walkable.
const TMaskShape LeftHalfShape{5, 5, -135, -286, 0, {}};
const TMaskShape RightHalfShape{5, 5, 15, -286, 0, {}};
const TMaskShape CornerShape{5, 5, -285, -286, 0, {}};
const TMaskShape TileShape{20, 20, -285, -286, 0, {}};

// The order masks are sampled in.
struct TMaskedSet {
    // A pointer to member, so one table serves every TGEWallSet object.
    TStructElSet TGEWallSet::*Set;
    const TMaskShape* Shape;
};
// ClPrt is absent, so MaskShapeOf gives null for it and its pieces get no mask.
const TMaskedSet MaskedSets[] = {
    {&TGEWallSet::WlCnt, &FullWallShape}, {&TGEWallSet::WlDor, &DoorShape},   {&TGEWallSet::WlLft, &LeftHalfShape},
    {&TGEWallSet::WlRgt, &RightHalfShape}, {&TGEWallSet::CrInr, &CornerShape}, {&TGEWallSet::CrOtr, &CornerShape},
    {&TGEWallSet::CrLft, &CornerShape},   {&TGEWallSet::CrRgt, &CornerShape}, {&TGEWallSet::FlTil, &TileShape},
};

void MarkRunTimeMasters(T3DNode& Node) {
    Node.NodeFlag |= NF_RunTime;
    // The cast matters: where char is signed, 0xE4 is stored as a negative value and would not
    // compare equal.
    if (uint8_t(Node.Name[0]) != 0xE4) Node.ObjFlag |= 0x10000000;
    for (const auto& C : Node.ChildList())
        if (C) MarkRunTimeMasters(*C);
}

// Looks at the node's own sub-objects in order, not at its children. Null when the node is no
// geometry or none of its materials has a name starting with "+".
TMaterial* FirstPlusMaterial(const T3DNode& Node) {
    const auto* G = dynamic_cast<const TGeometry*>(&Node);
    if (!G) return nullptr;
    for (const SharedSubObject& S : G->SubObj)
        if (S && S->Material && S->Material->Name[0] == '+') return S->Material;
    return nullptr;
}

// "+F" children that are their own masters: the piece's floor parts, whose faces the floor
// merge colours.
void MarkFloorParts(T3DNode& Piece) {
    for (const auto& C : Piece.ChildList())
        if (C && StartsWith(C->Name, "+F") && C->InstanceOf == C.get())
            if (auto* M = dynamic_cast<TMesh*>(C.get())) MarkTransparentFaces(*M);
}

// A failed first try has already been reported by LoadTileSetScene, even if the default then
// loads. The result is still empty when both fail.
std::vector<OwnedNode> LoadWithFallBack(TScene& Loading, const CStr& Name, const char* Default) {
    std::vector<OwnedNode> Nodes = LoadTileSetScene(Loading, Name);
    if (Nodes.empty()) Nodes = LoadTileSetScene(Loading, StrToCStr(Default));
    return Nodes;
}
}  // namespace

// ====================================================================================================
// Names
// ====================================================================================================
std::optional<TPieceName> DecodePieceName(const CStr& Name) {
    if (Name[0] != '+') return std::nullopt;
    TPieceName P;
    P.Set = Name[1];
    // Each test needs the character before it to be present, so reading stops at the end of a
    // short name. "+WC_07" gives Set W, Kind C, front, Index 7; "+RMB" gives a back piece with
    // Index -1.
    P.Kind = P.Set ? Name[2] : 0;
    P.Back = P.Kind && Name[3] == 'B';
    const bool Digits = P.Kind && Name[3] && Name[4] >= '0' && Name[4] <= '9' && Name[5] >= '0' && Name[5] <= '9';
    if (Digits) P.Index = (Name[4] - '0') * 10 + (Name[5] - '0');
    return P;
}

std::optional<TWallPlace> WallPiecePlace(const TPieceName& P) {
    // For kinds whose slot is the number in the name; without two digits there is no place.
    auto ByDigits = [&](TStructElSet TGEWallSet::*Set, uint32_t Flags = 0) -> std::optional<TWallPlace> {
        if (P.Index < 0) return std::nullopt;
        return TWallPlace{Set, P.Index, Flags};
    };
    switch (P.Set) {
    case 'W':
        switch (P.Kind) {
        case 'C': return ByDigits(&TGEWallSet::WlCnt);
        case 'D': return ByDigits(&TGEWallSet::WlDor);
        case 'L': return ByDigits(&TGEWallSet::WlLft);
        case 'R': return ByDigits(&TGEWallSet::WlRgt);
        default: return std::nullopt;
        }
    case 'C':
        switch (P.Kind) {
        case 'I': return ByDigits(&TGEWallSet::CrInr);
        case 'L': return ByDigits(&TGEWallSet::CrLft);
        case 'O': return ByDigits(&TGEWallSet::CrOtr);
        case 'R': return ByDigits(&TGEWallSet::CrRgt);
        default: return std::nullopt;
        }
    // The five listed kinds go to fixed slots and ignore digits. Any other kind takes its slot in
    // the same set from the digits.
    case 'R':
        switch (P.Kind) {
        case 'M': return TWallPlace{&TGEWallSet::ClPrt, PS_Centre};
        case 'L': return TWallPlace{&TGEWallSet::ClPrt, PS_LeftHalf};
        case 'R': return TWallPlace{&TGEWallSet::ClPrt, PS_RightHalf};
        case 'B': return TWallPlace{&TGEWallSet::ClPrt, PS_Strip};
        case 'C': return TWallPlace{&TGEWallSet::ClPrt, PS_Corner};
        default: return ByDigits(&TGEWallSet::ClPrt);
        }
    case 'T': {
        static constexpr char Kinds[] = "OWCPN";   // kinds 1..5
        // The test for a zero Kind is needed because strchr finds the terminator too, which would
        // give a sixth kind. 'W' is at position 1, so its flags are 2 << 16 = 0x20000; an unlisted
        // letter gives flags 0 but is still placed by its digits.
        const char* K = P.Kind ? std::strchr(Kinds, P.Kind) : nullptr;
        return ByDigits(&TGEWallSet::FlTil, K ? uint32_t(K - Kinds + 1) << 16 : 0);
    }
    default: return std::nullopt;
    }
}

// Unlike ceilings, centre pieces ('M') have a numbered set of their own, FlCnt; the rest share
// FlPrt.
std::optional<TFloorPlace> FloorPiecePlace(const TPieceName& P) {
    if (P.Set != 'F') return std::nullopt;
    switch (P.Kind) {
    case 'M':
        if (P.Index < 0) return std::nullopt;
        return TFloorPlace{&TGEFloorSet::FlCnt, P.Index};
    case 'L': return TFloorPlace{&TGEFloorSet::FlPrt, PS_LeftHalf};
    case 'R': return TFloorPlace{&TGEFloorSet::FlPrt, PS_RightHalf};
    case 'B': return TFloorPlace{&TGEFloorSet::FlPrt, PS_Strip};
    case 'C': return TFloorPlace{&TGEFloorSet::FlPrt, PS_Corner};
    default:
        if (P.Index < 0) return std::nullopt;
        return TFloorPlace{&TGEFloorSet::FlPrt, P.Index};
    }
}

// ====================================================================================================
// Masks
// ====================================================================================================
const TMaskShape* MaskShapeOf(TStructElSet TGEWallSet::*Set) {
    for (const TMaskedSet& M : MaskedSets)
        if (M.Set == Set) return M.Shape;
    return nullptr;
}

std::vector<uint8_t> SampleElementMask(const TMaskShape& Shape, TMesh* Probe) {
    std::vector<uint8_t> Mask(size_t(Shape.Width) * size_t(Shape.Height), 0);
    if (!Probe) {
        // Both limits keep the writes inside the mask and the pattern; an empty pattern leaves all
        // samples 0.
        for (int32_t I = 0; I < std::min(Shape.BlockedRows, Shape.Height); ++I)
            for (int32_t J = 0; J < Shape.Width && size_t(J) < Shape.Pattern.size(); ++J)
                Mask[size_t(I * Shape.Width + J)] = Shape.Pattern[size_t(J)];
        return Mask;
    }
    // With a probe the default is reversed: every sample starts blocked, and only a ray that hits
    // a face opens it.
    std::fill(Mask.begin(), Mask.end(), uint8_t(255));
    if (!Probe->ColFaces()) Probe->BuildColFaces();
    for (int32_t I = 0; I < Shape.Height; ++I)
        for (int32_t J = 0; J < Shape.Width; ++J) {
            // Set anew for each ray, so each one reaches from y 300 down to -100. In the full wall
            // shape, column 3 of row 2 is cast at x -45, z -376.
            float L = 400;
            const TA3f Org{Shape.X0 + 30.0f * float(J), 300, Shape.Z0 + 30.0f * float(I)};
            if (Probe->RayIntersects(Org, {0, -1, 0}, L) >= 0) Mask[size_t(I * Shape.Width + J)] = 0;
        }
    return Mask;
}

// Slots without a front piece are skipped. The first "#" child is preferred as probe, and the
// first "+F" child is used only when there is none.
void BuildElementMasks(TStructElSet& Set, const TMaskShape& Shape) {
    for (TStructElement& E : Set.El) {
        if (!E.Fr) continue;
        P3DNode Probe = nullptr;
        for (const auto& C : E.Fr->ChildList())
            if (C && C->Name[0] == '#') {
                Probe = C.get();
                break;
            }
        if (!Probe)
            for (const auto& C : E.Fr->ChildList())
                if (C && StartsWith(C->Name, "+F")) {
                    Probe = C.get();
                    break;
                }
        // A probe that is no mesh has no faces to sample: the piece keeps the fixed mask.
        E.PM = SampleElementMask(Shape, dynamic_cast<TMesh*>(Probe));
        // Only after sampling, and outside the loop over the children, since this removes one of
        // them. A "+F" probe is part of the piece and stays.
        if (Probe && Probe->Name[0] == '#') Probe->Delete(DF_FreeNow);
    }
}

// ====================================================================================================
// Geometry preparation
// ====================================================================================================
void MarkTransparentFaces(TMesh& Mesh) {
    // VrtDats is the index of the last stream, not a count, so a negative value means there are
    // none.
    if (Mesh.VrtDats < 0 || Mesh.VrtDat.empty()) return;
    int32_t Colours = Mesh.FindVertexData(VD_Colours);
    if (Colours < 0) {
        const TVertexData& First = Mesh.VrtDat[0];
        TVertexData C;
        C.DatFlg = 0x02B40100;
        C.MapFlg = First.MapFlg | VM_Dependent;   // follows the positions
        // Sharing the first stream's mapping gives the new colours one entry for each of its
        // entries.
        C.VMap = First.VMap;
        C.Allocate(First.Entries);
        C.Entries = First.Entries;
        std::fill_n(C.As<uint32_t>(), size_t(std::max(First.Entries, 0)), 0xFFFFFFFFu);
        std::vector<TVertexData> Streams(Mesh.VrtDat.begin(), Mesh.VrtDat.end());
        Streams.push_back(std::move(C));
        // First refers into the list replaced here, so everything needed from it has been read
        // before.
        Mesh.VrtDat.Assign(std::move(Streams));
        Mesh.VrtDats = int32_t(Mesh.VrtDat.size()) - 1;
        Colours = Mesh.VrtDats;
    }
    const TVertexData& C = Mesh.VrtDat[size_t(Colours)];
    // Colours that came with the mesh may have another form or no usable mapping; such a mesh is
    // left as it is.
    if (C.Form() != VD_FormB4 || C.VMap < 0 || size_t(C.VMap) >= Mesh.VrtMap.size()) return;
    const TVertexMapping& Map = Mesh.VrtMap[size_t(C.VMap)];
    uint32_t* Words = C.As<uint32_t>();
    for (const SharedSubObject& S : Mesh.SubObj) {
        if (!S || !S->Material || S->Material->Opacity >= 0.01f) continue;
        // Both ends of FRng are included; a range that ends before it starts colours nothing.
        for (int32_t F = std::max(S->FRng[0], 0); F <= std::min(S->FRng[1], Mesh.Faces); ++F)
            for (int32_t K = 0; K < 3; ++K) {
                const int32_t V = Mesh.CornerVertex(F, K);
                if (V < 0 || size_t(V) >= Map.SrcInd.size()) continue;
                // From face corner to vertex to colour entry. Vertices that share an entry share
                // the change, including those of neighbouring visible faces.
                const int32_t E = Map.SrcInd[size_t(V)];
                if (E >= 0 && E < C.Entries) Words[E] = 0x60C0C0C0;
            }
    }
}

void CompileTileSetNodes(T3DNode& Node) {
    // Only masters are compiled, but the children are visited either way. A mesh that was already
    // compiled keeps its GeomFlag and SdwBias.
    if (Node.InstanceOf == &Node && !(Node.ObjFlag & OF_Compiled)) {
        Node.Compile();
        if ((Node.NodeFlag & NK_KindMask) == NK_Mesh)
            if (auto* M = dynamic_cast<TMesh*>(&Node)) {
                M->GeomFlag = (M->GeomFlag & ~0xF0000u) | 0x10000u;
                M->SdwBias = 0.99f;
            }
    }
    for (const auto& C : Node.ChildList())
        if (C) CompileTileSetNodes(*C);
}

// ====================================================================================================
// Loading
// ====================================================================================================
std::vector<OwnedNode> LoadTileSetScene(TScene& Loading, const CStr& Name) {
    // "GEWS_UWA01" becomes the entry "gews_uwa01.lmc".
    CStr Lower{}, Entry{};
    LowerCaseCStr16(Lower, Name);
    ChangeCStrExt(Lower, StrToCStr(".lmc"), Entry);
    TDataLibrary* Source = TileSetSource ? TileSetSource : ResourcePackage.get();
    std::vector<OwnedNode> Nodes;
    // Declared outside the branch so that it outlives the reader, which works on its memory.
    TMemoryBlock Block(MB_Heap);
    const int32_t Index = Source ? Source->GetEntry(Entry) : -1;
    if (Index >= 0 && Source->GetEntryData(Index, Block)) {
        TLMCReader R;
        R.AssignMemBlock(Block.Borrow());
        R.FileName = CStrToPChar(Entry);
        PrepareContentReader(R, Loading);
        // Read, not built: the pieces stay masters for the levels to instance.
        R.TgtSector = &Loading;
        const bool Read = R.ReadLMC();
        // The relations are solved even after a failed read, as that call comes first in the test;
        // the nodes are then dropped, so no half-read set gets through.
        if (!R.SolveNodeRelations(Nodes) || !Read) Nodes.clear();
    }
    // Covers a missing source, a missing entry, a failed read and a file without top-level nodes
    // alike.
    if (Nodes.empty()) {
        ReportMessage(MK_Error, "Error", "Failed to load tile set.\n" + CStrToPChar(Entry));
        return Nodes;
    }
    for (const OwnedNode& N : Nodes)
        if (N) MarkRunTimeMasters(*N);
    return Nodes;
}

void LoadFloorSetElements(TGEFloorSet& Set, TScene& Loading) {
    Set.Pieces = LoadWithFallBack(Loading, Set.FSName, DefaultFloorSet);
    for (const OwnedNode& N : Set.Pieces) {
        if (!N || N->Name[0] != '+' || N->Name[1] != 'F') continue;
        // The decoded name has a value here, because the line above demands the "+".
        const std::optional<TFloorPlace> Place = FloorPiecePlace(*DecodePieceName(N->Name));
        if (!Place) continue;
        // The first placed piece that has such a material decides; later ones don't replace it.
        if (!Set.FloorMat) Set.FloorMat = FirstPlusMaterial(*N);
        // Here the piece itself is the floor and is marked whole, whereas wall sets mark only the
        // "+F" children.
        if (auto* M = dynamic_cast<TMesh*>(N.get())) MarkTransparentFaces(*M);
        CompileTileSetNodes(*N);
        // Front and back pieces of one number meet in one slot. If two pieces claim the same side,
        // the later one in the file takes it.
        TStructElement& E = (Set.*(Place->Set)).Grow(Place->Slot);
        (N->Name[3] == 'B' ? E.Bk : E.Fr) = N.get();
    }
}

void LoadWallSetElements(TGEWallSet& Set, TScene& Loading) {
    Set.Pieces = LoadWithFallBack(Loading, Set.WSName, DefaultWallSet);
    for (const OwnedNode& N : Set.Pieces) {
        if (!N) continue;
        const std::optional<TPieceName> Name = DecodePieceName(N->Name);
        if (!Name) continue;
        const std::optional<TWallPlace> Place = WallPiecePlace(*Name);
        if (!Place) continue;
        // Ceiling pieces are placed without being marked or compiled here.
        if (Name->Set != 'R') {
            MarkFloorParts(*N);
            CompileTileSetNodes(*N);
        }
        TStructElement& E = (Set.*(Place->Set)).Grow(Place->Slot);
        (Name->Back ? E.Bk : E.Fr) = N.get();
        // Front and back share the flags, so the piece placed last sets them.
        E.Flags = Place->Flags;
    }
    // Must follow the loop: masks are made from the front pieces now in the slots, and sampling
    // deletes the "#" probes.
    for (const TMaskedSet& M : MaskedSets) BuildElementMasks(Set.*(M.Set), *M.Shape);
}

TTileSetLoader TileSetLoaderFor(TScene& Loading) {
    // Both functions keep this plain pointer, so Loading must outlive the returned loader.
    TScene* L = &Loading;
    return {[L](TGEWallSet& S) { LoadWallSetElements(S, *L); }, [L](TGEFloorSet& S) { LoadFloorSetElements(S, *L); }};
}
