// Terrain vegetation: the models, the point pattern, a block's grass from its vegetation mask, and
// the drawing with generated programs.
#include "world/terrain/LM_Terrain_Vegetation2.h"

#include <algorithm>
#include <cmath>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/effects/LM_Supersample.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "world/terrain/LM_Terrain_Mesh.h"
#include "world/terrain/LM_Terrain_Programs.h"

namespace {

constexpr float GrsTwoPi = 6.2831855f;
// Sample coordinate 0 falls on texel 0 and 240 on texel 127, so both block edges land on the
// centres of the outermost texels of the mask row.
constexpr float GrsMaskScale = 127.0f / 240.0f;   // sample units to mask texels
constexpr uint32_t GrsTexParams = 0xF0;            // linear, mip-mapped
constexpr uint16_t GrsBlendPremultiplied = 0x103;  // source GL_ONE, destination GL_ONE_MINUS_SRC_ALPHA
constexpr GLenum GrsAlphaTest = 0x0BC0, GrsGreater = 0x0204;

// The event hands back the bare pointer that Enable registered, so it must be a TTerrainGrass.
// Without a renderer the visibility mask falls back to bit 0.
void OnGrassEnvDrawn(void* Obj, void* Params) {
    auto* R = static_cast<TRenderer*>(Params);
    static_cast<TTerrainGrass*>(Obj)->RenderGrass(R, R ? R->VisMsk : 1u);
}
// The generated programs depend on the environment state, so a quality change drops them all and
// RenderGrass builds the ones it needs again.
void OnGrassQuality(void* Obj, void*) { static_cast<TTerrainGrass*>(Obj)->ReleasePrograms(); }
void OnGrassShadows(void* Obj, void*) { static_cast<TTerrainGrass*>(Obj)->RenderGrassShadows(); }

// The models of one mesh node: its compact vertices (position, normal, first texture coordinate
// through their maps) and its faces.
bool MeshToGrassGeom(const TMesh& M, TGrassGeom& G) {
    // Returns false for a mesh that cannot be used. G may then be partly filled, so the caller has
    // to discard it, as LoadGeometry does.
    if (M.VrtDats < 0 || M.VrtDat.empty() || M.FcInd.empty() || M.CmpVrts <= 0) return false;
    const auto Stream = [&](uint32_t Type) -> const TVertexData* {
        for (size_t I = 0; I < M.VrtDat.size(); ++I)
            if (M.VrtDat[I].Type() == Type) return &M.VrtDat[I];
        return nullptr;
    };
    const TVertexData* const P = Stream(VD_Positions);
    const TVertexData* const N = Stream(VD_Normals);
    const TVertexData* const T = Stream(VD_TexMapping);
    if (!P || P->Form() != VD_FormF3) return false;
    // Finds the stream entry behind a compact vertex through the stream's own map. It gives -1 for
    // an absent stream, a bad map or an entry out of range, so a result of 0 or more also proves
    // that the stream pointer may be followed.
    const auto Entry = [&](const TVertexData* D, int32_t Cv) -> int32_t {
        if (!D || D->VMap < 0 || size_t(D->VMap) >= M.VrtMap.size()) return -1;
        const std::vector<int32_t>& Src = M.VrtMap[size_t(D->VMap)].SrcInd;
        if (size_t(Cv) >= Src.size()) return -1;
        const int32_t E = Src[size_t(Cv)];
        return (E >= 0 && E < D->Entries) ? E : -1;
    };
    // Value-initialised first, because a vertex without a position or texture entry keeps these
    // defaults. A missing normal is replaced by straight up instead.
    G.GVrt.assign(size_t(M.CmpVrts), TGrassVBE{});
    for (int32_t Cv = 0; Cv < M.CmpVrts; ++Cv) {
        TGrassVBE& V = G.GVrt[size_t(Cv)];
        if (const int32_t E = Entry(P, Cv); E >= 0) V.V = P->As<TA3f>()[E];
        if (const int32_t E = Entry(N, Cv); E >= 0 && N->Form() == VD_FormF3) V.N = N->As<TA3f>()[E];
        else V.N = {0, 1, 0};
        if (const int32_t E = Entry(T, Cv); E >= 0 && T->Form() == VD_FormF2) V.T = T->As<TA2f>()[E];
    }
    for (size_t F = 0; F < M.FcInd.size() && int32_t(F) <= M.Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t Cv = M.FcInd[F][size_t(K)];
            // One bad index rejects the whole mesh. AddBlockGrass later adds an offset to these
            // indices without checking them, so they must lie inside GVrt here.
            if (Cv < 0 || Cv >= M.CmpVrts) return false;
            G.GInd.push_back(uint32_t(Cv));
        }
    return !G.GInd.empty();
}

// Walks depth first, a node before its children, so the models keep the order of the file's tree.
// The pointers are borrowed and last only as long as the nodes' owner.
void CollectMeshes(T3DNode& N, std::vector<TMesh*>& Out) {
    if (auto* M = dynamic_cast<TMesh*>(&N)) Out.push_back(M);
    for (const auto& C : N.ChildList())
        if (C) CollectMeshes(*C, Out);
}

}  // namespace

