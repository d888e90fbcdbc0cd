// The arena's continue list (see QV_ArenaSlots.h).
#include "game/ui/arena/QV_ArenaSlots.h"

#include <algorithm>
#include <exception>

#include "core/base/LM_MessageSink.h"
#include "gui/forms/LM_GUI_Controls.h"
#include "gui/views/LM_GUI_Views.h"
#include "game/ui/items/QV_ItemWindows.h"

namespace {

// Shows a list of names and reports the user's choice through the two handlers in TArenaSlotsData.
// A button click finds the list through the control's Parent and calls GoBack or ContinueChosen,
// which close the form and then run the handler. The table counts rows from 1, with 0 for none
// highlighted, while Names and the Continue handler count from 0.
enum : uint16_t { AsID_Back = 1, AsID_Continue };

void SlotsBackClick(PGUIControl C) {
    if (auto* L = C ? dynamic_cast<TArenaSlotList*>(C->Parent) : nullptr) L->GoBack();
}
void SlotsContinueClick(PGUIControl C) {
    if (auto* L = C ? dynamic_cast<TArenaSlotList*>(C->Parent) : nullptr) L->ContinueChosen();
}

// ClientToView rewrites X and Y in place; they are this function's own copies, so the caller's
// values stay.
std::string SlotsViewPoint(const TGUIForm& F, int32_t X, int32_t Y) {
    F.ClientToView(X, Y);
    std::string P(1, '(');
    P += std::to_string(X);
    P += ", ";
    P += std::to_string(Y);
    return P + ')';
}

}   // namespace

TArenaSlotList::TArenaSlotList(TGUIForm* ParentForm, TArenaSlotsData Data) : TGUIForm(ParentForm), Slots(std::move(Data)) {
    GUISkin = &GameWindowSkin();
    FormClassID = FC_ArenaSlots;
    Caption = ArenaSlotsCaption;
    FormStyle |= 0x800000;
    Style |= 0xB800;
    Wdt = 360;
    Hgt = 420;
    Border = 2;
    CalcSizes();
    std::vector<TGUIControl> C;
    for (auto [Id, X, Text, Click] : {std::tuple{AsID_Back, 40, "Back", &SlotsBackClick}, std::tuple{AsID_Continue, 188, "Continue", &SlotsContinueClick}}) {
        TGUIControl B = ControlRecord(CC_PushButton, Id, X, 2, 128, Text, Click);
        B.hgt = 28;
        B.Style |= CS_AnchorBottom;
        C.push_back(std::move(B));
    }
    // AssignControls takes the index of the last control, not the count, which is why Places loops
    // up to and including Controls.
    AssignControls(C.data(), int32_t(C.size()) - 1, false);
    Table = new TGUITableView(this);
    Table->Px = 4;
    Table->Py = 4;
    Table->Wdt = 348;
    Table->Hgt = 340;
    Table->AddColumn("Name", 320);
    for (const std::string& N : Slots.Names) Table->AddRow({{N}});
    Table->Highlighted = Slots.Names.empty() ? 0 : 1;
    if (PGUIControl B = ControlByID(AsID_Continue); B && Slots.Names.empty()) B->State |= CST_Disabled;
}

bool TArenaSlotList::ContinueChosen() {
    if (Slots.Names.empty()) return false;
    // Highlighted 3 becomes row 2; a value outside the list falls back to row 0.
    const int32_t Row = Table && Table->Highlighted >= 1 && Table->Highlighted <= int32_t(Slots.Names.size()) ? Table->Highlighted - 1 : 0;
    // The handler is copied and the row worked out before Close, so nothing is read from the form
    // afterwards. GoBack keeps the same order.
    auto Continue = Slots.Continue;
    Close(nullptr);
    if (Continue) Continue(Row);
    return true;
}

void TArenaSlotList::GoBack() {
    auto Back = Slots.Back;
    Close(nullptr);
    if (Back) Back();
}

std::vector<std::string> TArenaSlotList::Places() const {
    std::vector<std::string> Lines;
    // Row 0 of the table is its header, so with an ItemHgt of 20 the first name is reported at y
    // 30.
    for (size_t I = 0; I < Slots.Names.size() && Table; ++I)
        Lines.push_back("Arena characters: row " + std::to_string(I + 1) + ", " + Slots.Names[I] + " at " +
                        SlotsViewPoint(*Table, Table->Wdt / 4, int32_t(I + 1) * Table->ItemHgt + Table->ItemHgt / 2) + ".");
    for (int32_t I = 0; I <= Controls; ++I)
        Lines.push_back("Arena characters: " + Control[I].FCaption + " at " +
                        SlotsViewPoint(*this, Control[I].px + Control[I].wdt / 2, Control[I].py + Control[I].hgt / 2) + ".");
    return Lines;
}

// Building and opening share the try block, so a failure in either ends in a message and a null
// result that the caller must expect.
TArenaSlotList* OpenArenaSlotList(TArenaSlotsData Data) {
    try {
        auto* L = new TArenaSlotList(GUIState().GUIRootTask, std::move(Data));
        L->Open();
        return L;
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", std::string("The arena's continue list could not be opened (") + E.what() + ").");
        return nullptr;
    }
}
