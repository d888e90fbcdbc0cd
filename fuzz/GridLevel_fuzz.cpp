// Feeds bytes to the level road as a content file held in memory: read into a scene with the grid
// levels' content extension, so a grid chunk registers its tile sets and the file's read builds
// the level. Every tile set is read from the same bytes (any name a chunk gives finds them), so
// one input drives the grid chunk, the tile-set files' piece names, masks and geometry, and the
// cell builder over whatever they made. Counts, extents, set indices and piece slots the code
// trusts show up as overreads, huge allocations or hangs.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridEnvBuilder.h"
#include "world/build/LME_GridLevels.h"
#include "world/tiles/LME_TileSets.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

// Every name is an entry holding the input.
class TEveryName final : public TDataLibrary {
public:
    int32_t GetEntry(const CStr&) const override { return 0; }
    bool GetEntryData(int32_t, TMemoryBlock& Block) override {
        Block = TMemoryBlock::View(const_cast<uint8_t*>(Bytes->data()), uint32_t(Bytes->size()));
        return true;
    }
    bool Update() override { return true; }
    const std::vector<uint8_t>* Bytes = nullptr;
};

TEveryName Library;

void StartUp() {
    MessageSink = Quiet;
    InitialiseSceneNodes();
    InitialiseGridLevels();
    TileSetSource = &Library;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    Library.Bytes = &Bytes;
    {
        TScene Scene;
        TLMCReader R;
        R.FileName = "fuzz.lmc";
        R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Size)));
        std::vector<OwnedNode> Nodes;
        R.ReadIntoScene(Scene, Nodes);
        for (OwnedNode& N : Nodes) Scene.AddChild(std::move(N));
    }
    // Each input loads its sets anew: the registry would otherwise keep the first input's.
    FreeGridEnvBuilder();
    return 0;
}
