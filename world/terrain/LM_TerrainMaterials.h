// Terrain block materials: every sample of a block gets a mix of up to 16 materials of the current
// set. The mix comes from the brushes (LM_TerrainBrushes), fed per sample with eight inputs: the
// height above the water, the slope, the nearness to water (a Gaussian blur of "below the water"
// over 120 samples around, across the neighbouring blocks) and three noise images. A block's
// painted brush layers (a name and a byte mask each) take their share first; what they leave goes
// to the set's root brush. The result is the block's material layers: the materials in use, in
// index order, with one byte mask per layer (coverage over the layers below), packed four layers to
// a texel for the tile-texture renders.
//
// The computation reads a plain view of the block (TBlockMatSource), so it runs on a synthetic
// height field as well as on the terrain manager's blocks.
//
// Ownership: TTerrainMaterialSystem owns the working buffers, made once and reused for every block.
// Threads: one loader thread computes blocks, one at a time; the new layers are exchanged with the
// block's under the terrain's material lock, which the tile renders take to read them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "core/threads/LM_CriticalSection.h"
#include "core/names/LM_Names.h"
#include "world/terrain/LM_TerrainBrushes.h"
#include "world/terrain/LM_Terrain_Blocks.h"
#include "world/terrain/LM_TerrainMatSets.h"

// ====================================================================================================
// Block geometry and records
// ====================================================================================================

inline constexpr int32_t TrnMaskRow = 256;       // texels along a layer mask's side
inline constexpr int32_t TrnMaskTexels = TrnMaskRow * TrnMaskRow;
inline constexpr int32_t TrnMaterials = 16;      // materials a block can mix
inline constexpr int32_t TrnPaintedLayers = 7;   // painted brush layers a block uses at most
inline constexpr int32_t TrnNoiseSize = 480;     // side of the noise images (two blocks)
inline constexpr float TrnLayerThreshold = 0.5f / 255;   // a material with this total or less gets no layer

// One painted brush layer of a block.
struct TBlockBrushData {
    CStr Name{};                       // the brush
    std::vector<uint8_t> Mask;         // 241 x 241 weights (255 = all); another size is skipped
};

// The material-layer fields of a block (borrowed for the exchange): the layers in use, the
// capacity (pointers and masks), the materials (borrowed from the current material table), and the
// masks packed four layers to a texel, 65536 texels a layer.
struct TBlockMatLayerFields {
    int32_t& MatLyrs;
    int32_t& MatLyrsA;
    std::vector<const TTerrainMat*>& MatLyr;
    std::vector<uint8_t>& MatMsk;
};

// A set of layer fields of its own: the material system's work set (and a test's block).
struct TBlockMatLayers {
    int32_t MatLyrs = 0;
    int32_t MatLyrsA = 0;
    std::vector<const TTerrainMat*> MatLyr;
    std::vector<uint8_t> MatMsk;
    TBlockMatLayerFields Fields() { return {MatLyrs, MatLyrsA, MatLyr, MatMsk}; }
};

// What the computation reads of a block and its neighbours.
struct TBlockMatSource {
    // The 3 x 3 region around the block, row-major: entry (dy + 1) x 3 + (dx + 1) is the block dy
    // rows and dx columns away on the map, the block itself in the middle (entry 4). Each is a
    // 244 x 244 grid of raw elevations; null stands for the shared empty block (all 0).
    std::array<const float*, 9> Elev{};
    std::array<TA2f, 9> TileY{};       // bottom and top of each region block's root tile (world y)
    const TA3f* Normals = nullptr;     // the block's 241 x 241 unit normals, row-major
    TA2i MapCrd{};                     // the block's place on the map (the noise images' quadrant)
    uint32_t State = 0;                // the block's state bits
    std::span<const std::shared_ptr<TBlockBrushData>> Brushes;   // painted layers in file order (null: none)
    float ElevScl = 2;                 // world units per raw elevation unit
    float WaterLevel = 20;             // world y of the water
};

// ====================================================================================================
// The material system
// ====================================================================================================

class TTerrainMaterialSystem {
public:
    // The noise images, the Gaussian kernel and every buffer; once (later calls do nothing).
    void Initialise();
    bool Initialised() const { return !NoiseA.empty(); }

    // Water proximity of the block's samples: 241 rows of TrnRowSize singles, columns 0..240
    // used. Nothing under water in the region gives 0 everywhere, nothing above it 1; otherwise
    // the Gaussian-weighted share (sigma 40 samples, 241 taps) of samples below the water.
    const float* ComputeWaterProximity(const TBlockMatSource& Src);
    // The block's weights, totals and layers. With state bits 1, 2 and 4 the new layers are
    // exchanged with the block's fields under MaterialCS (the old ones kept for the next block)
    // and the result is true: the caller marks the block's new layers (state bit $20). Mats is the
    // current material table; Brushes the terrain's brush manager.
    bool ComputeBlockMaterials(const TBlockMatSource& Src, const TTerrainBrushMgr& Brushes,
                               std::span<const TTerrainMat> Mats, TBlockMatLayerFields Shown,
                               TCriticalSection& MaterialCS);

    // The eight inputs of sample (R, C) after ComputeWaterProximity for the same block.
    void SampleInputs(const TBlockMatSource& Src, int32_t R, int32_t C, TBrushInputs& In) const;
    // Each material's total weight over the last block computed (kept until the next one).
    const std::array<float, TrnMaterials>& LastTotals() const { return LastTotal; }
    std::span<const float> Kernel() const { return Gauss; }
    std::span<const uint8_t> Noise(int32_t Which) const;   // 0 A (ridged), 1 B, 2 C: 480 x 480

private:
    void BuildElevationGrid(const TBlockMatSource& Src, float Threshold);
    void BlurRows();
    void BlurColumns();
    void BuildLayers(std::span<const TTerrainMat> Mats);

    std::vector<uint8_t> NoiseA, NoiseB, NoiseC;
    std::vector<float> Gauss;              // 241 taps, summing to 1
    std::vector<uint8_t> Weights;          // 16 maps of 256 x 256
    std::array<float, TrnMaterials> Total{}, LastTotal{};
    std::vector<float> Grid;               // 481 rows of GridRow: 1 below the water, else 0
    std::vector<float> Rows;               // the horizontal pass: 481 rows of TrnRowSize
    std::vector<float> Proximity;          // 241 rows of TrnRowSize
    TBlockMatLayers Work;                  // the next layers, exchanged into the block
};

// The process's material system: made and initialised by InitTerrainMaterialSystem (the tile
// renderer's set-up), which first runs the material sets' texture hook (LoadTerrainMatTextures).
TTerrainMaterialSystem& TerrainMaterialSystem();
void InitTerrainMaterialSystem();
