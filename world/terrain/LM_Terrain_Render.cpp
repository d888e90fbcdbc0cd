// Terrain drawing: the shared triangle list, the terrain's programs (generated with the program
// builder's primitives and its light and ambient pieces), the per-frame draw, the edge pass and the
// cache of program pairs.
#include "world/terrain/LM_Terrain_Render.h"

#include <algorithm>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Textures.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/world/LM_Lights.h"
#include "world/terrain/LME_Terrain_TileGen.h"
#include "world/terrain/LM_Terrain_Mesh.h"
#include "world/terrain/LM_Terrain_Programs.h"

namespace {

constexpr GLenum TrrFragmentProgram = 0x8804;   // GL_FRAGMENT_PROGRAM_ARB
// The highest index in the shared list, counted from a tile's first vertex. Rows step by the
// block's 241 vertices and not by 31, so the far corner is 30 x 241 + 30, which still fits 16
// bits.
constexpr GLuint TrrPatchLast = TrnMeshRes * TrnVBWdt + TrnMeshRes;   // 7260
constexpr GLsizei TrrPatchIndices = TrnMeshRes * TrnMeshRes * 6;      // 5400
constexpr float TrrInv8Pi = 0.039788734f;
constexpr GLenum TrrLine = 0x1B01, TrrFill = 0x1B02;   // GL_LINE, GL_FILL

// Points the vertex (and, when the pass wants them, normal) arrays at tile (X, Y)'s first vertex
// and draws the shared list.
void DrawTilePatch(TTerrainManager& T, TTerrainBlock& B, int32_t X, int32_t Y) {
    const auto* Indices = static_cast<const uint16_t*>(T.MeshGLPrims);
    if (!Indices || !B.VrtxDat) return;
    // The list is the same for each tile; only the array start moves. Tile (2, 1) starts at row
    // 30, column 60, which is vertex 30 x 241 + 60 = 7290.
    const int32_t First = TileVertex(X, Y, 0, 0);
    // With a buffer bound, GL reads the pointer as a byte offset, so the base stays 0; otherwise
    // it is the address of the client array. The test has to agree with what BindBlockVertices
    // bound, so that call comes first.
    uintptr_t Base = 0;
    if (!(B.VBOName != 0 && GL.BindBufferARB)) Base = reinterpret_cast<uintptr_t>(B.VrtxDat);
    const auto At = [Base](int32_t Vertex) { return reinterpret_cast<const void*>(Base + size_t(Vertex) * sizeof(TA3f)); };
    GL.VertexPointer(3, GL_FLOAT, 0, At(First));
    if (GetClientArrayFlags() & CA_Normals) GL.NormalPointer(GL_FLOAT, 0, At(First + TrnVrtxCount));
    // Both calls draw the same triangles; the range form also tells the driver that the indices
    // stay within 0 to 7260.
    if (GLContextState().GLCaps.VendorIntel || !GL.DrawRangeElements)
        GL.DrawElements(GL_TRIANGLES, TrrPatchIndices, GL_UNSIGNED_SHORT, Indices);
    else
        GL.DrawRangeElements(GL_TRIANGLES, 0, TrrPatchLast, TrrPatchIndices, GL_UNSIGNED_SHORT, Indices);
}

// Binds the block's vertex buffer, or client memory when it has none.
void BindBlockVertices(const TTerrainBlock& B) {
    if (!GL.BindBufferARB) return;
    // The shared index list lives in client memory. With an element buffer bound, its address
    // would be taken as an offset into that buffer.
    GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, B.VBOName);
}

void OnBaseOpaques(void* Obj, void* Params) {
    auto* R = static_cast<TRenderer*>(Params);
    RenderTerrain(*static_cast<TTerrainManager*>(Obj), R, R ? R->VisMsk : 1u);
}
void OnEdges(void* Obj, void*) { RenderTerrainEdges(*static_cast<TTerrainManager*>(Obj)); }
void OnQuality(void*, void*) { OnChangeShadingQuality(); }

}  // namespace

// ====================================================================================================
// State, record and list
// ====================================================================================================

TTerrainRenderState& TerrainRenderState() {
    static TTerrainRenderState State;
    return State;
}

