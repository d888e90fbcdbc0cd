// Feeds bytes to the effects' chunk reader as a content file read into a game scene (where the
// portal chunk turns its node into a running portal) and into an editor's scene (where the chunk is
// left unread). A payload the reader trusts past its chunk shows up as an overread; a node left half
// replaced, as a leak or a use after free when the scene goes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/LM_FuzzStart.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_EffectScene.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({InitialiseSceneNodes, InitialiseEffects}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 24) return 0;
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    for (const bool Game : {true, false}) {
        TScene Scene;
        auto* Sim = new TSimulation(Scene, 0);
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        if (Game) Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "fuzz.lmc";
        R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Size)));
        std::vector<OwnedNode> Nodes;
        if (!R.ReadIntoScene(Scene, Nodes)) continue;
        std::vector<P3DNode> Added;
        for (OwnedNode& N : Nodes) Added.push_back(Scene.AddChild(std::move(N)));
        Scene.AppendContent(Added);
        // A few steps: a portal read from the file runs.
        Sim->ApplySectorRequests();
        for (int32_t I = 0; I < 3; ++I) Sim->Step(Sim->SimTime.load(), nullptr);
    }
    return 0;
}
