// The program-wide random generator: a 32-bit linear congruential sequence whose seed callers may
// set, so a test or a replay draws the same numbers again. Each draw computes
// seed := seed x 134775813 + 1 (mod 2^32) and uses the new seed as the fraction seed / 2^32.
// Threads: any thread may draw; the seed is one atomic word, so two threads drawing at once each
// get a different step of the sequence (which thread gets which is not fixed).
#pragma once

#include <cstdint>

void SetRandomSeed(uint32_t Seed);
uint32_t RandomSeed();
float RandomF();               // a real in [0, 1)
int32_t RandomI(int32_t N);    // an integer 0 .. N - 1; 0 when N < 1

// A second sequence, for what only the player sees or hears (camera shake, ambient sounds, sample
// patterns): the main thread draws it as often as it draws frames, so drawing from the sequence
// above would make the simulation's draws depend on the frame rate, and a fight replayed from one
// seed would not come out the same. Same rule, its own seed.
void SetViewRandomSeed(uint32_t Seed);
uint32_t ViewRandomSeed();
float ViewRandomF();
int32_t ViewRandomI(int32_t N);
