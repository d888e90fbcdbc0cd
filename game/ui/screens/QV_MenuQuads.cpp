// The front end's quads and their programs (see the header).
#include "game/ui/screens/QV_MenuQuads.h"

#include <cmath>

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/base/LM_HookOrder.h"
#include "core/state/LM_ProgramState.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Main.h"

namespace {

// Pixels to clip space with program.env[0] = (2 / width, -1, -2 / height, 1).
constexpr const char* QuadVertexProgram =
    "!!ARBvp1.0PARAM c0 = {0.0, 0.0, -1.0, 1.0};MAD result.position.x, vertex.position.x, program.env[0].x, "
    "program.env[0].y;MAD result.position.y, vertex.position.y, program.env[0].z, program.env[0].w;MOV "
    "result.position.z, c0.z;MOV result.position.w, c0.w;MOV result.texcoord[0], vertex.texcoord[0];MOV "
    "result.color, vertex.color;END";
constexpr const char* PlainFragmentProgram =
    "!!ARBfp1.0TEMP r0;TEX r0, fragment.texcoord[0], texture[0], 2D;MUL result.color, r0, fragment.color;END";
// The logos are greyscale: their red channel scales the colour, alpha included.
constexpr const char* RedFragmentProgram =
    "!!ARBfp1.0TEMP r0;TEX r0, fragment.texcoord[0], texture[0], 2D;MUL result.color, r0.x, fragment.color;END";
// The title font stores its glyphs' coverage as alpha: it stands for white of that coverage.
constexpr const char* CoverageFragmentProgram =
    "!!ARBfp1.0TEMP r0;TEX r0, fragment.texcoord[0], texture[0], 2D;MUL result.color, r0.w, fragment.color;END";
// A warm tint where the coverage is partial, brightened and then given a gentler curve.
constexpr const char* GlowFragmentProgram =
    "!!ARBfp1.0PARAM c0 = {1.0, 0.75, 0.4, 1.1};TEMP r0, r1;TEX r0, fragment.texcoord[0], texture[0], 2D;MOV r0, "
    "r0.w;LRP "
    "r1.xyz, c0, c0.x, r0.x;MUL r0.xyz, r0, r1;MUL r0.xyz, r0, c0.w;POW r0.x, r0.x, c0.y;POW r0.y, r0.y, c0.y;POW "
    "r0.z, r0.z, c0.y;MUL result.color, r0, fragment.color;END";

struct TMenuPrograms {
    GLuint Vertex = 0, Plain = 0, Red = 0, Coverage = 0, Glow = 0;
    bool Tried = false;   // compiled once; a driver that refused them is not asked every frame
};
TMenuPrograms MenuPrograms;

GLuint FragmentFor(TMenuLook Look) {
    switch (Look) {
        case TMenuLook::RedAsGrey: return MenuPrograms.Red;
        case TMenuLook::Coverage: return MenuPrograms.Coverage;
        case TMenuLook::Glow: return MenuPrograms.Glow;
        default: return MenuPrograms.Plain;
    }
}

}  // namespace

void TitleTextQuads(const LMFont& F, std::string_view Text, float X, float Y, std::vector<TMenuQuad>& Out) {
    X -= float(F.X_Ofs);
    for (char Ch : Text) {
        const uint8_t C = uint8_t(Ch);
        if (C == ' ') {
            X += float(F.Kerning);
            continue;
        }
        if (C >= 'A' && C <= 'Z') {
            const int32_t K = C - 'A';
            const float U = float(K % 4) / 4.0f, V = 0.875f - float(K / 4) / 8.0f;
            Out.push_back({U, V + F.v_size, U + F.u_size, V, X, Y - float(F.y_size), X + float(F.x_size), Y});
        }
        X += float(F.CharSpc[C]);
    }
}

