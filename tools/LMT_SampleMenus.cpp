// The front end's sample data (see the header).
#include "tools/LMT_SampleMenus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/data/LM_Resources.h"
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LME_Image_Noise.h"
#include "core/images/LM_Images.h"
#include "gui/drawing/LM_Text.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleLevels.h"
#include "tools/LMT_SampleScenes.h"
#include "tools/LMT_WavWriter.h"
#include "world/grid/LME_GridCells.h"

namespace {

// -- A coverage canvas, memory row 0 at the bottom as images store it ------------------------------

struct TCanvas {
    int32_t W, H;
    std::vector<float> A;   // coverage 0..1
    TCanvas(int32_t W, int32_t H) : W(W), H(H), A(size_t(W) * size_t(H), 0.0f) {}
    float& At(int32_t X, int32_t Y) { return A[size_t(Y) * size_t(W) + size_t(X)]; }
    void Max(int32_t X, int32_t Y, float V) {
        if (X >= 0 && Y >= 0 && X < W && Y < H) At(X, Y) = std::max(At(X, Y), V);
    }
};

uint8_t Byte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

// The title font's image file as the game is built with it: the program's resource when it has
// one, else the committed file of the source tree the tool was built from.
std::vector<uint8_t> TitleFontBytes() {
    if (const TResourceEntry* E = FindResourceEntry("titlefont_lmi")) return {E->Data, E->Data + E->Size};
    std::ifstream F(LMT_TITLE_FONT_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>()};
}

// The title font decoded; nullptr (reported by the reader) when missing or refused.
PLMImage TitleFontImage(const std::vector<uint8_t>& Bytes) {
    PLMImage Img;
    TMemoryBlock Block(MB_Heap);
    if (Bytes.empty() || !Block.Resize(uint32_t(Bytes.size()))) return nullptr;
    std::memcpy(Block.Memory(), Bytes.data(), Bytes.size());
    if (!ImageFromMemBlock(Img, Block, "titlefont.lmi")) return nullptr;
    if (Img->StrFlgs & SF_RunLength) {
        PLMImage Plain;
        if (!DecodeImageRLE(*Img, Plain, "titlefont.lmi")) return nullptr;
        Img = Plain;
    }
    return Img;
}

// Text in the title glyphs, advancing by the baked advances, centred on the canvas; Height is the
// glyphs' cell height in pixels (112 at full size).
void SetWordmark(TCanvas& C, const TLMImage& Font, const char* Text, float Height) {
    const float S = Height / 112.0f;
    float Width = 0;
    for (const char* P = Text; *P; ++P) Width += float(BakedTitleAdvances[*P - 'A']) * S;
    float X = (float(C.W) - Width) * 0.5f - 16.0f * S;
    const float Y0 = (float(C.H) - Height) * 0.5f;
    const int32_t FW = Font.Size[0];
    for (const char* P = Text; *P; ++P) {
        const int32_t K = *P - 'A', Col = K % 4, Row = K / 4;
        const int32_t CellX = Col * 128, CellY = 896 - 128 * Row;   // the cell's bottom row
        for (int32_t Y = 0; Y < int32_t(Height); ++Y)
            for (int32_t Xi = 0; Xi < int32_t(112 * S); ++Xi) {
                const int32_t Sx = CellX + std::min(111, int32_t(float(Xi) / S)), Sy = CellY + std::min(111, int32_t(float(Y) / S));
                C.Max(int32_t(X) + Xi, int32_t(Y0) + Y, Font.Data[size_t(Sy) * size_t(FW) + size_t(Sx)] / 255.0f);
            }
        X += float(BakedTitleAdvances[K]) * S;
    }
}

// Moves the ink sideways so that it sits in the middle of the canvas (the glyphs' side bearings
// would otherwise leave a wordmark off centre).
void CentreInk(TCanvas& C) {
    int32_t L = C.W, R = -1;
    for (int32_t Y = 0; Y < C.H; ++Y)
        for (int32_t X = 0; X < C.W; ++X)
            if (C.At(X, Y) > 0.5f) L = std::min(L, X), R = std::max(R, X);
    if (R < L) return;
    const int32_t Shift = (C.W - 1 - R - L) / 2;
    TCanvas Moved(C.W, C.H);
    for (int32_t Y = 0; Y < C.H; ++Y)
        for (int32_t X = 0; X < C.W; ++X) Moved.Max(X + Shift, Y, C.At(X, Y));
    C = Moved;
}

std::vector<uint8_t> LumImage(const TCanvas& C) {
    PLMImage Img = CreateImage(C.W, C.H, 0, PF_LUM8);
    for (size_t I = 0; I < C.A.size(); ++I) Img->Data[I] = Byte(C.A[I]);
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

std::vector<uint8_t> Emblem() {
    TCanvas C(512, 256);
    for (int32_t Y = 0; Y < C.H; ++Y)
        for (int32_t X = 0; X < C.W; ++X) {
            const float Dx = float(X) - 255.5f, Dy = float(Y) - 127.5f, R = std::hypot(Dx, Dy);
            const float Ring = std::clamp(1.0f - std::fabs(R - 100.0f) / 8.0f, 0.0f, 1.0f);
            const float Lozenge = std::clamp((60.0f - (std::fabs(Dx) + std::fabs(Dy) * 1.4f)) / 2.0f, 0.0f, 1.0f);
            C.At(X, Y) = std::max(Ring, Lozenge * 0.8f);
        }
    return LumImage(C);
}

std::vector<uint8_t> MainTitle(const TLMImage& Font) {
    TCanvas C(1024, 256);
    SetWordmark(C, Font, "KELMORA", 200.0f);
    CentreInk(C);
    PLMImage Img = CreateImage(C.W, C.H, 0, PF_RGBA8);
    for (int32_t Y = 0; Y < C.H; ++Y)
        for (int32_t X = 0; X < C.W; ++X) {
            uint8_t* P = Img->Data + (size_t(Y) * size_t(C.W) + size_t(X)) * 4;
            const float A = C.At(X, Y), Warm = 0.8f + 0.2f * float(Y) / float(C.H);   // lighter at the top
            P[0] = Byte(Warm);
            P[1] = Byte(Warm * 0.82f);
            P[2] = Byte(Warm * 0.55f);
            P[3] = Byte(A);
        }
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

std::vector<uint8_t> StoneNoise() {
    constexpr int32_t S = 256;
    PLMImage Noise = CreateImage(S, S, 0, PF_LUM8);
    GenerateNoiseImage(*Noise, 5, 0x3E5A0001u);
    PLMImage Img = CreateImage(S, S, IF_RepeatS | IF_RepeatT, PF_RGBA8);
    for (int32_t I = 0; I < S * S; ++I) {
        const float V = 0.35f + 0.3f * float(Noise->Data[I]) / 255.0f;
        uint8_t* P = Img->Data + size_t(I) * 4;
        P[0] = Byte(V * 1.05f);
        P[1] = Byte(V);
        P[2] = Byte(V * 0.9f);
        P[3] = 255;
    }
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

// Parchment for the game windows' skin (guitex.lmi, RGB8 128 x 128) and a darker plaster for the
// character view's backdrop (wndbkg02.lmi, RGB8 256 x 256): seamless noise, warm tones.
std::vector<uint8_t> TonedNoise(int32_t S, uint32_t Seed, const float (&Low)[3], const float (&High)[3]) {
    PLMImage Noise = CreateImage(S, S, 0, PF_LUM8);
    GenerateNoiseImage(*Noise, 4, Seed);
    PLMImage Img = CreateImage(S, S, IF_RepeatS | IF_RepeatT, PF_RGB8);
    for (int32_t I = 0; I < S * S; ++I) {
        const float T = float(Noise->Data[I]) / 255.0f;
        uint8_t* P = Img->Data + size_t(I) * 3;
        for (size_t K = 0; K < 3; ++K) P[K] = Byte(Low[K] + (High[K] - Low[K]) * T);
    }
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

// -- The class portraits ------------------------------------------------------------------------------

struct TCapsule {
    float X0, Y0, X1, Y1, R;   // pixels of a 256 x 512 portrait, y up from the bottom
};
// A standing body facing the viewer: head, neck, torso, pelvis, arms and legs.
constexpr TCapsule BodyCapsules[] = {
    {128, 400, 128, 400, 30}, {128, 360, 128, 330, 13}, {128, 320, 128, 230, 44}, {128, 220, 128, 200, 40},
    {84, 318, 70, 220, 13},   {70, 220, 66, 140, 11},   {172, 318, 186, 220, 13}, {186, 220, 190, 140, 11},
    {108, 200, 104, 110, 17}, {104, 110, 102, 30, 14},  {148, 200, 152, 110, 17}, {152, 110, 154, 30, 14},
};

float CapsuleCover(const TCapsule& C, float X, float Y) {
    const float Dx = C.X1 - C.X0, Dy = C.Y1 - C.Y0, L2 = Dx * Dx + Dy * Dy;
    const float T = L2 > 0 ? std::clamp(((X - C.X0) * Dx + (Y - C.Y0) * Dy) / L2, 0.0f, 1.0f) : 0.0f;
    const float D = std::hypot(X - (C.X0 + T * Dx), Y - (C.Y0 + T * Dy));
    return std::clamp(C.R - D + 0.5f, 0.0f, 1.0f);
}

struct TOutfit {
    TA3f Body, Cloth, Back;
    TCapsule Prop;   // what the class carries (radius 0: nothing)
};
// Light enough to read when the class select dims the portraits it does not light.
constexpr TOutfit Outfits[4] = {
    {{0.85f, 0.78f, 0.72f}, {0.6f, 0.58f, 0.56f}, {0.3f, 0.28f, 0.32f}, {0, 0, 0, 0, 0}},        // unknown
    {{0.95f, 0.82f, 0.72f}, {0.8f, 0.25f, 0.2f}, {0.25f, 0.25f, 0.38f}, {196, 150, 210, 40, 5}},  // knight: a sword
    {{0.9f, 0.76f, 0.66f}, {0.25f, 0.38f, 0.75f}, {0.22f, 0.3f, 0.25f}, {60, 300, 58, 20, 6}},    // proctor: a staff
    {{0.88f, 0.72f, 0.56f}, {0.7f, 0.55f, 0.3f}, {0.35f, 0.25f, 0.18f}, {194, 150, 200, 120, 9}}, // villager: a hammer
};

std::vector<uint8_t> Portraits() {
    constexpr int32_t W = 1024, H = 512, P = 256;
    PLMImage Img = CreateImage(W, H, 0, PF_RGBA8);
    for (int32_t K = 0; K < 4; ++K) {
        const TOutfit& O = Outfits[K];
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < P; ++X) {
                const float Fx = float(X) + 0.5f, Fy = float(Y) + 0.5f;
                float Body = 0, Cloth = 0;
                for (size_t I = 0; I < std::size(BodyCapsules); ++I) {
                    const float Cv = CapsuleCover(BodyCapsules[I], Fx, Fy);
                    // The torso, pelvis and upper limbs wear the outfit; head, hands and shins show the body.
                    if (I == 2 || I == 3 || I == 4 || I == 6 || I == 8 || I == 10) Cloth = std::max(Cloth, Cv);
                    else Body = std::max(Body, Cv);
                }
                const float Prop = O.Prop.R > 0 ? CapsuleCover(O.Prop, Fx, Fy) : 0.0f;
                // The background darkens towards the frame's edge; a soft light from above.
                const float Vignette = 1.0f - 0.5f * std::hypot((Fx - 128.0f) / 128.0f, (Fy - 256.0f) / 256.0f);
                const float Light = 0.7f + 0.3f * Fy / float(H);
                uint8_t* Px = Img->Data + (size_t(Y) * size_t(W) + size_t(K * P + X)) * 4;
                for (size_t Ch = 0; Ch < 3; ++Ch) {
                    float V = O.Back[Ch] * Vignette;
                    V = V + (O.Body[Ch] * Light - V) * Body;
                    V = V + (O.Cloth[Ch] * Light - V) * Cloth;
                    V = V + (0.85f * Light - V) * Prop;
                    Px[Ch] = Byte(V);
                }
                Px[3] = 255;
            }
    }
    return BuildImageFile(*Img, TImageCoding::Smaller);
}

// -- Sounds -----------------------------------------------------------------------------------------

std::vector<uint8_t> Wav(const std::vector<float>& Wave, uint32_t Rate) {
    float Peak = 1e-6f;
    for (float V : Wave) Peak = std::max(Peak, std::fabs(V));
    std::vector<uint8_t> Bytes(Wave.size() * 2);
    for (size_t I = 0; I < Wave.size(); ++I) {
        const int16_t Q = int16_t(std::lround(std::clamp(Wave[I] * 0.8f / Peak, -1.0f, 1.0f) * 32000.0f));
        Bytes[I * 2] = uint8_t(uint16_t(Q) & 0xFF);
        Bytes[I * 2 + 1] = uint8_t(uint16_t(Q) >> 8);
    }
    return TWavWriter().Format(1, Rate, 16).Data(Bytes).Build();
}

// A decaying tone of Hz for Ms (a click when short), with a quick attack.
std::vector<float> Pluck(float Hz, float Ms, uint32_t Rate, float Decay) {
    const size_t N = size_t(float(Rate) * Ms / 1000.0f);
    std::vector<float> W(N);
    for (size_t I = 0; I < N; ++I) {
        const float T = float(I) / float(Rate);
        W[I] = std::sin(6.2831853f * Hz * T) * std::exp(-T * Decay) * std::min(1.0f, T * 2000.0f);
    }
    return W;
}

// Chirps: short rising sweeps at random-looking but fixed times.
std::vector<float> Chirps(float Ms, uint32_t Rate) {
    const size_t N = size_t(float(Rate) * Ms / 1000.0f);
    std::vector<float> W(N, 0.0f);
    const float Starts[] = {0.0f, 0.13f, 0.31f, 0.52f, 0.68f};
    for (float S0 : Starts) {
        const size_t At = size_t(S0 * float(N));
        const size_t Len = std::min(N - std::min(N, At), size_t(float(Rate) * 0.06f));
        for (size_t I = 0; I < Len; ++I) {
            const float T = float(I) / float(Rate), F = 2500.0f + 9000.0f * T;
            W[At + I] += std::sin(6.2831853f * F * T) * std::sin(3.1415926f * float(I) / float(Len));
        }
    }
    return W;
}

// A chord pad whose partials all fit whole periods into the loop, so it joins without a click.
std::vector<float> Pad(float Seconds, uint32_t Rate) {
    const size_t N = size_t(float(Rate) * Seconds);
    std::vector<float> W(N, 0.0f);
    const float Base[] = {110.0f, 130.8f, 164.8f, 220.0f};   // A minor
    for (float F0 : Base) {
        const float F = std::round(F0 * Seconds) / Seconds;
        for (size_t I = 0; I < N; ++I) W[I] += std::sin(6.2831853f * F * float(I) / float(Rate));
    }
    return W;
}

}  // namespace

std::vector<TSampleEntry> SampleMenuImages() {
    std::vector<uint8_t> FontFile = TitleFontBytes();
    PLMImage Font = TitleFontImage(FontFile);
    if (!Font || Font->Size[0] != 512 || Font->Size[1] != 1024) return {};
    std::vector<TSampleEntry> Out;
    TCanvas Logo(512, 256);
    SetWordmark(Logo, *Font, "LUMARCH", 96.0f);
    CentreInk(Logo);
    Out.push_back({"dwnlogol01.lmi", LumImage(Logo)});
    Out.push_back({"dwnlogol02.lmi", Emblem()});
    Out.push_back({"maintitle01.lmi", MainTitle(*Font)});
    Out.push_back({"mmenutxt01.lmi", StoneNoise()});
    Out.push_back({"startcharskm.lmi", Portraits()});
    Out.push_back({"titlefont.lmi", std::move(FontFile)});
    Out.push_back({"guitex.lmi", TonedNoise(128, 0x617E0001u, {0.55f, 0.47f, 0.36f}, {0.80f, 0.72f, 0.58f})});
    Out.push_back({"wndbkg02.lmi", TonedNoise(256, 0x617E0002u, {0.16f, 0.14f, 0.12f}, {0.30f, 0.27f, 0.23f})});
    return Out;
}

std::vector<uint8_t> SampleMenuSceneContent() {
    std::vector<std::string_view> Rows(32, "................................");
    static const std::string Room = std::string(14, '.') + "aaaa" + std::string(14, '.');
    for (int32_t R = 14; R <= 17; ++R) Rows[size_t(R)] = Room;
    const TSampleGrid Grid = EncodeAsciiLevel(Rows, {});
    TMaterial Stone, Wood;   // named only: the game's material library supplies them
    Stone.Name = StrToCStr("uwa_wall01");
    Wood.Name = StrToCStr("wood01");
    TScene Scene;
    Scene.SetGridSize(Grid.Ext[0], Grid.Ext[1]);
    Scene.WGrid = Grid.WGrid;
    Scene.WGridV = Grid.WGridV;
    Scene.WGridT = Grid.WGridT;
    // The room spans x and z -1200..1200; the camera stands at (0, 500, 700) looking at (0, 0, -200).
    Scene.AddChild(MakeBoxMesh("pillar_l", {40, 150, 40}, {-450, 150, -500}, &Stone));
    Scene.AddChild(MakeBoxMesh("pillar_r", {40, 150, 40}, {450, 150, -500}, &Stone));
    Scene.AddChild(MakeBoxMesh("rack_bar", {160, 6, 10}, {0, 150, -1100}, &Wood));
    Scene.AddChild(MakeBoxMesh("rack_leg_l", {8, 80, 8}, {-150, 80, -1100}, &Wood));
    Scene.AddChild(MakeBoxMesh("rack_leg_r", {8, 80, 8}, {150, 80, -1100}, &Wood));
    for (int32_t I = 0; I < 3; ++I) {
        const float X = -200.0f * float(I - 1);
        const std::string Name = "light_" + std::to_string(I);
        // Dim and warm: three lights overlap on the floor under the words, which must stay readable.
        Scene.AddChild(MakePointLight(Name.c_str(), {X, 250, -400}, {0.3f, 0.22f, 0.15f}, 1100));
    }
    return WriteSampleGridScene(Scene);
}

std::vector<TSampleEntry> SampleMenuSounds(bool Tiny) {
    const uint32_t Rate = Tiny ? 8000 : 22050;
    const float Max = Tiny ? 200.0f : 1e9f;
    std::vector<TSampleEntry> Out;
    Out.push_back({"menusel", Wav(Pluck(Tiny ? 1500.0f : 2200.0f, 40, Rate, 90), Rate)});
    Out.push_back({"menuclick", Wav(Pluck(Tiny ? 900.0f : 1200.0f, 70, Rate, 60), Rate)});
    Out.push_back({"dwn critters", Wav(Tiny ? Pluck(1000, std::min(Max, 900.0f), Rate, 20) : Chirps(900, Rate), Rate)});
    Out.push_back({"menutheme", Wav(Pad(Tiny ? 0.5f : 8.0f, Rate), Rate)});
    return Out;
}

bool AddSampleMenus(TPackageWriter& Resource) {
    std::vector<TSampleEntry> Images = SampleMenuImages();
    std::vector<uint8_t> Scene = SampleMenuSceneContent();
    if (Images.empty() || Scene.empty()) return false;
    for (TSampleEntry& E : Images)
        if (!Resource.AddEntry(E.Name, std::move(E.Bytes))) return false;
    return Resource.AddEntry("menuscene.lmc", std::move(Scene));
}
