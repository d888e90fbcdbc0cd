// Shadow maps: the arithmetic that places a directional light's orthographic map around the part
// of the view that can receive shadows, the clip planes of its caster pass, the map sizes of the
// shadow quality levels, and the pools that share cube textures and depth render buffers among
// point lights. Everything here is plain data so that the placement rules can be checked without
// a GL context; the GL side (textures, frame buffers, the caster pass) builds on it. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"
#include "render/renderer/LM_Renderer.h"

class TCamera;
class TConvexVol;
class TScene;

// -- Directional maps: fitting -------------------------------------------------------------------
// The box radius only moves in steps of 200 and with hysteresis (grows once the fitted radius is
// 60 past it, shrinks once it is 20 inside), so that the texel size does not flicker while the
// camera turns. Returns the radius to use given the one in use and the fitted radius R.
float QuantisedShadowRadius(float MapRds, float R);

// Coord snapped to whole texels of size Texel (nearest), so the map's texels stay put in the world.
float SnapToTexel(float Coord, float Texel);

// The light's view matrix (row-vector convention) looking along Dir from the origin with up
// (0, 1, 0): columns x, y, Dir, no translation. A light pointing straight up or down has no
// x from that up vector; it then takes (1, 0, 0) as up instead of producing NaN.
TA4x4f LightViewMatrix(const TA3f& Dir);

struct TShadowBox {
    TA3f MapPos{};                 // centre in light-view space
    float MapRds = 3000.0f;        // half width, world units
    float MapMnZ = 0, MapMxZ = 0;  // depth toward and away from the light
};

// Trims LgtVol (a copy of the view hull) to where shadows can fall: with a navigation mode below 2
// to the scene's box on the x and z sides the camera looks toward, below 1000 when the camera is
// far above its far distance, and always above 50 below the ground. False when nothing is left.
bool SliceLightVolume(TConvexVol& LgtVol, const TScene& Scene, const TCamera& Cam);

// Fits Box around the corner points of Vol (points within 0.1 of one already taken are dropped):
// the smallest enclosing sphere, its radius quantised against Box.MapRds, its centre moved into
// light-view space by VwrMat and snapped to whole texels of a Size map. False (Box untouched)
// when the volume has no face or fewer than two distinct corners: the map keeps its last fit.
bool FitShadowBox(const TConvexVol& Vol, const TA4x4f& VwrMat, const TA2i& Size, TShadowBox& Box);

// The orthographic projection of Box and the eye-linear texture planes (rows S, T, R, Q) that take
// a world point to map coordinates in [0, 1] and its depth.
TA4x4f ShadowProjection(const TShadowBox& Box);
TA4x4f ShadowTexGen(const TA4x4f& VwrMat, const TA4x4f& PrjMat);

// -- Directional maps: clip planes of the caster pass --------------------------------------------
inline constexpr int32_t MaxShadowClipPlanes = 8;   // GL guarantees no more user clip planes
using TClipPlaneD = std::array<double, 4>;
// The GL clip planes of the volume's faces (at most eight), each moved outward by 4 units plus
// half a texel and flipped, since GL keeps the positive side. Returns how many were written.
int32_t ShadowClipPlanes(const TConvexVol& Vol, float MapRds, int32_t SizeX,
                         std::array<TClipPlaneD, MaxShadowClipPlanes>& Out);

// -- Directional maps: depth offset of the caster pass -------------------------------------------
// The casters are drawn pushed away from the light so that a lit surface never finds itself behind
// its own stored depth (shadow acne): a slope factor of 6 and a constant part that follows the
// texel's share of the depth range, b = MapRds / (SizeX x DepthRng) x 50000 x DepthBias, at most
// 50, in the driver's depth units times 5000 (times 1000 on NVIDIA, whose units are coarser).
inline constexpr float ShadowOffsetSlope = 6.0f;
float ShadowOffsetUnits(float MapRds, int32_t SizeX, float DepthRng, float DepthBias, bool NVIDIA);

// -- Sizes ---------------------------------------------------------------------------------------
// Texels per side of a light's map at quality Level: directional lights 256 to 8192 for levels 1
// to 6, others (cube maps) 64 to 2048 halved and shifted right by Reduce; capped at MaxTexSize.
// A level of 0 or below gives 0 (no map): such a level arises when a light's detail reduction
// exceeds the scene's detail, and the light then casts no shadow. Levels above 6 take level 6.
int32_t ShadowMapSize(bool Directional, int32_t Level, int32_t Reduce, int32_t MaxTexSize);

// -- Point lights: the cube map and its pooled texture -------------------------------------------
// The near distance of the cube faces' projection. The stored value is the distance to the light
// over the range, whatever the projection, so the near plane only decides which casters are cut
// away; one value serves both the map's set-up and its updates.
inline constexpr float CubeShadowNear = 3.0f;
// Ranges from here up mean a light without range (unattenuated lights carry the largest float).
inline constexpr float UnrangedLight = 1e30f;

