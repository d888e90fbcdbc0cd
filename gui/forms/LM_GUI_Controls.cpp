// Control tables: the class registry, copying and laying out designer tables, and the click and
// press-tracking steps the button-like classes share.
#include "gui/forms/LM_GUI_Controls.h"

#include "gui/forms/LM_GUI_Main.h"
#include "core/base/LM_MessageSink.h"

#include <algorithm>
#include <cmath>

namespace {

// Ids 1 to 6 in the order the basic classes are registered in.
std::vector<TGUIControlClass> BasicClasses() {
    return {
        {CC_PushButton, PushButtonProc, nullptr, 80, 24, 0, 0x3300},
        {CC_CheckBox, CheckBoxProc, nullptr, 16, 16, 0, 0x805320},
        {CC_IconButton, IconButtonProc, nullptr, 28, 28, 1, 0x80},
        {CC_Label, LabelProc, nullptr, 0, 20, 0, 0x2300},
        {CC_Slider, SliderProc, InitSlider, 0, 16, 0, 0x2120},
        {CC_IconTile, IconTileProc, nullptr, 104, 104, 1, 0},
    };
}

// Built on the first call, so a class can be registered during static initialisation, whatever
// order the source files start in.
std::vector<TGUIControlClass>& ClassTable() {
    static std::vector<TGUIControlClass> Table = BasicClasses();
    return Table;
}

// The py layout codes -32766 .. -32758 move down 13 .. 5 designer rows; -32768 keeps the row.
bool ResolvePy(int32_t Code, int32_t PrevPy, int32_t& Py) {
    if (Code == -32768) {
        Py = PrevPy;
        return true;
    }
    if (Code >= -32766 && Code <= -32758) {
        // A previous row of 10 and code -32760 give 10 + 13 - 6 = 17.
        Py = PrevPy + (13 - (Code + 32766));
        return true;
    }
    return false;
}

// The column of the row above: the leftmost start of a control on an earlier row that lies at or
// right of the place this control would take in its own row.
int32_t ColumnAbove(const TGUIControl* C, int32_t I, int16_t Py) {
    const TGUIControl& Prev = C[I - 1];
    // If the previous control shares the row, the search starts 4 units past its right edge;
    // otherwise it starts at the left edge.
    const int16_t S = Prev.py == Py ? int16_t(Prev.px + Prev.wdt + 4) : int16_t(0);
    int32_t Best = -1;
    for (int32_t J = I - 1; J >= 0; --J) {
        if (C[J].py >= Py || C[J].px < S) continue;
        // Once a match is found, a control on a still higher row ends the search. With starts 0,
        // 60 and 120 on the row above and a first control 40 wide at 0, S is 44 and the result is
        // 60. Without a match S itself is used.
        if (Best >= 0 && C[J].py < C[Best].py) break;
        if (Best < 0 || C[J].px < C[Best].px) Best = J;
    }
    return Best >= 0 ? C[Best].px : S;
}

int32_t ResolvePx(const TGUIControl* C, int32_t I, int32_t Code, int16_t Py) {
    const TGUIControl& Prev = C[I - 1];
    static const int32_t Gaps[] = {72, 56, 32, 20, 16, 12, 8, 4, 0};   // -32766 .. -32758
    if (Code == -32768) return Prev.px;
    if (Code == -32767) return ColumnAbove(C, I, Py);
    return Prev.px + Prev.wdt + Gaps[Code + 32766];
}

void ReportUnknownClass(const TGUIControl& C) {
    ReportMessage(MK_Error, "GUI Error",
                  "Control class " + std::to_string(C.CntrlClass) + " is not registered (control " +
                      std::to_string(C.ControlID) + (C.FCaption.empty() ? "" : " \"" + C.FCaption + "\"") +
                      "); the control does nothing.");
}

}  // namespace

// -- Registry -------------------------------------------------------------------------------------------

void RegisterControlClass(const TGUIControlClass& Class) { ClassTable().push_back(Class); }

// The first match wins, so registering an id again does not replace the earlier class. The pointer
// leads into the table and may go stale when another class is registered.
const TGUIControlClass* FindControlClass(uint16_t ClassID) {
    for (const TGUIControlClass& K : ClassTable())
        if (K.ClassID == ClassID) return &K;
    return nullptr;
}

