// The capability check, the minimum requirements, the texture quality, the swap interval and GL start.
#include "core/gl/LM_GLContext.h"

#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"

#include "core/data/LM_Inifile.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "core/threads/LM_WorkerThreads.h"
#include "platform/LP_GLContext.h"

#include <algorithm>
#include <cctype>

// Built on first use rather than at compile time: the record holds strings, which not every
// compiler here can construct as a constant.
TGLContextState& GLContextState() {
    static TGLContextState Rec;
    return Rec;
}
// Overwrites the one record in place, so references taken earlier from GLContextState() stay good
// and then read the start-up values.
void ResetGLContextState() { GLContextState() = TGLContextState{}; }
TPlatGLContext* RenderContext = nullptr;

const char* const MinimumRequirementsText =
    "This system does not meet the minimum requirements to run Kelmora. Updating the graphics driver may solve "
    "the problem.";


namespace {

// -- Capability check helpers ----------------------------------------------------------------

bool Contains(std::string_view Text, std::string_view Part) { return Text.find(Part) != std::string_view::npos; }

// The minor number counts only when the majors are equal: 2.0 satisfies a wanted 1.3 through its
// major, although 0 is below 3.
bool VersionAtLeast(int32_t Major, int32_t Minor, int32_t WantMajor, int32_t WantMinor) {
    return Major > WantMajor || (Major == WantMajor && Minor >= WantMinor);
}

// Both driver values are in KB, and a negative one counts as 0. A free-memory value of 100000 KB
// gives 97 MB, then (97 + 63) / 64 = 2 blocks, so 128 MB. With neither extension offered the
// result stays 0.
int32_t VideoMemoryMB(const TGLDriverInfo& Info) {
    int32_t MB = 0;
    if (HasGLExtension(Info.Extensions, "GL_NVX_gpu_memory_info")) MB = std::max(Info.NVXDedicatedKB, 0) / 1024;
    // Asked second, so it wins. It reports free memory only: rounded up to a multiple of 64 MB.
    if (HasGLExtension(Info.Extensions, "GL_ATI_meminfo"))
        MB = (std::max(Info.ATIFreeTextureKB, 0) / 1024 + 63) / 64 * 64;
    return MB;
}

// A std::string must not be built from a null pointer, so a missing table entry or a null answer
// becomes an empty text. The check then sees no vendor, no extensions and version 0.0.
std::string GLText(GLenum Name) {
    const GLubyte* S = GL.GetString ? GL.GetString(Name) : nullptr;
    return S ? std::string(reinterpret_cast<const char*>(S)) : std::string();
}

TGLDriverInfo ReadDriverInfo() {
    TGLDriverInfo Info;
    Info.Vendor = GLText(GL_VENDOR);
    Info.Renderer = GLText(GL_RENDERER);
    Info.Version = GLText(GL_VERSION);
    Info.Extensions = GLText(GL_EXTENSIONS);
    if (GL.GetIntegerv && HasGLExtension(Info.Extensions, "GL_NVX_gpu_memory_info")) {
        GLint KB = 0;
        GL.GetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &KB);
        Info.NVXDedicatedKB = KB;
    }
    if (GL.GetIntegerv && HasGLExtension(Info.Extensions, "GL_ATI_meminfo")) {
        GLint KB[4] = {};   // the query writes four values: total, largest block, auxiliary total and largest
        GL.GetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, KB);
        Info.ATIFreeTextureKB = KB[0];
    }
    return Info;
}

// -- Context set-up ------------------------------------------------------------------------------






void SetFixedGLState() {
    // Rows of pixel data are packed without padding. Under GL's default alignment of 4, a row of
    // three RGB byte pixels would be taken as 12 bytes instead of 9.
    GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // Positions are in every vertex format, so this array is switched on once here;
    // SetClientArrays does not touch it and Render only sets its pointer.
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
}

}  // namespace

// -- Capabilities ------------------------------------------------------------------------------

bool HasGLExtension(std::string_view Extensions, std::string_view Name) {
    // Compares the space-separated words one by one. A plain substring search would find
    // GL_ARB_shadow inside GL_ARB_shadow_ambient.
    size_t Pos = 0;
    while (Pos < Extensions.size()) {
        size_t End = Extensions.find(' ', Pos);
        if (End == std::string_view::npos) End = Extensions.size();
        if (Extensions.substr(Pos, End - Pos) == Name) return true;
        Pos = End + 1;
    }
    return false;
}

