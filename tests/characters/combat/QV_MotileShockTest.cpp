// Electric shocks on the sample body (t_body.lmc, humanoid.lsq) standing on t_floor.lmc, stepped by
// the simulation thread's own pass: what a shock does to a body of each kind, the window that holds
// off a second shock, and the root step keeping a shaken body staggering until the window ends.
#include "characters/combat/QV_MotileShock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "characters/body/QV_CharacterRecord.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

uint32_t Now(const TMotileDynamics& B) { return B.ParentSim->SimTime.load(); }

// One row: the body as it is made (Prepare), the first shock's answer and what it left, then a
// second shock After steps later (none when negative) and its answer, and what holds Later steps
// after that.
struct TRow {
    const char* Name;
    std::function<void(TMotileDynamics&)> Prepare;
    bool FirstTakes;
    std::function<void(const TMotileDynamics&, uint32_t ShotAt, float StaminaBefore)> AfterFirst;
    int32_t After;
    bool SecondTakes;
    int32_t Later;
    std::function<void(const TMotileDynamics&)> AtEnd;
};

}  // namespace

TEST(MotileShock, ShocksAndTheirWindow) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const TA3f Dir{1, 0, 0};
    const float Strength = 10;
    const TRow Rows[] = {
        {"a standing body staggers and dashes away", nullptr, true,
         [&](const TMotileDynamics& B, uint32_t At, float Stamina) {
             EXPECT_TRUE(B.StatusEx & SX_Shock);
             EXPECT_EQ(B.MStatus, MS_Standing);
             EXPECT_EQ(B.ChangeSeq, SEQ_Stagger);
             EXPECT_NEAR(B.Stamina, Stamina - 0.005f * Strength, 1e-6f);
             EXPECT_GE(B.ShockTime, At + ShockWindow);
             EXPECT_LT(B.ShockTime, At + ShockWindow + ShockJitter);
             EXPECT_TRUE(B.Stepping);
             EXPECT_EQ(B.DashState, 2u);
             EXPECT_FLOAT_EQ(B.StepSize, 1.5f * B.BaseStepSize);
             EXPECT_EQ(B.StepTime, At);
             EXPECT_NEAR(B.MoveTgt[0] - B.CharMat[3][0], 200, 1e-3f) << "200 along the shock's direction";
         },
         -1, false, 70,
         [](const TMotileDynamics& B) {
             // 70 steps (840 ms) are past the window: the shock is over, the body shaken.
             EXPECT_FALSE(B.StatusEx & SX_Shock);
             EXPECT_LT(B.Stability, B.BaseStability - 0.05f) << "still regaining its stability";
         }},
        {"a second shock inside the window does nothing", nullptr, true, nullptr, 10, false, 0,
         [](const TMotileDynamics& B) { EXPECT_TRUE(B.StatusEx & SX_Shock); }},
        {"a second shock at the window's end is taken", nullptr, true, nullptr, 60, true, 0,
         [](const TMotileDynamics& B) { EXPECT_TRUE(B.StatusEx & SX_Shock); }},
        {"a golem is held, never staggered", [](TMotileDynamics& B) { B.Golem = true; }, true,
         [](const TMotileDynamics& B, uint32_t At, float Stamina) {
             EXPECT_EQ(B.MStatus, MS_Held);
             EXPECT_FALSE(B.StatusEx & SX_Shock);
             EXPECT_EQ(B.ShockTime, At + ShockWindow);
             EXPECT_FLOAT_EQ(B.Stamina, Stamina);
             EXPECT_FALSE(B.Stepping);
         },
         10, false, 60,
         [](const TMotileDynamics& B) {
             EXPECT_EQ(B.MStatus, MS_Standing) << "released 600 ms after the shock";
             EXPECT_NE(B.CSeq, SEQ_Stagger);
         }},
        {"a dying golem: nothing", [](TMotileDynamics& B) { B.Golem = true; B.MStatus = MS_Dying; }, false, nullptr, -1,
         false, 0, [](const TMotileDynamics& B) { EXPECT_EQ(B.ShockTime, 0u); }},
        {"a skeleton only starts the window",
         [](TMotileDynamics& B) {
             auto* R = new TMotileCharacter;
             R->Profession = 1u << 8;
             B.SetCharacter(R);
         },
         true,
         [](const TMotileDynamics& B, uint32_t At, float Stamina) {
             EXPECT_EQ(B.ShockTime, At + ShockWindow);
             EXPECT_FALSE(B.StatusEx & SX_Shock);
             EXPECT_FLOAT_EQ(B.Stamina, Stamina);
         },
         10, false, 0, nullptr},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        SetRandomSeed(7);
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
        ASSERT_NE(B, nullptr);
        for (int32_t S = 0; S < 20; ++S) W.Step();
        if (R.Prepare) R.Prepare(*B);
        const uint32_t At = Now(*B);
        const float Stamina = B->Stamina;
        ASSERT_EQ(ReceiveShock(*B, Dir, Strength), R.FirstTakes);
        if (R.AfterFirst) R.AfterFirst(*B, At, Stamina);
        if (R.After >= 0) {
            for (int32_t S = 0; S < R.After; ++S) W.Step();
            const uint32_t Window = B->ShockTime;
            const float Left = B->Stamina;
            EXPECT_EQ(ReceiveShock(*B, Dir, Strength), R.SecondTakes) << "at " << Now(*B) << ", window to " << Window;
            if (!R.SecondTakes) {
                EXPECT_EQ(B->ShockTime, Window);
                EXPECT_FLOAT_EQ(B->Stamina, Left);
            }
        }
        for (int32_t S = 0; S < R.Later; ++S) W.Step();
        if (R.AtEnd) R.AtEnd(*B);
    }
}
