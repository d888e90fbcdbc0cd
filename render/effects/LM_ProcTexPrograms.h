// The fragment programs that composite procedural object textures (LM_ProcObjTextures.h draws
// every base map and every item layer as one quad through one of them), and the program
// parameters an item layer derives from its colour and value, its item's two values and its
// material's two factors. The texts are plain data; the parameter functions are pure, so any
// thread may call them. Creating the programs is the generator's (main thread).
//
// Notation of the comments: lerp(a, b, t) = a + t (b - a), extrapolating outside 0 .. 1;
// luma(c) = 0.299 r + 0.587 g + 0.114 b; desaturate(c, k) = c (1 - k) + k luma(c), a negative k
// saturating; burn(x, y) = 1 - (1 - x) / y, unclamped; tc the quad's texture coordinate. A
// "detail lookup" samples at tc P.w + P.xy and an "offset lookup" at tc + env[2].xy.
#pragma once

#include "core/maths/LM_Vectors.h"

#include <array>
#include <cstdint>

// -- The sixteen programs -----------------------------------------------------------------------
enum TProcTexProgram : int32_t {
    PTP_Overlay = 0,     // unit 0 base, 1 overlay; colour = tint; env0 = (offset x, y, -, strength)
    PTP_Beard,           // unit 0 beard; colour = beard colour
    PTP_BeardSpecular,   // unit 0 beard; colour darkens the specular under it
    PTP_BeardNormal,     // unit 0 beard normal, 1 beard (its alpha)
    PTP_NormalCopy,      // unit 0 normal base unchanged
    PTP_NormalBlend1,    // unit 0 base, units 1 .. k additive maps; env0.xyzw, env1.x the weights
    PTP_NormalBlend2,
    PTP_NormalBlend3,
    PTP_NormalBlend4,
    PTP_NormalBlend5,
    PTP_Diffuse0,        // item layers, diffuse pass, kinds 0, 1, 2
    PTP_Diffuse1,
    PTP_Diffuse2,
    PTP_Specular01,      // item layers, specular pass: kinds 0 and 1 (and unknown kinds), kind 2
    PTP_Specular2,
    PTP_LayerNormal,     // item layers, normal pass
    PTP_Count
};

// The program's text (ARB fragment program). Colour programs ask for the nicest precision, the
// normal-map programs for the fastest. Every item-layer program writes its mask's red channel
// as alpha, so the pass's alpha blending paints the layer through its mask.
const char* ProcTexProgramText(TProcTexProgram Program);
const char* ProcTexProgramName(TProcTexProgram Program);   // "overlay", "diffuse 0", ... (reports, tests)
// The blend program for Count additive normal maps (1 .. 5); the copy for 0 or less.
TProcTexProgram NormalBlendProgram(int32_t Count);

// -- Layer parameters ------------------------------------------------------------------------------
// What a layer contributes; colours are 0 .. 1 (values outside, or not numbers, are clamped:
// a damaged record must not make the parameters divide by zero).
struct TProcLayerInput {
    int32_t Kind = 0;        // 0, 1 or 2
    TA4f Colour{};           // C
    float Value = 0;         // s
    float U = 0, V = 0;      // the item's two values
    float F9 = 0, F10 = 0;   // the material's two factors
};

// The program and env[0], env[1] of one layer in one pass.
struct TProcLayerParams {
    TProcTexProgram Program = PTP_Diffuse0;
    TA4f Env0{}, Env1{};
    bool Draw = true;        // false: the pass paints nothing for this layer
};

// Diffuse pass. Kinds 0 and 1 lighten the colour by 0.55 toward white and tint it toward
// (0.5, 0.45, 0.35) by 0.1 v; env0.w = (m + 1) v 1.5 with m the colour's largest component.
// A kind the pass has no program for (not 0, 1 or 2) paints nothing.
TProcLayerParams DiffuseLayerParams(const TProcLayerInput& In);
// Specular pass. Kinds 0 and 1 scale their colour by (6 - u) s / 4; kind 2 normalises its
// colour to a luminance of 1.5 and uses s only above 1e-8. A kind-2 colour without luminance
// (black) has no hue to keep: it paints a neutral specular of that strength. Unknown kinds are
// treated as kind 0.
TProcLayerParams SpecularLayerParams(const TProcLayerInput& In);

// The item's detail offset: the program-wide random sequence (LM_Random.h) stepped twice from
// Seed, each value r - 0.5 snapped to 1/128. Computed on a local copy of the sequence, so another
// thread drawing meanwhile can neither change the offset nor be changed by it.
TA2f ProcItemOffset(uint32_t Seed);
