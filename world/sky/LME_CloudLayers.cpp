// Cloud layers: parameter sets, scaling, the particles' walk, their order and shading, billboards.
#include "world/sky/LME_CloudLayers.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/maths/LM_Random.h"
#include "world/sky/LME_SkyGeometry.h"

namespace {

constexpr float CloudPi = 3.14159265358979f;
constexpr float CloudBaseY = -150;         // the clouds' base, above the painted disc
constexpr float CloudSpread = 900;         // clouds lie within this radius
constexpr float FacingHeight = -1500;      // lit quads turn to face a viewpoint this far up

// Layers 1, 2, 4 and 5.
const TCloudLayerParams CloudSets[4] = {
    {4, 1.5f, 1.5f, 0, 80, 160, 40, 0, 0, false, false, true, 1},
    {50, 1.6f, 0.75f, 2, 3, 509, 0.3f, 0, 0.5f, true, true, false, 1},
    {10, 0.6f, 0.5f, 0, 80, 750, 0.6f, 0, 1, true, false, false, 1},
    {20, 10, 7.5f, 0, 2, 4, 500, 0, 0, false, false, false, 2},
};

float CloudDot(const TA3f& A, const TA3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
// A zero vector comes back as zero instead of dividing by zero; a particle without neighbours
// relies on this when it is shaded.
TA3f CloudNormalised(const TA3f& V) {
    const float L = std::sqrt(CloudDot(V, V));
    return L > 0 ? TA3f{V[0] / L, V[1] / L, V[2] / L} : TA3f{0, 0, 0};
}
// In the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(float X) { return int32_t(std::nearbyint(X)); }

// The neighbour grid: 100 x 16 x 100 list heads (x, height, z), kept for the program's life.
constexpr int32_t GridX = 100, GridY = 16, GridZ = 100;
// The heads are shared by all layers, so two shading passes must not overlap in time; each pass
// resets them to -1 first.
std::vector<int32_t>& CloudGrid() {
    static std::vector<int32_t> Heads(size_t(GridX) * GridY * GridZ, -1);
    return Heads;
}
int32_t CellIndex(int32_t X, int32_t Y, int32_t Z) { return Y * 10000 + Z * 100 + X; }

// Makes four vertices and six indices per particle. Params must be set, and with UseOcclusion the
// order and shading arrays must be filled already, because quads are then written far to near.
void BuildCloudBillboards(TCloudLayer& L) {
    const TCloudLayerParams& P = *L.Params;
    if (!L.Geom) L.Geom = std::make_unique<TGLGeometry>();
    TGLGeometry& G = *L.Geom;
    const int32_t Quads = L.PrtCnt;
    G.VBFormat = P.UseOcclusion ? (VF_Normal | VF_TexCoord0) : VF_TexCoord0;
    G.AllocVertexMem(4 * Quads, GL_STATIC_DRAW_ARB);
    auto* Pos = reinterpret_cast<TA3f*>(G.VrtxBase);
    auto* UV = reinterpret_cast<TA2f*>(G.TCrdBase[0]);
    auto* Nrm = P.UseOcclusion ? reinterpret_cast<TA3f*>(G.NrmlBase) : nullptr;
    // Each quad a random atlas entry, chosen before the quads are placed.
    for (int32_t Q = 0; Q < Quads; ++Q) {
        const TSkyAtlasCorners& C = SkyAtlasEntry(ViewRandomI(16));
        for (size_t K = 0; K < 4; ++K) UV[size_t(4 * Q) + K] = C[K];
    }
    // Half runs from the centre to a corner, along the diagonal: a Prt_Size of 1.5 gives 24, a
    // square with sides of about 34.
    const float Half = 16 * P.Prt_Size;
    for (int32_t Q = 0; Q < Quads; ++Q) {
        const int32_t Part = P.UseOcclusion ? L.PrtOrd[size_t(Q)] : Q;
        const TA3f& V = L.PrtPos[size_t(Part)].v;
        const float Psi = ViewRandomF() * 2 * CloudPi;
        // A and B are the quad's half diagonals, two level unit vectors at right angles, turned by
        // a random angle.
        TA3f A{std::sin(Psi), 0, std::cos(Psi)}, B{std::cos(Psi), 0, -std::sin(Psi)};
        if (!P.UseOcclusion) {
            if (P.Stretch) A[0] *= 3, B[0] *= 3;
        } else {
            // Removing the parts of A and B along W tilts the quad square to W. The fixed height
            // in W keeps WW well above zero, even for a particle at x = z = 0.
            const TA3f W{V[0], FacingHeight, V[2]};
            const float WW = CloudDot(W, W);
            const float FB = CloudDot(W, B) / WW, FA = CloudDot(W, A) / WW;
            B = CloudNormalised({B[0] - W[0] * FB, B[1] - W[1] * FB, B[2] - W[2] * FB});
            A = CloudNormalised({A[0] - W[0] * FA, A[1] - W[1] * FA, A[2] - W[2] * FA});
        }
        const TA3f Corner[4] = {{V[0] - Half * A[0], V[1] - Half * A[1], V[2] - Half * A[2]},
                                {V[0] - Half * B[0], V[1] - Half * B[1], V[2] - Half * B[2]},
                                {V[0] + Half * B[0], V[1] + Half * B[1], V[2] + Half * B[2]},
                                {V[0] + Half * A[0], V[1] + Half * A[1], V[2] + Half * A[2]}};
        for (size_t K = 0; K < 4; ++K) Pos[size_t(4 * Q) + K] = Corner[K];
        if (!Nrm) continue;
        const TA4f& O = L.PrtOcc[size_t(Part)];
        // Each normal starts as its corner's outward direction and moves towards the particle's
        // shading direction by the density in O[3]: at 0.1 it is mostly the corner's, at 0.751
        // mostly the shading's.
        const TA3f Out[4] = {{-A[0], -A[1], -A[2]}, {-B[0], -B[1], -B[2]}, B, A};
        for (size_t K = 0; K < 4; ++K) {
            TA3f& N = Nrm[size_t(4 * Q) + K];
            for (size_t I = 0; I < 3; ++I) N[I] = (Out[K][I] + (O[I] - Out[K][I]) * O[3]) * 1.3f;
            // Dense particles take the right half of the picture.
            if (P.UseBlurTex) {
                float& U = UV[size_t(4 * Q) + K][0];
                U = O[3] >= 0.75f ? U * 0.5f + 0.5f : U * 0.5f;
            }
        }
    }
    G.FinaliseVertexMem();
    G.AllocPrimitiveMem(1, Quads > 0 ? 1 : 0, 6 * Quads, 4, true);
    G.AddModePrimitives(GL_TRIANGLES, Quads > 0 ? 1 : 0);
    if (Quads > 0) {
        auto* Idx = static_cast<uint32_t*>(G.AddPrimitives(6 * Quads));
        for (uint32_t Q = 0; Q < uint32_t(Quads); ++Q) {
            // Corners 1 and 2 are the ends of diagonal B, which both triangles share. Quad 1 gives
            // 4, 5, 6 and 6, 5, 7.
            const uint32_t B = 4 * Q, Six[6] = {B, B + 1, B + 2, B + 2, B + 1, B + 3};
            std::copy(Six, Six + 6, Idx + 6 * Q);
        }
    }
    G.FinalisePrimitiveMem();
}

}  // namespace

const TCloudLayerParams* CloudLayerSet(int32_t Layer) {
    switch (Layer) {
        case 1: return &CloudSets[0];
        case 2: return &CloudSets[1];
        case 4: return &CloudSets[2];
        case 5: return &CloudSets[3];
        default: return nullptr;
    }
}

// Changes P in place, so it must be given a fresh copy or the growth compounds. Growth 2 raises
// only the cloud count. Otherwise a cloudiness of 2.5 multiplies the count by 2.5, particle size
// and spacing by 2, and radius and random particle count by about 1.58.
void ScaleCloudParams(TCloudLayerParams& P, float Cloudiness) {
    const float X = std::max(Cloudiness, 1.0f), S = std::sqrt(X);
    const float K = X > 1.5f ? (X - 1.5f) * (X - 1.5f) + 1 : 1;
    if (P.Growth == 2) {
        P.Cld_Max = RoundEven(float(P.Cld_Max) * X);
        return;
    }
    // The unclamped value is used here, so a cloudiness below 1 thins out the clouds while their
    // size and spacing stay as set.
    P.Cld_Max = RoundEven(float(P.Cld_Max) * Cloudiness);
    P.Prt_Size *= K;
    P.Prt_Dist *= K;
    P.Cld_Rds *= S;
    P.Prt_Rnd = RoundEven(float(P.Prt_Rnd) * S);
}

// A random walk around the cloud's centre, measured in steps; the caller scales and places it. It
// wanders until it passes Radius, then drifts back until it is within one step of the centre, and
// starts outward again. Heights never exceed 0, so the cloud hangs below a flat top.
void WalkCloudParticles(std::span<TCldPrt> Particles, const TCloudLayerParams& P, float Radius) {
    TA3f Pos{0, 0, 0};
    const float DX = ViewRandomF() - 0.5f, DZ = ViewRandomF() - 0.5f;
    TA3f Prev = CloudNormalised({DX, 0, DZ});
    bool Outward = true;
    for (TCldPrt& Prt : Particles) {
        const float G = CloudDot(Pos, Pos);
        TA3f S;
        S[0] = P.Stretch ? (ViewRandomF() - 0.5f) * 2 : ViewRandomF() - 0.5f;
        S[2] = ViewRandomF() - 0.5f;
        if (Pos[1] >= 0) {
            S[1] = ViewRandomF() * -0.5f * P.Prt_YDst;
            Pos[1] = 0;
        } else {
            S[1] = (ViewRandomF() - 0.5f) * P.Prt_YDst;
        }
        if (Outward) {
            if (G > Radius * Radius) Prev = {0, 0, 0}, Outward = false;
        } else if (G < 1) {
            Prev = {0, 0, 0};
            Outward = true;
        } else if (const float T = CloudDot(Pos, S); T > 0) {
            // Drifting back: the outward part of the step is taken away.
            for (size_t I = 0; I < 3; ++I) S[I] -= Pos[I] * T / G;
        }
        S = CloudNormalised(S);
        // The step is nine tenths new direction and one tenth the previous step, which smooths the
        // path slightly.
        for (size_t I = 0; I < 3; ++I) S[I] += 0.1f * (Prev[I] - S[I]);
        Prev = S;
        for (size_t I = 0; I < 3; ++I) Pos[I] += S[I];
        if (Pos[1] > 0) Pos[1] = 0;
        Prt.v = Pos;
    }
}

// Distance is taken from the origin. Equal distances keep their order, and Order must hold valid
// particle indices.
void SortParticlesFarFirst(std::span<int32_t> Order, std::span<const TCldPrt> Particles) {
    std::stable_sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) {
        const TA3f &VA = Particles[size_t(A)].v, &VB = Particles[size_t(B)].v;
        return CloudDot(VA, VA) > CloudDot(VB, VB);
    });
}

