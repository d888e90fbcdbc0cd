// Scenes: creation and destruction, companions, lights and animations, content append, the
// removal queue, the per-frame validation, materials and the deferred freeing of scenes.
#include "scene/world/LM_Scenes.h"

#include <algorithm>
#include <mutex>

#include "core/data/LM_Inifile.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"

namespace {
// Holds the current-scene pointer that Validate and FreeSceneNow set and the scene's destructor
// clears. Being constinit, it is ready before any dynamic initialiser runs, so start-up code in
// other units can already use it.
constinit TScenesState ScenesStateRec;
}
TScenesState& ScenesState() { return ScenesStateRec; }
// Replaces the whole record, so a field added to TScenesState later is reset as well. The hook,
// the two factories and the deferred scenes below lie outside the record and keep their values.
void ResetScenesState() { ScenesStateRec = TScenesState{}; }
THookList<void(TScene& Scene)> SceneCreatedHook;
// While this is null, a scene created with Render true simply gets no renderer, and every loop
// over Renderer then does nothing.
std::unique_ptr<TAbstractRenderer> (*RendererFactory)() = nullptr;
// Null means lights get no shadow map. The code that walks the lights therefore tests ShadowMap
// before using it.
std::unique_ptr<TAbstractShadowMap> (*ShadowMapFactory)(TLightSource& Light, int32_t Detail) = nullptr;

namespace {


std::vector<std::unique_ptr<TScene>> DeferredScene;   // scenes waiting for their simulation to let go
// Lets InitialiseScenes be called repeatedly without registering the handler twice. FinaliseScenes
// resets it, so a later initialisation registers again.
bool HandlerInstalled = false;

// A node leaving the scene with its subtree: out of the scene, not drawn, matrices kept.
void DetachFromScene(T3DNode& N) {
    N.NodeFlag &= ~NF_InScene;
    N.VisBits = 0;
    // A non-zero ValidateID marks the matrices as still good. In TakeOut mode RemoveNode writes 0
    // instead, which asks for them to be recomputed.
    N.ValidateID = 1;
    // The node's real sector is lost here. RemoveNode copies it into the queue entry before
    // calling this, and the freeing step works from that copy.
    if (!IsSectorFlag(N.NodeFlag)) N.Sector = WorldSector;
    for (const auto& C : N.ChildList()) DetachFromScene(*C);
}

// Every node of the subtree loses the in-scene bit and, for geometry, its light list.
void ClearNodeSceneState(T3DNode& N) {
    N.NodeFlag &= ~NF_InScene;
    // The flag test comes first, so the dynamic_cast is only paid for nodes already marked as
    // geometry.
    if (IsGeometryFlag(N.NodeFlag))
        if (auto* G = dynamic_cast<TGeometry*>(&N)) {
            G->LgtLst.clear();
            G->FirstLgt = -1;
        }
    for (const auto& C : N.ChildList()) ClearNodeSceneState(*C);
}

}  // namespace

// ==================================================================================================
// Companions
// ==================================================================================================

TAbstractRenderer::~TAbstractRenderer() {
    // When a base destructor runs, the derived renderer is already gone. Listeners still
    // registered are dropped here without being called.
    OnBaseOpaquesDrawn.Clear();
    OnOpaquesDrawn.Clear();
    OnAdditiveDrawn.Clear();
    OnEnvDrawn.Clear();
    OnDrawEdges.Clear();
}

// ==================================================================================================
// Life
// ==================================================================================================

TScene::TScene(bool Render) {
    NodeFlag = uint32_t(NK_Scene) | uint32_t(NF_InScene);
    // The scene is its own scene and its own sector, so code that goes from a node to its Sector
    // and on to its Scene also works for nodes placed directly in the scene.
    Scene = this;
    Sector = this;
    // Slot 0 of SSector is the scene itself. The begin() + 1 ranges, the loops that start at 1 and
    // the Index == 0 case in SetSectorVisibility all depend on that.
    SSector.push_back(this);
    // A negative setting is raised to 0 before the cast. Otherwise -1 would become 4294967295 in
    // the unsigned field.
    SdwDtl = uint32_t(std::max(IniState().ShadowDetail, 0));
    LastRunTime = GetPerfCounter();
    ObjLibMgr = MakeSceneLibraries(*this);
    // The libraries exist by now, so listeners can use them. The renderer does not: it is added
    // after the hook has run.
    SceneCreatedHook.Execute(*this);
    if (Render && RendererFactory) AddRenderer(RendererFactory());
}