void ResetControlClasses() { ClassTable() = BasicClasses(); }

int32_t NoControlProc(PGUIControl, int32_t, int32_t, int32_t) { return 0; }

// -- Tables ---------------------------------------------------------------------------------------------

TGUIControl ControlRecord(uint16_t Class, uint16_t Id, int32_t X, int32_t Row, int32_t W, std::string Caption, TControlEventProc OnChange) {
    TGUIControl C;
    C.CntrlClass = Class;
    C.ControlID = Id;
    C.px = int16_t(X);
    C.py = int16_t(Row);
    C.wdt = int16_t(W);
    C.FCaption = std::move(Caption);
    C.OnChange = OnChange;
    return C;
}

// Last is an inclusive index, as elsewhere in control tables: 4 copies five records. The result is
// the new last index, -1 for an empty table.
int32_t AppendControls(const TGUIControl* Source, int32_t Last, std::vector<TGUIControl>& Controls) {
    if (Source && Last >= 0) Controls.insert(Controls.end(), Source, Source + Last + 1);
    return int32_t(Controls.size()) - 1;
}

// Halves of a step go to the even multiple in the default rounding mode: 10 becomes 8 and 14
// becomes 16.
int32_t RoundToFour(int32_t V) { return int32_t(std::nearbyint(double(V) / 4.0)) * 4; }

// Two passes are needed because layout codes measure from the record before, which must still be
// in designer units when its follower is resolved. CST_LaidOut is set only in the second pass and
// makes later calls skip the record; otherwise its pixels would be converted again.
void LayoutControls(TGUIControl* C, int32_t Last) {
    if (!C) return;
    // First pass: codes against the record before, then the class defaults.
    for (int32_t I = 0; I <= Last; ++I) {
        TGUIControl& R = C[I];
        if (R.State & CST_LaidOut) continue;
        if (R.CntrlClass == CC_None) continue;   // placed in pixels by its maker
        const TGUIControlClass* K = FindControlClass(R.CntrlClass);
        if (I == 0) {
            // Record 0 has nothing to follow: a code is the unit's width from the edge.
            if (R.px < -32760) R.px = int16_t(GUIMetrics().GUIUnit);
            if (R.py < -32760) R.py = int16_t(GUIMetrics().GUIUnit);
        } else {
            int32_t Py = R.py;
            if (ResolvePy(R.py, C[I - 1].py, Py)) R.py = int16_t(Py);
            // The row is resolved first because ColumnAbove compares rows. The previous record has
            // already received its default width, which the gap codes add to.
            if (R.px <= -32758) R.px = int16_t(ResolvePx(C, I, R.px, R.py));
        }
        if (K) {
            // Zero stands for "use the class default" in width, height, style and border, so a
            // table cannot ask for a real zero where the class has another value.
            if (R.wdt == 0) R.wdt = int16_t(K->cdWdt);
            if (R.hgt == 0) R.hgt = int16_t(K->cdHgt);
            R.wdt = int16_t(RoundToFour(R.wdt));
            if (R.Style == 0) R.Style = K->Style;
            if (R.brd == 0) R.brd = int16_t(K->cdBrd);
            R.MsgProc = K->ClassMsgProc;
            // Runs after the defaults and the message procedure are in place, so it sees the
            // filled record and may still change it.
            if (K->ClassInitProc) K->ClassInitProc(&R);
        } else if (!R.MsgProc) {
            // Never a record that a message would call through nothing.
            R.MsgProc = NoControlProc;
            ReportUnknownClass(R);
        }
    }
    // Second pass: designer units to pixels in the parent's client area.
    for (int32_t I = 0; I <= Last; ++I) {
        TGUIControl& R = C[I];
        if (R.State & CST_LaidOut) continue;
        R.State |= CST_LaidOut;
        if (R.CntrlClass == CC_None) continue;
        const TGUIForm* P = R.Parent;
        const int32_t ClientRgt = P ? P->ClientRgt : 0, Border = P ? P->Border : 0, ClientBtm = P ? P->ClientBtm : 0;
        // Centring takes precedence over the horizontal anchor. With ClientRgt 300, Border 4 and
        // width 80 the control starts at 108; one wider than the area starts at 0.
        if (R.Style & CS_CentreX)
            R.px = int16_t(std::max(0, (ClientRgt - Border - R.wdt) / 2));
        else if ((R.Style & CS_AnchorH) == CS_AnchorRight)
            R.px = int16_t(ClientRgt - RoundToFour(R.px) - R.wdt - Border);
        else
            R.px = int16_t(RoundToFour(R.px));
        // A row is 4 pixels, and a control up to 32 high is centred on a 16 pixel line there: row
        // 3 with height 24 starts at 12 - 4 = 8. From the bottom, row 0 with height 24 in a client
        // area ending at 200 starts at 200 - 32 - 4 = 164.
        if ((R.Style & CS_AnchorV) == CS_AnchorBottom)
            R.py = int16_t(ClientBtm - (R.py + 8) * 4 - (R.hgt - 16) / 2);
        else
            R.py = int16_t(R.py * 4 - (R.hgt > 32 ? 4 : (R.hgt - 16) / 2));
        // Each frame style widens the border by one, on top of the class default, so both together
        // add two.
        if (R.Style & CS_OuterFrame) ++R.brd;
        if (R.Style & CS_InnerFrame) ++R.brd;
    }
}

