#include "tools/LMT_SampleOutdoor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_SampleScenes.h"
#include "tools/LMT_TerrainTools.h"
#include "world/terrain/LM_TerrainMatSets.h"
#include "world/terrain/LM_Terrain_Blocks.h"

namespace {

// Its own generator: the same bytes on every run and every machine.
struct TOutdoorRand {
    uint32_t S;
    uint32_t Next() {
        S = S * 1664525u + 1013904223u;
        return S >> 8;
    }
    float Real() { return float(Next()) / float(1u << 24); }
};

uint8_t OutdoorByte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 255.0f))); }

std::string LowerText(const char* Name) {
    std::string S = Name;
    for (char& C : S) C = char(std::tolower(uint8_t(C)));
    return S;
}

// The tone of each texture set, in set order: shrubby grass, sand, grey rock, stones, earth,
// paving, leafy ground, dark rock, pale rock.
struct TTone {
    float R, G, B;
    float Grain;   // how far the noise strays from the tone
};
constexpr TTone SetTones[] = {
    {92, 138, 58, 34}, {212, 196, 150, 22}, {128, 124, 118, 40}, {146, 136, 118, 46}, {116, 88, 62, 30},
    {156, 150, 140, 26}, {104, 122, 60, 38}, {100, 96, 92, 42},  {168, 160, 150, 36},
};
static_assert(std::size(SetTones) == size_t(TerrainTexSets));

// Value noise on a Cells x Cells lattice that wraps, so the picture tiles without a seam.
struct TTileNoise {
    int32_t Cells;
    std::vector<float> V;
    TTileNoise(int32_t nCells, TOutdoorRand& Rnd) : Cells(nCells), V(size_t(nCells * nCells)) {
        for (float& X : V) X = Rnd.Real() * 2 - 1;
    }
    float At(float U, float W) const {   // U, W in 0..1
        const float X = U * float(Cells), Y = W * float(Cells);
        const int32_t X0 = int32_t(X), Y0 = int32_t(Y);
        const float FX = X - float(X0), FY = Y - float(Y0);
        const auto Get = [&](int32_t I, int32_t J) { return V[size_t((J % Cells) * Cells + I % Cells)]; };
        const float SX = FX * FX * (3 - 2 * FX), SY = FY * FY * (3 - 2 * FY);
        const float A = Get(X0, Y0) + (Get(X0 + 1, Y0) - Get(X0, Y0)) * SX;
        const float B = Get(X0, Y0 + 1) + (Get(X0 + 1, Y0 + 1) - Get(X0, Y0 + 1)) * SX;
        return A + (B - A) * SY;
    }
};

enum class ETexKind { Colour, Normal, Height };

TSampleEntry TerrainPicture(const char* Name, int32_t Size, const TTone& Tone, ETexKind Kind, uint32_t Seed) {
    TOutdoorRand Rnd{Seed};
    const TTileNoise Coarse(4, Rnd), Fine(16, Rnd);
    PLMImage Img = CreateImage(Size, Size, 0, PF_RGBA8);
    for (int32_t Y = 0; Y < Size; ++Y)
        for (int32_t X = 0; X < Size; ++X) {
            const float U = (float(X) + 0.5f) / float(Size), W = (float(Y) + 0.5f) / float(Size);
            const float N = 0.55f * Coarse.At(U, W) + 0.3f * Fine.At(U, W) + 0.15f * (Rnd.Real() * 2 - 1);
            uint8_t* P = Img->Data + (size_t(Y) * size_t(Size) + size_t(X)) * 4;
            switch (Kind) {
            case ETexKind::Colour:
                P[0] = OutdoorByte(Tone.R + N * Tone.Grain);
                P[1] = OutdoorByte(Tone.G + N * Tone.Grain);
                P[2] = OutdoorByte(Tone.B + N * Tone.Grain * 0.8f);
                P[3] = OutdoorByte(215 + N * 40);   // mostly high: the layer masks sharpen against it
                break;
            case ETexKind::Normal:
                // Nearly flat: the slope's two components in green and alpha, a faint ripple.
                P[0] = P[2] = 128;
                P[1] = OutdoorByte(128 + N * 12);
                P[3] = OutdoorByte(128 + Fine.At(W, U) * 12);
                break;
            case ETexKind::Height:
                // Level ground with a little relief: the displacement stays small.
                P[0] = P[1] = P[2] = P[3] = OutdoorByte(128 + N * 10);
                break;
            }
        }
    return {LowerText(Name), BuildImageFile(*Img, TImageCoding::Smaller)};
}

// Premultiplied blades: tapering stripes, darker at the root, clear between them and at the tips.
TSampleEntry GrassPicture(int32_t Size) {
    PLMImage Img = CreateImage(Size, Size, 0, PF_RGBA8);
    TOutdoorRand Rnd{977};
    std::vector<float> Lean(8), Tip(8);
    for (size_t I = 0; I < Lean.size(); ++I) {
        Lean[I] = (Rnd.Real() - 0.5f) * 0.08f;
        Tip[I] = 0.05f + Rnd.Real() * 0.3f;   // where the blade ends, from the top (row 0)
    }
    for (int32_t Y = 0; Y < Size; ++Y)
        for (int32_t X = 0; X < Size; ++X) {
            const float U = (float(X) + 0.5f) / float(Size), V = (float(Y) + 0.5f) / float(Size);
            float A = 0;
            for (size_t I = 0; I < Lean.size(); ++I) {
                const float Root = (float(I) + 0.5f) / float(Lean.size());
                const float Centre = Root + Lean[I] * (1 - V) * 4;
                const float Width = 0.045f * std::clamp((V - Tip[I]) / (1 - Tip[I]), 0.0f, 1.0f);
                if (std::fabs(U - Centre) < Width) A = 1;
            }
            const float Shade = 0.55f + 0.45f * (1 - V);   // lighter towards the tips
            uint8_t* P = Img->Data + (size_t(Y) * size_t(Size) + size_t(X)) * 4;
            P[0] = OutdoorByte(70 * Shade * A);
            P[1] = OutdoorByte(170 * Shade * A);
            P[2] = OutdoorByte(45 * Shade * A);
            P[3] = OutdoorByte(255 * A);
        }
    return {SampleGrassTextureName, BuildImageFile(*Img, TImageCoding::Smaller)};
}

