// The GUI cursor: one global TCursor turns pointer positions and button changes into GUI events.
// Each frame it polls the pointer, hit-tests the form tree from the root task, tells forms which
// element is hovered, and runs the button state machine: press, double click, click on release,
// capture while a button is held, drag start past a threshold, and drag and drop between forms
// and controls. Forms answer through their cursor and drag-and-drop operations (LM_GUI_Main.h),
// controls through their messages (the CM_ numbers below).
//
// A pop-up that takes the capture inside a press handler (a menu a button opens) keeps it: that
// press ends there and its release reaches nobody. A handler that throws never leaves the cursor
// captured: presses and releases run in a guard that reports the error and returns the cursor to
// idle. A drag's payload is typed and owned by the drag (TDragPayload); it is destroyed with its
// own type's destructor when the drag ends. The cursor forgets a form the moment the form is
// destroyed. Main thread only.
#pragma once

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

#include <cstdint>
#include <memory>

class TGUIForm;
class TCursor;
struct TDragData;

// -- Button state word ----------------------------------------------------------------------------
// Buttons and modifiers as the window layer reports them (MB_ and MOD_ bits), plus the cursor's own.
inline constexpr uint32_t BST_Buttons = 0x7, BST_Moved = 0x100, BST_Cancel = 0x800, BST_Press = 0x1000,
                          BST_Click = 0x2000, BST_DragStart = 0x4000, BST_DoubleClick = 0x8000;
// The action argument of CursorDeactivate when SetCapture takes the capture away.
inline constexpr uint32_t BST_CaptureTaken = 512;

// -- Hit codes ------------------------------------------------------------------------------------
// (The frame elements with a rectangle are in LM_GUI_Main.h: HC_Close .. HC_HScrollRight.)
inline constexpr int32_t HC_Caption = -3, HC_DerivedPress = -20, HC_DerivedHover = -21;
inline constexpr int32_t HC_None = int32_t(0x80000000);   // "not set", and a cancelled drop
inline constexpr int32_t HC_EdgeLeft = int32_t(0x80000011), HC_EdgeRight = int32_t(0x80000012),
                         HC_EdgeTop = int32_t(0x80000014), HC_EdgeBottom = int32_t(0x80000018);
// A control's hit code: its index + 1 in the low 16 bits, the hovered part in bits 16-22.
inline constexpr int32_t HC_ControlMask = 0xFFFF, HC_PartMask = 0x7F0000;
inline bool IsEdgeCode(int32_t Code) { return (uint32_t(Code) & 0xFFFFFFF0u) == 0x80000010u; }

// -- Cursor messages to controls --------------------------------------------------------------------
// A packed point carries x in its low 16 bits and y in its high 16 bits, both signed, in the form's
// client coordinates.
inline constexpr int32_t CM_HitTest = 16, CM_HoverPart = 32, CM_CursorMove = 48, CM_CursorAction = 64,
                         CM_CursorRelease = 80, CM_QueryDrop = 0x2000, CM_Drop = 0x3000, CM_DragEnded = 0x4000;
// Answer bits of CM_HitTest: the search goes on past this control; the part; the cursor shape.
inline constexpr int32_t HT_Transparent = 0x800000, HT_PartShift = 16, HT_ShapeShift = 24;
// Result bit of a cursor handler on a hover change: the tool tip waits its full delay.
inline constexpr int32_t GR_TipFullDelay = 0x200;
inline bool HasRedrawBits(int32_t R) { return (R & 3) == 3; }   // GR_Redraw: handled and redraw
inline int32_t PackPoint(int32_t X, int32_t Y) { return int32_t(uint32_t(uint16_t(X)) | uint32_t(uint16_t(Y)) << 16); }
inline int32_t PackedX(int32_t P) { return int16_t(uint32_t(P) & 0xFFFF); }
inline int32_t PackedY(int32_t P) { return int16_t(uint32_t(P) >> 16); }

// -- Drag and drop -----------------------------------------------------------------------------------
// The payload of a drag: any one object, owned, and read back only as the type it was stored as.
class TDragPayload {
public:
    template <class T>
    void Set(std::unique_ptr<T> Object) {
        Ptr = TPtr(Object.release(), [](void* P) { delete static_cast<T*>(P); });
        Type = &TypeTag<T>;
    }
    // The payload when it is a T, else nullptr.
    template <class T>
    T* Get() const {
        return Type == &TypeTag<T> ? static_cast<T*>(Ptr.get()) : nullptr;
    }
    bool Empty() const { return !Ptr; }
    void Reset() {
        Ptr.reset();
        Type = nullptr;
    }

private:
    template <class T>
    static inline const char TypeTag = 0;   // one address per payload type
    using TPtr = std::unique_ptr<void, void (*)(void*)>;
    TPtr Ptr{nullptr, [](void*) {}};
    const void* Type = nullptr;
};

