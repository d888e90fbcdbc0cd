// The scene-content routines the content loaders and the game share: taking subtrees out of the
// lighting, matrices, appending nodes to a sector, and emptying a whole scene.
#include "scene/world/LM_SceneContent.h"

#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_Lights.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
constinit TSceneContentState SceneContentStateRec;
}
TSceneContentState& SceneContentState() { return SceneContentStateRec; }
void ResetSceneContentState() { SceneContentStateRec = TSceneContentState{}; }

namespace {

constexpr uint32_t GeometryKindMask = 0x5F;

// Every node of the subtree below Root, depth-first, parents before their children. The stack
// grows with the tree: a fixed one would overflow on deep content.
template <class TVisit>
void WalkBelow(T3DNode& Root, TVisit&& Visit) {
    std::vector<T3DNode*> Stack;
    for (auto It = Root.ChildList().rbegin(); It != Root.ChildList().rend(); ++It) Stack.push_back(It->get());
    while (!Stack.empty()) {
        T3DNode* N = Stack.back();
        Stack.pop_back();
        Visit(*N);
        for (auto It = N->ChildList().rbegin(); It != N->ChildList().rend(); ++It) Stack.push_back(It->get());
    }
}

void UnlinkOne(T3DNode& N) {
    N.NodeFlag &= ~uint32_t(NF_InScene);
    const uint32_t Kind = N.NodeFlag & NK_KindMask;
    if ((N.NodeFlag & GeometryKindMask) == NK_Geometry) {
        if (auto* G = dynamic_cast<TGeometry*>(&N)) {
            G->FirstLgt = -1;
            G->LgtLst.clear();
        }
    } else if (Kind == NK_LightSource) {
        auto* L = dynamic_cast<TLightSource*>(&N);
        if (!L) return;
        TScene* Scene = L->Sector ? L->Sector->Scene : nullptr;
        if (Scene) Scene->RemoveLightSource(*L);
        // Every alias is let go properly: a sector must not keep an alias whose master is gone.
        while (!L->Alias.empty()) L->RemoveAlias(L->Alias.back());
    } else if (Kind == NK_VoxelLight) {
        auto* V = dynamic_cast<TVoxelLight*>(&N);
        TSector* S = N.Sector;
        if (!V || !S) return;
        auto It = std::find(S->VoxLgt.begin(), S->VoxLgt.end(), V);
        if (It != S->VoxLgt.end()) {
            *It = S->VoxLgt.back();   // the last entry moves into its place
            S->VoxLgt.pop_back();
        }
        if (S->Scene && S->Scene->RemAmbientLight) S->Scene->RemAmbientLight(V->AmbLgt);
    }
}

}  // namespace

void UnlinkNodeLighting(T3DNode& Node) {
    UnlinkOne(Node);
    WalkBelow(Node, UnlinkOne);
}

void UpdateNodeMatricesRec(T3DNode& Node) {
    for (const auto& C : Node.ChildList()) {
        if (C->ValidateID != 0)
            UpdateNodeMatricesRec(*C);
        else
            C->Updatematrices();
    }
}

void UpdateNodesMatrices(std::span<T3DNode* const> Nodes) {
    for (T3DNode* N : Nodes) {
        if (!N) continue;
        if (N->ValidateID != 0)
            UpdateNodeMatricesRec(*N);
        else
            N->Updatematrices();
    }
}

void AddNodesToSector(TSector& Sector, std::vector<std::unique_ptr<T3DNode>> Nodes) {
    for (auto& N : Nodes) {
        if (!N) continue;
        T3DNode* Added = Sector.AddChild(std::move(N));
        if (Added) Added->Sector = &Sector;
    }
}

void AssignSubtreeSector(T3DNode& Root, TSector* Sector, bool ClearInScene) {
    WalkBelow(Root, [Sector, ClearInScene](T3DNode& N) {
        N.Sector = Sector;
        N.ValidateID = 0;
        if (ClearInScene) N.NodeFlag &= ~uint32_t(NF_InScene);
    });
}

void ClearScene(TScene& Scene) {
    Scene.OnRemoveNodes.Execute(WorldSector);
    for (TSector* S : Scene.SSector) Scene.OnRemoveNodes.Execute(S);
    if (Scene.TempSect) Scene.OnRemoveNodes.Execute(Scene.TempSect.get());
    if (Scene.PathFinder) Scene.PathFinder->InitStep();

    // The simulation lets go of the scene's bodies first. Its thread may have ended or hung: the
    // wait is bounded, so emptying a scene can never hang the main thread.
    const TSimulationPause& P = SceneContentState().SimulationPause;
    if (Scene.Simulation && P.Request && P.Pending) {
        P.Request(Scene);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SimulationPauseTimeoutMs);
        while (P.Pending(Scene) && (!P.Running || P.Running(Scene))) {
            if (std::chrono::steady_clock::now() >= Deadline) {
                ReportMessage(MK_Error, "Scene", "The simulation did not pause while the scene was cleared.");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        if (P.Finish) P.Finish(Scene);
    }

    for (TLightSource* L : Scene.OwnLight) {
        std::vector<TLightAlias*> Gone;
        for (TLightAlias* A : L->Alias)
            if (A->Sector != &Scene) Gone.push_back(A);
        for (TLightAlias* A : Gone) L->RemoveAlias(A);
    }
    AssignSubtreeSector(Scene, WorldSector, true);
    Scene.Sector = &Scene;
    Scene.NodeFlag |= NF_InScene;
    for (TSector* S : Scene.SSector) S->ValidateFlag |= 0x300000;

    Scene.OnClearScene.Execute(&Scene);
    bool Done = false;
    Scene.Validate(Done);
    for (TLightSource* L : Scene.OwnLight) L->ValidateID = 1;
    AssignSubtreeSector(Scene, &Scene, false);

    Scene.SSector.resize(std::min<size_t>(Scene.SSector.size(), 1));
    // The scene's neighbours are its sectors: freed below, none may be reached from it again (a
    // light added to the next level's grid spread its aliases into the last level's rooms).
    Scene.Neighbour.clear();
    while (Scene.LastChildIndex() >= 0) Scene.GetChild(Scene.LastChildIndex())->Delete(DF_ParentHandled | DF_FreeNow);
}
