// Generated primitives: the spherical-cap shell that the force-blast and physics effects draw,
// built once into a GL geometry and kept by the effect. Main thread only, like every GL geometry;
// with buffer objects the GL context must be current.
#pragma once

#include "core/gl/LM_GLGeometry.h"

#include <cstdint>
#include <memory>

// -- Spherical cap ---------------------------------------------------------------------------------
// Fills Geom (created when empty) with a triangle cap around +z, from the pole down to a polar angle
// of 0.6 pi (108 degrees, below the equator), Steps vertices around and Rings rings below the pole.
// Format is the vertex format (VF_ bits; bit 0x01 carries no attribute): normals point away from
// the centre; colours glow in a band below the pole and are black from a polar angle of about
// 0.57 pi down to the rim; texture coordinates run u = 0 .. UScale around, v = 1 at the pole down
// to 1 - 0.3 VScale at the rim.
//
// With texture coordinates the pole is Steps vertices (each with its own u) and every ring has
// Steps + 1 (the seam doubled): Steps + Rings (Steps + 1) vertices. Without them there is one pole
// vertex and Steps per ring: 1 + Rings Steps. Either way one batch of one GL_TRIANGLES primitive
// of 3 (Steps + 2 Steps (Rings - 1)) 16-bit inline indices; corners run clockwise seen from outside.
//
// Steps below 3, Rings below 1, or more vertices than 16-bit indices reach is a programmer error:
// LM_ASSERT stops the program before Geom is touched.
void BuildRadialGeometry(std::unique_ptr<TGLGeometry>& Geom, int32_t Steps, int32_t Rings, float Radius,
                         float UScale, float VScale, uint32_t Format);

// Vertex and index counts of a cap, for callers that size buffers or check a build.
int32_t RadialVertexCount(int32_t Steps, int32_t Rings, uint32_t Format);
int32_t RadialIndexCount(int32_t Steps, int32_t Rings);
