// Feeds bytes to the terrain entry reader (".lmt"): the header's block count, the block chunks'
// sizes and the brush chunks' layer counts are all the file's to say. Counts that the reader
// trusted show up as overreads, huge allocations or hangs; an accepted entry must hold no more
// blocks than the count and than the chunks present, each with its whole elevation grid and
// whole masks.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "world/terrain/LM_Terrain_Entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 4u << 20) return 0;
    TTerrainEntry E;
    std::string Error;
    if (!ReadTerrainEntry(std::span<const uint8_t>(Data, Size), "fuzz.lmt", E, Error)) {
        if (Error.empty()) std::abort();   // a refusal always says why
        return 0;
    }
    if (E.Blocks.size() > E.BlockCount || E.Blocks.size() * TrnEntryBlockFixed > Size) std::abort();
    for (const TTerrainEntryBlock& B : E.Blocks) {
        if (B.Elev.size() != size_t(TrnElevCount)) std::abort();
        for (const auto& L : B.Brush)
            if (!L || L->Mask.size() != TrnEntryMaskBytes) std::abort();
    }
    return 0;
}
