// The game's two global words and what hangs on them: the game mode (story, arena, the practice
// fights, or none in the main menu) and the front-end state every screen consults; the player
// character each mode remembers, the practice fights' own scene database, the save family, the
// per-frame session monitor and the rule switches a mode sets. SetGameMode switches all of them
// together, so a mode never runs with another mode's character, database or saves.
//
// Threads: the main thread only; the monitor runs from the session manager inside the frame step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "game/data/characters/QV_Character.h"

class TGUITask;
class TObjectDB;

// Game modes.
enum : int32_t { GM_None = 0, GM_NovicePractice = 1, GM_ExpertPractice = 2, GM_Story = 4, GM_Arena = 8 };
inline bool IsPracticeMode(int32_t Mode) { return Mode == GM_NovicePractice || Mode == GM_ExpertPractice; }

// Front-end states.
enum : int32_t {
    FE_Fading = 0, FE_MainMenu = 1, FE_CharacterScreens = 2, FE_Playing = 3, FE_SeriesWon = 4,
    FE_Defeated = 5, FE_FightWon = 8, FE_Forfeit = 16, FE_Loadout = 32, FE_ClassSelect = 64,
};

// Settings-file chunks (one 32-bit value each).
constexpr uint32_t PracticeProgressSettingID = 0x6431AC01;   // 1 once the novice series was won
constexpr uint32_t UnlockedClassesSettingID = 0x6431AC02;    // bit 0 knight, 1 proctor, 2 villager

// What a mode sets for rules whose owners read them: the skill displays' technique cap, whether
// the player's body follows its death up, whether running out of stamina wounds the maximum, and
// whether item pop-ups show arena values.
struct TRuleSwitches {
    int32_t TechniqueCap = 14;
    bool DeathFollowUp = true;
    bool ExhaustionWounds = true;
    bool ArenaItemDisplay = false;
    bool operator==(const TRuleSwitches&) const = default;
};

using TSessionMonitor = void (*)();

// Runs the session monitor from a task's per-frame event while the game is played.
class TGameSessionManager {
public:
    explicit TGameSessionManager(TGUITask* Task);   // joins the task's OnRunTask; null: no task yet
    ~TGameSessionManager();
    TGameSessionManager(const TGameSessionManager&) = delete;
    TGameSessionManager& operator=(const TGameSessionManager&) = delete;
    // While the main menu is not showing and the state is playing, the current monitor.
    void MonitorGame();
    TGUITask* Task = nullptr;   // the game viewport's task (the root task before it existed)
};

struct TFrontEnd {
    int32_t GameMode = GM_Story;
    int32_t PracticeProgress = 0;
    int32_t State = FE_Fading;
    int32_t ChosenClass = 0;           // 0 .. 3 from the class select
    uint32_t UnlockedClasses = 0;
    // The main menu's mode and whether it shows (2: in-game), as the menus set them: the session
    // monitor and the auto-save read them.
    int32_t MenuMode = 0;
    bool MainMenuVisible = false;
    bool MenuScene = false;            // the viewport shows the menu's backdrop, not the game's scene
    bool CombatTipPending = false;     // first run: the combat-toggle tip after the first practice win
    // The player character each mode keeps while another mode plays; the current one is the save
    // module's CurrentPlayer().Character.
    TQVCharacter StoryCharacter, ArenaCharacter, PracticeCharacter;
    TQVItemContainer ArenaStash;       // the arena character's external items
    TSessionMonitor Monitor = nullptr;
    TRuleSwitches Rules;
    int32_t PlayerCheckTime = 0;       // the player body's next periodic check; -1 never
    // The practice fights' scene database and its strings: created on first use, exchanged with
    // the story's while practising.
    std::unique_ptr<TObjectDB> PracticeDB;
    TStringLibrary PracticeStrings;
    bool PracticeDBIn = false;         // the practice database is the scene database now
    std::unique_ptr<TGameSessionManager> Session;
    std::unique_ptr<TMemBlockLibrary> Actors;   // "actors.lpk"; empty when the package lacks it
    // Hooks other parts of the game install; called when set.
    std::function<void()> NewGameHook;
    std::function<void(const std::string& Scene)> SceneEnteredHook;
    std::function<void()> GameStartedHook;
    bool SetUpDone = false;
    bool AutoSaveInstalled = false;    // the host's window-destroy step saves (AutoSave)
    bool ResizeInstalled = false;      // the host's resize step runs OnGUIResize
    float GUIScale = 0;                // the last scale OnGUIResize worked out
    TFrontEnd();
    ~TFrontEnd();
};
TFrontEnd& FrontEnd();
void ResetFrontEnd();   // the start values; the scene database back when practice had it (tests, module end)

// The rule switches a mode sets; the arena leaves the death follow-up as it was (Current).
TRuleSwitches RuleSwitchesFor(int32_t Mode, const TRuleSwitches& Current);

// Switches to Mode; nothing at all when it is the current one. See the source for the steps.
void SetGameMode(int32_t Mode);

// The practice fights' monitor (its screens are still to come); the story's is StoryMonitor
// (game/ui/story/QV_StoryMonitor.h).
void PracticeMonitor();

// Logs "<What> is not built yet." once per name: the screens and services later parts of the game
// bring are called through entry points that say so until they exist.
void NotBuiltYet(const std::string& What);
void ForgetNotBuiltReports();   // tests
