// Sectors: content registration, traversal lists, light-list growth, the content-change passes,
// portals, bounds, neighbours and migration. The per-frame visibility and lighting steps are in
// LM_Sectors_Validate.cpp, the light grid in LM_Sectors_Grid.cpp.
#include "scene/world/LM_Sectors.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/base/LM_MessageSink.h"
#include "scene/nodes/LM_WorldLink.h"
#include "scene/world/LM_Scenes.h"
#include "core/base/LM_MessageText.h"

// Stays null until it is set from elsewhere; GetPortalScissor tests it first and then leaves
// PtScis as it was. A false return means the point has no usable pixel and is left out.
bool (*ProjectViewPointProc)(const TA3f& P, TA2f& Pixel) = nullptr;

namespace {


constexpr uint8_t TriggerZoneMark = 0x8E;

// The nodes' way to the sectors and scenes above them.
class TSectorWorldLink final : public TWorldLink {
public:
    std::unique_ptr<T3DNode> MakeSector() override { return std::make_unique<TSector>(); }
    TSector* AsSector(T3DNode& Node) override { return dynamic_cast<TSector*>(&Node); }
    void LeaveTraversal(TSector& S, TGeometry& Node) override { S.RemoveGeometryTraversal(Node); }
    // Node is taken by reference and moved from only once a scene is known, so on false the caller
    // still owns it. On true the scene's removal queue owns it and frees it later.
    bool HandToScene(TSector& S, std::unique_ptr<T3DNode>& Node) override {
        if (!S.Scene) return false;
        S.Scene->RemoveNode(std::move(Node));
        return true;
    }
    void ForgetNode(TSector& S, T3DNode& Node) override { S.ForgetNode(Node); }
};

// Constant initialisation gives the link its value before any dynamic initialiser runs, so static
// objects of other units can already go through WorldLink.
constinit TSectorWorldLink SectorWorldLink;

}  // namespace

TWorldLink& WorldLink = SectorWorldLink;

// ==================================================================================================
// Life
// ==================================================================================================

TSector::TSector() {
    NodeFlag = NK_Sector;
    // A sector is its own sector, so code that reads Node->Sector needs no special case for a
    // sector node.
    Sector = this;
    // The default answers that nothing blocks the view, so the callback can be called without
    // testing whether one was set.
    LineOfSight = [](const TA3f&, const TA3f&) { return true; };
}

TSector::~TSector() {
    // Geometry below may still point into the alias list: light lists are cleared first.
    for (TGeometry* G : Geometry) {
        G->LgtLst.clear();
        G->FirstLgt = -1;
    }
    Light.clear();
}

// ==================================================================================================
// Appending content
// ==================================================================================================

void TSector::AppendNodes(std::span<const P3DNode> Nodes) {
    // For a world sector nothing is registered and the listener is not called either.
    if (ObjFlag & OF_WorldSector) return;
    for (const P3DNode N : Nodes) AppendNode(N);
    if (OnAppendSectNodes) OnAppendSectNodes(Nodes);
}

// Registers the node first and then its children, depth first. The catch covers only the node
// itself, so one that fails is reported and its children are still appended. A null node is
// skipped.
void TSector::AppendNode(P3DNode Node) {
    if (!Node) return;
    try {
        AppendOne(Node);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Sector management", WithCause("Error appending node: " + NameOf(Node), E));
    }
    for (const auto& C : Node->ChildList()) AppendNode(C.get());
}

