// Settings-file loader and chunk tree on arbitrary bytes: loading, walking every path in use, and
// storing into whatever loaded must stay inside the block, terminate, and keep the top level sound.
#include "core/data/LM_StoreSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t GetU32LE(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

const TChunkIDList PathsInUse[] = {
    {0x6440A401, 0x6440CB01}, {0x6431EA02}, {0x6431AC01}, {0x6431AC02}, {0x6431AC04},
    {0x6431BC01, 0x6431CC01}, {0x6431BC05, 0x6431CC01},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TSettingsTree Tree;
    std::string Problem;
    const bool Loaded = Tree.Load(std::vector<uint8_t>(Data, Data + Size), Problem);
    if (!Loaded && !Tree.Empty()) __builtin_trap();

    // Paths from the input's own IDs reach into whatever the bodies hold.
    std::vector<TChunkIDList> Paths(std::begin(PathsInUse), std::end(PathsInUse));
    TChunkIDList Deep;
    for (size_t I = 0; I + 4 <= Size && Deep.size() < MaxSettingDepth; I += 8) {
        const uint32_t Id = GetU32LE(Data + I);
        if (Id == 0) break;
        Deep.push_back(Id);
        Paths.push_back(Deep);
    }
    std::vector<uint8_t> Got;
    for (const TChunkIDList& P : Paths) Tree.Get(P, Got);

    // Stores keep the top level loadable; a top-level value reads back exactly.
    const std::vector<uint8_t> Value(Data, Data + (Size < 24 ? Size : 24));
    for (const TChunkIDList& P : Paths) {
        if (!Tree.Store(P, Value)) continue;
        if (P.size() == 1 && (!Tree.Get(P, Got) || Got != Value)) __builtin_trap();
    }
    TSettingsTree Again;
    if (!Tree.Empty() && !Again.Load(Tree.Bytes(), Problem)) __builtin_trap();
    return 0;
}
