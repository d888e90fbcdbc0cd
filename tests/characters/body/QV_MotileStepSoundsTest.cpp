// A body's footsteps heard through the audio environment (OpenAL Soft's null output, a sound
// package made in memory): the sample body takes its two step sources as it is set up, a foot
// landing in the pose evaluation plays the step set on the next of them with the pitch and gain of
// its gait, and the sources go back as the body dies or goes.
#include "characters/body/QV_MotileStepSounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/support/LMA_AudioFixture.h"
#include "characters/combat/QV_MotileDeath.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct THeard {
    uint32_t Buffer;
    float Gain, Pitch;
    TA3f Pos;
    PSoundSource Src;
};

class MotileStepSounds : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"StpSft01", ToneMs(300, 500)}}));
    }
    void TearDown() override {
        ReleaseMotileSounds();
        TAudioTest::TearDown();
    }
    std::vector<THeard> Heard() {
        Step();
        std::vector<THeard> R;
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource S : AudioState().RealSources.Bound)
            if (S) R.push_back({S->HBuffer, S->Gain, S->Pitch, S->Pos, S});
        return R;
    }
    static int32_t InUse() { return AudioEnvState().SimAudioEnv.load()->SourcesInUse(); }
};

}  // namespace

// Both feet landing at once (the body turned to walking with its feet lifted, then evaluated):
// two step sounds, one on each source, ahead of the character position (simulated) or the display
// position (kinematic) by 3 x speed + 4 along the way it moves, in the pitch and gain bands of its
// gait; feet already down land no more.
TEST_F(MotileStepSounds, AFootLandingIsHeardOnTheNextSource) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const struct {
        const char* Name;
        bool Kinematic;
        float Vel, Speed;
        float PitchLow, PitchHigh, GainLow, GainHigh;
    } Rows[] = {
        // (0.9 .. 1.1) x (0.9 + 0.05 v); (0.5 .. 1) x (0.01 + 0.01 v^2)
        {"walking, simulated", false, 2, 1, 0.9f * 1.0f, 1.1f * 1.0f, 0.5f * 0.05f, 1.0f * 0.05f},
        {"running, simulated", false, 4, 3, 0.9f * 1.1f, 1.1f * 1.1f, 0.5f * 0.17f, 1.0f * 0.17f},
        // (0.9 .. 1.1) x (0.6 + 0.1 v); (0.5 .. 1) x (0.01 + 0.05 v)
        {"walking, kinematic", true, 2, 1, 0.9f * 0.8f, 1.1f * 0.8f, 0.5f * 0.11f, 1.0f * 0.11f},
    };
    const uint32_t Buffer = [] {
        const TMotileSoundRef R = MotileSoundSet("StpSft");
        return R.Set && R.Set->Count == 1 ? R.Set->Sounds[0] : 0u;
    }();
    ASSERT_NE(Buffer, 0u);
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        ASSERT_TRUE(StepUntil([&] { return Heard().empty(); }));
        const int32_t Before = InUse();
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
        ASSERT_NE(B, nullptr);
        for (int32_t S = 0; S < 5; ++S) W.Step();
        ASSERT_NE(B->StepSndSrc[0], nullptr) << "taken at set-up";
        ASSERT_NE(B->StepSndSrc[1], nullptr);
        EXPECT_EQ(InUse(), Before + 2);
        EXPECT_EQ(B->Traits.StepSound.Name, "StpSft");
        ASSERT_TRUE(Heard().empty()) << "standing is silent";
        B->MStatus = MS_Locomotion;
        B->OnGround = true;
        B->CMovParam.Vel = R.Vel;
        B->Motor.MovSpd = R.Speed;
        B->Motor.MoveDir = {1, 0, 0};
        B->VisCharPos = {-50, 0, 20};
        for (PMotilePart F : B->Foot) F->BlncAn.front().Status = 0;
        if (R.Kinematic) ApplyTransforms_e(*B, B->Anim.AnimTime);
        else ApplyTransforms(*B, B->Anim.AnimTime);
        const std::vector<THeard> Now = Heard();
        ASSERT_EQ(Now.size(), 2u);
        EXPECT_NE(Now[0].Src, Now[1].Src) << "one on each source";
        for (const THeard& H : Now) {
            EXPECT_EQ(H.Buffer, Buffer);
            EXPECT_TRUE(H.Src == B->StepSndSrc[0] || H.Src == B->StepSndSrc[1]);
            EXPECT_GE(H.Pitch, R.PitchLow);
            EXPECT_LT(H.Pitch, R.PitchHigh);
            EXPECT_GE(H.Gain, R.GainLow);
            EXPECT_LT(H.Gain, R.GainHigh);
            TA3f Want = R.Kinematic ? B->VisCharPos : B->CharPos;
            Want[0] += 3 * R.Speed + 4;
            for (int A = 0; A < 3; ++A) EXPECT_FLOAT_EQ(H.Pos[A], Want[A]);
        }
        if (R.Kinematic) ApplyTransforms_e(*B, B->Anim.AnimTime);
        else ApplyTransforms(*B, B->Anim.AnimTime);
        EXPECT_EQ(Heard().size(), 2u) << "feet already down do not land again";
        MakeDead(*B);
        EXPECT_EQ(B->StepSndSrc[0], nullptr);
        EXPECT_EQ(B->StepSndSrc[1], nullptr);
        EXPECT_EQ(InUse(), Before) << "given back at death";
    }
}

