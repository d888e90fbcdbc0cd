// A body's death, lasting wound, voice and revival on the sample body (t_body.lmc, humanoid.lsq)
// stepped by its real simulation, with audio started on OpenAL Soft's null output over a sound
// package made in memory: what plays is read back from the real sources the environment bound.
#include "characters/combat/QV_MotileDeath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "audio/support/LMA_AudioFixture.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_MotileVoice.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct THeard {
    uint32_t Buffer;
    float Gain, Pitch;
    TA3f Pos;
};

// Counts what the behaviour is told.
struct TCountingBehaviour : TMotileBehaviour {
    using TMotileBehaviour::TMotileBehaviour;
    void OnDie() override { ++Dies; }
    int32_t Dies = 0;
};

// Every sound request of the step and of death, as the step reports them.
std::vector<TMotileSoundRequest>* Requests = nullptr;
void Record(const TMotileSoundRequest& Q) {
    if (Requests) Requests->push_back(Q);
}

int32_t CountKind(const std::vector<TMotileSoundRequest>& L, int32_t Kind) {
    return int32_t(std::count_if(L.begin(), L.end(), [&](const TMotileSoundRequest& Q) { return Q.VoiceKind == Kind; }));
}

class MotileDeath : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"VHM07_GroanH01", ToneMs(400, 440)},
                                          {"VHM07_GroanS01", ToneMs(400, 220)},
                                          {"VHM07_GruntS01", ToneMs(400, 330)},
                                          {"VHM07_Death01", ToneMs(400, 110)}}));
        ResetFrontEndServices();
        Observer.emplace(MotileSoundObserver, Record);
        Requests = &Sounds;
    }
    void TearDown() override {
        Requests = nullptr;
        ResetFrontEndServices();
        ReleaseMotileSounds();
        TAudioTest::TearDown();
    }
    std::vector<THeard> Heard() {
        Step();
        std::vector<THeard> R;
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource S : AudioState().RealSources.Bound)
            if (S) R.push_back({S->HBuffer, S->Gain, S->Pitch, S->Pos});
        return R;
    }
    static uint32_t BufferOf(const char* Name) {
        const TMotileSoundRef R = MotileSoundSet(Name);
        return R.Set && R.Set->Count == 1 ? R.Set->Sounds[0] : 0;
    }
    // The sample body with voice HM07 (pitch 1.25) standing on the floor, joined and settled.
    PMotileDynamics Standing(TBodyScene& W, int32_t Settle = 10) {
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 0, 0});
        if (!B) return nullptr;
        auto* R = new TMotileCharacter;
        R->Voice = StrToCStr("HM07");
        R->VoicePitch = 1.25f;
        B->SetCharacter(R);
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        B->Behaviour = std::make_unique<TCountingBehaviour>(B);
        for (int32_t S = 0; S < Settle; ++S) W.Step();
        B->DeathSound = MotileSoundSet("VHM07_Death");
        return B;
    }
    static int32_t Dies(const TMotileDynamics& B) { return static_cast<const TCountingBehaviour&>(*B.Behaviour).Dies; }

    std::vector<TMotileSoundRequest> Sounds;
    std::optional<TScopedOverride<decltype(MotileSoundObserver)>> Observer;   // installed in SetUp, given back at the end
};

bool FinitePoints(const TMotileDynamics& B) {
    for (PMotilePart P : B.Part)
        for (const TA3f& V : P->CrPoint)
            for (float X : V)
                if (!std::isfinite(X)) return false;
    return true;
}

}  // namespace

