// The sky model: keyframes picked and mixed by the time of day, the sun and the moon on the turning
// sky, cloud darkening and the shadow blur, and the keyframed sun as the environment runs it.
#include "world/sky/LM_SkyKeyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/data/LM_Inifile.h"
#include "core/state/LM_ProgramState.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_ScopedOverride.h"
#include "world/sky/LM_Sky.h"

namespace {
// The initialiser of this namespace-scope constant makes the registration run before main, so the
// scene environment is set up ahead of the first test. GoogleTest takes ownership of the object,
// so nothing here deletes it.
const auto* const SkyTestEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = 3.14159265358979f;

// Compares component by component without stopping at the first miss, so one failure shows how far
// the whole vector is out. A Tol of 0 demands exact equality, which the tests use where a row or
// colour must come through untouched.
void ExpectNear3(const TA3f& Got, const TA3f& Want, float Tol, const char* What) {
    for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Want[I], Tol) << What << " [" << I << "]";
}

// The altitude parameter at which the model's sun stands at time of day T (T in 0.25 .. 0.75; the
// morning half of the day).
float AltitudeForTime(float T) {
    // Inverts the model's two steps. The time gives the height, y = sin((T - 0.5) pi), and the
    // height gives the altitude through y = -sin(pi/4) cos(2 pi Al). For T = 0.5, y is 0, acos(0)
    // is pi/2 and the result 0.25. acos returns 0 to pi, so the result stays within 0 to 0.5; a T
    // just outside the stated range pushes its argument past 1 and gives NaN.
    const double SunY = std::sin((double(T) - 0.5) * Pi);
    return float(std::acos(-SunY / std::sin(Pi / 4)) / (2 * Pi));
}
}  // namespace

// ==================================================================================================
// Keyframes
// ==================================================================================================

TEST(SkyKeyframes, TheDefaultTableHoldsItsSixRowsInTimeOrder) {
    const TSkyKeyframes& K = DefaultSkyKeyframes();
    const float Times[6] = {0.38f, 0.44f, 0.47f, 0.54f, 0.62f, 0.7f};
    for (size_t I = 0; I < 6; ++I) EXPECT_FLOAT_EQ(K[I].Time, Times[I]) << I;
    // Spot checks of the table, the fractions of 255 included.
    ExpectNear3(K[4].SunLgt, {210 / 255.0f, 204 / 255.0f, 190 / 255.0f}, 1e-6f, "morning sun light");
    ExpectNear3(K[5].AmbLgt, {163 / 255.0f, 178 / 255.0f, 210 / 255.0f}, 1e-6f, "day ambient");
    EXPECT_FLOAT_EQ(K[0].SkyLit[3], 48);
    EXPECT_FLOAT_EQ(K[2].CldAmb[3], 1.1f);
    EXPECT_FLOAT_EQ(K[1].Noise, 7);
    ExpectNear3(K[3].CldHaz, {0.19f, 0.21f, 0.4f}, 1e-6f, "rows with a haze keep it");
}

TEST(SkyKeyframes, ARowWithoutCloudHazeGetsOneFromItsFogAndSkyHaze) {
    // A copy, so that the shared default table stays intact and can serve as the reference for the
    // untouched row below.
    TSkyKeyframes K = DefaultSkyKeyframes();
    // Only the first component is zero: that alone must mark the haze as missing, even with the
    // other two set.
    K[2].CldHaz = {0, 0.5f, 0.5f};
    CompleteSkyKeyframes(K);
    // FogCol + (SkyHaz - FogCol) x 0.25 with FogCol (0.145, 0.2, 0.3) and SkyHaz (0.2, 0.26, 0.41).
    ExpectNear3(K[2].CldHaz, {0.15875f, 0.215f, 0.3275f}, 1e-6f, "completed");
    ExpectNear3(K[1].CldHaz, DefaultSkyKeyframes()[1].CldHaz, 0, "other rows");
}

