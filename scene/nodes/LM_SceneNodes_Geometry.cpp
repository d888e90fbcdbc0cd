// Geometry nodes: parts, compile and release, instance compile (shared or copied parts, controllers),
// drawing one part, and the controller bases.
#include "scene/nodes/LM_SceneNodes_Geometry.h"

#include <random>

#include "core/gl/LM_FrameBuffer.h"
#include "core/maths/LM_Math.h"
#include "core/base/LM_MessageSink.h"
#include "scene/nodes/LM_WorldLink.h"
#include "core/base/LM_MessageText.h"

void (*ReleaseMaterialProc)(TMaterial* Material) = nullptr;

namespace {

// Seeds of new geometry; main thread only, like node creation.
uint32_t DrawRngSeed() {
    static std::mt19937 Rng{std::random_device{}()};
    return uint32_t(Rng());
}

// Pops the matrix pushed for a part on every way out, so a failing draw cannot unbalance the stack.
class TMatrixPop {
public:
    TMatrixPop() = default;
    ~TMatrixPop() { PopMatrix(); }
    TMatrixPop(const TMatrixPop&) = delete;
    TMatrixPop& operator=(const TMatrixPop&) = delete;
};

}  // namespace

// ==================================================================================================
// Material references
// ==================================================================================================

void ReleaseMaterial(TMaterial*& Material) {
    if (!Material) return;
    TMaterial* const Old = Material;
    Material = nullptr;
    if (ReleaseMaterialProc) {
        ReleaseMaterialProc(Old);
        return;
    }
    if (--Old->RefCount < 0) ReportMessage(MK_Error, "Error", "Negative material reference count.");
}

void AddMaterialRef(TMaterial* Material) {
    if (Material) ++Material->RefCount;
}

// ==================================================================================================
// TSubObject and the controller bases
// ==================================================================================================

TSubObject::TSubObject() : RenderProc([this] { Render(); }), VBMode(GL_STATIC_DRAW_ARB) {}

TSubObject::~TSubObject() { ReleaseMaterial(Material); }

bool TVertexController::VCCompile(TGeometry& NewOwner) {
    Owner = &NewOwner;
    return true;
}

// ==================================================================================================
// TGeometry: life
// ==================================================================================================

TGeometry::TGeometry() : RngSeed(DrawRngSeed()) { NodeFlag = (NodeFlag & ~NK_KindMask) | NK_Geometry; }

// Parts, controllers and the light list go with their members: a part shared with instances stays
// alive for them.
TGeometry::~TGeometry() = default;

TGeometry* TGeometry::MasterGeometry() const {
    return InstanceOf == this ? nullptr : dynamic_cast<TGeometry*>(InstanceOf);
}

std::unique_ptr<T3DNode> TGeometry::CreateInstance() {
    if (CustomInstancing) return CustomInstancing(*this);
    auto Node = std::make_unique<TGeometry>();
    Node->Name = Name;
    AddInstance(Node.get());
    return Node;
}

// ==================================================================================================
// TGeometry: compile and release
// ==================================================================================================

void TGeometry::CompilePart(TSubObject& Part) {
    uint32_t Format = 1;   // bit 0 carries no attribute: position only
    if (ObjFlag & OF_DeltaFormat) Format |= VF_Delta;
    const TMaterial* M = Part.Material;
    if (!M) {   // a part without a material draws plain and casts nothing
        Part.VBFormat = Format;
        Part.CastShadow = Part.ShadowAlpha = false;
        return;
    }
    if (M->Requires & RQ_Normals) Format |= VF_Normal;
    if (M->Requires & RQ_TexMapping) Format |= VF_TexCoord0;
    if (M->Requires & RQ_Tangents) Format |= VF_Tangent;
    if (M->Requires & RQ_Colours) Format |= VF_Colour;
    Part.VBFormat = Format;
    Part.CastShadow = M->CastShadows;
    if (Part.CastShadow && !(ObjFlag & OF_NoShadowNoLight)) ObjFlag |= OF_CastsShadows;
    Part.ShadowAlpha = (M->BlendMode & BM_AlphaTestedShadow) || ((M->MatParams & MP_ShadowAlpha) && M->Opacity > 0.75f);
    if (M->BlendMode == 0) Part.SOFlags |= SOF_Opaque;
    else Part.SOFlags &= ~SOF_Opaque;
    Part.BackCulled = !(M->MatParams & MP_TwoSided);
    for (int C = 0; C < 3; ++C) MaxLitOut[C] = MaxF(MaxLitOut[C], M->LitRGBOut[C]);
}

// Fade modes: 2 fades fully out, 3 to 0.45 (and a parent fading with it only to 0.3). A child can
// fade with its parent only when the parent is geometry.
void TGeometry::ApplyFadeMode() {
    const uint32_t Mode = (ObjFlag & OF_FadeModeMask) >> OF_FadeModeShift;
    if (Mode == 0) return;
    TGeometry* const ParentGeom =
        Parent && IsGeometryFlag(Parent->NodeFlag) ? dynamic_cast<TGeometry*>(Parent) : nullptr;
    if (!ParentGeom) ObjFlag &= ~OF_FadeWithParent;
    if (Mode == 2) {
        MaxFade = 1.0f;
    } else if (Mode == 3) {
        MaxFade = 0.45f;
        if (ObjFlag & OF_FadeWithParent) ParentGeom->MaxFade = 0.3f;
    }
}