void TSector::AppendOne(P3DNode Node) {
    Node->Sector = this;
    // NodeFlag holds state bits such as NF_InScene besides the kind, so the kind is masked out
    // before it is compared.
    switch (Node->NodeFlag & 0x5F) {
    case NK_Node:
        // The cast matters where char is signed: a first byte of 0x8E would read as -114 there and
        // never equal the constant 142.
        if (uint8_t(Node->Name[0]) == TriggerZoneMark) TrgrZone.push_back(Node);
        Node->NodeFlag |= NF_InScene;   // the content writer collects only nodes in a scene
        break;
    case NK_Camera:
        if (Scene) Scene->Camera.push_back(static_cast<TCamera*>(Node));
        Node->NodeFlag |= NF_InScene;
        break;
    case NK_LightSource:
        AppendLight(static_cast<TLightSource&>(*Node));
        break;
    case NK_Geometry:
        AppendGeometry(static_cast<TGeometry&>(*Node));
        break;
    case NK_VoxelLight: {
        auto& V = static_cast<TVoxelLight&>(*Node);
        VoxLgt.push_back(&V);
        if (!(V.ObjFlag & OF_Compiled)) V.Compile();
        // The sector's list takes the light on each append, but NF_InScene lets the scene receive
        // its ambient light only the first time. The position is copied before the call, so the
        // listener finds it filled in.
        if (!(V.NodeFlag & NF_InScene)) {
            V.NodeFlag |= NF_InScene;
            V.AmbLgt.NewPos = V.LclMat[3];
            if (Scene && Scene->AddAmbientLight) Scene->AddAmbientLight(V.AmbLgt);
        }
        break;
    }
    default:
        break;   // sectors, aliases: no registration
    }
}

void TSector::AppendLight(TLightSource& L) {
    // A light that is switched off gets no entry in OwnLight, no alias work and no NF_InScene; it
    // has to be appended again to take part.
    if (L.ObjFlag & OF_LightOff) {
        L.ProcessOff();
        return;
    }
    OwnLight.push_back(&L);
    if (!(L.ObjFlag & OF_Compiled)) L.Compile();
    if (!(L.NodeFlag & NF_InScene)) {
        if (Scene) Scene->AddLightSource(L);
        L.NodeFlag |= NF_InScene;
    }
    L.ValidateID = 0;   // the own-light upkeep makes its alias and spreads it
    ValidateFlag |= VF_AliasesAdded;
}

// A new geometry goes behind index Geometries, which marks the last one already processed, and
// stays "new" until ProcessContentChange2 moves that mark. A failure in the traversal lists is
// reported, yet the geometry stays in the sector and is still flagged as added.
void TSector::AppendGeometry(TGeometry& G) {
    Geometry.push_back(&G);
    if (!(G.NodeFlag & NF_InScene)) {
        G.NodeFlag |= NF_InScene;
        if (!(G.ObjFlag & OF_Compiled)) G.Compile();
        if (G.GeomCtrl && Scene && Scene->AddSkinnedObject) Scene->AddSkinnedObject(&G);
    }
    try {
        AddGeometryTraversal(G);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Sector management", WithCause("Error appending traversal: " + NameOf(&G), E));
    }
    ValidateFlag |= VF_GeometryAdded;
}

// ==================================================================================================
// Traversal lists
// ==================================================================================================

void TSector::AddGeometryTraversal(TGeometry& G) {
    if (G.ObjFlag & OF_NoTraversal) return;
    for (int32_t I = 0; I <= G.SubObjs(); ++I) {
        const TSubObject* Part = G.SubObj[size_t(I)].get();
        if (!Part || !Part->Material) continue;
        const int32_t H = Part->Material->Handle;
        if (H < 0) continue;
        // MatRef is indexed by material handle and grows on demand: handle 7 with 3 lists present
        // makes it 8 long, the lists between staying empty. Parts without a material or with a
        // negative handle get no entry.
        if (size_t(H) >= MatRef.size()) MatRef.resize(size_t(H) + 1);
        MatRef[size_t(H)].Item.push_back({&G, I});
    }
}

void TSector::RemoveGeometryTraversal(TGeometry& G) {
    if (G.ObjFlag & OF_NoTraversal) return;
    for (int32_t I = 0; I <= G.SubObjs(); ++I) {
        const TSubObject* Part = G.SubObj[size_t(I)].get();
        if (!Part || !Part->Material) continue;
        const int32_t H = Part->Material->Handle;
        if (H < 0 || size_t(H) >= MatRef.size()) continue;
        auto& Items = MatRef[size_t(H)].Item;
        // Each part takes out one entry of this geometry, whichever part that entry names. A
        // geometry with two parts of the same material has two entries in one list, and the two
        // passes of the loop remove both. The last entry fills the gap, so the order within a list
        // is not kept.
        const auto It = std::find_if(Items.begin(), Items.end(), [&G](const auto& E) { return E.Obj == &G; });
        if (It == Items.end()) continue;
        *It = Items.back();
        Items.pop_back();
    }
}

