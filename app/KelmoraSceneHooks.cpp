#include "app/KelmoraSceneHooks.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/LMA_Environment.h"
#include "audio/LMA_Main.h"
#include "physics/LM_Dynamics_Thread.h"
#include "render/LM_SceneEditor.h"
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
    if (!Owned) {
        Env = nullptr;
        return;
    }
    // Sounds raised after this go to the main environment, not to the one being freed.
    TAudioEnvState& S = AudioEnvState();
    TAudioEnvironment* Main = S.MainAudioEnv.load();
    TAudioEnvironment* Mine = Owned.get();
    S.CurAudioEnv.compare_exchange_strong(Mine, Main);
    Mine = Owned.get();
    S.SimAudioEnv.compare_exchange_strong(Mine, Main);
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
        // The camera looks down its negative z axis; OpenAL takes the facing and the up direction.
        const TA4x3f& M = Camera.WrlMat;
        const TA3f At{-M[2][0], -M[2][1], -M[2][2]};
        if (TAudioEnvironment* Env = AudioEnvState().CurAudioEnv.load()) Env->SetListener(M[3], {At, M[1]});
    };
    H.UpdateEnvironment = [](TScene& Scene) {
        // A scene environment of its own is updated with the scene it belongs to (the main one
        // runs from the per-frame event). Nothing here keeps the frames coming.
        TSceneAudio* A = FindSceneAudio(Scene);
        if (A && A->Owned && A->Env == A->Owned.get()) TAudioEnvironment::TaskUpdate(A->Env, nullptr);
        return false;
    };
}

void RemoveSceneTaskHooks() {
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    H.AddSimulation = nullptr;
    H.EnableAudio = nullptr;
    H.UpdateListener = nullptr;
    H.UpdateEnvironment = nullptr;
    // Audio stops after this module ends: no scene environment may outlive it.
    for (TSceneAudio* A : LiveSceneAudio) A->Release();
}
