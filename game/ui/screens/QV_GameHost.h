// The game's host, installed once by the game's main block before its modules start: the engine's,
// the GUI's and the renderer's shares (TRenderHost) with the game's own steps added, each only
// while the part that owns it runs. Main thread only.
#pragma once

#include "render/effects/LM_ProcObjTextures.h"

class TGameHost : public TRenderHost {
public:
    void InitialiseGame() override;   // the game's start (QV_GameMain), while its module runs
    void Resize() override;           // the title font follows the GUI, once the game is set up
    void BeforeDestroy() override;    // the auto-save, once play began; then the game view ends
    bool CursorInput() override;      // the play camera's cursor work while the player controls run
    void PostRender() override;       // the game's own cursor, over the GUI
};
