// The volume setters on one thread while another runs the environment's update: every gain the
// update hands OpenAL is made of volumes that were set, and the last ones set reach the next update.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "audio/LMA_Local.h"
#include "support/LMA_AudioFixture.h"
#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

// OpenAL Soft hands source updates to its mixer thread through its own lock-free atomics, which
// ThreadSanitizer cannot see inside the uninstrumented library: only reports with a frame in that
// library are dropped.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }

namespace {

class TVolumesThreadsTest : public TAudioTest {
protected:
    PSoundSource Start(uint32_t Buffer, uint32_t Flags) {
        PSoundSource S = Env->AddSoundSource2();
        EXPECT_NE(S, nullptr);
        Env->SetSourceSound(S, Buffer, {0, 0, 0}, 1.0f, 1.0f, SS_Looping | SS_ListenerRel | Flags);
        return S;
    }
    static float ALGain(PSoundSource S) {
        ALfloat V = -1;
        alGetSourcef(AudioState().RealSources.Name[size_t(S->ALHandle)], AL_GAIN, &V);
        return V;
    }
    static bool OneOf(float V, std::initializer_list<float> Allowed) {
        return std::find(Allowed.begin(), Allowed.end(), V) != Allowed.end();
    }
};

TEST_F(TVolumesThreadsTest, SettersOnAnotherThreadReachTheUpdateWhole) {
    TWatchdog Watchdog("SettersOnAnotherThreadReachTheUpdateWhole");
    UseSoundPackage(MakeSoundPackage({{"tone", ToneMs(200)}}));
    uint32_t Tone = GetSoundBuffer("tone");
    ASSERT_NE(Tone, 0u);
    PSoundSource Effect = Start(Tone, 0);
    PSoundSource Music = Start(Tone, SS_Music);
    std::atomic<bool> Done{false};
    int LostMaster = 0, Updates = 0, Strange = 0;
    // Each volume is 0.5 or 1, so an effect's gain is a product of three of them and music's of two.
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            for (int I = 0; I < 3000; ++I) {
                const float Master = I % 2 ? 0.5f : 1.0f;
                SetMasterVolume(Master);
                SetEffectsVolume(I % 3 ? 0.5f : 1.0f);
                SetTransitionVolume(I % 5 ? 0.5f : 1.0f);
                if (GetMasterVolume() != Master) ++LostMaster;   // nobody else sets it
            }
            Done = true;
            return;
        }
        while (!Done.load() || Updates < 100) {
            Step();
            ++Updates;
            Strange += !OneOf(ALGain(Effect), {0.125f, 0.25f, 0.5f, 1.0f}) + !OneOf(ALGain(Music), {0.25f, 0.5f, 1.0f});
        }
    });
    EXPECT_EQ(LostMaster, 0);
    EXPECT_EQ(Strange, 0);
    // The last values set: master 0.5 (2999 is odd), effects 0.5, transition 0.5.
    Step();
    EXPECT_FLOAT_EQ(GetMasterVolume(), 0.5f);
    EXPECT_FLOAT_EQ(ALGain(Effect), 0.125f);
    EXPECT_FLOAT_EQ(ALGain(Music), 0.25f);
    Env->FreeSoundSource(Effect);
    Env->FreeSoundSource(Music);
    ReleaseSoundBuffer(Tone);
}

}  // namespace
