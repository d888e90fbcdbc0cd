// The OpenGL side of the main window: the pixel format a new window asks for, the rendering context
// (a compatibility profile), making it current, swapping, the swap interval, the lookup of entry
// points and the format the context really got. Main thread only: the thread that owns the window.
//
// The pixel format is chosen when the window is made, so the window layer asks for it just before
// (PlatApplyGLFormat). A format the display cannot give is dropped step by step (multisampling
// first, then stereo) rather than failing the window; the context unit compares what it got with
// what it asked for. Copy against exchange swaps is not a choice the window systems here offer.
#pragma once

#include "platform/LP_Window.h"

#include <cstdint>
#include <string>

// -- Pixel format ----------------------------------------------------------------------------
// Always: 8 bits per colour channel, no alpha, 24-bit depth, no stencil or accumulation, double
// buffered.
struct TPlatGLFormat {
    int32_t Samples = 0;    // above 1: a multisample format with that many samples
    bool Stereo = false;    // quad-buffer stereo
};

// Fills the request for the window about to be made; set by the context unit. Null: the fixed
// part only.
extern void (*PlatGLFormatProc)(TPlatGLFormat& Format);

// Called by the window layer before each try at a GL window: Attempt 0 sets the request, each
// later one a plainer format. False when there is no plainer format left to try.
bool PlatApplyGLFormat(int32_t Attempt);

// -- Context ---------------------------------------------------------------------------------
struct TPlatGLContext;   // opaque; the engine keeps one for the run

// A compatibility-profile context for the window: OpenGL 4.5 when the driver offers it, otherwise
// the newest it has. Current on return. nullptr with the reason in Error.
TPlatGLContext* PlatCreateGLContext(TPlatWindow* Window, std::string& Error);
// Makes Context current on Window; both nullptr releases the current context.
bool PlatMakeGLCurrent(TPlatWindow* Window, TPlatGLContext* Context, std::string& Error);
void PlatDeleteGLContext(TPlatGLContext* Context);   // releases it first when current
void PlatSwapGLWindow(TPlatWindow* Window);
// 0 off, 1 every refresh, -1 adaptive (late frames are not held back). False when the driver
// refuses that interval.
bool PlatSetSwapInterval(int32_t Interval);

// -- Entry points and the format in use -----------------------------------------------------------
void* PlatGLGetProcAddress(const char* Name);   // needs a window made for GL
TPlatGLFormat PlatCurrentGLFormat();            // of the current context; zeros without one
