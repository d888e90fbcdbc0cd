// The 3D viewport: the GUI form that shows a scene. It owns a T3DView sized to its client area and
// draws the scene from inside the GUI's drawing pass: a fresh render (plain, anaglyph stereo,
// real-time supersampled, or one refinement pass of a still picture) or, when nothing changed,
// the kept copy of the last frame. Over the picture come the owner's overlays, the frame-rate and
// version texts and the form's controls. Presses on the empty client area go to registered cursor
// actions (camera navigation, picking); keys, hover, the wheel and drag and drop go to callbacks
// set by the owner. The viewport owns its scene and frees it when it goes.
//
// Still-picture refinement: after the last change, each frame in which the GUI was idle adds one
// jittered pass of the still mode and keeps the running mean of the passes in the view's frame
// copy; once every pass is in, the copy is redrawn without rendering until something changes.
//
// Threads: main thread only (GUI and GL).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/forms/LM_GUI_Main.h"
#include "render/renderer/LM_3DView.h"

class TCursor;
class TCamera;
class TScene;
class T3DViewport;

// What a running cursor action gets for every captured cursor move (State 0) and once at its end
// (State 128); answers result flags (bit 0x80 ends the action, 3 asks for a redraw).
struct TCursorUpdateProc {
    int32_t (*Code)(void* Obj, TCursor& Cursor, uint32_t State) = nullptr;
    void* Obj = nullptr;
    explicit operator bool() const { return Code != nullptr; }
    int32_t operator()(TCursor& Cursor, uint32_t State) const { return Code(Obj, Cursor, State); }
};
// Starts an action for a press: may change the result flags (5 takes the capture) and hand back
// an update procedure.
struct TCursorActionProc {
    void (*Code)(void* Obj, TCursor& Cursor, int32_t& Result, TCursorUpdateProc& Update) = nullptr;
    void* Obj = nullptr;
};
struct TCursorAction {
    uint32_t Triggers = 0;             // the cursor state bits that start it (BST_ and button bits)
    TCursorActionProc Action;
};
// A wheel handler: answers result flags (any of 3: redraw).
struct TWheelProc {
    int32_t (*Code)(void* Obj, int32_t Delta) = nullptr;
    void* Obj = nullptr;
    explicit operator bool() const { return Code != nullptr; }
};

// The viewport's running number and the default still-refinement mode, in one record: tests reset
// it with ResetViewportState(). Main thread.
struct TViewportState {
    int32_t ViewportCounter = 0;
    int32_t DefaultStillMSMode = 0;
    uint32_t AnaglyphProgram = 0;      // the luminance program of anaglyph mode 2, made once a context
    bool AnaglyphProgramMade = false;
    // The supersample merge programs by their input count (index 1 to T3DView::MaxMergeInputs), made
    // on first use in each context; 0 where none could be made (the passes are then blended in one
    // by one).
    std::array<uint32_t, T3DView::MaxHeldPasses + 2> MergeProgram{};   // by inputs, 1 up
    std::array<bool, T3DView::MaxHeldPasses + 2> MergeProgramMade{};
    std::string VersionText = "Lumarch";   // drawn in the lower left corner with ShowVersion
};
TViewportState& ViewportState();
void ResetViewportState();
// The anaglyph and merge programs belong to the context they were made in: they are deleted while
// it still runs and forgotten, so that the next context makes its own (a remembered name would
// there be nobody's program, or another's, and the merges would draw nothing or the wrong thing).
void ReleaseViewportPrograms();

// The index of the action to start for the button state State (its low 16 bits): among the actions
// whose triggers all lie in State, the one with the most bits; on a tie the one added last.
// -1 when none.
int32_t TriggeredCursorAction(const std::vector<TCursorAction>& Actions, uint32_t State);

class T3DViewport : public TGUIForm {
public:
    explicit T3DViewport(TGUIForm* ParentForm);
    ~T3DViewport() override;

