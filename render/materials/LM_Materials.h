// Materials: stored material records and their reader and writer, the material compiled from a
// record (colours, maps, blend mode, parameter words), the material plug-ins and the shader factory
// through which a renderer turns materials into shaders, and the scene's material manager.
//
// A stored record is a 184-byte header followed by map chunks {type, size, payload}. Records come
// from outside (content files, material libraries), so the reader checks every size against what
// is left, refuses a record that cannot be walked, and never takes a pointer from stored bytes: a
// map that refers to a texture directly is only accepted in a record built at run time, where the
// reference is a handle in the material texture table.
//
// Threads:
//   - Records, compilation: any thread (textures are loaded through the deferred loaders).
//   - The plug-in list and the texture table's handles: plug-ins are registered at start-up and
//     only read afterwards; the texture table has its own lock.
//   - TMaterialManager3: lookup, adding and releasing from any thread (loader threads included);
//     taking the queues and freeing removed materials on one thread (the main thread); see the class.
#pragma once

#include <atomic>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_DataSource.h"
#include "core/data/LM_FileFormats.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/names/LM_Names.h"
#include "render/binder/LM_ShaderPrograms2.h"

class TMaterialManager3;
class T3DNode;
class TScene;
class TSector;
struct TManagedMaterial;
struct TSceneMaterials;
struct TSoundSet;   // the audio unit's sound set; materials only hold one

// ==================================================================================================
// Parameter words
// ==================================================================================================

// MatParams (as stored; compilation adds the map bits of the maps it found): the term and map bits
// of the material-parameter word (LM_ShaderPrograms2: MP_Ambient ... MP_DirtMap, MP_WrapDiffuse,
// MP_Fresnel, MP_FlatAmbient) and these, which only the material reads:
inline constexpr uint32_t MP_TermMask = 0xF;
inline constexpr uint32_t MP_PassThrough = 0x10;            // handed to the shader as it is
inline constexpr uint32_t MP_SpecInDiffuse = 0x40;          // the specular map is the diffuse map (alpha = level)
inline constexpr uint32_t MP_DiffuseEmission = 0x80;        // the diffuse map also modulates emission
inline constexpr uint32_t MP_ShadowQ1 = 0x10000;            // with MP_DiffuseMap: shadow quality

// MatParamsEx.
inline constexpr uint32_t MPX_NoShadow = 0x4;
inline constexpr uint32_t MPX_FacingOpaque = 0x100;         // translucency fall-off: facing surfaces opaque
inline constexpr uint32_t MPX_TwoLobe = 0x400;
inline constexpr uint32_t MPX_ScreenReflection = 0x800;
inline constexpr uint32_t MPX_DirtModeMask = 0x7000;        // 0x4000 = blood spatter
// Dirt modes; shifted right by 8 the first three are the shade word's SHP_DirtFade ... SHP_DirtOverlay.
inline constexpr uint32_t MPX_DirtFade = 0x1000, MPX_DirtMultiply = 0x2000, MPX_DirtOverlay = 0x3000,
                          MPX_DirtBlood = 0x4000;

// BlendMode bits beyond the blend word of LM_Shaders.
inline constexpr uint32_t BM_AlphaTest = 0x4000;            // = BM_AlphaTestedShadow
inline constexpr uint32_t BM_CutOutMap = 0x8000;            // alpha-tested cut-out with a map (set on load)
inline constexpr uint32_t BM_AdditiveList = 0x10000;
inline constexpr uint32_t BM_DestMask = 0xF;                // the source factor is the same four bits
inline constexpr int32_t BM_SrcShift = 8;                   // from bit 8
inline constexpr uint32_t BM_DestOne = 1;
inline constexpr uint32_t BM_DestOneMinusSrcAlpha = 3;

// The shader words the program generators read (MatrlParams, ShadeParams) are LM_ShaderPrograms2's
// MP_ and SHP_ words.