// Undoes both kinds of registration: the traversal entries, and the occluder entries that the
// aliases hold for this geometry. LgtLst itself is not cleared, and the geometry stays in the
// Geometry list; both are left to the caller.
void TSector::RemoveGeometry(TGeometry& G) {
    RemoveGeometryTraversal(G);
    if (G.LgtLst.empty()) return;
    for (const TLightListItem& E : G.LgtLst)
        if (E.Lgt) E.Lgt->RemoveOccluder(E);
}

// ==================================================================================================
// Aliases and light lists
// ==================================================================================================

TLightAlias* TSector::FindAlias(const TLightSource* Master) const {
    for (const auto& A : Light)
        if (A->Master == Master) return A.get();
    return nullptr;
}

// The alias goes to the end of Light, behind index Lights, which is how the content pass tells new
// aliases from old ones. The sector owns it; the returned pointer survives growth of the vector,
// because the alias is a separate heap object.
TLightAlias* TSector::AddAlias(TLightSource* Master) {
    Light.push_back(std::make_unique<TLightAlias>(Master, this));
    TLightAlias* A = Light.back().get();
    A->ValidateFlag = 1;
    ValidateFlag |= VF_AliasesAdded;
    return A;
}

void TSector::ExpandLgtLst(TGeometry& G, int32_t Previous) {
    try {
        if (Previous < 0) {
            G.FirstLgt = -1;
            Previous = -1;
        }
        auto& L = G.LgtLst;
        // The tail of the current chain, before the list grows.
        int32_t Tail = G.FirstLgt;
        while (Tail >= 0 && L[size_t(Tail)].Nxt >= 0) Tail = L[size_t(Tail)].Nxt;
        const int32_t Last = NewLights();
        L.resize(size_t(Last + 1));
        // The resize comes before this test so that the list has one entry per alias even when
        // there is nothing to link, including a sector with no lights, where it ends up empty.
        if (Previous >= Last) return;
        for (int32_t I = Previous + 1; I <= Last; ++I) {
            TLightListItem& E = L[size_t(I)];
            E = {};
            E.Lgt = Light[size_t(I)].get();
            E.Prv = I - 1;
            E.Nxt = I < Last ? I + 1 : -1;
        }
        const int32_t First = Previous + 1;
        if (Tail >= 0) {
            L[size_t(Tail)].Nxt = First;
            L[size_t(First)].Prv = Tail;
        } else {
            G.FirstLgt = First;
            L[size_t(First)].Prv = -1;
        }
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Error expanding object light list.", E));
    }
}

// ==================================================================================================
// Removed content: aliases compacted, light lists remapped
// ==================================================================================================

