// The weather's sample sounds that mkdata writes into Sound.lpk: the rain's loop "rainfall" and
// the lightning's set "thunder" (the entries "thunder01" .. "thunder03"; the weather asks for the
// set "Thunder", which the sound cache finds in lower case). 16-bit mono WAV at 22,050 Hz (8,000 Hz
// and at most 0.2 s in the tiny variant), made from the writer's own noise: the same bytes on
// every run and every machine. No state: any thread.
#pragma once

#include <vector>

#include "tools/LMT_MaterialTools.h"

// "rainfall": a 2-second loop (steady hiss, a low patter and single drops) whose end is faded
// into its start, so it joins without a click. "thunder01" .. "thunder03": a crack, then a low
// rumble that swells once or twice and dies away over some 4 to 5 seconds.
std::vector<TSampleEntry> SampleWeatherSounds(bool Tiny);
