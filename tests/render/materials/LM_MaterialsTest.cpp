// Materials: the stored record read to the byte and its refusals, compilation into the parameter
// words with its maps (deferred textures, the placeholder, direct references by handle only), the
// plug-in list and the shader factory, and the material manager's lookup, sharing and release.
#include "render/materials/LM_Materials.h"

#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/base/LM_MessageSink.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

#include <cmath>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the lowest byte first: 0x482 becomes 82 04 00 00. Multiplication binds tighter than the
// shift, so V moves by 0, 8, 16 and 24 bits. B must already hold At + 4 bytes, as nothing is grown
// or checked.
void PutU32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) B[At + size_t(I)] = uint8_t(V >> 8 * I);
}
void AppendU32(std::vector<uint8_t>& B, uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> 8 * I));
}

// The baseline that the tests vary one field at a time. It is opaque, unblended and has three
// lighting terms, and its plug-in bit 1 is what plug-ins with that number match. Half specular
// level and a quarter glossiness make scaling during compilation visible. Fields not set here keep
// the defaults of the struct.
TMatRecordHead PlainHead() {
    TMatRecordHead H;
    H.Diffuse = {0.5f, 0.5f, 0.5f, 1};
    H.Specular = {1, 1, 1, 1};
    H.Opacity = 1;
    H.Glossiness = 0.25f;
    H.SpecLevel = 0.5f;
    H.BlendMode = BF_Off;
    H.MatParams = MP_Ambient | MP_Diffuse | MP_Specular;
    H.PluginBits = 1;
    return H;
}

// Goes through the real builder, so tests damage or extend valid bytes instead of composing a
// record by hand. The result is 184 bytes for the head plus 56 for each map: two maps give 296.
std::vector<uint8_t> Record(const TMatRecordHead& H, std::vector<TMapChunk> Maps = {}) {
    TMaterialRecord R;
    R.Head = H;
    R.Maps = std::move(Maps);
    return BuildMaterialRecord(R);
}

// Every data byte gets the same fill value, so the pictures differ mainly in size and format.
// Tests recognise them by width, for instance 4 for "stone" and 8 for "bumps".
std::vector<uint8_t> ImageBytes(int32_t W, int32_t H, uint32_t Format, uint8_t Fill) {
    PLMImage Image = CreateImage(W, H, 0, Format);
    std::memset(Image->Data, Fill, size_t(Image->ImgMemSz));
    return BuildImageFile(*Image, TImageCoding::Raw);
}

// Images, textures and a texture library "Textures.lpk" with a few pictures; linear lighting off
// unless a test says otherwise.
class MaterialsTest : public TCatchSinkTest {
protected:
    // The image, format and texture services have to be up before pictures are built and the
    // library is loaded. The package must be saved before Update can read it, and messages are
    // cleared last so that a test sees just its own.
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseTextures();
        IniState().LinearRGB = false;
        TPackageWriter W;
        ASSERT_TRUE(W.AddEntry("stone", ImageBytes(4, 2, PF_RGB8, 100)));
        ASSERT_TRUE(W.AddEntry("stonespec", ImageBytes(2, 2, PF_LUM8, 50)));
        ASSERT_TRUE(W.AddEntry("bumps", ImageBytes(8, 8, PF_RGB8, 70)));
        ASSERT_TRUE(W.AddEntry("height", ImageBytes(4, 4, PF_VAL8, 30)));
        ASSERT_TRUE(W.Save(Temp.File("Textures.lpk")));
        auto Lib = std::make_unique<TPackageLibrary>();
        Lib->SetSource(Temp.File("Textures.lpk"));
        ASSERT_TRUE(Lib->Update());
        TextureLibraries.push_back(std::move(Lib));
        ClearCaught();
    }
    void TearDown() override {
        // Plug-ins live in a global list, and their lambdas may refer to local variables of the
        // test body that has just ended. Dropping them here keeps a later compile from calling
        // into those.
        ClearMaterialPlugIns();
        TextureLibraries.clear();
        FinaliseTextures();
        ResetIniState();
        TCatchSinkTest::TearDown();
    }
    // Compiles without a manager, so the caller owns the material and no library lookup or slot is
    // involved. Failures are not returned: they arrive as caught messages that carry Name, and the
    // material comes back either way. The default origin is the strict one, which refuses direct
    // texture references.
    std::unique_ptr<TManagedMaterial> Compiled(const std::vector<uint8_t>& Bytes, const char* Name = "stone",
                                               TRecordOrigin Origin = TRecordOrigin::Stored) {
        auto M = std::make_unique<TManagedMaterial>();
        M->Name = StrToCStr(Name);
        M->Compile(Bytes, Origin);
        return M;
    }

    // Destroyed with the fixture, which is after TearDown has let go of the library read from this
    // directory.
    TTempDir Temp{"lm_materials"};
};

// -- Records ---------------------------------------------------------------------------------------

