/*
 * Parses a content block into a scene's nodes. Checked reads walk nested chunks, and a read past
 * the end of the open chunk throws, so a malformed count or size stops the parse rather than
 * running on. Nodes, database placements and library instances share one slot table, in which
 * files name nodes by slot number plus one; parents, instance masters and camera targets stay
 * plain numbers until SolveNodeRelations links them after the read. Other subsystems take part
 * through registered node-chunk readers, extensions and the reader's optional hooks, which have to
 * be in place before reading starts. Game objects and characters bypass the table and join the
 * result last.
 */
#include "scene/content/LM_Import_LMC2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/world/LM_Lights.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/content/LM_ObjLibs.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"
#include "scene/meshes/LM_kdTrees.h"
#include "core/base/LM_MessageText.h"

// Entries are copied from the block as they lie; the file is little-endian.
static_assert(std::endian::native == std::endian::little, "the content reader copies little-endian entries");

std::string ChunkIdText(uint32_t Id) { return "$" + HexText(Id); }

// ==================================================================================================
// Registry and global hooks
// ==================================================================================================
namespace {
// The list is a function-local static, created at first use, so other units may register readers
// from their own static initialisers whatever order those run in.
std::vector<TExtNodeChunk>& ExtNodeChunks() {
    static std::vector<TExtNodeChunk> List;
    return List;
}
}  // namespace

// Ids are not checked for duplicates. With two readers for one id the earlier one wins, because
// FindExtNodeChunk stops at its first match, and unregistering that id removes both.
void RegisterExtNodeChunk(uint32_t Id, TChunkReadProc Reader) { ExtNodeChunks().push_back({Id, Reader}); }

void UnregisterExtNodeChunk(uint32_t Id) {
    std::erase_if(ExtNodeChunks(), [Id](const TExtNodeChunk& E) { return E.Id == Id; });
}

// Null means nobody registered the id; ReadNodeSubChunks then falls back to the chunks it handles
// itself.
TChunkReadProc FindExtNodeChunk(uint32_t Id) {
    for (const TExtNodeChunk& E : ExtNodeChunks())
        if (E.Id == Id) return E.Reader;
    return nullptr;
}

namespace {
std::vector<const TContentExtension*>& ContentExtensions() {
    static std::vector<const TContentExtension*> List;
    return List;
}

// The first registered extension that sets Field; null when none does.
template <typename TField>
TField FirstExtension(TField TContentExtension::*Field) {
    // Registration order decides which extension serves a hook of which there can be one, such as
    // CreateGameObj or BuildSkin. Hooks meant for several listeners loop over the whole list
    // instead.
    for (const TContentExtension* E : ContentExtensions())
        if (E->*Field) return E->*Field;
    return nullptr;
}
}  // namespace

// The list keeps the bare pointer, so the extension object has to stay alive until it is
// unregistered. Null and an already registered extension are ignored, which keeps hooks like
// GridLevelRead from running twice for one extension.
void RegisterContentExtension(const TContentExtension* Extension) {
    if (Extension && !HasContentExtension(Extension)) ContentExtensions().push_back(Extension);
}

void UnregisterContentExtension(const TContentExtension* Extension) { std::erase(ContentExtensions(), Extension); }

void PrepareContentReader(TLMCReader& Reader, TScene& Scene) {
    for (const TContentExtension* E : ContentExtensions())
        if (E->PrepareReader) E->PrepareReader(Reader, Scene);
}

bool HasContentExtension(const TContentExtension* Extension) {
    return std::find(ContentExtensions().begin(), ContentExtensions().end(), Extension) != ContentExtensions().end();
}

// ==================================================================================================
// Chunks and checked reads
// ==================================================================================================
void TLMCReader::Refuse(const std::string& What) const { throw TContentError(What, CurChunkId(), Pos); }

// Opens the next chunk and narrows all checked reads to its payload. The enclosing chunk's end is
// saved at the current depth for EndReadChunk to restore. A size is compared with what is left of
// the parent, so a child cannot reach beyond it: with 20 bytes left after the header, a size of 21
// is refused.
uint32_t TLMCReader::StartReadChunk() {
    if (CurChunk >= LMC_MaxChunkDepth) Refuse("chunks nested deeper than 16 levels");
    const uint32_t Start = Pos;
    const uint32_t Id = U32();
    const uint32_t Size = U32();
    if (Size > ChunkLeft()) {
        // The new chunk is not open yet, so the error names the enclosing chunk, and the position
        // goes back to the header that holds the bad size.
        Pos = Start;
        throw TContentError("chunk " + ChunkIdText(Id) + " of " + std::to_string(Size) +
                                " bytes passes the end of its enclosing chunk",
                            CurChunkId(), Start);
    }
    ChunkPos[size_t(CurChunk)] = ChunkEnd();
    ChunkId[size_t(CurChunk)] = Id;
    ++CurChunk;
    CurEnd = Pos + Size;
    CurSize = Size;
    // The callback sees the chunk as already open: a top-level chunk is reported with depth 1, and
    // its start offset is that of the header, 8 bytes before the payload.
    if (OnChunk) OnChunk(Id, Start, Size, CurChunk);
    return Id;
}

// Moves to the end of the chunk however much of it was read, which is what lets callers ignore
// unknown chunks and trailing fields. CurSize is not restored, so after a nested chunk it still
// holds that chunk's size; take a chunk's size before opening another inside it.
void TLMCReader::EndReadChunk() {
    if (CurChunk <= 0) return;
    Pos = CurEnd;
    --CurChunk;
    CurEnd = ChunkPos[size_t(CurChunk)];
}

// The bounds check behind the fixed-size reads, since they go through Bytes. The count is compared
// with the bytes left instead of being added to the position first, so a huge count cannot wrap
// around 32 bits and pass.
void TLMCReader::Skip(uint32_t Count) {
    if (Count > ChunkLeft()) Refuse("record passes the end of its chunk");
    Pos += Count;
}

// Returns a view into the block, not a copy; it is good for as long as the block's memory is.
std::span<const uint8_t> TLMCReader::Bytes(uint32_t Count) {
    const uint32_t Start = Pos;
    Skip(Count);
    return {Memory() + Start, Count};
}

