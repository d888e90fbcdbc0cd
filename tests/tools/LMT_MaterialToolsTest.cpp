// The material tools: lmmprint on record files and library entries, and the sample materials and
// textures of mkdata, compiled by the engine against the textures written beside them.
#include "tools/LMT_MaterialTools.h"

#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_ProjectTools.h"
#include "tools/LMT_SampleApparel.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/LM_CatchSink.h"
#include "support/LM_SampleMaterials.h"
#include "support/LM_TempDir.h"

namespace {

// Feeds RunLmmPrint records built in memory and written to a temporary directory, then compares
// its exit code and both output streams with the expected text; damaged copies of the same record
// cover the refusals. The second half opens the sample project through another fixture, lets the
// material manager compile its records and decodes the library's textures back to pixels. Those
// tests go through the global ProjectManager and TextureLibraries, so image and texture setup must
// come before them and the teardown must empty both again.
class MaterialToolsTest : public ::testing::Test {
protected:
    // Both streams are emptied first, so a check after Run sees the text of that one call. A test
    // that needs earlier output has to copy it before the next Run.
    int Run(int (*Tool)(const std::vector<std::string>&, std::ostream&, std::ostream&), std::vector<std::string> Args) {
        Out.str("");
        Err.str("");
        return Tool(Args, Out, Err);
    }
    // Returns the full path to hand to a tool. The check is an EXPECT because gtest's ASSERT
    // macros need a function returning void; after a failed write the path is still returned.
    std::string Write(const char* Name, const std::vector<uint8_t>& Bytes) {
        EXPECT_TRUE(PlatWriteFileAtomic(Temp.File(Name), Bytes.data(), Bytes.size()));
        return Temp.File(Name);
    }
    TTempDir Temp{"lm_material_tools"};
    std::ostringstream Out, Err;
};

// The record comes to 240 bytes: a 184-byte header and one 56-byte map chunk. The expected lines
// and the byte offsets patched in the tests below depend on these sizes and values, so change them
// together.
std::vector<uint8_t> SmallRecord() {
    TMaterialRecord R;
    R.Head.Diffuse = {0.5f, 0.25f, 1, 1};
    R.Head.Opacity = 0.75f;
    R.Head.Glossiness = 0.5f;
    R.Head.BlendMode = 0x203;
    R.Head.MatParams = 7;
    R.Head.TexScale = {2, 2};
    R.Head.SoundPrefix = {'w', 'o', 'd', 0};
    R.Maps = {MakeMapChunk(MCT_Diffuse, "wood01d", 0.5f)};
    return BuildMaterialRecord(R);
}

TEST_F(MaterialToolsTest, PrintsTheHeaderAndEveryMapOfARecordFileOrLibraryEntry) {
    const std::string File = Write("wood.lmm", SmallRecord());
    ASSERT_EQ(Run(RunLmmPrint, {File}), 0) << Err.str();
    // Kept as a copy because the later runs clear Out; the library and nested-package runs must
    // reproduce exactly this text.
    const std::string Printed = Out.str();
    // Each line is searched for separately, so the order of the lines is not checked. The 184 that
    // opens the map line is the chunk's offset, directly behind the header.
    for (const char* Line : {"Diffuse: 0.5 0.25 1 1\n", "Opacity: 0.75\n", "Glossiness: 0.5 (exponent 64)\n",
                             "BlendMode: $203\n", "MatParams: $7\n", "Texture scale: 2 2\n", "Sound prefix: \"wod\"\n",
                             "Maps: 1\n",
                             "  184 diffuse $20000 size 56 flags $0 amount 0.5 colour 1 1 1 1 source $20 texture "
                             "libraries \"wood01d\"\n"})
        EXPECT_NE(Printed.find(Line), std::string::npos) << Line << "in\n" << Printed;

    // The same record as an entry of a library, and of a library nested in a package.
    TPackageWriter Lib;
    ASSERT_TRUE(Lib.AddEntry("wood01", SmallRecord()));
    const std::string LibFile = Write("mats.lpk", Lib.Build());
    TPackageWriter Outer;
    ASSERT_TRUE(Outer.AddEntry("materials", Lib.Build()));
    const std::string OuterFile = Write("Resource.lpk", Outer.Build());
    // The entry was added as wood01 and is asked for as Wood01, so the lookup has to ignore case.
    ASSERT_EQ(Run(RunLmmPrint, {LibFile, "Wood01"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), Printed);
    // Each argument after the file goes one level deeper: first the package entry that holds a
    // whole library, then the material inside it.
    ASSERT_EQ(Run(RunLmmPrint, {OuterFile, "materials", "wood01"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), Printed);
    // A name that is not in the library gives exit code 1, while a call without arguments gives 2.
    EXPECT_EQ(Run(RunLmmPrint, {LibFile, "stone"}), 1);
    EXPECT_NE(Err.str().find("has no material stone"), std::string::npos);
    EXPECT_EQ(Run(RunLmmPrint, {}), 2);
}

TEST_F(MaterialToolsTest, RefusedRecordsExitWithTheReadersMessage) {
    std::vector<uint8_t> Short = SmallRecord();
    // One byte less than the 184-byte header, the longest record that must still be refused for
    // its length.
    Short.resize(183);
    std::vector<uint8_t> Zero = SmallRecord();
    // The chunk starts at 184 and its size field lies 4 bytes in, at 188, low byte first.
    Zero[188] = Zero[189] = 0;   // the map's size
    std::vector<uint8_t> Past = SmallRecord();
    // One more than the true size of 56: the chunk would end at 184 + 57 = 241, one byte past the
    // record's 240.
    Past[188] = 57;
    TMaterialRecord Direct;
    // This record is well formed in its sizes; the MTF_DirectTexture flag alone makes the reader
    // refuse it.
    Direct.Maps = {MakeMapChunk(MCT_Diffuse, "", 1, MTF_DirectTexture)};
    const struct {
        const char* File;
        std::vector<uint8_t> Bytes;
        const char* Message;
    } Cases[] = {
        {"short.lmm", Short, "record of 183 bytes, shorter than its 184-byte header"},
        {"zero.lmm", Zero, "map chunk of size 0 at offset 184"},
        {"past.lmm", Past, "map chunk of size 57 at offset 184 runs past the record's 240 bytes"},
        {"direct.lmm", BuildMaterialRecord(Direct), "map chunk at offset 184 refers to a texture directly"},
    };
    for (const auto& C : Cases) {
        const std::string File = Write(C.File, C.Bytes);
        EXPECT_EQ(Run(RunLmmPrint, {File}), 1) << C.File;
        EXPECT_NE(Err.str().find("Data error: Invalid material record " + File + ": " + C.Message),
                  std::string::npos)
            << Err.str();
        // In three of the four cases the header is intact, yet nothing may be printed: the whole
        // record has to be accepted before the first line goes out.
        EXPECT_EQ(Out.str(), "") << C.File;
    }
    EXPECT_EQ(Run(RunLmmPrint, {Temp.File("missing.lmm")}), 1);
}

// The sample data's materials, compiled by the engine's manager against the sample textures.
class SampleMaterialsTest : public TCatchSinkTest {
protected:
    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT inside OpenSampleMaterials leaves
    // only that helper, and the test would run on without its libraries. Clearing the caught
    // messages last lets the tests demand that Caught is empty for their own work alone.
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseTextures();
        IniState().LinearRGB = true;
        ASSERT_NO_FATAL_FAILURE(OpenSampleMaterials(Temp));
        ClearCaught();
    }
    // Runs in the reverse order of SetUp: the manager and the texture libraries go before the
    // texture system is shut down, and the ini state is reset so that LinearRGB does not carry
    // over into other tests. gtest calls this even when SetUp failed.
    void TearDown() override {
        ProjectManager.reset();
        TextureLibraries.clear();
        FinaliseTextures();
        ResetIniState();
        TCatchSinkTest::TearDown();
    }
    // Destroyed with the fixture, after TearDown has already dropped the libraries opened from it.
    TTempDir Temp{"lm_sample_materials"};
};

TEST_F(SampleMaterialsTest, EveryMaterialCompilesWithItsTexturesFound) {
    std::vector<std::string> Names = {"black",      "uwa_wall01", "+uwa_floor01", "uwa_ceil01",
                                      "skin_human", "cloth01",    "leather01",    "hair01",
                                      "metal01",    "wood01",     "torch01",      "sand01"};
    // The garments' placeholders, drawn as cloth or leather until their generated material is made.
    for (const TSampleApparel& A : SampleApparel) Names.push_back(SamplePlaceholderName(A));
    // The count must match exactly, so a material added to the sample library without being listed
    // here fails the test.
    const TMemBlockLibrary& Lib = *ProjectManager->MatLib[0];
    ASSERT_EQ(Lib.Entriesn(), int32_t(Names.size()));
    TMaterialManager3 Mgr;
    int32_t Maps = 0;
    for (const std::string& Name : Names) {
        TManagedMaterial* M = Mgr.GetMaterial(StrToCStr(Name));
        ASSERT_NE(M, nullptr);
        EXPECT_EQ(CStrToPChar(M->Name), Name) << "found in the library, not the default";
        // The library at index 0 of ProjectManager->MatLib is recorded in the material as 1.
        EXPECT_EQ(M->MatLib, 1);
        std::vector<uint8_t> Bytes;
        ASSERT_TRUE(Mgr.GetMaterialData(StrToCStr(Name), Bytes));
        // GetMaterial alone is not relied on for the normal map: the record's bytes are fetched
        // again and the map is loaded from them before both maps are examined.
        LoadNormalMap(*M, Bytes, TRecordOrigin::Stored);
        for (const TMatTexture* Map : {&M->DifMap, &M->NrmMap}) {
            // A material may lack either map, so a missing texture is passed over here; the total
            // of 16 after the loop catches one that should have been there.
            if (!Map->Tex) continue;
            ++Maps;
            EXPECT_EQ(Map->Tex->Image.Size[0], 32) << Name << ": a texture of the library, not the placeholder";
            EXPECT_TRUE(Map->Tex->Image.ImgFlgs & IF_MipChain) << Name;
        }
        EXPECT_GT(M->ColSoundName.size(), 3u);
    }
    EXPECT_EQ(Maps, 16) << "thirteen diffuse maps and three normal maps";
    // The text after << is evaluated only when the check fails, so entry 0 is asked for only if
    // something was caught.
    EXPECT_TRUE(Caught.empty()) << CaughtEntries()[0];
    TManagedMaterial* Torch = Mgr.GetMaterial(StrToCStr("torch01"));
    EXPECT_EQ(Torch->MatParams & MP_Emission, uint32_t(MP_Emission));
    // Component 0 above component 2 means more red than blue, a warm glow.
    EXPECT_GT(Torch->Emission[0], Torch->Emission[2]);
}

TEST_F(SampleMaterialsTest, EveryTextureReadsBackWithItsWholeMipChain) {
    // Compared as a whole set after the loop, so both a missing texture and an unlisted extra one
    // fail, whatever the order in the library.
    const std::set<std::string> Wanted = {"uwawall01d", "uwawall01n", "uwafloor01d", "uwafloor01n", "wood01d",
                                          "metal01d",   "cloth01d",   "leather01d",  "sand01d",     "bldprt02",
                                          "prtdot01",   "prtdot02",   "fireprt01",   "fireprt02",   "efcfb01e",
                                          "beamnoise01", "spatter01",  "bldgr02d",    "harhps1d",    "harhps1s",
                                          "harhpc1d",    "harhpc1s"};
    TPackageLibrary& Lib = *TextureLibraries[0];
    std::set<std::string> Found;
    for (int32_t I = 0; I < Lib.Entriesn(); ++I) {
        const std::string Name = CStrToPChar(Lib.Entry[size_t(I)].Name);
        // The sky's sprites and cloud atlases (entries named as files) are painted into the sky's
        // own picture at one size and carry a single level.
        if (Name.ends_with("_lmi")) continue;
        Found.insert(Name);
        TMemoryBlock Block;
        ASSERT_TRUE(Lib.GetEntryData(I, Block));
        PLMImage Image = nullptr;
        ASSERT_TRUE(ImageFromMemBlock(Image, Block, Name)) << Name;
        // Surface pictures (diffuse, normal, specular) at the full size, effect pictures smaller.
        const int32_t Edge = Name.back() == 'd' || Name.back() == 'n' || Name.back() == 's' ? 32 : 16;
        EXPECT_EQ(Image->Size[0], Edge) << Name;
        // Halving down to a single pixel gives 32, 16, 8, 4, 2, 1, which is 6 levels, and 5 when
        // starting from 16.
        EXPECT_EQ(CountImageLevels(*Image), Edge == 32 ? 6 : 5) << Name;
        if (Name.back() == 'n') {
            EXPECT_EQ(Image->PixelFormat, PF_XYZ8) << Name;
        }
        // The last level is filtered from the first, not left empty: a 1 x 1 average of the picture.
        const TImageLevel Last = GetImageLevel(*Image, CountImageLevels(*Image) - 1);
        EXPECT_EQ(Last.Width, 1);
        // Limited to the two formats with three plain bytes per pixel, where bytes 0 and 2 of the
        // last level can be read directly. Their sum is above zero as soon as one of them was
        // filled in.
        if (Image->PixelFormat == PF_RGB8 || Image->PixelFormat == PF_XYZ8) {
            EXPECT_GT(int(Image->Data[Last.Offset]) + Image->Data[Last.Offset + 2], 0) << Name;
        }
    }
    EXPECT_EQ(Found, Wanted);
    EXPECT_TRUE(Caught.empty());
}

// The weapons' blood decal as mkdata stores it. The decal pass multiplies it into the picture of the
// weapon: white at v = 0 (where the lowest blood level puts every vertex, so a clean weapon stays
// unchanged), dark red at the top (the blood reaching up the blade).
TEST_F(SampleMaterialsTest, TheBloodDecalIsWhiteAtTheHiltAndBloodyAtTheTop) {
    TPackageLibrary& Lib = *TextureLibraries[0];
    TMemoryBlock Block;
    ASSERT_TRUE(Lib.GetEntryData_N(StrToCStr("bldgr02d"), Block));
    PLMImage Image = nullptr;
    ASSERT_TRUE(ImageFromMemBlock(Image, Block, "bldgr02d"));
    // These three checks must stop the test on failure, since Px below assumes 3 bytes per pixel
    // and 32 pixels per row.
    ASSERT_EQ(Image->PixelFormat, PF_RGB8);
    ASSERT_EQ(Image->Size[0], 32);
    ASSERT_EQ(Image->Size[1], 32);
    // Rows follow each other without padding: pixel (2, 31) starts at byte (31 * 32 + 2) * 3 =
    // 2982.
    const auto Px = [&](int32_t X, int32_t Y) { return Image->Data + (size_t(Y) * 32 + size_t(X)) * 3; };
    int32_t White = 0, Blood = 0;
    for (int32_t X = 0; X < 32; ++X) {
        const uint8_t* Low = Px(X, 0);
        White += Low[0] == 255 && Low[1] == 255 && Low[2] == 255;
        const uint8_t* Top = Px(X, 31);
        // Dark red means red below 128 but more than four times green and blue. (100, 20, 20)
        // counts, since 100 > 80; (100, 30, 20) does not, since 100 < 120; black fails too,
        // because 0 > 0 is false.
        Blood += Top[0] < 128 && Top[0] > 4 * Top[1] && Top[0] > 4 * Top[2];
    }
    // All 32 pixels of the row have to qualify; counting them gives one failure with the number
    // instead of one per pixel.
    EXPECT_EQ(White, 32) << "row v = 0";
    EXPECT_EQ(Blood, 32) << "row v = 1";
    EXPECT_TRUE(Caught.empty());
}

}  // namespace
