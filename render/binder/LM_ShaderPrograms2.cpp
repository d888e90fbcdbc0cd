// The process's program builder: made when the GL context is ready, gone before the context.
#include "render/binder/LM_ShaderPrograms2.h"

#include "core/gl/LM_GLContext.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "platform/LP_GLContext.h"

std::unique_ptr<TShadePrgBuilder> ShadePrgBuilder;

// -- The process's builder -------------------------------------------------------------------------

void InitialiseShadePrgBuilder() {
    if (ShadePrgBuilder) return;
    ShadePrgBuilder = std::make_unique<TShadePrgBuilder>();
    ShadePrgBuilder->Caps.ShadowExt = GLContextState().GLCaps.HasFragmentProgramShadow;
    ShadePrgBuilder->Caps.LATC = GLContextState().GLCaps.HasLATC;
    // The hardware shadow-cube path needs NV_gpu_program4, which the supported drivers lack.
    ShadePrgBuilder->Caps.HardwareShadowCube = false;
    // The light entries the binding needs, unless a test or the benchmark put its own in place.
    if (!LightGL.Lightfv || !LightGL.Lightf) {
        LightGL.Lightfv = reinterpret_cast<decltype(LightGL.Lightfv)>(PlatGLGetProcAddress("glLightfv"));
        LightGL.Lightf = reinterpret_cast<decltype(LightGL.Lightf)>(PlatGLGetProcAddress("glLightf"));
    }
}

void FinaliseShadePrgBuilder() { ShadePrgBuilder.reset(); }

namespace {

bool HooksInstalled = false;

void BuilderOnContextReady() { InitialiseShadePrgBuilder(); }

// The builder's programs die with the context; the builder goes before it.
void BuilderOnContextShutdown() { FinaliseShadePrgBuilder(); }

}  // namespace

void InstallShadePrgBuilderHooks() {
    if (HooksInstalled) return;
    HooksInstalled = true;
    OnContextReady.Add(BuilderOnContextReady, HookOrder::ReadyShadePrgBuilder);
    OnContextShutdown.Add(BuilderOnContextShutdown, HookOrder::ShutdownShadePrgBuilder);
}
