// The play modes, the spawn of a missing body and the development start (see the header).
#include "game/ui/world/QV_PlayModes.h"

#include "audio/LMA_Environment.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/body/QV_AnimSets.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/input/QV_GameInput.h"
#include "characters/input/QV_PlayerFeed.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "core/base/LM_HookOrder.h"
#include "core/base/LM_MessageSink.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/program/LM_Main.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterChunks.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_Overlay.h"
#include "game/ui/world/QV_PlayCamera.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "game/ui/world/QV_PlayerSpawn.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Navigation.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/world/LM_Lights.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include "scene/world/LM_Scenes.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>

namespace {

// The ray starts 1000 above the given point and runs 3000 down, so it finds ground as far as 2000
// below that point.
constexpr float SpawnDropFrom = 1000, SpawnDropLength = 3000;
constexpr float SpawnStamina = 0.25f;
// Where the development start's bystander stands: the sample level's guard room, facing its door.
constexpr TA3f DevBystanderPos{6300, 0, 3900};
constexpr float DevBystanderDir = std::numbers::pi_v<float> / 2;
constexpr float PlayCameraDistance = 450;


// The pointers are borrowed, not owned. HookedScene and HookedTask record where handlers were
// added, so that EndPlayModes can take them off the same objects.
struct TPlayModeState {
    // -1 means the mode is not in the navigation table yet; RegisterPlayModes uses this to run
    // only once.
    int32_t CharacterIdx = -1, SpectateIdx = -1;
    TScene* HookedScene = nullptr;      // the scene whose events carry the light
    TSceneTaskInt* HookedTask = nullptr;
    TMotileDynamics* Bystander = nullptr;
    std::string DevScene;
    bool DevArena = false, DevFight = false;
    // Game time in milliseconds before which no further trace line is written.
    uint32_t NextTrace = 0;
    bool Tracing = false;
    bool TraceWanted = false;           // --trace: every play mode traces, not only the development start's
};
TPlayModeState Modes;

void Log(const std::string& Text) { ReportMessage(MK_LogOnly, "Play", Text); }

void CharacterAction(TGUITask&) { EnterCharacterMode(); }
void CharacterDisable(TGUITask&) { LeaveCharacterMode(); }
void SpectateAction(TGUITask&) { EnterSpectateMode(); }
void SpectateDisable(TGUITask&) { LeaveSpectateMode(); }

void OnValidateScene(void*, void*) {
    if (TPlayerControl* C = PlayerControl()) PlayValidate(*C, AudioEnvState().CurAudioEnv.load());
}
void OnClearScene(void*, void*) { PlayerLightSceneCleared(); }
void OnReload(void* Obj, void*) { ReloadPlayer(static_cast<TSceneTaskInt*>(Obj)->Scene); }
void OnRunTaskReload(void* Obj, void*) { ReloadNextFrame(static_cast<TSceneTaskInt*>(Obj)->Scene); }
bool KeyHeldRow(int32_t Row) { return PlayerActionHeld(Row); }

// The scene's and the task's events, joined once per scene and task.
void HookScene(TSceneTaskInt& Task) {
    TScene* Scene = Task.Scene;
    // Scene and task are compared separately, as either can change while the other stays. Without
    // the checks each entry into the mode would add the handlers again and they would run several
    // times per event.
    if (Scene && Modes.HookedScene != Scene) {
        Scene->OnValidate.Add({OnValidateScene, nullptr}, 7);
        Scene->OnClearScene.Add({OnClearScene, nullptr}, 1);
        Modes.HookedScene = Scene;
    }
    if (Modes.HookedTask != &Task) {
        // The task goes in as the handler's object because OnReload casts that pointer back to
        // reach the scene. Removal has to name the same pair.
        Task.OnReload.Add({OnReload, &Task}, 0);
        if (Task.Task) Task.Task->OnRunTask.Add({OnRunTaskReload, &Task}, 5);
        Modes.HookedTask = &Task;
    }
}

// The world point to viewport pixels, on the game viewport's camera as this frame left it.
bool ProjectOnGameView(const TA3f& World, TA2f& Pixel) {
    // The same test as ProjectAimPoint, but the pixel stays unrounded, so the trace can print
    // fractions of a pixel. Pixel is left alone on failure.
    const TPlayerCamera Cam = PlayerCameraOf(GameSceneViewport());
    if (!Cam.Valid) return false;
    const TA3f P = CameraProject(Cam, World);
    if (!(P[2] > 0)) return false;
    Pixel = {P[0], P[1]};
    return true;
}

// The camera follows the body's node from behind, at a fixed distance, without the movement keys
// (they are the body's).
TNavigationParams PlayNavParams() {
    TNavigationParams P = DefaultNavParams;
    // Clearing NM_Keys matters as much as setting NM_Follow: with both in force, a movement key
    // would drive the camera and the body at once.
    P.Mode = (P.Mode & ~uint32_t(NM_Keys)) | NM_Follow;
    P.ViewDst = PlayCameraDistance;
    return P;
}

// The player's body takes the controls' link: its behaviour reads them.
void LinkBody(TMotileDynamics& B) {
    // The link is reset before the new body's behaviour gets it, so nothing from an earlier body
    // carries over. A body whose behaviour is not a TPlayerBehaviour is left without the link.
    PlayerControlLink().Reset();
    if (auto* P = dynamic_cast<TPlayerBehaviour*>(B.Behaviour.get())) P->Link = &PlayerControlLink();
}

// The default record is evaluated at each call that omits it, so the character file is read afresh
// for each such spawn. Returns null, with no link made, when the body cannot be built.
TMotileDynamics* SpawnAt(const TA3f& Ground, float Dir, const TQVCharacter& Record = PlayerRecordForSpawn()) {
    TCharacterParams Params;
    Params.Pos = Ground;
    Params.Dir = Dir;
    Params.CurStam = Params.MaxStam = 1;
    TMotileDynamics* B = SpawnPlayerCharacter(Record, Params);
    if (B) LinkBody(*B);
    return B;
}

// The character nearest the player among its simulation's bodies, for the trace: its node's place
// and up axis as drawn, its status and where it shows on the screen ("" when there is none).
std::string TraceNearestCharacter(const TMotileDynamics& Player) {
    // The caller must have checked that the player has a node; TracePlayer does so before calling.
    const TA3f P = Player.CObj->WrlMat[3];
    const TMotileDynamics* Near = nullptr;
    float Best = 0;
    if (TSimulation* Sim = Player.ParentSim) {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        for (PTetraRBD R : Sim->SimMotiles) {
            const auto* O = dynamic_cast<const TMotileDynamics*>(R);
            if (!O || O == &Player || !O->CObj) continue;
            const TA3f Q = O->CObj->WrlMat[3];
            // Squared distance over the floor only: height is ignored, and no root is needed
            // because squares sort in the same order as distances.
            const float D = (Q[0] - P[0]) * (Q[0] - P[0]) + (Q[2] - P[2]) * (Q[2] - P[2]);
            if (!Near || D < Best) {
                Near = O;
                Best = D;
            }
        }
    }
    if (!Near) return "";
    const TA4x3f& N = Near->CObj->WrlMat;
    // The simulation thread writes the status as it steps: read as it stands.
    const uint32_t Status = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Near->MStatus)).load(std::memory_order_relaxed);
    char Line[160];
    std::snprintf(Line, sizeof Line, "; other at (%.1f, %.1f, %.1f) up %.3f status %u", double(N[3][0]), double(N[3][1]), double(N[3][2]),
                  double(N[1][1]), unsigned(Status));
    std::string Text = Line;
    TA2f Px{};
    if (ProjectOnGameView(N[3], Px)) {
        std::snprintf(Line, sizeof Line, "; other on screen at (%.0f, %.0f)", double(Px[0]), double(Px[1]));
        Text += Line;
    }
    return Text;
}

