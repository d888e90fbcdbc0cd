// The arena hub's bookkeeping and its joins to the roster: the entry order the match board keeps,
// the arena dialog flag, the board's data from the roster, the fight copies of the characters the
// board entered, the roster's side of the fight's hooks, and the fight monitor over the game scene.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "game/data/arena/QV_ArenaRoster.h"
#include "game/ui/arena/QV_ArenaFights.h"
#include "game/ui/arena/QV_MatchBoard.h"

class T3DNode;
class TScene;

struct TArenaHubState {
    std::vector<int32_t> EntryOrder;   // the board's codes, first proposed first
    bool DialogOpen = false;           // the match board, the roster or a loadout screen is open
};
TArenaHubState& ArenaHub();

// The board's data from the roster: the matches on offer, the arena player (Player's character,
// code 0) and every hireling (code i + 1) with its rank, whether the player may control it and
// whether it is the merchant; the hub's entry order; the purse.
TMatchBoardData MatchBoardFromRoster(TPlayerState& Player);
// Opens the board with the dialog flag set (cleared as it closes). "Enter" makes the chosen match
// the current one and hands it with the entered codes to Enter.
TMatchBoard* OpenArenaMatchBoard(TPlayerState& Player, std::function<void(const std::vector<int32_t>& Codes)> Enter);
// The records of Codes (0 the arena player, i + 1 hireling i; unknown codes skipped) and the fight
// copies made from them for the current match.
std::vector<TFightEntrant> EntrantsOf(TPlayerState& Player, const std::vector<int32_t>& Codes);
void PrepareMatchFighters(TArenaFight& F, TPlayerState& Player, const std::vector<int32_t>& Codes);

// The roster's side of the fight's hooks: a hireling that fell dead leaves the roster.
void InstallRosterFightHooks();
// One frame of the fight monitor: the scene's bodies as the simulation left them, read under its
// node lock; a frame that finds the lock taken looks again the next frame.
void ArenaFightMonitor(TArenaFight& F, TScene& Scene);

// -- Clicks in the hub ------------------------------------------------------------------------------
// The hub's clickable nodes are named with the mark byte $AA followed by "ArenaShop" (the shop
// counter) or "ArenaMach" (the board east of the middle, world x > 0, opens the match board; the
// other one the roster). The merchant's body trades unless its status has any of MerchantBusyStatus.
inline constexpr uint8_t HubNodeMark = 0xAA;
inline constexpr const char* HubShopName = "ArenaShop";
inline constexpr const char* HubBoardName = "ArenaMach";
inline constexpr uint32_t MerchantBusyStatus = 0xAC0;
enum class THubTarget { None, Merchant, ShopCounter, MatchBoard, Roster };
// What a click on Node opens; None while an arena dialog (ArenaHub().DialogOpen) or a shop window
// (ShopOpen) is open. Merchant: the hired merchant's body, when there is one.
THubTarget HubClickTarget(const T3DNode& Node, const TMotileDynamics* Merchant, bool ShopOpen);
