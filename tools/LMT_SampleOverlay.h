// The game overlay's sample data that mkdata writes: the cursor atlas and the compass picture for
// Resource.lpk, the heartbeat's loop for Sound.lpk. Generated, deterministic, named as the game asks.
//   cursors.lmi  RGBA8 128 x 128: 32-pixel cells, white pictures on clear, each pointing up (the game
//                tints and turns them); memory row 0 at the bottom. Cells by their lower-left corner
//                in atlas fractions: (0, 0) an arrow with its tip at the top middle; (0.25, 0) a
//                double chevron (run); (0.5, 0) a chevron (walk); (0.75, 0) a sword; (0.25, 0.5) a
//                crossed-out ring (a drag nothing takes); (0, 0.5) an open hand (grab).
//   compass.lmi  RGBA8 128 x 128: a rose (a ring, a needle with its red half at the top, ticks at the
//                four points, an "N" above the needle), stored mirrored left to right: the game's
//                compass quad puts the texture's right edge on the screen's left.
//   Sound: "heartbeat", an 800-ms loop of two thumps (the overlay's pulse has the same period).
//
// Threads: any (the data built belongs to the caller).
#pragma once

#include <vector>

#include "tools/LMT_MaterialTools.h"

// The two pictures, by entry name.
std::vector<TSampleEntry> SampleOverlayImages();
// 16-bit mono WAV at 22,050 Hz (8,000 Hz in the tiny variant).
std::vector<TSampleEntry> SampleOverlaySounds(bool Tiny);
