// The GUI's share of the host, on top of the core's: the cursor's frame update, the GUI pass, the
// root task following the game's start and the screen's size, and the message sink's GUI boxes,
// each only while its part of the GUI runs. A program derives from it to add the game
// (app/KelmoraHost.h) or installs it as it is (a tool or test with a GUI). Main thread only.
#pragma once

#include "core/program/LM_EngineHost.h"

class TGUIHost : public TEngineHost {
public:
    void CursorUpdate(int Arg) override;
    void DrawGUI() override;
    void ActivateRootTask(int32_t FocusCode) override;
    void ResizeRootTask(int32_t Width, int32_t Height) override;
    void GUIMessageBox(uint32_t Kind, const std::string& Caption, const std::string& Text) override;
};
