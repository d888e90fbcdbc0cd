// The sounds of doors, levers and push surfaces heard through the simulation's audio environment
// (OpenAL Soft's null output, a sound package made in memory), the bodies stepped as the
// simulation thread steps them: a swinging door's hinge, a moving lever and a moving push surface
// each keep one source playing whose pitch and gain follow their speed, and give it back as they
// stop; a lever's return timer ticks until the lever goes back; and the one-shot sounds (a door's
// slam, open and lock sounds, a push surface's fit) play once each with their pitch and gain.
#include "physics/objects/LM_GameBodySounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "audio/support/LMA_AudioFixture.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// What a real source plays after an update.
struct THeard {
    uint32_t Buffer, State;
    float Gain, Pitch;
    TA3f Pos;
    PSoundSource Src;
};

TA3f RotY(const TA3f& V, float A) {
    return {V[0] * std::cos(A) + V[2] * std::sin(A), V[1], -V[0] * std::sin(A) + V[2] * std::cos(A)};
}

class GameBodySounds : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"doora_hng01", ToneMs(3000, 300)},
                                          {"doora_slm01", ToneMs(1000, 350)},
                                          {"doora_opn01", ToneMs(1000, 400)},
                                          {"doora_LkO01", ToneMs(1000, 450)},
                                          {"leverb_mov01", ToneMs(3000, 500)},
                                          {"leverb_tck01", ToneMs(500, 550)},
                                          {"Stnb_mov01", ToneMs(3000, 600)},
                                          {"Stnb_fit01", ToneMs(1000, 650)},
                                          {"woodcol01", ToneMs(1000, 700)}}));
        for (const char* N : {"doora_hng", "doora_slm", "doora_opn", "doora_LkO", "leverb_mov", "Stnb_mov", "Stnb_fit", "woodcol"}) {
            PSoundSet S = GetSoundSet(N);
            ASSERT_TRUE(S && S->Count == 1) << N;
            Buffer[N] = S->Sounds[0];
            Sets.push_back(S);
        }
        Knock = Sets.back();
        Buffer["leverb_tck01"] = GetSoundBuffer("leverb_tck01");
        ASSERT_NE(Buffer["leverb_tck01"], 0u);
        World.UpdateParams();
    }
    void TearDown() override {
        Scene.reset();
        for (PSoundSet& S : Sets) ReleaseSoundSet(S);
        ReleaseSoundBuffer(Buffer["leverb_tck01"]);
        TAudioTest::TearDown();
    }

    // The sources bound after one update, by buffer name.
    std::vector<THeard> Heard(const std::string& Name) {
        Step();
        std::vector<THeard> R;
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource S : AudioState().RealSources.Bound)
            if (S && S->HBuffer == Buffer[Name]) R.push_back({S->HBuffer, S->State, S->Gain, S->Pitch, S->Pos, S});
        return R;
    }
    static int32_t InUse() { return AudioEnvState().SimAudioEnv.load()->SourcesInUse(); }
    static bool NoOneShots() {
        std::scoped_lock Lock(AudioState().SourcesMtx);
        return std::none_of(AudioState().RealSources.Bound.begin(), AudioState().RealSources.Bound.end(),
                            [](PSoundSource X) { return X && (X->State & SS_Temporary); });
    }

    // Body B on a node at Pivot below a root of UID in the scene.
    template <class T> T* Make(std::unique_ptr<T> B, uint32_t UID, const TA3f& Pivot, uint32_t RootState = 0) {
        auto Root = std::make_unique<T3DNode>();
        Root->FunctionID = UID;
        Root->NodeState = RootState;
        auto N = std::make_unique<T3DNode>();
        N->LclMat[3] = Pivot;
        const P3DNode Node = Root->AddChild(std::move(N));
        const P3DNode R = Scene->AddChild(std::move(Root));
        R->Updatematrices();
        T* Body = B.get();
        TTetraRBD::Attach(Node, std::move(B));
        Body->InitBodyLinks(nullptr, R);
        return Body;
    }
    // One pass as the simulation thread runs it: the timer queue, then the step.
    void Pass(TTetraRBD& B) {
        RunPersistentActions(SimTimerQueue());
        B.Integrate(++StepNo);
        B.UpdateBounds();
    }
    // A door 100 wide toward -x and 200 high on a vertical hinge at the body origin; its far edge
    // swings 0.8 either side of the direction Mid. Its impact sound is Impact (a wooden knock, as
    // its material would give it), or none.
    static std::unique_ptr<TRBDDoor> Door(float Mid, PSoundSet Impact) {
        auto D = std::make_unique<TRBDDoor>();
        D->SetImpactSound(Impact);
        D->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
        AddRBLink(*D, {0, 0, 0}, {0, 0, 0}, 0);
        AddRBLink(*D, {0, 200, 0}, {0, 200, 0}, 0);
        AddRBLink(*D, {-100, 100, 0}, RotY({-100, 100, 0}, Mid), 2 * 100 * std::sin(0.4f));
        return D;
    }
    // Pushes the door's far edge sideways (Verlet keeps the displacement as a velocity).
    static void Swing(TRBDDoor& D, float Amount) {
        TA4f W;
        CalcTetraCoords(W, {-100, 100, 0}, D.IDPoint);
        TA3f Side;
        RotateVec3(Side, {0, 0, Amount}, D.OutMat);
        D.SatisfyDelta(Side, W, true);
        D.Wake(256);
    }
    // A lever on the x axis whose tip (50 up) swings 0.6 either side of straight up, authored at
    // its first end, with a return timer of Timer x 100 ms.
    TRBRotator& Lever(uint32_t UID, uint8_t Timer) {
        std::vector<uint8_t> P(16, 0);
        P[0] = 3;
        P[6] = Timer;
        P[8] = 99;
        Records[{UID, GBR_Operative}] = P;
        auto L = std::make_unique<TRBRotator>();
        L->IDPoint = {{{0, 0, 5}, {20, 0, -5}, {0, 50, 0}, {20, 40, 5}}};
        AddRBLink(*L, {0, 0, 0}, {0, 0, 0}, 0);
        AddRBLink(*L, {20, 0, 0}, {20, 0, 0}, 0);
        AddRBLink(*L, {0, 50, 0}, {0, 50 * std::cos(0.6f), -50 * std::sin(0.6f)}, 2 * 50 * std::sin(0.6f));
        return *Make(std::move(L), UID, {0, 0, 0});
    }
    // A plate on three slider links that slides 4 along -z.
    TRBPushSurface& Plate(uint32_t UID) {
        auto P = std::make_unique<TRBPushSurface>();
        P->IDPoint = {{{10, 10, 10}, {-10, -10, 10}, {-10, 10, -10}, {10, -10, -10}}};
        for (const TA3f& A : {TA3f{10, 10, 10}, TA3f{-10, -10, 10}, TA3f{-10, 10, -10}})
            AddRBLink(*P, A, A, 16, LF_Slider, {0, 0, -4});
        P->IMass = 1;
        return *Make(std::move(P), UID, {0, 50, 0});
    }

    // Steps B Count times (or until Done); after each pass, Each sees the sources playing Name.
    void Run(TTetraRBD& B, int32_t Count, const std::string& Name, const std::function<void(const std::vector<THeard>&)>& Each,
             const std::function<bool()>& Done = nullptr) {
        for (int32_t I = 0; I < Count; ++I) {
            Pass(B);
            Each(Heard(Name));
            if (Done && Done()) return;
        }
    }

    std::map<std::string, uint32_t> Buffer;
    std::vector<PSoundSet> Sets;
    PSoundSet Knock = nullptr;   // "woodcol": a door's impact sound from its material
    std::unique_ptr<TScene> Scene = std::make_unique<TScene>();
    TDynamicsEnv World;
    int32_t StepNo = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> Records;
};

