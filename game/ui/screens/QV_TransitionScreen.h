// The transition screen: every change of screen or level goes through it. It fades the whole
// window to black, runs the change while nothing shows, holds the dark a moment and fades back;
// optionally the music fades out with the picture, so the change starts its own track. While it
// shows it takes every click for itself, so nothing can start a second change. It is made once at
// the game's set-up and reused.
//
// The fade itself (TTransitionFade) is a plain record stepped with the frame clock's time, and
// reaches the world through TTransitionIO, so tests step it with a fake clock.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "core/maths/LM_Vectors.h"
#include "gui/forms/LM_GUI_Main.h"

// What a fade step does outside the fade.
class TTransitionIO {
public:
    virtual ~TTransitionIO() = default;
    virtual bool MusicPlaying() = 0;
    virtual float MusicGain() = 0;             // the music's gain now
    virtual void SetMusicGain(float Gain) = 0;
    virtual void StopMusic() = 0;
    virtual void SetSoundFade(float Level) = 0;   // the multiplier of every sound's gain
    virtual void RunChange() = 0;                 // the screen change, while the window is black
    virtual void SetEffectsLevel(float Level) = 0;   // the sound effects' own level (the change may have lowered it)
    virtual void LowerPause() = 0;                // the pause counter down by one when above 0
    virtual void Finished() = 0;                  // the screen hides; the fade is over
};

// Fade phases.
enum : uint32_t { TF_Darkening = 0, TF_Dark = 1, TF_Settle = 3, TF_DarkPause = 4, TF_Brightening = 5, TF_Idle = 6 };

// The times, in ms of the real-time frame clock.
inline constexpr uint32_t FadeOutMs = 600, SlowFadeOutMs = 2000, DarkPauseMs = 500, SlowDarkPauseMs = 1000,
                          FadeInMs = 600;

struct TTransitionFade {
    uint32_t FadeTime = 0;      // clock value at which the current phase began
    uint32_t FadeState = TF_Idle;
    float Fade = 0;             // 0 clear .. 1 black
    float MusicGain = 0;        // the music's gain when the fade began
    bool MusicGainTaken = false;
    bool MusicFade = false;
    bool SlowFade = false;      // after a knock-out: a longer fade and a longer dark pause

    void Start(uint32_t Now, bool FadeMusic);
    void Step(uint32_t Now, TTransitionIO& IO);   // one frame
    bool Active() const { return FadeState != TF_Idle; }
    uint8_t Alpha() const;                        // the black's alpha, Fade x 255 to the nearest
};

class TTransitionScreen : public TGUIForm {
public:
    explicit TTransitionScreen(TGUIForm* ParentForm);
    ~TTransitionScreen() override;   // unhooks from the root task's frame event
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    bool Close(PGUIControl Sender) override;

    void TaskRun();   // one frame of the fade (the root task's per-frame event)

    TTransitionFade Fade;
    std::function<void()> Proc0;   // the change, run when the window is black
    TA4b AbkCol{0, 0, 0, 0};       // black; its alpha is the fade
};

// Starts a fade around Change (state fading); FadeMusic fades the music out with the picture and
// stops it before the change. Slow: the knock-out's longer fade. Does nothing while a fade runs
// (the screen swallows the input that could start one, so only code can ask). True when started.
bool StartTransition(std::function<void()> Change, bool FadeMusic, bool Slow = false);
bool TransitionRunning();
TTransitionScreen* TransitionScreen();   // null until the set-up made it
// Made once at the game's set-up (needs the root task); later calls do nothing.
void CreateTransitionScreen();
// The root task while the GUI runs, else null: without it the front end's screens are not made.
TGUITask* FrontEndRoot();
// The clock the screens read (the real-time frame clock); tests put a fake one in.
extern uint32_t (*FrontEndClock)();
