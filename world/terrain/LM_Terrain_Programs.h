// Program pieces the terrain's generated programs share (the ground's and the grass's): the
// interpolants both vertex programs write, the fragment program's fresh start, its diffuse lights
// and its fog. Each piece emits the same instructions wherever it is used, so the two programs read their inputs
// alike.
//
// Threads: main thread (the program builder is the renderer's).
#pragma once

#include "render/binder/LM_ShaderPrograms2.h"

// -- Vertex program --
// With an ambient-occlusion map in the environment state: the map coordinates as interpolant 'A'.
void EmitTerrainAOCoords(TShadePrgBuilder& B, const TPVAR& Pos);
// One interpolant 'S' per point light of the object with a projected shadow: its shadow-map
// coordinates.
void EmitTerrainShadowCoords(TShadePrgBuilder& B, const TPVAR& Pos);
// The normalised view vector as interpolant 'V' and, with linear fog, the eye distance as the fog
// coordinate.
void EmitTerrainViewVector(TShadePrgBuilder& B, const TPVAR& Pos);

// -- Fragment program --
// A new fragment program: the builder's per-program registers and light vectors forgotten and the
// shadow sample count taken from the shadow state.
void BeginTerrainFragmentProgram(TShadePrgBuilder& B);
// D.xyz += each of the program's lights' diffuse colour times its clamped N.L (times its amount):
// the material's diffuse folded in already with one light, multiplied in with several.
void EmitTerrainDiffuseLights(TShadePrgBuilder& B, const TPVAR& N, const TPVAR& D);
// The result colour's rgb: C, blended towards the fog colour when the environment state fogs in
// the program. Cover (when given) scales the fog colour, for premultiplied colours.
void EmitTerrainFogResult(TShadePrgBuilder& B, const TPVAR& C, const TPVAR& Cover = PV_None);
