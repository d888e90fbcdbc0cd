// The bloom of an item picture, worked out on the processor over the picture's bytes: the same steps
// and arithmetic as the 3D view's bloom effect (LM_Bloom.h) draws with the software rasteriser, for
// the look the item renderer gives its view (sRGB-correct colour, exposure curves, sharpening):
// the picture reduced to half size, blurred across and down into quarter-size images with the
// effect's kernel (each store an 8-bit sRGB texel, as the effect's textures are), and the picture
// lightened by the squared blur, sharpened and put through the exposure curves.
//
// Why: a picture's four passes and its copy took some six milliseconds of the software
// rasteriser's time, most of an item picture's cost; the same arithmetic over the bytes the render
// reads back anyway takes well under one, and an inventory of new items opens in about half the
// time. What differs from the rasteriser's result is its rounding (its filtering weights and its
// sRGB and power approximations): a few steps of 255 on a minority of the bytes (the item
// renderer's tests measure it).
//
// Threads: any; the look's tables are made once (thread-safe static).
#pragma once

#include <cstdint>

struct TItemBloomLook {
    float Strength = 0.8f;   // the view's bloom strength
    int32_t Radius = 12;     // tap pairs of the blur (the view's bloom radius)
    bool Sharpen = true;
    bool ExpEffect = true;
};

// Applies the bloom to the W x H RGBA8 picture Pixels (rows bottom up, as read back, colour
// sRGB-encoded): the colour channels are replaced, alpha is left. Does nothing for sizes below 4.
void ApplyItemBloom(uint8_t* Pixels, int32_t W, int32_t H, const TItemBloomLook& Look);
