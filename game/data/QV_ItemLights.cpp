// An item's lights follow its charge (see the header).
#include "game/data/QV_ItemLights.h"

#include <algorithm>

#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"

// Dims an item's direct children by bits 16 to 23 of its NodeState: 0 gives full light, 255 none.
// The factor is squared, so a byte of 128 leaves about 0.248. Geometry takes it as emissive scale,
// voxel lights as a multiple of BaseMult, so repeated calls do not compound.
void DimItemLights(T3DNode& Item) {
    const float F = 1.0f - float((Item.NodeState >> 16) & 0xFF) / 255.0f;
    const float I = F * F;
    for (const std::unique_ptr<T3DNode>& C : Item.ChildList()) {
        if (IsGeometryFlag(C->NodeFlag)) {
            auto* G = dynamic_cast<TGeometry*>(C.get());
            if (!G) continue;
            if (!G->SubObj.empty() && G->SubObj[0]) {
                G->SubObj[0]->SOFlags |= 0x10;
                G->SubObj[0]->EmisScale = I;
            }
            C->ValidateID = std::min(C->ValidateID, 1u);
        } else if ((C->NodeFlag & 0x5F) == NK_VoxelLight) {
            auto* L = dynamic_cast<TVoxelLight*>(C.get());
            if (!L) continue;
            C->ValidateID = std::min(C->ValidateID, 1u);
            L->Multiplier = L->BaseMult * I;
            L->UpdateColour();
            L->AmbLgt.Flags |= 9;
        }
    }
}
