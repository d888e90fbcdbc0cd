// Cameras, light sources, voxel lights and light aliases; propagation, light effects, light-list
// sorting and the global ambient light.
#include "scene/world/LM_Lights.h"

#include <algorithm>
#include <cmath>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Matrices.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {
// constinit has the record initialised before any dynamic initialiser runs, so other units' static
// constructors may already call LightsState().
constinit TLightsState LightsStateRec;
}
TLightsState& LightsState() { return LightsStateRec; }
void ResetLightsState() { LightsStateRec = TLightsState{}; }

namespace {

// Just under the largest float, so squaring it gives infinity and no finite distance fails a range
// test. A light flagged attenuated but with AttenDist 0 therefore passes AttenUpdateEffect's range
// tests and, with AttenFactor 0, gets the full falloff value of 1.
constexpr float NoRange = 3.4e38f;

TA3f Rgb(const TA4f& V) { return {V[0], V[1], V[2]}; }
void SetRgb(TA4f& V, const TA3f& C) { V = {C[0], C[1], C[2], V[3]}; }

// xorshift32: the flicker's own numbers, so a light's flicker is repeatable from its seed.
float NextRandom(uint32_t& State) {
    // Zero is the one state xorshift can't leave: each shift and xor would give zero again, and
    // the flicker would stand still.
    if (State == 0) State = 0x2545F491;
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    // The top 24 bits over 2^24 fit a float exactly, so the result lies in 0 up to but not
    // including 1.
    return float(State >> 8) * (1.0f / 16777216.0f);
}

// The emissive glow of a geometry follows its light: the first part and the geometry itself.
void SetEmission(TGeometry& G, float Scale) {
    if (!G.SubObj.empty() && G.SubObj[0]) {
        G.SubObj[0]->SOFlags |= 0x10;
        G.SubObj[0]->EmisScale = Scale;
    }
    G.EmisScale = Scale;
}

TGeometry* AsGeometry(P3DNode N) {
    return N && IsGeometryFlag(N->NodeFlag) ? dynamic_cast<TGeometry*>(N) : nullptr;
}

}  // namespace

// ==================================================================================================
// TCamera
// ==================================================================================================

TCamera::TCamera() { NodeFlag = NK_Camera; }

// Turns the camera in place: only the three axis rows of LclMat are replaced, row 3 (its position)
// stays. Both positions are read from LclMat without any conversion between parent frames.
void TCamera::LookAtTarget() {
    if (!Target) return;
    if (ValidateID == 0) Updatematrices();
    if (Target->ValidateID == 0) Target->Updatematrices();
    TA3f Dir;
    SubVec3To(Dir, LclMat[3], Target->LclMat[3]);
    // The bound is on the squared length, so it means a distance under 1e-6; the camera then keeps
    // its old axes.
    if (LengthSqVec3(Dir) < 1e-12f) return;   // on the target: no direction to look along
    NormaliseVec3(Dir);
    TA3x3f B;
    BasisFromDir(B, Dir);
    LclMat[0] = B[0];
    LclMat[1] = B[1];
    LclMat[2] = B[2];
    Updatematrices();
}

// ==================================================================================================
// TVoxelLight
// ==================================================================================================

TVoxelLight::TVoxelLight() { NodeFlag = NK_VoxelLight; }

void TVoxelLight::UpdateColour() {
    // The max keeps a negative Multiplier from turning into NaN under the root. Multiplier 4 gives
    // 2, so Colour is scaled by 3.0 in linear mode and by 1.2 otherwise.
    ScaleVec3To(AmbLgt.NewCol, Colour, std::sqrt(std::max(Multiplier, 0.0f)) * (IniState().LinearRGB ? 1.5f : 0.6f));
    AmbLgt.Flags |= ALF_Colour;
    ValidateID = 0;
}

void TVoxelLight::UpdateTerms() {
    UpdateColour();
    AmbLgt.Atten = AttenDist;
    AmbLgt.Flags |= ALF_Atten;
}

