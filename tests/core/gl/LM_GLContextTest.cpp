// The capability check as a function of the driver's strings and bound entry points, the vendor
// rules, the minimum requirements and their refusal, GL start against a recording GL, the texture
// quality table and the swap interval. No GL context needed.
#include "core/gl/LM_GLContext.h"

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using FakeGL::Call;
using FakeGL::Driver;

namespace {

// -- A recording GL --------------------------------------------------------------------------

// Any entry the test does not fake: present (so every group counts as bound) but never called.
void Unexpected() { ADD_FAILURE() << "a GL entry point the test does not expect was called"; }

// Looks entry points up by their GL names, as the platform's lookup does.
void* FakeLoader(const char* Name) {
    // Fakes come first, so calls the tests care about are recorded. Every other name gets
    // Unexpected, which is non-null and therefore counts as bound, yet fails the test if it is
    // ever called.
    if (void* Fake = FakeGL::Lookup(Name)) return Fake;
    return reinterpret_cast<void*>(Unexpected);
}

// Every group bound, as a driver that exports all entry points looks.
TGLProcGroups AllBound() {
    // Tests start from this and switch off single groups, so that a missing flag can be blamed on
    // one cause.
    TGLProcGroups G;
    G.GL12 = G.GL13 = G.GL20 = G.Multitexture = G.VBO = G.VertexProgram = G.FragmentProgram = true;
    G.FBO = G.Multisample = G.ColorTable = G.CopyBuffer = true;
    return G;
}

// The extensions Mesa's software renderer offers that the engine asks about.
const char* const MesaExtensions =
    "GL_ARB_multitexture GL_ARB_vertex_buffer_object GL_ARB_vertex_program GL_ARB_fragment_program "
    "GL_EXT_framebuffer_object GL_ARB_texture_non_power_of_two GL_ARB_shadow GL_ARB_depth_texture "
    "GL_NV_fog_distance GL_ARB_multisample GL_ARB_fragment_program_shadow GL_ARB_texture_rg "
    "GL_EXT_texture_filter_anisotropic GL_EXT_texture_compression_s3tc GL_EXT_texture_compression_latc "
    "GL_EXT_texture_compression_rgtc GL_ARB_texture_compression_rgtc GL_ARB_copy_buffer";

int GLStartedCount = 0;
// Added to OnGLStarted by the fixture; the count shows both that the hook ran and that it ran just
// once.
void CountGLStarted() { ++GLStartedCount; }

class GLContextTest : public TFakeGLTest {
protected:
    // The base set-up runs first, then the driver strings, then the table is bound to the fakes.
    // The settings are process-wide, so each one a test reads is given a known value here rather
    // than inherited from the previous test.
    void SetUp() override {
        TFakeGLTest::SetUp();
        Driver.Vendor = "Mesa/X.org";
        Driver.Renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
        Driver.Version = "4.5 (Compatibility Profile) Mesa 22.3.6";
        Driver.Extensions = MesaExtensions;
        ASSERT_TRUE(LoadGLProcs(FakeLoader));
        // LinearRGB, NoProcMips and DynamicVBOUsage start at the opposite of what the vendor rules
        // write, so that a rule taking effect is visible.
        IniState().LinearRGB = true;
        IniState().NoProcMips = false;
        IniState().DynamicVBOUsage = 0x88E4;
        IniState().HardwarePCF = 1;
        IniState().TextureQuality = 4;
        IniState().Supersample = 0;
        IniState().HWMultisample = 0;
        MainState().VSyncEnabled = false;
        MainState().GLRunning = false;
        // Empty capabilities mean that a test sees flags only after it has called
        // RunCapabilityCheck itself.
        GLContextState().GLCaps = TGLCapabilities{};
        GLContextState().SoftwareRenderer = false;
        IniState().TextureDetail = 3;
        GLStartedCount = 0;
        OnGLStarted.Add(CountGLStarted, 0);
        MainState().AppTitle = "Kelmora";
    }
    void TearDown() override {
        TFakeGLTest::TearDown();
        // Pairs with the Add in SetUp; left in place, the hook would stay on the global list and
        // go on counting in later tests.
        OnGLStarted.Remove(CountGLStarted);
        MainState().GLRunning = false;
    }
};

// -- The table -------------------------------------------------------------------------------

const char* MissingName = "";
// Loaders are plain functions without state of their own, so the name to withhold is passed
// through MissingName. Exactly that one entry comes back null.
void* LoaderWithout(const char* Name) {
    return std::string(Name) == MissingName ? nullptr : reinterpret_cast<void*>(Unexpected);
}

TEST(GLTableTest, AMissingOpenGL11EntryFailsTheBindAndAMissingExtensionEntryItsGroup) {
    MissingName = "glFinish";
    // The bind reports failure but does not stop or roll back: glFinish stays null while GetString
    // is still filled in.
    EXPECT_FALSE(LoadGLProcs(LoaderWithout));
    EXPECT_EQ(GL.Finish, nullptr);
    EXPECT_NE(GL.GetString, nullptr);

    MissingName = "glMapBufferARB";
    EXPECT_TRUE(LoadGLProcs(LoaderWithout));
    TGLProcGroups G = GLProcGroupsBound(GL);
    EXPECT_FALSE(G.VBO);
    // A single missing extension entry costs only its own group. The load still succeeds, and the
    // groups listed here stay bound.
    EXPECT_TRUE(G.GL12 && G.GL13 && G.GL20 && G.Multitexture && G.VertexProgram && G.FragmentProgram && G.FBO &&
                G.Multisample && G.ColorTable && G.CopyBuffer);

    MissingName = "glEnableVertexAttribArrayARB";   // vertex programs need it, fragment programs do not
    LoadGLProcs(LoaderWithout);
    G = GLProcGroupsBound(GL);
    EXPECT_FALSE(G.VertexProgram);
    EXPECT_TRUE(G.FragmentProgram);

    // Clearing also keeps pointers to Unexpected from being left in the global table for later
    // tests.
    ClearGLProcs();
    EXPECT_EQ(GL.GetString, nullptr);
    EXPECT_FALSE(GLProcGroupsBound(GL).FragmentProgram);
}

// -- Capability flags ----------------------------------------------------------------------------

TEST(GLCapabilityTest, EachExtensionSetsItsFlagAndOnlyByItsWholeName) {
    struct TCase {
        const char* Ext;
        bool TGLCapabilities::*Flag;
    };
    // The names include a real trap: GL_ARB_fragment_program is the beginning of
    // GL_ARB_fragment_program_shadow, so a plain substring search would set the first flag from
    // the second extension.
    const TCase Cases[] = {
        {"GL_EXT_texture_filter_anisotropic", &TGLCapabilities::HasAnisotropic},
        {"GL_EXT_texture_compression_s3tc", &TGLCapabilities::HasS3TC},
        {"GL_EXT_texture_compression_latc", &TGLCapabilities::HasLATC},
        {"GL_EXT_texture_compression_rgtc", &TGLCapabilities::HasRGTC},
        {"GL_ARB_texture_compression_rgtc", &TGLCapabilities::HasRGTC},
        {"GL_ARB_vertex_buffer_object", &TGLCapabilities::HasVBO},
        {"GL_ARB_vertex_program", &TGLCapabilities::HasVertexProgram},
        {"GL_ARB_fragment_program", &TGLCapabilities::HasFragmentProgram},
        {"GL_EXT_framebuffer_object", &TGLCapabilities::HasFBO},
        {"GL_ARB_texture_non_power_of_two", &TGLCapabilities::HasNPOT},
        {"GL_ARB_shadow", &TGLCapabilities::HasShadow},
        {"GL_ARB_depth_texture", &TGLCapabilities::HasDepthTexture},
        {"GL_NV_fog_distance", &TGLCapabilities::HasFogDistance},
        {"GL_ARB_multisample", &TGLCapabilities::HasMultisample},
        {"GL_ARB_fragment_program_shadow", &TGLCapabilities::HasFragmentProgramShadow},
        {"GL_ARB_texture_rg", &TGLCapabilities::HasTextureRG},
        {"GL_NV_gpu_program4", &TGLCapabilities::UseHardwarePCF},
        {"GL_ARB_imaging", &TGLCapabilities::HasColorTable},
        {"GL_ARB_copy_buffer", &TGLCapabilities::HasCopyBuffer},
    };
    for (const TCase& C : Cases) {
        // GL 1.1, so no flag comes from the version instead.
        TGLDriverInfo Info{"Vendor", "Renderer", "1.1", std::string("GL_X_before ") + C.Ext + " GL_X_after"};
        // The name sits between two others, so it has to be found in the middle of the list. The
        // last argument is the hardware PCF setting, which the GL_NV_gpu_program4 row needs
        // switched on.
        EXPECT_TRUE(EvaluateGLCapabilities(Info, AllBound(), true).*C.Flag) << C.Ext;
        // For GL_ARB_shadow the list becomes "GL_ARB_shadow_extra GL_X_GL_ARB_shadow": the name
        // once as a beginning and once as an ending, but never as a whole word.
        Info.Extensions = std::string(C.Ext) + "_extra GL_X_" + C.Ext;   // look-alikes, not the name
        EXPECT_FALSE(EvaluateGLCapabilities(Info, AllBound(), true).*C.Flag) << C.Ext << " look-alike";
    }
}

TEST(GLCapabilityTest, ExtensionsWithEntryPointsNeedThemBound) {
    struct TCase {
        const char* Name;
        bool TGLProcGroups::*Group;
        bool TGLCapabilities::*Flag;
    };
    const TCase Cases[] = {
        {"VBO", &TGLProcGroups::VBO, &TGLCapabilities::HasVBO},
        {"vertex programs", &TGLProcGroups::VertexProgram, &TGLCapabilities::HasVertexProgram},
        {"fragment programs", &TGLProcGroups::FragmentProgram, &TGLCapabilities::HasFragmentProgram},
        {"FBO", &TGLProcGroups::FBO, &TGLCapabilities::HasFBO},
        {"multisample", &TGLProcGroups::Multisample, &TGLCapabilities::HasMultisample},
        {"copy buffer", &TGLProcGroups::CopyBuffer, &TGLCapabilities::HasCopyBuffer},
        {"multitexture", &TGLProcGroups::Multitexture, &TGLCapabilities::HasMultitexture},
        {"GL 1.2", &TGLProcGroups::GL12, &TGLCapabilities::HasGL12},
        {"GL 2.0", &TGLProcGroups::GL20, &TGLCapabilities::HasGL20},
    };
    // Version 4.5 and the full extension list satisfy every other condition, which leaves the
    // bound group as the only thing that varies.
    const TGLDriverInfo Info{"Vendor", "Renderer", "4.5", MesaExtensions};
    for (const TCase& C : Cases) {
        // A fresh copy for each row keeps the group switched off in one row from affecting the
        // next.
        TGLProcGroups Bound = AllBound();
        // Checked with the group bound first; without this, a flag that never came on would pass
        // the unbound check too.
        EXPECT_TRUE(EvaluateGLCapabilities(Info, Bound, true).*C.Flag) << C.Name;
        Bound.*C.Group = false;
        EXPECT_FALSE(EvaluateGLCapabilities(Info, Bound, true).*C.Flag) << C.Name << " unbound";
    }
}

TEST(GLCapabilityTest, CoreVersionsCountOnlyWhenTheVersionReachesThem) {
    struct TCase {
        const char* Version;
        bool GL12, GL13, GL20, Multitexture, NPOT;
    };
    // The rows sit on either side of the limits: multitexture counts as core from 1.3,
    // non-power-of-two textures from 2.0, so 1.5.2 has the first and not the second. "10.0"
    // catches a comparison made on text or on the first digit alone, and unreadable text grants
    // nothing.
    const TCase Cases[] = {
        {"1.1.0", false, false, false, false, false},
        {"1.2 Vendor", true, false, false, false, false},
        {"1.5.2", true, true, false, true, false},
        {"2.1 Mesa 7.0", true, true, true, true, true},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true, true, true, true, true},
        {"10.0", true, true, true, true, true},
        {"garbage", false, false, false, false, false},
    };
    for (const TCase& C : Cases) {
        // The extension list is empty and every group is bound, so only the version can turn a
        // flag on.
        TGLCapabilities Caps = EvaluateGLCapabilities({"V", "R", C.Version, ""}, AllBound(), false);
        EXPECT_EQ(Caps.HasGL12, C.GL12) << C.Version;
        EXPECT_EQ(Caps.HasGL13, C.GL13) << C.Version;
        EXPECT_EQ(Caps.HasGL20, C.GL20) << C.Version;
        EXPECT_EQ(Caps.HasMultitexture, C.Multitexture) << C.Version;
        EXPECT_EQ(Caps.HasNPOT, C.NPOT) << C.Version;
    }
}

