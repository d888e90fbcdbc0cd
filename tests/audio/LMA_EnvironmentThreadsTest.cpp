// The main thread and the simulation thread use one environment at once: both claim, start, move
// and free sources, fire one-shots and load sets while one of them runs the update. No source may
// ever be held by both, nothing may be lost, and the run must be clean under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <deque>
#include <thread>

#include "support/LMA_AudioFixture.h"
#include "support/TestSupport.h"

// OpenAL Soft hands source updates to its mixer thread through its own lock-free atomics, which
// ThreadSanitizer cannot see inside the uninstrumented library: it would report those hand-overs
// as races. Only reports with a frame in that library are dropped; ours are all still checked.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }

namespace {

class TEnvironmentThreadsTest : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"tone", ToneMs(40)}, {"hit01", ToneMs(20)}, {"hit02", ToneMs(30)},
                                          {"hit03", ToneMs(25)}}));
        PSoundSource First = Env->AddSoundSource2();
        Base = First;
        Env->FreeSoundSource(First);
    }

    // Each thread marks the sources it holds; a claim that finds the other's mark is a double claim.
    // Relaxed order: the marks must not add any ordering that would hide a race in the environment.
    bool Claim(PSoundSource S, int Who) {
        return Holder[size_t(S - Base)].exchange(Who, std::memory_order_relaxed) == 0;
    }
    void Unclaim(PSoundSource S) { Holder[size_t(S - Base)].store(0, std::memory_order_relaxed); }

    void Run(int Who, bool Updates, int Rounds) {
        std::deque<PSoundSource> Held;
        uint32_t Tone = GetSoundBuffer("tone");
        for (int I = 0; I < Rounds; ++I) {
            if (PSoundSource S = Env->AddSoundSource2()) {
                if (!Claim(S, Who)) DoubleClaims.fetch_add(1, std::memory_order_relaxed);
                Env->SetSourceSound(S, Tone, {float(I % 50) * 100.0f, 300, 0}, 1.0f, 1.0f, (I & 1) ? uint32_t(SS_Looping) : 0u);
                Held.push_back(S);
            }
            if (!Held.empty() && I % 3 == 0) Env->MoveSource(Held.front(), {0, 300, float(I)}, 0.5f, 1.1f);
            if (Held.size() > 40 || (I % 7 == 0 && !Held.empty())) {
                PSoundSource S = Held.front();
                Held.pop_front();
                Unclaim(S);
                if (I & 2) Env->StopSource(S);
                Env->FreeSoundSource(S);
            }
            Env->PlaySound(Tone, {0, 300, 0}, 0.3f, 1.0f);
            if (I % 25 == 0) {
                PSoundSet Hit = GetSoundSet("hit");
                Env->PlaySetSound(Hit, {10, 300, 0}, 1.0f, 1.0f);
                ReleaseSoundSet(Hit);
            }
            if (Updates) Env->Update();
            else if (I % 10 == 0) Env->SetListener({float(I), 0, 0}, {{{0, 0, -1}, {0, 1, 0}}});
        }
        for (PSoundSource S : Held) {
            Unclaim(S);
            Env->FreeSoundSource(S);
        }
        ReleaseSoundBuffer(Tone);
    }

    PSoundSource Base = nullptr;
    std::array<std::atomic<int>, TAudioEnvironment::MaxSources> Holder{};
    std::atomic<int> DoubleClaims{0};
};

TEST_F(TEnvironmentThreadsTest, TwoThreadsNeverShareASourceAndLoseNothing) {
    TWatchdog Watchdog("TwoThreadsNeverShareASourceAndLoseNothing");
    uint32_t Tone = GetSoundBuffer("tone");   // held throughout, so its count can be checked
    std::thread Sim([this] { Run(2, true, 3000); });
    Run(1, false, 3000);
    Sim.join();
    EXPECT_EQ(DoubleClaims.load(), 0);

    // Every owned source is back; the one-shots end once they have been mixed.
    EXPECT_TRUE(StepUntil([&] { return Env->SourcesInUse() == 0; })) << Env->SourcesInUse() << " left";
    EXPECT_EQ(SoundBufferRefs(Tone), 1);   // no reference left that nobody holds
    std::vector<PSoundSource> All;
    while (PSoundSource S = Env->AddSoundSource2()) All.push_back(S);
    EXPECT_EQ(All.size(), size_t(TAudioEnvironment::MaxSources));
    for (PSoundSource& S : All) Env->FreeSoundSource(S);
    ReleaseSoundBuffer(Tone);
}

}  // namespace

// The simulation thread raises sounds through SimAudioEnv while the main thread makes scene
// environments and frees them again. Freeing must wait for a sound being raised into the one
// going; afterwards the thread's sounds reach the main environment.
TEST_F(TEnvironmentThreadsTest, AnEnvironmentFreedWhileTheSimulationThreadRaisesSoundsIsNeverUsedAfterItGoes) {
    TWatchdog Watchdog("AnEnvironmentFreedWhileTheSimulationThreadRaisesSoundsIsNeverUsedAfterItGoes");
    uint32_t Tone = GetSoundBuffer("tone");
    std::atomic<bool> Stop{false};
    std::atomic<int> Raised{0};
    std::thread Sim([&] {
        while (!Stop.load()) {
            WithSimAudioEnv([&](TAudioEnvironment& E) {
                E.PlaySound(Tone, {0, 300, 0}, 0.2f, 1.0f);
                E.SetListener({0, 0, 0}, {{{0, 0, -1}, {0, 1, 0}}});
            });
            Raised.fetch_add(1);
        }
    });
    for (int Round = 0; Round < 200; ++Round) {
        auto Scene = CreateAudioEnvironment();
        Scene->SetStatus(AE_Running);
        const int Before = Raised.load();
        while (Raised.load() < Before + 2) std::this_thread::yield();
        Scene.reset();
        EXPECT_EQ(AudioEnvState().SimAudioEnv.load(), Env) << "round " << Round;
    }
    Stop = true;
    Sim.join();
    EXPECT_GE(Raised.load(), 400);
    ReleaseSoundBuffer(Tone);
}
