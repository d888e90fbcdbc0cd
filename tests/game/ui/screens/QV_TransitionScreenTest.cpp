// The transition screen: its fade stepped frame by frame with a fake clock (normal and slow, with
// and without the music), and the screen itself in a headless GUI: it takes every point while it
// fades, refuses a second change while one runs, and gives the pause counter back.
#include "game/ui/screens/QV_TransitionScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program/LM_Main.h"
#include "game/ui/screens/QV_GameModes.h"
#include "support/LM_GUIFixture.h"
#include "support/LM_ScopedOverride.h"

namespace {

// Records what the fade did and when.
struct TFakeIO : TTransitionIO {
    uint32_t Now = 0;
    bool Playing = true;
    float Gain = 0.8f;
    std::vector<float> Gains;
    int32_t Pause = 1;
    int64_t ChangeAt = -1, StopAt = -1, LowerAt = -1, FinishedAt = -1;
    float SoundFade = -1;
    float Effects = 1;
    int64_t EffectsAt = -1;
    bool MusicOnAtChange = false;
    bool MusicPlaying() override { return Playing; }
    float MusicGain() override { return Gain; }
    void SetMusicGain(float G) override { Gains.push_back(G); }
    void StopMusic() override {
        Playing = false;
        StopAt = Now;
    }
    void SetSoundFade(float L) override { SoundFade = L; }
    void RunChange() override {
        ChangeAt = Now;
        MusicOnAtChange = Playing;
        Effects = 0.25f;   // as a screen that dims the effects would leave them
    }
    void SetEffectsLevel(float L) override {
        Effects = L;
        EffectsAt = Now;
    }
    void LowerPause() override {
        if (Pause > 0) --Pause;
        LowerAt = Now;
    }
    void Finished() override { FinishedAt = Now; }
};

struct TFadeCase {
    const char* Name;
    bool Slow, Music;
    uint32_t Frame;                  // ms between frames
    uint32_t OutMs, DarkMs;          // the fade's darkening and its dark pause
};

// Steps a fade started at 1000 until it ends (or 10 s pass), one frame each Frame ms.
TFakeIO RunFade(const TFadeCase& C, TTransitionFade& F, std::vector<uint8_t>* Alphas = nullptr) {
    TFakeIO IO;
    IO.Now = 1000;
    F.SlowFade = C.Slow;
    F.Start(IO.Now, C.Music);
    while (F.Active() && IO.Now < 11000) {
        IO.Now += C.Frame;
        F.Step(IO.Now, IO);
        if (Alphas) Alphas->push_back(F.Alpha());
    }
    return IO;
}

TEST(TransitionFade, DarkensRunsTheChangeInTheDarkAndBrightensOnTime) {
    const TFadeCase Cases[] = {
        {"Normal", false, false, 16, FadeOutMs, DarkPauseMs},
        {"NormalWithMusic", false, true, 16, FadeOutMs, DarkPauseMs},
        {"Slow", true, false, 16, SlowFadeOutMs, SlowDarkPauseMs},
        {"SlowWithMusic", true, true, 16, SlowFadeOutMs, SlowDarkPauseMs},
        {"SlowFrames", false, true, 100, FadeOutMs, DarkPauseMs},
    };
    for (const TFadeCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTransitionFade F;
        std::vector<uint8_t> Alphas;
        const TFakeIO IO = RunFade(C, F, &Alphas);
        // The change runs on the first frame past the darkening, with the window fully black.
        ASSERT_GE(IO.ChangeAt, 0);
        EXPECT_GT(IO.ChangeAt - 1000, int64_t(C.OutMs));
        EXPECT_LE(IO.ChangeAt - 1000, int64_t(C.OutMs + C.Frame));
        // Right after the change, in the same frame, the effects are back in full.
        EXPECT_EQ(IO.EffectsAt, IO.ChangeAt);
        EXPECT_EQ(IO.Effects, 1.0f);
        // Two frames later the pause counter is lowered once, then the dark holds DarkMs.
        EXPECT_EQ(IO.LowerAt, IO.ChangeAt + 2 * C.Frame);
        EXPECT_EQ(IO.Pause, 0);
        ASSERT_GE(IO.FinishedAt, 0);
        const int64_t Bright = IO.FinishedAt - IO.LowerAt;
        EXPECT_GE(Bright, int64_t(C.DarkMs + FadeInMs));
        EXPECT_LE(Bright, int64_t(C.DarkMs + FadeInMs + 2 * C.Frame));
        EXPECT_FALSE(F.Active());
        EXPECT_FALSE(F.SlowFade) << "a slow fade is slow once";
        // Black rises to 255 and falls back to 0, never backwards on the way.
        const size_t Peak = size_t(std::max_element(Alphas.begin(), Alphas.end()) - Alphas.begin());
        EXPECT_EQ(Alphas[Peak], 255);
        EXPECT_TRUE(std::is_sorted(Alphas.begin(), Alphas.begin() + std::ptrdiff_t(Peak)));
        EXPECT_TRUE(std::is_sorted(Alphas.begin() + std::ptrdiff_t(Peak), Alphas.end(), std::greater<>()));
        EXPECT_EQ(Alphas.back(), 0);
        if (C.Music) {
            // The music fades from its own gain, is stopped before the change, and the sounds come
            // back in full at the end.
            ASSERT_FALSE(IO.Gains.empty());
            EXPECT_NEAR(IO.Gains.front(), 0.8f * (1.0f - float(C.Frame) / float(C.OutMs)), 1e-4f);
            EXPECT_TRUE(std::is_sorted(IO.Gains.begin(), IO.Gains.end(), std::greater<>()));
            EXPECT_EQ(IO.StopAt, IO.ChangeAt);
            EXPECT_FALSE(IO.MusicOnAtChange);
            EXPECT_EQ(IO.SoundFade, 1.0f);
        } else {
            EXPECT_TRUE(IO.Gains.empty());
            EXPECT_EQ(IO.StopAt, -1);
            EXPECT_TRUE(IO.MusicOnAtChange);
            EXPECT_EQ(IO.SoundFade, -1.0f) << "the sounds are left alone";
        }
    }
}

class TransitionScreenForm : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ResetFrontEnd();
        MainState().PauseCount = 0;
    }
    void TearDown() override {
        ResetFrontEnd();
        TGUITest::TearDown();
    }
    // Frames of the root task (its per-frame event runs the fade) with the clock moving.
    void Frames(int32_t N, uint32_t Step = 20) {
        for (int32_t I = 0; I < N; ++I) {
            Clock += Step;
            GUIState().GUIRootTask->OnRunTask.Execute(GUIState().GUIRootTask);
        }
    }
    static uint32_t FakeClock() { return Clock; }
    static inline uint32_t Clock = 5000;
    TScopedOverride<uint32_t (*)()> UseFake{FrontEndClock, FakeClock};
};

