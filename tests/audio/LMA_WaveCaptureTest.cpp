// What the game plays, captured: OpenAL Soft's wave-file output (ALSOFT_DRIVERS=wave) writes the
// mixed sound to a file, which the test reads back with the engine's own WAV reader. The device
// is also limited to 40 sources, so start-up must make do with fewer than it asks for.
// The configuration is put in place before the first OpenAL call, which reads it once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/LMA_Local.h"
#include "audio/LMA_WavReader.h"
#include "support/LMA_AudioFixture.h"
#include "support/LMA_WaveCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const TWaveCapture Capture("lm_wavecap", "sources=40\n");

using TWaveCaptureTest = TAudioTest;

TEST_F(TWaveCaptureTest, FortySourcesWhenTheDeviceOffersForty) {
    ASSERT_TRUE(Capture.Configured);
    EXPECT_EQ(ALCount(), 40);
    UseSoundPackage(MakeSoundPackage({{"hum", ToneMs(200)}}));
    uint32_t Hum = GetSoundBuffer("hum");
    std::vector<PSoundSource> Sources;
    for (int I = 0; I < 50; ++I) {
        Sources.push_back(Env->AddSoundSource());
        Env->SetSourceSound(Sources.back(), Hum, {float(I) * 500.0f, 300, 0}, 1.0f, 1.0f, SS_Looping);
    }
    Step();
    int Bound = 0;
    for (PSoundSource S : Sources) Bound += S->ALHandle >= 0;
    EXPECT_EQ(Bound, 40);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    for (PSoundSource& S : Sources) Env->FreeSoundSource(S);
    ReleaseSoundBuffer(Hum);
}

// A 300 ms tone at the listener: the capture holds it, loud, for its whole length and no longer.
TEST_F(TWaveCaptureTest, PlayedSoundIsCapturedWithItsLength) {
    constexpr uint32_t Frames = 6615;   // 300 ms at 22050 Hz, the device's rate
    UseSoundPackage(MakeSoundPackage({{"tone", MakeToneWav(441, Frames, 22050, 1, 16)}}));
    uint32_t Tone = GetSoundBuffer("tone");
    SetAudioClock({});   // the wave output mixes in real time
    Env->PlaySound(Tone, {0, 0, 0}, 1.0f, 1.0f, SS_ListenerRel | SS_NoAttenuation);
    // Until the one-shot is over and freed (OpenAL has mixed its last sample), then a little more.
    for (int I = 0; I < 500 && SoundBufferRefs(Tone) > 1; ++I) {
        Env->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(SoundBufferRefs(Tone), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReleaseSoundBuffer(Tone);
    StopAudio();   // closing the device finishes the file

    std::vector<uint8_t> Bytes;
    {
        std::ifstream In(Capture.File, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    TWavInfo Wav;
    ASSERT_TRUE(ReadWAV(Bytes, Capture.File.string(), Wav));
    ASSERT_EQ(Wav.Format, uint32_t(WF_Mono16));
    ASSERT_EQ(Wav.Frequency, 22050u);
    const size_t N = Wav.Samples.size() / 2;
    auto Sample = [&](size_t I) { return int16_t(Wav.Samples[2 * I] | Wav.Samples[2 * I + 1] << 8); };
    size_t First = N, Last = 0;
    int Peak = 0;
    for (size_t I = 0; I < N; ++I) {
        const int V = std::abs(int(Sample(I)));
        Peak = std::max(Peak, V);
        if (V > 64) {
            First = std::min(First, I);
            Last = I;
        }
    }
    ASSERT_LT(First, N) << "the capture is silent";
    EXPECT_GT(Peak, 8000);   // the tone's amplitude is 16383
    // The tone starts and ends at its peak, so the loud part is exactly its length.
    const double Length = double(Last - First + 1);
    EXPECT_NEAR(Length, double(Frames), 1.0) << "first " << First << " last " << Last;
}

}  // namespace
