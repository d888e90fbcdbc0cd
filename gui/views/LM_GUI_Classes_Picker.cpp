// The colour picker: its control table, the two representations that keep each other up to date
// (NotUpdate stops the recursion), the handlers, and the list of open pickers.
#include "gui/views/LM_GUI_Classes.h"

#include "gui/controls/LM_GUI_Controls_Ex.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

std::vector<TColourPicker*> Pickers;   // borrowed: each picker removes itself

// A value for the picker: NaN and infinities are 0, the rest clamped to 0..1.
float Unit(float V) { return std::isfinite(V) ? std::clamp(V, 0.0f, 1.0f) : 0.0f; }

// A hue: outside 0..1 it wraps round the circle; 1 itself stays (red at the slider's right end).
float WrapHue(float H) {
    if (!std::isfinite(H)) return 0;
    if (H >= 0 && H <= 1) return H;
    const float W = H - std::floor(H);
    return W < 1 ? W : 0;   // a fraction that rounds up to 1 is a whole turn
}

uint8_t ToByte(float V) { return uint8_t(std::lround(255.0f * Unit(V))); }

// -- Handlers --
// The controls only ever live in a picker's table.
TColourPicker* PickerOf(PGUIControl C) { return C ? dynamic_cast<TColourPicker*>(C->Parent) : nullptr; }

void OnRGBSlider(PGUIControl C) {
    if (C->State & CST_Cause1) return;   // the drag ended: the value is already applied
    TColourPicker* P = PickerOf(C);
    if (!P || C->GroupID > 2) return;
    TA4f N = P->Colour;
    N[C->GroupID] = C->value.F();
    P->SetColour(N);
}

void OnRGBField(PGUIControl C) {
    TColourPicker* P = PickerOf(C);
    if (!P || C->GroupID > 2) return;
    TA4f N = P->Colour;
    N[C->GroupID] = C->value.F() / 255.0f;
    P->SetColour(N);
}

void OnHSVSlider(PGUIControl C) {
    if (C->State & CST_Cause1) return;
    TColourPicker* P = PickerOf(C);
    if (!P || C->GroupID > 2) return;
    TA4f N = P->ColHSV;
    N[C->GroupID] = C->value.F();
    P->SetColourHSV(N);
}

void OnHSVField(PGUIControl C) {
    TColourPicker* P = PickerOf(C);
    if (!P || C->GroupID > 2) return;
    TA4f N = P->ColHSV;
    N[C->GroupID] = C->value.F() / 255.0f;
    P->SetColourHSV(N);
}

void OnPlane(PGUIControl C) {
    TColourPicker* P = PickerOf(C);
    if (!P) return;
    TA4f N = P->ColHSV;
    N[0] = C->iDat0.F();
    N[1] = C->iDat1.F();
    P->SetColourHSV(N);
}

void OnRestore(PGUIControl C) {
    if (TColourPicker* P = PickerOf(C)) P->SetColour(P->OldCol);
}

void OnColourDropped(PGUIControl C) {
    if (TColourPicker* P = PickerOf(C)) P->SetColour(BytesToColour(C->value.C()));
}

void OnClosePicker(PGUIControl C) {
    if (TColourPicker* P = PickerOf(C)) {
        P->ModalResult = PickerClosed;
        P->Close(C);
    }
}

void ForgetPicker(TGUIForm* Form) { std::erase(Pickers, static_cast<TColourPicker*>(Form)); }

// -- The control table (designer units: rows of 4 pixels; "right" = from the right edge) --
constexpr uint32_t GradientBarStyle = 0x10000000 | CS_AnchorRight | 0x1000 | 0x300 | 0x20;   // caption outside left
constexpr uint32_t FieldStyle = 0x430D | CS_AnchorRight;

TGUIControl Record(uint16_t Class, int16_t X, int16_t Row, int16_t W, int16_t H, uint32_t Style, const char* Caption,
                   TControlEventProc OnChange, uint16_t Group = 0) {
    TGUIControl C;
    C.CntrlClass = Class;
    C.px = X;
    C.py = Row;
    C.wdt = W;
    C.hgt = H;
    C.Style = Style;
    C.FCaption = Caption;
    C.OnChange = OnChange;
    C.GroupID = Group;
    return C;
}

