// The character creation screen (see the header).
#include "game/ui/story/QV_CreationScreen.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/base/LM_MessageSink.h"
#include "core/program/LM_Main.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/story/QV_Journal.h"
#include "game/data/story/QV_Skills.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Controls.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_MessageBox.h"

namespace {

// The one open screen, null when there is none. OpenCharCreation sets it, and Close and the
// destructor clear it. The control handlers are plain functions without a screen of their own, so
// they reach it through this pointer and must test it first.
TCharCreation* TheCreation = nullptr;   // owned by the root task

// Control ids: the creation screen's, then the continue screen's.
enum : uint16_t {
    // Numbered from 1 in both layouts together. The skill pane and the dialogs are forms of their
    // own, so the dialog ids 1 to 3 don't clash with these.
    CrtID_Title = 1, CrtID_LeftLabel, CrtID_NameEdit, CrtID_RightLabel, CrtID_Back, CrtID_Next, CrtID_RecruitLabel,
    CrtID_Money, CrtID_SlotList, CrtID_PrevSlot, CrtID_NextSlot, CrtID_Delete, CrtID_InvLabel, CrtID_JournalLabel,
    CrtID_Empty, CrtID_Continue, CrtID_JournalList, CrtID_JournalText,
};
// Skill pane rows: a name label and a points label per skill, then the experience lines.
enum : uint16_t { CrtID_SkillName = 40, CrtID_SkillPoints = 50, CrtID_XpTitle = 60, CrtID_XpLine, CrtID_XpBar };

// The left box spans 4 to 176, so a kit column from 180 on keeps clear of it.
constexpr int32_t CrtBoxW = 172, CrtBoxH = 620, CrtBoxY = 24, CrtKitX = 180, CrtPaneW = 216;
// Indexed by skill number: the order must be that of the character's Skill array, whose points
// FillSkillsPane writes beside these names.
constexpr const char* CrtSkillNames[CharSkills] = {"Close Combat", "Ranged Combat", "Armour", "Shields",
                                                    "Insight", "Concentration", "Meditation"};

void CrtLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

// Builds one control record for AssignControls. Any Style bits given here are added to the look of
// the control's class.
TGUIControl CrtRecord(uint16_t Class, uint16_t Id, int32_t X, int32_t Row, int32_t W, const std::string& Text,
                      TControlEventProc OnChange = nullptr, uint32_t Style = 0) {
    TGUIControl C = ControlRecord(Class, Id, X, Row, W, Text, OnChange);
    // Anchors go with the class's own look (a record's style of 0 takes the class's at layout).
    const TGUIControlClass* K = FindControlClass(Class);
    // A style of 0 must stay 0, or layout would not fill in the class's style. With an anchor such
    // as CS_AnchorRight the field is no longer 0, so the class's bits have to be merged in by hand
    // or they would be lost.
    C.Style = Style == 0 ? 0 : Style | (K ? K->Style : 0);
    return C;
}

// Lets a push button spring back. The click handlers call it first, because the action that
// follows may close the form that owns the control.
void CrtPressed(PGUIControl C) { C->State &= ~(CST_Checked | CST_Pressed); }

// The edit field has ES_ChangeEveryEdit, so the record's name follows the typing and NextStep can
// test the record instead of the control.
void CrtNameEdited(PGUIControl C) {
    if (TheCreation) TheCreation->NameChanged(C->FCaption);
}
void CrtBackClick(PGUIControl C) {
    CrtPressed(C);
    if (TheCreation) TheCreation->BackStep();
}
// One button serves both steps: on the name step it goes on to the kit, on the kit step (captioned
// CREATE or RECRUIT) it finishes the character.
void CrtNextClick(PGUIControl C) {
    CrtPressed(C);
    if (!TheCreation) return;
    if (TheCreation->KitStepShown())
        TheCreation->CreateCharacter();
    else
        TheCreation->NextStep();
}
void CrtContinueClick(PGUIControl C) {
    CrtPressed(C);
    if (TheCreation) TheCreation->ContinueCharacter();
}
void CrtPrevSlotClick(PGUIControl C) {
    CrtPressed(C);
    if (TheCreation) TheCreation->SelectContinueSlot(StepContinueSlot(TheCreation->CurContSlot, -1, int32_t(TheCreation->SlotNames.size())));
}
void CrtNextSlotClick(PGUIControl C) {
    CrtPressed(C);
    if (TheCreation) TheCreation->SelectContinueSlot(StepContinueSlot(TheCreation->CurContSlot, 1, int32_t(TheCreation->SlotNames.size())));
}
// List values count from 1 and slots from 0: value 1 is slot 0. ShowCharSummary adds the 1 back
// when it sets the list.
void CrtSlotChosen(PGUIControl C) {
    if (TheCreation) TheCreation->SelectContinueSlot(C->value.I() - 1);
}
// Counts from 1 like the slot list. An empty list's 0 becomes -1 here, which ShowJournalEntry
// clamps or turns into "no entry".
void CrtJournalChosen(PGUIControl C) {
    if (TheCreation) TheCreation->ShowJournalEntry(C->value.I() - 1);
}
// Only asks. The slot is deleted by CrtDialogButton when the dialog's Delete is pressed.
void CrtDeleteClick(PGUIControl C) {
    CrtPressed(C);
    if (TheCreation && TheCreation->CharData) OpenDeleteCharacterDialog(CStrToPChar(TheCreation->CharData->Name));
}

// Runs when the "Please name your character" box closes, so the player can type the name without
// clicking the field.
void CrtNameBoxClosed(TGUIForm*) {
    if (TheCreation) TheCreation->FocusName();
}

// Accepts null, so callers can pass the result of ControlByID straight in, whichever layout is
// shown.
void CrtSetDisabled(PGUIControl C, bool Disabled) {
    if (!C) return;
    C->State = Disabled ? C->State | CST_Disabled : C->State & ~CST_Disabled;
}

}  // namespace

