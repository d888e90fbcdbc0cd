// The built-in brush and material tables of the terrain material sets.
//
// How the tables the data leaves open are completed:
// - Brush tables list the material leaves after the splits, in material order; every table starts
//   with its root "Default". The caves table is the main one with its own "Grass Mix2",
//   "Grass Mix1", "Flats" and "Beach"; the vulcanic table the seaside one with its own "Default",
//   "Graslp", "Beach Flat" and "Beach"; the second highlands table the main one with its own grass
//   bands. A changed row keeps the main (seaside) row's other fields.
// - The untextured material tables (main, castle, caves, forest, second highlands) give only what
//   has an effect without textures: the colour (alpha 1), the vegetation mask's green and the
//   displacement (grey, alpha 1). Everything that needs a texture to act (tiling, the sharpening
//   and cover factors, the texture set, the vegetation-texture flag) is left at "off", and the
//   vegetation mask's red and blue, which no layer of these sets writes, at 0. VegQty (carried)
//   follows the vegetation green. The second highlands table takes the main colours.
#include "world/terrain/LM_TerrainMatSets.h"

namespace {

// -- Brushes ----------------------------------------------------------------------------------------

struct TBrushSplitRow {
    // Fields are filled by position: the brush below the band comes before the one above it. Names
    // may mix letter case, because the brush manager lower-cases them when it compiles and looks
    // up.
    const char* Name;
    int32_t Param;
    const char* Sub0;
    const char* Sub1;
    float Val0, Val1;
};

// MatIdx keeps its default 0; it has no meaning here, as a Param of 0 or more makes the row a
// split.
TTrnBrushDesc BrushSplitDesc(const TBrushSplitRow& R) {
    TTrnBrushDesc D;
    D.Name = StrToCStr(R.Name);
    D.Param = R.Param;
    D.Sub0 = StrToCStr(R.Sub0);
    D.Sub1 = StrToCStr(R.Sub1);
    D.Val0 = R.Val0;
    D.Val1 = R.Val1;
    return D;
}

// "Default" has to stay first, since row 0 is the root; the other rows are found by name and may
// stand in any order. A flatness of 0.925 lies midway in the band 0.85 .. 1.0 of "Default", so
// "Slopes" and "Flats" get half the weight each. Rows such as "Forest" and "BEarth" are not under
// "Default" and are entered by their own names.
constexpr TBrushSplitRow MainSplits[] = {
    {"Default", 1, "Slopes", "Flats", 0.85f, 1.0f},
    {"Rocks", 0, "Mat RockD", "Mat Rock", -0.6f, 2.4f},
    {"Stony", 0, "Mat Surf", "Mat Stones", -2.0f, 1.0f},
    {"Slopes", 1, "Rocks", "Stony", 0.5f, 1.0f},
    {"Grass Mix2", 4, "MAT GrsDr", "MAT Grass", 0.3f, 0.5f},
    {"Grass Mix1", 3, "Mat GrassT", "Grass Mix2", 0.5f, 0.52f},
    {"Grassy", 7, "Mat Stones", "Grass Mix1", 0.05f, 0.4f},
    {"Flats", 2, "Grassy", "Seaside", 0.0f, 0.3f},
    {"Seaside", 0, "Coast", "Grassy", 2.0f, 6.0f},
    {"Coast", 1, "Slopes", "Coast Flat", 0.85f, 1.0f},
    {"Coast Flat", 0, "Underwater", "Beach", -0.5f, 0.75f},
    {"Underwater", 0, "MAT Sea D", "MAT Surf", -4.0f, 0.0f},
    {"Beach", 2, "Mat Leaves", "MAT Stones", 0.0f, 0.8f},
    {"BEarth", 1, "Slopes", "MAT Pebble", 0.85f, 1.0f},
    {"FrstErt2", 3, "Mat Leaves", "Mat GrassT", 0.8f, 0.9f},
    {"FrstErt1", 4, "Mat Leaves", "FrstErt2", 0.0f, 0.75f},
    {"FrstFlat", 4, "Mat Surf", "FrstErt2", 0.05f, 0.4f},
    {"Forest", 1, "Slopes", "FrstFlat", 0.85f, 1.0f},
};
// Each row replaces the whole main row of its name, so the fields that stay the same are repeated.
// The two grass rows also trade inputs: "Grass Mix2" tests noise A here and "Grass Mix1" noise B,
// the reverse of the main table.
constexpr TBrushSplitRow CavesChanges[] = {
    {"Grass Mix2", 3, "MAT Grass", "Mat Leaves", 0.0f, 0.8f},
    {"Grass Mix1", 4, "Mat GrassT", "Grass Mix2", 0.25f, 0.27f},
    {"Flats", 2, "Grassy", "Seaside", 0.0f, 0.35f},
    {"Beach", 2, "Mat Leaves", "MAT Stones", 0.0f, 0.6f},
};
// Only the bands differ from the main rows. Noise B at 0.5 is at the top of the main band of
// "Grass Mix2" and gives all "MAT Grass"; here it is at the bottom and gives all "MAT GrsDr".
constexpr TBrushSplitRow Highlands2Changes[] = {
    {"Grass Mix2", 4, "MAT GrsDr", "MAT Grass", 0.5f, 0.8f},
    {"Grass Mix1", 3, "Mat GrassT", "Grass Mix2", 0.4f, 0.7f},
};
// The root tests water proximity, not flatness as in the main table. Some bands end above 1, the
// flatness of level ground, so their upper brush never gets the full weight: in "Graslp" the upper
// share is at most (1 - 0.6) / (1.5 - 0.6), about 0.44.
constexpr TBrushSplitRow SeasideSplits[] = {
    {"Default", 2, "Inland", "Seaside", 0.0f, 0.15f},
    {"Rocks", 0, "Mat RockD", "Mat Rock", -0.6f, 2.4f},
    {"Grass Mix2", 4, "MAT GrsDr", "MAT Grass", 0.3f, 0.5f},
    {"Grass Mix1", 3, "Mat GrassT", "Grass Mix2", 0.5f, 0.52f},
    {"Grassy", 7, "Mat Stones", "Grass Mix1", 0.05f, 0.4f},
    {"Graslp", 1, "Mat Stones", "Grass Mix1", 0.6f, 1.5f},
    {"Slopes", 1, "Rocks", "Graslp", 0.5f, 1.1f},
    {"Inland", 1, "Slopes", "Grassy", 0.85f, 1.0f},
    {"Seaside", 0, "Coast", "Inland", 2.0f, 4.0f},
    {"Coast", 0, "Seabed", "Beach", -0.5f, 0.75f},
    {"Seabed", 1, "Rocks", "Mat Surf", 0.85f, 1.0f},
    {"Underwater", 0, "MAT STint", "Seabed", -3.0f, 0.0f},
    {"Surf", 2, "MAT Sand", "MAT Surf", 0.35f, 0.45f},
    {"Beach Flat", 7, "Mat Stones", "Surf", 0.25f, 0.6f},
    {"Beach", 1, "Slopes", "Surf", 0.8f, 1.0f},
    {"BEarth", 1, "Slopes", "MAT Pebble", 0.85f, 1.0f},
};
// With these rows in place, "Default" leads to three materials only: "Mat RockD", "Mat Stones" and
// "Mat Surf". Flatness 0.9 and noise C 0.45 are each midway in their bands, so rock gets half the
// weight, and stones and surf a quarter each.
constexpr TBrushSplitRow VulcanicChanges[] = {
    {"Default", 1, "Mat RockD", "Beach Flat", 0.8f, 1.0f},
    {"Graslp", 1, "Mat Stones", "Beach Flat", 0.6f, 1.5f},
    {"Beach Flat", 7, "Mat Stones", "Mat Surf", 0.0f, 0.9f},
    {"Beach", 1, "Mat RockD", "Beach Flat", 0.8f, 1.0f},
};
// The root splits by height: up to 1.0 a sample goes wholly to "Cave", from 3.4 on wholly to "mat
// leaves". The band 0 .. 0.001 in "CaveLow" acts as a step: water proximity 0 goes inland, and
// 0.001 or more goes wholly to "Seaside".
constexpr TBrushSplitRow ForestSplits[] = {
    {"Default", 0, "Cave", "mat leaves", 1.0f, 3.4f},
    {"Cave", 0, "CaveLow", "Mat Rock", 0.8f, 1.6f},
    {"CaveLow", 2, "Inland", "Seaside", 0.0f, 0.001f},
    {"Rocks", 0, "Mat RockD", "Mat Rock", -0.5f, 2.5f},
    {"Sand&Rock", 7, "Sand&Stones", "Rocks", 0.7f, 1.0f},
    {"Sand&Stones", 4, "Mat Sand", "Mat Stones", 0.1f, 0.7f},
    {"Ground", 1, "MAT Stones", "Sand&Rock", 0.125f, 1.0f},
    {"Inland", 1, "Mat Rock", "Wilds Plains", 0.0f, 1.0f},
    {"Wilds Plains", 7, "Mat Stones", "Ground", 0.05f, 0.4f},
    {"Seaside", 0, "Coast", "Inland", 2.0f, 6.0f},
    {"Coast", 1, "Rocks", "Coast Flat", 0.3f, 1.0f},
    {"Coast Flat", 0, "Underwater", "Beach", -0.5f, 0.75f},
    {"Underwater", 0, "MAT Sea D", "MAT Surf", -4.0f, 0.0f},
    {"Beach", 2, "Wilds Plains", "MAT Stones", 0.001f, 0.6f},
};

// The position here is the material index, so "Mat Sea D" is 0 and "Mat Rock" is 10. Moving a name
// means moving the matching row in every material table, or the ground takes on the wrong look.
constexpr const char* CommonBrushLeaves[] = {"Mat Sea D", "Mat Grass", "Mat GrsDr", "Mat Sand", "Mat GrassT", "Mat Pebble",
                                        "Mat Leaves", "Mat Surf", "Mat Stones", "Mat RockD", "Mat Rock", "Mat Pvmnt"};

// Builds one table: the base splits in their order, each swapped in place for a change row of the
// same name, then the leaves. Swapping in place keeps "Default" at row 0. The main table gets 18
// splits and 13 leaves, 31 rows in all. A change row that matches no base name is left out, so a
// new brush has to go into the base.
template <size_t N, size_t M>
std::vector<TTrnBrushDesc> BrushSplitTable(const TBrushSplitRow (&Base)[N], const TBrushSplitRow (&Changes)[M], const char* Leaf12) {
    std::vector<TTrnBrushDesc> T;
    for (const TBrushSplitRow& R : Base) {
        const TBrushSplitRow* Use = &R;
        // Names are compared as written, without lower-casing, so a change row should be spelled
        // exactly like its base row. The search runs to the end: of two changes with one name, the
        // last is used.
        for (const TBrushSplitRow& C : Changes)
            if (SameCStr(StrToCStr(C.Name), StrToCStr(R.Name))) Use = &C;
        T.push_back(BrushSplitDesc(*Use));
    }
    int32_t Idx = 0;
    // Param keeps its default -1, which is what marks the row as a leaf. The counter runs on over
    // all calls, so the order of the calls gives the material indices.
    auto Leaf = [&](const char* Name) {
        TTrnBrushDesc D;
        D.Name = StrToCStr(Name);
        D.Sub0 = D.Name;               // a leaf's material name (not read)
        D.MatIdx = Idx++;
        T.push_back(D);
    };
    for (const char* L : CommonBrushLeaves) Leaf(L);
    // Becomes material 12. The forest passes null, because its material table ends at index 11.
    if (Leaf12) Leaf(Leaf12);
    return T;
}
// An array needs at least one element, so tables without changes pass this single row, which
// replaces nothing as no base row has its name.
constexpr TBrushSplitRow NoSplitChanges[] = {{"", 0, "", "", 0, 0}};

// -- Materials --------------------------------------------------------------------------------------

struct TTrnMatRow {
    // A goes into Colour's alpha, which is a cover factor in rows with MskSdw and 1 in the others.
    float R, G, B, A;
    float Tiling, MaskOp, NrmMsk, NrmScl;
    TA4f VegMsk, DspMsk;
    float VegQty;
    uint32_t Flags, TexSet;
    bool MskSdw;
};
// The greys are displacement values, equal in x, y and z; TrnGrass1 is a vegetation mask shared by
// two seaside rows.
constexpr TA4f TrnGrey50{0.5f, 0.5f, 0.5f, 1}, TrnGrey48{0.48f, 0.48f, 0.48f, 1}, TrnGrey52{0.52f, 0.52f, 0.52f, 1},
    TrnGrey100{1, 1, 1, 1}, TrnNone4{0, 0, 0, 0}, TrnGrass1{0.2f, 0.4f, 0.4f, 1};
// Row number is material index, in the order of the brush leaves: row 1 is "Mat Grass", row 12 the
// extra leaf "Mat STint". Negative alphas go together with MskSdw true, in rows 5, 8, 9 and 10.
// Rows 0 and 12 have texture set 0 and stay flat colours.
constexpr TTrnMatRow SeasideTrnMats[] = {
    {0.12f, 0.13f, 0.10f, 1, 0, 0, 0, 0, TrnNone4, TrnGrey50, 0, 0, 0, false},
    {0.76f, 0.74f, 0.70f, 1, 1, 0, 0, 0, TrnGrass1, TrnGrey50, 1.0f, 0x10, 1, false},
    {0.83f, 0.74f, 0.73f, 1, 0, 0, 0, 0, {0.1f, 0.2f, 0.2f, 1}, TrnGrey48, 0.5f, 0x50, 1, false},
    {0.55f, 0.57f, 0.60f, 1, 2, 0, 0, 0, TrnNone4, TrnGrey50, 0, 0, 2, false},
    {0.73f, 0.73f, 0.62f, 1, 1, 0, 0, 0, {1, 1, 1, 1}, TrnGrey52, 1.0f, 0x10, 1, false},
    {0.55f, 0.55f, 0.55f, -1.0f, 1, 1, 1, 0, TrnNone4, TrnGrey50, 0, 0, 5, true},
    {0.70f, 0.70f, 0.70f, 1, 4, 1, 1, 0, TrnGrass1, TrnGrey50, 0, 0, 7, false},
    {0.43f, 0.45f, 0.49f, 1, 1, 0, 0, 0.75f, TrnNone4, TrnGrey50, 0, 0, 2, false},
    {0.46f, 0.49f, 0.54f, -1.0f, 1, 1, 1, 0, TrnNone4, TrnGrey50, 0, 0, 4, true},
    {0.56f, 0.56f, 0.58f, -1.1f, 0, 1, 1, 0, TrnNone4, TrnGrey100, 0, 0, 8, true},
    {0.70f, 0.70f, 0.70f, -1.3f, 0, 1, 1, 0, TrnNone4, TrnGrey100, 0, 0, 8, true},
    {0.80f, 0.80f, 0.80f, 1, 2, 1, 1, 0, TrnNone4, TrnGrey50, 0, 0, 6, false},
    {0.57f, 0.70f, 0.60f, 1, 0, 0, 0, 0, TrnNone4, TrnGrey50, 0, 0, 0, false},
};

// The three texture references stay empty here; LoadTerrainMatTextures fills them later from
// TexSet.
TTerrainMat TrnMatFromRow(const TTrnMatRow& R) {
    TTerrainMat M;
    M.Colour = {R.R, R.G, R.B, R.A};
    M.Tiling = R.Tiling;
    M.MaskOp = R.MaskOp;
    M.NrmMsk = R.NrmMsk;
    M.NrmScl = R.NrmScl;
    M.VegMsk = R.VegMsk;
    M.DspMsk = R.DspMsk;
    M.VegQty = R.VegQty;
    M.Flags = R.Flags;
    M.TexSet = R.TexSet;
    M.MskSdw = R.MskSdw;
    return M;
}

// An untextured material: colour rgb, vegetation green, displacement red.
struct TTrnFlatMat {
    // Veg serves twice, as the green of the vegetation mask and as VegQty; Dsp is spread over all
    // three displacement channels.
    float R, G, B, Veg, Dsp;
};
// Three materials to a line, in leaf order: index 4, "Mat GrassT", is the second entry of the
// second line. Also used for the second highlands set, so a change here shows in both.
constexpr TTrnFlatMat MainTrnMats[] = {
    {0.12f, 0.13f, 0.1f, 0, 0.5f},   {0.88f, 0.88f, 0.79f, 0.4f, 0.5f}, {0.88f, 0.79f, 0.78f, 0.2f, 0.5f},
    {0.83f, 0.83f, 0.83f, 0, 0.5f},  {0.83f, 0.86f, 0.72f, 1, 0.52f},   {0.87f, 0.88f, 0.89f, 0, 0.5f},
    {0.48f, 0.51f, 0.51f, 0, 0.5f},  {0.47f, 0.49f, 0.51f, 0, 0.5f},    {0.56f, 0.59f, 0.64f, 0, 0.5f},
    {0.49f, 0.51f, 0.48f, 0, 1},     {0.63f, 0.65f, 0.65f, 0, 1},       {0.75f, 0.75f, 0.76f, 0, 0.5f},
    {0.38f, 0.41f, 0.39f, 0, 0.5f},
};
// Used with the main brush table, so its rows must keep the main leaf order. Only materials 2, 5,
// 8, 10 and 11 differ from the main ones.
constexpr TTrnFlatMat CastleTrnMats[] = {
    {0.12f, 0.13f, 0.1f, 0, 0.5f},   {0.88f, 0.88f, 0.79f, 0.4f, 0.5f}, {0.88f, 0.79f, 0.78f, 0.2f, 0.48f},
    {0.83f, 0.83f, 0.83f, 0, 0.5f},  {0.83f, 0.86f, 0.72f, 1, 0.52f},   {0.73f, 0.74f, 0.75f, 0, 0.48f},
    {0.48f, 0.51f, 0.51f, 0, 0.5f},  {0.47f, 0.49f, 0.51f, 0, 0.5f},    {0.5f, 0.54f, 0.59f, 0, 0.5f},
    {0.49f, 0.51f, 0.48f, 0, 1},     {0.7f, 0.72f, 0.72f, 0, 1},        {0.85f, 0.85f, 0.85f, 0, 0.5f},
    {0.38f, 0.41f, 0.39f, 0, 0.5f},
};
// Needs all 13 rows, since the caves brush table has "Mat ErtDk" as leaf 12.
constexpr TTrnFlatMat CavesTrnMats[] = {
    {0.12f, 0.13f, 0.1f, 0, 0.5f},   {0.88f, 0.8f, 0.71f, 0.4f, 0.5f},  {0.88f, 0.79f, 0.78f, 0.2f, 0.48f},
    {0.83f, 0.83f, 0.83f, 0, 0.5f},  {0.78f, 0.78f, 0.66f, 1, 0.52f},   {0.68f, 0.69f, 0.7f, 0, 0.48f},
    {0.48f, 0.51f, 0.51f, 0, 0.5f},  {0.47f, 0.49f, 0.51f, 0, 0.5f},    {0.49f, 0.51f, 0.48f, 0, 1},
    {0.56f, 0.59f, 0.64f, 0, 0.5f},  {0.58f, 0.6f, 0.6f, 0, 1},         {0.86f, 0.87f, 0.87f, 0, 0.5f},
    {0.56f, 0.61f, 0.64f, 0, 0.5f},
};
// Twelve rows, one for each common leaf; giving the forest brushes a thirteenth leaf would need a
// row here as well.
constexpr TTrnFlatMat ForestTrnMats[] = {
    {0.12f, 0.13f, 0.1f, 0, 0.5f},   {0.89f, 0.87f, 0.85f, 0.5f, 0.5f}, {0.87f, 0.78f, 0.75f, 0.2f, 0},
    {0.38f, 0.42f, 0.49f, 0, 0.5f},  {0.71f, 0.75f, 0.69f, 1, 0},       {0.95f, 0.95f, 0.95f, 0, 0.5f},
    {0, 0, 0, 0, 0.5f},              {0.52f, 0.54f, 0.56f, 0, 0.5f},    {0.5f, 0.52f, 0.6f, 0, 0.5f},
    {0.42f, 0.44f, 0.45f, 0, 1},     {0.42f, 0.44f, 0.45f, 0, 1},       {0.9f, 0.85f, 0.85f, 0, 0.5f},
};

// Expands the short rows. Main row 4, with Veg 1 and Dsp 0.52, becomes a vegetation mask of 0, 1,
// 0, 1, a VegQty of 1 and a displacement of 0.52, 0.52, 0.52, 1. TexSet stays 0, which means no
// texture set.
template <size_t N>
std::vector<TTerrainMat> FlatTrnMatTable(const TTrnFlatMat (&Rows)[N]) {
    std::vector<TTerrainMat> T;
    for (const TTrnFlatMat& R : Rows) {
        TTerrainMat M;
        M.Colour = {R.R, R.G, R.B, 1};
        M.VegMsk = {0, R.Veg, 0, 1};
        M.DspMsk = {R.Dsp, R.Dsp, R.Dsp, 1};
        M.VegQty = R.Veg;
        T.push_back(std::move(M));
    }
    return T;
}

}  // namespace