std::vector<TGUIControl> PickerTable() {
    std::vector<TGUIControl> T;
    struct TRow {
        const char* Caption;
        int16_t Row;
        bool HSV;
    };
    const TRow Rows[6] = {{"R:", 3, false}, {"G:", 10, false}, {"B:", 17, false},
                          {"H:", 25, true}, {"S:", 32, true},  {"V:", 39, true}};
    for (int32_t K = 0; K < 6; ++K) {
        const TRow& R = Rows[K];
        const uint16_t Group = uint16_t(K % 3);
        T.push_back(Record(CC_Slider, 56, R.Row, 136, 0, GradientBarStyle, R.Caption, R.HSV ? OnHSVSlider : OnRGBSlider,
                           Group));
        TGUIControl F =
            Record(CC_NumericField, 8, R.Row, 44, 0, FieldStyle, "", R.HSV ? OnHSVField : OnRGBField, Group);
        F.iDat0.SetF(0);
        F.iDat1.SetF(255);
        F.iDat2.SetF(1);
        F.iDat3.SetI(0);
        T.push_back(F);
    }
    TGUIControl Old =
        Record(CC_ColourWell, 136, 47, 60, 0, 0x1320 | CWS_DrawCaption | CS_NoDrop, "Old colour", OnRestore);
    TGUIControl New = Record(CC_ColourWell, 200, 47, 60, 0, 0x5320 | CWS_DrawCaption, "New colour", nullptr);
    New.iDat0.SetProc(OnColourDropped);
    T.push_back(Old);
    T.push_back(New);
    T.push_back(Record(CC_PushButton, 90, 56, 100, 0, 0, "Reset", OnRestore));
    T.push_back(Record(CC_PushButton, 208, 56, 100, 0, 0, "Close", OnClosePicker));
    T.push_back(Record(CC_HueSatPlane, 8, 3, 164, 164, 0, "", OnPlane));
    return T;
}

// The fixed hue spectrum: red, yellow, green, cyan, blue, magenta and red again.
const TA4b HueSpectrum[7] = {{255, 0, 0, 255}, {255, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 255, 255},
                             {0, 0, 255, 255}, {255, 0, 255, 255}, {255, 0, 0, 255}};

TA3x4b Gradient(const TA4b& From, const TA4b& To) { return {TA4b{1, 0, 0, 0}, From, To}; }

TA4b Opaque(const TA4f& C) {
    TA4b B = ColourToBytes(C);
    B[3] = 255;
    return B;
}

// Sets a flag for the life of the scope, whatever way the scope is left.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : F(Flag), Old(Flag) { F = true; }
    ~TFlagScope() { F = Old; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& F;
    bool Old;
};

}  // namespace

// -- Conversions -----------------------------------------------------------------------------------

TA4f SanitiseColour(const TA4f& C) { return {Unit(C[0]), Unit(C[1]), Unit(C[2]), Unit(C[3])}; }

TA4f SanitiseHSV(const TA4f& H) { return {WrapHue(H[0]), Unit(H[1]), Unit(H[2]), Unit(H[3])}; }

TA4f ColourToHSV(const TA4f& Colour) {
    const TA4f C = SanitiseColour(Colour);
    TA3f HSV;
    RGBToHSV({C[0], C[1], C[2]}, HSV);
    return {HSV[0], HSV[1], HSV[2], C[3]};
}

TA4f HSVToColour(const TA4f& HSV) {
    const TA4f H = SanitiseHSV(HSV);
    TA3f RGB;
    HSVToRGB({H[0], H[1], H[2]}, RGB);
    return {Unit(RGB[0]), Unit(RGB[1]), Unit(RGB[2]), H[3]};
}

TA4b ColourToBytes(const TA4f& C) { return {ToByte(C[0]), ToByte(C[1]), ToByte(C[2]), ToByte(C[3])}; }

TA4f BytesToColour(const TA4b& B) { return {B[0] / 255.0f, B[1] / 255.0f, B[2] / 255.0f, B[3] / 255.0f}; }

// -- The picker ------------------------------------------------------------------------------------

TColourPicker::TColourPicker(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Caption = "Colour";
    FormStyle |= FF_OnTop;
    Style |= FS_CentreX;
    Wdt = 398;
    Hgt = 282;
    Border = 1;
    FreeOnClose = true;
    ModalResult = PickerOpen;
    const TA4b Black{0, 0, 0, 255};
    Red_Gradient = Gradient(Black, {255, 0, 0, 255});
    Grn_Gradient = Gradient(Black, {0, 255, 0, 255});
    Blu_Gradient = Gradient(Black, {0, 0, 255, 255});
    Sat_Gradient = Gradient(Black, {255, 0, 0, 255});
    Val_Gradient = Gradient(Black, {255, 255, 255, 255});
    // The sliders read their strips through these (pointers into this form, which never moves).
    Palette[0] = {1, &Red_Gradient[1]};
    Palette[1] = {1, &Grn_Gradient[1]};
    Palette[2] = {1, &Blu_Gradient[1]};
    Palette[3] = {6, HueSpectrum};
    Palette[4] = {1, &Sat_Gradient[1]};
    Palette[5] = {1, &Val_Gradient[1]};
    const std::vector<TGUIControl> Table = PickerTable();
    AssignControls(Table.data(), int32_t(Table.size()) - 1, false);
    for (int32_t K = 0; K < 6; ++K) Control[2 * K].iDat1.SetP(&Palette[size_t(K)]);
}

