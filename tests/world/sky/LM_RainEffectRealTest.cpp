// The rain effect: how many streaks a strength moves, the capped step, the streaks' length against
// the camera's tilt, the wrap back into the box and the sound's values (no context needed); then
// the rain drawn on the real driver (under Xvfb, Mesa's software renderer) through the scene's
// environment: streaks over a dark frame, more of them in heavier rain, lit by the bloom over a
// grey one.
// LM_SAVE_PICTURE=<prefix> writes the frames as PPM files. Without a display the drawing test skips.
#include "world/sky/LM_RainEffect.h"

#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"

#include "world/support/LM_WorldSceneRealTest.h"
#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "world/sky/LM_Weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
constexpr uint32_t Seeds[] = {1, 99, 0x12345678u, 0xCAFEF00Du};

bool InBox(const TRainEffect& R, const TA3f& P) {
    for (size_t K = 0; K < 3; ++K)
        if (P[K] < -R.Ext[K] || P[K] > R.Ext[K]) return false;
    return true;
}
float TailLength(const TRainVBEntry& P) {
    const TA3f D{P.Ptl[0] - P.Pos[0], P.Ptl[1] - P.Pos[1], P.Ptl[2] - P.Pos[2]};
    return std::sqrt(LengthSqVec3(D));
}
}  // namespace

// ==================================================================================================
// The streaks' step
// ==================================================================================================

TEST(RainEffect, AFreshPoolIsScatteredThroughTheBoxAndNoneMoves) {
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        TRainEffect R;
        ASSERT_EQ(R.Prt.size(), 4096u);
        EXPECT_EQ(R.PCount, 0);
        for (const TRainVBEntry& P : R.Prt) {
            ASSERT_TRUE(InBox(R, P.Pos)) << "seed " << Seed;
            ASSERT_EQ(P.ColP, (TA4b{160, 160, 160, 0}));
            ASSERT_EQ(P.ColT, (TA4b{160, 160, 160, 255}));
        }
        // Zero particles: a step moves nothing.
        const std::vector<TRainVBEntry> Before = R.Prt;
        R.Integrate({0, -100, 0}, 10, 0);
        for (size_t I = 0; I < R.Prt.size(); ++I) ASSERT_EQ(R.Prt[I].Pos, Before[I].Pos) << "seed " << Seed;
    }
}

TEST(RainEffect, TheStrengthSaysHowManyStreaksMoveAndAreDrawn) {
    struct TCase { float Strength; int32_t Count; int32_t PerPass; } const Cases[] = {
        {0, 0, 0}, {0.5f, 2048, 1024}, {1, 4096, 2048}, {0.1f, 410, 205}, {0.0001f, 0, 0}, {2, 4096, 2048}, {-1, 0, 0},
    };
    for (const TCase& C : Cases) {
        TRainEffect R;
        R.SetStrength(C.Strength);
        EXPECT_EQ(R.PCount, C.Count) << C.Strength;
        EXPECT_EQ(R.StreaksPerPass(), C.PerPass) << C.Strength;
    }
    // Only the first PCount streaks move.
    SetViewRandomSeed(5);
    TRainEffect R;
    R.SetStrength(0.5f);
    const std::vector<TRainVBEntry> Before = R.Prt;
    R.Integrate({0, -1, 0}, 1, 0);
    EXPECT_NE(R.Prt[2047].Pos, Before[2047].Pos);
    EXPECT_EQ(R.Prt[2048].Pos, Before[2048].Pos);
}

TEST(RainEffect, ALongFrameFallsFullyButStreaksAndSoundSeeACappedStep) {
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        TRainEffect R;
        R.SetStrength(1);
        R.LTime = 1000;
        const std::vector<TRainVBEntry> Before = R.Prt;
        // 200 ms at strength 1: t = 0.65 x 200 = 130, displacement 1.5 t = 195 units down.
        R.Advance({0, 0, 0}, {0, 0, 1}, 1200);
        EXPECT_EQ(R.LTime, 1200u);
        EXPECT_NEAR(R.CVel[1], -195, 1e-3f);
        EXPECT_NEAR(R.Cnt[2], -450, 1e-3f) << "450 ahead of a camera looking along -z";
        int32_t Fell = 0;
        for (size_t I = 0; I < R.Prt.size(); ++I) {
            if (Before[I].Pos[1] - 195 < -300) continue;   // wrapped back to the top
            ++Fell;
            ASSERT_NEAR(R.Prt[I].Pos[1], Before[I].Pos[1] - 195, 1e-3f);
            ASSERT_EQ(R.Prt[I].Pos[0], Before[I].Pos[0]);
            // Tail = d (8 + 8) (0 + 0.2) / 30: the step length is capped at 30 for the streaks.
            ASSERT_NEAR(R.Prt[I].Ptl[1] - R.Prt[I].Pos[1], -195 * 16 * 0.2f / 30, 1e-3f);
        }
        EXPECT_GT(Fell, 2000) << "seed " << Seed;
        // The sound: pitch and gain from the wandering offset (capped step: it moves 0.045 at most).
        EXPECT_LE(std::fabs(R.SndGainOfs), 0.0451f);
        EXPECT_NEAR(R.SndPitch, (0.2f * R.SndGainOfs + 0.6f) + 0.6f, 1e-6f);
        EXPECT_NEAR(R.SndGain, 0.2f * R.SndGainOfs + 0.1f, 1e-6f);
    }
}