// TexSet counts from 1: a material with TexSet 8 takes the entry at index 7, the "TrnRk02" names.
// Inserting a set in the middle would shift the numbers the material rows use.
const std::array<TTerrainTexSet, TerrainTexSets> TerrainTexSetNames = {{
    {"TrnSh01D.lmi", "TrnSh01N.lmi", nullptr},
    {"TrnSn01D.lmi", "TrnSn01N.lmi", nullptr},
    {"TrnRk01D.lmi", "TrnRk01N.lmi", "TrnRk01H.lmi"},
    {"TrnSt01D.lmi", "TrnSt01N.lmi", nullptr},
    {"TrnEr01D.lmi", "TrnEr01N.lmi", nullptr},
    {"TrnPv01D.lmi", "TrnPv01N.lmi", nullptr},
    {"TrnLf01D.lmi", "TrnLf01N.lmi", nullptr},
    {"TrnRk02D.lmi", "TrnRk02N.lmi", "TrnRk02H.lmi"},
    {"TrnRk10D.lmi", "TrnRk10N.lmi", "TrnRk10H.lmi"},
}};

// Positions matter: SeasideEnvType is the index 4, and SelectTerrainMaterialSet takes indices from
// this order. Brushes and materials are chosen separately, so "castle" can join the main brushes
// to its own colours; the materials paired with a brush table must cover every index its leaves
// use.
const std::array<TTerrainEnvType, TerrainEnvTypes> TerrainEnvTypeList = {{
    {"plains", TT_Main, TT_Main},
    {"highlands", TT_Main, TT_Main},
    {"forest", TT_Forest, TT_Forest},
    {"caves", TT_Caves, TT_Caves},
    {"seaside", TT_Seaside, TT_Seaside},
    {"highlands", TT_Highlands2, TT_Highlands2},
    {"castle", TT_Main, TT_Castle},
    {"vulcanic", TT_Vulcanic, TT_Vulcanic},
}};

