// Feeds bytes to the save-game loader as a slot's save file, in both families: scanning the folder,
// the continue screen's preview (the player, the world and the scene's own database) with its
// portal question, loading the slot and the sweep of old saves past the portal must refuse or
// accept without reading outside the file; a save that loads must save again and load back with
// the same player and scene; the arena is never offered a portal reset.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/data/LM_StoreSettings.h"
#include "core/base/LM_MessageSink.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_SaveGames.h"
#include "scene/content/LME_Export_LMC2.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

std::string Folder;   // with a trailing separator

void WriteFile(const std::string& Path, const uint8_t* Data, size_t Size) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
}

void Load(TSaveGameManager& Family);

void Check(TSaveGameManager& Family, const char* Base, const uint8_t* Data, size_t Size) {
    ResetSaveGames();
    ClearSettings();
    std::error_code Ec;
    for (const auto& E : std::filesystem::directory_iterator(Folder, Ec)) std::filesystem::remove(E.path(), Ec);
    WriteFile(Folder + Base + "001.lsv", Data, Size);
    Family.Folder = Folder;
    SetCurrentSaves(Family);
    Family.FindSaveGames(Folder);
    if (Family.SaveSlots > 1) std::abort();
    if (Family.SaveSlots == 1 && Family.LoadContinueCharacter(0)) {
        NeedsPortalReset();
        // The arena's entry has no flags word: whatever the loaded state says, it has no portal.
        LoadedPlayer().Flags = 0;
        if (Family.Arena && NeedsPortalReset()) std::abort();
    }
    Load(Family);
    Family.RemoveOldPastPortal(Folder);
}

void Load(TSaveGameManager& Family) {
    Family.CurSaveIdx = 1;
    TLoadedGame Game;
    if (!LoadSaveGame(nullptr, Game)) return;

    // What loaded saves again and loads back the same.
    const TPlayerState Player = LoadedPlayer();
    CurrentPlayer() = Player;
    const std::vector<uint8_t> Scene = Game.SceneContent;
    TSceneSave Save;
    Save.SceneKey = Game.SceneKey;
    Save.WriteScene = [&Scene](TLMCExporter& E) {
        E.Write(Scene.data(), uint32_t(Scene.size()));
        return true;
    };
    if (!SaveGame(Save)) return;   // a full index (the entry limit) refuses the save, reported
    TLoadedGame Again;
    if (!LoadSaveGame(nullptr, Again)) std::abort();
    // The character compared as it is stored: a file may hold a NaN float, which round-trips bit for
    // bit but is never equal to itself.
    std::vector<uint8_t> Before, After;
    Player.Character.WriteData(Before);
    LoadedPlayer().Character.WriteData(After);
    if (Again.SceneContent != Scene || After != Before || LoadedPlayer().SceneKey != Player.SceneKey) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MessageSink = Quiet;
    std::string Pattern = (std::filesystem::temp_directory_path() / "fuzz_savegame_XXXXXX").string();
    if (!::mkdtemp(Pattern.data())) std::abort();
    Folder = Pattern + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 1u << 20) return 0;
    Check(StorySaves(), "Kelmora", Data, Size);
    Check(ArenaSaves(), "Arena", Data, Size);
    ResetSaveGames();
    return 0;
}
