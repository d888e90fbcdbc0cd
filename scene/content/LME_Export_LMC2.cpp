/*
 * Serialises one sector into a chunked little-endian stream held in memory. A first pass walks the
 * node tree, sorts the nodes into lists by their flags and gathers material names; a second hands
 * out handles, and only then are chunks written, because parents, shared bodies and camera targets
 * are stored as handles. NF_Exported and ObjHandle on the nodes themselves carry the state from
 * one pass to the next. Sizes and counts not known in advance go out as zeros and are patched once
 * the contents are written. A standard exception on the way cuts the stream back to where the
 * sector began.
 */
#include "scene/content/LME_Export_LMC2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/gl/LM_Shaders.h"
#include "core/base/LM_Assert.h"
#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_Lights.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

// Vertex streams and collision spheres go out as raw memory, and material records are patched in
// place, so the host's byte order has to be the file's.
static_assert(std::endian::native == std::endian::little, "the content writer copies little-endian entries");

// ==================================================================================================
// Chunks
// ==================================================================================================
void TLMCExporter::StartChunk(uint32_t Id) {
    LM_ASSERT(CurChunk < LMC_MaxChunkDepth, "more than 16 chunks open");
    WriteDWord(Id);
    ChunkPos[size_t(CurChunk++)] = Pos;
    WriteDWord(0);
}

void TLMCExporter::EndChunk() {
    LM_ASSERT(CurChunk > 0, "a chunk ended with none open");
    const uint32_t At = ChunkPos[size_t(--CurChunk)];
    // The size leaves out the id and the size field itself. A chunk begun at 100 has its id at 100
    // and its size field at 104; ended at position 120, it gets 120 - 104 - 4 = 12. Bytes of
    // nested chunks count towards every chunk around them.
    PatchDWord(At, Pos - At - 4);
}

void TLMCExporter::CancelChunk() {
    LM_ASSERT(CurChunk > 0, "a chunk cancelled with none open");
    // ChunkPos holds the size field's position, so the id starts 4 bytes earlier; cutting there
    // also drops whatever was nested inside.
    Pos = ChunkPos[size_t(--CurChunk)] - 4;
    SetSize(Pos);
}

void TLMCExporter::PatchDWord(uint32_t At, uint32_t V) {
    // The four bytes at At must have been written already: this overwrites and does not insert,
    // then puts Pos back so that appending goes on at the end.
    const uint32_t Saved = Pos;
    Pos = At;
    WriteDWord(V);
    Pos = Saved;
}

void TLMCExporter::WriteWordsFromInts(std::span<const int32_t> Values) {
    // The cast keeps the low 16 bits only, so callers must make sure the values fit; WriteMesh
    // comes here only for meshes with fewer than 65535 vertices.
    for (int32_t V : Values) WriteWord(uint16_t(V));
}

// Both the kind bits and the C++ type must agree before a specific id is given. WriteNode and
// WriteBody static_cast on the strength of this id alone; a node whose flags claim more than its
// type delivers is written as a plain node, header without body.
uint32_t NodeChunkId(const T3DNode& Node) {
    switch (Node.NodeFlag & NK_KindMask) {
        case NK_Mesh: return dynamic_cast<const TMesh*>(&Node) ? CID_Mesh : CID_PlainNode;
        case NK_LightSource: return dynamic_cast<const TLightSource*>(&Node) ? CID_Light : CID_PlainNode;
        case NK_Camera: return dynamic_cast<const TCamera*>(&Node) ? CID_Camera : CID_PlainNode;
        case NK_Sector: return dynamic_cast<const TSector*>(&Node) ? CID_Sector : CID_PlainNode;
        case NK_VoxelLight: return dynamic_cast<const TVoxelLight*>(&Node) ? CID_VoxelLight : CID_PlainNode;
        default: return CID_PlainNode;
    }
}

// ==================================================================================================
// Collecting
// ==================================================================================================
void TLMCExporter::FreeMemory() {
    ExpMat.clear();
    ExpNode.clear();
    LibNode.clear();
    ExpChar.clear();
    DBNode.clear();
}

void (*WritePhysicsChunkProc)(TLMCExporter&, T3DNode&) = nullptr;
void (*SaveDatabaseProc)(TLMCExporter&) = nullptr;

