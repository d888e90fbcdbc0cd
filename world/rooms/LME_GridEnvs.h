// Grid levels: the level grid of a sector (one 32-bit word per 600-unit cell in the sector's
// WGrid, in the codes of world/grid, LME_GridCells.h), its rooms and their connections, and the
// path grid of levels drawn by rooms. The level builder fills the words and the rooms; the
// renderer, the audio and the characters read them through the manager.
//
// Ownership: the manager owns its rooms; rooms borrow their sectors, doors and characters.
// Threads: built on the main thread; read-only afterwards (the simulation thread reads rooms).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "characters/ai/QV_CharacterRooms.h"
#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Sectors.h"

class TPathFinder;
class TScene;
class TLightSource;
struct TMaterial;

// A tile-set piece to merge and its placement: in its cell (the cell builder's floor and ceiling
// parts), or in the world (a cell's roof and back parts, handed to the rooms).
struct TFloorPart {
    TMesh* FMesh = nullptr;            // the tile-set piece (borrowed); null parts are skipped
    TA4x3f Trn = IdentityMat4x3;
};

// A room's roof or back geometry while a level is built: positions relative to Pos (the place of
// the first part collected), and faces as position index triples.
struct TRoofGeo {
    std::vector<TA3f> Vrt;
    std::vector<TA3i> Face;
    TA3f Pos{};
};

// -- The path grid of a side ------------------------------------------------------------------
inline constexpr float LevelCellSize = 600.0f;
// The opening a side code leaves in the 20 path cells along its side, counted from the side's
// left end (corner k, seen from inside the cell): [First, First + Width). Width 0 = closed (a
// wall, a walled half pair's ends); 20 = no wall. A door leaves a centred 240 units.
struct TEdgeOpening { int32_t First = 0, Width = 0; };
TEdgeOpening SideOpening(uint32_t SideCode);

// One room: its connections (near and far cell index), their doors and the characters in it, its
// sector, and the black roof and back meshes that hide it from above while it is out of view.
struct TGridEnvRoom {
    int32_t ConRooms() const { return int32_t(ConRoom.size()); }
    std::vector<TA2i> ConRoom;         // per connection: near cell, far cell
    std::vector<P3DNode> ConDoor;      // per connection: the door body, or null (borrowed)
    int32_t Visibility = 0;            // 0 hidden, 1 seen through portals, 2 directly (RoomVisible: not 0)
    TMotileDynamics* FirstChar = nullptr;   // head of the room's character list (borrowed)
    TSector* Sector = nullptr;         // the room's sector, null = the grid's own (borrowed)
    TA2x2i SExt{};                     // its cells' extent: (min col, min row), (max col, max row)
    uint32_t State = 0;                // roof fade state; bit 0: the room is shown
    uint32_t FadeTime = 0;             // start of the current roof fade, ms
    uint32_t NewVis = 0;               // sector visibility asked for: 0 hidden, 1 through portals, 2 directly
    std::unique_ptr<TMesh> CeilGeom;   // the room's merged roof, game mode only
    std::unique_ptr<TMesh> BackGeom;   // the room's merged black wall backs, game mode only
};

// Room roof states (TGridEnvRoom::State).
enum : uint32_t {
    RS_Hidden = 0,                     // roof on
    RS_Shown = 1,                      // roof off
    RS_FadingOut = 2,                  // becoming visible: the roof fades out
    RS_FadingIn = 4,                   // no longer visible: the roof fades back in
    RS_SeenAgain = 5,                  // inside one update: a room fading in is wanted again
};
inline constexpr uint32_t RoofFadeMs = 1000;
inline constexpr float NearRoomReach = 200;   // how near the spot behind a door the target must be
inline constexpr size_t MaxWantedRooms = 5;    // the target's room and the rooms behind its doors

