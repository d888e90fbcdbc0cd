// The GUI's forms and tasks: the form tree (every window, dialog, panel and screen is a TGUIForm),
// tasks (desktop-level containers with their own focus memory and shortcuts), the root task that
// holds them all, keyboard focus, setting the GUI metrics (drawing/LM_GUI_Metrics.h) for a size
// level, form geometry (client area, scroll bars, coordinate spaces, rescaling between GUI units)
// and the form's own drawing. Ownership: a form owns its children; the root task owns the tasks
// and top-level forms; a closed form is freed later by FreeClosedForms, so it may close itself
// inside its own handlers. Main thread only; nothing here locks.
#pragma once

#include "gui/forms/LM_GUI_Controls.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"
#include "core/program/LM_Main.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TGUISkin;
struct LMFont;
struct TDragData;
class TCursor;
class TGUIForm;
class TGUITask;

struct TRecti {
    int32_t l = 0, t = 0, r = 0, b = 0;
};

using TGUIFormEvent = void (*)(TGUIForm* Form);
using TScrollEvent = void (*)(TGUIForm* Form, int32_t Arg);

// -- Bits ---------------------------------------------------------------------------------------
inline constexpr int32_t DefaultPosition = -987654321;

// Style
inline constexpr uint32_t FS_NoHit = 0x2, FS_FocusOnPress = 0x8, FS_OuterRaised = 0x10, FS_OuterSunken = 0x20,
                          FS_OuterFrame = 0x30, FS_InnerRaised = 0x40, FS_InnerSunken = 0x80, FS_InnerFrame = 0xC0,
                          FS_CentreX = 0x800, FS_CaptionCentred = 0x3000, FS_CentreY = 0x8000,
                          FS_AnchorH = 0x30000, FS_AnchorLeft = 0x10000, FS_AnchorRight = 0x20000,
                          FS_AnchorV = 0xC0000, FS_AnchorTop = 0x40000, FS_AnchorBottom = 0x80000;
// FormStyle
inline constexpr uint32_t FF_Caption = 0x1, FF_CloseBtn = 0x2, FF_HideBtn = 0x4, FF_MaxBtn = 0x8, FF_Panel = 0x10,
                          FF_Opaque = 0x20, FF_ShadowBox = 0x40, FF_InnerShadow = 0x80, FF_HScroll = 0x100,
                          FF_VScroll = 0x200, FF_Stepped = 0x400, FF_NoScrollOfs = 0x800, FF_OnTop = 0x1000,
                          FF_AtBack = 0x2000, FF_SizeH = 0x4000, FF_SizeV = 0x8000, FF_Standard = 0x10000,
                          FF_FrameBand = 0x20000, FF_MaxBare = 0x40000, FF_KeepOnRescale = 0x80000,
                          FF_SoftShadow = 0x100000, FF_DropToParent = 0x400000, FF_CaptionInset = 0x800000;
inline constexpr uint32_t DefaultFormStyle = 0x30022;
// State
inline constexpr uint32_t FST_Minimised = 0x1, FST_Maximised = 0x2, FST_Child = 0x4, FST_Caret = 0x10,
                          FST_SizesDue = 0x1000, FST_StylesDue = 0x2000, FST_LaidOut = 0x4000,
                          FST_QuadsDue = 0x20000;
inline constexpr uint32_t DefaultFormState = 0x3000;

// Frame-element hit codes with a rectangle (GetInternalRect).
inline constexpr int32_t HC_Close = -4, HC_Hide = -5, HC_Maximise = -6, HC_VScrollUp = -9, HC_VScrollDown = -10,
                         HC_VScroll = -8, HC_HScroll = -12, HC_HScrollLeft = -13, HC_HScrollRight = -14,
                         HC_Body = -1;

// -- Forms --------------------------------------------------------------------------------------
class TGUIForm {
public:
    // Joins Parent, or without one the active task (whose main form it becomes when the task has
    // no children yet). The parent owns the new form; a form that joins nothing is the caller's.
    explicit TGUIForm(TGUIForm* ParentForm);
    virtual ~TGUIForm();
    TGUIForm(const TGUIForm&) = delete;
    TGUIForm& operator=(const TGUIForm&) = delete;

