// The scene environment: the defaults every scene's environment starts with, the creation hook, the
// automatic sun light as the scene's own lights come and go, the sky switch and the frame's fog.
#include "world/env/LM_SceneEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_Shaders.h"
#include "core/state/LM_ProgramState.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {
// The variable only gives the registration call a place to run: it happens during static
// initialisation, before the tests start. GoogleTest takes ownership of the environment and
// deletes it, so nothing here may.
const auto* const EnvTestEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Every scene made inside gets its environment; plain sRGB arithmetic so the figures are exact.
class SceneEnvironment : public ::testing::Test {
protected:
    // Scenes pick up their environment as they are made, so this has to run before a test body
    // constructs its TScene.
    void SetUp() override { InitialiseSceneEnvironment(); }
    void TearDown() override { FinaliseSceneEnvironment(); }
    // Some tests assign these two settings directly. They are fixture members so that such a
    // change ends with the test; the fixture is destroyed after TearDown.
    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    TScopedOverride<int32_t> Detail{IniState().TextureDetail, 3};
};

// The cast gives null both for a scene with no environment and for one of another type. A throw is
// used because the ASSERT macros need a function returning void, and callers get a reference they
// need not check.
TSceneEnvironment& EnvOf(TScene& S) {
    auto* E = dynamic_cast<TSceneEnvironment*>(S.Environment);
    if (!E) throw std::runtime_error("the scene has no environment");
    return *E;
}

// Plays one frame: the frame count moves on, then the scene validates. A light taken out of use
// stays in OwnLight until this runs, so tests call it before checking that the light is gone.
void Validate(TScene& Scene) {
    bool Done = true;
    ++MainState().FrameCount;
    Scene.Validate(Done);
}

// A point light as content of the scene, appended as a level's lights are.
TLightSource* AppendLight(TScene& Scene, const char* Name) {
    // The scene owns the light once AddChild has it; the returned pointer only refers to it.
    // AppendContent, not AddChild, is the step after which the tests expect the environment to
    // have decided about its sun.
    auto L = std::make_unique<TLightSource>();
    L->Name = StrToCStr(Name);
    P3DNode N = Scene.AddChild(std::move(L));
    N->Updatematrices();
    const P3DNode List[] = {N};
    Scene.AppendContent(List);
    return static_cast<TLightSource*>(N);
}

// Content without a light: it makes the environment look at the scene's lights again without
// changing their number.
void AppendPlainNode(TScene& Scene) {
    P3DNode N = Scene.AddChild(std::make_unique<T3DNode>());
    const P3DNode List[] = {N};
    Scene.AppendContent(List);
}

// L is only compared and never read through, so it can be the address of a light that the scene
// has already removed.
bool HasOwnLight(const TScene& Scene, const TLightSource* L) {
    return std::find(Scene.OwnLight.begin(), Scene.OwnLight.end(), L) != Scene.OwnLight.end();
}

// A sky generator that counts itself.
int32_t SkiesMade = 0, LastSkySize = 0;
class TCountedSky : public TAbstractSkyGenerator {
public:
    // Both overrides are empty, as the tests need a generator to exist and not to draw. The
    // counting is done in the factory below.
    void Update() override {}
    void Render() override {}
};
// Has the signature SkyGeneratorFactory expects. The counters are globals that outlive a test, so
// a test that reads SkiesMade sets it to 0 first.
std::unique_ptr<TAbstractSkyGenerator> MakeCountedSky(TSceneEnvironment& Env, int32_t Size) {
    ++SkiesMade;
    LastSkySize = Size;
    auto S = std::make_unique<TCountedSky>();
    S->Env = &Env;
    return S;
}

}  // namespace

// ==================================================================================================
// Creation
// ==================================================================================================

