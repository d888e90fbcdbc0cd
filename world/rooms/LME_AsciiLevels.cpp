// Levels drawn as ASCII maps.
#include "world/rooms/LME_AsciiLevels.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "world/grid/LME_GridCells.h"

namespace {
constexpr int32_t Ring = 1;            // level cells of solid ring around every map

// Extents are made even: the level grid centres itself on cell Ext / 2 (whole cells) while the
// path grid centres on the exact middle of its 20 x Ext cells; with an odd extent the two would
// sit half a level cell apart.
int32_t Even(int32_t N) { return N + (N & 1); }

// isalpha is undefined for negative values, so a plain char is made unsigned first.
bool IsRoomChar(char C) { return std::isalpha(static_cast<unsigned char>(C)) != 0; }

// Rows may differ in length, so the longest one sets the width; At reads '#' past the end of a
// shorter row.
int32_t Width(std::span<const std::string_view> Rows) {
    size_t W = 0;
    for (std::string_view R : Rows) W = std::max(W, R.size());
    return int32_t(W);
}

// Both kinds of map start here with every level cell absent and in no room, so whatever the
// factories leave untouched, the ring included, stays solid.
std::unique_ptr<TAsciiLevel> NewLevel(std::span<const std::string_view> Rows, const TA2i& Ext) {
    auto L = std::make_unique<TAsciiLevel>();
    for (std::string_view R : Rows) L->Rows.emplace_back(R);
    L->Sector = std::make_unique<TSector>();
    L->Sector->GridExt = Ext;
    L->Sector->WGrid.assign(size_t(Ext[0]) * size_t(Ext[1]), 0);
    L->Manager.Sector = L->Sector.get();
    L->Sector->GridManager = static_cast<TCharacterRooms*>(&L->Manager);
    L->Manager.RoomLoc.assign(size_t(Ext[0]) * size_t(Ext[1]), 0);
    // The origin counts path cells, not level cells: one ring cell of 20 puts map cell (0, 0) at
    // path cell (20, 20) in both kinds of map.
    L->Origin = {Ring * PathCellsPerLevelCell, Ring * PathCellsPerLevelCell};
    return L;
}

// The factories set OnBuildPathGrid before they call this, because the raw grid comes from that
// hook.
void BuildPaths(TAsciiLevel& L) {
    L.Sector->PathFinder = &L.PathFinder;
    L.PathFinder.AssignSector(L.Sector.get());
    L.PathFinder.GetGridEnvStruct();
}
}  // namespace

// Sector is declared before Manager and PathFinder, so it is destroyed after them. Its pointers to
// both are cleared here so that it does not go down holding dangling ones.
TAsciiLevel::~TAsciiLevel() {
    if (!Sector) return;
    Sector->PathFinder = nullptr;
    Sector->GridManager = nullptr;
}

std::unique_ptr<TAsciiLevel> TAsciiLevel::FromRooms(std::span<const std::string_view> Rows) {
    const int32_t W = Width(Rows), H = int32_t(Rows.size());
    // A map 3 wide becomes 3 + 2 = 5, then 6 level cells; the extra column lies on the far side
    // and stays empty.
    const TA2i Ext = {Even(W + 2 * Ring), Even(H + 2 * Ring)};
    auto L = NewLevel(Rows, Ext);
    L->Scale = {PathCellsPerLevelCell, PathCellsPerLevelCell};

    // Rooms are numbered by the first appearance of their letter, in reading order.
    std::string Letters;
    auto RoomOf = [&](int32_t X, int32_t Z) -> int32_t {
        const char C = L->At({X, Z});
        if (!IsRoomChar(C)) return -1;
        return int32_t(Letters.find(C));
    };
    // The letters are collected in a pass of their own because the next pass looks at neighbours
    // to the right and below. A letter not yet collected would give -1 there and turn a door into
    // a wall. Case counts: 'a' and 'A' are two rooms.
    for (int32_t Z = 0; Z < H; ++Z)
        for (int32_t X = 0; X < W; ++X) {
            const char C = L->At({X, Z});
            if (IsRoomChar(C) && Letters.find(C) == std::string::npos) Letters.push_back(C);
        }
    L->Manager.Room.resize(Letters.size());

    constexpr std::array<TA2i, 4> Side = {{{0, -1}, {-1, 0}, {0, 1}, {1, 0}}};   // sides 0 .. 3
    for (int32_t Z = 0; Z < H; ++Z)
        for (int32_t X = 0; X < W; ++X) {
            const int32_t R = RoomOf(X, Z);
            if (R < 0) continue;
            // With a grid 6 wide, map cell (0, 0) is level cell 1 * 6 + 0 + 1 = 7.
            const int32_t Cell = (Z + Ring) * Ext[0] + X + Ring;
            uint32_t Word = CW_Present;
            for (int32_t E = 0; E < 4; ++E) {
                const int32_t NX = X + Side[size_t(E)][0], NZ = Z + Side[size_t(E)][1];
                const int32_t NR = RoomOf(NX, NZ);
                uint32_t Code = SC_Wall;
                if (NR == R) Code = SC_Open;
                else if (NR >= 0) {
                    // Each cell along a border between two rooms gets its own door, and the
                    // neighbour adds the way back when its turn comes. ConRoom and ConDoor grow
                    // together so that one index serves both; a null door counts as open.
                    Code = SC_Door;
                    TGridEnvRoom& Room = L->Manager.Room[size_t(R)];
                    Room.ConRoom.push_back({Cell, (NZ + Ring) * Ext[0] + NX + Ring});
                    Room.ConDoor.push_back(nullptr);
                }
                Word = WithSideCode(Word, E, Code);
            }
            L->Sector->WGrid[size_t(Cell)] = Word;
            L->Manager.RoomLoc[size_t(Cell)] = R + 1;
        }
    TSector* S = L->Sector.get();
    L->PathFinder.OnBuildPathGrid = [S](TPathFinder& PF) { TRoomPathGrid::BuildPathGrid(*S, PF); };
    BuildPaths(*L);
    return L;
}

