// The game's frame around the player, for the player feed's tests: the headless GUI with the
// game's viewport (its own view and camera, looking at the floor ahead of the player from behind
// and above) focused and hovered, a desk holding the pointer, the player's body standing on the
// floor with the behaviour the test gives it, the scene's AI set up and the simulation thread's
// hooks joined, stepped by the thread's own passes. Main thread; the scene outlives the GUI's end,
// which frees the viewport looking into it.
#pragma once

#include <memory>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/input/QV_GameInput.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "characters/input/QV_PlayerFeed.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/support/QV_BodyScene.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/support/LM_PickScene.h"

#include "gui/support/LM_PointerDesk.h"
#include "support/LM_GUIFixture.h"

class TPlayerFrameTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ResetFrontEndServices();
        ResetGameInput();
        PlayerFeed().Clear();
        PlayerControls() = {};
        Desktop.Pointer = {400, 300};
        SetWindowBackend(&Desktop);
        WindowState().ClientScreenRect = {0, 0, 800, 600};
    }
    void TearDown() override {
        FinaliseSceneAI();
        SetPlayerBody(nullptr);
        GUIState().FocusForm = nullptr;
        GUICursor.HitObj = nullptr;
        WindowState().MouseButtons = 0;
        ResetGameInput();
        ResetFrontEndServices();
        PlayerFeed().Clear();
        PlayerControls() = {};
        SetWindowBackend(nullptr);
        TGUITest::TearDown();
    }
    // The game made around Brain's body (Brain is made for it); false when the sample failed.
    template <class TBrain> bool MakeGame(TBrain*& Brain, bool (*KeyHeld)(int32_t Row)) {
        if (!Sample.Loaded) return false;
        W.AddFloor();
        Body = W.AddStandingBody({0, 0, 0}, 0);
        if (!Body) return false;
        Body->Behaviour = std::make_unique<TBrain>(Body);
        Brain = static_cast<TBrain*>(Body->Behaviour.get());
        Brain->CurSect = &W.Scene;
        SetPlayerBody(Body);
        Viewport = new T3DViewport(GUIState().ActiveTask);   // the task owns it
        Viewport->View->SetScene(&W.Scene);                   // borrowed: the viewport's own is freed with it
        Viewport->View->SetViewSize(800, 600);
        LookAndValidate(*Viewport->View, W.Scene, {0, 600, -700}, {0, 0, 300});
        SetGameViewport(Viewport);
        SetKeyHeldProc(KeyHeld);
        GUIState().FocusForm = Viewport;
        GUICursor.HitObj = Viewport;
        InitialiseSceneAI(W.Scene);
        W.Thread->OnPreSimStep = [] { GameActionMgr()->OnRunSims(); };
        W.Thread->SimPassCallback = RunSimBehaviours;
        return true;
    }

    TPointerDesk Desktop;
    TSampleAnimation Sample;
    TBodyScene W{TStepping::ThreadPass};
    PMotileDynamics Body = nullptr;
    T3DViewport* Viewport = nullptr;     // the GUI task owns it
};
