// The body and the animation set joined: the module's one animation set (read from "humanoid.lsq"
// in the main resource package the first time a body asks for it), the body's side of the set's
// interfaces (its parts as TAnimBodyParts, its pose and weapons as TAnimPlayBody), the procedure
// InitAnimSet calls (InitAnimSetProc: the set's reference handles and physics onto the body's
// parts, the first set's table as the body's SeqSet) and PlaySequence on a body.
//
// Ownership: the module owns the set; bodies borrow its table. Threads: the set is loaded and
// replaced on the main thread while no body plays from it; PlaySequence runs on the thread that
// steps the body.
#pragma once

#include <cstdint>
#include <memory>

#include "characters/body/QV_AnimSets.h"
#include "characters/body/QV_MotileBody.h"

class TDataLibrary;

// The module's set: the one Use gave, else the one read from the main resource package on first
// use (the set for a missing file when the package or its entry is not there).
TMotileAnimSet2& MotileAnimSet();
// Replaces the module's set (null: read again on next use).
void UseMotileAnimSet(std::unique_ptr<TMotileAnimSet2> Set);

// A body's parts as the animation set sees them.
class TMotileAnimParts : public TAnimBodyParts {
public:
    bool IsBodyPart(const T3DNode& Node) const override;
    void CopyRefPhysics(T3DNode& Node, const T3DNode& Ref) override;
    void CopyScale(T3DNode& Child, const T3DNode& Parent) override;
    void InitialiseConstraints(T3DNode& Node) override;
};

// What PlaySequence asks of a body.
class TMotilePlayBody : public TAnimPlayBody {
public:
    explicit TMotilePlayBody(TMotileDynamics& NewBody) : Body(NewBody) {}
    void StorePose4() override;
    void StopParry() override;
    void SetWeaponGrip(int32_t Grip) override;
    void ClearHeldStrikes() override;
    uint32_t Now() const override;

private:
    TMotileDynamics& Body;
};

// Registers the joining procedure as InitAnimSetProc (the module table's start); the end lets go
// of the set and the procedure.
void InitialiseMotileAnimation();
void FinaliseMotileAnimation();

// The joining procedure itself: the module's set assigns Body's node tree its reference handles
// and copies the reference physics onto its parts; Body's SeqSet and play state take the first
// set's table. False (reported) when the body has no node or the set refused it.
bool BindMotileAnimSet(TMotileDynamics& Body);

// Starts sequence Seq on Body (PlaySequence of the set's unit on the body's play state); the
// body's CSeq, ChangeSeq, BlnSeq and PoseBlendKey follow. True when it started.
bool PlayBodySequence(TMotileDynamics& Body, int32_t Seq, int32_t Delay, bool Force);
// A body of race flag 1 plays the set named "Ogre", of 2 the set "Herath" (names in any case),
// when the module's set has it with a table; any other body keeps the set it was bound to.
void SelectRaceSequenceSet(TMotileDynamics& Body);
