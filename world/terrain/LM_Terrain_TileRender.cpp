// Terrain tile textures: feature words, the generated compositing programs and their caches, the
// frame buffers, and the group loop that composites a block's layers into a tile's textures or
// into the detail images.
#include "world/terrain/LM_Terrain_TileRender.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Bits.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/effects/LM_PostEffects.h"
#include "world/terrain/LM_TerrainMaterials.h"

namespace {

constexpr GLenum TtrFramebufferSRGB = 0x8DB9;
constexpr GLenum TtrSRGB8 = 0x8C41;
constexpr GLenum TtrRG8 = 0x822B, TtrRG = 0x8227;
constexpr GLenum TtrLuminance8Alpha8 = 0x8045;
constexpr GLenum TtrUnpackRowLength = 0x0CF2;
constexpr GLenum TtrFragmentProgram = 0x8804;   // GL_FRAGMENT_PROGRAM_ARB
constexpr GLenum TtrVertexProgram = 0x8620;     // GL_VERTEX_PROGRAM_ARB
// The group quad's coordinates: set 0 = position.xy x local[0].xy + local[0].zw, set 1 the same
// with local[1].
constexpr const char* TtrQuadProgram =
    "!!ARBvp1.0\n"
    "OPTION ARB_position_invariant;\n"
    "PARAM L = program.local[0];\n"
    "PARAM M = program.local[1];\n"
    "MAD result.texcoord[0], vertex.position.xyxy, L.xyxy, L.zwzw;\n"
    "MAD result.texcoord[1], vertex.position.xyxy, M.xyxy, M.zwzw;\n"
    "END\n";
// Mode 0: the layers' normal (scratch image on texture 2, coordinate set 0) turned into the frame
// of the block normal (luminance-alpha on texture 1, coordinate set 1); x into the colour (the
// luminance), y into the alpha.
constexpr const char* TtrCombineProgram =
    "!!ARBfp1.0\n"
    "PARAM H = {2, 0.5, 1, -1};\n"
    "TEMP B, D, O, W, E, R;\n"
    "TEX B, fragment.texcoord[1], texture[1], 2D;\n"
    "MOV B.y, B.w;\n"
    "MAD B.xy, B, H.x, H.w;\n"
    "MUL R.x, B.x, B.x;\nMAD R.x, B.y, B.y, R.x;\nSUB_SAT R.x, H.z, R.x;\nRSQ R.x, R.x;\nRCP B.z, R.x;\n"
    "MUL O.xyz, B, -B.x;\nADD O.x, O.x, H.z;\nDP3 R.x, O, O;\nRSQ R.x, R.x;\nMUL O.xyz, O, R.x;\n"
    "MUL W.xyz, B, -B.y;\nADD W.y, W.y, H.z;\nDP3 R.x, W, W;\nRSQ R.x, R.x;\nMUL W.xyz, W, R.x;\n"
    "TEX D, fragment.texcoord[0], texture[2], 2D;\n"
    "MAD D.xy, D, H.x, H.w;\n"
    "MUL R.x, D.x, D.x;\nMAD R.x, D.y, D.y, R.x;\nSUB_SAT R.x, H.z, R.x;\nRSQ R.x, R.x;\nRCP D.z, R.x;\n"
    "MUL E.xyz, O, D.x;\nMAD E.xyz, W, D.y, E;\nMAD E.xyz, B, D.z, E;\n"
    "DP3 R.x, E, E;\nRSQ R.x, R.x;\nMUL E.xyz, E, R.x;\n"
    "MAD result.color, E.xxxy, H.y, H.y;\n"
    "END\n";
constexpr uint16_t TtrBlendOver = 0x0102;       // source GL_ONE, destination GL_SRC_ALPHA
constexpr const char* TtrComp[4] = {"x", "y", "z", "w"};

// ---------------------------------------------------------------------------------------------------
// Program text
// ---------------------------------------------------------------------------------------------------

// Appends formatted lines to a program text.
struct TPrgText {
    std::string S;
    template <class... A>
    void operator()(const char* F, A... Args) {
        if constexpr (sizeof...(A) == 0) {
            S += F;
        } else {
            char B[256];
            std::snprintf(B, sizeof B, F, Args...);
            S += B;
        }
        S += '\n';
    }
    void Raw(const std::string& Text) {
        S += Text;
        S += '\n';
    }
};

int32_t GroupCount(uint32_t Flags) { return std::clamp(int32_t(Flags & TLF_Count), 1, TrnLayerGroup); }

// The mask component that weights layer I of a group of N: luminance (x), luminance-alpha (x, w),
// RGB or RGBA (x, y, z, w).
const char* MaskComp(int32_t N, int32_t I) { return (N == 2 && I == 1) ? "w" : TtrComp[I]; }

// The layer's texture sample into T (coordinates scaled by its tiling when asked).
void SampleLayer(TPrgText& P, uint32_t Flags, int32_t I) {
    if (Flags & (TLF_Tiling << I)) {
        P("MUL TC, fragment.texcoord[0], program.env[4].%s;", TtrComp[I]);
        P("TEX T, TC, texture[%d], 2D;", I + 1);
    } else {
        P("TEX T, fragment.texcoord[0], texture[%d], 2D;", I + 1);
    }
}

// The shared body of both kinds: Layer(I) leaves the layer's contribution in L (and, for the mask
// operation, its raw alpha in T.w); the running value is C, the remaining coverage A.w.
template <class TLayerFn>
std::string GenGroupProgram(uint32_t Flags, float Sharpen, TLayerFn&& Layer, const std::string& Finish) {
    const int32_t N = GroupCount(Flags);
    const bool Later = (Flags & TLF_LaterGroup) != 0;
    TPrgText P;
    P("!!ARBfp1.0");
    P("PARAM K = {%g, -1, -1.5, 1};", double(Sharpen));
    P("PARAM H = {2, 0.5, 0, 0};");
    P("TEMP M, C, T, TC, L, A, W, O, B, E, R;");
    P("TEX M, fragment.texcoord[1], texture[0], 2D;");
    P("MOV A, K.w;");
    for (int32_t I = 0; I < N; ++I) {
        const bool Textured = !(Flags & (TLF_NoTexture << I));
        const bool MaskOp = Textured && (Flags & (TLF_MaskOp << I));
        const bool Cover = MaskOp && (Flags & (TLF_Cover << I));
        Layer(P, I, Textured);   // L := the layer's value (tinted), T.w its texture's alpha
        if (I == 0 && !Later) {
            P("MOV C, L;");
            continue;
        }
        P("MOV W, M.%s;", MaskComp(N, I));
        if (MaskOp) {
            // The weight sharpened by the texture's alpha: a = saturate(k x alpha x w - 1).
            P("MUL W, W, T.w;");
            P("MAD_SAT W, W, K.x, K.y;");
        }
        // O: what remains of the value below (1 - w, or the cover factor).
        if (Cover)
            P("MAD_SAT O, W, CL.w, K.w;");
        else
            P("SUB O, K.w, W;");
        if (I == 0) {
            P("MUL C, L, W;");
        } else {
            P("MUL C, C, O;");
            P("MAD C, L, W, C;");
        }
        if (Later) P("MUL A, A, O;");
    }
    P.Raw(Finish);
    P("END");
    return P.S;
}

}  // namespace

