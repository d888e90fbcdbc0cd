#include "app/KelmoraSceneHooks.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/LMA_Environment.h"
#include "audio/LMA_Main.h"
#include "game/data/world/QV_Instances.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

namespace {

// The scene's audio: an environment of its own (Owned), or the main one borrowed when its own had
// stopped running.
class TSceneAudio : public TScenePlugin {
public:
    TSceneAudio();
    ~TSceneAudio() override;
    void Release();   // the environment goes; the scene keeps the plug-in, silent
    std::unique_ptr<TAudioEnvironment> Owned;
    TAudioEnvironment* Env = nullptr;
};

std::vector<TSceneAudio*> LiveSceneAudio;   // main thread

TSceneAudio::TSceneAudio() { LiveSceneAudio.push_back(this); }

TSceneAudio::~TSceneAudio() {
    Release();
    std::erase(LiveSceneAudio, this);
}

void TSceneAudio::Release() {
    // The environment's end points the shared names back at the main one and waits for a sound
    // being raised into it on the simulation thread.
    Owned.reset();
    Env = nullptr;
}

TSceneAudio* FindSceneAudio(TScene& Scene) {
    for (const auto& P : Scene.Plugin)
        if (auto* A = dynamic_cast<TSceneAudio*>(P.get())) return A;
    return nullptr;
}

void EnableSceneAudio(TScene& Scene) {
    if (!AudioStarted()) StartAudio();
    TSceneAudio* A = FindSceneAudio(Scene);
    if (!A) {
        auto New = std::make_unique<TSceneAudio>();
        New->Owned = CreateAudioEnvironment();
        New->Owned->SetStatus(AE_Running);
        New->Env = New->Owned.get();
        A = New.get();
        Scene.AddPlugin(std::move(New));
    }
    // An environment that is not running takes no sounds: the scene plays through the main one.
    if (!A->Env || (A->Env->GetStatus() & AE_Running) == 0) A->Env = AudioEnvState().MainAudioEnv.load();
}

}  // namespace

TAudioEnvironment* SceneAudioEnv(TScene& Scene) {
    TSceneAudio* A = FindSceneAudio(Scene);
    return A ? A->Env : nullptr;
}

void InstallSceneTaskHooks() {
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    H.AddSimulation = [](TScene& Scene) { AddSceneSimulation(Scene); };
    H.EnableAudio = EnableSceneAudio;
    H.UpdateListener = [](TScene& Scene, const TCamera& Camera) {
        // The scene being run is the one heard.
        if (TAudioEnvironment* Own = SceneAudioEnv(Scene)) AudioEnvState().CurAudioEnv = Own;
        TAudioEnvironment* Env = AudioEnvState().CurAudioEnv.load();
        if (!Env) return;
        // The pair is the camera's y and z rows. OpenAL's right-hand axis (at x up) is then the
        // camera's x row, so left and right pan as on screen; the effective listener stands 300
        // back along z from the reference point.
        const TA4x3f& M = Camera.WrlMat;
        const TA2x3f Ori{M[1], M[2]};
        if ((Env->GetStatus() & AE_FollowCamera) == 0) {
            Env->SetListenerOri(Ori);
            return;
        }
        // Following the camera, the reference point is halfway between the eye and what it looks
        // at, so an orbiting camera hears its subject from a steady distance.
        TA3f Pos = M[3];
        if (Camera.Target)
            for (size_t I = 0; I < 3; ++I) Pos[I] = 0.5f * (M[3][I] + Camera.Target->WrlMat[3][I]);
        Env->SetListener(Pos, Ori);
    };
    H.UpdateEnvironment = [](TScene& Scene) {
        // A scene environment of its own is updated with the scene it belongs to (the main one
        // runs from the per-frame event). Nothing here keeps the frames coming.
        TSceneAudio* A = FindSceneAudio(Scene);
        if (A && A->Owned && A->Env == A->Owned.get()) TAudioEnvironment::TaskUpdate(A->Env, nullptr);
        return false;
    };
    // A game object taken out of its scene leaves the object database with it.
    H.RemoveInstanceObj = RemoveInstanceObj;
}

void RemoveSceneTaskHooks() {
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    H.AddSimulation = nullptr;
    H.EnableAudio = nullptr;
    H.UpdateListener = nullptr;
    H.UpdateEnvironment = nullptr;
    H.RemoveInstanceObj = nullptr;
    // Audio stops after this module ends: no scene environment may outlive it.
    for (TSceneAudio* A : LiveSceneAudio) A->Release();
}
