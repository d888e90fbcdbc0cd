// The content writer: TLMCExporter writes the content of one sector (normally a whole scene) as a
// content file (LM_ContentFormat.h): the grid level, the scene-local materials, every regular node
// with its body and sub-chunks, the library-object instances, the database placements and the
// characters. Its chunk operations are also used by other subsystems for chunked records of their
// own (save games, player state). The records whose data belongs to other subsystems (materials,
// rigid bodies and effects, characters, the object database) come through hooks.
//
// The file is built in the stream's own memory; the caller takes the block and stores it (through a
// temporary file and a rename). While a sector is written every collected node carries NF_Exported
// (handles of parents and camera targets are taken from it, so all marks stay until the file is
// done); the marks are cleared again whatever happens, also when writing fails half-way.
//
// Threads: main thread (the nodes it walks belong to the main thread).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/data/LM_DataStream.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/nodes/LM_SceneNodes.h"

class TMesh;
class TScene;
class TSector;

enum : uint32_t {
    LMCX_RenameTextureMaps = 0x1,     // texture names get "_lmi" and the record's kind 64
    LMCX_RenameTextureFiles = 0x2,    // texture names get ".lmi"
    LMCX_NoFaceFlags = 0x4,           // leave out face flags and smoothing groups
};

// A regular node to write: its parent when that is written to the same file, and the member of its
// instance group written before it (whose body it shares), both borrowed.
struct TExportNode {
    P3DNode node = nullptr;
    P3DNode prnt = nullptr;
    P3DNode inst = nullptr;
};

class TLMCExporter;

// The physics module's writer of a node's physics sub-chunks (rigid bodies, particle effects), used
// by every exporter whose own WritePhysicsChunk is unset; set while the module runs.
extern void (*WritePhysicsChunkProc)(TLMCExporter& Writer, T3DNode& Node);
// Writers of the physics sub-chunks of the controllers a module above the physics one makes (a
// character's body parts), asked in the order they were registered before WritePhysicsChunkProc:
// the first that returns true wrote the node's chunk; a node none of them takes goes to
// WritePhysicsChunkProc. Registering a writer twice keeps one entry. Main thread, like the writer.
using TPhysicsChunkWriter = bool (*)(TLMCExporter& Writer, T3DNode& Node);
void RegisterPhysicsChunkWriter(TPhysicsChunkWriter Writer);
void UnregisterPhysicsChunkWriter(TPhysicsChunkWriter Writer);
bool PhysicsChunkWriterRegistered(TPhysicsChunkWriter Writer);
// Writes the scene database into the database chunk of writers whose SaveDatabase is unset; set by
// the game while it runs (null: content files carry no database).
extern void (*SaveDatabaseProc)(TLMCExporter& Writer);

class TLMCExporter : public TDataStream {
public:
    TLMCExporter() = default;

    // -- Chunks (at most LMC_MaxChunkDepth open; every start ends or is cancelled; breaking either
    //    is a programmer error: LM_ASSERT stops the program) --
    void StartChunk(uint32_t Id);     // id, then a size of 0 to be patched
    void EndChunk();                  // the size := bytes written after the size field
    void CancelChunk();               // the chunk disappears: the stream is cut back to its id
    int32_t CurChunk = 0;             // open chunks
    // Overwrites a u32 written earlier at At (the position stays).
    void PatchDWord(uint32_t At, uint32_t V);

    // -- Files --
    // A whole content file at the position (callers empty the stream first). False, reported, when
    // a hook fails: the stream is cut back to where it stood and every node's NF_Exported mark is
    // cleared.
    bool WriteSector(TSector& Sector);
    void FreeMemory();                // empties the node lists and the material table

    // -- Records --
    void Write3DNode(const TExportNode& E);   // a node chunk's header
    void WriteMesh(const TMesh& Mesh);
    void WriteTetraRBD(const TRigidBodyRecord& R);   // a rigid body's payload (links up to a $10 link)
    void WriteCharacterParams(const TCharacterParams& P);   // after a character's own record
    void WriteSaveGameExtra(const TSaveGameExtra& E);
    void WriteChildTransforms(T3DNode& Node);  // chunk $3DE0EC00, cancelled when it holds no record
    void WriteWordsFromInts(std::span<const int32_t> Values);   // each as a u16

    // -- Options and hooks --
    uint32_t options = 0;             // LMCX_...
    bool SaveCharState = false;       // the character hook also writes behaviour state
    std::function<void(TLMCExporter&)> WriteExtraChunks;
    // True when a project material library holds the name (the file then leaves it out).
    std::function<bool(const CStr& Name)> MaterialInProjectLibs;
    // The scene library's data of a material; false when it has no entry of that name.
    std::function<bool(const CStr& Name, std::vector<uint8_t>& Data)> GetMaterialData;
    // Sub-chunks of a node's physics object that this unit cannot write itself (rigid bodies,
    // particle effects); unset, the registered writers and then WritePhysicsChunkProc write them. Cloth needs only PCFlags and is
    // written here.
    std::function<void(TLMCExporter&, T3DNode& Node)> WritePhysicsChunk;
    // One character chunk ($CAC0CA00) for a character node. Unset, characters are not written.
    std::function<void(TLMCExporter&, T3DNode& Node)> WriteCharacter;
    // The scene database's image and strings ($DBDB, $DBCD) when it has entries; unset,
    // SaveDatabaseProc. With either set the database chunk is written even without placed objects,
    // so a level's database outlives its last placed object.
    std::function<void(TLMCExporter&)> SaveDatabase;
    std::function<uint32_t(uint32_t FunctionID)> PromoteToSceneInstance;
    std::vector<CStr> WallSetNames, FloorSetNames;   // the grid level's tile sets

    // -- What the current file holds --
    TScene* scene = nullptr;
    std::vector<CStr> ExpMat;
    std::vector<TExportNode> ExpNode;
    std::vector<P3DNode> LibNode, ExpChar, DBNode;

private:
    void CollectNode(P3DNode N);
    void AssignHandles();
    void AddMaterial(const CStr& Name);
    void WriteGridLevel(const TSector& S);
    void WriteMaterials();
    void WriteNode(const TExportNode& E);
    void WriteBody(const TExportNode& E, uint32_t Id);
    void WriteKeyFrames(T3DNode& N);
    void WriteLibNodes();
    void WriteDBNodes();
    void WriteCharacters();
    std::pair<uint32_t, uint32_t> WriteChildRecords(T3DNode& Node);
    uint32_t HandleOf(const T3DNode* N) const;   // handle when written to this file, else 0

    std::array<uint32_t, LMC_MaxChunkDepth> ChunkPos{};   // positions of the open size fields
    std::vector<P3DNode> Marked;      // every node carrying NF_Exported now
};

// The chunk id a node is written with.
uint32_t NodeChunkId(const T3DNode& Node);
// Texture renaming over a material's data (records from byte 184 on; each u32 flags, u32 size).
// Walks only whole records inside Data; a record whose size is below 8 or passes the end stops it.
void RenameTextureRecords(std::span<uint8_t> Data, uint32_t Options);