TEST(SkyKeyframes, TheTimeOfDayPicksAndMixesTheRows) {
    const TSkyKeyframes& K = DefaultSkyKeyframes();
    // A and B are the rows mixed and F is the weight of B. Between rows it is the elapsed share of
    // the gap: 0.41 lies 0.03 into the 0.06 from 0.38 to 0.44, hence 0.5. Times outside the table
    // are clamped to F 0 on the first pair or F 1 on the last, never extrapolated.
    struct TCase { const char* Name; float T; size_t A, B; float F; } const Cases[] = {
        {"long before the first row", 0.3f, 0, 1, 0},
        {"at the first row", 0.38f, 0, 1, 0},
        {"between rows 0 and 1", 0.41f, 0, 1, 0.5f},
        {"at dusk", 0.44f, 0, 1, 1},
        {"sunrise, between rows 2 and 3", 0.5f, 2, 3, 0.03f / 0.07f},
        {"at the last row", 0.7f, 4, 5, 1},
        {"long after the last row", 0.9f, 4, 5, 1},
    };
    for (const TCase& C : Cases) {
        const TSkyEnvParams P = ApplySkyKeyframes(K, C.T, false);
        const auto Mix = [&](float A, float B) { return A + (B - A) * C.F; };
        EXPECT_NEAR(P.SunScl, Mix(K[C.A].SunScl, K[C.B].SunScl), 1e-5f) << C.Name;
        EXPECT_NEAR(P.Noise, Mix(K[C.A].Noise, K[C.B].Noise), 1e-5f) << C.Name;
        // The tolerance is wider because this component is far larger than the colours, 48 in row
        // 0, and float rounding grows with it.
        EXPECT_NEAR(P.SkyLit[3], Mix(K[C.A].SkyLit[3], K[C.B].SkyLit[3]), 1e-4f) << C.Name;
        for (size_t I = 0; I < 3; ++I) {
            EXPECT_NEAR(P.AmbLgt[I], Mix(K[C.A].AmbLgt[I], K[C.B].AmbLgt[I]), 1e-5f) << C.Name << " ambient " << I;
            EXPECT_NEAR(P.CldHaz[I], Mix(K[C.A].CldHaz[I], K[C.B].CldHaz[I]), 1e-5f) << C.Name << " cloud haze " << I;
        }
    }
    // Outside the table the edge rows come back unchanged.
    ExpectNear3(ApplySkyKeyframes(K, 0.3f, false).FogLit, K[0].FogLit, 0, "row 0");
    // Tolerance 0 is stricter than the loop above: A + (B - A) x 1 may differ from B in the last
    // bit, so the edge row has to come back exactly.
    ExpectNear3(ApplySkyKeyframes(K, 0.9f, false).SkyHaz, K[5].SkyHaz, 0, "row 5");
}

TEST(SkyKeyframes, LinearLightingLinearisesOnlyTheAmbientAndTheFilter) {
    const TSkyKeyframes& K = DefaultSkyKeyframes();
    // The time lies before the first row, so both results are row 0 unmixed and differ by the
    // linearising alone.
    const TSkyEnvParams Plain = ApplySkyKeyframes(K, 0.3f, false), Linear = ApplySkyKeyframes(K, 0.3f, true);
    // sRGB 0.4104 is about 0.140 linear; 0.6 about 0.318.
    EXPECT_NEAR(Linear.AmbLgt[2], 0.1400f, 1e-3f);
    EXPECT_NEAR(Linear.ColFlt[1], 0.3185f, 1e-3f);
    EXPECT_FLOAT_EQ(Linear.ColFlt[3], Plain.ColFlt[3]) << "the strength is no colour";
    ExpectNear3(Linear.SkyCol, Plain.SkyCol, 0, "sky colour");
    ExpectNear3(Linear.SunLgt, Plain.SunLgt, 0, "sun light");
}

// ==================================================================================================
// The sky sphere
// ==================================================================================================

TEST(SkySphere, ThePlainSunFollowsAltitudeAndAzimuth) {
    // The defaults: (sin(0.21 pi) sin(0.2484 pi), cos(0.2484 pi), cos(0.21 pi) sin(0.2484 pi)).
    ExpectNear3(PlainSunDirection(-0.21f, 0.7516f),
                {std::sin(0.21f * Pi) * std::sin(0.2484f * Pi), std::cos(0.2484f * Pi), std::cos(0.21f * Pi) * std::sin(0.2484f * Pi)},
                1e-6f, "default sun");
    // Straight up, the azimuth must drop out, which is why an arbitrary 0.3 is passed. The azimuth
    // is the first argument here.
    ExpectNear3(PlainSunDirection(0.3f, 1), {0, 1, 0}, 1e-6f, "altitude 1 is straight up");
    ExpectNear3(PlainSunDirection(0, 0.5f), {0, 0, 1}, 1e-6f, "altitude 0.5 is the horizon");
}

