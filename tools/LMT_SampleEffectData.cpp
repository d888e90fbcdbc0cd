#include "tools/LMT_SampleEffectData.h"
#include "tools/LMT_SampleMenus.h"
#include "tools/LMT_SampleOverlay.h"
#include "tools/LMT_SampleWeather.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>

#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_WavWriter.h"

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// A small generator of its own: the same bytes on every run and every machine.
struct TRand {
    uint32_t S;
    float Next() {
        S = S * 1664525u + 1013904223u;
        return float(S >> 8) / float(1u << 24);
    }
};

uint8_t Byte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

PLMImage BloodDecal(int32_t W, int32_t H) {
    // Clamped along v (the decal stops at the blade's top and hilt), repeated along u.
    PLMImage Img = CreateImage(W, H, IF_MipChain | IF_RepeatS, PF_RGB8);
    TRand R{0xB1D6u};
    // Where the blood ends along each column: half way up, and a streak here and there further.
    std::vector<float> Edge(static_cast<size_t>(W));
    for (int32_t X = 0; X < W; ++X) Edge[size_t(X)] = 0.5f + 0.25f * R.Next() * R.Next();
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const float V = (Y + 0.5f) / float(H);
            // 0 = clean metal, 1 = soaked: a short soft edge below the column's end.
            const float T = std::clamp((V - Edge[size_t(X)]) / 0.06f + 1.0f, 0.0f, 1.0f);
            const float Dark = 0.75f + 0.25f * R.Next();
            uint8_t* P = Img->Data + (size_t(Y) * size_t(W) + size_t(X)) * 3;
            const float Blood[3] = {0.45f * Dark, 0.03f * Dark, 0.02f * Dark};
            for (int C = 0; C < 3; ++C) P[C] = Byte(1.0f + (Blood[C] - 1.0f) * T);
        }
    TMipLevelRec Rec;
    Rec.Level = 1;
    GenerateMipLevels(*Img, 1, 99, Rec, [&Img](const uint8_t* Bytes, TMipLevelRec& L) {
        const TImageLevel Level = GetImageLevel(*Img, L.Level);
        std::memcpy(Img->Data + Level.Offset, Bytes, size_t(Level.Bytes));
    });
    return Img;
}

// -- Sounds ------------------------------------------------------------------------------------------

struct TSoundRecipe {
    std::string Name;
    float Seconds;    // full variant; the tiny one is at most 0.2 s
    bool Loop;
    // Sample at time T (seconds) of a sound Dur long; R is the sound's own noise.
    std::function<float(float T, float Dur, TRand& R)> Wave;
    // Scaled so that its loudest sample is at 0.8 of full scale (the rung and filtered sounds,
    // whose level their filters decide).
    bool Normalise = false;
};

// One-pole low-passed noise, per sound.
struct TLowNoise {
    float Y = 0;
    float Next(TRand& R, float K) {
        Y += K * ((R.Next() * 2 - 1) - Y);
        return Y;
    }
};

float Sine(float Hz, float T) { return std::sin(2 * Pi * Hz * T); }

// Loops: every partial a whole number of periods in Dur, so the end meets the start.
float Whole(float Hz, float Dur) { return std::max(1.0f, std::round(Hz * Dur)) / Dur; }

