// The scene environment: the plug-in every scene gets when it is made (menu scenes, the game
// scene, the character view, the item renderer). It holds the scene's outdoor and lighting state:
// fog, ambient light, the clear colour, the directional sun light node, the sky switch with its
// keyframed colours, cloudiness and the rain level. The renderer binds it before a frame
// (TRenderEnvironment), asks it to draw the background, the sky and the atmospherics at fixed
// points of the frame; game code sets it up through the operations below (the environment
// presets of game/data).
//
// What the sky adds lies above, in world/sky, and joins through three seams declared here: the
// sky generator (SkyGeneratorFactory), the keyframed sun (KeyframedSunHook) and the weather
// (WeatherFactory: rain, thunder, the storm, the sun's motion). Without them the sky switch only
// turns the keyframed colours on, the sun stays plain and the rain level is only stored.
//
// Ownership: the scene owns the environment (one of its plug-ins); the environment owns its sun
// light node (a free node appended to the scene's lists, never one of the scene's children, so
// clearing the scene keeps it) and its sky generator.
// Threads: main thread only (the view task, the renderer and game code all run there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/maths/LM_Vectors.h"
#include "render/renderer/LM_Renderer.h"

class TLightSource;
class TScene;
class TTexture;
class TSceneEnvironment;

// The sky's colours at one time of day: a record of floats, 196 bytes, in this order.
struct TSkyEnvParams {
    float Time = 0;                    // time of day of the keyframe
    TA3f MonCol{}, SunCol{};           // moon and sun disc colours (black: no disc)
    float SunScl = 0;                  // sun disc size factor
    TA3f SunLgt{}, AmbLgt{};           // sun light and ambient light colours
    TA3f FogCol{}, FogLit{};           // fog looking away from and towards the sun
    TA3f SkyCol{}, SkyHaz{};           // sky and its haze towards the horizon
    TA4f SkyLit{};                     // sun glow colour, glow exponent
    TA4f CldAmb{};                     // cloud ambient colour, factor
    TA3f CldLit{};
    TA4f CldLgt{};                     // cloud light colour, exponent
    TA3f CldHaz{};
    TA4f ColFlt{};                     // colour filter: colour, strength
    float Noise = 0;                   // sky dithering (used above 1)
};
static_assert(sizeof(TSkyEnvParams) == 196);

// A procedural sky: made by SkyGeneratorFactory, owned by its environment.
class TAbstractSkyGenerator {
public:
    virtual ~TAbstractSkyGenerator() = default;
    virtual void Update() = 0;         // after the sun moved
    virtual void Render() = 0;         // the sky, after the opaque geometry
    TSceneEnvironment* Env = nullptr;  // borrowed: the environment owns us
    TA3f SunDir{}, MoonDir{};
    TTexture* SkyTex = nullptr;        // borrowed from the generator's own textures
    float Cloudyness = 0;              // the cloudiness its clouds are for; the storm sets it from Clouds
};
// Set by the sky generator's unit; null until one is built. Texture size 1024, 2048 or 4096.
extern std::unique_ptr<TAbstractSkyGenerator> (*SkyGeneratorFactory)(TSceneEnvironment& Env, int32_t TexSize);

// The keyframed sun (UseSkyEnv): turns the sky for the environment's SunAz and SunAl, sets the
// time of day, the keyframed colours, the ambient and the sun light's colour, and gives the
// direction the sun light shines from. Set by the sky's unit; null leaves the plain sun.
extern TA3f (*KeyframedSunHook)(TSceneEnvironment& Env);

// Rain, thunder, the scripted storm and the sun's motion, owned by the environment; made by
// WeatherFactory (set by the sky's unit) when the environment first needs it.
class TAbstractWeather {
public:
    virtual ~TAbstractWeather() = default;
    virtual void SetRainLevel(float Level) = 0;
    virtual void DisableRain() = 0;
    virtual bool UpdateAnim() = 0;     // once a frame; true when the view must redraw
    virtual void DrawRain() = 0;       // after the blended geometry, while Rain > 0.01
};
extern std::unique_ptr<TAbstractWeather> (*WeatherFactory)(TSceneEnvironment& Env);

enum : uint32_t {
    SEO_SkySizeMask = 0x60,            // Options: the sky texture's size class
    SEO_SkySmall = 0x20, SEO_SkyMedium = 0x40, SEO_SkyLarge = 0x60,
    SEO_ClearToFog = 0x40000,          // Options: clear the frame to the fog colour
};
enum : int32_t {
    SLM_Auto = 0,                      // a sun light while the scene has no light of its own
    SLM_Off = 1,
    SLM_On = 2,
};
inline constexpr const char* SunlightName = "_Sunlight";

// ====================================================================================================
// TSceneEnvironment
// ====================================================================================================
class TSceneEnvironment : public TRenderEnvironment {
public:
    TSceneEnvironment();               // the defaults, from the "TextureDetail" and "LinearRGB" settings
    ~TSceneEnvironment() override;     // the sun light leaves the scene's lists and goes, the sky too
    TSceneEnvironment(const TSceneEnvironment&) = delete;
    TSceneEnvironment& operator=(const TSceneEnvironment&) = delete;

