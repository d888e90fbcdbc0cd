// The match board (see QV_MatchBoard.h).
#include "game/ui/arena/QV_MatchBoard.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/base/LM_MessageSink.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Controls.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/views/LM_GUI_Views.h"
#include "game/ui/items/QV_ItemStatControls.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_OverlayBars.h"

namespace {

// Lets the player choose a match and move characters between the Available and Entered tables
// before entering. Board holds the data given at opening and Lists_ holds both sides as codes,
// which are indices into Board.Characters. The table callbacks find the board through the table's
// Parent and call its methods; these change Lists_ through the free list functions, and
// UpdateParticipants then redraws both tables, the caption and the Enter button. Selecting a match
// rebuilds the lists for its rank and team size. TheBoard points to the open board from the end of
// OpenMatchBoard until Close.
enum : uint16_t { MbID_Available = 1, MbID_Entered, MbID_Money, MbID_Close, MbID_Enter };

TMatchBoard* TheBoard = nullptr;

// Sender is one of the board's tables. The cast gives null when the parent is some other form, and
// each callback then does nothing.
TMatchBoard* BoardOf(TGUIForm* Sender) {
    return Sender ? dynamic_cast<TMatchBoard*>(Sender->Parent) : nullptr;
}

// The money cell: "-" for nothing, else the coins.
void MoneyCell(const TGUITableItemField& F, int32_t X, int32_t Y, int32_t) {
    if (F.Dw == 0) {
        SetGUIColour(GUIGraphicsState().SkinText[0]);
        DrawTextLine("-", float(X + GUIMetrics().GUIUnit), float(Y));
        return;
    }
    DrawMoney(F.Dw, X, Y);
}

// The health cell: the character's stamina as the overlay's bar.
void HealthCell(const TGUITableItemField& F, int32_t X, int32_t Y, int32_t Width) {
    const auto* C = static_cast<const TQVCharacter*>(F.Dt);
    if (!C) return;
    const int32_t U = GUIMetrics().GUIUnit;
    const float H = float(C->Health[0]) / 65535.0f;
    DrawStaminaBar(X, Y - 6 * U + (5 * U) / 2 + 1, Width - U, 2 * U, H, H);
}

// The row a drag came from: its list and place; false for a drag from elsewhere.
bool DraggedRow(const TMatchBoard& B, const TDragData& Drag, bool& FromEntered, int32_t& Row) {
    TGUITableView* Source = TableViewDragSource(Drag);
    const TViewDrag* V = Drag.Data.Get<TViewDrag>();
    if (!Source || !V || (Source != B.PTable && Source != B.CTable)) return false;
    FromEntered = Source == B.PTable;
    Row = V->Item;
    return true;
}

int32_t DropOnEnteredTable(TGUIForm* Sender, TDragData& Drag, int32_t Hit) {
    TMatchBoard* B = BoardOf(Sender);
    bool FromEntered = false;
    int32_t Row = 0;
    if (!B || !DraggedRow(*B, Drag, FromEntered, Row)) return 0;
    const int32_t Rows = B->PTable ? B->PTable->Items() : 0;
    // Hit counts from 1, and 0 tells the board that the drop landed on no entered row, such as the
    // space below the last one.
    B->DropOnEntered(FromEntered, Row, Hit >= 1 && Hit <= Rows ? Hit : 0);
    // The drop counts as handled even when the board refuses the move; 0 is returned only for a
    // drag that is not one of this board's rows.
    return GR_Handled;
}

int32_t DropOnAvailableTable(TGUIForm* Sender, TDragData& Drag, int32_t) {
    TMatchBoard* B = BoardOf(Sender);
    bool FromEntered = false;
    int32_t Row = 0;
    if (!B || !DraggedRow(*B, Drag, FromEntered, Row)) return 0;
    // The board's method asks whether the row came from the available side, the opposite of what
    // DraggedRow reports.
    B->DropOnAvailable(!FromEntered, Row);
    return GR_Handled;
}

// The query receives no drag data, so it reads the cursor's. It turns the row into a character
// code and asks MayEnter about the match's MinRank; the team size is not passed, so how full the
// team is gets settled by the drop itself.
bool QueryEnteredDrop(TGUIForm* Sender, uint32_t, int32_t) {
    TMatchBoard* B = BoardOf(Sender);
    bool FromEntered = false;
    int32_t Row = 0;
    if (!B || !DraggedRow(*B, GUICursor.DragData, FromEntered, Row)) return false;
    const std::vector<int32_t>& Source = FromEntered ? B->Lists().Entered : B->Lists().Available;
    if (Row < 0 || size_t(Row) >= Source.size()) return false;
    std::vector<TBoardCharacter> Chars;
    for (const TBoardEntrant& E : B->Data().Characters) Chars.push_back(E.Char);
    return MayEnter(Chars, Source[size_t(Row)], B->Current().MinRank);
}

void MatchSelected(TGUIForm* Sender) {
    if (TMatchBoard* B = BoardOf(Sender)) B->SelectMatch(B->MTable ? B->MTable->Highlighted : 0);
}

void BoardCloseClick(PGUIControl C) {
    if (auto* B = C ? dynamic_cast<TMatchBoard*>(C->Parent) : nullptr) B->Close(C);
}
void BoardEnterClick(PGUIControl C) {
    if (auto* B = C ? dynamic_cast<TMatchBoard*>(C->Parent) : nullptr) B->EnterMatch();
}

TGUITableView* BoardTable(TMatchBoard& Owner, int32_t X, int32_t Y, int32_t W, int32_t H) {
    auto* T = new TGUITableView(&Owner);
    T->Px = X;
    T->Py = Y;
    T->Wdt = W;
    T->Hgt = H;
    // Opened with the board, whose opening scales its children from the design unit with it.
    return T;
}

std::vector<TBoardCharacter> BoardChars(const TMatchBoardData& D) {
    std::vector<TBoardCharacter> C;
    for (const TBoardEntrant& E : D.Characters) C.push_back(E.Char);
    return C;
}

}   // namespace

