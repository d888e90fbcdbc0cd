// Terrain tile textures: the ground is not shaded per pixel from its material layers. Each mesh
// tile owns a colour texture and a normal texture into which the GPU composites the block's layers
// over the tile (every layer's texture, tinted and weighted by its mask, laid over the layers below,
// four layers to a quad). The same machinery draws the two block-wide detail images that are read
// back a frame later: the vegetation mask and the displacement map.
//
// A group of up to four layers is described by a feature word (what each layer samples and how it
// is weighted); a fragment program is generated per word and kept in one of two caches (colour and
// normal programs) for the life of the process.
//
// Ownership: the unit's state (TileRenderState) owns the frame buffers, the scratch textures and
// the cached programs; a tile texture's two GL textures belong to whoever holds the TTileTexture
// (DeleteTileTexture frees them). Threads: main thread, context current; every render holds the
// terrain's MaterialCS while it reads the block's layers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "world/terrain/LM_Terrain.h"
#include "world/terrain/LM_TerrainMatSets.h"

// ====================================================================================================
// Feature words
// ====================================================================================================

enum : uint32_t {
    TLF_Count = 0xF,              // layers in the group, 1..4
    TLF_MaskOp = 0x10,            // << i: layer i's weight is sharpened by its texture's alpha
    TLF_Cover = 0x100,            // << i: with the mask operation, the cover factor from the colour's alpha
    TLF_Tiling = 0x1000,          // << i: layer i's coordinates are scaled by its tiling
    TLF_NoTexture = 0x100000,     // << i: layer i has no texture (its colour, or a flat normal)
    TLF_LaterGroup = 0x10000000,  // not the first group: premultiplied colour and remaining coverage
    TLF_CombineNormal = 0x20000000,   // normal programs: turned into the block normal's frame inside
};

// What a group is drawn for: the layer colour each render uses, and which texture it samples.
enum class ETileRender { Colour, Normal, VegMask, Displacement };

inline constexpr int32_t TrnLayerGroup = 4;   // layers per quad

// The feature word of the group of layers starting at First (0, 4, 8, 12) of Layers.
uint32_t LayerFeatureWord(std::span<const TTerrainMat* const> Layers, int32_t First, ETileRender Kind,
                          bool CombineNormal = false);
// Texture and colour a layer contributes to a render (null: untextured).
const TTextureRef& LayerTexture(const TTerrainMat& M, ETileRender Kind);
const TA4f& LayerColour(const TTerrainMat& M, ETileRender Kind);
// The tiling a layer's coordinates are scaled by (1 when it has none).
float LayerTiling(const TTerrainMat& M);

// Program texts (ARB fragment programs) of a feature word. The mask is texture 0 at coordinate set
// 1, layer i's texture is texture i + 1 at coordinate set 0; program.env[0..3] hold the layers'
// colours, env[4] their tilings, env[5] their normal scales (1 - NrmScl), texture 5 the block
// normal (combined normal programs).
std::string GenLayerColourProgram(uint32_t Flags);
std::string GenLayerNormalProgram(uint32_t Flags);

// ====================================================================================================
// The unit's state
// ====================================================================================================

struct TLyrPrg {
    uint32_t Params = 0;
    GLuint prog = 0;
};

struct TTileRenderState {
    std::vector<TLyrPrg> ColourPrgs, NormalPrgs;   // looked up linearly, appended on a miss
    int32_t Generated = 0;                         // programs generated (tests)
    // Per size code (0..5): the colour and the normal frame buffer.
    std::array<std::unique_ptr<TFrameBuffer>, 6> ColourFB, NormalFB;
    GLuint MaskTex = 0;                            // the groups' layer masks
    GLuint NormalScratch = 0;                      // the block normal map's region
    GLuint QuadProgram = 0;                        // the group quad's coordinates
    GLuint CombineProgram = 0;                     // normal-texture mode 0: the fixed combine
    bool Initialised = false;
};
TTileRenderState& TileRenderState();

// The cached program of a word (generated and appended on a miss); 0 when programs cannot be made.
GLuint LayerProgram(uint32_t Flags, bool Normal);
// Deletes every program and frame buffer and forgets them (module end; the context is current).
void FinaliseTileRenderer();

// ====================================================================================================
// Set-up and renders
// ====================================================================================================

// Size code of the tile textures: IntLog2(TxtrRes / 8) - 5 (5 for 8192, 4 for 4096); the textures
// are 32 << code texels square.
int32_t TileTextureSizeCode(int32_t TxtrRes);
// The frame buffers of a size code; on the first call also the scratch textures, the material
// system, and the detail renders installed into the terrain unit's seams.
void InitTileRenderer(int32_t Code);
// Creates the tile texture's colour and normal textures for a size code.
void InitTileTexture(TTileTexture& T, int32_t Code);
void DeleteTileTexture(TTileTexture& T);

// Texel rows Row0 .. Row1 - 1 of a tile texture (row 0 is the tile's first sample row). A render of
// a band writes those rows only, so one texture can be composited a band at a time over several
// frames; the bands of a whole texture give the same texels as one render.
struct TTexelRows {
    int32_t Row0 = 0, Row1 = 1 << 30;
};
// Composites the layers of the block over tile (X, Y) of sub-level SubLevel (3: a mesh tile of
// 8 x 8, 0: the whole block) into the tile texture's colour and normal textures (the rows of Rows).
void RenderTileTextures(TTerrainManager& Terrain, TTerrainBlock& Block, TTileTexture& Tex, int32_t X, int32_t Y,
                        int32_t SubLevel, TTexelRows Rows = {});
// The detail renders into the bound 128 x 128 (vegetation mask) and 244 x 244 (displacement)
// viewports of the current frame buffer.
void RenderTileVegMask(TTerrainManager& Terrain, TTerrainBlock& Block);
void RenderTileDisplacement(TTerrainManager& Terrain, TTerrainBlock& Block);
