// The extended control classes, on the model of the basic ones: a numeric field with spin arrows
// (16), an edit field (17), a drop-down field (18), a separator line (19), a percentage bar (20), a
// colour or icon swatch (21), a slider with its caption on the thumb (22), a colour well that
// colours are dragged from and dropped on (23), a hue and saturation plane (24) and a word-wrapped
// text block (25). The text-bearing classes share the single-line engine of LM_GUI_Text_Edit. Also
// the pop-up forms the fields and menus use: TGUIMenu and TDropDownList
// (LM_GUI_Controls_Ex_Menus.cpp). Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Controls.h"
#include "gui/forms/LM_GUI_Main.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t CC_NumericField = 16, CC_EditField = 17, CC_DropDownField = 18, CC_Separator = 19,
                          CC_PercentBar = 20, CC_Swatch = 21, CC_CaptionSlider = 22, CC_ColourWell = 23, CC_HueSatPlane = 24,
                          CC_TextBlock = 25;

// Style bits of the fields.
inline constexpr uint32_t ES_ChangeEveryEdit = 0x1000000, ES_DropFocusOnEnter = 0x2000000,
                          NS_KeepZeros = 0x1000000, NS_ApplyWhileTyping = 0x2000000, CWS_DrawCaption = 0x1000000;
// A field is editable with these three style bits (editable, caret, tab stop).
inline constexpr uint32_t ES_EditableAll = 0xD;
// Numeric field state: the spin arrows held and where the press began, typed text not yet applied,
// a caption to rewrite from the value.
inline constexpr uint32_t NST_UpHeld = 0x1000000, NST_DownHeld = 0x2000000, NST_PressUp = 0x4000000,
                          NST_PressDown = 0x8000000, NST_PressText = 0x10000000, NST_Typed = 0x20000000,
                          NST_Rewrite = 0x40000000, NST_Spin = 0x1F000000;
// The drag kind of a colour taken from a colour well.
inline constexpr int32_t DK_Colour = 0xCD0C;

// Registers the classes above (once; again after ResetControlClasses).
void RegisterExtendedControls();

int32_t NumericFieldProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t EditFieldProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t DropDownFieldProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t SeparatorProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t PercentBarProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t SwatchProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t ColourWellProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
// Class 22: a slider (value 0..1, thumb width iDat0, steps iDat2) with its caption on the thumb.
int32_t CaptionSliderProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
void InitCaptionSlider(PGUIControl C);
// Class 24: hue (CD0f, left to right) and saturation (CD1f, bottom to top), each 0..1.
int32_t HueSatPlaneProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t TextBlockProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
void InitNumericField(PGUIControl C);
void InitEditField(PGUIControl C);
void InitDropDownField(PGUIControl C);

// The width the text of a field may use.
int32_t FieldWidthOf(const TGUIControl* C);
// Sets an edit field's text from UTF-8 (converted to Windows-1252, cut to the field's maximum),
// the caret at the end; OnChange unless Quiet. The edit field's set-value message carries a text
// that does not fit a message parameter, so it is this call.
void SetEditFieldText(PGUIControl C, const std::string& Utf8, bool Quiet);
// The drop-down field's items: borrowed, they must outlive the field.
void SetDropDownItems(PGUIControl C, const std::vector<std::string>* Items);
// Opens a drop-down field's list (or calls its own procedure); 3 when something opened.
int32_t OpenDropDown(PGUIControl C, int32_t X, int32_t Y);
using TDropDownProc = void (*)(PGUIControl C, int32_t X, int32_t Y);
// Applies a numeric field's typed text: read, clamped, stored; the caption rewritten when Rewrite.
int32_t ApplyNumericText(PGUIControl C, bool Rewrite);

// The colour a drag out of a colour well carries (kind DK_Colour), as the payload of the cursor's
// drag record: the colour, where the swatch was grabbed and the swatch's size. A well takes a
// drop of that kind only with this payload aboard.
struct TColourDrag {
    TA4b Colour{};
    int32_t GrabX = 0, GrabY = 0, InnerW = 0, InnerH = 0;
};