TEST_F(MaterialsTest, RecordsComeBackFieldForFieldAtTheirOffsets) {
    // Uses a different value in nearly every field it sets, so that two swapped fields could not
    // pass unnoticed.
    TMatRecordHead H = PlainHead();
    H.Emission = {0.1f, 0.2f, 0.3f, 0.4f};
    H.TexOffset = {0.25f, -0.5f};
    H.TexScale = {2, 3};
    H.TexRotation = 0.5f;
    H.Requires = 0x103;
    H.PPDenst = 2.5f;
    H.SoundPrefix = {'m', 'e', 't', 0};
    std::vector<uint8_t> B = Record(H, {MakeMapChunk(MCT_Diffuse, "stone", 0.75f), MakeMapChunk(MCT_Dirt, "bumps")});
    ASSERT_EQ(B.size(), 184u + 2 * 56u);
    // A few offsets checked on the bytes themselves: the reader and writer could agree on a wrong one.
    float F;
    std::memcpy(&F, B.data() + 56, 4);
    EXPECT_EQ(F, 1.0f) << "opacity at 56";
    EXPECT_EQ(B[172], 'm') << "sound prefix at 172";
    // With the low byte first, 0x20000 is stored as 00 00 02 00. That puts the 02 at 186, two
    // bytes into the chunk, and the chunk's size follows at 188.
    EXPECT_EQ(B[184], 0x00);
    EXPECT_EQ(B[186], 0x02) << "the first chunk's type 0x20000 at 184";
    EXPECT_EQ(B[188], 56) << "its size, header included";

    TMaterialRecord R;
    std::string Problem;
    ASSERT_TRUE(ReadMaterialRecord(B, TRecordOrigin::Stored, R, &Problem)) << Problem;
    EXPECT_EQ(R.Head.Emission, H.Emission);
    EXPECT_EQ(R.Head.TexScale, H.TexScale);
    EXPECT_EQ(R.Head.TexRotation, 0.5f);
    EXPECT_EQ(R.Head.Requires, 0x103u);
    EXPECT_EQ(R.Head.PPDenst, 2.5f);
    ASSERT_EQ(R.Maps.size(), 2u);
    EXPECT_EQ(R.Maps[0].Type, uint32_t(MCT_Diffuse));
    EXPECT_EQ(R.Maps[0].Amount, 0.75f);
    EXPECT_EQ(R.Maps[0].Offset, 184u);
    EXPECT_EQ(CStrToPChar(R.Maps[0].Source.Name), "stone");
    EXPECT_EQ(R.Maps[0].Source.SrcType, DS_TextureLibs);
    // The second chunk begins where the first ends: 184 + 56 = 240.
    EXPECT_EQ(R.Maps[1].Offset, 240u);
    EXPECT_EQ(DefaultMaterialRecord().size(), size_t(MatRecordSize));
}

struct TBadRecord {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Why;   // part of the problem text
};

// Builds a valid head of 184 bytes, then the given words, then Extra zero bytes. A type, a size
// and 48 zeros make 56 bytes, the true length of a map chunk, so in such a case the size word
// alone is wrong.
std::vector<uint8_t> WithTail(std::vector<uint32_t> Words, size_t Extra = 0) {
    std::vector<uint8_t> B = Record(PlainHead());
    for (uint32_t W : Words) AppendU32(B, W);
    B.resize(B.size() + Extra, 0);
    return B;
}

TEST_F(MaterialsTest, RecordsThatCannotBeWalkedAreRefusedWithWhatAndWhere) {
    std::vector<uint8_t> Direct = Record(PlainHead(), {MakeMapChunk(MCT_Diffuse, "stone", 1, MTF_DirectTexture)});
    // The sizes sit right at the limits: 7 is one less than the 8-byte chunk header, and 57 is one
    // more than the 56 bytes present. 0xFFFFFFF8 would wrap round if it were added to a 32-bit
    // offset. Size 0 would keep a walk on the same spot for ever. In the cut-short case the
    // chunk's 20 bytes are all there, but 12 bytes of payload are too few for a map.
    const std::vector<TBadRecord> Cases = {
        {"empty", {}, "0 bytes"},
        {"one byte short", std::vector<uint8_t>(183, 0), "183 bytes"},
        {"chunk of size 0", WithTail({MCT_Diffuse, 0}, 48), "size 0 at offset 184"},
        {"chunk below its header", WithTail({MCT_Diffuse, 7}, 48), "size 7 at offset 184"},
        {"chunk past the end", WithTail({MCT_Diffuse, 57}, 48), "runs past"},
        {"huge chunk", WithTail({MCT_Diffuse, 0xFFFFFFF8u}, 48), "runs past"},
        {"stray bytes", WithTail({}, 5), "5 stray bytes at offset 184"},
        {"map payload cut short", WithTail({MCT_Specular, 20}, 12), "too short"},
        {"direct reference in stored bytes", Direct, "directly"},
    };
    for (const TBadRecord& C : Cases) {
        TMaterialRecord R;
        std::string Problem;
        EXPECT_FALSE(ReadMaterialRecord(C.Bytes, TRecordOrigin::Stored, R, &Problem)) << C.Name;
        // Compares a part of the text that names the cause and, where it matters, the offset, so
        // the rest of the wording may change without breaking the cases.
        EXPECT_NE(Problem.find(C.Why), std::string::npos) << C.Name << ": " << Problem;
    }
    TMaterialRecord R;
    // The very bytes refused above are accepted here, which shows that the origin decides and not
    // the content.
    EXPECT_TRUE(ReadMaterialRecord(Direct, TRecordOrigin::RunTime, R)) << "the engine's own records may";
}