TEST(GLCapabilityTest, VersionParsing) {
    struct TCase {
        const char* Text;
        bool Ok;
        int32_t Major, Minor;
    };
    // The minor number is a whole number, not a decimal fraction, so "3.10" gives 10. Digits are
    // required on both sides of the dot, which rejects "4" and "4.", and the number must open the
    // string, which rejects "OpenGL ES 3.2".
    const TCase Cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true, 4, 5},
        {"1.1.0", true, 1, 1},
        {"3.10", true, 3, 10},
        {"", false, 0, 0},
        {"4", false, 0, 0},
        {"4.", false, 0, 0},
        {"OpenGL ES 3.2", false, 0, 0},
    };
    for (const TCase& C : Cases) {
        // Starting from -1 shows that a failed parse writes 0 to both outputs and does not leave
        // them untouched.
        int32_t Major = -1, Minor = -1;
        EXPECT_EQ(ParseGLVersion(C.Text, Major, Minor), C.Ok) << C.Text;
        EXPECT_EQ(Major, C.Major) << C.Text;
        EXPECT_EQ(Minor, C.Minor) << C.Text;
    }
}

TEST(GLCapabilityTest, VendorsAreMatchedCaseSensitively) {
    struct TCase {
        const char* Vendor;
        bool NVIDIA, Intel, ATI;
    };
    // The lower-case "nvidia" row must match nothing, and the Mesa row shows that having no known
    // vendor is a valid result.
    const TCase Cases[] = {
        {"NVIDIA Corporation", true, false, false},
        {"Intel Open Source Technology Center", false, true, false},
        {"ATI Technologies Inc.", false, false, true},
        {"nvidia", false, false, false},
        {"Mesa/X.org", false, false, false},
    };
    for (const TCase& C : Cases) {
        TGLCapabilities Caps = EvaluateGLCapabilities({C.Vendor, "R", "4.5", ""}, AllBound(), false);
        EXPECT_EQ(Caps.VendorNVIDIA, C.NVIDIA) << C.Vendor;
        EXPECT_EQ(Caps.VendorIntel, C.Intel) << C.Vendor;
        EXPECT_EQ(Caps.VendorATI, C.ATI) << C.Vendor;
    }
}