// The callbacks through which the screen hands control back to the program: Leave, Recruit,
// StartNewGame and ContinueGame. Each is tested before it is called, so one may be left unset.
TCreationActions& CreationActions() {
    static TCreationActions Actions;
    return Actions;
}

// -- The screen ----------------------------------------------------------------------------------------

TCharCreation::TCharCreation(TGUIForm* ParentForm, const TCreationStart& S, TQVCharacter& Record)
    : TGUIForm(ParentForm), Start(S), CharData(&Record) {}

// Covers a screen destroyed without Close. The comparison matters because a closed form is freed
// later: by then TheCreation may already point to a newer screen, which must not be forgotten.
TCharCreation::~TCharCreation() {
    if (TheCreation == this) TheCreation = nullptr;
}

// The pointer is dropped at once, not at destruction, so that no handler reaches a screen that is
// closed and only waiting to be freed.
bool TCharCreation::Close(PGUIControl Sender) {
    if (TheCreation == this) TheCreation = nullptr;
    return TGUIForm::Close(Sender);
}

void TCharCreation::DrawClient() { TGUIForm::DrawClient(); }

void TCharCreation::SetLabel(uint16_t Id, const std::string& Text) {
    if (PGUIControl C = ControlByID(Id)) SetControlCaption(C, Text);
}

// Lays out one of two control sets: the name and kit steps of creation, or the slot list,
// inventory and journal of CK_Continue. Code that runs for both kinds must expect ControlByID to
// find nothing for the other set's ids.
void TCharCreation::Build() {
    std::vector<TGUIControl> C;
    const uint32_t Right = CS_AnchorRight, Bottom = CS_AnchorBottom;
    if (Start.Kind != CK_Continue) {
        C.push_back(CrtRecord(CC_Label, CrtID_Title, CrtKitX + 4, 1, 400, "CREATE CHARACTER"));
        C.push_back(CrtRecord(CC_Label, CrtID_LeftLabel, 4, 3, CrtBoxW, "NAME"));
        TGUIControl Name = CrtRecord(CC_EditField, CrtID_NameEdit, CrtKitX + 4, 6, 168, "", CrtNameEdited, ES_ChangeEveryEdit);
        // The edit field reads its length limit from iDat3.
        Name.iDat3.SetI(CreationNameChars);
        C.push_back(Name);
        C.push_back(CrtRecord(CC_Label, CrtID_RightLabel, 4, 3, CrtPaneW, "HAIR", nullptr, Right));
        C.push_back(CrtRecord(CC_PushButton, CrtID_Back, 8, 2, 100, "BACK", CrtBackClick, Bottom));
        C.push_back(CrtRecord(CC_PushButton, CrtID_Next, 8, 2, 100, "NEXT", CrtNextClick, Right | Bottom));
        C.push_back(CrtRecord(CC_Label, CrtID_RecruitLabel, 240, 2, 100, "Recruitment:", nullptr, Right | Bottom));
        C.push_back(CrtRecord(CC_Label, CrtID_Money, 120, 2, 110, "", nullptr, Right | Bottom));
    } else {
        C.push_back(CrtRecord(CC_Label, CrtID_Title, CrtKitX + 4, 1, 400, "CONTINUE"));
        C.push_back(CrtRecord(CC_DropDownField, CrtID_SlotList, 4, 6, 228, "", CrtSlotChosen));
        C.push_back(CrtRecord(CC_PushButton, CrtID_PrevSlot, 4, 14, 72, "Previous", CrtPrevSlotClick));
        C.push_back(CrtRecord(CC_PushButton, CrtID_NextSlot, 82, 14, 72, "Next", CrtNextSlotClick));
        C.push_back(CrtRecord(CC_PushButton, CrtID_Delete, 160, 14, 72, "Delete", CrtDeleteClick));
        C.push_back(CrtRecord(CC_Label, CrtID_InvLabel, 4, 25, 228, "Inventory"));
        C.push_back(CrtRecord(CC_Label, CrtID_JournalLabel, 4, 78, 228, "Journal"));
        C.push_back(CrtRecord(CC_Label, CrtID_Empty, 4, 84, 228, ""));
        C.push_back(CrtRecord(CC_DropDownField, CrtID_JournalList, 4, 84, 228, "", CrtJournalChosen));
        TGUIControl Text = CrtRecord(CC_TextBlock, CrtID_JournalText, 4, 92, 228, "");
        Text.hgt = 260;
        C.push_back(Text);
        C.push_back(CrtRecord(CC_PushButton, CrtID_Back, 8, 2, 100, "BACK", CrtBackClick, Bottom));
        C.push_back(CrtRecord(CC_PushButton, CrtID_Continue, 8, 2, 100, "CONTINUE", CrtContinueClick, Right | Bottom));
    }
    // AssignControls takes the index of the last record, not the count: the eight creation records
    // give 7. FocusName's loop up to and including Controls follows the same rule.
    AssignControls(C.data(), int32_t(C.size()) - 1, false);
    if (Start.Kind != CK_Continue) {
        for (uint16_t Id : {CrtID_RecruitLabel, CrtID_Money})
            if (PGUIControl R = ControlByID(Id); R && Start.Kind != CK_Recruit) R->State |= CST_Disabled | CST_Hidden;   // both bits: drawn no more
        BuildClientQuads();
        FocusName();
    } else {
        // The lists get the addresses of the member vectors, which are still empty here.
        // OpenCharCreation and ShowCharSummary fill them later, so these members must be refilled
        // in place and not replaced by other vectors.
        if (PGUIControl List = ControlByID(CrtID_SlotList)) SetDropDownItems(List, &SlotNames);
        if (PGUIControl List = ControlByID(CrtID_JournalList)) SetDropDownItems(List, &JournalTitles);
    }
}