    void SetScene(TScene* NewScene);   // the viewport takes the scene over
    void SetCamera(TCamera* NewCamera);
    void SetMSMode(int32_t Mode);
    void SetStillMSMode(int32_t Mode);
    void SetAnaglyphMode(int32_t Mode);
    void UpdateProjection();           // the stereo offset
    TA3f Project(const TA3f& V) const { return View->Project(V); }
    TA3f UnProject(const TA3f& V) const { return View->UnProject(V); }
    TA2i ViewToClient(int32_t X, int32_t Y) const;

    int32_t AddCursorAction(uint32_t Triggers, TCursorActionProc Action);
    int32_t RemCursorAction(TCursorActionProc Action);   // every action with that code
    int32_t TriggeredCursorAction(uint32_t State) const { return ::TriggeredCursorAction(CursorAction, State); }

    // -- TGUIForm --
    void CalcSizes() override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t SetHitCode(int32_t Code) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y) override;
    int32_t CursorHover() override;
    int32_t QueryDragDrop(uint32_t DragID, int32_t Hit) override;
    int32_t DoDragDrop(TDragData& Drag, int32_t Hit) override;
    int32_t DragDropped(TDragData& Drag, int32_t Hit) override;
    void WheelScroll(int32_t Delta) override;
    void MsgKeyDown(int32_t Key, int32_t Flags) override;
    void DrawClient() override;

    // -- Fields --
    std::vector<TCursorAction> CursorAction;
    const TCursorAction* CurCursorAct = nullptr;
    float StereoOfs = 0;
    TWheelProc OnWheelScroll;
    TCursorUpdateProc CurActUpdt;
    int32_t ViewportID = 0;
    TA2i ViewSize{1, 1};
    std::unique_ptr<T3DView> View;
    TCamera* Camera = nullptr;         // the view's camera
    int32_t FrameCounter = 0;
    uint32_t LastFPSTime = 0;
    std::string FPSText;
    int64_t LastFrameTime = 0;
    int64_t ftimedelta = 0;
    std::unique_ptr<TScene> Scene;
    void* NavControl = nullptr;        // the navigation controller attached (TNavCameraControl)
    void* CamControl = nullptr;
    // Destroy chain: a controller that hooks in keeps the previous handler and calls it.
    std::function<void()> OnDestroy;
    std::function<void(T3DViewport&)> OnDrawOverlays;
    std::function<void(int32_t)> OnSetHitCode;
    std::function<int32_t(TCursor&)> OnCursorOver;
    std::function<void(int32_t, int32_t)> OnKeyDown;
    std::function<void()> OnRedraw;
    std::function<void(TDragData&, int32_t)> OnDragDropped;
    std::function<int32_t(uint32_t, int32_t)> OnQueryDrop;
    std::function<int32_t(TDragData&, int32_t)> OnDragDrop;
    std::function<void(int32_t, int32_t)> OnGetHitCode;
    int32_t FPSPos = 1;
    int32_t AnaglyphMode = 0;
    int32_t StillMSMode = 0;
    int32_t StillMSLevel = 0;
    int32_t StillMSPass = 0;
    int32_t MSMode = 0;
    bool DoRender = true;
    bool UseBuffering = false;
    bool ShowFrameRate = false;
    bool ForceStillMS = false;
    int32_t CursorGraphic = 0;
    uint32_t DragType = 0;
    bool ShowVersion = false;
    // Frame time (ms) of the last supersample-mode change or of the last frame redrawn from the copy.
    uint32_t LastMSTime = 0;
    // Sub-frame camera placement of a real-time supersampled frame (the navigation sets it):
    // called with the frame's game time and the pass's time offset.
    std::function<void(uint32_t, float)> MSLerpProc;

private:
    void RenderSupersampled(int32_t Mode, bool WithNav);
    void DrawTexts();
    TGUITask* CurrentTaskOf() const;
};
