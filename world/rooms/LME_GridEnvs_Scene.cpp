// Grid levels: the rooms' part in their scene - hooks, room sectors' content, lights in cells.
#include <algorithm>

#include "core/maths/LM_Matrices.h"
#include "core/program/LM_Main.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "world/rooms/LME_GridEnvs.h"

namespace {
constexpr int32_t RoomHookPriority = 10;
constexpr uint32_t NF_KeepsSector = 0x20000000;   // a node that stays in its sector whatever cell it is in

TGridEnvManager& ManagerOf(void* Obj) { return *static_cast<TGridEnvManager*>(Obj); }
void RoomsSceneCleared(void* Obj, void*) { ManagerOf(Obj).SceneCleared(); }
void RoomsNavModeChanged(void* Obj, void*) { ManagerOf(Obj).NavModeChanged(); }
void RoomsValidate(void* Obj, void* Done) { ManagerOf(Obj).ProcessRoofVis(*static_cast<bool*>(Done)); }

TRenderer* RoomsSceneRenderer(TScene& Scene) {
    return Scene.Renderer.empty() ? nullptr : dynamic_cast<TRenderer*>(Scene.Renderer[0].get());
}
}  // namespace

// Detach runs first, so attaching again leaves no second set of hooks. The callbacks hold a plain
// pointer to the manager, so it must be detached before it goes if the scene lives on.
void TGridEnvManager::Attach(TScene& Scene) {
    Detach();
    Attached = &Scene;
    Sector = &Scene;
    Scene.LineOfSight = [this](const TA3f& A, const TA3f& B) { return PointVisible(A, B); };
    if (Scene.SceneMode == 1) {
        Scene.OnNodeGridPosChanged = [this](T3DNode& N) { NodeGridPosChanged(N); };
        Scene.OnLightInGridCell = [this](TLightSource& L, int32_t Cell) { LightInGridCell(L, Cell); };
        Scene.OnSetNavMode.Add({RoomsNavModeChanged, this}, RoomHookPriority);
        Scene.OnValidate.Add({RoomsValidate, this}, RoomHookPriority);
        if (TRenderer* R = RoomsSceneRenderer(Scene)) {
            R->PrepareEnv = [this](TRenderer&) { RenderRoofs1(); };
            R->OnSceneRendered = [this](TRenderer&) { RenderRoofs2(); };
        }
    } else {
        Scene.OnNodeGridPosChanged = nullptr;   // the editor keeps every node where it is
        Scene.OnLightInGridCell = [this](TLightSource& L, int32_t Cell) { DevLightInGridCell(L, Cell); };
    }
    Scene.OnClearScene.Add({RoomsSceneCleared, this}, RoomHookPriority);
    ShowNearRooms = true;
}

void TGridEnvManager::Detach() {
    if (!Attached) return;
    TScene& S = *Attached;
    S.OnSetNavMode.Remove({RoomsNavModeChanged, this});
    S.OnValidate.Remove({RoomsValidate, this});
    if (TRenderer* R = RoomsSceneRenderer(S); R && S.SceneMode == 1) {
        R->PrepareEnv = nullptr;
        R->OnSceneRendered = nullptr;
    }
    S.OnClearScene.Remove({RoomsSceneCleared, this});
    S.OnNodeGridPosChanged = nullptr;
    S.OnLightInGridCell = nullptr;
    S.LineOfSight = nullptr;
    // The room sectors are left alone: whoever took them from the build may have freed them
    // already, and the manager goes with its scene, whose sectors then go too.
    Attached = nullptr;
}

// The rooms stay but lose their sectors, which makes the node and light callbacks return early for
// them. FixedRoom counts from 1, so 0 means no room is fixed.
void TGridEnvManager::SceneCleared() {
    // The room sectors went with the scene's content.
    for (TGridEnvRoom& R : Room) {
        R.Sector = nullptr;
        R.State = 0;
    }
    FixedRoom = 0;
    VisRoom.clear();
}

void TGridEnvManager::NodeGridPosChanged(T3DNode& Node) {
    const TA2i Ext = Sector ? Sector->GridExt : TA2i{0, 0};
    const int32_t Col = Node.GridPos.gc[0], Row = Node.GridPos.gc[1];
    if (Col >= Ext[0] || Row >= Ext[1]) return;
    // Cells are numbered row by row: in a grid 20 wide, column 3 of row 2 is cell 43. Room numbers
    // start at 1, so a result of 0 becomes -1 and the node stays put.
    const int32_t R = RoomOfCell(Row * Ext[0] + Col) - 1;
    if (R < 0 || size_t(R) >= Room.size()) return;
    TSector* To = Room[size_t(R)].Sector;
    if (!To || To == Node.Sector || (Node.NodeFlag & NF_KeepsSector)) return;
    // The old sector is kept aside and flagged before AddChild moves the node; AppendNode follows
    // only if the move succeeded.
    TSector* From = Node.Sector;
    Node.ValidateID = 1;
    if (From) From->ValidateFlag |= VF_ContentRemoved;
    if (To->AddChild(&Node)) To->AppendNode(&Node);
}

namespace {
// Each light gets one alias per sector, found again on later calls. Only a new alias is filled
// from its master here, but the frame stamp is renewed every time, so an alias no longer reached
// keeps an old stamp.
void StampAlias(TSector& S, TLightSource& Light) {
    TLightAlias* A = S.FindAlias(&Light);
    if (!A) {
        A = S.AddAlias(&Light);
        A->UpdateFromMaster();
    }
    A->PropagateID = uint32_t(MainState().FrameCount);
}
}  // namespace

void TGridEnvManager::LightInGridCell(TLightSource& Light, int32_t Cell) {
    const int32_t R = RoomOfCell(Cell) - 1;
    if (R < 0 || size_t(R) >= Room.size() || !Room[size_t(R)].Sector) return;
    StampAlias(*Room[size_t(R)].Sector, Light);
}

void TGridEnvManager::DevLightInGridCell(TLightSource& Light, int32_t) {
    if (Sector) StampAlias(*Sector, Light);
}

// Takes the placed nodes out of the list. A node goes by its world centre's x and z to the room's
// sector, or to the scene's own sector if that room has none; without either it stays in the list.
void TGridEnvManager::AssignSectors(std::vector<std::unique_ptr<T3DNode>>& Nodes) {
    for (std::unique_ptr<T3DNode>& N : Nodes) {
        if (!N) continue;
        if (N->InstanceOf) N->LCnt = N->InstanceOf->LCnt;
        // With OF_SectorSpace the local centre is already in sector coordinates, so the node's
        // matrix must not be applied.
        if (N->ObjFlag & OF_SectorSpace) N->WCnt = N->LCnt;
        else TransformVec3(N->WCnt, N->LCnt, N->LclMat);
        TSector* To = Sector;
        const int32_t R = RoomAtPos2(N->WCnt[0], N->WCnt[2]);
        if (R >= 0 && size_t(R) < Room.size() && Room[size_t(R)].Sector) To = Room[size_t(R)].Sector;
        if (!To) continue;
        T3DNode* Added = To->AddChild(std::move(N));
        if (Added) Added->SetSector(To);
    }
    std::erase(Nodes, nullptr);
}

// Entries follow the order of Room, with null for a room that has no sector.
std::vector<TSector*> TGridEnvManager::RoomSectorList() const {
    std::vector<TSector*> L;
    for (const TGridEnvRoom& R : Room) L.push_back(R.Sector);
    return L;
}
