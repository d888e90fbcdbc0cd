// Whole 32-bit words filled and copied, and the integer base-2 logarithm. No state; may be called
// from any thread.
#pragma once

#include <cstdint>

void FillDWords(uint32_t V, void* Dest, int32_t Count);
// Copies Count 32-bit words; the areas must not overlap.
void MoveDWords(const void* Src, void* Dest, int32_t Count);
// Halvings until V is at most 1: floor(log2 V) for V in 2..2^31-1; 0 for 0, 1 and V >= 2^31.
int32_t IntLog2(uint32_t V);
