// The front end's sample data as the game's readers see it: the splash logos, menu title, menu
// texture, title font and class portraits are images of the sizes and formats the screens cut them
// by, with their pictures where the screens look; the menu sounds decode with the audio's reader;
// the menu scene reads and builds as a lit room of sixteen cells with its pillars and rack.
#include "tools/LMT_SampleMenus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "audio/LMA_WavReader.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridLevels.h"
#include "world/rooms/LME_GridEnvs.h"
#include "world/support/LME_SampleLevelPackage.h"

namespace {

PLMImage Decode(std::vector<uint8_t>& Bytes, const std::string& Name) {
    PLMImage Img;
    TMemoryBlock Block = TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()));
    EXPECT_TRUE(ImageFromMemBlock(Img, Block, Name)) << Name;
    if (Img && (Img->StrFlgs & SF_RunLength)) {
        PLMImage Plain;
        EXPECT_TRUE(DecodeImageRLE(*Img, Plain, Name));
        Img = Plain;
    }
    return Img;
}

// The mean of channel Ch over [X0, X1) x [Y0, Y1) (memory rows: 0 is the bottom).
double Mean(const TLMImage& I, int32_t Ch, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    const int32_t Bpp = PixelFormatBytes(I.PixelFormat);
    double S = 0;
    for (int32_t Y = Y0; Y < Y1; ++Y)
        for (int32_t X = X0; X < X1; ++X) S += I.Data[(size_t(Y) * size_t(I.Size[0]) + size_t(X)) * size_t(Bpp) + size_t(Ch)];
    return S / double((X1 - X0) * (Y1 - Y0));
}

TEST(SampleMenus, ImagesHaveTheSizesAndPicturesTheScreensExpect) {
    InitialiseImages();
    InitialisePixelFormats();
    std::map<std::string, PLMImage> Img;
    for (TSampleEntry& E : SampleMenuImages()) {
        EXPECT_LE(E.Name.size(), 16u) << E.Name;
        Img[E.Name] = Decode(E.Bytes, E.Name);
    }
    const struct {
        const char* Name;
        int32_t W, H;
        uint32_t Format;
    } Want[] = {{"dwnlogol01.lmi", 512, 256, PF_LUM8},      {"dwnlogol02.lmi", 512, 256, PF_LUM8},
                {"maintitle01.lmi", 1024, 256, PF_RGBA8},    {"mmenutxt01.lmi", 256, 256, PF_RGBA8},
                {"startcharskm.lmi", 1024, 512, PF_RGBA8},   {"titlefont.lmi", 512, 1024, PF_ALPHA8},
                {"guitex.lmi", 128, 128, PF_RGB8},           {"wndbkg02.lmi", 256, 256, PF_RGB8}};
    ASSERT_EQ(Img.size(), std::size(Want));
    for (const auto& C : Want) {
        ASSERT_TRUE(Img[C.Name]) << C.Name;
        EXPECT_EQ(Img[C.Name]->Size[0], C.W) << C.Name;
        EXPECT_EQ(Img[C.Name]->Size[1], C.H) << C.Name;
        EXPECT_EQ(Img[C.Name]->PixelFormat, C.Format) << C.Name;
    }
    // The window textures tile: their opposite edges are as alike as neighbouring rows inside,
    // and they are not flat.
    for (const char* T : {"guitex.lmi", "wndbkg02.lmi"}) {
        const TLMImage& I = *Img[T];
        const int32_t S = I.Size[0];
        auto RowDiff = [&](int32_t A, int32_t B) {
            double D = 0;
            for (int32_t X = 0; X < S; ++X)
                for (int32_t Ch = 0; Ch < 3; ++Ch)
                    D += std::abs(int(I.Data[(size_t(A) * size_t(S) + size_t(X)) * 3 + size_t(Ch)]) -
                                  int(I.Data[(size_t(B) * size_t(S) + size_t(X)) * 3 + size_t(Ch)]));
            return D / (3.0 * S);
        };
        EXPECT_LT(RowDiff(S - 1, 0), 3 * RowDiff(S / 2, S / 2 + 1) + 1.0) << T << " wraps top to bottom";
        double Low = 255, High = 0;
        for (int32_t Y = 0; Y < S; Y += 8) {
            const double M = Mean(I, 0, 0, Y, S, Y + 8);
            Low = std::min(Low, M);
            High = std::max(High, M);
        }
        EXPECT_GT(High - Low, 2.0) << T << " has texture";
    }
    // The logos: a lit mark in the middle, black at the edges (drawn on black).
    for (const char* L : {"dwnlogol01.lmi", "dwnlogol02.lmi"}) {
        const TLMImage& I = *Img[L];
        EXPECT_GT(Mean(I, 0, 128, 64, 384, 192), 20.0) << L;
        EXPECT_LT(Mean(I, 0, 0, 0, 512, 8), 1.0) << L;
        EXPECT_LT(Mean(I, 0, 0, 0, 8, 256), 1.0) << L;
    }
    // The title's letters are opaque, the space around them clear.
    EXPECT_GT(Mean(*Img["maintitle01.lmi"], 3, 112, 28, 912, 228), 40.0);
    EXPECT_LT(Mean(*Img["maintitle01.lmi"], 3, 0, 0, 1024, 8), 1.0);
    // Four portraits: each a figure lighter in the middle column than at its side edge, in an
    // outfit of its own.
    std::vector<double> Red;
    for (int32_t K = 0; K < 4; ++K) {
        const TLMImage& I = *Img["startcharskm.lmi"];
        const int32_t X = K * 256;
        const double Figure = Mean(I, 1, X + 112, 200, X + 144, 330), Side = Mean(I, 1, X + 4, 200, X + 20, 330);
        EXPECT_GT(Figure, Side + 10) << "portrait " << K;
        Red.push_back(Mean(I, 0, X + 100, 240, X + 156, 300));
        EXPECT_EQ(Mean(I, 3, X, 0, X + 256, 512), 255.0) << "opaque";
    }
    for (int32_t A = 0; A < 4; ++A)
        for (int32_t B = A + 1; B < 4; ++B) EXPECT_GT(std::abs(Red[size_t(A)] - Red[size_t(B)]), 3.0) << A << " " << B;
}

