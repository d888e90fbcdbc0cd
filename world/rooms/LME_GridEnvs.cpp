// Grid levels: cell and room look-ups and the path grid of a level grid.
#include "world/rooms/LME_GridEnvs.h"

#include <algorithm>
#include <cmath>

#include "characters/ai/QV_Pathfinding.h"
#include "world/grid/LME_GridCells.h"
#include "physics/objects/LM_Dynamics_Game.h"

namespace {
// A door node's body: on the node, or on its first child (a door object's root carries its leaf).
const TRBDDoor* DoorBody(const T3DNode* N) {
    // A null result, for a missing node or one without a door body, is read by the callers as an
    // open way.
    if (!N) return nullptr;
    auto* D = dynamic_cast<const TRBDDoor*>(N->PhysObj.get());
    if (!D && !N->ChildList().empty()) D = dynamic_cast<const TRBDDoor*>(N->ChildList()[0]->PhysObj.get());
    return D;
}
constexpr int32_t Cells = PathCellsPerLevelCell;    // path cells along one level-cell edge
constexpr int32_t DoorCells = 8;                    // a door: 240 units
}  // namespace

// The result is in path cells from the side's left end. A half-left wall leaves {10, 10}, the
// right half; a door leaves {6, 8}, cells 6 to 13. Only the low four bits of the code count.
TEdgeOpening SideOpening(uint32_t Code) {
    switch (Code & 0xF) {
    case SC_HalfLeft: return {Cells / 2, Cells / 2};
    case SC_HalfRight: return {0, Cells / 2};
    case SC_HalfBoth:
    case SC_Door: return {(Cells - DoorCells) / 2, DoorCells};
    case SC_Wall: return {0, 0};
    default: return {0, Cells};       // open, or a code that places nothing
    }
}

// ====================================================================================================
// TGridEnvManager
// ====================================================================================================
TA2f TGridEnvManager::IdxToPos2(int32_t Cell) const {
    // Halves the extent in whole cells, as CellAtPos2 does, so that the two undo each other. In a
    // 6 x 6 grid, cell 7 is column 1, row 1 and its centre is (-900, -900). Without a sector or a
    // grid width the result is the world origin.
    const TA2i Ext = Sector ? Sector->GridExt : TA2i{0, 0};
    if (Ext[0] <= 0) return {0, 0};
    return {(float(Cell % Ext[0] - Ext[0] / 2) + 0.5f) * LevelCellSize,
            (float(Cell / Ext[0] - Ext[1] / 2) + 0.5f) * LevelCellSize};
}

// An unknown connection or one without a door body counts as not closed. This reads the door's
// Closed, as PointVisible does, while PointAccessible reads Shut.
bool TGridEnvManager::ConnectionClosed(int32_t R, int32_t Con) const {
    if (Con < 0 || Con >= RoomConnections(R)) return false;
    const TGridEnvRoom& Rm = Room[size_t(R)];
    const TRBDDoor* D = DoorBody(size_t(Con) < Rm.ConDoor.size() ? Rm.ConDoor[size_t(Con)] : nullptr);
    return D && D->Closed;
}