// A shader's vertex arrays (ShdrVBFrmt, the client-array word): positions; texture coordinates
// (set 0, drawn on unit 0); those with normals and tangents.
inline constexpr uint16_t VB_Positions = 0x1, VB_TexCoords = 0x110, VB_NormalsTangents = 0x11A;

// Shadow sample quality from a compiled MatParams: neither bit 2, MP_ShadowQ1 1, MP_DiffuseMap 0,
// both 3.
int32_t MatShadowQuality(uint32_t MatParams);

// ==================================================================================================
// Stored records
// ==================================================================================================

inline constexpr uint32_t MatRecordSize = 184;     // the header; a record without maps
inline constexpr uint32_t MapChunkHeadSize = 8;    // u32 type, u32 size (header included)
inline constexpr uint32_t MapPayloadSize = 48;     // flags, amount, colour, 24-byte source
inline constexpr uint32_t StoredSourceSize = 24;

// Map chunk types (the same values as the MP_ map bits).
inline constexpr uint32_t MCT_Diffuse = 0x20000;
inline constexpr uint32_t MCT_Specular = 0x40000;
inline constexpr uint32_t MCT_Emission = 0x80000;
inline constexpr uint32_t MCT_Reflection = 0x100000;
inline constexpr uint32_t MCT_Normal = 0x200000;
inline constexpr uint32_t MCT_Opacity = 0x400000;
inline constexpr uint32_t MCT_Displacement = 0x800000;
inline constexpr uint32_t MCT_Transmission = 0x4000000;
inline constexpr uint32_t MCT_Dirt = 0x8000000;
bool KnownMapType(uint32_t Type);
const char* MapTypeName(uint32_t Type);   // "diffuse", ...; "unknown"

// Map flag: the source's last dword is a handle in the material texture table. Only records built
// at run time may carry it.
inline constexpr uint32_t MTF_DirectTexture = 0x40000;
// Map flag of a normal map: object-space normals, drawn without tangents.
inline constexpr uint32_t MTF_ObjectSpaceNormals = 0x10;

// The header as stored (unread bytes are written as zero).
struct TMatRecordHead {
    TA4f Emission{}, Diffuse{}, Specular{};
    float Ambient = 0, Opacity = 0, Glossiness = 0;   // Glossiness as stored: exponent / 128
    float SpecLevel = 0;
    uint32_t BlendMode = 0, MatParams = 0, MatParamsEx = 0, TexParams = 0;
    float RefFallOff = 0, RefFallExp = 0, TrnFallOff = 0, TrnFallExp = 0;
    TA4f Transmit{};
    TA2f TexOffset{}, TexScale{};
    float TexRotation = 0;                             // radians
    uint32_t Requires = 0, PluginBits = 0;
    float PPDenst = 0;                                 // particle density; 0 means 1.0
    std::array<char, 4> SoundPrefix{};                 // zero-terminated when shorter than 4
};

// One map chunk. Texture chunks (every known type) have the 48-byte payload; the stored source is
// {u32 SrcType, u32 SrcHndl, 16-byte name}: only the name kind can be stored, so Source is always a
// name source, or (MTF_DirectTexture) TexHandle names the texture.
struct TMapChunk {
    uint32_t Type = 0;
    uint32_t Offset = 0;   // of the chunk in the record
    uint32_t Size = 0;     // header included
    uint32_t Flags = 0;
    float Amount = 0;
    TA4f Colour{};
    TDataSource Source{};
    uint32_t TexHandle = 0;   // MTF_DirectTexture only
    bool Usable = false;      // a known type with a source the engine can load
};

struct TMaterialRecord {
    TMatRecordHead Head;
    std::vector<TMapChunk> Maps;
};

enum class TRecordOrigin {
    Stored,    // from a library or a file: direct texture references are refused
    RunTime,   // built by the engine in this process
};

// Reads a record. False (the record refused) for fewer than 184 bytes, a chunk whose size is below
// its header or runs past the record, a texture chunk too short for its payload, or (Stored) a map
// with MTF_DirectTexture; Problem says what and at which offset. Chunks of an unknown type, and
// maps whose source is not a 16-byte name at a known location, are kept with Usable false and a
// line each in Notes; the caller reports and skips them.
bool ReadMaterialRecord(std::span<const uint8_t> Bytes, TRecordOrigin Origin, TMaterialRecord& Record,
                        std::string* Problem = nullptr, std::vector<std::string>* Notes = nullptr);