// ====================================================================================================
// Feature words
// ====================================================================================================

const TTextureRef& LayerTexture(const TTerrainMat& M, ETileRender Kind) {
    static const TTextureRef None;
    switch (Kind) {
        case ETileRender::Colour: return M.DifTex;
        case ETileRender::Normal: return M.NrmTex;
        case ETileRender::VegMask:
            // The vegetation render samples the colour texture only where it shapes the layer.
            return (M.MaskOp > 0 || (M.Flags & TMF_VegSamplesColour)) ? M.DifTex : None;
        case ETileRender::Displacement: return M.DspTex;
    }
    return None;
}

const TA4f& LayerColour(const TTerrainMat& M, ETileRender Kind) {
    switch (Kind) {
        case ETileRender::VegMask: return M.VegMsk;
        case ETileRender::Displacement: return M.DspMsk;
        default: return M.Colour;
    }
}

float LayerTiling(const TTerrainMat& M) { return (M.Tiling > 0 && M.Tiling != 1) ? M.Tiling : 1.0f; }

uint32_t LayerFeatureWord(std::span<const TTerrainMat* const> Layers, int32_t First, ETileRender Kind,
                          bool CombineNormal) {
    const int32_t N = std::clamp(int32_t(Layers.size()) - First, 0, TrnLayerGroup);
    uint32_t W = uint32_t(N);
    for (int32_t I = 0; I < N; ++I) {
        const TTerrainMat& M = *Layers[size_t(First + I)];
        if (!LayerTexture(M, Kind)) {
            W |= TLF_NoTexture << I;
            continue;
        }
        const bool MaskOp = Kind == ETileRender::Normal ? M.NrmMsk > 0 : M.MaskOp > 0;
        if (MaskOp) W |= TLF_MaskOp << I;
        if ((Kind == ETileRender::Colour && M.MskSdw) || (Kind == ETileRender::VegMask && (M.Flags & TMF_VegCover)))
            W |= TLF_Cover << I;
        if (M.Tiling > 0 && M.Tiling != 1) W |= TLF_Tiling << I;
    }
    if (First > 0) W |= TLF_LaterGroup;
    if (Kind == ETileRender::Normal && CombineNormal) W |= TLF_CombineNormal;
    return W;
}