TScene::~TScene() {
    if (ScenesState().CurrentScene == this) ScenesState().CurrentScene = nullptr;
    // First: masters freed below would otherwise look their names up in the project's libraries,
    // which the project may have closed already.
    ObjLibMgr.reset();
    // An exception leaving a destructor would end the program, so a failure during teardown is
    // caught and reported, and the base classes are still destroyed afterwards.
    try {
        OnRemoveNodes.Clear();
        OnShiftViewer.Clear();
        Camera.clear();
        ActiveAnim.clear();
        Renderer.clear();
        Environment = nullptr;
        Plugin.clear();
        // Removed materials are forgotten by the renderers (gone now) and freed.
        {
            // The inner block releases the lock before the queues and the tree are torn down. The
            // lock is taken once more at the end, for materials released by that teardown.
            std::lock_guard Lock(MaterialLock);
            if (Mat.Free)
                for (TMaterial* M : Mat.Removed) Mat.Free(M);
            Mat.Removed.clear();
        }
        // Nodes waiting in the queues go first: they may still point into sectors. Their sectors
        // forget them first (a sector freed later read a freed node's light list).
        for (const TRemoveNode& R : RemNode)
            if (R.Node && R.Sctr) R.Sctr->ForgetNode(*R.Node);
        for (const TRemoveNode& R : DelNode)
            if (R.Node && R.Sctr) R.Sctr->ForgetNode(*R.Node);
        RemNode.clear();
        DelNode.clear();
        // Sectors are freed with the child list; none may reach into another while that happens.
        for (TSector* S : SSector) {
            // SSector includes the scene itself, so its own neighbour list and Scene pointer are
            // cleared here too.
            S->Neighbour.clear();
            S->Scene = nullptr;
        }
        SSector.clear();
        SceneLight.clear();
        TempSect.reset();
        // The tree goes now, while the scene's material lists live: its parts let go of their
        // materials, and one left without references is listed there and freed. Freed with the
        // base node, after these members, it was listed in a list already gone (and leaked).
        // The scene's own lists point into that tree: let go of them first, as a sector does.
        for (TGeometry* G : Geometry) {
            G->LgtLst.clear();
            G->FirstLgt = -1;
        }
        Geometry.clear();
        Light.clear();
        while (LastChildIndex() >= 0) RemoveChild(GetChild(0));
        std::lock_guard Lock(MaterialLock);
        if (Mat.Free)
            for (TMaterial* M : Mat.Removed) Mat.Free(M);
        // Clears the pointers that were just freed, so nothing destroyed later can find them in
        // the list.
        Mat.Removed.clear();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Error deleting scene: " + NameOf(this), E));
    }
}

void TScene::AddRenderer(std::unique_ptr<TAbstractRenderer> R) {
    // A factory may return null. Such a result is dropped here, so the loops over Renderer can
    // call each entry without a test.
    if (!R) return;
    R->Scene = this;
    Renderer.push_back(std::move(R));
}

void TScene::AddPlugin(std::unique_ptr<TScenePlugin> P) {
    if (P) Plugin.push_back(std::move(P));
}

// ==================================================================================================
// Lights and animations
// ==================================================================================================

void TScene::AddLightSource(TLightSource& L) {
    // A light that already has a shadow map keeps it, so taking a light out and adding it again
    // does not build a second one.
    if ((L.ObjFlag & OF_CastShadows) && ShadowMapFactory && !L.ShadowMap) {
        // The light's own flag bits lower the scene's detail: a scene value of 3 with a light
        // value of 1 gives 2. Both are cast to signed first, so a light value above the scene's
        // gives a negative number and not a huge one.
        L.ShadowMap = ShadowMapFactory(L, int32_t(SdwDtl) - int32_t(L.LgtFlags & LGF_ShadowDetailMask));
        if (L.ShadowMap) L.ShadowMap->Light = &L;
    }
    if (OnAddLight) OnAddLight(L);
    SceneLight.push_back(&L);
}

void TScene::RemoveLightSource(TLightSource& L) {
    // The grid is told before the list is searched, so it hears of the light even when SceneLight
    // does not hold it.
    if (ObjFlag & OF_LightGrid) GridRemoveLight(L);
    const auto It = std::find(SceneLight.begin(), SceneLight.end(), &L);
    // A light that is not listed ends here, so removing one twice is harmless to the list and
    // OnRemoveLight runs only for listed lights.
    if (It == SceneLight.end()) return;
    if (OnRemoveLight) OnRemoveLight(L);
    *It = SceneLight.back();
    // The last light takes the freed slot, which avoids shifting the rest. The order of SceneLight
    // is therefore not kept, and an index into it is not valid after a removal.
    SceneLight.pop_back();
}

