// The front end's sample data that mkdata writes: the splash logos, the menu title and texture,
// the title font image, the class portraits and the menu's backdrop scene for Resource.lpk, and
// the menu sounds and music for Sound.lpk. Everything is generated (the wordmarks are set with the
// title font's own glyphs), deterministic, and named as the game asks for it.
//   dwnlogol01.lmi   LUM8 512 x 256: the "LUMARCH" wordmark, white on black
//   dwnlogol02.lmi   LUM8 512 x 256: an emblem (a ring around a lozenge)
//   maintitle01.lmi  RGBA8 1024 x 256: the "KELMORA" wordmark, warm, its coverage as alpha
//   mmenutxt01.lmi   RGBA8 256 x 256: seamless stone noise
//   titlefont.lmi    the title font image the game is built with
//   guitex.lmi       RGB8 128 x 128: seamless parchment noise, the game windows' skin texture
//   wndbkg02.lmi     RGB8 256 x 256: seamless dark plaster, the character view's backdrop
//   startcharskm.lmi RGBA8 1024 x 512: four 256-pixel portraits side by side (unknown, knight,
//                    proctor, villager): a body's silhouette of capsules in the class's outfit
//   menuscene.lmc    a lit room of 4 x 4 cells (cols and rows 14 to 17) with two pillars and a rack
//   Sound: "menusel", "menuclick", "dwn critters", "menutheme"
//
// Threads: any (the data built belongs to the caller).
#pragma once

#include <vector>

#include "tools/LMT_MaterialTools.h"

class TPackageWriter;

// The images, by entry name. Empty when the title font could not be read (it is reported).
std::vector<TSampleEntry> SampleMenuImages();
std::vector<uint8_t> SampleMenuSceneContent();
// 16-bit mono WAV files at 22,050 Hz (8,000 Hz and at most 0.2 s in the tiny variant, the music
// 0.5 s).
std::vector<TSampleEntry> SampleMenuSounds(bool Tiny);
// The images and the scene into the resource package.
bool AddSampleMenus(TPackageWriter& Resource);