namespace {

// New aliases (after OldLast) that ended up in another sector go.
void DropStrayNewAliases(TSector& S, int32_t OldLast) {
    auto& Light = S.Light;
    for (int32_t I = OldLast + 1; I < int32_t(Light.size());) {
        if (Light[size_t(I)]->Sector == &S) {
            ++I;
            continue;
        }
        Light[size_t(I)] = std::move(Light.back());
        Light.pop_back();
    }
}

// Where the old aliases went: Remap[old] = new index or -1; the old ones that stayed are
// Light[0, Survivors), the new ones follow.
struct TAliasRemap {
    std::vector<int32_t> Remap;
    int32_t Survivors = 0;
    bool Removed = false, Added = false;
};

// Old aliases (up to OldLast) that left are dropped; survivors from the end fill the gaps.
TAliasRemap CompactOldAliases(TSector& S, int32_t OldLast) {
    auto& Light = S.Light;
    TAliasRemap Out;
    std::vector<int32_t>& Remap = Out.Remap;
    Remap.assign(size_t(std::max(OldLast + 1, 0)), -1);
    // The new aliases are set aside first, so that only old ones are drawn on to fill gaps.
    // Otherwise a new alias could land among the survivors, and the remap table would have no
    // entry for it.
    std::vector<std::unique_ptr<TLightAlias>> New(std::make_move_iterator(Light.begin() + (OldLast + 1)),
                                                  std::make_move_iterator(Light.end()));
    Light.resize(size_t(OldLast + 1));
    // The table starts as the identity and follows each move. With four old aliases of which 1 has
    // left, alias 3 fills its slot and the table ends as 0, -1, 2, 1 with three survivors. If 3
    // had left too, slot 1 is tested again, 3 becomes -1 and alias 2 moves in: 0, -1, 1, -1 with
    // two survivors.
    for (int32_t I = 0; I <= OldLast; ++I) Remap[size_t(I)] = I;
    for (int32_t I = 0; I < int32_t(Light.size());) {
        if (Light[size_t(I)]->Sector == &S) {
            ++I;
            continue;
        }
        Out.Removed = true;
        std::unique_ptr<TLightAlias> Gone = std::move(Light[size_t(I)]);
        ReleaseGLLightSlot(*Gone);
        Gone->Occluders = -1;
        // Which old index does slot I hold? Find it in the remap table to mark it removed.
        for (auto& R : Remap)
            if (R == I) R = -1;
        const int32_t LastIdx = int32_t(Light.size()) - 1;
        if (I != LastIdx) {
            Light[size_t(I)] = std::move(Light.back());
            for (auto& R : Remap)
                if (R == LastIdx) R = I;
        }
        Light.pop_back();
        Gone.reset();
    }
    Out.Survivors = int32_t(Light.size());
    for (auto& A : New) Light.push_back(std::move(A));
    Out.Added = int32_t(Light.size()) > Out.Survivors;
    return Out;
}

// G's light chain rewritten through the remap, dropping removed entries.
void RemapLightChain(const TSector& S, TGeometry& G, const TAliasRemap& M) {
    // The new list is indexed by the new alias positions but linked in the old chain order. With
    // the table 0, -1, 2, 1 and the chain 3, 1, 0, entry 3 becomes 1 and heads the chain, entry 1
    // is dropped, and entry 0 follows, giving 1, 0. Survivors outside the chain keep a default
    // entry.
    std::vector<TLightListItem> Fresh(static_cast<size_t>(M.Survivors));
    int32_t NewHead = -1, NewTail = -1;
    for (int32_t C = G.FirstLgt; C >= 0 && C < int32_t(G.LgtLst.size());) {
        const TLightListItem E = G.LgtLst[size_t(C)];
        const int32_t To = C < int32_t(M.Remap.size()) ? M.Remap[size_t(C)] : -1;
        if (To >= 0) {
            TLightListItem& F = Fresh[size_t(To)];
            F = E;
            F.Lgt = S.Light[size_t(To)].get();
            F.Prv = NewTail;
            F.Nxt = -1;
            if (NewTail >= 0) Fresh[size_t(NewTail)].Nxt = To;
            else NewHead = To;
            NewTail = To;
        }
        C = E.Nxt;
    }
    G.LgtLst = std::move(Fresh);
    G.FirstLgt = NewHead;
}

// An old geometry that left the sector leaves the surviving aliases' occluders and its light list
// empties. Only surviving aliases are told: the entries of removed ones point at freed aliases.
void ForgetDepartedGeometry(const TSector& S, TGeometry& G, const TAliasRemap& M) {
    // Entry E belongs to old alias E, so the table gives the place where that alias now lives.
    for (size_t E = 0; E < G.LgtLst.size() && E < M.Remap.size(); ++E)
        if (M.Remap[E] >= 0) S.Light[size_t(M.Remap[E])]->RemoveOccluder(G.LgtLst[E]);
    G.LgtLst.clear();
    G.FirstLgt = -1;
}

}  // namespace