// ====================================================================================================
// Programs
// ====================================================================================================

std::string GenLayerColourProgram(uint32_t Flags) {
    const auto Layer = [Flags](TPrgText& P, int32_t I, bool Textured) {
        P("MOV L, program.env[%d];", I);
        if (Textured) {
            SampleLayer(P, Flags, I);
            P("MUL L.xyz, L, T;");
        }
        // The cover factor's alpha is the colour's: kept where the shared body reads it.
        P("MOV CL, program.env[%d];", I);
    };
    const bool Later = (Flags & TLF_LaterGroup) != 0;
    std::string Text = GenGroupProgram(Flags, 10.0f, Layer,
                                       Later ? "MOV result.color.xyz, C;\nMOV result.color.w, A.w;"
                                             : "MOV result.color.xyz, C;\nMOV result.color.w, K.w;");
    // The cover factor register is declared once the body is known.
    return Text.replace(Text.find("TEMP "), 5, "TEMP CL, ");
}

std::string GenLayerNormalProgram(uint32_t Flags) {
    const bool Combine = (Flags & TLF_CombineNormal) != 0;
    const bool Later = (Flags & TLF_LaterGroup) != 0;
    const auto Layer = [Flags, Combine](TPrgText& P, int32_t I, bool Textured) {
        if (!Textured) {
            // A flat normal: stored (0.5, 0.5, 1) or decoded (0, 0, 1).
            P(Combine ? "MOV L, {0, 0, 1, 0.5};" : "MOV L, {0.5, 0.5, 1, 0.5};");
            return;
        }
        SampleLayer(P, Flags, I);
        P("MOV L.x, T.w;");
        P("MOV L.y, T.y;");
        P("MOV L.w, K.w;");
        if (Combine) {
            P("MAD L.xy, L, H.x, K.y;");
            P("MUL L.xy, L, program.env[5].%s;", TtrComp[I]);
            // z = sqrt(1 - x^2 - y^2)
            P("MUL R.x, L.x, L.x;");
            P("MAD R.x, L.y, L.y, R.x;");
            P("SUB_SAT R.x, K.w, R.x;");
            P("RSQ R.x, R.x;");
            P("RCP L.z, R.x;");
        } else {
            P("MOV L.z, K.w;");
        }
    };
    std::string Finish;
    if (Combine) {
        // The block normal B (x = 2 luminance - 1, y = 2 alpha - 1) and the frame it spans.
        Finish =
            "TEX B, fragment.texcoord[1], texture[5], 2D;\n"
            "MOV B.y, B.w;\n"
            "MAD B.xy, B, H.x, K.y;\n"
            "MUL R.x, B.x, B.x;\nMAD R.x, B.y, B.y, R.x;\nSUB_SAT R.x, K.w, R.x;\nRSQ R.x, R.x;\nRCP B.z, R.x;\n"
            // t1 = normalise((1, 0, 0) - B B.x), t2 = normalise((0, 1, 0) - B B.y)
            "MUL O.xyz, B, -B.x;\nADD O.x, O.x, K.w;\nDP3 R.x, O, O;\nRSQ R.x, R.x;\nMUL O.xyz, O, R.x;\n"
            "MUL W.xyz, B, -B.y;\nADD W.y, W.y, K.w;\nDP3 R.x, W, W;\nRSQ R.x, R.x;\nMUL W.xyz, W, R.x;\n"
            "MUL E.xyz, O, C.x;\nMAD E.xyz, W, C.y, E;\nMAD E.xyz, B, C.z, E;\n";
        if (Later)
            Finish += "SUB R.x, K.w, A.w;\nMUL R.x, R.x, H.y;\nMAD result.color.xyz, E, H.y, R.x;\nMOV result.color.w, A.w;";
        else
            Finish += "MAD result.color.xyz, E, H.y, H.y;\nMOV result.color.w, K.w;";
    } else {
        Finish = Later ? "MOV result.color.xyz, C;\nMOV result.color.w, A.w;" : "MOV result.color.xyz, C;\nMOV result.color.w, K.w;";
    }
    std::string Text = GenGroupProgram(Flags, 12.0f, Layer, Finish);
    return Text.replace(Text.find("TEMP "), 5, "TEMP CL, ");
}

