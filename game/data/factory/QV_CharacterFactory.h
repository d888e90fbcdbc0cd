// The character factory: a character record (TQVCharacter) becomes a character in a scene. The
// race's base body is instanced into a node tree, made a body (TMotileDynamics on the root, a
// TMotilePart on every limb) scaled for race and height, and given one skin that carries the naked
// parts that stay visible and every worn garment fitted to the 18 body parts. A built character is
// regenerated in place after its looks, its equipment or only its colours changed, keeping its body
// where it stands.
//
// Owns: a private model scene (no renderer) holding the masters it reads (the races' base bodies,
// garment and hair models), which live until the factory goes; the garment model cache (one record
// per model name, its nodes masters in the model scene); the scratch state of the build in progress.
// Borrows: the packages it reads (the resource package, "Characters", "CharExt"), the record it
// builds (CharDesc, set before every build), the simulation thread a regeneration hands the body to.
//
// The program's factory is made by InitCharacterFactory on first use and freed in the context
// shutdown (or by FreeCharacterFactory), with the two packages it opened.
//
// Threads: the main thread. A full regeneration takes the body out of its simulation through the
// simulation thread's request queue and waits for it there, with a time limit (see RegenCharacter).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/gl/LM_TextureRef.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/factory/QV_BodyParts.h"
#include "game/data/factory/QV_ProcItemMaterials.h"
#include "game/data/items/QV_ItemRecords.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"

class TDataLibrary;
class TMesh;
class TScene;
class TSector;
class TSimThread;
class TMotileDynamics;
class TMotilePart;
class TSkinController2;
class TMorphController;
class TMaterialManager3;
struct TMaterial;

// -- Races --------------------------------------------------------------------------------------------
constexpr int32_t Races = 18;
enum : uint32_t {
    RF_TwoSkinSets = 0x01,   // skin textures in two sets, one per sex
    RF_OneSkinSet = 0x02,
    RF_Hair = 0x04,          // grows hair: a hair model on the head
    RF_Beard = 0x08,
    RF_AgeTint = 0x10,       // age and decomposition darken and tint the skin
};
struct TRaceDesc {
    const char* Prefix;      // of the race's resources ("" for an empty slot)
    uint32_t Flags;
};
extern const std::array<TRaceDesc, Races> RaceTable;

// A race as loaded (once, on first use).
struct TRaceModel {
    TRaceModel();
    ~TRaceModel();
    TRaceModel(TRaceModel&&) noexcept;
    TRaceModel& operator=(TRaceModel&&) noexcept;
    uint32_t Flags = 0;
    TMesh* BaseMesh = nullptr;         // master in the model scene; null while not loaded
    std::unique_ptr<TMorphController> MorphCtrl;   // from Prefix + "morph.lmc"; null without one
    TMaterial* SkinMat = nullptr;      // the first part material whose name starts with "s"
    // The skin maps the skin's texture job starts from, set 0 (male) and set 1 (female): diffuse,
    // specular, and normal maps 0 (base), 1..4 (the physique morphs), 5 (age and decomposition).
    std::array<TTextureRef, 2> DifMap, SpcMap;
    std::array<std::array<TTextureRef, 6>, 2> NrmMap;
    TTextureRef Beard, BeardN;         // the beard's colour mask and normal map
};

// -- Worn items ---------------------------------------------------------------------------------------
// One worn item of the build, or one model of the cache.
struct TLoadedItem {
    TCApparel iData{};                 // the item's apparel block
    std::vector<P3DNode> Nodes;        // top nodes of its model: masters in the model scene (borrowed)
    uint32_t ItmUID = 0;
    int32_t LyrIdx = 0;                // the outermost layer it uses
    CStr MdlName{};                    // the cache key
    uint32_t PartMask = 0;             // bit p - 1: the model has a piece for part p
};

// What one worn item shows of each part (slot p - 1), given the union of every worn item's coverage
// (SltCov) and the parts its model has pieces for (PartMask): the regions it uses (Use), those of
// them that other items cover from a layer further out (Cov: its own outer layers never hide its
// inner ones) and those left visible (Vis). Parts whose SlotUse is not positive, or without a piece,
// stay 0. Shoulder: the outermost layer the item uses on the shoulder part, or 0.
struct TItemFit {
    std::array<uint64_t, BodyParts> Use{}, Cov{}, Vis{};
    int32_t Shoulder = 0;
};
TItemFit FitItemMasks(const TCApparel& A, uint32_t PartMask, const std::array<uint64_t, BodyParts>& SltCov);