namespace {
// A function-local static is built on first use, so writers may register from static initialisers
// of other units whatever the order of initialisation.
std::vector<TPhysicsChunkWriter>& PhysicsChunkWriters() {
    static std::vector<TPhysicsChunkWriter> Writers;
    return Writers;
}
// The node's physics sub-chunks through the first registered writer that takes it; false when none does.
bool WriteRegisteredPhysicsChunk(TLMCExporter& Writer, T3DNode& Node) {
    // The live vector is walked, so a writer must not register or unregister writers while it is
    // being asked. One that returns false must have written nothing, since the next writer simply
    // carries on at the same position.
    for (TPhysicsChunkWriter W : PhysicsChunkWriters())
        if (W(Writer, Node)) return true;
    return false;
}
}  // namespace

void RegisterPhysicsChunkWriter(TPhysicsChunkWriter Writer) {
    // Null is ignored here, which lets the asking loop call each entry unchecked.
    if (Writer && !PhysicsChunkWriterRegistered(Writer)) PhysicsChunkWriters().push_back(Writer);
}
void UnregisterPhysicsChunkWriter(TPhysicsChunkWriter Writer) { std::erase(PhysicsChunkWriters(), Writer); }
bool PhysicsChunkWriterRegistered(TPhysicsChunkWriter Writer) {
    const std::vector<TPhysicsChunkWriter>& W = PhysicsChunkWriters();
    return std::find(W.begin(), W.end(), Writer) != W.end();
}

namespace {
// Folds only A to Z ('A' is 65, plus 32 gives 'a', 97), so the result does not depend on the
// locale; other characters must match exactly.
bool SameMaterialName(const CStr& A, const CStr& B) {
    for (size_t I = 0; I < A.size(); ++I) {
        const char X = (A[I] >= 'A' && A[I] <= 'Z') ? char(A[I] + 32) : A[I];
        const char Y = (B[I] >= 'A' && B[I] <= 'Z') ? char(B[I] + 32) : B[I];
        if (X != Y) return false;
    }
    return true;
}
}  // namespace

void TLMCExporter::AddMaterial(const CStr& Name) {
    // The first spelling met is the one kept. Checking the table first saves asking the hook again
    // about names already collected; a name found in a project library is not remembered and is
    // asked about at each use.
    for (const CStr& M : ExpMat)
        if (SameMaterialName(M, Name)) return;
    if (MaterialInProjectLibs && MaterialInProjectLibs(Name)) return;
    ExpMat.push_back(Name);
}

void TLMCExporter::CollectNode(P3DNode N) {
    // Both early returns drop the whole subtree, as the children are visited only at the end.
    // Run-time rigid bodies below library instances and placements still reach the file through
    // WriteChildRecords.
    if (N->NodeFlag & NF_RunTime) return;
    if (!(N->NodeFlag & NF_InScene) && (N->NodeFlag & NK_KindMask) != NK_Node) return;
    N->NodeFlag |= NF_Exported;
    Marked.push_back(N);
    // Returns before the recursion: nodes below a character are neither marked nor listed.
    if (N->NodeFlag & NF_Character) {
        ExpChar.push_back(N);
        return;
    }
    // A database object first: its masters carry NF_LibMaster too (the game's database-object
    // manager registers them the way the object libraries do), but they are placements.
    if (N->NodeFlag & NF_DBObject) {
        // This changes the live node, not just the file, so the hook must also cope with an id it
        // returned in an earlier export.
        if (PromoteToSceneInstance) N->FunctionID = PromoteToSceneInstance(N->FunctionID);
        DBNode.push_back(N);
    } else if (N->NodeFlag & NF_LibMaster) {
        LibNode.push_back(N);
    } else {
        ExpNode.push_back({N, nullptr, nullptr});
        // Taken after the push, so handles start at 1 and 0 stays free to mean "none". Parents are
        // listed before their children and so get lower handles.
        N->ObjHandle = int32_t(ExpNode.size());
        if (auto* M = dynamic_cast<TMesh*>(N); M && (N->NodeFlag & NK_KindMask) == NK_Mesh)
            for (const SharedSubObject& S : M->SubObj)
                if (S->Material) AddMaterial(S->Material->Name);
    }
    for (const std::unique_ptr<T3DNode>& C : N->ChildList()) CollectNode(C.get());
}