// A loop seen over a run: the steps it played on, the sources it used, how often it started
// (a step playing after one that did not) and the gains it had.
struct TLoopLog {
    int32_t Steps = 0, Starts = 0, Seen = 0;
    bool Was = false, Mismatch = false;
    std::string Why;   // the first mismatch
    void Fail(const std::string& W) {
        if (!Mismatch) Why = "look " + std::to_string(Seen) + ": " + W;
        Mismatch = true;
    }
    std::set<PSoundSource> Sources;
    float Least = 1e9f, Most = 0;
    // Playing when Moving, within Near of Pos (the body's place moves on after the sound's is
    // set), with the wanted pitch and gain; silent otherwise.
    void See(const std::vector<THeard>& H, bool Moving, float Pitch, float Gain, const TA3f& Pos, float Near = 1e-3f) {
        ++Seen;
        const bool Now = !H.empty();
        if (Now != Moving || H.size() > 1)
            Fail("heard " + std::to_string(H.size()) + (Moving ? " moving" : " still") + " gain " + std::to_string(Gain));
        if (Now && !Was) ++Starts;
        Was = Now;
        if (!Now) return;
        ++Steps;
        Sources.insert(H[0].Src);
        if (std::fabs(H[0].Gain - Gain) > 1e-5f || std::fabs(H[0].Pitch - Pitch) > 1e-5f)
            Fail("gain " + std::to_string(H[0].Gain) + " for " + std::to_string(Gain) + ", pitch " + std::to_string(H[0].Pitch) + " for " +
                 std::to_string(Pitch));
        for (int A = 0; A < 3; ++A)
            if (std::fabs(H[0].Pos[A] - Pos[A]) > Near) Fail("at " + std::to_string(H[0].Pos[A]) + " for " + std::to_string(Pos[A]));
        if (H[0].State & SS_Temporary) Fail("a one-shot");
        Least = std::min(Least, H[0].Gain);
        Most = std::max(Most, H[0].Gain);
    }
};

}  // namespace

