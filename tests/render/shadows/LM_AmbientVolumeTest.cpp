// The ambient light volume on the CPU (no driver: the map keeps its volume, masks and packed window
// without a texture). The wall mask drawn from a grid level's edge codes and corner flags, and the
// ambient mask one cell wider; scene lights that join through the scene's own hooks and glow
// around walls, through a doorway but never through a closed wall; the move threshold of the
// per-frame update; the window around the camera target on volumes wider and narrower than the
// window, with its packed bytes and coordinate matrix; and the occlusion volume reader.
#include "render/shadows/LM_AmbientVolume.h"

#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/names/LM_Names.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/renderer/LM_Renderer.h"
#include "tools/LMT_PackageWriter.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"
#include "support/LM_TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t S = 20;           // cells per level cell at the indoor setting
constexpr uint32_t Room = 0x80000;
constexpr uint32_t Closed = 4;      // an edge code with no opening

// Edge code C on edge E (0 low y, 1 low x, 2 high y, 3 high x).
constexpr uint32_t EdgeCode(int32_t E, uint32_t C) { return C << (4 * E); }

class AmbientVolume : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
        IniState().LinearRGB = true;
    }
    void TearDown() override {
        Maps.clear();
        Scenes.clear();
        Lights.clear();
        FinaliseSceneNodes();
        TCatchSinkTest::TearDown();
    }
    // A scene with a grid of W x H level cells (words row by row along +z) and its map, initialised
    // the way the renderer does it.
    TISAmbientMap& MakeMap(int32_t W, int32_t H, std::vector<uint32_t> Words, std::vector<uint32_t> Variants = {}) {
        auto Sc = std::make_unique<TScene>(false);
        Sc->GridExt = {W, H};
        Sc->WGrid = std::move(Words);
        Sc->WGridV = std::move(Variants);
        auto M = std::make_unique<TISAmbientMap>();
        M->Scene = Sc.get();
        M->Initialise();
        Scenes.push_back(std::move(Sc));
        Maps.push_back(std::move(M));
        return *Maps.back();
    }
    TScene& SceneOf(const TISAmbientMap& M) { return *M.Scene; }
    // A point light at a world position with the given range, added to the map's scene.
    TLightSource& AddLight(TISAmbientMap& M, const TA3f& Pos, float Range, const TA3f& Colour = {1, 0.8f, 0.6f}) {
        auto L = std::make_unique<TLightSource>();
        L->WrlMat[3] = Pos;
        L->AttenDist = Range;
        L->AmbLgt.NewCol = Colour;
        SceneOf(M).AddLightSource(*L);
        Lights.push_back(std::move(L));
        return *Lights.back();
    }
    static float Diff(const TISAmbientMap& A, const TISAmbientMap& B) {
        float D = 0;
        EXPECT_EQ(A.GLMap.size(), B.GLMap.size());
        for (size_t I = 0; I < std::min(A.GLMap.size(), B.GLMap.size()); ++I)
            for (size_t K = 0; K < 3; ++K) D = std::max(D, std::fabs(A.GLMap[I][K] - B.GLMap[I][K]));
        return D;
    }

    std::vector<std::unique_ptr<TScene>> Scenes;
    std::vector<std::unique_ptr<TISAmbientMap>> Maps;
    std::vector<std::unique_ptr<TLightSource>> Lights;
    TScopedOverride<bool> LinearRGB{IniState().LinearRGB};   // given back after each test
};

// -- Wall mask ------------------------------------------------------------------------------------

struct TEdgeCase {
    uint32_t Code, Variant;
    int32_t Edge;
    int32_t Lo, Hi;   // offsets of the open cells on the edge line; Lo > Hi: closed
};

