// The sample garments' generated materials, one table for the three places that must agree on it:
// the garment models (their placeholder material "&" + map name + "0"), the "Apparel" package (the
// map name's item maps "d" and "n" and its layer masks "m1", "m2", and the layers' detail textures)
// and the object database (each garment's layer description in its apparel block).
//
// The character's texture atlas the masks paint into: the skin's parts in the left half, the
// garments' pieces in the right half, each half a grid of 3 columns and 6 rows of cells, body part
// p in cell p - 1 (column (p - 1) mod 3, row (p - 1) div 3, rows counted from v = 0). A garment's
// first mask covers the cells of the parts it has pieces for; a second mask covers a band of them.
//
// Threads: any (constant data).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TSampleGarmentLayer {
    uint8_t Kind;      // 0 cloth, 1 leather, 2 metal
    uint8_t Variant;   // in the kind's variant table
    uint8_t Colour;    // item palette index
    uint8_t Shine;
};

// Where a second layer's mask lies: a band along the bottom of each of the garment's cells, or
// along the top of the pelvis's cell only.
enum class TSampleMask2 : uint8_t { None, Hem, Belt };

struct TSampleApparel {
    const char* Model;     // the item's model, the entry in "Characters.lpk"
    const char* MapName;   // ten characters: the placeholder's and the item maps' stem
    int32_t Layers;        // 1 or 2
    std::array<TSampleGarmentLayer, 2> Layer;
    TSampleMask2 Mask2;
};

// The cloth garments are dyed; the leather ones (boots, gloves, vest) keep their finished material.
// Colours are chosen away from the skin's hue, so a garment never passes for skin.
inline constexpr TSampleApparel SampleApparel[] = {
    // Woad-blue linen (palette 180: column 22, shade row 3).
    {"aprl_base01", "aprlbase01", 1, {{{0, 0, 180, 30}, {}}}, TSampleMask2::None},
    // Green wool (column 19, row 4) with a yellow hem (column 14, row 5).
    {"aprl_tunic01", "aprltunc01", 2, {{{0, 0, 155, 30}, {0, 0, 114, 30}}}, TSampleMask2::Hem},
    // Brown wool (column 6, row 3) with a dark leather belt (column 7, row 2).
    {"aprl_trousers01", "aprltrou01", 2, {{{0, 0, 52, 30}, {1, 0, 61, 110}}}, TSampleMask2::Belt},
    // Madder-red felt (column 4, row 4).
    {"aprl_cap01", "aprlcapa01", 1, {{{0, 0, 35, 30}, {}}}, TSampleMask2::None},
};

inline const TSampleApparel* SampleApparelOf(std::string_view Model) {
    for (const TSampleApparel& A : SampleApparel)
        if (Model == A.Model) return &A;
    return nullptr;
}

// The placeholder material a garment's pieces are drawn with: "&", the map name, and "0" (the
// first shading kind).
inline std::string SamplePlaceholderName(const TSampleApparel& A) { return std::string("&") + A.MapName + "0"; }

// The detail textures the sample layers use: variant 0 of the cloth and the leather tables.
inline constexpr std::array<const char*, 2> SampleLayerVariants{"cltha01", "lthra01"};

// The atlas cell of body part Part (1..18): its lowest u and v, in the skin's half or the garments'.
inline constexpr float AtlasCellSize = 1.0f / 6.0f;
inline std::array<float, 2> AtlasCell(int32_t Part, bool Garment) {
    const int32_t I = Part - 1;
    return {(Garment ? 0.5f : 0.0f) + float(I % 3) * AtlasCellSize, float(I / 3) * AtlasCellSize};
}