// A door pushed open swings to its limit: its hinge plays on one source from the first step it
// moves faster than the threshold to the step it slows below it, with pitch min(0.022 s + 0.7, 1)
// and gain 0.075 sqrt(s) of its lock point's speed s, at the door; then the source is given back.
// Swung back shut, it plays again, and the slam sounds once at the lock as it passes the shut
// angle: gain (10 x the hinge's gain)^2 x 0.75, pitch within 0.1 of the hinge's.
TEST_F(GameBodySounds, ADoorsHingeSoundsWhileItSwingsAndItSlamsOnceAsItShuts) {
    const int32_t Before = InUse();
    TRBDDoor& D = *Make(Door(0, Knock), 7, {10, 0, 0});   // half open
    ASSERT_TRUE(D.Initialise(World));
    ASSERT_FALSE(D.Shut);
    TLoopLog Open;
    const auto Hinge = [&](TLoopLog& Log) {
        return [&](const std::vector<THeard>& H) {
            const bool Moving = D.SwingSpd > 0.015f;
            Log.See(H, Moving, std::min(0.022f * D.SwingSpd + 0.7f, 1.0f), 0.075f * std::sqrt(D.SwingSpd), D.OCnt, 15);
        };
    };
    Swing(D, D.OpenDir * 10);
    Run(D, 240, "doora_hng", Hinge(Open));
    EXPECT_FALSE(Open.Mismatch) << Open.Why;
    EXPECT_EQ(Open.Starts, 1);
    EXPECT_GE(Open.Steps, 5);
    EXPECT_EQ(Open.Sources.size(), 1u);
    EXPECT_GT(Open.Most, 1.5f * Open.Least) << "its gain follows the speed";
    EXPECT_TRUE(Heard("doora_hng").empty()) << "still, it is silent";
    ASSERT_TRUE(StepUntil([&] { return NoOneShots(); })) << "its knock at the open end ends";
    EXPECT_EQ(InUse(), Before) << "its source given back";

    // Swung back: the hinge again, and one slam.
    TLoopLog Back;
    std::vector<THeard> Slams;
    float HingeAtSlam = -1, HingePitchAtSlam = -1;
    int32_t StartsToShut = 0;
    Swing(D, -D.OpenDir * 12);
    for (int32_t I = 0; I < 400; ++I) {
        const bool WasShut = D.Shut;
        Pass(D);
        const std::vector<THeard> H = Heard("doora_hng");
        Hinge(Back)(H);
        std::vector<THeard> S;
        {
            std::scoped_lock Lock(AudioState().SourcesMtx);
            for (PSoundSource X : AudioState().RealSources.Bound)
                if (X && X->HBuffer == Buffer["doora_slm"]) S.push_back({X->HBuffer, X->State, X->Gain, X->Pitch, X->Pos, X});
        }
        if (!WasShut && D.Shut) {
            EXPECT_EQ(S.size(), 1u) << "the slam as it shuts";
            if (!S.empty()) Slams.push_back(S[0]);
            StartsToShut = Back.Starts;
            if (!H.empty()) {
                HingeAtSlam = H[0].Gain;
                HingePitchAtSlam = H[0].Pitch;
            }
        } else if (Slams.empty()) {
            EXPECT_TRUE(S.empty()) << "a slam before the door shut, step " << I;
        }
    }
    ASSERT_TRUE(D.Shut);
    EXPECT_FALSE(Back.Mismatch) << Back.Why;
    // (Driven into its frame once shut, it may jolt past the threshold for a step or two more.)
    EXPECT_EQ(StartsToShut, 1);
    EXPECT_TRUE(Heard("doora_hng").empty()) << "still, it is silent";
    ASSERT_EQ(Slams.size(), 1u);
    ASSERT_GT(HingeAtSlam, 0) << "it shut moving";
    EXPECT_NE(Slams[0].State & SS_Temporary, 0u) << "a one-shot sound";
    EXPECT_NEAR(Slams[0].Gain, (10 * HingeAtSlam) * (10 * HingeAtSlam) * 0.75f, 1e-4f);
    EXPECT_GE(Slams[0].Pitch, HingePitchAtSlam - 0.1f - 1e-5f);
    EXPECT_LE(Slams[0].Pitch, HingePitchAtSlam + 0.1f + 1e-5f);
    for (int A = 0; A < 3; ++A) EXPECT_NEAR(Slams[0].Pos[A], D.LockPos[A], 20.0f);
    ASSERT_TRUE(StepUntil([&] { return NoOneShots(); })) << "the slam and the knocks against the frame end";
    EXPECT_EQ(InUse(), Before) << "no source kept";
}