TEST(SkySphere, TheSunsHeightGivesTheTimeOfDay) {
    // The time depends on height alone, so a rising and a setting sun at the same height share one
    // value: altitudes 0.25 and 0.75 both give 0.5.
    struct TCase { const char* Name; float Al; float T; } const Cases[] = {
        {"noon", 0.5f, 0.75f}, {"midnight", 0, 0.25f}, {"sunset", 0.25f, 0.5f}, {"sunrise", 0.75f, 0.5f},
    };
    for (const TCase& C : Cases) {
        TSkyInputs In;
        In.Az = 0.37f;   // the compass turn moves no body up or down
        In.Al = C.Al;
        const TSkyState S = ComputeSkyState(In, DefaultSkyKeyframes());
        EXPECT_NEAR(S.TimeOfDay, C.T, 1e-5f) << C.Name;
        // The factor sin(pi/4) caps the sun's height at about 0.707, which is what keeps the time
        // of day within 0.25 to 0.75.
        EXPECT_NEAR(S.SunDir[1], -std::sin(Pi / 4) * std::cos(2 * Pi * C.Al), 1e-5f) << C.Name;
        EXPECT_NEAR(LengthSqVec3(S.SunDir), 1, 1e-5f) << C.Name;
        EXPECT_NEAR(LengthSqVec3(S.MoonDir), 1, 1e-5f) << C.Name;
        EXPECT_NEAR(LengthSqVec3(S.LightDir), 1, 1e-5f) << C.Name;
        // The day light is signed and not clamped: noon gives (0.75 - 0.47) x 3 = 0.84 and
        // midnight -0.66.
        EXPECT_NEAR(S.DayLight, (C.T - 0.47f) * 3, 1e-5f) << C.Name;
    }
    // The sun on its circle at the season's 0 declination is the sky's -z axis; the moon stands
    // 0.3 x 28.58 degrees up its own circle, opposite the sun.
    const TA4x3f M = SkyRotation(0.1f, 0.2f);
    TSkyInputs In;
    In.Az = 0.1f, In.Al = 0.2f;
    const TSkyState S = ComputeSkyState(In, DefaultSkyKeyframes());
    ExpectNear3(S.SunDir, {-M[2][0], -M[2][1], -M[2][2]}, 1e-5f, "sun");
    const float E = 0.3f * 28.58f * Pi / 180;
    const TA3f MoonLocal{0, std::sin(E), std::cos(E)};   // on the far side from the sun
    TA3f Moon;
    // The rows of M are the sky's axes in world space, so a local vector is turned by summing the
    // rows weighted by its components. Using the columns instead would apply the inverse rotation.
    for (size_t J = 0; J < 3; ++J) Moon[J] = MoonLocal[0] * M[0][J] + MoonLocal[1] * M[1][J] + MoonLocal[2] * M[2][J];
    ExpectNear3(S.MoonDir, Moon, 1e-5f, "moon");
}

TEST(SkySphere, TheMoonLightsBeforeDuskAndTheLightComesFromHigherUp) {
    // t = 0.44 exactly: the sun lights, and the blur gains its full dusk share.
    EXPECT_FALSE(MoonLightsAt(0.44f));
    // nextafter gives the closest float below 0.44, which pins the switch as a strict less-than at
    // that very value.
    EXPECT_TRUE(MoonLightsAt(std::nextafter(0.44f, 0.0f)));
    EXPECT_FLOAT_EQ(SkyShadowBlur(0, 0.44f), 1);
    const TSkyEnvParams AtDusk = ApplySkyKeyframes(DefaultSkyKeyframes(), 0.44f, false);
    ExpectNear3(AtDusk.AmbLgt, DefaultSkyKeyframes()[1].AmbLgt, 0, "t = 0.44 is row 1");

    // Just either side of it through the whole model.
    for (const float T : {0.43f, 0.45f}) {
        TSkyInputs In;
        In.Az = 0, In.Al = AltitudeForTime(T);
        const TSkyState S = ComputeSkyState(In, DefaultSkyKeyframes());
        // The altitude is converted back to a time in float. The tolerance is a hundredth of the
        // distance to dusk, so passing here guarantees that the model is on the intended side of
        // the switch.
        ASSERT_NEAR(S.TimeOfDay, T, 1e-4f);
        EXPECT_EQ(S.MoonLights, T < 0.44f) << T;
        EXPECT_EQ(S.BodyDir, S.MoonLights ? S.MoonDir : S.SunDir) << T;
        // Uses the model's own time and not T, since the factor 10 would magnify the small
        // conversion error. A hundredth from dusk the blur is about 0.9.
        EXPECT_NEAR(S.ShadowBlur, 1 - 10 * std::fabs(S.TimeOfDay - 0.44f), 1e-4f) << T;
        // A low body's light is lifted: y' = 0.5 y + 0.2, then halfway to the zenith by day.
        EXPECT_GT(S.LightDir[1], S.BodyDir[1]) << T;
    }
    // By day a high sun's light is only drawn halfway up: y 0.707 becomes 0.853 before normalising.
    TSkyInputs Noon;
    Noon.Al = 0.5f;
    const TSkyState S = ComputeSkyState(Noon, DefaultSkyKeyframes());
    TA3f Want = S.SunDir;
    // Only the height changes, so the light keeps the sun's compass heading; the vector is no
    // longer of unit length until it is normalised.
    Want[1] += (1 - Want[1]) * 0.5f;
    NormaliseVec3(Want);
    ExpectNear3(S.LightDir, Want, 1e-5f, "noon light");
}

