// Environment presets: what the indoor presets set on the game scene's environment and ambient
// volume, the game scene made when missing, the outdoor weather over a table of seeds, and the
// volume's full rebuild once per switch between indoors and outdoors.
#include "game/data/world/QV_EnvPresets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/data/LM_Inifile.h"
#include "core/maths/LM_Random.h"
#include "render/renderer/LM_Renderer.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {
// The initialiser runs during static initialisation, which registers the environment before the
// tests start. GoogleTest takes ownership of the object, so this pointer must not be deleted.
const auto* const SceneNodesEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A game scene with its environment, a renderer and its ambient volume, made on first demand.
class EnvPresets : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseSceneEnvironment();
        // The hook captures this fixture and builds the scene at its first call; later calls
        // return the same one. A test that resets Scene therefore gets a fresh scene from the next
        // preset.
        EnvPresetsState().GameScene = [this]() -> TScene* {
            if (!Scene) {
                ++ScenesMade;
                Scene = std::make_unique<TScene>();
                auto R = std::make_unique<TRenderer>();
                // The volume has to be in place before a preset gets the scene, since Volume()
                // reads it from the first renderer.
                R->AOMap = std::make_unique<TISAmbientMap>();
                Scene->AddRenderer(std::move(R));
            }
            return Scene.get();
        };
    }
    // The presets' state is reset while the fixture its hook captured still exists, and the scene
    // is destroyed before the scene environment is finalised.
    void TearDown() override {
        ResetEnvPresetsState();
        Scene.reset();
        FinaliseSceneEnvironment();
    }
    // Valid only after a preset has made the scene; until then Scene is null. The same holds for
    // Volume().
    TSceneEnvironment& Env() { return *dynamic_cast<TSceneEnvironment*>(Scene->Environment); }
    TISAmbientMap& Volume() {
        return *dynamic_cast<TISAmbientMap*>(static_cast<TRenderer&>(*Scene->Renderer[0]).AOMap.get());
    }

    // Members are constructed before SetUp, so the flag is already false when the first preset
    // runs.
    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    std::unique_ptr<TScene> Scene;
    int32_t ScenesMade = 0;
};

}  // namespace

TEST_F(EnvPresets, TheIndoorPresetsMakeTheGameSceneAndSetItsEnvironment) {
    // FogRange plus 0.05, times the horizon of 25000, gives the expected FogDens[1]: 2.0 gives
    // 51250 and 1.4 gives 36250. FogDens[0] is a hundredth of that, 512.5 or 362.5.
    struct TCase { const char* What; void (*Preset)(); float FogRange; } const Case[] = {
        {"indoor", SetIndoorEnv, 2.0f}, {"short fog", SetIndoorEnvShortFog, 1.4f}, {"long fog", SetIndoorEnvLongFog, 2.0f}};
    for (const TCase& C : Case) {
        Scene.reset();
        ScenesMade = 0;
        C.Preset();
        ASSERT_EQ(ScenesMade, 1) << C.What;
        TSceneEnvironment& E = Env();
        // Wind, rain, tint and sun are moved off their indoor values, so the second call has to
        // set them back. Without this, values left from the scene's creation could satisfy the
        // checks.
        E.WindStr = 3;
        E.Rain = E.TgtRain = 0.5f;
        E.EnvTint = {0, 0, 0, 0};
        E.SetSunlightMode(SLM_On);
        C.Preset();
        EXPECT_EQ(ScenesMade, 1) << C.What << ": the scene is made once";
        EXPECT_EQ(E.SunLgtMode, SLM_Off) << C.What;
        EXPECT_EQ(E.Sunlight, nullptr) << C.What;
        EXPECT_FALSE(E.UseSkyEnv) << C.What;
        EXPECT_EQ(E.EnvTint, (TA4f{1, 1, 1, 1})) << C.What;
        EXPECT_FLOAT_EQ(E.WindStr, 0) << C.What;
        EXPECT_FLOAT_EQ(E.Rain, 0) << C.What;
        EXPECT_FLOAT_EQ(E.TgtRain, 0) << C.What;
        EXPECT_FLOAT_EQ(E.HorizonDst, 25000) << C.What;
        EXPECT_FLOAT_EQ(E.FogDens[1], (C.FogRange + 0.05f) * 25000) << C.What;
        EXPECT_FLOAT_EQ(E.FogDens[0], E.FogDens[1] * 0.01f) << C.What;
        EXPECT_EQ(E.AmbientLight, (TA4f{0, 0, 0, 1})) << C.What;
        EXPECT_EQ(E.AmbientTint, (TA4f{0.75f, 0.75f, 0.75f, 0.75f})) << C.What;
        EXPECT_EQ(E.BkgColr, (TA4f{0, 0, 0, 1})) << C.What;
        EXPECT_EQ(E.FogColr, (TA4f{0.5f, 0.5f, 0.5f, 1})) << C.What;
        TISAmbientMap& V = Volume();
        EXPECT_FALSE(V.UseHeightField) << C.What;
        EXPECT_EQ(V.GSubs, 20) << C.What;
        EXPECT_EQ(V.Dpt, 8) << C.What;
        EXPECT_NEAR(V.BaseAmbient[2], 0.8f * 0.05f * 0.4f, 1e-7f) << C.What;
    }
}

TEST_F(EnvPresets, WithoutAGameSceneThePresetsChangeNothing) {
    // With the hook empty nothing can fill Scene, so Env() and Volume() are unusable here. Both an
    // indoor and the outdoor preset have to return normally.
    EnvPresetsState().GameScene = nullptr;
    SetIndoorEnv();
    RandomiseOutdoorEnv();
    EXPECT_EQ(ScenesMade, 0);
}

