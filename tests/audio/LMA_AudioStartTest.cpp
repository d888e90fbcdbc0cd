// Audio start-up and shut-down on OpenAL Soft's null output: the real sources and their distance
// settings, the main environment on the per-frame event, one start only, the reverb preset, and
// everything given back by StopAudio.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include "audio/LMA_Local.h"
#include "audio/LMA_Main.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "support/LMA_AudioFixture.h"

namespace {

using TAudioStartTest = TAudioTest;

TEST_F(TAudioStartTest, MakesRealSourcesWithTheDistanceSettings) {
    EXPECT_EQ(ALCount(), 128);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
    ALfloat Gain = 0;
    alGetListenerf(AL_GAIN, &Gain);
    EXPECT_FLOAT_EQ(Gain, 1.0f);
    // The names OpenAL gave: a real source answers for each, with the settings every one gets.
    int Checked = 0;
    for (ALuint Name = 1; Checked < ALCount() && Name < 100000; ++Name) {
        if (!alIsSource(Name)) continue;
        ALfloat Rolloff = 0, Ref = 0, Max = 0;
        alGetSourcef(Name, AL_ROLLOFF_FACTOR, &Rolloff);
        alGetSourcef(Name, AL_REFERENCE_DISTANCE, &Ref);
        alGetSourcef(Name, AL_MAX_DISTANCE, &Max);
        EXPECT_EQ(Rolloff, 1.0f);
        EXPECT_EQ(Ref, 400.0f);
        EXPECT_EQ(Max, 3000.0f);
        ++Checked;
    }
    EXPECT_EQ(Checked, 128);
}

TEST_F(TAudioStartTest, MainEnvironmentRunsAndUpdatesOnTheFrameEvent) {
    EXPECT_EQ(Env->GetStatus(), 0x13u);
    EXPECT_EQ(AudioEnvState().CurAudioEnv.load(), Env);
    EXPECT_EQ(AudioEnvState().SimAudioEnv.load(), Env);
    bool Found = false;
    for (const TEventCallback& C : OnFrame.Entries())
        if (C.Proc.Obj == Env) {
            Found = true;
            EXPECT_EQ(C.Prio, 10);
        }
    EXPECT_TRUE(Found);
    // The frame event's update binds a started sound to a real source.
    UseSoundPackage(MakeSoundPackage({{"beep", ToneMs(200)}}));
    uint32_t Beep = GetSoundBuffer("beep");
    PSoundSource Src = Env->AddSoundSource();
    Env->SetSourceSound(Src, Beep, {0, 0, 0}, 1.0f, 1.0f, SS_ListenerRel);
    OnFrame.Execute(nullptr);
    EXPECT_GE(Src->ALHandle, 0);
    Env->FreeSoundSource(Src);
    ReleaseSoundBuffer(Beep);
}

TEST_F(TAudioStartTest, StartsOnceAndStopsCompletely) {
    TAudioEnvironment* First = AudioEnvState().MainAudioEnv;
    StartAudio();
    EXPECT_EQ(AudioEnvState().MainAudioEnv.load(), First);
    EXPECT_TRUE(Caught.empty() || Caught[0].Kind == MK_LogOnly);
    const size_t Entries = OnFrame.Entries().size();

    StopAudio();
    EXPECT_FALSE(AudioStarted());
    EXPECT_EQ(ALCount(), 0);
    EXPECT_EQ(AudioEnvState().MainAudioEnv.load(), &DummyAudioEnv());
    EXPECT_EQ(AudioEnvState().CurAudioEnv.load(), &DummyAudioEnv());
    EXPECT_EQ(OnFrame.Entries().size(), Entries - 1);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    // The dummy takes every call and does nothing.
    PSoundSource Src = DummyAudioEnv().AddSoundSource();
    ASSERT_NE(Src, nullptr);
    DummyAudioEnv().PlaySound(1, {0, 0, 0}, 1, 1);
    DummyAudioEnv().StartSource(Src, SS_Looping);
    EXPECT_EQ(DummyAudioEnv().SourceState(Src), 0u);
    DummyAudioEnv().FreeSoundSource(Src);
    EXPECT_EQ(Src, nullptr);
    EXPECT_EQ(GetSoundBuffer("beep"), 0u);

    // Audio may start again after a stop.
    StartAudio();
    EXPECT_TRUE(AudioStarted());
    EXPECT_EQ(ALCount(), 128);
}

TEST_F(TAudioStartTest, ReverbLoadsThePresetIntoTheEffect) {
    Env->SetReverb(true);
    ASSERT_TRUE(Env->ReverbOn());
    auto GetEffectf = reinterpret_cast<LPALGETEFFECTF>(alGetProcAddress("alGetEffectf"));
    auto GetEffecti = reinterpret_cast<LPALGETEFFECTI>(alGetProcAddress("alGetEffecti"));
    auto IsEffect = reinterpret_cast<LPALISEFFECT>(alGetProcAddress("alIsEffect"));
    ASSERT_TRUE(GetEffectf && GetEffecti && IsEffect);
    // The environment's effect is the only one there is.
    ALint Effect = 0;
    for (ALuint Name = 1; Name < 100000 && !Effect; ++Name)
        if (IsEffect(Name)) Effect = ALint(Name);
    ASSERT_NE(Effect, 0);
    ALint Type = 0, HFLimit = 0;
    GetEffecti(ALuint(Effect), AL_EFFECT_TYPE, &Type);
    GetEffecti(ALuint(Effect), AL_EAXREVERB_DECAY_HFLIMIT, &HFLimit);
    EXPECT_EQ(Type, AL_EFFECT_EAXREVERB);
    EXPECT_EQ(HFLimit, 1);
    const std::pair<ALenum, float> Want[] = {
        {AL_EAXREVERB_GAIN, 0.326f}, {AL_EAXREVERB_DECAY_TIME, 1.49f}, {AL_EAXREVERB_DECAY_HFRATIO, 0.83f},
        {AL_EAXREVERB_REFLECTIONS_GAIN, 0.05f}, {AL_EAXREVERB_LATE_REVERB_GAIN, 1.259f},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, 0.994f}, {AL_EAXREVERB_HFREFERENCE, 5000.0f}, {AL_EAXREVERB_LFREFERENCE, 250.0f},
    };
    for (const auto& [Param, Value] : Want) {
        ALfloat Got = -1;
        GetEffectf(ALuint(Effect), Param, &Got);
        EXPECT_FLOAT_EQ(Got, Value) << std::hex << Param;
    }
    Env->SetReverb(false);
    EXPECT_FALSE(Env->ReverbOn());
    Env->SetReverb(true);   // the effect is kept and used again
    EXPECT_TRUE(Env->ReverbOn());
    EXPECT_TRUE(CaughtErrors().empty());
}

