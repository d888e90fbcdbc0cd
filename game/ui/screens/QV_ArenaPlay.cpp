// The arena played through the front end (see the header).
#include "game/ui/screens/QV_ArenaPlay.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/arena/QV_ArenaHub.h"
#include "game/ui/arena/QV_ArenaHubScene.h"
#include "game/ui/arena/QV_ArenaSlots.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/screens/QV_TransitionScreen.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/renderer/LM_3DView.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_Picking.h"
#include "scene/world/LM_Scenes.h"

namespace {

// Carries the arena from the hub into a fight and out again, through functions hooked into the
// hub, the player controls and the fight. The board's hook saves the game and starts a transition
// to StartFight, which builds the match scene and sets Fighting; ArenaMonitor then watches the
// fight until it has ended. ContinueAfterFight picks the way on and, for the hub, passes the
// result to BackToHub. These steps share Fighting and the front end's State, so the result has to
// be read before State changes to fading.
void ArenaPlayLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

struct TArenaPlay {
    // Set once the match scene stands and cleared on the way out. It stays true while the
    // fight-end menu shows, so it does not mean that blows are still being struck; TArenaFight's
    // Ended tells that.
    bool Fighting = false;
    // Starts far off any screen, so the first position found always counts as a move and is
    // logged.
    int32_t BoardX = -100000, BoardY = -100000;   // where the match board was last logged
};
TArenaPlay& ArenaPlay() {
    static TArenaPlay P;
    return P;
}

const char* HubTargetName(THubTarget T) {
    switch (T) {
    case THubTarget::Merchant: return "the merchant";
    case THubTarget::ShopCounter: return "the shop counter";
    case THubTarget::MatchBoard: return "the match board";
    case THubTarget::Roster: return "the roster";
    case THubTarget::None: break;
    }
    return "nothing";
}

// Searches depth first and tests a node before its children, so the outermost node that counts as
// the board is returned. Null when the tree has none.
T3DNode* FindMatchBoardNode(T3DNode& Node) {
    if (HubClickTarget(Node, nullptr, false) == THubTarget::MatchBoard) return &Node;
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList())
        if (C)
            if (T3DNode* Found = FindMatchBoardNode(*C)) return Found;
    return nullptr;
}

// The hub's board as the camera sees it: logged when it moved by more than a few pixels.
void LogMatchBoardOnScreen() {
    T3DViewport* V = GameSceneViewport();
    TScene* Scene = GameScene();
    if (!V || !V->View || !Scene || ArenaHub().DialogOpen) return;
    T3DNode* Board = FindMatchBoardNode(*Scene);
    TA2f Pixel{};
    if (!Board || !V->View->ProjectScenePoint(TA3f(Board->WrlMat[3]), Pixel)) return;
    int32_t X = int32_t(Pixel[0]), Y = int32_t(Pixel[1]);
    // The projected point is in the viewport's client pixels; the logged position and the
    // comparison below use view coordinates.
    V->ClientToView(X, Y);
    TArenaPlay& P = ArenaPlay();
    // The two distances are added: a move of 3 and 2 stays quiet, one of 3 and 3 is logged. The
    // comparison is with the last logged place, not the last frame's, so a slow drift adds up
    // until it is reported.
    if (std::abs(X - P.BoardX) + std::abs(Y - P.BoardY) < 6) return;
    P.BoardX = X;
    P.BoardY = Y;
    ArenaPlayLog("Arena hub: the match board on the screen at (" + std::to_string(X) + ", " + std::to_string(Y) + ").");
}

// The world's inspect click while the hub shows: what lies under the pointer opens.
void HubInspect() {
    // The inspect hook stays installed during a fight and in other game modes, so the hub's clicks
    // are filtered here.
    if (FrontEnd().GameMode != GM_Arena || ArenaPlay().Fighting) return;
    T3DViewport* V = GameSceneViewport();
    if (!V || !V->View) return;
    int32_t X = 0, Y = 0;
    GetCursorClientPos(X, Y);
    TViewportPick Pick;
    if (!PickViewportNode(*V->View, Pick, float(X), float(Y)) || !Pick.HitNode) return;
    const THubTarget T = HubClick(*Pick.HitNode, CurrentPlayer());
    ArenaPlayLog(std::string("Arena hub: a click at (") + std::to_string(X) + ", " + std::to_string(Y) + ") opens " + HubTargetName(T) + ".");
}