TShader TerrainShaderRecord() {
    TShader S;
    S.EmisT = {0, 0, 0, 0};
    S.DiffT = {0.5f, 0.5f, 0.5f, 1.0f};
    S.SpecT = {1, 1, 1, 1};
    S.AmbnA = 0.5f;
    S.Shine = 20;
    S.MatrlParams = 0x4007;
    S.ShadeParams = 0x2000000;
    S.ShdrVBFrmt = 1;
    S.BlendFunc = BF_Off;
    return S;
}

void GenerateTerrainPrimitives(TTerrainManager& T) {
    TTerrainRenderState& S = TerrainRenderState();
    // The terrain, and the mesh tiles that copy MeshGLPrims, keep a raw pointer into this vector,
    // so it must not be refilled or resized while they exist.
    if (S.TileIndices.empty()) S.TileIndices = TerrainTileIndexList();
    T.MeshGLPrims = S.TileIndices.data();
}

// ====================================================================================================
// Programs
// ====================================================================================================

void GenerateTerrainPrograms(TShadePrgBuilder& B, GLuint& VPrg, GLuint& FPrg) {
    const uint32_t Env = B.CEnvState;
    // The setting chooses constants that are written into the program text, so a cached pair keeps
    // the value it was generated under until OnChangeShadingQuality drops it.
    const bool Linear = IniState().LinearRGB;

    // -- Vertex program: interpolants in the order the fragment program reads them.
    B.NewProgram();
    const TPVAR Pos = PVFile(RF_VtxPosition);
    EmitTerrainAOCoords(B, Pos);
    B.OP(OP_MOV, PVarSelXYZ(B.AddOLrp('P')), Pos);
    EmitTerrainShadowCoords(B, Pos);
    // Tile texture coordinates from the position's x and z.
    B.OP(OP_MAD, PVarSelXY(B.AddOLrp('T')), PVarSwzXZYW(Pos), PVarSelW(PVEnv(4)), PVEnv(4));
    EmitTerrainViewVector(B, Pos);
    B.BuildVertexProgram(VPrg);

    // -- Fragment program.
    BeginTerrainFragmentProgram(B);
    // The inputs are requested in the order the vertex program wrote its outputs: A, P, the shadow
    // coordinates, T, V. A new interpolant has to be added at the same place on both sides.
    if (Env & CE_AOMask) B.DAOc = B.AddILrp('A');
    B.WPos = B.AddILrp('P');
    B.ProcessLights();
    const TPVAR TexCrd = B.AddILrp('T'), View = B.AddILrp('V');
    const TPVAR One = B.AddCnst(1.0f), Two = B.AddCnst(2.0f);

    // The normal: x and z stored in two channels, y rebuilt.
    const TPVAR S = B.AddVctr(), N = B.AddVctr();
    B.OP(OP_TEX, S, TexCrd, PVTexUnit(1), PVFile(RF_Tex2D));
    // Mode 0 keeps the normal's z in the texture's alpha; the other modes keep it in green.
    const bool LA = TerrainUnitState().NrmTexMode == 0;
    // Maps a stored 0..1 to -1..1, so 0.75 becomes 0.5.
    B.OP(OP_MAD, PVarSelX(N), PVarSelX(S), Two, Neg(One));
    B.OP(OP_MAD, PVarSelZ(N), LA ? PVarSelW(S) : PVarSelY(S), Two, Neg(One));
    {
        const TPVAR Y = B.AddSclr();
        // RSQ followed by RCP yields the square root of 1 - x² - z². For x = 0.6 and z = 0 that is
        // 0.64, then 1.25, then y = 0.8. The saturate stops a filtered x and z longer than 1 from
        // giving a negative value.
        B.OP(OP_MUL, Y, PVarSelX(N), PVarSelX(N));
        B.OP(OP_MAD, Y, PVarSelZ(N), PVarSelZ(N), Y);
        B.OP(OP_SUB_SAT, Y, One, Y);
        B.OP(OP_RSQ, Y, Y);
        B.OP(OP_RCP, PVarSelY(N), Y);
    }
    B.Nrm = N;

    const TPVAR A = B.GetGlobalAmbient(PV_None);
    const TPVAR Col = B.AddVctr();
    B.OP(OP_TEX, Col, TexCrd, PVTexUnit(0), PVFile(RF_Tex2D));
    // Diffuse.
    const TPVAR D = B.AddVctr();
    // D starts as the ambient light times the colour RenderTerrain puts in parameter 11; the w of
    // that parameter is kept for the gloss.
    B.OP(OP_MUL, PVarSelXYZ(D), A, PVEnv(11));
    EmitTerrainDiffuseLights(B, N, D);
    const TPVAR C = B.AddVctr();
    B.OP(OP_MUL, PVarSelXYZ(C), D, Col);
    // Gloss from the colour texture: bluer and darker than its red reads as wet or smooth.
    if (B.PLgts > 0) {
        const TPVAR G = B.AddSclr(), E = B.AddSclr(), K = B.AddSclr();
        // G = blue - 0.91 red, clamped to 0..1 before it is amplified. Red 0.2 and blue 0.3 give
        // 0.118, then 1.18, and with the dry strength of 0.75 about 0.885.
        B.OP(OP_MAD_SAT, G, PVarSelX(Col), B.AddCnst(Linear ? -0.8f : -0.91f), PVarSelZ(Col));
        B.OP(OP_MUL, G, G, B.AddCnst(Linear ? 20.0f : 10.0f));
        B.OP(OP_MUL, G, G, PVarSelW(PVEnv(11)));
        B.OP(OP_MUL, E, G, PVFile(RF_MatShininess));   // its text names the component
        // The exponent is 8 G shininess + 1, so a texel without gloss keeps an exponent of 1. A G
        // of 0.885 with shininess 20 gives about 143.
        B.OP(OP_MAD, E, E, B.AddCnst(8.0f), One);
        // The strength (2 E + 8) / (8 pi) grows with the exponent, so a tighter highlight is also
        // brighter. Blue and the wetness in w then scale it.
        B.OP(OP_MAD, K, E, Two, B.AddCnst(8.0f));
        B.OP(OP_MUL, K, K, B.AddCnst(TrrInv8Pi));
        B.OP(OP_MUL, K, K, PVarSelZ(Col));
        B.OP(OP_MUL, K, K, PVarSelW(PVEnv(11)));
        // The reflected view.
        const TPVAR R = B.AddVctr(), NV = B.AddSclr();
        // R = V - 2 (N.V) N. V points from the eye to the ground, so R leaves the surface and can
        // be compared with the light vectors directly. It is normalised again because the
        // interpolated V and the filtered N are not exactly of unit length.
        B.OP(OP_DP3, NV, N, View);
        B.OP(OP_MUL, NV, NV, Two);
        B.OP(OP_MAD, PVarSelXYZ(R), N, Neg(NV), View);
        B.OP(OP_DP3, PVarSelW(R), R, R);
        B.OP(OP_RSQ, PVarSelW(R), PVarSelW(R));
        B.OP(OP_MUL, PVarSelXYZ(R), R, PVarSelW(R));
        TPVAR F = PV_None;
        if (B.MatParam & MP_Fresnel) {
            F = B.AddSclr();
            B.OP(OP_MUL, F, NV, One);   // 2 (n . V)
            B.OP(OP_ADD_SAT, F, F, One);
            B.OP(OP_POW, F, F, PVarSelW(PVEnv(9)));
            // Parameter 9 holds the Fresnel power in w, the scale in x and the bias in y. Without
            // MP_Fresnel, F stays PV_None and the light loop leaves the factor out.
            B.OP(OP_MAD, F, F, PVarSelX(PVEnv(9)), PVarSelY(PVEnv(9)));
        }
        const TPVAR Spec = B.AddVctr();
        // The loop accumulates into Spec with MAD, which reads it, so it needs a value before the
        // first light.
        B.OP(OP_MOV, PVarSelXYZ(Spec), B.AddCnst(0.0f));
        for (int32_t L = 0; L < B.PLgts; ++L) {
            const TPrgLight& Lg = B.PLgt[size_t(L)];
            const TPVAR P = B.AddSclr();
            B.OP(OP_DP3_SAT, P, R, Lg.LgtVec);
            B.OP(OP_POW, P, P, E);
            if (!Lg.LgtAmt.IsNone()) B.OP(OP_MUL, P, P, Lg.LgtAmt);
            if (!F.IsNone()) B.OP(OP_MUL, P, P, F);
            B.OP(OP_MAD, PVarSelXYZ(Spec), PVLight(RF_LightProdSpecular, uint8_t(L)), P, Spec);
        }
        B.OP(OP_MAD, PVarSelXYZ(C), Spec, K, C);
    }
    EmitTerrainFogResult(B, C);
    // The fog piece writes rgb only, so the opaque alpha is set here.
    B.OP(OP_MOV, PVarSelW(PVFile(RF_ResColour)), One);
    B.BuildFragmentProgram(FPrg);
}