// ====================================================================================================
// The unit's state and caches
// ====================================================================================================

TTileRenderState& TileRenderState() {
    static TTileRenderState State;
    return State;
}

GLuint LayerProgram(uint32_t Flags, bool Normal) {
    TTileRenderState& S = TileRenderState();
    std::vector<TLyrPrg>& Cache = Normal ? S.NormalPrgs : S.ColourPrgs;
    for (const TLyrPrg& P : Cache)
        if (P.Params == Flags) return P.prog;
    const std::string Text = Normal ? GenLayerNormalProgram(Flags) : GenLayerColourProgram(Flags);
    const GLuint Id = CreateFragmentProgram(Text);
    ++S.Generated;
    Cache.push_back({Flags, Id});
    return Id;
}

void FinaliseTileRenderer() {
    TTileRenderState& S = TileRenderState();
    for (std::vector<TLyrPrg>* Cache : {&S.ColourPrgs, &S.NormalPrgs})
        for (TLyrPrg& P : *Cache)
            if (P.prog) DeleteFragmentProgram(P.prog);
    if (S.QuadProgram) DeleteVertexProgram(S.QuadProgram);
    if (S.CombineProgram) DeleteFragmentProgram(S.CombineProgram);
    for (auto& FB : S.ColourFB) FB.reset();
    for (auto& FB : S.NormalFB) FB.reset();
    if (GL.DeleteTextures) {
        if (S.MaskTex) GL.DeleteTextures(1, &S.MaskTex);
        if (S.NormalScratch) GL.DeleteTextures(1, &S.NormalScratch);
    }
    S = TTileRenderState{};
    ResetTexUnitCache();
}

// ====================================================================================================
// Set-up
// ====================================================================================================

namespace {

GLuint MakeScratchTexture() {
    GLuint Name = 0;
    if (!GL.GenTextures) return 0;
    GL.GenTextures(1, &Name);
    BindGLTex2D(0, Name, 0xFF);
    SetActiveTexUnit(0);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    BindGLTex2D(0, 0, 0xFF);
    return Name;
}

std::unique_ptr<TFrameBuffer> MakeTileFrameBuffer(int32_t Side) {
    auto FB = std::make_unique<TFrameBuffer>();
    if (!FB->CreateFBO()) return nullptr;
    FB->SetSize(Side, Side);
    return FB;
}

void DetailRenderVegMask(TTerrainManager& T, TTerrainBlock& B) { RenderTileVegMask(T, B); }
void DetailRenderDisplacement(TTerrainManager& T, TTerrainBlock& B) { RenderTileDisplacement(T, B); }

}  // namespace

int32_t TileTextureSizeCode(int32_t TxtrRes) {
    return std::clamp(IntLog2(uint32_t(std::max(TxtrRes / 8, 1))) - 5, 0, 5);
}

void InitTileRenderer(int32_t Code) {
    TTileRenderState& S = TileRenderState();
    Code = std::clamp(Code, 0, 5);
    const int32_t Side = 32 << Code;
    if (!S.ColourFB[size_t(Code)]) S.ColourFB[size_t(Code)] = MakeTileFrameBuffer(Side);
    if (!S.NormalFB[size_t(Code)]) S.NormalFB[size_t(Code)] = MakeTileFrameBuffer(Side);
    if (S.Initialised) return;
    S.Initialised = true;
    S.MaskTex = MakeScratchTexture();
    S.NormalScratch = MakeScratchTexture();
    S.QuadProgram = CreateVertexProgram(TtrQuadProgram);
    if (TerrainUnitState().NrmTexMode == 0) S.CombineProgram = CreateFragmentProgram(TtrCombineProgram);
    TTerrainUnitState& U = TerrainUnitState();
    U.RenderVegetationMask = DetailRenderVegMask;
    U.RenderDisplacement = DetailRenderDisplacement;
    InitTerrainMaterialSystem();
}

