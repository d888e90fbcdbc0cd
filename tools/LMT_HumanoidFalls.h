// The sample humanoid's falls and lying poses (LMT_HumanoidFalls.cpp).
#pragma once

#include "tools/LMT_AnimSetTools.h"

// Keys "Fall forward", "Fall backward", "Lie face down", "Lie on back" and "Long fall" into Default.
void AddFallSequences(TLsqFile& F, TLsqSet& Default);
