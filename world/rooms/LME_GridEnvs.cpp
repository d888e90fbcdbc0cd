// Grid levels: cell and room look-ups and the path grid of a level grid.
#include "world/rooms/LME_GridEnvs.h"

#include <algorithm>
#include <cmath>

#include "characters/ai/QV_Pathfinding.h"
#include "physics/objects/LM_Dynamics_Game.h"

namespace {
constexpr int32_t Cells = PathCellsPerLevelCell;    // path cells along one level-cell edge
constexpr int32_t DoorCells = 8;                    // a door: 240 units
constexpr int32_t WideDoorCells = 12;               // a wide door: 360 units
}  // namespace

TEdgeOpening EdgeOpening(uint32_t Code) {
    switch (Code & 0xF) {
    case EC_None: return {0, Cells};
    case EC_OpenLow: return {2, DoorCells};
    case EC_OpenHigh: return {Cells - 2 - DoorCells, DoorCells};
    case EC_OpenCentre:
    case EC_OpenCentre2: return {(Cells - DoorCells) / 2, DoorCells};
    case EC_OpenWide: return {(Cells - WideDoorCells) / 2, WideDoorCells};
    default: return {0, 0};
    }
}

// ====================================================================================================
// TGridEnvManager
// ====================================================================================================
TA2f TGridEnvManager::IdxToPos2(int32_t Cell) const {
    const TA2i Ext = Sector ? Sector->GridExt : TA2i{0, 0};
    if (Ext[0] <= 0) return {0, 0};
    return {(float(Cell % Ext[0] - Ext[0] / 2) + 0.5f) * LevelCellSize,
            (float(Cell / Ext[0] - Ext[1] / 2) + 0.5f) * LevelCellSize};
}

bool TGridEnvManager::ConnectionClosed(int32_t R, int32_t Con) const {
    if (Con < 0 || Con >= RoomConnections(R)) return false;
    const TGridEnvRoom& Rm = Room[size_t(R)];
    const P3DNode N = size_t(Con) < Rm.ConDoor.size() ? Rm.ConDoor[size_t(Con)] : nullptr;
    if (!N) return false;
    auto* D = dynamic_cast<const TRBDDoor*>(N->PhysObj.get());
    if (!D && !N->ChildList().empty()) D = dynamic_cast<const TRBDDoor*>(N->ChildList()[0]->PhysObj.get());
    return D && D->Closed;
}

int32_t TGridEnvManager::CellAtPos2(float X, float Z) const {
    if (!Sector || !std::isfinite(X) || !std::isfinite(Z)) return -1;
    const TA2i Ext = Sector->GridExt;
    const double CX = std::floor(double(X) / LevelCellSize + Ext[0] / 2);
    const double CZ = std::floor(double(Z) / LevelCellSize + Ext[1] / 2);
    if (CX < 0 || CZ < 0 || CX >= Ext[0] || CZ >= Ext[1]) return -1;
    return int32_t(CZ) * Ext[0] + int32_t(CX);
}

int32_t TGridEnvManager::RoomAtPos2(float X, float Z) const {
    const int32_t C = CellAtPos2(X, Z);
    if (C < 0 || size_t(C) >= RoomLoc.size()) return -1;
    return RoomLoc[size_t(C)] - 1;
}

TSector* TGridEnvManager::SectorAtNodePos(const T3DNode& Node) const {
    const int32_t R = RoomAtPos2(Node.WCnt[0], Node.WCnt[2]);
    if (R >= 0 && size_t(R) < Room.size() && Room[size_t(R)].Sector) return Room[size_t(R)].Sector;
    return Sector;
}

// ====================================================================================================
// TRoomPathGrid
// ====================================================================================================
void TRoomPathGrid::BuildPathGrid(const TSector& Sector, TPathFinder& PF) {
    const TA2i Ext = Sector.GridExt;
    if (PF.GrdSz[0] != Ext[0] * Cells || PF.GrdSz[1] != Ext[1] * Cells) return;
    if (PF.EnvBaseI.size() != size_t(PF.GrdSz[0]) * size_t(PF.GrdSz[1])) return;
    std::fill(PF.EnvBaseI.begin(), PF.EnvBaseI.end(), uint8_t(255));
    const int32_t W = PF.GrdSz[0];
    for (int32_t LZ = 0; LZ < Ext[1]; ++LZ)
        for (int32_t LX = 0; LX < Ext[0]; ++LX) {
            const size_t L = size_t(LZ * Ext[0] + LX);
            const uint32_t Word = L < Sector.WGrid.size() ? Sector.WGrid[L] : 0;
            if ((Word & WG_Room) == 0) continue;
            const int32_t X0 = LX * Cells, Z0 = LZ * Cells;
            for (int32_t Z = 0; Z < Cells; ++Z)
                for (int32_t X = 0; X < Cells; ++X) PF.EnvBaseI[size_t((Z0 + Z) * W + X0 + X)] = 0;
            // Each edge's wall is the row or column of path cells along it, less its opening.
            for (int32_t E = 0; E < 4; ++E) {
                const TEdgeOpening O = EdgeOpening(EdgeCode(Word, TGridEdge(E)));
                if (O.Width >= Cells) continue;
                for (int32_t I = 0; I < Cells; ++I) {
                    if (I >= O.First && I < O.First + O.Width) continue;
                    int32_t X = 0, Z = 0;
                    switch (TGridEdge(E)) {
                    case GE_LowZ: X = I; Z = 0; break;
                    case GE_HighZ: X = I; Z = Cells - 1; break;
                    case GE_LowX: X = 0; Z = I; break;
                    case GE_HighX: X = Cells - 1; Z = I; break;
                    }
                    PF.EnvBaseI[size_t((Z0 + Z) * W + X0 + X)] = 255;
                }
            }
        }
}
