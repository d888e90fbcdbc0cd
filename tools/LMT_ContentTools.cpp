/*
 * Prints the chunk tree of a content file as text and builds small content files in memory as byte
 * arrays. The printer lets the engine's reader load the whole file, records each chunk as the
 * reader reports it, pairs node chunks with the nodes built from them, and writes the listing only
 * after the read has succeeded. The seed builder goes the other way: it assembles a scene by hand
 * and runs it through the exporter, with callbacks supplying the parts the scene doesn't hold.
 * Both need the scene node tables, and set them up and tear them down only when no world sector
 * exists yet.
 */
#include "tools/LMT_ContentTools.h"

#include <cstdio>
#include <cstring>

#include "core/gl/LM_Shaders.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "core/base/LM_MessageText.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// Returns nullptr for an id without a name here; the listing then shows the id text alone.
const char* ChunkName(uint32_t Id) {
    switch (Id) {
        case CID_TerrainData: return "terrain data";
        case CID_GridLevel: return "grid level";
        case CID_Materials: return "materials";
        case CID_Material: return "material";
        case CID_GameObjectsOld: return "game objects (old layout)";
        case CID_Database: return "object database";
        case CID_DatabaseImage: return "database image";
        case CID_DatabaseStrings: return "database strings";
        case CID_Placements: return "placements";
        case CID_Placement: return "placement";
        case CID_Nodes: return "nodes";
        case CID_LibInstances: return "library instances";
        case CID_LibInstance: return "library instance";
        case CID_ChildTransforms: return "child transforms";
        case CID_Characters: return "characters";
        case CID_Character: return "character";
        case CID_Topology: return "topology";
        case CID_Faces: return "faces";
        case CID_FaceFlags: return "face flags";
        case CID_SmoothGroups: return "smoothing groups";
        case CID_Morph: return "morph block";
        case CID_Voxels: return "voxels";
        case CID_RigidBody: return "rigid body";
        case CID_Cloth: return "cloth";
        case CID_ParticleEffect: return "particle effect";
        case CID_FireEffect: return "fire effect";
        case CID_KeyFrames: return "key frames";
        case CID_SaveGameExtra: return "save-game extra";
        default: return nullptr;
    }
}

std::string KindName(uint32_t NodeFlag) {
    switch (NodeFlag & NK_KindMask) {
        case NK_Node: return "node";
        case NK_Camera: return "camera";
        case NK_LightSource: return "light";
        case NK_Geometry: return "geometry";
        case NK_Sector: return "sector";
        case NK_VoxelLight: return "voxel light";
        case NK_Mesh: return "mesh";
        default: return "kind $" + HexText(NodeFlag & NK_KindMask);
    }
}

// One chunk as the reader reported it. Depth starts at 1, since the listing indents by 2 * (Depth
// - 1) spaces: a chunk at depth 3 gets 4.
struct TTraced {
    uint32_t Id, Offset, Size;
    int32_t Depth;
};

// A node of a nodes chunk as printed: taken from the node table while that chunk's table is the
// reader's (a later nodes chunk starts a table of its own).
struct TNodeLabel {
    size_t Traced = 0;                // its entry in the chunk tree
    size_t Chunk = 0;                 // which nodes chunk, from 1 in file order
    uint32_t Slot = 0;                // its slot in that chunk's table
    uint32_t Master = 0;              // instance-master handle as stored
    bool Taken = false;
    std::string Kind, Name, Counts;
};

// Fills a label from the built node, except for the master handle, which comes from the raw file
// bytes because the listing shows it as stored. The 24 bytes skipped after the chunk header are
// the 16-byte name and two 4-byte flag words.
void TakeLabel(TNodeLabel& L, const T3DNode& N, const std::vector<uint8_t>& Bytes, uint32_t Offset) {
    L.Kind = KindName(N.NodeFlag);
    L.Name = CStrToPChar(N.Name);
    std::memcpy(&L.Master, Bytes.data() + Offset + LMC_ChunkHeaderSize + 24, 4);   // after name and two flag words
    // Counts are given only for a mesh with its own data, not for an instance. Faces and SubObjs()
    // hold the last index, hence the + 1: a box with Faces = 11 prints 12 faces.
    if (const auto* M = dynamic_cast<const TMesh*>(&N); M && L.Master == 0)
        L.Counts = ", " + std::to_string(M->StreamCount()) + " streams, " + std::to_string(M->CmpVrts) + " vertices, " +
                   std::to_string(M->Faces + 1) + " faces, " + std::to_string(M->SubObjs() + 1) + " parts";
    L.Taken = true;
}

}  // namespace