std::vector<TSoundRecipe> Recipes() {
    std::vector<TSoundRecipe> Out;
    // The portal's hum: two low partials and a slow shimmer between them.
    Out.push_back({"portal01", 1.0f, true, [](float T, float D, TRand&) {
                       const float Shimmer = 0.5f + 0.5f * Sine(Whole(3, D), T);
                       return 0.35f * Sine(Whole(110, D), T) + 0.2f * Sine(Whole(165, D), T) +
                              0.1f * Shimmer * Sine(Whole(880, D), T);
                   }});
    // The blast's charge: a buzzing drone (the effect raises its pitch and gain while it charges).
    Out.push_back({"forcechrg", 1.0f, true, [](float T, float D, TRand&) {
                       return 0.3f * Sine(Whole(80, D), T) + 0.2f * Sine(Whole(240, D), T) + 0.1f * Sine(Whole(400, D), T);
                   }});
    // A body dissolving: a falling sweep under hiss, fading out.
    Out.push_back({"pwrdsp01", 0.6f, false, [N = TLowNoise{}](float T, float D, TRand& R) mutable {
                       const float F = 900 - 700 * T / D;
                       const float Env = std::exp(-3 * T / D);
                       return Env * (0.4f * Sine(F, T) + 0.3f * N.Next(R, 0.3f));
                   }});
    // The pit: a one-second descending sweep.
    Out.push_back({"pitdeath01", 1.0f, false, [](float T, float D, TRand&) {
                       // The phase of a sweep from 600 Hz down to 100 Hz.
                       const float F0 = 600, F1 = 100;
                       const float Phase = F0 * T + 0.5f * (F1 - F0) * T * T / D;
                       return 0.5f * std::sin(2 * Pi * Phase) * std::min(1.0f, (D - T) * 8);
                   }});
    // Electric hits: crackling noise bursts over a ringing partial, three variants.
    for (int V = 1; V <= 3; ++V) {
        Out.push_back({"elechit0" + std::to_string(V), 0.25f, false, [V](float T, float D, TRand& R) {
                           const float Crackle = R.Next() < 0.15f ? (R.Next() * 2 - 1) : 0.0f;
                           return std::exp(-6 * T / D) * (0.6f * Crackle + 0.3f * Sine(1200.0f + 300.0f * float(V), T));
                       }});
    }
    // Fire: a large burst's roar, and the small and medium flames' loops.
    Out.push_back({"firel01", 1.0f, false, [N = TLowNoise{}](float T, float D, TRand& R) mutable {
                       return std::sin(Pi * T / D) * 0.6f * N.Next(R, 0.08f) * 4;
                   }});
    Out.push_back({"fires01", 1.0f, true, [N = TLowNoise{}](float, float, TRand& R) mutable {
                       return 0.8f * N.Next(R, 0.1f) + (R.Next() < 0.002f ? 0.5f : 0.0f);
                   }});
    Out.push_back({"fires02", 1.0f, true, [N = TLowNoise{}](float, float, TRand& R) mutable {
                       return 0.6f * N.Next(R, 0.2f) + (R.Next() < 0.004f ? 0.4f : 0.0f);
                   }});
    return Out;
}

// -- The bodies' sets ---------------------------------------------------------------------------------
// Each set is three variants ("name01" to "name03"), the same recipe a little higher in pitch and
// with its own noise each time.

// A two-pole resonator (state-variable filter) ringing at Hz; Hz is held below a sixth of the rate,
// where the filter stays stable.
struct TResonator {
    float Low = 0, Band = 0;
    float Next(float In, float Hz, float Q, float Rate) {
        const float F = 2 * std::sin(Pi * std::min(Hz, Rate / 6) / Rate);
        Low += F * Band;
        const float High = In - Low - Band / Q;
        Band += F * High;
        return Band;
    }
};

using TWave = std::function<float(float T, float Dur, TRand& R)>;
// Makes the wave of a variant whose pitches are scaled by Up, sampled at Rate.
using TVariantWave = std::function<TWave(float Up, float Rate)>;

// A footfall: low-passed noise (K the filter's share, lower is duller) and a falling low tone, both
// dying away over Tau seconds; Click adds a bony tick ringing at ClickHz.
TVariantWave Thump(float K, float Tau, float Hz, float Click = 0, float ClickHz = 1800) {
    return [=](float Up, float Rate) -> TWave {
        return [=, N = TLowNoise{}, Tick = TResonator{}](float T, float D, TRand& R) mutable {
            const float Env = std::exp(-T / Tau);
            float V = Env * (0.7f * N.Next(R, K) * 3 + 0.4f * Sine(Up * Hz * (1 - 0.4f * T / D), T));
            if (Click > 0) V += Click * std::exp(-T / 0.015f) * Tick.Next(R.Next() * 2 - 1, Up * ClickHz, 6, Rate);
            return V;
        };
    };
}

// A knock: noise rung through a resonator at Hz (Q its sharpness) with Rings partials, dying away
// over Tau seconds.
TVariantWave Knock(float Hz, float Q, float Tau, std::vector<float> Rings = {}) {
    return [=](float Up, float Rate) -> TWave {
        return [=, Body = TResonator{}](float T, float, TRand& R) mutable {
            const float Env = std::exp(-T / Tau);
            float V = 0.8f * Body.Next(R.Next() * 2 - 1, Up * Hz, Q, Rate);
            for (size_t I = 0; I < Rings.size(); ++I)
                V += 0.25f * std::exp(-T / (Tau * 2)) * Sine(Up * Rings[I], T) / float(I + 1);
            return Env * V;
        };
    };
}

// A weapon's hit: a frequency-modulated ring (carrier Hz, modulator Ratio x Hz, an index starting
// at Index and dying twice as fast as the sound's Tau), with a short noise crack.
TVariantWave MetalHit(float Hz, float Ratio, float Index, float Tau) {
    return [=](float Up, float Rate) -> TWave {
        return [=](float T, float, TRand& R) {
            const float C = Up * Hz, I = Index * std::exp(-2 * T / Tau);
            const float Ring = std::sin(2 * Pi * C * T + I * Sine(C * Ratio, T));
            return std::exp(-T / Tau) * 0.6f * Ring + std::exp(-T / 0.01f) * 0.4f * (R.Next() * 2 - 1);
        };
    };
}

