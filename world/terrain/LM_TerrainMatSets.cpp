// Terrain material sets: the current set, the environment switch and the material textures.
#include "world/terrain/LM_TerrainMatSets.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_Textures.h"
#include "world/terrain/LM_TerrainBrushes.h"

namespace {
TTerrainMatSetState MakeMatSetState() {
    TTerrainMatSetState S;
    // Every slot is filled, so the table values in TerrainEnvTypeList can index both arrays
    // directly. The other members keep their defaults.
    for (int32_t T = 0; T < TT_Count; ++T) {
        S.BrushTables[size_t(T)] = BuiltInBrushTable(ETerrainTable(T));
        S.MatTables[size_t(T)] = BuiltInMaterialTable(ETerrainTable(T));
    }
    return S;
}

// A replacement loader gets the same lower-cased key and parameter word as the resource package
// would.
TTextureRef LoadMatTexture(const char* Name) {
    CStr Key{};
    LowerCaseCStr(Key, StrToCStr(Name));
    TTerrainMatSetState& S = TerrainMatSetState();
    if (S.LoadTexture) return S.LoadTexture(Key, TerrainTexParams);
    return LoadResourceTexture(Key, TextureManager.get(), TerrainTexParams);
}
}  // namespace

TTerrainMatSetState& TerrainMatSetState() {
    static TTerrainMatSetState State = MakeMatSetState();
    return State;
}

// Assigns into the same object, so references to the state stay good, but pointers to materials in
// the old tables do not.
void ResetTerrainMatSetState() { TerrainMatSetState() = MakeMatSetState(); }

bool SetTerrainEnvType(const CStr& Name) {
    TTerrainMatSetState& S = TerrainMatSetState();
    // Stored before the lookup, so a name that is not found still ends up in the terrain while the
    // set stays as it was.
    if (S.Terrain.EnvType) *S.Terrain.EnvType = Name;
    for (int32_t I = 0; I < TerrainEnvTypes; ++I)
        if (SameCStr(StrToCStr(TerrainEnvTypeList[size_t(I)].Name), Name)) {
            SelectTerrainMaterialSet(I);
            return true;
        }
    return false;
}

void SelectTerrainMaterialSet(int32_t Index) {
    if (Index < 0 || Index >= TerrainEnvTypes) return;
    TTerrainMatSetState& S = TerrainMatSetState();
    // Must come before the reload, since CurBrushes picks its table by EnvType. Selecting the type
    // already current recompiles it too, which undoes SetElevVals.
    S.EnvType = Index;
    if (S.Terrain.Brushes) S.Terrain.Brushes->SetBrushes(S.CurBrushes());
}

void LineariseTerrainMatColours() {
    TTerrainMatSetState& S = TerrainMatSetState();
    // Once only: a second conversion would darken every colour again.
    if (S.ColoursLinear || !IniState().LinearRGB) return;
    for (std::vector<TTerrainMat>& Table : S.MatTables)
        for (TTerrainMat& M : Table) {
            // Only rgb is converted: alpha can hold a cover factor such as -1.3, which is no
            // colour.
            TA3f C{M.Colour[0], M.Colour[1], M.Colour[2]};
            SRGBToLinearCol3f(C);
            M.Colour = {C[0], C[1], C[2], M.Colour[3]};
        }
    S.ColoursLinear = true;
}

void LoadTerrainMatTextures() {
    LineariseTerrainMatColours();
    TTerrainMatSetState& S = TerrainMatSetState();
    for (ETerrainTable T : {TT_Seaside, TT_Vulcanic})
        for (TTerrainMat& M : S.MatTables[T]) {
            // Set numbers start at 1, so 0 has to be skipped before the unsigned TexSet - 1 below,
            // where it would wrap round.
            if (M.TexSet == 0 || M.TexSet > uint32_t(TerrainTexSets)) continue;
            const TTerrainTexSet& Set = TerrainTexSetNames[M.TexSet - 1];
            M.DifTex = LoadMatTexture(Set.Colour);
            // Seaside material 2, for example, has flags 0x50, which include 0x40, so it gets a
            // colour texture but no normal texture.
            if (!(M.Flags & TMF_NoNormalTex)) M.NrmTex = LoadMatTexture(Set.Normal);
            // A set without a height texture asks for no name: the manager's placeholder stands in.
            M.DspTex = LoadMatTexture(Set.Height ? Set.Height : "");
        }
}

void ReleaseTerrainMatTextures() {
    // The colours stay converted and ColoursLinear stays set, so a later load brings back the
    // textures without converting twice.
    for (std::vector<TTerrainMat>& Table : TerrainMatSetState().MatTables)
        for (TTerrainMat& M : Table) M.DifTex = M.NrmTex = M.DspTex = nullptr;
}