// ==================================================================================================
// Clouds
// ==================================================================================================

TEST(SkyClouds, CloudinessDarkensAndWashesOutTheColours) {
    // The points follow 0.4 per unit of cloudiness above 1.5, held at 0 below that and at 0.9
    // above: 3.0 gives 0.6, while 4.0 would reach 1.0 and is capped.
    struct TCase { float Clouds; float D; } const Cases[] = {{1.5f, 0}, {1.0f, 0}, {2.0f, 0.2f}, {3.0f, 0.6f}, {4.0f, 0.9f}, {9.0f, 0.9f}};
    for (const TCase& C : Cases) EXPECT_NEAR(CloudDarkening(C.Clouds), C.D, 1e-6f) << C.Clouds;

    const TSkyKeyframes& K = DefaultSkyKeyframes();
    TSkyInputs In;
    In.Al = 0.5f;   // noon: t = 0.75, row 5, far from dusk
    const TSkyState Clear = ComputeSkyState(In, K);
    ExpectNear3(Clear.Params.SunLgt, K[5].SunLgt, 0, "1.5 leaves the sun light");
    ExpectNear3(Clear.Params.FogCol, K[5].FogCol, 0, "1.5 leaves the fog");
    EXPECT_FLOAT_EQ(Clear.ShadowBlur, 0);
    ExpectNear3(Clear.Ambient, {K[5].AmbLgt[0] * 1.1f, K[5].AmbLgt[1] * 1.1f, K[5].AmbLgt[2] * 1.1f}, 1e-6f, "ambient");

    In.Clouds = 4;   // d 0.9, a 0.19, l = 0.8 a^2 + 0.2 = 0.22888, h = sqrt(0.19)
    const TSkyState Storm = ComputeSkyState(In, K);
    // Twice the darkening, 2 x 0.9. Noon is too far from dusk to add a share of its own.
    EXPECT_NEAR(Storm.ShadowBlur, 1.8f, 1e-6f);
    const float L = 0.8f * 0.19f * 0.19f + 0.2f, H = std::sqrt(0.19f);
    // Moves a colour towards its own grey by D. The weights sum to 1, so the brightness stays the
    // same and only the saturation falls; at 0.9 a tenth of it is left. Dimming is a separate
    // step, done by Scaled.
    const auto Washed = [](const TA3f& C, float D) {
        const float Y = 0.299f * C[0] + 0.587f * C[1] + 0.114f * C[2];
        return TA3f{C[0] + (Y - C[0]) * D, C[1] + (Y - C[1]) * D, C[2] + (Y - C[2]) * D};
    };
    const auto Scaled = [](TA3f C, float S) { for (float& V : C) V *= S; return C; };
    ExpectNear3(Storm.Params.SunLgt, Scaled(Washed(K[5].SunLgt, 0.9f), L * L * L * L), 1e-6f, "sun light x l^4");
    ExpectNear3(Storm.Params.AmbLgt, Scaled(Washed(K[5].AmbLgt, 0.9f), L), 1e-6f, "ambient x l");
    ExpectNear3(Storm.Params.FogLit, Scaled(Washed(K[5].FogLit, 0.9f), L * L), 1e-6f, "fog x l^2");
    ExpectNear3(Storm.Params.SkyCol, Washed(K[5].SkyCol, 0.9f), 1e-6f, "sky only washed");
    ExpectNear3(Storm.Params.CldHaz, Scaled(Washed(K[5].CldHaz, 0.9f), H), 1e-6f, "cloud haze x h");
    // CldAmb carries a fourth value, so its three colour components are picked out by hand before
    // washing. Its scale is a itself, 0.19, unlike the powers of l used for the lights.
    EXPECT_NEAR(Storm.Params.CldAmb[0], Washed({K[5].CldAmb[0], K[5].CldAmb[1], K[5].CldAmb[2]}, 0.9f)[0] * 0.19f, 1e-6f);
    EXPECT_FLOAT_EQ(Storm.Params.CldAmb[3], K[5].CldAmb[3]) << "the factor is no colour";
    EXPECT_FLOAT_EQ(Storm.Params.CldLgt[3], K[5].CldLgt[3]);
    ExpectNear3(Storm.Params.MonCol, K[5].MonCol, 0, "the moon is not clouded");

    // Under bloom the sun's glow is dimmed to three quarters.
    In.Clouds = 1.5f;
    // The clouds were put back to 1.5 first, where the darkening is 0, so the bloom factor is the
    // only difference from the row.
    In.UseBloom = true;
    const TSkyState Bloom = ComputeSkyState(In, K);
    EXPECT_NEAR(Bloom.Params.SkyLit[0], K[5].SkyLit[0] * 0.75f, 1e-6f);
    EXPECT_FLOAT_EQ(Bloom.Params.SkyLit[3], K[5].SkyLit[3]);
}

