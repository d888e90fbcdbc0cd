// What the audio tests share: OpenAL Soft's null output (unless the test program chose another
// before), a clock the test moves by hand, and a sound package built in memory from WAV files
// made with the project's WAV writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "audio/LMA_Local.h"
#include "audio/LMA_Main.h"
#include "core/data/LM_DataManager.h"
#include "support/LM_CatchSink.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_WavWriter.h"

struct TFakeAudioClock {
    static inline uint32_t Real = 1000;
    static inline int32_t Game = 1000;
    static inline bool Paused = false;
    static inline bool Inactive = false;
    static void Install() {
        Real = 1000;
        Game = 1000;
        Paused = Inactive = false;
        SetAudioClock({[] { return Real; }, [] { return Game; }, [] { return Paused; }, [] { return Inactive; }});
    }
    static void Advance(uint32_t Ms) {
        Real += Ms;
        Game += int32_t(Ms);
    }
};

// A package of named WAV entries, in memory.
inline std::unique_ptr<TDataLibrary> MakeSoundPackage(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Entries) {
    TPackageWriter W;
    for (const auto& [Name, Bytes] : Entries) EXPECT_TRUE(W.AddEntry(Name, Bytes)) << Name;
    const std::vector<uint8_t> Bytes = W.Build();
    auto Lib = std::make_unique<TMemBlockLibrary>();
    const TMemoryBlock Block = TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size()));
    EXPECT_TRUE(Lib->LoadMem(Block));
    return Lib;
}

// A short mono 16-bit tone of the given length at 22050 Hz.
inline std::vector<uint8_t> ToneMs(uint32_t Ms, float Hz = 440) {
    return MakeToneWav(Hz, 22050 * Ms / 1000, 22050, 1, 16);
}

// Audio started on the null device with a fake clock; stopped again after each test.
class TAudioTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 0);
        TCatchSinkTest::SetUp();
        TFakeAudioClock::Install();
        StartAudio();
        ASSERT_TRUE(AudioStarted());
        ASSERT_GT(ALCount(), 0) << "no OpenAL device";
        Env = AudioEnvState().MainAudioEnv.load();
    }
    void TearDown() override {
        StopAudio();
        SetAudioClock({});
        ResetAudioState();
        ResetSoundBufferState();
        TCatchSinkTest::TearDown();
    }
    // Runs the per-frame update once, a little later than the last.
    void Step(uint32_t Ms = 12) {
        TFakeAudioClock::Advance(Ms);
        Env->Update();
    }

    // A sound ends when its time is up and OpenAL has also mixed its last sample; the null output
    // mixes in real time, so a test that moves the clock by hand also waits for the mixer: it
    // steps until Done holds, at most a few seconds (a loaded machine may mix late).
    template <typename TDone> bool StepUntil(TDone Done, int TimeoutMs = 5000) {
        for (int Waited = 0; Waited < TimeoutMs; Waited += 10) {
            Step(20);
            if (Done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TAudioEnvironment* Env = nullptr;
};
