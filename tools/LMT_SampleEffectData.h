// The effects' sample data that mkdata writes: the weapons' blood decal picture for Textures.lpk and
// the synthesised sounds of Sound.lpk (the effects' loops and one-shots, the bodies' shock and
// death sounds, and every set the bodies name themselves: steps, impacts, foley, the weapons' hits,
// the swing, race 4's voice; the menus' and the weather's sounds). Entries are named as the game asks for them: lower case, no
// extension; a sound set "x" is the entries "x01", "x02", ... (the bodies' sets three each).
#pragma once

#include <string>
#include <vector>

#include "tools/LMT_MaterialTools.h"

// "bldgr02d": RGB8 with its mip chain, white (the weapon unchanged under the multiply blend) up to
// the middle of v, then dark red streaks reaching further up at random across u. Tiny: 32 x 32
// (128 x 128 otherwise).
std::vector<TSampleEntry> SampleEffectTextures(bool Tiny);

// WAV files, 16-bit mono at 22,050 Hz (8,000 Hz and at most 0.2 s in the tiny variant). The loops
// ("portal01", "forcechrg", "firel01", "fires01", "fires02") hold whole periods of every partial, so
// they join without a click.
std::vector<TSampleEntry> SampleSounds(bool Tiny);
// Writes SampleSounds as the package Path. False (with Err told why) when it could not.
bool WriteSampleSounds(const std::string& Path, bool Tiny, std::ostream& Err);