void TLMCExporter::AssignHandles() {
    // Handles run on through the three lists: with 5 regular nodes, 2 library instances and 3
    // placements they are 1-5, 6-7 and 8-10. No record states its own handle; it follows from the
    // record's place, so the writing loops must keep the list order and skip nothing.
    const int32_t N = int32_t(ExpNode.size());
    for (size_t I = 0; I < LibNode.size(); ++I) LibNode[I]->ObjHandle = N + 1 + int32_t(I);
    for (size_t I = 0; I < DBNode.size(); ++I) DBNode[I]->ObjHandle = N + 1 + int32_t(LibNode.size() + I);
    for (TExportNode& E : ExpNode) {
        P3DNode Node = E.node;
        E.prnt = Node->Parent && (Node->Parent->NodeFlag & NF_Exported) ? Node->Parent : nullptr;
        E.inst = nullptr;
        if (Node->NodeFlag & NF_LibMaster) continue;
        const P3DNode Master = Node->InstanceOf;
        if (!Master || (Master == Node && Node->InstanceList().empty())) continue;
        // Picks the exported group member with the lowest handle below the node's own. In a group
        // with handles 3, 7 and 9, both 7 and 9 refer to 3, while 3 finds none and writes the
        // body. The member referred to thus has its body in the file, and earlier in it.
        auto Consider = [&](P3DNode M) {
            if (M == Node || !(M->NodeFlag & NF_Exported) || M->ObjHandle >= Node->ObjHandle) return;
            if (!E.inst || M->ObjHandle < E.inst->ObjHandle) E.inst = M;
        };
        Consider(Master);
        for (P3DNode M : Master->InstanceList()) Consider(M);
    }
}

uint32_t TLMCExporter::HandleOf(const T3DNode* N) const {
    return N && (N->NodeFlag & NF_Exported) ? uint32_t(N->ObjHandle) : 0;
}

// ==================================================================================================
// The file
// ==================================================================================================
bool TLMCExporter::WriteSector(TSector& Sector) {
    const uint32_t Start = Pos;
    scene = Sector.Scene;
    FreeMemory();
    Marked.clear();
    // The marks go whatever happens below.
    struct TMarkGuard {
        // A reference to the list itself, so nodes collected after the guard is made are covered
        // too.
        std::vector<P3DNode>& Marked;
        ~TMarkGuard() {
            for (P3DNode N : Marked) N->NodeFlag &= ~NF_Exported;
            Marked.clear();
        }
    } Guard{Marked};
    try {
        // The sector itself is not collected and has no handle; Write3DNode recognises it as a
        // parent separately.
        for (const std::unique_ptr<T3DNode>& C : Sector.ChildList()) CollectNode(C.get());
        AssignHandles();
        WriteWord(LMC_Magic);
        WriteWord(LMC_Version3);
        if (!Sector.WGrid.empty()) WriteGridLevel(Sector);
        if (!ExpMat.empty()) WriteMaterials();
        if (!ExpNode.empty()) {
            StartChunk(CID_Nodes);
            WriteDWord(uint32_t(ExpNode.size()));
            for (const TExportNode& E : ExpNode) WriteNode(E);
            EndChunk();
        }
        if (!LibNode.empty()) WriteLibNodes();
        if (!DBNode.empty() || SaveDatabase || SaveDatabaseProc) WriteDBNodes();
        if (!ExpChar.empty() && WriteCharacter) WriteCharacters();
        if (WriteExtraChunks) WriteExtraChunks(*this);
        LM_ASSERT(CurChunk == 0, "chunks left open");
        return true;
    } catch (const std::exception& E) {
        // An exception can leave chunks open; without the reset the next chunk on this writer
        // would be nested in ones that no longer exist.
        CurChunk = 0;
        Pos = Start;
        SetSize(Start);
        ReportMessage(MK_Error, "Content Error", std::string("Error writing LMC.\n") + CStrToPChar(Sector.Name) + ": " + E.what());
        return false;
    }
}

void TLMCExporter::WriteGridLevel(const TSector& S) {
    StartChunk(CID_GridLevel);
    WriteDWord(uint32_t(WallSetNames.size()));
    for (const CStr& N : WallSetNames) WriteCStr(N);
    WriteDWord(uint32_t(FloorSetNames.size()));
    for (const CStr& N : FloorSetNames) WriteCStr(N);
    WriteDWord(uint32_t(S.GridExt[0]));
    WriteDWord(uint32_t(S.GridExt[1]));
    WriteDWord(600);
    WriteWord(32);
    WriteWord(60);
    // A negative extent counts as 0; cast directly to size_t it would become a huge cell count.
    const size_t Cells = size_t(std::max(S.GridExt[0], 0)) * size_t(std::max(S.GridExt[1], 0));
    // Each layer gets exactly Cells entries, with zeros where a vector is short, so the next layer
    // starts where the extents say. A 4 x 3 grid gives 12 entries per layer, 36 in all.
    for (const std::vector<uint32_t>* G : {&S.WGrid, &S.WGridV, &S.WGridT})
        for (size_t I = 0; I < Cells; ++I) WriteDWord(I < G->size() ? (*G)[I] : 0);
    EndChunk();
}