// Shows one entry of the loaded player's journal. Entry is clamped: with 3 entries, 7 becomes 2
// and the list value 3. An empty journal gives -1, so the list value is 0 and title and text are
// blanked.
void TCharCreation::ShowJournalEntry(int32_t Entry) {
    const TJournal& J = LoadedPlayer().Journal;
    CurJournalEntry = J.empty() ? -1 : std::clamp(Entry, 0, int32_t(J.size()) - 1);
    const bool Any = CurJournalEntry >= 0;
    if (PGUIControl List = ControlByID(CrtID_JournalList)) {
        // Set quietly because the list's change handler, CrtJournalChosen, leads back into this
        // method.
        SendControlMsg(List, CM_SetValue, CurJournalEntry + 1, SV_Quiet);
        SetControlCaption(List, Any ? J[size_t(CurJournalEntry)].Title : std::string());
    }
    if (PGUIControl Text = ControlByID(CrtID_JournalText)) SetControlCaption(Text, Any ? J[size_t(CurJournalEntry)].Text : std::string());
    RequestRedraw();
}

// Gives the keyboard focus to the name edit. SetGUIFocus counts controls from 1, hence I + 1.
// While the edit is disabled on the kit step, nothing happens.
void TCharCreation::FocusName() {
    // Typing goes to the name at once.
    for (int32_t I = 0; I <= Controls; ++I)
        if (Control[I].ControlID == CrtID_NameEdit && !(Control[I].State & CST_Disabled)) SetGUIFocus(this, I + 1);
}

// Points the screen at Record without copying it. Every edit goes straight into the caller's
// record, so the record must outlive the screen or be replaced by another ReadChar.
void TCharCreation::ReadChar(TQVCharacter& Record) {
    CharData = &Record;
    if (Start.Kind == CK_Continue) {
        SetLabel(CrtID_Title, "CONTINUE");
        // Items is still null the first time a slot is selected; ShowCharSummary then makes the
        // box and reads the inventory into it.
        if (Items) Items->ReadState(Record.Inventory);   // its pictures of the last record given up
        return;
    }
    if (PGUIControl N = ControlByID(CrtID_NameEdit)) SetEditFieldText(N, CStrToPChar(Record.Name), true);
}

void TCharCreation::NameChanged(const std::string& Text) {
    if (CharData) CharData->Name = CreationName(Text);
}

// With RightEdge, X is the gap to the right client edge: a client width of 1000, no border, X 4
// and W 172 put the box at 824. Place, size and styles are set before Open.
TGUIItemContainer* TCharCreation::NewBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool RightEdge) {
    auto* B = new TGUIItemContainer(this);   // owned by the screen
    B->Px = RightEdge ? ClientRgt - Border - X - W : X;
    B->Py = Y;
    B->Wdt = W;
    B->Hgt = H;
    B->Border = 2;
    B->Style |= FS_InnerSunken | (RightEdge ? FS_AnchorRight : 0);
    B->FormStyle = FF_Panel;
    B->Open();
    return B;
}

