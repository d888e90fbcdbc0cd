// Grid levels read from content files the content writer made: the border ring, the level's set
// tables and the registry, loading each set once, and the grids kept or reallocated by extent.
#include "world/build/LME_GridLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "render/renderer/LM_Renderer.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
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
    // The path finder's grids: the raw and convolved level cost, the obstacle and character planes.
    auto PathGrids = [&] {
        const TPathFinder& PF = GridLevelOf(Scene)->PathFinder;
        return std::vector<std::pair<const void*, size_t>>{
            {PF.EnvBaseI.data(), PF.EnvBaseI.capacity()}, {PF.EnvBase.data(), PF.EnvBase.capacity()},
            {PF.ObstclBas.data(), PF.ObstclBas.capacity()}, {PF.ObstclTmp.data(), PF.ObstclTmp.capacity()},
            {PF.ObstclDil.data(), PF.ObstclDil.capacity()}, {PF.CstGrid.data(), PF.CstGrid.capacity()}};
    };
    const auto Grids = PathGrids();
    ASSERT_TRUE(Read(LevelFile(6, 5, Names({"W"}), Names({"F"})), Scene));
    EXPECT_EQ(Scene.WGrid.data(), Arrays[0]);
    EXPECT_EQ(Scene.WGridV.data(), Arrays[1]);
    EXPECT_EQ(Scene.WGridT.data(), Arrays[2]);
    EXPECT_EQ(Scene.LGrid.data(), Lights);
    EXPECT_EQ(PathGrids(), Grids);
    ASSERT_TRUE(Read(LevelFile(9, 7, Names({"W"}), Names({"F"})), Scene));
    EXPECT_EQ(Scene.GridExt, (TA2i{9, 7}));
    for (size_t Size : {Scene.WGrid.size(), Scene.WGridV.size(), Scene.WGridT.size(), Scene.LGrid.size()}) EXPECT_EQ(Size, 63u);
    EXPECT_EQ(Scene.WGrid[19], CW_Present | 19u);   // cell (1, 2) of the new level, as written
    EXPECT_EQ(Scene.WGrid[62], 0x13207700u);
    EXPECT_EQ(GridLevelOf(Scene)->PathFinder.GrdSz, (TA2i{180, 140}));
    for (const auto& G : PathGrids()) EXPECT_EQ(G.second, 63u * 400u);
    // Back to a smaller level: its grids are its own size, not the larger level's kept.
    ASSERT_TRUE(Read(LevelFile(6, 5, Names({"W"}), Names({"F"})), Scene));
    for (const auto& G : PathGrids()) EXPECT_EQ(G.second, 30u * 400u);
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
    std::vector<uint8_t> Grid[2], Cost[2];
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
        Cost[Pass] = L->PathFinder.EnvBase;
    }
    EXPECT_EQ(Hash[0], Hash[1]);
    EXPECT_EQ(Grid[0], Grid[1]);
    EXPECT_EQ(Cost[0], Cost[1]);
    EXPECT_GT(std::count(Grid[0].begin(), Grid[0].end(), uint8_t(0)), 42 * 300);   // most of every cell walkable
}

namespace {
// Every node below the room sectors, by name.
std::map<std::string, int> NamesBelow(const std::vector<OwnedNode>& Sectors) {
    std::map<std::string, int> Count;
    for (const OwnedNode& S : Sectors)
        for (const auto& C : S->ChildList()) ++Count[CStrToPChar(C->Name)];
    return Count;
}
}  // namespace

