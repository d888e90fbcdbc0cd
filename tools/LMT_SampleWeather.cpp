#include "tools/LMT_SampleWeather.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "tools/LMT_WavWriter.h"

namespace {

// The writer's own noise: the same on every machine.
struct TWeatherNoise {
    uint32_t S;
    float Next() {   // -1 .. 1
        S = S * 1664525u + 1013904223u;
        return float(S >> 8) / float(1u << 23) - 1.0f;
    }
};

// One-pole low pass of K (0..1: the share of the new sample).
struct TLowPass {
    float Y = 0;
    float Step(float X, float K) { return Y += K * (X - Y); }
};

uint32_t WeatherRate(bool Tiny) { return Tiny ? 8000 : 22050; }

// Samples scaled to Peak of full scale, as 16-bit little-endian PCM in a WAV file.
std::vector<uint8_t> WeatherWav(const std::vector<float>& Wave, float Peak, uint32_t Rate) {
    float Max = 0;
    for (const float V : Wave) Max = std::max(Max, std::fabs(V));
    const float Gain = Max > 1e-6f ? Peak / Max : 1.0f;
    std::vector<uint8_t> Bytes(Wave.size() * 2);
    for (size_t I = 0; I < Wave.size(); ++I) {
        const int16_t Q = int16_t(std::lround(std::clamp(Wave[I] * Gain, -1.0f, 1.0f) * 32000.0f));
        Bytes[I * 2] = uint8_t(uint16_t(Q) & 0xFF);
        Bytes[I * 2 + 1] = uint8_t(uint16_t(Q) >> 8);
    }
    return TWavWriter().Format(1, Rate, 16).Data(Bytes).Build();
}

std::vector<float> Rainfall(uint32_t Frames, uint32_t Rate) {
    // Made a fade's length longer than the loop; the extra tail is then faded into the head.
    const uint32_t Fade = std::max<uint32_t>(1, Frames / 8);
    std::vector<float> W(Frames + Fade);
    TWeatherNoise N{0x7A1Fu};
    TLowPass Patter, Body, Drop;
    float DropEnv = 0;
    for (size_t I = 0; I < W.size(); ++I) {
        const float White = N.Next();
        // A steady hiss: what the low pass takes away from white noise.
        const float Hiss = White - Body.Step(White, 0.35f);
        // A low patter: slow noise, a little louder now and then.
        const float Low = Patter.Step(N.Next(), 0.02f);
        // Single drops: a short tick of filtered noise at random, some fifty a second.
        if (N.Next() > 1.0f - 2.0f * 50.0f / float(Rate)) DropEnv = 0.6f + 0.4f * N.Next();
        DropEnv *= 0.995f;
        const float Tick = DropEnv * Drop.Step(N.Next(), 0.5f);
        W[I] = 0.35f * Hiss + 1.2f * Low + 0.5f * Tick;
    }
    // The loop's end runs into its start: the head rises from the tail as the tail falls away.
    for (uint32_t I = 0; I < Fade; ++I) {
        const float T = (float(I) + 0.5f) / float(Fade);
        W[I] = W[I] * T + W[Frames + I] * (1 - T);
    }
    W.resize(Frames);
    return W;
}

std::vector<float> Thunder(uint32_t Frames, uint32_t Rate, uint32_t Seed, int32_t Swells) {
    std::vector<float> W(Frames);
    TWeatherNoise N{Seed};
    TLowPass Rumble, Rumble2, Crack;
    const float Dur = float(Frames) / float(Rate);
    // Where the rumble swells again (seconds), from the seed.
    float SwellAt[2];
    for (float& S : SwellAt) S = 0.6f + 1.6f * (0.5f + 0.5f * N.Next());
    for (uint32_t I = 0; I < Frames; ++I) {
        const float T = float(I) / float(Rate);
        // The crack: bright noise over the first 0.2 s.
        const float CrackEnv = std::exp(-T / 0.05f);
        const float Bright = N.Next() - Crack.Step(N.Next(), 0.2f);
        // The rumble: twice low-passed noise, under an envelope that dies away and swells.
        const float Deep = Rumble2.Step(Rumble.Step(N.Next(), 0.03f), 0.05f);
        float Env = std::exp(-T / (0.28f * Dur));
        for (int32_t S = 0; S < Swells; ++S) {
            const float D = (T - SwellAt[S]) / 0.35f;
            Env += 0.6f * std::exp(-D * D);
        }
        // The attack: the rumble grows over 80 ms behind the crack; the end fades to silence.
        const float Attack = std::min(1.0f, T / 0.08f), Tail = std::min(1.0f, (Dur - T) / 0.3f);
        W[I] = (0.25f * CrackEnv * Bright + 12.0f * Env * Attack * Deep) * Tail;
    }
    return W;
}

}  // namespace

std::vector<TSampleEntry> SampleWeatherSounds(bool Tiny) {
    const uint32_t Rate = WeatherRate(Tiny);
    const auto Frames = [&](float Seconds) { return uint32_t(std::lround((Tiny ? std::min(Seconds, 0.2f) : Seconds) * float(Rate))); };
    std::vector<TSampleEntry> Out;
    Out.push_back({"rainfall", WeatherWav(Rainfall(Frames(2.0f), Rate), 0.5f, Rate)});
    const float Seconds[3] = {4.0f, 4.5f, 5.0f};
    for (int32_t V = 0; V < 3; ++V)
        Out.push_back({"thunder0" + std::to_string(V + 1),
                       WeatherWav(Thunder(Frames(Seconds[V]), Rate, 0x7B0Du + 977u * uint32_t(V), 1 + V % 2), 0.9f, Rate)});
    return Out;
}
