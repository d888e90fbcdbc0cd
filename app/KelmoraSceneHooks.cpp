#include "app/KelmoraSceneHooks.h"

#include "audio/LMA_Environment.h"
#include "physics/LM_Dynamics_Thread.h"
#include "render/LM_SceneEditor.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

void InstallSceneTaskHooks() {
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    H.AddSimulation = [](TScene& Scene) { AddSceneSimulation(Scene); };
    H.UpdateListener = [](TScene&, const TCamera& Camera) {
        // The camera looks down its negative z axis; OpenAL takes the facing and the up direction.
        const TA4x3f& M = Camera.WrlMat;
        const TA3f At{-M[2][0], -M[2][1], -M[2][2]};
        if (TAudioEnvironment* Env = AudioEnvState().CurAudioEnv.load()) Env->SetListener(M[3], {At, M[1]});
    };
}

void RemoveSceneTaskHooks() {
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    H.AddSimulation = nullptr;
    H.UpdateListener = nullptr;
}