// The development start writes where the player's body stands four times a second, so a run
// driven from outside can follow it: its node's place, facing and up axis as drawn, combat mode,
// its status and the strikes it has begun (a short one can fall between two lines).
bool TracePlayer() {
    const uint32_t Now = uint32_t(MainState().GameTime);
    // NextTrace starts at 0, so the first call writes at once. After a line at 1000 the next one
    // comes at 1250 or later.
    if (!Modes.Tracing || int64_t(Now) < int64_t(Modes.NextTrace)) return true;
    // Set before the body is looked for, so without a body the search is repeated every 250 ms and
    // not every frame.
    Modes.NextTrace = Now + 250;
    const TMotileDynamics* B = PlayerBody();
    if (!B || !B->CObj) return true;
    const TA4x3f& M = B->CObj->WrlMat;
    // Status and strikes come from what the behaviour last published, while the place and axes
    // come from the drawn node, so the two can be slightly apart in time.
    const TBodyView Body = PlayerControlLink().Body();
    char Line[256];
    std::snprintf(Line, sizeof Line, "Player: at (%.1f, %.1f, %.1f) facing (%.3f, %.3f) up %.3f combat %s status %u strikes %u time %u",
                  double(M[3][0]), double(M[3][1]), double(M[3][2]), double(M[2][0]), double(M[2][2]), double(M[1][1]),
                  PlayerControls().CombatMode ? "on" : "off", unsigned(Body.MStatus), unsigned(Body.Strikes), unsigned(Now));
    std::string Text = Line;
    if (const TMotileDynamics* O = Modes.Bystander; O && O->CObj) {
        const TA4x3f& N = O->CObj->WrlMat;
        std::snprintf(Line, sizeof Line, "; bystander at (%.1f, %.1f, %.1f) up %.3f", double(N[3][0]), double(N[3][1]),
                      double(N[3][2]), double(N[1][1]));
        Text += Line;
    }
    if (const TSceneTaskInt* T = GameSceneTask(); T && T->NavCtrl && T->NavCtrl->Cam) {
        const TA3f E = T->NavCtrl->Cam->WrlMat[3];
        std::snprintf(Line, sizeof Line, "; camera at (%.1f, %.1f, %.1f)", double(E[0]), double(E[1]), double(E[2]));
        Text += Line;
        TA2f Px{};
        if (ProjectOnGameView(M[3], Px)) {
            std::snprintf(Line, sizeof Line, "; on screen at (%.0f, %.0f)", double(Px[0]), double(Px[1]));
            Text += Line;
            // Where 100 units along the world's x and z from the body show: a driver steering by
            // the pointer turns a floor point into a screen point with them.
            TA2f Ax{}, Az{};
            // Written as differences from the body's pixel: with the body at (400, 300) and the x
            // point at (430, 310) the first pair reads (30.0, 10.0). If either point cannot be
            // projected, neither pair is written.
            if (ProjectOnGameView({M[3][0] + 100, M[3][1], M[3][2]}, Ax) && ProjectOnGameView({M[3][0], M[3][1], M[3][2] + 100}, Az)) {
                std::snprintf(Line, sizeof Line, "; axes on screen (%.1f, %.1f) (%.1f, %.1f)", double(Ax[0] - Px[0]), double(Ax[1] - Px[1]),
                              double(Az[0] - Px[0]), double(Az[1] - Px[1]));
                Text += Line;
            }
        }
    }
    // The search through the simulation runs only when no bystander is known, since a known one
    // has already been added to the line.
    if (!Modes.Bystander) Text += TraceNearestCharacter(*B);
    Log(Text + ".");
    return true;
}

}  // namespace