// Aliases are compacted before the geometries are walked, because each light list is rewritten
// from the finished table. Until that walk is over, list entries may still point at freed aliases,
// so nothing may follow their Lgt pointers in between.
void TSector::ProcessContentChange1() {
    const int32_t OldLast = Lights;
    DropStrayNewAliases(*this, OldLast);
    const TAliasRemap M = CompactOldAliases(*this, OldLast);

    // Geometries that stay keep their order and have their light chains rewritten through the
    // remap; those that left the sector go.
    bool OldLeft = false;
    size_t Keep = 0;
    const int32_t OldLastGeometry = Geometries;   // Geometries is lowered as old ones leave
    for (size_t I = 0; I < Geometry.size(); ++I) {
        TGeometry* G = Geometry[I];
        const bool Old = int32_t(I) <= OldLastGeometry;
        // A node that moved to another sector has a different Sector, and one that left the scene
        // has lost NF_InScene; either is enough to drop it here.
        if (G->Sector == this && (G->NodeFlag & NF_InScene)) {
            if (Old && (G->ObjFlag & OF_InLightLists) && !G->LgtLst.empty()) {
                // Removal comes before growth: the remap leaves exactly one entry per survivor,
                // and ExpandLgtLst then starts at the first new alias, index Survivors.
                if (M.Removed) RemapLightChain(*this, *G, M);
                if (M.Added) ExpandLgtLst(*G, M.Survivors - 1);
            }
            Geometry[Keep++] = G;
            continue;
        }
        // Old and new geometries alike got traversal entries when they were appended, so both lose
        // them. Light lists and the Geometries count concern only the old ones.
        RemoveGeometryTraversal(*G);
        if (Old) {
            OldLeft = true;
            ForgetDepartedGeometry(*this, *G, M);
            --Geometries;
        }
    }
    Geometry.resize(Keep);
    // The counts follow the lists.
    Lights = NewLights();
    if (OldLeft && OnRemoveSectNodes) OnRemoveSectNodes();
    ValidateFlag &= ~VF_ContentChange1;
}

// Works on the geometries behind index Geometries and then moves that mark to the end. Their light
// lists are built from nothing, since entries from an earlier sector would refer to that sector's
// aliases.
void TSector::ProcessContentChange2() {
    for (int32_t I = Geometries + 1; I < int32_t(Geometry.size()); ++I) {
        TGeometry& G = *Geometry[size_t(I)];
        if (G.ObjFlag & OF_InLightLists) ExpandLgtLst(G, -1);
        if (G.LoadValidateID() > 1) G.StoreValidateID(1);   // set up elsewhere before: lit here next
    }
    Geometries = NewGeometries();
    ValidateFlag &= ~VF_GeometryAdded;
}

// ==================================================================================================
// Transforms
// ==================================================================================================

P3DNode TSector::AddChildUnderSimLock(std::unique_ptr<T3DNode> Node) {
    std::unique_lock<TCriticalSection> Lock;
    // Without a scene or a simulation the lock object stays empty and the child is added unlocked.
    // Otherwise the lock is held until AddChild has returned.
    if (Scene && Scene->SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*Scene->SimNodeLock);
    return AddChild(std::move(Node));
}

bool TSector::HasStaleChild() const {
    for (int32_t I = 0; I <= LastChildIndex(); ++I)
        if (GetChild(I)->LoadValidateID() == 0) return true;
    return false;
}

void TSector::UpdateStaleChildren() {
    for (int32_t I = 0; I <= LastChildIndex(); ++I) {
        T3DNode* C = GetChild(I);
        // A ValidateID of 0 marks matrices that are out of date.
        if (C->LoadValidateID() != 0) continue;
        try {
            C->Updatematrices();
        } catch (const std::exception& E) {
            // A node whose matrices cannot be computed leaves through the removal queue, so that
            // it also leaves the sector's lists instead of lingering as an orphan. The cause goes
            // to the log.
            ReportMessage(MK_LogOnly, "Error", WithCause(NameOf(C) + ": matrix hierarchy error.", E));
            // The removal is only queued, so the child list keeps its length and the index loop
            // can go on to the next child.
            if (Scene) Scene->RemoveNode(C, RM_TakeOut);
        }
    }
}