// -- Where the factory reads from ------------------------------------------------------------------------
struct TFactorySources {
    TDataLibrary* Resource = nullptr;      // the races' bodies (borrowed)
    TDataLibrary* Characters = nullptr;    // garment models by name (borrowed; may be null)
    TDataLibrary* CharExt = nullptr;       // hair models, style n the n-th entry (borrowed; may be null)
    // The material a model names, one reference taken (null: none); unset, models have none.
    std::function<TMaterial*(const CStr& Name)> ModelMaterial;
    TDataLibrary* Apparel = nullptr;       // the garment layers' textures (borrowed; may be null)
};

// The body's own record made from the game's (a new record, not yet counted).
struct TMotileCharacter;
TMotileCharacter* MotileRecordOf(const TQVCharacter& C);

class TCharacterFactory {
public:
    explicit TCharacterFactory(TFactorySources Sources);
    ~TCharacterFactory();
    TCharacterFactory(const TCharacterFactory&) = delete;
    TCharacterFactory& operator=(const TCharacterFactory&) = delete;

    // -- Builds (CharDesc set first) --
    // Makes race (cFlags >> 8) & 255 current, loading it on first use. False (reported: "Unable to
    // load body model.") when its base body cannot be read; the next call tries again.
    bool SetRace(uint32_t cFlags);
    // CharDesc built for Target: the root node, free (the caller appends it to the scene), its body
    // the root's controller. Null when the race cannot be set. A failure inside the skinning is
    // reported ("Character Factory", "Error generating character: " + name) and the body returned.
    OwnedNode GenCharacter(TSector& Target);
    // Regenerates a built character whose record changed, in place: everything (the body leaves its
    // simulation and comes back, its height and skin made anew) or the equipment only (the body stays
    // in its simulation). The simulation's release is waited for at most
    // ReleaseWaitMs: a simulation that is paused or not stepping in that time leaves the character as
    // it was, reported ("Character Factory", "... the simulation did not release it"). False when
    // nothing was regenerated.
    bool RegenCharacter(T3DNode& Root);
    bool RegenCharacterE(T3DNode& Root);
    // Only the colours changed (skin tone, age, decomposition, hair colour, garment dyes): the skin
    // and the garments keep their shape and materials, and a new texture job paints into the
    // textures they already draw. False when Root is no built character.
    bool RegenCharacterTex(T3DNode& Root);

    // -- Steps of the builds (public for their tests) --
    // The root's body and a limb on every collision-mesh child, recursively; race scale.
    void MakeMotile(T3DNode& Root);
    // The skin of body BNode with CharDesc's worn items, made a child of DNode.
    void SkinCharacter(T3DNode& BNode, T3DNode& DNode);
    // Every morph target's amount from CharDesc (QV_RaceMorphs.h); with Apply the meshes of Nodes
    // take the new shape. Nothing without a morph set.
    void ConfigureMorphs(T3DNode& Nodes, bool Apply);
    // Registers one worn item for the build; ProcessItems fits them all into the skin.
    void AddItem3(uint32_t ItemID);
    void ProcessItems();
    // Hair from CharExt (style CharDesc->HairStl) on the head of Part; with Append the nodes join
    // Sector's scene, their cloth lit as LightClothHair says. Returns the hair's top node (null: none).
    P3DNode AddHair(TSector& Sector, bool Append);
    // The hair under Root (function id HairFunctionID); with Remove, taken out and deleted.
    static bool FindHair(T3DNode& Root, P3DNode& Hair, bool Remove);
    // Hair about to join its scene: its cloth lit softly from behind (its back faces take a tenth
    // of the ambient light) and kept out of the level's meshes (it only meets the bodies).
    static void LightClothHair(T3DNode& Hair);
    // Every cloth of the hair moved by Shift (the head moved by it while the body was rebuilt).
    // Main thread, the hair out of its simulation or under the simulation's node lock.
    static void ShiftClothHair(T3DNode& Hair, const TA3f& Shift);
    // The hair of a built body made anew for CharDesc (its style or colour changed): removed, and
    // grown again (joining the scene) when the race grows hair and the last build's garments leave
    // the head's hair region free. False when Body has no node.
    bool ReassignHair(TMotileDynamics& Body);