// Two stacks drive the search: Fill spreads through the current room, and Seeds holds cells behind
// doors from which later rooms start. RoomLoc doubles as the visited mark. Clearing Room drops the
// registered doors and room sector pointers, so AddDoor and CreateRoomSectors have to come after
// this.
void TGridEnvManager::FindRooms() {
    Room.clear();
    VisRoom.clear();
    RoofGeo.clear();
    BackGeo.clear();
    if (!Sector) return;
    const int32_t W = Sector->GridExt[0], H = Sector->GridExt[1];
    const size_t Count = size_t(std::max(W, 0)) * size_t(std::max(H, 0));
    RoomLoc.assign(Count, 0);
    if (Count == 0 || Sector->WGrid.size() < Count) return;
    const std::vector<uint32_t>& G = Sector->WGrid;
    auto Present = [&](int32_t C) { return C >= 0 && size_t(C) < Count && (G[size_t(C)] & CW_Present); };
    // The seed: the first present cell of the last row that has one.
    std::vector<int32_t> Seeds;
    // The break leaves only the column loop, so each later row with a present cell replaces the
    // seed and the last such row wins. The outermost rows and columns are not searched.
    for (int32_t Row = 1; Row <= H - 2; ++Row)
        for (int32_t Col = 1; Col <= W - 2; ++Col)
            if (Present(Row * W + Col)) {
                Seeds.assign(1, Row * W + Col);
                break;
            }
    std::vector<int32_t> Fill;
    while (!Seeds.empty()) {
        const int32_t Seed = Seeds.back();
        Seeds.pop_back();
        // A cell can be pushed by several doors, or be reached by an open side after it was
        // pushed, so it may already have a room.
        if (RoomLoc[size_t(Seed)] != 0) continue;
        Room.emplace_back();
        const int32_t Number = int32_t(Room.size());
        // This reference holds while the room is filled because Room grows only at the start of
        // the next seed.
        TGridEnvRoom& R = Room.back();
        // Cells are marked when pushed, not when popped, so that each enters Fill only once.
        RoomLoc[size_t(Seed)] = Number;
        R.SExt = {TA2i{Seed % W, Seed / W}, TA2i{Seed % W, Seed / W}};
        Fill.assign(1, Seed);
        while (!Fill.empty()) {
            const int32_t C = Fill.back();
            Fill.pop_back();
            R.SExt[0] = {std::min(R.SExt[0][0], C % W), std::min(R.SExt[0][1], C / W)};
            R.SExt[1] = {std::max(R.SExt[1][0], C % W), std::max(R.SExt[1][1], C / W)};
            for (int32_t K = 0; K < 4; ++K) {
                const int32_t N = C + SideStep(K, W);
                if (!Present(N)) continue;
                switch (SideCode(G[size_t(C)], K)) {
                case SC_Wall: break;
                case SC_Door:
                    // The far cell may have no room yet, or may still join this one by another
                    // way; the clean-up after the fill removes such connections. The way back is
                    // recorded when the far room is filled, provided that side carries a door code
                    // too.
                    if (RoomLoc[size_t(N)] != Number) R.ConRoom.push_back({C, N});
                    if (RoomLoc[size_t(N)] == 0) Seeds.push_back(N);
                    break;
                default:
                    // A cell that already belongs to another room stays there, even if this side
                    // is open toward it.
                    if (RoomLoc[size_t(N)] == 0) {
                        RoomLoc[size_t(N)] = Number;
                        Fill.push_back(N);
                    }
                    break;
                }
            }
        }
        // A door inside the room (its far cell joined the room another way) connects nothing.
        for (size_t I = 0; I < R.ConRoom.size();)
            if (RoomLoc[size_t(R.ConRoom[I][1])] == Number) {
                // The last connection moves into the gap, so the index stays where it is for that
                // one to be tested as well. The order of connections is not kept.
                R.ConRoom[I] = R.ConRoom.back();
                R.ConRoom.pop_back();
            } else {
                ++I;
            }
    }
    for (TGridEnvRoom& R : Room) R.ConDoor.assign(R.ConRoom.size(), nullptr);
    // With no present interior cell there was no seed. RoomLoc holds room numbers from 1, so
    // filling it with 1 puts each cell in Room[0].
    if (Room.empty()) {
        Room.emplace_back();
        Room[0].SExt = {TA2i{0, 0}, TA2i{W - 1, H - 1}};
        RoomLoc.assign(Count, 1);
        Sector->WGrid.assign(Count, CW_Present);
        Sector->WGridT.assign(Count, 0xFF);
    }
    RoofGeo.assign(Room.size(), TRoofGeo{});
    BackGeo.assign(Room.size(), TRoofGeo{});
}