// Returns 0 when the tree was printed, 1 when the file can't be read or the reader refuses it, 2
// on a wrong argument count. A refused file leaves nothing on Out.
int RunLmcPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: lmcprint file\n";
        return 2;
    }
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Args[0], Bytes)) {
        Err << "lmcprint: cannot read " << Args[0] << '\n';
        return 1;
    }
    // Only the call that created the node tables finalises them, so a caller that already has a
    // world sector keeps its own. The inner block makes the scene, reader and nodes go away before
    // the tables do.
    const bool OwnNodeTables = !WorldSector;
    if (OwnNodeTables) InitialiseSceneNodes();
    int Code = 0;
    {
        TSinkToStream Sink(Err);
        std::vector<TTraced> Tree;
        TScene Scene;
        TLMCReader R;
        R.FileName = Args[0];
        R.NoBuildkdT = true;
        // Stand-ins for the libraries the tool does not open, so the chunks below them are read too.
        R.GetLibObj = [](const CStr& Name) {
            auto N = std::make_unique<T3DNode>();
            N->Name = Name;
            return N;
        };
        R.GetDBObj = [](uint32_t, uint32_t) { return std::make_unique<T3DNode>(); };
        std::vector<TNodeLabel> Labels;
        std::vector<size_t> FirstLabel;   // per nodes chunk: the index of its first node's label
        size_t NodeChunks = 0;
        uint32_t Container = 0, Slot = 0;
        // A node is in the table once its chunk is read, so the labels are taken whenever the next
        // chunk opens and once more after the read.
        auto TakeLabels = [&] {
            // Taken keeps a filled label from being read again, and the chunk test keeps a label
            // from matching a same-numbered slot of another chunk's table. A node the reader never
            // built keeps an empty kind and name.
            for (TNodeLabel& L : Labels)
                if (!L.Taken && L.Chunk == NodeChunks && L.Slot < R.ImpNode.size() && R.ImpNode[L.Slot])
                    TakeLabel(L, *R.ImpNode[L.Slot], Bytes, Tree[L.Traced].Offset);
        };
        R.OnChunk = [&](uint32_t Id, uint32_t Offset, uint32_t Size, int32_t Depth) {
            // Has to run before NodeChunks is raised below: the last node of a nodes chunk is
            // picked up only when the next chunk opens, and by then its label must still count as
            // belonging to the current chunk.
            TakeLabels();
            if (Depth == 1) {
                Container = Id;
                Slot = 0;
                if (Id == CID_Nodes) {
                    ++NodeChunks;
                    FirstLabel.push_back(Labels.size());
                }
            } else if (Depth == 2 && Container == CID_Nodes) {
                // Each direct child of a nodes chunk takes the next slot, starting from 0 in each
                // container. Tree.size() is read before the push below, so it is the index this
                // chunk is about to get.
                TNodeLabel L;
                L.Traced = Tree.size();
                L.Chunk = NodeChunks;
                L.Slot = Slot++;
                Labels.push_back(std::move(L));
            }
            Tree.push_back({Id, Offset, Size, Depth});
        };
        R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size())));
        std::vector<OwnedNode> Nodes;
        const bool Ok = R.ReadIntoScene(Scene, Nodes);
        TakeLabels();
        // A read that returns true but leaves an error text is treated as a failure too.
        if (!Ok || !R.LastError.empty()) {
            Code = 1;
        } else {
            Out << Args[0] << ": version $" << HexText(R.FmtVersion) << ", " << Bytes.size() << " bytes\n";
            // Labels were added in the order of the tree, so one iterator moving forward is enough
            // to match them.
            auto Label = Labels.begin();
            for (size_t I = 0; I < Tree.size(); ++I) {
                const TTraced& T = Tree[I];
                Out << std::string(size_t(2 * (T.Depth - 1)), ' ') << ChunkIdText(T.Id) << " at " << T.Offset << ", " << T.Size
                    << " bytes";
                const bool IsNode = Label != Labels.end() && Label->Traced == I;
                if (const char* Name = ChunkName(T.Id); Name && !IsNode) Out << ": " << Name;
                if (IsNode) {
                    const TNodeLabel& L = *Label++;
                    Out << ": " << L.Kind << " \"" << L.Name << '"' << L.Counts;
                    // Handles count within the node's own table; a master beyond its chunk (a
                    // library instance) is named by its handle.
                    if (L.Master != 0) {
                        // Handles are 1-based. If the second nodes chunk's labels start at index
                        // 3, handle 2 gives 3 + 1 = 4; the name is used only if label 4 exists and
                        // belongs to that same chunk.
                        const size_t M = FirstLabel[L.Chunk - 1] + (L.Master - 1);
                        if (M < Labels.size() && Labels[M].Chunk == L.Chunk)
                            Out << ", instance of \"" << Labels[M].Name << '"';
                        else
                            Out << ", instance of handle " << L.Master;
                    }
                } else if (T.Id == CID_LibInstance && T.Size >= 20) {
                    CStr Name;
                    std::memcpy(Name.data(), Bytes.data() + T.Offset + 12, 16);
                    Out << " \"" << CStrToPChar(Name) << '"';
                } else if (T.Id == CID_Placement && T.Size >= 4) {
                    uint32_t Object;
                    std::memcpy(&Object, Bytes.data() + T.Offset + 8, 4);
                    Out << " of object " << Object;
                }
                Out << '\n';
            }
            Out << R.ImpNodes << " nodes\n";
        }
    }
    if (OwnNodeTables) FinaliseSceneNodes();
    return Code;
}

