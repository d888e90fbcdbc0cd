// Resampling an image to any new size. Exact power-of-two reductions go through the mip-map
// generator (LMP_Mipmaps_Kaiser); every other size through two separable passes of windowed-sinc
// filters (Kaiser window, beta 4) whose weights are rebuilt for each output pixel's phase, in the
// same working space as the mip levels. Used by the icon atlas and other image users.
// Shrinking filters with the output's bandwidth over 3 output pixels; enlarging interpolates with
// a 3-tap windowed sinc, so any scale factor gives a finite, correctly weighted image.
// Threads: no state of its own; any thread may resample an image it owns.
#pragma once

#include <cstdint>

#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LM_Images.h"

// -- Filter tables --------------------------------------------------------------------------------

// The pass from InSize to OutSize pixels (both >= 1). Output pixel x is centred on input position
// (x + 0.5) InSize / OutSize - 0.5; a tap at distance d from it weighs sinc(pi f d) times the Kaiser
// window I0(4 sqrt(1 - (d / h)^2)) / I0(4), 0 from |d| >= h, with f = min(1, OutSize / InSize) and
// h = 1.5 / f; each output's weights sum to 1. Outside positions wrap around (Wrap) or read the
// nearest edge pixel.
void BuildResamplePlan(int32_t InSize, int32_t OutSize, bool Wrap, TPassPlan& Plan);

// -- Resampling -----------------------------------------------------------------------------------

// Source scaled to Width x Height into Target. DownsampleImage when Source is exactly
// (Width x 2^i, Height x 2^i); otherwise a horizontal, then a vertical pass of BuildResamplePlan,
// each wrapping when Source repeats in that direction (ImgFlgs IF_RepeatS, IF_RepeatT). Target is
// created (Source's flags and format) when nullptr or borrowed, otherwise re-sized with separate
// pixel storage (Target may move); either way it has no mip chain. Target may be Source.
// False, with Target untouched, for a format without working space (GetPixelTransfer), a size
// outside 1..MaxImageEdge, or a Source whose pixels are missing or run-length coded.
bool ResampleImage(const TLMImage& Source, PLMImage& Target, int32_t Width, int32_t Height);
