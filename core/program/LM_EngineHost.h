// The core's share of the host: the window layer, the main window's context and the texture unit,
// each reached only while its unit runs (between its Initialise and Finalise), as if it were not
// there otherwise. A program derives from it to add the GUI and the game (gui/controls/LM_GUI_Host.h,
// app/KelmoraHost.h) or installs it alone (a tool or test without a GUI). Main thread only.
#pragma once

#include "core/base/LM_Host.h"

class TEngineHost : public TProgramHost {
public:
    bool HasWindowLayer() const override;        // the window layer runs
    bool CreateMainWindow() override;            // from the settings
    void DestroyMainWindow() override;
    void RestoreMainWindow() override;
    void WindowProcedure(const TPlatMsg& Msg) override;
    void FlushTextureUploads() override;         // the texture unit's queued uploads and frees
    void SwapBuffers() override;                 // the main window's context
    void ReleaseContext() override;
};