// Starts a node's animation, and each new start turns the direction round: a controller left at
// KFP_Forward now plays KFP_Backward, and the next activation turns it back. Other playback modes
// are left alone. The test for a running pair must come before the flip, or activating twice would
// reverse an animation in mid-play.
void TScene::ActivateAnim(P3DNode Node, TKFController* KFC) {
    for (const TActiveAnim& A : ActiveAnim)
        if (A.Obj == Node && A.KFC == KFC) return;
    if (KFC && (KFC->PlayBackMode == KFP_Forward || KFC->PlayBackMode == KFP_Backward))
        KFC->PlayBackMode = KFC->PlayBackMode == KFP_Forward ? KFP_Backward : KFP_Forward;
    ActiveAnim.push_back({Node, KFC, uint32_t(MainState().GameTime)});
}

// Removal moves the last entry into the freed slot, so the index only advances past entries that
// stay. With entries A, B, C and A removed, the list becomes C, B, and slot 0 is looked at again
// to test C.
void TScene::DeactivateNodeAnims(P3DNode Node) {
    for (size_t I = 0; I < ActiveAnim.size();) {
        if (ActiveAnim[I].Obj != Node) {
            ++I;
            continue;
        }
        ActiveAnim[I] = ActiveAnim.back();
        ActiveAnim.pop_back();
    }
}

void TScene::UpdateActiveAnims() {
    for (size_t I = 0; I < ActiveAnim.size();) {
        TActiveAnim& A = ActiveAnim[I];
        // Game time is in milliseconds and Play takes seconds since the start: started at 5000 and
        // now at 6500 gives 1.5. A refers into the vector, so it stays valid only while nothing is
        // added to ActiveAnim.
        const bool Playing = A.KFC->Play(float(uint32_t(MainState().GameTime) - A.PlayBackStart) / 1000.0f);
        // Zero marks the matrices from the root node down as out of date. It is also set for an
        // animation that has just ended, so its last pose still reaches the matrices.
        A.Obj->GetRootNode()->ValidateID = 0;
        if (Playing) {
            ++I;
            continue;
        }
        ActiveAnim[I] = ActiveAnim.back();
        ActiveAnim.pop_back();
    }
}

// ==================================================================================================
// Content
// ==================================================================================================

void TScene::AppendSector(TSector& S) {
    // The sector joins the list before its nodes are appended, and has its Scene pointer and
    // material table by then too, so AppendNodes works on a sector that is already connected.
    SSector.push_back(&S);
    S.NodeFlag |= NF_InScene;
    S.Scene = this;
    if (NodeFlag & NF_Dynamic) S.NodeFlag |= NF_Dynamic;
    // One entry for each material index from 0 to Materials, so Materials 11 needs 12 entries.
    // ProcessNewMaterials enlarges the tables when the count grows.
    S.MatRef.assign(size_t(Materials + 1), TMaterialRefList{});
    std::vector<P3DNode> Content;
    // The children are copied to a separate list first, so the span given to AppendNodes does not
    // depend on the child list staying unchanged.
    for (const auto& C : S.ChildList()) Content.push_back(C.get());
    S.AppendNodes(Content);
    // Rebuilt from SSector without slot 0, so the scene is never listed as its own neighbour.
    Neighbour.assign(SSector.begin() + 1, SSector.end());
    // With a light grid, existing lights are not spread into the new sector through aliases, so
    // the loop below is skipped.
    if (ObjFlag & OF_LightGrid) return;
    try {
        // Lights already in the scene reach into the new sector.
        for (size_t I = 0; I < Light.size(); ++I)
            if (TLightAlias* Made = PropagateAlias(*Light[I], S)) PropagateLight(*Made);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Scene", WithCause("Error appending Sector.", E));
    }
}

