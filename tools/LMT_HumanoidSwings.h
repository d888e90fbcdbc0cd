#pragma once

// The sample humanoid's strikes and parry poses: the swings right-to-left (5 to 7) and left-to-right
// (8 to 10), each flat, falling and rising, the thrust (11), the overhead strike (12) and the five
// parry poses (20 to 24), keyed by hand for a weapon in the right hand.

#include "tools/LMT_AnimSetTools.h"

// Puts the strikes and parry poses into Default (the set every weapon set takes them from).
void AddSwingSequences(TLsqFile& File, TLsqSet& Default);
