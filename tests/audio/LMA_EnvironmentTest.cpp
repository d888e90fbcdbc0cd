// The audio environment on OpenAL Soft's null output with a hand-moved clock: which virtual
// sources get real ones, what happens to those that drop out, priorities, gains and volumes,
// pausing, the focus fade, and freeing.
#include <gtest/gtest.h>

#include <vector>

#include "audio/LMA_Local.h"
#include "support/LMA_AudioFixture.h"

namespace {

class TEnvironmentTest : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"tone", ToneMs(500)}, {"blip", ToneMs(100, 880)}, {"track", ToneMs(300, 220)}}));
        Tone = GetSoundBuffer("tone");
        Blip = GetSoundBuffer("blip");
        ASSERT_NE(Tone, 0u);
        ASSERT_NE(Blip, 0u);
    }
    void TearDown() override {
        for (PSoundSource& S : Owned) Env->FreeSoundSource(S);
        ReleaseSoundBuffer(Tone);
        ReleaseSoundBuffer(Blip);
        TAudioTest::TearDown();
    }
    // An owned source started at a distance D from the ear (which sits 300 above the listener).
    PSoundSource StartAt(float D, uint32_t Flags = SS_Looping, uint32_t Buf = 0, float Gain = 1.0f) {
        PSoundSource S = Env->AddSoundSource2();
        EXPECT_NE(S, nullptr);
        Env->SetSourceSound(S, Buf ? Buf : Tone, {D, 300, 0}, Gain, 1.0f, Flags);
        Owned.push_back(S);
        return S;
    }
    static ALuint RealName(PSoundSource S) { return AudioState().RealSources.Name[size_t(S->ALHandle)]; }
    static ALint ALState(PSoundSource S) {
        ALint V = 0;
        alGetSourcei(RealName(S), AL_SOURCE_STATE, &V);
        return V;
    }
    static float ALGain(PSoundSource S) {
        ALfloat V = -1;
        alGetSourcef(RealName(S), AL_GAIN, &V);
        return V;
    }
    static ALuint BufferAL(uint32_t Handle) {
        ALuint AL = 0;
        int32_t Ms = 0;
        SoundBufferAL(Handle, AL, Ms);
        return AL;
    }

    uint32_t Tone = 0, Blip = 0;
    std::vector<PSoundSource> Owned;
};

// 130 looping sounds 100 to 13000 units away: the 128 nearest play on real sources, the two
// farthest wait to start again, and one-shots beyond the set are gone in the same update.
TEST_F(TEnvironmentTest, OnlyTheLoudestSoundsGetRealSources) {
    std::vector<PSoundSource> Near;
    for (int I = 1; I <= 130; ++I) Near.push_back(StartAt(100.0f * float(I)));
    // One-shots far beyond every owned sound; the sources they get are the next free ones.
    for (int I = 0; I < 3; ++I) Env->PlaySound(Blip, {20000, 300, 0}, 1.0f, 1.0f);
    Step();

    int Bound = 0;
    for (int I = 0; I < 130; ++I) {
        PSoundSource S = Near[size_t(I)];
        if (I < 128) {
            ASSERT_GE(S->ALHandle, 0) << I;
            ++Bound;
            ALint Buffer = 0;
            alGetSourcei(RealName(S), AL_BUFFER, &Buffer);
            EXPECT_EQ(ALuint(Buffer), BufferAL(Tone));
            EXPECT_EQ(ALState(S), AL_PLAYING);
            EXPECT_EQ(S->State & (SS_Playing | SS_Start), SS_Playing) << I;
        } else {
            EXPECT_LT(S->ALHandle, 0) << I;
            EXPECT_EQ(S->State & (SS_Playing | SS_Start), SS_Start) << I;
        }
    }
    EXPECT_EQ(Bound, ALCount());
    // The three one-shots were taken right after the owned sources and freed again.
    EXPECT_EQ(Env->HighestSource(), 132);
    EXPECT_EQ(SoundBufferRefs(Blip), 1);
    // Priorities: the same within 3000 units, gain x 400 / d beyond.
    EXPECT_FLOAT_EQ(Near[0]->Int, 1.0f);
    EXPECT_FLOAT_EQ(Near[28]->Int, 1.0f);       // 2900
    EXPECT_FLOAT_EQ(Near[29]->Int, 400.0f / 3000.0f);   // 3000: the first that falls off
    EXPECT_FLOAT_EQ(Near[39]->Int, 0.1f);       // 4000
}

