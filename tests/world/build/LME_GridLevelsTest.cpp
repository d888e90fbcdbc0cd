// Grid levels read from content files the content writer made: the border ring, the level's set
// tables and the registry, loading each set once, and the grids kept or reallocated by extent.
#include "world/build/LME_GridLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"
#include "world/support/LME_SampleLevelPackage.h"
#include "world/build/LME_GridEnvBuilder.h"
#include "world/grid/LME_GridCells.h"

namespace {
std::vector<CStr> Names(std::initializer_list<const char*> L) {
    std::vector<CStr> N;
    for (const char* S : L) N.push_back(StrToCStr(S));
    return N;
}

// A level of W x H cells, every interior cell present, written by the content writer.
std::vector<uint8_t> LevelFile(int32_t W, int32_t H, std::vector<CStr> Walls, std::vector<CStr> Floors) {
    TScene S;
    S.SetGridSize(W, H);
    S.WGridV.assign(size_t(W * H), 0);
    S.WGridT.assign(size_t(W * H), 0);
    for (int32_t I = 0; I < W * H; ++I) S.WGrid[size_t(I)] = CW_Present | uint32_t(I);   // the ring will be rewritten
    TLMCExporter X;
    X.WallSetNames = std::move(Walls);
    X.FloorSetNames = std::move(Floors);
    X.AssignMemBlock(TMemoryBlock());
    EXPECT_TRUE(X.WriteSector(S));
    return {X.Memory(), X.Memory() + X.Size()};
}

bool Read(const std::vector<uint8_t>& Bytes, TScene& Scene) {
    TLMCReader R;
    R.FileName = "level.lmc";
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    return R.ReadIntoScene(Scene, Nodes);
}

class GridLevels : public ::testing::Test {
protected:
    void SetUp() override { InitialiseGridLevels(); }
    void TearDown() override { FinaliseGridLevels(); }
    std::vector<std::string> Loaded;
    TScopedOverride<TTileSetLoader> Loader{GridTileSetLoader,
                                           {[this](TGEWallSet& S) { Loaded.push_back("W " + CStrToPChar(S.WSName)); },
                                            [this](TGEFloorSet& S) { Loaded.push_back("F " + CStrToPChar(S.FSName)); }}};
};
}  // namespace

TEST_F(GridLevels, ReadWritesTheRingAndRegistersEachSetOnce) {
    TScene Scene;
    ASSERT_TRUE(Read(LevelFile(5, 4, Names({"WallsA", "wallsa", "WallsB"}), Names({"Floors"})), Scene));
    const std::vector<uint32_t>& G = Scene.WGrid;
    EXPECT_EQ(G[0], 0x20130077u);
    EXPECT_EQ(G[4], 0x32017007u);
    EXPECT_EQ(G[15], 0x01320770u);
    EXPECT_EQ(G[19], 0x13207700u);
    EXPECT_EQ(G[2], 0x20010007u);    // row 0
    EXPECT_EQ(G[17], 0x01200700u);   // row h-1
    EXPECT_EQ(G[5], 0x00120070u);    // column 0
    EXPECT_EQ(G[9], 0x12007000u);    // column w-1
    EXPECT_EQ(G[6], CW_Present | 6u);   // the interior as written
    for (uint32_t Ring : {G[0], G[2], G[5], G[19]}) EXPECT_FALSE(Ring & CW_Present);

    const TGridLevel* L = GridLevelOf(Scene);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Sets.WallSet, (std::vector<int32_t>{0, 0, 1}));   // the same set in another case
    EXPECT_EQ(L->Sets.FloorSet, (std::vector<int32_t>{0}));
    EXPECT_EQ(Loaded, (std::vector<std::string>{"W WallsA", "W WallsB", "F Floors"}));
    TGridEnvBuilder* B = ExistingGridEnvBuilder();
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Cur.Wall(2), B->Registry.WallSet(1));

    // A second level naming a loaded set loads only the one it adds.
    TScene Second;
    ASSERT_TRUE(Read(LevelFile(5, 4, Names({"WALLSB", "WallsC"}), Names({"floors"})), Second));
    EXPECT_EQ(GridLevelOf(Second)->Sets.WallSet, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Loaded.size(), 4u);
    EXPECT_EQ(Loaded.back(), "W WallsC");
}

TEST_F(GridLevels, TheSameExtentKeepsTheArraysAnotherReallocatesThem) {
    TScene Scene;
    ASSERT_TRUE(Read(LevelFile(6, 5, Names({"W"}), Names({"F"})), Scene));
    const uint32_t* Arrays[3] = {Scene.WGrid.data(), Scene.WGridV.data(), Scene.WGridT.data()};
    const TLightGridCell* Lights = Scene.LGrid.data();
    ASSERT_TRUE(Read(LevelFile(6, 5, Names({"W"}), Names({"F"})), Scene));
    EXPECT_EQ(Scene.WGrid.data(), Arrays[0]);
    EXPECT_EQ(Scene.WGridV.data(), Arrays[1]);
    EXPECT_EQ(Scene.WGridT.data(), Arrays[2]);
    EXPECT_EQ(Scene.LGrid.data(), Lights);
    ASSERT_TRUE(Read(LevelFile(9, 7, Names({"W"}), Names({"F"})), Scene));
    EXPECT_EQ(Scene.GridExt, (TA2i{9, 7}));
    for (size_t Size : {Scene.WGrid.size(), Scene.WGridV.size(), Scene.WGridT.size(), Scene.LGrid.size()}) EXPECT_EQ(Size, 63u);
    EXPECT_EQ(Scene.WGrid[19], CW_Present | 19u);   // cell (1, 2) of the new level, as written
    EXPECT_EQ(Scene.WGrid[62], 0x13207700u);
}