// Dying and being dead each happen once: Die on a dying or dead body and Dead on a dead body do
// nothing (no second word to the behaviour, no second groan or death sound, no change of state).
TEST_F(MotileDeath, DieAndDeadEachHappenOnce) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TRow {
        const char* Name;
        std::function<void(TMotileDynamics&)> Before, Act;
        uint32_t Status;
        int32_t OnDies, Groans, DeathSounds;   // in all, Before and Act together
    };
    const TRow Rows[] = {
        {"Die on a standing body", [](TMotileDynamics&) {}, StartDying, MS_Dying, 1, 1, 0},
        {"Die on a dying body", StartDying, StartDying, MS_Dying, 1, 1, 0},
        {"Die on a dead body", MakeDead, StartDying, MS_Dead, 0, 0, 1},
        {"Dead on a dying body", StartDying, MakeDead, MS_Dead, 1, 1, 1},
        {"Dead on a dead body", MakeDead, MakeDead, MS_Dead, 0, 0, 1},
        {"a killing blow on a dying body", StartDying, KillingBlow, MS_Dying, 1, 1, 0},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        Sounds.clear();
        R.Before(*B);
        // Dying or dead already: the act must leave the sequence alone.
        const bool Again = B->MStatus != MS_Standing;
        const int32_t Delay = B->Anim.AnimDelay;
        const float Stamina = B->MaxStamina;
        R.Act(*B);
        EXPECT_EQ(B->MStatus, R.Status);
        EXPECT_EQ(Dies(*B), R.OnDies);
        EXPECT_EQ(CountKind(Sounds, 2), R.Groans);
        EXPECT_EQ(CountKind(Sounds, -1), R.DeathSounds);
        if (Again) {
            EXPECT_EQ(B->Anim.AnimDelay, Delay) << "the death sequence did not start again";
        }
        EXPECT_EQ(B->MaxStamina, Stamina) << "no second wound";
    }
}

// The death sequence ("Fall backward") starts with a blend of (1.2 - stability) x 300 ms: none for
// a body as steady as 1.2 or steadier.
TEST_F(MotileDeath, TheDeathSequenceBlendsInByTheBodysStability) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const struct {
        float Stability;
        int32_t Delay;
    } Rows[] = {{1.2f, 0}, {1.3f, 0}, {1.0f, 60}, {0.7f, 150}, {0.2f, 300}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Stability);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        B->Stability = R.Stability;
        StartDying(*B);
        EXPECT_EQ(B->CSeq, SEQ_FallBackward);
        EXPECT_EQ(B->IdlePose, uint32_t(SEQ_FallBackward));
        EXPECT_EQ(B->Anim.AnimDelay, R.Delay);
    }
}

// Killed on the real simulation from a control balance of 0.5: the high groan is heard at once
// (the voice's pitch and gain times 0.8-0.9 and 0.15-0.25), the body is dead on the 21st step
// (0.5 - 21 x 0.012 < 0.25), and its death sound is heard then, once, at its display position
// with pitch 0.7 and gain 0.75; dead, its voice is silent.
TEST_F(MotileDeath, AKilledBodyGroansDiesOnTheTwentyFirstStepAndIsHeardDying) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = Standing(W);
    ASSERT_NE(B, nullptr);
    ASSERT_TRUE(Heard().empty()) << "standing is silent";
    B->CBalance = 0.5f;
    Hooks(*B).Die(*B);
    ASSERT_EQ(B->MStatus, MS_Dying);
    std::vector<THeard> Now = Heard();
    ASSERT_EQ(Now.size(), 1u);
    EXPECT_EQ(Now[0].Buffer, BufferOf("VHM07_GroanH"));
    EXPECT_NE(Now[0].Buffer, 0u);
    EXPECT_GE(Now[0].Pitch, 0.8f * 1.25f);
    EXPECT_LT(Now[0].Pitch, 0.9f * 1.25f);
    EXPECT_GE(Now[0].Gain, 0.15f);
    EXPECT_LT(Now[0].Gain, 0.25f);
    int32_t Steps = 0;
    while (B->MStatus == MS_Dying && Steps < 100) {
        W.Step();
        ++Steps;
    }
    EXPECT_EQ(Steps, 21);
    EXPECT_EQ(B->MStatus, MS_Dead);
    EXPECT_TRUE(FinitePoints(*B));
    Now = Heard();
    const uint32_t Death = BufferOf("VHM07_Death");
    ASSERT_NE(Death, 0u);
    ASSERT_EQ(std::count_if(Now.begin(), Now.end(), [&](const THeard& H) { return H.Buffer == Death; }), 1);
    const THeard& D = *std::find_if(Now.begin(), Now.end(), [&](const THeard& H) { return H.Buffer == Death; });
    EXPECT_FLOAT_EQ(D.Pitch, 0.7f);
    EXPECT_FLOAT_EQ(D.Gain, 0.75f);
    for (int A = 0; A < 3; ++A) EXPECT_NEAR(D.Pos[A], B->VisPos[A], 1.0f);
    EXPECT_EQ(B->Traits.VoiceGain, 0);
    for (int32_t S = 0; S < 40; ++S) W.Step();
    EXPECT_EQ(CountKind(Sounds, -1), 1) << "dead once, heard once";
}

