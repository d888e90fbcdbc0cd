// Sound buffers loaded, referenced and freed by two threads at once from a cold cache: both threads
// holding a name share one buffer, each buffer is the sound of its name, and when both let go every
// buffer is freed (the next request loads it again).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "support/LMA_AudioFixture.h"
#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

// See LMA_EnvironmentThreadsTest: races inside the uninstrumented OpenAL library are not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }

namespace {

class TSoundBuffersThreadsTest : public TAudioTest {};

const std::array<const char*, 5> Names = {"step01", "step02", "step03", "step04", "wind"};
constexpr std::array<uint32_t, 5> LengthMs = {20, 30, 40, 50, 60};   // each sound its own length

TEST_F(TSoundBuffersThreadsTest, TwoThreadsLoadAndReferenceTheSameSounds) {
    TWatchdog Watchdog("TwoThreadsLoadAndReferenceTheSameSounds");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Entries;
    for (size_t I = 0; I < Names.size(); ++I) Entries.push_back({Names[I], ToneMs(LengthMs[I])});
    UseSoundPackage(MakeSoundPackage(Entries));
    std::array<int32_t, 5> Duration{};
    for (size_t I = 0; I < Names.size(); ++I) {
        uint32_t H = GetSoundBuffer(Names[I]);
        const uint32_t Loaded = H;
        Duration[I] = SoundDurationMs(H);
        EXPECT_GT(Duration[I], 0) << Names[I];
        ReleaseSoundBuffer(H);   // the last reference: the cache is cold again
        EXPECT_EQ(SoundBufferRefs(Loaded), 0);
    }
    // Marks[T][I]: the handle thread T holds for name I, 0 while it holds none. A thread sets its
    // mark only while it holds a reference, so whenever both marks are set both threads hold the
    // name at once and must hold the same buffer.
    std::array<std::array<std::atomic<uint32_t>, 5>, 2> Marks{};
    std::atomic<int> Wrong{0};
    auto Use = [&](int Who) {
        for (int R = 0; R < 1500; ++R) {
            const size_t I = size_t(Who == 0 ? R : R * 3) % Names.size();
            uint32_t H = GetSoundBuffer(Names[I]);
            if (H == 0 || SoundDurationMs(H) != Duration[I]) Wrong.fetch_add(1);
            AddSoundBufferRef(H);
            Marks[size_t(Who)][I].store(H);
            if (SoundBufferRefs(H) < 2) Wrong.fetch_add(1);
            if (const uint32_t Other = Marks[size_t(1 - Who)][I].load(); Other != 0 && Other != H) Wrong.fetch_add(1);
            Marks[size_t(Who)][I].store(0);
            uint32_t Second = H;
            ReleaseSoundBuffer(Second);
            ReleaseSoundBuffer(H);
            if (Who == 1 && R % 8 == 0) {   // a set too: its variants load through the same table
                PSoundSet Steps = GetSoundSet("step");
                if (Steps->Count != 4 || ChooseSetVariant(*Steps) == 0) Wrong.fetch_add(1);
                ReleaseSoundSet(Steps);
            }
        }
    };
    RunOnTwoThreads(Use);
    EXPECT_EQ(Wrong.load(), 0);
    for (size_t I = 0; I < Names.size(); ++I) {
        uint32_t H = GetSoundBuffer(Names[I]);
        EXPECT_EQ(SoundBufferRefs(H), 1) << Names[I] << ": a reference nobody holds";
        ReleaseSoundBuffer(H);
    }
}

}  // namespace
