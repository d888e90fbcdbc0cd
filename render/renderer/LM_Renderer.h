// The scene renderer: TRenderer turns a scene's materials into six lists of shaders (through its
// own shader factory and shader manager) and draws a frame of the scene for the 3D view being
// rendered: the ambient-occlusion map and due shadow maps first, then the clear and background,
// then the lists sector by sector in a fixed order of passes, firing its events between passes so
// that other subsystems draw into the frame at the right moment.
//
// Every scene made with rendering gets one: the library's start (views/LM_RenderModule.h) sets the
// scene unit's renderer factory. The ambient-occlusion map, the scene environment and the shadow
// maps are drawn by other units; the renderer reaches them through the narrow classes below and
// TRenderShadowMap (binder/LM_PrgBinder.h), which those units derive from.
//
// Threads: main thread only, with the GL context current and the view's matrices loaded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "render/materials/LM_Materials.h"
#include "render/binder/LM_PrgBinder.h"
#include "render/materials/LM_ShaderManager.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

class T3DView;
class TRenderer;

// ====================================================================================================
// What the frame drives in other units
// ====================================================================================================

// The scene-wide ambient-occlusion map (mode 1: the elevation map, mode 2: the ambient-light
// volume). The renderer makes it on the first frame that wants one, through CreateAOMapProc.
class TRendererAOMap {
public:
    virtual ~TRendererAOMap() = default;
    virtual void Initialise() {}
    // After a level's content is loaded. A map with nothing to reset does nothing: the loader calls
    // this on whatever map the renderer holds.
    virtual void Reset() {}
    virtual void Update() {}
    virtual void Bind(int32_t Unit) {}
    // What the program binding reads of the map (its mode and texture-generation rows); null: none.
    virtual const TAOMapView* BindingView() const { return nullptr; }

    // The view being drawn, as the map reads it: its camera target's world position and the hull
    // that bounds what it sees (the scene's first view volume; null: everything). Set by the
    // renderer every frame before the update; without a view the map centres on the origin and
    // draws every caster.
    void SetView(const TA3f& Target, TConvexVol* Volume) {
        HasView = true;
        ViewTarget = Target;
        ViewVolume = Volume;
    }
    void ClearView() {
        HasView = false;
        ViewVolume = nullptr;
    }

    TScene* Scene = nullptr;           // borrowed
    T3DView* View = nullptr;           // borrowed; set by the renderer every frame
    bool HasView = false;
    TA3f ViewTarget{};
    TConvexVol* ViewVolume = nullptr;  // borrowed, for this frame (its Inflate is lent during Update)
};
// Makes the map of a mode (1 or 2); null when no unit supplies one. Set by the unit that draws it.
extern std::unique_ptr<TRendererAOMap> (*CreateAOMapProc)(uint32_t Mode);

// The scene's environment as the frame uses it: fog, background, sky and rain; and as a scene's
// viewport sets it up and animates it (the scene task). The environment plug-in of a scene
// (TScene::Environment) derives from it; any other plug-in there is ignored. This base has no sky
// and no weather: its fog is linear over FogDist of HorizonDst.
class TRenderEnvironment : public TScenePlugin {
public:
    virtual void Bind() {}
    virtual void DrawBackGround() {}
    virtual void DrawEnv() {}           // the sky
    virtual void DrawAtmospherics() {}  // rain
    virtual void SetSkyEnabled(bool /*On*/) {}   // a sky of the size Options bits 0x60 choose
    virtual void SetSunLightDir(float /*Altitude*/, float /*Azimuth*/) {}
    virtual bool UpdateAnim() { return false; }  // once a frame; true while weather or sky change
    // The fog's range from FogDist and HorizonDst: FogDens = (start, range) with range =
    // (FogDist[1] + 0.05) x HorizonDst and start = range x FogDist[0]; FFogDens = (start, start + range).
    virtual void UpdateFogDists();
    uint32_t FogMode = 0;              // 0 no fog, else linear fog over FFogDens
    TA4f FFogCol{0, 0, 0, 1};
    TA2f FFogDens{0, 1};               // fog start and end, as the program binding takes them
    TA2f FogDens{262.5f, 26250.0f};    // fog start and range in world units (UpdateFogDists)
    TA2f FogDist{0.01f, 1.0f};         // start as a share of the range, range as a share of HorizonDst
    float HorizonDst = 25000;
    TA4f BkgColr{0, 0, 0, 1};          // the background: Bind clears the frame to it
    uint32_t Options = 0;              // bits 0x60: the sky texture's size class
    float SunAz = -0.21f, SunAl = 0.7516f;   // the sun's azimuth and altitude parameters
    T3DView* View = nullptr;           // the view being drawn; set by the renderer every frame
};

