// The splash screen: the maker's two logos once at start, then it uncovers the main menu. Black
// for a second, the first logo brightening, the second with its sound, the second fading, then
// (still black) the menu scene and the main menu are made behind it, and a second later the menu
// music starts and the black fades away over a second: about 5.5 s from start to the menu.
//
// The phases (TSplashTimeline) are a plain record stepped with the frame clock's time that reaches
// the world through TSplashIO, so tests step it with a fake clock.
//
// Threads: the main thread.
#pragma once

#include <cstdint>

#include "core/gl/LM_TextureRef.h"
#include "core/maths/LM_Vectors.h"
#include "gui/forms/LM_GUI_Main.h"

class TSplashIO {
public:
    virtual ~TSplashIO() = default;
    virtual void SetSoundFade(float Level) = 0;
    virtual void PlayLogoSound() = 0;   // "DWN Critters"
    virtual void OpenMenu() = 0;        // the menu scene and the main menu, behind the splash
    virtual void StartMenuMusic() = 0;  // "MenuTheme"
    virtual void LowerPause() = 0;      // the pause counter down by one when above 0
    virtual void Close() = 0;           // the menu is uncovered: the splash goes
};

inline constexpr uint32_t SplashPhaseDone = 9;

struct TSplashTimeline {
    uint32_t StartTime = 0;     // clock value at which the current phase began
    uint32_t FadeState = 0;     // the phase, 0 .. 8; SplashPhaseDone once closed
    int32_t Image = 0;          // the logo showing: 0 none, 1 or 2
    float Brightness = 0;       // of the logo
    uint8_t BackAlpha = 255;    // the black's alpha

    void Start(uint32_t Now) { *this = {}; StartTime = Now; }
    void Step(uint32_t Now, TSplashIO& IO);   // one frame
};

class TSplashScreen : public TGUIForm {
public:
    explicit TSplashScreen(TGUIForm* ParentForm);
    ~TSplashScreen() override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    bool Close(PGUIControl Sender) override;
    void DrawClient() override;

    void Initialise();   // the logos and the sound, the pause counter up by one, the black before the first logo
    void TaskRun();      // one frame of the phases (the root task's per-frame event)

    TSplashTimeline Timeline;
    bool Started = false;           // the timeline runs from the first frame
    TTextureRef Screen0, Screen1;   // the two logos
    TA4b AbkCol{0, 0, 0, 255};
};

// Creates the splash over everything (the main menu is built hidden behind it), as the game's
// start does once.
void ShowSplashScreen();
TSplashScreen* SplashScreen();   // null once it closed