void InitTileTexture(TTileTexture& T, int32_t Code) {
    DeleteTileTexture(T);
    T.TexRes = std::clamp(Code, 0, 5);
    if (!GL.GenTextures) return;
    const int32_t Side = 32 << T.TexRes;
    // Anisotropy by the codes of the "TextureQuality" setting: a code k asks for 2^(maximum - k).
    const auto Make = [Side](GLenum Internal, GLenum Format, int32_t Aniso) {
        GLuint Name = 0;
        GL.GenTextures(1, &Name);
        BindGLTex2D(0, Name, 0xFF);
        SetActiveTexUnit(0);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(Internal), Side, Side, 0, Format, GL_UNSIGNED_BYTE, nullptr);
        SetTexAnisotropy(uint32_t(Aniso) & TP_AnisoReduce);
        return Name;
    };
    const TTerrainUnitState& U = TerrainUnitState();
    T.glName = Make(IniState().LinearRGB ? TtrSRGB8 : GL_RGB8, GL_RGB, U.AnisoColour);
    switch (U.NrmTexMode) {
        case 2: T.NrmID = Make(TtrRG8, TtrRG, U.AnisoNormal); break;
        case 1: T.NrmID = Make(GL_RGB8, GL_RGB, U.AnisoNormal); break;
        default: T.NrmID = Make(TtrLuminance8Alpha8, GL_LUMINANCE_ALPHA, U.AnisoNormal); break;
    }
    BindGLTex2D(0, 0, 0xFF);
}

void DeleteTileTexture(TTileTexture& T) {
    if (GL.DeleteTextures) {
        if (T.glName) GL.DeleteTextures(1, &T.glName);
        if (T.NrmID) GL.DeleteTextures(1, &T.NrmID);
    }
    T.glName = T.NrmID = 0;
    ResetTexUnitCache();
}

// ====================================================================================================
// The group loop
// ====================================================================================================

