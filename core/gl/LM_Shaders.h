// Fixed-function shader state: the compiled-material record TShader that the renderer fills and
// ApplyShader makes current (textures, blending, programs, client arrays, lighting and material
// colours), the blend word, and the base TMaterial record that the scene and mesh code read. Main
// thread only, with the context current.
//
// Every switch goes through a cache (textures through the texture unit's, programs through
// LM_HWPrograms, client arrays through LM_GLGeometry, blend word and lighting here), so applying
// the shader that is already current costs no texture, blend, program, lighting or client-array
// calls. Face culling and the material colours are set on every apply: other drawing (the GUI,
// colour arrays, which leave the current colour undefined) changes them behind any cache.
//
// The records are the lower-layer view of the renderer's types: the renderer (render/) keeps
// its shaders as TShader and extends TMaterial with what only it reads.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/names/LM_Names.h"
#include "core/maths/LM_Vectors.h"

#include <atomic>
#include <cstdint>

class TTexture;    // LM_Textures
class TGeometry;   // the scene's geometry, handed through untouched

// -- Small floats ----------------------------------------------------------------------------------
// A value stored as a signed 16-bit count of hundredths.
struct TSmallFloat {
    int16_t vw = 0;
};
// round(x x 100) half to even, clamped to the 16-bit range (NaN gives 0).
TSmallFloat FloatToSmallFloat(float X);
inline float SmallFloatToFloat(TSmallFloat V) { return float(V.vw) * 0.01f; }

// -- Blend word ------------------------------------------------------------------------------------
// Bits 0-3 destination factor, bits 8-11 source factor (indices into GL_ZERO, GL_ONE,
// GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA,
// GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR), bit 12 reverse subtract. A word
// whose bits 0x3F0F are 0x100 (one, zero) means blending off. Other bits are ignored here.
enum : uint16_t {
    BF_Off = 0x100,
    BF_ReverseSubtract = 0x1000,
    BF_StateMask = 0x3F0F,
};

// -- Shader record ---------------------------------------------------------------------------------
struct TShader;
// Binds the shader's programs and parameters; bit 0 of the result: it bound a vertex program,
// bit 1: a fragment program.
using TShaderSetupProc = uint32_t (*)(TShader& Shader);
// Called by the renderer with the geometry and sub-object index before the sub-object is drawn.
using TParamRenderProc = void (*)(TGeometry* Geometry, int32_t SubObject);

enum : uint32_t {
    SPF_VertexProgram = 0x1,   // TShaderSetupProc result bits
    SPF_FragmentProgram = 0x2,
};

// ShadeParams bits read here (fixed-function shaders only, ProgIndx 0).
enum : uint32_t {
    SP_LightingMask = 0x7,     // 0 = unlit
    SP_Specular = 0x4,
    SP_TwoSided = 0x10,        // no face culling; lit on both faces
    SP_RainDimmed = 0x300,     // both bits: the emission darkens in rain too
};
inline constexpr uint32_t MTP_NoReflectionMap = 0x100000;   // MatrlParams: unit 4 is left alone
inline constexpr uint32_t MTP_TwoSided = 0x10;              // MatrlParams of a generated-program shader

// The renderer makes one per material and pass (all zero but the blend word) and fills it.
// Textures and the procedures are borrowed.
struct TShader {
    int32_t hMat = 0;                     // the material's handle (slot in its manager)
    TA4f EmisT{}, DiffT{}, SpecT{};       // emission, diffuse, specular RGBA
    float AmbnA = 0;                      // ambient = diffuse x AmbnA
    float Shine = 0;                      // specular exponent, 0-128
    uint32_t MatrlParams = 0;
    uint32_t ShadeParams = 0;             // SP_ bits; with ProgIndx, the programs' shade word
    uint16_t ShdrVBFrmt = 0;              // client-array word (LM_GLGeometry CA_ bits)
    uint16_t BlendFunc = BF_Off;          // blend word; a new record does not blend
    uint32_t ShdrParams = 0;
    TTexture* Tex0 = nullptr;             // units 0-3
    TTexture* Tex1 = nullptr;
    TTexture* Tex2 = nullptr;
    TTexture* Tex3 = nullptr;
    TTexture* RefMap = nullptr;           // reflection map, on ReflectionUnit
    TSmallFloat RflAmt, RflFll, RflFXp, RflBlr;
    TShaderSetupProc SetupProc = nullptr;
    TParamRenderProc RenderProc = nullptr;
    TA2w DispAmnt{};
    TSmallFloat TrnFll, TrnFXp, EmiFll, EmiFXp;
    uint16_t ProgIndx = 0;                // program set + 1; 0 none
    uint16_t ProgType = 0;
};

