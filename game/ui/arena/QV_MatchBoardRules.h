// Who the match board proposes and how the player's drags change it: the arena characters split
// between the "Available" and the "Entered" lists for a match, the entry order the board keeps so the
// next match proposes the same fighters first, and the rules of a drop on either list.
//
// Characters are known by their code: 0 the arena player, i + 1 hireling i (the row of the board's
// character list); EntryMerchantCode stands in the entry order for a merchant, who never fights.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int32_t EntryMerchantCode = 0x7FFFFFFF;

// One arena character as the board lists it (index = its code).
struct TBoardCharacter {
    int32_t Rank = 0;            // its arena rank
    bool Controllable = false;   // the arena player, or a hireling the player made
    bool Merchant = false;
};

struct TBoardLists {
    std::vector<int32_t> Entered, Available;   // codes, in row order
};

// The entry order when it is empty: every hireling (a merchant as EntryMerchantCode), then the arena
// player last.
void BuildEntryOrder(std::vector<int32_t>& Order, std::span<const TBoardCharacter> Chars);
// The lists for a match: Entered walks the entry order (built when empty) taking the characters of
// MinRank and up, one controllable one at most, until TeamSize are taken; Available is every other
// character but the merchants, in code order, whatever its rank.
TBoardLists AddParticipants(std::span<const TBoardCharacter> Chars, std::vector<int32_t>& Order, int32_t MinRank,
                            int32_t TeamSize);
// Whether a character may be dropped onto the entered list.
bool MayEnter(std::span<const TBoardCharacter> Chars, int32_t Code, int32_t MinRank);

// A row dragged onto the entered list: Row (0-based) of the entered list itself (FromEntered) or of
// the available list, Hit the entered list's row under the cursor (1-based, 0 empty space). A
// controllable character changes places with the controllable one already entered; a drop on a row
// changes places with it; a drop on empty space appends, or on a full list replaces the last row
// (which goes back to the end of the source list). The character then moves to the place it took
// in the entry order. False (nothing changed) when the drop is refused.
bool DropOnEntered(TBoardLists& L, std::span<const TBoardCharacter> Chars, std::vector<int32_t>& Order, bool FromEntered,
                   int32_t Row, int32_t Hit, int32_t MinRank, int32_t TeamSize);
// A row of the entered list dragged onto the available list: it leaves the entered list and goes
// into the available one in code order. The entry order keeps it.
bool DropOnAvailable(TBoardLists& L, bool FromAvailable, int32_t Row);
// Moves Code to place At of the entry order (appended first when absent), the entries between
// moving one place on.
void MoveInEntryOrder(std::vector<int32_t>& Order, int32_t Code, int32_t At);

// "Entered n/m", one digit each; whether the "Enter" button may be pressed.
std::string EnteredCaption(int32_t Entered, int32_t TeamSize);
inline bool MayEnterMatch(const TBoardLists& L, int32_t TeamSize) { return int32_t(L.Entered.size()) >= TeamSize; }
