// An item's lights follow its charge (see the header).
#include "game/data/items/QV_ItemLights.h"

#include <algorithm>

#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/world/LM_Lights.h"

void DimItemLights(T3DNode& Item) {
    const float F = 1.0f - float((Item.NodeState & NodeStateDepletion) >> 16) / 255.0f;
    const float I = F * F;
    for (const std::unique_ptr<T3DNode>& C : Item.ChildList()) {
        if (IsGeometryFlag(C->NodeFlag)) {
            auto* G = dynamic_cast<TGeometry*>(C.get());
            if (!G) continue;
            // A geometry in an instance group glows by its own scale, its parts by theirs; an
            // instance gets its parts only once compiled, and until then its own scale is all it
            // has.
            G->EmisScale = I;
            if (!G->SubObj.empty() && G->SubObj[0]) {
                TSubObject& Part = *G->SubObj[0];
                Part.SOFlags |= SOF_Glowing;
                // An instance draws its master's very parts unless it was given copies: the shared
                // part's scale is the master's, and dimming it would dim the master and every
                // other copy.
                const auto* M = G->InstanceOf != G ? dynamic_cast<const TGeometry*>(G->InstanceOf) : nullptr;
                const bool Shared = M && !M->SubObj.empty() && M->SubObj[0] == G->SubObj[0];
                if (!Shared) Part.EmisScale = I;
            }
            C->ValidateID = std::min(C->ValidateID, 1u);
        } else if ((C->NodeFlag & NodeKindBits) == NK_VoxelLight) {
            auto* L = dynamic_cast<TVoxelLight*>(C.get());
            if (!L) continue;
            C->ValidateID = std::min(C->ValidateID, 1u);
            L->Multiplier = L->BaseMult * I;
            L->UpdateColour();
            L->AmbLgt.Flags |= 9;
        }
    }
}

void ReRegisterItemLights(T3DNode& Item) {
    UnlinkNodeLighting(Item);
    DimItemLights(Item);
}
