// The game mode, the front-end state and the mode switch (see the header).
#include "game/ui/screens/QV_GameModes.h"

#include <algorithm>
#include <set>
#include <utility>

#include "characters/body/QV_FrontEnd.h"
#include "core/program/LM_Main.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "game/ui/screens/QV_ArenaPlay.h"
#include "game/ui/story/QV_StoryMonitor.h"
#include "gui/forms/LM_GUI_Main.h"

namespace {

std::set<std::string> Reported;

// The pair of this function and the object pointer identifies the handler: the destructor's Remove
// passes the same pair as the constructor's Add.
void RunMonitor(void* Obj, void*) { static_cast<TGameSessionManager*>(Obj)->MonitorGame(); }

// Exchanges the contents of two databases through their images: the scene database is a fixed
// object other threads read under its own lock, so it is refilled rather than replaced.
void ExchangeDatabases(TObjectDB& A, TObjectDB& B) {
    // Both images are taken before either database is refilled; loading A first would destroy the
    // contents B is to receive.
    const std::vector<uint8_t> ImageA = A.SaveToBytes(), ImageB = B.SaveToBytes();
    // Noted up front as well, since after the next line A's count describes what came from B.
    const bool AEmpty = A.Entriesn() == 0, BEmpty = B.Entriesn() == 0;
    if (BEmpty) A.Clear(); else A.LoadMem(ImageB, "the set-aside scene database");
    if (AEmpty) B.Clear(); else B.LoadMem(ImageA, "the set-aside scene database");
}

// A toggle: a second call undoes the first, so callers test PracticeDBIn before calling.
void ExchangeSceneDatabase(TFrontEnd& F) {
    if (!F.PracticeDB) {
        F.PracticeDB = std::make_unique<TObjectDB>(ScopeScene);
        F.PracticeDB->StringLib = &F.PracticeStrings;
    }
    ExchangeDatabases(SceneObjectDB(), *F.PracticeDB);
    // Only the contents trade places; both libraries keep their addresses, so the StringLib
    // pointer set above stays valid.
    std::swap(SceneDBStrings(), F.PracticeStrings);
    F.PracticeDBIn = !F.PracticeDBIn;
}

// Both practice modes share one slot. GM_None has none, so null tells SetGameMode there is no
// character to store.
TQVCharacter* ModeSlot(TFrontEnd& F, int32_t Mode) {
    if (Mode == GM_Story) return &F.StoryCharacter;
    if (Mode == GM_Arena) return &F.ArenaCharacter;
    if (IsPracticeMode(Mode)) return &F.PracticeCharacter;
    return nullptr;
}

void MakeCurrent(TQVCharacter& Slot, const TQVItemContainer* ExtItems) {
    CurrentPlayer().Character = std::move(Slot);
    Slot = TQVCharacter{};
    CurrentPlayer().Character.ExtItems = ExtItems;
}

}  // namespace

// Defined here because the header only forward-declares TObjectDB, which the unique_ptr member
// needs complete to destroy.
TFrontEnd::TFrontEnd() = default;
TFrontEnd::~TFrontEnd() = default;

TFrontEnd& FrontEnd() {
    static TFrontEnd F;
    return F;
}

void ResetFrontEnd() {
    TFrontEnd& F = FrontEnd();
    // Has to precede PracticeDB.reset(), which would otherwise destroy the set-aside story
    // entries.
    if (F.PracticeDBIn) ExchangeSceneDatabase(F);   // the story's database goes back where it lives
    F.Session.reset();
    // Withdrawn before Actors is freed so no dangling pointer stays registered; a library set by
    // someone else is left in place.
    if (ActorLibrary() == F.Actors.get()) SetActorLibrary(nullptr);
    F.Actors.reset();
    F.PracticeDB.reset();
    F.PracticeStrings = TStringLibrary{};
    // Assigned directly, so none of SetGameMode's steps run. SetGameMode(GM_Story) would now
    // return at once, which is why SetUpGame sets GM_None first.
    F.GameMode = GM_Story;
    F.PracticeProgress = 0;
    F.State = FE_Fading;
    F.ChosenClass = 0;
    F.UnlockedClasses = 0;
    F.MenuMode = 0;
    F.MainMenuVisible = false;
    F.MenuScene = false;
    F.CombatTipPending = false;
    F.StoryCharacter = F.ArenaCharacter = F.PracticeCharacter = TQVCharacter{};
    F.ArenaStash = {};
    F.Monitor = nullptr;
    F.Rules = {};
    F.PlayerCheckTime = 0;
    F.NewGameHook = nullptr;
    F.SceneEnteredHook = nullptr;
    F.GameStartedHook = nullptr;
    F.SetUpDone = false;
    F.AutoSaveInstalled = false;
    F.ResizeInstalled = false;
    F.GUIScale = 0;
}