namespace {

// A unit box: 8 corners, 12 faces in two parts, texture mapping through a map of its own.
std::unique_ptr<TMesh> MakeBox(TMaterial* Material) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr("Box");
    M->ObjFlag = OF_NoGLGeometry | OF_CollisionMesh;
    std::vector<TA3f> P;
    // The bits of the index are the coordinates: corner 6 (binary 110) is x 0, y 1, z 1. The face
    // list below relies on this numbering.
    for (int I = 0; I < 8; ++I) P.push_back({float(I & 1), float((I >> 1) & 1), float((I >> 2) & 1)});
    TVertexData Pos;
    Pos.DatFlg = VD_FormF3 | VD_Positions;
    Pos.MapFlg = VM_PositionMap;
    Pos.Allocate(8);
    std::memcpy(Pos.Data.get(), P.data(), sizeof(TA3f) * 8);
    TVertexData Tex;
    Tex.DatFlg = VD_FormF2 | VD_TexMapping;
    Tex.MapFlg = VD_TexMapping;
    Tex.Allocate(4);
    const float UV[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    std::memcpy(Tex.Data.get(), UV, sizeof UV);
    M->VrtDat.Assign({Pos, Tex});
    // VrtDats and VrtMaps are last indices, like Faces: two entries, value 1.
    M->VrtDats = 1;
    // Positions map one to one, while the eight corners share four texture points: corner 5 uses
    // point 1, which is (1, 0).
    TVertexMapping Map0{VM_PositionMap, {0, 1, 2, 3, 4, 5, 6, 7}}, Map1{VD_TexMapping, {0, 1, 2, 3, 0, 1, 2, 3}};
    M->VrtMap.Assign({Map0, Map1});
    M->VrtMaps = 1;
    M->CmpVrts = 8;
    // Two triangles per side, wound counter-clockwise seen from outside. The first six cover z 0,
    // z 1 and y 0, the last six y 1, x 0 and x 1.
    M->FcInd.Assign({{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                     {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}});
    M->Faces = 11;
    // Face ranges include both ends, so together they cover faces 0 to 11 with no gap. Only the
    // first part gets a material, and takes a reference for it; the second stays without one.
    for (TA2i R : {TA2i{0, 5}, TA2i{6, 11}}) {
        auto S = std::make_shared<TSubObject>();
        S->FRng = R;
        S->VRng = {0, 7};
        if (R[0] == 0) {
            S->Material = Material;
            AddMaterialRef(Material);
        }
        M->SubObj.push_back(S);
    }
    M->FcFlag.Assign(std::vector<uint8_t>(12, 7));
    M->SmoothGrp.Assign(std::vector<uint32_t>(12, 1));
    M->LVoxel.Assign({{0.5f, 0.5f, 0.5f}});
    // A count, unlike Faces: one voxel at the box centre, with one GVoxel entry to match.
    M->Voxels = 1;
    M->GVoxel.assign(1, TA2w{});
    M->GeomFlag |= GF_HasVoxels;
    M->UpdateBounds();
    auto K = std::make_unique<TKFCCatRom3f>();
    K->PlayBackMode = 3;
    K->Length = 2;
    K->KF = {{0, {0, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 0}}};
    // Points into the mesh's own matrix. The mesh is on the heap, so the address still holds after
    // the unique_ptr is returned and moved into a scene.
    K->Res = &M->LclMat[3];
    M->KFController.push_back(std::move(K));
    return M;
}

}  // namespace

// Returns the exported sample scene followed by a four-byte stub. If the export fails the scene is
// left out, so callers can't count on a fixed number of entries.
std::vector<std::vector<uint8_t>> MakeContentSeeds() {
    const bool OwnNodeTables = !WorldSector;
    if (OwnNodeTables) InitialiseSceneNodes();
    std::vector<std::vector<uint8_t>> Seeds;
    {
        // Declared before the scene so that it is destroyed after it: the box's first part holds a
        // plain pointer to this material.
        TMaterial Stone;
        Stone.Name = StrToCStr("Stone");
        TScene Scene;
        Scene.SetGridSize(3, 3);
        // One entry per cell of the 3 by 3 grid; a change of grid size has to change both counts.
        Scene.WGridV.assign(9, 1);
        Scene.WGridT.assign(9, 2);
        P3DNode Root = Scene.AddChild(std::make_unique<T3DNode>());
        Root->Name = StrToCStr("Root");
        auto L = std::make_unique<TLightSource>();
        L->Name = StrToCStr("Lamp");
        L->ObjFlag = OF_CastShadows | OF_ConeDown;
        L->LgtFlags = LGF_Flickers;
        Root->AddChild(std::move(L));
        auto C = std::make_unique<TCamera>();
        C->Name = StrToCStr("Cam");
        C->Target = Root;
        Scene.AddChild(std::move(C));
        auto V = std::make_unique<TVoxelLight>();
        V->Name = StrToCStr("Glow");
        Root->AddChild(std::move(V));
        auto Box = MakeBox(&Stone);
        // Kept because Box is empty once moved into the scene, while the instance is still to be
        // made from the mesh.
        TMesh* Master = Box.get();
        Box->NodeFlag |= NF_Dynamic;
        Box->PhysObj = std::make_unique<TPhysicsController>();
        Box->PhysObj->PCFlags = PC_RigidBody;
        Scene.AddChild(std::move(Box));
        std::unique_ptr<T3DNode> Copy = Master->CreateInstance();
        Copy->LclMat[3] = {4, 0, 0};
        Scene.AddChild(std::move(Copy));
        // A library instance and a placement, each with a moving part.
        for (uint32_t Flag : {uint32_t(NF_LibMaster), uint32_t(NF_DBObject)}) {
            auto Obj = std::make_unique<T3DNode>();
            Obj->Name = StrToCStr(Flag == NF_LibMaster ? "Chest" : "Gate");
            Obj->NodeFlag |= Flag | NF_LightsOff;
            Obj->FunctionID = 77;
            auto Part = std::make_unique<T3DNode>();
            Part->Name = StrToCStr("Lid");
            Part->NodeFlag |= NF_RunTime;
            Part->PhysObj = std::make_unique<TPhysicsController>();
            Part->PhysObj->PCFlags = PC_RigidBody;
            Obj->AddChild(std::move(Part));
            Root->AddChild(std::move(Obj));
        }
        auto Hero = std::make_unique<T3DNode>();
        Hero->Name = StrToCStr("Hero");
        Hero->NodeFlag |= NF_Character;
        Scene.AddChild(std::move(Hero));
        // Gathered after the last top-level AddChild so none is missed. These are plain pointers;
        // the scene keeps ownership.
        std::vector<P3DNode> Top;
        for (const auto& N : Scene.ChildList()) Top.push_back(N.get());
        Scene.AppendContent(Top);

        TLMCExporter X;
        X.WallSetNames = {StrToCStr("Walls")};
        X.FloorSetNames = {StrToCStr("Floors")};
        // Any material name gets the same 200 zero bytes, so the export needs no material library.
        X.GetMaterialData = [](const CStr&, std::vector<uint8_t>& D) {
            D.assign(200, 0);
            return true;
        };
        // Writes the same one-link record whichever node is passed in. Each StartChunk needs its
        // EndChunk, here and in the callbacks below.
        X.WritePhysicsChunk = [](TLMCExporter& E, T3DNode&) {
            TRigidBodyRecord R;
            R.PCFlags = PC_RigidBody;
            R.IMass = 1;
            R.ColSp.resize(1);
            R.Links = {{4, {1, 0, 0}, {0, 1, 0}, 1, 1, 0, {0, 0, 1}}};
            E.StartChunk(CID_RigidBody);
            E.WriteTetraRBD(R);
            E.EndChunk();
        };
        X.SaveDatabase = [](TLMCExporter& E) {
            E.StartChunk(CID_DatabaseImage);
            E.WriteDWord(1);
            E.EndChunk();
        };
        X.WriteCharacter = [](TLMCExporter& E, T3DNode&) {
            TCharacterParams P;
            P.FullMat.assign(3, IdentityMat4x3);
            P.HasRelation = P.HasStation = P.HasAnim = true;
            P.WndHeal = 1;
            E.StartChunk(CID_Character);
            E.WriteDWord(0);   // the character's own record
            E.WriteCharacterParams(P);
            E.EndChunk();
        };
        X.WriteExtraChunks = [](TLMCExporter& E) { E.WriteSaveGameExtra({{1, 2, 3}, 4, 5}); };
        // Copies the bytes out, because the exporter is destroyed at the end of this block.
        if (X.WriteSector(Scene)) Seeds.emplace_back(X.Memory(), X.Memory() + X.Size());
    }
    Seeds.push_back({0xCF, 0xAF, 0x21, 0x3D});
    if (OwnNodeTables) FinaliseSceneNodes();
    return Seeds;
}
