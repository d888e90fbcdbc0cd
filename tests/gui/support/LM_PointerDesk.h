// A desktop for the GUI tests that drive the cursor without a window: it holds the pointer where
// the test puts it and keeps the last clip rectangle it was asked for (screen coordinates).
#pragma once

#include "core/window/LM_OS_Functions.h"

#include <optional>
#include <string>

class TPointerDesk final : public TWindowBackend {
public:
    bool Register(std::string&) override { return false; }
    TA2i DesktopSize() override { return {800, 600}; }
    TRect WorkArea() override { return {0, 0, 800, 600}; }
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
    TRect GetClientScreenRect() override { return {0, 0, 800, 600}; }
    TRect FrameExtents() override { return {}; }
    TA2i CursorScreenPos() override { return Pointer; }
    void SetCursorScreenPos(TA2i P) override { Pointer = P; }
    void ClipCursor(const TRect* R) override {
        if (R)
            Clip = *R;
        else
            Clip.reset();
    }
    TA2i Pointer{};
    std::optional<TRect> Clip;
};