uint32_t TLMCReader::U32() {
    const uint8_t* B = Bytes(4).data();
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

uint16_t TLMCReader::U16() {
    const uint8_t* B = Bytes(2).data();
    return uint16_t(B[0] | B[1] << 8);
}

float TLMCReader::F32() { return std::bit_cast<float>(U32()); }

CStr TLMCReader::Name16() {
    CStr N;
    std::memcpy(N.data(), Bytes(16).data(), 16);
    return N;
}

TA3f TLMCReader::V3() {
    TA3f V;
    for (float& F : V) F = F32();
    return V;
}

TA4f TLMCReader::V4() {
    TA4f V;
    for (float& F : V) F = F32();
    return V;
}

TA4x3f TLMCReader::Mat() {
    TA4x3f M;
    for (TA3f& Row : M) Row = V3();
    return M;
}

// Call this before sizing an array from a count in the file: it proves that the bytes for that
// many entries are there, so a small file cannot ask for a huge allocation. Three entries of 12
// bytes need 36 bytes left in the chunk. Counts above the int32 range are refused before the
// product is formed, and later narrowing to int32_t relies on that.
uint32_t TLMCReader::CheckCount(uint64_t Count, uint64_t Size, const char* What) {
    if (Count > uint64_t(std::numeric_limits<int32_t>::max()) || Count * Size > ChunkLeft())
        Refuse(std::to_string(Count) + " " + What + " do not fit in the chunk");
    return uint32_t(Count);
}

// Many arrays in the format store their highest index instead of their count. A stored 4 means
// five entries, and 0xFFFFFFFF, which is -1, means none. The sum is done in 64 bits so that this
// last value can be told apart instead of wrapping.
uint32_t TLMCReader::HighIndexCount(uint32_t High, uint64_t Size, const char* What) {
    return CheckCount(uint64_t(High) + 1 == (uint64_t(1) << 32) ? 0 : uint64_t(High) + 1, Size, What);
}

// Widens 16-bit indices without sign extension, so 0xFFFE becomes 65534 and not -2. Dest may be
// null when Count is 0, as ReadFaces does for a mesh without faces.
void TLMCReader::ReadWordsToInts(int32_t* Dest, uint32_t Count) {
    const uint8_t* B = Bytes(CheckCount(Count, 2, "indices") * 2).data();
    for (uint32_t I = 0; I < Count; ++I) Dest[I] = int32_t(B[2 * I] | B[2 * I + 1] << 8);
}

// ==================================================================================================
// The block
// ==================================================================================================
void TLMCReader::Reset() {
    ImpNodes = 0;
    ImpNode.clear();
    Owned.clear();
    Links.clear();
    GameObj.clear();
    DBaseObj.clear();
    Materials.clear();
    WallSets.clear();
    FloorSets.clear();
    MissingLibObjs = 0;
    LastError.clear();
    CurChunk = 0;
    CurEnd = Size();
    CurSize = 0;
    Pos = 0;
    ClearReadError();
}

// Keeps the text in LastError as well as showing it, and returns false so that a caller can return
// the result directly. A content error adds the chunk and offset it carries; other exceptions,
// such as a failed allocation, give just their own text.
bool TLMCReader::Report(const char* Caption, const char* Text, const std::exception& E) {
    std::string Detail;
    if (const auto* C = dynamic_cast<const TContentError*>(&E))
        Detail = "chunk " + ChunkIdText(C->ChunkId) + " at offset " + std::to_string(C->Offset) + ": " + C->what();
    else
        Detail = E.what();
    LastError = std::string(Text) + "\n" + FileName + ": " + Detail;
    ReportMessage(MK_Error, Caption, LastError);
    return false;
}

// Runs outside the callers' try blocks, so it uses the reads that set a failure flag instead of
// the throwing ones. The version word is stored without being compared with the known versions;
// later code branches on it where the layouts differ. On failure it goes back to 0.
bool TLMCReader::ReadHeader() {
    const uint16_t Magic = ReadWord();
    const char* Fault = ReadFailed() || Magic != LMC_Magic ? "the file does not start with $AFCF" : nullptr;
    if (!Fault) {
        FmtVersion = ReadWord();
        // A file cut inside the version word is no file of any version: reading on would take it
        // for an empty one.
        if (ReadFailed()) Fault = "the file ends inside the version word";
    }
    if (!Fault) return true;
    FmtVersion = 0;
    LastError = "Invalid LMC header.\n" + FileName + ": chunk $0 at offset 0: " + Fault;
    ReportMessage(MK_Error, "Load LMC", LastError);
    return false;
}

// On an error the nodes read so far stay in the slot table, and slots not reached stay null.
// ReadIntoScene depends on this to keep the part of a damaged file that did arrive.
bool TLMCReader::ReadLMC() {
    Reset();
    TgtScene = TgtSector ? TgtSector->Scene : nullptr;
    if (!ReadHeader()) return false;
    try {
        ReadChunks();
    } catch (const std::exception& E) {
        return Report("Content Error", "Error reading LMC.", E);
    }
    return true;
}

void TLMCReader::ReadChunks() {
    // The sum is done in 64 bits so a position near the 32-bit limit cannot wrap. The comparison
    // is strict, so a last header with no byte after it ends the loop unread.
    while (uint64_t(Pos) + LMC_ChunkHeaderSize < Size()) {
        const uint32_t Id = StartReadChunk();
        switch (Id) {
            case CID_TerrainData:
                if (ReadTerrainData) ReadTerrainData(Bytes(ChunkLeft()));
                break;
            case CID_GridLevel: ReadDungeonData(); break;
            case CID_Materials: ReadMaterials(); break;
            case CID_GameObjectsOld:
                // Old game objects are read just when some extension can create them;
                // ReadCharactersv0 calls that hook without testing it again. Otherwise
                // EndReadChunk skips the chunk whole.
                if (FirstExtension(&TContentExtension::CreateGameObj)) ReadCharactersv0();
                break;
            case CID_Database: ReadDBaseObjs(false); break;
            case CID_Nodes: ReadNodes(); break;
            case CID_LibInstances: ReadLibNodes(); break;
            case CID_Characters: ReadCharacters(); break;
            default:
                if (ReadExtraChunks) ReadExtraChunks(Id, *this);
                break;
        }
        EndReadChunk();
    }
}

// ==================================================================================================
// Node table
// ==================================================================================================
int32_t TLMCReader::AppendSlots(uint32_t Count) {
    const int32_t First = ImpNodes;
    ImpNodes += int32_t(Count);
    ImpNode.resize(size_t(ImpNodes));
    Owned.resize(size_t(ImpNodes));
    Links.resize(size_t(ImpNodes));
    return First;
}

// The raw pointer is taken before ownership moves. ImpNode goes on naming the node after
// SolveNodeRelations has moved it out of Owned to its parent or to the result list.
void TLMCReader::PutSlot(int32_t Slot, OwnedNode Node, uint32_t Parent) {
    ImpNode[size_t(Slot)] = Node.get();
    Owned[size_t(Slot)] = std::move(Node);
    Links[size_t(Slot)].Parent = Parent;
}

void TLMCReader::ReadNodes() { ReadNodeTable(CheckCount(U32(), LMC_ChunkHeaderSize, "nodes")); }

// Fills the start of the slot table, so the node in slot 0 has handle 1. Placements and library
// instances read afterwards get the following handles: after 10 nodes, the first placement has
// handle 11.
void TLMCReader::ReadNodeTable(uint32_t Count) {
    CheckCount(Count, LMC_ChunkHeaderSize, "nodes");
    // The table starts afresh: slots, and the placements that pointed into it, go.
    ImpNodes = 0;
    ImpNode.clear();
    Owned.clear();
    Links.clear();
    DBaseObj.clear();
    AppendSlots(Count);
    for (uint32_t I = 0; I < Count; ++I) {
        OwnedNode Node = Read3DObject();
        ImpNode[I] = Node.get();
        Owned[I] = std::move(Node);
        // Read3DObject returns just the node and leaves its handles in PendingLinks, so they have
        // to be taken before the next call overwrites them.
        Links[I] = PendingLinks;
    }
}

namespace {
OwnedNode MakeNodeFor(uint32_t Id) {
    switch (Id) {
        case CID_Mesh: return std::make_unique<TMesh>();
        case CID_Light: return std::make_unique<TLightSource>();
        case CID_Camera: return std::make_unique<TCamera>();
        case CID_Sector: return std::make_unique<TSector>();
        case CID_VoxelLight: return std::make_unique<TVoxelLight>();
        // An unknown id still gives a plain node with the common fields, so its slot is filled and
        // handles that name it resolve.
        default: return std::make_unique<T3DNode>();
    }
}
}  // namespace

// Reads the common record, the body for the node's type, then the optional sub-chunks. The order
// matters: ReadLight looks at ObjFlag to know which fields follow, and the sub-chunks start where
// the body ends.
OwnedNode TLMCReader::Read3DObject() {
    const uint32_t Id = StartReadChunk();
    OwnedNode Node = MakeNodeFor(Id);
    Node->Name = Name16();
    // The kind bits come from the object just constructed, not from the file, so the flags agree
    // with the C++ type MakeNodeFor chose.
    Node->NodeFlag = (U32() & ~uint32_t(NK_KindMask)) | (Node->NodeFlag & NK_KindMask);
    Node->ObjFlag = U32();
    TSlotLinks L;
    L.Master = U32();
    L.Parent = U32();
    Node->LclMat = Mat();
    // There is no parent yet, so the local matrix stands in for the world matrix until the node is
    // linked.
    Node->WrlMat = Node->LclMat;
    Node->CBExt = V3();
    Node->LCnt = V3();
    Node->RExt = F32();
    Node->RNGSeed = U32();
    if (!IsSectorFlag(Node->NodeFlag)) Node->Sector = TgtSector;
    Node->ObjHandle = int32_t(L.Parent);
    // A node with a master shares that master's body and has none of its own in the file; reading
    // one here would take the following sub-chunks for body data.
    if (L.Master == 0) {
        switch (Id) {
            case CID_Mesh: ReadMesh(static_cast<TMesh&>(*Node)); break;
            case CID_Light: ReadLight(*Node); break;
            case CID_VoxelLight: ReadVoxLight(*Node); break;
            case CID_Camera:
                L.Target = U32();
                static_cast<TCamera&>(*Node).FoV = F32();
                break;
            default: break;
        }
    }
    if (Id == CID_Mesh) Node->ObjFlag &= ~uint32_t(OF_CornerMaps);   // files hold per-vertex maps
    ReadNodeSubChunks(Node);
    EndReadChunk();
    PendingLinks = L;
    return Node;
}

void TLMCReader::ReadNodeSubChunks(OwnedNode& Node) {
    while (ChunkLeft() >= LMC_ChunkHeaderSize) {
        const uint32_t ChunkStart = Pos;
        const uint32_t Id = StartReadChunk();
        // Looked up again for each sub-chunk, because a registered reader gets the owning pointer
        // by reference and may put another node in its place.
        auto* Mesh = dynamic_cast<TMesh*>(Node.get());
        const TChunkReadProc Ext = FindExtNodeChunk(Id);
        // Registered readers come before the built-in cases, so a subsystem can take over a chunk,
        // and they run even when NoNodeChunks turns the built-in ones off.
        if (Ext) {
            Ext(Node, *this, CurEnd);
            if (!Node) Refuse("the reader of chunk " + ChunkIdText(Id) + " left no node");
        } else if (!NoNodeChunks) {
            switch (Id) {
                case CID_Morph:
                    if (Mesh) {
                        // The copy starts at the chunk's header, not its payload, so it is 8 bytes
                        // longer than the payload.
                        auto Block = std::make_shared<TMorphBlock>(Memory() + ChunkStart, Memory() + CurEnd);
                        Mesh->MorphData = std::move(Block);
                    }
                    break;
                case CID_KeyFrames: ReadKeyFrames(*Node); break;
                case CID_Voxels:
                    if (Mesh) ReadVoxels(*Mesh);
                    break;
                default: break;   // rigid bodies, cloth, effects: their units register readers
            }
        }
        EndReadChunk();
    }
}

void TLMCReader::ReadKeyFrames(T3DNode& Node) {
    if (U32() != LMC_KFControllerTag) return;   // a controller this reader does not know
    auto C = std::make_unique<TKFCCatRom3f>();
    C->PlayBackMode = U32();
    C->Length = F32();
    // A key is 16 bytes: a time and three floats.
    const uint32_t Keys = HighIndexCount(U32(), 16, "key frames");
    C->KF.resize(Keys);
    for (TLinear3fKF& K : C->KF) {
        K.t = F32();
        K.v = V3();
    }
    // The controller writes through a pointer into this node's own translation row, so the node
    // must not be copied or moved to another address while it holds the controller.
    C->Res = &Node.LclMat[3];
    Node.KFController.push_back(std::move(C));
}

void TLMCReader::ReadVoxels(TMesh& Mesh) {
    Skip(4);
    const uint32_t Count = U32();
    Mesh.PathWgt = I32();
    // Checked after PathWgt has been read, so that the bytes left are compared with the positions
    // alone.
    CheckCount(Count, 12, "voxels");
    std::vector<TA3f> V(Count);
    for (TA3f& P : V) P = V3();
    Mesh.Voxels = int32_t(Count);
    Mesh.LVoxel.Assign(std::move(V));
    Mesh.GVoxel.assign(Count, TA2w{});
    Mesh.GeomFlag |= GF_HasVoxels;
}

// ==================================================================================================
// Bodies
// ==================================================================================================
void TLMCReader::ReadLight(T3DNode& Node) {
    auto& L = static_cast<TLightSource&>(Node);
    L.LgtFlags = U32();
    L.Colour = V3();
    Skip(4);
    L.Ambient = F32();
    L.BaseMult = F32();
    L.Multiplier = L.BaseMult;
    L.AttenDist = F32();
    L.AttenParam = F32();
    L.ShadowSoften = F32();
    // Nothing in the body says whether the two spot fields are there; the orientation bits read
    // earlier into ObjFlag decide it. A spot light has 8 more bytes here, and a flickering one 16
    // more after them, so a wrong test would shift every later field.
    const bool Spot = (L.ObjFlag & OF_OrientMask) == OF_ConeDown;
    if (Spot) {
        L.SpotCut = F32();
        L.SpotSft = F32();
    }
    if (L.LgtFlags & LGF_Flickers) {
        Skip(4);
        L.AnimStr = F32();
        L.AnimSpd = F32();
        L.AnimEmi = F32();
    }
    if (!Spot) L.ObjFlag |= OF_LightNotSpot;
    L.PosAxis = 3;
}

void TLMCReader::ReadVoxLight(T3DNode& Node) {
    auto& V = static_cast<TVoxelLight&>(Node);
    Skip(4);
    V.Colour = V3();
    Skip(4);
    V.Multiplier = F32();
    V.BaseMult = V.Multiplier;
    V.AttenDist = F32();
    Skip(4);
}

// Reads the vertex streams, then an optional topology, then checks the maps against the streams.
// Streams are stored before the maps that index them, so that check has to wait until both are
// known.
void TLMCReader::ReadMesh(TMesh& Mesh) {
    if (FmtVersion >= LMC_Version2) Mesh.GeomFlag = U32();
    const uint32_t Streams = HighIndexCount(U32(), 12, "vertex-data streams");
    std::vector<TVertexData> Dat(Streams);
    for (TVertexData& S : Dat) {
        S.MapFlg = U32();
        S.DatFlg = U32();
        const uint32_t High = U32();
        const int32_t Size = VertexDataElementSize(S.DatFlg);
        // A stream of a form this engine does not know stores no entries, so its count is kept at
        // none: a count that costs no bytes must not size anything.
        const uint32_t N = Size > 0 ? HighIndexCount(High, uint64_t(Size), "vertex-data entries") : 0;
        S.Allocate(int32_t(N));
        // The product fits 32 bits because HighIndexCount has already found that many bytes in the
        // chunk. Entries are copied raw, which is what the little-endian assertion at the top is
        // for.
        if (Size > 0 && N > 0) std::memcpy(S.Data.get(), Bytes(N * uint32_t(Size)).data(), size_t(N) * size_t(Size));
        if (S.Form() == VD_FormA4)
            for (int32_t I = 0; I < S.Entries; ++I)
                for (int32_t B : S.As<TSkinWgt>()[I].mi)
                    if (B < 0) Refuse("negative bone number in skin weights");
    }
    Mesh.VrtDat.Assign(std::move(Dat));
    Mesh.VrtDats = int32_t(Streams) - 1;
    // Looks at the next id without opening the chunk. The topology is optional, and if another
    // sub-chunk comes next it has to stay unread for ReadNodeSubChunks.
    if (ChunkLeft() >= LMC_ChunkHeaderSize && Memory()[Pos] == (CID_Topology & 0xFF) &&
        Memory()[Pos + 1] == (CID_Topology >> 8) && Memory()[Pos + 2] == 0 && Memory()[Pos + 3] == 0) {
        StartReadChunk();
        ReadTopology(Mesh);
        EndReadChunk();
    }
    PrepareMeshFaceRefs(Mesh);
    // Faces holds the highest face index, so 0 already means one face. The tree is built after
    // PrepareMeshFaceRefs, when the indices it follows have been checked.
    if (!NoBuildkdT && (Mesh.ObjFlag & OF_CollisionMesh) && Mesh.Faces >= 0 && Mesh.StreamCount() > 0) {
        if (Mesh.BuildColFaces()) {
            auto Tree = std::make_shared<TkdTree>();
            Tree->AssignMesh(&Mesh);
            Tree->BuildTree();
        }
    }
}

void TLMCReader::ReadTopology(TMesh& Mesh) {
    Skip(4);
    const uint32_t High = U32();
    if (High != 0xFFFFFFFF && High >= uint32_t(std::numeric_limits<int32_t>::max())) Refuse("too many compact vertices");
    // CmpVrts is a count, although the file stores the highest index. The test above keeps the
    // addition from overflowing an int32.
    Mesh.CmpVrts = High == 0xFFFFFFFF ? 0 : int32_t(High) + 1;
    const uint32_t Subs = HighIndexCount(U32(), 28, "sub-objects");
    Mesh.SubObj.clear();
    for (uint32_t I = 0; I < Subs; ++I) {
        Skip(4);
        auto Sub = std::make_shared<TSubObject>();
        Sub->VRng[0] = I32();
        Sub->VRng[1] = I32();
        // Ranges are inclusive, and an empty one is written with its end one below its start: 0 to
        // -1 passes, 5 to 3 does not. The upper bound is tested first, so the addition cannot
        // overflow.
        if (Sub->VRng[0] < 0 || Sub->VRng[1] >= Mesh.CmpVrts || Sub->VRng[0] > Sub->VRng[1] + 1)
            Refuse("sub-object vertex range outside the compact vertices");
        const CStr Name = Name16();
        // "_Default" (a part written without a material) is asked for like any other name: the
        // material manager answers it with its default material, so the part is still drawn.
        if (GetMaterial) {
            Sub->Material = GetMaterial(Name);
            AddMaterialRef(Sub->Material);
        }
        Mesh.SubObj.push_back(std::move(Sub));
    }
    // Indices are 16-bit words below 65535 compact vertices and 32-bit from there on: 65534
    // vertices use words, 65535 use four bytes. ReadFaces has to apply the same rule.
    const uint32_t Wide = Mesh.CmpVrts < 0xFFFF ? 2 : 4;
    const uint32_t Maps = HighIndexCount(U32(), 4 + uint64_t(Mesh.CmpVrts) * Wide, "vertex maps");
    // The vertex count itself has no bytes behind it; the map entries are what prove it against
    // the chunk's size. Without a map a tiny file could claim a huge count, and the faces would
    // have nothing to index through.
    if (Maps == 0 && Mesh.CmpVrts > 0) Refuse("compact vertices without a vertex map");
    std::vector<TVertexMapping> Map(Maps);
    for (TVertexMapping& M : Map) {
        M.Flags = U32();
        M.SrcInd.resize(size_t(Mesh.CmpVrts));
        if (Wide == 2)
            ReadWordsToInts(M.SrcInd.data(), uint32_t(Mesh.CmpVrts));
        else
            for (int32_t& V : M.SrcInd) V = I32();
    }
    Mesh.VrtMap.Assign(std::move(Map));
    Mesh.VrtMaps = int32_t(Maps) - 1;
    while (ChunkLeft() >= LMC_ChunkHeaderSize) {
        if (StartReadChunk() == CID_Faces) ReadFaces(Mesh);
        EndReadChunk();
    }
}

// Needs CmpVrts and the sub-objects from ReadTopology: the first sets the index width and the
// limit for each corner, and the second tells how many face ranges follow, as the file gives no
// count for them.
void TLMCReader::ReadFaces(TMesh& Mesh) {
    Skip(4);
    const uint32_t Wide = Mesh.CmpVrts < 0xFFFF ? 2 : 4;
    const uint32_t Faces = HighIndexCount(U32(), 3 * Wide, "faces");
    std::vector<TA3i> Ind(Faces);
    if (Wide == 2)
        ReadWordsToInts(Ind.empty() ? nullptr : Ind[0].data(), Faces * 3);
    else
        for (TA3i& F : Ind)
            for (int32_t& V : F) V = I32();
    for (const TA3i& F : Ind)
        for (int32_t V : F)
            if (V < 0 || V >= Mesh.CmpVrts) Refuse("face index beyond the compact vertices");
    Mesh.FcInd.Assign(std::move(Ind));
    Mesh.Faces = int32_t(Faces) - 1;
    // The ranges lie in the order in which the sub-objects were read, 8 bytes each, inclusive,
    // with the same form for an empty range as the vertex ranges.
    for (const SharedSubObject& Sub : Mesh.SubObj) {
        Sub->FRng[0] = I32();
        Sub->FRng[1] = I32();
        if (Sub->FRng[0] < 0 || Sub->FRng[1] > Mesh.Faces || Sub->FRng[0] > Sub->FRng[1] + 1)
            Refuse("sub-object face range outside the faces");
    }
    while (ChunkLeft() >= LMC_ChunkHeaderSize) {
        const uint32_t Id = StartReadChunk();
        if (Id == CID_FaceFlags) {
            if (ChunkSiz() < Faces) Refuse("face flags shorter than the faces");
            const auto B = Bytes(Faces);
            Mesh.FcFlag.Assign({B.begin(), B.end()});
        } else if (Id == CID_SmoothGroups) {
            CheckCount(Faces, 4, "smoothing groups");
            std::vector<uint32_t> G(Faces);
            for (uint32_t& V : G) V = U32();
            Mesh.SmoothGrp.Assign(std::move(G));
        }
        EndReadChunk();
    }
}

// Streams find their maps; every map index a stream reads through must name one of its entries, so
// no later gather or face walk leaves a stream. Then the corner runs of the positions.
void TLMCReader::PrepareMeshFaceRefs(TMesh& Mesh) {
    const int32_t Maps = Mesh.MapCount();
    for (int32_t S = 0; S < Mesh.StreamCount(); ++S) {
        TVertexData& D = Mesh.VrtDat[size_t(S)];
        // Stream 0 keeps the map it has. The others take the first map whose identity bits equal
        // their own, or map 0 when none matches.
        if (S > 0) {
            D.VMap = 0;
            for (int32_t M = 0; M < Maps; ++M)
                if ((Mesh.VrtMap[size_t(M)].Flags & VM_IdentityMask) == (D.MapFlg & VM_IdentityMask)) {
                    D.VMap = M;
                    break;
                }
        }
        // Streams of unknown form have no entries to check, and without maps there is nothing to
        // read through.
        if (VertexDataElementSize(D.DatFlg) == 0 || D.VMap >= Maps) continue;
        // The unsigned comparison also catches negative indices: -1 becomes 4294967295, which is
        // beyond every possible entry count.
        for (int32_t V : Mesh.VrtMap[size_t(D.VMap)].SrcInd)
            if (uint32_t(V) >= uint32_t(D.Entries)) Refuse("vertex map index beyond its stream's entries");
    }
    if (Mesh.Faces >= 0 && Mesh.StreamCount() > 0 && Maps > 0) {
        std::vector<TTriRef> Refs;
        if (BuildMappingTriRefI(Mesh, Mesh.VrtMap[0], Mesh.VrtDat[0].Entries, Refs)) BuildFaceGroups(Mesh, Refs);
        Mesh.NFRef = Mesh.VFRef;
    }
}

// ==================================================================================================
// Other subsystems' records
// ==================================================================================================
TRigidBodyRecord TLMCReader::ReadTetraRBD(uint32_t End) {
    TRigidBodyRecord R;
    R.PCFlags = U32();
    R.IMass = F32();
    R.IDPoint = Mat();
    R.PrtMass = V4();
    R.Friction = F32();
    Skip(12);
    std::memcpy(R.ColSndSt.data(), Bytes(4).data(), 4);
    while (Pos < End && ChunkLeft() >= LMC_ChunkHeaderSize) {
        const uint32_t Id = StartReadChunk();
        if (Id == CID_RBSpheres) {
            Skip(4);
            const uint32_t N = CheckCount(U32(), 16, "collision spheres");
            R.ColSp.resize(N);
            for (auto& S : R.ColSp) std::memcpy(S.data(), Bytes(16).data(), 16);
        } else if (Id == CID_RBLinks) {
            // Unlike the sphere record, this one has no word to skip before its count. 40 bytes is
            // the size of a link without an axis; one with Flags 4 takes 52, and the reads
            // themselves refuse a chunk too short for that.
            const uint32_t N = CheckCount(U32(), 40, "rigid-body links");
            R.Links.resize(N);
            for (TRBLinkRecord& L : R.Links) {
                L.Flags = U32();
                L.LCs = V3();
                L.RCs = V3();
                L.Dst = F32();
                L.Str = F32();
                L.Fric = F32();
                if (L.Flags & 4) L.Axs = V3();
            }
        }
        EndReadChunk();
    }
    return R;
}

// Reads 28 fixed bytes, then sub-chunks that may each be missing. A missing one leaves its Has
// flag false and its values 0; wound healing has no flag, so absent and 0 look alike.
TCharacterParams TLMCReader::ReadCharacterParams(uint32_t End) {
    TCharacterParams P;
    P.Pos = V3();
    P.Dir = F32();
    P.Status = U32();
    P.CurStam = F32();
    P.MaxStam = F32();
    while (Pos < End && ChunkLeft() >= LMC_ChunkHeaderSize) {
        switch (StartReadChunk()) {
            case CID_CharTransforms: {
                // One matrix per body part, then the two hands.
                if (ChunkSiz() % 48 != 0 || ChunkSiz() < 96) Refuse("character transforms of a wrong size");
                P.FullMat.resize(ChunkSiz() / 48);
                for (TA4x3f& M : P.FullMat) M = Mat();
                break;
            }
            case CID_CharAnim:
                P.HasAnim = true;
                P.CSeq = U32();
                // The file has the progress between CSeq and Behave, which is not the order of the
                // struct's fields.
                P.AniProg = F32();
                P.Behave = U32();
                break;
            case CID_CharRelation:
                P.HasRelation = true;
                P.Trust = F32();
                P.Concern = F32();
                break;
            case CID_CharStation:
                P.HasStation = true;
                P.StationPos = V3();
                P.StationDir = F32();
                P.Activation = U32();
                break;
            case CID_CharWoundHeal: P.WndHeal = F32(); break;
            default: break;
        }
        EndReadChunk();
    }
    return P;
}

TSaveGameExtra TLMCReader::ReadSaveGameExtra() {
    TSaveGameExtra E;
    E.Pos = V3();
    E.A = U32();
    E.B = U32();
    return E;
}

// Returns the records as a flat list in which a record is followed directly by its whole subtree.
// Top receives how many of them, counted by skipping subtrees, belong to the node itself.
std::vector<TChildTransform> TLMCReader::ReadChildTransforms(uint32_t& Top) {
    Top = U32();
    const uint32_t Total = CheckCount(U32(), LMC_ChildTransformSize, "child transforms");
    if (Top > Total) Refuse("more top-level child transforms than records");
    std::vector<TChildTransform> R(Total);
    for (TChildTransform& T : R) {
        T.Name = Name16();
        Skip(4);
        T.WrlMat = Mat();
        T.Children = U32();
        T.Subtree = U32();
    }
    return R;
}

namespace {
TA3f RowTimesTransposed(const TA3f& Row, const TA4x3f& M) {
    // Row x M^T over the rotation rows: component j is Row . M[j].
    return {Row[0] * M[0][0] + Row[1] * M[0][1] + Row[2] * M[0][2], Row[0] * M[1][0] + Row[1] * M[1][1] + Row[2] * M[1][2],
            Row[0] * M[2][0] + Row[1] * M[2][1] + Row[2] * M[2][2]};
}
// Refreshes what depends on the world matrix: the 4x4 copy gets a last column of 0, 0, 0, 1, and
// the centre is carried over as a row vector. A part in sector space gets the identity, and its
// local centre serves as the world centre.
void WorldPartUpdate(T3DNode& N) {
    if (N.ObjFlag & OF_SectorSpace) {
        N.GLMat = IdentityMat4x4;
        N.WCnt = N.LCnt;
    } else {
        for (int R = 0; R < 4; ++R)
            N.GLMat[size_t(R)] = {N.WrlMat[size_t(R)][0], N.WrlMat[size_t(R)][1], N.WrlMat[size_t(R)][2], R == 3 ? 1.0f : 0.0f};
        for (int C = 0; C < 3; ++C)
            N.WCnt[size_t(C)] = N.LCnt[0] * N.WrlMat[0][size_t(C)] + N.LCnt[1] * N.WrlMat[1][size_t(C)] +
                                N.LCnt[2] * N.WrlMat[2][size_t(C)] + N.WrlMat[3][size_t(C)];
    }
    N.ValidateID = 1;
}
}  // namespace

// Matches records to children by name. Node's world matrix must already be final, because the
// children's local rotations are worked out against it; the recursion keeps to this by setting a
// child before its descendants.
void TLMCReader::ApplyChildTransforms(T3DNode& Node, std::span<const TChildTransform> Records, uint32_t Count) {
    size_t I = 0;
    for (uint32_t K = 0; K < Count; ++K) {
        // What is left counts the record itself, so with 3 records left a subtree may hold at most
        // 2.
        if (I >= Records.size() || Records[I].Subtree >= Records.size() - I)
            Refuse("child transform subtree passes the end of its records");
        const TChildTransform& R = Records[I];
        for (const OwnedNode& C : Node.ChildList()) {
            if (C->Name != R.Name) continue;
            C->WrlMat = R.WrlMat;
            // The local rotation is the world rotation times the inverse of the parent's, and for
            // rotation rows of unit length at right angles the inverse is the transpose. The local
            // translation row is not touched.
            for (int Row = 0; Row < 3; ++Row) C->LclMat[size_t(Row)] = RowTimesTransposed(R.WrlMat[size_t(Row)], Node.WrlMat);
            WorldPartUpdate(*C);
            if (R.Children > 0) ApplyChildTransforms(*C, Records.subspan(I + 1, R.Subtree), R.Children);
            break;
        }
        // Skips the subtree whether or not a child had that name, so a missing child does not
        // disturb its siblings. With A at 0 holding one descendant B, the next sibling is at 0 + 1
        // + 1 = 2.
        I += size_t(R.Subtree) + 1;
    }
}

void TLMCReader::ReadChildTransformChunks(T3DNode& Node) {
    while (ChunkLeft() >= LMC_ChunkHeaderSize) {
        if (StartReadChunk() == CID_ChildTransforms) {
            uint32_t Top = 0;
            const std::vector<TChildTransform> R = ReadChildTransforms(Top);
            ApplyChildTransforms(Node, R, Top);
        }
        EndReadChunk();
    }
}

// ==================================================================================================
// Top-level chunks
// ==================================================================================================
void TLMCReader::ReadMaterials() {
    const uint32_t N = CheckCount(U32(), LMC_ChunkHeaderSize + 16, "materials");
    for (uint32_t I = 0; I < N; ++I) {
        if (StartReadChunk() == CID_Material) {
            const CStr Name = Name16();
            const auto Data = Bytes(ChunkLeft());
            if (ReadMaterial)
                ReadMaterial(Name, Data);
            else if (std::none_of(Materials.begin(), Materials.end(), [&](const TLMCMaterial& M) { return M.Name == Name; }))
                Materials.push_back({Name, {Data.begin(), Data.end()}});
        }
        EndReadChunk();
    }
}

// Checks the entire level before touching the sector, so a refused grid leaves the sector's old
// one in place. Without a target sector the checks still run, and nothing is stored.
void TLMCReader::ReadDungeonData() {
    IsDungeon = true;
    auto SetCount = [&](const char* What) {
        const uint32_t N = CheckCount(U32(), 16, What);
        if (N > LMC_MaxGridSets)
            Refuse(std::to_string(N) + " " + What + " (a level names " + std::to_string(LMC_MaxGridSets) + " at most)");
        return N;
    };
    WallSets.resize(SetCount("wall sets"));
    for (CStr& N : WallSets) N = Name16();
    FloorSets.resize(SetCount("floor sets"));
    for (CStr& N : FloorSets) N = Name16();
    const uint32_t Width = U32(), Height = U32();
    Skip(8);
    if (Width < uint32_t(LMC_MinGridExtent) || Height < uint32_t(LMC_MinGridExtent) ||
        Width > uint32_t(LMC_MaxGridExtent) || Height > uint32_t(LMC_MaxGridExtent))
        Refuse("grid of " + std::to_string(Width) + " x " + std::to_string(Height) + " cells (each side must be " +
               std::to_string(LMC_MinGridExtent) + " to " + std::to_string(LMC_MaxGridExtent) + ")");
    // Both sides are at most 256 by now, so the product is at most 65536 and cannot overflow. The
    // file holds three complete layers one after another, 4 bytes a cell.
    const uint32_t Cells = Width * Height;
    CheckCount(uint64_t(Cells) * 3, 4, "grid cells");
    if (!TgtSector) return;
    TSector& S = *TgtSector;
    // Past the count check the three arrays are all there, so they are read straight into the
    // sector's: a level of the same extent as the last one keeps its arrays.
    if (S.GridExt[0] != int32_t(Width) || S.GridExt[1] != int32_t(Height) || S.WGrid.size() != Cells) {
        S.SetGridSize(int32_t(Width), int32_t(Height));
        S.WGrid.assign(Cells, 0);
        S.WGridV.assign(Cells, 0);
        S.WGridT.assign(Cells, 0);
    }
    // When the old grid was kept, only WGrid's size has been compared; these calls bring the other
    // two layers to the same length.
    S.WGridV.resize(Cells);
    S.WGridT.resize(Cells);
    for (std::vector<uint32_t>* Grid : {&S.WGrid, &S.WGridV, &S.WGridT})
        for (uint32_t& C : *Grid) C = U32();
    S.LGrid.assign(Cells, TLightGridCell{});
    // The border cells are the level's walls whatever the file holds there.
    auto Cell = [&](uint32_t X, uint32_t Z) -> uint32_t& { return S.WGrid[size_t(Z) * Width + X]; };
    // Cells are stored row by row, so in a 3 x 3 level only index 1 * 3 + 1 = 4 keeps the file's
    // wall word.
    for (uint32_t X = 0; X < Width; ++X) Cell(X, 0) = 0x20010007;
    for (uint32_t X = 0; X < Width; ++X) Cell(X, Height - 1) = 0x01200700;
    for (uint32_t Z = 0; Z < Height; ++Z) {
        Cell(0, Z) = 0x00120070;
        Cell(Width - 1, Z) = 0x12007000;
    }
    // The corners come last, because both loops above also write to them.
    Cell(0, 0) = 0x20130077;
    Cell(Width - 1, 0) = 0x32017007;
    Cell(0, Height - 1) = 0x01320770;
    Cell(Width - 1, Height - 1) = 0x13207700;
    S.ObjFlag |= OF_LightGrid;
    for (const TContentExtension* E : ContentExtensions())
        if (E->GridLevelRead) E->GridLevelRead(*this, S);
}

// A fault in one object is reported here and does not end the file's read: objects already made
// are kept, and ReadChunks goes on after this chunk. ReadLMC may therefore return true with
// LastError set.
void TLMCReader::ReadCharactersv0() {
    const uint32_t N = CheckCount(U32(), LMC_ChunkHeaderSize, "game objects");
    // Taken while the enclosing chunk is open, so the unwinding below closes just the chunks
    // opened since and leaves this one to ReadChunks.
    const int32_t Depth = CurChunk;
    try {
        for (uint32_t I = 0; I < N; ++I) {
            StartReadChunk();
            TOldGameObject O;
            O.Kind = U32();
            Skip(8);
            O.Pos = V3();
            O.Yaw = F32();
            const float C = std::cos(O.Yaw), S = std::sin(O.Yaw);
            // A turn about the y axis for row vectors, with the position as the last row; a yaw of
            // 0 gives the identity.
            O.Transform = {{{C, 0, -S}, {0, 1, 0}, {S, 0, C}, O.Pos}};
            if (O.Kind == 4) O.Stored = Bytes(960);
            O.ChunkEnd = CurEnd;
            if (TgtSector) {
                OwnedNode Node = FirstExtension(&TContentExtension::CreateGameObj)(*this, *TgtSector, O);
                if (Node) GameObj.push_back(std::move(Node));
            }
            EndReadChunk();
        }
    } catch (const TContentError& E) {
        Report("Content Error", "Error reading game objects.", E);
        while (CurChunk > Depth) EndReadChunk();
    }
}

// Strings and image are handed over as they come, but ProcessDBObjects has to run before
// placements are read, as these ask for objects from the database. With OnlyDatabase the
// placements are skipped and that hook is not called here.
void TLMCReader::ReadDBaseObjs(bool OnlyDatabase) {
    bool Processed = false;
    while (ChunkLeft() >= LMC_ChunkHeaderSize) {
        switch (StartReadChunk()) {
            case CID_DatabaseStrings:
                if (LoadDBStrings) LoadDBStrings(Bytes(ChunkLeft()));
                break;
            case CID_DatabaseImage:
                if (LoadObjectDB) LoadObjectDB(Bytes(ChunkLeft()));
                break;
            case CID_Placements:
                if (OnlyDatabase) break;
                if (ProcessDBObjects) ProcessDBObjects();
                Processed = true;
                ReadDBaseNodes();
                break;
            default: break;
        }
        EndReadChunk();
    }
    // A database without placements still has to be processed once.
    if (!OnlyDatabase && !Processed && ProcessDBObjects) ProcessDBObjects();
}

// Appends one slot for each placement to both tables. Like the old game objects, a fault is
// reported here and the unread slots stay null while the rest of the file is read.
void TLMCReader::ReadDBaseNodes() {
    const uint32_t N = CheckCount(U32(), LMC_ChunkHeaderSize, "placements");
    const int32_t First = AppendSlots(N);
    const size_t FirstDB = DBaseObj.size();
    DBaseObj.resize(FirstDB + N);
    const int32_t Depth = CurChunk;
    try {
        for (uint32_t I = 0; I < N; ++I) {
            StartReadChunk();
            const uint32_t ObjectId = U32();
            // The state's place depends on the version. Version 3 has it here, in time for
            // GetDBObj; version 2 has it after the seed, so GetDBObj is passed 0; other versions
            // have none and the node gets 0.
            uint32_t State = FmtVersion == LMC_Version3 ? U32() : 0;
            OwnedNode Node = GetDBObj ? GetDBObj(ObjectId, State) : nullptr;
            if (!Node) {
                // The object is counted and its chunk closed, but its slot stays null, so the
                // handles of later placements do not shift.
                ++MissingLibObjs;
                EndReadChunk();
                continue;
            }
            Skip(4);
            Node->FunctionID = ObjectId;
            Node->LclMat = Mat();
            const uint32_t Parent = U32();
            Node->ObjHandle = int32_t(Parent);
            Node->RNGSeed = U32();
            if (FmtVersion == LMC_Version2) State = U32();
            Node->NodeState = State;
            // The node's matrices have to be current before the child transforms, which are
            // resolved against its world matrix.
            Node->Updatematrices();
            ReadChildTransformChunks(*Node);
            if (Node->GameClass == 0x10000) Node->Sector = TgtSector;
            // Has to come before PutSlot, which takes the node away from the local pointer.
            DBaseObj[FirstDB + I] = Node.get();
            PutSlot(First + int32_t(I), std::move(Node), Parent);
            EndReadChunk();
        }
    } catch (const TContentError& E) {
        Report("Content Error", "Error reading database objects.", E);
        while (CurChunk > Depth) EndReadChunk();
    }
}

// Slots work as for placements, but there is no local catch: a fault here ends the whole read in
// ReadLMC.
void TLMCReader::ReadLibNodes() {
    const uint32_t N = CheckCount(U32(), LMC_ChunkHeaderSize, "library instances");
    const int32_t First = AppendSlots(N);
    for (uint32_t I = 0; I < N; ++I) {
        if (StartReadChunk() == CID_LibInstance) {
            const uint32_t Flags = U32();
            const CStr Name = Name16();
            // The hook, when set, replaces the scene's library manager altogether; its failure
            // does not fall back to the manager.
            OwnedNode Node = GetLibObj                             ? GetLibObj(Name)
                         : TgtScene && TgtScene->ObjLibMgr ? TgtScene->ObjLibMgr->GetLibObj(Name)
                                                           : nullptr;
            if (!Node) {
                ++MissingLibObjs;   // the slot stays empty; later handles keep their numbers
            } else {
                Node->LclMat = Mat();
                // Of the file's flags just the two light-switch bits are taken; the rest stay as
                // the library object has them.
                Node->NodeFlag = (Node->NodeFlag & ~NF_LightSwitchMask) | (Flags & NF_LightSwitchMask);
                Node->Updatematrices();
                const uint32_t Parent = U32();
                Node->ObjHandle = int32_t(Parent);
                Node->RNGSeed = U32();
                ReadChildTransformChunks(*Node);
                PutSlot(First + int32_t(I), std::move(Node), Parent);
            }
        }
        EndReadChunk();
    }
}

void TLMCReader::ReadCharacters() {
    const uint32_t N = CheckCount(U32(), LMC_ChunkHeaderSize, "characters");
    if (!ReadCharacter) return;   // nobody can read the character records: the chunk is skipped whole
    for (uint32_t I = 0; I < N; ++I) {
        if (StartReadChunk() == CID_Character) {
            OwnedNode Node = ReadCharacter(*this, CurEnd);
            // Characters go to the game-object list and get no slot, so no handle in the file can
            // name them.
            if (Node) GameObj.push_back(std::move(Node));
        }
        EndReadChunk();
    }
}

// ==================================================================================================
// Relations
// ==================================================================================================
namespace {
void SwitchOffLights(T3DNode& N) {
    if ((N.NodeFlag & 0x5F) == NK_LightSource) N.ObjFlag |= OF_LightOff;
    for (const OwnedNode& C : N.ChildList()) SwitchOffLights(*C);
}
}  // namespace

// Turns handles into links in stages: find faults, decide which nodes stay, link masters and
// targets, then hand over ownership. Returns false when a fault was found, but Nodes still holds
// what could be kept. Null slots are no fault unless a handle names one.
bool TLMCReader::SolveNodeRelations(std::vector<OwnedNode>& Nodes) {
    Nodes.clear();
    const uint32_t N = uint32_t(ImpNodes);
    auto Names = [&](uint32_t H) { return H > 0 && H <= N && ImpNode[H - 1]; };
    // Handles are all checked before anything is linked, so a fault never leaves a node half linked.
    auto Fault = [&](uint32_t J) -> std::string {
        const T3DNode& Node = *ImpNode[J];
        const TSlotLinks& L = Links[J];
        if (L.Parent == J + 1) return "it is its own parent";
        if (L.Parent != 0 && !Names(L.Parent)) return "parent handle " + std::to_string(L.Parent) + " names no node";
        if (Node.NodeFlag & 0x7000) return {};   // made by the library or database managers, linked there
        if (L.Master == J + 1) return "it is its own instance master";
        if (L.Master != 0) {
            if (!Names(L.Master)) return "instance master " + std::to_string(L.Master) + " names no node";
            const T3DNode& M = *ImpNode[L.Master - 1];
            // A master must not have a master itself, so instancing is one level deep, and it must
            // have the same kind and the same C++ type, since the instance shares its body.
            if (Links[L.Master - 1].Master != 0 || (M.NodeFlag & NK_KindMask) != (Node.NodeFlag & NK_KindMask) ||
                typeid(M) != typeid(Node))
                return "instance master " + std::to_string(L.Master) + " is no master of its kind";
        }
        if (L.Target != 0 && dynamic_cast<const TCamera*>(&Node) && !Names(L.Target))
            return "camera target " + std::to_string(L.Target) + " names no node";
        return {};
    };
    std::vector<std::string> Why(N);
    for (uint32_t J = 0; J < N; ++J)
        if (ImpNode[J]) Why[J] = Fault(J);
    // Every node on a chain of parents that returns to itself is at fault.
    std::vector<uint8_t> State(N, 0);   // 0 new, 1 on the current walk, 2 done
    std::vector<uint32_t> Walk;
    for (uint32_t J = 0; J < N; ++J) {
        Walk.clear();
        for (uint32_t K = J; ImpNode[K] && State[K] == 0 && Why[K].empty();) {
            State[K] = 1;
            Walk.push_back(K);
            if (Links[K].Parent == 0) break;
            const uint32_t P = Links[K].Parent - 1;
            // Only the part of the walk from P onwards forms the loop. If slot 0 hangs under 1, 1
            // under 2 and 2 under 1, slots 1 and 2 are marked; slot 0 is not, but it goes later
            // because its parent does.
            if (State[P] == 1) {
                for (auto At = std::find(Walk.begin(), Walk.end(), P); At != Walk.end(); ++At)
                    Why[*At] = "its parent is its own descendant";
                break;
            }
            K = P;
        }
        // Finished nodes are not walked again, so the search stays linear in the number of slots.
        for (uint32_t W : Walk) State[W] = 2;
    }
    // As when linking stops at the first fault: the nodes before it are kept, as far as everything
    // they hang under, share a body with or look at is kept too; the rest is not linked and goes.
    const auto First = std::find_if(Why.begin(), Why.end(), [](const std::string& W) { return !W.empty(); });
    // Equals N when there is no fault. With the first fault at slot 3 of 5, slots 3 and 4 both go,
    // although 4 may be sound, and so does slot 1 if its parent handle is 5.
    const uint32_t Stop = uint32_t(First - Why.begin());
    std::vector<uint8_t> Kept(N, 0);
    for (uint32_t J = 0; J < Stop; ++J) Kept[J] = ImpNode[J] != nullptr;
    if (Stop < N) {
        // Whoever depends on a node that goes, goes too: a walk back along the handles, each
        // followed once, so a long chain costs no more than its length.
        std::vector<std::vector<uint32_t>> Users(N);
        for (uint32_t J = 0; J < Stop; ++J) {
            if (!Kept[J]) continue;
            const TSlotLinks& L = Links[J];
            // Nodes made by the library or database managers count just through their parent, as
            // the linking below leaves their masters and targets alone.
            const bool Own = (ImpNode[J]->NodeFlag & 0x7000) == 0;
            for (uint32_t H : {L.Parent, Own ? L.Master : 0u, Own ? L.Target : 0u})
                if (H != 0) Users[H - 1].push_back(J);
        }
        std::vector<uint32_t> Going;
        for (uint32_t J = 0; J < N; ++J)
            if (!Kept[J]) Going.push_back(J);
        while (!Going.empty()) {
            const uint32_t G = Going.back();
            Going.pop_back();
            for (uint32_t U : Users[G])
                if (Kept[U]) {
                    Kept[U] = 0;
                    Going.push_back(U);
                }
        }
    }
    for (uint32_t J = 0; J < N; ++J) {
        P3DNode Node = ImpNode[J];
        if (!Kept[J] || (Node->NodeFlag & 0x7000) != 0) continue;
        const TSlotLinks& L = Links[J];
        if (L.Master != 0) ImpNode[L.Master - 1]->AddInstance(Node);
        if (auto* C = dynamic_cast<TCamera*>(Node)) C->Target = L.Target != 0 ? ImpNode[L.Target - 1] : nullptr;
    }
    // Ownership moves in slot order, and a parent may have moved already. That does no harm,
    // because ImpNode points at the nodes themselves, which stay at their address when their owner
    // changes.
    for (uint32_t J = 0; J < N; ++J) {
        if (!Kept[J]) continue;
        OwnedNode Node = std::move(Owned[J]);
        if (Links[J].Parent != 0) {
            ImpNode[Links[J].Parent - 1]->AddChild(std::move(Node));
            // A child its parent did not take over is still held here and is added to the
            // top-level list instead of being lost.
            if (!Node) continue;
        }
        Node->ObjHandle = 0;
        Nodes.push_back(std::move(Node));
    }
    const auto BuildSkin = FirstExtension(&TContentExtension::BuildSkin);
    for (const OwnedNode& Node : Nodes) {
        auto* Mesh = dynamic_cast<TMesh*>(Node.get());
        if (Mesh && (Node->ObjFlag & OF_SkinPart) && Node->InstanceOf == Node.get() && BuildSkin)
            BuildSkin(*Mesh, FileName);
        const uint32_t Switch = Node->NodeFlag & NF_LightSwitchMask;
        // The bits are compared as a pair, so with both set neither case applies. Without a target
        // scene there is no daylight value, and lights switched by day stay as they are.
        if (Switch == NF_LightsOff || (Switch == NF_LightsOffByDay && TgtScene && TgtScene->DayLight > 0.1f))
            SwitchOffLights(*Node);
    }
    if (Stop == N) {
        Owned.clear();
        return true;
    }
    // The number is the slot plus one, the same numbering the handles use. The text has to be
    // built before the loop below clears the faulty node's table entry.
    const std::string Text = "Error solving imported node relations.\n" + FileName + ": node " + std::to_string(Stop + 1) +
                             " (" + CStrToPChar(ImpNode[Stop]->Name) + "): " + Why[Stop];
    // The nodes that were not linked go; nothing kept points at them, and the table forgets them.
    for (uint32_t J = 0; J < N; ++J) {
        if (Kept[J] || !ImpNode[J]) continue;
        // Replaced before the slot is cleared, as the slot's pointer is the value searched for.
        // Owned still holds these nodes here; clearing it afterwards destroys them.
        std::replace(DBaseObj.begin(), DBaseObj.end(), ImpNode[J], P3DNode(nullptr));
        ImpNode[J] = nullptr;
    }
    Owned.clear();
    // An error from the read itself came first and is kept; this one is then shown but not stored.
    if (LastError.empty()) LastError = Text;
    ReportMessage(MK_Error, "Error", Text);
    return false;
}

void TLMCReader::AddGameObjs(std::vector<OwnedNode>& Nodes) {
    for (OwnedNode& N : GameObj)
        if (N) Nodes.push_back(std::move(N));
    GameObj.clear();
}

// Links and collects even after a failed read, so the caller gets whatever arrived intact. False
// therefore does not mean that Nodes is empty. The level is built just after a complete success,
// by the first extension that offers to, since it needs the whole grid and all nodes.
bool TLMCReader::ReadIntoScene(TScene& Scene, std::vector<OwnedNode>& Nodes) {
    Nodes.clear();
    IsDungeon = false;
    TgtSector = &Scene;
    const bool Ok = ReadLMC();
    const bool Linked = SolveNodeRelations(Nodes);
    AddGameObjs(Nodes);
    if (Ok && Linked && IsDungeon)
        for (const TContentExtension* E : ContentExtensions())
            if (E->BuildGridLevel) {
                E->BuildGridLevel(*this, Scene, Nodes);
                break;
            }
    return Ok && Linked;
}

// Reads the file's database alone: the other top-level chunks are opened and closed again, which
// still checks their sizes but leaves their content unread. No nodes are made.
bool TLMCReader::AcquireLocalDB() {
    Reset();
    if (!ReadHeader()) return false;
    try {
        while (uint64_t(Pos) + LMC_ChunkHeaderSize < Size()) {
            if (StartReadChunk() == CID_Database) ReadDBaseObjs(true);
            EndReadChunk();
        }
    } catch (const std::exception& E) {
        return Report("Content Error", "Error importing LMC local database.", E);
    }
    return true;
}

bool LoadLMCBlock(const TMemoryBlock& Block, TScene& Scene, std::vector<OwnedNode>& Nodes, const std::string& Name) {
    TLMCReader Reader;
    Reader.AssignMemBlock(Block.Borrow());
    Reader.FileName = Name;
    // Has to come before the read, because the hooks that extensions set on the reader are looked
    // at while chunks are read; one set later would find its chunks already skipped.
    PrepareContentReader(Reader, Scene);
    return Reader.ReadIntoScene(Scene, Nodes);
}