TEST_F(TEnvironmentTest, PriorityIsTheGainUpToMaxDistanceThenFalls) {
    PSoundSource A = StartAt(2999, SS_Looping, 0, 0.5f);
    PSoundSource B = StartAt(4000, SS_Looping, 0, 0.5f);
    PSoundSource C = StartAt(1e6f, SS_Looping | SS_ListenerRel, 0, 0.7f);
    PSoundSource D = Env->AddSoundSource2();   // allocated, not playing
    Owned.push_back(D);
    Step();
    EXPECT_FLOAT_EQ(A->Int, 0.5f);
    EXPECT_FLOAT_EQ(B->Int, 0.05f);
    EXPECT_FLOAT_EQ(C->Int, 0.7f);
    EXPECT_FLOAT_EQ(D->Int, -100.0f);
}

// A looping sound that drops out starts again from the beginning once audible again; a one-shot
// started while 128 louder sounds play is never heard and freed at once.
TEST_F(TEnvironmentTest, DroppedLoopRestartsAndDroppedOneShotIsGone) {
    std::vector<PSoundSource> Loud;
    for (int I = 0; I < 128; ++I) Loud.push_back(StartAt(0, SS_Looping | SS_ListenerRel));
    PSoundSource Quiet = StartAt(9000);
    Step();
    EXPECT_LT(Quiet->ALHandle, 0);
    EXPECT_EQ(Quiet->State & (SS_Playing | SS_Start), SS_Start);

    Env->PlaySound(Blip, {9000, 300, 0}, 0.5f, 1.0f);
    const int32_t RefsBefore = SoundBufferRefs(Blip);
    Step();
    EXPECT_EQ(SoundBufferRefs(Blip), RefsBefore - 1);   // freed: its buffer reference is gone

    for (int I = 0; I < 10; ++I) Env->FreeSoundSource(Loud[size_t(I)]);
    Step();
    ASSERT_GE(Quiet->ALHandle, 0);
    EXPECT_EQ(ALState(Quiet), AL_PLAYING);
    ALint Offset = -1;
    alGetSourcei(RealName(Quiet), AL_SAMPLE_OFFSET, &Offset);
    EXPECT_LT(Offset, 2205);   // from the beginning (at most the first 100 ms mixed since)
    for (PSoundSource& S : Loud) Env->FreeSoundSource(S);
}

// An owned sound that does not loop, started while no real source was free, is heard in full once
// one frees up, even though its nominal length has long passed.
TEST_F(TEnvironmentTest, WaitingOneShotOfAnOwnerIsHeardInFullLater) {
    std::vector<PSoundSource> Loud;
    for (int I = 0; I < 128; ++I) Loud.push_back(StartAt(0, SS_Looping | SS_ListenerRel));
    PSoundSource Late = StartAt(5000, 0, Blip);
    Step();
    EXPECT_LT(Late->ALHandle, 0);
    Step(5000);   // far past its 100 ms
    EXPECT_LT(Late->ALHandle, 0);
    EXPECT_TRUE(Late->State & SS_Start);

    Env->FreeSoundSource(Loud[0]);
    Step();
    ASSERT_GE(Late->ALHandle, 0);
    EXPECT_EQ(ALState(Late), AL_PLAYING);
    EXPECT_EQ(Late->EndTime, TFakeAudioClock::Real + 100);
    Step(50);
    EXPECT_TRUE(Late->State & SS_Playing);
    EXPECT_TRUE(StepUntil([&] { return !(Late->State & SS_Playing); }));
    EXPECT_EQ(ALState(Late), AL_STOPPED);
    EXPECT_TRUE(Env->SourceState(Late) & SS_Allocated);   // the owner still holds it
    for (PSoundSource& S : Loud) Env->FreeSoundSource(S);
}

