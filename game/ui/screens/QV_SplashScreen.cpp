// The splash screen (see the header).
#include "game/ui/screens/QV_SplashScreen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/LMA_Main.h"
#include "core/data/LM_Resources.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/screens/QV_MenuQuads.h"
#include "game/ui/screens/QV_TransitionScreen.h"
#include "game/ui/world/QV_GameSceneView.h"

namespace {

TSplashScreen* TheSplash = nullptr;   // owned by the root task

void RunSplash(void* Obj, void*) { static_cast<TSplashScreen*>(Obj)->TaskRun(); }

void SplashLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

class TGameSplashIO : public TSplashIO {
public:
    explicit TGameSplashIO(TSplashScreen& S) : Screen(S) {}
    void SetSoundFade(float Level) override { SetTransitionVolume(Level); }
    void PlayLogoSound() override {
        TSoundBufferRef Sound = HoldSoundBuffer("dwn critters");
        if (Sound) AudioEnvState().MainAudioEnv.load()->PlaySound(Sound, {0, 0, 0}, 0.2f, 1.0f, 0x4060);
    }
    void OpenMenu() override {
        EnterMenuScene();
        ShowGameView(true);
        SetMenuMode(0);
        // Made before the splash, the menu lies behind it, and behind any message box raised
        // since: it is shown where it lies.
        ShowMainMenu(false);
        FrontEnd().State = FE_MainMenu;
        SplashLog("Splash: main menu open behind the splash.");
    }
    void StartMenuMusic() override { PlayMusic("menutheme", 0.2f); }
    void LowerPause() override {
        if (MainState().PauseCount > 0) --MainState().PauseCount;
    }
    void Close() override {
        SplashLog("Splash: done; the main menu shows.");
        Screen.Close(nullptr);
        // Keys go to the focused form and up to the root task, whose shortcut Escape is.
        if (MainMenu()) SetGUIFocus(MainMenu(), 0);
    }

private:
    TSplashScreen& Screen;
};

}  // namespace

// -- The phases ------------------------------------------------------------------------------------

void TSplashTimeline::Step(uint32_t Now, TSplashIO& IO) {
    const float T = float(Now - StartTime);
    switch (FadeState) {
        case 0:
            Image = 0;
            if (T > 1000) FadeState = 1;
            break;
        case 1:
            Image = 1;
            Brightness = std::clamp((T - 1000.0f) / 600.0f, 0.0f, 1.0f);
            if (T > 3000) FadeState = 2;
            break;
        case 2:
            IO.SetSoundFade(1.0f);
            IO.PlayLogoSound();
            Image = 2;
            Brightness = 1;
            FadeState = 3;
            break;
        case 3:
            Image = 2;
            Brightness = 1;
            if (T > 3200) FadeState = 4;
            break;
        case 4:
            Image = 2;
            Brightness = 1.0f - (T - 3200.0f) / 300.0f;
            if (Brightness <= 0) {
                Brightness = 0;
                Image = 0;
                StartTime = Now;
                FadeState = 6;
            }
            break;
        case 6:
            Image = 0;
            IO.OpenMenu();
            FadeState = 7;
            break;
        case 7:
            if (T >= 1000) {
                IO.StartMenuMusic();
                IO.LowerPause();
                StartTime = Now;
                FadeState = 8;
            }
            break;
        case 8: {
            const float Left = 1.0f - T / 1000.0f;
            BackAlpha = uint8_t(std::lround(std::clamp(Left, 0.0f, 1.0f) * 255.0f));
            if (Left < 1e-8f) {
                FadeState = SplashPhaseDone;
                IO.Close();
            }
            break;
        }
        default: break;
    }
}

// -- The screen ------------------------------------------------------------------------------------

TSplashScreen::TSplashScreen(TGUIForm* ParentForm) : TGUIForm(ParentForm) {}

TSplashScreen::~TSplashScreen() {
    if (GUIState().GUIRootTask) GUIState().GUIRootTask->OnRunTask.Remove({RunSplash, this});
    if (TheSplash == this) TheSplash = nullptr;
}

