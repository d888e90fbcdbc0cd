// A desktop for the GUI tests that drive the cursor without a window: it holds the pointer where
// the test puts it and keeps the last clip rectangle it was asked for (screen coordinates). And
// TDeskGUITest, the base of the headless interaction fixtures: the GUI on that desk, with the
// platform queue's messages going through the window procedure. Main thread only.
#pragma once

#include "support/LM_GUIFixture.h"
#include "support/LM_TestHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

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

// The window focused, no button held, the client area the whole 800 x 600 desk and the clock at
// 10 s. The fixtures add their own input helpers: they differ in how a frame moves the clock.
class TDeskGUITest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        SetWindowBackend(&Desk);
        WindowState().ClientScreenRect = {0, 0, 800, 600};
        WindowState().ClipActive = false;
        WindowState().WrapOffset = {0, 0};
        DeskInstalled.emplace(DeskHost);
        MainState().WindowFocused = true;
        WindowState().MouseButtons = WindowState().IgnoredButtons = 0;
        WindowState().MiddleReleaseToGUI = true;
        PlatClearMessages();
        MainState().FrameTime = 10000;
    }
    void TearDown() override {
        PlatClearMessages();
        DeskInstalled.reset();
        TGUITest::TearDown();
        WindowState().ClipActive = false;
        WindowState().WrapOffset = {0, 0};
        SetWindowBackend(nullptr);
    }
    // Every queued message through the window procedure.
    static void Dispatch() {
        TPlatMsg M;
        while (PlatPeekMessage(M)) DispatchPlatMessage(M);
    }
    // Screen point of a client point of F.
    static TA2i Client(const TGUIForm* F, int32_t X, int32_t Y) {
        F->ClientToView(X, Y);
        return {X, Y};
    }

    TPointerDesk Desk;
    TDeskHost DeskHost;
    std::optional<TScopedHost> DeskInstalled;
};
