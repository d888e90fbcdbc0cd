// Control records: the plain record every button, label and field of a form is, driven by its
// class's message procedure. A class is a number registered with its procedure, default size,
// border and style; a table of records in designer coordinates (unit 4, rows of 4 pixels, layout
// codes that place a control after the one before) is laid out into pixels once, and from then on
// the form only sends numbered messages and reads back result bits. The six basic classes (push
// button, check box, icon button, slider, label, icon tile) are LM_GUI_Controls_Basic.cpp.
// Main thread only.
#pragma once

#include "core/maths/LM_Vectors.h"
#include "gui/forms/LM_GUI_Cursor.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

class TGUIForm;
struct TGUIControl;
using PGUIControl = TGUIControl*;

// Result bits of GUI messages and operations.
inline constexpr int32_t GR_Handled = 0x1, GR_Redraw = 0x3, GR_Capture = 0x5, GR_AutoRepeat = 0x8,
                         GR_TakeFocus = 0x10, GR_NotHandled = 0x40, GR_ReleaseCapture = 0x80,
                         GR_DragOrTip = 0x100;

// Messages the form sends to its controls.
inline constexpr int32_t CM_DrawBack = 1, CM_DrawFront = 2, CM_KeyDown = 160, CM_Focus = 176,
                         CM_AutoRepeat = 256, CM_Rescaled = 768, CM_CaptionChanged = 1024;

using TControlMsgProc = int32_t (*)(PGUIControl Control, int32_t Msg, int32_t WParam, int32_t LParam);
using TControlEventProc = void (*)(PGUIControl Sender);

// One class-specific data cell. Pointer-sized, so that a cell holding an icon manager, a colour
// or a text survives on 64-bit machines; the class decides which reading applies.
struct TControlCell {
    intptr_t Raw = 0;

    int32_t I() const { return int32_t(Raw); }
    uint32_t D() const { return uint32_t(Raw); }
    float F() const { return std::bit_cast<float>(uint32_t(Raw)); }
    template <class T = void> T* P() const { return reinterpret_cast<T*>(Raw); }
    const char* S() const { return reinterpret_cast<const char*>(Raw); }
    TA4b C() const { return std::bit_cast<TA4b>(uint32_t(Raw)); }
    TControlEventProc Proc() const { return reinterpret_cast<TControlEventProc>(Raw); }

    void SetI(int32_t V) { Raw = V; }
    void SetD(uint32_t V) { Raw = intptr_t(V); }
    void SetF(float V) { Raw = intptr_t(std::bit_cast<uint32_t>(V)); }
    void SetP(const void* V) { Raw = reinterpret_cast<intptr_t>(V); }
    void SetC(const TA4b& V) { Raw = intptr_t(std::bit_cast<uint32_t>(V)); }
    void SetProc(TControlEventProc V) { Raw = reinterpret_cast<intptr_t>(V); }
};

// Style bits the forms read.
inline constexpr uint32_t CS_CaretBlink = 0x4, CS_TabStop = 0x8;
// State bits the forms read.
inline constexpr uint32_t CST_Disabled = 0x10, CST_Hidden = 0x100, CST_Focused = 0x400;

struct TGUIControl {
    uint16_t CntrlClass = 0;
    uint16_t ControlID = 0;
    int16_t px = 0, py = 0, wdt = 0, hgt = 0;   // page pixels after layout
    int16_t brd = 0;
    uint16_t GroupID = 0;
    std::string FCaption;
    uint32_t Style = 0;
    uint32_t State = 0;
    TGUIForm* Parent = nullptr;                 // borrowed: the form holding the record
    TControlEventProc OnChange = nullptr;
    TControlMsgProc MsgProc = nullptr;          // nullptr: the record answers nothing
    TControlCell value, iDat0, iDat1, iDat2, iDat3, iDat4;
};

// Sends Msg to the control's procedure; 0 when it has none.
inline int32_t SendControlMsg(PGUIControl Control, int32_t Msg, int32_t WParam = 0, int32_t LParam = 0) {
    return Control && Control->MsgProc ? Control->MsgProc(Control, Msg, WParam, LParam) : 0;
}
// Stores the caption and tells the control (message 1024).
void SetControlCaption(PGUIControl Control, const std::string& Text);

// -- Classes ------------------------------------------------------------------------------------------
// Class 0 is no class: its records are placed in pixels by their maker and keep their own
// procedure. Every other class must be registered before a table naming it is laid out.
inline constexpr uint16_t CC_None = 0, CC_PushButton = 1, CC_CheckBox = 2, CC_IconButton = 3, CC_Slider = 4,
                          CC_Label = 5, CC_IconTile = 6;

struct TGUIControlClass {
    uint16_t ClassID = 0;
    TControlMsgProc ClassMsgProc = nullptr;
    TControlEventProc ClassInitProc = nullptr;   // once per control at layout, after the defaults
    uint16_t cdWdt = 0, cdHgt = 0, cdBrd = 0;
    uint32_t Style = 0;
};