void NotBuiltYet(const std::string& What) {
    if (Reported.insert(What).second) ReportMessage(MK_LogOnly, MainState().AppTitle, What + " is not built yet.");
}

void ForgetNotBuiltReports() { Reported.clear(); }

// -- The session manager ---------------------------------------------------------------------------

TGameSessionManager::TGameSessionManager(TGUITask* Task) : Task(Task) {
    if (Task) Task->OnRunTask.Add({RunMonitor, this}, 0);
}

TGameSessionManager::~TGameSessionManager() {
    // The game viewport's task may have gone before (the game's end closes it): its event went too.
    const std::vector<TGUITask*>& Live = GUIState().TaskList;
    // The pointer is only compared by address until a live task matches; a closed task must not be
    // dereferenced.
    if (Task && (Task == GUIState().GUIRootTask || std::find(Live.begin(), Live.end(), Task) != Live.end()))
        Task->OnRunTask.Remove({RunMonitor, this});
}

void TGameSessionManager::MonitorGame() {
    const TFrontEnd& F = FrontEnd();
    if (!F.MainMenuVisible && F.State == FE_Playing && F.Monitor) F.Monitor();
}

void PracticeMonitor() { NotBuiltYet("The practice fights' session monitor"); }

// -- Switching modes ---------------------------------------------------------------------------------

TRuleSwitches RuleSwitchesFor(int32_t Mode, const TRuleSwitches& Current) {
    // The arena changes three fields and keeps DeathFollowUp: coming from story gives {12, true,
    // false, true}, from practice {12, false, false, true}. GM_None returns Current unchanged.
    TRuleSwitches R = Current;
    if (Mode == GM_Story) {
        R = {14, true, true, false};
    } else if (Mode == GM_Arena) {
        R.TechniqueCap = 12;
        R.ExhaustionWounds = false;
        R.ArenaItemDisplay = true;
    } else if (IsPracticeMode(Mode)) {
        R = {14, false, false, false};
    }
    return R;
}

void SetGameMode(int32_t Mode) {
    TFrontEnd& F = FrontEnd();
    const int32_t Old = F.GameMode;
    if (Mode == Old) return;
    // The character played so far stays with its mode.
    if (TQVCharacter* Slot = ModeSlot(F, Old)) {
        *Slot = std::move(CurrentPlayer().Character);
        // The stored copy keeps no pointer to the stash; MakeCurrent sets ExtItems again when the
        // mode returns.
        Slot->ExtItems = nullptr;
        CurrentPlayer().Character = TQVCharacter{};
    }
    F.Rules = RuleSwitchesFor(Mode, F.Rules);
    // Item pop-ups show battle ranks and loadout points in the arena only.
    StatSwitches().ShowBattleRank = Mode == GM_Arena;
    if (IsPracticeMode(Mode)) {
        F.ChosenClass = 0;
        if (!IsPracticeMode(Old)) {
            MakeCurrent(F.PracticeCharacter, nullptr);
            F.PlayerCheckTime = -1;
            // The guard keeps the toggle from swapping back. The current save family is not
            // changed for practice, so the previous one stays selected.
            if (!F.PracticeDBIn) ExchangeSceneDatabase(F);
            F.Monitor = PracticeMonitor;
        } else {
            // Novice to expert: the same practice character plays on.
            MakeCurrent(F.PracticeCharacter, nullptr);
        }
    } else {
        // Runs for GM_None too, so the story's entries are back in the scene database whenever
        // practice is left.
        if (F.PracticeDBIn) ExchangeSceneDatabase(F);
        if (Mode == GM_Story) {
            MakeCurrent(F.StoryCharacter, nullptr);
            SetCurrentSaves(StorySaves());
            F.Monitor = StoryMonitor;
        } else if (Mode == GM_Arena) {
            F.ChosenClass = 0;
            MakeCurrent(F.ArenaCharacter, &F.ArenaStash);
            SetCurrentSaves(ArenaSaves());
            F.Monitor = ArenaMonitor;
        } else {
            // No slot is made current here: the player keeps the blank character left above, or
            // the existing one if the old mode had no slot.
            F.Monitor = nullptr;
        }
    }
    F.GameMode = Mode;
    // The arguments are two bools in the opposite order to their fields in TRuleSwitches; swapping
    // them would still compile.
    SetGameModeFlags(F.Rules.ExhaustionWounds, F.Rules.DeathFollowUp);
}
