// The player controls' link to the player's behaviour (see the header).
#include "characters/input/QV_PlayerControlLink.h"

void TPlayerControlLink::SetIntention(uint32_t Value) {
    // The value goes in before its flag, so a take that finds the flag raised reads this value or
    // a newer one.
    Intention.store(Value);
    IntentionSet.store(true);
}

void TPlayerControlLink::ChangeMoveState(uint32_t Clear, uint32_t Set) {
    uint64_t Old = MoveStateBits.load();
    for (;;) {
        uint32_t C = uint32_t(Old), S = uint32_t(Old >> 32);
        // Each new request drops the opposite pending one for its bit. With a clear of 0x4
        // waiting, a call with Clear 0 and Set 0x4 leaves C at 0 and S at 0x4.
        C = (C & ~Set) | Clear;
        S = (S & ~Clear) | Set;
        // On failure Old is reloaded, so the masks merge with the latest word and no other request
        // is lost.
        if (MoveStateBits.compare_exchange_weak(Old, uint64_t(C) | uint64_t(S) << 32)) return;
    }
}

void TPlayerControlLink::SetMoveTime(uint32_t Time) {
    MoveTime.store(Time);
    MoveTimeSet.store(true);
}

TControlWants TPlayerControlLink::TakeControls() {
    TControlWants W;
    W.WantMove = WantMove.load();
    W.InteractOverride = InteractOverride.load();
    W.TrackCursor = TrackCursor.load();
    W.Inactive = Inactive.load();
    // Lowered before the value is read: a value set in between raises the flag again and is handed
    // over at the next take too.
    W.IntentionSet = IntentionSet.exchange(false);
    W.Intention = Intention.load();
    const uint64_t Bits = MoveStateBits.exchange(0);
    W.MoveStateClear = uint32_t(Bits);
    W.MoveStateSet = uint32_t(Bits >> 32);
    W.MoveTimeSet = MoveTimeSet.exchange(false);
    W.MoveTime = MoveTime.load();
    return W;
}

void TPlayerControlLink::PublishBody(const TBodyView& V) {
    // Only one thread may publish at a time: two overlapping writes would make the count even with
    // the fields half written.
    ViewSeq.fetch_add(1);   // odd: a write is under way
    VMoving = V.Moving;
    VStepping = V.Stepping;
    VMoveState = V.MoveState;
    VMStatus = V.MStatus;
    VStrikes = V.Strikes;
    VMoveRate = V.MoveRate;
    VBlnSeqAmt = V.BlnSeqAmt;
    VLookDst = V.LookDst;
    VGroundHgt = V.GroundHgt;
    for (int I = 0; I < 3; ++I) {
        VPos[I] = V.VisCharPos[size_t(I)];
        VDir[I] = V.InputDir[size_t(I)];
        VSect[I] = V.SectorPos[size_t(I)];
    }
    ViewSeq.fetch_add(1);
}

TBodyView TPlayerControlLink::Body() const {
    TBodyView V;
    for (;;) {
        const uint32_t Before = ViewSeq.load();
        if (Before & 1) continue;
        V.Moving = VMoving;
        V.Stepping = VStepping;
        V.MoveState = VMoveState;
        V.MStatus = VMStatus;
        V.Strikes = VStrikes;
        V.MoveRate = VMoveRate;
        V.BlnSeqAmt = VBlnSeqAmt;
        V.LookDst = VLookDst;
        V.GroundHgt = VGroundHgt;
        for (int I = 0; I < 3; ++I) {
            V.VisCharPos[size_t(I)] = VPos[I];
            V.InputDir[size_t(I)] = VDir[I];
            V.SectorPos[size_t(I)] = VSect[I];
        }
        // If a publish ran since Before was read, say at 4, the count is now 5 or more and the
        // copy is taken again.
        if (ViewSeq.load() == Before) return V;
    }
}

void TPlayerControlLink::Reset() {
    WantMove = false;
    InteractOverride = false;
    TrackCursor = true;
    Inactive = false;
    IntentionSet = false;
    Intention = 0;
    MoveStateBits = 0;
    MoveTimeSet = false;
    MoveTime = 0;
    PublishBody({});
}

TPlayerControlLink& PlayerControlLink() {
    static TPlayerControlLink Link;
    return Link;
}