TEST_F(MaterialsTest, UnknownTypesAndSourceKindsAreSkippedWithANote) {
    // A chunk of 16 bytes: 8 of header and two payload words. Its size is valid, so the reader can
    // step over it without knowing the type.
    std::vector<uint8_t> B = WithTail({0x1000, 16, 1, 2});   // unknown type, any payload
    TMapChunk PathKind = MakeMapChunk(MCT_Specular, "stone");
    std::vector<uint8_t> M = Record(PlainHead(), {PathKind, PathKind, PathKind, MakeMapChunk(MCT_Diffuse, "stone")});
    // The source kind lies 32 bytes into a chunk. The chunks of M start at 184, 240, 296 and 352,
    // so these three writes spoil the first three and leave the diffuse map intact.
    PutU32(M, 184 + 32, DS_NamePath | DS_File);   // a path text is an address: not in stored bytes
    PutU32(M, 240 + 32, 0x482);                   // the buffer kind in an odd location
    PutU32(M, 296 + 32, DS_NameCStr | 0x80);      // no such location
    // Copies the chunks of M without its head behind the unknown one, so the record has one head
    // and five chunks.
    B.insert(B.end(), M.begin() + 184, M.end());
    TMaterialRecord R;
    std::vector<std::string> Notes;
    ASSERT_TRUE(ReadMaterialRecord(B, TRecordOrigin::Stored, R, nullptr, &Notes));
    // Skipped chunks keep their place in the list and are marked unusable. Index 4 is therefore
    // still the good map, and code that uses the list has to look at Usable.
    ASSERT_EQ(R.Maps.size(), 5u);
    EXPECT_FALSE(R.Maps[0].Usable);
    EXPECT_FALSE(R.Maps[1].Usable);
    EXPECT_FALSE(R.Maps[3].Usable);
    EXPECT_TRUE(R.Maps[4].Usable);
    ASSERT_EQ(Notes.size(), 4u);
    EXPECT_EQ(Notes[0], "map chunk of unknown type 0x1000 at offset 184 skipped");
    EXPECT_NE(Notes[2].find("unknown source kind 0x482"), std::string::npos) << Notes[2];

    auto Mat = Compiled(B);
    EXPECT_EQ(Mat->MatParams & MP_DiffuseMap, uint32_t(MP_DiffuseMap)) << "the good map still loads";
    EXPECT_EQ(Mat->SpcMap.Tex, nullptr);
    std::vector<std::string> E = CaughtEntries();
    // Each of the reader's four notes becomes a message of its own, with the material's name put
    // in front.
    ASSERT_EQ(E.size(), 4u);
    EXPECT_EQ(E[0], "4|Data error|stone: map chunk of unknown type 0x1000 at offset 184 skipped.");
}

TEST_F(MaterialsTest, ARefusedRecordIsReportedAndLeavesAPlainMaterial) {
    std::vector<uint8_t> B = WithTail({MCT_Diffuse, 0}, 48);
    auto M = Compiled(B, "broken");
    // Two messages for one failure: the first says what is wrong and where, the second that the
    // compile failed. The offset is 184 because the bad chunk directly follows the head.
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{
                                   "4|Data error|Invalid material record broken: map chunk of size 0 at offset 184.",
                                   "4|Material error|Error compiling material: broken"}));
    EXPECT_EQ(M->DifMap.Tex, nullptr);
    EXPECT_EQ(M->PluginBits, 1u);
}

// -- Compilation -----------------------------------------------------------------------------------

