// The content reader: TLMCReader turns a content block (LM_ContentFormat.h) into scene nodes -
// plain nodes, meshes, lights, cameras, sectors, voxel lights - and hands the chunks that belong to
// other subsystems (library objects, database objects, characters, physics, terrain, materials,
// save games) to hooks set on the reader or to node sub-chunk readers registered by id. Also
// LoadLMCBlock, the loader of package entries of type "lmc".
//
// Every read is checked against the chunk it lies in: a chunk's size must fit its enclosing chunk,
// a count is checked as count x element size against the bytes left before anything is allocated,
// and handles are checked against the node table when relations are solved. A file that breaks the
// format is refused with its name, the chunk id and the offset; what was half read is freed, so
// nothing is left half built.
//
// Ownership: the reader owns the nodes it makes (ImpNode, GameObj) until SolveNodeRelations and
// AddGameObjs hand them to the caller, who appends them to a scene. A reader keeps a borrowed view
// of the block it reads; the block must live until the read and the hooks it runs are done.
//
// Threads: reading runs on the main thread. The chunk-reader registry is written while the units
// start (before any read) and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/LM_DataStream.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/nodes/LM_SceneNodes.h"

class TLMCReader;
class TMesh;
class TScene;
class TSector;
struct TMaterial;
using OwnedNode = std::unique_ptr<T3DNode>;

// ====================================================================================================
// Chunk-reader registry
// ====================================================================================================
// Reads one node sub-chunk from the reader's position, staying before ChunkEnd (the reader's checked
// reads enforce it). It may replace Node by another node: the replacement is what the node chunk
// yields.
using TChunkReadProc = void (*)(OwnedNode& Node, TLMCReader& Reader, uint32_t ChunkEnd);
struct TExtNodeChunk {
    uint32_t Id = 0;
    TChunkReadProc Reader = nullptr;
};
// Appended in registration order; the first entry of an id wins. Called while the units start.
void RegisterExtNodeChunk(uint32_t Id, TChunkReadProc Reader);
// Takes every entry of Id out again (unit finalisation, tests).
void UnregisterExtNodeChunk(uint32_t Id);
TChunkReadProc FindExtNodeChunk(uint32_t Id);   // null when nobody registered Id

// An old-layout game object ($CA00) as read, for TContentExtension::CreateGameObj.
struct TOldGameObject {
    uint32_t Kind = 0;                // 4 = the player
    TA3f Pos{};
    float Yaw = 0;                    // radians about y
    TA4x3f Transform = IdentityMat4x3;   // rotation by Yaw, translation Pos
    std::span<const uint8_t> Stored;  // kind 4: the 960 bytes of stored transforms (into the block)
    uint32_t ChunkEnd = 0;            // the rest of the chunk belongs to the procedure
};

// What a unit above the scene adds to the reader besides node sub-chunks, registered while the unit
// runs. Every field may be null. Where several registered extensions set the same field, each
// PrepareReader runs (in registration order) and the first BuildSkin and CreateGameObj serve.
struct TContentExtension {
    // Sets the hooks of each reader LoadLMCBlock makes for Scene (the game's database objects and
    // scene database).
    void (*PrepareReader)(TLMCReader& Reader, TScene& Scene) = nullptr;
    // Builds the skin of a top-level mesh read with OF_SkinPart that is its own master; Source is
    // the file's name, for the refusal of a skin whose weights name bones it lacks. With none, such
    // meshes stay plain meshes (their skin-weight streams are kept as read).
    void (*BuildSkin)(TMesh& Mesh, std::string_view Source) = nullptr;
    // Makes a game object (null: none). With none, old-layout objects are skipped.
    OwnedNode (*CreateGameObj)(TLMCReader& Reader, TSector& Sector, const TOldGameObject& Object) = nullptr;
    // Told of each grid-level chunk once its grids and border ring are in Sector (the tile-set
    // names are in Reader.WallSets and FloorSets): the level builder registers the sets and finds
    // the rooms. Every registered one runs.
    void (*GridLevelRead)(TLMCReader& Reader, TSector& Sector) = nullptr;
    // After ReadIntoScene read and linked a whole file that held a grid level: builds the level,
    // leaving in Nodes what the reader's caller appends to the scene. The first registered serves.
    void (*BuildGridLevel)(TLMCReader& Reader, TScene& Scene, std::vector<OwnedNode>& Nodes) = nullptr;
};
// Borrowed until unregistered; registering one twice adds nothing. Main thread, while units start
// and end.
void RegisterContentExtension(const TContentExtension* Extension);
void UnregisterContentExtension(const TContentExtension* Extension);
bool HasContentExtension(const TContentExtension* Extension);
// Runs every registered PrepareReader on Reader (what LoadLMCBlock does before reading), for
// readers that read a block otherwise than into a scene.
void PrepareContentReader(TLMCReader& Reader, TScene& Scene);

