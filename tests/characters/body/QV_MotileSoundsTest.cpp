// A body's sounds heard through the audio environment: audio started on OpenAL Soft's null output
// with a sound package made in memory, the sample body (t_body.lmc, humanoid.lsq) joined to its
// simulation and shocked. What plays is read back from the real sources the environment's update
// bound: which sound (its buffer), at what gain, pitch and place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio/support/LMA_AudioFixture.h"
#include "characters/combat/QV_MotileShock.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A sound bound to a real source.
struct THeard {
    uint32_t Buffer;
    float Gain, Pitch;
    TA3f Pos;
};

class MotileSounds : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"elechit01", ToneMs(400)},
                                          {"VHM07_GroanS01", ToneMs(400, 220)},
                                          {"VML01_GroanS01", ToneMs(400, 330)}}));
    }
    // The module lets go of the sets it kept before the sound buffers go.
    void TearDown() override {
        ReleaseMotileSounds();
        TAudioTest::TearDown();
    }
    // What the real sources play after an update.
    std::vector<THeard> Heard() {
        Step();
        std::vector<THeard> R;
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource S : AudioState().RealSources.Bound)
            if (S) R.push_back({S->HBuffer, S->Gain, S->Pitch, S->Pos});
        return R;
    }
};

// The one variant of a set of the package.
uint32_t BufferOf(const char* Name) {
    const TMotileSoundRef R = MotileSoundSet(Name);
    return R.Set && R.Set->Count == 1 ? R.Set->Sounds[0] : 0;
}

TMotileCharacter* Record(uint32_t Race, const char* Voice, float VoicePitch) {
    auto* R = new TMotileCharacter;
    R->Profession = Race << 8;
    R->Voice = StrToCStr(Voice);
    R->VoicePitch = VoicePitch;
    return R;
}

}  // namespace

// A shock on each kind of body: the crackle ("elechit") at the balance centre, pitch 0.8 to 1.2,
// gain 0.3 to 0.4, for every body that takes it; a body that staggers also groans at its place
// (its groan, or its high groan when it has no groan), pitch 0.8 to 1.0 and gain 0.4 to 0.6
// times its voice's. A second shock inside the window is silent. A voice the package lacks plays
// nothing, and says so once in the log.
TEST_F(MotileSounds, AShockCracklesAndTheBodyGroans) {
    struct TRow {
        const char* Name;
        std::function<void(TMotileDynamics&)> Prepare;
        const char* Voice;   // the groan heard, none when null
        float VoicePitch, VoiceGain;
        const char* Logged;  // a sound reported missing
    };
    const TRow Rows[] = {
        {"a man of voice HM07", [](TMotileDynamics& B) { B.SetCharacter(Record(0, "HM07", 1.25f)); }, "VHM07_GroanS",
         1.25f, 1, nullptr},
        {"race 4 has only a high groan", [](TMotileDynamics& B) { B.SetCharacter(Record(4, "HM07", 1)); },
         "VML01_GroanS", 1, 3, nullptr},
        {"a golem only crackles", [](TMotileDynamics& B) { B.Golem = true; }, nullptr, 1, 1, nullptr},
        {"a skeleton only crackles", [](TMotileDynamics& B) { B.SetCharacter(Record(1, "HM07", 1)); }, nullptr, 1, 1,
         nullptr},
        {"a voice the package lacks", [](TMotileDynamics& B) { B.SetCharacter(Record(0, "ZZ99", 1)); }, nullptr, 1, 1,
         "\"VZZ99_GroanS\" is not in the sound package"},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        // The last row's sounds have ended.
        ASSERT_TRUE(StepUntil([&] { return Heard().empty(); }));
        ClearCaught();
        SetRandomSeed(11);
        std::vector<THeard> Sounds;
        {
            TBodyScene W;
            W.AddFloor();
            PMotileDynamics B = W.AddBody({0, 0, 0});
            ASSERT_NE(B, nullptr);
            R.Prepare(*B);
            B->MStatus = MS_Standing;
            B->AnimActive = true;
            B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
            for (int32_t S = 0; S < 20; ++S) W.Step();
            ASSERT_TRUE(Heard().empty()) << "standing is silent";
            ASSERT_TRUE(ReceiveShock(*B, {1, 0, 0}, 10));
            Sounds = Heard();
            ASSERT_EQ(Sounds.size(), R.Voice ? 2u : 1u);
            const THeard& C = Sounds[0].Buffer == BufferOf("elechit") ? Sounds[0] : Sounds.back();
            EXPECT_EQ(C.Buffer, BufferOf("elechit"));
            EXPECT_NE(C.Buffer, 0u);
            EXPECT_GE(C.Pitch, 0.8f);
            EXPECT_LT(C.Pitch, 1.2f);
            EXPECT_GE(C.Gain, 0.3f);
            EXPECT_LT(C.Gain, 0.4f);
            for (int A = 0; A < 3; ++A) EXPECT_FLOAT_EQ(C.Pos[A], B->BalanceCnt[A]);
            if (R.Voice) {
                const THeard& G = &C == &Sounds[0] ? Sounds[1] : Sounds[0];
                EXPECT_EQ(G.Buffer, BufferOf(R.Voice));
                EXPECT_NE(G.Buffer, 0u);
                EXPECT_GE(G.Pitch, 0.8f * R.VoicePitch);
                EXPECT_LT(G.Pitch, 1.0f * R.VoicePitch);
                EXPECT_GE(G.Gain, 0.4f * R.VoiceGain);
                EXPECT_LT(G.Gain, 0.6f * R.VoiceGain);
                for (int A = 0; A < 3; ++A) EXPECT_FLOAT_EQ(G.Pos[A], B->CharPos[A]);
            }
            W.Step();
            EXPECT_FALSE(ReceiveShock(*B, {1, 0, 0}, 10));
            EXPECT_EQ(Heard().size(), Sounds.size()) << "the second shock is silent";
        }
        if (R.Logged) {
            EXPECT_TRUE(CaughtContains(R.Logged)) << testing::PrintToString(CaughtEntries());
        }
        EXPECT_TRUE(CaughtErrors().empty()) << testing::PrintToString(CaughtErrors());
    }
}