void StartFight(const std::vector<int32_t>& Codes) {
    TArenaFight& F = ArenaFight();
    TPlayerState& Player = CurrentPlayer();
    // The match begins before its scene is built, because the scene needs the plan made here. The
    // purse logged further down is therefore the one left after the fee.
    const TFightPlan Plan = BeginMatch(F, Player, Codes, GetTickMs());
    if (!StartMatchScene(F, Player, Plan)) {
        ArenaPlayLog("Arena: the fight could not start; back to the hub.");
        EnterArenaHub(Player, true);
        return;
    }
    // Reached only when the scene was built. After a failure Fighting stays false, so the monitor
    // and the inspect click go on treating the game as being in the hub.
    ArenaPlay().Fighting = true;
    FrontEnd().MenuMode = MM_InFight;
    FrontEnd().State = FE_Playing;
    ArenaPlayLog("Arena: the fight begins with " + std::to_string(F.Copies.size()) + " of the team and " +
                 std::to_string(Plan.SetUp.Opponents.size()) + " opponents; purse " + std::to_string(Player.Money) + " after the fee " +
                 std::to_string(F.Match.Fee) + ".");
}

// The board's "Enter": the arena saved as it stands in the hub, then the fight through the
// transition.
void EnterMatchFromBoard(const std::vector<int32_t>& Codes) {
    const TArenaMatch& M = ArenaState().CurrentMatch;
    ArenaPlayLog(std::string("Arena: ") + ArenaMatchName(M.Kind) + " of tier " + std::to_string(M.Tier) + " entered with " +
                 std::to_string(Codes.size()) + " fighters.");
    SaveCurrentGame("Before the fight");
    // The lambda keeps its own copy of the codes, since the change can run after the caller's
    // vector is gone.
    StartTransition([Codes] { StartFight(Codes); }, true);
}

std::string SkillLevels(const TQVCharacter& C) {
    std::string S;
    for (size_t I = 0; I < C.Skill.size(); ++I) {
        if (I) S += ' ';
        S += std::to_string(C.Skill[I].SklLvl);
    }
    return S;
}

void ShowFightEndMenu(int32_t Mode) {
    const bool Won = FrontEnd().State == FightStateWon;
    SetMenuMode(MM_InFight);
    ShowMainMenu();
    if (TMainMenu* M = MainMenu()) {
        M->ShowTitle = false;
        SetGUIFocus(M, 0);
    }
    // The skill points were shared as the fight ended; the arena player's own record holds them.
    ArenaPlayLog(std::string("Arena: the fight is ") + (Won ? "won" : "lost") + "; the fight-end menu shows (mode " + std::to_string(Mode) +
                 "); the player's skills [" + SkillLevels(ArenaPlayerRecord()) + "].");
}

// StateBefore is the state the fight ended in. It has to be passed along because
// ContinueAfterFight has already overwritten the front end's State with FE_Fading, and both the
// return to the hub and the log need to know whether the fight was won.
void BackToHub(int32_t StateBefore) {
    ArenaPlay().Fighting = false;
    TPlayerState& Player = CurrentPlayer();
    const bool Back = ReturnToHub(ArenaFight(), Player, StateBefore);
    // Undoes the lock set by the fight's LockPlayer hook. It comes before the test of Back, so the
    // player is released on the way to the main menu too.
    SetPlayerLocked(false);
    FrontEnd().State = FE_Playing;
    if (!Back) {
        ArenaPlayLog("Arena: the hub could not be entered after the fight.");
        ReturnToMainMenu();
        return;
    }
    ArenaPlayLog(std::string("Arena: back in the hub after a fight ") + (StateBefore == FightStateWon ? "won" : "lost") + ": " +
                 ArenaSummary(Player) + ".");
}

}   // namespace

bool ArenaFightRunning() { return ArenaPlay().Fighting; }

