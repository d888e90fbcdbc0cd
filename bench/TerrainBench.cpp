// The terrain: normals of one 241 x 241 block (Sobel slopes and the fast inverse square root, and
// with the normal map), then terrain ray queries against Embree on the same triangles. Each ray
// belongs to one mesh tile; our side asks the tile (its terrain kd-tree, two-sided, as picking
// does), Embree a scene of that tile's triangles in the tile's face order. Both sides run the same
// rays in interleaved rounds, each side first equally often; the program prints both rates, the
// median ratio of the rounds and the exact count of rays on which the two agree (the same face, or
// both missing). Without Embree (libembree-dev) only our side runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchRounds.h"
#include "world/support/LM_TerrainFixtures.h"

#if LM_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

// Made on first use, after the node tables; freed before them.
std::unique_ptr<TTerrainRig> TheRig;
TTerrainRig& Rig() {
    if (!TheRig) TheRig = std::make_unique<TTerrainRig>(2024);
    return *TheRig;
}

void BM_BlockNormals(benchmark::State& State) {
    TTerrainRig& R = Rig();
    std::vector<TA3f> Out(static_cast<size_t>(TrnVrtxCount));
    for (auto _ : State) {
        R.Terrain->GetBlockNormals(R.Block->ElevDat, Out.data());
        benchmark::DoNotOptimize(Out.data());
    }
}
BENCHMARK(BM_BlockNormals)->Unit(benchmark::kMillisecond);

// Normals into the block's vertex array and its normal map: what the loader does per block.
void BM_BlockUpdateNormals(benchmark::State& State) {
    TTerrainRig& R = Rig();
    for (auto _ : State) {
        R.Terrain->Block_UpdateNormals(*R.Block);
        benchmark::DoNotOptimize(R.Block->NrmMap);
    }
}
BENCHMARK(BM_BlockUpdateNormals)->Unit(benchmark::kMillisecond);

// ==================================================================================================
// Rays against Embree
// ==================================================================================================

struct TBenchRay {
    int32_t Tile;
    TA3f O, D;
    float L;
};

float Uni(std::mt19937& R, float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(R); }

// Rays over every tile: aimed at the ground from above (most), grazing, straight down.
std::vector<TBenchRay> MakeRays(TTerrainRig& Rig, int32_t Count) {
    std::mt19937 R(7);
    std::vector<TBenchRay> Out;
    for (int32_t I = 0; I < Count; ++I) {
        TBenchRay B;
        B.Tile = I % TrnMeshTiles;
        const TTerrainMesh& M = *Rig.Tiles[size_t(B.Tile)];
        const auto At = [&](float Lo, float Hi) {
            return TA3f{M.LCnt[0] + Uni(R, -1, 1) * M.CBExt[0], M.LCnt[1] - M.CBExt[1] + Uni(R, Lo, Hi),
                        M.LCnt[2] + Uni(R, -1, 1) * M.CBExt[2]};
        };
        const float H = 2 * M.CBExt[1];
        B.O = At(H + 10, H + 400);
        const TA3f To = At(0, H);
        TA3f D = I % 5 == 1 ? TA3f{Uni(R, -1, 1), Uni(R, -0.1f, 0.02f), Uni(R, -1, 1)}
                 : I % 5 == 2 ? TA3f{0, -1, 0}
                              : TA3f{To[0] - B.O[0], To[1] - B.O[1], To[2] - B.O[2]};
        const float Len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
        B.D = {D[0] / Len, D[1] / Len, D[2] / Len};
        B.L = 5000;
        Out.push_back(B);
    }
    return Out;
}

struct TAnswer {
    int32_t Face = -1;
    float T = 0;
};

struct TTerrainSide {
    TTerrainRig& Rig;
    const std::vector<TBenchRay>& Rays;
    std::vector<TAnswer> Got;
    void Step() {
        Got.resize(Rays.size());
        for (size_t I = 0; I < Rays.size(); ++I) {
            TRayCastData D;
            D.RO = Rays[I].O;
            D.RD = Rays[I].D;
            D.RI1 = Rays[I].L;
            Got[I].Face = Rig.Tiles[size_t(Rays[I].Tile)]->RayIntProc2S(&D);
            Got[I].T = D.RI1;
        }
    }
};

#if LM_HAVE_EMBREE
// One Embree scene per tile, its triangles in the tile's face order (primitive id = face index).
struct TEmbreeSide {
    RTCDevice Device = rtcNewDevice("threads=1");
    std::vector<RTCScene> Scenes;
    const std::vector<TBenchRay>& Rays;
    std::vector<TAnswer> Got;