// Adds the offered items the character does not already have, then arranges them. It does not
// empty the box first, so it is called just once for a box, when the box is made.
void TCharCreation::FillBox(TGUIItemContainer* Box, const std::vector<uint32_t>& Offered, const char* What) {
    if (!Box || !CharData) return;
    for (const uint32_t UID : FilterOfferedItems(*CharData, Offered)) Box->AddItem(UID, 0);
    Box->AutoArrange();
    // Where each offered item lies in the window: the log tells a player's helper (and the tests)
    // what the box shows.
    std::string Line = std::string("Character creation: the ") + What + " box offers";
    for (int32_t I = 0; I < Box->Items(); ++I) {
        const TA2i C = Box->ItemCentre(I);
        Line += ' ';
        Line += std::to_string(ItemPictures().ItemUID(Box->Item[size_t(I)].IHandle));
        Line += " at (";
        // Adds up the screen's origin, the box's place in it, the box's border and the item's
        // centre: 0 + 4 + 2 + 30 gives 36.
        Line += std::to_string(Px + Box->Px + Box->Border + C[0]);
        Line += ", ";
        Line += std::to_string(Py + Box->Py + Box->Border + C[1]);
        Line += ')';
    }
    CrtLog(Box->Items() ? Line + "." : Line + " nothing.");
    RequestRedraw();
}

// The box is made and filled on the first NEXT only. BACK hides it and a later NEXT shows it again
// with what it then held, so an item already moved to the kit is not offered a second time.
void TCharCreation::ShowApparelBox() {
    SetLabel(CrtID_LeftLabel, "APPAREL");
    if (!ApparelBox) {
        ApparelBox = NewBox(4, CrtBoxY, CrtBoxW, CrtBoxH, false);
        FillBox(ApparelBox, OfferedApparel(Start.Kind, Start.Class), "apparel");
    }
    ApparelBox->SetVisiblen(true);
}

// Reached only from the starts NextStep gives fight skills. In the story and the arena WeaponsBox
// therefore stays null, and code that uses it must allow for that.
void TCharCreation::ShowWeaponsBox() {
    SetLabel(CrtID_RightLabel, "WEAPONS");
    if (!WeaponsBox) {
        WeaponsBox = NewBox(4, CrtBoxY, CrtBoxW, CrtBoxH, true);
        FillBox(WeaponsBox, OfferedWeapons(Start.Kind), "weapons");
    }
    WeaponsBox->SetVisiblen(true);
}

// Rebuilds the kit view from the record each time it is shown. The record is what counts: drops
// change it first, through KitDropped and KitItemLeft, and the view follows.
void TCharCreation::ShowKit() {
    if (!CharData) return;
    if (!KitView) {
        // Between the left box and the right pane (the weapons box or the skills).
        const int32_t W = std::max(200, ClientRgt - Border - CrtKitX - 4 - std::max(CrtBoxW, CrtPaneW) - 12);
        // For a client width of 1280 and no border, W is 1280 - 180 - 4 - 216 - 12 = 868. The
        // height of 584 from 60 ends at 644, level with the side boxes (24 + 620).
        KitView = NewBox(CrtKitX + 4, 60, W, CrtBoxH - 36, false);
        // KitDropped gets a copy of the handle, and the result is written back to the drag data: a
        // handle of 0 tells the container that the drop was refused.
        KitView->OnDropNewItem = [this](TItemDragData& D) {
            uint32_t Handle = D.IHandle;
            KitDropped(ItemPictures().ItemUID(Handle), Handle);
            D.IHandle = Handle;
        };
        KitView->OnDragDropped = [this](TItemDragData& D, int32_t) { KitItemLeft(ItemPictures().ItemUID(D.IHandle)); };
    }
    KitView->ReadState(TQVItemContainer{});   // empty: the pictures shown so far given up
    // What the character wears (the base garment is no item to take) and holds.
    for (const TGameItemRef& R : CharData->Equip)
        if (R.iUID != BaseGarmentUID && KitView->AddItem(R.iUID, R.IState)) KitView->SmartPos(KitView->Items() - 1);
    // Both hand sets are shown together. A UID of 0 is an empty hand. SmartPos is called only
    // after AddItem succeeds, since it moves the last item in the box.
    for (const THandEquipSet* Set : {&CharData->HandEq, &CharData->HandEq2})
        for (const TGameItemRef& R : *Set)
            if (R.iUID != 0 && KitView->AddItem(R.iUID, R.IState)) KitView->SmartPos(KitView->Items() - 1);
    KitView->SetVisiblen(true);
    CrtLog("Character creation: the kit at (" + std::to_string(Px + KitView->Px) + ", " + std::to_string(Py + KitView->Py) + ") " +
           std::to_string(KitView->Wdt) + " x " + std::to_string(KitView->Hgt) + " holds " + std::to_string(KitView->Items()) + " items.");
    RequestRedraw();
}

// Puts a dropped item on the character. PutOnKitItem changes the record and reports the garments
// that had to come off; these are collected in Off and handled after it returns. On refusal Handle
// becomes 0 and the record's kit is left to PutOnKitItem's answer.
void TCharCreation::KitDropped(uint32_t UID, uint32_t& Handle) {
    if (!CharData) {
        Handle = 0;
        return;
    }
    std::vector<uint32_t> Off;
    const EKitResult R = PutOnKitItem(*CharData, UID, [&](uint32_t Old, uint32_t) { Off.push_back(Old); });
    if (R == EKitResult::Refused) {
        Handle = 0;
        CrtLog("Character creation: item " + std::to_string(UID) + " was not put on.");
        return;
    }
    // Clashing garments came off: they leave the kit and go back to their box.
    for (uint32_t Old : Off) {
        for (int32_t I = 0; KitView && I < KitView->Items(); ++I)
            if (ItemPictures().ItemUID(KitView->Item[size_t(I)].IHandle) == Old) {
                uint32_t H = KitView->Item[size_t(I)].IHandle;
                KitView->RemoveItem_I(I);
                ItemPictures().Release(H);
                break;
            }
        OnRemCharItem(Old, 0);
    }
    CrtLog("Character creation: item " + std::to_string(UID) + (R == EKitResult::Worn ? " worn." : " held."));
}