TMenuQuad CentredImageQuad(int32_t W, int32_t H, float Scale, int32_t ScreenW, int32_t Top) {
    const float QW = float(W) * Scale, QH = float(H) * Scale;
    const float L = std::round((float(ScreenW) - QW) * 0.5f);
    // Image rows are stored bottom-up: v = 1 is the picture's top.
    return {0, 1, 1, 0, L, float(Top), L + QW, float(Top) + QH};
}

void DrawMenuQuads(const TTexture* Texture, const std::vector<TMenuQuad>& Quads, const TA4f& Colour, TMenuLook Look) {
    TGUITask* Root = GUIState().GUIRootTask;
    if (!Texture || Quads.empty() || !Root || Root->Wdt <= 0 || Root->Hgt <= 0) return;
    if (!GL.DrawArrays || !GL.VertexPointer || !GL.TexCoordPointer || !GL.ProgramEnvParameter4fvARB || !GL.Disable) return;
    GUIDraw.Flush();
    if (!MenuPrograms.Tried) {
        MenuPrograms.Tried = true;
        // With the renderer's programs, before the context goes.
        if (!OnContextShutdown.Contains(FreeMenuPrograms))
            OnContextShutdown.Add(FreeMenuPrograms, HookOrder::ShutdownShadePrgBuilder + 10);
        MenuPrograms.Vertex = CreateVertexProgram(QuadVertexProgram);
        MenuPrograms.Plain = CreateFragmentProgram(PlainFragmentProgram);
        MenuPrograms.Red = CreateFragmentProgram(RedFragmentProgram);
        MenuPrograms.Coverage = CreateFragmentProgram(CoverageFragmentProgram);
        MenuPrograms.Glow = CreateFragmentProgram(GlowFragmentProgram);
    }
    const GLuint Fragment = FragmentFor(Look);
    if (!MenuPrograms.Vertex || !Fragment) return;
    // Four (u, v, x, y) vertices per quad, 16 bytes apart, drawn as quads from client memory.
    std::vector<float> V;
    V.reserve(Quads.size() * 16);
    for (const TMenuQuad& Q : Quads) {
        const float Corner[4][4] = {{Q.U0, Q.V0, Q.L, Q.T}, {Q.U1, Q.V0, Q.R, Q.T}, {Q.U1, Q.V1, Q.R, Q.B}, {Q.U0, Q.V1, Q.L, Q.B}};
        for (const auto& C : Corner) V.insert(V.end(), C, C + 4);
    }
    // Client memory, so no buffer object; whatever drew before (a 3D view) may have left depth
    // testing and culling on.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.Disable(GL_DEPTH_TEST);
    GL.Disable(GL_CULL_FACE);
    SetActiveTexUnit(0);
    BindGLTex2D(0, Texture->glName, 0);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(2, GL_FLOAT, 16, V.data() + 2);
    GL.TexCoordPointer(2, GL_FLOAT, 16, V.data());
    SetClientArrays(0x100);   // texture coordinates on unit 0, no colours: the colour is the current one
    SetBlendFunc(GUIBlendNormal);
    BindVertexProgram(MenuPrograms.Vertex);
    BindFragmentProgram(Fragment);
    const float Env[4] = {2.0f / float(Root->Wdt), -1.0f, -2.0f / float(Root->Hgt), 1.0f};
    GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, Env);
    if (GL.Color4fv) GL.Color4fv(Colour.data());
    GL.DrawArrays(GL_QUADS, 0, GLsizei(Quads.size() * 4));
    BindVertexProgram(0);
    BindFragmentProgram(0);
    SetClientArrays(0);
}

void FreeMenuPrograms() {
    if (MenuPrograms.Vertex) DeleteVertexProgram(MenuPrograms.Vertex);
    for (GLuint* P : {&MenuPrograms.Plain, &MenuPrograms.Red, &MenuPrograms.Coverage, &MenuPrograms.Glow})
        if (*P) DeleteFragmentProgram(*P);
    MenuPrograms = {};
    OnContextShutdown.Remove(FreeMenuPrograms);
}
