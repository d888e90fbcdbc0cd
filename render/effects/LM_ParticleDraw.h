// Particle geometry: four vertices and two triangles a ring slot, refilled every drawn frame with
// the live particles (packed from the start, oldest first) as camera-facing diamonds, growing quads
// or velocity streaks, with colours from age or a colour cycle, texture orientations or atlas
// quarters, and camera-dependent normals. The buffers are sized for the whole ring once; a frame
// only rewrites and draws the live prefix.
//
// Indices are 16-bit while the ring's vertices fit them (65,536) and 32-bit beyond, so a large ring
// never wraps its indices onto the first particles.
//
// Main thread (the refill needs the camera; Draw needs the GL context).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"

// One live particle as the simulation hands it to drawing.
struct TParticleDrawItem {
    TA3f Pos{};                   // between the last two steps
    TA3f Vel{};                   // per step
    int32_t Life = 0;             // steps left
    int32_t Slot = 0;             // ring slot
    float Size = 0;               // half-size
    uint16_t Tex = 0;             // texture variant
};

// What the refill reads of the system.
struct TParticleDrawParams {
    uint32_t Options = 0;         // the system's option bits (render mode in bits 28-31)
    int32_t PrtclLife = 0;
    float PrtclSize = 0, PrtclGrowth = 0;
    const uint8_t* CycleCols = nullptr;   // count byte, three zero bytes, then RGBA entries
    float Opacity = 1;            // the material's
    TA3f SOCnt{};                 // the system's centre
    TA4x3f NodeMat = IdentityMat4x3;
    TA4x3f Camera = IdentityMat4x3;   // rows X, Y, Z and origin
    float Lrp = 1;
};

struct TParticleVertex {
    TA3f Pos{};
    TA3f Nrm{};
    std::array<uint8_t, 4> Col{255, 255, 255, 255};
    TA2f UV{};
};

// The 8 orientations of a quad (corners 0..3).
extern const std::array<std::array<TA2f, 4>, 8> PrtQuadUV;
// Variant K (0..31) of the atlas: quarter K / 8, orientation K % 8.
std::array<TA2f, 4> PrtAtlasUV(int32_t K);
extern const std::array<TA3f, 4> PrtCornerNormals;

class TParticleGeometry {
public:
    // Buffers for Slots ring slots: indices 4k, 4k+1, 4k+2, 4k+2, 4k+1, 4k+3 for slot k, constant
    // normals, orientation 0, white.
    void Init(int32_t Slots);
    // Rewrites the live prefix; returns the vertices written.
    int32_t Refill(const TParticleDrawParams& P, std::span<const TParticleDrawItem> Items);
    // Draws the prefix with client arrays (colours, normals and texture coordinates as asked).
    void Draw(bool Colours, bool TexCoords) const;

    bool WideIndices() const { return !Idx32.empty(); }
    int32_t IndexCount = 0;
    std::vector<TParticleVertex> Vtx;
    std::vector<uint16_t> Idx16;
    std::vector<uint32_t> Idx32;
};