TEST_F(GridLevelBuild, AGameSceneGetsItsLevelInRoomSectorsWithARoofOverEachRoom) {
    const std::vector<uint8_t> Bytes = SampleKelmora01Content();
    TScene Scene;
    Scene.SceneMode = 1;
    Scene.AddRenderer(std::make_unique<TRenderer>());
    TLMCReader R;
    R.FileName = "kelmora01.lmc";
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << R.LastError;
    // The level is lit by the ambient-light volume; the rest goes on without drawing.
    EXPECT_EQ(static_cast<TRenderer&>(*Scene.Renderer[0]).AOMapMode, 2u);
    Scene.Renderer.clear();
    TGridLevel* L = GridLevelOf(Scene);
    ASSERT_NE(L, nullptr);
    TGridEnvManager& Rooms = L->Rooms;
    ASSERT_EQ(Rooms.Rooms(), 4);
    // The reader hands on the room sectors in room order, and they hold everything.
    ASSERT_EQ(Nodes.size(), 4u);
    const std::vector<TSector*> List = Rooms.RoomSectorList();
    for (size_t I = 0; I < 4; ++I) EXPECT_EQ(Nodes[I].get(), List[I]);
    std::map<std::string, int> Count = NamesBelow(Nodes);
    EXPECT_EQ(Count["+Floor"], 42);
    EXPECT_EQ(Count["+Ceiling"], 42);
    EXPECT_EQ(Count["light_a"] + Count["light_b"] + Count["light_c"] + Count["light_d"], 4);
    int32_t Portals = 0;
    for (size_t I = 0; I < 4; ++I) {
        Portals += List[I]->Portals();
        for (const auto& C : List[I]->ChildList()) {
            EXPECT_EQ(C->Sector, List[I]) << CStrToPChar(C->Name);
            // Each node sits in the room under its centre (door frames stand on the shared edge).
            if (CStrToPChar(C->Name).rfind("+W", 0) != 0)
                EXPECT_EQ(Rooms.RoomAtPos(C->WCnt), int32_t(I)) << CStrToPChar(C->Name);
        }
        // A roof over the room's cells, wall tops high; no backs in the sample sets.
        const TMesh* Roof = Rooms.Room[I].CeilGeom.get();
        ASSERT_NE(Roof, nullptr);
        EXPECT_EQ(Rooms.Room[I].BackGeom, nullptr);
        const TA2x2i E = Rooms.Room[I].SExt;
        const TA3f Lo = CellCentre({32, 32}, E[0][0], E[0][1]), Hi = CellCentre({32, 32}, E[1][0], E[1][1]);
        TA3f Min{1e9f, 1e9f, 1e9f}, Max{-1e9f, -1e9f, -1e9f};
        for (int32_t V = 0; V < Roof->VrtDat[0].Entries; ++V)
            for (size_t K = 0; K < 3; ++K) {
                const float P = Roof->VrtDat[0].As<TA3f>()[V][K] + Roof->LclMat[3][K];
                Min[K] = std::min(Min[K], P);
                Max[K] = std::max(Max[K], P);
            }
        EXPECT_NEAR(Min[0], Lo[0] - 300, 40) << I;
        EXPECT_NEAR(Max[0], Hi[0] + 300, 40) << I;
        EXPECT_NEAR(Min[2], Lo[2] - 300, 40) << I;
        EXPECT_NEAR(Max[2], Hi[2] + 300, 40) << I;
        EXPECT_GT(Min[1], 200) << "at the wall tops";
    }
    EXPECT_EQ(Portals, 6);
    EXPECT_TRUE(Rooms.RoofGeo.empty());
    // Outside the player's navigation every room is directly visible.
    for (size_t I = 0; I < 4; ++I) {
        EXPECT_EQ(List[I]->VisMode, 1u);
        EXPECT_EQ(Rooms.Room[I].Visibility, 2);
    }

    // The scene takes the sectors with their content.
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Nodes) Top.push_back(Scene.AddChild(std::move(N)));
    Scene.AppendContent(Top);
    EXPECT_EQ(Scene.Sectors(), 4);

    // Entering the player's navigation hides every room until the roofs reveal it; leaving it
    // shows them all again.
    TScopedOverride<uint32_t> Player(PlayerNavMode, 7);
    Scene.NavMode = 7;
    Scene.OnSetNavMode.Execute(&Scene);
    for (size_t I = 0; I < 4; ++I) {
        EXPECT_EQ(List[I]->VisMode, 0u);
        EXPECT_FALSE(Rooms.RoomVisible(int32_t(I)));
    }
    Scene.NavMode = 1;
    Scene.OnSetNavMode.Execute(&Scene);
    EXPECT_EQ(List[2]->VisMode, 1u);

    // A node that walks into another room's cell joins that room's sector.
    const int32_t A = Rooms.RoomAtPos(CellCentre({32, 32}, 29, 22)), B = Rooms.RoomAtPos(CellCentre({32, 32}, 26, 22));
    T3DNode* Walker = nullptr;
    for (const auto& C : List[size_t(A)]->ChildList())
        if (CStrToPChar(C->Name) == "+Floor") Walker = C.get();
    ASSERT_NE(Walker, nullptr);
    Walker->WCnt = CellCentre({32, 32}, 26, 22);
    List[size_t(A)]->UpdateGridPos(*Walker);
    EXPECT_EQ(Walker->Parent, List[size_t(B)]);
    EXPECT_EQ(Walker->Sector, List[size_t(B)]);
    // The sector it left lets go of it at the next validation.
    bool Done = true;
    Scene.Validate(Done);
    const auto& LeftBehind = List[size_t(A)]->Geometry;
    EXPECT_EQ(std::count(LeftBehind.begin(), LeftBehind.end(), static_cast<TGeometry*>(static_cast<TMesh*>(Walker))), 0);
    const auto& Joined = List[size_t(B)]->Geometry;
    EXPECT_EQ(std::count(Joined.begin(), Joined.end(), static_cast<TGeometry*>(static_cast<TMesh*>(Walker))), 1);
    // A light reaching a cell gets an alias in that cell's room sector, once.
    TLightSource* Light = nullptr;
    for (const auto& C : List[size_t(A)]->ChildList())
        if (auto* LS = dynamic_cast<TLightSource*>(C.get())) Light = LS;
    ASSERT_NE(Light, nullptr);
    const int32_t CellB = 22 * 32 + 26;
    ASSERT_TRUE(Scene.OnLightInGridCell);
    Scene.OnLightInGridCell(*Light, CellB);
    Scene.OnLightInGridCell(*Light, CellB);
    int32_t Aliases = 0;
    for (const auto& Al : List[size_t(B)]->Light) Aliases += Al->Master == Light;
    EXPECT_EQ(Aliases, 1);

    // Clearing the scene lets go of the room sectors and of every shown room.
    Rooms.Room[size_t(A)].State = 1;
    Rooms.FixedRoom = 2;
    Scene.OnClearScene.Execute(&Scene);
    EXPECT_EQ(Rooms.Room[size_t(A)].State, 0u);
    EXPECT_EQ(Rooms.FixedRoom, 0);
    for (const TGridEnvRoom& Rm : Rooms.Room) EXPECT_EQ(Rm.Sector, nullptr);
}