// The voice's throttle through the body's own voice on its simulation's clock: a high groan holds
// off groans for 200 ms and grunts for 500; a groan holds off groans for 400 ms and grunts for 700;
// grunts come at least 300 ms apart; a groan may follow a grunt at once.
TEST_F(MotileDeath, TheVoiceThrottleTimeline) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = Standing(W, 1);
    ASSERT_NE(B, nullptr);
    ASSERT_NE(B->ParentSim, nullptr);
    const uint32_t T0 = B->ParentSim->SimTime.load() + 1000;
    const struct {
        uint32_t At;   // ms after T0
        int32_t Kind;
        bool Plays;
    } Rows[] = {
        {0, 2, true},      {199, 1, false},  {200, 1, true},   {599, 2, false}, {899, 3, false},
        {900, 3, true},    {1199, 3, false}, {1200, 3, true},  {1200, 2, true}, {1699, 3, false},
        {1700, 3, true},   {1700, 4, false}, {1700, 0, false},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(testing::Message() << "kind " << R.Kind << " at " << R.At << " ms");
        B->ParentSim->SimTime.store(T0 + R.At);
        EXPECT_EQ(BodyVoice(*B, R.Kind, 1, 1), R.Plays);
    }
}

// Lasting wounds: a killing blow in story mode takes a tenth of the stamina the body starts with
// from its maximum for good; in the other modes the maximum stays.
TEST_F(MotileDeath, LastingWoundsInStoryModeOnly) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const struct {
        const char* Name;
        bool Wounds;
        float StatStamina, MaxBefore, MaxAfter;
    } Rows[] = {
        {"story", true, 0.25f, 0.25f, 0.225f},
        {"story, already wounded", true, 0.5f, 0.4f, 0.35f},
        {"arena or practice", false, 0.25f, 0.25f, 0.25f},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        SetGameModeFlags(R.Wounds, true);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        B->Traits.StatStamina = R.StatStamina;
        B->MaxStamina = R.MaxBefore;
        KillingBlow(*B);
        EXPECT_EQ(B->MStatus, MS_Dying);
        EXPECT_NEAR(B->MaxStamina, R.MaxAfter, 1e-6f);
    }
}

