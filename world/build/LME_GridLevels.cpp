// Grid levels read from content files.
#include "world/build/LME_GridLevels.h"
#include "world/terrain/LM_Terrain_Static.h"

#include "render/renderer/LM_Renderer.h"
#include "scene/content/LM_Import_LMC2.h"
#include "world/build/LME_GridCellBuilder.h"
#include "world/build/LME_GridEnvBuilder.h"
#include "world/grid/LME_GridCells.h"
#include "world/paths/LME_PathGrid.h"
#include "world/tiles/LME_TileSets.h"

TTileSetLoader GridTileSetLoader;

namespace {
constexpr uint32_t DoorGameClass = 0x40000;   // the game class of door objects
}  // namespace

namespace {
TScene* SceneOf(TSector& S) {
    if (auto* Sc = dynamic_cast<TScene*>(&S)) return Sc;
    return S.Scene;
}

const TContentExtension GridLevelExtension{
    .GridLevelRead = GridLevelChunkRead,
    .BuildGridLevel = BuildReadGridLevel,
};
}  // namespace

TGridLevel::TGridLevel(TScene& Owner) : Owner(Owner) {
    PathFinder.OnBuildPathGrid = [this](TPathFinder& P) {
        BuildPathGrid(this->Owner, Cur, {P.EnvBaseI, P.GrdSz[0], P.GrdSz[1]});
    };
    Rooms.Attach(Owner);
}

TGridLevel::~TGridLevel() {
    Rooms.Detach();
    if (Owner.PathFinder == &PathFinder) Owner.PathFinder = nullptr;
    if (Owner.GridManager == static_cast<TCharacterRooms*>(&Rooms)) Owner.GridManager = nullptr;
}

TGridLevel* GridLevelOf(const TScene& Scene) {
    for (const auto& P : Scene.Plugin)
        if (auto* L = dynamic_cast<TGridLevel*>(P.get())) return L;
    return nullptr;
}

TGridLevel& EnsureGridLevel(TScene& Scene) {
    if (TGridLevel* L = GridLevelOf(Scene)) return *L;
    auto L = std::make_unique<TGridLevel>(Scene);
    TGridLevel& Ref = *L;
    Scene.AddPlugin(std::move(L));
    return Ref;
}

void DropGridLevel(TScene& Scene) {
    std::erase_if(Scene.Plugin, [](const std::unique_ptr<TScenePlugin>& P) {
        return dynamic_cast<const TGridLevel*>(P.get()) != nullptr;
    });
}

void GridLevelChunkRead(TLMCReader& Reader, TSector& Sector) {
    TGridEnvBuilder& B = GetGridEnvBuilder(Sector);
    TLevelSets Sets;
    for (const CStr& N : Reader.WallSets) Sets.WallSet.push_back(B.Registry.AddWallSet(N));
    for (const CStr& N : Reader.FloorSets) Sets.FloorSet.push_back(B.Registry.AddFloorSet(N));
    TScene* Sc = SceneOf(Sector);
    if (!Sc) return;
    TGridLevel& L = EnsureGridLevel(*Sc);
    L.Sets = std::move(Sets);
    L.Cur = {};
    L.Rooms.Sector = Sc;
    L.Rooms.FindRooms();
    Sc->GridManager = static_cast<TCharacterRooms*>(&L.Rooms);
    // The level's path finder, sized to its grid; its grid is filled once the sets are loaded.
    Sc->PathFinder = &L.PathFinder;
    L.PathFinder.AssignSector(Sc);
}

void RebuildPathGrid(TGridLevel& Level) { Level.PathFinder.GetGridEnvStruct(); }

namespace {
// The level's nodes in its rooms: each node read or made joins the room sector under its centre,
// and the room sectors, in room order, become what the reader hands on.
void NodesIntoRoomSectors(TGridEnvManager& Rooms, std::vector<std::unique_ptr<TSector>>& Sectors,
                          std::vector<OwnedNode>& Nodes, std::vector<OwnedNode>& Made) {
    Rooms.AssignSectors(Nodes);
    Rooms.AssignSectors(Made);
    // What no sector took (none should) stays with the reader's caller.
    std::vector<OwnedNode> Left;
    for (std::vector<OwnedNode>* L : {&Nodes, &Made})
        for (OwnedNode& N : *L)
            if (N) Left.push_back(std::move(N));
    Nodes.clear();
    for (std::unique_ptr<TSector>& S : Sectors) Nodes.push_back(std::move(S));
    for (OwnedNode& N : Left) Nodes.push_back(std::move(N));
}
}  // namespace

