// The pictures of the item pop-ups' value controls, cut from three images of the resource package
// every time the GUI's icons are rebuilt (a size change):
//   "dotrating.lmi"    the full, half and socket dots, into the GUI's small icon atlas (tinted)
//   "coinicons.lmi"    the C, T and D coins, an atlas of their own (cells 4 GUI units)
//   "crystalicons.lmi" two gem crystals and four gem symbols, an atlas of their own (cells the
//                      GUI's icon size)
// A missing or refused image is skipped with the ones after it (reported naming the entry): the
// controls then draw nothing for those pictures.
//
// Cells are named by their lower-left pixel, rows counted from the image's first (bottom) row.
//
// Threads: main thread.
#pragma once

#include <cstdint>

#include "core/images/LM_Images.h"

class TDataLibrary;
class TIconManager;

struct TItemControlIconSet {
    int32_t DotFull = 0, DotHalf = 0, DotSocket = 0;   // handles in SmallIcons; 0 none
};
const TItemControlIconSet& ItemControlIcons();
// The coins' and crystals' atlases: pictures 1 to 3 (C, T, D) and 1 to 6 (crystals 1 and 2, then
// the symbols 3 to 6); null before the first rebuild.
TIconManager* CoinIcons();
TIconManager* CrystalIcons();
// The handle in its atlas of coin picture K (1 C, 2 T, 3 D) and crystal picture K (1 to 6); 0 when
// it did not load.
int32_t CoinPicture(int32_t K);
int32_t CrystalPicture(int32_t K);
// Cell size of the coins: 4 GUI units.
int32_t CoinCellSize();

// Where the pictures come from: the program's resource package unless a test sets another (null:
// back to the resource package).
void SetItemControlIconSource(TDataLibrary* Source);
// The rebuild handler: the atlases made (first time) or cleared and sized, then the three images
// cut into them and the two own atlases uploaded.
void LoadItemControlIcons();
// Joins the GUI's icon rebuild hook (the item GUI's start) and leaves it, freeing the atlases.
void StartItemControlIcons();
void EndItemControlIcons();

// The Size-square cell of Src at (X, Y) as an image of its own in Src's pixel format; null when it
// does not lie inside Src.
PLMImage CutIconCell(const TLMImage& Src, int32_t X, int32_t Y, int32_t Size);