    // -- Virtual operations --
    virtual bool Close(PGUIControl Sender);   // true when closed (or already closed)
    virtual void AssignControls(const TGUIControl* Controls, int32_t Last, bool NoCopy);
    virtual void CalcSizes();
    virtual void OnScaleUI(int32_t OldUnit) {}
    // -- Cursor and drag and drop (LM_GUI_Cursor.cpp; codes and bits in LM_GUI_Cursor.h) --
    // Hit test in page coordinates: a control's code (index + 1, part in bits 16-22), a frame
    // element's code, -1 body, 0 nothing (the cursor falls through to the forms behind). Form is
    // the form hit (this or a descendant), Graphic its cursor shape.
    virtual int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic);
    virtual int32_t SetHitCode(int32_t Code);   // the hovered element; answers result bits
    virtual int32_t CursorActivate(TCursor& Cursor, uint32_t Action);
    virtual int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action);
    virtual int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y);   // screen point
    virtual int32_t CursorHover() { return 0; }
    virtual int32_t QueryDragDrop(uint32_t DragID, int32_t Hit);       // bit 1: accepts
    virtual int32_t DoDragDrop(TDragData& Drag, int32_t Hit);
    virtual int32_t DragDropped(TDragData& Drag, int32_t Hit);
    virtual void TimerActivate();
    virtual void FocusTimer();
    virtual int32_t SetFocusCode(int32_t Code);
    virtual void WheelScroll(int32_t Delta);
    virtual void MsgKeyDown(int32_t Key, int32_t Flags);
    virtual void Draw();
    virtual void DrawPage();
    virtual void DrawClient();
    virtual bool FadeEffect();
    virtual void Hide();

    // -- Life cycle --
    void SetStyles(uint32_t NewStyle, uint32_t NewFormStyle);
    void Layout();
    void Open();
    void Show();
    void SetVisiblen(bool Visible);
    bool Visiblen() const { return FVisible; }
    void Maximise();
    void Restore();
    void PopUp(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1);
    void ClampPosition();
    void Activate(int32_t Code);   // brings the form (or task) forward and gives it focus

    // -- Tree and order --
    void AddChildPage(std::unique_ptr<TGUIForm> Page);
    std::unique_ptr<TGUIForm> RemoveChild(TGUIForm* Page);   // nullptr when not a child
    void BringChildToFront(TGUIForm* Page);
    void RaiseTopLevel();
    bool IsFrontmost() const;
    TGUIForm* RootForm();
    int32_t Children() const { return int32_t(Child.size()); }
    int32_t ChildIndex(const TGUIForm* Page) const;   // -1 when not a child
    TGUIForm* ChildAt(int32_t I) const { return Child[size_t(I)].get(); }
    virtual bool IsTask() const { return false; }

    // -- Controls --
    // Depth first through the subtree; nullptr for an unknown id (never a shared record).
    PGUIControl ControlByID(uint16_t Id);
    int32_t ControlFromCode(int32_t Code) const;
    PGUIControl GetHitControln(int32_t X, int32_t Y);
    void Validate();

    // -- Geometry --
    void SetSize(int32_t NewWidth, int32_t NewHeight);
    void CalcHScroll();
    void CalcVScrolln();
    void SetHScroll(float Pos);
    void SetVScroll(float Pos);
    void ResetCaret();
    void GetInternalRect(int32_t Element, TRecti& Rect) const;
    int32_t ScrollX() const;
    int32_t ScrollY() const;
    void ViewToPage(int32_t& X, int32_t& Y) const;
    void PageToClient(int32_t& X, int32_t& Y) const;
    void ClientToPage(int32_t& X, int32_t& Y) const;
    void ClientToView(int32_t& X, int32_t& Y) const;

    // -- Drawing --
    void DrawFrame();
    void BuildClientQuads();
    void BuildChildQuads();

    // -- Fields --
    int32_t CAp0 = 0, CAp1 = 0;
    int32_t VS_TPos = 0, VS_TLen = 0;
    float HS_Stp = 0.025f;
    int32_t HS_TPos = 0, HS_TLen = 0;
    std::unique_ptr<std::array<int32_t, 11>> StoreState;   // kept by Maximise
    int32_t Px = DefaultPosition, Py = DefaultPosition;
    int32_t Wdt = 302, Hgt = 402;
    int32_t Border = 1;
    int32_t BrdEx = 0, BrdIn = 0;
    int32_t ClientBtm = 0, ClientTop = 0, ClientRgt = 0;
    int32_t ClientSpcX = 300, ClientSpcY = 800;
    int32_t BaseBorder = 0;
    int32_t MinHgt = 76, MinWdt = 90;
    uint32_t Style = 0;
    uint32_t State = DefaultFormState;
    uint32_t FormStyle = DefaultFormStyle;
    uint32_t FormStyleEx = 0;
    int32_t HitCode = 0;
    int32_t CaptureCode = 0;
    int32_t FocusCode = 0;
    bool CaptureHit = false;
    bool FVisible = true;
    std::string Caption;
    int32_t Controls = -1;                      // last index of Control
    TGUIControl* Control = nullptr;             // OwnedControls.data() when owned, else borrowed
    TGUIForm* Parent = nullptr;                 // borrowed: the parent owns us
    std::vector<std::unique_ptr<TGUIForm>> Child;   // z-order, index 0 furthest back
    uint32_t FormClassID = 0;
    TGUIForm* Owner = nullptr;                  // borrowed; closing the owner closes this form
    std::vector<TRecti> ClntQd;                 // client quads, client coordinates
    float HS_Pos = 0, VS_Pos = 0;
    float VS_Stp = 0.25f;
    const TA4b* BkCol0 = nullptr;               // borrowed (a skin colour by default)
    const TA4b* BkCol1 = nullptr;
    int32_t Glyph = -1;
    TGUIFormEvent OnClose = nullptr;
    TScrollEvent OnScroll = nullptr;
    bool OwnsControls = false;
    bool FreeOnClose = true;
    bool Closing = false;
    bool WantsFree = false;
    uint8_t AniState = 0;                       // 0 none, 1 fading in, 2 fading out
    uint32_t AniTime = 0;
    uint32_t AniType = 0;
    TGUITask* Task = nullptr;                   // borrowed
    TGUISkin* GUISkin = nullptr;                // borrowed
    int32_t ModalResult = 0;

