// Value-noise images for the terrain materials and the sky pictures: white noise from the
// engine's linear congruential generator, octaves of coarser noise (bilinear, wrapping at the
// edges, so the images tile) averaged in, and a ridge remap that folds values about the middle.
// Owns the generator state, which other users of the same sequence (vegetation placement) share:
// whoever seeds it restarts the sequence for all of them.
// Threads: the state is one plain value; one thread at a time makes noise or draws from it.
#pragma once

#include <cstdint>

#include "core/images/LM_Images.h"

// -- Generator ------------------------------------------------------------------------------------

void SetNoiseSeed(uint32_t Seed);
uint32_t GetNoiseSeed();
// Count bytes: for each, s := s x 134775813 + 1 (mod 2^32), and the byte is the high 32 bits of
// 255 x s, so 0..254 (never 255).
void NoiseBytes(int32_t Count, uint8_t* Buffer);

// -- Images ---------------------------------------------------------------------------------------

// Image (one byte per pixel) filled with noise: the generator seeded with Seed fills all ImgMemSz
// bytes; then for octave i = 1..Octaves every pixel (x, y) becomes round((s + v) / 2), v its value
// so far and s the bilinear, wrapping sample at ((x + 0.5) / 2^i, (y + 0.5) / 2^i) of the first
// (width >> i) x (height >> i) bytes of the white noise read as an image (pixel centres at +0.5).
// Later octaves therefore weigh more. Octaves whose image would be less than one pixel wide or high
// add nothing. The same seed always gives the same bytes. False, with nothing changed, for an
// image that is not one byte per pixel or lacks its pixels.
bool GenerateNoiseImage(TLMImage& Image, int32_t Octaves, uint32_t Seed);
// Every byte v of the width x height pixels: v < 128 -> round((v / 127)^2 x 255), otherwise
// round(((255 - v) / 127)^2 x 255): 0 and 255 go to 0, 127 and 128 to 255. False as above.
bool RidgeRemapImage(TLMImage& Image);
