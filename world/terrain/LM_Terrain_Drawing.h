// The drawing units joined to the static terrain: its seams (TStaticTerrainHooks) filled with the
// shared triangle list, the tile renderer, the tile textures, the terrain's draw, edge pass and
// program release, and a grass plug-in for every static terrain. The module start of the game and
// of the viewer calls InitialiseTerrainDrawing; FinaliseTerrainDrawing empties the seams, and the
// program caches while the context still runs. Main thread.
#pragma once

void InitialiseTerrainDrawing();
void FinaliseTerrainDrawing();