// ====================================================================================================
// Points
// ====================================================================================================

void GroupGrassTilePoints(std::vector<TA2f>& Points, std::array<int32_t, TrnMeshTiles + 1>& Group) {
    // Sorts the points in place so that each tile owns one run: tile R * TrnBlockSubs + C has the
    // points from Group[tile] up to, not including, Group[tile + 1]. An empty tile has two equal
    // bounds.
    const float Side = float(TrnMeshRes);
    auto Begin = Points.begin();
    Group[0] = 0;
    for (int32_t R = 0; R < TrnBlockSubs; ++R) {
        // This row's points to the front of what remains (the last row takes everything left).
        const auto RowEnd = R + 1 == TrnBlockSubs
                                ? Points.end()
                                : std::stable_partition(Begin, Points.end(), [&](const TA2f& P) { return P[1] < Side * float(R + 1); });
        // Within the row the same split is made by the other coordinate. The comparison is strict,
        // so a point exactly on a border belongs to the next tile, and the last column takes
        // whatever is left, points on the far edge included.
        for (int32_t C = 0; C < TrnBlockSubs; ++C) {
            const auto TileEnd = C + 1 == TrnBlockSubs
                                     ? RowEnd
                                     : std::stable_partition(Begin, RowEnd, [&](const TA2f& P) { return P[0] < Side * float(C + 1); });
            Group[size_t(R * TrnBlockSubs + C + 1)] = int32_t(TileEnd - Points.begin());
            // After the last column this stands at RowEnd, which is where the next row has to
            // start.
            Begin = TileEnd;
        }
    }
}

void TTerrainGrass::MakePoints() {
    // The pattern draws from the view sequence: seed it, and give the sequence back afterwards.
    const uint32_t Saved = ViewRandomSeed();
    SetViewRandomSeed(GrassPointSeed);
    TUniformPoissonSampler Sampler;
    Sampler.GeneratePointsN(Spacing, float(TrnBlockRes), float(TrnBlockRes));
    SetViewRandomSeed(Saved);
    MPos = std::move(Sampler.OutPt);
    GroupTilePoints();
    // MIdx and MScl run parallel to MPos and are scratch for one block at a time. They are sized
    // after the grouping, and the points must not be reordered between the two passes of
    // AddBlockGrass.
    MIdx.assign(MPos.size(), -1);
    MScl.assign(MPos.size(), 0.0f);
}

void TTerrainGrass::GroupTilePoints() { GroupGrassTilePoints(MPos, TileGroup); }

// ====================================================================================================
// Life
// ====================================================================================================

TTerrainGrass::~TTerrainGrass() {
    // The terrain goes with its scene (renderers included): nothing of theirs is touched here;
    // Disable has left their events before.
    ReleasePrograms();
}

std::unique_ptr<TTerrainGrass> CreateTerrainGrass(TTerrainManager& Terrain) {
    auto G = std::make_unique<TTerrainGrass>();
    G->Initialise(Terrain);
    return G;
}

