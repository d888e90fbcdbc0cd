// The player's nodes across a reload of the scene (see the header).
#include "game/ui/world/QV_PlayerCarry.h"

#include <algorithm>
#include <mutex>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/ai/QV_CharacterRooms.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "core/threads/LM_CriticalSection.h"
#include "game/data/items/QV_ItemLights.h"
#include "physics/soft/LM_Particles.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

struct TCarried {
    TParticleSystem* Effect = nullptr;   // borrowed while its node is in a scene
    OwnedNode EffectNode;                // the effect's node while carried
    OwnedNode Body;                      // the body's node while carried
    std::vector<OwnedNode> Items;        // its held items' nodes while carried
    bool Requested = false;              // a reload asked for the carry
};
TCarried Carried;

// Whether Node is Root or lies below it (pointers compared only: Node may be gone).
bool InTree(const T3DNode& Root, const T3DNode* Node) {
    if (&Root == Node) return true;
    for (const auto& C : Root.ChildList())
        if (C && InTree(*C, Node)) return true;
    return false;
}

// The scene's lock on the nodes the simulation thread moves, when it has a simulation.
std::unique_lock<TCriticalSection> SimNodesLocked(TScene& Scene) {
    return Scene.SimNodeLock ? std::unique_lock<TCriticalSection>(*Scene.SimNodeLock) : std::unique_lock<TCriticalSection>();
}

// Node (a top-level node of a sector) out of its parent into the world sector: its subtree's sector
// is the world sector's and no view sees it. The sector it left drops it from its lists.
OwnedNode TakeOut(T3DNode& Node) {
    P3DNode Parent = Node.Parent;
    if (!Parent || Parent == WorldSector) return nullptr;
    if (Node.Sector && Node.Sector != WorldSector) Node.Sector->ValidateFlag |= VF_ContentRemoved;
    OwnedNode Owned = Parent->RemoveChild(&Node);
    if (!Owned) return nullptr;
    Owned->SetSector(WorldSector);
    Owned->VisBits = 0;
    return Owned;
}

// The top-level scene nodes of the items the body holds, has ready or dropped last (each once):
// a held item is a node of its own, linked to the hand by the simulation.
std::vector<P3DNode> HeldItemNodes(const TMotileDynamics& Body, TScene& Scene) {
    std::vector<P3DNode> Nodes;
    auto Take = [&](const TMotilePart* P) {
        P3DNode N = P ? P->CObj : nullptr;
        if (!N || N == Body.CObj || !N->Parent || !IsSectorFlag(N->Parent->NodeFlag)) return;   // a hand, or not top-level
        if (!InTree(Scene, N) || std::find(Nodes.begin(), Nodes.end(), N) != Nodes.end()) return;
        Nodes.push_back(N);
    };
    for (const TMotilePart* P : Body.HandEqp) Take(P);
    for (const TMotilePart* P : Body.WeaponA) Take(P);
    for (const TMotilePart* P : Body.WeaponD) Take(P);
    Take(Body.Torch);
    Take(Body.Shield);
    return Nodes;
}

// Nodes into Sector as its last children, appended through the scene (the sector's lists, the
// simulation, the renderers' hooks).
void AppendInto(TScene& Scene, TSector& Sector, std::vector<OwnedNode> Nodes) {
    std::vector<P3DNode> Added;
    {
        auto Lock = SimNodesLocked(Scene);
        for (OwnedNode& N : Nodes) {
            if (!N) continue;
            N->GridPos = {};
            if (P3DNode A = Sector.AddChild(std::move(N))) Added.push_back(A);
        }
    }
    for (P3DNode N : Added) N->Updatematrices();
    if (!Added.empty()) Scene.AppendContent(Added);
}

}  // namespace

// -- The player's own effect --------------------------------------------------------------------------

void SetPlayerEffect(TParticleSystem* Effect) { Carried.Effect = Effect; }
TParticleSystem* PlayerEffect() { return Carried.Effect; }

// -- Out of the scene ---------------------------------------------------------------------------------

void RequestPlayerCarry() { Carried.Requested = true; }
bool PlayerCarryRequested() { return Carried.Requested; }

bool CarryPlayerOutOfScene(TScene& Scene) {
    Carried.Requested = false;
    if (Carried.Effect && !Carried.EffectNode) {
        T3DNode* Node = Carried.Effect->CObj;
        if (Node && InTree(Scene, Node) && Node != &Scene) {
            auto Lock = SimNodesLocked(Scene);
            Carried.EffectNode = TakeOut(*Node);
        } else {
            Carried.Effect = nullptr;   // its node went with some earlier content
        }
        if (Carried.EffectNode) UnlinkNodeLighting(*Carried.EffectNode);
    }
    TMotileDynamics* B = PlayerBody();
    if (Carried.Body || !B || !B->CObj || !InTree(Scene, B->CObj) || B->CObj == &Scene) return Carried.Body != nullptr;
    {
        auto Lock = SimNodesLocked(Scene);
        for (P3DNode N : HeldItemNodes(*B, Scene))
            if (OwnedNode Item = TakeOut(*N)) Carried.Items.push_back(std::move(Item));
        Carried.Body = TakeOut(*B->CObj);
    }
    if (Carried.Body) UnlinkNodeLighting(*Carried.Body);
    for (OwnedNode& Item : Carried.Items) ReRegisterItemLights(*Item);
    return Carried.Body != nullptr;
}

bool PlayerBodyCarried() { return Carried.Body != nullptr; }
bool PlayerEffectCarried() { return Carried.EffectNode != nullptr; }

std::vector<OwnedNode> TakeCarriedPlayerNodes() {
    Carried.Requested = false;
    std::vector<OwnedNode> Out = std::move(Carried.Items);
    Carried.Items.clear();
    if (Carried.Body) Out.push_back(std::move(Carried.Body));
    if (Carried.EffectNode) {
        Out.push_back(std::move(Carried.EffectNode));
        Carried.Effect = nullptr;
    }
    return Out;
}

// -- Back into the scene --------------------------------------------------------------------------------

TSector* PlayerHomeSector(TScene& Scene, const T3DNode& Node) {
    if (TCharacterRooms* Rooms = SectorRooms(&Scene))
        if (TSector* S = Rooms->SectorAtNodePos(Node)) return S;
    return &Scene;
}

bool BringPlayerEffectBack(TScene& Scene) {
    if (!Carried.EffectNode) return false;
    std::vector<OwnedNode> One;
    One.push_back(std::move(Carried.EffectNode));
    AppendInto(Scene, Scene, std::move(One));
    return true;
}

TSector* BringPlayerBodyBack(TScene& Scene) {
    if (!Carried.Body) return nullptr;
    TSector* Home = PlayerHomeSector(Scene, *Carried.Body);
    // Room sectors share the scene's frame; a sector of another origin takes the body shifted.
    TA3f Shift;
    SubVec3To(Shift, WorldSector->WrlMat[3], Home->WrlMat[3]);
    std::vector<OwnedNode> Nodes;
    Nodes.push_back(std::move(Carried.Body));
    for (OwnedNode& N : Carried.Items) Nodes.push_back(std::move(N));
    Carried.Items.clear();
    if (Shift[0] != 0 || Shift[1] != 0 || Shift[2] != 0)
        for (OwnedNode& N : Nodes) {
            ShiftNodeTreeCoords(Shift, *N);
            AddVec3(N->LclMat[3], Shift);
        }
    AppendInto(Scene, *Home, std::move(Nodes));
    return Home;
}