TEST_F(GridLevelBuild, AnEditorSceneKeepsItsLevelInItsOwnSectorAllVisible) {
    const std::vector<uint8_t> Bytes = SampleKelmora01Content();
    TScene Scene;
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << R.LastError;
    const TGridLevel* L = GridLevelOf(Scene);
    ASSERT_NE(L, nullptr);
    for (const OwnedNode& N : Nodes) EXPECT_FALSE(dynamic_cast<TSector*>(N.get()));
    for (const TGridEnvRoom& Rm : L->Rooms.Room) {
        EXPECT_EQ(Rm.Sector, nullptr);
        EXPECT_EQ(Rm.CeilGeom, nullptr);
        EXPECT_EQ(Rm.Visibility, 2);
    }
    EXPECT_FALSE(Scene.OnNodeGridPosChanged);
    EXPECT_TRUE(Scene.OnLightInGridCell);
}

namespace {
// The lights the light grid lets reach a geometry, by name.
std::vector<std::string> LightsReaching(const TScene& Scene, const TGeometry& G) {
    std::vector<std::string> Names;
    for (const TLightListItem& I : G.LgtLst)
        if (I.Lgt && I.Lgt->Master && Scene.GridLightReaches(*I.Lgt->Master, G)) Names.push_back(CStrToPChar(I.Lgt->Master->Name));
    return Names;
}
}  // namespace

// As the viewer shows a level: read into an editor scene, appended, validated.
TEST_F(GridLevelBuild, AMovedWallPieceIsLitByTheLightsWhereItStandsNow) {
    const std::vector<uint8_t> Bytes = SampleKelmora01Content();
    TScene Scene;
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << R.LastError;
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Nodes) Top.push_back(Scene.AddChild(std::move(N)));
    for (P3DNode N : Top) N->Updatematrices();
    Scene.AppendContent(Top);
    bool Done = true;
    auto Frames = [&] {
        for (int I = 0; I < 2; ++I) Scene.Validate(Done);
    };
    Frames();
    // A wall piece of the start room's east wall, moved into the hall and back.
    const TGridEnvManager& Rooms = GridLevelOf(Scene)->Rooms;
    TGeometry* Wall = nullptr;
    for (const auto& C : Scene.ChildList())
        if (CStrToPChar(C->Name) == "+WCF00" && Rooms.RoomAtPos(C->WCnt) == Rooms.RoomAtPos(CellCentre({32, 32}, 29, 22)))
            Wall = dynamic_cast<TGeometry*>(C.get());
    ASSERT_NE(Wall, nullptr);
    EXPECT_EQ(LightsReaching(Scene, *Wall), (std::vector<std::string>{"light_a"}));
    const TA3f From = Wall->LclMat[3];
    const TA3f Hall = CellCentre({32, 32}, 23, 18);
    Wall->LclMat[3] = {Hall[0], From[1], Hall[2]};   // the piece keeps its place in its cell
    Wall->Updatematrices();
    Frames();
    EXPECT_EQ(Wall->GridPos.gc, (TA2b{23, 18}));
    EXPECT_EQ(LightsReaching(Scene, *Wall), (std::vector<std::string>{"light_d"}));
    Wall->LclMat[3] = From;
    Wall->Updatematrices();
    Frames();
    EXPECT_EQ(LightsReaching(Scene, *Wall), (std::vector<std::string>{"light_a"}));
}