// Builds a new vector on each call, so callers can alter their copy. A value that is no table
// gives an empty one, from which the brush manager has a null root.
std::vector<TTrnBrushDesc> BuiltInBrushTable(ETerrainTable Table) {
    switch (Table) {
    case TT_Main:
    case TT_Castle: return BrushSplitTable(MainSplits, NoSplitChanges, "Mat ErtDk");
    case TT_Caves: return BrushSplitTable(MainSplits, CavesChanges, "Mat ErtDk");
    case TT_Highlands2: return BrushSplitTable(MainSplits, Highlands2Changes, "Mat ErtDk");
    case TT_Forest: return BrushSplitTable(ForestSplits, NoSplitChanges, nullptr);
    case TT_Seaside: return BrushSplitTable(SeasideSplits, NoSplitChanges, "Mat STint");
    case TT_Vulcanic: return BrushSplitTable(SeasideSplits, VulcanicChanges, "Mat STint");
    case TT_Count: break;
    }
    return {};
}

// Index i must be the material that leaf i of the paired brush table means. As with the brushes,
// each call makes fresh rows and TT_Count gives an empty table.
std::vector<TTerrainMat> BuiltInMaterialTable(ETerrainTable Table) {
    switch (Table) {
    case TT_Main:
    case TT_Highlands2: return FlatTrnMatTable(MainTrnMats);
    case TT_Castle: return FlatTrnMatTable(CastleTrnMats);
    case TT_Caves: return FlatTrnMatTable(CavesTrnMats);
    case TT_Forest: return FlatTrnMatTable(ForestTrnMats);
    case TT_Seaside:
    case TT_Vulcanic: {
        std::vector<TTerrainMat> T;
        for (const TTrnMatRow& R : SeasideTrnMats) T.push_back(TrnMatFromRow(R));
        // Patches the new seaside rows by index; whatever is not set here keeps its seaside value,
        // and SeasideTrnMats itself is untouched.
        if (Table == TT_Vulcanic) {
            // The vulcanic ground: its sea floor textured, darker greys for its stones and rocks.
            T[0].Colour = {0.32f, 0.31f, 0.30f, 1};
            T[0].Tiling = 2;
            // Scales the layer normal's x and y by 1 - 0.75 = 0.25. With tiling 2 and texture set
            // 2 this makes material 0 equal to material 7 in all but colour.
            T[0].NrmScl = 0.75f;
            T[0].TexSet = 2;
            T[7].Colour = {0.39f, 0.38f, 0.38f, 1};
            T[7].Tiling = 2;
            // The whole colour is assigned, so alpha has to be given again: these three rows have
            // MskSdw set and use it as their cover factor. Material 10 goes from -1.3 to -1.1 with
            // this; 8 and 9 keep theirs.
            T[8].Colour = {0.38f, 0.39f, 0.42f, -1.0f};
            T[9].Colour = {0.49f, 0.48f, 0.46f, -1.1f};
            T[10].Colour = {0.44f, 0.43f, 0.41f, -1.1f};
        }
        return T;
    }
    case TT_Count: break;
    }
    return {};
}
