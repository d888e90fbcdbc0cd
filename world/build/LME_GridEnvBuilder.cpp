// The process-wide level builder.
#include "world/build/LME_GridEnvBuilder.h"

#include <memory>

#include "scene/world/LM_Scenes.h"

namespace {
std::unique_ptr<TGridEnvBuilder>& Builder() {
    static std::unique_ptr<TGridEnvBuilder> B;
    return B;
}

// A scene answers for itself and any other sector through its owning scene; without one the mode
// is 0, which builds as editor.
uint32_t SceneModeOf(TSector& S) {
    if (auto* Sc = dynamic_cast<TScene*>(&S)) return Sc->SceneMode;
    return S.Scene ? S.Scene->SceneMode : 0;
}
}  // namespace

TGridEnvBuilder& GetGridEnvBuilder(TSector& Sector) {
    auto& B = Builder();
    if (!B) {
        B = std::make_unique<TGridEnvBuilder>();
        B->SMode = SceneModeOf(Sector);
    }
    return *B;
}

// Members are destroyed in reverse order, which would free OwnTileScene before Registry, so the
// sets are emptied here by hand.
TGridEnvBuilder::~TGridEnvBuilder() {
    // The sets' pieces go before the scene whose materials they hold.
    Registry = {};
    Cur = {};
}

TScene& TGridEnvBuilder::TileScene() {
    if (!OwnTileScene) OwnTileScene = std::make_unique<TScene>(false);
    return *OwnTileScene;
}

TGridEnvBuilder* ExistingGridEnvBuilder() { return Builder().get(); }
// The next GetGridEnvBuilder call makes a new builder, with an empty registry and the mode of the
// sector it is given.
void FreeGridEnvBuilder() { Builder().reset(); }

int32_t AddWallSet(TSector& Sector, const CStr& Name) { return GetGridEnvBuilder(Sector).Registry.AddWallSet(Name); }
int32_t AddFloorSet(TSector& Sector, const CStr& Name) { return GetGridEnvBuilder(Sector).Registry.AddFloorSet(Name); }