// One room cell in the middle of a 3 x 3 grid with the edge under test and closed walls on the
// other three: the edge line (row y0 or y0 + S - 1, column x0 or x0 + S - 1) is open exactly at
// the table's offsets.
TEST_F(AmbientVolume, TheWallMaskOpensEachEdgeCodeWhereItsTableSays) {
    const TEdgeCase Cases[] = {
        // No wall: the interior reaches the edge (between the closed neighbouring walls).
        {0, 0, 0, 1, S - 2},  {0, 0, 1, 1, S - 2},  {0, 0, 2, 1, S - 2},  {0, 0, 3, 1, S - 2},
        {1, 0, 0, 6, S - 1},  {1, 0, 1, 0, S - 7},  {1, 0, 2, 0, S - 7},  {1, 0, 3, 6, S - 1},
        {2, 0, 0, 0, S - 7},  {2, 0, 1, 6, S - 1},  {2, 0, 2, 6, S - 1},  {2, 0, 3, 0, S - 7},
        {3, 0, 0, 6, S - 7},  {3, 0, 1, 6, S - 7},  {3, 0, 2, 6, S - 7},  {3, 0, 3, 6, S - 7},
        {11, 0, 0, 6, S - 7}, {11, 0, 1, 6, S - 7}, {11, 0, 2, 6, S - 7}, {11, 0, 3, 6, S - 7},
        {7, 1, 0, 5, S - 6},  {7, 1, 1, 5, S - 6},  {7, 1, 2, 5, S - 6},  {7, 1, 3, 5, S - 6},
        {7, 0, 0, 1, 0},      {7, 2, 2, 1, 0},      {7, 3, 3, 1, 0},
        {4, 0, 0, 1, 0},      {5, 0, 1, 1, 0},      {6, 0, 2, 1, 0},      {15, 1, 3, 1, 0},
    };
    for (const TEdgeCase& C : Cases) {
        SCOPED_TRACE("code " + std::to_string(C.Code) + " variant " + std::to_string(C.Variant) + " edge " +
                     std::to_string(C.Edge));
        uint32_t Word = Room;
        for (int32_t E = 0; E < 4; ++E) Word |= EdgeCode(E, E == C.Edge ? C.Code : Closed);
        std::vector<uint32_t> Words(9, 0), Variants(9, 0);
        Words[4] = Word;
        Variants[4] = C.Variant << (4 * C.Edge);
        TISAmbientMap& M = MakeMap(3, 3, Words, Variants);
        ASSERT_EQ(M.Wdt, 3 * S);
        ASSERT_EQ(M.Hgt, 3 * S);
        const int32_t X0 = S, Y0 = S;
        std::string Got, Want;
        for (int32_t K = 0; K < S; ++K) {
            int32_t X = 0, Y = 0;
            switch (C.Edge) {
            case 0: X = X0 + K, Y = Y0; break;
            case 1: X = X0, Y = Y0 + K; break;
            case 2: X = X0 + K, Y = Y0 + S - 1; break;
            default: X = X0 + S - 1, Y = Y0 + K; break;
            }
            Got += M.Mask(X, Y) >= 0.1f ? 'o' : '#';
            Want += K >= C.Lo && K <= C.Hi ? 'o' : '#';
        }
        EXPECT_EQ(Got, Want);
        // The interior is open, the cells outside the room are not.
        EXPECT_EQ(M.Mask(X0 + S / 2, Y0 + S / 2), 1.0f);
        EXPECT_EQ(M.Mask(X0 - 3, Y0 + S / 2), 0.0f);
        EXPECT_EQ(M.Mask(X0 + S / 2, Y0 + S + 2), 0.0f);
    }
}

// With no walls at all the block is open to its corners; each corner flag closes one corner post,
// and the ambient mask reaches one cell further: an edge neighbour gives 1, a diagonal one
// 0.8408964 (found first in the search order), a cell two away none.
TEST_F(AmbientVolume, CornerFlagsCloseTheirPostAndTheAmbientMaskReachesOneCellIntoTheWalls) {
    struct TCorner {
        uint32_t Bits;
        int32_t X, Y;   // offsets of the closed post in the block
    };
    const TCorner Corners[] = {{0x10000, 0, 0}, {0x200000, 0, S - 1}, {0x4000000, S - 1, S - 1}, {0x70000000, S - 1, 0}};
    for (const TCorner& C : Corners) {
        SCOPED_TRACE(C.Bits);
        std::vector<uint32_t> Words(9, 0);
        Words[4] = Room | C.Bits;
        TISAmbientMap& M = MakeMap(3, 3, Words);
        int32_t ClosedCells = 0;
        for (int32_t Y = S; Y < 2 * S; ++Y)
            for (int32_t X = S; X < 2 * S; ++X) ClosedCells += M.Mask(X, Y) == 0.0f;
        EXPECT_EQ(ClosedCells, 1);
        EXPECT_EQ(M.Mask(S + C.X, S + C.Y), 0.0f);
    }
    // Closed walls all round: the wall line beside the room is lit a little, the line outside it
    // not at all.
    std::vector<uint32_t> Words(9, 0);
    Words[4] = Room | EdgeCode(0, Closed) | EdgeCode(1, Closed) | EdgeCode(2, Closed) | EdgeCode(3, Closed);
    TISAmbientMap& M = MakeMap(3, 3, Words);
    auto Amb = [&](int32_t X, int32_t Y) { return M.AmbMsk[size_t(Y) * size_t(M.Wdt) + size_t(X)]; };
    EXPECT_EQ(Amb(S + 5, S + 5), 1.0f);                   // inside
    EXPECT_FLOAT_EQ(Amb(S, S + 5), 0.8408964f);            // the low-x wall: (+1, -1) is found first
    EXPECT_FLOAT_EQ(Amb(S, S), 0.8408964f);                // the corner post: only (+1, +1) is open
    EXPECT_EQ(Amb(S - 1, S + 5), 0.0f);                    // outside the wall line
    // The base ambient follows the ambient mask in every slice.
    const TA3f Base = M.BaseAmbient;
    for (int32_t Sl = 0; Sl < M.Dpt; ++Sl) {
        EXPECT_EQ(M.Cell(S + 5, S + 5, Sl), Base);
        EXPECT_FLOAT_EQ(M.Cell(S, S + 5, Sl)[2], Base[2] * 0.8408964f);
        EXPECT_EQ(M.Cell(S - 1, S + 5, Sl), (TA3f{0, 0, 0}));
    }
}

