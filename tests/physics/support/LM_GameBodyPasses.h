// What the tests of doors, levers and push surfaces share: the hinged leaf they swing, a turn about
// the vertical for its authored points, and one pass of a game body as the simulation thread runs
// it (the timer queue, then the body's step); the object records a test keeps, served to the bodies.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_DynamicsWorld.h"

// V turned by A radians about the vertical.
inline TA3f RotY(const TA3f& V, float A) {
    return {V[0] * std::cos(A) + V[2] * std::sin(A), V[1], -V[0] * std::sin(A) + V[2] * std::cos(A)};
}

// A leaf 100 wide (toward -x, or +x when Mirrored) and 200 high on a vertical hinge at the body
// origin; its limit link lets the far edge swing H either side of the direction Mid (Mid 0.8 with
// H 0.8: authored shut, unmirrored).
inline std::unique_ptr<TRBDDoor> HingedDoorLeaf(float Mid, float H = 0.8f, bool Mirrored = false) {
    const float S = Mirrored ? -1.0f : 1.0f;
    auto D = std::make_unique<TRBDDoor>();
    D->IDPoint = {{{0, 0, 5}, {-100 * S, 0, -5}, {-100 * S, 200, 5}, {0, 200, -5}}};
    AddRBLink(*D, {0, 0, 0}, {0, 0, 0}, 0);
    AddRBLink(*D, {0, 200, 0}, {0, 200, 0}, 0);
    AddRBLink(*D, {-100 * S, 100, 0}, RotY({-100 * S, 100, 0}, Mid), 2 * 100 * std::sin(H / 2));
    return D;
}

// Count passes of B as the simulation thread runs them, StepNo counting the steps.
inline void PassGameBody(TTetraRBD& B, int32_t& StepNo, int32_t Count = 1) {
    for (int32_t I = 0; I < Count; ++I) {
        RunPersistentActions(SimTimerQueue());
        B.Integrate(++StepNo);
        B.UpdateBounds();
    }
}

// The object records a test keeps by (UID, record type), as the game's record hook serves them.
using TGameBodyRecords = std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>;
inline void ServeGameBodyRecords(const TGameBodyRecords& Records) {
    ReadGameBodyRecordProc = [&Records](uint32_t UID, uint32_t Type, std::vector<uint8_t>& P) {
        const auto It = Records.find({UID, Type});
        if (It == Records.end()) return false;
        P = It->second;
        return true;
    };
}