    TEmbreeSide(TTerrainRig& Rig, const std::vector<TBenchRay>& Rays) : Rays(Rays) {
        for (const auto& Tile : Rig.Tiles) {
            const SharedACFace F = Tile->ColFaces();
            RTCScene S = rtcNewScene(Device);
            RTCGeometry G = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* V = static_cast<float*>(rtcSetNewGeometryBuffer(G, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                  3 * sizeof(float), F->size() * 3));
            auto* Ix = static_cast<uint32_t*>(
                rtcSetNewGeometryBuffer(G, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), F->size()));
            for (size_t I = 0; I < F->size(); ++I)
                for (size_t K = 0; K < 3; ++K) {
                    for (size_t A = 0; A < 3; ++A) V[(I * 3 + K) * 3 + A] = (*(*F)[I].vp[K])[A];
                    Ix[I * 3 + K] = uint32_t(I * 3 + K);
                }
            rtcCommitGeometry(G);
            rtcAttachGeometry(S, G);
            rtcReleaseGeometry(G);
            rtcCommitScene(S);
            Scenes.push_back(S);
        }
    }
    ~TEmbreeSide() {
        for (RTCScene S : Scenes) rtcReleaseScene(S);
        rtcReleaseDevice(Device);
    }
    void Step() {
        Got.resize(Rays.size());
        RTCIntersectContext Ctx;
        rtcInitIntersectContext(&Ctx);
        for (size_t I = 0; I < Rays.size(); ++I) {
            const TBenchRay& B = Rays[I];
            RTCRayHit H{};
            H.ray.org_x = B.O[0];
            H.ray.org_y = B.O[1];
            H.ray.org_z = B.O[2];
            H.ray.dir_x = B.D[0];
            H.ray.dir_y = B.D[1];
            H.ray.dir_z = B.D[2];
            H.ray.tnear = 0;
            H.ray.tfar = B.L;
            H.ray.mask = 0xFFFFFFFFu;
            H.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(Scenes[size_t(B.Tile)], &Ctx, &H);
            Got[I].Face = H.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : int32_t(H.hit.primID);
            Got[I].T = H.hit.geomID == RTC_INVALID_GEOMETRY_ID ? B.L : H.ray.tfar;
        }
    }
};
#endif

void CompareRays() {
    TTerrainRig& R = Rig();
    const std::vector<TBenchRay> Rays = MakeRays(R, 20000);
    TTerrainSide Ours{R, Rays, {}};
    constexpr int32_t Rounds = 21;
    std::vector<double> OurMs, PeerMs, Ratio;
#if LM_HAVE_EMBREE
    TEmbreeSide Peer(R, Rays);
    for (int32_t K = 0; K < Rounds; ++K) {
        double A, B;
        if (K % 2 == 0) {
            A = TimeRound(Ours, 1);
            B = TimeRound(Peer, 1);
        } else {
            B = TimeRound(Peer, 1);
            A = TimeRound(Ours, 1);
        }
        OurMs.push_back(A);
        PeerMs.push_back(B);
        Ratio.push_back(A / B);
    }
    int32_t Agree = 0, AgreeHits = 0, Hits = 0;
    for (size_t I = 0; I < Rays.size(); ++I) {
        const TAnswer& A = Ours.Got[I];
        const TAnswer& B = Peer.Got[I];
        Hits += A.Face >= 0;
        if (A.Face == B.Face) {
            ++Agree;
            AgreeHits += A.Face >= 0;
        }
    }
    const double N = double(Rays.size());
    std::printf("\nterrain rays (%zu rays over 64 tiles of 1800 triangles, %d rounds, one thread)\n", Rays.size(),
                Rounds);
    std::printf("%-22s %14s %14s %8s %s\n", "query", "terrain /s", "Embree /s", "ratio", "agree");
    std::printf("%-22s %14.0f %14.0f %8.2f %d of %zu (hits: terrain %d, agreeing %d)\n", "ray, two-sided",
                N * 1000 / Median(OurMs), N * 1000 / Median(PeerMs), Median(Ratio), Agree, Rays.size(), Hits,
                AgreeHits);
    std::printf("ratio = terrain time / Embree time, median of the rounds; goal: within 3\n");
#else
    for (int32_t K = 0; K < Rounds; ++K) OurMs.push_back(TimeRound(Ours, 1));
    std::printf("\nterrain rays: %.0f /s (Embree not found: no comparison)\n",
                double(Rays.size()) * 1000 / Median(OurMs));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    CompareRays();
    TheRig.reset();
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