// A door swung hard to its open end on the simulation's own pass (the object appended to a scene,
// set up by its sector, stepped by the thread's pass on its clock): as it comes against its limit,
// the limit link pulling, it knocks at its lock with its impact sound, which, its node having no
// material of its own, is its slam: gain (10 x the hinge's gain)^2 x 0.5, pitch within 0.1 of the
// hinge's, once as it stops there. Nothing knocks while it swings freely or once it rests.
TEST_F(GameBodySounds, ADoorSwungAgainstItsLimitKnocksWithItsImpactSound) {
    struct TPassClock : TSimClock {
        uint32_t GameTime() override { return Now; }
        void Sleep(uint32_t Ms) override { Now += Ms; }
        bool Paused() override { return false; }
        uint32_t Now = 1000;
    } Clock;
    TSimThread Thread(Clock);
    Thread.AddSceneSimulation(*Scene);
    auto Root = std::make_unique<T3DNode>();
    Root->FunctionID = 60;
    auto Leaf = std::make_unique<T3DNode>();
    Leaf->LclMat[3] = {10, 0, 0};
    auto* D = static_cast<TRBDDoor*>(TTetraRBD::Attach(Root->AddChild(std::move(Leaf)), Door(0, nullptr)));   // half open
    const P3DNode R = Scene->AddChild(std::move(Root));
    R->Updatematrices();
    const std::vector<P3DNode> Added{R};
    Scene->AppendContent(Added);
    Thread.RunPass();   // the thread takes it in
    ASSERT_TRUE(D->PCState & PS_Initialised);
    ASSERT_FALSE(D->Shut);
    ASSERT_EQ(D->ColSound, D->SlmSnd) << "the slam stands in for the impact sound";
    EXPECT_NE(D->PCFlags & PCF_ImpactSound, 0u);
    EXPECT_NEAR(D->ColGain, 1 / (1.1f * 1.1f), 1e-5f) << "the factors of its mass, 0.05";
    EXPECT_NEAR(D->ColPitch, (std::sqrt(1.1f) + 1.1f) / 2, 1e-5f);

    struct TKnock {
        THeard Heard;
        float HingeGain, HingePitch, Ang;
        TA3f Lock;
        int32_t Pass;
    };
    std::vector<TKnock> Knocks;
    std::set<PSoundSource> Seen;
    const float Open = D->AngBas + D->AngMax;
    float Least = D->AngCur;
    int32_t StillFrom = -1;
    Swing(*D, D->OpenDir * 10);
    for (int32_t I = 0; I < 240; ++I) {
        Thread.RunPass();
        Least = std::min(Least, D->AngCur);
        if (StillFrom < 0 && Least < Open + 0.1f && D->SwingSpd <= 0.01f) StillFrom = I;
        const std::vector<THeard> H = Heard("doora_hng");
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource X : AudioState().RealSources.Bound)
            if (X && X->HBuffer == Buffer["doora_slm"] && Seen.insert(X).second) {
                Knocks.push_back({{X->HBuffer, X->State, X->Gain, X->Pitch, X->Pos, X}, H.empty() ? 0.003f : H[0].Gain,
                                  H.empty() ? 0.7f : H[0].Pitch, D->AngCur, D->LockPos, I});
                EXPECT_TRUE(StillFrom < 0) << "a knock at rest, pass " << I;
            }
    }
    EXPECT_LT(Least, Open + 0.15f) << "it reached its open end";
    EXPECT_FALSE(D->Shut);
    std::string Passes;
    for (const TKnock& K : Knocks) Passes += " " + std::to_string(K.Pass) + "(" + std::to_string(K.Ang) + ")";
    // The link pulls for the few steps the door takes to stop (4 here): one knock, not one a step.
    EXPECT_EQ(Knocks.size(), 1u) << "passes (angle):" << Passes << ", open end " << Open;
    for (const TKnock& K : Knocks) {
        EXPECT_LT(K.Ang, Open + 0.15f) << "only at the limit";
        EXPECT_NE(K.Heard.State & SS_Temporary, 0u) << "a one-shot sound";
        EXPECT_NEAR(K.Heard.Gain, (10 * K.HingeGain) * (10 * K.HingeGain) * 0.5f, 1e-4f);
        EXPECT_GE(K.Heard.Pitch, K.HingePitch - 0.1f - 1e-5f);
        EXPECT_LE(K.Heard.Pitch, K.HingePitch + 0.1f + 1e-5f);
        for (int A = 0; A < 3; ++A) EXPECT_NEAR(K.Heard.Pos[A], K.Lock[A], 1e-3f) << "at the lock";
    }
    // The thread lets go of the scene before it goes.
    Scene->SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Thread.PurgeDeletedSimulations();
}