// A material chunk ($BA01) as read: its name and the material's data, copied.
struct TLMCMaterial {
    CStr Name{};
    std::vector<uint8_t> Data;
};

// ====================================================================================================
// TLMCReader
// ====================================================================================================
class TLMCReader : public TDataStream {
public:
    TLMCReader() = default;

    // -- Reading a block (give it with AssignMemBlock) --
    // The whole block into TgtSector: true when every chunk was read; false, reported with FileName,
    // the chunk id and the offset, on a bad or cut header or a refused chunk (nodes read before stay).
    bool ReadLMC();
    // Links the node table (instances, camera targets, parents) and hands the top-level nodes to
    // Nodes. A bad handle (beyond the table, an empty slot, a node its own parent or master, a loop
    // of parents, a master that is an instance or of another kind, a camera target naming no node)
    // fails it: reported with FileName and the first node at fault, LastError set (unless a read
    // error is there already), false. Linking then stops at that node: the nodes before it are
    // kept with every link among them; the others are freed and their slots emptied.
    bool SolveNodeRelations(std::vector<OwnedNode>& Nodes);
    void AddGameObjs(std::vector<OwnedNode>& Nodes);     // the characters and game objects made
    // ReadLMC into Scene, then SolveNodeRelations and AddGameObjs into Nodes; false when either
    // fails (Nodes then holds what was kept). The caller makes them children of the scene and
    // appends them (TScene.AppendContent).
    bool ReadIntoScene(TScene& Scene, std::vector<OwnedNode>& Nodes);
    // Only the scene database and its strings ($DBC0's $DBDB and $DBCD) through the hooks.
    bool AcquireLocalDB();

    // -- Chunks --
    // Opens the chunk at the position: reads id and size, which must fit the enclosing chunk; at
    // most LMC_MaxChunkDepth open. Returns the id.
    uint32_t StartReadChunk();
    void EndReadChunk();              // position := the chunk's end, skipping what was not read
    // End of the open chunk's payload; the block's size at the top level.
    uint32_t ChunkEnd() const { return CurChunk > 0 ? CurEnd : Size(); }
    uint32_t ChunkSiz() const { return CurSize; }
    uint32_t CurChunkId() const { return CurChunk > 0 ? ChunkId[size_t(CurChunk - 1)] : 0; }
    int32_t CurChunk = 0;             // open chunks
    uint32_t ChunkLeft() const { return Pos < ChunkEnd() ? ChunkEnd() - Pos : 0; }

    // -- Checked reads: each stays inside the open chunk or throws TContentError --
    uint32_t U32();
    int32_t I32() { return int32_t(U32()); }
    uint16_t U16();
    float F32();
    CStr Name16();
    TA3f V3();
    TA4f V4();
    TA4x3f Mat();
    void Skip(uint32_t Count);
    std::span<const uint8_t> Bytes(uint32_t Count);   // a view into the block
    // Count elements of Size bytes must fit the chunk's rest; Count itself is returned.
    uint32_t CheckCount(uint64_t Count, uint64_t Size, const char* What);
    // A high index as stored (-1 = $FFFFFFFF = none) as a count, checked like CheckCount.
    uint32_t HighIndexCount(uint32_t High, uint64_t Size, const char* What);
    [[noreturn]] void Refuse(const std::string& What) const;

    // -- Records (each reads one record at the position) --
    // Count node chunks into a fresh node table (what the nodes chunk holds after its count; the
    // animation sets read their skeletons with it, then SolveNodeRelations).
    void ReadNodeTable(uint32_t Count);
    // A node chunk, opened and closed here. While its sub-chunks are read the node's ObjHandle holds
    // its parent handle, so a registered reader can look the parent up in ImpNode when it is read.
    OwnedNode Read3DObject();
    void ReadMesh(TMesh& Mesh);
    void ReadLight(T3DNode& Node);
    void ReadVoxLight(T3DNode& Node);
    TRigidBodyRecord ReadTetraRBD(uint32_t End);
    // The fields after a character's own record, and its sub-chunks up to End.
    TCharacterParams ReadCharacterParams(uint32_t End);
    // An opened $3DE0EC00 chunk's records; Top := the records at the top level.
    std::vector<TChildTransform> ReadChildTransforms(uint32_t& Top);
    // Applies records (Children at its level, each followed by its subtree) below Node.
    void ApplyChildTransforms(T3DNode& Node, std::span<const TChildTransform> Records, uint32_t Count);
    TSaveGameExtra ReadSaveGameExtra();
    void ReadWordsToInts(int32_t* Dest, uint32_t Count);   // Count u16 values widened

