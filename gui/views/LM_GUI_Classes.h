// Reusable forms built from the controls: the colour picker and scroll sites.
//
// TColourPicker is a floating dialog that edits one colour in RGB and in HSV: gradient sliders
// with numeric fields for each component, a hue and saturation plane, and two colour wells (the
// colour it was opened with, which a click restores, and the new colour, which takes dropped
// colours). A colour well elsewhere opens it with one call (OpenColourPicker as or from its
// OnChange) and hears of every change through its own OnChange; one picker per well at most.
//
// TScrollSite stacks collapsible panels (TScrollForm) vertically and scrolls the stack: dragging
// a panel's body (or its caption bar), or the mouse wheel over a focused panel. A click on a
// panel's caption bar folds or unfolds it; the panels below follow. The panels are clipped to the
// site's client area like any child form.
//
// Ownership: a picker belongs to the task of the well's form and is freed when closed; closing
// the well's top-level form closes it. Panels are children of their site. Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Controls.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "core/maths/LM_Vectors.h"

#include <array>
#include <cstdint>
#include <vector>

// -- Colour conversions ---------------------------------------------------------------------------
// The picker's conversions, safe for any input: NaN components count as 0, saturation, value and
// the RGB components are clamped to 0..1, and a hue outside 0..1 wraps (1.25 is 0.25, -0.25 is
// 0.75; 1 itself stays 1, red again). Alpha passes through (clamped the same way).
TA4f SanitiseColour(const TA4f& Colour);
TA4f SanitiseHSV(const TA4f& HSV);
TA4f ColourToHSV(const TA4f& Colour);
TA4f HSVToColour(const TA4f& HSV);
TA4b ColourToBytes(const TA4f& Colour);   // round(255 x component)
TA4f BytesToColour(const TA4b& Colour);

// -- The colour picker ----------------------------------------------------------------------------
// Indices of the picker's controls. Each slider is followed by its numeric field.
enum : int32_t {
    PK_Red = 0, PK_RedField = 1, PK_Green = 2, PK_GreenField = 3, PK_Blue = 4, PK_BlueField = 5,
    PK_Hue = 6, PK_HueField = 7, PK_Sat = 8, PK_SatField = 9, PK_Val = 10, PK_ValField = 11,
    PK_OldWell = 12, PK_NewWell = 13, PK_Reset = 14, PK_Close = 15, PK_Plane = 16, PK_Last = 16
};
// ModalResult while the picker is open, and after "Close".
inline constexpr int32_t PickerOpen = 8192, PickerClosed = 4096;

class TColourPicker : public TGUIForm {
public:
    // A picker in ParentForm (a task: the picker is a floating top-level form). Caption "Colour",
    // stays on top, centred horizontally, 398 x 282, its controls laid out.
    explicit TColourPicker(TGUIForm* ParentForm);
    ~TColourPicker() override;

    // The colour as RGBA 0..1: every slider, field, gradient and the "New colour" well follow,
    // and so does the well that opened the picker (its OnChange is called once).
    void SetColour(const TA4f& NewColour);
    // The colour as hue, saturation, value and alpha (0..1); the RGB side follows.
    void SetColourHSV(const TA4f& HSV);
    // The well that opened the picker, while it still exists in the form it was in; else nullptr.
    PGUIControl LiveSender() const;

    TA4f Colour{0, 0, 0, 1};
    TA4f ColHSV{0, 0, 0, 1};
    TA4f OldCol{0, 0, 0, 1};
    bool NotUpdate = false;   // set while one representation updates the other
    // Two-stop gradients of the sliders: {segment count 1; first colour; second colour}.
    TA3x4b Red_Gradient{}, Grn_Gradient{}, Blu_Gradient{}, Sat_Gradient{}, Val_Gradient{};
    // Borrowed: the opening well, read through LiveSender; Owner is the well's top-level form.
    PGUIControl SenderControl = nullptr;

private:
    friend void OpenColourPicker(PGUIControl Control);
    bool QuietSender = false;   // set while the opening colour is applied: the well has it already
    std::array<TColourPalette, 6> Palette{};   // R, G, B, H, S, V as the sliders read them
    bool Notifying = false;   // the opening well is being told: a change from its handler tells it nothing more
    void SetComponentControls(int32_t First, const TA4f& Values);
};

// The OnChange of a colour well (or called from one): brings the well's open picker to the front,
// or opens a new one on the well's colour.
void OpenColourPicker(PGUIControl Control);
// The open picker of a well, or nullptr.
TColourPicker* FindColourPicker(const TGUIControl* Control);
// Pickers currently open (borrowed; each removes itself when closed or freed).
const std::vector<TColourPicker*>& OpenColourPickers();

// -- Scroll sites and panels ----------------------------------------------------------------------
class TScrollSite : public TGUIForm {
public:
    explicit TScrollSite(TGUIForm* ParentForm);
    void CalcSizes() override;
    void OnScaleUI(int32_t OldUnit) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    void DrawPage() override;

    // Stacks the panels: each as wide as the client area, directly below the one before; works
    // out ChildTotal and ScrlMax, and pulls the stack back in when it was scrolled past the end.
    void SortChildren();
    // Scrolls the stack to Offset (clamped to ScrlMax..0). True when the panels moved.
    bool Scroll(int32_t Offset);
    // The most negative offset for the panels as they are now (0 without panels).
    int32_t ScrollLimit() const;

    int32_t ChildScroll = 0;   // 0 or negative
    int32_t ChildTotal = 0;    // the panels' heights together
    int32_t ScrlMax = 0;       // the most negative offset allowed
};

class TScrollForm : public TGUIForm {
public:
    // A panel at the end of Site's stack, as wide as the site's client area. The caller sets its
    // height and fills it; opening the site (or SortChildren on an open one) stacks it.
    explicit TScrollForm(TScrollSite* Site);
    void OnScaleUI(int32_t OldUnit) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y) override;
    void WheelScroll(int32_t Delta) override;
    void DrawPage() override;

    void Minimise();                   // folds the panel (nothing when folded already)
    void Unfold();                     // nothing when unfolded
    void ToggleFold();                 // either, and the site re-stacks
    bool Folded() const { return (State & FST_Minimised) != 0; }
    TScrollSite* Site() const { return SiteForm; }

    int32_t FullHgt = 0;      // the height while unfolded
    int32_t FullClient = 0;   // the client height while unfolded
    int32_t TexPos = 0;       // the offset in the stack

private:
    TScrollSite* SiteForm = nullptr;   // borrowed: our parent
    int32_t DragScroll = 0;            // the site's ChildScroll when the drag began
    bool Dragging() const { return CaptureCode == HC_Body; }
    void SetFold(bool Fold);
    // The skin texture's T offset that lets the pattern run on from the panel above and move with
    // the stack, for a texture TexHeight pixels high with the panel's top at screen row ScreenTop.
    float TexShiftT(int32_t ScreenTop, int32_t TexHeight) const;
};
