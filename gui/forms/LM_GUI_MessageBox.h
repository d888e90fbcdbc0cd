// Message boxes: a small form on top of everything with a caption, a message and "Ok" or
// "Cancel" buttons. The message sink shows its kind-4 and kind-5 messages in them once the GUI
// runs (InstallGUIMessageBoxes); messages reported before that are held and shown at the GUI
// timer's first tick, so an error found while the game starts still reaches the player in the
// game's window. A box is never wider than most of the screen: a long message wraps. Main thread.
#pragma once

#include "gui/forms/LM_GUI_Main.h"

#include <cstdint>
#include <string>
#include <vector>

// Options of ShowMessageBox.
inline constexpr uint32_t MB_Ok = 0x1, MB_Cancel = 0x2, MB_Upper = 0x10, MB_NoClose = 0x20, MB_CaptionCentred = 0x40;

class TMessageBox : public TGUIForm {
public:
    explicit TMessageBox(TGUIForm* ParentForm);
    // Enter and Space close the box, Esc closes it with choice -1; other keys are swallowed.
    void MsgKeyDown(int32_t Key, int32_t Flags) override;
    // Closing brings back the box it set aside last, if any (see ShowMessageBox).
    bool Close(PGUIControl Sender) override;

    uint32_t MBOptions = 0;
    int32_t choice = 0;
    bool SetAside = false;   // hidden while a later box is up; shown again when that one closes
};

// Opens a box in MessageBoxTask (the root task when none); the box frees itself after closing.
// Boxes show one at a time: every box already up (in that task and the root task) is set aside,
// hidden, until the new one closes, so their texts never lie over each other; then the one set
// aside last comes back.
TMessageBox* ShowMessageBox(const std::string& Caption, const std::string& Message, uint32_t Options,
                            TGUIFormEvent OnClose);
// The buttons of a message box: the box closes with the button as sender.
void MessageBoxButtonClick(PGUIControl Control);
// For game dialogs: the form fades out.
void FormHideButtonClick(PGUIControl Control);
// The message's lines at the current font for a text area Width pixels wide: broken at blanks,
// at line breaks, and inside a word too long for a line.
std::vector<std::string> WrapMessageLines(const std::string& Text, int32_t Width);

extern TGUIForm* MessageBoxTask;   // borrowed: where kind-5 boxes open; nullptr = the root task

// The sink's GUI boxes: kind 4 on the root task, kind 5 on MessageBoxTask, each with an "Ok".
void GUIMessageBox(uint32_t Kind, const std::string& Caption, const std::string& Text);
// The sink shows its boxes through GUIMessageBox (the host's GUIMessageBox) from now on (GUI
// start) / no more (GUI end).
void InstallGUIMessageBoxes();
void RemoveGUIMessageBoxes();
bool GUIMessageBoxesInstalled();
// The GUI can draw (context ready) or can no longer (context gone): boxes are held meanwhile.
void SetGUIMessageBoxesReady(bool Ready);
// Opens the boxes held while the GUI could not draw them; the GUI timer calls it.
void ShowHeldMessageBoxes();
int32_t HeldMessageBoxes();