void TScene::AppendContent(std::span<const P3DNode> Nodes) {
    try {
        // New materials are taken in first, so the sectors' material tables are large enough
        // before nodes that use those materials are appended.
        ProcessNewMaterials();
        for (size_t I = 0; I < Nodes.size(); ++I) {
            const P3DNode N = Nodes[I];
            if (!N) continue;
            if (IsPlainSectorFlag(N->NodeFlag)) {
                auto* S = dynamic_cast<TSector*>(N);
                // A sector already in the list is skipped, so passing it again does not append its
                // content twice.
                if (!S || std::find(SSector.begin(), SSector.end(), S) != SSector.end()) continue;
                if (S->Parent == this) AppendSector(*S);
                else ReportMessage(MK_Error, "Scene", "Sector " + NameOf(S) + " is not part of the scene.");
                continue;
            }
            // The first node that is not a sector: the rest of the list goes to its sector. Leading
            // sectors were appended above and are not appended a second time.
            TSector* Target = N->Sector && N->Sector != WorldSector ? N->Sector : this;
            Target->AppendNodes(Nodes.subspan(I));
            break;
        }
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Scene", WithCause("Error appending content.", E));
    }
    // A separate try block, so plugins and the hook still hear of the nodes when the append above
    // failed, and a failing plugin is reported as such.
    try {
        for (const auto& P : Plugin)
            if (P->flags & SPF_WantsAddNodes) P->OnAddNodes(Nodes);
        if (OnAppendNodes) OnAppendNodes(Nodes);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Scene", WithCause("Plugin error appending content.", E));
    } catch (...) {   // plugins and the hook are other modules' code
        ReportMessage(MK_Error, "Scene", WithUnknownCause("Plugin error appending content."));
    }
}

TSector* TScene::AddSector(std::unique_ptr<TSector> S) {
    // AddChild must come before AppendContent, which only accepts a sector whose Parent is this
    // scene. Ownership moves to the child list, and the returned pointer is only a reference.
    TSector* const Raw = static_cast<TSector*>(AddChild(std::unique_ptr<T3DNode>(std::move(S))));
    if (!Raw) return nullptr;
    const P3DNode One[] = {Raw};
    AppendContent(One);
    return Raw;
}

void TScene::RemoveSector(TSector* S) {
    // The search starts at slot 1, so the scene cannot be removed from its own list.
    const auto It = std::find(SSector.begin() + 1, SSector.end(), S);
    if (It != SSector.end()) {
        *It = SSector.back();
        SSector.pop_back();
        Neighbour.assign(SSector.begin() + 1, SSector.end());
        OnRemoveNodes.Execute(S);
    }
    // Runs even when the sector was not listed, and dereferences S, which must not be null. The
    // sector stays in the child list: this unlinks it but does not free it.
    UnlinkSectorContent(*S);
}

// Empties the lists a sector keeps about its content without freeing the nodes. The NF_InScene
// test has to come before the flag is cleared near the end, or the sector's lights would stay in
// SceneLight.
void TScene::UnlinkSectorContent(TSector& S) {
    for (TGeometry* G : S.Geometry) {
        G->LgtLst.clear();
        G->FirstLgt = -1;
    }
    S.Geometry.clear();
    // The index of the last entry, so -1 stands for an empty list. Lights below follows the same
    // rule.
    S.Geometries = -1;
    if (S.NodeFlag & NF_InScene) {
        for (TLightSource* L : S.OwnLight) RemoveLightSource(*L);
        for (TVoxelLight* V : S.VoxLgt)
            if (RemAmbientLight) RemAmbientLight(V->AmbLgt);
    }
    S.OwnLight.clear();
    S.Lights = -1;
    for (const auto& A : S.Light)
        if (A->Master) std::erase(A->Master->Alias, A.get());
    S.Light.clear();
    S.MatRef.clear();
    for (const auto& C : S.ChildList()) ClearNodeSceneState(*C);
    S.NodeFlag &= ~NF_InScene;
    S.VoxLgt.clear();
    S.TrgrZone.clear();
}

// ==================================================================================================
// Removal queue
// ==================================================================================================

void TScene::RemoveNode(P3DNode Node, uint32_t Mode) {
    if (!Node) return;
    TRemoveNode R;
    R.Node = Node;
    // Must be read before DetachFromScene sets the node's sector to WorldSector. The queue entry
    // is then the only place that still knows the sector that has to forget the node.
    R.Sctr = Node->Sector;
    R.Mode = Mode;
    if (Node->Sector) Node->Sector->ValidateFlag |= VF_ContentRemoved;
    {
        // The simulation thread reads the sectors and flags of the nodes it steps (dropping those
        // that left its sector) under the node lock.
        std::unique_lock<TCriticalSection> Lock;
        if (SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*SimNodeLock);
        if (Mode != RM_TakeOut) {
            DetachFromScene(*Node);
        } else {
            // Only the node itself is marked, not its subtree. ValidateID 0 has its matrices
            // recomputed when it is used again.
            Node->NodeFlag &= ~NF_InScene;
            Node->VisBits = 0;
            Node->ValidateID = 0;
        }
    }
    RemNode.push_back(std::move(R));
}

