// Procedural item materials. Garment models ship no finished textures: a material whose name
// starts with "&" is a placeholder, and the item's apparel block describes up to four layers
// (cloth, leather or metal; a variant; a palette colour; a shine) plus wear, dirt and shading.
// The generator turns that description into a texture job for the procedural texture queue and
// gives the placeholders generated materials that draw the job's three output textures.
//
// A generator either serves one item shown on its own (GenerateItemMats: a job of its own) or, as the
// character factory's, collects the layers of every worn item into the character's job, whose
// outputs the skin shares.
//
// Owns: the job being filled until it is queued, the three output textures (shared with the
// materials that draw them), one reference on each of its two generated materials (every part
// drawn with one holds its own, so the materials outlive the generator's next item).
// Borrows: the material manager the materials go to, the "Apparel" package the layer textures come
// from. The variant records (the layers' detail textures) are program-wide: loaded on first use,
// kept until ReleaseApparelVariants (the factory's context shutdown).
//
// Threads: the main thread (materials are compiled and jobs queued there).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/data/items/QV_ItemRecords.h"
#include "render/effects/LM_ProcObjTextures.h"

class T3DNode;
class TDataLibrary;
class TMaterialManager3;
struct TMaterial;

// Generated item materials: byte 0 of the name, and byte 9 (30 + shading).
constexpr uint8_t ProcMatNameTag = 0xA9;
constexpr uint8_t ProcMatShadingBase = 30;
// The variants of each layer kind (0 cloth, 1 leather, 2 metal).
constexpr int32_t ProcMatKinds = 3;
int32_t ProcMatVariants(int32_t Kind);
// The variant record of Kind (its textures loaded from Apparel on first use); null beyond the tables.
const TProcMaterialRec* ApparelVariant(int32_t Kind, int32_t Variant, TDataLibrary* Apparel);
// Drops every loaded variant texture (they load again on next use).
void ReleaseApparelVariants();
// A generated material's record (the material data format): lit by the ambient, diffuse and
// specular terms, opaque, with a diffuse, a specular and a normal map each given by a handle of the
// material texture table (non-zero) or by name, and a reflection map by name (null: none).
struct TGenMatDesc {
    TA3f Diffuse{1, 1, 1}, Specular{1, 1, 1};
    float Glossiness = 0.2f, SpecLevel = 0.3f;
    std::array<const char*, 3> Names{};
    std::array<uint32_t, 3> Handles{};
    const char* Reflection = nullptr;
    uint32_t TexParams = 0;   // of textures loaded by name (0x30000: repeated)
};
std::vector<uint8_t> GeneratedMaterialRecord(const TGenMatDesc& D);
// The name of the generated material of Shading for object id UID.
CStr ProcMatName(uint32_t UID, int32_t Shading);
bool IsProcMatName(const CStr& Name);

class TProcMatGenerator {
public:
    // Apparel: the package of the layer textures (may be null: every layer list ends at once).
    explicit TProcMatGenerator(TDataLibrary* Apparel);
    ~TProcMatGenerator();   // the references on the two materials are dropped
    TProcMatGenerator(const TProcMatGenerator&) = delete;
    TProcMatGenerator& operator=(const TProcMatGenerator&) = delete;

    // Drops both materials, makes three new output textures and a new job.
    void InitProcTextures();
    // A new zeroed job at TexRes drawing into the current outputs.
    void InitProcTexQI();
    // The item's map name from the first placeholder found (depth first over Nodes): its characters
    // 2..11, lower-cased. False when the models have no placeholder.
    bool GetItemMapName(const std::vector<T3DNode*>& Nodes);
    // Kind-1 placeholders take shading bit 0 of ShdType, kind-2 ones bit 4.
    void SetShadeType(uint8_t ShdType);
    // The generated material of Shading (0 or 1), one more reference taken; made on first request
    // from the built-in template, drawing the three outputs. Null without a material manager.
    TMaterial* GetProcMat(int32_t Shading);
    // Every placeholder of the tree takes the generated material of its kind's shading.
    void ReassignProcMat(T3DNode& Node);
    // One item's layers added to the job under UID: the item's own maps (map name + d, n), then a
    // layer per mask (map name + m1 .. m4) up to the first missing mask or unknown kind/variant.
    void BuildProcMats(const TProcItemMats& Params, uint32_t UID);
    // An item shown on its own: when it has placeholders, new outputs and job, its layers, the job
    // queued, its placeholders given the generated materials. False when it has none.
    bool GenerateItemMats(const std::vector<T3DNode*>& Nodes, uint32_t UID, const TProcItemMats& Params);
    // Hands the job to the engine's queue (a new one is started for the next item).
    bool QueueJob();

    std::array<TMaterial*, 2> CProcMat{};        // one reference each; null until requested
    TTextureRef PDifMap, PSpcMap, PNrmMap;
    TMaterialManager3* Materials = nullptr;       // the target scene's (borrowed)
    uint32_t MatUID = 0;
    OwnedCharTexJob ProcTexQI;
    std::string ItmMapName;
    int32_t TexRes = 512;
    std::array<int32_t, 2> MShdTyp{};
    TDataLibrary* Apparel = nullptr;

private:
    // The job's size by the TextureDetail setting.
    static int32_t DetailRes();
};