namespace {

// Where a render draws: the quad's corners in the viewport, the layer-texture and mask coordinates.
struct TTileQuad {
    float X0 = 0, Y0 = 0, X1 = 1, Y1 = 1;
    float SL = 0, SR = 1, TT = 0, TB = -1;   // layer texture space
    float MG = 0, MH = 1;                    // mask space (square)
    int32_t MaskX = 0, MaskY = 0, MaskSide = 256;   // the mask region uploaded
    bool ClampMask = false;
};

TTileQuad TileQuad(float TexTiling, int32_t X, int32_t Y, int32_t SubLevel) {
    TTileQuad Q;
    const float Div = float(1 << SubLevel);
    Q.SL = float(X) / Div * TexTiling;
    Q.SR = float(X + 1) / Div * TexTiling;
    Q.TT = -float(Y) / Div * TexTiling;
    Q.TB = -float(Y + 1) / Div * TexTiling;
    const int32_t Span = TrnBlockRes >> SubLevel;
    Q.MaskSide = TrnMaskRow >> SubLevel;
    Q.MaskX = Span * X;
    Q.MaskY = Span * Y;
    Q.MG = 0.5f / float(Q.MaskSide);
    Q.MH = float(Span) / float(Q.MaskSide) + Q.MG;
    return Q;
}

// The quad's corners; its two coordinate sets come from the position through the tile vertex
// program: set 0 (layer space) and set 1 (mask space), both linear across the quad.
void DrawGroupQuad(const TTileQuad& Q) {
    const float V[4][2] = {{Q.X0, Q.Y0}, {Q.X1, Q.Y0}, {Q.X1, Q.Y1}, {Q.X0, Q.Y1}};
    const float W = Q.X1 - Q.X0, H = Q.Y1 - Q.Y0;
    const TA4f Layer{(Q.SR - Q.SL) / W, (Q.TB - Q.TT) / H, Q.SL - Q.X0 * (Q.SR - Q.SL) / W, Q.TT - Q.Y0 * (Q.TB - Q.TT) / H};
    const TA4f Mask{(Q.MH - Q.MG) / W, (Q.MH - Q.MG) / H, Q.MG - Q.X0 * (Q.MH - Q.MG) / W, Q.MG - Q.Y0 * (Q.MH - Q.MG) / H};
    BindVertexProgram(TileRenderState().QuadProgram);
    if (GL.ProgramLocalParameter4fvARB) {
        GL.ProgramLocalParameter4fvARB(TtrVertexProgram, 0, Layer.data());
        GL.ProgramLocalParameter4fvARB(TtrVertexProgram, 1, Mask.data());
    }
    GL.EnableClientState(GL_VERTEX_ARRAY);
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    SetClientArrays(0);
    GL.VertexPointer(2, GL_FLOAT, sizeof V[0], &V[0][0]);
    GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    BindVertexProgram(0);
}

// Uploads N layers' masks of the group (bytes at Masks, N per texel, rows of 256) into the mask
// texture on unit 0.
void UploadGroupMasks(const uint8_t* Masks, int32_t N, const TTileQuad& Q) {
    static constexpr GLenum Internal[5] = {0, GL_LUMINANCE8, TtrLuminance8Alpha8, GL_RGB8, GL_RGBA8};
    static constexpr GLenum Format[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    BindGLTex2D(0, TileRenderState().MaskTex, 0xFF);
    SetActiveTexUnit(0);   // the upload goes to the active unit, which a cached bind may not have moved
    GL.PixelStorei(TtrUnpackRowLength, TrnMaskRow);
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The region may run past the mask's last row (a tile at the block's far edge): only what lies
    // inside is read, the rest of the texture repeats the edge through clamping.
    const int32_t Rows = std::min(Q.MaskSide, TrnMaskRow - Q.MaskY);
    const int32_t Cols = std::min(Q.MaskSide, TrnMaskRow - Q.MaskX);
    std::vector<uint8_t> Region;
    const uint8_t* Src = Masks + (size_t(Q.MaskY) * TrnMaskRow + size_t(Q.MaskX)) * size_t(N);
    if (Rows < Q.MaskSide || Cols < Q.MaskSide) {
        Region.assign(size_t(Q.MaskSide) * size_t(Q.MaskSide) * size_t(N), 0);
        for (int32_t R = 0; R < Q.MaskSide; ++R)
            for (int32_t C = 0; C < Q.MaskSide; ++C)
                for (int32_t K = 0; K < N; ++K)
                    Region[(size_t(R) * size_t(Q.MaskSide) + size_t(C)) * size_t(N) + size_t(K)] =
                        Src[(size_t(std::min(R, Rows - 1)) * TrnMaskRow + size_t(std::min(C, Cols - 1))) * size_t(N) + size_t(K)];
        GL.PixelStorei(TtrUnpackRowLength, 0);
        Src = Region.data();
    }
    GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(Internal[N]), Q.MaskSide, Q.MaskSide, 0, Format[N], GL_UNSIGNED_BYTE, Src);
    GL.PixelStorei(TtrUnpackRowLength, 0);
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Draws every group of the block's layers for one render into whatever is bound.
void RenderLayerGroups(TTerrainManager& T, TTerrainBlock& B, ETileRender Kind, const TTileQuad& Q, bool Combine) {
    if (!GL.TexImage2D || !GL.DrawArrays || !GL.ProgramEnvParameter4fvARB || !GL.VertexPointer) return;
    std::scoped_lock Lock(T.MaterialCS);
    const int32_t Layers = std::min<int32_t>(B.MatLyrs, int32_t(B.MatLyr.size()));
    if (Layers <= 0 || B.MatMsk.size() < size_t(Layers) * size_t(TrnMaskTexels)) return;
    const std::span<const TTerrainMat* const> Lyr(B.MatLyr.data(), size_t(Layers));
    const bool Normal = Kind == ETileRender::Normal;
    for (int32_t First = 0; First < Layers; First += TrnLayerGroup) {
        const uint32_t Word = LayerFeatureWord(Lyr, First, Kind, Combine);
        const int32_t N = int32_t(Word & TLF_Count);
        TA4f Tiling{1, 1, 1, 1}, NrmScale{1, 1, 1, 1};
        for (int32_t I = 0; I < N; ++I) {
            const TTerrainMat& M = *Lyr[size_t(First + I)];
            if (!Normal) GL.ProgramEnvParameter4fvARB(TtrFragmentProgram, GLuint(I), LayerColour(M, Kind).data());
            Tiling[size_t(I)] = LayerTiling(M);
            NrmScale[size_t(I)] = 1.0f - M.NrmScl;
            const TTextureRef& Tex = LayerTexture(M, Kind);
            if (Tex && Tex->glName) BindGLTex2D(I + 1, Tex->glName, 0xFF);
            else BindGLTex2D(I + 1, 0, 0xFF);
        }
        GL.ProgramEnvParameter4fvARB(TtrFragmentProgram, 4, Tiling.data());
        GL.ProgramEnvParameter4fvARB(TtrFragmentProgram, 5, NrmScale.data());
        BindFragmentProgram(LayerProgram(Word, Normal));
        UploadGroupMasks(B.MatMsk.data() + size_t(First) * size_t(TrnMaskTexels), N, Q);
        if (Q.ClampMask) {
            GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        // Later groups lay their premultiplied colour over what the first ones left.
        if (First == TrnLayerGroup) SetBlendFunc(TtrBlendOver);
        DrawGroupQuad(Q);
    }
    SetBlendFunc(BF_Off);
}

void UnbindLayerUnits() {
    for (int32_t U = 5; U >= 0; --U) BindGLTex2D(U, 0, 0xFF);
    BindFragmentProgram(0);
    // The program builder's copy of program.env no longer holds what the driver has.
    if (ShadePrgBuilder) ShadePrgBuilder->ForgetParams();
}

// The fixed state every tile render starts from: no blending, no lighting, no depth test, no
// culling, no programs but the groups'.
void ApplyTileShader() {
    static TShader Tile;
    Tile.BlendFunc = BF_Off;
    ApplyShader(Tile);
    BindVertexProgram(0);
    GL.Disable(GL_DEPTH_TEST);
    GL.Disable(GL_CULL_FACE);
    GL.Disable(GL_BLEND);
}

// Uploads the block normal map's region of the tile, luminance-alpha, onto unit 5.
void UploadBlockNormals(const TTerrainBlock& B, const TTileQuad& Q) {
    if (!B.NrmMap) return;
    BindGLTex2D(5, TileRenderState().NormalScratch, 0xFF);
    SetActiveTexUnit(5);
    std::vector<uint8_t> Region(size_t(Q.MaskSide) * size_t(Q.MaskSide) * 2);
    for (int32_t R = 0; R < Q.MaskSide; ++R)
        for (int32_t C = 0; C < Q.MaskSide; ++C) {
            const int32_t SR = std::min(Q.MaskY + R, TrnVBWdt - 1), SC = std::min(Q.MaskX + C, TrnVBWdt - 1);
            const uint8_t* const S = B.NrmMap + (size_t(SR) * TrnNrmMapRes + size_t(SC)) * 2;
            uint8_t* const D = Region.data() + (size_t(R) * size_t(Q.MaskSide) + size_t(C)) * 2;
            D[0] = S[0];
            D[1] = S[1];
        }
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(TtrLuminance8Alpha8), Q.MaskSide, Q.MaskSide, 0, GL_LUMINANCE_ALPHA,
                  GL_UNSIGNED_BYTE, Region.data());
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    SetActiveTexUnit(0);
}

// Binds a tile frame buffer with Texture on colour attachment 0 and the viewport over it; a band
// of rows short of the whole texture is cut out with the scissor.
void AttachTarget(TFrameBuffer& FB, GLuint Texture, TTexelRows Rows) {
    FB.Bind();
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Texture, 0);
    GL.Viewport(0, 0, FB.Size[0], FB.Size[1]);
    if (Rows.Row0 > 0 || Rows.Row1 < FB.Size[1]) {
        GL.Enable(GL_SCISSOR_TEST);
        GL.Scissor(0, Rows.Row0, FB.Size[0], std::max(Rows.Row1 - Rows.Row0, 0));
    } else {
        GL.Disable(GL_SCISSOR_TEST);
    }
}

