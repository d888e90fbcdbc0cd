// The reach of the player's hands (see the header).
#include "game/ui/world/QV_InteractRange.h"

#include "characters/ai/QV_CharacterRooms.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "core/maths/LM_Matrices.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Picking.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "world/rooms/LME_GridEnvs.h"

// Height is judged at the point hit, distance only across the floor in x and z. CheckInteractRange
// fills the target through ReachTargetOf and may then clear Accessible before asking here.
bool InteractInReach(const TReachTarget& T, const TA3f& BodyPos, float Ground) {
    if (!T.Lock && !T.Accessible) return false;
    const float Reach = T.Lock ? LockReach : InteractReach;
    const float Height = T.Lock ? LockHeight : InteractHeight;
    // An upper limit only: a point below the ground passes at any depth. Locks and rotators also
    // use the hit point here, not their centre.
    if (T.Hit[1] - Ground > Height) return false;
    const TA3f& To = (T.Lock || T.Rotator) ? T.Centre : T.Hit;
    const float Dx = To[0] - BodyPos[0], Dz = To[2] - BodyPos[2];
    // Squared lengths save the root, and the limit itself counts as in reach: Dx 180 and Dz 240
    // give 90000, exactly 300 squared.
    return Dx * Dx + Dz * Dz <= Reach * Reach;
}

TReachTarget ReachTargetOf(T3DNode& Node, const TA3f& Hit) {
    TReachTarget T;
    T.Hit = Hit;
    const P3DNode Root = Node.GetRootNode();
    // Without a root or a FunctionID there is no record to look up, so the defaults stand:
    // ordinary limits, measured to the hit point.
    if (!Root || Root->FunctionID == 0) return T;
    TCDoorLock Lock{};
    TCOperative Op{};
    T.Lock = GetObjRecord(Root->FunctionID, PB_DoorLock, Lock);
    // A lock takes precedence, so both flags are never set together; OpKind is read only once the
    // record was found.
    T.Rotator = !T.Lock && GetObjRecord(Root->FunctionID, PB_OperativeRec, Op) && Op.OpKind == OpKindRotator;
    if (T.Lock || T.Rotator) {
        const TA4f C{Root->LCnt[0], Root->LCnt[1], Root->LCnt[2], 1};
        TransformVec4Mat4x3(T.Centre, C, Root->WrlMat);
    }
    return T;
}

bool CheckInteractRange(TPlayerControl& C) {
    const TMotileDynamics* B = PlayerBody();
    if (!B || !C.View || !C.View->View) return false;
    int32_t X = 0, Y = 0;
    GetCursorClientPos(X, Y);
    TViewportPick Pick;
    if (!PickViewportNode(*C.View->View, Pick, float(X), float(Y)) || !Pick.HitNode) return false;
    TReachTarget T = ReachTargetOf(*Pick.HitNode, Pick.HitPoint);
    const TBodyView V = PlayerControlLink().Body();
    // The sector's offset brings the body into the same world space as the hit point; the ground
    // height below needs its y part too.
    const TA3f Pos{V.VisCharPos[0] + V.SectorPos[0], V.VisCharPos[1] + V.SectorPos[1], V.VisCharPos[2] + V.SectorPos[2]};
    // In a level of rooms the point must lie in the body's room or behind a door that is not shut,
    // and the cursor must not point through the black back of a wall.
    if (!T.Lock && B->CObj)
        if (TCharacterRooms* Rooms = SectorRooms(B->CObj->Sector))
            if (auto* Grid = dynamic_cast<TGridEnvManager*>(Rooms)) {
                float Length = Pick.HitDist;
                // The wall test runs only when the point is accessible.
                T.Accessible = Grid->PointAccessible(Pos, T.Hit) && !Grid->CheckWallBackSelection(Pick.RayOrigin, Pick.RayDir, Length);
            }
    return InteractInReach(T, Pos, V.GroundHgt + V.SectorPos[1]);
}