// The basis rows (x, y, z) of the camera of cube face I (0 +X, 1 -X, 2 -Y, 3 +Y, 4 -Z, 5 +Z).
const std::array<TA3f, 3>& CubeFaceBasis(int32_t I);

// A lamp's own model (the shade round the bulb, the post it hangs from) would shadow everything
// from inside it: the light's fixtures are kept out of its cube map. They are the geometry
// children of the light's parent, the parent itself and its parent when they are geometry, never
// a sector or what a sector holds. A light with OF_ShadowsOwnFixtures keeps them as casters.
inline constexpr uint32_t OF_ShadowsOwnFixtures = 0x200000;
void ExcludeLightFixtures(TLightSource& Light);

class TShadowCubeMapBase : public TRenderShadowMap {
public:
    TA2i Size{};
    int32_t SdwTex = -1;               // index of the pooled texture in use; -1 = none
};

// Cube textures shared by size among point lights. Taking one prefers a free texture of the size,
// then one whose owner is not visible (that owner loses it and will redraw all six faces when it
// gets one again); otherwise a new texture is made through Create. Textures live until the pool
// is cleared.
class TShadowCubePool {
public:
    struct TEntry {
        int32_t Size = 0;
        TShadowCubeMapBase* CurMap = nullptr;
        uint32_t Handle = 0;           // what Create returned (a GL texture or a test token)
    };
    std::function<uint32_t(int32_t Size)> Create;   // may be unset: handles stay 0
    std::function<void(uint32_t Handle)> Destroy;

    // Gives Map a texture of its width; marks all its faces dirty. Returns the entry's index.
    int32_t Acquire(TShadowCubeMapBase& Map);
    void Release(TShadowCubeMapBase& Map);   // the map is going: its texture becomes free
    void Clear();
    const std::vector<TEntry>& Entries() const { return Entry; }

private:
    std::vector<TEntry> Entry;
};

// Depth render buffers shared by size, counted by reference.
class TDepthRBPool {
public:
    std::function<uint32_t(int32_t Size)> Create;
    std::function<void(uint32_t Handle)> Destroy;
    uint32_t Acquire(int32_t Size);
    // Lowers the count of Handle's buffer; at zero it is destroyed. Handle is 0 afterwards.
    void Release(uint32_t& Handle);
    int32_t RefCount(uint32_t Handle) const;
    int32_t Count() const { return int32_t(Entry.size()); }

private:
    struct TEntry {
        uint32_t Handle = 0;
        int32_t Size = 0;
        int32_t RefCount = 0;
    };
    std::vector<TEntry> Entry;
    uint32_t NextToken = 1;
};

// -- Casters and cut-out casters (LM_ShadowCasters.cpp) --------------------------------------------
// A part that casts an alpha-tested shadow is drawn with its material's opacity map and the alpha
// test, so it casts only where the map is solid (alpha above ShadowAlphaRef). The caster passes
// first switch off the texture units below ShadowPassUnits, which would otherwise modulate it.
inline constexpr float ShadowAlphaRef = 0.5f;
inline constexpr GLenum GL_ALPHA_TEST_ = 0x0BC0, GL_GREATER_ = 0x0204;
inline constexpr int32_t ShadowPassUnits = 14;
class TSubObject;
class TTexture;
struct TShader;
using TShaderSetupProc = uint32_t (*)(TShader& Shader);
// The record every depth pass (the shadow maps', the elevation map's) draws its casters with:
// emission white, position only, no blending, no lighting; only the depth it writes matters. One
// record for the run: ApplyShader keeps a pointer to the shader it made current.
TShader& ShadowCasterShader();
// The opacity map Part casts through, or null: the part is not alpha-tested, its material is not
// a managed one, or the map has no GL texture.
TTexture* ShadowAlphaMap(const TSubObject& Part);
// Draws one caster part of a depth pass whose plain record is current. A cut-out (when CutOuts
// allows them and the part has an opacity map) casts from both faces, through a record with its
// map on unit 0 and CutOutSetup's programs, with the alpha test (the pass sets its reference);
// afterwards the plain record is current again and AfterPlain (may be null) binds the programs the
// pass draws plain casters with, so the shader cache never keeps the textured record. True when
// the part was drawn as a cut-out.
bool DrawShadowCaster(TSubObject& Part, bool CutOuts, TShaderSetupProc CutOutSetup, void (*AfterPlain)());

// -- Directional maps: the GL map ----------------------------------------------------------------
// An orthographic depth texture seen from a directional light, fitted each frame (shadow mode 1)
// around the part of the view that can receive shadows, or once around the whole scene. Drawn
// through its own frame buffer with the casters offset away from the light and cut by the clip
// planes of the volume that can cast into the view. Owned by its light (TLightSource::ShadowMap).
class TShadowMapDirect : public TRenderShadowMap {
public:
    TShadowMapDirect(int32_t Width, int32_t Height);
    ~TShadowMapDirect() override;

