// The main window's rendering context: the pixel format asked for, the context made current on the
// window (created the first time) with the GL table bound and the capabilities checked, the swap
// and the release. Main thread only: the thread that owns the context.
#include "core/window/LM_WindowContext.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_GLContext.h"

namespace {

bool ContextUnitOn = false;   // between InitialiseGLContext and FinaliseGLContext

void RequestPixelFormat(TPlatGLFormat& Format) {
    Format.Samples = IniState().HWMultisample > 1 ? IniState().HWMultisample : 0;
    Format.Stereo = MainState().StereoMode == 2;
}

bool FailContext(const std::string& Reason, const char* Text) {
    if (!Reason.empty()) ReportMessage(MK_LogOnly, MainState().AppTitle, Reason);
    ReportMessage(MK_Critical, "Critical failure", Text);
    ReleaseRenderContext();
    return false;
}

// What the window really got against what was asked for.
void CheckPixelFormat() {
    TPlatGLFormat Got = PlatCurrentGLFormat();
    MainState().MultiSamples = Got.Samples;
    if (MainState().StereoMode == 2 && !Got.Stereo) {
        // Mono works: a warning, not a critical failure.
        MainState().StereoMode = 0;
        ReportMessage(MK_Warning, "Lumarch", "Quad buffer stereo mode unsupported.");
    }
}

void LowerSoftwareTextureSettings() {
    GLContextState().TexFilterMask = 3;
    IniState().TextureDetail = 1;
    GLContextState().TexAnisotropyLevel = 0;
}

}  // namespace

void SwapMainWindow() { PlatSwapGLWindow(WindowState().MainWindow); }

bool SetupDeviceContext(bool First) {
    if (!WindowState().MainWindow) {
        ReportMessage(MK_Critical, "Critical failure", "Failed to obtain window device context.");
        return false;
    }
    std::string Error;
    if (!RenderContext) {
        RenderContext = PlatCreateGLContext(WindowState().MainWindow, Error);
        if (!RenderContext) return FailContext(Error, "Failed to create OpenGL rendering context.");
    }
    if (!PlatMakeGLCurrent(WindowState().MainWindow, RenderContext, Error))
        return FailContext(Error, "Failed to assign device context.");
    if (!LoadGLProcs(PlatGLGetProcAddress))
        return FailContext("The driver lacks OpenGL 1.1 entry points.", "Failed to create OpenGL rendering context.");
    // A context made current starts from GL's defaults: nothing the state caches remember holds.
    ResetFixedFunctionCache();
    ResetTexUnitCache();
    CheckPixelFormat();
    RunCapabilityCheck();
    GLContextState().SoftwareRenderer = IsSoftwareRendererName(GLContextState().RendererName);
    if (GLContextState().SoftwareRenderer) LowerSoftwareTextureSettings();
    if (First && !GLStart()) {
        ReleaseRenderContext();
        return false;
    }
    return true;
}

void ReleaseRenderContext() {
    if (!RenderContext) return;
    MainState().GLRunning = false;
    std::string Error;
    PlatMakeGLCurrent(nullptr, nullptr, Error);
    PlatDeleteGLContext(RenderContext);
    RenderContext = nullptr;
    ClearGLProcs();
}

// -- Module ----------------------------------------------------------------------------------

bool GLContextStarted() { return ContextUnitOn; }

void InitialiseGLContext() {
    CreateContextProc = SetupDeviceContext;
    PlatGLFormatProc = RequestPixelFormat;
    ContextUnitOn = true;
}

void FinaliseGLContext() {
    ReleaseRenderContext();
    if (CreateContextProc == SetupDeviceContext) CreateContextProc = nullptr;
    if (PlatGLFormatProc == RequestPixelFormat) PlatGLFormatProc = nullptr;
    ContextUnitOn = false;
}
