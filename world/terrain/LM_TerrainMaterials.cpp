// Terrain block materials: water proximity, the brush walk per sample, layers and their masks.
#include "world/terrain/LM_TerrainMaterials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/images/LME_Image_Noise.h"
#include "core/images/LMP_PixelFormats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr int32_t ProxReach = 120;                        // samples the blur reaches on each side
constexpr int32_t ProxTaps = 2 * ProxReach + 1;           // 241
constexpr int32_t ProxGridSide = TrnVBWdt + 2 * ProxReach;   // 481
// Grid rows are padded so that a group of four outputs starting at column 240 (outputs 240..243,
// read up to column 483) stays inside its row; the padding holds zeros.
constexpr int32_t ProxGridRow = 484;
constexpr int32_t ProxGroups = TrnRowSize / 4;           // 61 groups of four outputs a row

std::vector<uint8_t> MakeMaterialNoise(uint32_t Seed, bool Ridged) {
    PLMImage Img = CreateImage(TrnNoiseSize, TrnNoiseSize, 0, PF_LUM8);
    GenerateNoiseImage(*Img, 4, Seed);
    if (Ridged) RidgeRemapImage(*Img);
    return std::vector<uint8_t>(Img->Data, Img->Data + size_t(TrnNoiseSize) * TrnNoiseSize);
}

// Where grid row (or column) G of the 481 lies: the region row (0..2) and the sample row in that
// block. Neighbouring blocks share their edge samples, so the rows taken from the block before are
// its rows 120..239 and from the block after its rows 1..120: each grid step is one sample step.
void ProxGridSource(int32_t G, int32_t& Region, int32_t& Sample) {
    if (G < ProxReach) {
        Region = 0;
        Sample = G + TrnVBWdt - 1 - ProxReach;
    } else if (G < ProxReach + TrnVBWdt) {
        Region = 1;
        Sample = G - ProxReach;
    } else {
        Region = 2;
        Sample = G - ProxReach - TrnVBWdt + 1;
    }
}

// Out[j] = sum over k of W[k] x In[j + k] for the 61 groups of four outputs j = 0..243. In must
// hold 243 + 241 entries. Four lanes at a time: the taps run outside, so every group's sum stays
// in a register of its own and the loads stream along the row.
void ProxConvolveRow(const float* In, const float* W, float* Out) {
#if defined(__SSE2__)
    __m128 Acc[ProxGroups];
    for (__m128& A : Acc) A = _mm_setzero_ps();
    for (int32_t K = 0; K < ProxTaps; ++K) {
        const __m128 Wk = _mm_set1_ps(W[K]);
        const float* P = In + K;
        for (int32_t Q = 0; Q < ProxGroups; ++Q) Acc[Q] = _mm_add_ps(Acc[Q], _mm_mul_ps(Wk, _mm_loadu_ps(P + 4 * Q)));
    }
    for (int32_t Q = 0; Q < ProxGroups; ++Q) _mm_storeu_ps(Out + 4 * Q, Acc[Q]);
#else
    for (int32_t J = 0; J < TrnRowSize; ++J) Out[J] = 0;
    for (int32_t K = 0; K < ProxTaps; ++K)
        for (int32_t J = 0; J < TrnRowSize; ++J) Out[J] += W[K] * In[J + K];
#endif
}

// Out[j] = sum over k of W[k] x Rows[k][j] (rows TrnRowSize apart), four lanes at a time.
void ProxConvolveColumn(const float* Rows, const float* W, float* Out) {
#if defined(__SSE2__)
    __m128 Acc[ProxGroups];
    for (__m128& A : Acc) A = _mm_setzero_ps();
    for (int32_t K = 0; K < ProxTaps; ++K) {
        const __m128 Wk = _mm_set1_ps(W[K]);
        const float* P = Rows + size_t(K) * TrnRowSize;
        for (int32_t Q = 0; Q < ProxGroups; ++Q) Acc[Q] = _mm_add_ps(Acc[Q], _mm_mul_ps(Wk, _mm_loadu_ps(P + 4 * Q)));
    }
    for (int32_t Q = 0; Q < ProxGroups; ++Q) _mm_storeu_ps(Out + 4 * Q, Acc[Q]);
#else
    for (int32_t J = 0; J < TrnRowSize; ++J) Out[J] = 0;
    for (int32_t K = 0; K < ProxTaps; ++K)
        for (int32_t J = 0; J < TrnRowSize; ++J) Out[J] += W[K] * Rows[size_t(K) * TrnRowSize + J];
#endif
}