std::unique_ptr<TAsciiLevel> TAsciiLevel::FromCells(std::span<const std::string_view> Rows) {
    const int32_t W = Width(Rows), H = int32_t(Rows.size());
    const int32_t C = PathCellsPerLevelCell;
    // The division rounds up: 45 path cells need 3 level cells, the ring makes 5 and Even makes 6.
    const TA2i Ext = {Even((W + C - 1) / C + 2 * Ring), Even((H + C - 1) / C + 2 * Ring)};
    auto L = NewLevel(Rows, Ext);
    L->Scale = {1, 1};
    for (int32_t Z = Ring; Z < Ext[1] - Ring; ++Z)
        for (int32_t X = Ring; X < Ext[0] - Ring; ++X) L->Sector->WGrid[size_t(Z * Ext[0] + X)] = CW_Present;
    TAsciiLevel* Self = L.get();
    // The hook keeps a raw pointer to the level, which stays good after the return because the
    // level lives on the heap and owns the path finder holding the hook.
    L->PathFinder.OnBuildPathGrid = [Self, W, H](TPathFinder& PF) {
        std::fill(PF.EnvBaseI.begin(), PF.EnvBaseI.end(), uint8_t(255));
        for (int32_t Z = 0; Z < H; ++Z)
            for (int32_t X = 0; X < W; ++X) {
                const TA2i G = Self->GridCell({X, Z});
                if (PF.InGrid(G)) PF.EnvBaseI[size_t(PF.Index(G))] = Self->At({X, Z}) == '#' ? 255 : 0;
            }
    };
    BuildPaths(*L);
    return L;
}

// Takes the map cell's first path cell, measures it from the grid's middle and adds half a map
// cell. In a room map 6 level cells wide (120 path cells), column 0 gives 20 - 60 + 10 = -30 path
// cells, or x = -900. GrdSz must be set, so this works only once the path finder has its sector.
TA3f TAsciiLevel::Point(const TA2i& M) const {
    const TA2i G = GridCell({M[0] * Scale[0], M[1] * Scale[1]});
    const TA2i Sz = PathFinder.GrdSz;
    return {(float(G[0] - Sz[0] / 2) + 0.5f * float(Scale[0])) * PathCellSize, 0,
            (float(G[1] - Sz[1] / 2) + 0.5f * float(Scale[1])) * PathCellSize};
}

// The inverse of Point. The last division floors instead of truncating, so a point one path cell
// left of a room map gives column -1 and not 0.
TA2i TAsciiLevel::MapCellOf(const TA2f& P) const {
    const TA2i Sz = PathFinder.GrdSz;
    const double GX = std::floor(P[0] / PathCellSize + Sz[0] / 2) - Origin[0];
    const double GZ = std::floor(P[1] / PathCellSize + Sz[1] / 2) - Origin[1];
    return {int32_t(std::floor(GX / Scale[0])), int32_t(std::floor(GZ / Scale[1]))};
}

TA2i TAsciiLevel::Find(char C) const {
    for (size_t Z = 0; Z < Rows.size(); ++Z) {
        const size_t X = Rows[Z].find(C);
        if (X != std::string::npos) return {int32_t(X), int32_t(Z)};
    }
    return {-1, -1};
}

char TAsciiLevel::At(const TA2i& M) const {
    if (M[1] < 0 || M[1] >= int32_t(Rows.size()) || M[0] < 0 || M[0] >= int32_t(Rows[size_t(M[1])].size())) return '#';
    return Rows[size_t(M[1])][size_t(M[0])];
}
