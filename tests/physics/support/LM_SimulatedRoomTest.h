// The sample room drawn on the real driver with a simulation of its own, for the effect tests: the
// room seen from Eye in a W x H off-screen target, a simulation on the room's scene (owned by the
// scene, as the game's is), the caught messages cleared. Frame draws the room as a frame does;
// Run steps the simulation. A fixture passes its view in its constructor and frees what its
// effects keep for drawing in ReleaseEffects, which runs before the room goes, while the context
// is current. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/gl/LM_Textures.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "render/support/LM_SampleRoomTest.h"
#include "support/LM_CatchSink.h"

class TSimulatedRoomRealTest : public TSampleRoomRealTest {
protected:
    TSimulatedRoomRealTest(int32_t W, int32_t H, const TA3f& Eye, const TA3f& LookAt) : RoomW(W), RoomH(H), RoomEye(Eye), RoomLookAt(LookAt) {}

    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        StartRoom(RoomW, RoomH, RoomEye, RoomLookAt);
        ASSERT_FALSE(HasFatalFailure());
        Sim = new TSimulation(*Room->Scene, 0);
        Room->Scene->Simulation =
            std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            ReleaseEffects();
            EndRoom();
        }
        TRealGLTest::TearDown();
    }
    virtual void ReleaseEffects() {}

    std::vector<uint8_t> Frame() {
        // As the game's frame starts: the effects' textures, loaded deferred as their materials
        // were made, reach the driver here (until then their draws sample no texture).
        FlushTexUploads();
        Room->Validate();
        GL.ClearColor(Sky[0], Sky[1], Sky[2], 1);
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        return Target.Read();
    }
    // Steps the simulation as its thread does, then the interpolation pass the frame runs (at the
    // last completed step).
    void Run(int32_t Steps) {
        Sim->ApplySectorRequests();
        for (int32_t I = 0; I < Steps; ++I) Sim->Step(Sim->SimTime.load(), nullptr);
        Sim->UpdateTransforms(float(Sim->SimTime.load()) - float(Sim->SimTimeStep) / 2, 0);
    }

    TSimulation* Sim = nullptr;
    // What the frame is cleared to: the sky above the room's walls, which have no roof.
    TA3f Sky{0.2f, 0.3f, 0.5f};

private:
    // Named apart from the fixtures' own W, H and Eye, which these would hide.
    const int32_t RoomW, RoomH;
    const TA3f RoomEye, RoomLookAt;
};