// An instance of a door whose slam stood in for its impact sound does not keep its master's slam
// (the master gives it back as it goes): it takes its own, from its own record's slam letter, and
// has none when that set has no sound.
TEST_F(GameBodySounds, AnInstanceOfADoorKnocksWithItsOwnSlam) {
    ReadGameBodyRecordProc = [this](uint32_t UID, uint32_t Type, std::vector<uint8_t>& P) {
        const auto It = Records.find({UID, Type});
        if (It == Records.end()) return false;
        P = It->second;
        return true;
    };
    TRBDDoor& Master = *Make(Door(0, nullptr), 70, {10, 0, 0});
    ASSERT_TRUE(Master.Initialise(World));
    ASSERT_EQ(Master.ColSound, Master.SlmSnd);
    const struct {
        const char* Name;
        uint8_t SlamLetter;
        bool Knocks;
    } Rows[] = {{"the same slam", 0, true}, {"a slam with no sound", 1, false}};
    uint32_t UID = 70;
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        std::vector<uint8_t> Rec(12, 0);
        Rec[9] = R.SlamLetter;
        Records[{++UID, GBR_Door}] = Rec;
        std::unique_ptr<TPhysicsController> C = Master.CreateInstance();
        std::unique_ptr<TRBDDoor> Copy(static_cast<TRBDDoor*>(C.release()));
        EXPECT_EQ(Copy->ColSound, nullptr) << "not the master's";
        EXPECT_EQ(Copy->PCFlags & PCF_ImpactSound, 0u);
        TRBDDoor& I = *Make(std::move(Copy), UID, {10, 0, 0});
        ASSERT_TRUE(I.Initialise(World));
        EXPECT_EQ(I.ColSound, R.Knocks ? I.SlmSnd : nullptr);
        EXPECT_EQ((I.PCFlags & PCF_ImpactSound) != 0, R.Knocks);
    }
    ReadGameBodyRecordProc = nullptr;
}

// A sliding door (three slider links along x, 100 long; shut at the +x end) authored half open,
// shoved to its open end and back: its runner sounds on the hinge's source while its lock point's
// speed s is above the threshold (pitch min(0.2 s + 0.7, 1), gain 0.2 sqrt(s)); it bangs once as it
// reaches the open end moving, gain (2 x the runner's gain)^2 x 0.5, and slams once as it shuts,
// gain (2 x the runner's gain)^2 x 0.75, both at the lock and within 0.1 of the runner's pitch.
TEST_F(GameBodySounds, ASlidingDoorSoundsAsItSlidesAndBangsAtEachEnd) {
    auto Made = std::make_unique<TRBDDoor>();
    Made->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
    for (const TA3f& A : {TA3f{-10, 50, 0}, TA3f{-90, 50, 0}, TA3f{-50, 150, 0}})
        AddRBLink(*Made, A, {A[0] - 50, A[1], A[2]}, 100 * 100, LF_Slider, {100, 0, 0});
    TRBDDoor& D = *Make(std::move(Made), 50, {0, 0, 0});
    ASSERT_TRUE(D.Initialise(World));
    ASSERT_TRUE(D.Sliding);
    ASSERT_EQ(D.LimitCn, 0);
    ASSERT_NEAR(D.Link[0].PDst, 0.5f, 1e-4f);
    ASSERT_FALSE(D.Shut);
    const auto Shove = [&](float Dx) {
        // Verlet: the step from the previous points is the velocity.
        for (size_t I = 0; I < 4; ++I) D.PrPoint[I] = {D.CrPoint[I][0] - Dx, D.CrPoint[I][1], D.CrPoint[I][2]};
        D.Wake(256);
    };
    const auto Runner = [&](TLoopLog& Log) {
        return [&](const std::vector<THeard>& H) {
            Log.See(H, D.SwingSpd > 0.015f, std::min(0.2f * D.SwingSpd + 0.7f, 1.0f), 0.2f * std::sqrt(D.SwingSpd), D.OCnt, 15);
        };
    };
    struct TBang {
        THeard Heard;
        float RunnerGain, RunnerPitch;
    };
    // Steps until Done, logging the runner and the bangs (new one-shots of the slam set).
    std::set<PSoundSource> Seen;
    const auto Watch = [&](TLoopLog& Log, std::vector<TBang>& Bangs, const std::function<bool()>& Done) {
        for (int32_t I = 0; I < 300 && !Done(); ++I) {
            Pass(D);
            const std::vector<THeard> H = Heard("doora_hng");
            Runner(Log)(H);
            std::scoped_lock Lock(AudioState().SourcesMtx);
            for (PSoundSource X : AudioState().RealSources.Bound)
                if (X && X->HBuffer == Buffer["doora_slm"] && Seen.insert(X).second)
                    Bangs.push_back({{X->HBuffer, X->State, X->Gain, X->Pitch, X->Pos, X}, H.empty() ? -1 : H[0].Gain,
                                     H.empty() ? -1 : H[0].Pitch});
        }
    };
    const auto Check = [&](const TBang& B, float Share) {
        ASSERT_GT(B.RunnerGain, 0) << "it came there moving";
        EXPECT_NE(B.Heard.State & SS_Temporary, 0u);
        EXPECT_NEAR(B.Heard.Gain, (2 * B.RunnerGain) * (2 * B.RunnerGain) * Share, 1e-5f);
        EXPECT_GE(B.Heard.Pitch, B.RunnerPitch - 0.1f - 1e-5f);
        EXPECT_LE(B.Heard.Pitch, B.RunnerPitch + 0.1f + 1e-5f);
        for (int A = 0; A < 3; ++A) EXPECT_NEAR(B.Heard.Pos[A], D.LockPos[A], 20.0f);
    };

    TLoopLog Open, Shut;
    std::vector<TBang> AtOpen, AtShut;
    Shove(-3);
    Watch(Open, AtOpen, [&] { return D.Extended && D.SwingSpd <= 0.015f; });
    ASSERT_TRUE(D.Extended) << "at its open end, " << D.Link[0].PDst;
    EXPECT_FALSE(Open.Mismatch) << Open.Why;
    EXPECT_EQ(Open.Starts, 1);
    EXPECT_GE(Open.Steps, 5);
    ASSERT_EQ(AtOpen.size(), 1u) << "one bang at the open end";
    Check(AtOpen[0], 0.5f);

    Shove(3);
    Watch(Shut, AtShut, [&] { return D.Shut && D.SwingSpd <= 0.015f; });
    ASSERT_TRUE(D.Shut) << "at " << D.Link[0].PDst;
    EXPECT_FALSE(Shut.Mismatch) << Shut.Why;
    EXPECT_GE(Shut.Steps, 5);
    ASSERT_EQ(AtShut.size(), 1u) << "one slam as it shuts";
    Check(AtShut[0], 0.75f);
    EXPECT_TRUE(Heard("doora_hng").empty());
}

