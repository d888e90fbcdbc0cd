// The window layer's state, module start and end, the main window and its modes, display modes,
// the cursor clip with its wrap-around, key names, the clipboard and file services.
#include "core/window/LM_OS_Functions.h"

#include "core/data/LM_FilePaths.h"
#include "core/window/LM_GamePad.h"

#include "core/base/LM_HookOrder.h"
#include "core/gl/LM_GLContext.h"
#include "core/base/LM_Host.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {
constinit TWindowState WindowStateRec;
}
TWindowState& WindowState() { return WindowStateRec; }
void ResetWindowState() {
    FreeCursorTable();   // the table owns its cursors: clearing the slots alone would leak them
    WindowStateRec = TWindowState{};
}

TKeyCaptureProc KeyCapture;

TWindowInput* WindowInput = nullptr;
bool (*CreateContextProc)(bool First) = nullptr;

namespace {
bool WindowLayerOn = false;   // between InitialiseOSFunctions and FinaliseOSFunctions
}
bool WindowLayerStarted() { return WindowLayerOn; }




namespace {

TRect FromPlat(const TPlatRect& R) { return {R.L, R.T, R.R, R.B}; }
TPlatRect ToPlat(const TRect& R) { return {R.L, R.T, R.R, R.B}; }

// The platform's window: the real desktop.
class TPlatWindowBackend final : public TWindowBackend {
public:
    bool Register(std::string& Error) override {
        if (!PlatInitVideo(Error)) return false;
        PlatStartWindowEvents();
        return true;
    }
    TA2i DesktopSize() override {
        TPlatDisplayMode M = PlatDesktopMode();
        return {M.W, M.H};
    }
    TRect WorkArea() override { return FromPlat(PlatWorkArea()); }
    int32_t RefreshHz() override { return PlatWindowRefreshHz(WindowState().MainWindow); }
    bool OpenWindow(const std::string& Title, const TRect& Client, std::string& Error) override {
        WindowState().MainWindow = PlatCreateWindow(Title, ToPlat(Client), MinClientWidth, MinClientHeight, Error);
        return WindowState().MainWindow != nullptr;
    }
    void CloseWindow() override {
        PlatDestroyWindow(WindowState().MainWindow);
        WindowState().MainWindow = nullptr;
    }
    bool HasWindow() override { return WindowState().MainWindow != nullptr; }
    void ShowWindow() override { PlatShowWindow(WindowState().MainWindow); }
    void HideWindow() override { PlatHideWindow(WindowState().MainWindow); }
    void MinimiseWindow() override { PlatMinimiseWindow(WindowState().MainWindow); }
    void RaiseWindow() override { PlatRaiseWindow(WindowState().MainWindow); }
    bool SetFullscreen(bool ChangeMode, TA2i Size) override {
        return PlatSetWindowFullscreen(WindowState().MainWindow, ChangeMode, Size[0], Size[1]);
    }
    void SetWindowed(const TRect& Client) override { PlatSetWindowWindowed(WindowState().MainWindow, ToPlat(Client)); }
    void RestoreDesktopMode() override { PlatRestoreDesktopMode(WindowState().MainWindow); }
    TRect GetClientScreenRect() override { return FromPlat(PlatClientScreenRect(WindowState().MainWindow)); }
    TRect FrameExtents() override { return FromPlat(PlatFrameExtents(WindowState().MainWindow)); }
    TA2i CursorScreenPos() override {
        TA2i P{};
        PlatGetCursorScreenPos(P[0], P[1]);
        return P;
    }
    void SetCursorScreenPos(TA2i Pos) override { PlatSetCursorScreenPos(Pos[0], Pos[1]); }
    void ClipCursor(const TRect* Rect) override {
        if (!Rect) {
            PlatClipCursor(WindowState().MainWindow, nullptr);
            return;
        }
        TPlatRect R = ToPlat(*Rect);
        PlatClipCursor(WindowState().MainWindow, &R);
    }
};

TPlatWindowBackend PlatBackend;
TWindowBackend* Backend = &PlatBackend;
std::string VideoError;     // why the video system did not start at module start
bool ContextCreated = false;
// The decoration of the windowed window as last seen: a full-screen window has none to measure.
TRect WindowFrame;
bool Destroying = false;

// The screen saver may start only while the game is paused.
bool UpdateScreenSaver() {
    PlatAllowScreenSaver(MainState().PauseCount > 0);
    return true;
}

int32_t Width(const TRect& R) { return R.R - R.L; }
int32_t Height(const TRect& R) { return R.B - R.T; }

// The desktop mode is restored on failure; DisplayModeSize is the size in use afterwards.
bool EnterFullscreen() {
    TWindowBackend& B = *Backend;
    if (WindowState().ChangeDisplayMode && B.SetFullscreen(true, WindowState().DisplayModeSize)) return true;
    if (WindowState().ChangeDisplayMode) {
        ReportMessage(MK_Error, "Error", "Display mode not supported.");
        WindowState().ChangeDisplayMode = false;   // the desktop keeps its mode: nothing to give back later
        WindowState().DisplayModeSize = WindowState().ScreenSize;
    }
    return B.SetFullscreen(false, WindowState().ScreenSize);
}

void RequestDisplayMode() {
    TA2i Want = {IniState().ScreenModeWidth ? IniState().ScreenModeWidth : WindowState().ScreenSize[0],
                 IniState().ScreenModeHeight ? IniState().ScreenModeHeight : WindowState().ScreenSize[1]};
    WindowState().DisplayModeSize = WindowState().ScreenSize;
    if (Want == WindowState().ScreenSize) return;
    WindowState().ChangeDisplayMode = true;
    WindowState().DisplayModeSize = Want;
}

void AfterModeChange() {
    WindowState().ClipInFullScreen = WindowState().FullScreen;
    SetRefreshRate(Backend->RefreshHz());
}

bool SetUpContext() {
    bool First = !ContextCreated;
    bool Ok;
    if (CreateContextProc) {
        Ok = CreateContextProc(First);
    } else {
        // No context unit in this build: the window runs without drawing.
        Ok = true;
        if (First) GLStart();
    }
    if (Ok) ContextCreated = true;
    return Ok;
}

void ReportCritical(const std::string& Reason, const char* Text) {
    if (!Reason.empty()) ReportMessage(MK_LogOnly, MainState().AppTitle, Reason);
    ReportMessage(MK_Critical, "Critical failure", Text);
}

}  // namespace