uint8_t AddLeafWeight(uint8_t Old, float W) {
    const long Sum = long(Old) + std::lrint(W * 255);   // the default rounding: nearest, ties to even
    return uint8_t(std::min(Sum, 255L));
}
}  // namespace

// ====================================================================================================
// Set-up
// ====================================================================================================

void TTerrainMaterialSystem::Initialise() {
    if (Initialised()) return;
    // The generator is shared (vegetation draws from it too): keep its state as it was.
    const uint32_t Seed = GetNoiseSeed();
    NoiseA = MakeMaterialNoise(137, true);
    NoiseB = MakeMaterialNoise(476, false);
    NoiseC = MakeMaterialNoise(7359, false);
    SetNoiseSeed(Seed);
    Gauss.resize(ProxTaps);
    const double S = ProxReach / 3.0;
    double Sum = 0;
    for (int32_t K = 0; K < ProxTaps; ++K) Sum += std::exp(-double((K - ProxReach) * (K - ProxReach)) / (2 * S * S));
    for (int32_t K = 0; K < ProxTaps; ++K)
        Gauss[size_t(K)] = float(std::exp(-double((K - ProxReach) * (K - ProxReach)) / (2 * S * S)) / Sum);
    Weights.assign(size_t(TrnMaterials) * TrnMaskTexels, 0);
    Total.fill(0);
    Grid.assign(size_t(ProxGridSide) * ProxGridRow, 0);
    Rows.assign(size_t(ProxGridSide) * TrnRowSize, 0);
    Proximity.assign(size_t(TrnVBWdt) * TrnRowSize, 0);
}

std::span<const uint8_t> TTerrainMaterialSystem::Noise(int32_t Which) const {
    return Which == 0 ? NoiseA : Which == 1 ? NoiseB : NoiseC;
}

// ====================================================================================================
// Water proximity
// ====================================================================================================

void TTerrainMaterialSystem::BuildElevationGrid(const TBlockMatSource& Src, float Threshold) {
    // The shared empty block reads as elevation 0.
    const float EmptyBelow = 0 < Threshold ? 1.0f : 0.0f;
    for (int32_t GR = 0; GR < ProxGridSide; ++GR) {
        int32_t RegR = 0, SR = 0;
        ProxGridSource(GR, RegR, SR);
        float* Out = Grid.data() + size_t(GR) * ProxGridRow;
        for (int32_t GC = 0; GC < ProxGridSide;) {
            int32_t RegC = 0, SC = 0;
            ProxGridSource(GC, RegC, SC);
            // One run of columns from the same block.
            const int32_t RunEnd = RegC == 0 ? ProxReach : RegC == 1 ? ProxReach + TrnVBWdt : ProxGridSide;
            const float* E = Src.Elev[size_t(RegR * 3 + RegC)];
            if (!E) {
                std::fill(Out + GC, Out + RunEnd, EmptyBelow);
            } else {
                const float* Row = E + ElevIndex(SR, SC);
                for (int32_t K = 0; K < RunEnd - GC; ++K) Out[GC + K] = Row[K] < Threshold ? 1.0f : 0.0f;
            }
            GC = RunEnd;
        }
    }
}

void TTerrainMaterialSystem::BlurRows() {
    for (int32_t R = 0; R < ProxGridSide; ++R)
        ProxConvolveRow(Grid.data() + size_t(R) * ProxGridRow, Gauss.data(), Rows.data() + size_t(R) * TrnRowSize);
}