// Links the particles into grid cells, then sums each one's neighbours. Out receives a unit
// direction away from the crowd and, in its fourth part, the density.
void ShadeCloudParticles(std::span<TCldPrt> Particles, std::span<TA4f> Out, float Blur, float B) {
    std::vector<int32_t>& Heads = CloudGrid();
    std::fill(Heads.begin(), Heads.end(), -1);
    // Maps x and z from -900..900 to 0..99, so a cell is about 18 units wide; a height of -150
    // falls in level 8.
    constexpr float F = 99.0f / 900.0f * 0.5f;
    const size_t N = std::min(Particles.size(), Out.size());
    auto CellOf = [&](const TA3f& V) {
        return TA3i{int32_t((V[0] + 900) * F), int32_t(-V[1] * F), int32_t((V[2] + 900) * F)};
    };
    for (size_t I = 0; I < N; ++I) {
        TCldPrt& P = Particles[I];
        P.np = -1;
        const TA3i C = CellOf(P.v);
        // A particle outside the grid joins no list and counts as nobody's neighbour, but the
        // second pass still shades it from the nearest cells.
        if (C[0] < 0 || C[0] >= GridX || C[1] < 0 || C[1] >= GridY || C[2] < 0 || C[2] >= GridZ) continue;
        int32_t& Head = Heads[size_t(CellIndex(C[0], C[1], C[2]))];
        // New particles go in front: if 4 and then 9 fall in one cell, the head is 9, its np is 4,
        // and the np of 4 is -1.
        P.np = Head;
        Head = int32_t(I);
    }
    const float R2 = (2 * B) * (2 * B), E = Blur > 0 ? 12 / Blur : 12;
    for (size_t I = 0; I < N; ++I) {
        const TA3f& V = Particles[I].v;
        const TA3i C = CellOf(V);
        // Staying one cell inside the border keeps the 27 cells searched within the grid.
        const int32_t CX = std::clamp(C[0], 1, GridX - 2), CY = std::clamp(C[1], 1, GridY - 2), CZ = std::clamp(C[2], 1, GridZ - 2);
        TA4f Acc{0, 0, 0, 0};
        for (int32_t K = -1; K <= 1; ++K)
            for (int32_t L = -1; L <= 1; ++L)
                for (int32_t J = -1; J <= 1; ++J)
                    for (int32_t Q = Heads[size_t(CellIndex(CX + J, CY + K, CZ + L))]; Q >= 0; Q = Particles[size_t(Q)].np) {
                        const TA3f& W = Particles[size_t(Q)].v;
                        const TA3f D{V[0] - W[0], V[1] - W[1], V[2] - W[2]};
                        const float DD = CloudDot(D, D);
                        if (DD >= R2) continue;
                        // The weight falls from 1 at the particle to 0 at the reach of 2 * B. A
                        // particle in the grid also meets itself, adding 1 to the density and
                        // nothing to the direction.
                        const float Wt = 1 - DD / R2;
                        Acc[3] += Wt;
                        for (size_t A = 0; A < 3; ++A) Acc[A] += D[A] * Wt;
                    }
        // With Blur 1, E is 12: a sum of 6 gives 0.425, and anything above 12 gives 0.751, just
        // past the 0.75 at which the billboards switch to the dense picture.
        Acc[3] = Acc[3] > E ? 0.751f : Acc[3] / E * 0.65f + 0.1f;
        const TA3f Dir = CloudNormalised({Acc[0], Acc[1], Acc[2]});
        Out[I] = {Dir[0], Dir[1], Dir[2], Acc[3]};
    }
}