void TLMCExporter::WriteMaterials() {
    StartChunk(CID_Materials);
    const uint32_t CountAt = Pos;
    WriteDWord(0);
    uint32_t Written = 0;
    std::vector<uint8_t> Data;
    for (const CStr& Name : ExpMat) {
        Data.clear();
        // A material without data leaves no trace in the chunk, which is why the count is patched
        // afterwards instead of being taken from ExpMat.
        if (!GetMaterialData || !GetMaterialData(Name, Data)) continue;
        StartChunk(CID_Material);
        WriteCStr(Name);
        const uint32_t DataAt = Pos;
        Write(Data.data(), uint32_t(Data.size()));
        // Renaming works on the copy in the stream, leaving the data as the hook supplied it. The
        // address is taken after Write, because the stream's memory may move as it grows.
        if (options & (LMCX_RenameTextureMaps | LMCX_RenameTextureFiles))
            RenameTextureRecords({Mem.Memory() + DataAt, Data.size()}, options);
        EndChunk();
        ++Written;
    }
    PatchDWord(CountAt, Written);
    EndChunk();
}

void RenameTextureRecords(std::span<uint8_t> Data, uint32_t Options) {
    auto Get = [&](size_t At) {
        uint32_t V;
        std::memcpy(&V, Data.data() + At, 4);
        return V;
    };
    size_t At = 184;
    while (At + 8 <= Data.size()) {
        const uint32_t Flags = Get(At), Size = Get(At + 4);
        // The lower bound also keeps the walk moving: a size of 0 would hold At in place for ever.
        // The subtraction cannot wrap, as the loop condition has At + 8 within the data.
        if (Size < 8 || Size > Data.size() - At) break;   // a record must lie whole inside the data
        // The name field takes bytes 40 to 55 of the record, so 56 is the smallest size that holds
        // it.
        if ((Flags & 0x0FFF0000) && Size >= 56 && Get(At + 32) == 16) {
            char* Name = reinterpret_cast<char*>(Data.data() + At + 40);
            size_t Len = strnlen(Name, 16);
            // Ends up at the last dot, or at the end of the name when there is none.
            size_t Dot = Len;
            for (size_t I = 0; I < Len; ++I)
                if (Name[I] == '.') Dot = I;
            const char* Ext = (Options & LMCX_RenameTextureMaps) ? "_lmi" : ".lmi";
            // Leaves room for the four characters of the ending in the 16-byte field.
            // "brickwall.bmp" has its dot at 9 and becomes "brickwall.lmi"; "longtexturename1" has
            // none, is cut from 16 to 12 and becomes "longtexturen.lmi", which fills the field
            // without a terminating zero.
            Dot = std::min<size_t>(Dot, 12);
            std::memset(Name + Dot, 0, 16 - Dot);
            std::memcpy(Name + Dot, Ext, 4);
            if (Options & LMCX_RenameTextureMaps) {
                const uint32_t K = 64;
                // A record changed this way no longer passes the test for 16 above, so a second
                // run leaves it alone.
                std::memcpy(Data.data() + At + 32, &K, 4);
            }
        }
        At += Size;
    }
}

// ==================================================================================================
// Nodes
// ==================================================================================================
void TLMCExporter::Write3DNode(const TExportNode& E) {
    const T3DNode& N = *E.node;
    WriteCStr(N.Name);
    WriteDWord(N.NodeFlag & ~NF_WriterClears);
    uint32_t Obj = N.ObjFlag & ~OF_WriterClears;
    if (NodeChunkId(N) == CID_Mesh) Obj &= ~uint32_t(OF_CornerMaps);   // files hold per-vertex maps
    WriteDWord(Obj);
    // A non-zero handle here goes with a missing body: WriteNode leaves the body out under the
    // same condition.
    WriteDWord(E.inst ? uint32_t(E.inst->ObjHandle) : 0);
    const TA4x3f* M = &N.LclMat;
    uint32_t Parent = 0;
    // Directly below the sector there is nothing to refer to: the handle stays 0 and the local
    // matrix is kept.
    if (N.Parent && N.Parent == static_cast<const T3DNode*>(N.Sector)) {
    } else if (E.prnt) {
        Parent = uint32_t(E.prnt->ObjHandle);
    } else {
        M = &N.WrlMat;   // the parent stays out: the node comes back top level at the same place
    }
    WriteDWord(Parent);
    for (const TA3f& Row : *M)
        for (float F : Row) WriteFloat(F);
    for (float F : N.CBExt) WriteFloat(F);
    for (float F : N.LCnt) WriteFloat(F);
    WriteFloat(N.RExt);
    WriteDWord(N.RNGSeed);
}

