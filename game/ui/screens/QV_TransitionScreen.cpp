// The transition screen (see the header).
#include "game/ui/screens/QV_TransitionScreen.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/LMA_Main.h"
#include "core/program/LM_Main.h"
#include "game/ui/screens/QV_GameModes.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/forms/LM_GUI_Cursor.h"

namespace {

// Fades the window to black, runs a change behind the black and fades back, one step per GUI
// frame. StartTransition arms the fade, keeps the change in Proc0 and hooks RunTransition to the
// root task's OnRunTask; TaskRun then steps the fade and copies its alpha into the background
// colour. The fade reaches the audio, the pause counter and the form through TGameTransitionIO,
// whose Finished hides the screen and unhooks it. One screen, held in TheTransitionScreen, serves
// one fade after another, and a request made during a fade is refused, not queued.
uint32_t RealFrameClock() { return MainState().FrameTime; }

TTransitionScreen* TheTransitionScreen = nullptr;   // owned by the root task

void RunTransition(void* Obj, void*) { static_cast<TTransitionScreen*>(Obj)->TaskRun(); }

// The game's side of a fade. The music fades through the audio's transition level, which the
// music's gain is multiplied by; the sound effects follow it in the same ratio.
class TGameTransitionIO : public TTransitionIO {
public:
    explicit TGameTransitionIO(TTransitionScreen& S) : Screen(S) {}
    bool MusicPlaying() override { return AudioStarted(); }
    float MusicGain() override { return 1.0f; }
    void SetMusicGain(float Gain) override { SetTransitionVolume(std::clamp(Gain, 0.0f, 1.0f)); }
    void StopMusic() override { ::StopMusic(); }
    // Writes the same level as SetMusicGain, so the zero left by a music fade lasts until the
    // brightening raises it.
    void SetSoundFade(float Level) override { SetTransitionVolume(std::clamp(Level, 0.0f, 1.0f)); }
    void RunChange() override {
        // The change may start the next fade's procedure: take it out first.
        std::function<void()> Change = std::move(Screen.Proc0);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly.
        Screen.Proc0 = nullptr;
        if (Change) Change();
    }
    void SetEffectsLevel(float Level) override { SetEffectsVolume(std::clamp(Level, 0.0f, 1.0f)); }
    void LowerPause() override {
        if (MainState().PauseCount > 0) --MainState().PauseCount;
    }
    void Finished() override {
        GUICursor.DeactivateStaten(BST_Cancel);
        Screen.SetVisiblen(false);
        // Removes the pair that StartTransition added. The form is only hidden, so TaskRun can
        // still use it after this returns.
        if (TGUITask* Root = GUIState().GUIRootTask) Root->OnRunTask.Remove({RunTransition, &Screen});
        ReportMessage(MK_LogOnly, MainState().AppTitle, "Transition done.");
    }

private:
    TTransitionScreen& Screen;
};

}  // namespace

uint32_t (*FrontEndClock)() = RealFrameClock;

TGUITask* FrontEndRoot() { return GUIModuleStarted() ? GUIState().GUIRootTask : nullptr; }

// -- The fade --------------------------------------------------------------------------------------

void TTransitionFade::Start(uint32_t Now, bool FadeMusic) {
    // SlowFade is left alone here because StartTransition sets it just before this call.
    FadeTime = Now;
    FadeState = TF_Darkening;
    Fade = 0;
    MusicFade = FadeMusic;
    MusicGain = 0;
    MusicGainTaken = false;
}

