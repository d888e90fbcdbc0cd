#include "gui/drawing/LM_GUI_Graphics_Render.h"

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"

#include <cmath>

TGUIDrawList GUIDraw;

void TGUIDrawList::SetFillTexture(GLuint Name, uint8_t Env, float Width, float Height) {
    FillTex = Name;
    FillEnv = Env;
    (void)Width;
    (void)Height;
}

TGUIBatch& TGUIDrawList::BatchForSlow(GLuint Texture, const TA2f* Solid) {
    const bool Flat = Texture == 0;
    const GLuint WantTex = Flat ? FillTex : Texture;
    const bool WantGen = Flat && FillTex != 0;
    const uint8_t WantEnv = Flat ? (FillTex ? FillEnv : 0) : 0;
    if (!B.empty()) {
        TGUIBatch& Last = B.back();
        if (Last.Blend == Blend && Last.TexGen == WantGen) {
            if (Last.Texture == WantTex && Last.Env == WantEnv) return Last;
            // Flat geometry joins a textured batch whose texture has an opaque texel.
            if (Flat && !WantGen && Last.Texture != 0 && !Last.TexGen && HasSolid) return Last;
            // Textured geometry takes over a batch of flat fills: they sample its opaque texel.
            if (!Flat && Last.Texture == 0 && !Last.TexGen && Solid) {
                for (int32_t I = Last.First; I < Last.First + Last.Count; ++I) {
                    V[size_t(I)].u = (*Solid)[0];
                    V[size_t(I)].v = (*Solid)[1];
                }
                Last.Texture = Texture;
                SolidUV = *Solid;
                HasSolid = true;
                return Last;
            }
        }
    }
    TGUIBatch N;
    N.Texture = WantTex;
    N.Env = WantEnv;
    N.Blend = Blend;
    N.TexGen = WantGen;
    N.First = int32_t(V.size());
    HasSolid = !Flat && Solid;
    if (HasSolid) SolidUV = *Solid;
    B.push_back(N);
    return B.back();
}

void TGUIDrawList::Add(float X, float Y, float U, float Vt, const TA4b& C) {
    const TA4x4f& M = FrameBufferState().CurrentMatrix;
    TGUIVertex P;
    P.x = X * M[0][0] + Y * M[1][0] + M[3][0];
    P.y = X * M[0][1] + Y * M[1][1] + M[3][1];
    P.u = U;
    P.v = Vt;
    P.c = C;
    V.push_back(P);
}

namespace {
// Writes the two triangles of the quad (L, T)-(R, B), corners moved by the current matrix.
inline void PutQuad(TGUIVertexBuffer& V, float L, float T, float R, float B, float U0, float V0, float U1,
                    float V1, const TA4b& Tl, const TA4b& Tr, const TA4b& Br, const TA4b& Bl) {
    const TA4x4f& M = FrameBufferState().CurrentMatrix;
    const float XL = L * M[0][0] + M[3][0], XR = R * M[0][0] + M[3][0];
    const float YT = T * M[1][1] + M[3][1], YB = B * M[1][1] + M[3][1];
    TGUIVertex* P = V.Grow(4);
    P[0] = {XL, YT, U0, V0, Tl};
    P[1] = {XR, YT, U1, V0, Tr};
    P[2] = {XR, YB, U1, V1, Br};
    P[3] = {XL, YB, U0, V1, Bl};
    if (M[1][0] != 0 || M[0][1] != 0) {
        // A rotated or sheared matrix (never set by the GUI itself): the full transform.
        const float X[4] = {L, R, R, L}, Y[4] = {T, T, B, B};
        for (int I = 0; I < 4; ++I) {
            P[I].x = X[I] * M[0][0] + Y[I] * M[1][0] + M[3][0];
            P[I].y = X[I] * M[0][1] + Y[I] * M[1][1] + M[3][1];
        }
    }
}
}  // namespace

void TGUIDrawList::Quad(float L, float T, float R, float Bt, const TA4b& Tl, const TA4b& Tr, const TA4b& Br,
                        const TA4b& Bl) {
    TGUIBatch& Bt_ = BatchFor(0, nullptr);
    const float U = Bt_.Texture && !Bt_.TexGen ? SolidUV[0] : 0, Vv = Bt_.Texture && !Bt_.TexGen ? SolidUV[1] : 0;
    PutQuad(V, L, T, R, Bt, U, Vv, U, Vv, Tl, Tr, Br, Bl);
    B.back().Count += 4;
}

void TGUIDrawList::Tri(float X0, float Y0, const TA4b& C0, float X1, float Y1, const TA4b& C1, float X2, float Y2,
                       const TA4b& C2) {
    TGUIBatch& Bt = BatchFor(0, nullptr);
    const float U = Bt.Texture && !Bt.TexGen ? SolidUV[0] : 0, Vv = Bt.Texture && !Bt.TexGen ? SolidUV[1] : 0;
    // A quad whose last corner repeats the third draws as the triangle.
    Add(X0, Y0, U, Vv, C0);
    Add(X1, Y1, U, Vv, C1);
    Add(X2, Y2, U, Vv, C2);
    Add(X2, Y2, U, Vv, C2);
    B.back().Count += 4;
}

