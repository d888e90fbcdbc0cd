// Grid levels: the level grid of a sector (one 32-bit word per 600-unit cell in the sector's
// WGrid), its rooms and their connections, and the path grid built from it. The level builder
// fills the words and the rooms; the renderer, the audio and the characters read them through the
// manager.
//
// Levels read from content files keep the codes of world/grid (LME_GridCells.h): FindRooms reads
// them so. The ASCII room levels and their path grid (TRoomPathGrid, until they are drawn with
// those codes too) use edge codes of their own: bit 0x80000 marks a room cell; four 4-bit edge
// codes (bits 0-3 the low-z edge, 4-7 low-x, 8-11 high-z, 12-15 high-x): 0 no wall, 1 and 2 a wall
// with an opening toward the low or the high end of the edge, 3 and 11 a wall with a centred
// opening, 7 a wall with a wide centred opening, any other code a closed wall.
//
// Ownership: the manager owns its rooms; rooms borrow their sectors, doors and characters.
// Threads: built on the main thread; read-only afterwards (the simulation thread reads rooms).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "characters/ai/QV_CharacterRooms.h"
#include "core/maths/LM_Vectors.h"
#include "scene/world/LM_Sectors.h"

class TPathFinder;

// -- Level-grid words -----------------------------------------------------------------------------
inline constexpr float LevelCellSize = 600.0f;
enum : uint32_t {
    WG_Room = 0x80000,                 // a room cell (bit 3 of the third byte: interior)
    WG_CornerMask = 0x77770000,        // the four corner flag groups
};
enum TGridEdge : int32_t { GE_LowZ = 0, GE_LowX = 1, GE_HighZ = 2, GE_HighX = 3 };
enum : uint32_t {
    EC_None = 0,
    EC_OpenLow = 1,                    // opening toward the low end of the edge
    EC_OpenHigh = 2,                   // ... toward the high end
    EC_OpenCentre = 3,
    EC_OpenWide = 7,
    EC_OpenCentre2 = 11,
    EC_Closed = 15,
};
inline uint32_t EdgeCode(uint32_t Word, TGridEdge E) { return (Word >> (4 * int32_t(E))) & 0xF; }
inline uint32_t WithEdgeCode(uint32_t Word, TGridEdge E, uint32_t Code) {
    const int32_t S = 4 * int32_t(E);
    return (Word & ~(0xFu << S)) | ((Code & 0xF) << S);
}

// The opening an edge code leaves in a 20-cell wall, in path cells from the edge's low end:
// [First, First + Width). Width 0 = closed; 20 = no wall.
struct TEdgeOpening { int32_t First = 0, Width = 0; };
TEdgeOpening EdgeOpening(uint32_t Code);

// One room: its connections (near and far cell index), their doors and the characters in it.
struct TGridEnvRoom {
    int32_t ConRooms() const { return int32_t(ConRoom.size()); }
    std::vector<TA2i> ConRoom;         // per connection: near cell, far cell
    std::vector<P3DNode> ConDoor;      // per connection: the door body, or null (borrowed)
    int32_t Visibility = 0;            // non-zero while the room is visible (RoomVisible, SetRoomVisible)
    TMotileDynamics* FirstChar = nullptr;   // head of the room's character list (borrowed)
    TSector* Sector = nullptr;         // the room's sector, null = the grid's own (borrowed)
    TA2x2i SExt{};                     // its cells' extent: (min col, min row), (max col, max row)
    uint32_t State = 0;                // bit 0: the room is shown
};

