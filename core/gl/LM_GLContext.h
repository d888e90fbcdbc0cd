// OpenGL on the main window: the capability check that turns the driver's vendor, version and
// extensions into the flags the renderer and texture code read, the minimum requirements, the fixed
// state set once at GL start (GLStart), the texture-quality table and the swap interval. The
// context itself is made on the window by core/window/LM_WindowContext. Main thread only: the
// thread that owns the context.
//
// The check itself is a pure function of the driver's strings and of which groups of the GL table
// could be bound (EvaluateGLCapabilities), so every vendor rule is testable without that hardware.
#pragma once

#include "core/gl/LM_OpenGL.h"

#include <cstdint>
#include <string>
#include <string_view>

struct TPlatGLContext;

// -- Capabilities ------------------------------------------------------------------------------
// The flags of the last check; they keep their values after the context is gone.
struct TGLCapabilities {
    bool VendorNVIDIA = false, VendorIntel = false, VendorATI = false;   // case-sensitive in GL_VENDOR
    bool HasGL12 = false, HasGL13 = false, HasGL20 = false;
    bool HasMultitexture = false;
    int32_t VideoMemoryMB = 0;        // 0 when the driver does not say
    bool HasAnisotropic = false;
    bool HasS3TC = false, HasLATC = false, HasRGTC = false;
    bool HasVBO = false;
    bool HasVertexProgram = false, HasFragmentProgram = false;
    bool HasFBO = false;
    bool HasNPOT = false;
    bool HasShadow = false, HasDepthTexture = false, HasFogDistance = false;
    bool HasMultisample = false;
    bool HasFragmentProgramShadow = false;
    bool HasTextureRG = false;
    bool UseHardwarePCF = false;      // also needs the "HardwarePCF" setting
    bool HasColorTable = false;
    bool HasCopyBuffer = false;
};

// What the context's checks found and the texture quality in force, in one record: tests reset it
// with ResetGLContextState(). Main thread.
struct TGLContextState {
    TGLCapabilities GLCaps{};
    std::string RendererName;              // GL_RENDERER of the last check, for the settings dialog
    std::string VersionText = "V 0.6.5.3"; // the program's version, as logged ("V 0.6.5.3")
    bool SoftwareRenderer = false;         // see IsSoftwareRendererName
    bool MultisampleOn = false;            // "HWMultisample" above 1 at GL start
    // Texture quality: the values the texture manager applies to every texture it binds.
    uint32_t TexFilterMask = 0xF0;         // texture parameter bits the quality allows; 0xF0 by default
    int32_t TexAnisotropyLevel = 0;        // 0-4: anisotropy up to 2^level
    float TexBaseLODBias = 0;              // of the quality row
    float TexLODBias = 0;                  // in force: the base bias scaled by the supersampling
};
TGLContextState& GLContextState();
void ResetGLContextState();   // the start-up values (tests)

// What the check reads from the driver. The memory values are only asked for when the extension
// that defines them is offered.
struct TGLDriverInfo {
    std::string Vendor, Renderer, Version, Extensions;
    int32_t NVXDedicatedKB = 0;       // GL_NVX_gpu_memory_info: dedicated video memory
    int32_t ATIFreeTextureKB = 0;     // GL_ATI_meminfo: first value of the free texture memory
};

// Flags in the order of the capability table, with the Intel rule (no VBOs) applied. A version
// group counts only when GL_VERSION reaches it as well, since some window systems bind any name.
TGLCapabilities EvaluateGLCapabilities(const TGLDriverInfo& Info, const TGLProcGroups& Bound, bool HardwarePCF);
bool HasGLExtension(std::string_view Extensions, std::string_view Name);   // whole names only
// Major and minor from the start of GL_VERSION ("4.5 (Compatibility Profile) Mesa 22.3.6");
// false, and 0.0, when it does not start with a version.
bool ParseGLVersion(std::string_view Version, int32_t& Major, int32_t& Minor);
// The settings the driver overrules: Intel turns "LinearRGB" off, ATI turns "NoProcMips" on, and
// without VBOs dynamic geometry uses client arrays ("DynamicVBO" usage 0).
void ApplyVendorRules(const TGLCapabilities& Caps);

// Reads the current context through GL, logs the version, core count, renderer and GL version
// lines, fills GLCaps and RendererName and applies the vendor rules. Each time a context is made
// current.
void RunCapabilityCheck();

// The driver draws on the CPU: the filter mask, anisotropy and "TextureDetail" are lowered when the
// context is made, and again by the texture manager once GLStart has applied the quality row; the
// GUI lowers its own texture flags to 3 when it sees this set.
bool IsSoftwareRendererName(std::string_view Renderer);

// -- Minimum requirements ----------------------------------------------------------------------
bool MeetsMinimumRequirements(const TGLCapabilities& Caps);   // fragment programs and RGTC
extern const char* const MinimumRequirementsText;             // the refusal, caption AppTitle

// -- Texture quality ("TextureQuality" selects a row at GL start) --------------------------------
// The values the texture manager applies to every texture it binds.

struct TTextureQualityRow {
    uint32_t FilterMask = 0;
    int32_t AnisotropyLevel = 0;
    float LODBias = 0;
};
bool TextureQualityRow(int32_t Quality, TTextureQualityRow& Row);   // false outside 0..6
void ApplyTextureQuality(int32_t Quality);   // outside 0..6 the previous values stay
// TexLODBias := TexBaseLODBias x (Supersample - 1 when above 1, else Supersample) / 3.
void UpdateSupersampleLODBias();

// -- Swap interval ---------------------------------------------------------------------------
// 0 off; on: -1 (adaptive) for NVIDIA, 1 otherwise.
int32_t SwapIntervalFor(bool On, bool VendorNVIDIA);
// Stores VSyncEnabled and, with a context, sets the interval; an adaptive interval the driver
// refuses becomes 1.
void SetVSync(bool On);

// -- The context -----------------------------------------------------------------------------
extern TPlatGLContext* RenderContext;   // the one rendering context of the run, or null; the window's context unit makes and frees it

// -- GL start ------------------------------------------------------------------------------------
// Once the first context is current (or at once without a window layer): minimum requirements,
// fixed GL state, texture quality, swap interval, OnGLStarted, GLRunning, the worker. False when
// the context is below the minimum (reported as critical).
bool GLStart();
