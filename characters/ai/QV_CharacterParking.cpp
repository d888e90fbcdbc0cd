// Parking characters outside the scene and bringing them back.
#include "characters/ai/QV_CharacterParking.h"

#include "characters/ai/QV_GameActionMgr.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/ai/QV_Pathfinding.h"
#include "characters/ai/QV_SceneAI.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <mutex>

namespace {

// View-volume bits: a node with any of them is seen by some view (bit 31 is kept by sectors no
// view sees).
constexpr uint32_t SeenByAView = 0x8FFFFFFF;

template <class F> void WalkTree(T3DNode& N, const F& Visit) {
    Visit(N);
    for (const auto& C : N.ChildList())
        if (C) WalkTree(*C, Visit);
}

// A parked geometry casts no shadow: every light that had it as an occluder lets it go.
void DropOccluders(TGeometry& G) {
    // Bounded by the list's length: a broken chain ends the walk rather than looping.
    int32_t I = G.FirstLgt;
    for (size_t Steps = 0; I >= 0 && size_t(I) < G.LgtLst.size() && Steps < G.LgtLst.size(); ++Steps) {
        TLightListItem& E = G.LgtLst[size_t(I)];
        if (E.SdwVis && E.Lgt) E.Lgt->RemoveOccluder(E);
        E.SdwVis = 0;
        I = E.Nxt;
    }
}

bool QueueAction(TGameAction Action, TMotileBehaviour& B, const char* What) {
    TGameActionMgr* M = GameActionMgr();
    if (!M) {
        ReportMessage(MK_Error, "Error", std::string("No game scene was prepared: cannot ") + What + " a character.");
        return false;
    }
    M->Queue(Action, B);
    return true;
}

}  // namespace

void RunSimBehaviours(TSimulation& Sim) {
    // Paths a parked behaviour plots use this scene's grid.
    if (Sim.Scene) SelectScenePathFinder(Sim.Scene);
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    // By index: a behaviour's step may register a body (the list grows, never shrinks meanwhile).
    for (size_t I = 0; I < Sim.SimMotiles.size(); ++I) {
        auto* Body = dynamic_cast<PMotileDynamics>(Sim.SimMotiles[I]);
        if (!Body || !Body->Behaviour) continue;
        TMotileBehaviour& B = *Body->Behaviour;
        if (B.VisMode.load() == VM_Parked) {
            // No sector steps a parked body: this is the only place its behaviour runs.
            B.Process();
        } else if ((Body->PCState & PS_Suspended) && Body->CObj && Body->NodeSeen.load()) {
            ResumeNodePhysics(*Body->CObj);
        }
    }
}

void NoteBodiesSeen(TSimulation& Sim) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (PTetraRBD P : Sim.SimMotiles)
        if (auto* Body = dynamic_cast<PMotileDynamics>(P)) Body->NodeSeen = Body->CObj && (Body->CObj->VisBits & SeenByAView);
}

bool HideCharacterNodes(TMotileBehaviour& B) {
    T3DNode* Node = B.Owner ? B.Owner->CObj : nullptr;
    TSector* S = Node ? Node->Sector : nullptr;
    TScene* Scene = S ? S->Scene : nullptr;
    if (!Scene) {
        ReportMessage(MK_Error, "Error", "Attempt to remove absent scene nodes.");
        // Not parked: the character is as it was, and its brain may ask again, never left waiting
        // for a parking that will not come.
        B.VisMode = VM_InScene;
        return false;
    }
    InitialiseSceneAI(*Scene);   // the scene's temporary sector, when it has none yet
    TSector* Temp = Scene->TempSect.get();
    {
        // The simulation thread reads the nodes' sectors as it drops and steps them.
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        WalkTree(*Node, [Temp](T3DNode& N) {
            N.Sector = Temp;
            N.VisBits = 0;
            if (IsGeometryFlag(N.NodeFlag)) {
                if (auto* G = dynamic_cast<TGeometry*>(&N)) DropOccluders(*G);
            } else if ((N.NodeFlag & NK_KindMask) == NK_LightSource) {
                N.NodeFlag &= ~uint32_t(NF_InScene);
            }
        });
        B.VisMode = VM_Parked;
    }
    // The scene's simulation sector lets go of the nodes now in the temporary sector on its next
    // pass; the sector they left updates its lists at its next validation.
    if (auto* SimSect = dynamic_cast<TSimSector*>(Scene->PhysObj.get())) SimSect->Request(SR_DropTemp);
    S->ValidateFlag |= VF_ContentRemoved;
    return false;
}

bool ShowCharacterNodes(TMotileBehaviour& B) {
    T3DNode* Node = B.Owner ? B.Owner->CObj : nullptr;
    TSector* Into = B.CurSect;
    if (!Into && Node && Node->Sector) Into = Node->Sector->Scene;   // the temporary sector's scene
    if (!Node || !Into) {
        ReportMessage(MK_Error, "Error", "Attempt to restore a character with no scene to return to.");
        // Still parked: its brain goes on running from the pass and may ask again.
        if (B.VisMode.load() == VM_Returning) B.VisMode = VM_Parked;
        return false;
    }
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        // It does not catch up on the steps it missed.
        if (B.Owner->ParentSim) B.Owner->SimStep = B.Owner->ParentSim->CurSimStep.load();
        B.VisMode = VM_InScene;
    }
    const P3DNode One[] = {Node};
    Into->AppendNodes(One);
    Into->ValidateFlag |= VF_AliasesAdded | VF_GeometryAdded;
    return false;
}

bool QueueHideCharacter(TMotileBehaviour& B) { return QueueAction(HideCharacterNodes, B, "park"); }
bool QueueShowCharacter(TMotileBehaviour& B) { return QueueAction(ShowCharacterNodes, B, "bring back"); }

void ForgetCharacterActions(const TMotileBehaviour& B) {
    if (TGameActionMgr* M = GameActionMgr()) M->Forget(B);
}

void ShiftNodeTreeCoords(const TA3f& Offset, T3DNode& Node) {
    WalkTree(Node, [&Offset](T3DNode& N) {
        if (N.PhysObj) N.PhysObj->ShiftCoords(Offset);
        if (IsGeometryFlag(N.NodeFlag))
            if (auto* G = dynamic_cast<TGeometry*>(&N); G && G->GeomCtrl) G->GeomCtrl->ShiftCoords(Offset);
    });
}
