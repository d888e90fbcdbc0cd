// The link between the player controls (main thread, once a frame) and the player's behaviour
// (simulation thread, once a step): what the controls want of the body, and what the body was
// doing at its last step.
//
// The controls never write the body or its behaviour: they set the wanted words here, and the
// behaviour takes them as its step begins (TakeControls). The move-state bits they set or clear
// are requests the behaviour applies to the body itself, so a bit the simulation thread changed in
// the same step is never lost to a stale copy. The other way, the behaviour leaves what the
// controls read of the body (PublishBody) at the end of its step.
//
// Threads: any; every field is atomic and written whole.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TMotileDynamics;

// What the controls want: taken by the behaviour at the start of each step.
struct TControlWants {
    bool WantMove = false;
    bool InteractOverride = false;
    bool TrackCursor = true;
    bool Inactive = false;
    bool IntentionSet = false;     // Intention below was set since the last take
    uint32_t Intention = 0;
    uint32_t MoveStateSet = 0, MoveStateClear = 0;   // applied clear first, then set
    bool MoveTimeSet = false;
    uint32_t MoveTime = 0;         // game clock (ms): when the controls' walk began
};

// The body as the behaviour left it at its last step.
struct TBodyView {
    bool Moving = false;           // the body's walk animation runs
    bool Stepping = false;
    uint32_t MoveState = 0;
    uint32_t MStatus = 0;
    float MoveRate = 0;
    float BlnSeqAmt = 0;
    float LookDst = 0;
    TA3f VisCharPos{}, InputDir{0, 0, 1};
    float GroundHgt = 0;
    TA3f SectorPos{};              // the world position of the body's sector
    // Strikes the body has begun since its behaviour started: a strike cut short by the button's
    // release can begin and end between two reads of MStatus, the count keeps it.
    uint32_t Strikes = 0;
};

class TPlayerControlLink {
public:
    // -- Main thread (the controls) --
    void SetWantMove(bool On) { WantMove.store(On); }
    bool WantMoveSet() const { return WantMove.load(); }
    void SetInteractOverride(bool On) { InteractOverride.store(On); }
    void SetTrackCursor(bool On) { TrackCursor.store(On); }
    void SetInactive(bool On) { Inactive.store(On); }
    bool InactiveSet() const { return Inactive.load(); }
    void SetIntention(uint32_t Value);
    // Bits to clear and to set in the body's move state at the next step (added to what is asked
    // already: a set cancels an earlier clear of the same bit and the other way round).
    void ChangeMoveState(uint32_t Clear, uint32_t Set);
    void SetMoveTime(uint32_t Time);
    uint32_t MoveTimeWanted() const { return MoveTime.load(); }

    // -- Simulation thread (the behaviour) --
    TControlWants TakeControls();
    void PublishBody(const TBodyView& View);

    // -- Any thread --
    TBodyView Body() const;
    // Everything back to the start (a new body, tests).
    void Reset();

private:
    std::atomic<bool> WantMove{false}, InteractOverride{false}, TrackCursor{true}, Inactive{false};
    std::atomic<bool> IntentionSet{false};
    std::atomic<uint32_t> Intention{0};
    std::atomic<uint64_t> MoveStateBits{0};   // clear mask in the low half, set mask in the high half
    std::atomic<bool> MoveTimeSet{false};
    std::atomic<uint32_t> MoveTime{0};
    // The body view: written whole by one thread, read by another; a sequence count keeps a
    // reader from taking half of one step and half of the next.
    std::atomic<uint32_t> ViewSeq{0};
    std::atomic<bool> VMoving{false}, VStepping{false};
    std::atomic<uint32_t> VMoveState{0}, VMStatus{0}, VStrikes{0};
    std::atomic<float> VMoveRate{0}, VBlnSeqAmt{0}, VLookDst{0}, VGroundHgt{0};
    std::atomic<float> VPos[3]{}, VDir[3]{}, VSect[3]{};
};

// The link of the body that is the player's now (one program-wide link: a new body resets it).
TPlayerControlLink& PlayerControlLink();
