// The overlay over the game view (see the header).
#include "game/ui/world/QV_Overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "audio/LMA_Environment.h"
#include "audio/LMA_Main.h"
#include "audio/LMA_SoundBuffers.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "core/base/LM_HookOrder.h"
#include "core/data/LM_Resources.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_Textures.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "game/ui/world/QV_GameCursor.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_OverlayBars.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "scene/world/LM_Lights.h"

namespace {

// After the item pictures (230), before the GUI (300) and the textures (400).
constexpr int32_t ShutdownOverlayTextures = HookOrder::ShutdownGUI - 5;
// The resource textures' parameters: linear filtering, clamped, no mip-maps.
constexpr uint32_t OverlayTexParams = 0x133;

struct TOverlayState {
    bool Initialised = false;
    // The heartbeat: real-time clock.
    bool HeartOn = false, HeartFading = false;
    uint32_t HeartStart = 0, HeartFadeStart = 0;
    // The fall fade: game-time clock.
    int32_t FadeState = FF_None;
    int32_t FadeStart = 0;
    bool Compass = false;
    bool (*CompassSource)() = nullptr;
    bool BarsReported = false;   // the bars' place logged since the overlay was installed
    TTextureRef CompassTex;
    // The default heartbeat sound's buffer and source.
    TSoundBufferRef HeartBuffer;
    PSoundSource HeartSource = nullptr;
};
TOverlayState Overlay;
TOverlayClocks Clocks;

uint32_t RealNow() { return Clocks.RealMs ? Clocks.RealMs() : GetTickMs(); }
int32_t GameNow() { return Clocks.GameMs ? Clocks.GameMs() : MainState().GameTime; }

// -- The default heartbeat sound ---------------------------------------------------------------------

void FreeHeartSource() {
    // Audio that stopped (the simulation thread's end stops it) took its environments and their
    // sources with it: nothing is left to free.
    if (Overlay.HeartSource && AudioStarted()) ReleaseSoundSource(Overlay.HeartSource);
    Overlay.HeartSource = nullptr;
}

bool StartHeartSound() {
    if (!Overlay.HeartBuffer) Overlay.HeartBuffer = HoldSoundBuffer("heartbeat");
    if (!Overlay.HeartBuffer) return false;
    // A restart keeps one source: the old one would otherwise loop on, out of reach.
    FreeHeartSource();
    TAudioEnvironment* Env = AudioEnvState().MainAudioEnv.load();
    PSoundSource Src = Env ? Env->AddSoundSource2() : nullptr;
    if (!Src) return true;   // no source free: the pulse shows without its sound
    Env->SetSourceSound(Src, Overlay.HeartBuffer.Get(), {0, 0, 0}, HeartbeatGain, 1.0f,
                        SS_Looping | SS_NoAttenuation | SS_ListenerRel);
    Overlay.HeartSource = Src;
    return true;
}

void SetHeartGain(float Gain) {
    if (PSoundSource Src = Overlay.HeartSource; Src && Src->Owner) Src->Owner->MoveSource(Src, {0, 0, 0}, Gain, 1.0f);
}

THeartbeatSound DefaultHeartbeatSound() { return {StartHeartSound, SetHeartGain, FreeHeartSource}; }
THeartbeatSound HeartSound = DefaultHeartbeatSound();

void EndHeartbeat() {
    Overlay.HeartOn = Overlay.HeartFading = false;
    if (HeartSound.Stop) HeartSound.Stop();
}

// The body's low-stamina alarm runs on the simulation thread: the start waits for the main thread.
bool StartHeartbeatQueued(void*) {
    StartHeartbeat();
    return false;
}
void QueueHeartbeat() { QueuePersistentAction(DeferredCalls, StartHeartbeatQueued, nullptr); }

// The death-fall hook runs on the main thread already (the front end queues it).
void PlayerFell(TMotileDynamics&) { StartFallFade(); }

void ReleaseOverlayTextures() { Overlay.CompassTex.Reset(); }

// The session's reset before a level load: the heartbeat fades out first of all its steps.
void SessionResetStopsHeartbeat() { StopHeartbeat(); }
bool IsHeartbeatStep(const std::function<void()>& Step) {
    const auto* P = Step.target<void (*)()>();
    return P && *P == SessionResetStopsHeartbeat;
}

// -- Drawing -------------------------------------------------------------------------------------------

// Red along the four edges, clear at the rectangle Inset inside them.
void DrawHeartbeatVignette(float W, float H, uint8_t Alpha) {
    const float I = std::round(0.2f * H);
    const TA4b Edge{80, 0, 0, Alpha}, Clear{80, 0, 0, 0};
    const uint16_t Was = GUIDraw.GetBlend();
    GUIDraw.SetBlend(GUIBlendNormal);
    GUIDraw.SetFillTexture(0, 0, 1, 1);
    auto Band = [&](float X0, float Y0, float X1, float Y1, float X2, float Y2, float X3, float Y3) {
        // (X0, Y0)-(X1, Y1) on the edge, (X2, Y2)-(X3, Y3) the inner side, the same way round.
        GUIDraw.Tri(X0, Y0, Edge, X1, Y1, Edge, X3, Y3, Clear);
        GUIDraw.Tri(X0, Y0, Edge, X3, Y3, Clear, X2, Y2, Clear);
    };
    Band(0, 0, W, 0, I, I, W - I, I);              // top
    Band(W, 0, W, H, W - I, I, W - I, H - I);      // right
    Band(W, H, 0, H, W - I, H - I, I, H - I);      // bottom
    Band(0, H, 0, 0, I, H - I, I, I);              // left
    GUIDraw.SetBlend(Was);
}

void DrawFallFade(float W, float H) {
    int32_t& Pause = MainState().PauseCount;
    const float B = FallFadeFrame(GameNow(), Pause);
    // The sound fades with the picture.
    SetEffectsVolume(1 - B);
    GUIDraw.SetFillTexture(0, 0, 1, 1);
    const TA4b Black{0, 0, 0, uint8_t(std::lround(255 * B))};
    GUIDraw.QuadV(0, 0, W, H, Black, Black);
}

void DrawCompass(const TCamera* Camera, float H) {
    if (!Overlay.CompassTex || !Overlay.CompassTex->glName || !Camera) return;
    const TA4x3f& M = Camera->WrlMat;
    // The camera looks down its negative z axis.
    const TA3f Forward{-M[2][0], -M[2][1], -M[2][2]};
    const float U = float(GUIMetrics().GUIUnit);
    const TCompassQuad Q = CompassQuad(Forward, {2 * U + CompassHalf, H - CompassHalf - 2 * U});
    // The quad's own axes and centre as a matrix, so the draw list turns the textured quad.
    const TA2f C{(Q.Corner[0][0] + Q.Corner[2][0]) / 2, (Q.Corner[0][1] + Q.Corner[2][1]) / 2};
    const TA2f Ax{(Q.Corner[1][0] - Q.Corner[0][0]) / (2 * CompassHalf), (Q.Corner[1][1] - Q.Corner[0][1]) / (2 * CompassHalf)};
    const TA2f Ay{(Q.Corner[3][0] - Q.Corner[0][0]) / (2 * CompassHalf), (Q.Corner[3][1] - Q.Corner[0][1]) / (2 * CompassHalf)};
    const TA4x4f Turn{{{Ax[0], Ax[1], 0, 0}, {Ay[0], Ay[1], 0, 0}, {0, 0, 1, 0}, {C[0], C[1], 0, 1}}};
    PushMultMatrix(Turn);
    const uint16_t Was = GUIDraw.GetBlend();
    GUIDraw.SetBlend(GUIBlendNormal);
    GUIDraw.TexQuad(Overlay.CompassTex->glName, nullptr, -CompassHalf, -CompassHalf, CompassHalf, CompassHalf, 1, 1, 0, 0,
                    {255, 255, 255, 191});
    GUIDraw.SetBlend(Was);
    PopMatrix();
}

// What the bars show of the player's body, read where the simulation leaves its visible state.
struct TBodyBars {
    float Stamina = 0, MaxStamina = 0, ShieldStam = 0;
    bool Shield = false;
    float Focus = 0, MaxFocus = 0;
};
TBodyBars ReadBodyBars(const TMotileDynamics& B) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    const float Stat = B.Traits.StatStamina > 1e-6f ? B.Traits.StatStamina : 1.0f;
    return {B.VStamina / Stat, B.MaxStamina / Stat, B.ShieldStam, B.Shield != nullptr, B.Traits.Focus, B.Traits.MaxFocus};
}

