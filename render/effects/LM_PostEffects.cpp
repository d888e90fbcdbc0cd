/*
 * Builds blur fragment programs as text and supplies the GL steps for running image passes. The
 * weights become packed constants, and the generated taps name those constants by the same index
 * rule, while the sample offsets come from program locals set by the caller. A pass swaps in its
 * matrices, draws a quad and then restores them. Texture binds go through the engine's unit cache,
 * so creation, resizing and deletion keep that cache in step with GL.
 */
#include "render/effects/LM_PostEffects.h"

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/maths/LM_Matrices.h"
#include "core/gl/LM_Textures.h"

#include <cstdio>

// -- Kernel constants ------------------------------------------------------------------------------

std::string KernelParamLines(std::span<const float> Weights) {
    std::string Out;
    char Buf[32];
    // Rounds the line count up: five weights give c0 in full and c1 with one weight and three
    // zeros. An empty span writes nothing.
    for (size_t K = 0; K * 4 < Weights.size(); ++K) {
        Out += "PARAM c" + std::to_string(K) + " = {";
        for (size_t I = 0; I < 4; ++I) {
            if (I) Out += ", ";
            const size_t W = K * 4 + I;
            if (W < Weights.size()) {
                std::snprintf(Buf, sizeof Buf, "%.6f", double(Weights[W]));
                Out += Buf;
            } else {
                Out += "0";
            }
        }
        Out += "};\n";
    }
    return Out;
}

std::string KernelWeight(int32_t I) {
    std::string Out = "c";
    Out += std::to_string(I / 4);
    Out += '.';
    Out += "xyzw"[I % 4];
    return Out;
}

// -- The separable blur ----------------------------------------------------------------------------

std::string BlurProgramText(std::span<const float> Weights, TBlurChannels Channels, bool Nicest) {
    // The sum, a tap and the tap's coordinates. One channel keeps the sum and the tap in r0 and the
    // coordinates in r1; four keep the sum in r1 and reuse r0 for a tap's coordinates and colour.
    const bool Red = Channels == TBlurChannels::Red;
    const std::string Sum = Red ? "r0.x" : "r1", Tap = Red ? "r0.y" : "r0", Crd = Red ? "r1" : "r0";
    // N is the number of taps on each side, so three weights give N = 2 and five texture reads. At
    // least one weight is needed, since c0.x is always read.
    const int32_t N = int32_t(Weights.size()) - 1;
    std::string T = "!!ARBfp1.0\nOPTION ARB_precision_hint_";
    T += Nicest ? "nicest" : "fastest";
    T += ";\nTEMP r0, r1;\n";
    T += KernelParamLines(Weights);
    T += "TEX " + Sum + ", fragment.texcoord[0], texture[0], 2D;\n";
    // With a single weight the loop below would not run, so the result is written here.
    if (N == 0) return T + "MUL result.color, " + Sum + ", c0.x;\nEND";
    T += "MUL " + Sum + ", " + Sum + ", c0.x;\n";
    for (int32_t I = 1; I <= N; ++I) {
        const std::string Local = "program.local[" + std::to_string(I - 1) + "];\n";
        const std::string C = KernelWeight(I);
        T += "ADD " + Crd + ", fragment.texcoord[0], -" + Local;
        T += "TEX " + Tap + ", " + Crd + ", texture[0], 2D;\n";
        T += "MAD " + Sum + ", " + Tap + ", " + C + ", " + Sum + ";\n";
        T += "ADD " + Crd + ", fragment.texcoord[0], " + Local;
        T += "TEX " + Tap + ", " + Crd + ", texture[0], 2D;\n";
        // The last tap writes the output register directly, which saves a final move. In the Red
        // case the operands are single components, which ARB programs replicate, so all four
        // output channels get the sum.
        T += "MAD " + (I == N ? std::string("result.color") : Sum) + ", " + Tap + ", " + C + ", " + Sum + ";\n";
    }
    return T + "END";
}

// -- Passes ----------------------------------------------------------------------------------------

