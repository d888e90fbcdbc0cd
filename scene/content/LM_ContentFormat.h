// The content format (.lmc, package entries of type "lmc", "Lumarch Content"): the chunked binary
// form in which scenes, level pieces, library objects, database placements, characters and the
// scene states of save games are stored. This unit owns what the reader (LM_Import_LMC2) and the
// writer (LME_Export_LMC2) share:
//   - the header words, the chunk ids and the version rules;
//   - the plain records of chunks whose meaning belongs to other subsystems (rigid bodies,
//     character parameters, child transforms, the save-game extra), so that those subsystems can
//     register readers and writers for them without knowing the container;
//   - the error a reader throws when a file breaks the format.
//
// Every number is little-endian and unaligned; records are read and written field by field, never
// copied as structs. A chunk is u32 id, u32 payload size, payload; nesting is at most 16 deep.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

// -- Header ----------------------------------------------------------------------------------------
enum : uint16_t {
    LMC_Magic = 0xAFCF,
    LMC_Version1 = 0x3D21,            // no GeomFlag in mesh bodies, no placement state
    LMC_Version2 = 0x3D22,            // GeomFlag; placement state after the RNG seed
    LMC_Version3 = 0x3D23,            // GeomFlag; placement state after the object id (written)
};
inline constexpr uint32_t LMC_HeaderSize = 4;
inline constexpr uint32_t LMC_ChunkHeaderSize = 8;
inline constexpr int32_t LMC_MaxChunkDepth = 16;   // open chunks, the top level included

// -- Top-level chunks ------------------------------------------------------------------------------
enum : uint32_t {
    CID_TerrainData = 0x3D0B,
    CID_GridLevel = 0x3DED,
    CID_Materials = 0xBA00,
    CID_Material = 0xBA01,
    CID_GameObjectsOld = 0xCA00,
    CID_Database = 0xDBC0,
    CID_DatabaseImage = 0xDBDB,
    CID_DatabaseStrings = 0xDBCD,
    CID_Placements = 0xDBCE,
    CID_Placement = 0xDB01,
    CID_Nodes = 0x3D000000,
    CID_LibInstances = 0x3DE10000,
    CID_LibInstance = 0x3DE10100,
    CID_ChildTransforms = 0x3DE0EC00,
    CID_Characters = 0xCAC00000,
    CID_Character = 0xCAC0CA00,
    CID_CharTransforms = 0xCAC0E100,  // FullMat
    CID_CharAnim = 0xCAC0EA00,        // TCPAnim
    CID_CharRelation = 0xCACE0F76,    // TCPRelation
    CID_CharStation = 0xCACE0F77,     // TCPGlmState
    CID_CharWoundHeal = 0xCACEEF01,
    CID_SaveGameExtra = 0xECADCA01,   // save games' own chunk: TA3f, u32, u32
};

// -- Node chunks (inside CID_Nodes) ----------------------------------------------------------------
enum : uint32_t {
    CID_PlainNode = 0x3D01,
    CID_Mesh = 0x3D03,
    CID_Light = 0x3D06,
    CID_Camera = 0x3D08,
    CID_Sector = 0x3D0A,
    CID_VoxelLight = 0x3D0C,
    CID_Topology = 0x3DC0,
    CID_Faces = 0x3DC1,
    CID_FaceFlags = 0x3DC2,
    CID_SmoothGroups = 0x3DC3,
    CID_Morph = 0xEDC0C589,
    CID_Voxels = 0x3D0CEC04,
    CID_RigidBody = 0x3DD0B001,
    CID_Cloth = 0x3DD0C001,
    CID_ParticleEffect = 0x3DD0E004,
    CID_FireEffect = 0x3DD0E002,
    CID_KeyFrames = 0x3AC1,
    CID_CharBodyPart = 0x3DD0B100,
    CID_CharBodyRoot = 0x3DD0B110,
    // Sub-records of a rigid body.
    CID_RBSpheres = 0xCD00,
    CID_RBLinks = 0xDDB0,
};
inline constexpr uint32_t LMC_KFControllerTag = 0x3AE2;   // TKFCCatRom3f on the translation row

