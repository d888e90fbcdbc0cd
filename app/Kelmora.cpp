// Kelmora's main block: the command line, the modules in their start order, the single-instance
// check, start-up and the message pump; then the modules end in reverse order.
//
// Exit status: 0 after a normal end, when a running game was asked to show itself instead (said on
// standard error), or after --help printed the usage; 1 when start-up could not go on (reported in
// the log and on standard error); 2 for an argument that could not be read (the usage is printed;
// nothing has started).
#include "audio/LMA_Main.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/gl/LM_GLContext.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_CommandLine.h"
#include "core/program/LM_Main.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_Textures.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/QV_DBObjects.h"
#include "game/ui/QV_GameMain.h"
#include "game/ui/QV_GameScene.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/LM_Dynamics_Content.h"
#include "physics/LM_Dynamics_Thread.h"
#include "render/LM_Materials.h"
#include "render/LM_ShaderManager.h"
#include "render/LM_ShaderPrograms2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "scene/animation/LM_Skinning.h"
#include "platform/LP_MessageBox.h"
#include "platform/LP_System.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const TModule Modules[] = {
    {"LM_Images", InitialiseImages, FinaliseImages},
    {"LMP_PixelFormats", InitialisePixelFormats, nullptr},
    {"LMP_PixelFormat_DXT1", InitialiseBlockPixelFormats, nullptr},
    {"LMP_PixelFormat_BGR", InitialiseBGRPixelFormats, nullptr},
    {"LM_GUI_Main", InitialiseGUI, FinaliseGUI},
    {"LM_Main", InitialiseLMMain, FinaliseLMMain},
    {"LM_Textures", InitialiseTextures, FinaliseTextures},
    {"LM_OS_Functions", InitialiseOSFunctions, FinaliseOSFunctions},
    {"LM_GLContext", InitialiseGLContext, FinaliseGLContext},
    {"LM_ShaderPrograms2", InstallShadePrgBuilderHooks, nullptr},
    {"LM_ShaderManager", InstallShaderManagerHooks, FinaliseShaderManager},
    {"LM_StoreSettings", InitialiseStoreSettings, ClearSettings},
    {"LM_ProjectEditor", nullptr, CloseProject},
    {"LM_Inifile", RegisterEngineIniSettings, ClearIniSettings},
    {"LMA_Main", InitialiseAudioModule, FinaliseAudioModule},
    {"LM_Materials", InitialiseMaterials, FinaliseMaterials},
    {"LM_SceneNodes", InitialiseSceneNodes, FinaliseSceneNodes},
    {"LM_Scenes", InitialiseScenes, FinaliseScenes},
    {"LM_HW_Config", InitialiseHWConfig, FinaliseHWConfig},
    {"LM_Skinning", InitialiseSkinning, FinaliseSkinning},
    {"LM_Dynamics", InitialisePhysics, FinalisePhysics},
    // After the scenes and audio: it ends first, so no scene is freed and audio is not stopped
    // while the thread still steps and updates them.
    {"LM_Dynamics_Thread", InitialiseSimulationThread, FinaliseSimulationThread},
    {"QV_DBObjects", InitialiseDBObjects, FinaliseDBObjects},
    {"QV_GameScene", InitialiseGameScene, FinaliseGameScene},
    {"QV_GameMain", InitialiseGameModule, nullptr},
};

int32_t FramesLeft = -1;
bool (*NextApplicationHandler)() = nullptr;

bool CountDownFrames() {
    if (FramesLeft > 0 && --FramesLeft == 0) QuitRequested = true;
    return NextApplicationHandler ? NextApplicationHandler() : true;
}

}  // namespace

int main(int Argc, char** Argv) {
    const std::vector<const char*> Args(Argv + std::min(Argc, 1), Argv + Argc);
    const TCommandLine Options = ParseCommandLine(Args);
    if (Options.Help || !Options.Error.empty()) {
        std::FILE* Out = Options.Error.empty() ? stdout : stderr;
        if (!Options.Error.empty()) std::fprintf(Out, "kelmora: %s\n", Options.Error.c_str());
        std::fputs(CommandLineUsage("kelmora").c_str(), Out);
        return Options.Error.empty() ? 0 : 2;  // asked for help: not an error
    }
    if (Options.Frames > 0) {
        FramesLeft = Options.Frames;
        // A bounded run ends even when a system box comes up that nobody answers: the box gets
        // the time the frames would take at 60 a second.
        PlatSetMessageBoxTimeLimit(uint32_t(std::min<int64_t>(int64_t(Options.Frames) * 1000 / 60 + 1, UINT32_MAX)));
    }

    InitialiseModules(Modules);
    WindowClassName = "Kelmora";
    bool Asked = false;
    if (RefuseSecondInstance(&Asked)) {
        // The running game comes to the front; a player who started this one from a terminal
        // learns why nothing new opened.
        std::fputs(Asked ? "kelmora: Kelmora is already running; it was asked to show itself.\n"
                         : "kelmora: Kelmora is already running, but did not answer the request to show itself.\n",
                   stderr);
        FinaliseModules();
        return 0;
    }
    AppTitle = "Kelmora";
    // The game's packages that neither the project file lists nor the audio opens at start (it
    // opens Sound.lpk): read later, or by parts still to come, so they are checked at start.
    ApplicationPackages = {"Objects", "Characters", "CharExt", "Apparel"};
    if (FramesLeft > 0) {
        NextApplicationHandler = ApplicationHandler;
        ApplicationHandler = CountDownFrames;
    }
    PlatCatchQuitSignals(&QuitRequested);
    const bool Started = StartUp();
    RunMessagePump();
    if (!Started) ReportMessage(MK_LogOnly, AppTitle, "Start-up could not go on.");
    ReportMessage(MK_LogOnly, AppTitle, "Ended.");
    FinaliseModules();
    return Started ? 0 : 1;
}