TEST(SkyClouds, ShadowsSoftenWithinATenthOfDusk) {
    // The blur is the sum of twice the darkening and a dusk share, 1 - 10 |T - 0.44|, floored at
    // 0. The last case has both: 2 x 0.5 + (1 - 0.2) = 1.8.
    struct TCase { float D, T, Blur; } const Cases[] = {
        {0, 0.44f, 1}, {0, 0.49f, 0.5f}, {0, 0.39f, 0.5f}, {0, 0.55f, 0}, {0, 0.3f, 0}, {0.9f, 0.7f, 1.8f}, {0.5f, 0.46f, 1.8f},
    };
    for (const TCase& C : Cases) EXPECT_NEAR(SkyShadowBlur(C.D, C.T), C.Blur, 1e-5f) << C.D << " at " << C.T;
}

// ==================================================================================================
// The environment's keyframed sun
// ==================================================================================================

namespace {
// The environment creates the generator itself through the factory, so the watcher reports through
// these globals. They outlive a test, so a test must zero the counter before it counts.
TSkyState LastUpdateSeen;
int32_t SkyUpdates = 0;
class TWatchingSky : public TAbstractSkyGenerator {
public:
    void Update() override {
        ++SkyUpdates;
        // The direction has to be copied during the call, because the environment replaces it with
        // the sun's own place afterwards. Only SunDir of the record is filled.
        LastUpdateSeen.SunDir = SunDir;
    }
    void Render() override {}
};
std::unique_ptr<TAbstractSkyGenerator> MakeWatchingSky(TSceneEnvironment& Env, int32_t) {
    auto S = std::make_unique<TWatchingSky>();
    S->Env = &Env;
    return S;
}

// Runs the real environment with the watching generator in place of the usual one. The overrides
// are members, so they are already in force when SetUp runs and last until after TearDown. Linear
// lighting is held off so that the colours can be compared with ComputeSkyState on plain inputs.
class KeyframedSun : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseSceneEnvironment();
        InitialiseSky();
    }
    void TearDown() override {
        // The reverse of the order in SetUp.
        FinaliseSky();
        FinaliseSceneEnvironment();
    }
    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    TScopedOverride<decltype(SkyGeneratorFactory)> Factory{SkyGeneratorFactory, MakeWatchingSky};
};

TSceneEnvironment& EnvOf(TScene& S) {
    auto* E = dynamic_cast<TSceneEnvironment*>(S.Environment);
    // Throws because GoogleTest's ASSERT macros need a function returning void; the exception
    // fails the test before a null pointer is used.
    if (!E) throw std::runtime_error("the scene has no environment");
    return *E;
}
}  // namespace

