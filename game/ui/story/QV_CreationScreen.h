// The character creation screen: a full-window form where the player makes a character before a
// story, an arena career or a practice fight, recruits an arena hireling, or picks a saved story
// character to continue (the screen kinds of QV_CreationRules.h).
//
// Kinds other than 12 go through two steps: the appearance step (the name; the appearance forms
// and the 3D preview are the character view's, still to come) and, after NEXT, the kit step: the
// apparel box on the left, the weapons box or the skills on the right, and between them the kit
// the character wears and holds. An item dragged from a box onto the kit is put on; one dragged
// off the kit into a box is taken off; garments a new one pushes off go back to their box.
// CREATE (RECRUIT for a hireling) keeps the character and hands it to the front end. Kind 12
// shows the saved characters one at a time with their inventory, journal and the global
// experience earned since, and offers the "Reset to portal" and "Delete Character" dialogs.
//
// The front end's actions (start, continue, leave, recruit) are reached through CreationActions,
// which the screens fill in: this theme lies below them.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/ui/story/QV_CreationRules.h"
#include "gui/forms/LM_GUI_Main.h"

class TGUIItemContainer;

// What the front end does for the screen; unset ones do nothing.
struct TCreationActions {
    std::function<void()> StartNewGame;          // CREATE: the record is the player's now
    std::function<void()> ContinueGame;          // CONTINUE: the slot shown is loaded
    std::function<void(int32_t Kind)> Leave;     // BACK in the first step; no continue slot left
    std::function<bool(TQVCharacter&)> Recruit;  // RECRUIT (kind 10)
};
TCreationActions& CreationActions();

// -- The screen ----------------------------------------------------------------------------------
class TCharCreation : public TGUIForm {
public:
    TCharCreation(TGUIForm* ParentForm, const TCreationStart& Start, TQVCharacter& Record);
    ~TCharCreation() override;
    bool Close(PGUIControl Sender) override;
    void DrawClient() override;

    void Build();                           // the controls of the kind, after the form is open
    void ReadChar(TQVCharacter& Record);    // shows a record
    void NextStep();                        // NEXT
    void CreateCharacter();                 // CREATE / RECRUIT
    void BackStep();                        // BACK
    void ContinueCharacter();               // CONTINUE
    void NameChanged(const std::string& Text);
    void FocusName();                       // the keys go to the name edit (while it is enabled)
    void ShowApparelBox();
    void ShowWeaponsBox();
    void ShowKit();
    void ShowGameSkills();
    void ShowCharSummary();
    void SetRightPaneWidth(int32_t W);
    // An item taken off the character goes back into a box (none for the base garment).
    void OnRemCharItem(uint32_t UID, uint32_t State);
    void RemContinueItem(uint32_t UID, uint32_t State);
    // The continue list: the slot shown (re-read through the save manager).
    void SelectContinueSlot(int32_t Slot);
    void ShowJournalEntry(int32_t Entry);   // of the slot's journal, clamped to it
    void DeleteCurrentSlot();
    void ResetCurrentSlot();

    bool KitStepShown() const { return KitStep; }
    TGUIItemContainer* ApparelBoxForm() const { return ApparelBox; }
    TGUIItemContainer* WeaponsBoxForm() const { return WeaponsBox; }
    TGUIItemContainer* KitForm() const { return KitView; }

    TCreationStart Start;
    TQVCharacter* CharData = nullptr;       // borrowed: the player's record
    int32_t RgtPaneWdt = 45;                // the right pane's width in GUI units
    int32_t CurContSlot = 0;
    uint32_t LinGlobalXp = 0;               // continuing: the new global experience left
    uint32_t BaseExperience = 0;            // what the character's skill points were worth
    std::vector<std::string> SlotNames;     // the continue list's drop-down items
    std::vector<std::string> JournalTitles; // the journal's drop-down items
    int32_t CurJournalEntry = -1;           // -1: the journal has none
    TA4b Back{18, 16, 14, 255};             // the screen's background

private:
    void FillBox(TGUIItemContainer* Box, const std::vector<uint32_t>& Items, const char* What);
    TGUIItemContainer* NewBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Right);
    void KitDropped(uint32_t UID, uint32_t& Handle);
    void KitItemLeft(uint32_t UID);
    void SetLabel(uint16_t Id, const std::string& Text);
    void FillSkillsPane();

    bool KitStep = false;
    bool Leaving = false;                      // CREATE or CONTINUE ran: the screen is on its way out
    TGUIItemContainer* ApparelBox = nullptr;   // owned by the form (children)
    TGUIItemContainer* WeaponsBox = nullptr;
    TGUIItemContainer* KitView = nullptr;      // what the character wears and holds
    TGUIItemContainer* Items = nullptr;        // continuing: the inventory
    TGUIForm* SkillsPane = nullptr;
};

// Opens the screen for the start over the root task with the player's record; nothing without a
// GUI. The screen the record is shown in.
TCharCreation* OpenCharCreation(const TCreationStart& Start, TQVCharacter& Record);
TCharCreation* CharCreation();   // null while none is open
// Closes the screen (the front end leaves it).
void LeaveCharCreation();

// The two dialogs of the continue screen: 392 x 112, on top, closed by a click outside.
TGUIForm* OpenResetToPortalDialog();
TGUIForm* OpenDeleteCharacterDialog(const std::string& Name);