// Story mode queues the death bookkeeping for the main thread once per death, with the body; the
// other modes and a game without the procedure queue nothing; a body gone before the main thread
// ran its queue takes its bookkeeping with it.
TEST_F(MotileDeath, TheStorysDeathBookkeepingIsQueuedForTheMainThread) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    static std::vector<TMotileDynamics*> Kept;
    const TBodyProc Keep = [](TMotileDynamics& B) { Kept.push_back(&B); };
    const struct {
        const char* Name;
        bool Bookkeeping;
        TBodyProc Proc;
        bool Destroyed;
        size_t Runs;
    } Rows[] = {
        {"story", true, Keep, false, 1},
        {"practice", false, Keep, false, 0},
        {"no procedure installed", true, nullptr, false, 0},
        {"the body gone first", true, Keep, true, 0},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        Kept.clear();
        SetGameModeFlags(true, R.Bookkeeping);
        FrontEndServices().DeathBookkeepingProc = R.Proc;
        PMotileDynamics Body = nullptr;
        {
            TBodyScene W;
            PMotileDynamics B = Standing(W);
            ASSERT_NE(B, nullptr);
            Body = B;
            StartDying(*B);
            StartDying(*B);
            // From full control at its race's balance of 0.5, dying takes 0.012 a step and the
            // return gives back 0.004 / 0.5 while the control stays above 0.5: 0.004 net for 122
            // steps (to 0.512), then 0.012 a step, 22 more to 0.248: dead on the 144th step.
            ASSERT_EQ(B->RaceBlnc, 0.5f);
            for (int32_t S = 0; S < 143; ++S) W.Step();
            ASSERT_EQ(B->MStatus, MS_Dying) << "control balance " << B->CBalance;
            W.Step();
            ASSERT_EQ(B->MStatus, MS_Dead);
            EXPECT_TRUE(Kept.empty()) << "not before the main thread runs its queue";
            if (!R.Destroyed) RunPersistentActions(DeferredCalls);
        }
        RunPersistentActions(DeferredCalls);
        ASSERT_EQ(Kept.size(), R.Runs);
        if (R.Runs) {
            EXPECT_EQ(Kept[0], Body);
        }
    }
}

// A foot without a toe does not cut dying or death short: the other foot's toe still lets go of
// the level and stops striking, the body still groans, and dead it still sounds its death and
// silences its voice.
TEST_F(MotileDeath, AFootWithoutAToeDoesNotCutDeathShort) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = Standing(W);
    ASSERT_NE(B, nullptr);
    ASSERT_EQ(B->Feet(), 2);
    PMotilePart Other = nullptr;
    for (PTetraRBD C : B->Foot[1]->LinkRBD)
        if ((Other = dynamic_cast<PMotilePart>(C))) break;
    ASSERT_NE(Other, nullptr);
    Other->PCFlags |= PCF_Striking;
    ASSERT_NE(Other->EnvColBits, 0u);
    // The first foot loses its toe.
    const std::vector<PTetraRBD> Toes = B->Foot[0]->LinkRBD;
    B->Foot[0]->LinkRBD.clear();
    StartDying(*B);
    EXPECT_EQ(Other->EnvColBits, 0u);
    EXPECT_FALSE(Other->PCFlags & PCF_Striking);
    EXPECT_EQ(CountKind(Sounds, 2), 1) << "the groan";
    MakeDead(*B);
    EXPECT_EQ(CountKind(Sounds, -1), 1) << "the death sound";
    EXPECT_EQ(B->Traits.VoiceGain, 0);
    EXPECT_EQ(B->SolverIters, 10);
    B->Foot[0]->LinkRBD = Toes;
}

