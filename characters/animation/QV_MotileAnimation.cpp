#include "characters/animation/QV_MotileAnimation.h"

#include <string>

#include "characters/animation/QV_MotilePose.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/base/LM_MessageSink.h"

namespace {

struct TAnimationModule {
    std::unique_ptr<TMotileAnimSet2> Set;
};

TAnimationModule& Module() {
    static TAnimationModule M;
    return M;
}

PMotilePart PartOfNode(const T3DNode& N) { return dynamic_cast<PMotilePart>(N.PhysObj.get()); }

std::string BodyName(const TMotileDynamics& Body) {
    return Body.CObj ? CStrToPChar(Body.CObj->Name) : std::string("(no node)");
}

}  // namespace

TMotileAnimSet2& MotileAnimSet() {
    TAnimationModule& M = Module();
    if (!M.Set) M.Set = LoadAnimSetFile(ResourcePackage.get());
    return *M.Set;
}

void UseMotileAnimSet(std::unique_ptr<TMotileAnimSet2> Set) { Module().Set = std::move(Set); }

// ==================================================================================================
// The body's side of the set
// ==================================================================================================

bool TMotileAnimParts::IsBodyPart(const T3DNode& Node) const { return PartOfNode(Node) != nullptr; }

void TMotileAnimParts::CopyRefPhysics(T3DNode& Node, const T3DNode& Ref) {
    PMotilePart P = PartOfNode(Node);
    const PMotilePart R = PartOfNode(Ref);
    if (!P || !R) return;
    // As authored: a reference part never joins a simulation, so its links, points and anchors
    // are still in the form the part's initialisation sets up.
    P->Link = R->Link;
    P->BlncPt = R->BlncPt;
    P->BlncAn = R->BlncAn;
}

void TMotileAnimParts::CopyScale(T3DNode& Child, const T3DNode& Parent) {
    PMotilePart C = PartOfNode(Child);
    const PMotilePart P = PartOfNode(Parent);
    if (C && P) C->Scale = P->Scale;
}

void TMotileAnimParts::InitialiseConstraints(T3DNode& Node) {
    if (PMotilePart P = PartOfNode(Node)) P->InitialiseConstraints();
}

void TMotilePlayBody::StorePose4() { ::StorePose4(Body); }

void TMotilePlayBody::StopParry() { Body.Parrying = false; }

void TMotilePlayBody::ClearHeldStrikes() {
    for (PMotilePart P : Body.Part)
        if (P) P->PCFlags &= ~uint32_t(PCF_Striking);
    // A held weapon is a body of its own, not one of the parts: without this a swing that ended
    // left its blade striking, and the way back to the guard pose dealt blows.
    for (int32_t I = 0; I < std::min(Body.Weapons, 2); ++I)
        if (PMotilePart W = Body.WeaponA[size_t(I)]) W->PCFlags &= ~uint32_t(PCF_Striking);
}

uint32_t TMotilePlayBody::Now() const { return BodyGameTime(); }

// ==================================================================================================
// Joining and playing
// ==================================================================================================

bool BindMotileAnimSet(TMotileDynamics& Body) {
    if (!Body.CObj) {
        ReportMessage(MK_Error, "Error", "A body without a node cannot take an animation set's handles.");
        return false;
    }
    TMotileAnimSet2& Set = MotileAnimSet();
    TMotileAnimParts Parts;
    if (!Set.AssignHandles(*Body.CObj, Parts)) return false;
    // The first set's table; a set without one (the set of a missing file) plays nothing.
    const TMCSeqSet* Table = Set.SeqSet.empty() ? nullptr : &Set.SeqSet.front();
    if (Table && !Table->HasTable()) Table = nullptr;
    Body.SeqSet = Body.Anim.SeqSet = Table;
    if (!Table)
        ReportMessage(MK_Warning, "Warning", "The body of " + BodyName(Body) + " has handles from the animation set " +
                                                 Set.Source + " but no sequences to play.");
    return true;
}

void InitialiseMotileAnimation() { InitAnimSetProc = BindMotileAnimSet; }

void FinaliseMotileAnimation() {
    if (InitAnimSetProc == BindMotileAnimSet) InitAnimSetProc = nullptr;
    Module().Set.reset();
}

bool PlayBodySequence(TMotileDynamics& Body, int32_t Seq, int32_t Delay, bool Force) {
    TMotilePlayBody Play(Body);
    Body.Anim.SeqSet = Body.SeqSet;
    Body.Anim.CSeq = Body.CSeq;
    Body.Anim.Parrying = Body.Parrying;
    const bool Started = PlaySequence(Body.Anim, Play, Seq, Delay, Force);
    Body.CSeq = Body.Anim.CSeq;
    Body.ChangeSeq = Body.Anim.ChangeSeq;
    Body.BlnSeq = Body.Anim.BlnSeq;
    Body.PoseBlendKey = Body.Anim.PoseBlendKey;
    Body.Parrying = Body.Anim.Parrying;
    return Started;
}

void SelectRaceSequenceSet(TMotileDynamics& Body) {
    const char* Name = Body.RaceFlag == 1 ? "Ogre" : Body.RaceFlag == 2 ? "Herath" : nullptr;
    // A body never bound to the module's set has no set to choose among.
    if (!Name || !Body.SeqSet) return;
    const TMCSeqSet* Set = MotileAnimSet().FindSet(Name);
    if (Set && Set->HasTable()) Body.SeqSet = Body.Anim.SeqSet = Set;
}