// Out-of-range ranks take the nearest name: -1 gives the first and anything past the end gives the
// last. ArenaMatchName clamps the same way.
const char* ArenaRankName(int32_t Rank) { return ArenaRankNames[size_t(std::clamp(Rank, 0, ArenaRanks - 1))]; }

const char* ArenaMatchName(int32_t Kind) { return ArenaMatchNames[size_t(std::clamp(Kind, 0, ArenaMatchKinds - 1))]; }

TMatchBoard::TMatchBoard(TGUIForm* ParentForm, TMatchBoardData Data) : TGUIForm(ParentForm), Board(std::move(Data)) {
    GUISkin = &GameWindowSkin();
    FormClassID = FC_MatchBoard;
    Caption = MatchBoardCaption;
    FormStyle |= 0x800000;
    Style |= 0xB800;
    Wdt = 600;
    Hgt = 664;
    Border = 2;
    CalcSizes();
    // The purse is shown by the item windows' money control.
    RegisterItemStatControls();
    std::vector<TGUIControl> C;
    C.push_back(ControlRecord(CC_Label, MbID_Available, 116, 82, 128, "Available"));
    // A first caption only; UpdateParticipants replaces it with the real count.
    C.push_back(ControlRecord(CC_Label, MbID_Entered, 408, 82, 128, "Entered 1/1"));
    TGUIControl Money = ControlRecord(IC_Money, MbID_Money, 8, 2, 140, "");
    Money.Style |= CS_AnchorBottom;
    Money.value.SetD(Board.Money);
    C.push_back(std::move(Money));
    for (auto [Id, X, Text, Click] : {std::tuple{MbID_Close, 164, "Close", &BoardCloseClick}, std::tuple{MbID_Enter, 304, "Enter", &BoardEnterClick}}) {
        TGUIControl B = ControlRecord(CC_PushButton, Id, X, 2, 128, Text, Click);
        B.hgt = 28;
        B.Style |= CS_AnchorBottom;
        C.push_back(std::move(B));
    }
    AssignControls(C.data(), int32_t(C.size()) - 1, false);

    MTable = BoardTable(*this, 4, 4, 588, 316);
    MTable->AddColumn("Match", 140);
    MTable->AddColumn("Tier", 90);
    MTable->AddColumn("Rank", 90);
    MTable->AddColumn("Entry Fee", 120, MoneyCell);
    MTable->AddColumn("Prize", 112, MoneyCell);
    // Rows follow the order of Matches, so table row k + 1 stands for Matches[k]. SelectMatch and
    // EnterMatch rely on this, so sorting the table alone would pick the wrong match.
    for (const TArenaMatch& F : Board.Matches) {
        MTable->AddRow({{ArenaMatchName(F.Kind)},
                        {ArenaRankName(F.Tier)},
                        {F.Kind == MatchChallenger ? "-" : ArenaRankName(F.OppRank)},
                        {"", F.Fee},
                        {"", F.Prize}});
    }
    MTable->OnSelectItem = MatchSelected;
    CTable = BoardTable(*this, 4, 348, 288, 244);
    PTable = BoardTable(*this, 304, 348, 288, 244);
    for (TGUITableView* T : {CTable, PTable}) {
        // Both tables give their rows the same drag type, and DraggedRow later tells the two
        // sources apart.
        T->ItemType = BoardRowDragType;
        T->AddColumn("Name", 132);
        T->AddColumn("Rank", 76);
        T->AddColumn("Health", 132, HealthCell);
    }
    CTable->OnDropItem = DropOnAvailableTable;
    PTable->OnDropItem = DropOnEnteredTable;
    PTable->OnQueryDrop = QueryEnteredDrop;
    // With three matches a CurrentMatch of 7 becomes 2 and row 3 is highlighted. With none, the
    // upper limit is held at 0 instead of -1, which keeps the clamp's range valid.
    Board.CurrentMatch = std::clamp<int32_t>(Board.CurrentMatch, 0, std::max<int32_t>(0, int32_t(Board.Matches.size()) - 1));
    MTable->Highlighted = Board.Matches.empty() ? 0 : Board.CurrentMatch + 1;
    // Comes last because it reads the current match and fills both character tables.
    AddParticipants();
}