inline constexpr uint32_t DF_HideCursor = 0x4;   // TDragData.Flags: no system cursor during the drag

// The drag in progress, filled by the control or form that starts it.
struct TDragData {
    uint32_t DragID = 0;                     // kind of the dragged thing, matched by drop targets; 0 = none
    TGUIForm* Source = nullptr;              // borrowed: the form where the drag started
    TGUIForm* Dest = nullptr;                // borrowed; free for the participants
    const void* Graphic = nullptr;           // borrowed image data for DrawGraphic
    TDragPayload Data;                       // owned; destroyed when the drag ends
    void (*DrawGraphic)(TDragData* Drag) = nullptr;   // draws the thing at the cursor, after the GUI
    uint32_t Flags = 0;
};

// -- The cursor ------------------------------------------------------------------------------------
using TCursorChangeEvent = void (*)(TCursor* Cursor, int32_t Reason);   // Reason 1024: the pointer moved

class TCursor {
public:
    // -- Frame and buttons --
    bool Update(bool Forced);              // true when the position changed
    void ActivateState(uint32_t State);    // a button press: button bit plus modifier bits
    void DeactivateStaten(uint32_t State); // a button release; 0 releases whatever is held
    int32_t TriggerAction(uint32_t State); // the capturer's or the hovered form's CursorActivate
    // Focus left the window: no button is held any more, nothing hovered, no capture (its holder
    // is told, so an open menu closes), no drag.
    void FocusLost();

    // -- Hover, capture, shape --
    int32_t SetHitCode(TGUIForm* Form, int32_t Code);
    void SetCapture(TGUIForm* Form);       // nullptr releases
    TGUIForm* GetGlobalHit();              // the form under the pointer; nullptr outside the root
    void SetGraphicn(int32_t Index);       // the window layer's cursor table; negative hides
    void SetClipRect(const TRect* Rect);   // client coordinates; nullptr frees the pointer
    void EndDrag();
    // The form is being destroyed: every reference to it goes.
    void FormGone(TGUIForm* Form);
    // Back to the start state (module start and end, tests).
    void Reset();

    // -- Fields --
    int32_t X = HC_None, Y = HC_None;       // screen (root) coordinates
    int32_t CapX = 0, CapY = 0;             // the last press, or where the capture began
    int32_t ActX = 0, ActY = 0;             // the last button press
    TGUIForm* HitObj = nullptr;             // borrowed: the hovered form
    int32_t HitCode = HC_None;
    uint32_t State = 0;                     // the press in progress; 0 when no button is held
    uint32_t NewState = 0;                  // the press being dispatched; handlers may read it
    TGUIForm* CaptureObj = nullptr;         // borrowed: gets all moves and the release
    TGUIForm* ExclusiveHitObj = nullptr;    // borrowed: an open pop-up; a press outside closes it
    int32_t DragThreshold = 1;
    uint16_t LastState = 0;                 // the last press that was not a double click
    uint32_t LastStateTime = 0;
    int32_t FGraphic = -1;
    TCursorChangeEvent OnChange = nullptr;
    TDragData DragData;
    TGUIForm* DragForm = nullptr;           // borrowed
    int32_t DragCode = 0;
    TGUIForm* DropForm = nullptr;           // borrowed: the current drop target, if it accepts
    int32_t DropCode = 0;
    TProcedure OnDragEnded = nullptr;       // called once when a drag ends, then cleared
    uint16_t IgnoreRelease = 0;             // buttons whose next release is swallowed
    bool StateHandled = false;
    bool Invalidated = false;               // the next Update hit-tests even without a move

private:
    void StartDrag();
    void FinishDrag(uint32_t ReleaseState);
    void Release(uint32_t ReleaseState);
    void ResetAfterError();
    TGUIForm* Releasing = nullptr;          // borrowed: the capturer while its release handler runs
};

extern TCursor GUICursor;

// -- Links to the tool tips (ArmToolTip and HideToolTip; tests put in their own, null: none) ---------
// A hover answer asked for a tip on this form and code; FullDelay: wait the full delay even while a
// tip is showing.
extern void (*ArmToolTipProc)(TGUIForm* Form, int32_t Code, bool FullDelay);
extern TProcedure HideToolTipProc;

// -- Module ------------------------------------------------------------------------------------------
// Starts and ends the cursor's frame update; InitialiseGUI calls them.
void InitialiseGUICursor();
void FinaliseGUICursor();
bool GUICursorStarted();      // between the two
// The cursor's update of a frame (the host's CursorUpdate): nothing while the cursor is not started.
void GUICursorFrameUpdate();