void DrawBars(const TMotileDynamics& Body, int32_t W, int32_t H) {
    const int32_t U = GUIMetrics().GUIUnit;
    const TBodyBars Bars = ReadBodyBars(Body);
    const int32_t X0 = W / 2 - 50 * U, Y = H - 5 * U, Length = 48 * U;
    DrawBarFrame(X0 - 2, Y, Length + 4);
    DrawStaminaBar(X0, Y, Length, 0, Bars.Stamina, Bars.MaxStamina);
    // The focus bar beside it, right of the middle.
    const int32_t X1 = X0 + 52 * U;
    DrawBarFrame(X1 - 2, Y, Length + 4);
    DrawFocusBar(X1, Y, Length, Bars.Focus, Bars.MaxFocus);
    if (!Overlay.BarsReported) {
        // Once per play mode: where the bars stand (the tests read the picture there).
        Overlay.BarsReported = true;
        char Line[200];
        std::snprintf(Line, sizeof Line, "Overlay: the stamina bar at (%d, %d), %d x %d pixels, in a view of %d x %d.", X0, Y + 2,
                      Length, DefaultBarHeight() - 2, W, H);
        ReportMessage(MK_LogOnly, MainState().AppTitle, Line);
        std::snprintf(Line, sizeof Line, "Overlay: the focus bar at (%d, %d), %d x %d pixels.", X1, Y + 2, Length, DefaultBarHeight() - 2);
        ReportMessage(MK_LogOnly, MainState().AppTitle, Line);
    }
    const TPlayerControl* C = PlayerControl();
    if (Bars.Shield && C && C->CombatMode()) {
        const int32_t X2 = W / 2 - 24 * U, Y2 = H - 9 * U;
        DrawShieldBar(X2, Y2, Length, 2 * U, Bars.ShieldStam);
        DrawShieldBarFrame(X2 - 2, Y2, Length + 4, 2 * U);
    }
}

}  // namespace