// With no matches it returns a shared default match, so callers can read MinRank and TeamSize
// without testing for an empty board.
const TArenaMatch& TMatchBoard::Current() const {
    static const TArenaMatch None;
    return Board.Matches.empty() ? None : Board.Matches[size_t(Board.CurrentMatch)];
}

// Rows are added in the order of Codes, so a row's place is also its place in the list. Each code
// must be a valid index into Characters; it is not checked here.
void TMatchBoard::FillCharacterTable(TGUITableView& T, const std::vector<int32_t>& Codes) {
    T.Item.clear();
    for (int32_t Code : Codes) {
        const TBoardEntrant& E = Board.Characters[size_t(Code)];
        T.AddRow({{E.Name, uint32_t(Code)}, {ArenaRankName(E.Char.Rank)}, {"", 0, E.Record}});
    }
    T.Highlighted = 0;
}

// Builds both lists afresh, which discards moves the player made by dragging. Without an
// EntryOrder the lists and tables stay as they are.
void TMatchBoard::AddParticipants() {
    if (!Board.EntryOrder) return;
    const std::vector<TBoardCharacter> Chars = BoardChars(Board);
    Lists_ = ::AddParticipants(Chars, *Board.EntryOrder, Current().MinRank, Current().TeamSize);
    UpdateParticipants();
}

// Call this after each change to Lists_: the tables hold copies of the rows, and the Enter
// button's state is worked out only here.
void TMatchBoard::UpdateParticipants() {
    if (PTable) FillCharacterTable(*PTable, Lists_.Entered);
    if (CTable) FillCharacterTable(*CTable, Lists_.Available);
    const int32_t Team = Current().TeamSize;
    if (PGUIControl L = ControlByID(MbID_Entered)) SetControlCaption(L, EnteredCaption(int32_t(Lists_.Entered.size()), Team));
    if (PGUIControl B = ControlByID(MbID_Enter)) {
        if (MayEnterMatch(Lists_, Team)) B->State &= ~CST_Disabled;
        else B->State |= CST_Disabled;
    }
}