void TSector::ValidateTransforms() {
    try {
        TCriticalSection* const NodeMtx = Scene ? Scene->SimNodeLock : nullptr;
        TCriticalSection* const EnvMtx = Scene ? Scene->SimEnvLock : nullptr;
        // With either lock missing the walk runs unlocked, as for a scene without a simulation.
        if (!NodeMtx || !EnvMtx) {
            UpdateStaleChildren();
            return;
        }
        // The simulation thread changes the child list too (a hand giving an item back hangs its
        // node here), under the node lock: the list is only walked under it. A node the simulation
        // has taken in has its matrices read by the simulation thread under the node lock or (the
        // mesh collision passes) the environment lock, so they are written under both; the
        // environment lock comes first, so the walk that finds nothing out of date (most frames)
        // takes the node lock alone and the writing walk starts again under both.
        {
            std::scoped_lock Look(*NodeMtx);
            if (!HasStaleChild()) return;
        }
        // The node lock was released in between, so children may have changed. No result is
        // carried over from the first look: UpdateStaleChildren tests every child again.
        std::scoped_lock Env(*EnvMtx);
        std::scoped_lock Nodes(*NodeMtx);
        UpdateStaleChildren();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause(NameOf(this) + ": transform validation error.", E));
    }
}

// ==================================================================================================
// Portals
// ==================================================================================================

bool TSector::PortalException(TGeometry& G) {
    // Grid cells are numbered row by row: with a grid 8 wide, column 3 of row 2 is cell 19. Only
    // portals that have this cell on one of their two sides are considered.
    const int32_t Cell = G.GridPos.gc[1] * GridExt[0] + G.GridPos.gc[0];
    for (const PPortalCon P : ActPortal) {
        if (P->GridPos[0] != Cell && P->GridPos[1] != Cell) continue;
        const TA3f N{P->PortalPln[0], P->PortalPln[1], P->PortalPln[2]};
        const float D = DotVec3(G.WCnt, N) - P->PortalPln[3];
        // A cheap sphere test comes first, then the exact reach of the box along the portal
        // normal. With D at -10, a radius of 50 passes because -30 is not above -10, but a box
        // reaching 25 gets only to 15, short of 20, and the portal is skipped.
        if (20.0f - G.RExt > D) continue;
        float E = 0;
        for (int A = 0; A < 3; ++A) E += std::fabs(DotVec3(N, G.WrlMat[size_t(A)])) * G.CBExt[size_t(A)];
        if (D + E < 20.0f) continue;
        bool Hit = false;
        if (TSector* C = P->ConSect) {
            TBoundingVol Bv{G.WCnt, G.RExt, G.CBExt, G.WrlMat};
            // The geometry as seen from the connected sector's frame.
            TA3f Scene;
            TransformVec3(Scene, G.WCnt, WrlMat);
            InvTransformVec3(Bv.Cnt, Scene, C->WrlMat);
            for (int32_t V = 0; V < C->ViewVols && V < int32_t(C->ViewVol.size()); ++V) {
                if (!C->ViewVol[size_t(V)] || !C->ViewVol[size_t(V)]->BVIntersects(&Bv)) continue;
                G.VisBits = (G.VisBits | 1u) & ~VB_Scissored;
                Hit = true;
            }
        }
        // The first portal that passes the distance tests settles the answer; later ones are not
        // tried.
        return Hit;
    }
    return false;
}

// Fits a pixel rectangle around the projected points of the sector's view volumes. The first point
// that projects sets all four edges, so the zero start values never widen the rectangle.
void TSector::GetPortalScissor() {
    if (!ProjectViewPointProc) return;
    bool First = true;
    float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    for (int32_t V = 0; V < ViewVols && V < int32_t(ViewVol.size()); ++V) {
        const TConvexVol* Vol = ViewVol[size_t(V)].get();
        if (!Vol) continue;
        for (int32_t F = 0; F < Vol->FaceCount(); ++F) {
            const TCHPoly& Face = Vol->Poly[size_t(F)];
            if (Face.Pts < 0 || !Face.Pt) continue;
            TA3f P;
            // One point per face is used, its first; it is brought from the sector's frame to the
            // world before projection.
            TransformVec3(P, Face.Pt[0], WrlMat);
            TA2f Px;
            if (!ProjectViewPointProc(P, Px)) continue;
            if (First) {
                X0 = X1 = Px[0];
                Y0 = Y1 = Px[1];
                First = false;
            }
            X0 = std::min(X0, Px[0]);
            X1 = std::max(X1, Px[0]);
            Y0 = std::min(Y0, Px[1]);
            Y1 = std::max(Y1, Px[1]);
        }
    }
    // With no point projected, PtScis keeps its previous value.
    if (First) return;
    // The edges are rounded to the nearest pixel, not outwards: 12.4 gives 12 and 99.6 gives 100.
    PtScis = {TA2i{int32_t(std::nearbyint(X0)), int32_t(std::nearbyint(Y0))},
              TA2i{int32_t(std::nearbyint(X1)), int32_t(std::nearbyint(Y1))}};
}