void TVoxelLight::ObjectCompile() {
    UpdateTerms();
    T3DNode::ObjectCompile();
}

void TVoxelLight::InstanceCompile() {
    T3DNode::InstanceCompile();
    const auto* M = dynamic_cast<const TVoxelLight*>(InstanceOf);
    // Without a master of this type the node keeps its own values.
    if (!M || M == this) return;
    Colour = M->Colour;
    Multiplier = M->Multiplier;
    AttenDist = M->AttenDist;
    BaseMult = M->BaseMult;
    AmbLgt.NewCol = M->AmbLgt.NewCol;
    AmbLgt.Atten = M->AmbLgt.Atten;
}

// ==================================================================================================
// TLightSource
// ==================================================================================================

TLightSource::TLightSource() {
    NodeFlag = NK_LightSource;
    ObjFlag = OF_CastShadows;
}

TLightSource::~TLightSource() {
    // The aliases belong to their sectors; they must not reach back to a light that is gone.
    for (TLightAlias* A : Alias) A->Master = nullptr;
}

// Kept apart from UpdateColour because ProcessAnim calls it alone: a flicker changes the diffuse
// and specular terms, while MaxRGB, MaxInt and FAmbient hold still.
void TLightSource::UpdateBaseColour() {
    TA3f D = Colour;
    if (IniState().LinearRGB) {
        SRGBToLinearCol3f(D);
        ScaleVec3(D, Multiplier);
    } else {
        // Multiplier 4 gives a factor of 1.5 here, against 4 in the linear branch, where the
        // colour is also converted from sRGB first.
        ScaleVec3(D, std::sqrt(std::max(Multiplier, 0.0f)) * 0.75f);
    }
    SetRgb(FDiffuse, D);
    FSpecular = (ObjFlag & OF_NoSpecularTerm) ? TA4f{0, 0, 0, 1} : FDiffuse;
}

void TLightSource::UpdateColour() {
    if (Multiplier < 1e-8f) return;
    UpdateBaseColour();
    MaxRGB = Rgb(FDiffuse);
    MaxInt = LumaCol3f(MaxRGB);
    if (ObjFlag & OF_NoAmbientTerm) {
        FAmbient = {0, 0, 0, 1};
    } else {
        TA3f A = MaxRGB;
        SetRgb(FAmbient, ScaleVec3(A, Ambient));
    }
    ScaleVec3To(AmbLgt.NewCol, Colour, std::sqrt(std::max(Multiplier * Ambient, 0.0f)) * (IniState().LinearRGB ? 1.5f : 0.6f));
    const float Atten = Ambient >= 1e-8f ? AttenDist : 0.0f;
    // Small changes of distance are swallowed: from 500 to 500.8 the record and its flag stay as
    // they are, from 500 to 502 both are updated. An Ambient of practically zero asks for distance
    // 0.
    if (std::fabs(Atten - AmbLgt.Atten) > 1.0f) {
        AmbLgt.Atten = Atten;
        AmbLgt.Flags |= ALF_Atten;
    }
    AmbLgt.Flags |= ALF_Colour;
}

void TLightSource::UpdateTerms() {
    UpdateColour();
    if ((ObjFlag & OF_Attenuated) && AttenDist > 0) {
        // K is set for a cubic falloff 1 / ((K * d)^3 + 1): at d = AttenDist the cube is 99 and
        // the level 1/100. RExt below solves the same cubic for the distance where M has fallen to
        // 0.05. For M = 1 and AttenDist 1000 that is 19^(1/3) / K, about 577, or about 721 after
        // the 1.25 of non-linear mode.
        float K = std::pow(99.0f, 0.3333f) / AttenDist;
        float M = MaxInt;
        // Above this bound the base given to pow stays positive: the root of 0.025 is about 0.158,
        // which makes it about 2.16. A negative base with a fractional exponent would yield NaN.
        if (M <= 0.025f) {
            RExt = 1.0f;
        } else {
            // The root lengthens the range of dim lights: MaxInt 0.25 counts as 0.5, so the base
            // is 9 rather than 4.
            if (M < 1.0f) M = std::sqrt(M);
            RExt = std::pow(M / 0.05f - 1.0f, 0.3333f) / K;
        }
        if (!IniState().LinearRGB) {
            K *= 0.7f;
            RExt *= 1.25f;
        }
        AttenFactor = K;
    } else {
        AttenFactor = 0;
        RExt = NoRange;
    }
    CastShadows = ObjFlag & OF_CastShadows;
    ValidateID = 0;
}

