// A body's swing sounds: one owned source per held weapon, taken from the simulation's audio
// environment as the weapons are evaluated and given back as a weapon goes, the body dies or
// leaves. A strike starts the body's swing set on the first source and drives its gain and pitch
// from the striking weapon's speed each step; outside strikes the root step fades the sources out
// and stops them.
//
// A source belongs to the environment that gave it: when that environment has gone (audio stopped
// or the scene changed), the body forgets its sources rather than touch them, and takes new ones
// when next asked.
//
// Threads: whichever thread owns the body at that moment (the simulation thread for the step and
// death, the equipment's caller for EvalWeapons); the environment's own lock guards the sources.
#pragma once

class TMotileDynamics;

// One source for each of the body's weapons (none while the environment has none free); the
// sources beyond its weapon count go back.
void UpdateSwingSources(TMotileDynamics& Body);
// Gives every swing source back to its environment.
void ReleaseSwingSources(TMotileDynamics& Body);
// The body's swing set on the first source at the striking weapon, Gain and Pitch as given
// (taking the source first when the body has none).
void StartSwingSound(TMotileDynamics& Body, float Gain, float Pitch);
// The first source follows the striking weapon with Gain and Pitch while it plays.
void DriveSwingSound(TMotileDynamics& Body, float Gain, float Pitch);
// One step of the fade outside strikes: every playing swing source loses 0.01 gain and 0.0005
// pitch and is stopped once its gain falls below 0.005.
void FadeSwingSounds(TMotileDynamics& Body);