// ====================================================================================================
// TGridEnvManager: the rooms of one grid level
// ====================================================================================================
class TGridEnvManager : public TCharacterRooms {
public:
    // The rooms as the characters keep their lists in them (QV_CharacterRooms.h).
    int32_t Rooms() const override { return int32_t(Room.size()); }
    int32_t RoomOfCell(int32_t Cell) const override {
        return Cell >= 0 && size_t(Cell) < RoomLoc.size() ? RoomLoc[size_t(Cell)] : 0;
    }
    int32_t RoomConnections(int32_t R) const override { return R >= 0 && R < Rooms() ? Room[size_t(R)].ConRooms() : 0; }
    int32_t ConnectedRoom(int32_t R, int32_t Con) const override {
        if (Con < 0 || Con >= RoomConnections(R)) return -1;
        return RoomOfCell(Room[size_t(R)].ConRoom[size_t(Con)][1]) - 1;
    }
    // The main thread's view marks rooms visible while the simulation thread's characters read it.
    bool RoomVisible(int32_t R) const override {
        if (R < 0 || R >= Rooms()) return false;
        return std::atomic_ref<int32_t>(const_cast<int32_t&>(Room[size_t(R)].Visibility)).load(std::memory_order_relaxed) != 0;
    }
    void SetRoomVisible(int32_t R, bool Visible) {
        if (R >= 0 && R < Rooms()) std::atomic_ref<int32_t>(Room[size_t(R)].Visibility).store(Visible ? 1 : 0, std::memory_order_relaxed);
    }
    TMotileDynamics*& FirstChar(int32_t R) override { return Room[size_t(R)].FirstChar; }
    TA2i ConnectionCells(int32_t R, int32_t Con) const override {
        if (Con < 0 || Con >= RoomConnections(R)) return {-1, -1};
        return Room[size_t(R)].ConRoom[size_t(Con)];
    }
    // A connection's door: the door body on its node or on the node's first child (a door object's
    // root carries its leaf below it).
    bool ConnectionClosed(int32_t R, int32_t Con) const override;

    // -- Rooms of a level read from a content file (the level grid's codes: side code 7 a wall,
    // 11 a door, anything else open; bit 19 a present cell) --
    // Finds the rooms of Sector's grid: from the first present cell of the last row that has one,
    // the cells joined through open sides (only the side code of the cell being spread from
    // counts) are one room; a door leads to the next room. Cells no door reaches get no room. A
    // level without a present interior cell becomes one room over the whole grid, every cell
    // present and open, naming no tile set.
    void FindRooms();
    // The door node's cell and the neighbour its local z axis looks to (heading 0: the row
    // before; a quarter turn toward +x: the column before; a half turn: the row after; toward -x:
    // the column after) name a connection of the cell's room; the node (whose first child carries
    // the door body) becomes that connection's door, and the far room's connection back's. A node
    // without children, or a cell in no room, or no such connection registers nothing.
    void AddDoor(T3DNode& Door);
    // Both points in one room, or the first's room has a door connection to the second's cell
    // whose door is missing or not shut. False for a point outside the grid or in no room.
    bool PointAccessible(const TA3f& A, const TA3f& B) const;
    // Both in one room; or, through a connection between their cells whose door is missing or not
    // closed, the other point lies within 200 units (across the floor) of the spot a quarter cell
    // short of the far cell's centre, seen from the door. Either way round.
    bool PointVisible(const TA3f& A, const TA3f& B) const;
    // A sector per room (for game scenes, which draw room by room through door-shaped portals):
    // its box over the room's cells from the floor to 280 high, the grid's extent, this manager,
    // PointVisible as its line of sight; a portal into each neighbouring room through each door
    // connection, as wide and high as the door's variant opens it (narrow: 164 x 245, wide:
    // 230 x 290), its plane facing out of the room. Each room's Sector is set; the scene adopts
    // the sectors (TScene::AddSector).
    std::vector<std::unique_ptr<TSector>> CreateRoomSectors();

    // 1 when the cell's room is shown (State bit 0), else 0 (also for a cell in no room).
    int32_t CellVisible(int32_t Cell) const;
    int32_t RoomAtPos(const TA3f& P) const { return RoomAtPos2(P[0], P[2]); }

    // World (x, z) centre of a cell: ((i mod w) - w/2 + 0.5) x 600, ((i div w) - h/2 + 0.5) x 600.
    TA2f IdxToPos2(int32_t Cell) const;
    int32_t RoomAtPos2(float X, float Z) const;    // the room index, -1 outside any room
    TSector* SectorAtNodePos(const T3DNode& Node) const override;
    int32_t CellAtPos2(float X, float Z) const;    // the cell index, -1 off the grid

    TSector* Sector = nullptr;         // the grid's own sector (borrowed)
    std::vector<TGridEnvRoom> Room;
    std::vector<int32_t> RoomLoc;      // per cell: room number + 1, 0 = no room
};

// ====================================================================================================
// TRoomPathGrid: the path grid of a level drawn by rooms (the ASCII levels)
// ====================================================================================================
class TRoomPathGrid {
public:
    // Writes the raw path grid (0 free, 255 not) of the sector's level grid into the path finder's
    // EnvBaseI: room cells are free inside; their edges carry a one-cell wall with the code's
    // opening; cells that are no room are solid.
    static void BuildPathGrid(const TSector& Sector, TPathFinder& PF);
};