TEST(GLCapabilityTest, VideoMemoryFromEitherVendorQueryTheATIOneWinning) {
    struct TCase {
        const char* Name;
        const char* Ext;
        int32_t NVXKB, ATIKB, MB;
    };
    // Inputs are in KB, results in MB. The first row has large values but no extension, so they
    // are ignored. NVX divides and drops the rest: 2097151 / 1024 gives 2047. ATI rounds up to a
    // multiple of 64: 1000 MB becomes 16 * 64 = 1024, while 512 is already 8 * 64. With both
    // present, ATI's 100 MB gives 128 although NVX reports 2048.
    const TCase Cases[] = {
        {"neither", "", 4194304, 4194304, 0},
        {"NVX in KB", "GL_NVX_gpu_memory_info", 2097152, 0, 2048},
        {"NVX truncates", "GL_NVX_gpu_memory_info", 2097151, 0, 2047},
        {"ATI rounds up to 64 MB", "GL_ATI_meminfo", 0, 1000 * 1024, 1024},
        {"ATI on a step", "GL_ATI_meminfo", 0, 512 * 1024, 512},
        {"ATI wins", "GL_NVX_gpu_memory_info GL_ATI_meminfo", 2097152, 100 * 1024, 128},
        {"negative is none", "GL_NVX_gpu_memory_info", -5, 0, 0},
    };
    for (const TCase& C : Cases) {
        // Filled by position: vendor, renderer, version, extensions, then the NVX and the ATI
        // figure. Swapping the last two would still compile.
        TGLDriverInfo Info{"V", "R", "4.5", C.Ext, C.NVXKB, C.ATIKB};
        EXPECT_EQ(EvaluateGLCapabilities(Info, AllBound(), false).VideoMemoryMB, C.MB) << C.Name;
    }
}