void SetWindowBackend(TWindowBackend* NewBackend) { Backend = NewBackend ? NewBackend : &PlatBackend; }
TWindowBackend& WindowBackend() { return *Backend; }

// -- Module ----------------------------------------------------------------------------------

void InitialiseOSFunctions() {
    if (PlatInitVideo(VideoError)) VideoError.clear();
    WindowState().ScreenSize = Backend->DesktopSize();
    WindowState().DisplayModeSize = WindowState().ScreenSize;
    WindowState().DisplayModes = BuildDisplayModeList(PlatListDisplayModes());
    WindowState().CurrentDisplayModeIndex = FindDisplayModeIndex(WindowState().DisplayModes, WindowState().ScreenSize);
    SetRefreshRate(PlatDesktopMode().Hz);
    WindowLayerOn = true;
    ApplicationHandler.Add(UpdateScreenSaver, HookOrder::AppScreenSaver);
}

void FinaliseOSFunctions() {
    FinaliseXInput();   // the pads are pumped with the window's events: they go first
    if (Backend->HasWindow()) {
        // The pump ended without the window being closed (a failed start): no shutdown runs twice.
        WindowState().TemporaryWindow = true;
        DestroyMainWindow();
        WindowState().TemporaryWindow = false;
    }
    FreeCursorTable();
    WindowState().DisplayModes.clear();
    ApplicationHandler.Remove(UpdateScreenSaver);
    WindowLayerOn = false;
    PlatQuitVideo();
    WindowState().ClassRegistered = false;
    ContextCreated = false;
}

// -- Fitting -----------------------------------------------------------------------------------