void TScene::RemoveNode(std::unique_ptr<T3DNode> Node) {
    if (!Node) return;
    const P3DNode Raw = Node.get();
    RemoveNode(Raw, RM_Free);
    // Relies on the call above having just put this node at the back of the queue. Ownership stays
    // in the entry, which FreeRemovedNodes resets after the sector has forgotten the node.
    RemNode.back().Owned = std::move(Node);
}

void TScene::DrainRemovals() {
    if (RemNode.empty()) return;
    {
        std::unique_lock<TCriticalSection> Lock;
        if (SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*SimNodeLock);
        // Entries move over in the order they were queued. The queues are separate because
        // listeners must hear of the removal before FreeRemovedNodes destroys anything.
        while (!RemNode.empty()) {
            TRemoveNode R = std::move(RemNode.front());
            RemNode.pop_front();
            if (!IsSectorFlag(R.Node->NodeFlag)) R.Node->Sector = WorldSector;
            DelNode.push_back(std::move(R));
        }
    }
    // Called after the node lock is released, so listeners do not run while holding it. The nodes
    // just moved, sectors apart, carry WorldSector by now, the same value the listeners receive.
    OnRemoveNodes.Execute(WorldSector);
}

// Finishes the removals that DrainRemovals moved to DelNode. TakeOut only gives the node its
// sector back, DeleteWhenFree frees it through its parent once the subtree is unused, and Free
// destroys the node the entry owns. If an exception ends the pass, the entries still queued are
// tried again in the next frame.
void TScene::FreeRemovedNodes() {
    try {
        for (size_t I = 0; I < DelNode.size();) {
            TRemoveNode& R = DelNode[I];
            bool Handled = true;
            switch (R.Mode) {
            case RM_TakeOut: {
                std::unique_lock<TCriticalSection> Lock;
                if (SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*SimNodeLock);
                R.Node->Sector = R.Sctr;
                break;
            }
            case RM_DeleteWhenFree:
                if (R.Node->SubtreeInUse()) {
                    // Still in use: the entry stays queued and is tested again at the next call,
                    // so the node's memory outlives its users.
                    Handled = false;
                    break;
                }
                {
                    // The simulation thread reads the sectors of the nodes it still lists as drawn.
                    std::unique_lock<TCriticalSection> Lock;
                    if (SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*SimNodeLock);
                    R.Node->SetSector(R.Sctr);
                }
                if (R.Sctr) R.Sctr->ForgetNode(*R.Node);
                if (R.Node->Parent && R.Node->Parent != WorldSector) {
                    // Out of its parent's list under the node lock (the simulation thread hangs
                    // items given back by hands into the sectors' lists), freed outside it.
                    std::unique_ptr<T3DNode> Owned;
                    {
                        std::unique_lock<TCriticalSection> Lock;
                        if (SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*SimNodeLock);
                        Owned = R.Node->Unlink();
                    }
                    if (Owned) T3DNode::DeleteNode(std::move(Owned), DF_FreeNow | DF_ParentHandled);
                    else R.Node->Delete(DF_FreeNow);   // reports the node it cannot free
                } else {
                    ReportMessage(MK_Error, "Scene manager",
                                  "Removed node " + NameOf(R.Node) + " has no owner to free it from.");
                }
                break;
            case RM_Free:
                // The sector holds plain pointers to its nodes, so it must drop this one before
                // the reset below frees it.
                if (R.Sctr) R.Sctr->ForgetNode(*R.Node);
                R.Owned.reset();
                break;
            default:
                break;
            }
            if (!Handled) {
                ++I;
                continue;
            }
            // The last entry fills the gap and the index stays put, so the moved entry is handled
            // in this same pass.
            DelNode[I] = std::move(DelNode.back());
            DelNode.pop_back();
        }
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Scene manager", WithCause("Error deleting removed objects.", E));
    }
}

// ==================================================================================================
// Validation
// ==================================================================================================

