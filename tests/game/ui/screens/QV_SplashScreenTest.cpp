// The splash screen's phases stepped with a fake clock: black, the first logo brightening, the
// second with its sound, its fade, the menu made behind the black, the music, the black lifting,
// at a smooth and at a slow frame rate, and with a menu scene that takes long to load.
#include "game/ui/screens/QV_SplashScreen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TFakeSplashIO : TSplashIO {
    uint32_t* Now = nullptr;
    uint32_t LoadMs = 0;   // what opening the menu costs on the clock
    int64_t SoundAt = -1, MenuAt = -1, MusicAt = -1, CloseAt = -1, LowerAt = -1;
    int32_t Sounds = 0, Menus = 0, Musics = 0, Closes = 0, Pause = 1;
    float Fade = 0;
    void SetSoundFade(float L) override { Fade = L; }
    void PlayLogoSound() override {
        ++Sounds;
        SoundAt = *Now;
    }
    void OpenMenu() override {
        ++Menus;
        MenuAt = *Now;
        *Now += LoadMs;
    }
    void StartMenuMusic() override {
        ++Musics;
        MusicAt = *Now;
    }
    void LowerPause() override {
        if (Pause > 0) --Pause;
        LowerAt = *Now;
    }
    void Close() override {
        ++Closes;
        CloseAt = *Now;
    }
};

struct TSplashCase {
    const char* Name;
    uint32_t Frame, LoadMs;
};

TEST(SplashTimeline, ShowsBothLogosThenUncoversTheMenuAboutFiveAndAHalfSecondsLater) {
    const TSplashCase Cases[] = {{"Smooth", 16, 0}, {"SlowFrames", 250, 0}, {"SlowMenuScene", 16, 1500}};
    for (const TSplashCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        uint32_t Now = 10000;
        TFakeSplashIO IO;
        IO.Now = &Now;
        IO.LoadMs = C.LoadMs;
        TSplashTimeline T;
        T.Start(Now);
        float Logo1Peak = 0, Logo2Peak = 0;
        bool Logo1BeforeOne = false, BlackUncovered = false;
        while (T.FadeState != SplashPhaseDone && Now < 30000) {
            Now += C.Frame;
            T.Step(Now, IO);
            const uint32_t Since = Now - 10000;
            if (T.Image == 1) {
                Logo1Peak = std::max(Logo1Peak, T.Brightness);
                Logo1BeforeOne |= Since <= 1000;
            }
            if (T.Image == 2) Logo2Peak = std::max(Logo2Peak, T.Brightness);
            if (T.FadeState < 8) BlackUncovered |= T.BackAlpha != 255;
        }
        EXPECT_FALSE(Logo1BeforeOne) << "a second of black first";
        EXPECT_EQ(Logo1Peak, 1.0f);
        EXPECT_EQ(Logo2Peak, 1.0f);
        EXPECT_FALSE(BlackUncovered) << "the black stays until the menu is there";
        EXPECT_EQ(IO.Sounds, 1);
        EXPECT_GT(IO.SoundAt - 10000, 3000);
        EXPECT_LE(IO.SoundAt - 10000, 3000 + 2 * int64_t(C.Frame));
        EXPECT_EQ(IO.Fade, 1.0f);
        // The menu is made once the second logo has faded (3.5 s), the music a second later, and the
        // black is gone a second after that.
        EXPECT_EQ(IO.Menus, 1);
        EXPECT_GE(IO.MenuAt - 10000, 3500);
        EXPECT_LE(IO.MenuAt - 10000, 3500 + 3 * int64_t(C.Frame));
        EXPECT_EQ(IO.Musics, 1);
        EXPECT_GE(IO.MusicAt - IO.MenuAt, 1000 - int64_t(C.Frame));
        EXPECT_LE(IO.MusicAt - IO.MenuAt, 1000 + int64_t(C.LoadMs) + 2 * int64_t(C.Frame));
        EXPECT_EQ(IO.LowerAt, IO.MusicAt);
        EXPECT_EQ(IO.Pause, 0) << "the splash's pause given back";
        EXPECT_EQ(IO.Closes, 1);
        EXPECT_GE(IO.CloseAt - IO.MusicAt, 1000);
        EXPECT_LE(IO.CloseAt - IO.MusicAt, 1000 + int64_t(C.Frame));
        EXPECT_EQ(T.BackAlpha, 0);
        // The menu scene loads during the second of black: only a longer load delays the menu.
        const int64_t Total = IO.CloseAt - 10000, Late = std::max<int64_t>(0, int64_t(C.LoadMs) - 1000);
        EXPECT_GE(Total, 5500);
        EXPECT_LE(Total, 5500 + Late + 6 * int64_t(C.Frame));
    }
}

}  // namespace