    // -- Skin, hair and garment materials --
    // A new texture job with new outputs for the character about to be built (its item materials
    // named by CharUID) for the materials of Scene.
    void InitialiseProcTexQueue(TScene* Scene);
    // A job that paints into the outputs an existing skin draws (its skin and item materials
    // become the generator's again); new outputs when it has none.
    void InitialiseProcTexQueueR(TMesh& Skin, TScene* Scene);
    // The job's base maps, skin tint, overlay, pattern offset, beard and physique normal detail
    // from CharDesc (its RNGSeed is drawn and stored when 0).
    void ConfigureBaseNormalMaps();
    // Makes GenSkinMat ("_HumanSkin", MatType SkinMatType) or compiles it again for the current
    // record; null for a race without a skin record.
    TMaterial* GenerateSkinMat();
    // Makes HairMat ("_HumanHair", MatType HairMatType) for the record's hair colour.
    TMaterial* GenerateHairMat();
    // HairColour := the hair's diffuse colour for the record.
    void GetBeardColour();
    // Every part of the tree drawn with the race's skin material takes the character's own.
    void ReplaceSkinMaterial(T3DNode& Node);
    // The material manager of Scene (MaterialsOf, else its renderer's); null for a scene without.
    TMaterialManager3* TargetMaterials(TScene* Scene) const;
    // An item model of its own (Top, read into Scene) given the generated materials of its apparel
    // description: ItemMatGen aimed at Scene's materials, named after UID, at 512 texels; its
    // placeholders take them. False when the model has none.
    bool GenerateModelMaterials(TScene& Scene, T3DNode& Top, uint32_t UID, const TProcItemMats& Params);

    // -- Inputs --
    // The record to build (borrowed): a build draws and stores its RNGSeed when it has none.
    TQVCharacter* CharDesc = nullptr;
    uint32_t CharUID = 0;                     // names the character's item materials
    // Where a scene's materials go; unset, the scene's renderer's manager.
    std::function<TMaterialManager3*(TScene& Scene)> MaterialsOf;
    TSimThread* SimThread = nullptr;          // steps the scenes of regenerated bodies; null: the program's
    uint32_t ReleaseWaitMs = 2000;
    // The target scene's material of that name, one reference taken; unset, models keep theirs.
    std::function<TMaterial*(TScene& Scene, const CStr& Name)> SceneMaterial;