void TTerrainMaterialSystem::BlurColumns() {
    for (int32_t I = 0; I < TrnVBWdt; ++I)
        ProxConvolveColumn(Rows.data() + size_t(I) * TrnRowSize, Gauss.data(), Proximity.data() + size_t(I) * TrnRowSize);
}

const float* TTerrainMaterialSystem::ComputeWaterProximity(const TBlockMatSource& Src) {
    if (!Initialised()) Initialise();
    uint32_t Flags = 0;
    for (const TA2f& Y : Src.TileY) {
        if (Y[0] <= Src.WaterLevel) Flags |= 1;
        if (Y[1] > Src.WaterLevel) Flags |= 2;
    }
    if (Flags == 1 || Flags == 2) {
        std::fill(Proximity.begin(), Proximity.end(), Flags == 1 ? 1.0f : 0.0f);
        return Proximity.data();
    }
    BuildElevationGrid(Src, Src.WaterLevel / Src.ElevScl);
    BlurRows();
    BlurColumns();
    return Proximity.data();
}

// ====================================================================================================
// Materials
// ====================================================================================================

void TTerrainMaterialSystem::SampleInputs(const TBlockMatSource& Src, int32_t R, int32_t C, TBrushInputs& In) const {
    const float* E = Src.Elev[4];
    In[TBI_Height] = (E ? E[ElevIndex(R, C)] : 0.0f) * Src.ElevScl - Src.WaterLevel;
    const float NY = Src.Normals ? Src.Normals[size_t(R) * TrnVBWdt + size_t(C)][1] : 1.0f;
    In[TBI_Flatness] = NY * NY;
    In[TBI_Water] = Proximity[size_t(R) * TrnRowSize + size_t(C)];
    // Two blocks side by side read the two halves of the images, so four blocks share them.
    const int32_t OX = ((Src.MapCrd[0] % 2 + 2) % 2) * (TrnVBWdt - 1);
    const int32_t OY = ((Src.MapCrd[1] % 2 + 2) % 2) * (TrnVBWdt - 1);
    const size_t T = size_t((OY + R) % TrnNoiseSize) * TrnNoiseSize + size_t((OX + C) % TrnNoiseSize);
    In[TBI_NoiseA] = float(NoiseA[T]) / 255;
    In[TBI_NoiseB] = float(NoiseB[T]) / 255;
    In[TBI_Unused] = 0;
    In[TBI_Outside] = In[TBI_NoiseA];
    In[TBI_NoiseC] = float(NoiseC[T]) / 255;
}

