#include "tools/LMT_SampleEffectData.h"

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

std::vector<uint8_t> Render(const TSoundRecipe& S, uint32_t Seed, bool Tiny) {
    const uint32_t Rate = Tiny ? 8000 : 22050;
    const float Dur = Tiny ? std::min(S.Seconds, 0.2f) : S.Seconds;
    const uint32_t Frames = uint32_t(std::lround(Dur * float(Rate)));
    TRand R{Seed};
    std::vector<uint8_t> Bytes(size_t(Frames) * 2);
    for (uint32_t I = 0; I < Frames; ++I) {
        float V = S.Wave(float(I) / float(Rate), Dur, R);
        // One-shots start and end without a click.
        if (!S.Loop) V *= std::min(1.0f, float(I) / (0.005f * float(Rate)));
        const int16_t Q = int16_t(std::lround(std::clamp(V, -1.0f, 1.0f) * 32000.0f));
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
