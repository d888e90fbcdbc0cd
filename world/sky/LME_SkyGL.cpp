// The sky's extra GL entries and shared drawing helpers.
#include "world/sky/LME_SkyGL.h"

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Shaders.h"
#include "platform/LP_GLContext.h"
#include "render/renderer/LM_Renderer.h"

// Sky passes share these helpers around the engine's own state setters. SkyGL fills its table
// lazily, and callers test each entry for null before using it. The fog, array and blend helpers
// change global GL state, so a pass that switches fog on needs SkyFogOff afterwards.
TSkyGL& SkyGL() {
    static TSkyGL G;
    // PushMatrix marks the table as loaded; until it resolves, each call tries again.
    if (!G.PushMatrix && GL.GetString) {
        auto Load = [](auto& Entry, const char* Name) { Entry = reinterpret_cast<std::remove_reference_t<decltype(Entry)>>(PlatGLGetProcAddress(Name)); };
        Load(G.BlendFuncSeparate, "glBlendFuncSeparate");
        if (!G.BlendFuncSeparate) Load(G.BlendFuncSeparate, "glBlendFuncSeparateEXT");
        Load(G.PushMatrix, "glPushMatrix");
        Load(G.PopMatrix, "glPopMatrix");
        Load(G.Lightfv, "glLightfv");
    }
    return G;
}

void SkyLinearFog(float Start, float End) {
    LoadRendererGL();
    if (!RendererGL.Fogf) return;
    RendererGL.Fogf(SkyGL_FogMode, float(SkyGL_Linear));
    RendererGL.Fogf(SkyGL_FogStart, Start);
    RendererGL.Fogf(SkyGL_FogEnd, End);
    GL.Enable(SkyGL_Fog);
}

void SkyFogOff() {
    if (GL.Disable) GL.Disable(SkyGL_Fog);
}

void DrawSkyTriangles(std::span<const TA3f> Pos, std::span<const TA2f> UV, std::span<const TA4b> Colours) {
    if (Pos.empty() || !GL.DrawArrays) return;
    // From client memory, not from a buffer a geometry left bound.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    SetClientArrays(0x100 | (Colours.empty() ? 0u : uint32_t(CA_Colours)));
    GL.VertexPointer(3, GL_FLOAT, 0, Pos.data());
    GL.TexCoordPointer(2, GL_FLOAT, 0, UV.data());
    if (!Colours.empty()) GL.ColorPointer(4, GL_UNSIGNED_BYTE, 0, Colours.data());
    // The count comes from Pos alone, so UV and non-empty Colours need at least as many entries,
    // or GL reads past their ends.
    GL.DrawArrays(GL_TRIANGLES, 0, GLsizei(Pos.size()));
    SetClientArrays(0);
}

void ResetSkyBlend() {
    SetBlendFunc(BF_Off);
    // Coming from off, 0x203 is a change the cache must pass on, even if it held that word before.
    SetBlendFunc(0x203);
    SetBlendFunc(BF_Off);
}
