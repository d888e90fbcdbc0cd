// Environment presets for the game scene.
#include "game/data/world/QV_EnvPresets.h"

#include "audio/LMA_Environment.h"
#include "core/maths/LM_Random.h"
#include "render/renderer/LM_Renderer.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {
// Sets a scene's environment, the audio reverb and the renderer's ambient-light volume to an
// indoor look or a randomised outdoor one. The entry points without a scene parameter take the
// scene from the GameScene function in the shared record and pass it to ApplyIndoorEnv or
// ApplyOutdoorEnv. Values in that record must be stored before the apply step, which reads them.
// The three targets are independent: where one does not exist its part is skipped and the others
// are still set.
TEnvPresetsState EnvPresetsRec;

constexpr float IndoorHorizon = 25000, OutdoorHorizon = 100000;
constexpr float ShortFogRange = 1.4f, LongFogRange = 2.0f;
constexpr float OutdoorSunAzimuth = -0.31f;
constexpr TA4f OutdoorAmbientTint{0.75f, 0.75f, 0.75f, 0.6f};

TSceneEnvironment* PresetEnvOf(TScene& Scene) { return dynamic_cast<TSceneEnvironment*>(Scene.Environment); }

// Takes the first matching map in renderer order; an ambient map on a later renderer is left as it
// was.
TISAmbientMap* PresetAmbientMap(TScene& Scene) {
    for (const auto& R : Scene.Renderer)
        if (auto* Rn = dynamic_cast<TRenderer*>(R.get()))
            if (auto* M = dynamic_cast<TISAmbientMap*>(Rn->AOMap.get())) return M;
    return nullptr;
}

// The volume's base ambient, and a full rebuild when the height field is switched.
void PresetAmbientVolume(TScene& Scene, bool HeightField, int32_t GSubs, int32_t Dpt) {
    TISAmbientMap* M = PresetAmbientMap(Scene);
    if (!M) return;
    const TEnvPresetsState& S = EnvPresetsRec;
    // With the default scale of 0.05, K is 0.02, so a base colour of 0.5, 0.6, 0.8 becomes 0.01,
    // 0.012, 0.016.
    const float K = S.AmbientScale * 0.4f;
    M->BaseAmbient = {S.BaseAmbientColour[0] * K, S.BaseAmbientColour[1] * K, S.BaseAmbientColour[2] * K};
    // Must compare before the next line overwrites the old setting. The flag is only raised here,
    // so a reset already pending survives a call that changes nothing.
    if (M->UseHeightField != HeightField) M->FullReset = true;
    M->UseHeightField = HeightField;
    M->GSubs = GSubs;
    M->Dpt = Dpt;
}

void PresetReverb(bool On) {
    if (TAudioEnvironment* A = AudioEnvState().CurAudioEnv.load()) A->SetReverb(On);
}

TScene* PresetGameScene() { return EnvPresetsRec.GameScene ? EnvPresetsRec.GameScene() : nullptr; }
}  // namespace

TEnvPresetsState& EnvPresetsState() { return EnvPresetsRec; }
void ResetEnvPresetsState() { EnvPresetsRec = TEnvPresetsState{}; }

float EaseInOutQuad(float X) { return X < 0.5f ? 2 * X * X : 1 - 2 * (1 - X) * (1 - X); }

void ApplyIndoorEnv(TScene& Scene, float FogRange) {
    PresetReverb(true);
    TSceneEnvironment* E = PresetEnvOf(Scene);
    if (E) {
        const TEnvPresetsState& S = EnvPresetsRec;
        E->SetSunlightMode(SLM_Off);
        E->SetSkyEnabled(false);
        E->UseSkyEnv = false;   // also without a generator (the keyframes may run alone)
        E->EnvTint = {1, 1, 1, 1};
        E->WindStr = 0;
        E->HorizonDst = IndoorHorizon;
        E->FogDist[1] = FogRange;
        E->UpdateFogDists();
        E->SetAmbientLight({S.IndoorAmbientLight[0], S.IndoorAmbientLight[1], S.IndoorAmbientLight[2]});
        E->SetAmbientTint(S.IndoorAmbientTint);
        E->BkgColr = S.IndoorBkgColr;
        E->FogColr = S.IndoorFogColr;
        E->DisableRain();
    }
    PresetAmbientVolume(Scene, false, 20, 8);
}

// Rain takes one more random number than a dry day, so the branch chosen shifts what later users
// of the shared sequence draw.
void ApplyOutdoorEnv(TScene& Scene) {
    PresetReverb(false);
    TSceneEnvironment* E = PresetEnvOf(Scene);
    if (E) {
        E->HorizonDst = OutdoorHorizon;
        E->FogDist[1] = LongFogRange;
        E->UpdateFogDists();
        E->SetAmbientTint(OutdoorAmbientTint);
        E->SetSkyEnabled(true);
        E->SetSunlightMode(SLM_On);
        // The weather: rain three times in seven.
        if (RandomI(7) < 3) {
            E->SetRainLevel(RandomF() * 0.5f + 0.5f);
            // Starts just under the target, so the rain is there on arrival. The cloud formula
            // below reads this value and has to follow it.
            E->Rain = E->TgtRain - 0.01f;
            E->Clouds = RandomF() * 0.25f + E->Rain * 0.3f + 1.95f;
            E->WindStr = RandomF() * 0.3f + 0.3f;
        } else {
            const float R = RandomF();
            // Squaring favours thin cloud within 1 to 2: half of the draws land below 1.25.
            E->Clouds = R * R + 1;
            E->SetRainLevel(0);
            E->Rain = 0;
            E->WindStr = RandomF() * 0.5f + 0.5f;
        }
        // The sun: mostly the middle of the day, eased toward morning and afternoon.
        const float Altitude = RandomI(4) >= 1 ? EaseInOutQuad(RandomF()) * 0.42f + 0.32f : RandomF() * 0.24f + 0.76f;
        E->SetSunLightDir(Altitude, OutdoorSunAzimuth);
        if (E->Sunlight) E->Sunlight->ValidateID = 0;
    }
    PresetAmbientVolume(Scene, true, 10, 16);
}

// Keeps the BaseAmbientColour it finds, where the other entry points put the standard colour back.
void SetIndoorEnv() {
    if (TScene* S = PresetGameScene()) ApplyIndoorEnv(*S, LongFogRange);
}

void SetIndoorEnvShortFog() {
    EnvPresetsRec.BaseAmbientColour = {0.5f, 0.6f, 0.8f};
    if (TScene* S = PresetGameScene()) ApplyIndoorEnv(*S, ShortFogRange);
}

void SetIndoorEnvLongFog() {
    EnvPresetsRec.BaseAmbientColour = {0.5f, 0.6f, 0.8f};
    if (TScene* S = PresetGameScene()) ApplyIndoorEnv(*S, LongFogRange);
}

void RandomiseOutdoorEnv() {
    EnvPresetsRec.BaseAmbientColour = {0.5f, 0.6f, 0.8f};
    if (TScene* S = PresetGameScene()) ApplyOutdoorEnv(*S);
}