// Uses the node's local position for the cell and its local z axis for the neighbour, then looks
// the pair up among the connections, so the rooms must have been found first. The door pointer is
// borrowed and has to stay valid while the rooms use it.
void TGridEnvManager::AddDoor(T3DNode& Door) {
    if (!Sector || Door.ChildList().empty()) return;
    const int32_t W = Sector->GridExt[0];
    const int32_t Cell = CellAtPos2(Door.LclMat[3][0], Door.LclMat[3][2]);
    const int32_t R = Cell >= 0 && size_t(Cell) < RoomLoc.size() ? RoomLoc[size_t(Cell)] - 1 : -1;
    if (R < 0) return;
    constexpr float Quarter = 0.78539816f, ThreeQuarters = 2.3561945f;
    const float H = HeadingOfVec3(Door.LclMat[2]);
    // Starts on the door's own cell, which pairs with no connection, so a heading that matches no
    // branch registers nothing. In a grid 10 wide, a door in cell 34 with heading 0 looks to cell
    // 24.
    int32_t Beyond = Cell;
    if (std::fabs(H) < Quarter) Beyond = Cell - W;
    else if (H > Quarter && H < ThreeQuarters) Beyond = Cell - 1;
    else if (std::fabs(H) > ThreeQuarters) Beyond = Cell + W;
    else if (H < -Quarter && H > -ThreeQuarters) Beyond = Cell + 1;
    auto Register = [&](int32_t In, int32_t Near, int32_t Far) {
        if (In < 0 || size_t(In) >= Room.size()) return false;
        TGridEnvRoom& Rm = Room[size_t(In)];
        for (size_t I = 0; I < Rm.ConRoom.size(); ++I)
            if (Rm.ConRoom[I] == TA2i{Near, Far}) {
                Rm.ConDoor.resize(Rm.ConRoom.size(), nullptr);
                Rm.ConDoor[I] = &Door;
                return true;
            }
        return false;
    };
    // The far room is tried only once the near side is known. Its result is ignored, since a door
    // code on one side alone gives no connection back.
    if (!Register(R, Cell, Beyond)) return;
    if (Beyond >= 0 && size_t(Beyond) < RoomLoc.size()) Register(RoomLoc[size_t(Beyond)] - 1, Beyond, Cell);
}

bool TGridEnvManager::PointAccessible(const TA3f& A, const TA3f& B) const {
    const int32_t CA = CellAtPos2(A[0], A[2]), CB = CellAtPos2(B[0], B[2]);
    const int32_t RA = RoomOfCell(CA), RB = RoomOfCell(CB);
    // RoomOfCell gives 0 for a cell of -1, so the first test also covers a point A off the grid.
    if (RA == 0 || CB < 0) return false;
    if (RA == RB) return true;
    const TGridEnvRoom& R = Room[size_t(RA - 1)];
    // Point A may be anywhere in its room, but B must be in the very cell behind the door. The
    // first connection to that cell decides.
    for (size_t I = 0; I < R.ConRoom.size(); ++I)
        if (R.ConRoom[I][1] == CB) {
            const TRBDDoor* D = DoorBody(I < R.ConDoor.size() ? R.ConDoor[I] : nullptr);
            return !D || !D->Shut;
        }
    return false;
}

bool TGridEnvManager::PointVisible(const TA3f& A, const TA3f& B) const {
    const int32_t CA = CellAtPos2(A[0], A[2]), CB = CellAtPos2(B[0], B[2]);
    const int32_t RA = RoomOfCell(CA), RB = RoomOfCell(CB);
    if (RA == 0 || RB == 0) return false;
    if (RA == RB) return true;
    // Through a door from From's room into To's cell: To near the spot a quarter cell short of
    // the far cell's centre.
    auto Through = [&](int32_t From, int32_t ToCell, const TA3f& To) {
        const TGridEnvRoom& R = Room[size_t(From - 1)];
        for (size_t I = 0; I < R.ConRoom.size(); ++I) {
            if (R.ConRoom[I][1] != ToCell) continue;
            const TRBDDoor* D = DoorBody(I < R.ConDoor.size() ? R.ConDoor[I] : nullptr);
            // Goes on instead of giving up, because another door of the room may lead to the same
            // cell from a different side.
            if (D && D->Closed) continue;
            const TA2f Near = IdxToPos2(R.ConRoom[I][0]), Far = IdxToPos2(R.ConRoom[I][1]);
            // With cell centres at 0 and 600 the spot is at 450, which is 150 beyond the shared
            // edge at 300.
            const float PX = Near[0] + 0.75f * (Far[0] - Near[0]), PZ = Near[1] + 0.75f * (Far[1] - Near[1]);
            const float DX = To[0] - PX, DZ = To[2] - PZ;
            if (DX * DX + DZ * DZ < 200.0f * 200.0f) return true;
        }
        return false;
    };
    // The spot lies beyond the door as seen from the first room, so the test is repeated from the
    // other room with its own connections.
    return Through(RA, CB, B) || Through(RB, CA, A);
}

