// A library's share of the host as the tests run it: the same host (TBase: TEngineHost, TGUIHost,
// TRenderHost, TGameHost), whose frames may stay in the back buffer, where the tests read their
// pixels (and presenting on the shared virtual display only adds the driver's presentation
// threads). Main thread only.
#pragma once

#include "core/base/LM_Host.h"

template <class TBase>
class TTestHost : public TBase {
public:
    bool Present = true;   // false: a redrawn frame is not swapped to the window
    void SwapBuffers() override {
        if (Present) TBase::SwapBuffers();
    }
};

// Installs a host for as long as it lives and puts back the one installed before.
class TScopedHost {
public:
    explicit TScopedHost(TProgramHost& NewHost) : Saved(InstallHost(&NewHost)) {}
    ~TScopedHost() { InstallHost(Saved); }
    TScopedHost(const TScopedHost&) = delete;
    TScopedHost& operator=(const TScopedHost&) = delete;

private:
    TProgramHost* Saved;
};
