#include "tools/LMT_SampleSky.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "tools/LMT_ImageWriter.h"

namespace {

// Its own generator: the same bytes on every run and every machine.
struct TSkyRand {
    uint32_t S;
    float Next() {
        S = S * 1664525u + 1013904223u;
        return float(S >> 8) / float(1u << 24);
    }
};

uint8_t SkyByte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

// A one-channel picture W x H from F(u, v) with u, v in 0..1 across it.
TSampleEntry OneChannel(const char* Name, int32_t W, int32_t H, uint32_t Format, const std::function<float(float, float)>& F) {
    PLMImage Img = CreateImage(W, H, 0, Format);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) Img->Data[size_t(Y) * size_t(W) + size_t(X)] = SkyByte(F((X + 0.5f) / float(W), (Y + 0.5f) / float(H)));
    return {Name, BuildImageFile(*Img, TImageCoding::Smaller)};
}

float Smooth(float E0, float E1, float X) {
    const float T = std::clamp((X - E0) / (E1 - E0), 0.0f, 1.0f);
    return T * T * (3 - 2 * T);
}

// A puff of soft blobs in a cell (u, v in 0..1), Dense making it fuller and harder-edged.
struct TPuff {
    float X[6], Y[6], R[6];
};
TPuff MakePuff(TSkyRand& Rnd) {
    TPuff P{};
    for (int I = 0; I < 6; ++I) {
        P.X[I] = 0.3f + 0.4f * Rnd.Next();
        P.Y[I] = 0.3f + 0.4f * Rnd.Next();
        P.R[I] = 0.12f + 0.1f * Rnd.Next();
    }
    return P;
}
float PuffAt(const TPuff& P, float U, float V, bool Dense) {
    float A = 0;
    for (int I = 0; I < 6; ++I) {
        const float D = std::hypot(U - P.X[I], V - P.Y[I]) / P.R[I];
        A += Dense ? Smooth(1.1f, 0.6f, D) : Smooth(1.0f, 0.0f, D) * 0.6f;
    }
    // Never reaching the cell's edge, so neighbouring cells do not bleed into a quad.
    const float Edge = std::min(std::min(U, 1 - U), std::min(V, 1 - V));
    return std::min(A, 1.0f) * Smooth(0.0f, 0.12f, Edge);
}

// A 2 x 2 atlas of puffs over [U0, U0 + Width) of the picture.
TSampleEntry CloudAtlas(const char* Name, int32_t S, int32_t Wide, uint32_t Seed) {
    TSkyRand Rnd{Seed};
    TPuff Puffs[2][4];
    for (auto& Half : Puffs)
        for (TPuff& P : Half) P = MakePuff(Rnd);
    return OneChannel(Name, S * Wide, S, PF_ALPHA8, [&](float U, float V) {
        const float Across = U * float(Wide);
        const int32_t Half = std::min(int32_t(Across), Wide - 1);
        const float HU = Across - float(Half);
        const int32_t Cell = (HU >= 0.5f ? 1 : 0) + (V >= 0.5f ? 2 : 0);
        const float CU = std::fmod(HU * 2, 1.0f), CV = std::fmod(V * 2, 1.0f);
        return PuffAt(Puffs[Half][Cell], CU, CV, Half == 1);
    });
}

}  // namespace

std::vector<TSampleEntry> SampleSkyTextures(bool Tiny) {
    const int32_t S = Tiny ? 32 : 128, Star = Tiny ? 16 : 64;
    std::vector<TSampleEntry> Out;
    Out.push_back(OneChannel("skysun01_lmi", S, S, PF_LUM8, [](float U, float V) {
        const float D = std::hypot(U - 0.5f, V - 0.5f) * 2;   // 0 centre, 1 edge
        return Smooth(0.32f, 0.26f, D) + 0.45f * std::pow(std::max(0.0f, 1 - D), 3.0f);
    }));
    TSkyRand Rnd{0x5C0u};
    float Spots[8][3];
    for (auto& Sp : Spots) Sp[0] = 0.3f + 0.4f * Rnd.Next(), Sp[1] = 0.3f + 0.4f * Rnd.Next(), Sp[2] = 0.04f + 0.08f * Rnd.Next();
    Out.push_back(OneChannel("skymon01_lmi", S, S, PF_LUM8, [&Spots](float U, float V) {
        const float D = std::hypot(U - 0.5f, V - 0.5f) * 2;
        float L = Smooth(0.9f, 0.84f, D) * 0.95f;
        for (const auto& Sp : Spots)
            if (std::hypot(U - Sp[0], V - Sp[1]) < Sp[2]) L *= 0.8f;
        return L;
    }));
    Out.push_back(OneChannel("skystr01_lmi", Star, Star, PF_LUM8, [](float U, float V) {
        const int32_t Cell = (U >= 0.5f ? 1 : 0) + (V >= 0.5f ? 2 : 0);
        const float X = std::fmod(U * 2, 1.0f) - 0.5f, Y = std::fmod(V * 2, 1.0f) - 0.5f;
        const float D = std::hypot(X, Y);
        // A bright point; the brighter cells with short rays along the axes.
        float L = Smooth(0.22f, 0.04f, D);
        if (Cell >= 2) L = std::max(L, Smooth(0.05f, 0.0f, std::min(std::fabs(X), std::fabs(Y))) * Smooth(0.45f, 0.1f, D));
        return L * (Cell % 2 ? 0.85f : 1.0f);
    }));
    Out.push_back(CloudAtlas("cldprt01_lmi", S, 1, 0xC01u));
    Out.push_back(CloudAtlas("cldprt02_lmi", S, 1, 0xC02u));
    Out.push_back(CloudAtlas("cldprt03_lmi", S, 2, 0xC03u));
    Out.push_back(CloudAtlas("cldprt05_lmi", S, 1, 0xC05u));
    return Out;
}

TSampleEntry SampleSkyMask(bool Tiny) {
    const int32_t S = Tiny ? 16 : 64;
    PLMImage Img = CreateImage(S, S, 0, PF_LUMA8);
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X) {
            const float D = std::hypot((X + 0.5f) / float(S) - 0.5f, (Y + 0.5f) / float(S) - 0.5f) * 2;
            uint8_t* P = Img->Data + (size_t(Y) * size_t(S) + size_t(X)) * 2;
            // Premultiplied: the pass adds the colour and keeps what lies under by 1 - alpha.
            P[0] = P[1] = SkyByte(Smooth(0.7f, 1.0f, D));
        }
    return {"EnvMsk01.lmi", BuildImageFile(*Img, TImageCoding::Smaller)};
}