// -- The heartbeat ------------------------------------------------------------------------------------

THeartbeatFrame HeartbeatFrameAt(uint32_t Start, bool Fading, uint32_t FadeStart, uint32_t Now) {
    THeartbeatFrame F;
    const uint32_t Age = Now - Start;
    if (Age >= HeartbeatLifeMs) {
        F.Ended = true;
        F.Fade = 0;
        return F;
    }
    if (Fading) {
        F.Fade = 1 - float(Now - FadeStart) / float(HeartbeatFadeMs);
        if (F.Fade < 1e-8f) {
            F.Ended = true;
            F.Fade = 0;
            return F;
        }
    }
    const float A = float(HeartbeatPeriodMs / 2) - float(Age % HeartbeatPeriodMs);
    const float P = 1 - std::fabs(A) / float(HeartbeatPeriodMs / 2);
    F.Alpha = uint8_t(std::lround(HeartbeatPeakAlpha * P * P * F.Fade));
    return F;
}

THeartbeatSound& HeartbeatSound() { return HeartSound; }

void StartHeartbeat() {
    if (!HeartSound.Start || !HeartSound.Start()) return;
    Overlay.HeartOn = true;
    Overlay.HeartFading = false;
    Overlay.HeartStart = RealNow();
}

void StopHeartbeat() {
    if (!Overlay.HeartOn || Overlay.HeartFading) return;
    Overlay.HeartFadeStart = RealNow();
    Overlay.HeartFading = true;
}

bool HeartbeatOn() { return Overlay.HeartOn; }

// -- The fall fade ------------------------------------------------------------------------------------

float FallFadeFrame(int32_t Now, int32_t& PauseCount) {
    if (Overlay.FadeState == FF_None) return 0;
    float B = float(Now - Overlay.FadeStart) / float(FallFadeMs);
    if (B >= 1 || Overlay.FadeState == FF_Faded) {
        if (Overlay.FadeState == FF_Fading) {
            Overlay.FadeState = FF_Faded;
            ++PauseCount;
        }
        B = 1;
    }
    return std::max(B, 0.0f);
}

void StartFallFade() {
    // A second fall before the first was ended keeps the pause the first one took.
    if (Overlay.FadeState == FF_Faded) return;
    Overlay.FadeStart = GameNow();
    Overlay.FadeState = FF_Fading;
}

void EndFallFade() {
    int32_t& Pause = MainState().PauseCount;
    if (Overlay.FadeState == FF_Faded && Pause > 0) --Pause;
    // The effects come back with the picture: nothing else restores them after a fade.
    if (Overlay.FadeState != FF_None) SetEffectsVolume(1);
    Overlay.FadeState = FF_None;
    StopHeartbeat();
}

int32_t FallFadeState() { return Overlay.FadeState; }

// -- The compass --------------------------------------------------------------------------------------