// Appends a copy to the class table (module start; the six basic classes are there from the start).
void RegisterControlClass(const TGUIControlClass& Class);
// The first registered class with the id, or nullptr.
const TGUIControlClass* FindControlClass(uint16_t ClassID);
// Forgets every class registered after the basic ones (tests; module end).
void ResetControlClasses();

// -- Messages and bits ----------------------------------------------------------------------------------
// The cursor's messages (CM_HitTest .. CM_DragEnded), its answer bits and the packed point are in
// LM_GUI_Cursor.h; these are the controls' own.
inline constexpr int32_t CM_SetValue = 512, CM_TipClass = 0x8000;
// Action bits of CM_CursorAction (buttons 1, 2, 4 plus these) and the release flag of CM_CursorRelease.
inline constexpr int32_t CA_Left = 0x1, CA_Right = 0x2, CA_Middle = 0x4, CA_Buttons = 0x7, CA_Click = 0x2000,
                         CA_DragStart = 0x4000, CA_DoubleClick = 0x8000, CA_Released = 0x10000;
// CM_SetValue's lParam: change the value without calling OnChange.
inline constexpr int32_t SV_Quiet = 0x10;

// Style bits of the controls (with CS_CaretBlink, CS_TabStop and the form's frame and anchor bits).
inline constexpr uint32_t CS_Editable = 0x1, CS_NoHit = 0x2, CS_OuterFrame = 0x30, CS_InnerFrame = 0xC0,
                          CS_CaptionV = 0x700, CS_CentreX = 0x800, CS_CaptionH = 0x7000, CS_AnchorH = 0x30000,
                          CS_AnchorRight = 0x20000, CS_AnchorV = 0xC0000, CS_AnchorBottom = 0x80000,
                          CS_NoDrop = 0x100000, CS_FontSel = 0x300000, CS_NoRightPress = 0x200000,
                          CS_Toggle = 0x800000;
// State bits of the controls.
inline constexpr uint32_t CST_Buttons = 0x7, CST_Checked = 0x20, CST_Pressed = 0x40, CST_LaidOut = 0x1000,
                          CST_HoverPart = 0xFF0000, CST_Hover = 0x10000, CST_Cause1 = 0x100000,
                          CST_Cause2 = 0x200000;

// -- Tables ---------------------------------------------------------------------------------------------
// One row of a form's control table: class, ID, designer place (x, row) and width, caption and
// change handler; everything else at the record's defaults.
TGUIControl ControlRecord(uint16_t Class, uint16_t Id, int32_t X, int32_t Row, int32_t W, std::string Caption,
                          TControlEventProc OnChange = nullptr);
// Appends copies of Source[0..Last] to Controls (captions copied); the new last index. Records
// already laid out keep their place; the new ones wait for LayoutControls.
int32_t AppendControls(const TGUIControl* Source, int32_t Last, std::vector<TGUIControl>& Controls);
// Lays out every record of Controls[0..Last] not yet laid out: layout codes, class defaults,
// designer units to pixels, anchors and frames. A record of an unknown class that brings no
// procedure of its own gets one that answers nothing, and the class is reported.
void LayoutControls(TGUIControl* Controls, int32_t Last);
// v / 4 rounded to the nearest whole number (halves to even), times 4.
int32_t RoundToFour(int32_t V);

// -- Shared steps of the button-like classes ------------------------------------------------------------
// The click: radio groups, toggles, the pressed look, OnChange. Always 131 (redraw, release capture).
int32_t ToggleCheckControl(PGUIControl Control);
// The pressed look follows whether (X, Y) is over the control; 3 when it changed.
int32_t TrackControlPress(PGUIControl Control, int32_t X, int32_t Y);
// The release of a press: a click when it ends over the control (the buttons in State meanwhile
// when KeepButtons), else nothing. The answer to CM_CursorRelease.
int32_t ReleaseControlPress(PGUIControl Control, int32_t WParam, int32_t LParam, bool KeepButtons);

// -- The basic classes ----------------------------------------------------------------------------------
int32_t PushButtonProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t CheckBoxProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t IconButtonProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t SliderProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t LabelProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t IconTileProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
void InitSlider(PGUIControl C);
// n steps with the thumb on step k (n <= 0: continuous, value 0); the thumb one step wide.
void SetSliderSteps(PGUIControl C, int32_t N, int32_t K);
// Answers nothing: the procedure of records whose class is not registered.
int32_t NoControlProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);

// -- Frames and captions (LM_GUI_Controls_Captions.cpp) -------------------------------------------------
// The etched frames of the outer and inner frame bits.
void DrawControlFrame(const TGUIControl& Control);
// Caption origin of a control (x, base line) by its placement bits: $7000 horizontal (outside
// left, centred, inside right, outside right, else inside left), $700 vertical (above, centred,
// below, on the bottom edge, else on the top edge).
void ControlCaptionPos(const TGUIControl& Control, float& X, float& Y);
void DrawControlCaption(const TGUIControl& Control, float XOfs);
void DrawControlCaptionCol(const TGUIControl& Control, const TA4b& Colour, float XOfs);
void DrawControlCaptionClipped(const TGUIControl& Control, float XOfs);
void DrawButtonCaption(const TGUIControl& Control);