// -- NodeFlag bits of the format -------------------------------------------------------------------
enum : uint32_t {
    NF_LightsOffByDay = 0x200000,     // top level: its lights are off while DayLight > 0.1
    NF_LightsOff = 0x100000,          // top level: its lights are always off
    NF_LightSwitchMask = 0x300000,    // both bits together: nothing is switched
    NF_Exported = 0x1000000,          // written to the current file (the writer's mark)
    NF_Character = 0x10000000,
    NF_WriterClears = 0x20000 | 0x40000 | NF_Exported | 0x2000000,
};
enum : uint32_t {
    OF_WriterClears = 0xF,            // ObjFlag bits 0-3 are run-time state
    OF_LightNotSpot = 0x100,          // what a light read as "not a spot" gets
    // On a mesh: a part (a bone) of a skin. A top-level one that is its own master gets its skin
    // built once the file's relations are solved (the skinning unit's BuildContentSkin).
    OF_SkinPart = 0x2000000,
    PC_KindMask = 0xFF000000,         // PCFlags: physics object kind
    PC_RigidBody = 0x10000000,
    PC_Cloth = 0x60000000,
    PC_ParticleSystem = 0xA0000000,
};

// Default name of a sub-object without a material.
inline constexpr const char* LMC_DefaultMaterial = "_Default";
// The voxel count a file may give a mesh, and the limits of a grid level (cell positions are bytes).
// A level needs a ring of border cells around at least one interior cell, and names its tile sets
// by 4-bit indices of which 15 means none.
inline constexpr int32_t LMC_MinGridExtent = 3;
inline constexpr int32_t LMC_MaxGridExtent = 256;
inline constexpr uint32_t LMC_MaxGridSets = 15;

// The morph block a mesh keeps in MorphData: the whole morph chunk, header included, as read.
using TMorphBlock = std::vector<uint8_t>;

// ====================================================================================================
// Records of other subsystems' chunks
// ====================================================================================================

// A rigid body ($3DD0B001): the fields a TTetraRBD stores in a file.
struct TRBLinkRecord {
    uint32_t Flags = 0;               // 4: Axs follows; 2: RCs are weights of the linked body; $10: end
    TA3f LCs{}, RCs{};
    float Dst = 0, Str = 0, Fric = 0;
    TA3f Axs{};                       // only with Flags 4
};
struct TRigidBodyRecord {
    uint32_t PCFlags = 0;
    float IMass = 0;                  // also the body's Volume on reading
    TA4x3f IDPoint{};
    TA4f PrtMass{};
    float Friction = 0;
    std::array<char, 4> ColSndSt{};   // collision sound tag (in the reserved bytes; not read back)
    std::vector<std::array<uint8_t, 16>> ColSp;   // collision spheres, opaque here
    std::vector<TRBLinkRecord> Links;
};

// The record after a character's own record ($CAC0CA00), and its optional sub-chunks. The copies
// replace the addresses into the block the loader once kept.
struct TCharacterParams {
    TA3f Pos{};                       // y is the ground height
    float Dir = 0;
    uint32_t Status = 0;
    float CurStam = 0, MaxStam = 0;
    std::vector<TA4x3f> FullMat;      // per body part, then the two hands; empty = none stored
    bool HasAnim = false;
    uint32_t CSeq = 0, Behave = 0;
    float AniProg = 0;
    bool HasRelation = false;
    float Trust = 0, Concern = 0;
    bool HasStation = false;
    TA3f StationPos{};
    float StationDir = 0;
    uint32_t Activation = 0;
    float WndHeal = 0;
};

// One 76-byte child-transform record.
struct TChildTransform {
    CStr Name{};
    TA4x3f WrlMat{};
    uint32_t Children = 0;            // records for its own children
    uint32_t Subtree = 0;             // records in its whole subtree
};
inline constexpr uint32_t LMC_ChildTransformSize = 76;

// Save games' extra chunk ($ECADCA01).
struct TSaveGameExtra {
    TA3f Pos{};                       // y >= 1 000 000: no position
    uint32_t A = 0, B = 0;
};

// ====================================================================================================
// The error of a refused file
// ====================================================================================================
// Thrown by the reader's checked reads; caught where a read ends and reported with the file's name.
class TContentError : public std::runtime_error {
public:
    TContentError(const std::string& What, uint32_t ChunkId, uint32_t Offset)
        : std::runtime_error(What), ChunkId(ChunkId), Offset(Offset) {}
    uint32_t ChunkId;                 // innermost open chunk; 0 at the top level
    uint32_t Offset;                  // stream offset where the fault was found
};

// "$3DC1" style hexadecimal of a chunk id, as the tools and messages print them.
std::string ChunkIdText(uint32_t Id);