// ====================================================================================================
// Drawing
// ====================================================================================================

void RenderTerrain(TTerrainManager& T, TRenderer* Renderer, uint32_t VisMask) {
    if (T.Block.empty() || !T.Block[0] || !ShadePrgBuilder || !T.MeshGLPrims) return;
    TTerrainBlock& B = *T.Block[0];
    if (!(B.State.load() & TBS_InScene)) return;
    TTerrainRenderState& St = TerrainRenderState();
    TShadePrgBuilder& PB = *ShadePrgBuilder;
    St.Shader = TerrainShaderRecord();
    St.Shader.ShdrVBFrmt = 1;
    // The shader is applied and bound before any tile: BindObject and the program generation below
    // build on the state it leaves in the builder.
    ApplyShader(St.Shader);
    PB.BindShader(St.Shader);
    if (GL.BindBufferARB) {
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        if (!T.UseVBO) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    }
    // The ambient: diffuse x the global ambient x the ambient amount, dimmed by rain, with the
    // specular strength in w (wet ground shines).
    const float Rain = std::clamp(ShaderState().RainAmount, 0.0f, 1.0f);
    const TA3f& GA = LightsState().GlobalAmbient;
    const TShader& Sh = St.Shader;
    // Dry ground has 1 x 0.5 = 0.5 and full rain 0.3, while W rises threefold, from 0.75 to 2.25
    // (or from 1 to 3 with linear colour): wet ground is darker but shinier.
    const float Amb = Sh.DiffT[3] * Sh.AmbnA * (1.0f - 0.4f * Rain);
    const float W = (2.0f * Rain + 1.0f) * (IniState().LinearRGB ? 1.0f : 0.75f);
    PB.SetEnvFP(11, {Sh.DiffT[0] * GA[0] * Amb, Sh.DiffT[1] * GA[1] * Amb, Sh.DiffT[2] * GA[2] * Amb, W});

    BindBlockVertices(B);
    if (!B.MeshTile.empty() && B.MeshTile[0]) {
        // The eye is the current view's camera position, the translation row of its matrix, with
        // the scene's viewer position as the fallback. The sector is bound once, from the first
        // tile, for the whole block.
        TA3f E = T.Scene ? T.Scene->ViewerPos : TA3f{};
        if (ViewState().CurrentView && ViewState().CurrentView->Camera) E = ViewState().CurrentView->Camera->WrlMat[3];
        PB.BindSector(B.MeshTile[0]->Sector, E);
    }
    // A tile whose own texture is not done yet shows the block's coarse one, when that is.
    const TTileTexture* Coarse = B.Tile && B.Tile->TileTex && !(B.Tile->TexState & TTX_NeverRendered) ? B.Tile->TileTex : nullptr;
    for (TTerrainMesh* M : B.MeshTile) {
        if (!M || !M->TileTex || !(M->VisBits & VisMask)) continue;
        const bool Own = !(M->TexState & TTX_NeverRendered);
        if (!Own && !Coarse) continue;
        // This must come before the lookup: it brings CEnvState up to date for this tile, and that
        // state is the key of the program cache.
        PB.BindObject(*M, 0);
        GLuint VPrg = 0, FPrg = 0;
        bool Found = false;
        for (const TTerrainPrgSet& P : St.Programs)
            if (P.EnvState == PB.CEnvState) {
                VPrg = P.VPrg;
                FPrg = P.FPrg;
                Found = true;
                break;
            }
        // A state met for the first time is generated in the middle of the draw and then kept, so
        // later tiles and frames with the same state find it.
        if (!Found) {
            GenerateTerrainPrograms(PB, VPrg, FPrg);
            St.Programs.push_back({PB.CEnvState, VPrg, FPrg});
            ++St.Generated;
        }
        BindVertexProgram(VPrg);
        BindFragmentProgram(FPrg);
        const TTileTexture& Tex = Own ? *M->TileTex : *Coarse;
        BindGLTex2D(1, Tex.NrmID, 0xFF);
        BindGLTex2D(0, Tex.glName, 0xFF);
        // Tile texture coordinates: the position's x and z scaled to the tile and shifted to it (a
        // mesh tile's coordinates count tiles of its own subdivision; the coarse texture spans the
        // block, subdivision 0).
        const int32_t Sub = Own ? M->Subdiv : 0;
        // With Sub = 3 and column 2, Half is 4, the shift 2 and the scale 8 / BlockSize. The
        // tile's left edge at x = -BlockSize / 4 maps to -2 + 2 = 0 and its right edge to 1. The
        // coarse texture's 0.5 shift takes the whole block, from minus to plus half its size, to
        // 0..1.
        const float Half = Sub > 0 ? float(1 << (Sub - 1)) : 0.5f;
        const TA2f Crd = Own ? TA2f{float(M->BlkCrd[0]), float(M->BlkCrd[1])} : TA2f{0, 0};
        PB.SetEnvVP(4, {Half - Crd[0], Half - Crd[1], 0.0f, float(1 << Sub) / T.BlockSize});
        DrawTilePatch(T, B, M->BlkCrd[0], M->BlkCrd[1]);
    }
    BindGLTex2D(1, 0, 0xFF);
    BindGLTex2D(0, 0, 0xFF);
    // Left bound, the buffer would turn the client-memory pointers of later drawing into offsets.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    (void)Renderer;
}