// Works in two passes: each room gets its sector first, so that the portals made in the second can
// point to any neighbour. The caller owns the sectors while the rooms keep plain pointers to them,
// and the sectors' hooks hold this manager, which must still exist when they are called.
std::vector<std::unique_ptr<TSector>> TGridEnvManager::CreateRoomSectors() {
    std::vector<std::unique_ptr<TSector>> Made;
    if (!Sector) return Made;
    const TA2i Ext = Sector->GridExt;
    for (TGridEnvRoom& R : Room) {
        auto S = std::make_unique<TSector>();
        // The grid's own sector may itself be the scene, in which case its Scene can be null and
        // the cast finds it.
        S->Scene = Sector->Scene ? Sector->Scene : dynamic_cast<TScene*>(Sector);
        S->GridManager = static_cast<TCharacterRooms*>(this);
        S->GridExt = Ext;
        S->ObjFlag |= OF_LightGrid;   // the flag of grid-level sectors
        S->LineOfSight = [this](const TA3f& A, const TA3f& B) { return PointVisible(A, B); };
        S->OnNodeGridPosChanged = [this](T3DNode& N) { NodeGridPosChanged(N); };
        S->OnLightInGridCell = [this](TLightSource& L, int32_t Cell) { LightInGridCell(L, Cell); };
        S->ValidateID = 1;
        // SExt includes its last cell, hence the + 1 in Hi. In a grid 6 wide, columns 2 to 3 reach
        // from -1 to +1 cell around the middle.
        const TA3f Lo{float(R.SExt[0][0] - Ext[0] / 2) * GridCellUnits, 0, float(R.SExt[0][1] - Ext[1] / 2) * GridCellUnits};
        const TA3f Hi{float(R.SExt[1][0] - Ext[0] / 2 + 1) * GridCellUnits, 280, float(R.SExt[1][1] - Ext[1] / 2 + 1) * GridCellUnits};
        for (size_t K = 0; K < 3; ++K) {
            S->LCnt[K] = (Lo[K] + Hi[K]) / 2;
            S->CBExt[K] = Hi[K] - S->LCnt[K];
        }
        S->WCnt = S->LCnt;
        // Half the box's diagonal, the radius of a sphere around the whole room.
        S->RExt = std::sqrt(S->CBExt[0] * S->CBExt[0] + S->CBExt[1] * S->CBExt[1] + S->CBExt[2] * S->CBExt[2]);
        R.Sector = S.get();
        Made.push_back(std::move(S));
    }
    for (TGridEnvRoom& R : Room)
        for (const TA2i& Con : R.ConRoom) {
            const int32_t Far = RoomOfCell(Con[1]);
            // Connections to a cell in no room or back into the same sector get no portal.
            if (Far == 0 || Room[size_t(Far - 1)].Sector == R.Sector) continue;
            const int32_t Step = Con[1] - Con[0];
            // The index step tells the side: in a grid 6 wide, from cell 14 to cell 8 is -6, the
            // row before, side 0. This needs a grid more than one column wide, or a row step would
            // look like a column step.
            const int32_t Side = Step == 1 ? 3 : Step == -1 ? 1 : Step < -1 ? 0 : 2;
            const TDoorOpening O = DoorOpening(SideVariant(Con[0] < int32_t(Sector->WGridV.size()) ? Sector->WGridV[size_t(Con[0])] : 0, Side));
            const TA2f C = IdxToPos2(Con[0]);
            const float X = C[0], Z = C[1], A = O.HalfWidth, H = O.Height;
            TA3f P0{}, P1{};
            // The edge lies 300, half a cell, from the centre. P0 and P1 swap ends from side to
            // side so that the normal computed below points outward: on side 3, P0 - P1 is (0, 0,
            // -2A), and its cross product with (0, H, 0) is (2AH, 0, 0), toward +x.
            switch (Side) {
            case 3: P0 = {X + 300, 0, Z - A}; P1 = {X + 300, 0, Z + A}; break;
            case 1: P0 = {X - 300, 0, Z + A}; P1 = {X - 300, 0, Z - A}; break;
            case 0: P0 = {X - A, 0, Z - 300}; P1 = {X + A, 0, Z - 300}; break;
            default: P0 = {X + A, 0, Z + 300}; P1 = {X - A, 0, Z + 300}; break;
            }
            TPortalCon P;
            P.PortalPts = {P0, P1, TA3f{P1[0], H, P1[2]}, TA3f{P0[0], H, P0[2]}};
            // Normal: (P0 - P1) x (P2 - P1), out of this room into the other.
            const TA3f U{P0[0] - P1[0], P0[1] - P1[1], P0[2] - P1[2]}, V{0, H, 0};
            TA3f N{U[1] * V[2] - U[2] * V[1], U[2] * V[0] - U[0] * V[2], U[0] * V[1] - U[1] * V[0]};
            const float L = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
            // An opening without width or height has a zero normal, which is left as it is to
            // avoid dividing by zero.
            if (L > 0)
                for (float& F : N) F /= L;
            // The fourth value is the normal's dot product with P0, so a point Q on the plane
            // satisfies N . Q = that value.
            P.PortalPln = {N[0], N[1], N[2], N[0] * P0[0] + N[1] * P0[1] + N[2] * P0[2]};
            P.ConSect = Room[size_t(Far - 1)].Sector;
            P.GridPos = Con;
            R.Sector->Portal.push_back(P);
        }
    return Made;
}