void TTerrainGrass::Initialise(TTerrainManager& nTerrain) {
    TTerrainPlugin::Initialise(nTerrain);   // the models load into its scene
    std::vector<TGrassGeom> Grass = LoadGeometry("trngrass.lmc", false);
    std::vector<TGrassGeom> Plants = LoadGeometry("trnsplnt.lmc", true);
    std::vector<TGrassGeom> Bent = LoadGeometry("trnbplnt.lmc", false);
    // The bent plants join the plants for the choice of model, but they were loaded without their
    // own normals and so are lit with the ground's normal.
    for (TGrassGeom& G : Bent) Plants.push_back(std::move(G));
    InitialiseWith(nTerrain, std::move(Grass), std::move(Plants));
    if (!GrsGeom.empty() && !GrsTex) GrsTex = LoadResourceTexture(StrToCStr("grspl01d.lmi"), TextureManager.get(), GrsTexParams);
}

// Also usable with models supplied by the caller, without the resource files; the base is then
// initialised here because Terrain is still null.
void TTerrainGrass::InitialiseWith(TTerrainManager& nTerrain, std::vector<TGrassGeom> Grass, std::vector<TGrassGeom> Plants) {
    if (!Terrain) TTerrainPlugin::Initialise(nTerrain);
    for (TGrassGeom& G : Grass) {
        G.UseNormals = false;
        for (TGrassVBE& V : G.GVrt)
            for (float& X : V.V) X *= 0.85f;
    }
    GrssGeoms = int32_t(Grass.size());
    PlntGeoms = int32_t(Plants.size());
    GrsGeom = std::move(Grass);
    // Grass stands first and plants follow, so one index names both kinds. With 3 grasses and 5
    // plants, 0 to 2 are grasses and 3 to 7 plants; AddBlockGrass relies on this when it adds
    // GrssGeoms.
    for (TGrassGeom& G : Plants) GrsGeom.push_back(std::move(G));
    if (GrsGeom.empty()) return;   // nothing to grow: the plug-in stays idle
    Spacing = GrassSpacing;
    VBOData.reserve(50000);
    MakePoints();
    // Installed last, when models and points are ready for the first block. The function keeps a
    // bare this, so the object must stay at its address and outlive the terrain's last call.
    nTerrain.ProcessBlockVegetation = [this](TTerrainBlock& B, std::span<const uint8_t> Mask) { AddBlockGrass(B, Mask); };
}

// Gives an empty list when the package, the scene or the entry is absent, which the callers treat
// as a kind without models. The geometry is copied out of the loaded meshes.
std::vector<TGrassGeom> TTerrainGrass::LoadGeometry(const std::string& Name, bool OwnNormals) {
    std::vector<TGrassGeom> Out;
    if (!ResourcePackage || !ResourcePackage->IsOpen() || !Terrain || !Terrain->Scene) return Out;
    TMemoryBlock Block;
    if (!ResourcePackage->GetEntryData_N(StrToCStr(Name), Block)) return Out;   // a missing entry loads nothing
    std::vector<OwnedNode> Nodes;
    LoadLMCBlock(Block, *Terrain->Scene, Nodes, Name);
    std::vector<TMesh*> Meshes;
    for (OwnedNode& N : Nodes)
        if (N) CollectMeshes(*N, Meshes);
    for (TMesh* M : Meshes) {
            TGrassGeom G;
        G.UseNormals = OwnNormals;
        if (MeshToGrassGeom(*M, G)) Out.push_back(std::move(G));
    }
    return Out;   // the loaded nodes go with Nodes
}

// ====================================================================================================
// A block's grass
// ====================================================================================================

float TTerrainGrass::GetMaskVal(const TA2f& P) const {
    // A mask that is missing or too short counts as value 0 everywhere, so nothing grows.
    if (MaskData.size() < size_t(TrnMaskBytes)) return -0.2f;
    const int32_t X = std::clamp(int32_t(std::lrint(P[0] * GrsMaskScale)), 0, TrnMaskSide - 1);
    const int32_t Y = std::clamp(int32_t(std::lrint(P[1] * GrsMaskScale)), 0, TrnMaskSide - 1);
    // Reads the second of the texel's three bytes. Byte 0 gives -0.2, 128 gives 0.8 and 255 about
    // 1.79; the shift keeps bytes up to 25 below zero, so a faint mask grows nothing at all.
    return float(MaskData[(size_t(Y) * TrnMaskSide + size_t(X)) * 3 + 1]) / 128.0f - 0.2f;
}