void InstallArenaPlay() {
    // Resets the flag and the logged board position, so nothing from an earlier session carries
    // over.
    ArenaPlay() = {};
    ArenaHubHooks().EnterMatch = EnterMatchFromBoard;
    PlayerControlHooks().Inspect = HubInspect;
    InstallRosterFightHooks();
    TArenaFightHooks& H = ArenaFightHooks();
    H.SaveAfterDeath = [] { ArenaPlayLog("Arena: the arena player died; the career ends."); };
    H.StopHeartbeat = [] { NotBuiltYet("The heartbeat effect"); };
    H.CloseGameForms = [] { NotBuiltYet("Closing the game forms"); };
    H.LockPlayer = [] { SetPlayerLocked(true); };
    H.ShowEndText = [](const std::string& Text) { ArenaPlayLog("Arena: \"" + Text + "\""); };
    // The state written here is what ShowFightEndMenu and ContinueAfterFight later compare or pass
    // on to learn the result.
    H.SetState = [](int32_t State) { FrontEnd().State = State; };
    H.ShowFightMenu = ShowFightEndMenu;
}

void RemoveArenaPlay() {
    ArenaPlay() = {};
    ArenaHubHooks().EnterMatch = nullptr;
    PlayerControlHooks().Inspect = nullptr;
    // Assigning an empty value drops every hook in the set at once, including any that were added
    // outside this function.
    ArenaFightHooks() = {};
    ArenaSceneHooks() = {};
}

void ArenaMonitor() {
    if (!ArenaPlay().Fighting) {
        LogMatchBoardOnScreen();
        return;
    }
    TArenaFight& F = ArenaFight();
    // Once the fight has ended it is no longer monitored, although Fighting stays true until the
    // player leaves by the menu.
    if (!F.Ended)
        if (TScene* Scene = GameScene()) ArenaFightMonitor(F, *Scene);
}

void ContinueAfterFight() {
    TFrontEnd& Fe = FrontEnd();
    // Taken before anything below changes the state: the choice of the way and BackToHub both
    // depend on it.
    const int32_t Before = Fe.State;
    HideMainMenu();
    const TAfterFight Way = AfterFightWay(ArenaFight(), Before);
    ArenaPlayLog(std::string("Arena: after the fight (state ") + std::to_string(Before) + ") the way leads " +
                 (Way == TAfterFight::Hub ? "to the hub." : Way == TAfterFight::MainMenu ? "to the main menu." : "to the next round."));
    switch (Way) {
    case TAfterFight::MainMenu:
        // This way does not pass through BackToHub, which clears the flag for the hub, so it is
        // cleared here.
        ArenaPlay().Fighting = false;
        ArenaPlayLog("Arena: the career is over; back to the main menu.");
        Fe.State = FE_Fading;
        StartTransition(ReturnToMainMenu, true);
        break;
    case TAfterFight::NextRound: NotBuiltYet("An elimination's next round"); break;
    case TAfterFight::Hub:
        Fe.State = FE_Fading;
        // Before is captured by value because this function has returned by the time the change
        // may run. Fighting stays true until BackToHub runs.
        StartTransition([Before] { BackToHub(Before); }, true);
        break;
    }
}

void OpenArenaContinueList() {
    TSaveGameManager& Saves = ArenaSaves();
    // The folder is searched again at each opening, so the rows match the careers now on disk.
    Saves.FindSaveGames(Saves.Folder);
    TArenaSlotsData D;
    D.Names = Saves.SaveCharName;
    D.Continue = [](int32_t Row) {
        // Row is the zero-based index into the names handed to the list; the log counts from one,
        // so row 0 is reported as slot 1. The loading waits for the transition's change.
        StartTransition(
            [Row] {
                TSaveGameManager& S = ArenaSaves();
                if (!S.LoadContinueCharacter(Row)) {
                    ArenaPlayLog("Arena characters: slot " + std::to_string(Row + 1) + " could not be read.");
                    ReturnToMainMenu();
                    return;
                }
                // Reached only after a successful load; an unreadable slot has already gone back
                // to the main menu without touching the first save slot.
                S.SetFirstSaveSlot(S.CurSaveIdx);
                StartContinueGame();
            },
            true);
    };
    D.Back = [] { StartTransition(ReturnToMainMenu, false); };
    TArenaSlotList* L = OpenArenaSlotList(std::move(D));
    if (!L) return;
    SetGUIFocus(L, 0);
    ArenaPlayLog("Arena characters: open with " + std::to_string(Saves.SaveCharName.size()) + " careers.");
    for (const std::string& Line : L->Places()) ArenaPlayLog(Line);
}