TRect FitToWorkArea(const TRect& Outer, const TRect& WorkArea, bool Centre) {
    auto FitAxis = [Centre](int32_t Pos, int32_t Size, int32_t WorkPos, int32_t WorkSize, int32_t& OutPos,
                            int32_t& OutSize) {
        OutPos = Pos;
        OutSize = Size;
        if (Size > WorkSize) {
            OutSize = WorkSize;
            OutPos = WorkPos;
        } else if (Centre) {
            OutPos = WorkPos + (WorkSize - Size) / 2;
        }
    };
    int32_t X, Y, W, H;
    FitAxis(Outer.L, Width(Outer), WorkArea.L, Width(WorkArea), X, W);
    FitAxis(Outer.T, Height(Outer), WorkArea.T, Height(WorkArea), Y, H);
    return {X, Y, X + W, Y + H};
}

TRect WindowedClientRect(const TRect& OuterStart, TA2i ClientSize, const TRect& Frame, const TRect& WorkArea,
                         bool Centre) {
    int32_t FrameW = Frame.L + Frame.R, FrameH = Frame.T + Frame.B;
    int32_t W = std::max(ClientSize[0], MinClientWidth) + FrameW;
    int32_t H = std::max(ClientSize[1], MinClientHeight) + FrameH;
    TRect Outer = FitToWorkArea({OuterStart.L, OuterStart.T, OuterStart.L + W, OuterStart.T + H}, WorkArea, Centre);
    // A work area smaller than the minimum does not shrink the window below it.
    Outer.R = std::max(Outer.R, Outer.L + MinClientWidth + FrameW);
    Outer.B = std::max(Outer.B, Outer.T + MinClientHeight + FrameH);
    return {Outer.L + Frame.L, Outer.T + Frame.T, Outer.R - Frame.R, Outer.B - Frame.B};
}

// -- The main window ---------------------------------------------------------------------------

bool CreateMainWindow(int32_t X, int32_t Y, int32_t Width, int32_t Height, uint32_t Flags) {
    TWindowBackend& B = *Backend;
    if (B.HasWindow()) return true;   // one main window per run
    if (!WindowState().ClassRegistered) {
        std::string Error;
        if (!B.Register(Error)) {
            ReportCritical(VideoError.empty() ? Error : VideoError, "Failed to register window class.");
            return false;
        }
        WindowState().ClassRegistered = true;
        WindowState().ScreenSize = B.DesktopSize();
        if (!WindowState().CursorTable[0]) LoadCursorTable();
        PlatSetCursor(WindowState().CursorTable[CUR_Default]);   // the window's own cursor until the GUI picks one
    }
    RequestDisplayMode();
    bool WantFull = (Flags & CMW_FullScreen) != 0;
    TRect Client;
    WindowFrame = {};
    if (WantFull) {
        Client = {0, 0, std::max(Width, MinClientWidth), std::max(Height, MinClientHeight)};
    } else {
        WindowState().SavedRectValid = true;
        WindowFrame = B.FrameExtents();
        Client = WindowedClientRect({X, Y, X, Y}, {Width, Height}, WindowFrame, B.WorkArea(),
                                    (Flags & CMW_Centre) != 0);
    }
    std::string Error;
    if (!B.OpenWindow(MainState().AppTitle, Client, Error)) {
        ReportCritical(Error, "Failed to create window.");
        return false;
    }
    if (WantFull) EnterFullscreen();
    if (!SetUpContext()) {
        WindowState().TemporaryWindow = true;
        DestroyMainWindow();
        WindowState().TemporaryWindow = false;
        return false;
    }
    WindowState().FullScreen = WantFull;
    B.ShowWindow();
    WindowState().ScreenSize = B.DesktopSize();
    AfterModeChange();
    // The window's size reaches the frame buffer through the window procedure, as any later change,
    // but at once rather than posted: a frame drawn before the pump runs (the first run's
    // benchmark box) would otherwise go to a viewport of no size, which also makes glOrtho fail.
    TRect Now = B.GetClientScreenRect();
    Host().WindowProcedure({WM_SIZE, SIZE_RESTORED, MakeLParam(Now.R - Now.L, Now.B - Now.T)});
    PlatPostMessage(WM_WINDOWPOSCHANGED);
    return true;
}

