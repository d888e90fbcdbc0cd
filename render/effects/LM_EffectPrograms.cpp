/*
 * Holds the ARB assembly text of two vertex and fragment program pairs; the position-invariant
 * option in both vertex programs makes their vertices land exactly where fixed-function drawing
 * puts them.
 */
#include "render/effects/LM_EffectPrograms.h"

const char* const BloodDecalVP =
    "!!ARBvp1.0OPTION ARB_position_invariant;MAD result.texcoord[0].x, program.env[0].x, vertex.position.x, "
    "program.env[0].y;MAD result.texcoord[0].y, program.env[0].z, vertex.position.y, program.env[0].w;MOV "
    "result.color, vertex.color;END";
const char* const BloodDecalFP = "!!ARBfp1.0TEX result.color, fragment.texcoord[0], texture[0], 2D;END";

// RSQ yields one over the length of the vector to environment 2, so texture coordinate 2 leaves at
// unit length, ready for the fragment side's dot product.
const char* const ForceBlastVP =
    "!!ARBvp1.0OPTION ARB_position_invariant;TEMP r0;PARAM c0 = {0.0005,0.0,0.0,0.0};ADD result.texcoord[0], "
    "vertex.texcoord[0], program.env[0];MUL result.color, vertex.color, program.env[1];MOV result.texcoord[1], "
    "vertex.normal;SUB r0, program.env[2], vertex.position;DP3 r0.w, r0, r0;RSQ r0.w, r0.w;MUL "
    "result.texcoord[2], r0, r0.w;END";
// A dot product of -0.5 becomes 0.5 through ABS, then 0.5^5 = 0.03125, so the texture fades
// quickly as the normal turns away from the view.
const char* const ForceBlastFP =
    "!!ARBfp1.0OPTION ARB_precision_hint_fastest;TEMP r0;PARAM c0 = {-1.0,0.0,5.0,1.0};PARAM c1 = "
    "{0.0,0.5,5.0,1.0};TEX r0, fragment.texcoord[0], texture[0], 2D;DP3 r0.w, fragment.texcoord[1], "
    "fragment.texcoord[2];MAD r0.w, c0.x, r0.w, c0.y;ABS r0.w, r0.w;POW r0.w, r0.w, c0.z;MUL r0.w, r0.w, "
    "c0.w;MUL r0.xyz, r0, r0.w;MUL r0, fragment.color, r0;MAD result.color, r0, r0, r0;ADD result.depth, "
    "fragment.position.z, program.env[0].z;END";