TEST(RainEffect, StreaksAreSixTimesLongerSeenFromAbove) {
    TRainEffect Level, Down;
    for (TRainEffect* R : {&Level, &Down}) {
        SetViewRandomSeed(11);
        R->SetStrength(0.7f);
    }
    Level.Integrate({0, -10, 0}, 10, 0);
    Down.Integrate({0, -10, 0}, 10, 1);
    EXPECT_NEAR(TailLength(Down.Prt[0]) / TailLength(Level.Prt[0]), 6, 1e-4f);
    EXPECT_NEAR(TailLength(Level.Prt[0]), 10 * (8 * 0.7f + 8) * 0.2f / 10, 1e-4f);
}

TEST(RainEffect, EveryStreakStaysInTheBoxHoweverLongTheStep) {
    // The first step after the rain starts covers all the time since the clock began; a stalled
    // frame does the same. Every streak must still land inside the box, not fall out of sight.
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        TRainEffect R;
        R.SetStrength(1);
        R.Advance({0, 0, 0}, {0, 0, 1}, 600000);
        for (const TRainVBEntry& P : R.Prt) ASSERT_TRUE(InBox(R, P.Pos)) << P.Pos[1] << " seed " << Seed;
        for (int32_t F = 0; F < 200; ++F) R.Advance({0, 0, 0}, {0, 0, 1}, 600000 + uint32_t(F + 1) * 16);
        for (const TRainVBEntry& P : R.Prt) ASSERT_TRUE(InBox(R, P.Pos)) << P.Pos[1] << " seed " << Seed;
        // The sound's offset wanders but is pushed back towards 0..1.
        EXPECT_GT(R.SndGainOfs, -0.05f);
        EXPECT_LT(R.SndGainOfs, 1.05f);
    }
}

TEST(RainEffect, TheColourFollowsTheAmbientLight) {
    // Ambient 0.5 grey: f = 1 / (1.5 + 0.15); lerp to 0.1 by 0.25 f, x (0.6 S + 0.3).
    const float F = 1 / 1.65f, Mix = 0.25f * F;
    const TA4f C = RainColour({0.5f, 0.5f, 0.5f}, 1, false);
    EXPECT_NEAR(C[3], F, 1e-6f);
    EXPECT_NEAR(C[0], (0.5f + (0.1f - 0.5f) * Mix) * 0.9f, 1e-6f);
    const TA4f Paused = RainColour({0.5f, 0.5f, 0.5f}, 1, true);
    EXPECT_NEAR(Paused[1], C[1] * 0.5f, 1e-6f) << "half as bright while paused";
    const TA4f Dark = RainColour({0, 0, 0}, 0.5f, false);
    EXPECT_NEAR(Dark[3], 1 / 0.15f, 1e-4f) << "a dark scene brightens the rain through the bloom";
    EXPECT_NEAR(Dark[2], 0.1f * (0.25f / 0.15f) * 0.6f, 1e-5f) << "the mix runs past the grey";
}

// ==================================================================================================
// On the driver
// ==================================================================================================

namespace {
constexpr int32_t AskW = 320, AskH = 240;

class RainEffectReal : public TWorldSceneRealTest {
protected:
    RainEffectReal() : TWorldSceneRealTest(AskW, AskH, true) {}
    // An empty scene over a black frame; the camera looks 60 degrees down, as a player's camera
    // does, so the streaks are drawn out.
    void Load() {
        Room = std::make_unique<TSampleRoom>();
        Env = dynamic_cast<TSceneEnvironment*>(Room->Scene->Environment);
        ASSERT_NE(Env, nullptr);
        Room->LoadBuilt([](TMaterialManager3&) { return std::vector<OwnedNode>{}; }, {0, 500, 0},
                        {0, 500 - 1000 * std::sqrt(3.0f), -1000}, W, H);
        ASSERT_FALSE(HasFatalFailure());
    }
    // The weather's frame as the scene task runs it, then the picture.
    std::vector<uint8_t> Draw(const char* Name, uint32_t Ms) {
        MainState().GameTime += int32_t(Ms);
        MainState().FrameTime += Ms;
        Env->UpdateAnim();
        Room->Validate();
        Room->View->Render(0);
        // The bloom as the viewport makes it after the scene: the next frame's streaks read it.
        if (Room->View->BloomEnabled) Room->View->PostProcess(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        std::vector<uint8_t> Px = Window.Read();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) WritePPM(std::string(Out) + Name + ".ppm", Px, W, H);
        return Px;
    }
    struct TWet { int32_t Pixels = 0; int32_t Columns = 0; int32_t LongestRun = 0; int32_t Darker = 0; };
    // Pixels brighter than the dry frame, the columns they fall in, and the longest vertical run.
    // Over a black frame the streaks are faint (a few levels: their alpha fades with the distance
    // and they are meant to catch the light of a bright sky), but nothing else differs.
    TWet Compare(const std::vector<uint8_t>& Dry, const std::vector<uint8_t>& Wet) const {
        TWet R;
        std::set<int32_t> Cols;
        std::vector<int32_t> Run(size_t(W), 0);
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const size_t I = size_t((Y * W + X) * 4);
                int32_t D = 0;
                for (size_t C = 0; C < 3; ++C) D += int32_t(Wet[I + C]) - int32_t(Dry[I + C]);
                if (D >= 2) {
                    ++R.Pixels;
                    Cols.insert(X);
                    R.LongestRun = std::max(R.LongestRun, ++Run[size_t(X)]);
                } else {
                    Run[size_t(X)] = 0;
                    if (D <= -2) ++R.Darker;
                }
            }
        R.Columns = int32_t(Cols.size());
        return R;
    }

