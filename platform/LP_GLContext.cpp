// The GL context over SDL. SDL picks the window's visual from the attributes in force when the
// window is made and the context's version and profile from those in force when the context is
// made, so the two sets are applied at those two moments.
#include "platform/LP_GLContext.h"

#include <SDL.h>

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

struct TPlatGLContext {
    SDL_GLContext Sdl = nullptr;
};

void (*PlatGLFormatProc)(TPlatGLFormat& Format) = nullptr;

namespace {

SDL_Window* SdlWindow(TPlatWindow* Window) { return static_cast<SDL_Window*>(PlatNativeWindow(Window)); }

// The formats to try in order: the request, then without multisampling, then without stereo.
std::vector<TPlatGLFormat> FormatAttempts() {
    TPlatGLFormat Want;
    if (PlatGLFormatProc) PlatGLFormatProc(Want);
    if (Want.Samples < 2) Want.Samples = 0;
    std::vector<TPlatGLFormat> Tries{Want};
    if (Want.Samples) Tries.push_back({0, Want.Stereo});
    if (Want.Stereo) Tries.push_back({0, false});
    return Tries;
}

void SetPixelAttributes(const TPlatGLFormat& F) {
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STEREO, F.Stereo ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, F.Samples > 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, F.Samples > 1 ? F.Samples : 0);
}

SDL_GLContext CreateWithVersion(SDL_Window* W, int Major, int Minor, int Profile) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, Major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, Minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, Profile);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    return SDL_GL_CreateContext(W);
}

// Mesa keeps some caches reachable only from its driver's globals and frees them with the process,
// yet unloads the driver when the display closes, which would leave them unreachable (and make
// leak checkers report them). The driver that drew for us therefore stays loaded until exit.
int KeepDriverLoaded(dl_phdr_info* Info, size_t, void*) {
    const std::string Path = Info->dlpi_name ? Info->dlpi_name : "";
    if (Path.find("_dri.so") != std::string::npos) dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

}  // namespace

// -- Pixel format ----------------------------------------------------------------------------

bool PlatApplyGLFormat(int32_t Attempt) {
    std::vector<TPlatGLFormat> Tries = FormatAttempts();
    if (Attempt < 0 || size_t(Attempt) >= Tries.size()) return false;
    SetPixelAttributes(Tries[size_t(Attempt)]);
    return true;
}

// -- Context ---------------------------------------------------------------------------------

TPlatGLContext* PlatCreateGLContext(TPlatWindow* Window, std::string& Error) {
    SDL_Window* W = SdlWindow(Window);
    if (!W) {
        Error = "No window for the OpenGL context.";
        return nullptr;
    }
    SDL_GLContext C = CreateWithVersion(W, 4, 5, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    // SDL's defaults (2.1, no profile) take the window system's plain path, which gives the newest
    // compatibility version the driver has.
    if (!C) C = CreateWithVersion(W, 2, 1, 0);
    if (!C) {
        Error = SDL_GetError();
        return nullptr;
    }
    dl_iterate_phdr(KeepDriverLoaded, nullptr);
    return new TPlatGLContext{C};
}

bool PlatMakeGLCurrent(TPlatWindow* Window, TPlatGLContext* Context, std::string& Error) {
    if (SDL_GL_MakeCurrent(SdlWindow(Window), Context ? Context->Sdl : nullptr) != 0) {
        Error = SDL_GetError();
        return false;
    }
    return true;
}

void PlatDeleteGLContext(TPlatGLContext* Context) {
    if (!Context) return;
    if (SDL_GL_GetCurrentContext() == Context->Sdl) SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
    SDL_GL_DeleteContext(Context->Sdl);
    delete Context;
}

void PlatSwapGLWindow(TPlatWindow* Window) {
    if (SDL_Window* W = SdlWindow(Window)) SDL_GL_SwapWindow(W);
}

bool PlatSetSwapInterval(int32_t Interval) { return SDL_GL_SetSwapInterval(Interval) == 0; }

// -- Entry points and the format in use -----------------------------------------------------------

void* PlatGLGetProcAddress(const char* Name) { return SDL_GL_GetProcAddress(Name); }

TPlatGLFormat PlatCurrentGLFormat() {
    TPlatGLFormat F;
    if (!SDL_GL_GetCurrentContext()) return F;
    int Buffers = 0, Samples = 0, Stereo = 0;
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &Buffers);
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &Samples);
    SDL_GL_GetAttribute(SDL_GL_STEREO, &Stereo);
    F.Samples = Buffers > 0 ? Samples : 0;
    F.Stereo = Stereo != 0;
    return F;
}
