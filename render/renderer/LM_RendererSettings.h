// The quality settings as they reach a 3D view, its scene and the scene's renderer: the settings
// dialog's link (TSettingsLink, installed by the game) calls these for the game's view. A value
// equal to the one in force changes nothing; a changed shading or shadow quality rebuilds the
// renderer's shaders and then fires its OnChangeQualitySettings (terrain and grass rebuild theirs).
// Main thread.
#pragma once

#include <cstdint>

class T3DView;
class TRenderer;

TRenderer* ViewRenderer(const T3DView& View);   // the view's scene renderer, if it is a TRenderer
// Each returns true when the value changed.
bool ApplyShadingQuality(TRenderer& Renderer, int32_t Quality);
bool ApplyShadowQuality(TRenderer& Renderer, int32_t Quality);
bool ApplyShadowDetail(T3DView& View, int32_t Detail);     // the scene's shadow detail
bool ApplySupersample(T3DView& View, int32_t Level);
bool ApplyShowFPS(T3DView& View, bool On);
