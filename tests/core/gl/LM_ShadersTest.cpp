// Fixed-function shader state against a recording GL table: blend words (valid and refused),
// ApplyShader's state cache (a second apply of the same shader sends no texture, blend, program,
// lighting or client-array calls), lit and unlit colours with rain, the reflection map and the
// programs a setup procedure announces, and small floats.
#include "core/gl/LM_Shaders.h"

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/base/LM_MessageSink.h"
#include "core/gl/LM_Textures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

using FakeGL::Call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Material colours as GL last received them, by (face, name).
std::map<std::pair<GLenum, GLenum>, TA4f> Material;
// Stands in for glMaterialfv. The four floats are copied because the caller's array need not
// outlive the call, and a later colour for the same face and name replaces the earlier one. The
// log gets face and name without the values, so tests check colours through Material and the order
// of calls through the log.
void RecordMaterial(GLenum Face, GLenum Name, const GLfloat* V) {
    Material[{Face, Name}] = {V[0], V[1], V[2], V[3]};
    FakeGL::Record("Materialfv", Face, Name);
}

std::vector<std::pair<int32_t, TTexture*>> TextureBinds;
// Stores the pointer without reading through it, which lets a test pass made-up texture addresses.
void RecordTextureBind(int32_t Unit, TTexture* Texture) { TextureBinds.emplace_back(Unit, Texture); }

// Puts the shader state at a known start for each test: empty caches, no rain and capabilities
// that are blank but for HasColorTable. The state is global, so TearDown puts it back as well.
// Tests apply a shader, then look at the call log, Material or TextureBinds.
class ShadersTest : public TFakeGLTest {
protected:
    void SetUp() override {
        TFakeGLTest::SetUp();
        GL.Materialfv = RecordMaterial;
        Material.clear();
        GLContextState().GLCaps = TGLCapabilities{};
        // Without this capability SetBlendFunc leaves out the blend equation, which the expected
        // calls below include.
        GLContextState().GLCaps.HasColorTable = true;
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        ShaderState().RainAmount = 0;
        TextureBinds.clear();
        FakeGL::Take();   // the resets' own calls (the unit cache makes unit 0 active) are not the test's
    }
    void TearDown() override {
        TFakeGLTest::TearDown();
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        ShaderState().RainAmount = 0;
        GLContextState().GLCaps = TGLCapabilities{};
    }
    static void ExpectColour(const TA4f& Got, const TA4f& Want, const char* What) {
        // The tolerance allows for rounding in products such as 0.25 * 0.6. Alpha is compared like
        // the other channels.
        for (int I = 0; I < 4; ++I) EXPECT_NEAR(Got[I], Want[I], 1e-6f) << What << " channel " << I;
    }
    TScopedOverride<void (*)(int32_t, TTexture*)> Binder{ShaderTextureBinder};   // the tests install their own
};

// -- Blend words -----------------------------------------------------------------------------

