// Cloth in content files: the cloth chunk on a mesh node. In a game scene the mesh becomes cloth
// (its points are set up when it compiles); in an editor's scene it stays a plain mesh.
#include "physics/soft/LM_Cloth.h"

#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

void ReadClothChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t) {
    if (Reader.NoNodeChunks || !Node) return;
    auto* Mesh = dynamic_cast<TMesh*>(Node.get());
    const bool Game = Reader.TgtScene && (Reader.TgtScene->NodeFlag & NF_Dynamic);
    if (!Game || !Mesh) {
        // Not simulated here: the node keeps none of the cloth's marks.
        Node->NodeFlag &= ~uint32_t(NF_Dynamic);
        Node->ObjFlag &= ~(uint32_t(OF_DeltaFormat) | OF_RigidBodyNode);
        return;
    }
    auto C = std::make_unique<TVCCloth>();
    C->SetObject(Mesh);
    Mesh->PhysObj = std::move(C);
    Mesh->ObjFlag |= OF_RigidBodyNode;
    (void)Reader.U32();   // the writer's flags: a cloth's are always its own
}

void TVCCloth::ObjectCompiled() {
    // Points from the compiled mesh, once: a cloth made by Attach has them already.
    if (PCount == 0) InitPointData();
}