// A grid too large for the volume (the content format allows 256 x 256 level cells: 5120 x 5120
// columns of 8 slices, gigabytes) gives no volume and says so, instead of failing to allocate.
TEST_F(AmbientVolume, AGridTooLargeForTheVolumeIsReportedAndLeftWithoutOne) {
    std::vector<uint32_t> Words(256 * 256, Room);
    TISAmbientMap& M = MakeMap(256, 256, Words);
    EXPECT_EQ(M.Wdt, 0);
    EXPECT_EQ(M.Hgt, 0);
    EXPECT_TRUE(M.GLMap.empty());
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_NE(Caught[0].Text.find("256 x 256"), std::string::npos) << Caught[0].Text;
    AddLight(M, {0, 100, 0}, 900);
    M.Update();
    EXPECT_EQ(M.FTMap.size(), size_t(M.Dpt) * AmbWindow * AmbWindow * 3);
    EXPECT_EQ(std::count(M.FTMap.begin(), M.FTMap.end(), 0), std::ptrdiff_t(M.FTMap.size()));
}

// -- Lights and walls -----------------------------------------------------------------------------

// Two room cells side by side (level cells (1, 1) and (2, 1) of a 4 x 3 grid) with the wall
// between them closed or with a centred doorway. A light near the wall in the first room lights
// its own room either way; beyond a closed wall it adds nothing at all, through the doorway it
// does. Taking the light out of the scene leaves the plain base volume.
TEST_F(AmbientVolume, ALightAddsNothingBeyondAClosedWallAndShinesThroughADoorway) {
    struct TCase {
        uint32_t Wall;
        bool Through;
    };
    for (const TCase C : {TCase{Closed, false}, TCase{3, true}, TCase{11, true}}) {
        SCOPED_TRACE("wall code " + std::to_string(C.Wall));
        std::vector<uint32_t> Words(12, 0);
        const uint32_t Outer = EdgeCode(0, Closed) | EdgeCode(2, Closed);
        Words[5] = Room | Outer | EdgeCode(1, Closed) | EdgeCode(3, C.Wall);
        Words[6] = Room | Outer | EdgeCode(1, C.Wall) | EdgeCode(3, Closed);
        TISAmbientMap& M = MakeMap(4, 3, Words);
        TISAmbientMap& Plain = MakeMap(4, 3, Words);
        ASSERT_EQ(M.Wdt, 80);
        // World x 0 is the shared wall (cells 39 and 40); the doorway rows are 26 .. 33 around z 0.
        TLightSource& L = AddLight(M, {-150, 100, 0}, 540);
        EXPECT_NE(L.AmbLgt.Handle, 0u);
        EXPECT_EQ(L.AmbLgt.Rds, 12);
        float Near = 0, Beyond = 0;
        for (int32_t Sl = 0; Sl < M.Dpt; ++Sl)
            for (int32_t Y = 0; Y < M.Hgt; ++Y) {
                for (int32_t X = 20; X < 39; ++X) Near += M.Cell(X, Y, Sl)[0] - Plain.Cell(X, Y, Sl)[0];
                for (int32_t X = 40; X < 80; ++X) Beyond += M.Cell(X, Y, Sl)[0] - Plain.Cell(X, Y, Sl)[0];
            }
        EXPECT_GT(Near, 0.05f);
        if (C.Through)
            EXPECT_GT(Beyond, 0.001f);
        else
            EXPECT_EQ(Beyond, 0.0f);
        SceneOf(M).RemoveLightSource(L);
        EXPECT_EQ(L.AmbLgt.Handle, 0u);
        EXPECT_LT(Diff(M, Plain), 1e-6f);
    }
}

// A light's spread radius is its range over 1.5 cells, rounded: range 60 at 30 units a cell is
// radius 1 and adds nothing, though the light is registered; lights within two cells of the
// volume's edge add nothing either.
TEST_F(AmbientVolume, ShortRangeAndEdgeLightsAddNothing) {
    struct TCase {
        TA3f Pos;
        float Range;
        int32_t Rds;
    };
    const TCase Cases[] = {{{0, 100, 0}, 60, 1}, {{0, 100, 0}, 0, 0}, {{0, 100, 0}, -500, 0},
                           {{-2970, 100, 0}, 900, 20}, {{0, 100, 2950}, 900, 20}, {{1e30f, 0, 0}, 900, 20}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Range);
        TISAmbientMap& M = MakeMap(10, 10, {});   // no walls: open everywhere
        TISAmbientMap& Plain = MakeMap(10, 10, {});
        TLightSource& L = AddLight(M, C.Pos, C.Range);
        EXPECT_NE(L.AmbLgt.Handle, 0u);
        EXPECT_EQ(L.AmbLgt.Rds, C.Rds);
        EXPECT_EQ(Diff(M, Plain), 0.0f);
        SceneOf(M).RemoveLightSource(L);
        EXPECT_EQ(Diff(M, Plain), 0.0f);
    }
}

// -- The per-frame update -------------------------------------------------------------------------