// "Volume" is a percentage of the master volume; "Music" only stores the option.
TEST_F(TAudioStartTest, IniSettingsSetVolumeAndMusicOption) {
    InitialiseAudioModule();
    PSoundSource Src = Env->AddSoundSource();
    UseSoundPackage(MakeSoundPackage({{"beep", ToneMs(200)}}));
    uint32_t Beep = GetSoundBuffer("beep");
    Env->SetSourceSound(Src, Beep, {0, 0, 0}, 1.0f, 1.0f, SS_ListenerRel | SS_Looping);
    ApplyIniText("Volume = 40\nMusic = 0\nSoftwareAudio = 1\n", "test.ini");
    EXPECT_FLOAT_EQ(GetMasterVolume(), 0.4f);
    EXPECT_FALSE(MusicEnabled());
    EXPECT_TRUE(AudioState().SoftwareAudio);
    Step();
    ALfloat Gain = 0;
    alGetSourcef(AudioState().RealSources.Name[size_t(Src->ALHandle)], AL_GAIN, &Gain);
    EXPECT_FLOAT_EQ(Gain, 0.4f);
    ApplyIniText("Music = 1\nSoftwareAudio = 0\n", "test.ini");
    EXPECT_TRUE(MusicEnabled());
    Env->FreeSoundSource(Src);
    ReleaseSoundBuffer(Beep);
    ClearIniSettings();
}

}  // namespace