TEST_F(MaterialsTest, ARecordWithoutMapsFillsTheMaterial) {
    TMatRecordHead H = PlainHead();
    // The stored bits survive and compilation adds 0xF0, so 0x3 comes out as 0xF3.
    H.TexParams = 0x3;
    auto M = Compiled(Record(H), "granite");
    EXPECT_TRUE(Caught.empty());
    EXPECT_EQ(M->ColSoundName, "gracol") << "no prefix: the name's first three characters";
    EXPECT_EQ(M->PPDenst, 1.0f) << "a stored 0 means 1";
    EXPECT_EQ(M->TexParams, 0xF3u);
    // The stored 0.25 is scaled by 128, which gives 32.
    EXPECT_EQ(M->Glossiness, 32.0f);
    EXPECT_EQ(M->Reflect, (TA4f{1, 1, 1, 1}));
    // The white specular colour is multiplied by the level 0.5, while alpha stays 1.
    EXPECT_EQ(M->Specular, (TA4f{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(M->LitRGBOut, (TA3f{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(M->BloodCol, (TA4f{0.45f, 0.03f, 0.02f, 0.5f}));
    EXPECT_TRUE(M->CastShadows);
    EXPECT_EQ(M->MatParams, 7u);
    EXPECT_EQ(MatShadowQuality(M->MatParams), 2);

    // Fills all four characters, so no zero marks the end. The reader has to stop at the field's
    // length or it would run on into the bytes behind it.
    H.SoundPrefix = {'w', 'o', 'd', 'x'};
    H.PPDenst = 0.5f;
    auto P = Compiled(Record(H), "granite");
    EXPECT_EQ(P->ColSoundName, "wodxcol") << "four characters, no terminator";
    EXPECT_EQ(P->PPDenst, 0.5f);
}

TEST_F(MaterialsTest, LinearLightingConvertsTheColoursAfterTheLitColour) {
    // Must be set before compiling, because the conversion is part of Compile. SetUp switches it
    // off again for the next test.
    IniState().LinearRGB = true;
    TMatRecordHead H = PlainHead();
    auto M = Compiled(Record(H));
    EXPECT_NEAR(M->Diffuse[0], 0.214f, 0.001f) << "sRGB 0.5 in linear light";
    EXPECT_EQ(M->Diffuse[3], 1.0f) << "alpha stays";
    EXPECT_EQ(M->LitRGBOut[0], 1.0f) << "taken before the conversion";
}

TEST_F(MaterialsTest, TheTextureTransformFollowsTheRecordOnlyWhenAsked) {
    TMatRecordHead H = PlainHead();
    H.TexOffset = {0.25f, 0.0f};
    H.TexScale = {2, 1};
    // A quarter turn together with unequal scales and a shift along one axis: a wrong sign,
    // swapped rows or a wrong order of the steps would each show in the numbers below.
    H.TexRotation = float(M_PI / 2);
    auto Off = Compiled(Record(H));
    // The offset in the record is not zero, so a zero translation shows that the transform was
    // really ignored.
    EXPECT_EQ(Off->TexMat[3], (TA3f{0, 0, 0})) << "identity without the flag";
    H.MatParamsEx = MPX_TexMat;
    auto M = Compiled(Record(H));
    // c = cos(-pi/2) = 0, s = -1: rows (0, 1, 0), (-2, 0, 0); translation 0.5 - 0.5 x 2 x -1 = 1.5
    // and 0.5 - 0.75 x 1 = -0.25.
    EXPECT_NEAR(M->TexMat[0][0], 0, 1e-6);
    EXPECT_NEAR(M->TexMat[0][1], 1, 1e-6);
    EXPECT_NEAR(M->TexMat[1][0], -2, 1e-6);
    EXPECT_NEAR(M->TexMat[1][1], 0, 1e-6);
    EXPECT_NEAR(M->TexMat[3][0], 1.5, 1e-6);
    EXPECT_NEAR(M->TexMat[3][1], -0.25, 1e-6);
}

struct TBlendCase {
    const char* Name;
    uint32_t Blend;
    float Opacity, TrnFallOff;
    bool OpacityMap;
    uint32_t Want;
    bool Shadows;
};

TEST_F(MaterialsTest, BlendModesAndShadowsFollowOpacityAndTheMaps) {
    // Mode 0x203 turns into BF_Off only in the first case, where opacity is 1 and there is neither
    // fall-off nor opacity map; the next three each keep a reason to stay blended. Shadows are
    // judged separately: 0.995 still casts one, 0.5 does not, and the additive mode casts none
    // even at full opacity. The alpha test replaces blending, so its result is BF_Off plus the two
    // flags.
    const std::vector<TBlendCase> Cases = {
        {"opaque by opacity 1", 0x203, 1.0f, 0, false, BF_Off, true},
        {"just under stays blended", 0x203, 0.995f, 0.02f, false, 0x203, true},
        {"fall-off keeps it blended", 0x203, 1.0f, 0.02f, false, 0x203, true},
        {"an opacity map keeps it blended", 0x203, 1.0f, 0, true, 0x203, true},
        {"thin: no shadow", 0x203, 0.5f, 0, false, 0x203, false},
        {"additive: no shadow", 0x201, 1.0f, 0, false, 0x201, false},
        {"alpha test with a map", 0x4203, 1.0f, 0, true, uint32_t(BF_Off) | BM_AlphaTest | BM_CutOutMap, true},
    };
    for (const TBlendCase& C : Cases) {
        TMatRecordHead H = PlainHead();
        H.BlendMode = C.Blend;
        H.Opacity = C.Opacity;
        H.TrnFallOff = C.TrnFallOff;
        std::vector<TMapChunk> Maps;
        // With the alpha test the diffuse map supplies the cut-out; otherwise the case needs an
        // opacity map of its own.
        if (C.OpacityMap) Maps.push_back(MakeMapChunk(C.Blend & BM_AlphaTest ? MCT_Diffuse : MCT_Opacity, "stone"));
        auto M = Compiled(Record(H, Maps));
        EXPECT_EQ(M->BlendMode, C.Want) << C.Name;
        EXPECT_EQ(M->CastShadows, C.Shadows) << C.Name;
    }
    TMatRecordHead H = PlainHead();
    // The flag wins over everything else: this record is opaque and unblended and would cast a
    // shadow without it.
    H.MatParamsEx = MPX_NoShadow;
    EXPECT_FALSE(Compiled(Record(H))->CastShadows);
}

TEST_F(MaterialsTest, MapsLoadDeferredAndAMissingOneShowsThePlaceholder) {
    TMatRecordHead H = PlainHead();
    // Raises the shadow quality from 2, which the plain record gives, to 3.
    H.MatParams |= MP_ShadowQ1;
    auto M = Compiled(Record(H, {MakeMapChunk(MCT_Diffuse, "stone", 0.5f), MakeMapChunk(MCT_Emission, "nowhere"),
                                 MakeMapChunk(MCT_Transmission, "stonespec"), MakeMapChunk(MCT_Normal, "bumps")}));
    // The emission map is in no library, yet nothing is reported: the placeholder is the visible
    // sign of it.
    EXPECT_TRUE(Caught.empty()) << CaughtEntries()[0];
    ASSERT_NE(M->DifMap.Tex, nullptr);
    EXPECT_EQ(M->DifMap.Tex->Image.Size[0], 4) << "the library's picture, queued for upload";
    EXPECT_EQ(M->DifMap.Tex->Params, M->TexParams);
    EXPECT_EQ(M->DifMap.Amnt, 0.5f);
    // No opacity map was given, so the diffuse texture takes that role as well.
    EXPECT_EQ(M->OpMap, M->DifMap.Tex);
    ASSERT_NE(M->EmiMap.Tex, nullptr);
    EXPECT_EQ(M->EmiMap.Tex->Image.Size[0], 1) << "a missing map: the 1 x 1 magenta placeholder";
    EXPECT_EQ(M->EmiMap.Tex->Image.PixelFormat, PlaceholderImage.PixelFormat);
    EXPECT_EQ(M->MatParams & (MP_DiffuseMap | MP_TransmissionMap), uint32_t(MP_DiffuseMap | MP_TransmissionMap));
    EXPECT_EQ(MatShadowQuality(M->MatParams), 3);
    EXPECT_EQ(M->NrmMap.Tex, nullptr) << "the normal map is the shader plug-in's";
    // Plays the part of the shader plug-in, which reads the normal chunk from the record in a
    // separate step.
    LoadNormalMap(*M, Record(H, {MakeMapChunk(MCT_Normal, "bumps")}), TRecordOrigin::Stored);
    ASSERT_NE(M->NrmMap.Tex, nullptr);
    EXPECT_EQ(M->NrmMap.Tex->Image.Size[0], 8);
    // Diffuse, emission, transmission and normal make four, so the placeholder is queued for
    // upload like a real picture.
    EXPECT_EQ(PendingTexUploads(), 4);
    auto R = Compiled(Record(H, {MakeMapChunk(MCT_Reflection, "height", 0.25f)}));
    ASSERT_NE(R->RefMap.Tex, nullptr);
    EXPECT_EQ(R->RefMap.Tex->Params, 0x020000F3u) << "filtered, marked as a reflection map, never repeating";
    EXPECT_EQ(R->RefMap.Amnt, 0.25f);
    // Released now, as its texture would otherwise still be counted when the manager is expected
    // to be empty.
    R.reset();

    // A raw pointer on purpose: a TTextureRef would add a reference, and the count of 1 would not
    // hold. After M.reset() it no longer points to a texture and must not be followed.
    TTexture* Stone = M->DifMap.Tex.Get();
    EXPECT_EQ(Stone->RefCount.load(), 1u);
    M.reset();
    EXPECT_EQ(TextureManager->Count(), 0) << "the material's textures go with it";
    (void)Stone;
}

TEST_F(MaterialsTest, TheSpecularMapThatIsTheDiffuseMapBecomesItsAlpha) {
    // Both chunks name the same picture, so there is nothing separate to sample: the specular map
    // flag gives way to the one that says specular comes with the diffuse texture.
    auto M = Compiled(Record(PlainHead(), {MakeMapChunk(MCT_Diffuse, "stone"), MakeMapChunk(MCT_Specular, "stone")}));
    EXPECT_EQ(M->MatParams & (MP_SpecularMap | MP_SpecInDiffuse), uint32_t(MP_SpecInDiffuse));
    TMatRecordHead H = PlainHead();
    H.MatParams |= MP_SpecularMap;
    // Different pictures keep the separate map, and the flag for the shared case stays off.
    auto N = Compiled(Record(H, {MakeMapChunk(MCT_Diffuse, "stone"), MakeMapChunk(MCT_Specular, "stonespec")}));
    EXPECT_EQ(N->MatParams & (MP_SpecularMap | MP_SpecInDiffuse), uint32_t(MP_SpecularMap));
}

TEST_F(MaterialsTest, RunTimeRecordsReferToTexturesByHandleOnly) {
    // Holds the first of the references counted below. Registering adds the table's and compiling
    // adds the material's, which makes three.
    TTextureRef Own = LoadTextureDeferred(TextureManager.get(), MakeNameSource(StrToCStr("bumps"), DS_TextureLibs), 0);
    const uint32_t Handle = RegisterMatTexture(Own);
    ASSERT_NE(Handle, 0u);
    // The name is empty, so the handle is all there is to find the texture by.
    TMapChunk C = MakeMapChunk(MCT_Diffuse, "", 1, MTF_DirectTexture);
    C.TexHandle = Handle;
    std::vector<uint8_t> B = Record(PlainHead(), {C});
    auto M = Compiled(B, "effect", TRecordOrigin::RunTime);
    EXPECT_EQ(M->DifMap.Tex, Own);
    EXPECT_EQ(Own->RefCount.load(), 3u) << "ours, the table's and the material's";

    // The same bytes from a library: refused, nothing dereferenced.
    auto Stored = Compiled(B, "effect");
    EXPECT_EQ(Stored->DifMap.Tex, nullptr);
    EXPECT_TRUE(CaughtContains("refers to a texture directly"));

    UnregisterMatTexture(Handle);
    EXPECT_EQ(AcquireMatTexture(Handle), nullptr) << "a stale handle finds nothing";
    // The record still carries the old handle. It compiles, but without a diffuse texture, so an
    // effect that outlives its texture loses the map and nothing worse.
    auto Late = Compiled(B, "effect", TRecordOrigin::RunTime);
    EXPECT_EQ(Late->DifMap.Tex, nullptr);
    // Even when the same texture is registered again the handle differs. Records built with the
    // old one have to be rebuilt, as they don't come back to life.
    const uint32_t Again = RegisterMatTexture(Own);
    EXPECT_NE(Again, Handle) << "a reused slot gets a new generation";
    UnregisterMatTexture(Again);
    EXPECT_EQ(MatTextureCount(), 0);
    M.reset();
    Own.Reset();
}

TEST_F(MaterialsTest, DisplacementMapsAreSingleChannelConvertedOnceAndShared) {
    std::vector<uint8_t> B = Record(PlainHead(), {MakeMapChunk(MCT_Displacement, "bumps")});
    auto A = Compiled(B);
    ASSERT_NE(A->DspMap.Tex, nullptr);
    // "bumps" is an RGB picture, so a one-channel copy is made and kept under the name with a v
    // added. The original name stays free for uses that need the colours.
    EXPECT_EQ(CStrToPChar(A->DspMap.Tex->Name), "bumpsv");
    EXPECT_EQ(A->DspMap.Tex->Image.PixelFormat, PF_VAL8);
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"0|Texture manager|Displacement map using sub-optimal format. bumps"}));
    // Needed for the check after the second compile: an empty list then means that the conversion,
    // and its message, did not happen again.
    ClearCaught();
    auto Second = Compiled(B);
    EXPECT_EQ(Second->DspMap.Tex, A->DspMap.Tex) << "shared under the name with V";
    EXPECT_TRUE(Caught.empty()) << "converted once";
    auto Value = Compiled(Record(PlainHead(), {MakeMapChunk(MCT_Displacement, "height")}));
    ASSERT_NE(Value->DspMap.Tex, nullptr);
    // "height" is stored in a value format already, so it gets neither a copy nor the added
    // letter.
    EXPECT_EQ(CStrToPChar(Value->DspMap.Tex->Name), "height") << "a value format is used as it is";
    EXPECT_EQ(Value->MatParams & MP_DisplacementMap, uint32_t(MP_DisplacementMap));
}

// -- Plug-ins and the shader factory -------------------------------------------------------------

class TCountingFactory : public TShaderFactory {
public:
    // Creates a real shader for each request and records the terms asked for, so a test can count
    // the shaders and look into them.
    bool NewShader(uint32_t Terms, uint32_t BlendMode, TShader*& Shader) override {
        Shaders.emplace_back();
        Shader = &Shaders.back();
        Shader->MatrlParams = Terms;
        return true;
    }
    // Adds a bit the material would not have, which shows later that the revised parameters were
    // stored and not the original ones.
    uint32_t ReviseMatParams(uint32_t Params) override { return Params | 0x80000000u; }
    // A deque, because NewShader gives out pointers to its elements. Adding at the end leaves
    // those valid, where a vector could move the shaders when it grows.
    std::deque<TShader> Shaders;
};

TEST_F(MaterialsTest, PlugInsRunByPriorityAndOnlyWithTheirDataWhenTheyAskForIt) {
    std::vector<std::string> Calls;
    // Builds a plug-in that logs its tag, whether it was given data, and the size of the record.
    // Tag is copied into the inner lambda as it goes out of scope with this call; Calls is taken
    // by reference, so the plug-ins must not run after this test.
    auto Plug = [&Calls](uint32_t Id, uint32_t Flag, std::string Tag) {
        TMaterialPlugIn P;
        P.PlugInID = Id;
        P.PlugFlag = Flag;
        P.CompileMaterial = [&Calls, Tag](TManagedMaterial&, std::span<const uint8_t> R, void* Data) {
            Calls.push_back(Tag + (Data ? "+data" : "") + ":" + std::to_string(R.size()));
        };
        return P;
    };
    RegisterMaterialPlugIn(Plug(1, 1, "low"));
    RegisterMaterialPlugIn(Plug(1, 5, "high"));
    RegisterMaterialPlugIn(Plug(1, 1, "low2"));
    RegisterMaterialPlugIn(Plug(2, 9, "other"));                // not in the material's bits
    RegisterMaterialPlugIn(Plug(1, PPF_NeedsData | 3, "needy"));  // no data: skipped
    RegisterMaterialPlugIn(Plug(4, PPF_KeepsData | 3, "keeper"));
    TMatRecordHead H = PlainHead();
    // The bits are a mask: 1 | 4 selects plug-ins 1 and 4, and number 2 is left out despite having
    // the highest priority of all.
    H.PluginBits = 1 | 4;
    auto M = std::make_unique<TManagedMaterial>();
    // The data has to be attached before Compile, since that is when the plug-ins run.
    M->PlugIn.push_back({4, std::make_shared<int>(7)});
    M->Compile(Record(H));
    // The order follows the priorities 5, 3, 1, 1, and equal ones keep the order of registration.
    // Needy has 3 too, but no data exists for plug-in 1. Each gets the whole record, 184 bytes
    // without maps.
    EXPECT_EQ(Calls, (std::vector<std::string>{"high:184", "keeper+data:184", "low:184", "low2:184"}));
}

TEST_F(MaterialsTest, WithoutCoveringPlugInsTheFactoryMakesOneEmissiveFallback) {
    auto M = Compiled(Record(PlainHead(), {MakeMapChunk(MCT_Diffuse, "stone")}));
    TCountingFactory F;
    M->CompileShadersn(F);
    EXPECT_EQ(M->ShaderBuildParams2, M->MatParams | 0x80000000u);
    // The base term is the lowest term bit: terms 7 give 1 here, and emission alone gives 8 in the
    // last part.
    EXPECT_EQ(M->BaseTerm, 1u);
    ASSERT_EQ(F.Shaders.size(), 1u);
    const TShader& S = F.Shaders[0];
    // Emission is added to the material's three terms, so the single fallback covers all four: 7 |
    // 8 = 0xF.
    EXPECT_EQ(S.MatrlParams, uint32_t(MP_Ambient | MP_Diffuse | MP_Specular | MP_Emission));
    EXPECT_EQ(S.Tex0, M->DifMap.Tex);
    EXPECT_EQ(S.ShdrVBFrmt, 0x111);
    EXPECT_EQ(S.BlendFunc, BF_Off);
    EXPECT_EQ(M->CvrdTerms, 0xFu);

    // A plug-in that covers the terms leaves no room for the fallback.
    TMaterialPlugIn P;
    P.PlugInID = 1;
    // Reports one term as covered, and that is enough to suppress the fallback altogether. M was
    // compiled before this plug-in existed; it is found anyway because CompileShadersn goes
    // through the current list.
    P.CompileShaders = [](TManagedMaterial&, TShaderFactory&, void*, uint32_t& Cvrd) { Cvrd |= MP_Diffuse; };
    RegisterMaterialPlugIn(P);
    TCountingFactory G;
    M->CompileShadersn(G);
    EXPECT_TRUE(G.Shaders.empty());
    // An opacity map and no term gives the emission term.
    TMatRecordHead H = PlainHead();
    H.MatParams = 0;
    // The plug-in above would match this material as well and claim a term, so it has to go before
    // the fallback can be seen again.
    ClearMaterialPlugIns();
    auto O = Compiled(Record(H, {MakeMapChunk(MCT_Opacity, "stone")}));
    TCountingFactory K;
    O->CompileShadersn(K);
    EXPECT_EQ(O->MatParams & MP_TermMask, uint32_t(MP_Emission));
    EXPECT_EQ(O->BaseTerm, 8u);
}

// -- The manager ---------------------------------------------------------------------------------

class MaterialManagerTest : public MaterialsTest {
protected:
    // The base fixture comes first, since compiling "stone" needs its texture library. The own
    // library then gets one usable entry and one without data, which exists by name but can't be
    // compiled.
    void SetUp() override {
        MaterialsTest::SetUp();
        InitialiseMaterials();
        Mgr = std::make_unique<TMaterialManager3>();
        ASSERT_TRUE(Mgr->SetOwnRecord(StrToCStr("stone"), Record(PlainHead(), {MakeMapChunk(MCT_Diffuse, "stone")})));
        int32_t Handle;
        ASSERT_TRUE(Mgr->OwnLib.AddEntry(StrToCStr("empty"), Handle));
    }
    void TearDown() override {
        // The manager goes before everything its materials depend on: they hold textures, and the
        // base TearDown shuts the texture manager down. The project manager is global and set by
        // one test, so it is cleared for the others.
        Mgr.reset();
        ProjectManager.reset();
        FinaliseMaterials();
        MaterialsTest::TearDown();
    }
    std::unique_ptr<TMaterialManager3> Mgr;
};

TEST_F(MaterialManagerTest, NamesAreSharedAndFoundWhateverTheirCase) {
    TManagedMaterial* A = Mgr->GetMaterial(StrToCStr("stone"));
    // Finds the material already loaded and adds a reference. It makes neither a second slot nor a
    // second entry in NewMat, and the name keeps the spelling of the first request.
    TManagedMaterial* B = Mgr->GetMaterial(StrToCStr("STONE"));
    ASSERT_EQ(A, B);
    EXPECT_EQ(A->RefCount, 2);
    EXPECT_EQ(A->Handle, 0);
    EXPECT_EQ(A->MatLib, 0);
    EXPECT_EQ(CStrToPChar(A->Name), "stone");
    EXPECT_EQ(Mgr->MaterialAt(0), A);
    EXPECT_EQ(Mgr->NewMat, (std::vector<int32_t>{0}));
    EXPECT_TRUE(Mgr->MaterialExists(StrToCStr("Stone")));
    EXPECT_FALSE(Mgr->MaterialExists(StrToCStr("nowhere")));
    EXPECT_TRUE(Caught.empty());
}

TEST_F(MaterialManagerTest, TheProjectsLibrariesAreSearchedLastFirstBeforeTheOwnOne) {
    ProjectManager = std::make_unique<TProjectManager>();
    // Both libraries hold a "stone", and so does the own one. The opacity is what tells which was
    // used: 0.25 belongs to the library added last.
    for (float Opacity : {0.5f, 0.25f}) {
        TMatRecordHead H = PlainHead();
        H.Opacity = Opacity;
        TPackageWriter W;
        ASSERT_TRUE(W.AddEntry("stone", Record(H)));
        auto Lib = std::make_unique<TMemBlockLibrary>();
        std::vector<uint8_t> Bytes = W.Build();
        ASSERT_TRUE(Lib->LoadMem(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size()))));
        ProjectManager->MatLib.push_back(std::move(Lib));
    }
    TManagedMaterial* A = Mgr->GetMaterial(StrToCStr("stone"));
    EXPECT_EQ(A->Opacity, 0.25f);
    // Library 0 is the manager's own, so the project's libraries count from 1 and the second is 2.
    EXPECT_EQ(A->MatLib, 2);
    EXPECT_EQ(A->LibIdx, 0);
    std::vector<uint8_t> Data;
    ASSERT_TRUE(Mgr->GetMaterialData(StrToCStr("stone"), Data));
    // The own "stone" has a map and would be 240 bytes long. 184 therefore shows that the raw data
    // follows the same search order as the material.
    EXPECT_EQ(Data.size(), 184u);
}

TEST_F(MaterialManagerTest, MissingNamesShareTheDefaultWhichIsMadeAgainAfterItsLastRelease) {
    TManagedMaterial* D = Mgr->GetMaterial(StrToCStr("nowhere"));
    TManagedMaterial* E = Mgr->GetMaterial(StrToCStr("elsewhere"));
    // One object with two references, so it takes both releases below to bring the count from 2 to
    // 0.
    ASSERT_EQ(D, E);
    EXPECT_EQ(CStrToPChar(D->Name), "_Default");
    EXPECT_EQ(D->RefCount, 2);
    EXPECT_EQ(D->Diffuse[0], 0.427f);
    EXPECT_EQ(D->Glossiness, 12.8f);
    EXPECT_EQ(D->Requires, 0x103u);
    EXPECT_EQ(D->MatParams, 7u);
    EXPECT_TRUE(Caught.empty()) << "no message for a name no library has";
    // Read before the releases, because the last one sets the index to -1.
    const int32_t First = Mgr->DefaultMatIdx;
    Mgr->ReleaseMaterial(D);
    Mgr->ReleaseMaterial(E);
    EXPECT_EQ(Mgr->DefaultMatIdx, -1);
    EXPECT_EQ(Mgr->MaterialAt(First), nullptr) << "the slot is free at once";
    TManagedMaterial* Again = Mgr->GetDefaultMaterial();
    EXPECT_EQ(Again->RefCount, 1);
    EXPECT_EQ(Mgr->DefaultMatIdx, Again->Handle);
    EXPECT_EQ(Again->Handle, First) << "the freed slot is taken again";
    // The released default is out of its slot but still waits in the removed queue; this frees it.
    Mgr->FreeRemovedMaterials();
}

TEST_F(MaterialManagerTest, AnEntryWithoutDataIsReportedAndGivesTheDefault) {
    TManagedMaterial* D = Mgr->GetMaterial(StrToCStr("empty"));
    EXPECT_EQ(CStrToPChar(D->Name), "_Default");
    // Unlike a name no library has, an entry that exists but is empty counts as an error, although
    // the caller gets the default in both cases.
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"5|Material Manager|Material has no data: empty"}));
}