// Taken apart and put back: nothing happens for 399 steps; the 400th joins the parts again. A body
// whose joints were never stretched is whole on that very step; one taken apart on the floor, its
// parts drifting apart while they wait, draws every joint back in (0.995 x length - 0.05 a step)
// until each has its own length again. Whole, it is limp, alive, with full stamina and a control
// balance of 0.25.
TEST_F(MotileDeath, ReviveAfterFourHundredSteps) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const struct {
        const char* Name;
        bool Stepped;
    } Rows[] = {{"never stretched", false}, {"taken apart on the floor", true}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        EXPECT_TRUE(ReviveBody(*B)) << "a whole body is whole";
        std::vector<std::vector<float>> Own;
        for (PMotilePart P : B->Part) {
            Own.emplace_back();
            for (const TRBLink& L : P->Link) Own.back().push_back(L.Dst);
        }
        B->Stamina = B->MaxStamina = 0;
        MakeDead(*B);
        ExplodeBody(*B);
        ASSERT_TRUE(B->Exploded);
        int32_t Joints = 0;
        for (PMotilePart P : B->Part)
            for (const TRBLink& L : P->Link)
                if (L.Flags & LF_Body) {
                    ++Joints;
                    EXPECT_TRUE(L.Flags & LF_Disabled) << "no joint acts";
                }
        ASSERT_GT(Joints, 10);
        int32_t Calls = 0;
        bool Whole = false;
        while (!Whole && Calls < 3000) {
            if (R.Stepped) W.Step();
            Whole = ReviveBody(*B);
            ++Calls;
            if (Calls < ReviveWait) {
                ASSERT_FALSE(Whole) << "call " << Calls;
            }
        }
        ASSERT_TRUE(Whole);
        if (!R.Stepped) {
            EXPECT_EQ(Calls, ReviveWait);
        } else {
            EXPECT_GT(Calls, ReviveWait) << "the drifted joints take steps to draw in";
            std::printf("taken apart on the floor: whole after %d steps\n", Calls);
        }
        EXPECT_FALSE(B->Exploded);
        EXPECT_EQ(B->MStatus, MS_Limp);
        EXPECT_TRUE(B->AnimActive);
        EXPECT_EQ(B->CBalance, 0.25f);
        EXPECT_EQ(B->Stamina, B->Traits.StatStamina);
        EXPECT_EQ(B->MaxStamina, B->Traits.StatStamina);
        EXPECT_EQ(B->SolverIters, 20);
        for (size_t I = 0; I < B->Part.size(); ++I)
            for (size_t K = 0; K < B->Part[I]->Link.size(); ++K) {
                const TRBLink& L = B->Part[I]->Link[K];
                EXPECT_FALSE(L.Flags & LF_Disabled);
                EXPECT_NEAR(L.Dst, Own[I][K], 1e-3f * std::max(1.0f, Own[I][K])) << "part " << I << " link " << K;
            }
        EXPECT_TRUE(FinitePoints(*B));
        // Alive again, it keeps simulating.
        for (int32_t S = 0; S < 50; ++S) W.Step();
        EXPECT_TRUE(FinitePoints(*B));
        EXPECT_NE(B->MStatus, MS_Dead);
    }
}

namespace {

// Where every part sits in its body's tree.
struct TTreePlace {
    PTetraRBD Root, Parent;
    std::vector<PTetraRBD> Linked;
    bool Lock;
    bool operator==(const TTreePlace&) const = default;
};
std::vector<TTreePlace> TreeOf(const TMotileDynamics& B) {
    std::vector<TTreePlace> R;
    for (PMotilePart P : B.Part) R.push_back({P->RootRB, P->ParentRB, P->LinkRBD, P->HierarchyLock});
    return R;
}

}  // namespace

// Taken apart, every part is a root body of its own: its own root and parent, no linked children,
// no hierarchy lock, so the simulation steps each as a free body (the parts of a dead body on the
// floor come to rest apart). Put back together, each sits where it sat before, also when the body
// was taken apart a second time while it lay apart; the whole body is then stepped as one again.
TEST_F(MotileDeath, ATakenApartBodysPartsAreRootBodiesUntilItIsWhole) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const int32_t Times : {1, 2}) {
        SCOPED_TRACE(Times);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        const std::vector<TTreePlace> Before = TreeOf(*B);
        int32_t Linked = 0;
        for (const TTreePlace& T : Before) {
            EXPECT_EQ(T.Root, B) << "one body before";
            Linked += int32_t(T.Linked.size());
        }
        ASSERT_GT(Linked, 10);
        B->Stamina = B->MaxStamina = 0;
        MakeDead(*B);
        for (int32_t T = 0; T < Times; ++T) {
            ExplodeBody(*B);
            for (int32_t S = 0; S < 30; ++S) W.Step();
        }
        for (PMotilePart P : B->Part) {
            EXPECT_EQ(P->RootRB, P);
            EXPECT_EQ(P->ParentRB, P);
            EXPECT_TRUE(P->LinkRBD.empty());
            EXPECT_FALSE(P->HierarchyLock);
        }
        int32_t Calls = 0;
        bool Whole = false;
        while (!Whole && Calls < 3000) {
            W.Step();
            Whole = ReviveBody(*B);
            ++Calls;
        }
        ASSERT_TRUE(Whole);
        EXPECT_TRUE(TreeOf(*B) == Before) << "every part back where it sat";
        for (int32_t S = 0; S < 50; ++S) W.Step();
        EXPECT_TRUE(FinitePoints(*B));
        for (PMotilePart P : B->Part) EXPECT_EQ(P->RootRB, B);
    }
}