TEST(GLCapabilityTest, HardwarePCFNeedsTheSettingToo) {
    TGLDriverInfo Info{"NVIDIA Corporation", "R", "4.5", "GL_NV_gpu_program4"};
    // Extension and driver are the same in both calls; only the setting changes, so neither the
    // extension nor the setting is enough alone.
    EXPECT_TRUE(EvaluateGLCapabilities(Info, AllBound(), true).UseHardwarePCF);
    EXPECT_FALSE(EvaluateGLCapabilities(Info, AllBound(), false).UseHardwarePCF);
}

TEST_F(GLContextTest, VendorRulesOverruleWhatTheDriverAdvertises) {
    // Changing the fake driver after SetUp is enough, because the check reads the strings again on
    // each run.
    Driver.Vendor = "Intel";
    RunCapabilityCheck();
    EXPECT_FALSE(GLContextState().GLCaps.HasVBO) << "advertised, but off on Intel";
    EXPECT_FALSE(IniState().LinearRGB);
    // The usage value doubles as a switch: 0 stands for client memory, so it has to drop to 0
    // together with HasVBO.
    EXPECT_EQ(IniState().DynamicVBOUsage, 0u) << "no VBOs: dynamic geometry uses client arrays";
    EXPECT_FALSE(IniState().NoProcMips);

    // The Intel run overwrote these settings in place, so they are restored before the ATI run.
    // Otherwise the last two expectations would be reading Intel's leftovers. HasVBO needs no such
    // help, as the check works it out anew.
    IniState().LinearRGB = true;
    IniState().DynamicVBOUsage = 0x88E4;
    Driver.Vendor = "ATI Technologies Inc.";
    RunCapabilityCheck();
    EXPECT_TRUE(GLContextState().GLCaps.HasVBO);
    EXPECT_TRUE(IniState().NoProcMips);
    EXPECT_TRUE(IniState().LinearRGB);
    EXPECT_EQ(IniState().DynamicVBOUsage, 0x88E4u);
}