// Only the record is changed here. Nothing is logged when the character did not have the item.
void TCharCreation::KitItemLeft(uint32_t UID) {
    if (CharData && TakeOffKitItem(*CharData, UID)) CrtLog("Character creation: item " + std::to_string(UID) + " taken off.");
}

// Finds a place for an item that left the character. The continue screen is the one that has
// Items, so there it goes to the inventory box; in creation BoxForRemovedItem picks the box. The
// base garment is never moved.
void TCharCreation::OnRemCharItem(uint32_t UID, uint32_t State) {
    if (UID == BaseGarmentUID) return;
    if (Items) {
        RemContinueItem(UID, State);
        return;
    }
    // Before the first NEXT there is no box to take anything back.
    if (!ApparelBox) return;
    const ECreationItem K = CreationItemKind(UID);
    const ECreationBox To = BoxForRemovedItem(Start.Kind, UID, K == ECreationItem::Apparel, K == ECreationItem::Weapon, K == ECreationItem::Shield);
    // Weapons and WeaponsMiddle both mean the weapons box; they differ only in whether SmartPos
    // moves the item afterwards.
    TGUIItemContainer* Box = To == ECreationBox::Apparel ? ApparelBox : To == ECreationBox::None ? nullptr : WeaponsBox;
    // Box is null for an item that belongs nowhere, and also for a weapon or shield where no
    // weapons box was made.
    if (!Box || !Box->AddItem(UID, State)) return;
    // A shield stays at the box's middle, where AddItem puts it.
    if (To != ECreationBox::WeaponsMiddle) Box->SmartPos(Box->Items() - 1);
}

void TCharCreation::RemContinueItem(uint32_t UID, uint32_t State) {
    if (UID == BaseGarmentUID || !Items) return;
    if (Items->AddItem(UID, State)) Items->SmartPos(Items->Items() - 1);
}

void TCharCreation::SetRightPaneWidth(int32_t W) { RgtPaneWdt = W; }

// Writes the current skill points and experience into the pane's labels. Called after
// ShowGameSkills has adjusted the skills, so the numbers are those the character will really get.
void TCharCreation::FillSkillsPane() {
    if (!SkillsPane || !CharData) return;
    auto Set = [&](uint16_t Id, const std::string& Text) {
        if (PGUIControl C = SkillsPane->ControlByID(Id)) SetControlCaption(C, Text);
    };
    for (int32_t S = 0; S < CharSkills; ++S) {
        const TSkillDat& K = CharData->Skill[size_t(S)];
        // Whole-number division counts full bands only: a skill short of its first full band shows
        // band 0.
        Set(uint16_t(CrtID_SkillPoints + S), std::to_string(K.SklLvl) + " (band " + std::to_string(K.SklLvl / CharSkillBand) + ")");
    }
    const bool Arena = Start.Kind == CK_Arena || Start.Kind == CK_Recruit;
    if (Arena) {
        Set(CrtID_XpTitle, Start.Kind == CK_Continue ? "Current skill progress" : "Select a skill");
        Set(CrtID_XpLine, "to begin training");
    } else if (Start.Kind == CK_Continue) {
        Set(CrtID_XpTitle, "");
        Set(CrtID_XpLine, "New global experience");
    } else {
        Set(CrtID_XpTitle, "");
        Set(CrtID_XpLine, "Global experience");
    }
    if (PGUIControl Bar = SkillsPane->ControlByID(CrtID_XpBar)) {
        // Continuing shows what the new experience would buy; creating, the global progress.
        float V = float(std::min(Start.GlobalProgress, GlobalProgressMax)) / float(GlobalProgressMax);
        if (Start.Kind == CK_Continue) {
            // The price of a point grows with the levels already held. With a level sum of 3, D is
            // 4, and 12000 unspent experience shows as 3000 out of GlobalProgressMax. The added 1
            // also keeps the divisor from being 0 for a character without levels.
            const uint32_t D = 1 + uint32_t(SumSkillLevels(*CharData));
            V = std::min(1.0f, float(LinGlobalXp / D) / float(GlobalProgressMax));
        }
        Bar->value.SetF(Arena ? 0.0f : V);
        if (Arena) Bar->State |= CST_Disabled | CST_Hidden;
    }
    RequestRedraw();
}

