// How a character's looks become the weights of its race's morph targets: the four physique
// weights from the physique pad's point, and every target's amount from physique, sex, age,
// decomposition and height.
//
// Targets: 0..3 the male physique morphs, 4 age, 5 the female base shape, 6..9 the female physique
// morphs, 10 the height. A race's morph set may have fewer: a set of fewer than 10 targets takes the
// female physique weights in targets 0..3 as well, a write to a target the set lacks is skipped and
// such a target reads as 0.
//
// Threads: any (plain values).
#pragma once

#include <array>
#include <vector>

#include "game/data/characters/QV_Character.h"

// w0..w3 for the pad point (X, Y): X = 0 blends w0 (Y = 1) and w3 (Y = 0), the middle column is w2
// at the top and nothing at the bottom, X = 1 blends w1 with w1 0.75 and w2 0.5 at the top.
std::array<float, 4> PhysiqueWeights(float X, float Y);
// Writes the four weights into Amount: targets 6..9 for a female when there are at least 10 targets,
// else 0..3 (targets Amount lacks are skipped).
void ApplyPhysiqueMorphs(std::vector<float>& Amount, float X, float Y, bool Female);
// Every target's amount (Amount's size is the set's target count) from C.
void MorphAmounts(const TQVCharacter& C, std::vector<float>& Amount);