int32_t TGridEnvManager::CellVisible(int32_t Cell) const {
    const int32_t R = RoomOfCell(Cell);
    return R > 0 && size_t(R) <= Room.size() ? int32_t(Room[size_t(R - 1)].State & 1) : 0;
}

// The bounds are tested on the floored doubles before the conversion, as converting a huge or
// non-finite value to int32_t is undefined. Flooring also keeps points just left of the grid at -1
// instead of column 0. For a width of 6, x = -900 gives -1.5 + 3 = 1.5, column 1.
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

// Falls back to the grid's own sector when the node's centre is in no room or the room has no
// sector yet.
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
    // The path grid must already be sized for this level grid; on a mismatch EnvBaseI is left
    // untouched.
    if (PF.GrdSz[0] != Ext[0] * Cells || PF.GrdSz[1] != Ext[1] * Cells) return;
    if (PF.EnvBaseI.size() != size_t(PF.GrdSz[0]) * size_t(PF.GrdSz[1])) return;
    std::fill(PF.EnvBaseI.begin(), PF.EnvBaseI.end(), uint8_t(255));
    const int32_t W = PF.GrdSz[0];
    for (int32_t LZ = 0; LZ < Ext[1]; ++LZ)
        for (int32_t LX = 0; LX < Ext[0]; ++LX) {
            const size_t L = size_t(LZ * Ext[0] + LX);
            const uint32_t Word = L < Sector.WGrid.size() ? Sector.WGrid[L] : 0;
            if ((Word & CW_Present) == 0) continue;
            const int32_t X0 = LX * Cells, Z0 = LZ * Cells;
            // The whole cell is freed first and its walls are closed afterwards; the other order
            // would erase them. Each cell draws only its own sides, so a border walled from both
            // sides is two path cells thick.
            for (int32_t Z = 0; Z < Cells; ++Z)
                for (int32_t X = 0; X < Cells; ++X) PF.EnvBaseI[size_t((Z0 + Z) * W + X0 + X)] = 0;
            // Each side's wall is the row of path cells along it, less its opening, laid out for
            // side 0 (from its left end at -x) and turned onto side k as the pieces are.
            for (int32_t K = 0; K < 4; ++K) {
                const TEdgeOpening O = SideOpening(SideCode(Word, K));
                if (O.Width >= Cells) continue;
                for (int32_t I = 0; I < Cells; ++I) {
                    if (I >= O.First && I < O.First + O.Width) continue;
                    constexpr int32_t Last = Cells - 1;
                    int32_t X = I, Z = 0;
                    switch (K) {
                    case 1: X = 0; Z = Last - I; break;
                    case 2: X = Last - I; Z = Last; break;
                    case 3: X = Last; Z = I; break;
                    default: break;
                    }
                    PF.EnvBaseI[size_t((Z0 + Z) * W + X0 + X)] = 255;
                }
            }
        }
}