TEST_F(SceneEnvironment, EveryNewSceneGetsItsEnvironmentWithTheDefaults) {
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    EXPECT_EQ(E.Scene, &Scene);
    ASSERT_EQ(Scene.Plugin.size(), 1u);
    // The scene's plugin list holds the environment, and Scene.Environment points at the same
    // object.
    EXPECT_EQ(Scene.Plugin[0].get(), &E);
    EXPECT_EQ(Scene.OnClearScene.Events(), 1);
    EXPECT_EQ(Scene.OnClearScene.Entries()[0].Prio, 1);
    EXPECT_EQ(E.flags, uint32_t(SPF_WantsAddNodes));

    EXPECT_FLOAT_EQ(E.Clouds, 1.5f);
    EXPECT_FLOAT_EQ(E.SunAz, -0.21f);
    EXPECT_FLOAT_EQ(E.SunAl, 0.7516f);
    EXPECT_FLOAT_EQ(E.HorizonDst, 25000);
    EXPECT_EQ(E.SunLgtMode, SLM_Auto);
    EXPECT_EQ(E.FogMode, 0u);
    // Both values scale with HorizonDst: 25000 x 1.05 = 26250, and a hundredth of that is 262.5.
    // The second is a length counted from the start, not the end distance; the fog cases below
    // therefore end at 262.5 + 26250 = 26512.5.
    EXPECT_FLOAT_EQ(E.FogDens[0], 262.5f);
    EXPECT_FLOAT_EQ(E.FogDens[1], 26250);
    EXPECT_EQ(E.FogColr, (TA4f{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(E.SunCol[0], 0.75f);
    EXPECT_EQ(E.BkgColr, (TA4f{0, 0, 0, 1}));
    EXPECT_EQ(E.AmbientLight, (TA4f{0.46f, 0.45f, 0.43f, 1}));
    EXPECT_EQ(E.SAmbientLgt, E.AmbientLight);
    EXPECT_EQ(E.AmbientTint, (TA4f{0.75f, 0.75f, 0.75f, 0.6f}));
    EXPECT_EQ(E.EnvTint, (TA4f{1, 1, 1, 1}));
    EXPECT_EQ(E.GlblTint, (TA4f{1, 1, 1, 0}));
    EXPECT_FLOAT_EQ(E.WindStr, 0);
    EXPECT_EQ(E.Sunlight, nullptr) << "no sun before content arrives";
    EXPECT_EQ(E.SkyGen, nullptr);
    EXPECT_EQ(E.GetSkyTexture(), nullptr);
}

TEST_F(SceneEnvironment, TheSkySizeClassFollowsTheTextureDetail) {
    struct TCase { int32_t Detail; uint32_t Options; int32_t Size; } const Case[] = {
        {2, SEO_SkySmall, 1024}, {3, SEO_SkyMedium, 2048}, {4, SEO_SkyMedium, 2048}, {5, SEO_SkyLarge, 4096}};
    for (const TCase& C : Case) {
        IniState().TextureDetail = C.Detail;
        // The constructor reads the detail setting, so each case makes a new environment after
        // changing it. Comparing the whole Options word also shows that no other option is on by
        // default.
        TSceneEnvironment E;
        EXPECT_EQ(E.Options, C.Options) << C.Detail;
        EXPECT_EQ(SkyTextureSize(E.Options), C.Size) << C.Detail;
    }
    EXPECT_EQ(SkyTextureSize(0), 2048) << "no class is the middle size";
}

TEST_F(SceneEnvironment, LinearLightingStoresTheColoursLinear) {
    // Must come before E is made, because the default colours are converted during construction.
    // For the tint, 0.75 becomes ((0.75 + 0.055) / 1.055)^2.4, about 0.5225.
    IniState().LinearRGB = true;
    TSceneEnvironment E;
    // 0.46 in sRGB is about 0.179 linear.
    EXPECT_NEAR(E.AmbientLight[0], 0.1789f, 1e-3f);
    EXPECT_FLOAT_EQ(E.AmbientLight[3], 1);
    EXPECT_NEAR(E.AmbientTint[0], 0.5225f, 1e-3f);
    EXPECT_FLOAT_EQ(E.AmbientTint[3], 0.6f) << "the level is no colour";
    E.SetAmbientLight({1, 0.5f, 0});
    // Only the middle channel tells anything here: 0 and 1 are the same in sRGB and linear.
    EXPECT_NEAR(E.AmbientLight[1], 0.214f, 1e-3f);
    EXPECT_EQ(E.SAmbientLgt, E.AmbientLight);
}

TEST_F(SceneEnvironment, AfterTheModuleEndsScenesHaveNone) {
    // TearDown calls this a second time, so ending the module has to be repeatable.
    FinaliseSceneEnvironment();
    TScene Scene;
    EXPECT_EQ(Scene.Environment, nullptr);
    EXPECT_TRUE(Scene.Plugin.empty());
}

// ==================================================================================================
// The sun light
// ==================================================================================================

TEST_F(SceneEnvironment, ASceneWithoutLightsGetsTheSunUntilASecondLightArrives) {
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    AppendPlainNode(Scene);
    ASSERT_NE(E.Sunlight, nullptr);
    TLightSource* Sun = E.Sunlight;
    EXPECT_EQ(NameOf(Sun), SunlightName);
    EXPECT_TRUE(HasOwnLight(Scene, Sun));
    EXPECT_EQ(Sun->Colour, (TA3f{0.75f, 0.75f, 0.75f}));
    EXPECT_FLOAT_EQ(Sun->BaseMult, 6.0f);
    EXPECT_FLOAT_EQ(Sun->Ambient, 0);
    // Compared with the mask itself and not with zero, so both bits must be set; other flags are
    // free to differ.
    EXPECT_EQ(Sun->ObjFlag & 0x110000u, 0x110000u);
    EXPECT_EQ(Sun->NodeFlag & 0x20001000u, 0x20001000u);
    // Pointed by the default sun: (sin(0.21 pi) sin(0.2484 pi), cos(0.2484 pi), cos(0.21 pi) sin(0.2484 pi)).
    const float Pi = 3.14159265f;
    // The angles come from the defaults, in units of pi: 0.21 is SunAz without its sign, and
    // 0.2484 is 1 - SunAl = 1 - 0.7516. The result is about (0.431, 0.711, 0.556), a vector of
    // length 1.
    const TA3f Want{std::sin(0.21f * Pi) * std::sin(0.2484f * Pi), std::cos(0.2484f * Pi), std::cos(0.21f * Pi) * std::sin(0.2484f * Pi)};
    for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(Sun->WrlMat[2][I], Want[I], 1e-4f) << I;
    EXPECT_EQ(Sun->WrlMat[3], (TA3f{0, 260, -280}));

    // The sun is the one own light: more content changes nothing.
    AppendPlainNode(Scene);
    EXPECT_EQ(E.Sunlight, Sun);
    // A light of the level's own makes two: the sun goes with the next validation.
    TLightSource* Lamp = AppendLight(Scene, "lamp");
    // The environment drops its pointer at once, while the light node itself leaves the scene only
    // in the validation below.
    EXPECT_EQ(E.Sunlight, nullptr);
    Validate(Scene);
    EXPECT_FALSE(HasOwnLight(Scene, Sun));
    EXPECT_TRUE(HasOwnLight(Scene, Lamp));
    EXPECT_EQ(Scene.PendingRemovals(), 0u);
    // With the lamp the only light the sun stays away.
    AppendPlainNode(Scene);
    // The scene again has exactly one own light, as it had with the sun alone. The environment
    // must therefore tell whose light it is; a bare count of one would not do.
    EXPECT_EQ(E.Sunlight, nullptr);
}

TEST_F(SceneEnvironment, TheSunlightModeForcesTheSunOnOrOff) {
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    AppendLight(Scene, "a");
    AppendLight(Scene, "b");
    EXPECT_EQ(E.Sunlight, nullptr);
    E.SetSunlightMode(SLM_On);
    ASSERT_NE(E.Sunlight, nullptr);
    TLightSource* Sun = E.Sunlight;
    AppendPlainNode(Scene);
    EXPECT_EQ(E.Sunlight, Sun) << "only the automatic mode follows the scene's lights";
    E.SetSunlightMode(SLM_Off);
    EXPECT_EQ(E.Sunlight, nullptr);
    Validate(Scene);
    // Only lights a and b remain: the forced sun had been a third own light until the validation.
    EXPECT_EQ(Scene.OwnLights(), 2);
    // A value outside the three modes is stored as given and brings no sun.
    E.SetSunlightMode(7);
    EXPECT_EQ(E.SunLgtMode, 7);
    EXPECT_EQ(E.Sunlight, nullptr);
    // Back to automatic: two lights of its own, no sun.
    E.SetSunlightMode(SLM_Auto);
    EXPECT_EQ(E.Sunlight, nullptr);
}

TEST_F(SceneEnvironment, ClearingTheSceneKeepsTheSunAndTheEnvironment) {
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    AppendPlainNode(Scene);
    TLightSource* Sun = E.Sunlight;
    ASSERT_NE(Sun, nullptr);
    Validate(Scene);
    ClearScene(Scene);
    EXPECT_EQ(&EnvOf(Scene), &E);
    EXPECT_EQ(E.Sunlight, Sun);
    EXPECT_TRUE(HasOwnLight(Scene, Sun));
    EXPECT_EQ(Scene.LastChildIndex(), -1) << "the content went";
    // The next level's content finds its sun in place.
    AppendPlainNode(Scene);
    EXPECT_EQ(E.Sunlight, Sun);
}

// ==================================================================================================
// The sky switch
// ==================================================================================================

TEST_F(SceneEnvironment, EnablingTheSkyTwiceMakesOneGeneratorAndDisablingRestoresThePlainSun) {
    TScopedOverride Factory(SkyGeneratorFactory, &MakeCountedSky);
    SkiesMade = 0;
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    // The scene has no content yet, so the automatic mode would not have made a sun. Forcing it on
    // gives the Sunlight that is read through further down.
    E.SetSunlightMode(SLM_On);
    int32_t Changes = 0;
    E.OnEnvChange = [&Changes] { ++Changes; };
    E.SetSkyEnabled(true);
    E.SetSkyEnabled(true);
    EXPECT_EQ(SkiesMade, 1);
    EXPECT_EQ(LastSkySize, 2048);
    EXPECT_TRUE(E.UseSkyEnv);
    EXPECT_EQ(Changes, 1) << "only a switch points the sun again";
    // A colour no default uses, so the check after switching off proves that the sun's colour was
    // written again.
    E.Sunlight->Colour = {1, 0, 0};
    E.SetSkyEnabled(false);
    EXPECT_EQ(E.SkyGen, nullptr);
    EXPECT_FALSE(E.UseSkyEnv);
    EXPECT_EQ(E.Sunlight->Colour, (TA3f{0.75f, 0.75f, 0.75f}));
    // Switching off sets this fog colour; it does not return to the 0.5 grey of a new environment.
    EXPECT_EQ(E.FogColr, (TA4f{0.47f, 0.53f, 0.7f, 1}));
    EXPECT_EQ(E.FAmbLgt, E.AmbientLight);
    EXPECT_EQ(Changes, 2);
    // Off again without a generator: nothing.
    E.FogColr = {0, 0, 0, 1};
    // The black set just above is a marker: had this call done its work again, the fog colour
    // would have been overwritten.
    E.SetSkyEnabled(false);
    EXPECT_EQ(E.FogColr, (TA4f{0, 0, 0, 1}));
    EXPECT_EQ(Changes, 2);
}

// ==================================================================================================
// The frame's fog
// ==================================================================================================

TEST_F(SceneEnvironment, TheFramesFogFollowsFogModeCloudsDuskAndWater) {
    TScopedOverride Factory(SkyGeneratorFactory, &MakeCountedSky);
    struct TCase {
        const char* What;
        uint32_t FogMode;
        bool Sky, Generator, UnderWater;
        float Clouds, TimeOfDay;
        TA2f Range;
    } const Case[] = {
        {"the defaults with fog", 1, false, false, false, 1.5f, 0.6f, {262.5f, 26512.5f}},
        {"clouds below 1.5 change nothing", 1, true, false, false, 1.2f, 0.6f, {262.5f, 26512.5f}},
        // q = 1, k = 0.3: the start moves in by 262.5, the range shrinks to 0.3.
        {"heavy clouds", 1, true, false, false, 2.5f, 0.6f, {0, 7875}},
        {"heavy clouds after dusk keep k", 1, true, true, false, 2.5f, 0.54f, {0, 7875}},
        // e = max(0.15, 1 - 4 x 0.24) = 0.15, m = 1 - 0.85 = 0.15.
        {"night under a generated sky", 1, true, true, false, 1.5f, 0.3f, {262.5f, 262.5f + 26250 * 0.15f}},
        {"dusk only counts with a generator", 1, true, false, false, 1.5f, 0.3f, {262.5f, 26512.5f}},
        {"under water", 1, false, false, true, 1.5f, 0.6f, {-0.8f * 26250, 0.1f * 26250}},
    };
    // Each case starts from a new environment, so FogDens is 262.5 and 26250 throughout. For the
    // night case, 0.54 - 0.3 = 0.24 and 1 - 4 x 0.24 = 0.04, which the lower limit raises to 0.15;
    // the range becomes 3937.5 and the end 4200. Under water the start is -21000, behind the eye,
    // so the fog is already under way at distance zero.
    for (const TCase& C : Case) {
        TSceneEnvironment E;
        E.FogMode = C.FogMode;
        // Setting the flag directly gives a sky without a generator, which SetSkyEnabled cannot
        // do. The two cases at time 0.3 differ only in this, and only the one with a generator
        // shortens the fog.
        if (C.Sky) E.UseSkyEnv = true;
        if (C.Generator) E.SetSkyEnabled(true);
        E.Clouds = C.Clouds;
        E.TimeOfDay = C.TimeOfDay;
        E.UnderWater = C.UnderWater;
        E.Bind();
        EXPECT_NEAR(E.FFogDens[0], C.Range[0], 0.01f) << C.What;
        EXPECT_NEAR(E.FFogDens[1], C.Range[1], 0.01f) << C.What;
    }
}

TEST_F(SceneEnvironment, TheClearColourIsTheBackgroundTheFogOrBlackUnderTheSky) {
    TSceneEnvironment E;
    E.BkgColr = {0.1f, 0.2f, 0.3f, 1};
    E.FogColr = {0.6f, 0.6f, 0.7f, 1};
    E.Bind();
    EXPECT_EQ(E.ClearColr, E.BkgColr) << "no fog";
    E.FogMode = 1;
    E.Bind();
    EXPECT_EQ(E.FFogCol, E.FogColr);
    // Fog alone does not change the clear colour; that takes SEO_ClearToFog as well.
    EXPECT_EQ(E.ClearColr, E.BkgColr);
    E.Options |= SEO_ClearToFog;
    E.Bind();
    EXPECT_EQ(E.ClearColr, E.FogColr);
    // Under the keyframed sky: the fog half way between its two colours, warmed, on black.
    E.UseSkyEnv = true;
    E.SkyEnvP.FogCol = {0.2f, 0.2f, 0.2f};
    E.SkyEnvP.FogLit = {0.6f, 0.6f, 0.6f};
    E.Bind();
    // Half way between 0.2 and 0.6 is 0.4, and the warming multiplies it by 1, 0.7 and 0.4.
    EXPECT_NEAR(E.FFogCol[0], 0.4f, 1e-6f);
    EXPECT_NEAR(E.FFogCol[1], 0.28f, 1e-6f);
    EXPECT_NEAR(E.FFogCol[2], 0.16f, 1e-6f);
    // SEO_ClearToFog is still set, so the sky takes precedence over it. Alpha is 0 too, unlike the
    // other clear colours.
    EXPECT_EQ(E.ClearColr, (TA4f{0, 0, 0, 0}));
    // The water colour tints the water fog.
    E.WaterColour = {0.5f, 1, 0, 1};
    E.Bind();
    // The frame's fog times the water colour, channel by channel: 0.4 x 0.5, 0.28 x 1 and 0.16 x
    // 0.
    EXPECT_NEAR(E.FFogWtr[0], 0.2f, 1e-6f);
    EXPECT_NEAR(E.FFogWtr[1], 0.28f, 1e-6f);
    EXPECT_FLOAT_EQ(E.FFogWtr[2], 0);
}

TEST_F(SceneEnvironment, TheFramesAmbientIsTheAmbientInEffectWithTheFlashAndTheRainIsPublished) {
    TSceneEnvironment E;
    E.SetAmbientLight({0.2f, 0.3f, 0.4f});
    E.Rain = 0.25f;
    E.EnvTint = {1, 0.5f, 0, 0.5f};
    E.Bind();
    EXPECT_EQ(E.FAmbLgt, (TA4f{0.2f, 0.3f, 0.4f, 1}));
    EXPECT_FLOAT_EQ(LightsState().GLAmbient[1], 0.3f);
    EXPECT_FLOAT_EQ(ShaderState().RainAmount, 0.25f);
    // The tint's fourth value is its strength: the colour is multiplied by 0.5 and the result gets
    // alpha 1.
    EXPECT_EQ(E.FEnvTint, (TA4f{0.5f, 0.25f, 0, 1}));
    E.DoingThunder = true;
    E.ThunderStr = 0.5f;
    E.Bind();
    // The flash adds 0.25, 0.3 and 0.7 to the ambient. It leans toward blue and is not cut off at
    // 1.
    EXPECT_NEAR(E.FAmbLgt[0], 0.45f, 1e-6f);
    EXPECT_NEAR(E.FAmbLgt[1], 0.6f, 1e-6f);
    EXPECT_NEAR(E.FAmbLgt[2], 1.1f, 1e-6f);
    // Bind wrote the rain amount into the shared shader state, which would otherwise carry over
    // into later tests. The checks above are all EXPECT, so a failing one does not skip this line.
    ResetShaderState();
}