TColourPicker::~TColourPicker() { std::erase(Pickers, this); }

PGUIControl TColourPicker::LiveSender() const {
    if (!SenderControl || !Owner || WantsFree) return nullptr;
    // The owner outlives the picker (closing it closes us), but the well may have gone with a
    // form inside it or a new control table: look for it rather than trust the pointer.
    auto Find = [&](auto& Self, const TGUIForm* F) -> bool {
        for (int32_t I = 0; I <= F->Controls; ++I)
            if (&F->Control[I] == SenderControl) return F->Control[I].CntrlClass == CC_ColourWell;
        for (const auto& C : F->Child)
            if (!C->WantsFree && Self(Self, C.get())) return true;
        return false;
    };
    return Find(Find, Owner) ? SenderControl : nullptr;
}

void TColourPicker::SetComponentControls(int32_t First, const TA4f& Values) {
    for (int32_t K = 0; K < 3; ++K) {
        const float V = Values[size_t(K)];
        SendControlMsg(&Control[First + 2 * K], CM_SetValue, std::bit_cast<int32_t>(V), 1 | SV_Quiet);
        SendControlMsg(&Control[First + 2 * K + 1], CM_SetValue, std::bit_cast<int32_t>(V * 255.0f), 1 | SV_Quiet);
    }
}

void TColourPicker::SetColour(const TA4f& NewColour) {
    const TA4f C = SanitiseColour(NewColour);
    const TA4b B = Opaque(C);
    Red_Gradient = Gradient({0, B[1], B[2], 255}, {255, B[1], B[2], 255});
    Grn_Gradient = Gradient({B[0], 0, B[2], 255}, {B[0], 255, B[2], 255});
    Blu_Gradient = Gradient({B[0], B[1], 0, 255}, {B[0], B[1], 255, 255});
    SetComponentControls(PK_Red, C);
    Control[PK_NewWell].value.SetC(B);
    Colour = C;
    if (!NotUpdate) {
        TFlagScope Guard(NotUpdate);
        ColHSV = ColourToHSV(Colour);
        SetColourHSV(ColHSV);
    }
    if (!QuietSender && !Notifying)
        if (PGUIControl S = LiveSender()) {
            TFlagScope Guard(Notifying);
            S->value.SetC(ColourToBytes(Colour));
            if (S->OnChange) S->OnChange(S);
        }
    ModalResult = PickerOpen;
    RequestRedraw();
}

void TColourPicker::SetColourHSV(const TA4f& HSV) {
    const TA4f H = SanitiseHSV(HSV);
    ColHSV = H;
    SetComponentControls(PK_Hue, H);
    Control[PK_Plane].iDat0.SetF(H[0]);
    Control[PK_Plane].iDat1.SetF(H[1]);
    if (!NotUpdate) Colour = HSVToColour(H);
    Sat_Gradient = Gradient(Opaque(HSVToColour({H[0], 0, H[2], 1})), Opaque(HSVToColour({H[0], 1, H[2], 1})));
    Val_Gradient = Gradient(Opaque(HSVToColour({H[0], H[1], 0, 1})), Opaque(HSVToColour({H[0], H[1], 1, 1})));
    if (!NotUpdate) {
        TFlagScope Guard(NotUpdate);
        SetColour(Colour);
    }
    RequestRedraw();
}

// -- Opening -----------------------------------------------------------------------------------------

TColourPicker* FindColourPicker(const TGUIControl* Control) {
    for (TColourPicker* P : Pickers)
        if (P->SenderControl == Control && !P->WantsFree) return P;
    return nullptr;
}

const std::vector<TColourPicker*>& OpenColourPickers() { return Pickers; }

void OpenColourPicker(PGUIControl C) {
    if (!C || !C->Parent) return;
    if (TColourPicker* P = FindColourPicker(C)) {
        P->Activate(0);
        return;
    }
    TGUIForm* Host = C->Parent->Task ? static_cast<TGUIForm*>(C->Parent->Task) : GUIState().ActiveTask;
    if (!Host) return;
    auto* P = new TColourPicker(Host);   // the task owns it from here
    if (!C->FCaption.empty()) P->Caption = C->FCaption;
    P->SenderControl = C;
    P->Owner = C->Parent->RootForm();
    P->OldCol = BytesToColour(C->value.C());
    P->Control[PK_OldWell].value.SetC(C->value.C());
    // Listed before the colour is applied, so that a well whose OnChange opens pickers finds
    // this one instead of opening another.
    Pickers.push_back(P);
    P->OnClose = ForgetPicker;
    P->Open();
    // The well has this colour already: applying it tells the well nothing.
    P->QuietSender = true;
    P->SetColour(P->OldCol);
    P->QuietSender = false;
}