// -- Shared steps ---------------------------------------------------------------------------------------

int32_t ToggleCheckControl(PGUIControl C) {
    constexpr int32_t Answer = GR_ReleaseCapture | GR_Redraw;
    if (!C) return Answer;
    // Grouped controls behave as radios: checking one unchecks the rest. With CS_Toggle the
    // checked member can also be switched off, leaving the group with none. An ungrouped control
    // without that style keeps its check state and just reports the click.
    if (C->GroupID != 0) {
        if (C->State & CST_Checked) {
            if (!(C->Style & CS_Toggle)) return Answer;   // a checked radio stays so, quietly
            C->State &= ~CST_Checked;
        } else {
            // The member that was checked hears of it first.
            if (TGUIForm* P = C->Parent)
                for (int32_t I = 0; I <= P->Controls; ++I) {
                    TGUIControl& O = P->Control[I];
                    if (&O == C || O.GroupID != C->GroupID || !(O.State & CST_Checked)) continue;
                    // Cleared before its handler runs, so the handler finds its own control
                    // unchecked, and C is not checked yet either.
                    O.State &= ~(CST_Checked | CST_Pressed);
                    if (O.OnChange) O.OnChange(&O);
                }
            C->State |= CST_Checked;
        }
    } else if (C->Style & CS_Toggle) {
        C->State ^= CST_Checked;
    }
    // The pressed look follows the check mark, so a plain button springs back after a click while
    // a checked one stays down. This is settled before OnChange, which sees the final state.
    if (C->State & CST_Checked)
        C->State |= CST_Pressed;
    else
        C->State &= ~CST_Pressed;
    if (C->OnChange) C->OnChange(C);
    return Answer;
}

// A checked control keeps its pressed look while the mouse moves. For others the look follows
// whether the pointer is over the control, and a redraw is asked for only when it changed.
int32_t TrackControlPress(PGUIControl C, int32_t X, int32_t Y) {
    if (!C || (C->State & CST_Checked)) return 0;
    const bool Over = C->Parent && C->Parent->GetHitControln(X, Y) == C;
    const uint32_t Old = C->State;
    if (Over)
        C->State |= CST_Pressed;
    else
        C->State &= ~CST_Pressed;
    return C->State != Old ? GR_Redraw : 0;
}

int32_t ReleaseControlPress(PGUIControl C, int32_t WParam, int32_t LParam, bool KeepButtons) {
    if (!C || !(WParam & CA_Released) || !C->Parent) return 0;
    // Letting go elsewhere cancels the click: no toggle and no OnChange.
    if (C->Parent->GetHitControln(PackedX(LParam), PackedY(LParam)) != C) return 0;
    // The button bits are put into State before the toggle so that OnChange can tell which button
    // was used; they are removed once it returns.
    if (KeepButtons) C->State |= uint32_t(WParam & CA_Buttons);
    const int32_t R = ToggleCheckControl(C);
    C->State &= ~CST_Buttons;
    return R;
}
