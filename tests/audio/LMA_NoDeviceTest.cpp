// Start-up when no output device opens (OpenAL Soft given only a driver that does not exist): one
// on-screen message, audio counts as started but stays silent, and every sound call is taken and
// does nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/LMA_AudioFixture.h"

namespace {

const bool NoDriver = [] { return setenv("ALSOFT_DRIVERS", "no_such_driver", 1) == 0; }();

class TNoDeviceTest : public TCatchSinkTest {
protected:
    void TearDown() override {
        StopAudio();
        TCatchSinkTest::TearDown();
    }
};

TEST_F(TNoDeviceTest, ReportsOnceAndStaysSilent) {
    ASSERT_TRUE(NoDriver);
    StartAudio();
    ASSERT_TRUE(AudioStarted());
    EXPECT_EQ(ALCount(), 0);
    std::vector<std::string> Shown;
    for (const TCaught& C : Caught)
        if (C.Kind != MK_LogOnly) Shown.push_back(std::to_string(C.Kind) + " " + C.Line());
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], "3 Audio initialisation: Failed to open audio device.");

    const size_t Reported = Caught.size();
    StartAudio();
    EXPECT_EQ(Caught.size(), Reported);   // started once: nothing more reported

    TAudioEnvironment* Env = AudioEnvState().MainAudioEnv;
    UseSoundPackage(MakeSoundPackage({{"tone", ToneMs(100)}}));
    EXPECT_EQ(GetSoundBuffer("tone"), 0u);   // nothing to load into
    PSoundSource Src = Env->AddSoundSource();
    Env->SetSourceSound(Src, 0, {0, 0, 0}, 1, 1, SS_Looping);
    Env->PlaySound(1, {0, 0, 0}, 1, 1);
    Env->SetReverb(true);
    EXPECT_FALSE(Env->ReverbOn());
    Env->Update();
    EXPECT_LT(Src->ALHandle, 0);
    Env->FreeSoundSource(Src);
    PlayMusic("tone", 1.0f);
    Env->Update();
    StopMusic();
}

}  // namespace