TCompassQuad CompassQuad(const TA3f& Forward, const TA2f& Centre) {
    float Dx = -Forward[0], Dy = Forward[2];
    const float Len = std::hypot(Dx, Dy);
    if (Len > 1e-6f && std::isfinite(Len)) {
        Dx /= Len;
        Dy /= Len;
    } else {
        Dx = 1;
        Dy = 0;
    }
    // Row vectors: a corner (x, y) goes to x (Dx, Dy) + y (-Dy, Dx), around the centre.
    constexpr float Px[4] = {-CompassHalf, CompassHalf, CompassHalf, -CompassHalf};
    constexpr float Py[4] = {-CompassHalf, -CompassHalf, CompassHalf, CompassHalf};
    TCompassQuad Q;
    for (int I = 0; I < 4; ++I)
        Q.Corner[I] = {Centre[0] + Px[I] * Dx - Py[I] * Dy, Centre[1] + Px[I] * Dy + Py[I] * Dx};
    return Q;
}

void SetCompassOn(bool On) { Overlay.Compass = On; }
void SetCompassSource(bool (*Carried)()) { Overlay.CompassSource = Carried; }
bool CompassOn() { return Overlay.CompassSource ? Overlay.CompassSource() : Overlay.Compass; }

// -- The whole overlay ---------------------------------------------------------------------------------

void InitGameOverlay() {
    if (Overlay.Initialised) return;
    Overlay.Initialised = true;
    if (MainState().GLRunning) {
        Overlay.CompassTex = TryLoadResourceTexture(StrToCStr("compass.lmi"), TextureManager.get(), OverlayTexParams);
        if (!OnContextShutdown.Contains(ReleaseOverlayTextures)) OnContextShutdown.Add(ReleaseOverlayTextures, ShutdownOverlayTextures);
    }
    InitGameCursor();
    RegisterStaminaBarClass();
    FrontEndServices().PitDeathHook = PlayerFell;
    FrontEndServices().HeartbeatProc = QueueHeartbeat;
    std::vector<std::function<void()>>& Steps = SessionResetHooks().Steps;
    if (std::none_of(Steps.begin(), Steps.end(), IsHeartbeatStep)) Steps.insert(Steps.begin(), SessionResetStopsHeartbeat);
}

void InstallGameOverlay(T3DViewport& View) {
    View.OnDrawOverlays = [](T3DViewport& V) { DrawGameOverlay(V); };
    Overlay.BarsReported = false;
}

void RemoveGameOverlay(T3DViewport& View) {
    View.OnDrawOverlays = nullptr;
    // The play mode ends (a level change, the window's close while audio still runs): the pulse
    // and its sound go with it.
    if (Overlay.HeartOn) EndHeartbeat();
}

void DrawGameOverlay(T3DViewport& View) { DrawGameOverlayIn(View.Wdt, View.Hgt, View.Camera); }

void DrawGameOverlayIn(int32_t W, int32_t H, const TCamera* Camera) {
    if (W <= 0 || H <= 0) return;
    if (Overlay.HeartOn) {
        const THeartbeatFrame F = HeartbeatFrameAt(Overlay.HeartStart, Overlay.HeartFading, Overlay.HeartFadeStart, RealNow());
        if (F.Ended) {
            EndHeartbeat();
        } else {
            if (Overlay.HeartFading && HeartSound.SetGain) HeartSound.SetGain(HeartbeatGain * F.Fade);
            DrawHeartbeatVignette(float(W), float(H), F.Alpha);
        }
    }
    if (const TMotileDynamics* Body = PlayerBody()) {
        if (Overlay.FadeState > FF_None) DrawFallFade(float(W), float(H));
        if (CompassOn()) DrawCompass(Camera, float(H));
        DrawBars(*Body, W, H);
    }
    // What follows in the GUI pass lays the skin's texture over its fills again.
    ApplySkinTexGen();
}

void ResetGameOverlay() {
    // A completed fade gives its pause back as the overlay goes.
    EndFallFade();
    EndHeartbeat();
    Overlay.HeartBuffer.Reset();
    ReleaseOverlayTextures();
    OnContextShutdown.Remove(ReleaseOverlayTextures);
    Overlay = TOverlayState{};
    HeartSound = DefaultHeartbeatSound();
    Clocks = TOverlayClocks{};
    FinaliseGameCursor();
    if (FrontEndServices().PitDeathHook.load() == PlayerFell) FrontEndServices().PitDeathHook = nullptr;
    if (FrontEndServices().HeartbeatProc.load() == QueueHeartbeat) FrontEndServices().HeartbeatProc = nullptr;
    std::erase_if(SessionResetHooks().Steps, IsHeartbeatStep);
}

TOverlayClocks& OverlayClocks() { return Clocks; }