TEST_F(MaterialManagerTest, ReleasingANewMaterialMovesItToTheRemovedQueueAndOutOfTheOwnLibrary) {
    TManagedMaterial* A = Mgr->GetMaterial(StrToCStr("stone"));
    // The scene knows materials by their base type, and the release takes the pointer by reference
    // and sets it to null. A is kept to recognise the object in the queue.
    TMaterial* Held = A;
    ReleaseMaterial(Held);   // the scene's release, routed to the manager
    EXPECT_EQ(Held, nullptr);
    EXPECT_TRUE(Mgr->NewMat.empty()) << "no longer new";
    EXPECT_EQ(Mgr->RemMat, (std::vector<TManagedMaterial*>{A}));
    EXPECT_EQ(Mgr->MaterialAt(0), nullptr);
    EXPECT_FALSE(Mgr->MaterialExists(StrToCStr("stone"))) << "its own-library entry went with it";
    std::vector<int32_t> New;
    std::vector<std::unique_ptr<TManagedMaterial>> Removed;
    // Hands the queues over together with ownership: the removed material now belongs to the local
    // list and is freed with it.
    Mgr->TakeQueues(New, Removed);
    ASSERT_EQ(Removed.size(), 1u);
    EXPECT_EQ(Removed[0].get(), A);
    EXPECT_TRUE(Mgr->RemMat.empty());
}