TEST_F(GLContextTest, CheckLogsVersionCoresRendererAndGLVersionAndReadsATIMemory) {
    MainState().CPUCoreCount = 6;
    // The leading space separates the new name from the last one in the list; without it the two
    // would join into one unknown word.
    Driver.Extensions += " GL_ATI_meminfo";
    // 300 MB rounds up to 5 * 64 = 320. The second element is given a huge value so that using it
    // by mistake would change the result.
    Driver.ATIKB[0] = 300 * 1024;
    Driver.ATIKB[1] = 99999999;
    RunCapabilityCheck();
    std::vector<std::string> Lines;
    for (const TCaught& C : Caught) {
        EXPECT_EQ(C.Kind, uint32_t(MK_LogOnly));
        Lines.push_back(C.Caption + ": " + C.Text);
    }
    // Compared as one list, so a missing, additional or reordered line fails as well as a wrong
    // text.
    EXPECT_EQ(Lines, (std::vector<std::string>{"Version: V 0.6.5.3", "System: 6 CPU cores detected.",
                                               "System: llvmpipe (LLVM 15.0.6, 256 bits)",
                                               "System: OpenGL version 4.5 (Compatibility Profile) Mesa 22.3.6"}));
    EXPECT_EQ(GLContextState().RendererName, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(GLContextState().GLCaps.VideoMemoryMB, 320);
    EXPECT_TRUE(GLContextState().GLCaps.HasFragmentProgram);
    EXPECT_TRUE(GLContextState().GLCaps.HasRGTC);
}

TEST(GLCapabilityTest, SoftwareRenderersAreRecognisedByName) {
    EXPECT_TRUE(IsSoftwareRendererName("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(IsSoftwareRendererName("softpipe"));
    EXPECT_TRUE(IsSoftwareRendererName("Mesa DRI Software Rasterizer"));
    EXPECT_FALSE(IsSoftwareRendererName("NVIDIA GeForce GTX 1060/PCIe/SSE2"));
    // The word LLVM also appears in this hardware driver's name, so it cannot be what marks a
    // software renderer.
    EXPECT_FALSE(IsSoftwareRendererName("AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49)"));
}

// -- Minimum requirements and GL start --------------------------------------------------------

TEST_F(GLContextTest, MissingFragmentProgramsOrRGTCIsRefusedWithTheExactText) {
    struct TCase {
        const char* Name;
        const char* Extensions;
    };
    // Each refused list offers something close to what is missing: vertex programs do not stand in
    // for fragment programs, nor S3TC for RGTC.
    const TCase Cases[] = {
        {"no fragment programs", "GL_ARB_vertex_program GL_EXT_texture_compression_rgtc"},
        {"no RGTC", "GL_ARB_fragment_program GL_EXT_texture_compression_s3tc"},
        {"neither", "GL_ARB_vertex_program"},
    };
    for (const TCase& C : Cases) {
        Caught.clear();
        // Drains the recorded calls before the check, so the empty list expected at the end of the
        // loop covers both the check and GLStart.
        FakeGL::Take();
        Driver.Extensions = C.Extensions;
        RunCapabilityCheck();
        // The check logs lines of its own; they are dropped here so that the one message counted
        // below must come from GLStart.
        Caught.clear();
        EXPECT_FALSE(GLStart()) << C.Name;
        // ASSERT rather than EXPECT, because the next lines index Caught[0].
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Critical));
        EXPECT_EQ(Caught[0].Caption, "Kelmora");
        EXPECT_EQ(Caught[0].Text,
                  "This system does not meet the minimum requirements to run Kelmora. Updating the graphics driver "
                  "may solve the problem.");
        EXPECT_FALSE(MainState().GLRunning) << C.Name;
        EXPECT_EQ(GLStartedCount, 0) << C.Name;
        EXPECT_TRUE(FakeGL::Take().empty()) << C.Name << ": no GL state is set on refused hardware";
    }
    // Either RGTC extension will do.
    Driver.Extensions = "GL_ARB_fragment_program GL_ARB_texture_compression_rgtc";
    RunCapabilityCheck();
    EXPECT_TRUE(MeetsMinimumRequirements(GLContextState().GLCaps));
}

TEST_F(GLContextTest, StartSetsTheFixedStateRunsTheHookAndStartsTheEngine) {
    // GLStart judges the stored GLCaps, which SetUp left empty, so without this call it would
    // refuse to start.
    RunCapabilityCheck();
    IniState().TextureQuality = 4;
    // Any driver answer aside, this setting is what MultisampleOn is checked against below.
    IniState().HWMultisample = 4;
    ASSERT_TRUE(GLStart());
    // The exact list is compared, so another state call or a changed order fails. Both alignments
    // of 1 allow tightly packed pixel rows of any width.
    EXPECT_EQ(FakeGL::Take(), (std::vector<std::string>{
                                  Call("PixelStorei", GL_UNPACK_ALIGNMENT, 1),
                                  Call("PixelStorei", GL_PACK_ALIGNMENT, 1),
                                  Call("EnableClientState", GL_VERTEX_ARRAY),
                                  Call("LightModeli", GL_LIGHT_MODEL_LOCAL_VIEWER, 1),
                                  Call("Hint", GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST),
                                  Call("Disable", GL_DITHER),
                              }));
    EXPECT_EQ(GLStartedCount, 1);
    EXPECT_TRUE(MainState().GLRunning);
    EXPECT_TRUE(GLContextState().MultisampleOn);
    // Quality 4 selects the table row with anisotropy 2 and bias -0.5, which shows that GLStart
    // applies the texture setting itself.
    EXPECT_EQ(GLContextState().TexAnisotropyLevel, 2);
    EXPECT_FLOAT_EQ(GLContextState().TexBaseLODBias, -0.5f);
}

TEST_F(GLContextTest, WithoutAGLTableStartOnlyStartsTheEngine) {
    // Emptied after SetUp had bound it. GLCaps is empty too, as no check has run, so a successful
    // start shows that the minimum requirements are not applied when there is no table.
    GL = TGLProcs{};   // a build without a window layer
    ASSERT_TRUE(GLStart());
    EXPECT_TRUE(MainState().GLRunning);
    EXPECT_EQ(GLStartedCount, 1);
    EXPECT_TRUE(Caught.empty());
}

// -- Texture quality and swap interval ------------------------------------------------------------

TEST(TextureQualityTest, RowsOfTheTable) {
    struct TCase {
        int32_t Quality;
        uint32_t Mask;
        int32_t Aniso;
        float Bias;
    };
    // Each row is quality, filter mask, anisotropy and bias. Qualities 5 and 6 share the same
    // values, and the negative bias begins at 4.
    const TCase Cases[] = {
        {0, 0x00, 0, 0.0f}, {1, 0x40, 0, 0.0f},  {2, 0x70, 0, 0.0f},   {3, 0x70, 1, 0.0f},
        {4, 0xF0, 2, -0.5f}, {5, 0xF0, 4, -0.75f}, {6, 0xF0, 4, -0.75f},
    };
    for (const TCase& C : Cases) {
        ApplyTextureQuality(C.Quality);
        EXPECT_EQ(GLContextState().TexFilterMask, C.Mask) << C.Quality;
        EXPECT_EQ(GLContextState().TexAnisotropyLevel, C.Aniso) << C.Quality;
        EXPECT_FLOAT_EQ(GLContextState().TexBaseLODBias, C.Bias) << C.Quality;
        // The working bias equals the base right after a quality change; the supersampling
        // adjustment is a separate call.
        EXPECT_FLOAT_EQ(GLContextState().TexLODBias, C.Bias) << C.Quality;
    }
}

TEST(TextureQualityTest, OutOfRangeKeepsThePreviousValues) {
    // Quality 3 is chosen because its row differs from both ends of the table. Clamping -1 to 0
    // would give mask 0x00, and clamping 7 to 6 would give 0xF0, so either would be noticed.
    ApplyTextureQuality(3);
    for (int32_t Q : {-1, 7, 100}) {
        ApplyTextureQuality(Q);
        EXPECT_EQ(GLContextState().TexFilterMask, 0x70u) << Q;
        EXPECT_EQ(GLContextState().TexAnisotropyLevel, 1) << Q;
    }
}

TEST(TextureQualityTest, SupersamplingScalesTheBias) {
    ApplyTextureQuality(5);   // base -0.75
    // Indexed by the Supersample value. As shares of -0.75 these are nothing, a third, a third,
    // two thirds and the whole.
    const float Want[] = {0.0f, -0.25f, -0.25f, -0.5f, -0.75f};
    for (int32_t S = 0; S <= 4; ++S) {
        IniState().Supersample = S;
        // Works from the stored base and not from the last result: the first pass yields 0, and
        // scaling that again could never reach -0.25.
        UpdateSupersampleLODBias();
        EXPECT_FLOAT_EQ(GLContextState().TexLODBias, Want[S]) << "Supersample " << S;
    }
    IniState().Supersample = 0;
}

TEST(SwapIntervalTest, OffOnAndAdaptiveForNVIDIA) {
    EXPECT_EQ(SwapIntervalFor(false, false), 0);
    EXPECT_EQ(SwapIntervalFor(false, true), 0);
    EXPECT_EQ(SwapIntervalFor(true, false), 1);
    // A negative interval asks for adaptive sync, in which a late frame is swapped at once instead
    // of waiting for the next refresh. It needs both arguments true; NVIDIA alone, with sync off,
    // stays at 0.
    EXPECT_EQ(SwapIntervalFor(true, true), -1);
}

}  // namespace
