// The GUI's draw list: every GUI primitive and every glyph becomes quads in one vertex stream,
// already moved by the matrix stack's current matrix, so that a form tree draws in a handful of
// GL calls rather than one per primitive or character. The stream is cut into batches only where
// the texture, its environment, the blend word or the texture-coordinate generation changes, and
// where the caller flushes (before a scissor region changes). Flat fills sample a fully opaque
// cell of the bound font texture, so text and the boxes around it share one batch.
//
// Everything is a quad (GL_QUADS, four vertices; a triangle repeats its last corner), so one
// primitive mode serves all, and lines are one-pixel quads: the same pixels as GL lines through
// pixel centres. Each flush first sets the GL state the quads need (client vertex array, no
// buffer object, no programs, no lighting or depth test), so nothing drawn before it in the frame
// can blank the GUI. Without a GL table (headless runs, tests) a flush only counts and
// forgets. Main thread only.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Vectors.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

struct TGUIVertex {
    float x, y;     // pixels, after the current matrix
    float u, v;
    TA4b c;
};

// The vertex stream: grows without initialising what it hands out (every slot is written at
// once), keeps its memory between frames.
class TGUIVertexBuffer {
public:
    size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    void clear() { Count = 0; }
    TGUIVertex& operator[](size_t I) { return Buf[I]; }
    const TGUIVertex& operator[](size_t I) const { return Buf[I]; }
    TGUIVertex* data() { return Buf.get(); }
    // N more slots at the end, not initialised.
    TGUIVertex* Grow(size_t N) {
        if (Count + N > Cap) Reserve(std::max(Count + N, Cap * 2 + 1024));
        TGUIVertex* P = Buf.get() + Count;
        Count += N;
        return P;
    }
    void push_back(const TGUIVertex& P) { *Grow(1) = P; }

private:
    void Reserve(size_t N) {
        std::unique_ptr<TGUIVertex[]> New(new TGUIVertex[N]);
        if (Count) std::copy_n(Buf.get(), Count, New.get());
        Buf = std::move(New);
        Cap = N;
    }
    std::unique_ptr<TGUIVertex[]> Buf;
    size_t Count = 0, Cap = 0;
};

struct TGUIBatch {
    GLuint Texture = 0;     // 0: untextured
    uint8_t Env = 0;        // texture-unit mode byte (LM_Textures SetTexEnvMode)
    uint16_t Blend = 0x203;
    bool TexGen = false;    // texture coordinates from the screen position (skin texture)
    int32_t First = 0, Count = 0;
};

inline constexpr uint16_t GUIBlendNormal = 0x203, GUIBlendAdd = 0x201;

class TGUIDrawList {
public:
    // -- State --
    // The texture for textured geometry that follows, with the texture coordinate of an opaque
    // texel that flat fills may sample (nullptr: flat fills cannot share its batch).
    void SetBlend(uint16_t Word) { Blend = Word; }
    uint16_t GetBlend() const { return Blend; }
    // The skin texture flat fills show, laid over the screen (0: plain fills).
    void SetFillTexture(GLuint Name, uint8_t Env, float Width, float Height);
    // -- Geometry (pixels in the current matrix) --
    void Quad(float L, float T, float R, float B, const TA4b& Tl, const TA4b& Tr, const TA4b& Br, const TA4b& Bl);
    void QuadV(float L, float T, float R, float B, const TA4b& Top, const TA4b& Bottom) {
        Quad(L, T, R, B, Top, Top, Bottom, Bottom);
    }
    void Tri(float X0, float Y0, const TA4b& C0, float X1, float Y1, const TA4b& C1, float X2, float Y2, const TA4b& C2);
    // A textured quad: (L, T)-(R, B) in pixels, (U0, V0) at the top-left, (U1, V1) at the bottom-right.
    void TexQuad(GLuint Texture, const TA2f& SolidUV, float L, float T, float R, float B, float U0, float V0, float U1,
                 float V1, const TA4b& C) {
        TexQuad(Texture, &SolidUV, L, T, R, B, U0, V0, U1, V1, C);
    }
    // The same for a texture without an opaque texel (nullptr): flat fills never join its batch.
    void TexQuad(GLuint Texture, const TA2f* SolidUV, float L, float T, float R, float B, float U0, float V0, float U1,
                 float V1, const TA4b& C);
    // One-pixel lines: the pixels a GL line through pixel centres from (X0, Y) to (X1, Y) covers.
    void HLine(float X0, float X1, float Y, const TA4b& C0, const TA4b& C1);
    void VLine(float X, float Y0, float Y1, const TA4b& C0, const TA4b& C1);
    // Any direction: a quad one pixel wide around the line through the pixel centres.
    void Line(float X0, float Y0, float X1, float Y1, const TA4b& C0, const TA4b& C1);

    // -- Output --
    void Flush();             // batches to GL (when bound), then the list is empty
    void Clear();             // forgets without drawing
    int32_t DrawCalls = 0;    // batches flushed since the counter was last zeroed
    int32_t Vertices = 0;     // vertices flushed since then
    const TGUIVertexBuffer& Verts() const { return V; }
    const std::vector<TGUIBatch>& Batches() const { return B; }

private:
    // The batch flat geometry goes into, or textured geometry of Texture (0 = flat). The common
    // case, the last batch fits, is decided here; the rest in BatchForSlow.
    TGUIBatch& BatchFor(GLuint Texture, const TA2f* Solid) {
        if (!B.empty()) {
            TGUIBatch& L = B.back();
            if (L.Blend == Blend && !L.TexGen &&
                (Texture ? L.Texture == Texture && L.Env == 0 : FillTex == 0 && (L.Texture == 0 || HasSolid)))
                return L;
        }
        return BatchForSlow(Texture, Solid);
    }
    TGUIBatch& BatchForSlow(GLuint Texture, const TA2f* SolidUV);
    void Add(float X, float Y, float U, float Vt, const TA4b& C);

    TGUIVertexBuffer V;
    std::vector<TGUIBatch> B;
    uint16_t Blend = GUIBlendNormal;
    GLuint FillTex = 0;
    uint8_t FillEnv = 0;
    TA2f SolidUV{};           // of the current batch's texture
    bool HasSolid = false;
};

extern TGUIDrawList GUIDraw;

// Scissor regions of the current frame buffer, with the draw list flushed first.
bool GUIGetSubregion(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
void GUIReleaseSubregion();