bool TTerrainMaterialSystem::ComputeBlockMaterials(const TBlockMatSource& Src, const TTerrainBrushMgr& Brushes,
                                                   std::span<const TTerrainMat> Mats, TBlockMatLayerFields Shown,
                                                   TCriticalSection& MaterialCS) {
    ComputeWaterProximity(Src);
    // The painted layers whose brushes exist, at most seven (further ones are left out: the list
    // holds seven and the root), then the root with what they leave.
    struct TListed {
        const TTrnBrush* Node;
        const uint8_t* Mask;
    };
    std::array<TListed, TrnPaintedLayers + 1> List{};
    int32_t Listed = 0;
    for (const std::shared_ptr<TBlockBrushData>& B : Src.Brushes) {
        if (Listed == TrnPaintedLayers) break;
        if (!B || B->Mask.size() != size_t(TrnVBWdt) * TrnVBWdt) continue;
        if (const TTrnBrush* Node = Brushes.GetBrush(B->Name)) List[size_t(Listed++)] = {Node, B->Mask.data()};
    }
    List[size_t(Listed++)] = {Brushes.Root(), nullptr};

    Total.fill(0);
    TBrushInputs In{};
    for (int32_t R = 0; R < TrnVBWdt; ++R)
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            SampleInputs(Src, R, C, In);
            const size_t Texel = size_t(R) * TrnMaskRow + size_t(C);
            auto Leaf = [&](int32_t M, float W) {
                if (M < 0 || M >= TrnMaterials || !(W > 0)) return;
                Total[size_t(M)] += W;
                uint8_t& P = Weights[size_t(M) * TrnMaskTexels + Texel];
                P = AddLeafWeight(P, W);
            };
            float Rest = 1;
            for (int32_t L = 0; L < Listed; ++L) {
                const TListed& E = List[size_t(L)];
                float W = Rest;
                if (E.Mask) {
                    W = float(E.Mask[size_t(R) * TrnVBWdt + size_t(C)]) / 255;
                    Rest -= W;
                }
                if (W > 0.001f) WalkTerrainBrush(E.Node, In, W, Leaf);
            }
        }

    const bool Loaded = (Src.State & TBS_Live) == TBS_Live;
    if (Loaded) {
        BuildLayers(Mats);
        std::scoped_lock Lock(MaterialCS);
        std::swap(Shown.MatLyrs, Work.MatLyrs);
        std::swap(Shown.MatLyrsA, Work.MatLyrsA);
        std::swap(Shown.MatLyr, Work.MatLyr);
        std::swap(Shown.MatMsk, Work.MatMsk);
    }
    // Only maps that were written hold anything: clear those for the next block.
    for (int32_t M = 0; M < TrnMaterials; ++M)
        if (Total[size_t(M)] > 0) std::memset(Weights.data() + size_t(M) * TrnMaskTexels, 0, TrnMaskTexels);
    LastTotal = Total;
    return Loaded;
}

void TTerrainMaterialSystem::BuildLayers(std::span<const TTerrainMat> Mats) {
    // A material the table lacks (a leaf past its end) gets no layer.
    int32_t Idx[TrnMaterials];
    int32_t L = 0;
    for (int32_t M = 0; M < TrnMaterials && M < int32_t(Mats.size()); ++M)
        if (Total[size_t(M)] > TrnLayerThreshold) Idx[L++] = M;
    if (Work.MatLyrsA < L) Work.MatLyrsA = L;
    Work.MatLyr.assign(size_t(Work.MatLyrsA), nullptr);
    Work.MatMsk.assign(size_t(Work.MatLyrsA) * TrnMaskTexels, 0);
    Work.MatLyrs = L;
    for (int32_t I = 0; I < L; ++I) Work.MatLyr[size_t(I)] = &Mats[size_t(Idx[I])];
    uint8_t* Out = Work.MatMsk.data();
    for (int32_t T = 0; T < TrnMaskTexels; ++T) {
        // Coverage over the layers below: a layer's share of the weight summed up to it, so that
        // blending the layers in order (each over what lies below) gives the weights back. The
        // last layer keeps its weight, the whole sum is 255 there.
        uint8_t V[TrnMaterials];
        for (int32_t I = 0; I < L; ++I) V[I] = Weights[size_t(Idx[I]) * TrnMaskTexels + size_t(T)];
        int32_t Sum = L > 0 ? V[0] : 0;
        for (int32_t I = 1; I < L - 1; ++I) {
            Sum += V[I];
            V[I] = Sum == 0 ? 0 : uint8_t(std::min(255L, std::lrint(float(V[I]) * 255.0f / float(Sum))));
        }
        for (int32_t I = 0; I < L; ++I) {
            const int32_t G = I / 4, N = std::min(4, L - 4 * G);
            Out[size_t(4 * G) * TrnMaskTexels + size_t(T) * size_t(N) + size_t(I - 4 * G)] = V[I];
        }
    }
}

TTerrainMaterialSystem& TerrainMaterialSystem() {
    static TTerrainMaterialSystem System;
    return System;
}

void InitTerrainMaterialSystem() {
    LoadTerrainMatTextures();
    TerrainMaterialSystem().Initialise();
}