    TScopedOverride<bool> Audio{WeatherStartsAudio, false};
    TScopedOverride<int32_t> Clock{MainState().GameTime, 50000};
    TScopedOverride<uint32_t> FrameClock{MainState().FrameTime, 50000};
};
}  // namespace

TEST_F(RainEffectReal, StreaksShowThickenWithTheRainAndCatchTheBloomsLight) {
    if (IsSkipped()) return;
    SetViewRandomSeed(2024);
    Load();
    ASSERT_FALSE(HasFatalFailure());
    Env->LastUpdate = uint32_t(MainState().GameTime);
    const std::vector<uint8_t> Dry = Draw("dry", 16);

    Env->SetRainLevel(0.3f);
    Draw("light0", 3000);   // eased up to 0.3
    ASSERT_NEAR(Env->Rain, 0.3f, 1e-5f);
    const TWet Light = Compare(Dry, Draw("light", 16));

    Env->SetRainLevel(0.75f);
    Draw("heavy0", 5000);
    ASSERT_NEAR(Env->Rain, 0.75f, 1e-5f);
    const TWet Heavy = Compare(Dry, Draw("heavy", 16));

    // Streaks all over the picture, each a few pixels tall.
    std::printf("wet pixels: light %d in %d columns (run %d), heavy %d in %d columns (run %d) of %d x %d\n", Light.Pixels,
                Light.Columns, Light.LongestRun, Heavy.Pixels, Heavy.Columns, Heavy.LongestRun, W, H);
    EXPECT_GT(Light.Pixels, W * H / 1000);
    EXPECT_GT(Light.Columns, W / 4);
    EXPECT_GE(Light.LongestRun, 3);
    EXPECT_GT(Heavy.Pixels, 2 * Light.Pixels) << "heavier rain draws more and brighter streaks";
    EXPECT_GT(Heavy.Columns, Light.Columns);

    // Stopped: the frame is dry again.
    Env->DisableRain();
    const TWet After = Compare(Dry, Draw("after", 16));
    EXPECT_EQ(After.Pixels, 0);

    // Under bloom, over a grey frame: without the bloom the streaks, greyer than their alpha, would
    // darken it; the blurred picture behind them lights them up instead.
    Env->BkgColr = {0.5f, 0.5f, 0.5f, 1};
    Room->View->SetBloomEnabled(true);
    ASSERT_TRUE(Room->View->BloomEnabled);
    Draw("bloomdry0", 16);   // the first frame fills the bloom's textures
    const std::vector<uint8_t> BloomDry = Draw("bloomdry", 16);
    Env->SetRainLevel(0.75f);
    Draw("bloom0", 8000);
    const TWet Bloom = Compare(BloomDry, Draw("bloom", 16));
    auto* Weather = static_cast<TSceneWeather*>(Env->GetWeather());
    ASSERT_NE(Weather->RainEffect, nullptr);
    EXPECT_NE(Weather->RainEffect->VrtProg, 0u) << "the driver took the streaks' vertex program";
    EXPECT_NE(Weather->RainEffect->FrgProg, 0u) << "and the bloom's fragment program";
    for (const TCaught& C : Caught) EXPECT_EQ(C.Caption.find("program"), std::string::npos) << C.Line();
    std::printf("under bloom: %d pixels brighter, %d darker (run %d)\n", Bloom.Pixels, Bloom.Darker, Bloom.LongestRun);
    EXPECT_GT(Bloom.Pixels, W * H / 200);
    EXPECT_GT(Bloom.Pixels, 10 * Bloom.Darker);
    EXPECT_GE(Bloom.LongestRun, 3);
}