void TScene::SetSectorVisibility(TSector& S, int32_t Index) {
    // Reset on every call, because only the portal case below turns it on. A sector that was seen
    // through a portal last frame would otherwise keep an old scissor.
    S.UseScissor = false;
    if (!(S.NodeFlag & NF_InScene) || S.VisMode == 0) {
        S.VisBits = 0;
        S.ActPortal.clear();
        return;
    }
    if (Index == 0) {
        // Index 0 is the scene itself, which counts as seen in every view volume without a test.
        S.VisBits = 0xFFFFFFFF;
        return;
    }
    // VisMode 2 is a sector seen through portals. Each portal that leads to a directly seen sector
    // and faces the viewer cuts one view volume out of the scene's first one.
    if (S.VisMode == 2) {
        S.ActPortal.clear();
        S.ViewVols = 0;
        for (TPortalCon& P : S.Portal) {
            P.PrtlFlag = 0;
            // Only a portal into a directly seen sector opens a view into this one.
            if (!P.ConSect || P.ConSect->VisMode != 1) continue;
            // Recorded before the viewer tests, so a portal that opens no view this frame still
            // keeps the list non-empty. Validate then gives the sector its full validation
            // although VisBits is 0.
            S.ActPortal.push_back(&P);
            const TA3f N{P.PortalPln[0], P.PortalPln[1], P.PortalPln[2]};
            // The signed distance of the viewer from the portal's plane. With normal (0, 0, 1) and
            // plane distance 5, a viewer at z = 7 gives 2 and passes, while one at z = 5 gives 0
            // and is skipped, as is one behind the plane.
            if (DotVec3(ViewerPos, N) - P.PortalPln[3] < 1e-6f) continue;
            if (ViewVol.empty() || !ViewVol[0]) continue;
            // Slots are kept between frames and only ViewVols counts those in use. When the slice
            // below fails the count is not raised, so the next portal reuses the same slot.
            if (size_t(S.ViewVols) >= S.ViewVol.size()) S.ViewVol.push_back(nullptr);
            if (!ViewVol[0]->SlicePolygon(P.PortalPts.data(), 4, ViewerPos, S.ViewVol[size_t(S.ViewVols)])) continue;
            P.PrtlFlag = 1;
            ++S.ViewVols;
        }
        if (S.ViewVols > 0) {
            S.VisBits = 1;
            S.GetPortalScissor();
            S.UseScissor = true;
        } else {
            S.VisBits = 0;
        }
        return;
    }
    S.ActPortal.clear();
    const int32_t Count = ViewVols;
    while (int32_t(S.ViewVol.size()) < Count) S.ViewVol.push_back(std::make_unique<TConvexVol>());
    // The sector's slots run parallel to the scene's view volumes, including those that miss the
    // sector. A bit in VisBits tells which slots were filled this frame.
    S.ViewVols = Count;
    S.VisBits = 0;
    TBoundingVol Bv;
    TransformVec3(Bv.Cnt, S.LCnt, S.WrlMat);
    Bv.Rds = S.RExt;
    Bv.BExt = S.CBExt;
    Bv.Mat = S.WrlMat;
    for (int32_t J = 0; J < Count && J < int32_t(ViewVol.size()); ++J) {
        if (!ViewVol[size_t(J)]) continue;
        // An empty sector (no bounds yet) is taken as seen.
        if (S.RExt > 0 && !ViewVol[size_t(J)]->BVIntersects(&Bv)) continue;
        // Bit J stands for view volume J: a sector met by volumes 0 and 2 ends with 1 + 4 = 5.
        S.VisBits |= 1u << J;
        ViewVol[size_t(J)]->CopyTranslated(S.ViewVol[size_t(J)], S.WrlMat[3]);
    }
}

void TScene::UpdateVisibility() {
    for (size_t I = 0; I < SSector.size(); ++I) {
        TSector& S = *SSector[I];
        SetSectorVisibility(S, int32_t(I));
        S.ValidateTransforms();
    }
}

