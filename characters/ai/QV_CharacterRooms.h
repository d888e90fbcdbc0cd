// The rooms of a grid level as the characters see them: which room each 600-unit level cell
// belongs to, how the rooms connect, and the head of each room's list of characters (the list runs
// through the bodies' RoomNxt and RoomPrv). The level's grid manager (world/) implements it; a
// sector of a grid level points its GridManager at that implementation, as this interface.
//
// Threads: the rooms are built on the main thread; the character lists are kept by the
// characters' behaviours on the simulation thread.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"
#include "scene/world/LM_Sectors.h"

class TMotileDynamics;

class TCharacterRooms {
public:
    virtual ~TCharacterRooms() = default;
    virtual int32_t Rooms() const = 0;
    // Room number + 1 of level cell Cell, 0 for a cell in no room (and for a cell off the grid).
    virtual int32_t RoomOfCell(int32_t Cell) const = 0;
    // The connections of room Room, in their order, and the room each leads to (-1 none).
    virtual int32_t RoomConnections(int32_t Room) const = 0;
    virtual int32_t ConnectedRoom(int32_t Room, int32_t Connection) const = 0;
    // Room Room is in view: its characters stay in the scene (the NPC AI parks those of rooms out
    // of view).
    virtual bool RoomVisible(int32_t Room) const = 0;
    // The sector of the room under Node (the level's own when the room has none); null off the grid.
    virtual TSector* SectorAtNodePos(const T3DNode& Node) const = 0;
    // The first character of room Room's list (null when empty).
    virtual TMotileDynamics*& FirstChar(int32_t Room) = 0;

    // -- The ways between rooms, as the NPCs choose them --
    // The level cells connection Connection of room Room joins: its near cell (in Room) and its far
    // cell (in the room it leads to); (-1, -1) for no such connection.
    virtual TA2i ConnectionCells(int32_t Room, int32_t Connection) const = 0;
    // The connection has a door and the door is closed.
    virtual bool ConnectionClosed(int32_t Room, int32_t Connection) const = 0;
};

// The rooms of Sector: its GridManager (null outside grid levels).
inline TCharacterRooms* SectorRooms(const TSector* Sector) {
    return Sector ? static_cast<TCharacterRooms*>(Sector->GridManager) : nullptr;
}
