// Sectors, per frame: own-light upkeep, and the visibility, lighting and fading of geometry in
// visible (Validate) and invisible (Validate_I) sectors.
#include <algorithm>

#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

uint32_t FrameStamp() {
    // Values 0 and 1 of ValidateID mean "out of date" and "just moved": the stamp stays above them.
    return std::max<uint32_t>(uint32_t(MainState().FrameCount), 2u);
}

}  // namespace

// ==================================================================================================
// Own lights
// ==================================================================================================

void TSector::ValidateOwnLights() {
    const float Delta = Scene ? Scene->TimeDelta : 0.0f;
    for (size_t I = 0; I < OwnLight.size();) {
        TLightSource& L = *OwnLight[I];
        // A stamped light needs no more than its flicker step. A light that now belongs to another
        // sector is therefore dropped from this list only once its ValidateID is back at 0 or 1.
        if (L.ValidateID > 1) {
            if (L.LgtFlags & LGF_Flickers) L.ProcessAnim(true, Delta);
            ++I;
            continue;
        }
        if (L.Sector != this) {
            if (!(L.NodeFlag & NF_InScene)) {
                // Loops over a copy of the alias list, so the iteration stays valid when
                // RemoveAlias changes L.Alias.
                for (TLightAlias* A : std::vector<TLightAlias*>(L.Alias)) L.RemoveAlias(A);
                if (Scene) Scene->RemoveLightSource(L);
            }
            OwnLight[I] = OwnLight.back();
            OwnLight.pop_back();
            continue;
        }
        RefreshOwnLight(L);
        ++I;
    }
    for (size_t I = 0; I < VoxLgt.size();) {
        TVoxelLight& V = *VoxLgt[I];
        if (V.ValidateID < 2 && V.Sector != this) {
            // RemAmbientLight can be unset, so it is tested before the call; the voxel light
            // leaves the list either way.
            if (!(V.NodeFlag & NF_InScene) && Scene && Scene->RemAmbientLight) Scene->RemAmbientLight(V.AmbLgt);
            VoxLgt[I] = VoxLgt.back();
            VoxLgt.pop_back();
            continue;
        }
        if (V.ValidateID < 2) {
            V.ValidateID = FrameStamp();
            V.AmbLgt.Flags |= ALF_Position;
            V.AmbLgt.NewPos = V.WrlMat[3];
        }
        ++I;
    }
}

void TSector::RefreshOwnLight(TLightSource& L) {
    L.ValidateID = FrameStamp();
    if (!(L.LgtFlags & LGF_NoAmbientPos)) {
        L.AmbLgt.Flags |= ALF_Position;
        L.AmbLgt.NewPos = L.WrlMat[3];
        if ((L.ObjFlag & OF_OrientMask) == OF_ConeDown) L.AmbLgt.NewPos[1] = 0;
    }
    TLightAlias* Own = FindAlias(&L);
    if (!Own) Own = AddAlias(&L);
    Own->UpdateFromMaster();
    if ((ObjFlag & OF_LightGrid) && Scene) {
        UpdateGridPos(L);
        if (L.PosAxis == 3) Scene->GridPropagateLight(L);
        else Scene->GridAddLight(L);
    } else {
        PropagateLight(*Own);
    }
    if (L.LgtFlags & LGF_Flickers) L.ProcessAnim(false, Scene ? Scene->TimeDelta : 0.0f);
    // Runs after propagation and the flicker step, so the aliases, the own one included, take over
    // the light's state as those steps left it.
    for (TLightAlias* A : L.Alias) A->UpdateFromMaster();
}

// ==================================================================================================
// Lighting of one geometry
// ==================================================================================================

void MarkShadowVisibility(TGeometry& G) {
    // Follows the Nxt links from FirstLgt, not the storage order. The first entry with no shadow
    // bits ends the walk, so entries linked after it mark nothing; a negative or out-of-range
    // index ends it too.
    for (int32_t C = G.FirstLgt; C >= 0 && C < int32_t(G.LgtLst.size());) {
        const TLightListItem& E = G.LgtLst[size_t(C)];
        if (E.SdwVis == 0) break;
        if (E.Lgt) E.Lgt->VisBits |= E.SdwVis;
        C = E.Nxt;
    }
}

void TSector::LightGeometry(TGeometry& G, bool Mark) {
    if (G.LgtLst.size() < Light.size()) ExpandLgtLst(G, int32_t(G.LgtLst.size()) - 1);
    // The shorter length bounds the loop, so entries beyond the sector's lights are left
    // untouched.
    const size_t N = std::min(G.LgtLst.size(), Light.size());
    for (size_t I = 0; I < N; ++I) Light[I]->EffectOnObj(G, G.LgtLst[I]);
    SortLightList(G);
    if (Mark) MarkShadowVisibility(G);
}

void TSector::RelightGeometry(TGeometry& G, std::span<TLightAlias* const> Changed, bool Mark) {
    bool Any = false;
    for (TLightAlias* A : Changed) {
        // The alias's index is its place in Light; light lists are indexed the same way.
        const auto It = std::find_if(Light.begin(), Light.end(), [A](const auto& P) { return P.get() == A; });
        const size_t I = size_t(It - Light.begin());
        if (It == Light.end() || I >= G.LgtLst.size()) continue;
        // Only a changed Int calls for a new sort. An alias whose other values changed still has
        // its entry rewritten, but the list order stands.
        const float Before = G.LgtLst[I].Int;
        A->EffectOnObj(G, G.LgtLst[I]);
        Any |= G.LgtLst[I].Int != Before;
    }
    if (Any) SortLightList(G);
    if (Mark) MarkShadowVisibility(G);
}

