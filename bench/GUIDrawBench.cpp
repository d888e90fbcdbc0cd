// The GUI pass on a busy screen: 50 forms with 40 button-like controls each (2,000 controls) and
// 20,000 characters of caption text, built into the draw list and flushed. Measures the CPU time
// per frame spent building the draw list (no GL: the flush only counts) and reports the draw
// calls a frame needs, which must stay at a handful per form layer, not one per character.
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/controls/LM_GUI_Host.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int32_t Forms = 50, ControlsPerForm = 40, CaptionChars = 10;

int32_t ButtonProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg == CM_DrawBack) BevelProc(C->px, C->py, C->wdt, C->hgt, false, false);
    if (Msg == CM_DrawFront) DrawButtonCaption(*C);
    return 0;
}

struct TBusyScreen {
    TBusyScreen() {
        InstallHost(&Host);   // the root task follows the screen through it
        InitialiseGUI();
        StartGUIScale();
        // Stand for the uploaded glyph textures: private textures whose uploads wait for a context.
        for (int32_t I = 0; I < 4; ++I) {
            GUIFonts[I].Texture = AddTextureDeferred(nullptr, nullptr, CStr{}, 0);
            GUIFonts[I].Texture->glName = GLuint(I + 1);
        }
        ResizeScreen(1600, 1200);   // the screen buffer, its region and the root task
        for (int32_t F = 0; F < Forms; ++F) {
            TGUIForm* Form = new TGUIForm(GUIState().GUIRootTask);
            Form->Caption = "Form " + std::to_string(F);
            Form->Px = (F % 10) * 150;
            Form->Py = (F / 10) * 200 + 10;
            Form->Wdt = 300;
            Form->Hgt = 400;
            TGUIControl Table[ControlsPerForm];
            for (int32_t K = 0; K < ControlsPerForm; ++K) {
                TGUIControl& C = Table[K];
                C.MsgProc = ButtonProc;
                C.px = int16_t(8 + (K % 2) * 140);
                C.py = int16_t(8 + (K / 2) * 17);
                C.wdt = 130;
                C.hgt = 16;
                C.FCaption = std::string("Button ") + char('A' + K % 26) + std::to_string(K % 10);
                C.FCaption.resize(CaptionChars, '.');
            }
            Form->AssignControls(Table, ControlsPerForm - 1, false);
            Form->Open();
        }
    }
    ~TBusyScreen() {
        for (LMFont& F : GUIFonts) F.Texture = nullptr;
        FinaliseGUI();
        InstallHost(nullptr);
    }
    TGUIHost Host;
};

void BM_GUIPassBusyScreen(benchmark::State& State) {
    TBusyScreen Screen;
    int64_t Calls = 0, Verts = 0;
    for (auto _ : State) {
        GUIDraw.DrawCalls = 0;
        GUIDraw.Vertices = 0;
        DrawGUI();
        Calls += GUIDraw.DrawCalls;
        Verts += GUIDraw.Vertices;
    }
    const double N = double(State.iterations());
    State.counters["draw calls/frame"] = benchmark::Counter(double(Calls) / N);
    State.counters["draw calls/form"] = benchmark::Counter(double(Calls) / N / Forms);
    State.counters["vertices/frame"] = benchmark::Counter(double(Verts) / N);
    State.counters["chars/frame"] = benchmark::Counter(double(Forms * ControlsPerForm * CaptionChars));
    std::printf("GUI pass: %d forms, %d controls, %d characters: %.1f draw calls per frame (%.2f per form)\n", Forms,
                Forms * ControlsPerForm, Forms * ControlsPerForm * CaptionChars, double(Calls) / N,
                double(Calls) / N / Forms);
}
BENCHMARK(BM_GUIPassBusyScreen)->Unit(benchmark::kMillisecond);

}  // namespace