int32_t TSplashScreen::GetHitCode(int32_t, int32_t, TGUIForm*& Form, int32_t& Graphic) {
    Form = this;
    Graphic = -1;
    return -1;
}

bool TSplashScreen::Close(PGUIControl Sender) {
    if (GUIState().GUIRootTask) GUIState().GUIRootTask->OnRunTask.Remove({RunSplash, this});
    if (TheSplash == this) TheSplash = nullptr;
    return TGUIForm::Close(Sender);
}

void TSplashScreen::Initialise() {
    Screen0 = TryLoadResourceTexture(StrToCStr("dwnlogol01.lmi"), nullptr, 0x133);
    Screen1 = TryLoadResourceTexture(StrToCStr("dwnlogol02.lmi"), nullptr, 0x133);
    StartAudio();
    SetTransitionVolume(0);
    ++MainState().PauseCount;
    Timeline.Start(FrontEndClock());
    Started = false;
}

void TSplashScreen::TaskRun() {
    TGameSplashIO IO(*this);
    // The black second counts from the first frame the splash is drawn in: the frame clock stood
    // still while the start ran (a first run measures the machine in between).
    if (!Started) {
        Timeline.Start(FrontEndClock());
        Started = true;
    }
    const uint32_t Before = Timeline.FadeState;
    Timeline.Step(FrontEndClock(), IO);
    if (Timeline.FadeState == SplashPhaseDone) return;   // closed: this form waits to be freed
    if (Timeline.FadeState != Before) SplashLog("Splash: phase " + std::to_string(Timeline.FadeState) + ".");
    AbkCol[3] = Timeline.BackAlpha;
    RequestRedraw();
}

void TSplashScreen::DrawClient() {
    TGUIForm::DrawClient();
    const TTextureRef& Logo = Timeline.Image == 1 ? Screen0 : Screen1;
    if (Timeline.Image == 0 || !Logo) return;
    const float B = Timeline.Brightness;
    const TMenuQuad Q = CentredImageQuad(Logo->Image.Size[0], Logo->Image.Size[1], MenuScale(), Wdt,
                                         0);
    // Centred vertically too.
    const float H = Q.B - Q.T, Top = std::round((float(Hgt) - H) * 0.5f);
    DrawMenuQuads(Logo.Get(), {{Q.U0, Q.V0, Q.U1, Q.V1, Q.L, Top, Q.R, Top + H}}, {B, B, B, 1.0f}, TMenuLook::RedAsGrey);
}

void ShowSplashScreen() {
    TGUITask* Root = FrontEndRoot();
    if (!Root) return;
    FrontEnd().MenuScene = true;
    // Nothing of the world shows through the logos: the view rests (and costs no frame time) until
    // the menu's backdrop is made behind the black.
    ShowGameView(false);
    // The main menu first, hidden, so that the splash lies in front of it.
    SetMenuMode(0);
    HideMainMenu();
    // What is already up (a message box the start raised) stays in front of the splash: the
    // player must see it and be able to answer it.
    std::vector<TGUIForm*> KeepInFront;
    for (int32_t I = 0; I < Root->Children(); ++I) {
        TGUIForm* C = Root->ChildAt(I);
        if (C->FVisible && !C->IsTask() && C != MainMenu() && C != TransitionScreen()) KeepInFront.push_back(C);
    }
    auto* S = new TSplashScreen(Root);   // owned by the root task
    S->Style = 0;
    S->Border = 0;
    S->FormStyle = 0x1020;
    S->BkCol0 = &S->AbkCol;
    S->BkCol1 = &S->AbkCol;
    S->Open();
    S->Maximise();
    TheSplash = S;
    S->Initialise();
    if (TTransitionScreen* T = TransitionScreen()) T->RaiseTopLevel();
    S->RaiseTopLevel();
    for (TGUIForm* F : KeepInFront) F->RaiseTopLevel();
    Root->OnRunTask.Add({RunSplash, S}, 0);
    SplashLog("Splash: phase 0.");
}

TSplashScreen* SplashScreen() { return TheSplash; }

