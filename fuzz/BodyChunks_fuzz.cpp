// Feeds bytes to the body chunk readers two ways: as a content file read with the body readers
// registered (the nodes read are given their handles and their bodies set up, then freed), and as
// one chunk's payload parsed alone. A count or size the reader trusts shows up as an overread, a
// leak or a huge allocation.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "characters/body/QV_HumanoidBody.h"
#include "characters/body/QV_MotileChunks.h"
#include "fuzz/LM_FuzzStart.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({InitialiseSceneNodes, InitialiseMotileBodies}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 24) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    {
        TScene Scene;
        TLMCReader R;
        R.FileName = "fuzz.lmc";
        R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Size)));
        std::vector<OwnedNode> Nodes;
        R.ReadIntoScene(Scene, Nodes);
        for (OwnedNode& N : Nodes)
            if (auto* B = dynamic_cast<TMotileDynamics*>(N->PhysObj.get())) {
                AssignHumanoidHandles(*N);
                B->InitAnimSetup();
            }
    }
    TBodyChunkRecord Record;
    std::string Why;
    if (ParseBodyChunk(Bytes, Record, Why)) (void)BodyChunkBytes(Record);
    return 0;
}