// A lever thrown to its far end: its movement sound plays on one source while the tip's smoothed
// squared speed m is above 0.015 (pitch min(0.2 m + 0.7, 1), gain 0.2 sqrt(m), at the tip), and
// stops as it settles. Settled there with a timer of 500 ms it ticks ("leverb_tck01" looping,
// gain 0.1, pitch 1, at the lever); as the timer runs out the tick dies away by 0.01 a step and is
// given back, and the lever moves back (its sound again) and settles. A lever taken in hand while
// it ticks fades its tick the same way.
TEST_F(GameBodySounds, ALeverSoundsAsItMovesAndItsTimerTicksUntilItGoesBack) {
    const int32_t Before = InUse();
    TRBRotator& L = Lever(20, 5);
    ReadGameBodyRecordProc = [this](uint32_t UID, uint32_t Type, std::vector<uint8_t>& P) {
        const auto It = Records.find({UID, Type});
        if (It == Records.end()) return false;
        P = It->second;
        return true;
    };
    const bool Ok = L.Initialise(World);
    ReadGameBodyRecordProc = nullptr;
    ASSERT_TRUE(Ok);
    ASSERT_EQ(L.Timer, 500u);
    const bool AtBottom = std::fabs(L.AngStt - L.AngBas) < 0.05f;
    ASSERT_TRUE(AtBottom) << "authored at its first end";
    TLoopLog Move;
    const auto Moving = [&](TLoopLog& Log) {
        return [&](const std::vector<THeard>& H) {
            Log.See(H, L.MovSpd > 0.015f, std::min(0.2f * L.MovSpd + 0.7f, 1.0f), 0.2f * std::sqrt(L.MovSpd), L.MovPos);
        };
    };
    L.Using = true;
    L.TgtAng = L.AngBas + L.AngInc;
    // Let go once it has settled at the top (in hand, its tick would fade); run until it is still.
    Run(L, 300, "leverb_mov", Moving(Move), [&] {
        if (L.TimerLeft > 0) L.Using = false;
        return L.TimerLeft > 0 && L.MovSpd <= 0.015f;
    });
    ASSERT_GT(L.TimerLeft, 0u) << "settled at the top";
    ASSERT_FALSE(L.Using);
    EXPECT_FALSE(Move.Mismatch) << Move.Why;
    EXPECT_EQ(Move.Starts, 1);
    // (Pulled onto its end, the tip may twitch past the threshold for a few steps after.)
    EXPECT_GE(Move.Steps, 10);
    EXPECT_EQ(Move.Sources.size(), 1u);

    // The tick, until the timer runs out (500 ms: 42 steps), then fading by 0.01 a step.
    std::vector<float> Ticks;
    int32_t TickSources = 0;
    std::set<PSoundSource> TickSrcs;
    // The way back, from the timer running out to the lever settling at its first end; the rest
    // (twitches as it comes onto an end) is only checked to follow the motion.
    TLoopLog Return, Rest;
    bool Back = false;
    for (int32_t I = 0; I < 200; ++I) {
        Pass(L);
        const std::vector<THeard> T = Heard("leverb_tck01");
        ASSERT_LE(T.size(), 1u);
        if (!T.empty()) {
            EXPECT_NE(T[0].State & SS_Looping, 0u);
            EXPECT_FLOAT_EQ(T[0].Pitch, 1.0f);
            TickSrcs.insert(T[0].Src);
            Ticks.push_back(T[0].Gain);
        } else if (!Ticks.empty() && Ticks.back() > 0) {
            Ticks.push_back(0);   // its end
        }
        if (L.Resetting) Back = true;
        Moving(Back ? Return : Rest)(Heard("leverb_mov"));
        if (Back && L.AngStt == L.AngBas) Back = false;
    }
    TickSources = int32_t(TickSrcs.size());
    EXPECT_EQ(TickSources, 1);
    ASSERT_GE(Ticks.size(), 30u);
    EXPECT_FLOAT_EQ(Ticks.front(), 0.1f);
    // Steady at 0.1, then 0.09, 0.08 ... down to 0.01, then gone.
    const size_t Fade = size_t(std::find_if(Ticks.begin(), Ticks.end(), [](float G) { return G < 0.1f - 1e-6f; }) - Ticks.begin());
    ASSERT_LT(Fade, Ticks.size());
    EXPECT_GE(Fade, 30u) << "the tick ran while the timer did";
    for (size_t I = Fade; I + 1 < Ticks.size(); ++I) EXPECT_NEAR(Ticks[I], 0.1f - 0.01f * float(I - Fade + 1), 1e-4f) << I;
    EXPECT_EQ(Ticks.back(), 0.0f);
    EXPECT_NEAR(L.CurAng, L.AngBas, 0.05f) << "gone back";
    EXPECT_FALSE(Return.Mismatch) << Return.Why;
    EXPECT_FALSE(Rest.Mismatch) << Rest.Why;
    EXPECT_EQ(Return.Starts, 1) << "the way back";
    EXPECT_GE(Return.Steps, 10);
    EXPECT_TRUE(Heard("leverb_mov").empty());
    EXPECT_EQ(InUse(), Before);

    // Thrown again and taken in hand while it ticks: the tick fades the same way.
    L.Using = true;
    L.TgtAng = L.AngBas + L.AngInc;
    Run(L, 300, "leverb_tck01", [](const std::vector<THeard>&) {}, [&] { return L.TimerLeft > 0; });
    ASSERT_GT(L.TimerLeft, 0u);
    std::vector<float> Held;
    for (int32_t I = 0; I < 12; ++I) {
        Pass(L);
        const std::vector<THeard> T = Heard("leverb_tck01");
        Held.push_back(T.empty() ? 0.0f : T[0].Gain);
    }
    for (size_t I = 0; I + 1 < Held.size(); ++I)
        if (Held[I] > 0) {
            EXPECT_LT(Held[I], I == 0 ? 0.1f : Held[I - 1]) << I;
        }
    EXPECT_EQ(Held.back(), 0.0f) << "released below 0.01";
}

