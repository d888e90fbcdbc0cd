// Terrain vegetation: grass and small plants grow on the static terrain where its materials ask
// for vegetation. The grass plug-in scatters one fixed Poisson-disk pattern of points over a block,
// decides per point from the block's vegetation mask (rendered on the GPU and read back a frame
// later) whether something grows there, what and how large, bakes every instance of the block into
// one vertex array with one index list per mesh tile, and draws them after the environment with
// generated programs (and alpha-tested into the shadow maps).
//
// The same block seed and mask always give the same grass: the choices draw from a generator of
// their own seeded with the block's VegSeed, never from the program-wide one.
//
// Ownership: the plug-in owns its models, the point pattern, the block vertex array and its program
// pairs; each mesh tile owns its index list (TTerrainMesh::GrassPrim); the block owns its grass
// vertex buffer (VegVBO). Threads: main thread (GL), including AddBlockGrass, which the terrain's
// detail read-back calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_TextureRef.h"
#include "world/terrain/LM_Terrain.h"

class TRenderer;
class TShadePrgBuilder;
class TTerrainMesh;

// One vertex of the grass array: 32 bytes (position at 0, normal at 12, texture coordinate at 24).
struct TGrassVBE {
    TA3f V{};
    TA3f N{};
    TA2f T{};
};
static_assert(sizeof(TGrassVBE) == 32, "the grass vertex is a GL layout");

// One model.
struct TGrassGeom {
    std::vector<TGrassVBE> GVrt;
    std::vector<uint32_t> GInd;        // triangles
    bool UseNormals = false;           // own normals (rotated with it), else the ground's under it
    int32_t GVrts() const { return int32_t(GVrt.size()); }
    int32_t GInds() const { return int32_t(GInd.size()); }
};

// The generator the grass draws from: state x 134775813 + 1 (mod 2^32); a real draw is the new
// state / 2^32, an integer draw below N the high 32 bits of state x N.
struct TGrassRandom {
    uint32_t State = 0;
    uint32_t Step() { return State = State * 134775813u + 1u; }
    float Real() { return float(double(Step()) * (1.0 / 4294967296.0)); }
    int32_t Below(int32_t N) { return N <= 0 ? (Step(), 0) : int32_t((uint64_t(Step()) * uint64_t(N)) >> 32); }
};

struct TGrassPrgSet {
    uint32_t EnvState = 0;
    GLuint VPrg = 0, FPrg = 0;
};

inline constexpr uint32_t GrassPointSeed = 0x602553E;   // the one pattern every block shares
inline constexpr float GrassSpacing = 1.2f;             // samples between points, at least

class TTerrainGrass : public TTerrainPlugin {
public:
    ~TTerrainGrass() override;

    // Joins the terrain, loads the three model libraries, makes the point pattern and installs
    // AddBlockGrass as the terrain's vegetation step. Without any model the plug-in stays idle.
    void Initialise(TTerrainManager& nTerrain) override;
    // The same with models given (tests, and terrains whose models come from elsewhere): grass
    // models first (scaled by 0.85, ground normals), then plants.
    void InitialiseWith(TTerrainManager& nTerrain, std::vector<TGrassGeom> Grass, std::vector<TGrassGeom> Plants);
    void Enable() override;            // RenderGrass on the scene's renderers, shadows with "ShadowQuality" > 4
    void Disable() override;

    // Models of a package entry of the main package library ("trngrass.lmc" ...); none when missing.
    std::vector<TGrassGeom> LoadGeometry(const std::string& Name, bool OwnNormals);

    // The mask's green byte at the point (nearest texel of 128 x 128 RGB), / 128 - 0.2.
    float GetMaskVal(const TA2f& P) const;
    // The block's grass from its vegetation mask (128 x 128 RGB): the index lists of its mesh
    // tiles, the vertex array and, with buffers, its vertex buffer.
    void AddBlockGrass(TTerrainBlock& Block, std::span<const uint8_t> Mask);
    // Height of the ground at a point in sample units, on the mesh's own triangles.
    static float GrassGroundHeight(const TTerrainBlock& Block, const TA2f& P);

    // -- Drawing --
    void RenderGrass(TRenderer* Renderer, uint32_t VisMask);
    void RenderGrassShadows();
    void ReleasePrograms();            // on a shading-quality change
    void GeneratePrograms(TShadePrgBuilder& B, GLuint& VPrg, GLuint& FPrg);

    // -- Fields --
    TTextureRef GrsTex;
    int32_t GrssGeoms = 0, PlntGeoms = 0;
    std::vector<TGrassGeom> GrsGeom;   // grass models, then plants
    float Spacing = GrassSpacing;
    std::vector<int32_t> MIdx;         // per point: model, or -1
    std::vector<TA2f> MPos;            // per point: position in samples
    std::vector<float> MScl;           // per point: size factor
    std::vector<TGrassVBE> VBOData;    // the current block's vertices
    int32_t VBOVerts = 0;              // vertices of the last block built
    std::vector<uint8_t> MaskData;     // the current block's mask
    std::array<int32_t, TrnMeshTiles + 1> TileGroup{};   // points of tile t: [TileGroup[t], TileGroup[t + 1])
    std::vector<TGrassPrgSet> Programs;
    int32_t ProgramsGenerated = 0;
    TShader GrassShader, ShadowShader;
    std::vector<TRenderer*> Joined;    // renderers whose events we joined (borrowed)

private:
    void MakePoints();
    void GroupTilePoints();
};

// Groups points by mesh tile, row by row of tiles and within a row column by column (the last row
// and column take what remains); Group[t] .. Group[t + 1] are tile t's points after the call.
void GroupGrassTilePoints(std::vector<TA2f>& Points, std::array<int32_t, TrnMeshTiles + 1>& Group);

// The terrain-initialise hook: every static terrain gets a grass plug-in, owned by the returned
// pointer's holder (the caller keeps it as long as the terrain).
std::unique_ptr<TTerrainGrass> CreateTerrainGrass(TTerrainManager& Terrain);
