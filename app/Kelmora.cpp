// Kelmora's main block: the modules in their start order, the single-instance check, start-up and
// the message pump; then the modules end in reverse order.
//
// Options: --frames=N quits by itself after N frames (smoke tests).
#include "audio/LMA_Main.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/gl/LM_GLContext.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_Textures.h"
#include "core/window/LM_OS_Functions.h"
#include "game/ui/QV_GameMain.h"
#include "render/LM_Materials.h"
#include "scene/LM_SceneNodes.h"
#include "scene/LM_Scenes.h"
#include "platform/LP_System.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const TModule Modules[] = {
    {"LM_Images", InitialiseImages, FinaliseImages},
    {"LMP_PixelFormats", InitialisePixelFormats, nullptr},
    {"LMP_PixelFormat_DXT1", InitialiseBlockPixelFormats, nullptr},
    {"LMP_PixelFormat_BGR", InitialiseBGRPixelFormats, nullptr},
    {"LM_Main", InitialiseLMMain, FinaliseLMMain},
    {"LM_Textures", InitialiseTextures, FinaliseTextures},
    {"LM_OS_Functions", InitialiseOSFunctions, FinaliseOSFunctions},
    {"LM_GLContext", InitialiseGLContext, FinaliseGLContext},
    {"LM_StoreSettings", InitialiseStoreSettings, ClearSettings},
    {"LM_ProjectEditor", nullptr, CloseProject},
    {"LM_Inifile", RegisterEngineIniSettings, ClearIniSettings},
    {"LMA_Main", InitialiseAudioModule, FinaliseAudioModule},
    {"LM_Materials", InitialiseMaterials, FinaliseMaterials},
    {"LM_SceneNodes", InitialiseSceneNodes, FinaliseSceneNodes},
    {"LM_Scenes", InitialiseScenes, FinaliseScenes},
    {"QV_GameMain", InitialiseGameModule, nullptr},
};

long FramesLeft = -1;
bool (*NextApplicationHandler)() = nullptr;

bool CountDownFrames() {
    if (FramesLeft > 0 && --FramesLeft == 0) QuitRequested = true;
    return NextApplicationHandler ? NextApplicationHandler() : true;
}

void ReadOptions(int Argc, char** Argv) {
    for (int I = 1; I < Argc; ++I)
        if (std::strncmp(Argv[I], "--frames=", 9) == 0) FramesLeft = std::strtol(Argv[I] + 9, nullptr, 10);
}

}  // namespace

int main(int Argc, char** Argv) {
    InitialiseModules(Modules);
    WindowClassName = "Kelmora";
    if (RefuseSecondInstance()) {
        FinaliseModules();
        return 0;
    }
    AppTitle = "Kelmora";
    ReadOptions(Argc, Argv);
    if (FramesLeft > 0) {
        NextApplicationHandler = ApplicationHandler;
        ApplicationHandler = CountDownFrames;
    }
    PlatCatchQuitSignals(&QuitRequested);
    StartUp();
    RunMessagePump();
    ReportMessage(MK_LogOnly, AppTitle, "Ended.");
    FinaliseModules();
    return 0;
}