void TLightSource::ObjectCompile() {
    // Drops whatever flicker level ProcessAnim last left in Multiplier, so range and MaxInt are
    // worked out from the steady brightness.
    Multiplier = BaseMult;
    UpdateTerms();
    T3DNode::ObjectCompile();
}

void TLightSource::InstanceCompile() {
    T3DNode::InstanceCompile();
    const auto* M = dynamic_cast<const TLightSource*>(InstanceOf);
    if (!M || M == this) return;
    FAmbient = M->FAmbient;
    FDiffuse = M->FDiffuse;
    FSpecular = M->FSpecular;
    AttenFactor = M->AttenFactor;
    MaxRGB = M->MaxRGB;
    MaxInt = M->MaxInt;
    LgtFlags = M->LgtFlags;
    Colour = M->Colour;
    Ambient = M->Ambient;
    Multiplier = M->Multiplier;
    AttenDist = M->AttenDist;
    AttenParam = M->AttenParam;
    ShadowSoften = M->ShadowSoften;
    ShadowBlur = M->ShadowBlur;
    SpotCut = M->SpotCut;
    SpotSft = M->SpotSft;
    PosAxis = M->PosAxis;
    SdwDtlReduce = M->SdwDtlReduce;
    BaseMult = M->BaseMult;
    AnimSpd = M->AnimSpd;
    AnimStr = M->AnimStr;
    AnimEmi = M->AnimEmi;
    CastShadows = M->CastShadows;
    // The master's range is carried over by the ratio of the two scales: range 500 at scale 2
    // becomes 1000 at scale 4. A master scale of 0 counts as 1 to avoid the division.
    RExt = M->RExt * CScl / (M->CScl != 0 ? M->CScl : 1.0f);
    // The scaling above may have shrunk NoRange or overflowed it, so an unattenuated light gets it
    // back.
    if (AttenFactor == 0) RExt = NoRange;
    // An instance's ambient record uses 0.5 where UpdateColour uses 0.6: kept as stored levels
    // were tuned with it.
    ScaleVec3To(AmbLgt.NewCol, Colour, std::sqrt(std::max(Multiplier * Ambient, 0.0f)) * (IniState().LinearRGB ? 1.5f : 0.5f));
}

// The caller owns the result; AddInstance is given only a plain pointer. No light parameter is
// copied here, that waits for InstanceCompile.
std::unique_ptr<T3DNode> TLightSource::CreateInstance() {
    auto L = std::make_unique<TLightSource>();
    L->Name = Name;
    AddInstance(L.get());
    return L;
}

void TLightSource::ProcessAnim(bool UpdateAliasesToo, float TimeDelta) {
    const float A = AnimSpd * TimeDelta * 0.01f;
    const float R = NextRandom(AnimSeed);
    // A random walk of the speed AnimDir. Between -0.9 and 0.9 it is nudged either way by up to A;
    // beyond them only back towards the middle, so the offset doesn't stick at the clamp. The
    // number and order of NextRandom calls are part of the flicker's repeatability.
    if (AnimOfs >= 0.9f) AnimDir -= R * A;
    else if (AnimOfs <= -0.9f) AnimDir += R * A;
    else AnimDir += (R - 0.5f) * 2.0f * A;
    AnimOfs = std::clamp(AnimOfs + NextRandom(AnimSeed) * AnimDir * TimeDelta * 0.1f, -1.0f, 1.0f);
    if (TGeometry* G = AsGeometry(Parent)) SetEmission(*G, AnimOfs * AnimEmi + 1.0f);
    // With the default AnimStr 0.1 an offset of 1 brightens the light by one percent; the glow
    // above, with AnimEmi 0.5, swings between 0.5 and 1.5.
    Multiplier = (AnimOfs * AnimStr * 0.1f + 1.0f) * BaseMult;
    UpdateBaseColour();
    if (!UpdateAliasesToo) return;
    for (TLightAlias* Al : Alias) {
        Al->FDiffuse = FDiffuse;
        Al->FAmbient = FAmbient;
        Al->FSpecular = FSpecular;
    }
}