// The voice's throttle on the game clock: a groan holds off the next groan or high groan for
// 400 ms, a high groan for 200, and a grunt waits 300 ms past the last; each plays its own set at
// the body's place with the voice's pitch and gain; other kinds play nothing.
TEST_F(MotileSounds, TheVoiceTakesItsTurn) {
    TMotileDynamics B;
    B.CharPos = {10, 20, 30};
    B.Traits.GroanSound = MotileSoundSet("VHM07_GroanS");
    B.Traits.GroanHSound = MotileSoundSet("VML01_GroanS");
    B.Traits.GruntSound = MotileSoundSet("elechit");
    B.Traits.VoicePitch = 1.5f;
    B.Traits.VoiceGain = 2;
    B.Traits.LastVoiceTime = 1000;
    struct TRow {
        const char* Name;
        uint32_t Now;
        int32_t Kind;
        const char* Plays;   // null: nothing
    } Rows[] = {
        {"a groan", 1000, 1, "VHM07_GroanS"},
        {"a high groan too soon", 1399, 2, nullptr},
        {"a high groan 400 ms on", 1400, 2, "VML01_GroanS"},
        {"a grunt too soon", 1899, 3, nullptr},
        {"a grunt 300 ms past the last", 1900, 3, "elechit"},
        {"a groan right after a grunt", 1900, 1, "VHM07_GroanS"},
        {"a kind of no sound", 5000, 4, nullptr},
    };
    size_t Playing = 0;
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        EXPECT_EQ(VoiceEffect(B, R.Kind, 0.25f, 0.5f, R.Now), R.Plays != nullptr);
        const std::vector<THeard> Now = Heard();
        ASSERT_EQ(Now.size(), Playing + (R.Plays ? 1 : 0));
        if (!R.Plays) continue;
        ++Playing;
        const uint32_t Want = BufferOf(R.Plays);
        const auto It = std::find_if(Now.begin(), Now.end(), [&](const THeard& H) { return H.Buffer == Want; });
        ASSERT_NE(It, Now.end());
        EXPECT_FLOAT_EQ(It->Pitch, 0.5f * 1.5f);
        EXPECT_FLOAT_EQ(It->Gain, 0.25f * 2);
        EXPECT_FLOAT_EQ(It->Pos[2], 30);
    }
}

// The shared sets: one load per name whoever asks first, the same set for every later asker, one
// reference held until the module lets go; without audio nothing is loaded and nothing kept.
TEST_F(MotileSounds, SharedSetsAreLoadedOnceAndKept) {
    const TMotileSoundRef A = MotileSoundSet("elechit");
    const TMotileSoundRef B = MotileSoundSet("elechit");
    ASSERT_NE(A.Set, nullptr);
    EXPECT_EQ(A.Set, B.Set);
    EXPECT_EQ(A.Set->Count, 1);
    EXPECT_EQ(A.Set->RefCount, 1) << "the module's one reference";
    const uint32_t Buffer = A.Set->Sounds[0];
    EXPECT_EQ(SoundBufferRefs(Buffer), 1);
    ReleaseMotileSounds();
    EXPECT_EQ(SoundBufferRefs(Buffer), 0) << "let go: the buffer is freed";
    const TMotileSoundRef Missing = MotileSoundSet("nosuch");
    EXPECT_EQ(Missing.Name, "nosuch");
    EXPECT_EQ(Missing.Set->Count, 0);
    ReleaseMotileSounds();
    // Kept across a stop and a start of audio: loaded again when next asked for.
    const TMotileSoundRef Kept = MotileSoundSet("elechit");
    StopAudio();
    EXPECT_EQ(Kept.Set->Count, 0) << "its sounds went with audio";
    const TMotileSoundRef Silent = MotileSoundSet("elechit");
    EXPECT_EQ(Silent.Set, EmptySoundSet()) << "nothing loads without audio";
    StartAudio();
    UseSoundPackage(MakeSoundPackage({{"elechit01", ToneMs(400)}}));
    const TMotileSoundRef Again = MotileSoundSet("elechit");
    EXPECT_EQ(Again.Set, Kept.Set);
    EXPECT_EQ(Again.Set->Count, 1);
    EXPECT_EQ(Again.Set->RefCount, 1);
}