bool ParseGLVersion(std::string_view Version, int32_t& Major, int32_t& Minor) {
    Major = Minor = 0;
    size_t I = 0;
    auto Digit = [&](size_t At) { return At < Version.size() && std::isdigit(uint8_t(Version[At])); };
    if (!Digit(0)) return false;
    int32_t Ma = 0, Mi = 0;
    // The limit keeps a long run of digits from overflowing the number. For "12345.6" the loop
    // stops at 1234, and the 5 then fails the test for the dot; surplus minor digits are ignored.
    for (; Digit(I) && Ma < 1000; ++I) Ma = Ma * 10 + (Version[I] - '0');
    if (I >= Version.size() || Version[I] != '.' || !Digit(I + 1)) return false;
    for (++I; Digit(I) && Mi < 1000; ++I) Mi = Mi * 10 + (Version[I] - '0');
    Major = Ma;
    Minor = Mi;
    return true;
}

TGLCapabilities EvaluateGLCapabilities(const TGLDriverInfo& Info, const TGLProcGroups& Bound, bool HardwarePCF) {
    auto Ext = [&](std::string_view Name) { return HasGLExtension(Info.Extensions, Name); };
    int32_t Major, Minor;
    // The result is not needed: a version that cannot be read gives 0.0, which turns off HasGL12,
    // HasGL13 and HasGL20 and leaves multitexture and NPOT to their extensions.
    ParseGLVersion(Info.Version, Major, Minor);
    TGLCapabilities C;
    C.VendorNVIDIA = Contains(Info.Vendor, "NVIDIA");
    C.VendorIntel = Contains(Info.Vendor, "Intel");
    // Case matters here: "NVIDIA Corporation" contains "ati" but not "ATI", so it does not set
    // this flag.
    C.VendorATI = Contains(Info.Vendor, "ATI");
    C.HasGL12 = Bound.GL12 && VersionAtLeast(Major, Minor, 1, 2);
    C.HasGL13 = Bound.GL13 && VersionAtLeast(Major, Minor, 1, 3);
    C.HasGL20 = Bound.GL20 && VersionAtLeast(Major, Minor, 2, 0);
    // Multitexture is core GL since 1.3, so either the extension name or the version will do, but
    // the functions must be bound in both cases.
    C.HasMultitexture = Bound.Multitexture && (Ext("GL_ARB_multitexture") || VersionAtLeast(Major, Minor, 1, 3));
    C.VideoMemoryMB = VideoMemoryMB(Info);
    C.HasAnisotropic = Ext("GL_EXT_texture_filter_anisotropic");
    C.HasS3TC = Ext("GL_EXT_texture_compression_s3tc");
    C.HasLATC = Ext("GL_EXT_texture_compression_latc");
    C.HasRGTC = Ext("GL_EXT_texture_compression_rgtc") || Ext("GL_ARB_texture_compression_rgtc");
    C.HasVBO = Bound.VBO && Ext("GL_ARB_vertex_buffer_object");
    C.HasVertexProgram = Bound.VertexProgram && Ext("GL_ARB_vertex_program");
    C.HasFragmentProgram = Bound.FragmentProgram && Ext("GL_ARB_fragment_program");
    C.HasFBO = Bound.FBO && Ext("GL_EXT_framebuffer_object");
    C.HasNPOT = C.HasGL20 || Ext("GL_ARB_texture_non_power_of_two");
    C.HasShadow = Ext("GL_ARB_shadow");
    C.HasDepthTexture = Ext("GL_ARB_depth_texture");
    C.HasFogDistance = Ext("GL_NV_fog_distance");
    C.HasMultisample = Bound.Multisample && Ext("GL_ARB_multisample");
    C.HasFragmentProgramShadow = Ext("GL_ARB_fragment_program_shadow");
    C.HasTextureRG = Ext("GL_ARB_texture_rg");
    C.UseHardwarePCF = HardwarePCF && Ext("GL_NV_gpu_program4");
    C.HasColorTable = Bound.ColorTable && (Ext("GL_ARB_imaging") || Ext("GL_SGI_color_table"));
    C.HasCopyBuffer = Bound.CopyBuffer && Ext("GL_ARB_copy_buffer");
    // Intel drivers advertise vertex buffer objects that do not work reliably.
    if (C.VendorIntel) C.HasVBO = false;
    return C;
}

// Each rule overwrites the setting in memory and nothing here restores it, so a later check with
// other capabilities keeps the forced value. The last rule reaches Intel too, because the
// evaluation has already cleared HasVBO there.
void ApplyVendorRules(const TGLCapabilities& Caps) {
    if (Caps.VendorIntel) IniState().LinearRGB = false;
    if (Caps.VendorATI) IniState().NoProcMips = true;
    if (!Caps.HasVBO) IniState().DynamicVBOUsage = 0;
}