void TLightSource::ProcessOff() {
    if (TGeometry* G = AsGeometry(Parent)) SetEmission(*G, 0.0f);
    for (const auto& C : ChildList()) {
        TGeometry* G = AsGeometry(C.get());
        if (!G) continue;
        // For an instanced child its master geometry goes dark as well, so the effect is not
        // confined to this light's own children.
        if (TGeometry* M = AsGeometry(G->InstanceOf)) SetEmission(*M, 0.0f);
        G->EmisScale = 0.0f;
    }
}

// Carries terms, not placement: WrlMat, WCnt and ValidateID of the aliases stay as they were.
// After a move UpdateFromMaster has to run.
void TLightSource::UpdateAliases() {
    for (TLightAlias* A : Alias) {
        A->ObjFlag = (A->ObjFlag & ~OF_AliasMirrorMask) | (ObjFlag & OF_AliasMirrorMask);
        A->GLMat = GLMat;
        A->FAmbient = FAmbient;
        A->FDiffuse = FDiffuse;
        A->FSpecular = FSpecular;
        A->MaxRGB = MaxRGB;
        A->MaxInt = MaxInt;
        A->AttenFactor = AttenFactor;
        A->ShadowSoften = ShadowSoften;
        A->CastShadows = CastShadows;
        A->RExt = RExt;
        A->RootNode = GetRootNode();
        A->SdwMap = ShadowMap.get();
    }
}

void TLightSource::RemoveAlias(TLightAlias* A) {
    const auto It = std::find(Alias.begin(), Alias.end(), A);
    if (It == Alias.end()) return;
    // Must come before Sector is cleared, as the flag is set through it. The list is then closed
    // by moving its last alias into the gap, so the order of Alias is not kept.
    if (A->Sector) A->Sector->ValidateFlag |= VF_ContentRemoved;
    A->Sector = nullptr;
    A->Master = nullptr;
    *It = Alias.back();
    Alias.pop_back();
}

// ==================================================================================================
// TLightAlias
// ==================================================================================================

TLightAlias::TLightAlias(TLightSource* M, TSector* S) : Master(M) {
    NodeFlag = NK_LightAlias;
    Sector = S;
    if (!M) return;
    M->Alias.push_back(this);
    // PosAxis and the orientation bits are taken only here: OF_AliasMirrorMask does not cover
    // 0x300, and neither update method copies PosAxis.
    PosAxis = M->PosAxis;
    ObjFlag = (ObjFlag & ~OF_OrientMask) | (M->ObjFlag & OF_OrientMask);
    Attenuated = M->ObjFlag & OF_Attenuated;
}

TLightAlias::~TLightAlias() {
    ReleaseGLLightSlot(*this);
    // Otherwise the master would keep a dangling pointer and write through it in UpdateAliases or
    // its destructor. Master is null when the light went first or let go through RemoveAlias.
    if (Master) std::erase(Master->Alias, this);
}

