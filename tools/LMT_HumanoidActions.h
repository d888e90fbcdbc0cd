// The sample humanoid's single actions (LMT_HumanoidActions.cpp).
#pragma once

#include "tools/LMT_AnimSetTools.h"

// Keys "Kick", "Golem idle", "Free arms", "Switch hands" and "Cast" into Default, whose "Idle"
// must be keyed already (the golem's idle is a copy of it).
void AddActionSequences(TLsqFile& F, TLsqSet& Default);
