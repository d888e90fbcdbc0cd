// What the parts of the program builder share: the words that select a program permutation (the
// material, shade, object-state and environment words), the light slots, the driver's
// capabilities and the shadow sample count; and the copy of the program parameters the driver
// holds. The binder (LM_PrgBinder.h) fills the words for an object, Select fills them for a
// permutation, the generators (LM_PrgGenerator.h) read them, the shadow filter
// (LM_ShadowFilter.h) writes the sample count. Main thread only.
#pragma once

#include "render/assembler/LM_PrgAssembler.h"

#include <array>
#include <cstdint>

inline constexpr int32_t MaxLightSlots = 6;
inline constexpr int32_t MaxEnvParams = 64;    // program.env entries the binding sets

// -- Selecting words -------------------------------------------------------------------------------
// Material-parameter word (the shader's MatrlParams).
enum : uint32_t {
    MP_Ambient = 0x1, MP_Diffuse = 0x2, MP_Specular = 0x4, MP_Emission = 0x8, MP_Terms = 0x10000F,
    MP_WrapDiffuse = 0x100, MP_SubSurface = 0x300, MP_TransFallOff = 0x800, MP_Fresnel = 0x4000,
    MP_DiffuseMap = 0x20000, MP_SpecularMap = 0x40000, MP_EmissionMap = 0x80000, MP_Reflection = 0x100000,
    MP_NormalMap = 0x200000, MP_OpacityMap = 0x400000, MP_DisplacementMap = 0x800000,
    MP_TransmissionMap = 0x4000000, MP_DirtMap = 0x8000000, MP_AnyMap = 0x0FEF0000,
    MP_NeedsNormal = 0x100806,
    MP_FlatAmbient = 0x20,   // ambient without the normal-dependent hemisphere
    MP_ViewTerms = MP_Specular | MP_TransFallOff | MP_Reflection,   // the terms that need the view direction
};
// Shade-parameter word (the shader's ShadeParams).
enum : uint32_t {
    SHP_DiffuseMapOnSpecular = 0x1, SHP_DirtMode = 0x70, SHP_TwoLobe = 0x80, SHP_AmbientNormal = 0x200,
    SHP_VertexColours = 0x400, SHP_AlphaMode = 0x7000, SHP_AlphaTest = 0x8000, SHP_NormalFormat = 0x70000,
    SHP_ReflectionFade = 0x80000, SHP_SampleQuality = 0x3000000, SHP_Refinements = 0x30000000,
    SHP_ScreenReflection = 0x40000000,
    // Dirt modes: the dirt fades in as the vertex alpha falls, multiplies, overlays, or is blood.
    SHP_DirtFade = 0x10, SHP_DirtMultiply = 0x20, SHP_DirtOverlay = 0x30, SHP_DirtBlood = 0x40,
    // Alpha modes by the blend word: premultiplied (one, one minus source alpha), additive (one,
    // one), source alpha, and multiplied into the frame (towards white as the alpha falls).
    SHP_AlphaPremultiplied = 0x1000, SHP_AlphaAdditive = 0x2000, SHP_AlphaSource = 0x3000,
    SHP_AlphaMultiply = 0x5000,
    // Normal-map formats: three channels, two in alpha and green, two in red and green.
    SHP_NormalXYZ = 0x10000, SHP_NormalAG = 0x20000, SHP_NormalRG = 0x30000,
};
inline constexpr int32_t SHP_SampleQualityShift = 24, SHP_RefinementShift = 28;
// ShdrParams of a generated-program shader: the translucency fall-off leaves facing surfaces
// opaque (else edge-on ones).
inline constexpr uint32_t SHDR_FacingOpaque = 0x800;
// Object state word.
enum : uint32_t {
    SS_SpaceMask = 0x70000, SS_Tangents = 0x20000, SS_ObjectSpace = 0x40000, SS_WorldSpace = 0x50000,
    SS_Animated = 0x100000, SS_Renormalise = 0x200000, SS_NormaliseView = 0x400000,
    SS_HighQuality = 0x800000, SS_ShadowSamples = 0xF000000, SS_Refinements = 0x30000000,
};
// Environment word: fog mode, ambient occlusion, four bits per light slot from bit 8.
enum : uint32_t {
    CE_FogMode = 0x3, CE_FogLinear = 1, CE_FogPlane = 3, CE_AOMap = 0x10, CE_AOVolume = 0x20, CE_AOMask = 0x30,
    CE_ShadowBits = 0x88888800, CE_EnvBits = 0xFF,   // all but the light slots
};
// Linear fog under the ambient-light volume, which the fixed fog stage cannot shade.
constexpr bool LinearFogInAOVolume(uint32_t Env) {
    return (Env & (CE_FogMode | CE_AOVolume)) == (CE_FogLinear | CE_AOVolume);
}
inline constexpr uint32_t LF_KindMask = 0x300, LF_Shadow = 0x800;

// What selects one program permutation: the four words and the light slots' flags. The shader
// manager fills it from the shader, the object's lights and the frame; tests and the benchmark
// fill it directly.
struct TProgramSelect {
    uint32_t MatParam = 0, ShdParam = 0, ShdState = 0, CEnvState = 0;
    int32_t Lights = 0;                            // slots in use, 0-6
    std::array<uint32_t, MaxLightSlots> LightFlags{};
};
// The driver features the text depends on.
struct TProgramCaps {
    bool ShadowExt = false;        // ARB_fragment_program_shadow: SHADOW2D compares in hardware
    bool HardwareShadowCube = false;   // "!!NVfp4.0" with SHADOWCUBE
    bool LATC = false;             // the displacement height is in z
};

// One light slot: what the binder bound to it, and the operands the fragment generator gave it.
struct TPrgLight {
    const void* Light = nullptr;   // the light alias bound to the slot (borrowed); null when free
    uint32_t Flags = 0;            // bits 8-9 kind (0 directional), 0x800 casts a shadow
    TPVAR LgtVec, LgtAmt;          // fragment-program operands of the light vector and amount
};

// -- Shared state ------------------------------------------------------------------------------------
// Every part of the builder derives from this once (a virtual base), so all of them see one set.
struct TPrgState {
    // The selecting words.
    uint32_t MatParam = 0, ShdParam = 0, ShdState = 0, CEnvState = 0;
    // The light slots in use, and their records (room for eight; at most six are used).
    int32_t PLgts = 0;
    std::array<TPrgLight, 8> PLgt{};
    // Shadow samples per lookup. The filter keeps here the count whose pattern it last uploaded
    // (-1: none yet); generating a fragment program sets it from ShdState's sample bits, which the
    // filter put there for the shader bound.
    int32_t SdwSmps = -1;
    TProgramCaps Caps;

    int32_t FogMode() const { return int32_t(CEnvState & CE_FogMode); }
};

// -- Program parameters --------------------------------------------------------------------------------
// Program parameters go through a copy of what the driver holds, so a value already there costs no
// call; the copy starts empty with each builder (each context).
class TPrgParams {
public:
    void SetEnvVP(int32_t Index, const TA4f& V);
    void SetEnvFP(int32_t Index, const TA4f& V);
    const TA4f& EnvFP(int32_t Index) const { return EnvCache[1][size_t(Index)]; }
    // Forgets every value: the next of each is sent.
    void ForgetParams();

private:
    // program.env of the vertex [0] and fragment [1] programs, valid where the bit is set.
    std::array<std::array<TA4f, MaxEnvParams>, 2> EnvCache{};
    std::array<std::array<bool, MaxEnvParams>, 2> EnvKnown{};
};