void BuildReadGridLevel(TLMCReader& Reader, TScene& Scene, std::vector<OwnedNode>& Nodes) {
    TGridEnvBuilder& B = GetGridEnvBuilder(Scene);
    B.Registry.LoadGridEnvSets(GridTileSetLoader.LoadWallSet ? GridTileSetLoader : TileSetLoaderFor(B.TileScene()));
    TGridLevel* L = GridLevelOf(Scene);
    if (!L) return;
    // A game scene draws room by room: each room gets its sector before its cells are built. The
    // builder's own mode (that of the first scene it served) decides the cells' game parts.
    const bool GameScene = Scene.SceneMode == 1, GameParts = B.SMode == 1;
    TGridEnvManager& Rooms = L->Rooms;
    std::vector<std::unique_ptr<TSector>> Sectors;
    if (GameScene) Sectors = Rooms.CreateRoomSectors();
    B.Cur.Configure(B.Registry, L->Sets);
    L->Cur = B.Cur;
    Rooms.CeilingMat = Reader.GetMaterial ? Reader.GetMaterial(StrToCStr("black")) : nullptr;
    for (const OwnedNode& N : Nodes)
        if (N && N->GameClass == DoorGameClass) Rooms.AddDoor(*N);
    for (int32_t I = 0; I < int32_t(L->Sets.FloorSet.size()); ++I)
        if (const TGEFloorSet* F = B.Cur.Floor(uint32_t(I)); F && F->IsTerrain() && !B.Terrain) B.Terrain = std::make_unique<TTerrainFactory>();
    std::vector<OwnedNode> Made;
    BuildGridCells(Scene, B.Cur, GameParts, Made, GameParts ? &Rooms : nullptr, B.Terrain.get());
    if (GameParts) Rooms.FinaliseRoofs();
    // The level's cells are lit by the ambient-light volume.
    if (!Scene.Renderer.empty())
        if (auto* R = dynamic_cast<TRenderer*>(Scene.Renderer[0].get())) R->AOMapMode = 2;
    RebuildPathGrid(*L);
    if (GameScene && !Rooms.Room.empty()) {
        NodesIntoRoomSectors(Rooms, Sectors, Nodes, Made);
    } else {
        for (OwnedNode& N : Made) Nodes.push_back(std::move(N));
    }
    Rooms.NavModeChanged();
}

int32_t BuildGridCells(const TSector& Grid, const TResolvedSets& Sets, bool GameMode, std::vector<OwnedNode>& Nodes,
                       TGridEnvManager* Roofs, const TTerrainFactory* Terrain) {
    const TA2i Ext = Grid.GridExt;
    const size_t Cells = size_t(std::max(Ext[0], 0)) * size_t(std::max(Ext[1], 0));
    if (Grid.WGrid.size() < Cells || Grid.WGridV.size() < Cells || Grid.WGridT.size() < Cells) return 0;
    TGridCellBuilder Builder(Sets, GameMode, Nodes, Terrain);
    int32_t Built = 0;
    for (int32_t Row = 1; Row <= Ext[1] - 2; ++Row)
        for (int32_t Col = 1; Col <= Ext[0] - 2; ++Col) {
            const size_t I = size_t(Row) * size_t(Ext[0]) + size_t(Col);
            if (!(Grid.WGrid[I] & CW_Present)) continue;
            if (!Builder.BuildCell(CellCentre(Ext, Col, Row), Grid.WGrid[I], Grid.WGridT[I], Grid.WGridV[I])) continue;
            ++Built;
            if (Roofs) {
                Roofs->AddCellRoof(Builder.RofPrt, int32_t(I));
                Roofs->AddCellBack(Builder.BakPrt, int32_t(I));
            }
        }
    return Built;
}

namespace {
// A terrain in a grid level's scene puts its mesh tiles into the room sectors under them.
bool AssignTerrainToRooms(TScene& Scene, std::vector<std::unique_ptr<T3DNode>>& Nodes) {
    TGridLevel* Level = GridLevelOf(Scene);
    if (!Level) return false;
    Level->Rooms.AssignSectors(Nodes);
    return true;
}
}  // namespace

void InitialiseGridLevels() {
    RegisterContentExtension(&GridLevelExtension);
    StaticTerrainHooks().AssignGridSectors = AssignTerrainToRooms;
}

void FinaliseGridLevels() {
    StaticTerrainHooks().AssignGridSectors = nullptr;
    UnregisterContentExtension(&GridLevelExtension);
    FreeGridEnvBuilder();
}