void TLMCExporter::WriteNode(const TExportNode& E) {
    T3DNode& N = *E.node;
    const uint32_t Id = NodeChunkId(N);
    const bool Physics = (N.NodeFlag & NF_Dynamic) && N.PhysObj;
    if (Physics) N.PhysObj->PrepareExport();
    StartChunk(Id);
    Write3DNode(E);
    // Only the body is shared. Morph data, voxels, physics and key frames are still written for
    // each instance.
    if (!E.inst) WriteBody(E, Id);
    if (Id == CID_Mesh) {
        const auto& Mesh = static_cast<const TMesh&>(N);
        if (Mesh.MorphData) {
            const auto& B = *std::static_pointer_cast<TMorphBlock>(Mesh.MorphData);
            if (B.size() >= 8) {
                uint32_t Size;
                std::memcpy(&Size, B.data() + 4, 4);
                // The block already starts with its own 8-byte chunk head, so it is copied without
                // StartChunk. The size at byte 4 leaves that head out: 100 means 108 bytes to
                // copy. The sum is made in 64 bits so that it cannot wrap, and is clipped to what
                // the block holds.
                Write(B.data(), uint32_t(std::min<uint64_t>(uint64_t(Size) + 8, B.size())));
            }
        }
        if (Mesh.Voxels > 0) {
            StartChunk(CID_Voxels);
            WriteDWord(0);
            // Clipped to the entries present, so the count written matches the triples that
            // follow.
            const uint32_t Count = uint32_t(std::min<size_t>(size_t(Mesh.Voxels), Mesh.LVoxel.size()));
            WriteDWord(Count);
            WriteDWord(uint32_t(Mesh.PathWgt));
            for (uint32_t I = 0; I < Count; ++I)
                for (float F : Mesh.LVoxel[I]) WriteFloat(F);
            EndChunk();
        }
    }
    if (Physics) {
        const uint32_t Kind = N.PhysObj->PCFlags & PC_KindMask;
        if (Kind == PC_Cloth) {
            StartChunk(CID_Cloth);
            WriteDWord(N.PhysObj->PCFlags);
            EndChunk();
        } else if ((Kind & PC_RigidBody) || Kind == PC_ParticleSystem) {   // body parts are rigid bodies too
            if (WritePhysicsChunk) WritePhysicsChunk(*this, N);
            else if (!WriteRegisteredPhysicsChunk(*this, N) && WritePhysicsChunkProc) WritePhysicsChunkProc(*this, N);
        }
    }
    WriteKeyFrames(N);
    EndChunk();
}

void TLMCExporter::WriteBody(const TExportNode& E, uint32_t Id) {
    T3DNode& N = *E.node;
    switch (Id) {
        case CID_Mesh: WriteMesh(static_cast<const TMesh&>(N)); break;
        case CID_Light: {
            const auto& L = static_cast<const TLightSource&>(N);
            WriteDWord(L.LgtFlags);
            for (float F : L.Colour) WriteFloat(F);
            WriteFloat(1.0f);
            WriteFloat(L.Ambient);
            WriteFloat(L.BaseMult);
            WriteFloat(L.AttenDist);
            WriteFloat(L.AttenParam);
            WriteFloat(L.ShadowSoften);
            // The light record varies in length: a cone adds two floats here, flickering adds 16
            // bytes below. The flags that decide it are LgtFlags, written first in the body, and
            // the node's ObjFlag from the header.
            if ((L.ObjFlag & OF_OrientMask) == OF_ConeDown) {
                WriteFloat(L.SpotCut);
                WriteFloat(L.SpotSft);
            }
            if (L.LgtFlags & LGF_Flickers) {
                WriteDWord(0);
                WriteFloat(L.AnimStr);
                WriteFloat(L.AnimSpd);
                WriteFloat(L.AnimEmi);
            }
            break;
        }
        case CID_Camera: {
            const auto& C = static_cast<const TCamera&>(N);
            // The target may come later in the file than the camera; that works because all
            // handles are given out before the first node is written.
            WriteDWord(HandleOf(C.Target));
            WriteFloat(C.FoV);
            break;
        }
        case CID_VoxelLight: {
            const auto& V = static_cast<const TVoxelLight&>(N);
            WriteDWord(0);
            for (float F : V.Colour) WriteFloat(F);
            WriteFloat(1.0f);
            WriteFloat(V.Multiplier);
            WriteFloat(V.AttenDist);
            WriteDWord(0);
            break;
        }
        default: break;
    }
}

