#include "render/effects/LM_ParticleDraw.h"

#include <algorithm>
#include <cmath>

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_OpenGL.h"

namespace {

constexpr int32_t MaxShortVertices = 65536;

// Entry E of a colour cycle list; entries past the stored ones (0..n) read as transparent black.
std::array<uint8_t, 4> CycleEntry(const uint8_t* L, int32_t E) {
    const int32_t N = L[0];
    if (E < 0 || E > N) return {0, 0, 0, 0};
    const uint8_t* C = L + 4 + 4 * E;
    return {C[0], C[1], C[2], C[3]};
}

std::array<uint8_t, 4> LerpCol(const std::array<uint8_t, 4>& A, const std::array<uint8_t, 4>& B, float W) {
    std::array<uint8_t, 4> R;
    W = std::clamp(W, 0.0f, 1.0f);
    for (size_t I = 0; I < 4; ++I) R[I] = uint8_t(std::lround(float(A[I]) + (float(B[I]) - float(A[I])) * W));
    return R;
}

} // namespace

const std::array<std::array<TA2f, 4>, 8> PrtQuadUV = {{
    {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    {{{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
    {{{0, 1}, {1, 1}, {0, 0}, {1, 0}}},
    {{{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
    {{{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
    {{{1, 1}, {1, 0}, {0, 1}, {0, 0}}},
    {{{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
    {{{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
}};

std::array<TA2f, 4> PrtAtlasUV(int32_t K) {
    K &= 31;
    const int32_t Q = K / 8;
    const TA2f Ofs{Q & 1 ? 0.5f : 0.0f, Q & 2 ? 0.5f : 0.0f};
    std::array<TA2f, 4> R;
    for (size_t C = 0; C < 4; ++C) R[C] = {PrtQuadUV[size_t(K % 8)][C][0] * 0.5f + Ofs[0], PrtQuadUV[size_t(K % 8)][C][1] * 0.5f + Ofs[1]};
    return R;
}

const std::array<TA3f, 4> PrtCornerNormals = {{{0, 1, 0.5f}, {0.5f, 1, 0}, {0, 1, -0.5f}, {-0.5f, 1, 0}}};

void TParticleGeometry::Init(int32_t Slots) {
    Slots = std::max(Slots, 0);
    const size_t V = size_t(Slots) * 4;
    Vtx.assign(V, TParticleVertex{});
    for (size_t I = 0; I < V; ++I) {
        Vtx[I].Nrm = PrtCornerNormals[I & 3];
        Vtx[I].UV = PrtQuadUV[0][I & 3];
    }
    Idx16.clear();
    Idx32.clear();
    const auto Fill = [&](auto& Idx) {
        Idx.resize(size_t(Slots) * 6);
        for (size_t K = 0; K < size_t(Slots); ++K) {
            using T = typename std::decay_t<decltype(Idx)>::value_type;
            const T B = T(4 * K);
            const T Q[6] = {B, T(B + 1), T(B + 2), T(B + 2), T(B + 1), T(B + 3)};
            std::copy(Q, Q + 6, Idx.begin() + std::ptrdiff_t(6 * K));
        }
    };
    if (V > size_t(MaxShortVertices)) Fill(Idx32);
    else Fill(Idx16);
    IndexCount = 0;
}

namespace {

// The axes every particle of a frame shares: right and up of the quads, the view direction of the
// streaks (mode 4), and the corner normals.
struct TParticleAxes {
    TA3f R{}, U{}, View{};
    std::array<TA3f, 4> Nrm{};
};

TParticleAxes SharedAxes(const TParticleDrawParams& P, uint32_t Mode) {
    const TA3f& CX = P.Camera[0];
    const TA3f& CY = P.Camera[1];
    const TA3f& CZ = P.Camera[2];
    const TA3f& CO = P.Camera[3];
    TParticleAxes A;
    TA3f& R = A.R;
    TA3f& U = A.U;
    R = CX;
    U = CY;
    if (Mode == 1) {
        const TA3f D{P.SOCnt[0] - CO[0], P.SOCnt[1] - CO[1], P.SOCnt[2] - CO[2]};
        NormaliseVec3(CrossVec3To(R, D, CY));
        NormaliseVec3(CrossVec3To(U, R, D));
    }
    if (P.Options & 0x40) {
        TA3f X, Y;
        InvRotateVec3(X, R, P.NodeMat);
        InvRotateVec3(Y, U, P.NodeMat);
        R = X;
        U = Y;
    }
    if (P.Options & 0x1000) {
        const TA3f& Nn = P.NodeMat[1];
        NormaliseVec3(MAddVec3(R, Nn, -0.9f * DotVec3(R, Nn)));
        NormaliseVec3(MAddVec3(U, Nn, -0.9f * DotVec3(U, Nn)));
    }
    if (Mode == 4) {
        if (P.Options & 0x80)
            NegateVec3To(A.View, CZ);
        else
            NormaliseVec3(A.View = {P.SOCnt[0] - CO[0], P.SOCnt[1] - CO[1], P.SOCnt[2] - CO[2]});
    }
    TA3f B3;
    ScaleVec3To(B3, CZ, 0.3f);
    NormaliseVec3(MAddVec3To(A.Nrm[0], B3, CY, -0.5f));
    NormaliseVec3(MAddVec3To(A.Nrm[1], B3, CX, 0.5f));
    NormaliseVec3(MAddVec3To(A.Nrm[2], B3, CX, -0.5f));
    NormaliseVec3(MAddVec3To(A.Nrm[3], B3, CY, 0.5f));
    return A;
}

// The colour of a particle by the colour mode (1: grey by age, 2 and 3: through the colour cycle);
// false when the mode sets none.
bool ParticleColour(const TParticleDrawParams& P, const TParticleDrawItem& It, uint32_t ColMode, float Life,
                    std::array<uint8_t, 4>& Col) {
    if (ColMode == 1) {
        const float T = 1 - (float(It.Life) - P.Lrp) / Life;
        const uint8_t G = uint8_t(std::clamp(std::lround((1 - T * T) * 255), 0L, 255L));
        Col = {G, G, G, uint8_t(std::clamp(std::lround(P.Opacity * 255), 0L, 255L))};
        return true;
    }
    if ((ColMode == 2 || ColMode == 3) && P.CycleCols) {
        const float Nc = float(P.CycleCols[0]);
        if (ColMode == 2) {
            const float X = float(It.Life) / Life * Nc;
            const int32_t I = int32_t(X);
            Col = LerpCol(CycleEntry(P.CycleCols, I), CycleEntry(P.CycleCols, I + 1), X - float(I));
        } else {
            const float X = (float(It.Life) + 1 - P.Lrp) / Life * Nc;
            const int32_t I = int32_t(X);
            const int32_t J = I + 1 + (It.Slot & 1);
            Col = LerpCol(CycleEntry(P.CycleCols, J), CycleEntry(P.CycleCols, J + 1), X - float(I));
        }
        return true;
    }
    return false;
}

// The texture coordinates of a quad: an orientation of the whole texture (option 0x400) or a
// quarter of the atlas (0x800); otherwise those the buffer holds.
void SetTexCoords(TParticleVertex* V, const TParticleDrawParams& P, const TParticleDrawItem& It) {
    if (P.Options & 0x400) {
        for (size_t C = 0; C < 4; ++C) V[C].UV = PrtQuadUV[It.Tex & 7][C];
    } else if (P.Options & 0x800) {
        const auto A = PrtAtlasUV(It.Tex);
        for (size_t C = 0; C < 4; ++C) V[C].UV = A[C];
    }
}

// The four corners of a diamond round Cn along the axes X (corners 1, 2) and Y (corners 0, 3).
void SetDiamond(TParticleVertex* V, const TA3f& Cn, const TA3f& X, float SX, const TA3f& Y, float SY) {
    MAddVec3To(V[0].Pos, Cn, Y, -SY);
    MAddVec3To(V[1].Pos, Cn, X, SX);
    MAddVec3To(V[2].Pos, Cn, X, -SX);
    MAddVec3To(V[3].Pos, Cn, Y, SY);
}

// The corners by the render mode: 0 a diamond of the particle size, 1 one that grows with age
// (stretched upwards by the up axis' height), 4 a streak along the velocity, thinned across the
// view and lengthened with speed and the angle to the view.
void SetPositions(TParticleVertex* V, const TParticleDrawParams& P, const TParticleDrawItem& It, uint32_t Mode,
                  float Life, const TParticleAxes& A) {
    const TA3f& Cn = It.Pos;
    if (Mode == 0) {
        const float S = P.PrtclSize;
        SetDiamond(V, Cn, A.R, S, A.U, S);
        return;
    }
    if (Mode == 1) {
        const float T = 1 - (float(It.Life) - P.Lrp) / Life;
        const float S = T * T * P.PrtclGrowth + P.PrtclSize;
        const float H = S * (1 + A.U[1]);
        SetDiamond(V, Cn, A.R, S, A.U, H);
        return;
    }
    const float D = std::sqrt(DotVec3(It.Vel, It.Vel));
    const float Sz = It.Size > 0 ? It.Size : P.PrtclSize;
    if (D > 1e-9f) {
        const TA3f Un{-It.Vel[0] / D, -It.Vel[1] / D, -It.Vel[2] / D};
        TA3f Bv;
        CrossVec3To(Bv, Un, A.View);
        const float E = std::sqrt(DotVec3(Bv, Bv));
        if (E > 1e-6f) {
            const float F = Sz / E;
            TA3f Wv;
            CrossVec3To(Wv, Bv, A.View);
            ScaleVec3(Bv, F);
            const float Kf = 1 + std::acos(std::min(std::fabs(DotVec3(Un, A.View)), 1.0f)) * D * P.PrtclGrowth;
            SetDiamond(V, Cn, Bv, 1, Wv, F * Kf);
            return;
        }
    }
    // No velocity, or moving straight along the view: a square facing the camera.
    SetDiamond(V, Cn, P.Camera[0], Sz, P.Camera[1], Sz);
}

}  // namespace

int32_t TParticleGeometry::Refill(const TParticleDrawParams& P, std::span<const TParticleDrawItem> Items) {
    const uint32_t Mode = P.Options >> 28;
    const uint32_t ColMode = (P.Options >> 8) & 3;
    const float Life = float(std::max(P.PrtclLife, 1));
    const size_t Room = Vtx.size() / 4;
    const size_t N = std::min(Items.size(), Room);
    if (Mode != 0 && Mode != 1 && Mode != 4) {
        IndexCount = 0;
        return 0;
    }
    const TParticleAxes Axes = SharedAxes(P, Mode);
    for (size_t K = 0; K < N; ++K) {
        const TParticleDrawItem& It = Items[K];
        TParticleVertex* V = &Vtx[4 * K];
        std::array<uint8_t, 4> Col{255, 255, 255, 255};
        if (ParticleColour(P, It, ColMode, Life, Col))
            for (int C = 0; C < 4; ++C) V[C].Col = Col;
        SetTexCoords(V, P, It);
        for (size_t C = 0; C < 4; ++C) V[C].Nrm = Axes.Nrm[C];
        SetPositions(V, P, It, Mode, Life, Axes);
    }
    IndexCount = int32_t(N) * 6;
    return int32_t(N) * 4;
}

void TParticleGeometry::Draw(bool Colours, bool TexCoords) const {
    if (IndexCount <= 0 || Vtx.empty()) return;
    if (GL.BindBufferARB) {
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    // The arrays through the renderer's cache: an array the last geometry left on (tangents,
    // deltas, unit 1's coordinates) would otherwise be read through its stale pointer for every
    // index drawn here, and the cache would not know what is switched on afterwards. The vertex
    // array is on for the context's whole life and stays on.
    SetClientArrays(CA_Normals | (Colours ? CA_Colours : 0u) | (TexCoords ? 0x100u : 0u));
    const GLsizei Stride = sizeof(TParticleVertex);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(3, GL_FLOAT, Stride, &Vtx[0].Pos);
    GL.NormalPointer(GL_FLOAT, Stride, &Vtx[0].Nrm);
    if (Colours) GL.ColorPointer(4, GL_UNSIGNED_BYTE, Stride, &Vtx[0].Col);
    if (TexCoords) GL.TexCoordPointer(2, GL_FLOAT, Stride, &Vtx[0].UV);
    if (WideIndices()) GL.DrawElements(GL_TRIANGLES, IndexCount, GL_UNSIGNED_INT, Idx32.data());
    else GL.DrawElements(GL_TRIANGLES, IndexCount, GL_UNSIGNED_SHORT, Idx16.data());
}
