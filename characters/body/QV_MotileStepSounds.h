// A body's footsteps: the two sound sources its steps alternate on, taken from the simulation's
// audio environment as the body is set up and given back as it dies or leaves, and the sounds of a
// foot landing (the step set on the next source, and the armour's rustle).
//
// A source belongs to the environment that gave it: when that environment has gone (audio stopped
// or the scene changed), the body forgets its sources rather than touch them, and takes new ones
// when next asked.
//
// Threads: the simulation thread (set-up, the step, death); RemoveFromSim and the body's end on
// whichever thread lets the body go. The environment's own lock guards the sources.
#pragma once

class TMotileDynamics;

// Takes the step sources the body lacks (none while the environment has no free source).
void AcquireStepSources(TMotileDynamics& Body);
// Gives both back to their environment.
void ReleaseStepSources(TMotileDynamics& Body);
// A foot landed this step. Simulated (the body's own step): the step sound on the next of the two
// sources ahead of the character position, pitch (0.9 + 0.2 r) x (0.9 + 0.05 v) and gain
// (0.5 + 0.5 r) x (0.01 + 0.01 v^2) x the step gain, v the gait's velocity; with a foley set its
// rustle too, as a one-shot further ahead. Kinematic: the step sound alone at the display
// position, pitch (0.9 + 0.2 r) x (0.6 + 0.1 v), gain (0.5 + 0.5 r) x (0.01 + 0.05 v) x the step
// gain. Nothing without sources. With sources, the foot planner's next step sound waits 250 ms on
// the game clock (BodyGameTime), the clock its own throttle reads.
void StepLanded(TMotileDynamics& Body, bool Kinematic);