// A light flagged as moved is applied only past the threshold of 0.1 on some axis, unless its range
// changed or the change is forced; once applied, the volume is what a fresh map with the light at
// its new place holds.
TEST_F(AmbientVolume, MovedLightsAreReprocessedOnlyPastTheThreshold) {
    struct TCase {
        float Move;
        uint32_t Flags;
        float NewRange;
        bool Applied;
    };
    const TCase Cases[] = {
        {0.05f, ALF_Position, 540, false}, {0.2f, ALF_Position, 540, true},   {0.05f, ALF_Position | ALF_Force, 540, true},
        {0.0f, ALF_Atten, 900, true},      {0.05f, ALF_Colour, 540, false},   {0.2f, 0, 540, false},
        {-0.2f, ALF_Position, 540, true},  {0.0f, ALF_Atten, 60, true},
    };
    const TA3f From{-700, 100, 200};
    // The task the frame runs: an applied change asks it to draw again.
    TGUITask Task;
    GUIState().CurrentTask = &Task;
    for (const TCase& C : Cases) {
        Task.ValidateFlg = 0;
        SCOPED_TRACE(testing::Message() << "move " << C.Move << " flags " << C.Flags << " range " << C.NewRange);
        TISAmbientMap& M = MakeMap(6, 6, {});
        TLightSource& L = AddLight(M, From, 540);
        const std::vector<TA3f> Before = M.GLMap;
        const TA3f To{From[0] + C.Move, From[1] + C.Move, From[2] + C.Move};
        L.AmbLgt.NewPos = To;
        L.AmbLgt.Atten = C.NewRange;
        L.AmbLgt.Flags |= C.Flags;
        M.Update();
        if (!C.Applied) {
            EXPECT_EQ(M.GLMap, Before);
            EXPECT_EQ(L.AmbLgt.Pos, From);
            EXPECT_EQ(L.AmbLgt.Flags & C.Flags, C.Flags) << "the change stays pending";
            EXPECT_EQ(Task.ValidateFlg, 0u);
            continue;
        }
        EXPECT_EQ(Task.ValidateFlg, 7u);
        EXPECT_EQ(L.AmbLgt.Pos, To);
        EXPECT_EQ(L.AmbLgt.Flags & 0xF, 0u);
        TISAmbientMap& Fresh = MakeMap(6, 6, {});
        AddLight(Fresh, To, C.NewRange);
        EXPECT_LT(Diff(M, Fresh), 1e-6f);
        EXPECT_NE(M.GLMap, Before);
    }
    GUIState().CurrentTask = nullptr;
}

// The scene's structure change rebuilds the volume with every light at its new place; a reset
// after a level load keeps the registered lights' glow in, so taking one out later leaves the
// base volume and not less.
TEST_F(AmbientVolume, StructureChangesAndResetsKeepTheLightsGlowConsistent) {
    TISAmbientMap& M = MakeMap(6, 6, {});
    TISAmbientMap& Plain = MakeMap(6, 6, {});
    TLightSource& L = AddLight(M, {300, 120, -300}, 700);
    L.AmbLgt.NewPos = {-300, 120, 300};
    SceneOf(M).StructChange = true;
    M.Update();
    EXPECT_FALSE(SceneOf(M).StructChange);
    TISAmbientMap& Fresh = MakeMap(6, 6, {});
    AddLight(Fresh, {-300, 120, 300}, 700);
    EXPECT_LT(Diff(M, Fresh), 1e-6f);
    M.Reset();
    EXPECT_LT(Diff(M, Fresh), 1e-6f);
    SceneOf(M).RemoveLightSource(L);
    EXPECT_LT(Diff(M, Plain), 1e-6f);
}