// ==================================================================================================
// Bounds
// ==================================================================================================

namespace {

// Grows around boxes given as centre and half extent. Empty makes the first box replace the zero
// limits, which would otherwise pull the origin in. Centre 100 with half 10, then centre 50 with
// half 5, gives 45 to 110: centre 77.5, half 32.5. Centre and Half mean nothing while Empty is
// set.
struct TBox {
    TA3f Min{}, Max{};
    bool Empty = true;
    void Add(const TA3f& C, const TA3f& E) {
        for (size_t I = 0; I < 3; ++I) {
            const float Lo = C[I] - E[I], Hi = C[I] + E[I];
            Min[I] = Empty ? Lo : std::min(Min[I], Lo);
            Max[I] = Empty ? Hi : std::max(Max[I], Hi);
        }
        Empty = false;
    }
    TA3f Centre() const { return {(Min[0] + Max[0]) * 0.5f, (Min[1] + Max[1]) * 0.5f, (Min[2] + Max[2]) * 0.5f}; }
    TA3f Half() const { return {(Max[0] - Min[0]) * 0.5f, (Max[1] - Min[1]) * 0.5f, (Max[2] - Min[2]) * 0.5f}; }
};

// A node's box extent along the axes of its sector.
TA3f ExtentInSector(const T3DNode& N) {
    // Each box axis adds its absolute share to each sector axis, giving the tightest aligned box
    // around the turned one. A box with halves 10 and 10 turned by 45 degrees reaches about 14.1
    // along both axes.
    TA3f E{};
    for (size_t I = 0; I < 3; ++I)
        for (size_t A = 0; A < 3; ++A) E[I] += std::fabs(N.WrlMat[A][I]) * N.CBExt[A];
    return E;
}

}  // namespace

void TSector::UpdateVolume() {
    // An empty sector keeps its previous bounds.
    if (Geometry.empty()) return;
    TBox Casters, All;
    for (const TGeometry* G : Geometry) {
        const TA3f E = ExtentInSector(*G);
        if (G->ObjFlag & OF_CastsShadows) Casters.Add(G->WCnt, E);
        All.Add(G->WCnt, E);
    }
    // The sector's own bounds follow the shadow casters alone. Without any caster they stay as
    // they were, while the receiver box below is still renewed from all geometries.
    if (!Casters.Empty) {
        LCnt = Casters.Centre();
        CBExt = Casters.Half();
        RExt = LengthVec3(CBExt);
        AddVec3To(WCnt, LCnt, WrlMat[3]);
        BaseCnt = LCnt;
        BaseExt = CBExt;
    }
    SdwRecExt = {All.Centre(), All.Half()};
    TA3f Far;
    AddVec3To(Far, SdwRecExt[0], WrlMat[3]);
    // Per axis this is the distance from WCnt to the far side of the receiver box, so its length
    // is a radius around WCnt that encloses the whole box. An offset of (30, 0, 0) with halves
    // (10, 30, 0) gives (40, 30, 0) and a radius of 50. WCnt must already be updated above.
    for (size_t I = 0; I < 3; ++I) Far[I] = std::fabs(Far[I] - WCnt[I]) + SdwRecExt[1][I];
    SdwRecRds = LengthVec3(Far);
}

// ==================================================================================================
// Neighbours and migration
// ==================================================================================================

void TSector::RemoveNeighbour(TSector* S) {
    const auto It = std::find(Neighbour.begin(), Neighbour.end(), S);
    if (It == Neighbour.end()) return;
    *It = Neighbour.back();
    Neighbour.pop_back();
}