// Adjusts the record's skills by the rule of its kind, then shows them. This is no mere display:
// the arena reset, the story budget or the spent experience is written into CharData.
void TCharCreation::ShowGameSkills() {
    if (!CharData) return;
    if (Start.Kind != CK_Continue) SetLabel(CrtID_RightLabel, "SKILLS");
    SetRightPaneWidth(56);
    if (Start.Kind == CK_Arena) {
        if (Start.Kind != CK_Continue) ResetArenaSkills(*CharData);
    } else if (Start.Kind == CK_Continue) {
        // Read from the loaded slot before spending, since the spending rule subtracts it from
        // what was earned. What is left over stays in LinGlobalXp, and ContinueCharacter needs
        // both values to work out the new base.
        BaseExperience = LoadedPlayer().SpentExperience;
        LinGlobalXp = SpendContinueExperience(*CharData, Start.GlobalProgress, BaseExperience);
    } else {
        CapStorySkills(*CharData, Start.GlobalProgress, Start.Class);
    }
    // The pane is built once; later calls only rewrite its captions and show it again.
    if (!SkillsPane) {
        auto* P = new TGUIForm(this);   // owned by the screen
        P->Wdt = CrtPaneW;
        P->Hgt = 200;
        P->Px = ClientRgt - Border - 4 - CrtPaneW;
        P->Py = 24;
        P->Border = 2;
        P->Style |= FS_InnerSunken | FS_AnchorRight;
        P->FormStyle = FF_Panel;
        std::vector<TGUIControl> C;
        for (int32_t S = 0; S < CharSkills; ++S) {
            // Skill S gets name id 40 + S, points id 50 + S and row 2 + 5 * S, so skill 6 stands
            // at row 32, above the experience lines from row 38 on.
            C.push_back(CrtRecord(CC_Label, uint16_t(CrtID_SkillName + S), 8, 2 + 5 * S, 110, CrtSkillNames[S]));
            C.push_back(CrtRecord(CC_Label, uint16_t(CrtID_SkillPoints + S), 118, 2 + 5 * S, 90, ""));
        }
        C.push_back(CrtRecord(CC_Label, CrtID_XpTitle, 8, 38, 200, ""));
        C.push_back(CrtRecord(CC_Label, CrtID_XpLine, 8, 42, 200, ""));
        C.push_back(CrtRecord(CC_PercentBar, CrtID_XpBar, 8, 46, 196, ""));
        P->Open();
        P->AssignControls(C.data(), int32_t(C.size()) - 1, false);
        SkillsPane = P;
    }
    SkillsPane->SetVisiblen(true);
    FillSkillsPane();
}

// Brings the slot list, the step buttons, the inventory and the journal in line with CurContSlot.
// The slot must already be loaded, since the inventory and journal are read from the player data.
void TCharCreation::ShowCharSummary() {
    if (PGUIControl List = ControlByID(CrtID_SlotList)) {
        SendControlMsg(List, CM_SetValue, CurContSlot + 1, SV_Quiet);
        if (CurContSlot >= 0 && size_t(CurContSlot) < SlotNames.size()) SetControlCaption(List, SlotNames[size_t(CurContSlot)]);
    }
    const int32_t N = int32_t(SlotNames.size());
    // Previous is off at slot 0 and Next at slot N - 1; with a single slot both are off.
    CrtSetDisabled(ControlByID(CrtID_PrevSlot), CurContSlot <= 0);
    CrtSetDisabled(ControlByID(CrtID_NextSlot), CurContSlot >= N - 1);
    if (!Items) {
        // Made on the continue screen only. Its existence is also what sends OnRemCharItem to the
        // inventory instead of the creation boxes.
        Items = NewBox(4, 116, 228, 180, false);
        Items->NoNewItems = true;
    }
    if (CharData) Items->ReadState(CharData->Inventory);
    // The slot's journal (read with its preview): its titles to choose from, the first shown.
    JournalTitles.clear();
    for (const TJournalEntry& E : LoadedPlayer().Journal) JournalTitles.push_back(E.Title);
    ShowJournalEntry(0);
    CrtLog("Character creation: slot " + std::to_string(CurContSlot) + " of " + std::to_string(N) + ", its journal with " +
           std::to_string(JournalTitles.size()) + " entries.");
}

// Moves from the name to the kit. The panes come first and KitStep is set only once they all
// loaded, so a failure is logged without the screen counting as being on the kit step.
void TCharCreation::NextStep() {
    if (!CharData) return;
    if (CharData->Name[0] == 0) {
        ShowMessageBox("Character Name", "Please name your character", MB_Ok, CrtNameBoxClosed);
        CrtLog("Character creation: NEXT without a name; the player is asked for one.");
        return;
    }
    try {
        ShowApparelBox();
        // The arena and the story show the skills pane at the right. Practice fights and recruits
        // get fixed fight skills, and the weapons box takes that place.
        if (Start.Kind == CK_Arena || Start.Kind == CK_Story) {
            ShowGameSkills();
        } else {
            SetFightSkills(*CharData);
            ShowWeaponsBox();
        }
        ShowKit();
    } catch (const std::exception&) {
        ReportMessage(MK_LogOnly, "Character creation", "Error loading equipment.");
        return;
    }
    KitStep = true;
    if (PGUIControl N = ControlByID(CrtID_Next)) SetControlCaption(N, Start.Kind == CK_Recruit ? "RECRUIT" : "CREATE");
    CrtSetDisabled(ControlByID(CrtID_NameEdit), true);
    BuildClientQuads();
    RequestRedraw();
    CrtLog("Character creation: " + CStrToPChar(CharData->Name) + " goes to the kit step.");
}

