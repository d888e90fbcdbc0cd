// The system benchmark: the fill rate of an off-screen target with a trivial fragment program.
#include "gui/settings/LM_HW_Config.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "gui/forms/LM_GUI_MessageBox.h"

#include <algorithm>
#include <cmath>

const char* const BenchmarkFragmentProgram =
    "!!ARBfp1.0OPTION ARB_precision_hint_fastest;PARAM c0 = {0.27, 0.456, 0.12, 0.00146};"
    "PARAM c1 = {0.07, 0.621, 0.23, 48.0};TEMP r0, r1, r2;MOV result.color, c0;END";

namespace {

constexpr int32_t TargetSize = 1024;
constexpr int32_t Passes = 3;
constexpr float RateScale = 180.0f;   // the rate of the machine the presets were tuned on, index 1

// One quad over the whole target: x, y, z, u, v.
constexpr float QuadVertices[20] = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 1, 0, 2, 2, 0, 1, 0, 0, 2};

struct TBenchObjects {
    GLuint Texture = 0, FBO = 0, Program = 0, Buffer = 0;
};

bool CanRun() {
    return GL.GenFramebuffersEXT && GL.BindFramebufferEXT && GL.FramebufferTexture2DEXT && GL.GenTextures &&
           GL.TexImage2D && GL.GenBuffersARB && GL.BindBufferARB && GL.BufferDataARB && GL.VertexPointer &&
           GL.TexCoordPointer && GL.DrawArrays && GL.Finish && GL.Ortho;
}

void SetUp(TBenchObjects& O) {
    SetActiveTexUnit(0);
    GL.Enable(GL_TEXTURE_2D);
    GL.GenTextures(1, &O.Texture);
    GL.BindTexture(GL_TEXTURE_2D, O.Texture);
    GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(GL_RGBA8), TargetSize, TargetSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(GL_REPEAT));
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(GL_REPEAT));
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(GL_LINEAR));
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(GL_LINEAR));
    GL.GenFramebuffersEXT(1, &O.FBO);
    GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, O.FBO);
    FrameBufferState().BoundFBO = O.FBO;
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, O.Texture, 0);
    GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    GL.Viewport(0, 0, TargetSize, TargetSize);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.Ortho(0, 1, 0, 1, -1, 1);
    GL.MatrixMode(GL_MODELVIEW);
    GL.LoadIdentity();
    BindVertexProgram(0);
    O.Program = CreateFragmentProgram(BenchmarkFragmentProgram);
    if (O.Program) {
        BindFragmentProgram(O.Program);
    } else {
        // No assembly programs: the fixed pipeline writes the same colour, so the fill is alike.
        const GLfloat Colour[4] = {0.27f, 0.456f, 0.12f, 0.00146f};
        if (GL.Color4fv) GL.Color4fv(Colour);
    }
    // The target is the texture: nothing may be sampled from it while drawing into it.
    GL.BindTexture(GL_TEXTURE_2D, 0);
    ResetTexUnitCache();
    SetBlendFunc(BF_Off);
    GL.Disable(GL_DEPTH_TEST);
    SetLighting(false);
    GL.Disable(GL_CULL_FACE);
    CheckFramebufferStatus("Benchmark FBO status");
    GL.GenBuffersARB(1, &O.Buffer);
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, O.Buffer);
    GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof QuadVertices, QuadVertices, GL_STATIC_DRAW_ARB);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    GL.VertexPointer(3, GL_FLOAT, 20, nullptr);
    GL.TexCoordPointer(2, GL_FLOAT, 20, reinterpret_cast<const void*>(intptr_t(12)));
    CheckGLError("Benchmark setup error");
}

void Draw(int32_t Quads) {
    GL.Clear(GL_COLOR_BUFFER_BIT);
    for (int32_t I = 0; I < Quads; ++I) GL.DrawArrays(GL_QUADS, 0, 4);
    GL.Finish();
}

// The best of the passes, in frames per period.
int32_t Measure() {
    const int64_t Period = std::max<int64_t>(1, PerfTicksPerMs() * 1000 / 2);
    int64_t Start = GetPerfCounter();
    while (GetPerfCounter() - Start < Period) Draw(4);
    CheckGLError("Benchmark warmup error");
    int32_t Best = 0;
    for (int32_t Pass = 0; Pass < Passes; ++Pass) {
        Start = GetPerfCounter();
        int64_t Count = 0, Elapsed = 0;
        do {
            Draw(8);
            ++Count;
            Elapsed = GetPerfCounter() - Start;
        } while (Elapsed < Period);
        // Whole periods: a pass that overran into a second one (a slow last frame) is not halved.
        const int64_t Periods = std::max<int64_t>(1, Elapsed / Period);
        Best = std::max(Best, int32_t(std::lround(double(Count) / double(Periods))));
    }
    return Best;
}

void CleanUp(TBenchObjects& O) {
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    FrameBufferState().BoundFBO = 0;
    if (GL.DeleteFramebuffersEXT) GL.DeleteFramebuffersEXT(1, &O.FBO);
    GL.BindTexture(GL_TEXTURE_2D, 0);
    GL.DeleteTextures(1, &O.Texture);
    ResetTexUnitCache();
    DeleteFragmentProgram(O.Program);
    // The vertex array stays on: the context keeps it on from its start for everything that draws.
    GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    ResetClientArrayCache();
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.DeleteBuffersARB(1, &O.Buffer);
    GL.DrawBuffer(GL_BACK);
    CheckGLError("Benchmark cleanup error");
    // The screen's own viewport and matrices come back with its next bind and frame.
    if (FrameBufferState().CurrentFrameBuffer) FrameBufferState().CurrentFrameBuffer->Reset();
}

// One frame so that the box is on screen before the measuring holds the main thread.
void ShowFrame() {
    if (!MainState().NestedFramesEnabled) return;
    RequestRedraw();
    FrameStep();
}

}  // namespace

bool RunSystemBenchmark(bool ReopenDialog) {
    if (!CanRun()) {
        ReportMessage(MK_LogOnly, "Configuration", "No benchmark: the GL context lacks frame-buffer objects or buffers.");
        return false;
    }
    const bool DialogShown = HWConfigState().SettingsDlg && HWConfigState().SettingsDlg->Visiblen();
    if (DialogShown) HWConfigState().SettingsDlg->SetVisiblen(false);
    // Boxes held from the start (a damaged file found before the GUI ran) open now, behind the
    // benchmark's own: the frame below would open them on top of it, hiding what the game is doing.
    ShowHeldMessageBoxes();
    TMessageBox* Box = ShowMessageBox("Configuration", "Analysing system\x85", MB_NoClose, nullptr);
    ShowFrame();

    TBenchObjects O;
    SetUp(O);
    const int32_t Best = Measure();
    IniState().PerfIndex = float(Best) / RateScale;
    ReportMessage(MK_LogOnly, "Configuration",
                  "Benchmark: " + std::to_string(Best) + " frames per half second, performance index " +
                      FormatPerfIndex(IniState().PerfIndex) + (O.Program ? "." : " (without a fragment program)."));

    if (Box) Box->Close(nullptr);
    if (ReopenDialog && HWConfigState().SettingsDlg) {
        HWConfigState().SettingsDlg->SetVisiblen(true);
        HWConfigState().SettingsDlg->Activate(-1);
    }
    CleanUp(O);
    return true;
}