// The stored bytes of Record (chunk sizes and offsets are recomputed; every map gets the 48-byte
// payload). A source that is not a name source is written as an empty name.
std::vector<uint8_t> BuildMaterialRecord(const TMaterialRecord& Record);
// A map chunk for BuildMaterialRecord: a texture named Name in the project's texture libraries.
TMapChunk MakeMapChunk(uint32_t Type, const char* Name, float Amount = 1.0f, uint32_t Flags = 0);

// The normal-map chunks of a record into M.NrmMap (the shader plug-in's CompileMaterial calls
// it): flags, amount and colour from the chunk, the texture loaded deferred with M.TexParams.
void LoadNormalMap(TManagedMaterial& M, std::span<const uint8_t> Record, TRecordOrigin Origin);

// The built-in default material's record (184 bytes) and its name.
std::vector<uint8_t> DefaultMaterialRecord();
inline constexpr const char* DefaultMaterialName = "_Default";

// ==================================================================================================
// The material texture table
// ==================================================================================================
// Run-time records name textures by handle (never by address): the handle holds one reference
// until it is unregistered. Handles carry a generation, so a stale one finds nothing. Any thread.

uint32_t RegisterMatTexture(const TTextureRef& Texture);   // 0 for an empty handle
void UnregisterMatTexture(uint32_t Handle);                  // drops the table's reference
TTextureRef AcquireMatTexture(uint32_t Handle);              // a handle of the caller's; empty when stale
int32_t MatTextureCount();                         // live handles

// ==================================================================================================
// Materials
// ==================================================================================================

struct TMatTexture {
    TTextureRef Tex;
    uint32_t Flags = 0;
    float Amnt = 0;
    TA4f TexCol{};
};

// Per-material data of a plug-in (PlugFlag 0x50).
struct TRTMatPlugIn {
    uint32_t PlugInID = 0;          // the plug-in it belongs to
    std::shared_ptr<void> Data;     // freed with the material
};

class TShaderFactory;

// A registered material plug-in, applied to materials whose PluginBits share a bit with PlugInID.
// PlugFlag bits 0-3: priority (higher first); all of 0x50 (PPF_KeepsData): the plug-in keeps data per
// material in TManagedMaterial::PlugIn and is handed it; all of 0xF0 (PPF_NeedsData): it is called
// only when the material has such data.
struct TMaterialPlugIn {
    uint32_t PlugInID = 0;
    uint32_t PlugFlag = 0;
    std::function<void(TManagedMaterial& M, std::span<const uint8_t> Record, void* Data)> CompileMaterial;
    std::function<void(TManagedMaterial& M, TShaderFactory& F, void* Data, uint32_t& CvrdTerms)> CompileShaders;
};
inline constexpr uint32_t PPF_PriorityMask = 0xF;
inline constexpr uint32_t PPF_KeepsData = 0x50;
inline constexpr uint32_t PPF_NeedsData = 0xF0;

// Inserts PlugIn after the last entry of the same or a higher priority. Start-up only.
void RegisterMaterialPlugIn(const TMaterialPlugIn& PlugIn);
const std::vector<TMaterialPlugIn>& MaterialPlugIns();
void ClearMaterialPlugIns();   // module end and tests

// A renderer's way of making shaders for one material.
class TShaderFactory {
public:
    virtual ~TShaderFactory() = default;
    // A new shader for Terms with BlendMode, or false.
    virtual bool NewShader(uint32_t Terms, uint32_t BlendMode, TShader*& Shader) { return false; }
    virtual uint32_t ReviseMatParams(uint32_t Params) { return Params; }

    TManagedMaterial* Material = nullptr;   // borrowed
    uint16_t MatHandle = 0;
};

