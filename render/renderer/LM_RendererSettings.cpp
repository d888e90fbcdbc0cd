// Quality settings applied to a view and its renderer (see the header).
#include "render/renderer/LM_RendererSettings.h"

#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"

namespace {
// The shaders follow the new quality, then the other subsystems hear of it.
void Rebuild(TRenderer& R) {
    R.RebuildShaders();
    R.OnChangeQualitySettings.Execute(&R);
}
}  // namespace

TRenderer* ViewRenderer(const T3DView& View) { return dynamic_cast<TRenderer*>(View.Renderer); }

bool ApplyShadingQuality(TRenderer& R, int32_t Quality) {
    if (R.ShadeQuality == Quality) return false;
    R.ShadeQuality = Quality;
    Rebuild(R);
    return true;
}

bool ApplyShadowQuality(TRenderer& R, int32_t Quality) {
    if (R.ShadowQual == Quality) return false;
    R.ShadowQual = Quality;
    Rebuild(R);
    return true;
}

bool ApplyShadowDetail(T3DView& View, int32_t Detail) {
    if (!View.Scene || View.Scene->SdwDtl == uint32_t(Detail)) return false;
    View.Scene->SdwDtl = uint32_t(Detail);
    return true;
}

bool ApplySupersample(T3DView& View, int32_t Level) {
    if (View.Supersample == Level) return false;
    View.Supersample = Level;
    View.BufferValid = false;
    if (TRenderer* R = ViewRenderer(View)) Rebuild(*R);
    return true;
}

bool ApplyShowFPS(T3DView& View, bool On) {
    if (View.ShowFPS == On) return false;
    View.ShowFPS = On;
    return true;
}