// ====================================================================================================
// Shader lists
// ====================================================================================================

// Shaders held by value; a pointer into a list lasts only until the list changes.
struct TShaderList {
    std::vector<TShader> Shdr;
    int32_t Shdrs() const { return int32_t(Shdr.size()) - 1; }   // last index; -1 = empty
};

// The six lists, in their order.
enum TShaderListIndex : int32_t {
    SL_OpqBas = 0,   // opaque base shaders: opaque pass, first
    SL_OpqAdd,       // additive layers, and opaque shaders added over a covered material: additive pass
    SL_OpqLit,       // not filled by the renderer's factory; never drawn
    SL_OpqCov,       // alpha-tested cut-outs with a map: opaque pass, after OpqBas
    SL_BlnBas,       // blended base shaders (blend modes 1-4): blended pass
    SL_BlnAdd,       // blended shaders added over a covered material; never drawn
    SL_Count,
};
struct TShaderSet {
    std::array<TShaderList, SL_Count> List;
    TShaderList& operator[](int32_t I) { return List[size_t(I)]; }
    const TShaderList& operator[](int32_t I) const { return List[size_t(I)]; }
};

// The list a new shader goes to for a blend mode, given whether a plug-in already covered the
// material's terms; -1 for blend modes 5-15 (no shader).
int32_t ChooseShaderList(uint32_t BlendMode, bool Covered);
// The ordering after a build: OpqBas grouped by program set, BlnBas by blend key (bits 4-7 of the
// blend word) then by falling diffuse alpha; the others keep the order they were filled in.
void GroupByProgram(TShaderList& List);
void SortBlended(TShaderList& List);

// The renderer's shader factory: the list by blend mode and covered flag, the parameters revised
// by the renderer's quality and modes.
class TRendererShaderFactory : public TShaderFactory {
public:
    bool NewShader(uint32_t Terms, uint32_t BlendMode, TShader*& Shader) override;
    uint32_t ReviseMatParams(uint32_t Params) override;
    TShaderManager* ProgManager = nullptr;   // borrowed: the renderer's
    TRenderer* Owner = nullptr;              // borrowed
};

// ====================================================================================================
// TRenderer
// ====================================================================================================
inline constexpr uint32_t DefaultClearBits = 0x4100;   // colour and depth
inline constexpr int32_t AOMapUnit = 5;
inline constexpr int32_t LastUnboundUnit = 13;         // the frame unbinds units 4 to this one

class TRenderer : public TAbstractRenderer {
public:
    TRenderer();
    ~TRenderer() override;
    TRenderer(const TRenderer&) = delete;
    TRenderer& operator=(const TRenderer&) = delete;

    // -- Frames (context current, the view's matrices loaded; CurrentView set) --
    void RenderScene() override;       // the whole frame
    void PrepareRender();              // the frame's first half: maps, state, no drawing
    void DoRender();                   // its second half: clear, lists and events
    void RenderSceneReflection(uint32_t Mask);
    void RenderSceneRefraction();
    void DrawWireframesExt();
    void RenderShadowVol() {}

    // -- Shaders --
    void RebuildShaders() override;
    void BuildNewShaders2(std::span<TMaterial* const> Materials) override;
    void RemoveMaterials(std::span<TMaterial* const> Materials) override;
    void UpdateMaterialTextures(const TManagedMaterial& Material);
    void SetLocalReflect(bool On);
    void SetAOShaderAmbient();
    void OrderLists();                 // after every build