// -- Blend state --------------------------------------------------------------------------------
bool BlendWordValid(uint16_t Word);   // both factor indices below 10
// Cached (initially BF_Off). A word with a factor index of 10-15 is refused: reported once (until
// another bad word comes), and blending is switched off instead.
void SetBlendFunc(uint16_t Word);
uint16_t GetBlendFunc();

// -- Lighting and shaders --------------------------------------------------------------------------
void SetLighting(bool On);   // cached GL_LIGHTING switch
bool LightingEnabled();

// Makes Shader current: textures on units 0-3 (and its reflection map on ReflectionUnit unless
// MTP_NoReflectionMap, when it has no SetupProc), the blend word, its programs (the SetupProc's, or
// none), the client arrays of ShdrVBFrmt, lighting, culling and the material colours; diffuse and
// ambient darken by 1 - 0.4 x RainAmount when lit. The SP_ bits are read only from shaders without
// a generated program set (ProgIndx 0); one with a set (whose shade word means other things) is
// always lit with all its colours, specular included, and two-sided by MTP_TwoSided.
void ApplyShader(TShader& Shader);

// The shader last applied and the environment's rain, in one record: tests reset it with
// ResetShaderState(). Main thread.
struct TShaderState {
    TShader* CurrentShader = nullptr;   // the last applied; borrowed
    float RainAmount = 0;               // the bound scene environment's rain, 0-1
};
TShaderState& ShaderState();
void ResetShaderState();   // the start-up values (tests)
extern TParamRenderProc CurrentRenderProc;
inline constexpr int32_t ReflectionUnit = 4;

// Binds a shader texture on a unit with texture environment 0; the texture unit's BindTexture by
// default, replaceable by tests. Null texture: the unit is switched off.
extern void (*ShaderTextureBinder)(int32_t Unit, TTexture* Texture);

// Back to a new context's state (blending off, lighting off, no programs, no client arrays, no
// current shader). For a new context and for tests.
void ResetFixedFunctionCache();

// -- Materials as the lower layers read them -------------------------------------------------------
enum : uint32_t {
    BM_AlphaTestedShadow = 0x4000,   // BlendMode: the shadow pass alpha-tests
    MP_TwoSided = 0x10,              // MatParams
    MP_ShadowAlpha = 0x400000,       // MatParams: alpha-tested shadow when Opacity > 0.75
    MPX_TexMat = 0x40,               // MatParamsEx: texture coordinates go through TexMat
    MPX_KeepColours = 0x4000,        // MatParamsEx: keep a (white) colour array without a colour stream
    RQ_Normals = 0x2,                // Requires: vertex data the material needs
    RQ_Tangents = 0x4,
    RQ_TexMapping = 0x10,
    RQ_Colours = 0x100,
};

// A reference count that several threads change: atomic, yet copied by value with its record (a
// copied record starts with the count it was copied with, as a plain integer would).
class TSharedCount {
public:
    TSharedCount() = default;
    TSharedCount(int32_t Value) : Count(Value) {}
    TSharedCount(const TSharedCount& Other) : Count(Other.load()) {}
    TSharedCount& operator=(const TSharedCount& Other) { return *this = Other.load(); }
    TSharedCount& operator=(int32_t Value) {
        Count.store(Value);
        return *this;
    }
    operator int32_t() const { return load(); }
    int32_t load() const { return Count.load(); }
    int32_t operator++() { return Count.fetch_add(1) + 1; }
    int32_t operator--() { return Count.fetch_sub(1) - 1; }

private:
    std::atomic<int32_t> Count{0};
};

// A named material: the fields the scene graph and mesh code read. The renderer's material
// derives from it and adds colours, maps, plug-ins and compilation. Owned by its manager, which
// decides under its own lock when the last reference has gone; the count itself is atomic because
// new parts take a reference (AddMaterialRef) on the main thread while a loader thread may take
// one through the manager.
struct TMaterial {
    virtual ~TMaterial() = default;
    int32_t Handle = 0;              // slot in its manager; selects a sector's traversal list
    uint32_t BlendMode = 0;          // 0 opaque; BM_ bits
    uint32_t MatParams = 0;          // MP_ bits
    uint32_t MatParamsEx = 0;        // MPX_ bits
    // (u, v) becomes (u m00 + v m10 + m30, u m01 + v m11 + m31) with MPX_TexMat.
    TA4x3f TexMat{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
    float Opacity = 1;
    uint32_t Requires = 0;           // RQ_ bits
    TA3f LitRGBOut{};
    bool CastShadows = true;
    CStr Name{};                     // a leading "*" marks glowing parts that objects switch off
    TSharedCount RefCount;           // one per sub-object that uses it
};