// One frame's update, in a fixed order. Animations and removals come first, then the viewer, then
// visibility, which reads ViewerPos and the view volumes, and then the sectors' changes and
// transforms. Done is only ever set to false here, when a step had work to do, so the caller
// chooses its starting value.
void TScene::Validate(bool& Done) {
    ScenesState().CurrentScene = this;
    Idle = true;
    try {
        if (BeforeValidate) BeforeValidate(*this);
        if (MainState().PauseCount <= 0) UpdateActiveAnims();
        DrainRemovals();
        OnValidate.Execute(&Done);
        if (UpdateViewer && UpdateViewer()) Done = false;
        UpdateVisibility();
        for (TSector* S : SSector) S->ValidateOwnLights();
        for (TLightSource* L : SceneLight)
            if (L->ShadowMap) L->ShadowMap->VisBits = 0;
        // All sectors finish this first stage before any starts the second, so no sector's second
        // stage runs beside a neighbour still waiting for its first.
        for (TSector* S : SSector)
            if (S->ValidateFlag & VF_ContentChange1) {
                S->ProcessContentChange1();
                Done = false;
            }
        for (TSector* S : SSector)
            if (S->ValidateFlag & VF_GeometryAdded) {
                S->ProcessContentChange2();
                Done = false;
            }
        {
            // The geometries' matrices are read under the node lock: a body joining on the
            // simulation thread has its nodes placed by its set-up there, under that lock.
            std::unique_lock<TCriticalSection> Lock;
            if (SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*SimNodeLock);
            for (TSector* S : SSector) {
                if (S->VisBits == 0 && S->ActPortal.empty()) S->Validate_I();
                else if (S->Validate()) Done = false;
            }
        }
        if (OnTransformsModified) OnTransformsModified(*this);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Scene manager", WithCause("Validation error.", E));
    }
    // Outside the try block, so queued nodes are freed even after a validation error. Materials
    // come after nodes, because freeing a node can release its last material, which is then dealt
    // with in the same frame.
    FreeRemovedNodes();
    if (!KeepOldMaterials) ProcessRemovedMaterials();
}

// ==================================================================================================
// Materials
// ==================================================================================================

// Loader threads fill the lists under MaterialLock, so they are taken whole under it and worked on
// outside it: a renderer building shaders may go to the material manager, which takes its own lock
// before MaterialLock.
void TScene::ProcessNewMaterials() {
    std::vector<TMaterial*> New, Removed;
    std::function<void(TMaterial*)> Free;
    int32_t Count = 0;
    {
        std::lock_guard Lock(MaterialLock);
        // Without new materials the removed ones stay listed, for ProcessRemovedMaterials to take.
        if (Mat.New.empty()) return;
        New.swap(Mat.New);
        Removed.swap(Mat.Removed);
        Free = Mat.Free;
        Count = Mat.Count;
    }
    // Removed materials go before the new ones are built, so the renderers have dropped the old
    // pointers before they see the new list.
    ForgetMaterials(Removed, Free);
    for (const auto& R : Renderer) R->BuildNewShaders2(New);
    // Materials is the highest index, one less than the count: a count of 12 gives 12 table
    // entries and Materials 11. The tables only grow, so existing references keep their index.
    if (Count - 1 > Materials) {
        for (TSector* S : SSector)
            if (S->MatRef.size() < size_t(Count)) S->MatRef.resize(size_t(Count));
        Materials = Count - 1;
    }
}

void TScene::ProcessRemovedMaterials() {
    std::vector<TMaterial*> Removed;
    std::function<void(TMaterial*)> Free;
    {
        std::lock_guard Lock(MaterialLock);
        if (Mat.Removed.empty()) return;
        Removed.swap(Mat.Removed);
        Free = Mat.Free;
    }
    ForgetMaterials(Removed, Free);
}

// The renderers forget the removed materials before they are freed.
void TScene::ForgetMaterials(std::span<TMaterial* const> Removed, const std::function<void(TMaterial*)>& Free) {
    if (Removed.empty()) return;
    for (const auto& R : Renderer) R->RemoveMaterials(Removed);
    if (Free)
        for (TMaterial* M : Removed) Free(M);
}

void TScene::ShiftViewer(const TA3f& Shift) {
    // Listeners receive a pointer to this copy, so a change one of them makes cannot reach the
    // caller's vector. The pointer is valid only during the call.
    TA3f Copy = Shift;
    OnShiftViewer.Execute(&Copy);
}

// ==================================================================================================
// Scene bounds
// ==================================================================================================

