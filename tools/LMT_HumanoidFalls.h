// The sample humanoid's falls and lying poses (LMT_HumanoidFalls.cpp).
#pragma once

#include "tools/LMT_AnimSetTools.h"

// Keys "Fall forward", "Fall backward", "Lie face down", "Lie on back", "Long fall", "Lying start" and
// "Kneel stand" into Default.
void AddFallSequences(TLsqFile& F, TLsqSet& Default);