// -- Validation --------------------------------------------------------------------------------------

void PlayValidate(TPlayerControl& C, TAudioEnvironment* Env) {
    // Spectating has no body to hear from, so the listener goes above the camera's target and the
    // player's light is left alone.
    if (C.SpectateMode) {
        if (Env && C.NavCtrl) Env->SetListener(SpectateListenerPos(SpectateTarget(*C.NavCtrl)), Env->GetListenerOri());
        return;
    }
    if (MainState().PauseCount <= 0) PlayerLightValidate();
    const TMotileDynamics* B = PlayerBody();
    // With the controls disabled or the body inactive the listener is not moved here;
    // LeaveCharacterMode has handed it back to the camera by then.
    if (Env && B && B->CObj && !C.Disabled() && !PlayerControlLink().InactiveSet()) {
        const TA3f P = B->CObj->WrlMat[3];
        // Only the position follows the body. The orientation is read back and passed on
        // unchanged.
        Env->SetListener({P[0], P[1] + SpectateListenerLift, P[2]}, Env->GetListenerOri());
    }
}

void SetListenerFollowsCamera(bool On) {
    for (TAudioEnvironment* Env : {AudioEnvState().CurAudioEnv.load(), AudioEnvState().MainAudioEnv.load()})
        if (Env) Env->SetStatus(On ? AE_FollowCamera : 0u, On ? 0u : AE_FollowCamera);
}

