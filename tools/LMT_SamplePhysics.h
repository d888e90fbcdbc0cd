// The sample data's physics scene, t_physics.lmc: what the simulation does, in one place a user can
// watch with `lmcview --simulate`. On a collision floor: a column of five wooden boxes (rigid
// bodies), a door leaf hinged on its post, a lever pinned on its axis within its range, a fire
// burning on a brazier post, a cloth banner hanging from a pole (its top row pinned), which a wind
// blows, and a lamp over it all. Written by the engine's content writer with the rigid-body, fire
// and cloth chunks.
//
// Threads: any (the nodes are made and written here).
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/LM_Vectors.h"

// Where the sample puts its pieces: the stack's column (its lowest box's centre; boxes of half
// side StackHalf, one on another), the banner's pinned top row (from BannerAt along +x) and the
// banner's size.
constexpr int32_t SampleStackBoxes = 5;
constexpr float SampleStackHalf = 20;
constexpr TA3f SampleStackAt{-150, SampleStackHalf, 0};
constexpr TA3f SampleBannerAt{60, 260, -100};
constexpr float SampleBannerWidth = 100, SampleBannerHeight = 160;

// The content file; empty when the writer refused (it reports why).
std::vector<uint8_t> SamplePhysicsContent();
