// The scene the game plays in (see the header).
#include "game/ui/world/QV_GameScene.h"

#include <memory>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"

namespace {

std::unique_ptr<TScene> Open;
bool HandlerInstalled = false;

void Report(const std::string& Text) { ReportMessage(MK_Error, "Game scene", Text); }

// The scene's per-frame validation: what the scene task does for a scene it shows.
bool ValidateGameScene() {
    if (Open) {
        bool Done = true;
        Open->SceneTime = uint32_t(MainState().GameTime);
        Open->Validate(Done);
    }
    return true;
}

}  // namespace

bool OpenGameScene(const std::string& Entry) {
    CloseGameScene();
    if (!ResourcePackage || !ResourcePackage->IsOpen()) {
        // Its loss or refusal was reported as the package was opened: a second box would only
        // cover the one that names the cause.
        ReportMessage(MK_LogOnly, MainState().AppTitle, "No scene opened: the resource package is not open.");
        return false;
    }
    TMemoryBlock Block(MB_Heap);
    if (!ResourcePackage->GetEntryData_N(StrToCStr(Entry), Block)) {
        Report("No scene opened: " + ResourcePackage->Source + " holds no readable entry " + Entry + ".");
        return false;
    }
    auto Scene = std::make_unique<TScene>();
    Scene->Name = StrToCStr(Entry);
    // A game scene: a grid level read into it is built for play (rooms in sectors of their own,
    // roofs, ceilings), not for editing.
    Scene->SceneMode = 1;
    Scene->NodeFlag |= NF_Dynamic;   // its sectors carry bodies the simulation steps
    // The simulation first: the content then joins it through the scene's append hooks.
    TSimulation& Sim = AddSceneSimulation(*Scene);
    Sim.SharedSector = true;
    std::vector<OwnedNode> Nodes;
    if (!LoadLMCBlock(Block, *Scene, Nodes, Entry)) {
        // Reported by the reader. The scene has a simulation: it goes once the thread let go.
        FreeSceneDeferred(std::move(Scene));
        return false;
    }
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Nodes)
        if (N) Top.push_back(Scene->AddChild(std::move(N)));
    // Placed before the simulation takes them: once appended, the thread reads their matrices, and
    // the validation would otherwise compute them meanwhile.
    for (P3DNode N : Top) N->Updatematrices();
    Scene->AppendContent(Top);
    ReportMessage(MK_LogOnly, MainState().AppTitle,
                  "Scene " + Entry + " opened: " + std::to_string(Top.size()) + " top nodes, simulated.");
    Open = std::move(Scene);
    return true;
}

void CloseGameScene() {
    if (!Open) return;
    FreeSceneDeferred(std::move(Open));
}

TScene* GameScene() { return Open.get(); }

void InitialiseGameScene() {
    if (HandlerInstalled) return;
    ApplicationHandler.Add(ValidateGameScene, HookOrder::AppGameScene);
    HandlerInstalled = true;
}

void FinaliseGameScene() {
    CloseGameScene();
    if (HandlerInstalled) ApplicationHandler.Remove(ValidateGameScene);
    HandlerInstalled = false;
}
