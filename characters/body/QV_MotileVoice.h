// The voice of a body as its step and its death use it: a groan (kind 1), a high groan (2) or a
// grunt (3) on the body's simulation clock, throttled per kind as VoiceEffect (QV_MotileSounds.h)
// keeps it, at the body's character position with the body's voice pitch and gain.
//
// Threads: the simulation thread.
#pragma once

#include <cstdint>

class TMotileDynamics;

// The voice of Kind at the simulation's present time (0 outside a simulation). False when it was
// throttled or the body has no such sound.
bool BodyVoice(TMotileDynamics& Body, int32_t Kind, float Pitch, float Gain);