// -- Registration ------------------------------------------------------------------------------------

void RegisterPlayModes() {
    if (Modes.CharacterIdx >= 0) return;
    std::vector<TCstmNavMode>& Table = SceneTaskState().CstmNavModes;
    // Taken before push_back, so it is the index the new entry gets. The mode number is that index
    // plus 3: in an empty table Character is entry 0 with mode 3, and Spectate is entry 1 with
    // mode 4.
    Modes.CharacterIdx = int32_t(Table.size());
    Table.push_back({CharacterModeName, CharacterAction, CharacterDisable, Modes.CharacterIdx + 3});
    Modes.SpectateIdx = int32_t(Table.size());
    Table.push_back({SpectateModeName, SpectateAction, SpectateDisable, Modes.SpectateIdx + 3});
}

// Must add the same 3 as RegisterPlayModes, or SetNavMode would be given another mode's number.
// Before registration it returns 0.
uint32_t CharacterNavMode() { return Modes.CharacterIdx < 0 ? 0u : uint32_t(Modes.CharacterIdx + 3); }
uint32_t SpectateNavMode() { return Modes.SpectateIdx < 0 ? 0u : uint32_t(Modes.SpectateIdx + 3); }

// -- The record and the place ------------------------------------------------------------------------

TQVCharacter PlayerRecordForSpawn() {
    TQVCharacter C;
    const std::string Path = ProjectState().UserDir + "player.qvc";
    std::ifstream F(Path, std::ios::binary);
    // A missing file leads to the default character without a message; only a file that was opened
    // and then refused is logged.
    if (F) {
        const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
        size_t Pos = 0;
        // Read into a separate record, so a file refused halfway leaves nothing behind in the
        // default character built below.
        TQVCharacter Read;
        if (Read.ReadData(Bytes, Pos, Path)) return Read;
        ReportMessage(MK_LogOnly, "Play", "The player's character file " + Path + " was refused; the default character plays.");
    }
    InitDefaultCharacter(C);
    C.VoicePitch = 1;
    return C;
}

TQVCharacter DevStartRecord() {
    TQVCharacter C = PlayerRecordForSpawn();
    // A character that already carries something keeps its own bag; the sample items go only into
    // an empty one.
    if (!C.Inventory.CItem.empty()) return C;
    // Spread over the bag (sixteenths of a GUI unit), so each picture can be taken apart.
    const std::pair<uint32_t, std::array<int16_t, 2>> Bag[] = {{DevBagItems[0], {0, 0}},   {DevBagItems[1], {18, 0}},
                                                               {DevBagItems[2], {36, 0}},  {DevBagItems[3], {0, 22}},
                                                               {DevBagItems[4], {18, 22}}, {DevBagItems[5], {36, 22}}};
    for (const auto& [UID, At] : Bag) {
        if (!ObjHasProp(UID, PB_ItemRec)) continue;
        // An item that has contents needs an instance of its own, while the others are carried by
        // their plain UID. If MakeInstance returns 0 the item is left out.
        const uint32_t Carried = ObjHasProp(UID, PB_Contents) ? MakeInstance(UID) : UID;
        // The table's places are scaled by 16 to the stored unit: {18, 22} is stored as {288,
        // 352}.
        if (Carried) C.Inventory.CItem.push_back({Carried, 0, {int16_t(At[0] * 16), int16_t(At[1] * 16)}});
    }
    return C;
}