    // -- Fields --
    int32_t CompilingMaterial = 0;
    bool FLocalReflect = false;
    uint32_t ClearBits = DefaultClearBits;
    TA4f ClearColr{};
    int32_t ShadeQuality = 4;          // from the "ShadingQuality" setting
    int32_t ShadowQual = 4;            // from the "ShadowQuality" setting
    std::unique_ptr<TRendererShaderFactory> ShdrFactory;
    TShaderSet ShaderSet;
    TRenderEnvironment* SceneEnv = nullptr;   // re-read from the scene every frame
    bool AmbOccMode = false;
    bool GIMode = false;
    std::unique_ptr<TShaderManager> ProgManager;
    bool EdgedFaces = false;
    bool AmbientBoost = false;
    TEventHandler OnChangeQualitySettings;
    std::function<void(TRenderer&)> BeforeRender;   // AO map and environment bound, before the clear
    std::unique_ptr<TRendererAOMap> AOMap;
    int32_t LastMSIdx = 0;
    uint32_t AOMapMode = 0;            // 0 none, 1 elevation map, 2 ambient-light volume
    bool UseMSSoftShadows = false;
    bool AOUpdate = true;
    bool StaticShadows = false;        // RenderScene updates no shadow map
    TFrameBuffer* ViewFrameBuffer = nullptr;   // borrowed: current when the frame began
    std::function<void(TRenderer&)> PrepareEnv;      // right after the background
    std::function<void(TRenderer&)> OnSceneRendered; // at the end of the frame
    // Where the scene's materials come from for RebuildShaders and BuildNewShaders2 (the scene's
    // material manager); null: only the materials handed in are built.
    TMaterialManager3* Materials = nullptr;

    // Per-frame counts, for the benchmark and tests: sub-objects drawn and shaders made current.
    struct TFrameCounts {
        int32_t Draws = 0, ShaderApplies = 0;
    };
    TFrameCounts Counts;

    // Draws one list (public for the auxiliary passes of other units).
    void RenderShaderList(TShaderList& List);
    void RenderShaderListBln(TShaderList& List);

private:
    void BeginFrame(bool ForPrepare);  // steps shared by RenderScene and PrepareRender
    void UpdateAOMap(bool ViewBeforeInitialise);
    void UpdateShadowMaps();
    void BindAOMapAndEnvironment();
    void SetShadowFilter();
    void SetFogState();
    void ClearAndBackground();
    void DrawPasses(bool Wireframes);
    void DrawShaderList(TShaderList& List, bool BlendedFog);
    void DrawWireframes(TShaderList& List);
    void FadeStuff();
    void ApplyWireframeShader();
    void CompileMaterial(TManagedMaterial* M, int32_t Handle);
};

// The unit's state in one record: tests reset it with ResetRendererState(). Main thread.
struct TRendererState {
    // True only while the wireframe overlay draws (edge renderers joined to OnDrawEdges read it).
    bool DrawingWireframes = false;
};
TRendererState& RendererState();
void ResetRendererState();

// GL entries the frame needs beyond the engine's table; loaded on the first frame, replaceable by
// tests (which record them).
struct TRendererGL {
    void (*DepthFunc)(GLenum Func) = nullptr;
    void (*DepthMask)(GLboolean On) = nullptr;
    void (*DepthRange)(GLdouble Near, GLdouble Far) = nullptr;
    void (*PolygonMode)(GLenum Face, GLenum Mode) = nullptr;
    void (*Fogfv)(GLenum Name, const GLfloat* Params) = nullptr;
    void (*Fogf)(GLenum Name, GLfloat Param) = nullptr;
};
extern TRendererGL RendererGL;
void LoadRendererGL();   // the entries not yet set, from the context

// What the scene unit's renderer factory makes: a TRenderer (the library's start installs it).
std::unique_ptr<TAbstractRenderer> CreateSceneRenderer();