// The window around the camera target: on a volume wider than the window the target is held 64
// cells inside it; on one narrower the window stays on the volume's centre and the cells beyond
// pack as black. Either way every packed texel is the volume cell that the coordinate matrix maps
// its centre to, and a target moved by less than half a cell packs nothing new.
TEST_F(AmbientVolume, TheWindowStaysOnTheVolumeAndMatchesItsCoordinateMatrix) {
    struct TCase {
        int32_t GW, GH;
        TA3f Target;
        TA3f Held;        // the clamped target
    };
    const TCase Cases[] = {
        {10, 10, {0, 0, 0}, {0, 0, 0}},
        {10, 10, {5000, 0, -5000}, {1080, 0, -1080}},     // (100 - 64) cells of 30 units
        {10, 10, {-400, 50, 700}, {-400, 50, 700}},
        {4, 3, {5000, 0, 5000}, {0, 0, 0}},               // 80 x 60 cells: narrower than the window
        {4, 3, {-5000, 10, -200}, {0, 10, 0}},
        {12, 3, {5000, 0, 100}, {1680, 0, 0}},            // wide in x, narrow in z
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.GW << " x " << C.GH << " target " << C.Target[0] << ", " << C.Target[2]);
        TISAmbientMap& M = MakeMap(C.GW, C.GH, {});
        AddLight(M, {100, 90, 50}, 900);
        M.SetView(C.Target, nullptr);
        M.Update();
        EXPECT_FLOAT_EQ(M.NextPos[0], C.Held[0]);
        EXPECT_FLOAT_EQ(M.NextPos[2], C.Held[2]);
        const TA2i O = M.PackedOrigin;
        // A wide volume holds the whole window; a narrow one lies whole inside it.
        for (int32_t A = 0; A < 2; ++A) {
            const int32_t Size = A ? M.Hgt : M.Wdt;
            if (Size >= AmbWindow) {
                EXPECT_GE(O[A], 0);
                EXPECT_LE(O[A] + AmbWindow, Size);
            } else {
                EXPECT_LE(O[A], 0);
                EXPECT_GE(O[A] + AmbWindow, Size);
            }
        }
        EXPECT_EQ(M.TexOrigin, O) << "without a driver the texture is the packed window";
        // Every texel against the volume, through the coordinate matrix from the cell's centre.
        int32_t Wrong = 0, Lit = 0;
        for (int32_t Sl = 0; Sl < M.Dpt; ++Sl)
            for (int32_t J = 0; J < AmbWindow; J += 3)
                for (int32_t I = 0; I < AmbWindow; I += 3) {
                    const int32_t X = O[0] + I, Y = O[1] + J;
                    const TA3f P{(float(X) + 0.5f - M.GridOfs[0]) * M.wres, (float(Sl) + 0.5f) * M.wres,
                                 (float(Y) + 0.5f - M.GridOfs[1]) * M.wres};
                    const float Co[3] = {
                        M.TexGen[0][0] * P[0] + M.TexGen[0][1] * P[1] + M.TexGen[0][2] * P[2] + M.TexGen[0][3],
                        M.TexGen[1][0] * P[0] + M.TexGen[1][1] * P[1] + M.TexGen[1][2] * P[2] + M.TexGen[1][3],
                        M.TexGen[2][0] * P[0] + M.TexGen[2][1] * P[1] + M.TexGen[2][2] * P[2] + M.TexGen[2][3]};
                    const int32_t TI = int32_t(std::floor(Co[0] * AmbWindow)), TJ = int32_t(std::floor(Co[1] * AmbWindow));
                    const int32_t TS = int32_t(std::floor(Co[2] * float(M.Dpt)));
                    if (TI != I || TJ != J || TS != Sl) {
                        ++Wrong;
                        continue;
                    }
                    const uint8_t* T = &M.FTMap[((size_t(Sl) * AmbWindow + size_t(J)) * AmbWindow + size_t(I)) * 3];
                    const bool Inside = X >= 0 && Y >= 0 && X < M.Wdt && Y < M.Hgt;
                    for (size_t K = 0; K < 3; ++K) {
                        const int32_t Want = Inside ? int32_t(std::min(std::nearbyint(255 * M.Cell(X, Y, Sl)[K]), 255.0f)) : 0;
                        Wrong += T[K] != Want;
                    }
                    Lit += T[0] > 3;
                }
        EXPECT_EQ(Wrong, 0);
        EXPECT_GT(Lit, 0) << "the light shows in the window";
        // Less than half a cell further: the same window, nothing packed.
        const int32_t Packs = M.Packs;
        M.SetView({C.Held[0] + 0.4f * M.wres, C.Held[1], C.Held[2] - 0.4f * M.wres}, nullptr);
        M.Update();
        EXPECT_EQ(M.Packs, Packs);
    }
}

// -- The occlusion volume -------------------------------------------------------------------------

std::vector<uint8_t> Lva(int32_t X0, int32_t X1, int32_t Y0, int32_t Y1, size_t DataBytes, uint8_t Fill = 0) {
    std::vector<uint8_t> B(32, 0xEE);
    const int32_t V[4] = {X0, X1, Y0, Y1};
    for (size_t I = 0; I < 4; ++I)
        for (size_t K = 0; K < 4; ++K) B[16 + 4 * I + K] = uint8_t(uint32_t(V[I]) >> (8 * K));
    for (size_t I = 0; I < DataBytes; ++I) B.push_back(uint8_t(Fill + I));
    return B;
}

TEST_F(AmbientVolume, TheOcclusionReaderRefusesBoundsOutsideTheVolumeAndShortData) {
    constexpr int32_t W = 40, H = 30, D = 4;
    struct TCase {
        std::vector<uint8_t> Bytes;
        const char* Problem;   // null: accepted
    };
    const TCase Cases[] = {
        {Lva(0, W, 0, H, size_t(W * H * D)), nullptr},
        {Lva(3, 7, 10, 12, 4 * 2 * D + 5), nullptr},                 // trailing bytes are not read
        {std::vector<uint8_t>(31, 0), "31 bytes, shorter than its 32-byte header"},
        {{}, "0 bytes, shorter than its 32-byte header"},
        {Lva(-1, 7, 10, 12, 4096), "columns -1 to 7"},
        {Lva(3, W + 1, 10, 12, 4096), "reaches outside the volume of 40 x 30 cells"},
        {Lva(3, 3, 10, 12, 4096), "is empty"},
        {Lva(7, 3, 10, 12, 4096), "is empty"},
        {Lva(3, 7, -2, 12, 4096), "rows -2 to 12"},
        {Lva(3, 7, 10, H + 1, 4096), "rows 10 to 31"},
        {Lva(0, INT32_MAX, 0, INT32_MAX, 64), "reaches outside"},
        {Lva(INT32_MIN, 5, 0, 5, 64), "reaches outside"},
        {Lva(3, 7, 10, 12, 4 * 2 * D - 1), "holds 31 occlusion bytes where its box of 4 x 2 cells and 4 slices needs 32"},
        {Lva(0, W, 0, H, 0), "needs 4800"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Problem ? C.Problem : "accepted");
        std::vector<float> Occ(size_t(W * H * D), 0.5f);
        const std::vector<float> Before = Occ;
        std::string Problem;
        const bool Ok = ReadAmbientOccVolume(C.Bytes, W, H, D, Occ, Problem);
        if (C.Problem) {
            EXPECT_FALSE(Ok);
            EXPECT_NE(Problem.find(C.Problem), std::string::npos) << Problem;
            EXPECT_EQ(Occ, Before);
            continue;
        }
        ASSERT_TRUE(Ok) << Problem;
        // Every byte lands at its column, row and slice; cells outside the box keep their value.
        const int32_t X0 = int32_t(C.Bytes[16]), X1 = int32_t(C.Bytes[20]), Y0 = int32_t(C.Bytes[24]), Y1 = int32_t(C.Bytes[28]);
        int32_t Wrong = 0;
        for (int32_t Sl = 0; Sl < D; ++Sl)
            for (int32_t Y = 0; Y < H; ++Y)
                for (int32_t X = 0; X < W; ++X) {
                    const float Got = Occ[(size_t(Sl) * H + size_t(Y)) * W + size_t(X)];
                    float Want = 0.5f;
                    if (X >= X0 && X < X1 && Y >= Y0 && Y < Y1)
                        Want = float(C.Bytes[32 + size_t((X1 - X0) * ((Y - Y0) + (Y1 - Y0) * Sl) + (X - X0))]) / 255.0f;
                    Wrong += Got != Want;
                }
        EXPECT_EQ(Wrong, 0);
    }
}