float TTerrainGrass::GrassGroundHeight(const TTerrainBlock& B, const TA2f& P) {
    const float PX = std::clamp(P[0], 0.0f, float(TrnBlockRes)), PY = std::clamp(P[1], 0.0f, float(TrnBlockRes));
    // The cell index stops one short of the edge, so a point on the far edge uses the last cell
    // with a fraction of 1 and the reads at X + 1 and Y + 1 stay inside the grid.
    const int32_t X = std::min(int32_t(PX), TrnBlockRes - 1), Y = std::min(int32_t(PY), TrnBlockRes - 1);
    const float FX = PX - float(X), FY = PY - float(Y);
    const TA3f* const V = B.Positions();
    const float A = V[VrtxIndex(Y, X)][1], Bh = V[VrtxIndex(Y, X + 1)][1];
    const float C = V[VrtxIndex(Y + 1, X)][1], D = V[VrtxIndex(Y + 1, X + 1)][1];
    // The tile cuts each quad from B to C: the triangle B, A, C below that diagonal, B, C, D above.
    if (FX + FY <= 1.0f) return A + FX * (Bh - A) + FY * (C - A);
    // Measured back from corner D. At FX 0.75 and FY 0.5 this is a quarter of D, a quarter of C
    // and half of Bh. On the diagonal both formulas give the same height, so there is no step
    // between the triangles.
    return D + (1.0f - FX) * (C - D) + (1.0f - FY) * (Bh - D);
}

