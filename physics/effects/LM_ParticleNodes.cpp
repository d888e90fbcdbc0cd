// Particle nodes: the node that carries a particle system and draws it, and the effects' materials.
#include "physics/effects/LM_ParticleNodes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/gl/LM_OpenGL.h"
#include "core/names/LM_Names.h"
#include "render/effects/LM_PostEffects.h"
#include "render/renderer/LM_3DView.h"
#include "render/materials/LM_Materials.h"
#include "render/effects/LM_ParticleDraw.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

namespace {

// NodeFlag of effect nodes: made at run time, never written back to content.
constexpr uint32_t RunTimeNode = NF_RunTime;

// What the render procedure keeps between frames: the published particles and the quads, grown at
// the draws to the particles alive.
struct TParticleDrawState {
    std::vector<TDrawnParticle> Items;
    TParticleGeometry Geometry;
};

// The system's quads, refilled for the camera of the view being drawn, drawn with the projection's
// depth term moved toward the camera: the bias falls with the square of the distance, so sparks
// close to a wall are not cut by it, and shifts a little with each supersampled pass.
void RenderSoft(TParticleSystem& S, TParticleDrawState& D, const TSubObject& Part) {
    const T3DView* V = ViewState().CurrentView;
    if (!V || !V->Camera || !S.CObj) return;
    const float Lrp = S.DrawLrp;
    S.Snapshot(Lrp, D.Items);
    // The quads' buffers follow the particles alive, not the ring, which a content file may make a
    // million slots long (some 170 MB of quads): a system never drawn holds none.
    const size_t Room = D.Geometry.Vtx.size() / 4;
    if (Room < D.Items.size())
        D.Geometry.Init(int32_t(std::min(std::max(D.Items.size(), 2 * Room), size_t(S.RingSize()))));
    TParticleDrawParams P;
    const uint32_t Options = S.DrawnOptions();
    P.Options = Options;
    P.PrtclLife = S.PrtclLife;
    P.PrtclSize = S.PrtclSize;
    P.PrtclGrowth = S.PrtclGrowth;
    P.CycleCols = S.CycleCols;
    P.Opacity = Part.Material ? Part.Material->Opacity : 1.0f;
    P.SOCnt = S.CObj->WCnt;
    P.NodeMat = S.CObj->WrlMat;
    P.Camera = V->Camera->WrlMat;
    P.Lrp = Lrp;
    if (D.Geometry.Refill(P, D.Items) <= 0) return;
    const TA3f& Eye = V->Camera->WrlMat[3];
    TA3f To;
    SubVec3To(To, S.CObj->WCnt, Eye);
    const float Dist2 = std::max(1.0f, DotVec3(To, To));
    const float A = S.PrtclSoft * 500 / Dist2;
    // The projection loaded now is the view's for this pass (a supersampled pass moves it).
    TA4x4f Saved{};
    GL.GetFloatv(GL_PROJECTION_MATRIX_, &Saved[0][0]);
    TA4x4f Prj = Saved;
    Prj[2][2] += A * ViewState().MSPassEnd - A * 0.25f;
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&Prj[0][0]);
    D.Geometry.Draw((Options & PO_ColourMask) != 0, (Part.VBFormat & VF_TexCoord0) != 0);
    GL.LoadMatrixf(&Saved[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
}

} // namespace

// -- Materials -----------------------------------------------------------------------------------

TMaterialManager3* SceneMaterials(TScene& Scene) {
    for (const auto& R : Scene.Renderer)
        if (const auto* T = dynamic_cast<const TRenderer*>(R.get()); T && T->Materials) return T->Materials;
    return nullptr;
}

TMaterial* EffectMaterial(TMaterialManager3* Materials, const char* Name, std::span<const uint8_t> Record) {
    if (!Materials) return nullptr;
    const CStr N = StrToCStr(Name);
    if (!Materials->MaterialExists(N)) Materials->SetOwnRecord(N, Record);
    return Materials->GetMaterial(N);
}

// -- Nodes ---------------------------------------------------------------------------------------

std::unique_ptr<TGeometry> NewParticleGeometry(std::unique_ptr<TParticleSystem> System,
                                               const TParticleSysDescriptor& Desc, TMaterial* Material,
                                               const char* Name) {
    auto G = std::make_unique<TGeometry>();
    auto Part = std::make_shared<TSubObject>();
    Part->Material = Material;
    G->SubObj.push_back(Part);
    G->NodeFlag |= RunTimeNode;
    StrToCStr(Name, G->Name);
    TParticleSystem* S = System.get();
    S->SetObject(G.get());
    G->PhysObj = std::move(System);
    S->Configure(Desc);
    auto State = std::make_shared<TParticleDrawState>();   // its quads made at the first draw
    TSubObject* P = Part.get();
    Part->RenderProc = [S, State, P] { RenderSoft(*S, *State, *P); };
    return G;
}

TParticleSystem* NodeParticles(const T3DNode* Node) {
    return Node ? dynamic_cast<TParticleSystem*>(Node->PhysObj.get()) : nullptr;
}