void TTransitionFade::Step(uint32_t Now, TTransitionIO& IO) {
    // The unsigned difference stays right when the clock wraps past its 32-bit end.
    const float T = float(Now - FadeTime);
    switch (FadeState) {
        case TF_Darkening: {
            Fade = T / float(SlowFade ? SlowFadeOutMs : FadeOutMs);
            if (MusicFade && IO.MusicPlaying()) {
                if (!MusicGainTaken) {
                    MusicGain = IO.MusicGain();
                    MusicGainTaken = true;
                }
                // With a normal fade, 300 ms gives Fade 0.5 and so half of the gain taken on the
                // first step.
                IO.SetMusicGain((1.0f - std::min(Fade, 1.0f)) * MusicGain);
            }
            if (Fade > 1.0f) {
                if (MusicFade) {
                    IO.StopMusic();
                    IO.SetSoundFade(0);
                }
                Fade = 1.0f;
                // The phase moves on before the change runs, so a step made from inside the change
                // could not run it twice, and Active still refuses a new fade.
                FadeState = TF_Dark;
                IO.RunChange();
                FadeTime = Now;
                // Whatever screen the change left, its effects are heard in full again.
                IO.SetEffectsLevel(1.0f);
            }
            break;
        }
        case TF_Dark:
            FadeState = TF_Settle;
            // Now was read before the change ran; restarting the clock on the next frame keeps the
            // change's own duration out of the dark pause.
            FadeTime = Now;
            break;
        case TF_Settle:
            FadeTime = Now;
            FadeState = TF_DarkPause;
            IO.LowerPause();
            break;
        case TF_DarkPause:
            if (T >= float(SlowFade ? SlowDarkPauseMs : DarkPauseMs)) {
                // Slowness ends here: the brightening takes FadeInMs after either kind of fade.
                SlowFade = false;
                FadeTime = Now;
                FadeState = TF_Brightening;
            }
            break;
        case TF_Brightening:
            Fade = 1.0f - T / float(FadeInMs);
            // The sound rises as the black clears: 150 ms in, Fade is 0.75 and the level 0.25.
            if (MusicFade) IO.SetSoundFade(std::clamp(1.0f - Fade, 0.0f, 1.0f));
            if (Fade <= 0.0f) {
                if (MusicFade) IO.SetSoundFade(1.0f);
                Fade = 0;
                FadeState = TF_Idle;
                IO.Finished();
            }
            break;
        default: break;
    }
}

uint8_t TTransitionFade::Alpha() const { return uint8_t(std::lround(std::clamp(Fade, 0.0f, 1.0f) * 255.0f)); }

// -- The screen ------------------------------------------------------------------------------------

TTransitionScreen::TTransitionScreen(TGUIForm* ParentForm) : TGUIForm(ParentForm) {}

TTransitionScreen::~TTransitionScreen() {
    // The event holds a raw pointer to this form, so it must go before the form does.
    if (GUIState().GUIRootTask) GUIState().GUIRootTask->OnRunTask.Remove({RunTransition, this});
    if (TheTransitionScreen == this) TheTransitionScreen = nullptr;
}

int32_t TTransitionScreen::GetHitCode(int32_t, int32_t, TGUIForm*& Form, int32_t& Graphic) {
    Form = this;
    Graphic = -1;
    return -1;
}

bool TTransitionScreen::Close(PGUIControl Sender) {
    if (GUIState().GUIRootTask) GUIState().GUIRootTask->OnRunTask.Remove({RunTransition, this});
    // Cleared so that CreateTransitionScreen can make a new screen after this one closes.
    if (TheTransitionScreen == this) TheTransitionScreen = nullptr;
    return TGUIForm::Close(Sender);
}

void TTransitionScreen::TaskRun() {
    TGameTransitionIO IO(*this);
    // Stepped before the alpha is copied, so the redraw shows this frame's fade.
    Fade.Step(FrontEndClock(), IO);
    AbkCol[3] = Fade.Alpha();
    RequestRedraw();
}

void CreateTransitionScreen() {
    TGUITask* Root = FrontEndRoot();
    if (TheTransitionScreen || !Root) return;
    auto* S = new TTransitionScreen(Root);   // owned by the root task
    S->Style = 0xF0000;
    S->Border = 0;
    S->FormStyle = 0x1020;
    S->FreeOnClose = true;
    // Both background colours point at the form's own AbkCol, so changing its alpha in TaskRun is
    // enough to change the black.
    S->BkCol0 = &S->AbkCol;
    S->BkCol1 = &S->AbkCol;
    S->Open();
    S->Maximise();
    S->SetVisiblen(false);
    TheTransitionScreen = S;
}

TTransitionScreen* TransitionScreen() { return TheTransitionScreen; }

bool TransitionRunning() { return TheTransitionScreen && TheTransitionScreen->Fade.Active(); }

bool StartTransition(std::function<void()> Change, bool FadeMusic, bool Slow) {
    CreateTransitionScreen();
    TTransitionScreen* S = TheTransitionScreen;
    // On false the change is dropped without being run; this also covers a missing root task,
    // where no screen could be made.
    if (!S || S->Fade.Active()) return false;
    S->Fade.SlowFade = S->Fade.SlowFade || Slow;
    S->Fade.Start(FrontEndClock(), FadeMusic);
    S->AbkCol[3] = 0;
    S->Proc0 = std::move(Change);
    S->SetVisiblen(true);
    S->RaiseTopLevel();
    if (TGUITask* Root = GUIState().GUIRootTask) Root->OnRunTask.Add({RunTransition, S}, 0);
    FrontEnd().State = FE_Fading;
    RequestRedraw();
    return true;
}
