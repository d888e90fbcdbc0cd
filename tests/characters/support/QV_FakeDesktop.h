// A desktop for the window layer with no window: only the cursor's place on the screen is read
// (GetCursorClientPos), from Cursor. Install with SetWindowBackend; main thread.
#pragma once

#include "core/window/LM_OS_Functions.h"

#include <string>

class TFakeDesktop final : public TWindowBackend {
public:
    bool Register(std::string&) override { return true; }
    TA2i DesktopSize() override { return {1920, 1080}; }
    TRect WorkArea() override { return {0, 0, 1920, 1040}; }
    int32_t RefreshHz() override { return 60; }
    bool OpenWindow(const std::string&, const TRect&, std::string&) override { return false; }
    void CloseWindow() override {}
    bool HasWindow() override { return false; }
    void ShowWindow() override {}
    void HideWindow() override {}
    void MinimiseWindow() override {}
    void RaiseWindow() override {}
    bool SetFullscreen(bool, TA2i) override { return false; }
    void SetWindowed(const TRect&) override {}
    void RestoreDesktopMode() override {}
    TRect GetClientScreenRect() override { return WindowState().ClientScreenRect; }
    TRect FrameExtents() override { return {}; }
    TA2i CursorScreenPos() override { return Cursor; }
    void SetCursorScreenPos(TA2i P) override { Cursor = P; }
    void ClipCursor(const TRect*) override {}
    TA2i Cursor{530, 460};
};