// A mesh from positions, texture coordinates and triangles, every vertex its own compact vertex.
std::unique_ptr<TMesh> PlainMesh(const char* Name, std::vector<TA3f> Pos, std::vector<TA2f> Tex, std::vector<TA3i> Tri, TA3f At) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->LclMat[3] = At;
    const int32_t N = int32_t(Pos.size());
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos), PositionMappedStream(VD_FormF2 | VD_TexMapping, Tex)});
    M->VrtDats = 1;
    M->CmpVrts = N;
    M->Faces = int32_t(Tri.size()) - 1;
    M->FcInd.Assign(std::move(Tri));
    AddWholeMeshPart(*M, nullptr);
    M->UpdateBounds();
    return M;
}

// A tuft: Blades crossed quads about the root, Height high and Width wide, turned by Turn.
std::unique_ptr<TMesh> Tuft(const char* Name, int32_t Blades, float Height, float Width, float Turn) {
    std::vector<TA3f> Pos;
    std::vector<TA2f> Tex;
    std::vector<TA3i> Tri;
    for (int32_t K = 0; K < Blades; ++K) {
        const float A = Turn + float(K) * 3.14159265f / float(Blades);
        const float C = std::cos(A) * Width / 2, S = std::sin(A) * Width / 2;
        const int32_t B = int32_t(Pos.size());
        for (const TA3f P : {TA3f{-C, 0, -S}, TA3f{C, 0, S}, TA3f{C, Height, S}, TA3f{-C, Height, -S}}) Pos.push_back(P);
        for (const TA2f T : {TA2f{0, 1}, TA2f{1, 1}, TA2f{1, 0}, TA2f{0, 0}}) Tex.push_back(T);
        Tri.push_back({B, B + 1, B + 2});
        Tri.push_back({B, B + 2, B + 3});
    }
    return PlainMesh(Name, std::move(Pos), std::move(Tex), std::move(Tri), {0, 0, 0});
}

}  // namespace

std::vector<TSampleEntry> SampleTerrainTextures(bool Tiny) {
    const int32_t Size = Tiny ? 32 : 128;
    std::vector<TSampleEntry> Out;
    uint32_t Seed = 5003;
    for (size_t I = 0; I < TerrainTexSetNames.size(); ++I) {
        const TTerrainTexSet& Set = TerrainTexSetNames[I];
        Out.push_back(TerrainPicture(Set.Colour, Size, SetTones[I], ETexKind::Colour, Seed += 7919));
        Out.push_back(TerrainPicture(Set.Normal, Size, SetTones[I], ETexKind::Normal, Seed += 7919));
        if (Set.Height) Out.push_back(TerrainPicture(Set.Height, Size, SetTones[I], ETexKind::Height, Seed += 7919));
    }
    Out.push_back(GrassPicture(Tiny ? 32 : 64));
    return Out;
}

std::vector<uint8_t> SampleGrassContent() {
    TScene Scene;
    Scene.AddChild(Tuft("grass01", 3, 42, 36, 0.0f));
    Scene.AddChild(Tuft("grass02", 3, 30, 30, 0.5f));
    Scene.AddChild(Tuft("grass03", 2, 55, 28, 0.9f));
    return WriteSampleScene(Scene);
}

std::vector<uint8_t> SampleOutdoorArenaContent(int32_t Stones) {
    const TTerrainEntry Terrain = SampleOutdoorTerrain();
    if (Terrain.Blocks.empty()) return {};
    const std::vector<float>& Elev = Terrain.Blocks[0].Elev;
    // The block's samples lie SampleRes apart about its middle; the raw elevations are twice as
    // fine as world units.
    const float Half = float(TrnBlockRes * 20) / 2;
    const auto Ground = [&](float X, float Z) {
        const int32_t C = std::clamp(int32_t(std::lround((X + Half) / 20)), 0, TrnBlockRes);
        const int32_t R = std::clamp(int32_t(std::lround((Z + Half) / 20)), 0, TrnBlockRes);
        return Elev[size_t(ElevIndex(R, C))] * 2.0f;
    };
    TSampleMaterials Mats;
    TScene Scene;
    // The meadow crosses the block where row = column / 2 + 90: its middle at column 60, row 120.
    const float CX = 60 * 20 - Half, CZ = 120 * 20 - Half, Ring = 650;
    for (int32_t I = 0; I < Stones; ++I) {
        const float A = float(I) * 6.2831853f / float(Stones);
        const float X = CX + std::cos(A) * Ring, Z = CZ + std::sin(A) * Ring;
        const std::string Name = "stone" + std::to_string(I + 1);
        // Sunk a little into the ground, so a slope shows no gap under it.
        Scene.AddChild(MakeBoxMesh(Name.c_str(), {40, 110, 30}, {X, Ground(X, Z) + 80, Z}, Mats.Get("uwa_wall01")));
    }
    return WriteSampleScene(Scene);
}