// Where the collision sound sets come from: set by the audio module at start; unset, materials
// keep the name only.
extern TSoundSet* (*GetColSoundProc)(const std::string& Name);
extern void (*ReleaseColSoundProc)(TSoundSet*& Set);

// The renderer's material. Fields the scene reads are in the TMaterial base.
struct TManagedMaterial : TMaterial {
    TManagedMaterial();    // PluginBits 1, TexMat identity, TexParams 240 | 0x70000, PPDenst 1
    ~TManagedMaterial() override;   // the sound set, then the maps (plug-in data frees itself)
    TManagedMaterial(const TManagedMaterial&) = delete;
    TManagedMaterial& operator=(const TManagedMaterial&) = delete;

    // Fills the material from a record (see the unit's .cpp for the order). A record that is
    // refused, or an error on the way, is reported ("Material error") and leaves the material as far
    // as it got; false then.
    bool Compile(std::span<const uint8_t> Record, TRecordOrigin Origin = TRecordOrigin::Stored);
    // The material's shaders through the factory: the plug-ins first, then a fallback shader.
    void CompileShadersn(TShaderFactory& F);
    void ReleaseTextures();   // every map's texture
    // The plug-in data of PlugInID, or nullptr.
    void* PlugInData(uint32_t PlugInID) const;

    uint32_t MatType = 0;     // 0xAE01: the darkening material
    TA4f Emission{}, Diffuse{}, Specular{}, Reflect{};
    float Ambient = 0;
    TA4f Transmit{};
    float Glossiness = 0, SpecLevel = 0;
    TMatTexture EmiMap, DifMap, SpcMap, RefMap, NrmMap, DspMap, TrnMap, DrtMap;
    PTexture OpMap = nullptr;   // borrowed: the opacity source, one of the maps' textures
    uint32_t TexParams = TP_FilterBits | TP_RepeatS | TP_RepeatT | TP_RepeatR;
    float DrtLvl = 0, ReflBlur = 0, RefFallOff = 0, RefFallExp = 0, TrnFallOff = 0, TrnFallExp = 0;
    uint32_t BaseTerm = 0, CvrdTerms = 0, ShaderBuildParams2 = 0;
    std::vector<TRTMatPlugIn> PlugIn;
    uint32_t PluginBits = 1;
    TMaterialManager3* Manager = nullptr;   // borrowed: the manager owns the material
    TA4f BloodCol{};
    int32_t MatLib = 0;       // library index: 0 = the scene's own
    int32_t LibIdx = -1;      // entry index in it
    // When set, replaces the map-chunk walk of Compile.
    std::function<void(TManagedMaterial& M, std::span<const uint8_t> Record)> CompileTextures;
    float PPDenst = 1;        // particle density (the simulation's mass from volume)
    std::string ColSoundName;
    TSoundSet* ColSound = nullptr;   // from GetColSoundProc; released with the material
    // Where the record being compiled came from; plug-ins that read its chunks read them as such.
    TRecordOrigin Origin = TRecordOrigin::Stored;

private:
    void ReadMaps(const TMaterialRecord& Rec, std::span<const uint8_t> Bytes);
    void ReloadTexmap(TMatTexture& Map, const TMapChunk& Chunk);
    TTextureRef ResolveTexture(const TMapChunk& Chunk) const;
    TTextureRef LoadDspMapTexture(const TMapChunk& Chunk) const;
};

// ==================================================================================================
// The material manager
// ==================================================================================================
// The material store of one scene. Materials are found by their 16-byte name (lower-cased), loaded
// on first use from the scene's own library or the project's material libraries (searched from
// the last to the own one), compiled, and shared by reference count.
//
// Threads: content may be loaded on a loader thread while the main thread draws and takes the
// queues. The slot table never moves: it is a fixed array of blocks that are allocated once and
// published atomically, so MaterialAt reads a slot without a lock while another thread adds. Slot
// changes, FirstEmpty, the default's handle, OwnLib and the reference counts the manager changes
// are guarded by SlotsMtx; NewMat and RemMat (and the attached scene's lists) by MaterialLock.
class TMaterialManager3 {
public:
    TMaterialManager3();
    ~TMaterialManager3();   // frees every material, held or waiting
    TMaterialManager3(const TMaterialManager3&) = delete;
    TMaterialManager3& operator=(const TMaterialManager3&) = delete;