TEST_F(ShadersTest, BlendWordsSwitchBlendingAndSendOnlyChanges) {
    // In a blend word bits 8 to 11 index the source factor and bits 0 to 3 the destination, while
    // 0x1000 selects reverse subtract. 0x203 is source 2 (source alpha) and destination 3 (one
    // minus source alpha). 0x100 is one and zero with plain addition, which equals no blending, so
    // it switches blending off; 0x1100 has the same factors but subtracts, so blending stays on.
    const struct {
        const char* Name;
        uint16_t Word;
        std::vector<std::string> Want;
    } Steps[] = {
        {"alpha blending", 0x203,
         {Call("Enable", GL_BLEND), Call("BlendEquation", GL_FUNC_ADD),
          Call("BlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)}},
        {"the same", 0x203, {}},
        {"off", 0x100, {Call("Disable", GL_BLEND)}},
        {"one, zero, reverse subtract: on", 0x1100,
         {Call("Enable", GL_BLEND), Call("BlendEquation", GL_FUNC_REVERSE_SUBTRACT), Call("BlendFunc", GL_ONE, GL_ZERO)}},
        {"additive, blending stays on", 0x0301,
         {Call("BlendEquation", GL_FUNC_ADD), Call("BlendFunc", GL_ONE_MINUS_SRC_ALPHA, GL_ONE)}},
        {"every factor", 0x0809, {Call("BlendEquation", GL_FUNC_ADD), Call("BlendFunc", GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR)}},
        {"factors 4-7", 0x0607, {Call("BlendEquation", GL_FUNC_ADD), Call("BlendFunc", GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA)}},
        {"factors 4-5", 0x0405, {Call("BlendEquation", GL_FUNC_ADD), Call("BlendFunc", GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR)}},
        {"off with a flag bit outside the state", 0x4100, {Call("Disable", GL_BLEND)}},
        {"plain off after flagged off", 0x100, {}},
    };
    // Each step starts from the state the one before left. When the state changes, equation and
    // factors are sent together even if only one differs. Enable is sent only when blending was
    // off.
    for (const auto& S : Steps) {
        SetBlendFunc(S.Word);
        EXPECT_EQ(FakeGL::Take(), S.Want) << S.Name;
        // The word is returned as it was given, including a flag bit such as 0x4000 that has no
        // effect on GL.
        EXPECT_EQ(GetBlendFunc(), S.Word) << S.Name;
    }
    EXPECT_TRUE(Caught.empty());
}

TEST_F(ShadersTest, WithoutTheImagingEntriesNoBlendEquationIsSent) {
    GLContextState().GLCaps.HasColorTable = false;
    // The word asks for reverse subtract, but without the capability only the factors go out.
    SetBlendFunc(0x1203);
    EXPECT_THAT(FakeGL::Take(),
                ElementsAre(Call("Enable", GL_BLEND), Call("BlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)));
}

// Factor indices 10-15 used to be read past the end of the factor table.
TEST_F(ShadersTest, BlendWordsWithFactorsPastTheTableAreRefused) {
    // Each index is tried once as destination and once as source beside a valid partner, so a
    // check of only one position would fail. Indices 0 to 9 name factors.
    for (uint16_t Index = 0; Index < 16; ++Index) {
        EXPECT_EQ(BlendWordValid(uint16_t(0x200 | Index)), Index < 10) << "destination " << Index;
        EXPECT_EQ(BlendWordValid(uint16_t(Index << 8 | 3)), Index < 10) << "source " << Index;
    }
    SetBlendFunc(0x203);
    FakeGL::Take();
    // Source index 10 is the first one past the table. Blending is switched off rather than left
    // at the earlier word, so GetBlendFunc no longer returns 0x203.
    SetBlendFunc(0x0A03);
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("Disable", GL_BLEND))) << "refused: blending off";
    EXPECT_EQ(GetBlendFunc(), uint16_t(BF_Off));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Error");
    EXPECT_EQ(Caught[0].Text, "Invalid blend word $0A03: blending switched off.");
    // The stored word is now BF_Off, so comparing with it alone would report this word again. The
    // refused word has to be remembered separately.
    SetBlendFunc(0x0A03);
    EXPECT_THAT(FakeGL::Take(), IsEmpty());
    EXPECT_EQ(Caught.size(), 1u) << "the same bad word is reported once";
    // Here the destination index, 15, is bad. It is a different word, so it gets its own report.
    SetBlendFunc(0x020F);
    EXPECT_EQ(Caught.size(), 2u);
    EXPECT_THAT(FakeGL::Take(), IsEmpty()) << "already off";
}

// -- ApplyShader -----------------------------------------------------------------------------

GLuint SetupProgram = 0;
// The returned flag announces which kind of program was bound. ApplyShader keeps the announced
// target and unbinds the other.
uint32_t SetupVertexProgram(TShader&) {
    BindVertexProgram(SetupProgram);
    return SPF_VertexProgram;
}

TEST_F(ShadersTest, ApplyingTheCurrentShaderAgainSendsOnlyCullingAndColours) {
    TTexture Diffuse, Normal;
    Diffuse.glName = 11;
    Normal.glName = 12;
    Diffuse.glMode = Normal.glMode = GL_TEXTURE_2D;
    Diffuse.Params = Normal.Params = TP_NoLODBias;
    SetupProgram = 7;
    TShader S;
    S.Tex0 = &Diffuse;
    S.Tex1 = &Normal;
    S.BlendFunc = 0x203;
    S.SetupProc = SetupVertexProgram;
    S.ShdrVBFrmt = CA_Normals | 0x100;
    S.ShadeParams = 1 | SP_Specular;
    S.DiffT = {1, 1, 1, 1};
    S.Shine = 20;
    // The setup procedure announces only a vertex program, so ApplyShader must switch this
    // fragment program off.
    BindFragmentProgram(9);   // left over from earlier drawing

    ApplyShader(S);
    const std::vector<std::string> First = FakeGL::Take();
    // The first apply is checked only for the calls that must be there, in no fixed order. The
    // second is compared with a complete list, so an extra call fails the test.
    for (const std::string& Want :
         {Call("BindTexture", GL_TEXTURE_2D, 11u), Call("BindTexture", GL_TEXTURE_2D, 12u), Call("Enable", GL_BLEND),
          Call("BindProgram", GL_VERTEX_PROGRAM_ARB, 7u), Call("Disable", GL_FRAGMENT_PROGRAM_ARB),
          Call("EnableClientState", GL_NORMAL_ARRAY), Call("Enable", GL_LIGHTING)})
        EXPECT_THAT(First, ::testing::Contains(Want));

    // The setup procedure's bind of program 7 is absorbed by the bind cache. Culling and material
    // values are sent on every apply, so they make up the whole list.
    ApplyShader(S);
    EXPECT_THAT(FakeGL::Take(),
                ElementsAre(Call("Enable", GL_CULL_FACE), Call("Materialfv", GL_FRONT, GL_EMISSION),
                            Call("Materialfv", GL_FRONT, GL_DIFFUSE), Call("Materialfv", GL_FRONT, GL_AMBIENT),
                            Call("Materialfv", GL_FRONT, GL_SPECULAR), Call("Materialf", GL_FRONT, GL_SHININESS, 20.0f)));
    EXPECT_EQ(ShaderState().CurrentShader, &S);
}

TEST_F(ShadersTest, LitColoursDarkenInRain) {
    // Diffuse is scaled by 1 - 0.4 * rain: full rain gives 0.6, half rain 0.8. Emission is dimmed
    // only when all bits of SP_RainDimmed are set, so 0x100 alone leaves it at 1.
    const struct {
        const char* Name;
        float Rain;
        uint32_t ShadeParams;
        GLenum Face;
        float DiffuseScale, EmissionScale;
    } Cases[] = {
        {"dry", 0, 1, GL_FRONT, 1, 1},
        {"rain", 1, 1, GL_FRONT, 0.6f, 1},
        {"half rain", 0.5f, 2, GL_FRONT, 0.8f, 1},
        {"rain, emission dimmed too", 1, 1 | SP_RainDimmed, GL_FRONT, 0.6f, 0.6f},
        {"rain, one dimming bit is not enough", 1, 1 | 0x100, GL_FRONT, 0.6f, 1},
        {"two-sided", 1, 1 | SP_TwoSided, GL_FRONT_AND_BACK, 0.6f, 1},
    };
    for (const auto& C : Cases) {
        // Lighting and blend state from the previous case would hide calls, and old material
        // entries would spoil the count of four below.
        ResetFixedFunctionCache();
        Material.clear();
        FakeGL::Take();
        ShaderState().RainAmount = C.Rain;
        TShader S;
        S.ShadeParams = C.ShadeParams;
        S.EmisT = {0.2f, 0.4f, 0.6f, 0.5f};
        S.DiffT = {0.5f, 0.25f, 1.0f, 0.75f};
        S.AmbnA = 0.5f;
        ApplyShader(S);
        const float D = C.DiffuseScale, E = C.EmissionScale;
        ExpectColour(Material[{C.Face, GL_DIFFUSE}], {0.5f * D, 0.25f * D, D, 0.75f}, C.Name);
        // Ambient is the dimmed diffuse colour times AmbnA. In full rain red is 0.5 * 0.6 * 0.5 =
        // 0.15. Alpha is neither dimmed nor scaled and stays 0.75.
        ExpectColour(Material[{C.Face, GL_AMBIENT}], {0.25f * D, 0.125f * D, 0.5f * D, 0.75f}, C.Name);
        ExpectColour(Material[{C.Face, GL_EMISSION}], {0.2f * E, 0.4f * E, 0.6f * E, 0.5f}, C.Name);
        // Without the specular bit the highlight is loaded as black, so one set by an earlier
        // shader does not carry over.
        ExpectColour(Material[{C.Face, GL_SPECULAR}], {0, 0, 0, 1}, C.Name);
        EXPECT_EQ(Material.size(), 4u) << C.Name << ": all on one face";
        const auto Log = FakeGL::Take();
        const bool TwoSided = C.ShadeParams & SP_TwoSided;
        EXPECT_THAT(Log, ::testing::Contains(Call(TwoSided ? "Disable" : "Enable", GL_CULL_FACE))) << C.Name;
        EXPECT_TRUE(LightingEnabled()) << C.Name;
    }
}

TEST_F(ShadersTest, SpecularShininessStaysInTheRangeGLAccepts) {
    TShader S;
    S.ShadeParams = SP_Specular;
    S.SpecT = {1, 0.5f, 0.25f, 1};
    // GL accepts a shininess from 0 to 128 and raises an error beyond it, so 200 must arrive as
    // 128.
    S.Shine = 200;
    ApplyShader(S);
    ExpectColour(Material[{GL_FRONT, GL_SPECULAR}], S.SpecT, "specular");
    EXPECT_THAT(FakeGL::Take(), ::testing::Contains(Call("Materialf", GL_FRONT, GL_SHININESS, 128.0f)));
}

TEST_F(ShadersTest, UnlitShaderDrawsInItsEmissionColour) {
    // Lighting is switched on first, since the cache would otherwise drop the Disable call
    // expected below.
    SetLighting(true);
    FakeGL::Take();
    ShaderState().RainAmount = 1;   // no effect unlit
    TShader S;
    S.ShadeParams = SP_TwoSided;
    S.EmisT = {0.25f, 0.5f, 0.75f, 1};
    ApplyShader(S);
    // An unlit shader sends its emission as the current colour and loads no material. The
    // two-sided bit still applies and turns culling off.
    EXPECT_THAT(FakeGL::Take(),
                ElementsAre(Call("Disable", GL_LIGHTING), Call("Disable", GL_CULL_FACE),
                            Call("Color4fv", "[0.25 0.5 0.75 1]")));
    EXPECT_TRUE(Material.empty());
    EXPECT_FALSE(LightingEnabled());
}

// A shader with a generated program set carries the programs' shade word, whose low bits are not
// the fixed-function lighting bits (0x1: the diffuse map also modulates specular; 0x10-0x40: the
// dirt mode). The programs read the material colours from GL, so every such shader loads all of
// them, lit, and is two-sided only by the material word's two-sided bit.
TEST_F(ShadersTest, AShaderWithGeneratedProgramsAlwaysLoadsItsMaterialColours) {
    // Two-sidedness here comes from bit 0x10 of MatrlParams, which only the last case sets (0x13
    // against 0x3). The third case has 0x10 in ShadeParams instead and must stay one-sided.
    const struct {
        const char* Name;
        uint32_t ShadeParams, MatrlParams;
        bool TwoSided;
    } Cases[] = {
        {"no low shade bits (would read as unlit)", 0x3000, 0x3, false},
        {"diffuse map on specular (would read as lit without specular)", 0x1, 0x20007, false},
        {"dirt mode 1 (would read as two-sided and unlit)", 0x10, 0x8000003, false},
        {"rain bits in the shade word leave the emission alone", 0x300 | 0x2, 0x3, false},
        {"two-sided material", 0x200, 0x13, true},
    };
    for (const auto& C : Cases) {
        // Lighting starts off in each case, so finding it on at the end shows that ApplyShader
        // enabled it. Material values and culling are sent on every apply, so the other caches
        // need no reset here.
        SetLighting(false);
        Material.clear();
        FakeGL::Take();
        ShaderState().RainAmount = 1;
        TShader S;
        // A nonzero index marks the shader as having a generated program set, which changes how
        // its shade word is read.
        S.ProgIndx = 1;
        S.ShadeParams = C.ShadeParams;
        S.MatrlParams = C.MatrlParams;
        S.EmisT = {0.2f, 0.4f, 0.6f, 0.5f};
        S.DiffT = {0.5f, 0.25f, 1.0f, 0.75f};
        S.SpecT = {0.1f, 0.2f, 0.3f, 1.0f};
        S.AmbnA = 0.5f;
        S.Shine = 32;
        ApplyShader(S);
        const GLenum Face = C.TwoSided ? GL_FRONT_AND_BACK : GL_FRONT;
        ExpectColour(Material[{Face, GL_EMISSION}], S.EmisT, C.Name);
        // Rain still dims these colours: red diffuse is 0.5 * 0.6 = 0.3, and ambient is half of
        // that, 0.15. Emission and specular are loaded undimmed.
        ExpectColour(Material[{Face, GL_DIFFUSE}], {0.3f, 0.15f, 0.6f, 0.75f}, C.Name);
        ExpectColour(Material[{Face, GL_AMBIENT}], {0.15f, 0.075f, 0.3f, 0.75f}, C.Name);
        ExpectColour(Material[{Face, GL_SPECULAR}], S.SpecT, C.Name);
        EXPECT_EQ(Material.size(), 4u) << C.Name << ": all on one face";
        const auto Log = FakeGL::Take();
        EXPECT_THAT(Log, ::testing::Contains(Call("Materialf", Face, GL_SHININESS, 32.0f))) << C.Name;
        EXPECT_THAT(Log, ::testing::Contains(Call(C.TwoSided ? "Disable" : "Enable", GL_CULL_FACE))) << C.Name;
        // Color4fv belongs to the unlit path, so its absence shows that the low shade bits were
        // not taken as fixed-function lighting bits.
        EXPECT_THAT(Log, ::testing::Not(::testing::Contains(::testing::StartsWith("Color4fv")))) << C.Name;
        EXPECT_TRUE(LightingEnabled()) << C.Name;
    }
}

uint32_t SetupFragmentOnly(TShader&) {
    BindFragmentProgram(4);
    return SPF_FragmentProgram;
}
// Does nothing; its address is compared with CurrentRenderProc to show that ApplyShader took over
// the shader's procedure.
void SomeRenderProc(TGeometry*, int32_t) {}

TEST_F(ShadersTest, ReflectionMapAndProgramsFollowTheSetupProcedure) {
    ShaderTextureBinder = RecordTextureBind;
    TTexture* const T[5] = {reinterpret_cast<TTexture*>(0x10), reinterpret_cast<TTexture*>(0x20),
                            reinterpret_cast<TTexture*>(0x30), reinterpret_cast<TTexture*>(0x40),
                            reinterpret_cast<TTexture*>(0x50)};   // only compared, never read
    TShader S;
    S.Tex0 = T[0];
    S.Tex1 = T[1];
    S.Tex2 = T[2];
    S.Tex3 = T[3];
    S.RefMap = T[4];
    S.RenderProc = SomeRenderProc;

    // Both targets are bound beforehand so that ApplyShader has something to switch off.
    BindVertexProgram(3);
    BindFragmentProgram(4);
    ApplyShader(S);   // no setup: reflection map on unit 4, both programs off
    EXPECT_THAT(TextureBinds, ElementsAre(std::pair(0, T[0]), std::pair(1, T[1]), std::pair(2, T[2]),
                                          std::pair(3, T[3]), std::pair(ReflectionUnit, T[4])));
    EXPECT_EQ(BoundVertexProgram(), 0u);
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    EXPECT_EQ(CurrentRenderProc, SomeRenderProc);

    TextureBinds.clear();
    S.MatrlParams = MTP_NoReflectionMap;
    ApplyShader(S);
    EXPECT_EQ(TextureBinds.size(), 4u) << "unit 4 left alone";

    TextureBinds.clear();
    // The flag is cleared again, so the missing fifth bind can be due only to the setup procedure.
    S.MatrlParams = 0;
    S.SetupProc = SetupFragmentOnly;
    // The first apply unbound the vertex program. It is bound again to show that a program the
    // setup procedure does not announce is dropped.
    BindVertexProgram(3);
    ApplyShader(S);
    EXPECT_EQ(TextureBinds.size(), 4u) << "a setup procedure does its own reflection";
    EXPECT_EQ(BoundVertexProgram(), 0u) << "not announced: unbound";
    EXPECT_EQ(BoundFragmentProgram(), 4u) << "announced: kept";
}

// -- Small floats ----------------------------------------------------------------------------

TEST(SmallFloatTest, HundredthsRoundHalfToEvenAndClamp) {
    // The value is stored as hundredths in 16 bits, so 327.67 becomes 32767, the largest that
    // fits. 0.125 and 0.375 are exact in binary and give true ties: 12.5 goes down to 12 and 37.5
    // up to 38, both even. NaN has no order to clamp by and must give 0.
    const struct {
        float In;
        int16_t Want;
    } Cases[] = {
        {0, 0},           {1.5f, 150},       {-0.25f, -25},      {0.125f, 12},   // 12.5 -> 12
        {0.375f, 38},     {-0.125f, -12},    {327.67f, 32767},   {1000, 32767},  {-1000, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},            {-std::numeric_limits<float>::infinity(), -32768},
    };
    for (const auto& C : Cases) EXPECT_EQ(FloatToSmallFloat(C.In).vw, C.Want) << C.In;
    // The way back divides by 100: -150 gives -1.5.
    EXPECT_FLOAT_EQ(SmallFloatToFloat({-150}), -1.5f);
}

}  // namespace
