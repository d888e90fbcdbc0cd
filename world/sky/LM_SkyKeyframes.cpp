// The sky model: keyframes, the sky sphere, cloud darkening, and the keyframed sun of the scene
// environment.
#include "world/sky/LM_SkyKeyframes.h"

#include <algorithm>
#include <cmath>

#include "core/data/LM_Inifile.h"
#include "core/maths/LM_Matrices.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {
constexpr float SkyPi = 3.14159265358979f;
constexpr float SkyDegToRad = SkyPi / 180.0f;
constexpr float DayLightStart = 0.47f;

// Brings a 0..255 channel into the 0..1 range of the other table values: 210 becomes about 0.824.
constexpr float F255(float V) { return V / 255.0f; }

// The default table, rows by time of day: night, late night, dawn, sunrise, morning, day.
TSkyKeyframes MakeDefaultSkyKeyframes() {
    TSkyKeyframes K{};
    const float Time[6] = {0.38f, 0.44f, 0.47f, 0.54f, 0.62f, 0.7f};
    const TA3f MonCol[6] = {{0.3f, 0.3f, 0.25f}, {0.28f, 0.28f, 0.2f}, {0.04f, 0.04f, 0}, {0.03f, 0.03f, 0}, {0.03f, 0.03f, 0}, {0, 0, 0}};
    const TA3f SunCol[6] = {{0, 0, 0}, {0, 0, 0}, {0.8f, 0.36f, 0}, {0.8f, 0.4f, 0.55f}, {0.4f, 0.34f, 0.25f}, {0.46f, 0.32f, 0.16f}};
    const float SunScl[6] = {0.24f, 0.5f, 2, 1.3f, 1.2f, 1.1f};
    const TA3f SunLgt[6] = {{0.105f, 0.1085f, 0.098f}, {0, 0, 0}, {0.02f, 0.01f, 0}, {1, 0.7f, 0.45f},
                            {F255(210), F255(204), F255(190)}, {F255(220), F255(214), F255(198)}};
    const TA3f AmbLgt[6] = {{0.2544f, 0.3174f, 0.4104f}, {0.344f, 0.4008f, 0.4808f}, {0.336f, 0.4008f, 0.5128f}, {0.6f, 0.6f, 0.66f},
                            {F255(163), F255(178), F255(210)}, {F255(163), F255(178), F255(210)}};
    const TA3f FogCol[6] = {{0.0855f, 0.105f, 0.151f}, {0.1288f, 0.184f, 0.2576f}, {0.145f, 0.2f, 0.3f}, {0.38f, 0.36f, 0.37f}, {0.36f, 0.39f, 0.45f}, {0.4f, 0.44f, 0.5f}};
    const TA3f FogLit[6] = {{0.0855f, 0.105f, 0.151f}, {0.1288f, 0.184f, 0.2576f}, {0.34f, 0.28f, 0.26f}, {0.85f, 0.67f, 0.49f}, {0.5f, 0.5f, 0.5f}, {0.4f, 0.44f, 0.5f}};
    const TA3f SkyCol[6] = {{0.0665f, 0.085f, 0.126f}, {0.1197f, 0.162f, 0.2448f}, {0.203f, 0.24f, 0.36f}, {0.27f, 0.33f, 0.45f}, {0.17f, 0.22f, 0.34f}, {0.17f, 0.22f, 0.36f}};
    const TA3f SkyHaz[6] = {{0.0644f, 0.088f, 0.1208f}, {0.1288f, 0.184f, 0.2576f}, {0.2f, 0.26f, 0.41f}, {0.44f, 0.4f, 0.43f}, {0.44f, 0.47f, 0.55f}, {0.42f, 0.495f, 0.55f}};
    // The fourth component is mixed between rows like the rest, but washing and dimming leave it
    // alone.
    const TA4f SkyLit[6] = {{0.3f, 0.3f, 0.3f, 48}, {0, 0, 0, 32}, {0.9f, 0.85f, 0.1f, 6}, {1.2f, 0.63f, 0, 6}, {0.8f, 0.66f, 0.32f, 8}, {0.53f, 0.55f, 0.46f, 16}};
    const TA4f CldAmb[6] = {{0.035f, 0.05f, 0.075f, 1}, {0.12f, 0.14f, 0.18f, 1}, {0.14f, 0.15f, 0.21f, 1.1f}, {0.15f, 0.13f, 0.18f, 1}, {0.33f, 0.34f, 0.4f, 1}, {0.34f, 0.36f, 0.44f, 1}};
    const TA3f CldLit[6] = {{0.07f, 0.08f, 0.075f}, {0, 0, 0}, {0.08f, 0.07f, 0.08f}, {0.46f, 0.36f, 0.26f}, {0.55f, 0.5f, 0.32f}, {0.58f, 0.51f, 0.32f}};
    const TA4f CldLgt[6] = {{0.5f, 0.5f, 0.5f, 24}, {0, 0, 0, 0}, {0.35f, 0.2f, 0.1f, 8}, {1, 0.35f, 0, 6}, {0.68f, 0.44f, 0.2f, 10}, {0.56f, 0.53f, 0.36f, 10}};
    const TA3f CldHaz[6] = {{0.08f, 0.11f, 0.18f}, {0.085f, 0.1f, 0.15f}, {0.17f, 0.19f, 0.3f}, {0.19f, 0.21f, 0.4f}, {0.43f, 0.4f, 0.43f}, {0.38f, 0.425f, 0.48f}};
    const TA4f ColFlt[6] = {{0, 0.6f, 1, 0.3f}, {0, 0.6f, 1, 0.3f}, {0, 0.6f, 1, 0.15f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const float Noise[6] = {6, 7, 1, 0, 0, 0};
    for (size_t I = 0; I < K.size(); ++I) {
        TSkyEnvParams& P = K[I];
        P.Time = Time[I];
        P.MonCol = MonCol[I];
        P.SunCol = SunCol[I];
        P.SunScl = SunScl[I];
        P.SunLgt = SunLgt[I];
        P.AmbLgt = AmbLgt[I];
        P.FogCol = FogCol[I];
        P.FogLit = FogLit[I];
        P.SkyCol = SkyCol[I];
        P.SkyHaz = SkyHaz[I];
        P.SkyLit = SkyLit[I];
        P.CldAmb = CldAmb[I];
        P.CldLit = CldLit[I];
        P.CldLgt = CldLgt[I];
        P.CldHaz = CldHaz[I];
        P.ColFlt = ColFlt[I];
        P.Noise = Noise[I];
    }
    // Each row above has a non-zero CldHaz red, so with these values nothing changes here; it
    // matters once a row leaves CldHaz at zero.
    CompleteSkyKeyframes(K);
    return K;
}

// R may be the same array as A or B, since each element is read before it is written. F is not
// clamped: callers keep it within 0..1.
template <size_t N>
void LerpInto(std::array<float, N>& R, const std::array<float, N>& A, const std::array<float, N>& B, float F) {
    for (size_t I = 0; I < N; ++I) R[I] = A[I] + (B[I] - A[I]) * F;
}
float LerpSky(float A, float B, float F) { return A + (B - A) * F; }

TSkyEnvParams LerpKeyframes(const TSkyEnvParams& A, const TSkyEnvParams& B, float F) {
    // Starting from a copy of A leaves Time at A's value. A new field needs its own line below, or
    // it would jump from row to row instead of blending.
    TSkyEnvParams R = A;
    LerpInto(R.MonCol, A.MonCol, B.MonCol, F);
    LerpInto(R.SunCol, A.SunCol, B.SunCol, F);
    R.SunScl = LerpSky(A.SunScl, B.SunScl, F);
    LerpInto(R.SunLgt, A.SunLgt, B.SunLgt, F);
    LerpInto(R.AmbLgt, A.AmbLgt, B.AmbLgt, F);
    LerpInto(R.FogCol, A.FogCol, B.FogCol, F);
    LerpInto(R.FogLit, A.FogLit, B.FogLit, F);
    LerpInto(R.SkyCol, A.SkyCol, B.SkyCol, F);
    LerpInto(R.SkyHaz, A.SkyHaz, B.SkyHaz, F);
    LerpInto(R.SkyLit, A.SkyLit, B.SkyLit, F);
    LerpInto(R.CldAmb, A.CldAmb, B.CldAmb, F);
    LerpInto(R.CldLit, A.CldLit, B.CldLit, F);
    LerpInto(R.CldLgt, A.CldLgt, B.CldLgt, F);
    LerpInto(R.CldHaz, A.CldHaz, B.CldHaz, F);
    LerpInto(R.ColFlt, A.ColFlt, B.ColFlt, F);
    R.Noise = LerpSky(A.Noise, B.Noise, F);
    return R;
}

void ScaleRGB(TA3f& C, float S) {
    for (float& V : C) V *= S;
}
// The rgb of a four-component colour, washed and written back; the fourth stays.
void DesatRGB(TA4f& C, float D) {
    TA3f RGB{C[0], C[1], C[2]};
    DesaturateCol3f(RGB, D);
    C = {RGB[0], RGB[1], RGB[2], C[3]};
}
// The loop stops at 3, so the fourth component keeps its keyframed value.
void ScaleRGB(TA4f& C, float S) {
    for (size_t I = 0; I < 3; ++I) C[I] *= S;
}

TA3f RaisedLightDir(TA3f L, float TimeOfDay) {
    // A body low over the horizon would light the ground at a graze: lift it.
    if (L[1] < 0.4f) {
        // The line meets the untouched case at 0.4 (0.5 x 0.4 + 0.2 = 0.4), so the light does not
        // jump as the body crosses that height. On the horizon, y goes from 0 to 0.2 before the
        // vector is made unit length again.
        L[1] = 0.5f * L[1] + 0.2f;
        NormaliseVec3(L);
    }
    // Daylight comes from higher up than the sun.
    if (TimeOfDay > SkyDuskTime) {
        // Halves what y lacks to 1: 0.4 becomes 0.7 before normalising. Moonlight gets only the
        // first lift, because the moon lights the scene only below SkyDuskTime.
        L[1] += (1 - L[1]) * 0.5f;
        NormaliseVec3(L);
    }
    return L;
}
}  // namespace

// ==================================================================================================
// Keyframes
// ==================================================================================================

const TSkyKeyframes& DefaultSkyKeyframes() {
    // Built on the first call and then shared. C++ runs this initialisation once even when several
    // threads arrive together, so the function stays callable from any thread.
    static const TSkyKeyframes Table = MakeDefaultSkyKeyframes();
    return Table;
}

void CompleteSkyKeyframes(std::span<TSkyEnvParams> Keyframes) {
    for (TSkyEnvParams& P : Keyframes) {
        // Red alone marks a row as unset, so a colour whose red is exactly 0 is replaced whatever
        // its green and blue hold. For a filled channel, fog 0.4 and haze 0.48 give 0.42.
        if (P.CldHaz[0] != 0) continue;
        for (size_t I = 0; I < 3; ++I) P.CldHaz[I] = P.FogCol[I] + (P.SkyHaz[I] - P.FogCol[I]) * 0.25f;
    }
}

std::span<const TSkyEnvParams> SkyKeyframesOf(const TSceneEnvironment& Env) {
    // The length is assumed, not checked: an environment's own table must hold at least
    // SkyKeyframeCount rows. The span owns nothing, so it is good only while that table lives.
    if (Env.SkyEnvKF) return {Env.SkyEnvKF, size_t(SkyKeyframeCount)};
    return DefaultSkyKeyframes();
}

TSkyEnvParams ApplySkyKeyframes(std::span<const TSkyEnvParams> Keyframes, float T, bool LinearRGB) {
    // Without rows the result is value-initialised; returning here also keeps size() - 1 from
    // wrapping round.
    if (Keyframes.empty()) return {};
    const size_t Last = Keyframes.size() - 1;
    size_t A = 0, B = 0;
    float F = 0;
    if (T <= Keyframes[0].Time) {
        // F = 0 yields row 0 alone. B only has to be a valid index, which the min ensures for a
        // table of one row.
        A = 0, B = std::min<size_t>(1, Last), F = 0;
    } else if (T >= Keyframes[Last].Time) {
        A = Last > 0 ? Last - 1 : 0, B = Last, F = 1;
    } else {
        // Stops at the first row whose Time is not below T, so T lies above row A and F ends up
        // above 0 and at most 1. In the default table T = 0.58 stops at B = 4 (0.62) with A = 3
        // (0.54), and F = 0.04 / 0.08 = 0.5.
        B = 1;
        while (B < Last && T > Keyframes[B].Time) ++B;
        A = B - 1;
        const float Span = Keyframes[B].Time - Keyframes[A].Time;
        F = Span > 0 ? (T - Keyframes[A].Time) / Span : 1;
    }
    TSkyEnvParams R = LerpKeyframes(Keyframes[A], Keyframes[B], F);
    if (LinearRGB) {
        // Converted after the mix, so the rows blend in the form they are stored in. The other
        // colours are returned unconverted.
        SRGBToLinearCol3f(R.AmbLgt);
        TA3f Filter{R.ColFlt[0], R.ColFlt[1], R.ColFlt[2]};
        SRGBToLinearCol3f(Filter);
        R.ColFlt = {Filter[0], Filter[1], Filter[2], R.ColFlt[3]};
    }
    return R;
}

// ==================================================================================================
// The sky sphere
// ==================================================================================================

TA4x3f SkyRotation(float Az, float Al) {
    // Three turns in one matrix: the daily turn B about y, then the 45 degree tilt C about x, then
    // the compass turn A about y. M[1] is where the sphere's pole ends up. It holds no B, so the
    // day spins the sky around an axis raised 45 degrees above the horizon.
    const float A = -SkyPi * Az, B = 2 * SkyPi * Al, C = SkyPi / 4;
    const float sA = std::sin(A), cA = std::cos(A), sB = std::sin(B), cB = std::cos(B), sC = std::sin(C), cC = std::cos(C);
    TA4x3f M;
    M[0] = {cB * cA + cC * sB * sA, sC * sB, -sA * cB + cC * sB * cA};
    M[1] = {-sC * sA, cC, -sC * cA};
    M[2] = {-sB * cA + cC * cB * sA, sC * cB, sB * sA + cC * cB * cA};
    M[3] = {0, 0, 0};
    return M;
}

TA3f SkyDirection(float Elevation, float Azimuth) {
    // T is minus the angle from straight up, and the minus signs in the result cancel that. At
    // elevation 0, azimuth 0 gives +z, 90 gives +x and 180 gives -z; elevation 90 gives straight
    // up for any azimuth.
    const float A = Azimuth * SkyDegToRad, T = -(90 - Elevation) * SkyDegToRad;
    return {-std::sin(A) * std::sin(T), std::cos(T), -std::cos(A) * std::sin(T)};
}

TA3f PlainSunDirection(float Az, float Al) {
    // Turn uses the same -pi x Az as SkyRotation, so both read the compass alike. Al 0.5 with Az
    // 0.5 gives (-1, 0, 0), and Al 0 points straight down.
    const float Tilt = (1 - Al) * SkyPi, Turn = -SkyPi * Az;
    return {std::sin(Turn) * std::sin(Tilt), std::cos(Tilt), std::cos(Turn) * std::sin(Tilt)};
}

// ==================================================================================================
// Clouds
// ==================================================================================================

float CloudDarkening(float Clouds) {
    // Clouds 2.4 gives 0.36, and the cap is reached at 3.75. The cap also keeps 1 - D^2 at 0.19 or
    // more, so DarkenSkyForClouds has a positive number to take the root of.
    const float D = (Clouds - 1.5f) * 0.4f;
    return D > 1e-8f ? std::min(D, 0.9f) : 0.0f;
}

void DarkenSkyForClouds(TSkyEnvParams& P, float D) {
    // D must stay within -1..1 for the root. With D = 0.36, A is 0.870, H 0.933, L 0.806, L2 0.650
    // and L4 0.422: the sun light drops to 42% while the ambient keeps 81%, so direct light fades
    // much faster than the fill.
    const float A = 1 - D * D, H = std::sqrt(A), L = 0.8f * A * A + 0.2f;
    const float L2 = L * L, L4 = L2 * L2;
    DesaturateCol3f(P.SunCol, D);
    DesaturateCol3f(P.SunLgt, D);
    DesaturateCol3f(P.AmbLgt, D);
    ScaleRGB(P.SunLgt, L4);
    ScaleRGB(P.AmbLgt, L);
    DesaturateCol3f(P.FogCol, D);
    DesaturateCol3f(P.FogLit, D);
    ScaleRGB(P.FogCol, L2);
    ScaleRGB(P.FogLit, L2);
    // SkyCol and SkyLit, like SunCol above, are washed but not scaled.
    DesaturateCol3f(P.SkyCol, D);
    DesaturateCol3f(P.SkyHaz, D);
    ScaleRGB(P.SkyHaz, H);
    DesatRGB(P.SkyLit, D);
    DesatRGB(P.CldAmb, D);
    DesaturateCol3f(P.CldLit, D);
    DesatRGB(P.CldLgt, D);
    ScaleRGB(P.CldLgt, H);
    ScaleRGB(P.CldAmb, A);
    ScaleRGB(P.CldLit, H);
    DesaturateCol3f(P.CldHaz, D);
    ScaleRGB(P.CldHaz, H);
}

float SkyShadowBlur(float D, float TimeOfDay) {
    float Blur = D > 0 ? 2 * D : 0.0f;
    // Soft shadows at dusk and dawn.
    const float FromDusk = std::fabs(TimeOfDay - SkyDuskTime);
    // The extra is 1 at dusk and reaches 0 at a distance of 0.1, so it joins the cloud part
    // without a step. For D = 0.36 at time 0.49 the sum is 0.72 + 0.5 = 1.22.
    if (FromDusk < 0.1f) Blur += 1 - 10 * FromDusk;
    return Blur;
}

// ==================================================================================================
// The whole state
// ==================================================================================================

TSkyState ComputeSkyState(const TSkyInputs& In, std::span<const TSkyEnvParams> Keyframes) {
    // The order matters. The rotation places both bodies, the sun's height gives the time of day,
    // and that time picks the lighting body, the colours and the shadow blur. Clouds then act on
    // the mixed colours, and Ambient is taken after them so that it carries the darkening.
    TSkyState S;
    S.SkyMat = SkyRotation(In.Az, In.Al);
    // With SkySeason 0.25 the elevation is (0.5 - 0.5) x 23.44 = 0. The moon starts at 0.3 x 28.58
    // = 8.57 degrees on the opposite azimuth, so it is roughly up while the sun is down.
    TransformVec3(S.SunDir, SkyDirection((2 * SkySeason - 0.5f) * SkyDeclination, 180), S.SkyMat);
    TransformVec3(S.MoonDir, SkyDirection(SkyMoonPhase * SkyMoonTilt, 0), S.SkyMat);
    // Height 0 gives 0.5 and height 0.7071 gives 0.75. The clamp stops a rounding error past 1
    // from turning asin into NaN. Only height counts, so a sinking sun runs through the same rows
    // backwards.
    S.TimeOfDay = std::asin(std::clamp(S.SunDir[1], -1.0f, 1.0f)) / SkyPi + 0.5f;
    S.MoonLights = MoonLightsAt(S.TimeOfDay);
    S.BodyDir = S.MoonLights ? S.MoonDir : S.SunDir;
    // Not clamped: it is negative below 0.47 and runs from -0.66 at time 0.25 to 0.84 at 0.75.
    S.DayLight = (S.TimeOfDay - DayLightStart) * 3;
    S.LightDir = RaisedLightDir(S.BodyDir, S.TimeOfDay);
    S.Params = ApplySkyKeyframes(Keyframes, S.TimeOfDay, In.LinearRGB);
    const float D = CloudDarkening(In.Clouds);
    if (D > 0) DarkenSkyForClouds(S.Params, D);
    S.ShadowBlur = SkyShadowBlur(D, S.TimeOfDay);
    if (In.UseBloom) ScaleRGB(S.Params.SkyLit, 0.75f);
    // A copy, so the factor 1.1 does not reach Params.AmbLgt; ApplyKeyframedSun hands both values
    // to the environment.
    S.Ambient = S.Params.AmbLgt;
    ScaleRGB(S.Ambient, 1.1f);
    return S;
}

// Computes the whole state before writing any of it. The scene, the sun light and the generator
// are each optional and skipped when null; without a scene, bloom counts as off.
TA3f ApplyKeyframedSun(TSceneEnvironment& Env) {
    TSkyInputs In;
    In.Az = Env.SunAz;
    In.Al = Env.SunAl;
    In.Clouds = Env.Clouds;
    In.UseBloom = Env.Scene && Env.Scene->UseBloom;
    In.LinearRGB = IniState().LinearRGB;
    const TSkyState S = ComputeSkyState(In, SkyKeyframesOf(Env));
    Env.SkyMat = S.SkyMat;
    Env.TimeOfDay = S.TimeOfDay;
    Env.SkyEnvP = S.Params;
    for (size_t I = 0; I < 3; ++I) Env.SAmbientLgt[I] = S.Ambient[I];
    if (Env.Scene) Env.Scene->DayLight = S.DayLight;
    if (TLightSource* Sun = Env.Sunlight) {
        Sun->ShadowBlur = S.ShadowBlur;
        Sun->Colour = S.Params.SunLgt;
        // Both calls follow the new blur and colour, so anything they derive from the light starts
        // from this state.
        Sun->UpdateTerms();
        Sun->UpdateAliases();
    }
    if (TAbstractSkyGenerator* Gen = Env.SkyGen.get()) {
        // The generator lights its sky from the lighting body, then keeps where both discs stand.
        Gen->SunDir = S.BodyDir;
        // Has to run between the two SunDir writes. At night BodyDir is the moon's direction, and
        // a later call would find the sun's, below the horizon, in its place.
        Gen->Update();
        Gen->MoonDir = S.MoonDir;
        Gen->SunDir = S.SunDir;
    }
    // This is the raised direction, while the generator keeps the true ones: the light may come
    // from higher up than the disc stands.
    return S.LightDir;
}
