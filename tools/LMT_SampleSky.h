// The sky's sample pictures that mkdata writes: the sun, moon and star sprites and the four cloud
// particle pictures for Textures.lpk (named as the sky asks for them: "skysun01_lmi", ...), and the
// reflection pass's mask "EnvMsk01.lmi", a file beside the executable.
#pragma once

#include <vector>

#include "tools/LMT_MaterialTools.h"

// LUM8 sprites: "skysun01_lmi" a bright disc in a soft glow, "skymon01_lmi" a mottled disc,
// "skystr01_lmi" a 2 x 2 atlas of star points. ALPHA8 cloud puffs, each a 2 x 2 atlas:
// "cldprt01_lmi", "cldprt02_lmi", "cldprt05_lmi", and "cldprt03_lmi" twice as wide (soft puffs on
// the left, dense ones on the right). Tiny: 16 to 32 texels an edge (64 to 128 otherwise).
std::vector<TSampleEntry> SampleSkyTextures(bool Tiny);
// "EnvMsk01.lmi": LUMA8, premultiplied, clear in the middle, closing to opaque white towards the edge.
TSampleEntry SampleSkyMask(bool Tiny);