// The caller chooses programs, textures and polygon mode; this sets up the vertex source alone and
// releases it afterwards.
void DrawTerrainBlockGeometry(TTerrainManager& T, TTerrainBlock& B) {
    BindBlockVertices(B);
    for (TTerrainMesh* M : B.MeshTile)
        if (M) DrawTilePatch(T, B, M->BlkCrd[0], M->BlkCrd[1]);
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

void RenderTerrainEdges(TTerrainManager& T) {
    if (T.Block.empty() || !T.Block[0]) return;
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    // Loads the renderer's entry points before PolygonMode is tested. Without that function the
    // block is drawn filled.
    LoadRendererGL();
    if (RendererGL.PolygonMode) RendererGL.PolygonMode(GL_FRONT_AND_BACK, TrrLine);
    DrawTerrainBlockGeometry(T, *T.Block[0]);
    // Polygon mode is global GL state, so fill is restored here or everything drawn afterwards
    // would come out as lines.
    if (RendererGL.PolygonMode) RendererGL.PolygonMode(GL_FRONT_AND_BACK, TrrFill);
}

// Deletes GL objects, so the context must be current. The cache is shared by all terrains, which
// is why the event handler ignores its object.
void OnChangeShadingQuality() {
    TTerrainRenderState& S = TerrainRenderState();
    for (TTerrainPrgSet& P : S.Programs) {
        DeleteVertexProgram(P.VPrg);
        DeleteFragmentProgram(P.FPrg);
    }
    S.Programs.clear();
}

void ConnectTerrainRenderer(TTerrainManager& T, TRenderer& R) {
    R.OnBaseOpaquesDrawn.Add({OnBaseOpaques, &T}, 10);
    R.OnDrawEdges.Add({OnEdges, &T}, 10);
    R.OnChangeQualitySettings.Add({OnQuality, &T}, 0);
}

void DisconnectTerrainRenderer(TTerrainManager& T, TRenderer& R) {
    // An entry is identified by its function and object together, so each pair here has to match
    // the one given to Add in ConnectTerrainRenderer.
    R.OnBaseOpaquesDrawn.Remove({OnBaseOpaques, &T});
    R.OnDrawEdges.Remove({OnEdges, &T});
    R.OnChangeQualitySettings.Remove({OnQuality, &T});
}
