// Terrain drawing: the terrain draws itself from the renderer's base-opaques event, one draw call
// per visible mesh tile. All tiles share one triangle list (LME_Terrain_TileGen) over their block's
// vertex array; each is shaded by a generated vertex and fragment program that reads the tile's
// colour and normal textures (LM_Terrain_TileRender) and lights them with the scene's lights. The
// same geometry is drawn as a wireframe on the renderer's edge event.
//
// Programs are generated per environment state of the program builder (fog, ambient occlusion,
// the lights of the tile) and kept until the shading quality changes.
//
// Ownership: the unit's state owns the shared index list and the program pairs. Threads: main
// thread, context current.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "world/terrain/LM_Terrain.h"

class TRenderer;
class TShadePrgBuilder;

struct TTerrainPrgSet {
    uint32_t EnvState = 0;
    GLuint VPrg = 0, FPrg = 0;
};

struct TTerrainRenderState {
    std::vector<uint16_t> TileIndices;         // the shared list (5400 indices)
    std::vector<TTerrainPrgSet> Programs;      // by the builder's environment state
    int32_t Generated = 0;                     // program pairs generated (tests)
    TShader Shader;                            // the terrain shader record
};
TTerrainRenderState& TerrainRenderState();

// The terrain's shader record: grey diffuse, white specular, ambient 0.5, shininess 20, material
// parameters $4007, shade parameters $2000000, positions only, no blending.
TShader TerrainShaderRecord();

// The shared triangle list, made once, as the terrain's MeshGLPrims.
void GenerateTerrainPrimitives(TTerrainManager& Terrain);

// Draws the first block's mesh tiles whose textures exist and whose visibility bits meet VisMask.
void RenderTerrain(TTerrainManager& Terrain, TRenderer* Renderer, uint32_t VisMask);
// Every mesh tile of the block, without visibility, programs or textures.
void DrawTerrainBlockGeometry(TTerrainManager& Terrain, TTerrainBlock& Block);
// The first block as lines (the renderer's edge pass).
void RenderTerrainEdges(TTerrainManager& Terrain);
// Drops every cached program pair; the next draw generates them again.
void OnChangeShadingQuality();

// The programs of the builder's current state (after BindShader and BindObject).
void GenerateTerrainPrograms(TShadePrgBuilder& B, GLuint& VPrg, GLuint& FPrg);

// Joins the terrain to a renderer's events: base opaques (priority 10), edges (10) and quality
// changes (0); Disconnect leaves them. The terrain must outlive the connection.
void ConnectTerrainRenderer(TTerrainManager& Terrain, TRenderer& Renderer);
void DisconnectTerrainRenderer(TTerrainManager& Terrain, TRenderer& Renderer);