namespace {

// The farthest any part of B moved along the floor since it lay at From (one place per part).
float FarthestSlide(const TMotileDynamics& B, const std::vector<TA3f>& From) {
    float Far = 0;
    for (size_t I = 0; I < B.Part.size(); ++I) {
        const TA3f At = TetraPoint(B.Part[I]->CrPoint, B.Part[I]->PivotCs);
        Far = std::max(Far, std::hypot(At[0] - From[I][0], At[2] - From[I][2]));
    }
    return Far;
}

std::vector<TA3f> PartPlaces(const TMotileDynamics& B) {
    std::vector<TA3f> R;
    for (PMotilePart P : B.Part) R.push_back(TetraPoint(P->CrPoint, P->PivotCs));
    return R;
}

}  // namespace

// A body taken apart lets each part fall and settle as a rigid body of its own, but its pieces do not
// meet one another: they are not shoved apart (before, every part lay inside or against its
// neighbours and was pushed out, up to 208 along the floor). Taken apart as it dies (standing), a
// part tumbles down at most 70 along the floor from where it stood; taken apart where it lies dead,
// at most 30. They still rest on the floor and are no tree with another body's parts. Whole again, the
// pieces are plain parts of one tree again.
TEST_F(MotileDeath, ABodyLyingApartKeepsItsPartsWhereTheyFell) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const struct {
        const char* Name;
        int32_t Lie;
        float Slide;
    } Rows[] = {{"taken apart as it dies", 0, 70}, {"taken apart where it lies dead", 200, 30}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        PMotileDynamics Other = W.AddBody({300, 0, 0});
        ASSERT_NE(Other, nullptr);
        B->Stamina = B->MaxStamina = 0;
        MakeDead(*B);
        for (int32_t S = 0; S < R.Lie; ++S) W.Step();
        ExplodeBody(*B);
        const std::vector<TA3f> From = PartPlaces(*B);
        float Far = 0;
        for (int32_t S = 0; S < 300; ++S) {
            W.Step();
            Far = std::max(Far, FarthestSlide(*B, From));
        }
        std::printf("%s: the farthest a part slid %.1f\n", R.Name, Far);
        EXPECT_LE(Far, R.Slide);
        for (PMotilePart P : B->Part) {
            EXPECT_GT(TetraPoint(P->CrPoint, P->PivotCs)[1], -5) << "on the floor";
            EXPECT_EQ(P->RootRB, P);
            for (PMotilePart Q : B->Part) EXPECT_TRUE(SameTree(*P, *Q));
            for (PMotilePart Q : Other->Part) EXPECT_FALSE(SameTree(*P, *Q));
        }
        bool Whole = false;
        for (int32_t Calls = 0; !Whole && Calls < 3000; ++Calls) {
            W.Step();
            Whole = ReviveBody(*B);
        }
        ASSERT_TRUE(Whole);
        for (PMotilePart P : B->Part) {
            EXPECT_EQ(P->ApartFrom, nullptr);
            for (PMotilePart Q : Other->Part) EXPECT_FALSE(SameTree(*P, *Q));
        }
    }
}