void TLightAlias::UpdateFromMaster() {
    if (!Master) return;
    TA4x3f Scene = Master->WrlMat;
    // Goes from the master's sector frame to the scene, then by the inverse into this sector's
    // frame. With unturned, unscaled sectors, a light at x 10 in a sector at 100 stands at 110 in
    // the scene, and at 20 in a sector at 90.
    if (Master->Sector) MulMat4x3(Scene, Master->WrlMat, Master->Sector->WrlMat);
    if (Sector) {
        TA4x3f Inv;
        InvertMat4x3(Inv, Sector->WrlMat);
        MulMat4x3(WrlMat, Scene, Inv);
    } else {
        WrlMat = Scene;
    }
    LclMat = WrlMat;
    TransformVec3(WCnt, Master->LCnt, WrlMat);
    RExt = Master->RExt;
    Mat4x3ToMat4x4(GLMat, WrlMat);
    RootNode = Master->GetRootNode();
    SdwMap = Master->ShadowMap.get();
    FDiffuse = Master->FDiffuse;
    FAmbient = Master->FAmbient;
    FSpecular = Master->FSpecular;
    MaxRGB = Master->MaxRGB;
    MaxInt = Master->MaxInt;
    AttenFactor = Master->AttenFactor;
    ShadowSoften = Master->ShadowSoften;
    CastShadows = Master->CastShadows;
    Attenuated = Master->ObjFlag & OF_Attenuated;
    ObjFlag = (ObjFlag & ~OF_AliasMirrorMask) | (Master->ObjFlag & OF_AliasMirrorMask);
    // PropagateAlias compares this with the master's ID to tell that the alias is current, so it
    // has to be copied along with the terms.
    ValidateID = Master->ValidateID;
    ValidateFlag = 1;
}

bool TLightAlias::EffectOnObj(TGeometry& G, TLightListItem& Entry) {
    return Attenuated ? AttenUpdateEffect(G, Entry) : UnattenUpdateEffect(G, Entry);
}

bool TLightAlias::AttenUpdateEffect(TGeometry& G, TLightListItem& Entry) {
    // The faces reached last time are saved before the entry is cleared. The early exits can then
    // leave the entry dark and still report a geometry that has just lost this light.
    const uint32_t Previous = Entry.SdwVis;
    Entry.SdwVis = 0;
    Entry.Int = 0;
    const bool WasLit = Previous != 0;
    if (Sector && (Sector->ObjFlag & OF_LightGrid) && Master && Sector->Scene &&
        !Sector->Scene->GridLightReaches(*Master, G))
        return WasLit;
    const float A = DistSqVec3(WCnt, G.WCnt);
    const float Reach = RExt + G.RExt;
    if (A >= Reach * Reach) return WasLit;
    float D = PointBoxDistSq(WCnt, G);
    if (D >= RExt * RExt) return WasLit;
    // Box and sphere each give a lower bound on the distance, and the larger is the closer
    // estimate. With the centre 10 away, a radius of 4 and a squared box distance of 25, Out is 6
    // and D becomes 36.
    if (A > G.RExt * G.RExt) {
        const float Out = std::sqrt(A) - G.RExt;
        D = std::max(D, Out * Out);
    }
    const float K2D = AttenFactor * AttenFactor * D;
    // K2D is already the square of k * d, so the falloff goes with the fourth power: one half at k
    // * d = 1, 1/17 at 2.
    float Int = 1.0f / (K2D * K2D + 1.0f);
    TA3f Lit = MaxRGB;
    MulVec3(Lit, G.MaxLitOut);
    // Judged on the light alone, before the geometry's MaxLitOut is applied. Entry.Int includes
    // it, and is the key SortLightList sorts by.
    const bool Strong = Int * MaxInt > MinIntensity;
    Int *= LumaCol3f(Lit);
    Entry.Int = Int;
    if (!Strong) return WasLit;
    Entry.SdwVis = uint32_t(SphereCubeFaces(TSphere{G.WCnt, G.RExt}, WCnt));
    // Old and new faces both need drawing: the old ones to lose the shadow, the new ones to gain
    // it. Moving from face bit 1 to bit 2 requests 3.
    if ((G.ObjFlag & OF_CastsShadows) && SdwMap) SdwMap->ReqUpdate |= Previous | Entry.SdwVis;
    return Int > MinIntensity;
}