bool IsSoftwareRendererName(std::string_view Renderer) {
    return Contains(Renderer, "llvmpipe") || Contains(Renderer, "softpipe") ||
           Contains(Renderer, "Software Rasterizer") || Contains(Renderer, "GDI Generic");
}

void RunCapabilityCheck() {
    TGLDriverInfo Info = ReadDriverInfo();
    ReportMessage(MK_LogOnly, "Version", GLContextState().VersionText);
    ReportMessage(MK_LogOnly, "System", std::to_string(MainState().CPUCoreCount) + " CPU cores detected.");
    ReportMessage(MK_LogOnly, "System", Info.Renderer);
    ReportMessage(MK_LogOnly, "System", "OpenGL version " + Info.Version);
    GLContextState().RendererName = Info.Renderer;
    // The flags are stored before the vendor rules run, which read them. The PCF setting is passed
    // in so that the evaluation itself reads no settings.
    GLContextState().GLCaps = EvaluateGLCapabilities(Info, GLProcGroupsBound(GL), IniState().HardwarePCF != 0);
    ApplyVendorRules(GLContextState().GLCaps);
}

bool MeetsMinimumRequirements(const TGLCapabilities& Caps) { return Caps.HasFragmentProgram && Caps.HasRGTC; }

// -- Texture quality ---------------------------------------------------------------------------

bool TextureQualityRow(int32_t Quality, TTextureQualityRow& Row) {
    // Indexed directly by the quality number, so the range test below must match the seven rows.
    // Rows 5 and 6 are equal: both allow anisotropy up to 2^4 = 16 with a bias of -0.75.
    static const TTextureQualityRow Rows[] = {
        {0x00, 0, 0.0f}, {0x40, 0, 0.0f}, {0x70, 0, 0.0f}, {0x70, 1, 0.0f},
        {0xF0, 2, -0.5f}, {0xF0, 4, -0.75f}, {0xF0, 4, -0.75f},
    };
    if (Quality < 0 || Quality > 6) return false;
    Row = Rows[Quality];
    return true;
}

void ApplyTextureQuality(int32_t Quality) {
    TTextureQualityRow Row;
    if (!TextureQualityRow(Quality, Row)) return;
    GLContextState().TexFilterMask = Row.FilterMask;
    GLContextState().TexAnisotropyLevel = Row.AnisotropyLevel;
    GLContextState().TexBaseLODBias = Row.LODBias;
    // Puts the unscaled bias in force. The supersampling factor comes in through
    // UpdateSupersampleLODBias, so that has to run after this, as it does in GLStart.
    GLContextState().TexLODBias = GLContextState().TexBaseLODBias;
}

void UpdateSupersampleLODBias() { SetSupersampleLODBias(IniState().Supersample); }

// -- Swap interval ---------------------------------------------------------------------------

int32_t SwapIntervalFor(bool On, bool VendorNVIDIA) {
    if (!On) return 0;
    // With -1 a frame that misses the refresh is shown at once instead of waiting for the next
    // one.
    return VendorNVIDIA ? -1 : 1;
}

void SetVSync(bool On) {
    // Stored before the context test: a choice made without a context is kept, and GLStart passes
    // it in again.
    MainState().VSyncEnabled = On;
    if (!RenderContext) return;
    int32_t Interval = SwapIntervalFor(On, GLContextState().GLCaps.VendorNVIDIA);
    if (!PlatSetSwapInterval(Interval) && Interval < 0) PlatSetSwapInterval(1);
}

// -- GL start ----------------------------------------------------------------------------------

bool GLStart() {
    // Without a GL table (no window layer, or a window without a context) there is nothing to
    // check or set: the frame loop runs without drawing.
    bool HasGL = GL.GetString != nullptr;
    // Reads the stored flags, so RunCapabilityCheck has to come first: the start-up flags are all
    // false and would be refused. A refusal returns before the fixed GL state is set, OnGLStarted
    // runs or GLRunning is raised.
    if (HasGL && !MeetsMinimumRequirements(GLContextState().GLCaps)) {
        ReportMessage(MK_Critical, MainState().AppTitle, MinimumRequirementsText);
        return false;
    }
    if (HasGL) SetFixedGLState();
    ApplyTextureQuality(IniState().TextureQuality);
    UpdateSupersampleLODBias();
    SetVSync(MainState().VSyncEnabled);
    if (HasGL) {
        GL.Hint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        GL.Disable(GL_DITHER);
    }
    GLContextState().MultisampleOn = IniState().HWMultisample > 1;
    // Handlers run with the texture quality, swap interval and multisample flag in place, but
    // before this start sets GLRunning and tells the worker to run.
    OnGLStarted.Execute();
    MainState().GLRunning = true;
    if (WorkerThread) WorkerThread->Run();
    return true;
}