TEST_F(KeyframedSun, TheSkyDrivesTheSunLightTheAmbientAndTheGenerator) {
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    E.SetSunlightMode(SLM_On);
    ASSERT_NE(E.Sunlight, nullptr);
    E.Clouds = 3;   // d 0.6
    SkyUpdates = 0;
    E.SetSkyEnabled(true);
    ASSERT_NE(E.SkyGen, nullptr);
    EXPECT_TRUE(E.UseSkyEnv);
    // Cleared again after enabling, so updates made by the switch itself do not count and the
    // single one expected below belongs to the change of sun direction.
    SkyUpdates = 0;

    // Before dusk (t 0.42): the moon lights, the generator sees it while it updates.
    E.SetSunLightDir(AltitudeForTime(0.42f), 0.1f);
    TSkyInputs In;
    // The altitude is read back from the environment, so both calculations start from the same
    // float.
    In.Az = 0.1f, In.Al = E.SunAl, In.Clouds = 3;
    const TSkyState S = ComputeSkyState(In, DefaultSkyKeyframes());
    EXPECT_NEAR(E.TimeOfDay, 0.42f, 1e-4f);
    EXPECT_NEAR(Scene.DayLight, (E.TimeOfDay - 0.47f) * 3, 1e-5f);
    EXPECT_EQ(SkyUpdates, 1);
    ExpectNear3(LastUpdateSeen.SunDir, S.MoonDir, 1e-6f, "the generator lights from the moon");
    ExpectNear3(E.SkyGen->SunDir, S.SunDir, 1e-6f, "then keeps the sun's place");
    ExpectNear3(E.SkyGen->MoonDir, S.MoonDir, 1e-6f, "and the moon's");
    ExpectNear3(E.Sunlight->Colour, S.Params.SunLgt, 1e-6f, "sun light colour");
    // The first term is twice the darkening, 2 x 0.6. At about 0.42 the dusk share adds 1 - 10 x
    // 0.02 = 0.8, some 2.0 in all. No absolute value is needed as the time is before 0.44.
    EXPECT_NEAR(E.Sunlight->ShadowBlur, 1.2f + 1 - 10 * (0.44f - E.TimeOfDay), 1e-4f);
    ExpectNear3({E.SAmbientLgt[0], E.SAmbientLgt[1], E.SAmbientLgt[2]}, S.Ambient, 1e-6f, "ambient");
    ExpectNear3(E.Sunlight->WrlMat[2], S.LightDir, 1e-5f, "the light shines along the raised direction");
    EXPECT_EQ(E.Sunlight->WrlMat[3], (TA3f{0, 260, -280}));
    // Compares the three axis rows only; the fourth row of the matrix is left out.
    for (size_t R = 0; R < 3; ++R) ExpectNear3(E.SkyMat[R], S.SkyMat[R], 1e-6f, "sky rotation");

    // Off again: the plain sun, no day light.
    E.SetSkyEnabled(false);
    EXPECT_FLOAT_EQ(Scene.DayLight, 0);
    EXPECT_FLOAT_EQ(E.Sunlight->ShadowBlur, 0);
    // PlainSunDirection takes the azimuth first, while SetSunLightDir takes the altitude first.
    // Swapping them compiles without complaint, as both are floats.
    ExpectNear3(E.Sunlight->WrlMat[2], PlainSunDirection(E.SunAz, E.SunAl), 1e-5f, "plain sun");
}

TEST_F(KeyframedSun, AnEnvironmentsOwnTableReplacesTheDefault) {
    TScene Scene;
    TSceneEnvironment& E = EnvOf(Scene);
    TSkyKeyframes Own = DefaultSkyKeyframes();
    // Every row gets the same ambient, so whichever rows are mixed, the result is known.
    for (TSkyEnvParams& P : Own) P.AmbLgt = {0.5f, 0.25f, 0.125f};
    E.SkyEnvKF = Own.data();
    E.SetSkyEnabled(true);
    // Altitude 0.5 is noon. The expected values hold the 1.1 factor but no cloud darkening, so
    // they rely on a new environment's Clouds being no higher than 1.5.
    E.SetSunLightDir(0.5f, 0);
    ExpectNear3({E.SAmbientLgt[0], E.SAmbientLgt[1], E.SAmbientLgt[2]}, {0.55f, 0.275f, 0.1375f}, 1e-6f, "own ambient x 1.1");
}