bool CreateMainWindowFromSettings() {
    if (IniState().FullscreenSetting) return CreateMainWindow(0, 0, WindowState().ScreenSize[0], WindowState().ScreenSize[1], 0x1 | CMW_FullScreen);
    return CreateMainWindow(0, 0, IniState().WindowWidth, IniState().WindowHeight, 0x1 | CMW_Centre);
}

void DestroyMainWindow() {
    TWindowBackend& B = *Backend;
    if (!B.HasWindow() || Destroying) return;
    Destroying = true;
    // As on the desktop platform, the destroy message is handled while the window and its context
    // still exist, so the shutdown hooks may release what they own.
    B.HideWindow();
    OSWindowProcedure({WM_DESTROY, 0, 0});
    B.CloseWindow();
    WindowState().ClipActive = false;
    Destroying = false;
}

void ToggleFullscreen() {
    TWindowBackend& B = *Backend;
    if (!B.HasWindow()) return;
    if (!WindowState().FullScreen) WindowFrame = B.FrameExtents();
    const TRect& Frame = WindowFrame;
    if (WindowState().FullScreen) {
        TRect Client;   // leaving full screen gives the desktop its own mode back
        if (WindowState().SavedRectValid)
            Client = WindowedClientRect(WindowState().SavedWindowRect, {Width(WindowState().SavedWindowRect), Height(WindowState().SavedWindowRect)}, Frame,
                                        B.WorkArea(), false);
        else
            Client = WindowedClientRect({0, 0, 0, 0}, {IniState().WindowWidth, IniState().WindowHeight}, Frame, B.WorkArea(),
                                        true);
        B.SetWindowed(Client);
        WindowState().FullScreen = false;
    } else {
        // Remembered as the outer origin with the client's size.
        TRect C = B.GetClientScreenRect();
        WindowState().SavedWindowRect = {C.L - Frame.L, C.T - Frame.T, C.R - Frame.L, C.B - Frame.T};
        WindowState().SavedRectValid = true;
        EnterFullscreen();
        WindowState().FullScreen = true;
    }
    AfterModeChange();
}

void RestoreMainWindow() {
    ReportMessage(MK_LogOnly, MainState().AppTitle, "A second start asked this one to show itself.");
    Backend->RaiseWindow();
}

// -- Display modes -----------------------------------------------------------------------------

std::vector<TDisplayMode> BuildDisplayModeList(std::span<const TPlatDisplayMode> Modes) {
    std::vector<TDisplayMode> List;
    for (const TPlatDisplayMode& M : Modes) {
        if (M.W < 640) continue;
        auto Same = std::find_if(List.begin(), List.end(), [&](const TDisplayMode& D) {
            return D.res[0] == M.W && D.res[1] == M.H;
        });
        if (Same == List.end()) {
            List.push_back({{M.W, M.H}, 0, {M.Hz}});
        } else if (M.Hz > 1 && std::find(Same->ref.begin(), Same->ref.end(), M.Hz) == Same->ref.end()) {
            Same->ref.push_back(M.Hz);
            Same->refs = int32_t(Same->ref.size()) - 1;
        }
    }
    std::stable_sort(List.begin(), List.end(), [](const TDisplayMode& A, const TDisplayMode& B) {
        return int64_t(A.res[0]) * A.res[1] < int64_t(B.res[0]) * B.res[1];
    });
    return List;
}

int32_t FindDisplayModeIndex(const std::vector<TDisplayMode>& Modes, TA2i Size) {
    for (size_t I = 0; I < Modes.size(); ++I)
        if (Modes[I].res == Size) return int32_t(I);
    return 0;
}

// -- Cursor clip, wrap-around and capture --------------------------------------------------------