TA3f SpawnPointBelow(const TA3f& Focus) {
    // Callers get a usable point in any case: without a scene, or with no ground along the ray,
    // the focus itself is returned.
    TA3f Hit = Focus;
    const TA3f Start{Focus[0], Focus[1] + SpawnDropFrom, Focus[2]};
    if (TScene* S = GameScene(); S && GetGroundHeight(Start, {0, -1, 0}, *S, SpawnDropLength, Hit)) return Hit;
    return Focus;
}

// -- The modes ---------------------------------------------------------------------------------------

void EnterCharacterMode() {
    // Has to come before CharacterNavMode is used below, which gives 0 until the mode is in the
    // table.
    RegisterPlayModes();
    TSceneTaskInt* Task = GameSceneTask();
    TScene* Scene = GameScene();
    T3DViewport* View = GameSceneViewport();
    if (!Task || !Scene || !View) {
        Log("The Character mode needs the game viewport; it stays off.");
        return;
    }
    InitialiseSceneAI(*Scene);
    const TNavigationParams Params = PlayNavParams();
    Task->SetNavMode(CharacterNavMode(), &Params);
    // An existing body is taken over as it stands, so entering the mode again neither spawns a
    // second one nor changes its stamina. The development start relies on this, having spawned its
    // player beforehand.
    TMotileDynamics* B = PlayerBody();
    if (!B) {
        // Facing -x, on the ground below the camera's focus.
        const TA3f Focus = Task->NavCtrl ? Task->NavCtrl->ViewTarget : TA3f{};
        B = SpawnAt(SpawnPointBelow(Focus), -std::numbers::pi_v<float> / 2);
        if (B) {
            // SpawnAt builds the body with full stamina, so all three values are lowered together:
            // a maximum of 200 starts at 50. Setting only one would leave them disagreeing.
            B->Stamina = B->PStamina = B->VStamina = SpawnStamina * B->MaxStamina;
            RegisterPlayerTimedItems(CurrentPlayer().Character);
        } else {
            Log("No body could be built for the player; the controls stay idle.");
        }
    }
    if (B && Task->NavCtrl) Task->NavCtrl->TgtObj = B->CObj;
    // The flag keeps TracePlayer from being added twice, as FinishDevStart can add it too.
    if (Modes.TraceWanted && !Modes.Tracing) {
        ApplicationHandler.Add(TracePlayer, HookOrder::AppGameActions + 1);
        Modes.Tracing = true;
    }
    TPlayerControl& C = CreatePlayerControls(View, GameViewTask(), Task->NavCtrl);
    C.View = View;
    C.NavCtrl = Task->NavCtrl;
    HookScene(*Task);
    // The body's input: this viewport, the bound keys, the camera the aim point projects on.
    SetGameViewport(View);
    SetKeyHeldProc(KeyHeldRow);
    FrontEndServices().ProjectProc = ProjectOnGameView;
    // The viewport's own handler is kept only if none is held yet; otherwise a second entry would
    // store this mode's handler as the earlier one. A viewport without a handler gets an empty
    // one, so PKeyDown can be called without a check.
    if (!C.PKeyDown) C.PKeyDown = View->OnKeyDown ? View->OnKeyDown : [](int32_t, int32_t) {};
    // The controls are looked up at each key press instead of being captured, so a handler that
    // outlives them does nothing.
    View->OnKeyDown = [](int32_t Key, int32_t Flags) {
        if (TPlayerControl* P = PlayerControl()) P->KeyDown(Key, Flags);
    };
    // Input is let through only now that the link, the key lookup, the projection and the key
    // handler are in place.
    C.SetLocked(false);
    C.SetDisabled(false);
    PlayerControlLink().SetInactive(false);
    SetListenerFollowsCamera(false);
    UpdatePlayerLight(Scene);
    View->CursorGraphic = -2;
    InstallGameOverlay(*View);
    // RunCursorInputHook works only while this viewport has the focus, so without this the camera
    // keys would do nothing until the player clicked into the view.
    SetGUIFocus(View, 0);
    GUICursor.Update(true);
    Log(std::string("Character mode: ") + (B ? "the player's body is under the player's hands." : "no body."));
}