bool TLightAlias::UnattenUpdateEffect(TGeometry& G, TLightListItem& Entry) {
    // Distance plays no part here; only the light's colour and the geometry's MaxLitOut decide.
    TA3f Lit = MaxRGB;
    MulVec3(Lit, G.MaxLitOut);
    Entry.Int = LumaCol3f(Lit);
    if (Entry.Int > MinIntensity) {
        // A directional map has one view; a point light without range still casts through its
        // six cube faces, and marking only the first would leave the other five never drawn.
        const uint32_t Faces = PosAxis == 2 ? 1u : 63u;
        if (SdwMap) SdwMap->ReqUpdate = PosAxis == 2 ? 1u : SdwMap->ReqUpdate | Faces;
        Entry.SdwVis = Faces;
        return true;
    }
    Entry.SdwVis = 0;
    return false;
}

void TLightAlias::RemoveOccluder(const TLightListItem& Entry) {
    // The faces that held the geometry's shadow are drawn again without it.
    if (SdwMap) SdwMap->ReqUpdate |= Entry.SdwVis;
}

void ReleaseGLLightSlot(TLightAlias& A) {
    if (A.GLIndex < 0 || A.GLIndex >= int32_t(LightsState().GLLightOwner.size())) return;
    const size_t Slot = size_t(A.GLIndex);
    // The slot may have been bound to another alias since; then it is left alone and only this
    // alias's index is dropped.
    if (LightsState().GLLightOwner[Slot] == &A) {
        LightsState().GLLightOwner[Slot] = nullptr;
        if (LightsState().GLLightEnabled[Slot] && GL.Disable) GL.Disable(GL_LIGHT0 + GLenum(Slot));
        LightsState().GLLightEnabled[Slot] = 0;
    }
    A.GLIndex = -1;
}

// ==================================================================================================
// Propagation
// ==================================================================================================

TLightAlias* PropagateAlias(TLightAlias& A, TSector& S) {
    TLightSource* M = A.Master;
    if (!M) return nullptr;
    // Brings the light and the sector's bounds into scene space, then tests the spheres before the
    // tighter box. An unattenuated light skips this and reaches every sector it is offered.
    if (M->ObjFlag & OF_Attenuated) {
        TA3f Pos = A.WCnt;
        if (A.Sector) TransformVec3(Pos, A.WCnt, A.Sector->WrlMat);
        // The sector's bounds in scene space.
        TBoundingVol Bv;
        TransformVec3(Bv.Cnt, S.LCnt, S.WrlMat);
        Bv.Rds = S.RExt;
        Bv.BExt = S.CBExt;
        Bv.Mat = S.WrlMat;
        const float Reach = A.RExt + S.RExt;
        if (DistSqVec3(Pos, Bv.Cnt) > Reach * Reach) return nullptr;
        if (A.RExt * A.RExt < PointBVDistSqr(Pos, Bv)) return nullptr;
    }
    if (TLightAlias* Existing = S.FindAlias(M)) {
        // Equal IDs mean this alias was already refreshed for the light's present state. The null
        // also ends PropagateLight's walk here, which keeps sectors joined by several paths from
        // being spread from again.
        if (Existing->ValidateID == M->ValidateID) return nullptr;
        Existing->UpdateFromMaster();
        return Existing;
    }
    TLightAlias* New = S.AddAlias(M);
    New->UpdateFromMaster();
    return New;
}

void PropagateLight(TLightAlias& A) {
    TSector* S = A.Sector;
    if (!S) return;
    // Marks the sectors on the current path so the recursion can't run back into them; it is
    // lifted on return, leaving the sector open to other paths.
    S->RecursionLock = true;
    // Copy: a neighbour list does not change here, but the walk below may add aliases.
    const std::vector<TSector*> Around = S->Neighbour;
    for (TSector* N : Around) {
        if (!N || N->RecursionLock) continue;
        if (TLightAlias* Next = PropagateAlias(A, *N)) PropagateLight(*Next);
    }
    S->RecursionLock = false;
}