    // -- Hooks (all unset after construction) --
    std::function<void(std::span<const uint8_t> Payload)> ReadTerrainData;
    std::function<void(uint32_t Id, TLMCReader& Reader)> ReadExtraChunks;
    // The material a sub-object of that name uses (one reference taken for the part); null = none.
    std::function<TMaterial*(const CStr& Name)> GetMaterial;
    // A scene-local material; unset, materials are kept in Materials.
    std::function<void(const CStr& Name, std::span<const uint8_t> Data)> ReadMaterial;
    // A new instance of a library object; null when the library lacks it. Unset, the target
    // scene's object-library manager is asked.
    std::function<OwnedNode(const CStr& Name)> GetLibObj;
    // A database object's node; null when the database lacks it.
    std::function<OwnedNode(uint32_t ObjectId, uint32_t State)> GetDBObj;
    // Makes the rigid body of an object's top body (a rigid-body chunk whose node's parent has no
    // physics object) when set: a door, lever or push surface, a class the physics module knows.
    // Whoever sets it for a read clears it afterwards.
    std::function<std::unique_ptr<TPhysicsController>()> GetRBDClass;
    std::function<void()> ProcessDBObjects;   // once per database chunk, before its placements
    std::function<void(std::span<const uint8_t> Image)> LoadObjectDB, LoadDBStrings;
    // Reads one character chunk from the position (its own record, then ReadCharacterParams) and
    // spawns it. Unset, character chunks are skipped whole.
    std::function<OwnedNode(TLMCReader& Reader, uint32_t ChunkEnd)> ReadCharacter;
    // Told of every chunk opened (id, offset of its header, payload size, depth from 1): the
    // inspection tool prints the chunk tree from it.
    std::function<void(uint32_t Id, uint32_t Offset, uint32_t Size, int32_t Depth)> OnChunk;

    // -- State of the last read --
    std::string FileName = "(memory)";   // named in messages
    std::string LastError;            // the refusal of the last read; empty after a clean one
    int32_t ImpNodes = 0;
    std::vector<P3DNode> ImpNode;     // slot h - 1 = handle h (borrowed; null = missing object)
    TScene* TgtScene = nullptr;
    TSector* TgtSector = nullptr;
    int32_t MissingLibObjs = 0;
    std::vector<OwnedNode> GameObj;       // characters and old-layout objects, until AddGameObjs
    std::vector<P3DNode> DBaseObj;    // placed database objects (null where missing)
    uint16_t FmtVersion = 0;
    bool IsDungeon = false;
    bool NoBuildkdT = false;
    bool NoNodeChunks = false;
    std::vector<TLMCMaterial> Materials;
    std::vector<CStr> WallSets, FloorSets;   // the grid level's tile-set names, in index order

private:
    // Handles of one slot, kept until relations are solved.
    struct TSlotLinks {
        uint32_t Parent = 0, Master = 0, Target = 0;
    };
    bool ReadHeader();                // magic and version; reported and false when either is missing
    void ReadChunks();
    void ReadNodes();
    void ReadMaterials();
    void ReadDungeonData();
    void ReadCharactersv0();
    void ReadDBaseObjs(bool OnlyDatabase);
    void ReadDBaseNodes();
    void ReadLibNodes();
    void ReadCharacters();
    void ReadNodeSubChunks(OwnedNode& Node);
    void ReadKeyFrames(T3DNode& Node);
    void ReadVoxels(TMesh& Mesh);
    void ReadTopology(TMesh& Mesh);
    void ReadFaces(TMesh& Mesh);
    void PrepareMeshFaceRefs(TMesh& Mesh);
    void ReadChildTransformChunks(T3DNode& Node);
    int32_t AppendSlots(uint32_t Count);
    void PutSlot(int32_t Slot, OwnedNode Node, uint32_t Parent);
    void Reset();
    bool Report(const char* Caption, const char* Text, const std::exception& E);

    std::vector<OwnedNode> Owned;         // per slot, until SolveNodeRelations
    std::vector<TSlotLinks> Links;    // per slot
    TSlotLinks PendingLinks;          // the handles of the node Read3DObject returned last
    std::array<uint32_t, LMC_MaxChunkDepth> ChunkPos{};   // enclosing chunks' ends
    std::array<uint32_t, LMC_MaxChunkDepth> ChunkId{};
    uint32_t CurEnd = 0;              // end of the open chunk's payload (the block's size at top)
    uint32_t CurSize = 0;
};

// Reads Block (named Name in messages) into Scene with a reader of its own, prepared by the
// registered extensions; Nodes as ReadIntoScene.
bool LoadLMCBlock(const TMemoryBlock& Block, TScene& Scene, std::vector<OwnedNode>& Nodes,
                  const std::string& Name = "(memory)");