void LeaveCharacterMode() {
    TPlayerControl* C = PlayerControl();
    if (!C) return;
    C->SetDisabled(true);
    // The body stays in the scene and is only marked inactive, so EnterCharacterMode can pick it
    // up again.
    PlayerControlLink().SetInactive(true);
    SetListenerFollowsCamera(true);
    if (C->View) {
        C->View->OnKeyDown = C->PKeyDown;
        C->View->CursorGraphic = 0;
    }
    // Emptied after the handler has gone back to the viewport, so the next entry stores whatever
    // handler the viewport has then.
    C->PKeyDown = nullptr;
    GUICursor.Update(true);
}

void EnterSpectateMode() {
    RegisterPlayModes();
    TSceneTaskInt* Task = GameSceneTask();
    T3DViewport* View = GameSceneViewport();
    if (!Task || !View) return;
    const TNavigationParams Params = PlayNavParams();
    Task->SetNavMode(SpectateNavMode(), &Params);
    // Added after SetNavMode because the parameters shared with the Character mode do not carry
    // this flag.
    if (Task->NavCtrl) Task->NavCtrl->NavMode |= NM_Bounded;
    TPlayerControl& C = CreatePlayerControls(View, GameViewTask(), Task->NavCtrl);
    C.View = View;
    C.NavCtrl = Task->NavCtrl;
    C.SetLocked(false);
    // Set before the controls are enabled, and cleared in LeaveSpectateMode only after they are
    // disabled, so both switches happen with the spectating rules in force.
    C.SpectateMode = true;
    C.SetDisabled(false);
    SetListenerFollowsCamera(false);
    View->CursorGraphic = -2;
    InstallGameOverlay(*View);
    C.BlockInteract = C.BlockDragItem = true;
    GUICursor.Update(true);
}

void LeaveSpectateMode() {
    TPlayerControl* C = PlayerControl();
    if (!C) return;
    C->SetDisabled(true);
    C->SpectateMode = false;
    SetListenerFollowsCamera(true);
    if (C->View) C->View->CursorGraphic = 0;
    GUICursor.Update(true);
}

void EndPlayModes() {
    // Only a trace that was added is removed. Clearing the flag lets a later start add it again.
    if (Modes.Tracing) ApplicationHandler.Remove(TracePlayer);
    Modes.Tracing = false;
    // The viewport is detached from the controls first: its key handler and overlay are reached
    // through them, and FreePlayerControls below ends them.
    if (TPlayerControl* C = PlayerControl()) {
        C->SetDisabled(true);
        if (C->View) {
            C->View->OnKeyDown = C->PKeyDown;
            RemoveGameOverlay(*C->View);
        }
    }
    FreePlayerControls();
    ForgetPlayerReload();
    if (Modes.HookedScene) {
        // Each removal names the same function and object as the matching Add in HookScene; a
        // change to one has to be made in the other.
        Modes.HookedScene->OnValidate.Remove({OnValidateScene, nullptr});
        Modes.HookedScene->OnClearScene.Remove({OnClearScene, nullptr});
    }
    if (TSceneTaskInt* T = Modes.HookedTask) {
        T->OnReload.Remove({OnReload, T});
        if (T->Task) T->Task->OnRunTask.Remove({OnRunTaskReload, T});
    }
    // Forgetting both lets the next HookScene join its events again, even if it is given the same
    // scene and task.
    Modes.HookedScene = nullptr;
    Modes.HookedTask = nullptr;
    Modes.Bystander = nullptr;
    // The hooks set by EnterCharacterMode are taken back, so body code no longer reaches this
    // viewport or its keys through them.
    SetGameViewport(nullptr);
    SetKeyHeldProc(nullptr);
    FrontEndServices().ProjectProc = nullptr;
}