// Through the package the level loader reads: the entry is found by the level's name, lower-cased,
// with ".lva" for its extension; the packed window is the light times the occlusion. A refused
// entry is reported with its name and leaves the map without occlusion; a level without one keeps
// none after the reset.
TEST_F(AmbientVolume, TheLevelsOcclusionEntryDarkensTheWindowAndABadOneIsReportedByName) {
    EXPECT_EQ(AmbientOccEntryName("Levels/Crypt01.LMC"), "levels/crypt01.lva");
    EXPECT_EQ(AmbientOccEntryName("arenahub"), "arenahub.lva");
    EXPECT_EQ(AmbientOccEntryName("a.b/level"), "a.b/level.lva");

    TISAmbientMap& M = MakeMap(4, 3, {});
    TMemBlockLibrary Lib;
    Lib.Source = "Resource.lpk";
    auto Put = [&](const char* Name, std::vector<uint8_t> Bytes) {
        int32_t Handle = -1;
        if (!Lib.AddEntry(StrToCStr(Name), Handle)) Handle = Lib.GetEntry(StrToCStr(Name));
        TMemoryBlock B = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
        ASSERT_TRUE(Lib.SetEntryData(Handle, B));
    };
    // The left half of the volume at occlusion 0 (bytes 0), the right half left open.
    std::vector<uint8_t> Zeros(32 + 40 * 60 * 8, 0);
    std::memcpy(Zeros.data(), Lva(0, 40, 0, 60, 0).data(), 32);
    Put("crypt01.lva", Zeros);
    Put("broken.lva", Lva(0, 81, 0, 60, 81 * 60 * 8));
    ClearCaught();

    M.Reset();
    EXPECT_FALSE(M.LoadOcclusion(Lib, "nolva.lmc"));
    EXPECT_FALSE(M.UseOccMap);
    EXPECT_TRUE(Caught.empty());

    ASSERT_TRUE(M.LoadOcclusion(Lib, "Crypt01.lmc"));
    EXPECT_TRUE(M.UseOccMap);
    M.Update();
    const TA2i O = M.PackedOrigin;
    auto Texel = [&](int32_t X, int32_t Y, int32_t Sl) {
        return M.FTMap[((size_t(Sl) * AmbWindow + size_t(Y - O[1])) * AmbWindow + size_t(X - O[0])) * 3 + 2];
    };
    EXPECT_EQ(Texel(20, 30, 2), 0);
    EXPECT_EQ(Texel(60, 30, 2), int32_t(std::nearbyint(255 * M.Cell(60, 30, 2)[2])));
    EXPECT_GT(Texel(60, 30, 2), 0);

    ClearCaught();
    EXPECT_FALSE(M.LoadOcclusion(Lib, "broken.lmc"));
    EXPECT_FALSE(M.UseOccMap);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Data error");
    EXPECT_NE(Caught[0].Text.find("broken.lva"), std::string::npos) << Caught[0].Text;
    EXPECT_NE(Caught[0].Text.find("Resource.lpk"), std::string::npos) << Caught[0].Text;
    EXPECT_NE(Caught[0].Text.find("columns 0 to 81"), std::string::npos) << Caught[0].Text;
    M.Update();
    EXPECT_GT(Texel(20, 30, 2), 0) << "without occlusion the light shows again";
}