void TScene::IncludeSectorVolumes() {
    TA3f Min, Max;
    SubVec3To(Min, LCnt, CBExt);
    AddVec3To(Max, LCnt, CBExt);
    auto Grow = [&Min, &Max](const TA3f& C, const TA3f& E) {
        for (size_t I = 0; I < 3; ++I) {
            Min[I] = std::min(Min[I], C[I] - E[I]);
            Max[I] = std::max(Max[I], C[I] + E[I]);
        }
    };
    auto Extent = [](const TSector& S, const TA3f& Half, bool Cap) {
        TA3f E{};
        for (size_t I = 0; I < 3; ++I) {
            // The half size along a world axis is the sum of the box's half sizes, weighted by the
            // absolute matrix entries. Turned 90 degrees about the third axis, half sizes (4, 1,
            // 2) become (1, 4, 2).
            for (size_t A = 0; A < 3; ++A) E[I] += std::fabs(S.WrlMat[A][I]) * Half[A];
            // The bounding radius is a second limit: at 45 degrees the turned box can reach
            // further than the sphere around the content.
            if (Cap) E[I] = std::min(E[I], S.RExt);
        }
        return E;
    };
    for (size_t I = 1; I < SSector.size(); ++I) Grow(SSector[I]->WCnt, Extent(*SSector[I], SSector[I]->CBExt, true));
    for (size_t I = 0; I < 3; ++I) {
        // With own bounds from -10 to 10 and a sector from 25 to 35, the range is -10 to 35, which
        // gives a centre of 12.5 and a half size of 22.5.
        LCnt[I] = (Min[I] + Max[I]) * 0.5f;
        CBExt[I] = (Max[I] - Min[I]) * 0.5f;
    }
    RExt = LengthVec3(CBExt);
    WCnt = LCnt;
    SubVec3To(Min, SdwRecExt[0], SdwRecExt[1]);
    AddVec3To(Max, SdwRecExt[0], SdwRecExt[1]);
    for (size_t I = 1; I < SSector.size(); ++I) {
        TA3f C;
        AddVec3To(C, SSector[I]->SdwRecExt[0], SSector[I]->WrlMat[3]);
        Grow(C, Extent(*SSector[I], SSector[I]->SdwRecExt[1], false));
    }
    TA3f Far;
    // The shadow box need not be centred on WCnt, so the farther side is taken on each axis. The
    // length of that vector reaches the farthest corner.
    for (size_t I = 0; I < 3; ++I) Far[I] = std::max(std::fabs(Min[I] - WCnt[I]), std::fabs(Max[I] - WCnt[I]));
    SdwRecRds = LengthVec3(Far);
}

// ==================================================================================================
// Freeing scenes
// ==================================================================================================

void FreeSceneNow(std::unique_ptr<TScene> Scene) {
    if (!Scene) return;
    ScenesState().CurrentScene = Scene.get();
    Scene.reset();
    // No scene is current after this, even if a different one was before the call.
    ScenesState().CurrentScene = nullptr;
}

void FreeSceneDeferred(std::unique_ptr<TScene> Scene) {
    if (!Scene) return;
    // A scene the simulation is still stepping cannot be destroyed yet. It is parked with its
    // ownership here until SceneNodeFreeHandler finds SF_Simulated cleared.
    if (!(Scene->SceneFlags.load() & SF_Simulated)) {
        FreeSceneNow(std::move(Scene));
        return;
    }
    Scene->SceneFlags.fetch_or(SF_WaitingToBeFreed);
    DeferredScene.push_back(std::move(Scene));
}

int32_t DeferredScenes() { return int32_t(DeferredScene.size()); }

bool SceneNodeFreeHandler() {
    for (size_t I = 0; I < DeferredScene.size();) {
        if (DeferredScene[I]->SceneFlags.load() & SF_Simulated) {
            ++I;
            continue;
        }
        // Taken out of the list before it is destroyed, so the list is already consistent when the
        // scene's destructor runs other code.
        std::unique_ptr<TScene> Gone = std::move(DeferredScene[I]);
        DeferredScene[I] = std::move(DeferredScene.back());
        DeferredScene.pop_back();
        FreeSceneNow(std::move(Gone));
    }
    return true;
}

void InitialiseScenes() {
    if (HandlerInstalled) return;
    ApplicationHandler.Add(SceneNodeFreeHandler, HookOrder::AppFreeScenes);
    HandlerInstalled = true;
}

void FinaliseScenes() {
    // Frees the remaining scenes without looking at SF_Simulated, so the simulation has to be
    // finished with them before this is called.
    while (!DeferredScene.empty()) {
        std::unique_ptr<TScene> Gone = std::move(DeferredScene.back());
        DeferredScene.pop_back();
        FreeSceneNow(std::move(Gone));
    }
    if (HandlerInstalled) ApplicationHandler.Remove(SceneNodeFreeHandler);
    HandlerInstalled = false;
}