// A plate pushed in and let out: its movement sound plays on one source while its smoothed move
// per step v is above 0.001 (pitch min(20 v + 0.8, 1), gain (50 v)^2, at the plate) and stops at
// each end; the fit sound plays once as it goes home (pitch 0.9 to 1.1, gain 0.3).
TEST_F(GameBodySounds, APushSurfaceSoundsWhileItSlidesAndFitsOnceAsItGoesIn) {
    const int32_t Before = InUse();
    TRBPushSurface& S = Plate(25);
    ASSERT_TRUE(S.Initialise(World));
    const auto Sliding = [&](TLoopLog& Log) {
        return [&](const std::vector<THeard>& H) {
            Log.See(H, S.MovSpd > 0.001f, std::min(20 * S.MovSpd + 0.8f, 1.0f), (50 * S.MovSpd) * (50 * S.MovSpd), S.OCnt, 1);
        };
    };
    TLoopLog In, Out;
    std::set<PSoundSource> Fits;
    std::vector<THeard> Fit;
    S.Pushed = true;
    for (int32_t I = 0; I < 100; ++I) {
        const uint32_t Was = S.CState;
        Pass(S);
        Sliding(In)(Heard("Stnb_mov"));
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource X : AudioState().RealSources.Bound)
            if (X && X->HBuffer == Buffer["Stnb_fit"] && Fits.insert(X).second) {
                Fit.push_back({X->HBuffer, X->State, X->Gain, X->Pitch, X->Pos, X});
                EXPECT_TRUE(Was == 0 && S.CState == 1) << "the fit as it goes home, step " << I;
            }
    }
    EXPECT_EQ(S.CState, 1u);
    EXPECT_FALSE(In.Mismatch) << In.Why;
    EXPECT_EQ(In.Starts, 1);
    EXPECT_GE(In.Steps, 10);
    ASSERT_EQ(Fit.size(), 1u);
    EXPECT_NE(Fit[0].State & SS_Temporary, 0u);
    EXPECT_FLOAT_EQ(Fit[0].Gain, 0.3f);
    EXPECT_GE(Fit[0].Pitch, 0.9f);
    EXPECT_LE(Fit[0].Pitch, 1.1f);
    S.Pushed = false;
    Run(S, 300, "Stnb_mov", Sliding(Out));
    EXPECT_EQ(S.CState, 0u);
    EXPECT_FALSE(Out.Mismatch) << Out.Why;
    EXPECT_EQ(Out.Starts, 1);
    EXPECT_TRUE(Heard("Stnb_mov").empty());
    EXPECT_LE(InUse(), Before + 1) << "at most the fit's own source, freed as it ends";
}