// A swing through the air: noise rung through a resonator sweeping from Hz up three times, swelling
// and fading over the sound.
TVariantWave Whoosh(float Hz) {
    return [=](float Up, float Rate) -> TWave {
        return [=, Air = TResonator{}](float T, float D, TRand& R) mutable {
            const float X = T / D, Swell = std::sin(Pi * X);
            return 0.9f * Swell * Swell * Air.Next(R.Next() * 2 - 1, Up * Hz * (1 + 2 * X), 2.5f, Rate);
        };
    };
}

// Rustling gear: noise low-passed by K under a slow swell; with Pings, a chance per sample (Chance)
// of a metal ping between Hz and twice Hz, each dying over 40 ms.
TVariantWave Rustle(float K, float Chance = 0, float Hz = 0) {
    return [=](float Up, float Rate) -> TWave {
        return [=, N = TLowNoise{}, PingAt = -1.0f, PingHz = 0.0f](float T, float D, TRand& R) mutable {
            float V = std::sin(Pi * T / D) * 0.6f * N.Next(R, K) * 3;
            if (Chance > 0 && R.Next() < Chance) PingAt = T, PingHz = Up * Hz * (1 + R.Next());
            if (PingAt >= 0) V += 0.35f * std::exp(-(T - PingAt) / 0.04f) * Sine(PingHz, T - PingAt);
            return V;
        };
    };
}

// A voice: a buzz at a pitch falling from Hz to 0.75 Hz through two formants (F1, F2).
TVariantWave Vowel(float Hz, float F1, float F2) {
    return [=](float Up, float Rate) -> TWave {
        return [=, A = TResonator{}, B = TResonator{}, Phase = 0.0f](float T, float D, TRand& R) mutable {
            const float X = T / D;
            Phase += Up * Hz * (1 - 0.25f * X) / Rate;
            Phase -= std::floor(Phase);
            const float Buzz = (Phase < 0.1f ? 1.0f : -0.11f) + 0.05f * (R.Next() * 2 - 1);
            const float Env = std::min(1.0f, X * 12) * (1 - X);
            return Env * (0.9f * A.Next(Buzz, F1, 5, Rate) + 0.6f * B.Next(Buzz, F2, 7, Rate));
        };
    };
}

struct TBodySet {
    const char* Name;
    float Seconds;
    TVariantWave Wave;
};

std::vector<TBodySet> BodySets() {
    return {
        // Steps.
        {"stpsft", 0.18f, Thump(0.15f, 0.04f, 90)},
        {"stphvy", 0.3f, Thump(0.06f, 0.08f, 55)},
        {"skelstp", 0.15f, Thump(0.4f, 0.02f, 120, 0.5f)},
        {"golem_stp", 0.4f, Thump(0.04f, 0.12f, 40)},
        // Blows landing, by what they land on.
        {"hitfls", 0.25f, Knock(400, 1.5f, 0.05f)},
        {"hitclt", 0.2f, Knock(900, 1, 0.04f)},
        {"hitltr", 0.25f, Knock(600, 2, 0.05f, {300})},
        {"hitchn", 0.35f, Knock(2500, 3, 0.08f, {3100, 4300})},
        {"hitplt", 0.5f, Knock(1800, 4, 0.15f, {1200, 2950, 5100})},
        {"hitglm", 0.4f, Knock(250, 1, 0.1f, {180})},
        {"flscol", 0.25f, Knock(300, 1, 0.06f)},
        {"skelhit", 0.2f, Knock(1400, 5, 0.04f, {900})},
        {"wndfls", 0.4f, Knock(350, 1, 0.12f)},
        {"flssplat", 0.3f, Knock(500, 0.8f, 0.09f)},
        {"wodcol", 0.3f, Knock(700, 6, 0.07f, {450, 1100})},
        // The weapons' hits.
        {"wh_sworda", 0.6f, MetalHit(1600, 1.41f, 4, 0.25f)},
        {"wh_macema", 0.5f, MetalHit(400, 2.3f, 3, 0.18f)},
        {"wh_axea", 0.5f, MetalHit(700, 1.7f, 5, 0.2f)},
        {"wh_hammera", 0.5f, MetalHit(250, 1.9f, 3, 0.22f)},
        {"wh_flaila", 0.5f, MetalHit(900, 2.7f, 4, 0.2f)},
        {"wh_clubmw", 0.3f, MetalHit(200, 1.1f, 1.5f, 0.1f)},
        {"wh_wooda", 0.3f, MetalHit(500, 1.3f, 2, 0.08f)},
        {"wh_clawsl", 0.25f, MetalHit(1200, 3.1f, 6, 0.06f)},
        // The swing.
        {"swingha", 0.6f, Whoosh(300)},
        // Gear moving with the body.
        {"foleyfls", 0.3f, Rustle(0.05f)},
        {"foleyclt", 0.3f, Rustle(0.2f)},
        {"foleyltr", 0.3f, Rustle(0.1f, 0.002f, 300)},
        {"foleychn", 0.35f, Rustle(0.3f, 0.004f, 3000)},
        {"foleyplt", 0.35f, Rustle(0.15f, 0.002f, 1500)},
        {"foleyplh", 0.4f, Rustle(0.1f, 0.002f, 800)},
        {"golem_foley", 0.5f, Rustle(0.03f)},
        // Race 4's voice.
        {"vml01_grunts", 0.25f, Vowel(110, 350, 800)},
        {"vml01_groans", 0.6f, Vowel(130, 600, 1000)},
    };
}

