// The game scene: making it, package scenes and the menu's backdrop (see the header).
#include "game/ui/world/QV_GameScene.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/LMA_Main.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/combat/QV_MotileImpact.h"
#include "core/base/LM_HookOrder.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/program/LM_Main.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_EnvPresets.h"
#include "game/data/characters/QV_CharacterChunks.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayerCarry.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/effects/LM_ParticleNodes.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "render/renderer/LM_Renderer.h"
#include "world/build/LME_GridLevels.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/world/LM_Scenes.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {

void ReportScene(const std::string& Text) { ReportMessage(MK_Error, "Game scene", Text); }
void LogScene(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

// The scene's per-frame validation while no viewport shows it: what the scene task does for a
// scene it shows.
bool ValidateGameScene() {
    TGameSceneState& G = GameSceneState();
    if (G.Scene && !G.Task) {
        bool Done = true;
        G.Scene->SceneTime = uint32_t(MainState().GameTime);
        G.Scene->Validate(Done);
    }
    return true;
}

// The scene's simulation still has removals to apply (its sectors' reset or deletion requests).
bool RemovalsPending(TScene& Scene) {
    TSimulation* Sim = SceneSimulation(Scene);
    if (!Sim || !Scene.SimNodeLock) return false;
    if (Sim->ClockRestartPending()) return true;
    std::scoped_lock Lock(*Scene.SimNodeLock);
    for (const TSimSector* S : Sim->SimSector)
        if (S->PendingRequests() & (SR_Reset | SR_Deleted)) return true;
    return false;
}

// Waits (bounded) until the simulation thread has taken the scene's removal requests.
void WaitForRemovals(TScene& Scene) {
    const TSimThread* Thread = SimulationThread();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SimulationPauseTimeoutMs);
    while (RemovalsPending(Scene) && Thread && Thread->Running()) {
        if (std::chrono::steady_clock::now() >= Deadline) {
            ReportScene("The simulation did not let go of the game scene's content as it was emptied.");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The simulation lets go of every body, mesh and node of the scene before they are deleted: the
// scene's removal requests are made, and taken by the simulation thread at the start of its next
// pass (it takes them in a paused game too). Deleting first would leave the thread lists of freed
// nodes (the bodies it steps, the nodes waiting in its append buffer) until that pass.
void LetSimulationGo(TScene& Scene) {
    if (!SceneSimulation(Scene)) return;
    for (TSector* S : Scene.SSector) Scene.OnRemoveNodes.Execute(S);   // the scene itself first
    WaitForRemovals(Scene);
}

// The game's sounds play in the main environment, the one of the menus and the music, with its
// reverb on (the indoor and outdoor presets switch it as each level asks). Within the game (its
// module started) audio is started here when nothing started it yet; it starts only while no
// simulation thread runs. A scene made alone (a test, a tool) plays through whatever runs.
void JoinGameAudio(bool MayStart) {
    const TSimThread* Thread = SimulationThread();
    if (MayStart && !AudioStarted() && !(Thread && Thread->Running())) StartAudio();
    if (!AudioStarted()) return;
    TAudioEnvState& Envs = AudioEnvState();
    TAudioEnvironment* Main = Envs.MainAudioEnv.load();
    Envs.CurAudioEnv = Main;
    Envs.SimAudioEnv = Main;
    Main->SetReverb(true);
}
// The blood of the scene's content, handed to the blows once a load appended it: the scene's blood
// sprays (a node among its content, made again after every emptying) and its weapon blood.
void ProvideSceneBlood(TScene& Scene) {
    InstallBloodServices(CreateBloodSprays(Scene, SceneMaterials(Scene)), SceneWeaponBlood(Scene));
}

// Before the content goes: the blows let go of the blood (the simulation thread has finished every
// step that held it when this returns), so the sprays can be freed with the content.
void WithdrawSceneBlood() { InstallBloodServices(nullptr, nullptr); }

}  // namespace

// -- The module's state ----------------------------------------------------------------------------

TGameSceneState& GameSceneState() {
    static TGameSceneState S;
    return S;
}

TDataLibrary* GameSceneSource() {
    if (!ResourcePackage || !ResourcePackage->IsOpen()) return nullptr;
    return ResourcePackage.get();
}

int32_t ReadIntoGameScene(const TMemoryBlock& Block, const std::string& Source, const TNodeListProc& Callback) {
    TScene& Scene = *GameSceneState().Scene;
    // The characters a level places wait in this list for whoever spawns them (the story): those
    // of a level read before and never taken do not come along into this one.
    PlacedCharactersOf(Scene).List.clear();
    std::vector<OwnedNode> Nodes;
    if (!LoadLMCBlock(Block, Scene, Nodes, Source)) {
        // Reported by the reader; nothing of a refused file joins the scene.
        return 0;
    }
    if (Callback) Callback(Nodes);
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Nodes)
        if (N) Top.push_back(Scene.AddChild(std::move(N)));
    // Placed before the simulation takes them: once appended, the thread reads their matrices, and
    // the validation would otherwise compute them meanwhile.
    for (P3DNode N : Top) N->Updatematrices();
    Scene.AppendContent(Top);
    if (!Top.empty()) ProvideSceneBlood(Scene);
    return int32_t(Top.size());
}

bool ReadPackageEntry(const std::string& Entry, TMemoryBlock& Block) {
    TDataLibrary* Source = GameSceneSource();
    return Source && Source->GetEntryData_N(StrToCStr(Entry), Block);
}

bool ReadSaveEntry(const std::string& Name, TMemoryBlock& Block) {
    TLargeDataManager& File = SaveBlockFile();
    const CStr Key = StrToCStr(Name);
    return File.IsOpen() && File.DataExists(Key) && File.GetData(Key, Block);
}

void ResetGameSceneAO(bool KeepOcclusion) {
    TScene* Scene = GameSceneState().Scene;
    if (!Scene || Scene->Renderer.empty()) return;
    auto* R = dynamic_cast<TRenderer*>(Scene->Renderer[0].get());
    if (!R || !R->AOMap) return;
    auto* Volume = dynamic_cast<TISAmbientMap*>(R->AOMap.get());
    const bool Occ = Volume && Volume->UseOccMap;
    // The map is rebuilt over the new content: its walls and lights, not the last level's.
    R->AOMap->Reset();
    if (Volume && KeepOcclusion) Volume->UseOccMap = Occ && Volume->OccMap.size() == Volume->GLMap.size();
}

// -- The scene -------------------------------------------------------------------------------------

void CreateGameScene() {
    TGameSceneState& G = GameSceneState();
    if (G.Scene) return;
    JoinGameAudio(G.HandlerInstalled);
    auto Scene = std::make_unique<TScene>();
    ScenesState().CurrentScene = Scene.get();
    // A game scene: a grid level read into it is built for play (rooms in sectors of their own,
    // roofs, ceilings), not for editing.
    Scene->SceneMode = 1;
    Scene->NodeFlag |= NF_Dynamic;   // its sectors carry bodies the simulation steps
    // The simulation first: every level's content then joins it through the scene's append hooks.
    TSimulation& Sim = AddSceneSimulation(*Scene);
    Sim.SharedSector = true;
    // The levels bring their own lights: no automatic sun, and the fog closes in at 0.7 horizons.
    if (auto* Env = dynamic_cast<TSceneEnvironment*>(Scene->Environment)) {
        Env->SetSunlightMode(SLM_Off);
        Env->FogDist[1] = 0.7f;
        Env->UpdateFogDists();
    }
    G.Scene = Scene.get();
    G.Owned = std::move(Scene);
    LogScene("Game scene made.");
}

TScene* GameScene() { return GameSceneState().Scene; }
TSceneTaskInt* GameSceneTask() { return GameSceneState().Task; }
const std::string& GameSceneEntry() { return GameSceneState().Entry; }
std::string& PendingScene() { return GameSceneState().Pending; }

TSessionResetHooks& SessionResetHooks() {
    static TSessionResetHooks H;
    return H;
}

void ResetSessionState() {
    // The recharging items of the level left: the next level's are listed as it is entered.
    ClearTimedItems();
    for (const auto& Hook : SessionResetHooks().Steps)
        if (Hook) Hook();
}

namespace {

// The scene's content goes. With KeepPlayer the player's body lives on outside it (the reload's
// carry takes it out once the simulation has let go of the content); otherwise it goes too, nodes
// a reload carried included, freed once the simulation has let go of them.
void EmptySceneContent(bool KeepPlayer) {
    TGameSceneState& G = GameSceneState();
    if (!G.Scene) return;
    // The camera follows a node of the content (the player's body, a spectated character), and
    // the next frame's camera reads it: a followed node that goes with the content is let go first
    // (leaving a story for the main menu read the freed body through the fade).
    if (TSceneTaskInt* Task = GameSceneTask(); Task && Task->NavCtrl && Task->NavCtrl->TgtObj) {
        const TMotileDynamics* Player = PlayerBody();
        if (!KeepPlayer || !Player || Task->NavCtrl->TgtObj != Player->CObj) Task->NavCtrl->TgtObj = nullptr;
    }
    std::vector<OwnedNode> Carried;
    if (!KeepPlayer) {
        Carried = TakeCarriedPlayerNodes();
        ForgetPlayer();
    }
    WithdrawSceneBlood();
    LetSimulationGo(*G.Scene);
    // The simulation steps none of the scene's nodes now: the reload's carry may take them out. A
    // body it could not carry goes with the content, and nothing waits for it any more.
    if (KeepPlayer && !CarryPlayerOutOfScene(*G.Scene)) ForgetPlayer();
    // The bloody weapons go with the content: the decal pass must not draw them any more.
    if (TWeaponBlood* Blood = SceneWeaponBlood(*G.Scene)) Blood->Reset();
    // Nothing of the level stays (no body carried over): the next one starts on a clock of its own.
    // The bodies' timers count from the clock, so a level's fight would otherwise depend on how
    // long the program ran before it (the same seed gave another fight after an earlier one).
    if (TSimulation* Sim = SceneSimulation(*G.Scene); Sim && !KeepPlayer) Sim->RequestClockRestart();
    ClearScene(*G.Scene);
    // Whatever comes next, the arena map's terrain does not stand under it: an arena map with a
    // terrain entry loads its own again.
    DisableStaticTerrain(*G.Scene);
    // Emptying asks the simulation to reset the scene once more. A reset taken after the next
    // level's content was appended would drop that content from the simulation (its bodies would
    // never move): the next content waits for it.
    WaitForRemovals(*G.Scene);
    // The level's rooms go with it: an open map read next has none, and the old rooms' character
    // lists name the bodies just freed.
    DropGridLevel(*G.Scene);
    G.Scene->Name = CStr{};   // no level until the next load names it
    Carried.clear();
}

}  // namespace

void EmptyGameScene() { EmptySceneContent(false); }

// -- Package scenes --------------------------------------------------------------------------------

bool LoadPackageScene(const std::string& Name, const TNodeListProc& Callback) {
    CreateGameScene();
    TGameSceneState& G = GameSceneState();
    ScenesState().CurrentScene = G.Scene;
    const std::string Entry = Name + ".lmc";
    TMemoryBlock Block(MB_Heap);
    // A missing entry changes nothing, the entry a reload reads included.
    if (!ReadPackageEntry(Entry, Block)) return false;
    G.Entry = Entry;
    ResetSessionState();
    int32_t Read = 0;
    {
        // A level read from the package for the first time gets its loot from the save's seed.
        TFirstLevelRead Loot(CurrentPlayer().LootSeed);
        Read = ReadIntoGameScene(Block, G.Entry, Callback);
    }
    if (Read == 0) return false;
    if (auto* Env = dynamic_cast<TSceneEnvironment*>(G.Scene->Environment)) Env->FogMode = 1;
    ResetGameSceneAO(false);
    G.Scene->Name = StrToCStr(Name);
    return true;
}

bool AppendContentBlock(const TMemoryBlock& Block, const std::string& Source) {
    CreateGameScene();
    return ReadIntoGameScene(Block, Source, nullptr) > 0;
}

bool ReloadSceneContent(const TNodeListProc& Callback) {
    TGameSceneState& G = GameSceneState();
    if (!G.Scene || G.Entry.empty()) return false;
    if (G.Task) G.Task->OnReload.Execute(G.Scene);
    // A body the reload carries out of the scene lives on; without the carry (no play mode took the
    // reload) it goes with the content it stands in.
    EmptySceneContent(PlayerCarryRequested() || PlayerBodyCarried());
    TMemoryBlock Block(MB_Heap);
    if (!ReadPackageEntry(G.Entry, Block)) return false;
    if (ReadIntoGameScene(Block, G.Entry, Callback) == 0) return false;
    // The same level again: an occlusion volume it had still fits it.
    ResetGameSceneAO(true);
    return true;
}

bool OpenGameScene(const std::string& Entry) {
    if (!GameSceneSource()) {
        // Its loss or refusal was reported as the package was opened: a second box would only
        // cover the one that names the cause.
        LogScene("No scene opened: the resource package is not open.");
        return false;
    }
    CreateGameScene();
    TGameSceneState& G = GameSceneState();
    EmptyGameScene();
    TMemoryBlock Block(MB_Heap);
    if (!ReadPackageEntry(Entry, Block)) {
        ReportScene("No scene opened: " + ResourcePackage->Source + " holds no readable entry " + Entry + ".");
        return false;
    }
    G.Entry = Entry;
    const int32_t Read = ReadIntoGameScene(Block, Entry, nullptr);
    if (Read == 0) return false;   // the reader said why
    G.Scene->Name = StrToCStr(Entry);
    LogScene("Scene " + Entry + " opened: " + std::to_string(Read) + " top nodes, simulated.");
    return true;
}

// -- The menu's backdrop ---------------------------------------------------------------------------

bool LoadMenuScene() {
    CreateGameScene();
    TGameSceneState& G = GameSceneState();
    ResetSessionState();
    ScenesState().CurrentScene = G.Scene;
    EmptyGameScene();
    TMemoryBlock Block(MB_Heap);
    if (!ReadPackageEntry(MenuSceneEntry, Block)) {
        LogScene(std::string("No menu scene: the resource package holds no readable ") + MenuSceneEntry + ".");
        return false;
    }
    G.Entry = MenuSceneEntry;
    if (ReadIntoGameScene(Block, MenuSceneEntry, nullptr) == 0) return false;
    ResetGameSceneAO(false);
    G.Scene->Name = StrToCStr(MenuSceneEntry);
    // No room is held shown for a camera that left its player: the menu has no player.
    if (TGridLevel* Level = GridLevelOf(*G.Scene)) Level->Rooms.FixedRoom = 0;
    SetIndoorEnvShortFog();
    // The menu's camera stands where it is put: no controller moves it.
    if (G.Task)
        G.Task->SetNavMode(0, nullptr);
    else
        G.Scene->NavMode = 0;
    bool Done = true;
    G.Scene->Validate(Done);
    PlaceGameCamera(MenuCameraFoV, MenuCameraPos, MenuCameraTarget);
    LogScene(std::string("Menu scene ") + MenuSceneEntry + " loaded.");
    return true;
}

void PlaceGameCamera(float FoV, const TA3f& Pos, const TA3f& Target) {
    GameSceneState().Camera = {FoV, Pos, Target};
    ApplyGameCamera();
}

void GameCameraPlacement(float& FoV, TA3f& Pos, TA3f& Target) {
    const TGameCamera& C = GameSceneState().Camera;
    FoV = C.FoV;
    Pos = C.Pos;
    Target = C.Target;
}

// -- Module ----------------------------------------------------------------------------------------

void CloseGameScene() {
    // Before the viewport's end frees the scene it owns (and its blood with it).
    WithdrawSceneBlood();
    FinaliseGameView();
    TGameSceneState& G = GameSceneState();
    if (!G.Scene) return;
    ForgetPlayer();
    if (G.Owned) FreeSceneDeferred(std::move(G.Owned));
    G.Scene = nullptr;
    G.Task = nullptr;
    G.Entry.clear();
}

void InitialiseGameScene() {
    TGameSceneState& G = GameSceneState();
    if (G.HandlerInstalled) return;
    ApplicationHandler.Add(ValidateGameScene, HookOrder::AppGameScene);
    G.HandlerInstalled = true;
    // The environment presets live below this library: they reach the game scene through this,
    // making it when a preset is applied before any level.
    EnvPresetsState().GameScene = [] {
        if (!GameScene()) CreateGameScene();
        return GameScene();
    };
}

void FinaliseGameScene() {
    CloseGameScene();
    TGameSceneState& G = GameSceneState();
    if (G.HandlerInstalled) ApplicationHandler.Remove(ValidateGameScene);
    EnvPresetsState().GameScene = nullptr;
    G = TGameSceneState{};
    ArenaTerrain() = StaticArenaTerrain();
}
