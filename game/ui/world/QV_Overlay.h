// What the game draws over its 3D view while the world is played: the player body's stamina, focus
// and shield bars (QV_OverlayBars), the red pulse along the view's edges while the heartbeat plays
// (the body's low-stamina alarm), the fade to black after the player's body falls to its death, and
// the compass while the player carries one. The game's own mouse cursor is in QV_GameCursor.
//
// The overlay is installed on the game viewport's overlay drawing while a play mode runs
// (InstallGameOverlay), and drawn after the scene, before the viewport's texts and the GUI's forms.
// The timings are functions of their clocks (real time for the heartbeat, game time for the fall
// fade), so the tests run them on clocks of their own.
//
// Threads: the main thread. The heartbeat is started from the simulation thread through the front
// end's heartbeat procedure, which only queues the start for the main thread (DeferredCalls).
#pragma once

#include <cstdint>
#include <functional>

#include "core/maths/LM_Vectors.h"

class T3DViewport;
class TCamera;

// -- The heartbeat ------------------------------------------------------------------------------------
inline constexpr uint32_t HeartbeatLifeMs = 7000;    // it ends by itself this long after its start
inline constexpr uint32_t HeartbeatPeriodMs = 800;   // one pulse
inline constexpr uint32_t HeartbeatFadeMs = 1000;    // the fade-out after StopHeartbeat
inline constexpr float HeartbeatGain = 0.3f;
inline constexpr uint8_t HeartbeatPeakAlpha = 96;

// One frame of the heartbeat at real time Now: whether it has ended (then nothing is drawn), its
// fade (1 until StopHeartbeat, then down to 0 over HeartbeatFadeMs) and the alpha of the red at the
// view's edges (a triangle pulse of HeartbeatPeriodMs, squared, times the fade).
struct THeartbeatFrame {
    bool Ended = false;
    float Fade = 1;
    uint8_t Alpha = 0;
};
THeartbeatFrame HeartbeatFrameAt(uint32_t Start, bool Fading, uint32_t FadeStart, uint32_t Now);

// The looping sound under the pulse. The game's plays "heartbeat" from the sound package on the main
// audio environment; tests put their own here (the default comes back with ResetGameOverlay).
struct THeartbeatSound {
    std::function<bool()> Start;             // false: no sound, and then no heartbeat
    std::function<void(float Gain)> SetGain;
    std::function<void()> Stop;              // the source freed
};
THeartbeatSound& HeartbeatSound();

// Starts (or restarts) the heartbeat at real time now; nothing when its sound cannot play.
void StartHeartbeat();
// The fade-out begins; nothing while the heartbeat is off.
void StopHeartbeat();
bool HeartbeatOn();

// -- The fall fade ------------------------------------------------------------------------------------
inline constexpr int32_t FallFadeMs = 3000;
enum : int32_t { FF_None = 0, FF_Fading = 1, FF_Faded = 2 };

// One frame of the fade at game time Now: the black's opacity (0..1). The frame that completes it
// (state fading to faded) raises PauseCount by one, so the game's clock stands still behind the
// black; later frames stay at 1.
float FallFadeFrame(int32_t Now, int32_t& PauseCount);
// The player's body fell to its death: the fade starts at the game time now.
void StartFallFade();
// The fade ends (back to the menu, the session's end): a completed fade gives its pause back; the
// sound comes back to full and the heartbeat stops.
void EndFallFade();
int32_t FallFadeState();

// -- The compass --------------------------------------------------------------------------------------
inline constexpr float CompassHalf = 64;
// The four corners of the compass quad, centred on Centre, in the order (-64, -64), (64, -64),
// (64, 64), (-64, 64) of the upright quad (texture coordinates (1, 1), (0, 1), (0, 0), (1, 0)),
// turned in the screen plane by the camera's heading: Forward's x negated and its height dropped,
// normalised. A camera looking straight up or down has no heading; the quad then stands upright.
struct TCompassQuad {
    TA2f Corner[4];
};
TCompassQuad CompassQuad(const TA3f& Forward, const TA2f& Centre);
// Shown while the player carries a compass: the front end installs the inventory's answer as the
// source (the inventory lies above this theme); without a source, the flag SetCompassOn sets.
void SetCompassOn(bool On);
void SetCompassSource(bool (*Carried)());
bool CompassOn();

// -- The whole overlay -----------------------------------------------------------------------------------
// Loads the compass picture (the cursor's pictures with the game cursor), installs the game
// cursor, the fall fade as the player body's death-fall procedure and the heartbeat as its
// low-stamina procedure. Again after ResetGameOverlay; otherwise once.
void InitGameOverlay();
// The overlay on the game viewport's overlay drawing (once; again after RemoveGameOverlay).
void InstallGameOverlay(T3DViewport& View);
void RemoveGameOverlay(T3DViewport& View);
// Draws the overlay over View: the heartbeat, then with a player body the fall fade, the compass
// and the bars.
void DrawGameOverlay(T3DViewport& View);
// The same over a view W x H pixels seen through Camera (none: no compass).
void DrawGameOverlayIn(int32_t W, int32_t H, const TCamera* Camera);
// Everything off and let go of (the module's end, tests).
void ResetGameOverlay();

// The clocks the overlay reads; tests put their own here (null: the frame's real time, the game time).
struct TOverlayClocks {
    uint32_t (*RealMs)() = nullptr;
    int32_t (*GameMs)() = nullptr;
};
TOverlayClocks& OverlayClocks();
