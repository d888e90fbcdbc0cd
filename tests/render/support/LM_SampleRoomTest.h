// A test that draws the sample room through the renderer on the real driver: a textured window,
// the frame's modules started as the game starts them, a W x H off-screen target and the room
// seen from Eye. Fixtures call StartRoom from SetUp (after TRealGLTest's) and EndRoom from
// TearDown while the context is current. Main thread.
#pragma once

#include <memory>

#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "support/LM_RealGL.h"

class TSampleRoomRealTest : public TRealGLTest {
protected:
    void StartRoom(int32_t W, int32_t H, const TA3f& Eye, const TA3f& LookAt) {
        ASSERT_TRUE(OpenTexturedWindow(W, H));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasVertexProgram && Caps.HasFragmentProgram && Caps.HasFBO);
        StartRenderModules();
        ASSERT_TRUE(Target.Make(W, H));
        Room = std::make_unique<TSampleRoom>();
        Room->Load(Eye, LookAt, W, H);
    }
    void EndRoom() {
        Room.reset();
        Target.Release();
        EndRenderModules();
    }

    TSceneTarget Target;
    std::unique_ptr<TSampleRoom> Room;
};