// The navigation mode in which the camera follows the player (the player controls register it);
// the rooms hide what the player cannot see only in that mode. 0: no such mode.
extern uint32_t PlayerNavMode;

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

    // -- The scene (LME_GridEnvs_Scene.cpp) --
    // Joins the manager to Scene (the grid's own sector): its line of sight; in a game scene
    // (SceneMode 1) the node and light hooks that move nodes and lights into the room sectors and
    // NavModeChanged on the scene's navigation changes, else the editor's light hook; always
    // SceneCleared on the scene's clearing. Detach undoes it (the manager goes before the scene).
    void Attach(TScene& Scene);
    void Detach();
    // Every room back in the grid's own sector, no room shown, no fixed room.
    void SceneCleared();
    // A node that entered another cell joins the sector of that cell's room (unless it keeps its
    // sector, NodeFlag $20000000).
    void NodeGridPosChanged(T3DNode& Node);
    // A light reaching a cell: its alias in the cell room's sector (made when missing), stamped
    // with this propagation. The editor's form uses the grid's own sector.
    void LightInGridCell(TLightSource& Light, int32_t Cell);
    void DevLightInGridCell(TLightSource& Light, int32_t Cell);
    // Each node becomes a child of the room sector under its centre (the grid's own sector off
    // every room), its subtree in that sector. The nodes' previous owners must have let go of them.
    void AssignSectors(std::vector<std::unique_ptr<T3DNode>>& Nodes);
    // The room sectors, in room order (null for a room without one).
    std::vector<TSector*> RoomSectorList() const;

    // -- Roofs (LME_GridEnvs_Roofs.cpp) --
    // A built cell's roof or back parts (placed in the world) join its room's geometry.
    void AddCellRoof(std::span<const TFloorPart> Parts, int32_t Cell);
    void AddCellBack(std::span<const TFloorPart> Parts, int32_t Cell);
    // Each room's collected geometry becomes its roof and back mesh, black, placed at the
    // geometry's first part; the collected geometry goes.
    void FinaliseRoofs();
    // In the player's navigation mode every room is hidden until the roofs reveal it; in any other
    // mode every room is directly visible.
    void NavModeChanged();
    // The frame's room visibility (the scene's validation, and the game after moving the player or
    // changing FixedRoom): the room under the camera target in the player's navigation mode (with
    // the rooms behind open doors the target stands near, when ShowNearRooms), else FixedRoom,
    // fades its roof out over RoofFadeMs while rooms no longer wanted fade theirs back in; a fade
    // turned half way runs back from where it is. Rooms bordering a shown room are drawn through
    // their portals. Done is cleared while a fade runs. A target off the grid or in no room
    // changes nothing. VisRoom holds every room shown or fading, however many.
    void ProcessRoofVis(bool& Done);
    // The roofs' two renderer hooks: before the scene's geometry the depth of the roofs of shown
    // rooms not fading and of their backs (colour writes off), so nothing under a roof or behind
    // a back shows through; after the scene, the fading roofs blended black over the picture.
    void RenderRoofs1();
    void RenderRoofs2();
    // The black a room's roof is drawn with now: 1 - t fading out (state 2), t fading in (state
    // 4), t = (Now - FadeTime) / RoofFadeMs; a fade out below 0.01 ends (state 1). -1: not drawn.
    float RoofAlpha(TGridEnvRoom& Rm, uint32_t Now) const;
    // Where the player's camera looks, for ProcessRoofVis: the current view's camera target unless
    // set (tests); false when there is none.
    std::function<bool(TA3f& Target)> ViewTarget;
    // A ray (origin, direction, length shortened on a hit) against the backs of the shown rooms:
    // true on a hit; false at once when a shown room has no back mesh.
    bool CheckWallBackSelection(const TA3f& Org, const TA3f& Dir, float& Length) const;

    TSector* Sector = nullptr;         // the grid's own sector (borrowed)
    std::vector<TGridEnvRoom> Room;
    std::vector<int32_t> RoomLoc;      // per cell: room number + 1, 0 = no room
    std::vector<TRoofGeo> RoofGeo, BackGeo;   // per room, during a game-mode build
    std::vector<int32_t> VisRoom;      // rooms (0-based) shown or fading
    int32_t FixedRoom = 0;             // room (1-based) shown while the camera leaves the player; 0 none
    TMaterial* CeilingMat = nullptr;   // "black", for the roofs and backs (borrowed)
    bool ShowNearRooms = true;

private:
    void SetVisibility(uint32_t Vis);
    bool InPlayerMode() const;
    void ApplyNewVisibility();
    TScene* Attached = nullptr;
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
