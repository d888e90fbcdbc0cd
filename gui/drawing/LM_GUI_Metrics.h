// The GUI metrics: the unit every size of the GUI is a multiple of, the frame sizes derived from
// it, the two GUI fonts and the icon sizes, with the size level they were set for. They sit below
// the forms because the skins, glyphs and icon atlases follow them too; SetGUIScale (forms) sets
// them. Main thread only.
#pragma once

#include "core/names/LM_Events.h"

#include <cstdint>

struct LMFont;

// One record: tests reset it with ResetGUIMetrics() (ResetGUIState() does too). Main thread.
struct TGUIMetrics {
    uint32_t AppliedGUISizeLevel = 65535;
    int32_t PendingSizeLevel = 1;
    int32_t GUIUnit = 4;
    float GUIScaleF = 1.0f;
    int32_t CaptionHgt = 22, CapBtnSize = 17, CapBtnPitch = 19, ScrollBarW = 15;
    LMFont* NormalFont = nullptr;
    LMFont* SmallFont = nullptr;
    int32_t LargeIconSize = 20, SmallIconSize = 16;
};
TGUIMetrics& GUIMetrics();
void ResetGUIMetrics();   // the start-up values

extern THookList<void()> ScaleHook;         // the scale changed, before the forms are rescaled
extern THookList<void()> IconRebuildHook;   // the icon managers were emptied, after the glyphs