// The level loader's call, on a package file written here and opened as the resource package:
// a level without an entry leaves the scene's renderer as it was; an entry makes the renderer's
// ambient volume (mode 2) when it has none, or fills the one it has, with every byte of the box at
// its cell and the cells outside the box unoccluded; a refused entry is reported by name and the
// level runs without occlusion; without a resource package nothing happens.
TEST_F(AmbientVolume, TheLevelLoadersCallReadsTheLevelsEntryFromTheResourcePackage) {
    constexpr int32_t GW = 4, GH = 3, W = GW * S, H = GH * S, D = 8, BX1 = 40, BY0 = 10, BY1 = 50;
    std::vector<uint8_t> Crypt = Lva(0, BX1, BY0, BY1, 0);
    for (int32_t Sl = 0; Sl < D; ++Sl)
        for (int32_t Y = BY0; Y < BY1; ++Y)
            for (int32_t X = 0; X < BX1; ++X) Crypt.push_back(uint8_t((X * 5 + Y * 3 + Sl * 11) % 256));
    TTempDir Dir("lm_lva");
    TPackageWriter Writer;
    ASSERT_TRUE(Writer.AddEntry("crypt01.lva", Crypt));
    ASSERT_TRUE(Writer.AddEntry("broken.lva", Lva(0, W + 1, 0, H, size_t((W + 1) * H * D))));
    const std::string Path = Dir.File("Resource.lpk");
    ASSERT_TRUE(Writer.Save(Path));
    auto Package = std::make_unique<TPackageLibrary>();
    Package->Source = Path;
    ASSERT_TRUE(Package->Update());

    struct TCase {
        const char* Name;
        const char* Level;
        bool Package, MapBefore;
        bool WantMap, WantOcc, WantReport;
    };
    const TCase Cases[] = {
        {"no entry for the level", "Levels/Tomb.lmc", true, false, false, false, false},
        {"an entry, the renderer without a map", "Crypt01.LMC", true, false, true, true, false},
        {"an entry, the renderer's own map", "crypt01.lmc", true, true, true, true, false},
        {"a refused entry", "Broken.lmc", true, false, true, false, true},
        {"no resource package", "Crypt01.lmc", false, false, false, false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResourcePackage = C.Package ? std::move(Package) : nullptr;
        TScene Scene(false);
        Scene.GridExt = {GW, GH};
        auto Owned = std::make_unique<TRenderer>();
        TRenderer& R = *Owned;
        Scene.Renderer.push_back(std::move(Owned));
        TISAmbientMap* Before = nullptr;
        if (C.MapBefore) {
            auto M = std::make_unique<TISAmbientMap>();
            M->Scene = &Scene;
            M->Initialise();
            Before = M.get();
            R.AOMapMode = 2;
            R.AOMap = std::move(M);
        }
        ClearCaught();
        LoadAmbientOccVolume(Scene, C.Level);
        auto* Map = dynamic_cast<TISAmbientMap*>(R.AOMap.get());
        EXPECT_EQ(Map != nullptr, C.WantMap);
        EXPECT_EQ(R.AOMapMode, C.WantMap ? 2u : 0u);
        if (Before) {
            EXPECT_EQ(Map, Before) << "the renderer's own map takes the volume";
        }
        EXPECT_EQ(Caught.size(), C.WantReport ? 1u : 0u);
        if (C.WantReport && !Caught.empty()) {
            EXPECT_NE(Caught[0].Text.find("broken.lva"), std::string::npos) << Caught[0].Text;
            EXPECT_NE(Caught[0].Text.find(Path), std::string::npos) << Caught[0].Text;
        }
        if (Map) {
            EXPECT_EQ(Map->UseOccMap, C.WantOcc);
            ASSERT_EQ(Map->Wdt, W);
            ASSERT_EQ(Map->Hgt, H);
        }
        if (Map && C.WantOcc) {
            ASSERT_EQ(Map->OccMap.size(), size_t(W * H * D));
            int32_t Wrong = 0, Inside = 0;
            for (int32_t Sl = 0; Sl < D; ++Sl)
                for (int32_t Y = 0; Y < H; ++Y)
                    for (int32_t X = 0; X < W; ++X) {
                        const bool In = X < BX1 && Y >= BY0 && Y < BY1;
                        const float Want = In ? float((X * 5 + Y * 3 + Sl * 11) % 256) / 255.0f : 1.0f;
                        Wrong += Map->OccMap[(size_t(Sl) * H + size_t(Y)) * W + size_t(X)] != Want;
                        Inside += In;
                    }
            EXPECT_EQ(Wrong, 0) << "of " << W * H * D << " cells, " << Inside << " in the box";
        }
        if (C.Package) Package = std::move(ResourcePackage);
        Scene.Renderer.clear();
    }
    ResourcePackage.reset();
}

}  // namespace

// -- The height field -----------------------------------------------------------------------------

