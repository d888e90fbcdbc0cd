// Grid levels read from content files.
#include "world/build/LME_GridLevels.h"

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
}

TGridLevel::~TGridLevel() {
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

void BuildReadGridLevel(TLMCReader& /*Reader*/, TScene& Scene, std::vector<OwnedNode>& Nodes) {
    TGridEnvBuilder& B = GetGridEnvBuilder(Scene);
    B.Registry.LoadGridEnvSets(GridTileSetLoader.LoadWallSet ? GridTileSetLoader : TileSetLoaderFor(B.TileScene()));
    TGridLevel* L = GridLevelOf(Scene);
    if (!L) return;
    B.Cur.Configure(B.Registry, L->Sets);
    L->Cur = B.Cur;
    for (const OwnedNode& N : Nodes)
        if (N && N->GameClass == DoorGameClass) L->Rooms.AddDoor(*N);
    BuildGridCells(Scene, B.Cur, B.SMode == 1, Nodes);
    RebuildPathGrid(*L);
}

int32_t BuildGridCells(const TSector& Grid, const TResolvedSets& Sets, bool GameMode, std::vector<OwnedNode>& Nodes) {
    const TA2i Ext = Grid.GridExt;
    const size_t Cells = size_t(std::max(Ext[0], 0)) * size_t(std::max(Ext[1], 0));
    if (Grid.WGrid.size() < Cells || Grid.WGridV.size() < Cells || Grid.WGridT.size() < Cells) return 0;
    TGridCellBuilder Builder(Sets, GameMode, Nodes);
    int32_t Built = 0;
    for (int32_t Row = 1; Row <= Ext[1] - 2; ++Row)
        for (int32_t Col = 1; Col <= Ext[0] - 2; ++Col) {
            const size_t I = size_t(Row) * size_t(Ext[0]) + size_t(Col);
            if (!(Grid.WGrid[I] & CW_Present)) continue;
            if (Builder.BuildCell(CellCentre(Ext, Col, Row), Grid.WGrid[I], Grid.WGridT[I], Grid.WGridV[I])) ++Built;
        }
    return Built;
}

void InitialiseGridLevels() { RegisterContentExtension(&GridLevelExtension); }

void FinaliseGridLevels() {
    UnregisterContentExtension(&GridLevelExtension);
    FreeGridEnvBuilder();
}
