#include "game/ui/world/QV_PlayerKeys.h"

#include "audio/LMA_Main.h"
#include "characters/body/QV_FrontEnd.h"
#include "core/window/LM_OS_Functions.h"
#include "game/ui/world/QV_GameScene.h"
#include "platform/LP_Window.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/renderer/LM_RendererSettings.h"
#include "scene/world/LM_Scenes.h"

std::array<uint8_t, KeyBindingCount> PlayerKeys{};
TGameSettingsLink GameSettingsLink;

uint8_t KeyCodeToVk(uint32_t Code) {
    if (Code & (KC_Mouse | KC_Direct)) return uint8_t(Code & KC_CodeBits);
    if (Code == 0 || Code > KC_CodeBits) return 0;
    // The first virtual key that sends the scan code without the E0 prefix: the side-less Shift,
    // Ctrl and Alt come before their left and right codes, as key messages carry them.
    for (uint32_t Vk = 1; Vk < 256; ++Vk) {
        bool Extended = false;
        if (PlatScanFromVk(Vk, Extended) == Code && !Extended) return uint8_t(Vk);
    }
    return 0;
}

void UpdatePlayerKeyBindings() {
    for (size_t I = 0; I < PlayerKeys.size(); ++I) PlayerKeys[I] = KeyCodeToVk(HWConfigState().KeyBindings[I]);
}

bool PlayerActionHeld(int32_t Action) {
    if (Action < 0 || Action >= KeyBindingCount) return false;
    const uint8_t Vk = PlayerKeys[size_t(Action)];
    return Vk != 0 && WindowState().KeyState[Vk] != 0;
}

float TGameSettingsLink::Volume() { return GetMasterVolume(); }
void TGameSettingsLink::SetVolume(float V) { SetMasterVolume(V); }
bool TGameSettingsLink::Music() { return MusicEnabled(); }
void TGameSettingsLink::SetMusic(bool On) { SetMusicEnabled(On); }

void TGameSettingsLink::SetViewSupersample(int32_t Level) {
    if (View) ApplySupersample(*View, Level);
}
void TGameSettingsLink::SetViewShadingQuality(int32_t Quality) {
    if (TRenderer* R = View ? ViewRenderer(*View) : nullptr) ApplyShadingQuality(*R, Quality);
}
void TGameSettingsLink::SetViewShadowDetail(int32_t Detail) {
    if (View) ApplyShadowDetail(*View, Detail);
}
void TGameSettingsLink::SetViewShowFPS(bool On) {
    if (View) ApplyShowFPS(*View, On);
}
// The one renderer: the view's, or the game scene's while no view shows it.
// The player behaviour reads the flag on the simulation thread: it gets the front end's atomic copy.
void TGameSettingsLink::SetCamFollow(bool On) { FrontEndServices().CamFollow = On; }

void TGameSettingsLink::SetRendererShadowQuality(int32_t Quality) {
    TRenderer* R = View ? ViewRenderer(*View) : nullptr;
    if (!R && GameScene() && !GameScene()->Renderer.empty()) R = dynamic_cast<TRenderer*>(GameScene()->Renderer[0].get());
    if (R) ApplyShadowQuality(*R, Quality);
}