TEST_F(GridLevels, ARefusedLevelNamesTheFileAndTheFieldAndRegistersNothing) {
    TCatchSink Sink;
    std::vector<uint8_t> Bytes = LevelFile(5, 4, Names({"W"}), Names({"F"}));
    // The wall-set count sits right after the chunk header, which follows the four-byte file header.
    Bytes[12] = 16;
    TScene Scene;
    EXPECT_FALSE(Read(Bytes, Scene));
    ASSERT_FALSE(Caught.empty());
    EXPECT_NE(Caught.back().Text.find("level.lmc"), std::string::npos) << Caught.back().Text;
    EXPECT_NE(Caught.back().Text.find("16 wall sets"), std::string::npos) << Caught.back().Text;
    EXPECT_EQ(GridLevelOf(Scene), nullptr);
    EXPECT_TRUE(Loaded.empty());
}

namespace {
// A digest of a node tree: names, kinds, matrices and masters' names, depth first.
uint64_t TreeHash(const std::vector<OwnedNode>& Nodes) {
    uint64_t H = 1469598103934665603ull;
    auto Mix = [&](const void* P, size_t N) {
        for (size_t I = 0; I < N; ++I) H = (H ^ static_cast<const uint8_t*>(P)[I]) * 1099511628211ull;
    };
    std::vector<const T3DNode*> Todo;
    for (auto It = Nodes.rbegin(); It != Nodes.rend(); ++It) Todo.push_back(It->get());
    while (!Todo.empty()) {
        const T3DNode* N = Todo.back();
        Todo.pop_back();
        Mix(N->Name.data(), 16);
        Mix(&N->NodeFlag, 4);
        Mix(N->LclMat.data(), sizeof(N->LclMat));
        Mix(N->InstanceOf->Name.data(), 16);
        for (auto It = N->ChildList().rbegin(); It != N->ChildList().rend(); ++It) Todo.push_back(It->get());
    }
    return H;
}

class GridLevelBuild : public ::testing::Test {
protected:
    void SetUp() override { InitialiseGridLevels(); }
    void TearDown() override { FinaliseGridLevels(); }
    TSampleLevelPackage Package;
};
}  // namespace

TEST_F(GridLevelBuild, TheSampleLevelBuildsEveryCellAndTheSameTreeAndPathGridTwice) {
    const std::vector<uint8_t> Bytes = SampleKelmora01Content();
    uint64_t Hash[2] = {};
    std::vector<uint8_t> Grid[2];
    for (int Pass = 0; Pass < 2; ++Pass) {
        TScene Scene;
        TLMCReader R;
        R.FileName = "kelmora01.lmc";
        R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << R.LastError;
        std::map<std::string, int> Count;
        for (const OwnedNode& N : Nodes) ++Count[CStrToPChar(N->Name)];
        EXPECT_EQ(Count["+Floor"], 9 + 9 + 12 + 12);   // every present cell
        EXPECT_EQ(Count["+Ceiling"], 0);                // the first scene was no game scene
        EXPECT_EQ(Count["+WDF01"], 2);                  // the wide door, seen from both its cells
        EXPECT_EQ(Count["+WDF00"], 4);
        EXPECT_EQ(Count["light_a"] + Count["light_b"] + Count["light_c"] + Count["light_d"], 4);
        // Its rooms: four, joined by three doors (a connection at each end of each).
        const TGridLevel* L = GridLevelOf(Scene);
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(Scene.GridManager, static_cast<const TCharacterRooms*>(&L->Rooms));
        ASSERT_EQ(L->Rooms.Rooms(), 4);
        int32_t Connections = 0;
        for (int32_t R = 0; R < 4; ++R) Connections += L->Rooms.RoomConnections(R);
        EXPECT_EQ(Connections, 6);
        const int32_t Start = L->Rooms.RoomAtPos(CellCentre({32, 32}, 29, 22));
        EXPECT_EQ(Start, L->Rooms.RoomAtPos(CellCentre({32, 32}, 30, 23)));
        EXPECT_NE(Start, L->Rooms.RoomAtPos(CellCentre({32, 32}, 27, 22)));
        EXPECT_EQ(L->Rooms.RoomConnections(Start), 1);
        Hash[Pass] = TreeHash(Nodes);
        Grid[Pass] = L->PathFinder.EnvBaseI;
    }
    EXPECT_EQ(Hash[0], Hash[1]);
    EXPECT_EQ(Grid[0], Grid[1]);
    EXPECT_GT(std::count(Grid[0].begin(), Grid[0].end(), uint8_t(0)), 42 * 300);   // most of every cell walkable
}