TEST_F(TEnvironmentTest, GainIsCappedAndFollowsTheVolumes) {
    PSoundSource Loud = StartAt(0, SS_Looping | SS_ListenerRel, 0, 10.0f);
    PSoundSource Effect = StartAt(0, SS_Looping | SS_ListenerRel, 0, 1.0f);
    PSoundSource Music = StartAt(0, SS_Looping | SS_ListenerRel | SS_Music, 0, 1.0f);
    Step();
    EXPECT_FLOAT_EQ(ALGain(Loud), 4.0f);
    EXPECT_FLOAT_EQ(ALGain(Effect), 1.0f);
    SetMasterVolume(0.5f);
    SetEffectsVolume(0.5f);
    Step();
    EXPECT_FLOAT_EQ(ALGain(Effect), 0.25f);
    EXPECT_FLOAT_EQ(ALGain(Music), 0.5f);
    SetTransitionVolume(0.5f);
    Step();
    EXPECT_FLOAT_EQ(ALGain(Music), 0.25f);
    SetTransitionVolume(1.0f);
    SetEffectsVolume(1.0f);
    // A gain OpenAL would refuse never reaches it.
    Env->MoveSource(Effect, {0, 0, 0}, -3.0f, 0.0f);
    Step();
    EXPECT_FLOAT_EQ(ALGain(Effect), 0.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(TEnvironmentTest, PauseHoldsEffectsWhileMusicPlaysOn) {
    PSoundSource Effect = StartAt(0, SS_Looping | SS_ListenerRel);
    PSoundSource Music = StartAt(0, SS_Looping | SS_ListenerRel | SS_Music);
    Step();
    TFakeAudioClock::Paused = true;
    Step();
    EXPECT_EQ(ALState(Effect), AL_PAUSED);
    EXPECT_TRUE(Effect->State & SS_Paused);
    EXPECT_EQ(ALState(Music), AL_PLAYING);
    Step();
    EXPECT_EQ(ALState(Effect), AL_PAUSED);
    TFakeAudioClock::Paused = false;
    Step();
    EXPECT_EQ(ALState(Effect), AL_PLAYING);
    EXPECT_FALSE(Effect->State & SS_Paused);
}

// A one-shot held by the pause keeps the rest of its length for when the game goes on.
TEST_F(TEnvironmentTest, OneShotPausedWithTheGameFinishesAfterwards) {
    const int32_t Refs = SoundBufferRefs(Tone);
    Env->PlaySound(Tone, {0, 0, 0}, 1.0f, 1.0f, SS_ListenerRel);
    Step();
    TFakeAudioClock::Paused = true;
    Step();
    Step(5000);   // the pause outlasts the 500 ms sound
    Step();
    EXPECT_EQ(SoundBufferRefs(Tone), Refs + 1);
    TFakeAudioClock::Paused = false;
    Step();
    bool Resumed = false;
    for (PSoundSource S : AudioState().RealSources.Bound)
        if (S && S->HBuffer == Tone) Resumed = ALState(S) == AL_PLAYING;
    EXPECT_TRUE(Resumed);
    EXPECT_TRUE(StepUntil([&] { return SoundBufferRefs(Tone) == Refs; }));   // done now, and freed
}

// Switching to another application fades all sound out over 50 updates and back over 100.
TEST_F(TEnvironmentTest, FocusFadesOutAndBackIn) {
    PSoundSource S = StartAt(0, SS_Looping | SS_ListenerRel);
    Step();
    TFakeAudioClock::Inactive = true;
    for (int I = 0; I < 25; ++I) Step();
    EXPECT_NEAR(ALGain(S), 0.5f, 1e-4f);
    for (int I = 0; I < 25; ++I) Step();
    EXPECT_NEAR(ALGain(S), 0.0f, 1e-4f);
    TFakeAudioClock::Inactive = false;
    for (int I = 0; I < 50; ++I) Step();
    EXPECT_NEAR(ALGain(S), 0.5f, 1e-4f);
    for (int I = 0; I < 60; ++I) Step();
    EXPECT_FLOAT_EQ(ALGain(S), 1.0f);
}

// A source readied for a sound stays silent until it is started.
TEST_F(TEnvironmentTest, ReadiedSourceWaitsForItsStart) {
    PSoundSource S = Env->AddSoundSource2();
    Owned.push_back(S);
    Env->InitSoundSource(S, Tone, SS_Looping | SS_ListenerRel);
    EXPECT_EQ(SoundBufferRefs(Tone), 2);
    Step();
    EXPECT_LT(S->ALHandle, 0);
    EXPECT_EQ(S->State, uint32_t(SS_Allocated | SS_Looping | SS_ListenerRel));
    Env->StartSource(S);
    Step();
    ASSERT_GE(S->ALHandle, 0);
    EXPECT_EQ(ALState(S), AL_PLAYING);
    Env->StopSource(S);
    Step();
    EXPECT_FALSE(S->State & (SS_Playing | SS_Looping));
    EXPECT_NE(ALState(S), AL_PLAYING);
}

// Between two updates the last of a start and a stop decides: a loop started and stopped before the
// update never sounds, a playing loop restarted and then stopped goes quiet, and one stopped and
// started again plays on.
TEST_F(TEnvironmentTest, TheLastOfAStartAndAStopBetweenTwoUpdatesDecides) {
    struct TCase {
        const char* Name;
        bool PlayingBefore;
        bool StopLast;
    };
    for (const TCase& C : {TCase{"started, stopped", false, true}, TCase{"playing, restarted, stopped", true, true},
                           TCase{"playing, stopped, started", true, false}}) {
        SCOPED_TRACE(C.Name);
        PSoundSource S = Env->AddSoundSource2();
        Owned.push_back(S);
        Env->InitSoundSource(S, Tone, SS_Looping | SS_ListenerRel);
        if (C.PlayingBefore) {
            Env->StartSource(S);
            Step();
            ASSERT_GE(S->ALHandle, 0);
            ASSERT_EQ(ALState(S), AL_PLAYING);
        }
        if (C.StopLast) {
            Env->StartSource(S);
            Env->StopSource(S);
        } else {
            Env->StopSource(S);
            Env->StartSource(S);
        }
        for (int I = 0; I < 3; ++I) Step();
        if (C.StopLast) {
            EXPECT_FALSE(S->State & (SS_Playing | SS_Start));
            EXPECT_TRUE(S->ALHandle < 0 || ALState(S) != AL_PLAYING);
        } else {
            EXPECT_TRUE(S->State & SS_Playing);
            ASSERT_GE(S->ALHandle, 0);
            EXPECT_EQ(ALState(S), AL_PLAYING);
        }
    }
}

TEST_F(TEnvironmentTest, FreeingGivesBackTheBufferAndTheRealSource) {
    PSoundSource S = StartAt(0, SS_Looping | SS_ListenerRel);
    Step();
    ASSERT_GE(S->ALHandle, 0);
    const ALuint Real = RealName(S);
    const int32_t K = S->ALHandle;
    EXPECT_EQ(SoundBufferRefs(Tone), 2);
    Owned.pop_back();
    Env->FreeSoundSource(S);
    EXPECT_EQ(S, nullptr);
    EXPECT_EQ(SoundBufferRefs(Tone), 1);
    EXPECT_EQ(AudioState().RealSources.Bound[size_t(K)], nullptr);
    ALint Buffer = -1, State = 0;
    alGetSourcei(Real, AL_BUFFER, &Buffer);
    alGetSourcei(Real, AL_SOURCE_STATE, &State);
    EXPECT_EQ(Buffer, 0);
    EXPECT_NE(State, AL_PLAYING);
}

// A bound source given another sound plays the new one, and the old buffer can be deleted.
TEST_F(TEnvironmentTest, NewSoundOnABoundSourceReplacesTheOld) {
    uint32_t Other = GetSoundBuffer("track");
    const uint32_t Track = Other;
    PSoundSource S = StartAt(0, SS_Looping | SS_ListenerRel, Other);
    Step();
    ASSERT_GE(S->ALHandle, 0);
    ReleaseSoundBuffer(Other);   // the source holds the last reference
    Env->SetSourceSound(S, Blip, {0, 0, 0}, 1.0f, 1.0f);
    EXPECT_EQ(SoundBufferRefs(Blip), 2);
    EXPECT_EQ(SoundBufferRefs(Track), 0);
    Step();
    ALint Buffer = 0;
    alGetSourcei(RealName(S), AL_BUFFER, &Buffer);
    EXPECT_EQ(ALuint(Buffer), BufferAL(Blip));
    EXPECT_EQ(ALState(S), AL_PLAYING);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // The old track's entry was freed: loading it again takes the lowest free entry.
    uint32_t Again = GetSoundBuffer("track");
    EXPECT_EQ(Again, Track);
    EXPECT_EQ(SoundBufferRefs(Again), 1);
    ReleaseSoundBuffer(Again);
}

TEST_F(TEnvironmentTest, AllSourcesTakenGivesTheDummy) {
    std::vector<PSoundSource> All;
    for (int I = 0; I < TAudioEnvironment::MaxSources; ++I) {
        All.push_back(Env->AddSoundSource2());
        ASSERT_NE(All.back(), nullptr) << I;
    }
    EXPECT_EQ(Env->AddSoundSource2(), nullptr);
    PSoundSource Dummy = Env->AddSoundSource();
    ASSERT_NE(Dummy, nullptr);
    EXPECT_EQ(Dummy->Owner, &DummyAudioEnv());
    Env->SetSourceSound(Dummy, Tone, {0, 0, 0}, 1, 1);
    EXPECT_EQ(SoundBufferRefs(Tone), 1);   // the dummy takes no reference
    Env->PlaySound(Blip, {0, 0, 0}, 1, 1);
    EXPECT_EQ(SoundBufferRefs(Blip), 1);
    Env->FreeSoundSource(Dummy);
    // A freed source is found again, the lowest first.
    const PSoundSource S7 = All[7], S300 = All[300];
    Env->FreeSoundSource(All[300]);
    Env->FreeSoundSource(All[7]);
    All[7] = Env->AddSoundSource2();
    All[300] = Env->AddSoundSource2();
    EXPECT_EQ(All[7], S7);
    EXPECT_EQ(All[300], S300);
    for (PSoundSource& S : All) Env->FreeSoundSource(S);
}

}  // namespace