// Turns a block's mask into one vertex list for the block and one index list per tile. The first
// pass picks a model for each point and sizes the lists, the second places the models and uploads
// the vertices. The working arrays are shared by all blocks and overwritten on every call.
void TTerrainGrass::AddBlockGrass(TTerrainBlock& B, std::span<const uint8_t> Mask) {
    if (GrsGeom.empty() || !B.VrtxDat) return;
    MaskData.assign(Mask.begin(), Mask.end());
    // Seeded from the block, so the same seed, mask and tiles give the same grass when the block
    // is built again.
    TGrassRandom Rnd{B.VegSeed};
    // Both passes must visit the tiles in this one order, since they share a generator and the
    // second reads what the first stored. The tile number has to match the row and column
    // numbering of GroupGrassTilePoints.
    const auto Tiles = [&](auto&& Fn) {
        for (TTerrainMesh* M : B.MeshTile)
            if (M) Fn(*M, M->BlkCrd[1] * TrnBlockSubs + M->BlkCrd[0]);
    };
    // First pass: what grows where, and how much room each tile's list needs.
    int32_t Verts = 0;
    Tiles([&](TTerrainMesh& M, int32_t Tile) {
        int32_t Count = 0;
        for (int32_t J = TileGroup[size_t(Tile)]; J < TileGroup[size_t(Tile) + 1]; ++J) {
            const float Mv = GetMaskVal(MPos[size_t(J)]);
            // The mask value is the chance that something grows. A rejected point still steps the
            // generator twice, in place of the two model draws, so a changed mask value at one
            // point does not shift the random numbers of the points after it.
            if (Rnd.Real() > Mv) {
                MIdx[size_t(J)] = -1;
                Rnd.Step();
                Rnd.Step();
                continue;
            }
            // The root is taken only of values that passed the draw. A mask value of 0.8 gives
            // about 1.99, so dense places also grow taller.
            MScl[size_t(J)] = std::sqrt(Mv) * 2.0f + 0.2f;
            // Plants need a strong mask. At 0.2 the range is 2 and the draw cannot exceed 4, so
            // only grass grows; at 0.8 the range is 32 and most draws give a plant.
            const bool Plant = Rnd.Below(int32_t(std::lrint(Mv * Mv * 50.0f))) > 4;
            // A kind without models gives way to the other (both draws are made either way).
            if ((Plant && PlntGeoms > 0) || GrssGeoms == 0)
                MIdx[size_t(J)] = GrssGeoms + std::min(Rnd.Below(PlntGeoms), std::max(PlntGeoms - 1, 0));
            else
                MIdx[size_t(J)] = Rnd.Below(GrssGeoms);
            const TGrassGeom& G = GrsGeom[size_t(MIdx[size_t(J)])];
            Count += G.GInds();
            Verts += G.GVrts();
        }
        // A tile that never had grass stays without a list. One that had some goes on, so that its
        // count is set to 0 and the old indices are no longer drawn.
        if (M.GrassPrim.empty() && Count == 0) return;
        // Element 0 holds the number of indices and the indices start at 1, hence the extra place.
        // The list only grows; what lies beyond the count is stale and must not be read.
        if (int32_t(M.GrassPrim.size()) < Count + 1) M.GrassPrim.resize(size_t(Count) + 1);
        M.GrassPrimSz = int32_t(M.GrassPrim.size());
        M.GrassPrim[0] = uint32_t(Count);
    });
    // Sized for the whole block before any vertex is written. It never shrinks, so the number in
    // use is Written and not the vector's size.
    if (int32_t(VBOData.size()) < Verts) VBOData.resize(size_t(Verts));

    // Second pass: the same order, the generator going on.
    const float Half = TerrainUnitState().BlockSize / 2.0f;
    const float Res = Terrain ? float(Terrain->SampleRes) : TrnSampleRes;
    const TA3f* const Nrm = B.Normals();
    uint32_t Written = 0;
    Tiles([&](TTerrainMesh& M, int32_t Tile) {
        size_t At = 1;
        for (int32_t J = TileGroup[size_t(Tile)]; J < TileGroup[size_t(Tile) + 1]; ++J) {
            if (MIdx[size_t(J)] < 0) {
                // Stands in for the angle and size draws of a point that does grow, keeping the
                // generator in step.
                Rnd.Step();
                Rnd.Step();
                continue;
            }
            const TA2f& P = MPos[size_t(J)];
            const float A = Rnd.Real() * GrsTwoPi;
            // The random factor runs from 0.4 to 0.73. With the 1.99 of a mask value of 0.8 the
            // model is scaled by about 0.8 to 1.45.
            const float S = (Rnd.Real() * 0.33f + 0.4f) * MScl[size_t(J)];
            const float Cs = std::cos(A) * S, Sn = std::sin(A) * S;
            // A turn about the vertical axis with the same scale on all three axes, then the
            // position. Coordinates are centred on the block: point 0 lies at -Half.
            TA4x3f Mat{};
            Mat[0] = {Cs, 0, -Sn};
            Mat[1] = {0, S, 0};
            Mat[2] = {Sn, 0, Cs};
            Mat[3] = {Res * P[0] - Half, GrassGroundHeight(B, P), Res * P[1] - Half};
            const TGrassGeom& G = GrsGeom[size_t(MIdx[size_t(J)])];
            // Indices count from the start of the block's vertex list, so they are shifted by the
            // vertices already there: model index 2 after 120 vertices becomes 122. This must come
            // before the loop below advances Written.
            for (uint32_t I : G.GInd) M.GrassPrim[At++] = I + Written;
            // The ground normal under the point, for models lit as the ground.
            TA3f GN{0, 1, 0};
            if (!G.UseNormals) {
                const int32_t X = std::min(int32_t(P[0]), TrnBlockRes - 1), Y = std::min(int32_t(P[1]), TrnBlockRes - 1);
                const float FX = P[0] - float(X), FY = P[1] - float(Y);
                // Bilinear weights of the four surrounding samples, adding up to 1. FX 0.25 and FY
                // 0.5 give 0.375, 0.125, 0.375 and 0.125.
                const float W[4] = {(1 - FX) * (1 - FY), FX * (1 - FY), (1 - FX) * FY, FX * FY};
                const TA3f* Q[4] = {&Nrm[VrtxIndex(Y, X)], &Nrm[VrtxIndex(Y, X + 1)], &Nrm[VrtxIndex(Y + 1, X)],
                                    &Nrm[VrtxIndex(Y + 1, X + 1)]};
                GN = {0, 0, 0};
                for (int32_t K = 0; K < 4; ++K)
                    for (int32_t C = 0; C < 3; ++C) GN[size_t(C)] += (*Q[K])[size_t(C)] * W[K];
                const float L = std::sqrt(GN[0] * GN[0] + GN[1] * GN[1] + GN[2] * GN[2]);
                // Blending shortens the normal, so it is brought back to unit length; a sum of
                // zero is left alone to avoid dividing by it.
                if (L > 0) GN = {GN[0] / L, GN[1] / L, GN[2] / L};
            }
            for (const TGrassVBE& Src : G.GVrt) {
                TGrassVBE& D = VBOData[Written++];
                TransformVec3(D.V, Src.V, Mat);
                if (G.UseNormals) {
                    // Rotated with the model; the size divides back out.
                    D.N = {(Src.N[0] * Mat[0][0] + Src.N[1] * Mat[1][0] + Src.N[2] * Mat[2][0]) / S,
                           (Src.N[0] * Mat[0][1] + Src.N[1] * Mat[1][1] + Src.N[2] * Mat[2][1]) / S,
                           (Src.N[0] * Mat[0][2] + Src.N[1] * Mat[1][2] + Src.N[2] * Mat[2][2]) / S};
                } else {
                    D.N = GN;
                }
                D.T = Src.T;
            }
        }
    });
    VBOVerts = int32_t(Written);
    // When nothing grew, an existing buffer keeps its old vertices. That does no harm, as every
    // tile's index count is then 0.
    if (GLContextState().GLCaps.HasVBO && GL.GenBuffersARB && GL.BufferDataARB && Written > 0) {
        // The buffer name is made once per block and reused; BufferDataARB replaces its contents
        // and size on each rebuild.
        if (B.VegVBO == 0) GL.GenBuffersARB(1, &B.VegVBO);
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, B.VegVBO);
        GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptr(Written) * GLsizeiptr(sizeof(TGrassVBE)), VBOData.data(),
                         GL_STATIC_DRAW_ARB);
        // A buffer left bound would make later client array pointers be read as offsets into it.
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    }
}