// Row counts from 1. A row outside the list, such as 0 for no selection, keeps the current match
// and skips Chosen, but the lists are still rebuilt.
void TMatchBoard::SelectMatch(int32_t Row) {
    if (Row >= 1 && Row <= int32_t(Board.Matches.size())) {
        Board.CurrentMatch = Row - 1;
        if (Board.Chosen) Board.Chosen(Row - 1);
    }
    AddParticipants();
}

bool TMatchBoard::DropOnEntered(bool FromEntered, int32_t Row, int32_t Hit) {
    if (!Board.EntryOrder) return false;
    const std::vector<TBoardCharacter> Chars = BoardChars(Board);
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide. The tables are refilled only when it reports a change.
    if (!::DropOnEntered(Lists_, Chars, *Board.EntryOrder, FromEntered, Row, Hit, Current().MinRank, Current().TeamSize))
        return false;
    UpdateParticipants();
    return true;
}

bool TMatchBoard::DropOnAvailable(bool FromAvailable, int32_t Row) {
    if (!::DropOnAvailable(Lists_, FromAvailable, Row)) return false;
    UpdateParticipants();
    return true;
}

bool TMatchBoard::EnterMatch() {
    // Tested again here because the method is public and can be called without the button.
    if (!MayEnterMatch(Lists_, Current().TeamSize)) return false;
    if (MTable && MTable->Highlighted >= 1 && MTable->Highlighted <= int32_t(Board.Matches.size()))
        Board.CurrentMatch = MTable->Highlighted - 1;
    // Runs before Close because its arguments live in the board. The owner therefore hears Enter
    // first and Closed second.
    if (Board.Enter) Board.Enter(Board.CurrentMatch, Lists_.Entered);
    Close(nullptr);
    return true;
}

bool TMatchBoard::Close(PGUIControl Sender) {
    // Cleared only if it still names this board, so closing an older board does not lose a newer
    // one.
    if (TheBoard == this) TheBoard = nullptr;
    // Copied first so that the call after the base class's Close does not read Board from a form
    // that may be gone.
    auto Closed = Board.Closed;
    const bool Done = TGUIForm::Close(Sender);
    if (Closed) Closed();
    return Done;
}

TMatchBoard* OpenMatchBoard(TMatchBoardData Data) {
    try {
        auto* B = new TMatchBoard(GUIState().GUIRootTask, std::move(Data));
        B->Open();
        // Set only after Open has returned, so OpenBoard does not hand out a board whose opening
        // threw.
        TheBoard = B;
        return B;
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", std::string("The match board could not be opened (") + E.what() + ").");
        return nullptr;
    }
}

TMatchBoard* OpenBoard() { return TheBoard; }

std::vector<std::string> MatchBoardPlaces(const TMatchBoard& B) {
    std::vector<std::string> Lines;
    auto At = [](const TGUIForm& F, int32_t X, int32_t Y) {
        F.ClientToView(X, Y);
        std::string P(1, '(');
        P += std::to_string(X);
        P += ", ";
        P += std::to_string(Y);
        return P + ')';
    };
    const std::vector<TArenaMatch>& M = B.Data().Matches;
    for (size_t I = 0; I < M.size() && B.MTable; ++I) {
        // Row 0 is the table's header.
        const int32_t Y = int32_t(I + 1) * B.MTable->ItemHgt + B.MTable->ItemHgt / 2;
        Lines.push_back("Match board: row " + std::to_string(I + 1) + ", " + ArenaMatchName(M[I].Kind) + " tier " +
                        std::to_string(M[I].Tier) + " rank " + std::to_string(M[I].OppRank) + " fee " + std::to_string(M[I].Fee) +
                        " prize " + std::to_string(M[I].Prize) + " at " + At(*B.MTable, B.MTable->Wdt / 4, Y) + ".");
    }
    // Controls is the index of the last control, hence the inclusive bound. Only the button
    // captioned Enter is reported, at its centre.
    for (int32_t I = 0; I <= B.Controls; ++I) {
        const TGUIControl& C = B.Control[I];
        if (C.FCaption == "Enter") Lines.push_back("Match board: Enter at " + At(B, C.px + C.wdt / 2, C.py + C.hgt / 2) + ".");
    }
    return Lines;
}