void DetachTarget(TFrameBuffer& FB) {
    GL.Disable(GL_SCISSOR_TEST);
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    FB.UnBind();
}

}  // namespace

void RenderTileTextures(TTerrainManager& T, TTerrainBlock& B, TTileTexture& Tex, int32_t X, int32_t Y, int32_t SubLevel,
                        TTexelRows Rows) {
    TTileRenderState& S = TileRenderState();
    const size_t Code = size_t(std::clamp(Tex.TexRes, 0, 5));
    if (!S.ColourFB[Code] || !S.NormalFB[Code] || !Tex.glName || !S.QuadProgram || !GL.ProgramEnvParameter4fvARB) return;
    TPassMatrices Matrices;
    Matrices.Set(1.0f, 1.0f);
    ApplyTileShader();
    const TTileQuad Q = TileQuad(T.TexTiling, X, Y, SubLevel);
    const bool Linear = IniState().LinearRGB;

    const auto ColourGroups = [&] {
        AttachTarget(*S.ColourFB[Code], Tex.glName, Rows);
        if (Linear) GL.Enable(TtrFramebufferSRGB);
        RenderLayerGroups(T, B, ETileRender::Colour, Q, false);
        GL.Disable(TtrFramebufferSRGB);
        DetachTarget(*S.ColourFB[Code]);
    };
    if (TerrainUnitState().NrmTexMode != 0) {
        // (a) the colour groups; (b) the normal groups, turned into the block normal's frame
        // inside their programs, into the normal texture.
        ColourGroups();
        if (Tex.NrmID) {
            UploadBlockNormals(B, Q);
            AttachTarget(*S.NormalFB[Code], Tex.NrmID, Rows);
            RenderLayerGroups(T, B, ETileRender::Normal, Q, true);
            DetachTarget(*S.NormalFB[Code]);
        }
    } else {
        // Without two-channel textures the normal texture is luminance-alpha: (a) the layers'
        // normal as stored into the colour texture as a scratch image, (b) turned into the block
        // normal's frame by the fixed combine program into the normal texture, (c) the colours.
        if (Tex.NrmID && S.CombineProgram) {
            AttachTarget(*S.ColourFB[Code], Tex.glName, Rows);
            RenderLayerGroups(T, B, ETileRender::Normal, Q, false);
            DetachTarget(*S.ColourFB[Code]);
            UploadBlockNormals(B, Q);
            BindGLTex2D(1, S.NormalScratch, 0xFF);
            BindGLTex2D(2, Tex.glName, 0xFF);
            AttachTarget(*S.NormalFB[Code], Tex.NrmID, Rows);
            SetBlendFunc(BF_Off);
            BindFragmentProgram(S.CombineProgram);
            TTileQuad Whole = Q;   // the scratch image spans the quad
            Whole.SL = 0;
            Whole.SR = 1;
            Whole.TT = 0;
            Whole.TB = 1;
            DrawGroupQuad(Whole);
            DetachTarget(*S.NormalFB[Code]);
            BindGLTex2D(2, 0, 0xFF);
        }
        ColourGroups();
    }
    UnbindLayerUnits();
    Matrices.Restore();
}