// -- The drop-down list ---------------------------------------------------------------------------------
// The list a drop-down field opens: one row per string (6 units high), at most 16 rows with a
// scroll bar beyond. Hovering a row highlights it; releasing the button over it chooses it.
class TDropDownList : public TGUIForm {
public:
    explicit TDropDownList(TGUIForm* ParentForm);
    bool Close(PGUIControl Sender) override;
    void CalcSizes() override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t SetHitCode(int32_t Code) override;
    // A press on a row holds it until the release, which chooses; the scroll bar is the form's.
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y) override;
    void DrawClient() override;
    // The release over a row: the choice goes to OnSelectItem, or as the set-value message to the
    // caller control; then the list closes.
    void ChooseItem();
    // The list keeps these strings itself (OwnsList) and lets them go when it closes.
    void SetOwnedItems(std::vector<std::string> Strings);
    int32_t RowHeight() const;
    int32_t Rows() const { return Item ? int32_t(Item->size()) : 0; }

    const std::vector<std::string>* Item = nullptr;   // the caller's strings, or OwnedList's
    std::unique_ptr<std::vector<std::string>> OwnedList;
    int32_t ItemIdx = 0;                               // 1-based highlighted entry
    PGUIControl CallerControl = nullptr;               // borrowed
    void (*OnSelectItem)(int32_t Index) = nullptr;
};
// Opens the list of a drop-down field below it (above when it does not fit); the field looks
// pressed until the list closes. nullptr when the field has no items.
TDropDownList* PopUpDropDownList(PGUIControl C);
// Pops a filled list up at the control as above; the list is the cursor's only hit form until it
// closes (a press outside closes it) and starts hovered at its first entry.
void PopUpListAt(TDropDownList* List, PGUIControl Control);

// -- Pop-up menus -----------------------------------------------------------------------------------------
class TGUIMenu;
using TMenuAction = void (*)(TGUIForm* Sender);
using TSubMenuCall = TGUIMenu* (*)(TGUIMenu* Sender);   // builds the sub-menu (a new menu)

inline constexpr uint32_t MI_Separator = 0x1, MI_Disabled = 0x2, MI_Check = 0x8, MI_Radio = 0x10,
                          MI_Checked = 0x100;

struct TMenuItem {
    std::string Caption;        // Windows-1252
    uint32_t flags = 0;
    TA2b ShortCut{};            // [0] modifiers ($20 Shift, $40 Ctrl, $80 Alt), [1] virtual key (0 none)
    TMenuAction Action = nullptr;
    TSubMenuCall SubMenu = nullptr;
};

// "Shift+", "Ctrl+", "Alt+" as the modifiers ask, then the key's name.
std::string ShortcutText(const TA2b& ShortCut);

// A menu of text entries with shortcut texts, check and radio marks, disabled entries, separators
// and cascading sub-menus. It holds the cursor capture while open: the cursor's moves, presses and
// the loss of the capture come as CursorMove, CursorActivate and CursorDeactivate; while the
// pointer is over an open sub-menu, the sub-menu holds the capture (MenuCaptureHook tells the
// cursor). Choosing an entry runs its action and closes the whole cascade.
class TGUIMenu : public TGUIForm {
public:
    explicit TGUIMenu(TGUIForm* ParentForm);
    bool Close(PGUIControl Sender) override;
    void CalcSizes() override;
    void DrawClient() override;
    // 3 when the highlight changed.
    int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y) override;
    // A press anywhere while the menu holds the capture. Always $40.
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    // The capture went elsewhere: the menu closes unless the capture moved within its cascade.
    int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action) override;

    void AddItem(const TMenuItem& Item) { Item_.push_back(Item); }
    int32_t Items() const { return int32_t(Item_.size()) - 1; }
    TMenuItem& Item(int32_t I) { return Item_[size_t(I)]; }
    int32_t EntryHeight(int32_t I) const;

    int32_t SelItem = 0;                  // 1-based highlighted entry, 0 none
    PGUIControl CallerControl = nullptr;  // borrowed
    TGUIForm* CallerForm = nullptr;       // borrowed: passed to actions
    bool AutoWidth = true;
    TGUIMenu* ChildMenu = nullptr;        // borrowed: a sibling form in the same parent
    TGUIMenu* ParentMenu = nullptr;       // borrowed
    bool InternalCapture = false;

private:
    std::vector<TMenuItem> Item_;
    int32_t EntryAt(int32_t X, int32_t Y) const;
    bool LosingCapture = false;
    void CloseChild();
    void HandCaptureTo(TGUIMenu* Menu);
};
// Moves the cursor's capture to the form (nullptr: releases it); the cursor's SetCapture unless a
// test listens instead.
extern void (*MenuCaptureHook)(TGUIForm* Form);
// Pops the menu up below the control (above when it does not fit); the menu takes the capture.
void PopUpMenuAt(TGUIMenu* Menu, PGUIControl Control);