namespace {

void ApplyClip() {
    TRect Screen = {WindowState().WrapOffset[0], WindowState().WrapOffset[1], WindowState().WrapOffset[0] + WindowState().ScreenSize[0], WindowState().WrapOffset[1] + WindowState().ScreenSize[1]};
    TRect R;
    if (!IntersectRect(R, Screen, WindowState().ClipRect)) {
        Backend->ClipCursor(nullptr);
        return;
    }
    R = {R.L - WindowState().WrapOffset[0], R.T - WindowState().WrapOffset[1], R.R - WindowState().WrapOffset[0], R.B - WindowState().WrapOffset[1]};
    Backend->ClipCursor(&R);
}

// One axis per call: a cursor on a screen edge jumps next to the opposite edge.
void WrapCursor(TA2i& P) {
    const int32_t W = WindowState().ScreenSize[0], H = WindowState().ScreenSize[1];
    if (P[0] <= 0) {
        WindowState().WrapOffset[0] -= W;
        P[0] = W - 2;
    } else if (P[0] >= W - 1) {
        WindowState().WrapOffset[0] += W;
        P[0] = 1;
    } else if (P[1] <= 0) {
        WindowState().WrapOffset[1] -= H;
        P[1] = H - 2;
    } else if (P[1] >= H - 1) {
        WindowState().WrapOffset[1] += H;
        P[1] = 1;
    } else {
        return;
    }
    Backend->ClipCursor(nullptr);
    Backend->SetCursorScreenPos(P);
    ApplyClip();
}

}  // namespace

void ClipCursorToRect(const TRect* Rect) {
    WindowState().WrapOffset = {0, 0};
    if (!Rect) {
        WindowState().ClipActive = false;
        Backend->ClipCursor(nullptr);
        if (WindowState().ClipInFullScreen && MainState().WindowFocused) Backend->ClipCursor(&WindowState().ClientScreenRect);
        return;
    }
    const TRect& C = WindowState().ClientScreenRect;
    WindowState().ClipRect.L = Rect->L == ClipScreenEdge ? 1 : Rect->L + C.L;
    WindowState().ClipRect.T = Rect->T == ClipScreenEdge ? 1 : Rect->T + C.T;
    WindowState().ClipRect.R = Rect->R == ClipScreenEdge ? WindowState().ScreenSize[0] - 1 : Rect->R + C.L;
    WindowState().ClipRect.B = Rect->B == ClipScreenEdge ? WindowState().ScreenSize[1] - 1 : Rect->B + C.T;
    WindowState().ClipActive = true;
    ApplyClip();
}

void GetCursorClientPos(int32_t& X, int32_t& Y) {
    TA2i P = Backend->CursorScreenPos();
    if (WindowState().ClipActive) WrapCursor(P);
    X = P[0] - WindowState().ClientScreenRect.L + WindowState().WrapOffset[0];
    Y = P[1] - WindowState().ClientScreenRect.T + WindowState().WrapOffset[1];
}

void SetCursorClientPos(int32_t X, int32_t Y) {
    Backend->SetCursorScreenPos({X + WindowState().ClientScreenRect.L, Y + WindowState().ClientScreenRect.T});
}

void CaptureMouse() { PlatCaptureMouse(true); }
void ReleaseMouse() { PlatCaptureMouse(false); }

// -- Keys, clipboard and files -------------------------------------------------------------------

std::string GetKeyName(uint32_t Vk) {
    bool Extended = false;
    uint32_t Scan = PlatScanFromVk(Vk, Extended);
    // The key's own extended flag goes with its scan code, so the arrows are "Left", "Up", ...
    // and not the keypad keys that share their scan codes.
    std::string Name = PlatScanKeyName(Scan, Extended);
    if (Name.size() > 15) Name.resize(15);
    return Name;
}

bool SetClipboardText(const std::string& Text) { return PlatSetClipboardText(Cp1252ToUtf8(Text)); }

bool GetClipboardText(std::string& Text) {
    std::string Utf8;
    Text.clear();
    if (!PlatGetClipboardText(Utf8)) return false;
    Text = Utf8ToCp1252(Utf8, '?');
    return true;
}

bool DeleteFileNamed(const std::string& Path) {
    std::error_code Ec;
    return std::filesystem::remove(Path, Ec);
}

bool ChangeCurrentDir(const std::string& Path) {
    std::error_code Ec;
    std::filesystem::current_path(Path, Ec);
    if (Ec) return false;
    SetCurrentDataDir(Path);
    return true;
}