// ====================================================================================================
// Drawing
// ====================================================================================================

void TTerrainGrass::Enable() {
    if (!Terrain || !Terrain->Scene || GrsGeom.empty()) return;
    for (const auto& R : Terrain->Scene->Renderer) {
        auto* Rn = dynamic_cast<TRenderer*>(R.get());
        // Renderers already joined are passed over, so calling Enable again only picks up new
        // ones.
        if (!Rn || std::find(Joined.begin(), Joined.end(), Rn) != Joined.end()) continue;
        Rn->OnEnvDrawn.Add({OnGrassEnvDrawn, this}, 20);
        // Only the first renderer reports quality changes, since the programs are shared and one
        // release is enough. Disable depends on that renderer still being at index 0 of Joined.
        if (Joined.empty()) Rn->OnChangeQualitySettings.Add({OnGrassQuality, this}, 0);
        Joined.push_back(Rn);
    }
    if (IniState().ShadowQuality > 4) Terrain->Scene->OnRenderShadows.Add({OnGrassShadows, this}, 10);
}

void TTerrainGrass::Disable() {
    for (size_t I = 0; I < Joined.size(); ++I) {
        Joined[I]->OnEnvDrawn.Remove({OnGrassEnvDrawn, this});
        if (I == 0) Joined[I]->OnChangeQualitySettings.Remove({OnGrassQuality, this});
    }
    Joined.clear();
    // Removed without asking for the shadow quality, which may have changed since Enable.
    if (Terrain && Terrain->Scene) Terrain->Scene->OnRenderShadows.Remove({OnGrassShadows, this});
}

void TTerrainGrass::ReleasePrograms() {
    for (TGrassPrgSet& P : Programs) {
        DeleteVertexProgram(P.VPrg);
        DeleteFragmentProgram(P.FPrg);
    }
    Programs.clear();
}