TEST_F(MaterialManagerTest, AnAttachedSceneGetsTheQueuesAndFreesThroughTheManager) {
    TSceneMaterials Scene;
    Mgr->AttachScene(Scene);
    TManagedMaterial* A = Mgr->GetMaterial(StrToCStr("stone"));
    TManagedMaterial* D = Mgr->GetDefaultMaterial();
    // Once a scene is attached, new materials are entered in its lists instead of waiting in the
    // manager's queues. The default counts like any other.
    EXPECT_EQ(Scene.New, (std::vector<TMaterial*>{A, D}));
    EXPECT_EQ(Scene.Count, 2);
    // Stands for a scene that has taken in its new materials. The release below is then that of a
    // known material, which has to be announced in Removed.
    Scene.New.clear();
    Mgr->ReleaseMaterial(A);
    ASSERT_EQ(Scene.Removed, (std::vector<TMaterial*>{A}));
    ASSERT_TRUE(Scene.Free);
    // The scene decides when a removed material goes, but the manager owns it, so freeing runs
    // through this callback. The Removed list still names A afterwards and is cleared next.
    Scene.Free(A);
    EXPECT_TRUE(Mgr->RemMat.empty());
    Scene.Removed.clear();
    // The callback refers to the manager, so the manager has to take it back when it is destroyed
    // first. TearDown resets the pointer again, which does nothing when it is already null.
    Mgr.reset();   // the scene outlives its manager
    EXPECT_FALSE(Scene.Free) << "the manager's free goes with it";
}