TEST_F(TransitionScreenForm, TakesEveryPointRunsOneChangeAtATimeAndHidesWhenDone) {
    CreateTransitionScreen();
    TTransitionScreen* S = TransitionScreen();
    ASSERT_NE(S, nullptr);
    EXPECT_FALSE(S->Visiblen());
    FrontEnd().State = FE_MainMenu;
    MainState().PauseCount = 1;
    int32_t Changes = 0, Second = 0;
    const int32_t Hooked = GUIState().GUIRootTask->OnRunTask.Events();
    ASSERT_TRUE(StartTransition([&] { ++Changes; }, false));
    EXPECT_EQ(GUIState().GUIRootTask->OnRunTask.Events(), Hooked + 1) << "the fade runs from the root task's frame";
    EXPECT_EQ(FrontEnd().State, FE_Fading);
    EXPECT_TRUE(S->Visiblen());
    EXPECT_FALSE(StartTransition([&] { ++Second; }, false)) << "a change is already under way";
    TGUIForm* Hit = nullptr;
    int32_t Graphic = 7;
    EXPECT_EQ(S->GetHitCode(400, 300, Hit, Graphic), -1);
    EXPECT_EQ(Hit, S);
    EXPECT_EQ(Graphic, -1);
    Frames(20);   // 400 ms: still darkening
    EXPECT_EQ(Changes, 0);
    EXPECT_GT(S->AbkCol[3], 100);
    Frames(15);   // past 600 ms: the change ran, the pause counter came down
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(MainState().PauseCount, 0);
    EXPECT_EQ(S->AbkCol[3], 255);
    Frames(60);   // the dark pause and the brightening
    EXPECT_FALSE(S->Visiblen());
    EXPECT_FALSE(TransitionRunning());
    EXPECT_EQ(S->AbkCol[3], 0);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Second, 0);
    EXPECT_EQ(GUIState().GUIRootTask->OnRunTask.Events(), Hooked) << "unhooked";
    EXPECT_TRUE(CaughtContains("Transition done."));
    // And a new one may start.
    EXPECT_TRUE(StartTransition([&] { ++Second; }, false));
    Frames(100);
    EXPECT_EQ(Second, 1);
}

}  // namespace