// Builds the pair for the builder's current environment state, so RenderGrass must have bound the
// sector and the object first. The two programs meet through the interpolators' letters, which
// must agree on both sides.
void TTerrainGrass::GeneratePrograms(TShadePrgBuilder& B, GLuint& VPrg, GLuint& FPrg) {
    const uint32_t Env = B.CEnvState;
    const TPVAR Pos = PVFile(RF_VtxPosition);

    // -- Vertex program.
    B.NewProgram();
    B.OP(OP_MOV, B.AddOLrp('T'), PVIndexed(RF_VtxTexCoord, 0));
    EmitTerrainAOCoords(B, Pos);
    // Environment parameter 5 is the diffuse tint that RenderGrass sets before each draw. It
    // reaches the fragment program as the fragment colour and scales the ambient light there.
    B.OP(OP_MOV, PVFile(RF_ResColour), PVEnv(5));
    B.OP(OP_MOV, PVarSelXYZ(B.AddOLrp('P')), Pos);
    EmitTerrainShadowCoords(B, Pos);
    B.OP(OP_MOV, PVarSelXYZ(B.AddOLrp('N')), PVFile(RF_VtxNormal));
    EmitTerrainViewVector(B, Pos);
    B.BuildVertexProgram(VPrg);

    // -- Fragment program.
    BeginTerrainFragmentProgram(B);
    const TPVAR TexCrd = B.AddILrp('T');
    // The occlusion coordinate is taken only when the state has the mask; the other inputs are
    // needed in every variant.
    if (Env & CE_AOMask) B.DAOc = B.AddILrp('A');
    B.WPos = B.AddILrp('P');
    B.ProcessLights();
    const TPVAR N = B.AddILrp('N');
    B.AddILrp('V');
    B.Nrm = N;
    const TPVAR Tex = B.AddVctr(), D = B.AddVctr(), C = B.AddVctr();
    B.OP(OP_TEX, Tex, TexCrd, PVTexUnit(0), PVFile(RF_Tex2D));
    const TPVAR A = B.GetGlobalAmbient(PV_None);
    B.OP(OP_MUL, PVarSelXYZ(D), A, PVFile(RF_FragColour));
    EmitTerrainDiffuseLights(B, N, D);
    B.OP(OP_MUL, PVarSelXYZ(C), D, Tex);
    // Premultiplied: the fog colour counts as much as the grass covers.
    EmitTerrainFogResult(B, C, PVarSelW(Tex));
    // The texture's alpha goes out as coverage. With the premultiplied blend, an alpha of 0.75
    // leaves a quarter of what was drawn behind.
    B.OP(OP_MOV, PVarSelW(PVFile(RF_ResColour)), PVarSelW(Tex));
    B.BuildFragmentProgram(FPrg);
}

namespace {

// The block's grass vertex arrays: its buffer, or the plug-in's client copy.
void BindGrassArrays(const TTerrainBlock& B, const std::vector<TGrassVBE>& Data, bool Normals) {
    // With a buffer bound, the array pointers are byte offsets from 0; otherwise they are real
    // addresses starting at the client copy, which must not be resized before the draw.
    uintptr_t Base = 0;
    if (B.VegVBO && GL.BindBufferARB) {
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, B.VegVBO);
    } else {
        if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        Base = reinterpret_cast<uintptr_t>(Data.data());
    }
    const auto At = [Base](size_t Offset) { return reinterpret_cast<const void*>(Base + Offset); };
    GL.VertexPointer(3, GL_FLOAT, sizeof(TGrassVBE), At(0));
    // The offsets follow the layout of TGrassVBE: three floats of position, three of normal from
    // byte 12, two of texture coordinate from byte 24. A change to that struct has to be repeated
    // here.
    if (Normals) GL.NormalPointer(GL_FLOAT, sizeof(TGrassVBE), At(12));
    GL.TexCoordPointer(2, GL_FLOAT, sizeof(TGrassVBE), At(24));
}

}  // namespace