// From the name step, or from the continue screen, where KitStep is never set, this leaves through
// the Leave callback. From the kit step it goes back to the name; the panes are hidden, not freed,
// and the record keeps its kit.
void TCharCreation::BackStep() {
    if (!KitStep) {
        if (CreationActions().Leave) CreationActions().Leave(Start.Kind);
        return;
    }
    KitStep = false;
    // The casts give the list one element type, as the panes are of different classes. Panes this
    // kind never made are null.
    for (TGUIForm* F : {static_cast<TGUIForm*>(ApparelBox), static_cast<TGUIForm*>(WeaponsBox), static_cast<TGUIForm*>(KitView), SkillsPane})
        if (F) F->SetVisiblen(false);
    if (SkillsPane) SetRightPaneWidth(45);
    SetLabel(CrtID_LeftLabel, "NAME");
    SetLabel(CrtID_RightLabel, "HAIR");
    if (PGUIControl N = ControlByID(CrtID_Next)) SetControlCaption(N, "NEXT");
    // Must come before FocusName, which passes over a disabled edit.
    CrtSetDisabled(ControlByID(CrtID_NameEdit), false);
    FocusName();
    BuildClientQuads();
    RequestRedraw();
}

void TCharCreation::CreateCharacter() {
    // A second press while the transition runs would start a second game (and a second slot).
    if (!CharData || !KitStep || Leaving) return;
    Leaving = true;
    if (Start.Kind == CK_Recruit) {
        // The callback gets a copy, so what it does to the hireling does not touch the record on
        // the screen. With no callback the screen just closes, and nothing of it is used after
        // that.
        TQVCharacter Hireling = *CharData;
        if (CreationActions().Recruit)
            CreationActions().Recruit(Hireling);
        else
            LeaveCharCreation();
        return;
    }
    BaseExperience = FinishCreationRecord(Start, *CharData);
    // The spent experience belongs to the player, not to the character. It is therefore set only
    // when the edited record is the current player's own; for any other record that player's
    // figure stays as it was.
    if (CharData == &CurrentPlayer().Character) CurrentPlayer().SpentExperience = BaseExperience;
    CrtLog("Character creation: " + CStrToPChar(CharData->Name) + " created (base experience " + std::to_string(BaseExperience) + ").");
    if (CreationActions().StartNewGame) CreationActions().StartNewGame();
}

// Hands the raised skills to the loaded player and starts the saved game. Leaving blocks a second
// press, as in CreateCharacter.
void TCharCreation::ContinueCharacter() {
    if (!CharData || Leaving) return;
    Leaving = true;
    const uint32_t Earned = uint32_t(SkillPointsToExp(std::min(Start.GlobalProgress, GlobalProgressMax)));
    // The new base is what was earned less what is still unspent: 9000 earned with 2000 left gives
    // 7000. The comparison prevents an unsigned wrap when more is left than earned, and the
    // maximum keeps the base from falling below its old value.
    const uint32_t NewBase = std::max(BaseExperience, Earned > LinGlobalXp ? Earned - LinGlobalXp : 0u);
    LoadedPlayer().Character.Skill = CharData->Skill;
    LoadedPlayer().SpentExperience = NewBase;
    if (CharData == &CurrentPlayer().Character) CurrentPlayer().SpentExperience = NewBase;
    CrtLog("Character creation: continuing " + CStrToPChar(CharData->Name) + " (base experience " + std::to_string(NewBase) + ").");
    if (CreationActions().ContinueGame) CreationActions().ContinueGame();
}

// Loads a slot and refreshes the whole continue screen from it. The order matters: ReadChar sets
// the record that the summary and the skills then use. Without slots it returns and the screen
// keeps its record.
void TCharCreation::SelectContinueSlot(int32_t Slot) {
    const int32_t N = int32_t(SlotNames.size());
    if (N == 0) return;
    CurContSlot = std::clamp(Slot, 0, N - 1);
    // A slot that can't be read is only logged; the steps below still run on whatever the player
    // data then holds.
    if (!StorySaves().LoadContinueCharacter(CurContSlot)) CrtLog("Character creation: continue slot " + std::to_string(CurContSlot) + " could not be read.");
    // Opening the dialog does not wait for an answer, so the slot is shown behind it. A Yes comes
    // back later through ResetCurrentSlot.
    if (NeedsPortalReset()) OpenResetToPortalDialog();
    ReadChar(CurrentPlayer().Character);
    ShowCharSummary();
    ShowGameSkills();
}

// Reads the names again, since deleting a slot changes their number. With 3 slots and the last one
// (2) deleted, slot 1 is shown next. When none is left, the screen is left as with BACK.
void TCharCreation::DeleteCurrentSlot() {
    StorySaves().DeleteCharacterSlot(CurContSlot);
    SlotNames = StorySaves().SaveCharName;
    if (SlotNames.empty()) {
        if (CreationActions().Leave) CreationActions().Leave(Start.Kind);
        return;
    }
    SelectContinueSlot(std::min(CurContSlot, int32_t(SlotNames.size()) - 1));
}

