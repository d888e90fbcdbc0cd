// Terrain material sets: the look of the ground is data. For each environment type (the name a
// terrain entry carries) there is a brush table, the decision trees that pick materials from a
// sample's height, slope, nearness to water and noise (LM_TerrainBrushes), and a material table
// (colours, textures, tiling, normal and vegetation settings of up to 13 materials). This unit
// holds the built-in tables, the texture sets they name, the switch a terrain entry's type name
// triggers, and the loading of the material textures.
//
// The current set is unit-wide (TerrainMatSetState): the brush manager, the block materials and
// the tile renders read it. Threads: main thread. The loader thread reads the current tables while
// it computes a block; the switch happens while no block is being computed (a terrain entry is read
// before its loader thread starts).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/gl/LM_TextureRef.h"
#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

class TTerrainBrushMgr;

// ====================================================================================================
// Records
// ====================================================================================================

// TTerrainMat.Flags
enum : uint32_t {
    TMF_VegSamplesColour = 0x10,       // the vegetation render samples the colour texture also without MaskOp
    TMF_VegCover = 0x20,               // VegMsk.a is a cover factor in the vegetation render
    TMF_NoNormalTex = 0x40,            // the layer takes no normal texture
    TMF_Carried = 0x80,                // kept from the data, read by nothing
};

// One terrain material: a layer of the tile textures.
struct TTerrainMat {
    TTextureRef DifTex;                // colour texture; none: the layer is drawn in its colour alone
    TTextureRef NrmTex;                // normal texture (x in alpha, y in green)
    TTextureRef DspTex;                // height texture of the displacement render
    float Tiling = 0;                  // extra repeats of the layer's textures, used when > 0 and != 1
    float MaskOp = 0;                  // > 0: the colour weight is sharpened by the colour texture's alpha
    float NrmMsk = 0;                  // > 0: the normal weight is sharpened by the normal texture's alpha
    TA4f Colour{};                     // rgb multiplies the colour texture; a: cover factor with MskSdw
    float NrmScl = 0;                  // the layer normal's x and y are scaled by 1 - NrmScl
    TA4f VegMsk{};                     // rgb into the vegetation mask; a: cover factor with TMF_VegCover
    TA4f DspMsk{};                     // displacement (times the height texture when there is one)
    float VegQty = 0;                  // vegetation amount (carried)
    uint32_t Flags = 0;                // TMF_
    uint32_t TexSet = 0;               // texture set 1..9; 0 none
    bool MskSdw = false;               // use the cover factor in the colour render
};

// One row of a brush table: a split that tests input Param and hands the sample to Sub0 below the
// band Val0 .. Val1 and to Sub1 above it (blending inside the band), or a material leaf (Param -1)
// that gives its weight to material MatIdx of the current material table.
struct TTrnBrushDesc {
    CStr Name{};
    int32_t Param = -1;                // input index 0..7; -1 = leaf
    CStr Sub0{}, Sub1{};               // split: the brushes below and above the band
    float Val0 = 0, Val1 = 0;          // split: the band
    int32_t MatIdx = 0;                // leaf: material index
};

// ====================================================================================================
// Built-in sets
// ====================================================================================================

inline constexpr int32_t TerrainTexSets = 9;
struct TTerrainTexSet {
    const char* Colour;
    const char* Normal;
    const char* Height;                // null: the set has no height texture
};
// Set i (1..9) is entry i - 1. Names as the resource package holds them (looked up lower-cased).
extern const std::array<TTerrainTexSet, TerrainTexSets> TerrainTexSetNames;

// The brush and material tables.
enum ETerrainTable : int32_t {
    TT_Main, TT_Forest, TT_Caves, TT_Seaside, TT_Highlands2, TT_Castle, TT_Vulcanic, TT_Count
};

// The environment types in lookup order, with their tables. A name lookup takes the first equal
// name, so entry 5 (a second "highlands" with tables of its own) is reached only by its index.
inline constexpr int32_t TerrainEnvTypes = 8;
struct TTerrainEnvType {
    const char* Name;
    ETerrainTable Brushes;
    ETerrainTable Materials;
};
extern const std::array<TTerrainEnvType, TerrainEnvTypes> TerrainEnvTypeList;
inline constexpr int32_t SeasideEnvType = 4;   // the type current at start

// The built-in tables as made (colours in sRGB). Brush tables start with their root "Default".
std::vector<TTrnBrushDesc> BuiltInBrushTable(ETerrainTable Table);
std::vector<TTerrainMat> BuiltInMaterialTable(ETerrainTable Table);

// ====================================================================================================
// The current set
// ====================================================================================================

// Loads one material texture: the lower-cased package name and the texture parameter word.
using TTerrainTexLoader = TTextureRef (*)(const CStr& Name, uint32_t Params);
inline constexpr uint32_t TerrainTexParams = 0x70070;   // repeat in all directions, linear, mip-maps

// What the switch touches of the current terrain (both borrowed; null while there is none). The
// terrain manager fills it when it becomes current and clears it when it goes.
struct TTerrainMatClient {
    CStr* EnvType = nullptr;           // the terrain's environment-type name
    TTerrainBrushMgr* Brushes = nullptr;
};

// The unit's state in one record; tests reset it with ResetTerrainMatSetState().
struct TTerrainMatSetState {
    std::array<std::vector<TTrnBrushDesc>, TT_Count> BrushTables;
    std::array<std::vector<TTerrainMat>, TT_Count> MatTables;   // never resized: layers point into them
    int32_t EnvType = SeasideEnvType;  // index in TerrainEnvTypeList
    bool ColoursLinear = false;        // LineariseTerrainMatColours has converted the colours
    TTerrainTexLoader LoadTexture = nullptr;   // null: the resource package through the texture manager
    TTerrainMatClient Terrain;

    const std::vector<TTrnBrushDesc>& CurBrushes() const { return BrushTables[TerrainEnvTypeList[size_t(EnvType)].Brushes]; }
    const std::vector<TTerrainMat>& CurMaterials() const { return MatTables[TerrainEnvTypeList[size_t(EnvType)].Materials]; }
};
TTerrainMatSetState& TerrainMatSetState();
void ResetTerrainMatSetState();        // the built-in tables, "seaside" current, no terrain

// -- Switching --
// Stores the name in the current terrain's EnvType (when there is one), looks it up (all 16 bytes;
// a name not found keeps the current type) and selects the type found. True when one was found.
bool SetTerrainEnvType(const CStr& Name);
// Makes type Index current and reloads the current terrain's brushes. An index outside the list
// changes nothing.
void SelectTerrainMaterialSet(int32_t Index);

// -- Material textures --
// The material system's texture hook: LineariseTerrainMatColours, then the textures of every
// material of the seaside and vulcanic tables with a texture set (the height texture also when the
// set names none, which gives the texture manager's placeholder; no normal texture with
// TMF_NoNormalTex). The other tables stay untextured: their layers are flat colours.
void LoadTerrainMatTextures();
// Drops every material texture (module end, while the GL context still exists): the tables stay.
void ReleaseTerrainMatTextures();
// With linear lighting ("LinearRGB"), the rgb of every material colour of every table goes from
// sRGB to linear, once: later calls change nothing.
void LineariseTerrainMatColours();