void TTerrainGrass::RenderGrass(TRenderer* Renderer, uint32_t VisMask) {
    if (!Terrain || GrsGeom.empty() || !ShadePrgBuilder) return;
    TShadePrgBuilder& PB = *ShadePrgBuilder;
    const float Wet = std::clamp(Terrain->Wetness, 0.0f, 1.0f);
    GrassShader = TShader{};
    GrassShader.DiffT = {0.27f, 0.21f, 0.225f, 1.0f};
    // Specular tint and shine move with the wetness: at 0.5 the second component is 0.0265, the
    // third 0.032 and the shine 16.4.
    GrassShader.SpecT = {0.03f, 0.028f + (0.025f - 0.028f) * Wet, 0.029f + (0.035f - 0.029f) * Wet, 1.0f};
    GrassShader.AmbnA = 0.5f;
    GrassShader.Shine = 20.0f * Wet + 6.4f;
    GrassShader.MatrlParams = 0x17;
    GrassShader.ShadeParams = 0x1000000;
    GrassShader.ShdrVBFrmt = 0x113;
    GrassShader.BlendFunc = GrsBlendPremultiplied;
    GrassShader.Tex0 = GrsTex.Get();
    ApplyShader(GrassShader);
    PB.BindShader(GrassShader);
    SetClientArrays(CA_Normals | 0x100);
    GL.Enable(GL_DEPTH_TEST);
    LoadRendererGL();
    // The grass is blended, so it is tested against the depth buffer but does not write to it.
    // Writing is switched on again after the last block.
    if (RendererGL.DepthMask) RendererGL.DepthMask(GL_FALSE);
    // The index lists live in client memory; a bound element buffer would turn their addresses
    // into offsets.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    TA3f Eye = Terrain->Scene ? Terrain->Scene->ViewerPos : TA3f{};
    // The current view's camera replaces the scene's viewer position when there is one.
    if (ViewState().CurrentView && ViewState().CurrentView->Camera) Eye = ViewState().CurrentView->Camera->WrlMat[3];
    for (TTerrainBlock* B : Terrain->Block) {
        // Stops at the first block not in the scene, so the list must keep the blocks in the scene
        // at its front.
        if (!B || !(B->State.load() & TBS_InScene)) break;
        BindGrassArrays(*B, VBOData, true);
        // The sector is bound once per block, taken from its first tile.
        if (!B->MeshTile.empty() && B->MeshTile[0]) PB.BindSector(B->MeshTile[0]->Sector, Eye);
        for (TTerrainMesh* M : B->MeshTile) {
            if (!M || !(M->VisBits & VisMask) || M->GrassPrim.empty() || M->GrassPrim[0] == 0) continue;
            // Must come before the program search, which compares the environment state the
            // builder holds after the binding.
            PB.BindObject(*M, 0);
            GLuint VPrg = 0, FPrg = 0;
            bool Found = false;
            for (const TGrassPrgSet& P : Programs)
                if (P.EnvState == PB.CEnvState) {
                    VPrg = P.VPrg;
                    FPrg = P.FPrg;
                    Found = true;
                    break;
                }
            if (!Found) {
                GeneratePrograms(PB, VPrg, FPrg);
                // The pair is kept whatever the build produced, so each state is generated once
                // until ReleasePrograms clears the list.
                Programs.push_back({PB.CEnvState, VPrg, FPrg});
                ++ProgramsGenerated;
            }
            BindVertexProgram(VPrg);
            BindFragmentProgram(FPrg);
            PB.SetEnvVP(5, GrassShader.DiffT);
            // Element 0 is the count, so the indices handed over begin one place later.
            GL.DrawElements(GL_TRIANGLES, GLsizei(M->GrassPrim[0]), GL_UNSIGNED_INT, M->GrassPrim.data() + 1);
        }
    }
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    if (RendererGL.DepthMask) RendererGL.DepthMask(GL_TRUE);
    SetClientArrays(0);
    (void)Renderer;
}

// Draws the same vertex and index lists as RenderGrass, with one fixed shader and no normals or
// generated programs.
void TTerrainGrass::RenderGrassShadows() {
    if (!Terrain || GrsGeom.empty()) return;
    ShadowShader = TShader{};
    ShadowShader.EmisT = {1, 1, 1, 1};
    ShadowShader.MatrlParams = 0x10;
    // Both faces: a blade's shadow does not depend on the side the light sees.
    ShadowShader.ShadeParams = SP_TwoSided;
    ShadowShader.ShdrVBFrmt = 0x111;
    ShadowShader.Tex0 = GrsTex.Get();
    ApplyShader(ShadowShader);
    SetClientArrays(0x100);
    GL.Enable(GrsAlphaTest);
    // Blending plays no part in the shape of the shadow: only texels with an alpha above 0.75 are
    // drawn, which cuts out the blades.
    if (GL.AlphaFunc) GL.AlphaFunc(GrsGreater, 0.75f);
    for (TTerrainBlock* B : Terrain->Block) {
        if (!B || !(B->State.load() & TBS_InScene)) break;
        BindGrassArrays(*B, VBOData, false);
        for (TTerrainMesh* M : B->MeshTile) {
            // The top visibility bit selects the tiles for the shadow pass, where RenderGrass
            // tests the bits of its caller's mask.
            if (!M || !(M->VisBits & 0x80000000u) || M->GrassPrim.empty() || M->GrassPrim[0] == 0) continue;
            GL.DrawElements(GL_TRIANGLES, GLsizei(M->GrassPrim[0]), GL_UNSIGNED_INT, M->GrassPrim.data() + 1);
        }
    }
    GL.Disable(GrsAlphaTest);
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    SetClientArrays(0);
}