// Neighbour links are held on both sides, so this sector is first taken out of each neighbour's
// list and then drops its own.
void TSector::Disable() {
    for (TSector* N : Neighbour)
        if (N) N->RemoveNeighbour(this);
    Neighbour.clear();
}

namespace {

// Only physics objects and geometry controllers are shifted here, through the whole subtree. The
// children's local matrices need no change, being relative to a parent that moves.
void ShiftSubtree(T3DNode& N, const TA3f& Shift) {
    if (N.PhysObj) N.PhysObj->ShiftCoords(Shift);
    if (IsGeometryFlag(N.NodeFlag))
        if (auto* G = dynamic_cast<TGeometry*>(&N); G && G->GeomCtrl) G->GeomCtrl->ShiftCoords(Shift);
    for (const auto& C : N.ChildList()) ShiftSubtree(*C, Shift);
}

}  // namespace

void MigrateNodeToSector(P3DNode Node, TSector& To) {
    if (!Node || Node->Sector == &To) return;
    TSector* From = Node->Sector;
    TA3f Shift{};
    // The shift keeps the world position when the origin changes. From a sector at 100 to one at
    // 300 the shift is -200: a node at local 250 goes to 50, and both are 350 in the world.
    // Without an old sector the shift is zero.
    if (From) SubVec3To(Shift, From->WrlMat[3], To.WrlMat[3]);
    ShiftSubtree(*Node, Shift);
    // A node with a physics object has been shifted through that object already, so its local
    // matrix is not moved here as well.
    if (!Node->PhysObj) {
        AddVec3(Node->LclMat[3], Shift);
        Node->Updatematrices();
    }
    // The old sector's lists still name the node; the flag requests the pass that clears them out.
    if (From) From->ValidateFlag |= VF_ContentRemoved;
    if (!To.AddChild(Node)) return;
    // A node that was not in the scene is only made a child. One that was is registered with its
    // new sector, which also sets Sector throughout its subtree.
    if (Node->NodeFlag & NF_InScene) {
        const P3DNode One[] = {Node};
        To.AppendNodes(One);
    }
}

// ==================================================================================================
// Forgetting a node that is about to be freed
// ==================================================================================================

void TSector::ForgetNode(T3DNode& Node) {
    if (IsGeometryFlag(Node.NodeFlag)) {
        if (auto* G = dynamic_cast<TGeometry*>(&Node)) {
            const auto It = std::find(Geometry.begin(), Geometry.end(), G);
            if (It != Geometry.end()) {
                RemoveGeometry(*G);
                // If the geometry was among the processed ones, the mark goes down with it;
                // otherwise the first new geometry would count as processed and get no light list.
                // The erase below keeps the order, so old ones stay ahead of new ones.
                if (It - Geometry.begin() <= Geometries) --Geometries;
                Geometry.erase(It);
            }
        }
    }
    if ((Node.NodeFlag & 0x5F) == NK_LightSource) {
        auto& L = static_cast<TLightSource&>(Node);
        std::erase(OwnLight, &L);
        // The loop runs over a copy of the alias list, so RemoveAlias may change the light's own
        // list meanwhile.
        for (TLightAlias* A : std::vector<TLightAlias*>(L.Alias)) L.RemoveAlias(A);
        if (Scene) Scene->RemoveLightSource(L);
    }
    if ((Node.NodeFlag & 0x5F) == NK_VoxelLight) std::erase(VoxLgt, static_cast<TVoxelLight*>(&Node));
    std::erase(TrgrZone, &Node);
    // The whole subtree is forgotten, because the children go with their parent. Child sectors are
    // passed over: they keep their content in lists of their own.
    for (const auto& C : Node.ChildList())
        if (!IsSectorFlag(C->NodeFlag)) ForgetNode(*C);
    // Cameras and running animations are listed by the scene, not the sector, and would keep
    // pointers to the freed node.
    if (Scene) {
        std::erase_if(Scene->Camera, [&Node](const TCamera* C) { return C == &Node; });
        Scene->DeactivateNodeAnims(&Node);
    }
}
