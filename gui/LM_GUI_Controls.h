// Control records: the plain record every button, label and field of a form is, driven by its
// class's message procedure. This unit holds the record and the few operations forms need of it
// (copying a table into a form, the parent link); the control classes themselves and their
// layout from designer codes come with the control library. Main thread only.
#pragma once

#include <cstdint>
#include <string>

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
    int32_t value = 0, iDat0 = 0, iDat1 = 0, iDat2 = 0, iDat3 = 0, iDat4 = 0;
};

// Sends Msg to the control's procedure; 0 when it has none.
inline int32_t SendControlMsg(PGUIControl Control, int32_t Msg, int32_t WParam = 0, int32_t LParam = 0) {
    return Control && Control->MsgProc ? Control->MsgProc(Control, Msg, WParam, LParam) : 0;
}
// Stores the caption and tells the control (message 1024).
void SetControlCaption(PGUIControl Control, const std::string& Text);