void TLMCExporter::WriteMesh(const TMesh& Mesh) {
    WriteDWord(Mesh.GeomFlag);
    // Holds the highest stream index, not the count, and is patched because run-time streams are
    // skipped: three streams with one skipped give 1. With none written it wraps to 0xFFFFFFFF.
    const uint32_t HighAt = Pos;
    WriteDWord(0);
    uint32_t Written = 0;
    for (int32_t S = 0; S < Mesh.StreamCount(); ++S) {
        const TVertexData& D = Mesh.VrtDat[size_t(S)];
        if (D.DatFlg & VD_RunTime) continue;   // rebuilt at run time
        WriteDWord(D.MapFlg);
        WriteDWord(D.DatFlg);
        WriteDWord(uint32_t(D.Entries - 1));
        const int32_t Size = VertexDataElementSize(D.DatFlg);
        // A stream without data still leaves its three header words, and still counts as written.
        if (Size > 0 && D.Entries > 0 && D.Data) Write(D.Data.get(), uint32_t(D.Entries) * uint32_t(Size));
        ++Written;
    }
    PatchDWord(HighAt, Written - 1);
    // One width serves the vertex maps and the face corners alike: 65534 vertices still use 16
    // bits, 65535 take 32. It depends on the vertex count alone, which is stored ahead of the
    // first index.
    const bool Narrow = Mesh.CmpVrts < 0xFFFF;
    auto Index = [&](int32_t V) {
        if (Narrow)
            WriteWord(uint16_t(V));
        else
            WriteDWord(uint32_t(V));
    };
    StartChunk(CID_Topology);
    WriteDWord(0);
    WriteDWord(uint32_t(Mesh.CmpVrts - 1));
    WriteDWord(uint32_t(Mesh.SubObjs()));
    for (const SharedSubObject& S : Mesh.SubObj) {
        WriteDWord(0);
        WriteDWord(uint32_t(S->VRng[0]));
        WriteDWord(uint32_t(S->VRng[1]));
        WriteCStr(S->Material ? S->Material->Name : StrToCStr(LMC_DefaultMaterial));
    }
    WriteDWord(uint32_t(Mesh.MapCount() - 1));
    for (int32_t M = 0; M < Mesh.MapCount(); ++M) {
        const TVertexMapping& Map = Mesh.VrtMap[size_t(M)];
        WriteDWord(Map.Flags);
        const size_t N = size_t(std::max(Mesh.CmpVrts, 0));
        // The quick way needs a complete map; the other gives the same layout and fills missing
        // entries with 0, so a map always has one entry per vertex.
        if (Narrow && Map.SrcInd.size() >= N)
            WriteWordsFromInts({Map.SrcInd.data(), N});
        else
            for (size_t I = 0; I < N; ++I) Index(I < Map.SrcInd.size() ? Map.SrcInd[I] : 0);
    }
    StartChunk(CID_Faces);
    WriteDWord(0);
    WriteDWord(uint32_t(Mesh.Faces));
    // Mesh.Faces is the highest face index, hence the <=: a value of 11 means 12 faces and 36
    // indices. At -1 the loop writes nothing, and the face count below becomes 0.
    for (int32_t F = 0; F <= Mesh.Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) Index(Mesh.CornerVertex(F, K));
    for (const SharedSubObject& S : Mesh.SubObj) {
        WriteDWord(uint32_t(S->FRng[0]));
        WriteDWord(uint32_t(S->FRng[1]));
    }
    const size_t Faces = size_t(Mesh.Faces + 1);
    // These sub-chunks lie inside the faces chunk and hold one entry per face, with 0 for faces
    // beyond the end of a short array.
    if (!(options & LMCX_NoFaceFlags)) {
        if (Mesh.FcFlag.Assigned()) {
            StartChunk(CID_FaceFlags);
            for (size_t F = 0; F < Faces; ++F) WriteByte(F < Mesh.FcFlag.size() ? Mesh.FcFlag[F] : 0);
            EndChunk();
        }
        if (Mesh.SmoothGrp.Assigned()) {
            StartChunk(CID_SmoothGroups);
            for (size_t F = 0; F < Faces; ++F) WriteDWord(F < Mesh.SmoothGrp.size() ? Mesh.SmoothGrp[F] : 0);
            EndChunk();
        }
    }
    EndChunk();
    EndChunk();
}