// ==================================================================================================
// Light lists
// ==================================================================================================

void SortLightList(TGeometry& G) {
    // An insertion sort that changes only the Nxt and Prv links and FirstLgt. Entries stay at
    // their index in LgtLst, so the reference E remains valid; -1 ends the chain either way.
    auto& L = G.LgtLst;
    if (G.FirstLgt < 0) return;
    int32_t Cur = L[size_t(G.FirstLgt)].Nxt;
    while (Cur >= 0) {
        TLightListItem& E = L[size_t(Cur)];
        // Read before relinking, which overwrites E.Nxt. With Int 0.2, 0.5, 0.5 the second entry
        // moves to the head and the third stops behind it, as equals are not passed.
        const int32_t Next = E.Nxt;
        // The nearest earlier entry whose Int is at least ours.
        int32_t After = E.Prv;
        while (After >= 0 && L[size_t(After)].Int < E.Int) After = L[size_t(After)].Prv;
        if (After != E.Prv) {
            // Unlink.
            if (E.Prv >= 0) L[size_t(E.Prv)].Nxt = E.Nxt;
            if (E.Nxt >= 0) L[size_t(E.Nxt)].Prv = E.Prv;
            // Re-insert after After (or at the head).
            if (After < 0) {
                E.Prv = -1;
                E.Nxt = G.FirstLgt;
                L[size_t(G.FirstLgt)].Prv = Cur;
                G.FirstLgt = Cur;
            } else {
                E.Prv = After;
                E.Nxt = L[size_t(After)].Nxt;
                if (E.Nxt >= 0) L[size_t(E.Nxt)].Prv = Cur;
                L[size_t(After)].Nxt = Cur;
            }
        }
        Cur = Next;
    }
}

float PointBoxDistSq(const TA3f& P, const TGeometry& G) {
    TA3f D;
    SubVec3To(D, P, G.WCnt);
    float Sum = 0;
    for (int I = 0; I < 3; ++I) {
        // The offset is measured along the box's own axes, the rows of WrlMat, which are taken to
        // be of unit length. With half extents of 2 and an offset of 5, 0, 3 the excesses are 3, 0
        // and 1, giving 10.
        const float Along = std::fabs(DotVec3(D, G.WrlMat[size_t(I)]));
        const float Excess = Along - G.CBExt[size_t(I)];
        if (Excess > 0) Sum += Excess * Excess;
    }
    return Sum;
}

// ==================================================================================================
// Global ambient light
// ==================================================================================================

void SetAmbientLight(const TA3f& Colour, float Level) {
    LightsState().AmbientColour = Colour;
    LightsState().AmbientLevel = Level;
    ScaleVec3To(LightsState().AmbientLevelColour, Colour, Level);
    LightsState().AmbientSqrtLevel = std::sqrt(std::max(Level, 0.0f));
    const float Scale = LightsState().AmbientScale;
    // Zeroed so that SetAmbientScale sees a change: with the same scale, say 1, it would return
    // early and the new colour would not reach GlobalAmbient.
    LightsState().AmbientScale = 0;
    SetAmbientScale(Scale);
}

void SetAmbientScale(float Scale) {
    if (std::fabs(LightsState().AmbientScale - Scale) < 0.01f) return;
    LightsState().AmbientScale = Scale;
    ScaleVec3To(LightsState().GlobalAmbient, LightsState().AmbientColour, IniState().LinearRGB ? Scale : Scale * 0.5f);
}

void SetGLAmbient(const TA4f& RGBA) {
    LightsState().GLAmbient = RGBA;
    // The value is recorded even when the GL function isn't loaded.
    if (GL.LightModelfv) GL.LightModelfv(GL_LIGHT_MODEL_AMBIENT, LightsState().GLAmbient.data());
}