protected:
    std::vector<TGUIControl> OwnedControls;
    void DropReferences();
    void FreeControlArray();
    void InsertChild(std::unique_ptr<TGUIForm> Page);
};

// -- Tasks --------------------------------------------------------------------------------------
// The task's entry in the task bar; the task interface unit derives from it.
class TTaskInterfaceBase {
public:
    virtual ~TTaskInterfaceBase() = default;
};

struct TKeyboardShort {
    uint8_t Key = 0;
    uint8_t SState = 0;   // required modifiers: $20 Shift, $40 Control, $80 Alt
    TGUIFormEvent Action = nullptr;
};

class TGUITask : public TGUIForm, public TFrameTask {
public:
    explicit TGUITask(TGUIForm* ParentForm = nullptr);   // the parent is always the root when it exists
    ~TGUITask() override;

    bool IsTask() const override { return true; }
    bool Close(PGUIControl Sender) override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    void MsgKeyDown(int32_t Key, int32_t Flags) override;
    void Draw() override;
    void Run() override;

    // TFrameTask
    void HaltTask() override { OnRunTask.Clear(); }
    bool IsVisible() const override { return FVisible; }

    void Invalidate(uint32_t Flags) { ValidateFlg |= Flags; }
    void FormClosed(TGUIForm* Form);
    void StoreFocus();
    void RestoreFocus();
    void AddKBShortCut(uint8_t SState, uint8_t Key, TGUIFormEvent Action);
    bool HasShortcut(TGUIFormEvent Action) const;

    TGUIForm* StoreFocusObj = nullptr;          // borrowed
    int32_t StoreFocusCode = 0;
    std::vector<TKeyboardShort> KBShortcut;
    TGUIForm* TaskMainForm = nullptr;           // borrowed
    TEventHandler OnRunTask;                    // called every frame with the task
    std::unique_ptr<TTaskInterfaceBase> Intrfc;
    bool ModalLock = false;
};

// -- Tasks and focus ----------------------------------------------------------------------------
TGUITask* NewTask();   // a new task, activated
void ActivateTopTask();
void MoveTaskToEnd(TGUITask* Task);
void SetGUIFocus(TGUIForm* Form, int32_t Code);
void ClearGUIFocus();
TGUIForm* FindFormByClassID(TGUIForm* Form, uint32_t Id);
bool ActivateFormByClassID(uint32_t Id);
// Frees every closed form that waits for it (the GUI timer calls it every 100 ms).
void FreeClosedForms();

// The GUI's tasks and focus, in one record (the metrics are GUIMetrics()): tests reset both with
// ResetGUIState() (controls/LM_GUI_Module.h). Main thread.
struct TGUIState {
    bool FreePending = false;          // closed forms wait for FreeClosedForms
    TGUITask* GUIRootTask = nullptr;   // the root task (the core's RootTask points at it too); owned by this unit
    TGUITask* ActiveTask = nullptr;
    TGUITask* LastActiveTask = nullptr;
    TGUITask* CurrentTask = nullptr;
    std::vector<TGUITask*> TaskList;   // borrowed: the root task owns them
    TGUIForm* FocusForm = nullptr;
    TGUIForm* LastFocusForm = nullptr;
    int32_t LastFocusCode = 0;
    int32_t CaretTicks = 0;
    TGUIForm* ScrollRepeatForm = nullptr;
};
TGUIState& GUIState();

// -- Metrics ------------------------------------------------------------------------------------
void SetGUIScale(int32_t Level);
// Rescales a form laid out for OldUnit inside a parent client area of OldPW x OldPH.
void RescaleForm(TGUIForm* Form, int32_t OldUnit, int32_t OldPW, int32_t OldPH);
void RescaleControls(TGUIForm* Form, int32_t OldUnit);

inline constexpr int32_t ThumbMin = 9, EdgeW = 2;
inline constexpr uint32_t FadeTime = 256;
// Told when a form is maximised (Kind 2), restored (0) or hidden (1); Result starts at 0.
extern THookList<void(TGUIForm* Form, int32_t Kind, int32_t& Result)> MaximiseHook;
// Called whenever another task becomes the active one (the application tasks follow it).
extern void (*TaskActivatedHook)(TGUITask* Task);

// -- The frame step's GUI work (the module's start and end are controls/LM_GUI_Module.h) -----------
// Applies the size level asked for before start (PendingSizeLevel): the first SetGUIScale.
void StartGUIScale();
// The GUI render pass: the root task's Draw, then the draw list goes to GL.
void DrawGUI();