TEST_F(EnvPresets, OutdoorWeatherOverATableOfSeeds) {
    int32_t Wet = 0, Dry = 0, HighSun = 0, LowSun = 0;
    for (uint32_t Seed = 1; Seed <= 64; ++Seed) {
        // The product wraps at 32 bits, so seed 2 becomes 1013904226. The multiplier is odd, so no
        // two seeds in the table collide. The scene is kept between seeds, so each draw must also
        // overwrite the weather left by the one before.
        SetRandomSeed(Seed * 2654435761u);
        RandomiseOutdoorEnv();
        TSceneEnvironment& E = Env();
        const std::string At = "seed " + std::to_string(Seed);
        EXPECT_FLOAT_EQ(E.HorizonDst, 100000) << At;
        EXPECT_FLOAT_EQ(E.FogDens[1], 2.05f * 100000) << At;
        EXPECT_EQ(E.AmbientTint, (TA4f{0.75f, 0.75f, 0.75f, 0.6f})) << At;
        EXPECT_TRUE(E.UseSkyEnv) << At;
        EXPECT_EQ(E.SunLgtMode, SLM_On) << At;
        ASSERT_NE(E.Sunlight, nullptr) << At;
        EXPECT_EQ(E.Sunlight->ValidateID, 0u) << At;
        EXPECT_FLOAT_EQ(E.SunAz, -0.31f) << At;
        // The target rain tells which branch was drawn. In the wet one, a target of 0.5 means rain
        // of 0.49 and clouds from 2.097 up to 2.347.
        if (E.TgtRain > 0) {
            ++Wet;
            EXPECT_GE(E.TgtRain, 0.5f) << At;
            EXPECT_LT(E.TgtRain, 1.0f) << At;
            EXPECT_FLOAT_EQ(E.Rain, E.TgtRain - 0.01f) << At;
            EXPECT_GE(E.Clouds, 1.95f + E.Rain * 0.3f) << At;
            EXPECT_LT(E.Clouds, 2.2f + E.Rain * 0.3f) << At;
            EXPECT_GE(E.WindStr, 0.3f) << At;
            EXPECT_LT(E.WindStr, 0.6f) << At;
        } else {
            ++Dry;
            EXPECT_FLOAT_EQ(E.Rain, 0) << At;
            EXPECT_GE(E.Clouds, 1.0f) << At;
            EXPECT_LT(E.Clouds, 2.0f) << At;
            EXPECT_GE(E.WindStr, 0.5f) << At;
            EXPECT_LT(E.WindStr, 1.0f) << At;
        }
        if (E.SunAl >= 0.76f) ++HighSun;
        else ++LowSun;
        EXPECT_GE(E.SunAl, 0.32f) << At;
        EXPECT_LE(E.SunAl, 1.0f) << At;
        // The sun's range has a gap: a value is at most 0.74 or at least 0.76. A draw of 0.75
        // would count as low and fail here.
        if (E.SunAl < 0.76f) EXPECT_LE(E.SunAl, 0.74f + 1e-6f) << At;
        TISAmbientMap& V = Volume();
        EXPECT_TRUE(V.UseHeightField) << At;
        EXPECT_EQ(V.GSubs, 10) << At;
        EXPECT_EQ(V.Dpt, 16) << At;
    }
    // Both branches of both draws occur in the table (3/7 wet, 1/4 high sun).
    EXPECT_GT(Wet, 10);
    // At those odds 64 seeds give about 27 wet, 37 dry, 16 high and 48 low. The bounds sit well
    // below these, leaving room for an uneven table.
    EXPECT_GT(Dry, 20);
    EXPECT_GT(HighSun, 5);
    EXPECT_GT(LowSun, 30);
}

TEST_F(EnvPresets, SwitchingIndoorsAndOutdoorsRebuildsTheVolumeOncePerSwitch) {
    SetRandomSeed(7);
    SetIndoorEnvShortFog();
    TISAmbientMap& V = Volume();
    EXPECT_FALSE(V.FullReset) << "a new volume has no height field: indoors is no switch";
    // Reset is true just where a step changes between indoors and outdoors, counting from the
    // indoor preset above. Two outdoor draws in a row, or two different indoor presets, expect
    // false.
    struct TStep { void (*Preset)(); bool Reset; } const Step[] = {
        {RandomiseOutdoorEnv, true}, {RandomiseOutdoorEnv, false}, {SetIndoorEnv, true},
        {SetIndoorEnvLongFog, false}, {RandomiseOutdoorEnv, true}, {SetIndoorEnvShortFog, true}};
    int32_t I = 0;
    for (const TStep& S : Step) {
        // No rebuild runs in this test, so the flag is cleared by hand; otherwise the true of the
        // first step would carry into the second, which expects false.
        V.FullReset = false;   // the volume's rebuild takes the flag
        S.Preset();
        EXPECT_EQ(V.FullReset, S.Reset) << "step " << I++;
    }
}

TEST(EnvPresetsEase, EaseInOutQuadMeetsInTheMiddle) {
    // The points lie on 2x² up to the middle and on 1 - 2(1 - x)² after it: 0.25 gives 0.125, 0.75
    // gives 0.875, and both halves give 0.5 at 0.5.
    struct TCase { float X, Y; } const Case[] = {{0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}};
    for (const TCase& C : Case) EXPECT_FLOAT_EQ(EaseInOutQuad(C.X), C.Y) << C.X;
}