// An outdoor level (height field on, 10 cells per level cell of 60 units, 16 slices) over a
// known elevation read-back: each slice's openness in the packed window's fourth channel, for a
// column under open ground (byte 255: height 0), under casters at heights of about 367 and 600
// units (bytes 200 and 150) and under one at the top of the range (byte 0). A slice at or above
// the surface is open (255); deep below it the openness bottoms out at 76. The colour channels
// are those of the same level indoors, and columns the elevation image does not reach stay open.
TEST_F(AmbientVolume, TheHeightFieldChannelHoldsEachSlicesOpennessUnderAKnownElevationMap) {
    struct TColumn {
        uint8_t Elevation;
        uint8_t Open[16];   // per slice, from the ground up
    };
    const TColumn Table[] = {
        {255, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {200, {76, 77, 100, 127, 160, 201, 249, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {150, {76, 76, 76, 76, 76, 76, 76, 87, 111, 141, 177, 221, 255, 255, 255, 255}},
        {0, {76, 76, 76, 76, 76, 76, 76, 76, 76, 76, 76, 76, 76, 76, 76, 76}},
    };
    auto Outdoor = [&](bool HeightField) -> TISAmbientMap& {
        TISAmbientMap& M = MakeMap(16, 16, {});
        // A light of 1500 units spans 33 cells of 30 units at the map's start.
        TLightSource& L = AddLight(M, {120, 200, -90}, 1500);
        EXPECT_EQ(L.AmbLgt.Rds, 33);
        // The level preset, then the reset after the level's content is loaded: the light keeps
        // its range in world units, 17 cells of 60.
        M.UseHeightField = HeightField;
        M.GSubs = 10;
        M.Dpt = 16;
        M.Reset();
        EXPECT_EQ(L.AmbLgt.Rds, 17);
        return M;
    };
    TISAmbientMap& Indoor = Outdoor(false);
    TISAmbientMap& M = Outdoor(true);
    ASSERT_EQ(M.Wdt, 160);
    ASSERT_EQ(M.Components, 4);
    EXPECT_EQ(Indoor.Components, 3);
    EXPECT_TRUE(Indoor.EnvAmb.empty());

    // The elevation map the volume draws from: 64 texels of 15 units, read back at a quarter, so
    // one byte per 60-unit column over the middle 16 x 16 columns. Driverless here, it keeps the
    // read-back it is given.
    auto Elev = std::make_unique<TElevAOMap>();
    Elev->Size = {64, 64};
    Elev->UpdateMatrices({0, 0, 0});
    constexpr int32_t A = 16;
    Elev->MemBuf.resize(A * A);
    for (int32_t J = 0; J < A; ++J)
        for (int32_t I = 0; I < A; ++I) Elev->MemBuf[size_t(J * A + I)] = Table[(I + J) % 4].Elevation;
    M.ElevAOMap = std::move(Elev);
    for (TISAmbientMap* Map : {&Indoor, &M}) {
        Map->SetView({0, 0, 0}, nullptr);
        Map->Update();
    }
    EXPECT_TRUE(M.HeightFieldValid);
    const TA2i O = M.PackedOrigin;
    ASSERT_EQ(O, Indoor.PackedOrigin);
    ASSERT_EQ(M.FTMap.size(), size_t(16) * AmbWindow * AmbWindow * 4);
    ASSERT_EQ(Indoor.FTMap.size(), size_t(16) * AmbWindow * AmbWindow * 3);

    const int32_t X0 = 80 - A / 2, Y0 = 80 - A / 2;   // the image's first column and row
    int32_t WrongOpen = 0, WrongOutside = 0, WrongColour = 0, Checked = 0, Lit = 0;
    for (int32_t Sl = 0; Sl < 16; ++Sl)
        for (int32_t J = 0; J < AmbWindow; ++J)
            for (int32_t I = 0; I < AmbWindow; ++I) {
                const size_t T = (size_t(Sl) * AmbWindow + size_t(J)) * AmbWindow + size_t(I);
                const uint8_t* Out = &M.FTMap[T * 4];
                const uint8_t* In = &Indoor.FTMap[T * 3];
                WrongColour += Out[0] != In[0] || Out[1] != In[1] || Out[2] != In[2];
                Lit += In[0] > 3;
                const int32_t X = O[0] + I, Y = O[1] + J;
                if (X >= X0 && X < X0 + A && Y >= Y0 && Y < Y0 + A) {
                    WrongOpen += Out[3] != Table[(X - X0 + Y - Y0) % 4].Open[Sl];
                    ++Checked;
                } else {
                    WrongOutside += Out[3] != 255;
                }
            }
    EXPECT_EQ(Checked, A * A * 16);
    EXPECT_EQ(WrongOpen, 0);
    EXPECT_EQ(WrongOutside, 0);
    EXPECT_EQ(WrongColour, 0) << "the height field changes only the fourth channel";
    EXPECT_GT(Lit, 0) << "the light shows in both windows";

    // The scene changed: the next update draws the height field again, from the new read-back.
    std::fill(M.ElevAOMap->MemBuf.begin(), M.ElevAOMap->MemBuf.end(), uint8_t(255));
    M.SceneChanged();
    M.Update();
    int32_t Closed = 0;
    for (int32_t Sl = 0; Sl < 16; ++Sl)
        for (int32_t J = Y0 - O[1]; J < Y0 - O[1] + A; ++J)
            for (int32_t I = X0 - O[0]; I < X0 - O[0] + A; ++I)
                Closed += M.FTMap[((size_t(Sl) * AmbWindow + size_t(J)) * AmbWindow + size_t(I)) * 4 + 3] != 255;
    EXPECT_EQ(Closed, 0);

    // Back indoors: the next update turns the volume RGB again and forgets the height field.
    M.UseHeightField = false;
    M.Update();
    EXPECT_EQ(M.Components, 3);
    EXPECT_TRUE(M.EnvAmb.empty());
    EXPECT_EQ(M.ElevAOMap, nullptr);
    ASSERT_EQ(M.FTMap.size(), Indoor.FTMap.size());
    EXPECT_TRUE(M.FTMap == Indoor.FTMap);
}