// -- The development start ---------------------------------------------------------------------------

std::string& DevStartScene() { return Modes.DevScene; }
bool& PlayerTraceWanted() { return Modes.TraceWanted; }
bool& DevStartArena() { return Modes.DevArena; }
bool& DevStartFight() { return Modes.DevFight; }
TMotileDynamics* DevSceneBystander() { return Modes.Bystander; }

namespace {

// The trace lines and the log line that say the development start is done.
void FinishDevStart(const std::string& Name, const TMotileDynamics& Player, const char* Other) {
    // The player's body exists already, so this takes it over instead of spawning one. It may also
    // have started the trace, hence the check that follows.
    EnterCharacterMode();
    if (!Modes.Tracing) ApplicationHandler.Add(TracePlayer, HookOrder::AppGameActions + 1);
    Modes.Tracing = true;
    const TA3f P = Player.CObj ? TA3f(Player.CObj->WrlMat[3]) : TA3f{};
    // The coordinates are cut to whole numbers towards zero, so -12.7 is logged as -12. Other is
    // used only when there is a bystander; otherwise the line simply ends.
    Log("Development start: " + Name + " entered; the player stands at (" + std::to_string(int(P[0])) + ", " +
        std::to_string(int(P[1])) + ", " + std::to_string(int(P[2])) + ")" + (Modes.Bystander ? Other : "."));
}

// The level's first placed character (its enemy) spawned with its brain awake, and the player
// DevFightDistance in front of it, facing it.
bool EnterDevFight(const std::string& Name, TScene& Scene) {
    FrontEndServices().AIIdleOnly = false;
    std::vector<TPlacedCharacter> Placed = std::move(PlacedCharactersOf(Scene).List);
    // The list is emptied for good, so the characters spawned below are not still waiting there to
    // be spawned a second time.
    PlacedCharactersOf(Scene).List.clear();
    Modes.Bystander = nullptr;
    TA3f At{}, Ahead{1, 0, 0};
    std::string Who;
    for (TPlacedCharacter& C : Placed) {
        const P3DNode Node = SpawnSceneCharacter(C.Record, C.Params, Scene);
        auto* B = Node ? dynamic_cast<TMotileDynamics*>(Node->PhysObj.get()) : nullptr;
        // All placed characters are spawned, but only the first one that yields a body becomes the
        // opponent; the rest just stand in the level.
        if (!B || Modes.Bystander) continue;
        Modes.Bystander = B;
        At = C.Params.Pos;
        // The direction is an angle from +z towards +x: 0 gives (0, 0, 1) and a quarter turn gives
        // (1, 0, 0).
        Ahead = {std::sin(C.Params.Dir), 0, std::cos(C.Params.Dir)};
        Who = CStrToPChar(C.Record.Name);
    }
    if (!Modes.Bystander) {
        Log("Development start: " + Name + " holds no character to fight.");
        return false;
    }
    const TA3f Start{At[0] + Ahead[0] * DevFightDistance, At[1], At[2] + Ahead[2] * DevFightDistance};
    // Turned against the opponent's direction so the two face each other: for an opponent looking
    // along +x, Ahead is (1, 0, 0) and the player's angle is -pi/2, which looks along -x.
    TMotileDynamics* Player = SpawnAt(SpawnPointBelow(Start), std::atan2(-Ahead[0], -Ahead[2]), DevStartRecord());
    if (!Player) {
        Log("Development start: the player could not be built.");
        return false;
    }
    FinishDevStart(Name, *Player, (" facing " + Who + " to fight.").c_str());
    return true;
}

}  // namespace