void TGeometry::ObjectCompile() {
    ObjFlag |= OF_Compiled;
    MaxLitOut = {0, 0, 0};
    SdwBias = 1.0f - 0.01f * float((GeomFlag >> 16) & 0xF);
    ObjFlag &= ~(OF_CastsShadows | OF_Lit);
    for (const SharedSubObject& Part : SubObj)
        if (Part) CompilePart(*Part);
    ApplyFadeMode();
    if (!(ObjFlag & OF_NoShadowNoLight) && LengthSqVec3(MaxLitOut) > 1e-8f) ObjFlag |= OF_Lit;
    if (OnCompile) OnCompile(*this);
}

void TGeometry::ReleaseCompiled() {
    if (PhysObj) PhysObj->Disable();
    for (const SharedSubObject& Part : SubObj) {
        if (!Part) continue;
        Part->FreeData();
        Part->WireMem.reset();
    }
    T3DNode::ReleaseCompiled();
}

// ==================================================================================================
// TGeometry: instances
// ==================================================================================================

void TGeometry::CopyMstrSubObjs() {
    const TGeometry* const M = MasterGeometry();
    if (!M) return;
    std::vector<SharedSubObject> Own;
    Own.reserve(M->SubObj.size());
    for (const SharedSubObject& From : M->SubObj) {
        auto Part = std::make_shared<TSubObject>();
        Part->SOFlags = From->SOFlags;
        Part->FRng = From->FRng;
        Part->VRng = From->VRng;
        Part->IndxSz = From->IndxSz;
        Part->VBMode = From->VBMode;
        Part->VrtxReqs = From->VrtxReqs;
        Part->Material = From->Material;
        AddMaterialRef(Part->Material);
        Part->WireMem = From->WireMem;
        Part->BackCulled = From->BackCulled;
        Part->CastShadow = From->CastShadow;
        Part->ShadowAlpha = From->ShadowAlpha;
        // Only blended parts get vertex data of their own (they are the ones an instance changes).
        // The copy shares the master's primitive list through its count and never claims it
        // (PrimMemSz stays 0), so neither side can free it under the other.
        if (!(From->SOFlags & SOF_Opaque)) {
            if (From->VBCount > 0) From->CopyTo(*Part, Part->VBMode);
            if (!From->VrtDelta.empty()) Part->VrtDelta.assign(size_t(From->VBCount), TA3f{});
            if (!From->VTangent.empty()) Part->VTangent = From->VTangent;
        }
        Own.push_back(std::move(Part));
    }
    SubObj = std::move(Own);
    OpqSubObjs = M->OpqSubObjs;
}

void TGeometry::InstanceVControllers() {
    const TGeometry* const M = MasterGeometry();
    VController.clear();
    if (!M) return;
    for (const auto& From : M->VController) VController.push_back(From ? From->CreateInstance() : nullptr);
    // A controller that will not bind is dropped: the last one takes its place and is examined next.
    for (size_t I = 0; I < VController.size();) {
        if (VController[I] && VController[I]->VCCompile(*this)) {
            VController[I]->VCInitVBs();
            ++I;
        } else {
            std::swap(VController[I], VController.back());
            VController.pop_back();
        }
    }
}

void TGeometry::InstanceCompile() {
    TGeometry* const M = MasterGeometry();
    T3DNode::InstanceCompile();
    if (!M) return;
    try {
        if (ObjFlag & OF_OwnPartCopies) {
            CopyMstrSubObjs();
        } else {
            SubObj = M->SubObj;   // the very same part objects
            OpqSubObjs = M->OpqSubObjs;
        }
        MaxFade = M->MaxFade;
        if (((ObjFlag & OF_FadeModeMask) >> OF_FadeModeShift) == 3) ApplyFadeMode();
        if (M->GeomCtrl) GeomCtrl = M->GeomCtrl->CreateInstance(*this);
        MaxLitOut = M->MaxLitOut;
        SdwBias = M->SdwBias;
        InstanceVControllers();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Node manager", WithCause("Error creating geometry copy.", E));
    }
}

void TGeometry::InstanceDisable() {
    if ((NodeFlag & NF_InScene) && Sector) WorldLink.LeaveTraversal(*Sector, *this);
    if (PhysObj) PhysObj->Disable();
    GeomCtrl.reset();
    // Shared parts stay with the master; own copies go with their last holder, and the lists they
    // share with the master's parts stay alive for the master.
    SubObj.clear();
    T3DNode::InstanceDisable();
}

// ==================================================================================================
// TGeometry: drawing
// ==================================================================================================

void TGeometry::Render(int32_t Part) {
    if (Part < 0 || Part > SubObjs() || !SubObj[size_t(Part)]) return;
    TSubObject& P = *SubObj[size_t(Part)];
    if (!P.RenderProc) return;
    if (ObjFlag & OF_SectorSpace) {
        P.RenderProc();
        return;
    }
    PushMultMatrix(GLMat);
    TMatrixPop Pop;
    P.RenderProc();
}

void TGeometry::InstRender(int32_t Part) {
    if (Part < 0 || Part > SubObjs() || !SubObj[size_t(Part)]) return;
    PushMultMatrix(GLMat);
    TMatrixPop Pop;
    SubObj[size_t(Part)]->DrawGeom();
}