void TGUIDrawList::TexQuad(GLuint Texture, const TA2f* Solid, float L, float T, float R, float Bt, float U0, float V0,
                           float U1, float V1, const TA4b& C) {
    BatchFor(Texture, Solid);
    PutQuad(V, L, T, R, Bt, U0, V0, U1, V1, C, C, C, C);
    B.back().Count += 4;
}

void TGUIDrawList::HLine(float X0, float X1, float Y, const TA4b& C0, const TA4b& C1) {
    if (X1 < X0) {
        Quad(X1, Y, X0, Y + 1, C1, C0, C0, C1);
        return;
    }
    Quad(X0, Y, X1, Y + 1, C0, C1, C1, C0);
}

void TGUIDrawList::VLine(float X, float Y0, float Y1, const TA4b& C0, const TA4b& C1) {
    if (Y1 < Y0) {
        Quad(X, Y1, X + 1, Y0, C1, C1, C0, C0);
        return;
    }
    Quad(X, Y0, X + 1, Y1, C0, C0, C1, C1);
}

void TGUIDrawList::Line(float X0, float Y0, float X1, float Y1, const TA4b& C0, const TA4b& C1) {
    const float DX = X1 - X0, DY = Y1 - Y0;
    const float Len = std::sqrt(DX * DX + DY * DY);
    if (Len <= 0) return;
    const float NX = -DY / Len * 0.5f, NY = DX / Len * 0.5f;
    const float AX = X0 + 0.5f, AY = Y0 + 0.5f, BX = X1 + 0.5f, BY = Y1 + 0.5f;
    Tri(AX + NX, AY + NY, C0, BX + NX, BY + NY, C1, BX - NX, BY - NY, C1);
    Tri(AX + NX, AY + NY, C0, BX - NX, BY - NY, C1, AX - NX, AY - NY, C0);
}

void TGUIDrawList::Clear() {
    V.clear();
    B.clear();
    HasSolid = false;
}

namespace {
// The GL state the GUI's quads are drawn with, set before every list goes out rather than trusted
// to last from the context's start: whatever drew since the last flush (the system benchmark, a
// 3D view inside a form, a renderer, an effect) may have changed it. The program and lighting
// switches go through their caches and cost nothing while they hold.
void SetGUIDrawState() {
    GL.EnableClientState(GL_VERTEX_ARRAY);
    // The pointers below are client memory: with a buffer object bound they would be offsets.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    BindVertexProgram(0);
    BindFragmentProgram(0);
    SetLighting(false);
    GL.Disable(GL_DEPTH_TEST);
    GL.Disable(GL_CULL_FACE);   // quads wind either way in a y-down projection
    SetActiveTexUnit(0);
}
}  // namespace

void TGUIDrawList::Flush() {
    if (B.empty()) return;
    const bool HaveGL =
        GL.DrawArrays && GL.VertexPointer && GL.ColorPointer && GL.TexCoordPointer && GL.EnableClientState;
    if (HaveGL) {
        // The vertices are already in screen pixels: the model-view matrix is the identity while
        // the batches draw, and the matrix stack's top comes back afterwards. Colours and
        // coordinates go through the client-array cache.
        SetGUIDrawState();
        GL.LoadIdentity();
        GL.VertexPointer(2, GL_FLOAT, sizeof(TGUIVertex), &V.data()->x);
        GL.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(TGUIVertex), &V.data()->c);
        GL.TexCoordPointer(2, GL_FLOAT, sizeof(TGUIVertex), &V.data()->u);
        for (const TGUIBatch& Bt : B) {
            if (Bt.Count == 0) continue;
            if (Bt.Texture) {
                BindGLTex2D(0, Bt.Texture, uint8_t(Bt.Env | (Bt.TexGen ? 0x10 : 0)));
                SetClientArrays(Bt.TexGen ? CA_Colours : (CA_Colours | 0x100));
            } else {
                BindTexture(0, nullptr, 0);
                SetClientArrays(CA_Colours);
            }
            SetBlendFunc(Bt.Blend);
            GL.DrawArrays(GL_QUADS, Bt.First, Bt.Count);
        }
        SetClientArrays(0);
        GL.LoadMatrixf(&FrameBufferState().CurrentMatrix[0][0]);
    }
    for (const TGUIBatch& Bt : B)
        if (Bt.Count) ++DrawCalls;
    Vertices += int32_t(V.size());
    Clear();
}

bool GUIGetSubregion(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    GUIDraw.Flush();
    return FrameBufferState().CurrentFrameBuffer->GetSubregion(Left, Top, Width, Height);
}

void GUIReleaseSubregion() {
    GUIDraw.Flush();
    FrameBufferState().CurrentFrameBuffer->ReleaseSubregion();
}