void TLMCExporter::WriteKeyFrames(T3DNode& N) {
    for (const std::unique_ptr<TKFController>& C : N.KFController) {
        const auto* K = dynamic_cast<const TKFCLinear3f*>(C.get());
        // Row 3 of the local matrix is the position; the controller's target is recognised by
        // comparing addresses.
        if (!K || C->Res != &N.LclMat[3]) continue;   // only controllers of the local position
        StartChunk(CID_KeyFrames);
        WriteDWord(LMC_KFControllerTag);
        WriteDWord(C->PlayBackMode);
        WriteFloat(C->Length);
        WriteDWord(uint32_t(K->nKF()));
        for (const TLinear3fKF& F : K->KF) {
            WriteFloat(F.t);
            for (float V : F.v) WriteFloat(V);
        }
        EndChunk();
    }
}

// ==================================================================================================
// Library instances, placements, characters, records
// ==================================================================================================
std::pair<uint32_t, uint32_t> TLMCExporter::WriteChildRecords(T3DNode& Node) {
    // Count covers the direct children written, Total all the levels below as well. Two children,
    // the first with three leaves of its own, give Count 2 and Total (1 + 3) + (1 + 0) = 5. A
    // child that is passed over takes its subtree with it.
    uint32_t Count = 0, Total = 0;
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList()) {
        if (!(C->NodeFlag & NF_RunTime) || !C->PhysObj || (C->PhysObj->PCFlags & PC_KindMask) != PC_RigidBody) continue;
        WriteCStr(C->Name);
        WriteDWord(0);
        for (const TA3f& Row : C->WrlMat)
            for (float F : Row) WriteFloat(F);
        // Both counts come before the nested records in the file but are known only after the
        // recursion, so two zeros hold their place.
        const uint32_t At = Pos;
        WriteDWord(0);
        WriteDWord(0);
        const auto [Sub, SubTotal] = WriteChildRecords(*C);
        PatchDWord(At, Sub);
        PatchDWord(At + 4, SubTotal);
        ++Count;
        Total += 1 + SubTotal;
    }
    return {Count, Total};
}

void TLMCExporter::WriteChildTransforms(T3DNode& Node) {
    StartChunk(CID_ChildTransforms);
    const uint32_t At = Pos;
    WriteDWord(0);
    WriteDWord(0);
    const auto [Count, Total] = WriteChildRecords(Node);
    // Whether there is any record shows only after the walk, so the chunk is opened first and
    // taken back when it stayed empty.
    if (Count == 0) {
        CancelChunk();
        return;
    }
    PatchDWord(At, Count);
    PatchDWord(At + 4, Total);
    EndChunk();
}

void TLMCExporter::WriteLibNodes() {
    StartChunk(CID_LibInstances);
    WriteDWord(uint32_t(LibNode.size()));
    for (P3DNode N : LibNode) {
        StartChunk(CID_LibInstance);
        WriteDWord(N->NodeFlag & NF_LightSwitchMask);
        WriteCStr(N->Name);
        for (const TA3f& Row : N->LclMat)
            for (float F : Row) WriteFloat(F);
        WriteDWord(HandleOf(N->Parent));
        WriteDWord(N->RNGSeed);
        WriteChildTransforms(*N);
        EndChunk();
    }
    EndChunk();
}