    // -- Set-up --
    // FogDens from FogDist and HorizonDst (range = (FogDist[1] + 0.05) x HorizonDst, start = range
    // x FogDist[0]); call it after changing either.
    using TRenderEnvironment::UpdateFogDists;
    // The ambient colour (its fourth component kept), linearised under "LinearRGB", and in effect.
    void SetAmbientLight(const TA3f& Colour);
    void SetAmbientTint(const TA4f& Colour);   // rgb linearised under "LinearRGB"
    void SetTimeOfDay(float) {}        // the time of day follows from the sun
    // 0 automatic (a sun light while the scene has no light of its own), 1 none, 2 always; other
    // values are only stored.
    void SetSunlightMode(int32_t Mode);
    // On: the keyframed colours drive sun, ambient and fog, and a sky generator is made (when a
    // factory is installed). Off: the plain sun colour and fog colour come back. Nothing when On
    // equals whether a generator exists. Both end by pointing the sun again.
    void SetSkyEnabled(bool On) override;
    // Points the sun light (altitude 1 straight up, 0.5 the horizon; azimuth in half turns) from
    // (0, 260, -280); calls OnEnvChange.
    void SetSunLightDir(float Altitude, float Azimuth) override;
    TTexture* GetSkyTexture() const { return SkyGen ? SkyGen->SkyTex : nullptr; }
    // The rain's target level, through the weather (without one only the target is stored).
    // DisableRain stops rain and thunder at once.
    void SetRainLevel(float Level);
    void DisableRain();
    // Once a frame from the view task: the weather's step; true when the view must redraw.
    bool UpdateAnim() override;
    TAbstractWeather* GetWeather();    // made on first use when WeatherFactory is set; else null

    // -- The scene --
    // Re-evaluates the automatic sun light (SunLgtMode 0): one is made while the scene has no own
    // light, and removed once the scene has more than one.
    void OnAddNodes(std::span<const P3DNode> Nodes) override;
    void OnClearScene();               // the sun light is validated afresh

    // -- Per frame (TRenderEnvironment) --
    // Computes the frame's fog colour and range, clear colour and ambient (ComputeFrame), then
    // loads them into GL when a context has the entry points.
    void Bind() override;
    void DrawBackGround() override;    // BkgImg over the view, when set
    void DrawEnv() override;           // the sky, with a generator
    void DrawAtmospherics() override;  // the weather's rain while Rain > 0.01
    void ComputeFrame();               // Bind's values without GL

    // -- Fields --
    TScene* Scene = nullptr;           // borrowed: the scene owns us
    TA4f FogColr{0.5f, 0.5f, 0.5f, 1};
    TA4f SunCol{0.75f, 0.75f, 0.75f, 1};
    TA4f AmbientLight{0.46f, 0.45f, 0.43f, 1};
    TA4f AmbientTint{};
    TA4f EnvTint{1, 1, 1, 1};
    TA4f SAmbientLgt{}, FAmbLgt{};
    TLightSource* Sunlight = nullptr;  // the sun light node, or null (SunNode owns it)
    int32_t SunLgtMode = SLM_Auto;
    float TimeOfDay = 0.5f;
    float WindStr = 0, WindAz = 0;
    TA3f WindDir{};
    TSkyEnvParams SkyEnvP;             // the keyframes at the current time of day (KeyframedSunHook)
    const TSkyEnvParams* SkyEnvKF = nullptr;   // six keyframes sorted by Time (borrowed); null: the default table
    TA4x3f SkyMat{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};   // the sky's rotation (KeyframedSunHook)
    std::unique_ptr<TAbstractSkyGenerator> SkyGen;
    std::unique_ptr<TAbstractWeather> Weather;   // made by GetWeather
    TA4f FFogWtr{0, 0, 0, 1};
    TA4f ClearColr{0, 0, 0, 1};        // the frame's clear colour (Bind)
    float Clouds = 1.5f;
    float Rain = 0, TgtRain = 0;
    uint32_t LastUpdate = 0, SkyAnimTime = 0;   // game clock of the last UpdateAnim and sun step
    float AnimSpeed = 0;               // the sun's motion in day fractions a second; 0 still
    // The scripted storm: started by setting WeatherTime to the game time and WeatherAnim.
    uint32_t WeatherTime = 0;
    bool WeatherAnim = false;
    TA4f WaterColour{1, 1, 1, 1};
    TA4f GlblTint{1, 1, 1, 0};
    TA4f FEnvTint{1, 1, 1, 1};         // EnvTint rgb x a, as the frame publishes it
    TTexture* BkgImg = nullptr;        // background image (borrowed), none by default
    std::function<void()> OnEnvChange;
    bool UnderWater = false;
    bool DoingThunder = false;         // a lightning flash runs (the weather)
    float ThunderStr = 0;              // the flash, added to the ambient light
    bool UseSkyEnv = false;

private:
    void CreateSunLight();
    void RemoveSunLight();
    std::unique_ptr<TLightSource> SunNode;
};

// The sky texture's size for the Options word: 1024 for the small class, 4096 for the large, else 2048.
int32_t SkyTextureSize(uint32_t Options);

// -- Module -----------------------------------------------------------------------------------------
// Joins AttachSceneEnvironment to SceneCreatedHook: every scene made from then on gets its
// environment (TScene::Environment), told of the scene's clearing first (priority 1).
void InitialiseSceneEnvironment();
void FinaliseSceneEnvironment();
void AttachSceneEnvironment(TScene& Scene);