// Selecting the same slot again loads what is there after the removal, and asks the portal
// question again if it still applies.
void TCharCreation::ResetCurrentSlot() {
    StorySaves().RemoveCurrentSave();
    SelectContinueSlot(CurContSlot);
}

// -- Operations ------------------------------------------------------------------------------------------

TCharCreation* CharCreation() { return TheCreation; }

// Opens the screen for a start and returns it, or null when there is no GUI root. A screen already
// open is closed first, so there is one at a time. The record is edited in place, not copied.
TCharCreation* OpenCharCreation(const TCreationStart& Start, TQVCharacter& Record) {
    TGUITask* Root = GUIState().GUIRootTask;
    if (!Root) return nullptr;
    if (TheCreation) TheCreation->Close(nullptr);
    auto* S = new TCharCreation(Root, Start, Record);   // owned by the root task
    S->Style = 0;
    S->Border = 0;
    S->FormStyle = 0x1020;
    S->BkCol0 = &S->Back;
    S->BkCol1 = &S->Back;
    S->Open();
    S->Maximise();
    // Set before Build and the first slot selection, because the control handlers reach the screen
    // through this pointer.
    TheCreation = S;
    S->Build();
    if (Start.Kind == CK_Continue) {
        // The saves are searched before the names are taken and slot 0 is chosen. With no saves
        // SlotNames is empty and the selection does nothing.
        StorySaves().FindSaveGames(StorySaves().Folder);
        S->SlotNames = StorySaves().SaveCharName;
        S->SelectContinueSlot(0);
    } else {
        S->ReadChar(Record);
    }
    CrtLog("Character creation: open, kind " + std::to_string(Start.Kind) + ", class " + std::to_string(Start.Class) + ".");
    return S;
}

void LeaveCharCreation() {
    if (TheCreation) TheCreation->Close(nullptr);
}

// -- Dialogs -------------------------------------------------------------------------------------------------

namespace {

void CrtDialogButton(PGUIControl C) {
    CrtPressed(C);
    TGUIForm* D = C->Parent;
    // Read before Close, because C belongs to the dialog being closed. Id 1 is the reset's Yes and
    // 3 the Delete; 2, No or Cancel, only closes. The dialog closes before the action, as a reset
    // may open a new one.
    const uint16_t Id = C->ControlID;
    if (D) D->Close(C);
    if (!TheCreation) return;
    if (Id == 1) TheCreation->ResetCurrentSlot();
    if (Id == 3) TheCreation->DeleteCurrentSlot();
}

// The comparison with D leaves the cursor alone when another form has taken the exclusive presses
// since.
void CrtDialogClosed(TGUIForm* D) {
    // Closed, it waits to be freed: the cursor must not keep presses for it meanwhile.
    if (GUICursor.ExclusiveHitObj == D) {
        GUICursor.ExclusiveHitObj = nullptr;
        GUICursor.Invalidated = true;
    }
    CrtLog("Character creation: the \"" + D->Caption + "\" dialog closed.");
}

// Builds the yes/no box both questions share. YesId is what CrtDialogButton acts on, so a new
// question needs an id of its own there. Returns without waiting; null when there is no GUI root.
TGUIForm* CrtDialog(const std::string& Caption, const std::string& Text, const char* Yes, uint16_t YesId, const char* No) {
    if (!GUIState().GUIRootTask) return nullptr;
    auto* D = new TGUIForm(GUIState().GUIRootTask);   // owned by the root task
    D->Wdt = 392;
    D->Hgt = 112;
    D->Caption = Caption;
    D->FormStyle = FF_Caption | FF_OnTop | FF_ShadowBox;
    D->Style = 0xB810;
    D->OnClose = CrtDialogClosed;
    const std::vector<TGUIControl> C = {
        CrtRecord(CC_Label, 10, 16, 2, 360, Text),
        CrtRecord(CC_PushButton, YesId, 96, 12, 90, Yes, CrtDialogButton),
        CrtRecord(CC_PushButton, 2, 200, 12, 90, No, CrtDialogButton),
    };
    D->AssignControls(C.data(), int32_t(C.size()) - 1, false);
    D->Open();
    D->Activate(-1);
    // The cursor's only form until it closes: a press outside its controls closes it.
    GUICursor.ExclusiveHitObj = D;
    GUICursor.Invalidated = true;
    CrtLog("Character creation: the \"" + Caption + "\" dialog is open.");
    return D;
}

}  // namespace

TGUIForm* OpenResetToPortalDialog() {
    return CrtDialog("Reset to portal", "Do you wish to reset all progress after the portal?", "Yes", 1, "No");
}

// The name is only text for the question. The slot deleted is the one current when Delete is
// pressed.
TGUIForm* OpenDeleteCharacterDialog(const std::string& Name) {
    return CrtDialog("Delete Character", "Are you sure you want to delete " + Name + "?", "Delete", 3, "Cancel");
}
