// Grid levels: the level grid of a sector (one 32-bit word per 600-unit cell in the sector's
// WGrid), its rooms and their connections, and the path grid built from it. The level builder
// fills the words and the rooms; the renderer, the audio and the characters read them through the
// manager.
//
// A level-grid word: bit 0x80000 marks a room (interior) cell; four 4-bit edge codes (bits 0-3 the
// low-z edge, 4-7 low-x, 8-11 high-z, 12-15 high-x): 0 no wall, 1 and 2 a wall with an opening
// toward the low or the high end of the edge, 3 and 11 a wall with a centred opening, 7 a wall with
// a wide centred opening, any other code a closed wall; corner flags in bits 16-18, 20-22, 24-26
// and 28-30.
//
// Ownership: the manager owns its rooms; rooms borrow their sectors, doors and characters.
// Threads: built on the main thread; read-only afterwards (the simulation thread reads rooms).
#pragma once

#include <atomic>
#include <cstdint>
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
