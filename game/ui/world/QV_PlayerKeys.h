// The player's keys: the stored key bindings (scan codes, or direct codes) turned into the virtual
// keys the player controls test in KeyState, and the link through which the settings dialog reaches
// audio, the game's view and the player. Main thread.
#pragma once

#include "gui/settings/LM_HW_Config.h"

#include <array>
#include <cstdint>

constexpr uint32_t KC_CodeBits = 0xFF;   // a key code's scan code, or a mouse or direct code's number

// The virtual key of each bound action, in the binding table's order; 0 for a code that names no
// key this keyboard has.
extern std::array<uint8_t, KeyBindingCount> PlayerKeys;

// A binding's virtual key: a direct code ($4000 + n or $8000 + n, mouse buttons among them) is n
// itself; a scan code is the key that sends it on a US keyboard (Shift, Ctrl and Alt without side).
uint8_t KeyCodeToVk(uint32_t Code);
// PlayerKeys from KeyBindings; called whenever the bindings change.
void UpdatePlayerKeyBindings();
// True while the action's key (or button) is held.
bool PlayerActionHeld(int32_t Action);

class T3DView;

// The settings' link to audio, the game's 3D view and its renderer, and the player. Without a view
// the view's settings apply when one is made (a view takes them from the settings).
class TGameSettingsLink final : public TSettingsLink {
public:
    float Volume() override;
    void SetVolume(float Volume) override;
    bool Music() override;
    void SetMusic(bool On) override;
    bool HasGameViewport() override { return View != nullptr; }
    void SetViewSupersample(int32_t Level) override;
    void SetViewShadingQuality(int32_t Quality) override;
    void SetViewShadowDetail(int32_t Detail) override;
    void SetViewShowFPS(bool On) override;
    void SetRendererShadowQuality(int32_t Quality) override;
    void UpdatePlayerKeyBindings() override { ::UpdatePlayerKeyBindings(); }
    void SetCamFollow(bool On) override;

    T3DView* View = nullptr;   // borrowed: the game's view, set while it exists
};
extern TGameSettingsLink GameSettingsLink;
