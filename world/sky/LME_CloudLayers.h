// Cloud layers of the sky picture: each layer is a cloud of textured particles made from a fixed
// parameter set and the environment's cloudiness. Clouds are scattered over the painted disc, each
// grows its particles by a random walk over a flat base, dense layers get a self-shadowing term
// from a neighbour grid, and every particle becomes one billboard quad of a static geometry.
// Everything lies in the sky-texture frame (negative y is up; the disc has radius 900).
//
// The layers are built when the sky generator is made and when the cloudiness changes; random
// draws come from the view sequence (the sky is only seen). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/gl/LM_GLGeometry.h"
#include "core/maths/LM_Vectors.h"

// One layer's parameters.
struct TCloudLayerParams {
    int32_t Cld_Max = 0;      // half the number of clouds
    float Prt_Size = 0;       // particle half-size, in units of 16
    float Prt_Dist = 0;       // walk step length, in units of 16
    float Prt_YDst = 0;       // vertical spread of a walk step (0: a flat layer)
    int32_t Prt_Min = 0;      // particles every cloud has
    int32_t Prt_Rnd = 0;      // random extra particles (scaled by a random number squared)
    float Cld_Rds = 0;        // walk radius per square root of the particle count
    float MinYPos = 0;        // 0 in every set; not read
    float Blur = 0;           // occlusion scale
    bool UseOcclusion = false;   // lit layer: far-first order, occlusion, normals
    bool UseBlurTex = false;     // the atlas half follows the occlusion
    bool Stretch = false;        // walk steps and quads stretched along x
    int32_t Growth = 0;       // <= 0 unscaled; 2 only the cloud count grows; else counts and sizes
};

// The layers the sky draws, by index (0, 3 and 6 of the generator's seven are never built).
inline constexpr std::array<int32_t, 4> CloudLayerIndices{1, 2, 4, 5};
// The fixed set of layer 1, 2, 4 or 5; nullptr for the others.
const TCloudLayerParams* CloudLayerSet(int32_t Layer);

struct TCloudL {                 // one cloud
    TA3f Pos{};                  // centre
    float Rds = 0;               // walk radius, then its radius in the layer
    int32_t PCnt = 0;            // particles
    int32_t PIdx = 0;            // its first particle in the layer's arrays
};
struct TCldPrt {                 // one particle (16 bytes)
    TA3f v{};
    int32_t np = -1;             // next particle in the same grid cell while shading; -1 none
};

struct TCloudLayer {
    int32_t Clouds = 0;
    std::vector<TCloudL> Cloud;
    std::vector<TCldPrt> PrtPos;     // all particles, cloud after cloud
    std::vector<TA4f> PrtOcc;        // per particle: a unit direction out of the cloud, occlusion
    int32_t PrtCnt = 0;
    std::vector<int32_t> PrtOrd;     // drawing order (far first with occlusion)
    std::unique_ptr<TGLGeometry> Geom;               // the billboards
    const TCloudLayerParams* Params = nullptr;       // the fixed set, or Own
    std::unique_ptr<TCloudLayerParams> Own;          // the scaled copy, for sets that grow
    bool Built = false;
    int32_t Builds = 0;                              // how often it was built: a picture of it knows when it is stale
};

// -- Steps (each on its own for tests) ---------------------------------------------------------------
// Scales a copy of a set for a cloudiness: Growth 2 scales the cloud count by max(x, 1) only;
// otherwise the count by x itself (thinner below 1), size and step by (x - 1.5)^2 + 1 above 1.5,
// the walk radius and the random extra by sqrt(max(x, 1)). Counts round half to even.
void ScaleCloudParams(TCloudLayerParams& P, float Cloudiness);
// A random walk of Count particles from the centre out to Radius and back, never below the flat
// base y = 0 (upwards is negative y).
void WalkCloudParticles(std::span<TCldPrt> Particles, const TCloudLayerParams& P, float Radius);
// Sorts Order by |v|^2 of the indexed particles, largest first.
void SortParticlesFarFirst(std::span<int32_t> Order, std::span<const TCldPrt> Particles);
// The self-shadowing term of every particle from its neighbours within 2 B: xyz a unit direction
// out of the cloud, w the occlusion (0.1 .. 0.751). Particles outside the 100 x 16 x 100 grid are
// shaded from their clamped cell but are nobody's neighbours. Particles' np links are rewritten.
void ShadeCloudParticles(std::span<TCldPrt> Particles, std::span<TA4f> Out, float Blur, float B);

// Builds (or rebuilds, reusing its arrays and geometry) a layer from its set and a cloudiness.
void BuildCloudLayer(TCloudLayer& L, const TCloudLayerParams& Set, float Cloudiness);
void FreeCloudLayer(TCloudLayer& L);