bool EnterDevScene(const std::string& Name) {
    ShowGameView(true);
    const bool Arena = Modes.DevArena;
    // An arena map is loaded by its bare name, while a level gets the .lmc ending here, so Name
    // must come without one.
    if (!(Arena ? LoadArenaScene(Name, false) : OpenGameScene(Name + ".lmc"))) {
        Log("Development start: the " + std::string(Arena ? "arena map " : "level ") + Name + " could not be read.");
        return false;
    }
    TScene* Scene = GameScene();
    // A fight: the level's own first character, spawned as the story spawns it, is the opponent.
    if (Modes.DevFight) return EnterDevFight(Name, *Scene);
    // The player on the level's start, facing -x (toward the guard room of the sample level); the
    // bystander 300 ahead of it on an arena map.
    const TA3f Start = Arena ? DevArenaStart : DevPlayerStart;
    // The player is spawned facing -x, so subtracting 300 from x puts the bystander straight
    // ahead. The height 0 is only a starting point, since SpawnPointBelow finds the ground.
    const TA3f BystanderAt = Arena ? TA3f{Start[0] - 300, 0, Start[2]} : DevBystanderPos;
    TMotileDynamics* Player = SpawnAt(SpawnPointBelow(Start), -std::numbers::pi_v<float> / 2, DevStartRecord());
    if (!Player) {
        Log("Development start: the player could not be built.");
        return false;
    }
    // One character standing in the level: of the player's own faction, and the characters' brains
    // kept idle, so it stands where it was put.
    FrontEndServices().AIIdleOnly = true;
    TQVCharacter Rec;
    InitDefaultCharacter(Rec);
    Rec.Name = StrToCStr("Rask");
    TCharacterFactory& F = InitCharacterFactory();
    // The factory only borrows the local record, so the pointer is cleared right after the build
    // and does not outlast Rec.
    F.CharDesc = &Rec;
    OwnedNode Root = F.GenCharacter(*Scene);
    F.CharDesc = nullptr;
    Modes.Bystander = nullptr;
    if (auto* B = Root ? dynamic_cast<TMotileDynamics*>(Root->PhysObj.get()) : nullptr) {
        B->Faction = 1;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        const TA3f G = SpawnPointBelow(BystanderAt);
        // A turn about the vertical axis: at a quarter turn the sine is 1 and the cosine 0, so the
        // third row, the facing axis, becomes (1, 0, 0).
        const float S = std::sin(DevBystanderDir), Co = std::cos(DevBystanderDir);
        TA4x3f Turn = IdentityMat4x3;
        Turn[0] = {Co, 0, -S};
        Turn[2] = {S, 0, Co};
        TA4x3f Place;
        MulMat4x3(Place, Root->LclMat, Turn);
        // Overwrites whatever position the multiplication produced. The node's origin sits at body
        // height less 7 above the ground, so a CharHgt of 100 puts it 93 up.
        Place[3] = {G[0], G[1] + B->CharHgt - 7, G[2]};
        Root->LclMat = Place;
        // The matrices are brought up to date before the behaviour takes its transform, so it
        // starts from the new place and not from where the factory built the body.
        Root->Updatematrices();
        if (B->Behaviour) B->Behaviour->SetTransform();
        // Ownership passes to the scene here and Root is empty afterwards, so the remaining steps
        // go through Node.
        const P3DNode Node = Scene->AddChild(std::move(Root));
        // Repeated because the node now has a parent, which its world matrix has to take into
        // account.
        Node->Updatematrices();
        const P3DNode Added[] = {Node};
        Scene->AppendContent(Added);
        Modes.Bystander = B;
    } else {
        // Not fatal: the start goes on with the player alone, and TracePlayer then reports the
        // nearest character instead.
        Log("Development start: the bystander could not be built.");
    }
    FinishDevStart(Name, *Player, " with one bystander.");
    return true;
}