TEST(SampleMenus, SoundsDecodeAtTheirRatesAndLengths) {
    for (const bool Tiny : {false, true}) {
        std::map<std::string, int32_t> Ms;
        for (const TSampleEntry& E : SampleMenuSounds(Tiny)) {
            TWavInfo W;
            ASSERT_TRUE(ReadWAV(E.Bytes, E.Name, W)) << E.Name;
            EXPECT_EQ(W.Channels, 1);
            EXPECT_EQ(W.Bits, 16);
            EXPECT_EQ(W.Frequency, Tiny ? 8000u : 22050u);
            Ms[E.Name] = int32_t(W.Samples.size() / 2 * 1000 / W.Frequency);
        }
        ASSERT_EQ(Ms.size(), 4u);
        EXPECT_LE(Ms["menusel"], 80);
        EXPECT_LE(Ms["menuclick"], 80);
        EXPECT_GE(Ms["dwn critters"], Tiny ? 150 : 500);
        EXPECT_EQ(Ms["menutheme"], Tiny ? 500 : 8000);
    }
}

TEST(SampleMenus, TheMenuSceneIsALitRoomOfSixteenCells) {
    TSampleLevelPackage Package;
    InitialiseGridLevels();
    const std::vector<uint8_t> Bytes = SampleMenuSceneContent();
    ASSERT_FALSE(Bytes.empty());
    TScene Scene;
    TLMCReader R;
    R.FileName = "menuscene.lmc";
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << R.LastError;
    std::map<std::string, int> Count;
    for (const OwnedNode& N : Nodes) ++Count[CStrToPChar(N->Name)];
    EXPECT_EQ(Count["+Floor"], 16);
    for (const char* N : {"pillar_l", "pillar_r", "rack_bar", "light_0", "light_1", "light_2"}) EXPECT_EQ(Count[N], 1) << N;
    const TGridLevel* L = GridLevelOf(Scene);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Rooms.Rooms(), 1);
    FinaliseGridLevels();
}

}  // namespace