    void Initialise();                 // frame buffer and depth texture; Ready stays false without FBOs
    void Update(const TA3f& Row) override;   // Row: the light's z row (it shines along -Row)
    void Bind(int32_t Unit);           // the depth texture on Unit
    bool BindForShading(int32_t Unit) override;   // Bind, once the map is Ready
    // Draws the casters again into the current map (no fit, no clear).
    void Rerender();

    TScene* Scene = nullptr;
    TA2i Size{};
    GLuint Tex = 0;
    TShadowBox Box;
    TA4x4f VwrMat = IdentityMat4x4, PrjMat = IdentityMat4x4, TexGen = IdentityMat4x4;
    TA4f LightDir{0, -1, 0, 0};
    float DepthRng = 0;
    int32_t ClipPlns = 0;
    std::array<TClipPlaneD, MaxShadowClipPlanes> ClipPln{};
    bool LockVol = false;
    bool Ready = false;
    int32_t BoundTMU = -1;
    int32_t Casters = 0;               // parts drawn by the last caster pass
    int32_t AlphaCasters = 0;          // of those, the ones drawn through their opacity map

private:
    void DrawCasters();
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

// The factory the scene calls for a light that casts shadows (installed by InstallShadowMaps):
// a directional map for lights along their z row, a cube map for the others, none at a level of
// 0 or below or on a driver without frame buffers and depth compares.
std::unique_ptr<TAbstractShadowMap> CreateLightShadowMap(TLightSource& Light, int32_t Level);
// Installs the factory (the program binding binds the maps it makes through their virtuals).
void InstallShadowMaps();
void UninstallShadowMaps();   // takes out only what InstallShadowMaps put in

// -- Point lights: the GL cube map ---------------------------------------------------------------
// Six 90-degree views from the light storing, per texel, the distance to the nearest caster over
// the light's range (times the caster's shadow bias). Faces live in a pooled colour cube texture
// (16-bit float luminance, or what the "ShadowFmt" setting asks for) with a shared depth render
// buffer: the depth-texture cube needs hardware filtering (NV_gpu_program4) that Mesa does not
// offer. Each caster is drawn only into the faces its bounds can reach.
class TShadowCubeMap : public TShadowCubeMapBase {
public:
    explicit TShadowCubeMap(int32_t Width);
    ~TShadowCubeMap() override;        // gives the pooled texture back
    void Initialise();                 // the range and projection from the light at LgtPos
    void Update(const TA3f& Pos) override;   // draws the due faces with visible receivers, clears them
    void Bind(int32_t Unit);
    bool BindForShading(int32_t Unit) override;   // Bind, while the map holds a pooled texture
    float ReceiverRange(float LightRange) const override { return DepthRange; }
    GLuint Texture() const;            // the pooled cube texture; 0 without one

    TScene* Scene = nullptr;
    float DepthRange = 1000.0f;        // what stored distances are divided by; receivers use it too
    TA3f LgtPos{};
    TA4x4f PrjMat = IdentityMat4x4;
    int32_t BoundTMU = -1;
    int32_t FacesDrawn = 0;            // faces drawn by the last update
    int32_t AlphaCasters = 0;          // parts drawn through their opacity map by the last update
    std::array<int32_t, 6> FaceCasters{};   // parts drawn into each face by the last update

private:
    float RangeFrom(const TA3f& Pos) const;
};

// The program's pools of cube textures and depth render buffers on the driver.
TShadowCubePool& ShadowCubeTextures();
TDepthRBPool& ShadowDepthBuffers();
// Frees both pools and the shared programs (before the GL context goes).
void FinaliseShadowMaps();

// -- Fault reports -------------------------------------------------------------------------------
// The places where the shadow maps look for faults. Each reports only its first fault: one that
// repeats every frame would otherwise put up a message (a box, for the errors) per frame. Sites
// report again after FinaliseShadowMaps (the renderer's next start).
enum class TShadowFaultSite : int32_t {
    CasterSetUp,       // GL error once the directional caster pass has set its state: "sdw 1"
    CasterPass,        // GL error after the directional casters and the state put back: "sdw 4"
    Initialisation,    // GL error or an unusable frame buffer making a cube texture
    SetSize,           // a cube texture's faces could not be given their storage
    Render,            // a cube map's update failed part way
    Count
};
// The pending GL error as an "OpenGL" notice "Place: code" at Site's first failure; afterwards the
// site still takes its errors off the driver, unreported, so they are not blamed on a later check.
// True when there was an error.
bool CheckShadowGLError(TShadowFaultSite Site);
// Kind 4, caption "Error", the site's text ("Shadow map render.", "Shadow map set size.", ...),
// at Site's first fault only.
void ReportShadowFault(TShadowFaultSite Site);
void ResetShadowFaultReports();

// The cube faces (bit I for face I, as CubeFaceBasis) a caster of bounding Radius around Centre
// can reach from a light at LightPos: a caster is drawn only into those. A caster with no bounds
// (radius 0 or less) is taken to reach all six.
uint32_t CasterCubeFaces(const TA3f& Centre, float Radius, const TA3f& LightPos);