std::vector<TSoundRecipe> BodyRecipes(float Rate) {
    std::vector<TSoundRecipe> Out;
    for (const TBodySet& S : BodySets())
        for (int V = 1; V <= 3; ++V)
            Out.push_back({std::string(S.Name) + "0" + std::to_string(V), S.Seconds, false, S.Wave(0.94f + 0.06f * float(V), Rate), true});
    return Out;
}

uint32_t SampleRate(bool Tiny) { return Tiny ? 8000 : 22050; }

std::vector<uint8_t> Render(const TSoundRecipe& S, uint32_t Seed, bool Tiny) {
    const uint32_t Rate = SampleRate(Tiny);
    const float Dur = Tiny ? std::min(S.Seconds, 0.2f) : S.Seconds;
    const uint32_t Frames = uint32_t(std::lround(Dur * float(Rate)));
    TRand R{Seed};
    std::vector<float> Wave(Frames);
    float Peak = 0;
    for (uint32_t I = 0; I < Frames; ++I) {
        float V = S.Wave(float(I) / float(Rate), Dur, R);
        // One-shots start and end without a click.
        if (!S.Loop) V *= std::min(1.0f, float(I) / (0.005f * float(Rate)));
        Wave[I] = V;
        Peak = std::max(Peak, std::fabs(V));
    }
    const float Gain = S.Normalise && Peak > 1e-6f ? 0.8f / Peak : 1.0f;
    std::vector<uint8_t> Bytes(size_t(Frames) * 2);
    for (uint32_t I = 0; I < Frames; ++I) {
        const int16_t Q = int16_t(std::lround(std::clamp(Wave[I] * Gain, -1.0f, 1.0f) * 32000.0f));
        Bytes[size_t(I) * 2] = uint8_t(uint16_t(Q) & 0xFF);
        Bytes[size_t(I) * 2 + 1] = uint8_t(uint16_t(Q) >> 8);
    }
    return TWavWriter().Format(1, Rate, 16).Data(Bytes).Build();
}

}  // namespace

std::vector<TSampleEntry> SampleEffectTextures(bool Tiny) {
    std::vector<TSampleEntry> Out;
    PLMImage Decal = Tiny ? BloodDecal(32, 32) : BloodDecal(128, 128);
    Out.push_back({"bldgr02d", BuildImageFile(*Decal, TImageCoding::Smaller)});
    return Out;
}

std::vector<TSampleEntry> SampleSounds(bool Tiny) {
    std::vector<TSampleEntry> Out;
    uint32_t Seed = 0x5EED;
    for (const TSoundRecipe& S : Recipes()) Out.push_back({S.Name, Render(S, Seed += 7919, Tiny)});
    for (const TSoundRecipe& S : BodyRecipes(float(SampleRate(Tiny)))) Out.push_back({S.Name, Render(S, Seed += 7919, Tiny)});
    for (TSampleEntry& E : SampleMenuSounds(Tiny)) Out.push_back(std::move(E));
    for (TSampleEntry& E : SampleOverlaySounds(Tiny)) Out.push_back(std::move(E));
    for (TSampleEntry& E : SampleWeatherSounds(Tiny)) Out.push_back(std::move(E));
    return Out;
}

bool WriteSampleSounds(const std::string& Path, bool Tiny, std::ostream& Err) {
    TPackageWriter Sounds;
    for (TSampleEntry& E : SampleSounds(Tiny))
        if (!Sounds.AddEntry(E.Name, std::move(E.Bytes))) {
            Err << "mkdata: the sound " << E.Name << " could not be added to " << Path << '\n';
            return false;
        }
    if (!Sounds.Save(Path)) {
        Err << "mkdata: " << Path << " could not be written\n";
        return false;
    }
    return true;
}