    // -- Lookup --
    // True when any used library has an entry of that name.
    bool MaterialExists(const CStr& Name) const;
    // The entry's bytes from the first library (last to own) that has the name.
    bool GetMaterialData(const CStr& Name, std::vector<uint8_t>& Bytes) const;
    // The material of that name with one more reference: a loaded one (highest handle first), else
    // loaded from a library (an entry whose data cannot be read is reported, "Material has no
    // data: "), else the default material.
    TManagedMaterial* GetMaterial(const CStr& Name);
    TManagedMaterial* GetDefaultMaterial();
    // A new material compiled from Record, in the first free slot, queued as new; no reference taken.
    TManagedMaterial* AddMaterial(std::span<const uint8_t> Record, const CStr& Name,
                                  TRecordOrigin Origin = TRecordOrigin::Stored);
    // The slot's material, or nullptr; any thread, no lock. A material released meanwhile stays
    // valid until the thread that takes the queues frees it: on that thread, or with a reference.
    TManagedMaterial* MaterialAt(int32_t Handle) const;
    int32_t Materials() const { return Count.load(std::memory_order_acquire); }   // highest handle + 1

    // -- Release --
    // One reference less. Below zero: reported, nothing else. At zero: out of NewMat, into RemMat,
    // its own-library entry deleted (the default is made again next time); the slot is free at once,
    // the object is freed by FreeRemovedMaterials (or the attached scene's Free).
    void ReleaseMaterial(TManagedMaterial* Material);
    void FreeRemovedMaterials();

    // -- The scene's queues --
    // From now on new and removed materials are also put on the scene's lists, and the scene frees
    // removed materials through Scene.Free (then FreeRemovedMaterials must not be called). The
    // scene outlives the manager: the manager's end clears the scene's lists and its Free.
    void AttachScene(TSceneMaterials& Scene);
    // Takes what was queued since the last call (under MaterialLock): the new handles, and the
    // removed materials, which the caller frees once its renderers have let go (without a scene).
    void TakeQueues(std::vector<int32_t>& New, std::vector<std::unique_ptr<TManagedMaterial>>& Removed);
    void FreeMaterial(TMaterial* Material);   // one from RemMat; any other is left alone

    // Puts a record into the own library under Name (replacing one there); under SlotsMtx.
    bool SetOwnRecord(const CStr& Name, std::span<const uint8_t> Record);

    TMemBlockLibrary OwnLib;                // reach it only through this class once threads run
    std::vector<int32_t> NewMat;            // MaterialLock
    std::vector<TManagedMaterial*> RemMat;  // MaterialLock; owned: freed by FreeMaterial
    int32_t DefaultMatIdx = -1;             // SlotsMtx
    void* Owner = nullptr;                  // the scene

    static constexpr int32_t SlotBlockSize = 256;
    static constexpr int32_t SlotBlocks = 256;   // at most 65,536 materials per scene

private:
    std::vector<TDataLibrary*> UsedLibs() const;
    // SlotsMtx held.
    TManagedMaterial* FindLoaded(const CStr& Lower) const;
    int32_t TakeSlot();   // -1 when the table is full
    void SetSlot(int32_t Handle, TManagedMaterial* M);
    TManagedMaterial* Publish(std::unique_ptr<TManagedMaterial> M);

    mutable std::mutex SlotsMtx;
    std::array<std::atomic<std::atomic<TManagedMaterial*>*>, SlotBlocks> Slots{};
    std::atomic<int32_t> Count{0};
    int32_t FirstEmpty = 0;
    TSceneMaterials* Scene = nullptr;
};

// Routes the scene's material releases to the material's manager; the end empties ContentFormats.
void InitialiseMaterials();
void FinaliseMaterials();