std::vector<TLightAlias*> TSector::TakeChangedAliases() {
    std::vector<TLightAlias*> Changed;
    for (const auto& A : Light) {
        // Cleared for unchanged aliases as well, since the frame's geometries add their bits
        // afresh.
        A->VisBits = 0;
        if (!A->ValidateFlag) continue;
        Changed.push_back(A.get());
        // Reading the flag consumes it: a second call in the same frame would return nothing, so
        // the caller has to apply the result to its geometry.
        A->ValidateFlag = 0;
        if (A->SdwMap) A->SdwMap->ReqUpdate = 63;
    }
    return Changed;
}

void TSector::FadeGeometry(TGeometry& G) {
    // The step scales with MaxFade, so a full fade takes a TimeDelta total of 200 whatever MaxFade
    // is. With MaxFade 1 and TimeDelta 20 the step is 0.1, or ten frames.
    const float Step = (Scene ? Scene->TimeDelta : 0.0f) * 0.005f * G.MaxFade;
    const bool Visible = G.VisBits & VB_ViewMask;
    if (G.GeomState & GS_FadeOut) {
        G.Fade = std::min(G.Fade + Step, G.MaxFade);
        // Fade counts upwards to invisibility. With MaxFade below 0.999 the geometry never reaches
        // the hidden branch and stays in the fading state.
        if (G.Fade < 0.999f) {
            if (Visible) G.VisBits = (G.VisBits & ~VB_ViewMask) | VB_Fading;
        } else {
            G.VisBits &= ~VB_ViewMask;   // fully faded out: hidden
        }
        return;
    }
    if (G.Fade <= 0) return;
    G.Fade -= Step;
    if (G.Fade <= 0.001f) G.Fade = 0;
    else if (Visible) G.VisBits = (G.VisBits & ~VB_ViewMask) | VB_Fading;
}

// ==================================================================================================
// Visible and invisible sectors
// ==================================================================================================

bool TSector::Validate() {
    bool Changed = false;
    const std::vector<TLightAlias*> ChangedAliases = TakeChangedAliases();
    if (!ChangedAliases.empty()) Changed = true;
    const uint32_t Stamp = FrameStamp();
    for (TGeometry* GP : Geometry) {
        TGeometry& G = *GP;
        G.VisBits = UseScissor ? uint32_t(VB_Scissored) : 0u;
        if (!ActPortal.empty() && PortalException(G)) {
            VisBits |= 1u;
        } else {
            TBoundingVol Bv{G.WCnt, G.RExt, G.CBExt, G.WrlMat};
            // Volume 2 sets the value 4 in G.VisBits, but 1 when VisMode is 2.
            for (int32_t V = 0; V < ViewVols && V < int32_t(ViewVol.size()); ++V) {
                // A directly seen sector only holds the volumes of the views that meet it; the
                // others are left over from earlier frames.
                if (VisMode != 2 && V < 32 && !(VisBits & (1u << V))) continue;
                // Each view draws what its own bit marks; a portal sector's volumes are slices of
                // the first view's, so they all mark its bit.
                if (ViewVol[size_t(V)] && ViewVol[size_t(V)]->BVIntersects(&Bv))
                    G.VisBits |= VisMode != 2 && V < 28 ? 1u << V : 1u;
            }
        }
        // Taken before FadeGeometry can clear the view bits, so geometry that is fading still
        // updates its controllers and marks shadows.
        const bool Visible = G.VisBits & VB_ViewMask;
        if (Visible)
            for (const auto& VC : G.VController)
                if (VC && VC->VCUpdate()) Changed = true;
        if (G.ValidateID == 1) {
            if (ObjFlag & OF_LightGrid) UpdateGridPos(G);
            if (G.ObjFlag & OF_InLightLists) LightGeometry(G, Visible);
            G.ValidateID = Stamp;
            if (Visible) Changed = true;
        } else if ((G.ObjFlag & OF_InLightLists) && !ChangedAliases.empty()) {
            RelightGeometry(G, ChangedAliases, Visible);
        } else if ((G.ObjFlag & OF_InLightLists) && Visible) {
            // Nothing about the lighting changed, but the aliases' VisBits were cleared at the
            // start of the frame, so the shadow marks must be set again.
            MarkShadowVisibility(G);
        }
        FadeGeometry(G);
    }
    // Has to follow the geometry loop, which gathers the bits being handed over here.
    for (const auto& A : Light)
        if (A->SdwMap) A->SdwMap->VisBits |= A->VisBits;
    return Changed;
}

void TSector::Validate_I() {
    const std::vector<TLightAlias*> ChangedAliases = TakeChangedAliases();
    const uint32_t Stamp = FrameStamp();
    for (TGeometry* GP : Geometry) {
        TGeometry& G = *GP;
        G.VisBits &= VB_Invisible;
        if (G.ValidateID == 1) {
            if (ObjFlag & OF_LightGrid) UpdateGridPos(G);
            if (G.ObjFlag & OF_InLightLists) LightGeometry(G, false);
            G.ValidateID = Stamp;
        } else if ((G.ObjFlag & OF_InLightLists) && !ChangedAliases.empty()) {
            // Done even though the sector is unseen: the change flags are already cleared, so
            // skipping this would leave stale light lists when the sector comes into view.
            RelightGeometry(G, ChangedAliases, false);
        }
    }
}
