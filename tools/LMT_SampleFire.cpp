#include "tools/LMT_SampleFire.h"

#include <memory>
#include <span>

#include "core/names/LM_Names.h"
#include "physics/effects/LM_Fire.h"
#include "physics/soft/LM_Particles.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Scenes.h"

void AddTorchFlame(T3DNode& Torch, float HeadY) {
    auto N = std::make_unique<T3DNode>();
    N->Name = StrToCStr("flame");
    N->LclMat[3] = {0, HeadY, 0};
    // The writer writes a physics chunk only for a node that carries a physics object: a system
    // that stands for the fire the reader builds.
    auto Sys = std::make_unique<TParticleSystem>();
    Sys->SetObject(N.get());
    Sys->SystemID = CID_Fire;
    Sys->SystemScale = TorchFlameSize;
    N->PhysObj = std::move(Sys);
    Torch.AddChild(std::move(N));
}

std::vector<uint8_t> WriteSceneWithFires(TScene& Scene) {
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.WritePhysicsChunk = WriteFireChunk;
    X.AssignMemBlock(TMemoryBlock());
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}
