// Terrain brushes: the decision trees that turn a sample's eight inputs into material weights. A
// brush table (LM_TerrainMatSets) is compiled into nodes: a split tests one input against a band
// and hands the sample to its lower brush below the band, to its upper brush above it, and to both
// inside it, weighted by where the input lies in the band; a leaf gives its weight to a material.
// The manager finds brushes by name (without letter case), as a block's painted layers name them.
//
// Ownership: the terrain manager owns its brush manager; the environment switch reloads it.
// Threads: loaded on the main thread; the loader thread walks the nodes while no switch happens.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/names/LM_Names.h"
#include "world/terrain/LM_TerrainMatSets.h"

// The inputs of one sample.
inline constexpr int32_t TerrainBrushInputs = 8;
enum : int32_t {
    TBI_Height = 0,                    // height above the water, world units
    TBI_Flatness = 1,                  // squared y of the normal: 1 flat, falling with the slope
    TBI_Water = 2,                     // water proximity 0..1
    TBI_NoiseA = 3,                    // ridged noise A / 255
    TBI_NoiseB = 4,                    // noise B / 255
    TBI_Unused = 5,                    // fed by nothing: always 0
    TBI_Outside = 6,                   // the outside image's slot: ridged noise A / 255
    TBI_NoiseC = 7,                    // noise C / 255
};
using TBrushInputs = std::array<float, TerrainBrushInputs>;

// A compiled brush.
struct TTrnBrush {
    int32_t Param = -1;                // input tested; -1 = leaf
    uint32_t Opts = 0;
    float Val0 = 0, Val1 = 0;          // split: the band
    std::array<const TTrnBrush*, 2> Subs{};   // split: below, above (borrowed from the same manager; null: none)
    int32_t MatIdx = 0;                // leaf: material index
};

struct TBrushEntry {
    CStr Name{};                       // lower case
    const TTrnBrush* Brush = nullptr;
};

class TTerrainBrushMgr {
public:
    TTerrainBrushMgr();                // loads the current set's brush table
    TTerrainBrushMgr(const TTerrainBrushMgr&) = delete;
    TTerrainBrushMgr& operator=(const TTerrainBrushMgr&) = delete;

    // Replaces both tables and compiles every row. A sub-brush the table lacks becomes "mat grass",
    // reported (kind 4, "Terrain brush error", "Brush <name> does not exist.").
    void SetBrushes(std::span<const TTrnBrushDesc> Table);
    // The brush of that name (letter case ignored); null when there is none.
    const TTrnBrush* GetBrush(const CStr& Name) const;
    // Row 0 of the table, the root every sample falls back to; null for an empty table.
    const TTrnBrush* Root() const { return FBrush.empty() ? nullptr : &FBrush[0]; }
    // Every height band (splits on input 0) becomes Val x Scale + Offset.
    void SetElevVals(float Scale, float Offset);

    int32_t Brushes() const { return int32_t(FBrush.size()) - 1; }   // highest index; -1 = none
    std::span<const TTrnBrush> Nodes() const { return FBrush; }

private:
    std::vector<TTrnBrush> FBrush;     // table order; never resized while compiled (nodes point into it)
    std::vector<TBrushEntry> BEntry;   // sorted by name (CompareCStrDW)
};

// Walks the tree from Root for inputs In with weight W: at a split with input v, v <= Val0 goes
// wholly below, v >= Val1 wholly above, and inside the band the weight is shared by
// u = (v - Val0) / (Val1 - Val0): 1 - u below, u above. Leaf(MatIdx, weight) is called for every
// leaf reached. Trees deeper than the walk's stack (a table that loops) lose the deeper shares.
template <class TLeaf>
void WalkTerrainBrush(const TTrnBrush* Root, const TBrushInputs& In, float W, TLeaf&& Leaf) {
    struct TPending {
        const TTrnBrush* Node;
        float W;
    };
    constexpr int32_t StackSize = 64, MaxSteps = 1024;
    TPending Stack[StackSize];
    int32_t Top = 0, Steps = 0;
    const TTrnBrush* N = Root;
    for (;;) {
        // A table whose brushes lead back to themselves ends here instead of looping.
        if (N && ++Steps <= MaxSteps) {
            if (N->Param < 0) {
                Leaf(N->MatIdx, W);
            } else {
                const float V = In[size_t(N->Param)];
                if (V <= N->Val0) {
                    N = N->Subs[0];
                    continue;
                }
                if (V >= N->Val1) {
                    N = N->Subs[1];
                    continue;
                }
                const float U = (V - N->Val0) / (N->Val1 - N->Val0);
                if (Top < StackSize) Stack[Top++] = {N->Subs[0], (1 - U) * W};
                W *= U;
                N = N->Subs[1];
                continue;
            }
        }
        if (Top == 0) return;
        --Top;
        N = Stack[Top].Node;
        W = Stack[Top].W;
    }
}
