// The weather's sample sounds as the audio's reader sees them, taken from the sound package's list
// as mkdata writes it: the rain's loop joins without a click and keeps a steady level, and the
// thunder set's three variants start with their crack and die away.
#include "tools/LMT_SampleWeather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio/LMA_WavReader.h"
#include "tools/LMT_SampleEffectData.h"

namespace {
std::vector<float> Samples(const TWavInfo& W) {
    std::vector<float> Out(W.Samples.size() / 2);
    for (size_t I = 0; I < Out.size(); ++I)
        Out[I] = float(int16_t(uint16_t(W.Samples[I * 2]) | uint16_t(W.Samples[I * 2 + 1]) << 8)) / 32768.0f;
    return Out;
}
double Rms(const std::vector<float>& S, size_t From, size_t To) {
    double Sum = 0;
    for (size_t I = From; I < To; ++I) Sum += double(S[I]) * S[I];
    return To > From ? std::sqrt(Sum / double(To - From)) : 0;
}
}  // namespace

TEST(SampleWeather, TheSoundPackageHoldsTheRainLoopAndTheThunderSet) {
    for (const bool Tiny : {false, true}) {
        std::map<std::string, std::vector<float>> Sound;
        for (const TSampleEntry& E : SampleSounds(Tiny)) {
            if (E.Name != "rainfall" && E.Name.rfind("thunder", 0) != 0) continue;
            TWavInfo W;
            ASSERT_TRUE(ReadWAV(E.Bytes, E.Name, W)) << E.Name;
            EXPECT_EQ(W.Channels, 1);
            EXPECT_EQ(W.Bits, 16);
            EXPECT_EQ(W.Frequency, Tiny ? 8000u : 22050u);
            Sound[E.Name] = Samples(W);
        }
        ASSERT_EQ(Sound.size(), 4u) << "rainfall and thunder01 .. thunder03";
        const uint32_t Rate = Tiny ? 8000 : 22050;

        // The rain: 2 s (0.2 s tiny), as loud in its last tenth as in its first, and the step from
        // its last sample to its first no larger than the steps inside it.
        const std::vector<float>& Rain = Sound["rainfall"];
        EXPECT_EQ(Rain.size(), size_t(std::lround((Tiny ? 0.2 : 2.0) * Rate)));
        const size_t Tenth = Rain.size() / 10;
        const double Head = Rms(Rain, 0, Tenth), Tail = Rms(Rain, Rain.size() - Tenth, Rain.size());
        EXPECT_GT(Head, 0.03);
        EXPECT_NEAR(Head / Tail, 1, 0.5);
        float Steepest = 0;
        for (size_t I = 1; I < Rain.size(); ++I) Steepest = std::max(Steepest, std::fabs(Rain[I] - Rain[I - 1]));
        EXPECT_LE(std::fabs(Rain.front() - Rain.back()), Steepest);

        // The thunder: loudest near its start, quiet at its end, and no two variants alike.
        for (const char* Name : {"thunder01", "thunder02", "thunder03"}) {
            const std::vector<float>& T = Sound[Name];
            ASSERT_GT(T.size(), Rate / 10) << Name;
            const size_t Q = T.size() / 4;
            EXPECT_GT(Rms(T, 0, Q), 2 * Rms(T, 3 * Q, T.size())) << Name << " dies away";
            if (!Tiny) EXPECT_LT(std::fabs(T.back()), 0.01f) << Name << " ends in silence";
        }
        EXPECT_NE(Sound["thunder01"], Sound["thunder02"]);
        EXPECT_NE(Sound["thunder02"], Sound["thunder03"]);
    }
}
