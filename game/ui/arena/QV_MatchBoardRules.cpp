// The match board's lists and drops (see QV_MatchBoardRules.h).
#include "game/ui/arena/QV_MatchBoardRules.h"

#include <algorithm>

// Splits the arena characters into the entered and available lists for a match and applies the
// player's drags to them. AddParticipants walks the entry order, built here when empty, and each
// accepted drop on the entered list writes the dragged code back into that order, so the next
// match proposes it early. A drop on the available list changes the lists alone. Only the vectors
// passed in carry state.
void BuildEntryOrder(std::vector<int32_t>& Order, std::span<const TBoardCharacter> Chars) {
    Order.clear();
    for (size_t I = 1; I < Chars.size(); ++I) Order.push_back(Chars[I].Merchant ? EntryMerchantCode : int32_t(I));
    Order.push_back(0);
}

// The range test comes first because EntryMerchantCode lies far beyond the characters and must not
// be used as an index.
bool MayEnter(std::span<const TBoardCharacter> Chars, int32_t Code, int32_t MinRank) {
    return Code >= 0 && size_t(Code) < Chars.size() && !Chars[size_t(Code)].Merchant && Chars[size_t(Code)].Rank >= MinRank;
}

TBoardLists AddParticipants(std::span<const TBoardCharacter> Chars, std::vector<int32_t>& Order, int32_t MinRank,
                            int32_t TeamSize) {
    TBoardLists L;
    if (Chars.empty()) return L;
    if (Order.empty()) BuildEntryOrder(Order, Chars);
    std::vector<bool> Taken(Chars.size(), false);
    bool ControlTaken = false;
    for (int32_t P : Order) {
        if (int32_t(L.Entered.size()) >= TeamSize) break;
        // Skips merchant entries, stale codes and repeats, so a character named twice in the order
        // is entered once.
        if (P < 0 || size_t(P) >= Chars.size() || Taken[size_t(P)]) continue;
        if (!MayEnter(Chars, P, MinRank)) continue;
        if (Chars[size_t(P)].Controllable) {
            if (ControlTaken) continue;
            ControlTaken = true;
        }
        Taken[size_t(P)] = true;
        L.Entered.push_back(P);
    }
    for (size_t I = 0; I < Chars.size(); ++I)
        if (!Chars[I].Merchant && !Taken[I]) L.Available.push_back(int32_t(I));
    return L;
}

void MoveInEntryOrder(std::vector<int32_t>& Order, int32_t Code, int32_t At) {
    auto It = std::find(Order.begin(), Order.end(), Code);
    if (It != Order.end()) Order.erase(It);
    // Clamped after the erase, when the order may be one shorter. With {1, 2, 0}, moving 0 to
    // place 0 gives {0, 1, 2}.
    At = std::clamp<int32_t>(At, 0, int32_t(Order.size()));
    Order.insert(Order.begin() + At, Code);
}

bool DropOnEntered(TBoardLists& L, std::span<const TBoardCharacter> Chars, std::vector<int32_t>& Order, bool FromEntered,
                   int32_t Row, int32_t Hit, int32_t MinRank, int32_t TeamSize) {
    std::vector<int32_t>& Source = FromEntered ? L.Entered : L.Available;
    if (Row < 0 || size_t(Row) >= Source.size()) return false;
    const int32_t Code = Source[size_t(Row)];
    if (!MayEnter(Chars, Code, MinRank)) return false;
    std::vector<int32_t>& P = L.Entered;
    Hit = std::clamp<int32_t>(Hit, 0, int32_t(P.size()));
    // Stays 0 in the controllable case below, so that character moves to the front of the entry
    // order whatever row it took.
    int32_t At = 0;   // the character's new place in the entry order
    // Two rows change places: the dragged one takes place K of the entered list, the one there goes
    // to the dragged one's slot of its list.
    auto Swap = [&](int32_t K) { std::swap(Source[size_t(Row)], P[size_t(K)]); };
    // With Entered {0, 2}, Available {1, 3} and 3 controllable, dropping 3 on any row gives {3, 2}
    // and {1, 0}.
    int32_t Control = -1;
    if (Chars[size_t(Code)].Controllable)
        for (size_t K = 0; K < P.size(); ++K)
            if (Chars[size_t(P[K])].Controllable) Control = int32_t(K);
    if (Control >= 0) {
        // The entered controllable one dragged onto a row of its own list trades with that row
        // instead of with itself.
        if (P[size_t(Control)] == Code && Hit > 0) Control = Hit - 1;
        Swap(Control);
    } else if (Hit > 0) {
        Swap(Hit - 1);
        At = Hit - 1;
    } else {
        // A row of the entered list dropped on its own empty space stays where it is.
        if (FromEntered) return false;
        if (int32_t(P.size()) < TeamSize) {
            P.push_back(Code);
            At = int32_t(P.size()) - 1;
        } else {
            if (P.empty()) return false;
            Source.push_back(P.back());
            P.back() = Code;
        }
        Source.erase(Source.begin() + Row);
    }
    MoveInEntryOrder(Order, Code, At);
    return true;
}

bool DropOnAvailable(TBoardLists& L, bool FromAvailable, int32_t Row) {
    if (FromAvailable || Row < 0 || size_t(Row) >= L.Entered.size()) return false;
    const int32_t Code = L.Entered[size_t(Row)];
    // Inserting before the first larger code keeps a sorted list sorted: 2 put into {1, 3} gives
    // {1, 2, 3}.
    auto At = std::find_if(L.Available.begin(), L.Available.end(), [&](int32_t C) { return C > Code; });
    L.Available.insert(At, Code);
    L.Entered.erase(L.Entered.begin() + Row);
    return true;
}

std::string EnteredCaption(int32_t Entered, int32_t TeamSize) {
    std::string S = "Entered ";
    S += char('0' + Entered);
    S += '/';
    S += char('0' + TeamSize);
    return S;
}
