// A level object's electric arc striking the sample body (t_body.lmc) that stands on its path, on
// the simulation thread's own pass: the arc's collision pass finds the body's parts through the
// strike hooks the bodies' module installs, and the body takes the shock and staggers away from
// the arc. An arc that passes above the body leaves it alone.
#include "characters/combat/QV_MotileTendrilStrike.h"

#include <gtest/gtest.h>

#include "characters/combat/QV_MotileShock.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Random.h"
#include "physics/effects/LM_Tendrils.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

}  // namespace

TEST(MotileTendrilStrike, AnArcOnTheBodysPathShocksItAwayFromTheArc) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TCase {
        const char* Name;
        float Height;
        bool Struck;
    };
    const TCase Cases[] = {{"at chest height", 110, true}, {"far above the head", 600, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetRandomSeed(11);
        TBodyScene W(TStepping::ThreadPass);
        ASSERT_TRUE(TendrilStrikeHooks().IsCharacterPart) << "the tendril strikes' module installed the hooks";
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
        ASSERT_NE(B, nullptr);
        for (int32_t S = 0; S < 20; ++S) W.Step();
        // The arc's node west of the body, facing east: its main path ends inside the body.
        auto Holder = std::make_unique<T3DNode>();
        Holder->LclMat[0] = {0, 0, -1};
        Holder->LclMat[2] = {1, 0, 0};
        Holder->LclMat[3] = {-120, C.Height, 0};
        const P3DNode H = W.Scene.AddChild(std::move(Holder));
        H->Updatematrices();
        TElecNodeParams P;
        P.Scale = 2000;
        P.Reach = 130;
        P.Count = 10;
        P.Flags = 0x400;
        TGeometry* G = CreateElecNodeEffect(*H, P, nullptr);
        ASSERT_NE(G, nullptr);
        H->Updatematrices();
        W.Scene.AppendContent(std::span<const P3DNode>(&H, 1));
        TTendrilEmitter* E = NodeTendrils(G);
        int32_t Steps = 0;
        for (; Steps < 200 && !(B->StatusEx & SX_Shock); ++Steps) W.Step();
        EXPECT_EQ((B->StatusEx & SX_Shock) != 0, C.Struck) << "after " << Steps << " steps";
        if (!C.Struck) continue;
        // Away from the arc's points, along the ground: the arc lies west, so east.
        EXPECT_GT(B->MoveTgt[0] - B->CharMat[3][0], 100);
        EXPECT_EQ(E->CheckPool(), "");
    }
}