// A locked door unlocked from afar: the lock-open sound at the lock at once (pitch 0.9 to 1.05,
// gain 0.15 to 0.25), and when the unlocking count runs out the open sound (pitch 0.8 to 1.1, gain
// 0.1 to 0.15), each once. A shut unlocked door pulled open by a user sounds its open sound once.
// Either way the door, resting against its frame, stays open (no slam, not shut again).
TEST_F(GameBodySounds, ADoorsLockAndOpenSoundsPlayOnceEach) {
    struct TOneShot {
        std::string Name;
        float PitchLow, PitchHigh, GainLow, GainHigh;
    };
    const TOneShot LockOpen{"doora_LkO", 0.9f, 1.05f, 0.15f, 0.25f}, Opened{"doora_opn", 0.8f, 1.1f, 0.1f, 0.15f};
    const struct {
        const char* Name;
        bool Remote;
        std::vector<TOneShot> Want;
        size_t Knocks;   // the door's impact sound, as it comes against its frame
    } Rows[] = {
        // The unlock's nudge drives the door into its frame once; a pull draws it away.
        {"unlocked from afar", true, {LockOpen, Opened}, 1},
        {"pulled open", false, {Opened}, 0},
    };
    uint32_t UID = 40;
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        ++UID;
        // The last row's sounds have ended.
        ASSERT_TRUE(StepUntil([&] { return NoOneShots(); }));
        TRBDDoor& D = *Make(Door(0.8f, Knock), UID, {0, 0, 0}, R.Remote ? 1 : 0);   // shut
        ASSERT_TRUE(D.Initialise(World));
        ASSERT_TRUE(D.Shut);
        ASSERT_EQ(D.Locked, R.Remote);
        std::map<std::string, std::vector<THeard>> Got;
        std::set<PSoundSource> Seen;
        const auto Listen = [&] {
            Step();
            std::scoped_lock Lock(AudioState().SourcesMtx);
            for (PSoundSource X : AudioState().RealSources.Bound)
                if (X && (X->State & SS_Temporary) && Seen.insert(X).second)
                    for (const auto& [N, B] : Buffer)
                        if (X->HBuffer == B) Got[N].push_back({X->HBuffer, X->State, X->Gain, X->Pitch, X->Pos, X});
        };
        if (R.Remote) {
            RemoteUnlockDoors(*Scene, UID);
            Listen();
            EXPECT_EQ(Got["doora_LkO"].size(), 1u) << "at once";
            EXPECT_TRUE(Got["doora_opn"].empty());
            for (int32_t I = 0; I < 130 && D.Locked; ++I) {
                Pass(D);
                Listen();
            }
            EXPECT_FALSE(D.Locked);
        } else {
            D.Using = true;
            for (int32_t I = 0; I < 120 && D.Shut; ++I) {
                Swing(D, D.OpenDir * 2);
                Pass(D);
                Listen();
            }
            EXPECT_FALSE(D.Shut);
        }
        for (int32_t I = 0; I < 5; ++I) {
            Pass(D);
            Listen();
        }
        EXPECT_FALSE(D.Shut) << "unlocked or pulled free, it stays open: it does not shut again against its frame";
        size_t All = 0;
        for (const auto& [N, H] : Got) All += H.size();
        EXPECT_EQ(Got["woodcol"].size(), R.Knocks);
        EXPECT_EQ(All, R.Want.size() + R.Knocks) << "no other one-shot sound";
        for (const TOneShot& W : R.Want) {
            SCOPED_TRACE(W.Name);
            ASSERT_EQ(Got[W.Name].size(), 1u);
            const THeard& H = Got[W.Name][0];
            EXPECT_GE(H.Pitch, W.PitchLow);
            EXPECT_LE(H.Pitch, W.PitchHigh);
            EXPECT_GE(H.Gain, W.GainLow);
            EXPECT_LE(H.Gain, W.GainHigh);
            for (int A = 0; A < 3; ++A) EXPECT_NEAR(H.Pos[A], D.LockPos[A], 20.0f) << "at the lock";
        }
        // The pull opens it by hand; let go, it is left alone for the next row.
        D.Using = false;
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}