    // -- State of the last build --
    TBodyPartNodes Part{};                    // the character's parts (borrowed)
    TBodyPartNodes RPart{};                   // the current race's base body parts (borrowed)
    std::array<uint64_t, BodyParts> SltCov{}, ItmCov{}, ItmUse{}, ItmVis{};
    struct TPartSound {
        int64_t Mask = 0;
        uint32_t Kind = 0;
    };
    std::array<TPartSound, BodyParts> PartSnd{};
    // The outermost layer any garment of the build wears over the shoulder; the body takes it.
    float ShoulderCov = 0;
    std::vector<TLoadedItem> Items;           // the build's worn items by layer
    // What the last skin was made of: the naked parts merged (bit p - 1) and every garment piece
    // merged, by item and piece name, in merging order (a piece's chosen children follow it).
    uint32_t NakedMask = 0;
    struct TFittedPiece {
        uint32_t ItmUID;
        CStr Piece;
    };
    std::vector<TFittedPiece> Fitted;
    std::vector<TLoadedItem> ItemCache;       // every model read so far
    TMotileDynamics* Motile = nullptr;        // the body built or regenerated (borrowed)
    TMesh* SkinMesh = nullptr;                // its skin (borrowed: a child of the root)
    int32_t CurRace = -1;
    uint32_t RaceFlags = 0;
    std::array<TRaceModel, Races> Race{};
    TMorphController* MorphCtrl = nullptr;    // the current race's morph set (borrowed from Race)
    TMorphController* BMorphCtrl = nullptr;   // the first morph set ever loaded
    P3DNode AssignExclude = nullptr;          // a node AssignParts skips (the held shield's)
    uint32_t AssignPartMask = 0;
    // The character's texture job, its outputs and its two garment materials.
    std::unique_ptr<TProcMatGenerator> ProcMapGen;
    // The generator of items shown as models of their own (a garment held or laid out): a job and
    // two materials per item, apart from the character's.
    std::unique_ptr<TProcMatGenerator> ItemMatGen;
    TMaterial* SkinMat = nullptr;             // the current race's skin material in its base body
    TMaterial* GenSkinMat = nullptr;          // the character's skin material (borrowed: its parts hold it)
    TMaterial* HairMat = nullptr;             // the last hair material made (borrowed: the hair holds it)
    TTextureRef SkinDecompTex;                // the decomposition overlay, "skindecomp.lmi"
    TA3f HairColour{};                        // the last hair colour computed
    TScene* TgtScene = nullptr;               // the scene of the build in progress
    TScene& ModelScene() { return *Models; }

private:
    bool LoadInto(TDataLibrary& From, const CStr& Entry, std::vector<P3DNode>& Nodes);
    void AssignNamedParts(T3DNode& Node);
    void ApplyMorph(T3DNode& Node);
    int32_t GetItemNodeScore(T3DNode& Node);
    P3DNode FindBestRoot(const std::vector<P3DNode>& Nodes, int32_t PartID);
    void FindItemRoots(const std::vector<P3DNode>& Nodes, int32_t PartID, std::vector<P3DNode>& Roots);
    void FitItem(const TLoadedItem& Item, TSkinController2& Ctrl);
    void TransferMaterials(T3DNode& Node, TSector& Sector, TScene& Scene);
    void ApplyHeight(TMotileDynamics& Body, float Height);
    void SetPartSounds();
    bool TakeOutOfSimulation(T3DNode& Root);
    void RemoveSkin(T3DNode& Root);
    void LoadSkinMaps(TRaceModel& M, const std::string& Prefix);
    void AddTextureLayers(const TLoadedItem& Item, const std::vector<T3DNode*>& Roots);
    void SetBloodColour();
    bool QueueSkinJob();
    // A regeneration's job: into the textures Root's skin draws; GenSkinMat := its skin material.
    void RearmSkinJob(T3DNode& Root);
    // The job filled from the record and queued.
    void RepaintSkin();
    TProcItemMats WorkRecord(const TLoadedItem& Item) const;

    // The morph set each cached garment piece (a master) is bound to.
    std::unordered_map<const TMesh*, const TMorphController*> PieceBinding;
    TFactorySources Src;
    std::unique_ptr<TScene> Models;
    TMesh* BaseChar = nullptr;
};

// The function id every node of an attached hair model carries.
constexpr uint32_t HairFunctionID = 0x1000FCA0;
// MatType of a character's generated skin and hair materials.
constexpr uint32_t SkinMatType = 0xFACE, HairMatType = 0xFCA0;
// A hair material for a packed colour (bytes: hue, lightness, greyness; bit 16 of Profession picks
// the curly texture) added to Materials; null without one.
TMaterial* MakeHairMaterial(uint32_t Packed, TMaterialManager3* Materials, bool Curly = false);

// -- The program's factory --------------------------------------------------------------------------
// Made on the first call (the project's "Characters.lpk" and "CharExt.lpk" opened, race 0 set) and
// returned; later calls return it. Main thread.
TCharacterFactory& InitCharacterFactory();
// The factory if made; null otherwise.
TCharacterFactory* CharacterFactory();
// Frees the factory and the packages it opened (the context shutdown does it); a later
// InitCharacterFactory starts afresh.
void FreeCharacterFactory();
// Sets CharDesc := Record and regenerates Body's character (everything; the equipment only).
bool RegenMotileCharacter(TMotileDynamics& Body, TQVCharacter& Record);
bool RegenMotileCharacterE(TMotileDynamics& Body, TQVCharacter& Record);
bool RegenMotileCharacterTex(TMotileDynamics& Body, TQVCharacter& Record);