namespace {
// The entries every render draws with.
bool CanRenderLayers() {
    return GL.ProgramEnvParameter4fvARB && GL.TexImage2D && GL.DrawArrays && GL.VertexPointer && TileRenderState().MaskTex &&
           TileRenderState().QuadProgram;
}
}  // namespace

void RenderTileVegMask(TTerrainManager& T, TTerrainBlock& B) {
    if (!CanRenderLayers()) return;
    ApplyTileShader();
    const TTileQuad Q = TileQuad(T.TexTiling, 0, 0, 0);
    RenderLayerGroups(T, B, ETileRender::VegMask, Q, false);
    UnbindLayerUnits();
}

void RenderTileDisplacement(TTerrainManager& T, TTerrainBlock& B) {
    if (!CanRenderLayers()) return;
    ApplyTileShader();
    if (GL.ClearColor && GL.Clear) {
        GL.ClearColor(0.5f, 0.5f, 0.5f, 0.5f);
        GL.Clear(GL_COLOR_BUFFER_BIT);
    }
    TTileQuad Q = TileQuad(T.TexTiling, 0, 0, 0);
    // The first 241 x 241 pixels hold the samples: the quad covers 241 / 244 of the viewport, the
    // masks run over their 241 samples, the layers are shifted by half a sample and stretched.
    Q.X1 = Q.Y1 = float(TrnVBWdt) / float(TrnRowSize);
    Q.MG = 0.0f;
    Q.MH = float(TrnVBWdt) / float(TrnMaskRow);
    const float Stretch = float(TrnVBWdt) / float(TrnBlockRes) * T.TexTiling, Shift = -0.5f / float(TrnVBWdt);
    Q.SL = Shift * Stretch;
    Q.SR = (1.0f + Shift) * Stretch;
    Q.TT = -Shift * Stretch;
    Q.TB = -(1.0f + Shift) * Stretch;
    Q.ClampMask = true;
    RenderLayerGroups(T, B, ETileRender::Displacement, Q, false);
    UnbindLayerUnits();
}
