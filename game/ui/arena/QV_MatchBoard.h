// The match board ("Current Matches"): the twelve matches on offer above, and below them the arena
// characters the selected match may take, split between "Available" and "Entered"; the player drags
// rows between the two (QV_MatchBoardRules.h says what a drop does). "Enter" hands the chosen match
// and the entered characters to the board's Enter handler (the hub saves the arena and starts the
// fight) and closes the board.
//
// The board works on what its opener gives it (TMatchBoardData): the matches, the characters in
// code order (0 the arena player, i + 1 hireling i) and the roster's entry order, which the board
// changes as the player drags.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/ui/arena/QV_ArenaFights.h"
#include "game/ui/arena/QV_MatchBoardRules.h"
#include "gui/forms/LM_GUI_Main.h"

class TGUITableView;
struct TDragData;

inline constexpr uint32_t FC_MatchBoard = 0xCE10AE10;
inline constexpr uint32_t BoardRowDragType = 0xAB01AC00;
inline constexpr const char* MatchBoardCaption = "Current Matches";

// The name of a rank (held to 0 .. 5) and of a match type (held to the types).
const char* ArenaRankName(int32_t Rank);
const char* ArenaMatchName(int32_t Kind);

struct TBoardEntrant {
    std::string Name;
    TQVCharacter* Record = nullptr;   // borrowed: the roster's
    TBoardCharacter Char;
};

struct TMatchBoardData {
    std::vector<TArenaMatch> Matches;
    std::vector<TBoardEntrant> Characters;   // code order
    std::vector<int32_t>* EntryOrder = nullptr;   // borrowed: the roster's
    uint32_t Money = 0;                      // the player's (packed)
    int32_t CurrentMatch = 0;
    // "Enter": the match (an index into Matches) and the entered characters' codes in row order.
    std::function<void(int32_t Match, const std::vector<int32_t>& Codes)> Enter;
    std::function<void()> Closed;
    std::function<void(int32_t Match)> Chosen;   // the player highlighted another match
};

class TMatchBoard : public TGUIForm {
public:
    TMatchBoard(TGUIForm* ParentForm, TMatchBoardData Data);

    // Refills both lists for the current match; no row highlighted.
    void AddParticipants();
    // The entered count's label and the "Enter" button's state.
    void UpdateParticipants();
    // A match row highlighted (1-based; 0 keeps the current match).
    void SelectMatch(int32_t Row);
    // The drops (Row 0-based in its source list; Hit 1-based, 0 empty space). False when refused.
    bool DropOnEntered(bool FromEntered, int32_t Row, int32_t Hit);
    bool DropOnAvailable(bool FromAvailable, int32_t Row);
    bool EnterMatch();
    bool Close(PGUIControl Sender) override;

    const TMatchBoardData& Data() const { return Board; }
    const TBoardLists& Lists() const { return Lists_; }
    const TArenaMatch& Current() const;

    TGUITableView* MTable = nullptr;   // children
    TGUITableView* CTable = nullptr;
    TGUITableView* PTable = nullptr;

private:
    void FillCharacterTable(TGUITableView& T, const std::vector<int32_t>& Codes);
    TMatchBoardData Board;
    TBoardLists Lists_;
};

// Where the board lies on the screen, for the log: a line per match (its row's centre) and one for
// the "Enter" button's centre, in the view's pixels.
std::vector<std::string> MatchBoardPlaces(const TMatchBoard& B);
// Opens the board over the root task (errors while building it are reported, no board then).
TMatchBoard* OpenMatchBoard(TMatchBoardData Data);
// The open board, if any.
TMatchBoard* OpenBoard();
