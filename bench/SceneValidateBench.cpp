// TScene.Validate per frame on one core, without a renderer: 100 sectors on a 10 x 10 layout joined
// by portals and neighbour links, 10,000 lit geometry nodes (100 per sector), 200 attenuated lights
// (2 per sector) of which 20 move every frame, one view hull over half the world. Also the flood of
// one moving light through a 64 x 64 light grid with walls. Goal: under 2 ms per validated frame.
// After the runs a line prints the lit light-list entries and aliases, so a change in the work
// done shows next to a change in speed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/program/LM_Main.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneFixtures.h"   // shared with the scene tests

namespace {

constexpr int Side = 10;                 // sectors per side
constexpr float Spacing = 1000.0f;       // sector origins this far apart
constexpr int GeometryPerSector = 100;
constexpr int LightsPerSector = 2;
constexpr int MovingLights = 20;

struct TWorld {
    TWorld() {
        if (!WorldSector) InitialiseSceneNodes();
        std::mt19937 R(11);
        std::uniform_real_distribution<float> In(-450.0f, 450.0f);
        Scene.ViewVol.push_back(MakeBoxHull({Spacing * Side * 0.25f, 0, Spacing * Side * 0.5f},
                                            {Spacing * Side * 0.3f, 2000, Spacing * Side * 0.6f}));
        Scene.ViewVols = 1;
        std::vector<TSector*> Grid;
        for (int Z = 0; Z < Side; ++Z)
            for (int X = 0; X < Side; ++X) {
                auto S = MakeNamed<TSector>("sector");
                S->LclMat[3] = {Spacing * float(X), 0, Spacing * float(Z)};
                S->CBExt = {500, 500, 500};
                S->RExt = LengthVec3(S->CBExt);
                Grid.push_back(Scene.AddSector(std::move(S)));
            }
        for (int Z = 0; Z < Side; ++Z)
            for (int X = 0; X < Side; ++X) {
                TSector* S = Grid[size_t(Z * Side + X)];
                auto Join = [S](TSector* N, const TA4f& Pln, const TA3f& C) {
                    S->Neighbour.push_back(N);
                    TPortalCon P;
                    P.PortalPln = Pln;
                    P.PortalPts = {TA3f{C[0], -100, C[2] - 100}, TA3f{C[0], 100, C[2] - 100}, TA3f{C[0], 100, C[2] + 100},
                                   TA3f{C[0], -100, C[2] + 100}};
                    P.ConSect = N;
                    S->Portal.push_back(P);
                };
                const TA3f O = S->LclMat[3];
                if (X > 0) Join(Grid[size_t(Z * Side + X - 1)], {1, 0, 0, O[0] - 500}, {O[0] - 500, 0, O[2]});
                if (X + 1 < Side) Join(Grid[size_t(Z * Side + X + 1)], {-1, 0, 0, -(O[0] + 500)}, {O[0] + 500, 0, O[2]});
                if (Z > 0) Join(Grid[size_t((Z - 1) * Side + X)], {0, 0, 1, O[2] - 500}, {O[0], 0, O[2] - 500});
                if (Z + 1 < Side) Join(Grid[size_t((Z + 1) * Side + X)], {0, 0, -1, -(O[2] + 500)}, {O[0], 0, O[2] + 500});
                std::vector<P3DNode> Content;
                for (int G = 0; G < GeometryPerSector; ++G)
                    Content.push_back(S->AddChild(MakeLitGeometry("g", {In(R), In(R) * 0.2f, In(R)}, 15.0f)));
                for (int L = 0; L < LightsPerSector; ++L) {
                    auto* Light = static_cast<TLightSource*>(S->AddChild(MakeLight("l", {In(R), 100, In(R)}, 900.0f)));
                    Content.push_back(Light);
                    Lights.push_back(Light);
                }
                Scene.AppendContent(Content);
            }
        for (int I = 0; I < MovingLights; ++I) Moving.push_back(Lights[size_t(I * (int(Lights.size()) / MovingLights))]);
        for (TLightSource* L : Moving) Home.push_back(L->LclMat[3]);
        Frame();
    }

    void Frame() {
        ++MainState().FrameCount;
        ++Tick;
        for (size_t I = 0; I < Moving.size(); ++I) {
            const float A = float(Tick) * 0.05f + float(I);
            Moving[I]->LclMat[3] = {Home[I][0] + 120.0f * std::cos(A), Home[I][1], Home[I][2] + 120.0f * std::sin(A)};
            Moving[I]->ValidateID = 0;
        }
        bool Done = true;
        Scene.Validate(Done);
    }

    TScene Scene;
    std::vector<TLightSource*> Lights, Moving;
    std::vector<TA3f> Home;
    int Tick = 0;
};

void BM_SceneValidate(benchmark::State& State) {
    TWorld W;
    for (auto _ : State) W.Frame();
    int64_t Lit = 0, Aliases = 0;
    for (TSector* S : W.Scene.SSector) {
        Aliases += int64_t(S->Light.size());
        for (TGeometry* G : S->Geometry)
            for (const TLightListItem& E : G->LgtLst) Lit += E.Int > 0.01f;
    }
    State.counters["lit_entries"] = double(Lit);
    State.counters["aliases"] = double(Aliases);
    std::printf("SceneValidate: %d sectors, %d geometry, %zu lights (%d moving): %lld lit entries, %lld aliases\n",
                W.Scene.Sectors(), Side * Side * GeometryPerSector, W.Lights.size(), MovingLights,
                static_cast<long long>(Lit), static_cast<long long>(Aliases));
}
BENCHMARK(BM_SceneValidate)->Unit(benchmark::kMicrosecond);

void BM_GridPropagateMovingLight(benchmark::State& State) {
    if (!WorldSector) InitialiseSceneNodes();
    TScene Scene;
    Scene.ObjFlag |= OF_LightGrid;
    Scene.SetGridSize(64, 64);
    std::mt19937 R(5);
    // Walls: about one edge in six closed, and the matching edge of the neighbour.
    for (int32_t Z = 0; Z < 64; ++Z)
        for (int32_t X = 0; X + 1 < 64; ++X)
            if (R() % 6 == 0) {
                Scene.WGrid[size_t(Z * 64 + X)] |= 0x4000;
                Scene.WGrid[size_t(Z * 64 + X + 1)] |= 0x0040;
            }
    auto* L = static_cast<TLightSource*>(Scene.AddChild(MakeLight("l", {0, 300, 0})));
    L->PosAxis = 3;
    L->RExt = 1500.0f;   // 2.5 cells
    int Tick = 0;
    int64_t Entries = 0;
    for (auto _ : State) {
        ++MainState().FrameCount;
        const float A = float(++Tick) * 0.01f;
        L->LclMat[3] = {4000.0f * std::cos(A), 300, 4000.0f * std::sin(A)};
        L->Updatematrices();
        Scene.GridPropagateLight(*L);
    }
    for (const TLightGridCell& C : Scene.LGrid) Entries += C.Count;
    State.counters["cells_reached"] = double(Entries);
}
BENCHMARK(BM_GridPropagateMovingLight)->Unit(benchmark::kMicrosecond);

}  // namespace
