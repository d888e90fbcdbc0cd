// The player controls' link between the main thread and the simulation thread: the body's state
// the behaviour publishes each step is read whole (never half of one step and half of the next),
// and the move-state bits the controls ask for are each applied, none lost to a step taking the
// requests at the same moment.
#include "characters/input/QV_PlayerControlLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

TEST(PlayerControlLinkThreads, TheBodyViewIsReadWholeWhileTheStepsPublish) {
    TPlayerControlLink Link;
    std::atomic<bool> Done{false};
    std::thread Sim([&] {
        // Every field of step I carries I: a torn read mixes two steps.
        for (uint32_t I = 1; I <= 20000; ++I) {
            TBodyView V;
            const float F = float(I);
            V.Moving = I & 1;
            V.MoveState = I;
            V.MStatus = I;
            V.Strikes = I;
            V.MoveRate = V.BlnSeqAmt = V.LookDst = V.GroundHgt = F;
            V.VisCharPos = V.InputDir = V.SectorPos = {F, F, F};
            Link.PublishBody(V);
        }
        Done = true;
    });
    int64_t Reads = 0, Torn = 0;
    uint32_t Last = 0;
    bool Backwards = false;
    while (!Done.load()) {
        const TBodyView V = Link.Body();
        const float F = float(V.MoveState);
        Torn += V.MStatus != V.MoveState || V.Strikes != V.MoveState || V.MoveRate != F || V.LookDst != F || V.GroundHgt != F || V.VisCharPos[2] != F ||
                V.InputDir[0] != F || V.SectorPos[1] != F || V.Moving != bool(V.MoveState & 1);
        Backwards |= V.MoveState < Last;
        Last = V.MoveState;
        ++Reads;
    }
    Sim.join();
    EXPECT_GT(Reads, 0);
    EXPECT_EQ(Torn, 0);
    EXPECT_FALSE(Backwards);
    EXPECT_EQ(Link.Body().MoveState, 20000u);
}

TEST(PlayerControlLinkThreads, MoveStateRequestsAreNeverLost) {
    TPlayerControlLink Link;
    std::atomic<bool> Done{false};
    // The main thread sets bit 2 I times and clears bit 4 I times, in turn with the other; the
    // simulation thread takes the requests meanwhile. The last request of each bit wins in the end.
    uint32_t State = 0x4;   // the body's move state, the simulation thread's alone
    std::thread Sim([&] {
        while (!Done.load()) {
            const TControlWants W = Link.TakeControls();
            State = (State & ~W.MoveStateClear) | W.MoveStateSet;
        }
        const TControlWants W = Link.TakeControls();
        State = (State & ~W.MoveStateClear) | W.MoveStateSet;
    });
    for (int I = 0; I < 20000; ++I) {
        Link.ChangeMoveState(0x2, 0x4);
        Link.ChangeMoveState(0x4, 0x2);
        Link.SetWantMove(I & 1);
    }
    Link.ChangeMoveState(0x40, 0x20);
    Done = true;
    Sim.join();
    EXPECT_EQ(State, 0x22u) << std::hex << State;
}

}  // namespace