void BuildCloudLayer(TCloudLayer& L, const TCloudLayerParams& Set, float Cloudiness) {
    if (Set.Growth <= 0) {
        // The layer points at the caller's set here, so that set must outlive it.
        L.Params = &Set;
    } else {
        if (!L.Own) L.Own = std::make_unique<TCloudLayerParams>();
        *L.Own = Set;
        ScaleCloudParams(*L.Own, Cloudiness);
        L.Params = L.Own.get();
    }
    const TCloudLayerParams& P = *L.Params;
    L.Clouds = std::max(0, 2 * P.Cld_Max);
    L.Cloud.assign(size_t(L.Clouds), TCloudL{});
    int32_t Total = 0;
    for (TCloudL& C : L.Cloud) {
        const float R = ViewRandomF();
        // Squaring R favours small clouds: with Prt_Rnd 100 and Prt_Min 10, an R of 0.5 gives 35
        // particles. PIdx marks where each cloud's run begins in the shared array.
        C.PCnt = RoundEven(R * R * float(P.Prt_Rnd)) + P.Prt_Min;
        C.PIdx = Total;
        Total += C.PCnt;
        C.Pos = {ViewRandomF() - 0.5f, 0, ViewRandomF() - 0.5f};
        if (C.Pos[0] != 0 || C.Pos[2] != 0) {
            // The square root spreads the clouds evenly over the disc's area: a draw of 0.25 lands
            // at 450, the circle holding a quarter of it.
            const float Len = std::sqrt(C.Pos[0] * C.Pos[0] + C.Pos[2] * C.Pos[2]), To = CloudSpread * std::sqrt(ViewRandomF());
            C.Pos[0] *= To / Len;
            C.Pos[2] *= To / Len;
        }
        C.Pos[1] = CloudBaseY;
        // The walk needs this radius in steps: 100 particles and a Cld_Rds of 0.5 give 5. It is
        // rescaled only after the walk.
        C.Rds = std::sqrt(float(C.PCnt)) * P.Cld_Rds;
    }
    L.PrtPos.assign(size_t(Total), TCldPrt{});
    const float Step = 16 * P.Prt_Dist;
    for (TCloudL& C : L.Cloud) {
        std::span<TCldPrt> Slice(L.PrtPos.data() + C.PIdx, size_t(C.PCnt));
        WalkCloudParticles(Slice, P, C.Rds);
        for (TCldPrt& Prt : Slice)
            for (size_t I = 0; I < 3; ++I) Prt.v[I] = C.Pos[I] + Prt.v[I] * Step;
        C.Rds *= P.Prt_Dist;
    }
    L.PrtCnt = Total;
    // Sorting and shading need the final positions, so they come after the clouds are placed and
    // before the billboards read their results.
    if (P.UseOcclusion && Total > 0) {
        L.PrtOrd.resize(size_t(Total));
        std::iota(L.PrtOrd.begin(), L.PrtOrd.end(), 0);
        SortParticlesFarFirst(L.PrtOrd, L.PrtPos);
        L.PrtOcc.resize(size_t(Total));
        ShadeCloudParticles(L.PrtPos, L.PrtOcc, P.Blur, Step);
    }
    BuildCloudBillboards(L);
    L.Built = true;
    ++L.Builds;
}

// Params may point into Own, so both are cleared together. Builds keeps its count.
void FreeCloudLayer(TCloudLayer& L) {
    L.Cloud.clear();
    L.PrtPos.clear();
    L.PrtOcc.clear();
    L.PrtOrd.clear();
    L.Geom.reset();
    L.Own.reset();
    L.Params = nullptr;
    L.Clouds = L.PrtCnt = 0;
    L.Built = false;
}
