// The sectors' side of a node's life. Sectors and scenes (scene/world/) are nodes themselves and lie
// above the node unit, yet a node's life reaches them: the world sector is a sector, a geometry node
// leaves its sector's lists, a deleted node in a scene is handed to the scene. The node unit reaches
// them only through this interface, which the sectors' unit (world/LM_Sectors.cpp) implements as
// WorldLink. Main thread only.
#pragma once

#include <memory>

#include "scene/nodes/LM_SceneNodes.h"

class TWorldLink {
public:
    virtual std::unique_ptr<T3DNode> MakeSector() = 0;   // a new plain sector
    // Node as its sector when it is one (a plain sector or a scene), else null.
    virtual TSector* AsSector(T3DNode& Node) = 0;
    // A geometry node in a scene is disabled: its sector's draw and light lists let go of it.
    virtual void LeaveTraversal(TSector& Sector, TGeometry& Node) = 0;
    // Hands a deleted node to the scene of its sector, which frees it at a later validation; false
    // (Node kept) when the sector is in no scene.
    virtual bool HandToScene(TSector& Sector, std::unique_ptr<T3DNode>& Node) = 0;
    virtual void ForgetNode(TSector& Sector, T3DNode& Node) = 0;   // no list of the sector keeps Node

protected:
    ~TWorldLink() = default;
};
extern TWorldLink& WorldLink;

// WorldSector seen as a node: the Parent of every free node (the same object; set and cleared with
// WorldSector by the module start and end).
extern P3DNode WorldNode;
