#include "game/ui/screens/QV_GameHost.h"

#include "game/ui/screens/QV_GameMain.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/world/QV_GameCursor.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayCamera.h"

bool TGameHost::CursorInput() { return RunCursorInputHook() || TRenderHost::CursorInput(); }

void TGameHost::PostRender() {
    TRenderHost::PostRender();
    DrawGameCursor();
}

void TGameHost::InitialiseGame() {
    if (GameModuleStarted()) ::InitialiseGame();
}

void TGameHost::Resize() {
    if (FrontEnd().ResizeInstalled) OnGUIResize();
}

void TGameHost::BeforeDestroy() {
    if (FrontEnd().AutoSaveInstalled) AutoSave();
    // Saved, the game's view ends while the simulation thread still runs and the context lives.
    CloseGameView();
}