// A scene freed with its manager attached: the parts of its tree let go of their materials while the
// scene's lists still exist, and a material left without references is freed through the manager
// (it stayed listed, in a list that had gone with the scene).
TEST_F(MaterialManagerTest, AMaterialTheFreedScenesTreeLetsGoIsFreed) {
    auto Scene = std::make_unique<TScene>();
    Mgr->AttachScene(Scene->Mat);
    auto G = std::make_unique<TGeometry>();
    auto S = std::make_shared<TSubObject>();
    // The reference taken by GetMaterial passes to the sub-object and is the only one. Destroying
    // the tree therefore brings the count to 0 in the middle of the scene's own destruction.
    S->Material = Mgr->GetMaterial(StrToCStr("stone"));
    G->SubObj.push_back(std::move(S));
    Scene->AddChild(std::move(G));
    Scene.reset();
    EXPECT_TRUE(Mgr->RemMat.empty()) << "freed through the manager";
    EXPECT_EQ(Mgr->MaterialAt(0), nullptr);
    TSceneMaterials Parked;   // the manager lets go of the freed scene's lists
    Mgr->AttachScene(Parked);
}

TEST_F(MaterialManagerTest, ANegativeCountIsReportedAndChangesNothing) {
    TManagedMaterial* A = Mgr->GetMaterial(StrToCStr("stone"));
    Mgr->ReleaseMaterial(A);
    // The count is 0 already. A can still be passed because it waits in the removed queue and has
    // not been freed; the second release leaves the count at 0 and does not queue it twice.
    Mgr->ReleaseMaterial(A);
    EXPECT_EQ(CaughtEntries(), (std::vector<std::string>{"4|Error|Negative material reference count."}));
    EXPECT_EQ(A->RefCount, 0);
    EXPECT_EQ(Mgr->RemMat.size(), 1u);
}

TEST_F(MaterialManagerTest, MaterialsAddedDirectlyTakeTheLowestFreeSlot) {
    std::vector<TManagedMaterial*> M;
    for (const char* N : {"a", "b", "c"}) M.push_back(Mgr->AddMaterial(Record(PlainHead()), StrToCStr(N)));
    EXPECT_EQ(M[2]->Handle, 2);
    // AddMaterial leaves the count at 0, so a reference is added by hand to make the release the
    // last one and not a negative one.
    ++M[1]->RefCount;
    Mgr->ReleaseMaterial(M[1]);
    TManagedMaterial* D = Mgr->AddMaterial(Record(PlainHead()), StrToCStr("d"));
    // Slots 0 and 2 are still taken by a and c, so d gets the gap at 1 rather than a new slot 3,
    // and the count returns to three.
    EXPECT_EQ(D->Handle, 1);
    EXPECT_EQ(Mgr->Materials(), 3);
    EXPECT_EQ(D->RefCount, 0) << "AddMaterial takes no reference";
}

}  // namespace