// A body that goes without dying gives its sources back; one set up while the environment has no
// source free has none and lands silently.
TEST_F(MotileStepSounds, SourcesGoBackWithTheBody) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const int32_t Before = InUse();
    {
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        W.Step();
        EXPECT_EQ(InUse(), Before + 2);
    }
    EXPECT_EQ(InUse(), Before) << "the body's end gave them back";
    // Every source taken.
    TAudioEnvironment& Env = *AudioEnvState().SimAudioEnv.load();
    std::vector<PSoundSource> Taken;
    while (PSoundSource S = Env.AddSoundSource2()) Taken.push_back(S);
    {
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        W.Step();
        EXPECT_EQ(B->StepSndSrc[0], nullptr);
        EXPECT_EQ(B->StepSndEnv, nullptr);
        B->MStatus = MS_Locomotion;
        B->OnGround = true;
        for (PMotilePart F : B->Foot) F->BlncAn.front().Status = 0;
        ApplyTransforms(*B, B->Anim.AnimTime);
        EXPECT_TRUE(Heard().empty());
    }
    for (PSoundSource& S : Taken) Env.FreeSoundSource(S);
}

namespace {

// The foot planner of a walking body landing a foot on every step (its last status read in flight):
// its step sounds come whenever its throttle lets them. The step sounds heard are logged with the
// game clock and whether the planner or the pose's landing asked for them.
struct TPlannerLandsEveryStep : TMotorHooks {
    void StepFeet(TMotileDynamics& B) override {
        B.FootPlan[0].PStatus |= FA_InFlight;
        InPlanner = true;
        TMotorHooks::StepFeet(B);
        InPlanner = false;
    }
    static inline bool InPlanner = false;
    struct TSound {
        uint32_t Time;
        bool Planner;
    };
    static inline const TMotileDynamics* Body = nullptr;
    static inline std::vector<TSound> Sounds;
    static void Observe(const TMotileSoundRequest& R) {
        if (R.Body == Body && R.VoiceKind == MotileStepSound) Sounds.push_back({BodyGameTime(), InPlanner});
    }
};

}  // namespace

// One throttle on one clock: the sample body walks for 3 s on a simulation its owner steps, where
// the game clock the step reads is the program's own, set a minute ahead of the simulation's
// clock, level with it or a minute behind. The walk's landings sound, and its foot planner, landing
// a foot on every step, sounds only once the game clock is 250 ms past the last step sound of
// either kind, and does sound after the walk's landings (a throttle set on the other clock let it
// sound 12 ms after a landing, or held it silent for a minute).
TEST_F(MotileStepSounds, TheStepThrottleHoldsOnTheGameClockWhateverTheSimulationsClock) {
    TGameClockApart::EachWay([](TGameClockApart& C, int32_t Ahead) {
        SCOPED_TRACE("game clock ahead of the simulation's by " + std::to_string(Ahead) + " ms");
        ASSERT_NE(C.Body, nullptr);
        TMotileDynamics* B = C.Body;
        ASSERT_NE(B->StepSndEnv, nullptr) << "the body has its step sources";
        TPlannerLandsEveryStep Hooks;
        B->Motor.Hooks = &Hooks;
        B->Behaviour = std::make_unique<TMoveAhead>(B, 0u, false);
        TPlannerLandsEveryStep::Body = B;
        TPlannerLandsEveryStep::Sounds.clear();
        TScopedOverride Observer(MotileSoundObserver, &TPlannerLandsEveryStep::Observe);
        for (int32_t S = 0; S < 250; ++S) C.Step();
        B->Motor.Hooks = nullptr;
        const auto& Sounds = TPlannerLandsEveryStep::Sounds;
        int32_t Landings = 0, PlannerAfter = 0;
        for (size_t I = 0; I < Sounds.size(); ++I) {
            if (!Sounds[I].Planner) {
                ++Landings;
                continue;
            }
            if (Landings > 0) ++PlannerAfter;
            if (I > 0) {
                EXPECT_GE(Sounds[I].Time - Sounds[I - 1].Time, 250u) << "sound " << I << " came too soon";
            }
        }
        std::printf("%+d ms: %zu step sounds, %d from the walk's landings, %d from the planner after the first landing\n",
                    Ahead, Sounds.size(), Landings, PlannerAfter);
        EXPECT_GE(Landings, 3);
        EXPECT_GE(PlannerAfter, 3) << "the planner sounds between the landings";
    });
}