void TLMCExporter::WriteDBNodes() {
    StartChunk(CID_Database);
    // The database comes ahead of the placements inside the same chunk, and the exporter's own
    // hook shuts out the global one.
    if (SaveDatabase) SaveDatabase(*this);
    else if (SaveDatabaseProc) SaveDatabaseProc(*this);
    StartChunk(CID_Placements);
    WriteDWord(uint32_t(DBNode.size()));
    for (P3DNode N : DBNode) {
        StartChunk(CID_Placement);
        WriteDWord(N->FunctionID);
        WriteDWord(N->NodeState);
        WriteDWord(0);
        for (const TA3f& Row : N->LclMat)
            for (float F : Row) WriteFloat(F);
        WriteDWord(HandleOf(N->Parent));
        WriteDWord(N->RNGSeed);
        WriteChildTransforms(*N);
        EndChunk();
    }
    EndChunk();
    EndChunk();
}

void TLMCExporter::WriteCharacters() {
    StartChunk(CID_Characters);
    // The count is fixed before the hook runs, so WriteCharacter must write one chunk for each
    // node it is given.
    WriteDWord(uint32_t(ExpChar.size()));
    for (P3DNode N : ExpChar) WriteCharacter(*this, *N);
    EndChunk();
}

// Opens no chunk around the fixed fields; the caller must have its own open. The optional parts
// follow as sub-chunks, and a part that does not apply is left out altogether, as is a WndHeal of
// 0.
void TLMCExporter::WriteCharacterParams(const TCharacterParams& P) {
    for (float F : P.Pos) WriteFloat(F);
    WriteFloat(P.Dir);
    WriteDWord(P.Status);
    WriteFloat(P.CurStam);
    WriteFloat(P.MaxStam);
    if (P.HasRelation) {
        StartChunk(CID_CharRelation);
        WriteFloat(P.Trust);
        WriteFloat(P.Concern);
        EndChunk();
    }
    if (P.HasStation) {
        StartChunk(CID_CharStation);
        for (float F : P.StationPos) WriteFloat(F);
        WriteFloat(P.StationDir);
        WriteDWord(0);
        EndChunk();
    }
    if (P.WndHeal > 0) {
        StartChunk(CID_CharWoundHeal);
        WriteFloat(P.WndHeal);
        EndChunk();
    }
    if (!P.FullMat.empty()) {
        StartChunk(CID_CharTransforms);
        for (const TA4x3f& M : P.FullMat)
            for (const TA3f& Row : M)
                for (float F : Row) WriteFloat(F);
        EndChunk();
    }
    if (P.HasAnim) {
        StartChunk(CID_CharAnim);
        WriteDWord(P.CSeq);
        WriteFloat(P.AniProg);
        WriteDWord(0);
        EndChunk();
    }
}

void TLMCExporter::WriteTetraRBD(const TRigidBodyRecord& R) {
    WriteDWord(R.PCFlags);
    WriteFloat(R.IMass);
    for (const TA3f& Row : R.IDPoint)
        for (float F : Row) WriteFloat(F);
    for (float F : R.PrtMass) WriteFloat(F);
    WriteFloat(R.Friction);
    WriteFloat(1.0f);
    WriteDWord(0);
    WriteDWord(0);
    Write(R.ColSndSt.data(), 4);
    if (!R.ColSp.empty()) {
        StartChunk(CID_RBSpheres);
        WriteDWord(0);
        WriteDWord(uint32_t(R.ColSp.size()));
        for (const auto& S : R.ColSp) Write(S.data(), 16);
        EndChunk();
    }
    if (!R.Links.empty()) {
        StartChunk(CID_RBLinks);
        // Patched later because an end mark can cut the list short. If the first link carries the
        // mark, the chunk is still written, with a count of 0.
        const uint32_t CountAt = Pos;
        WriteDWord(0);
        uint32_t Written = 0;
        for (const TRBLinkRecord& L : R.Links) {
            if (L.Flags & 0x10) break;   // the links after an end mark belong to nobody
            WriteDWord(L.Flags);
            for (float F : L.LCs) WriteFloat(F);
            for (float F : L.RCs) WriteFloat(F);
            WriteFloat(L.Dst);
            WriteFloat(L.Str);
            WriteFloat(L.Fric);
            // The axis is present only under this flag, so links differ in length and have to be
            // read in order.
            if (L.Flags & 4)
                for (float F : L.Axs) WriteFloat(F);
            ++Written;
        }
        PatchDWord(CountAt, Written);
        EndChunk();
    }
}

void TLMCExporter::WriteSaveGameExtra(const TSaveGameExtra& E) {
    StartChunk(CID_SaveGameExtra);
    for (float F : E.Pos) WriteFloat(F);
    WriteDWord(E.A);
    WriteDWord(E.B);
    EndChunk();
}