void DrawTexturedQuad(float X0, float Y0, float X1, float Y1, float S0, float T0, float S1, float T1) {
    if (!GL.DrawArrays || !GL.VertexPointer || !GL.TexCoordPointer) return;
    const float V[4][4] = {{X0, Y0, S0, T0}, {X1, Y0, S1, T0}, {X1, Y1, S1, T1}, {X0, Y1, S0, T1}};
    GL.EnableClientState(GL_VERTEX_ARRAY);
    // Client memory: with a buffer object bound the pointers would be taken as offsets.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    // Lets a quad with swapped corners, and so reversed winding, still draw. Culling is left off
    // on return.
    GL.Disable(GL_CULL_FACE);
    GL.VertexPointer(2, GL_FLOAT, sizeof V[0], &V[0][0]);
    GL.TexCoordPointer(2, GL_FLOAT, sizeof V[0], &V[0][2]);
    SetClientArrays(0x100);   // texture coordinates on unit 0, no colours
    GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // The coordinate pointer refers to the local V, so that array must not stay on after the
    // return.
    SetClientArrays(0);
}

void TPassMatrices::SetProjection(const TA4x4f& Projection) {
    // Only the first call saves, so changing the projection again within a pass still restores the
    // one from before it.
    if (!Active) GL.GetFloatv(GL_PROJECTION_MATRIX_, Saved.data());
    Active = true;
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&Projection[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
}

void TPassMatrices::PushModelView(const TA4x4f& M) {
    PushLoadMatrix(M);
    ++Pushed;
}

// With Width 800, x = 0 maps to -1 and x = 800 to 800 * 2 / 800 - 1 = 1. Neither size may be zero.
// Each call pushes another model view, which Restore counts off.
void TPassMatrices::Set(float Width, float Height) {
    // glOrtho (0, W, 0, H, 0, 1).
    SetProjection({{{2 / Width, 0, 0, 0}, {0, 2 / Height, 0, 0}, {0, 0, -2, 0}, {-1, -1, -1, 1}}});
    PushModelView(IdentityMat4x4);
}

void TPassMatrices::Restore() {
    for (; Pushed > 0; --Pushed) PopMatrix();
    // Pushed matrices are popped even if no projection was swapped; a second Restore does nothing.
    if (!Active) return;
    Active = false;
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(Saved.data());
    GL.MatrixMode(GL_MODELVIEW);
}

// -- Raw textures ----------------------------------------------------------------------------------

void SizeEffectTexture(GLuint Name, int32_t Width, int32_t Height, GLint InternalFormat, GLenum Format,
                       GLenum Type) {
    if (!Name || !GL.TexImage2D) return;
    BindGLTex2D(0, Name, 2);
    // Null data reserves the storage without uploading texels.
    GL.TexImage2D(GL_TEXTURE_2D, 0, InternalFormat, Width, Height, 0, Format, Type, nullptr);
}

GLuint CreateEffectTexture(int32_t Width, int32_t Height, GLint InternalFormat, GLenum Format, GLenum Type) {
    if (!GL.GenTextures) return 0;
    GLuint Name = 0;
    GL.GenTextures(1, &Name);
    BindGLTex2D(0, Name, 2);
    // Blur taps beyond the border then read the edge texel instead of wrapping to the opposite
    // side.
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // GL's default minifying filter expects mip levels, and without them the texture would be
    // incomplete.
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    SizeEffectTexture(Name, Width, Height, InternalFormat, Format, Type);
    return Name;
}

void DeleteEffectTexture(GLuint& Name, int32_t ExtraUnit) {
    if (!Name) return;
    BindTexture(0, nullptr, 0);
    BindTexture(1, nullptr, 0);
    if (ExtraUnit >= 0) BindTexture(ExtraUnit, nullptr, 0);
    if (GL.DeleteTextures) GL.DeleteTextures(1, &Name);
    // Clearing the caller's name makes a repeated delete, or a later resize, return early.
    Name = 0;
}
