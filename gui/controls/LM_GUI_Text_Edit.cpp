// The single-line text engine of the fields.
#include "gui/controls/LM_GUI_Text_Edit.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Window.h"

#include <algorithm>

// Editing, scrolling, drawing and hit-testing for a one-line text field whose state is a string
// plus a TTextInfo. Sel[0] is the selection anchor and Sel[1] the caret, while Fst and Vis bound
// the visible characters as a half-open range. Key handlers change text and caret first, then call
// ScrollFieldToCaret, which brings the visible range back around the caret. Drawing and mouse hits
// only read that state, and both start from FieldTextPos, so a click lands where the text was
// painted.
bool (*FieldClipboardSet)(const std::string& Text) = SetClipboardText;
// Either hook may be null: copying then does nothing and pasting returns FK_Ignored.
bool (*FieldClipboardGet)(std::string& Text) = GetClipboardText;

namespace {

// The caret is drawn as a font character, so FieldCharAllowed refuses this code as input.
constexpr uint8_t CaretGlyph = 144;

// The cast keeps bytes above 127 from becoming negative indexes where char is signed. Without a
// font every advance is 0.
int32_t Adv(char Ch) { return TextState().CurrentFont ? TextState().CurrentFont->CharSpc[uint8_t(Ch)] : 0; }
// Positions are stored in uint8_t, so characters past the limit are left out of all measuring.
int32_t Len(std::string_view Text) { return int32_t(std::min<size_t>(Text.size(), FieldTextLimit)); }
int32_t SelLo(const TTextInfo& I) { return std::min(I.Sel[0], I.Sel[1]); }
int32_t SelHi(const TTextInfo& I) { return std::max(I.Sel[0], I.Sel[1]); }

// Filling forward from Start: Vis is the position where the next character no longer has more
// than one unit left; W comes back as what remains.
int32_t FillForward(std::string_view Text, int32_t Start, int32_t& W) {
    const int32_t N = Len(Text);
    for (int32_t P = Start; P < N; ++P) {
        // With a unit of 6, a width of 20 and advances of 7, W runs 20, 13, 6 and the loop stops
        // after two characters. The last one counted may push W below zero.
        if (W <= GUIMetrics().GUIUnit) return P;
        W -= Adv(Text[size_t(P)]);
    }
    return N;
}

void SetCaret(TTextInfo& Info, int32_t Pos, bool Extend) {
    // Pos must already lie within 0 to 255, as the cast would wrap it. Leaving Sel[0] alone is
    // what makes a selection grow.
    Info.Sel[1] = uint8_t(Pos);
    if (!Extend) Info.Sel[0] = Info.Sel[1];
}

bool DeleteSelection(std::string& Text, TTextInfo& Info) {
    const int32_t Lo = SelLo(Info), Hi = SelHi(Info);
    if (Lo == Hi) return false;
    // Both ends must lie inside Text, since erase throws on a start past the end; EditFieldKey
    // clamps them beforehand.
    Text.erase(size_t(Lo), size_t(Hi - Lo));
    Info.Sel[0] = Info.Sel[1] = uint8_t(Lo);
    return true;
}

// Keys that move the caret; true when Key is one of them.
bool MoveKey(std::string_view Text, TTextInfo& Info, int32_t Key, bool Extend) {
    const int32_t Caret = Info.Sel[1];
    switch (Key) {
        // Movement starts from the caret, not from the selection's edge: with Sel {2, 5}, a plain
        // Left gives {4, 4}. At either end the key still counts as handled.
        case VK_LEFT: SetCaret(Info, std::max(0, Caret - 1), Extend); return true;
        case VK_RIGHT: SetCaret(Info, std::min(Len(Text), Caret + 1), Extend); return true;
        case VK_HOME: SetCaret(Info, 0, Extend); return true;
        case VK_END: SetCaret(Info, Len(Text), Extend); return true;
        default: return false;
    }
}

}   // namespace

bool FieldCharAllowed(uint8_t Ch) {
    switch (Ch) {
        case 0x7F: case 0x81: case 0x8D: case 0x8F: case CaretGlyph: case 0x9D: return false;
        default: return Ch >= 32;
    }
}

void FieldTextPos(const TGUIControl* C, int32_t& X, int32_t& Y, int32_t FieldWidth) {
    const LMFont* F = TextState().CurrentFont ? TextState().CurrentFont : GUIMetrics().NormalFont;
    const int32_t Cap = F ? F->CapHgt : 10, YSize = F ? F->y_size : 12, U = GUIMetrics().GUIUnit;
    const TTextInfo Info = GetTextInfo(C);
    const std::string_view Text = C->FCaption;
    int32_t W = 0;
    // Only the visible characters are measured, so a scrolled text is aligned by the part on show.
    for (int32_t P = Info.Fst; P < std::min<int32_t>(Info.Vis, Len(Text)); ++P) W += Adv(Text[size_t(P)]);
    switch (C->Style & CS_CaptionH) {
        case 0x1000: X = C->px - W - U; break;
        case 0x3000: X = C->px + C->brd + U + (FieldWidth - W - 1) / 2; break;
        case 0x4000: X = C->px + FieldWidth - W - U; break;
        case 0x5000: X = C->px + FieldWidth + U; break;
        default: X = C->px + C->brd + (U + 1) / 2; break;
    }
    switch (C->Style & CS_CaptionV) {
        case 0x100: Y = C->py - U / 2; break;
        // Y is the baseline. With py 50, hgt 20 and Cap 10 it is 50 + 31 / 2 = 65, leaving 5 above
        // the capitals and 5 below.
        case 0x300: Y = C->py + (C->hgt + Cap + 1) / 2; break;
        case 0x400: Y = C->py + C->hgt + YSize - 1; break;
        case 0x500: Y = C->py + C->hgt; break;
        default: Y = C->py + (U + 1) / 2; break;
    }
}

void DrawFieldText(const TGUIControl* C, int32_t FieldWidth) {
    if (!TextState().CurrentFont) return;
    const TTextInfo Info = GetTextInfo(C);
    const std::string_view Text = C->FCaption;
    const int32_t First = Info.Fst, Last = std::min<int32_t>(Info.Vis, Len(Text));
    int32_t X, Y;
    FieldTextPos(C, X, Y, FieldWidth);
    const bool Focused = (C->State & CST_Focused) != 0;
    // x of every visible boundary, for the band and the caret.
    auto XAt = [&](int32_t Pos) {
        int32_t Px = X;
        // Clamping makes a position scrolled out of view yield the nearest visible edge.
        for (int32_t P = First; P < std::clamp(Pos, First, Last); ++P) Px += Adv(Text[size_t(P)]);
        return Px;
    };
    const int32_t Lo = std::clamp(SelLo(Info), First, Last), Hi = std::clamp(SelHi(Info), First, Last);
    if (Focused && Lo < Hi) {
        DrawFilledRect(XAt(Lo), Y - TextState().CurrentFont->CapHgt - 1, XAt(Hi) - XAt(Lo), TextState().CurrentFont->CapHgt + 3, GUIGraphicsState().SkinAccent[0]);
        SetGUIColour((C->State & CST_Disabled) ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
        // DrawTextRange gets one-based, inclusive bounds here. With First 0, Last 6 and a
        // selection from 2 to 4, the three calls cover 1-2, 3-4 and 5-6.
        DrawTextRange(X, Y, Text, First + 1, Lo);
        SetGUIColour(GUIGraphicsState().SkinText[7]);
        DrawTextRange(XAt(Lo), Y, Text, Lo + 1, Hi);
        SetGUIColour((C->State & CST_Disabled) ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
        DrawTextRange(XAt(Hi), Y, Text, Hi + 1, Last);
    } else {
        SetGUIColour((C->State & CST_Disabled) ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
        DrawTextRange(X, Y, Text, First + 1, Last);
    }
    if (Focused && C->Parent && (C->Parent->State & FST_Caret)) {
        const char Caret = char(CaretGlyph);
        SetGUIColour(GUIGraphicsState().SkinText[6]);
        DrawTextLine(std::string_view(&Caret, 1), float(XAt(Info.Sel[1]) - TextState().CurrentFont->Kerning / 2), float(Y));
    }
}

// Leaves Fst <= Vis <= text length, which the std::clamp calls in DrawFieldText depend on.
void ScrollFieldToCaret(TTextInfo& Info, std::string_view Text, int32_t FieldWidth) {
    const int32_t N = Len(Text);
    Info.Vis = uint8_t(std::min<int32_t>(Info.Vis, N));
    Info.Sel[0] = uint8_t(std::min<int32_t>(Info.Sel[0], N));
    Info.Sel[1] = uint8_t(std::min<int32_t>(Info.Sel[1], N));
    Info.Fst = uint8_t(std::min<int32_t>(Info.Fst, N));
    const int32_t Caret = Info.Sel[1];
    int32_t W = FieldWidth;
    if (Caret <= Info.Fst) {
        // One character before the caret stays visible, so moving left shows what comes next.
        Info.Fst = uint8_t(std::max(0, Caret - 1));
        Info.Vis = uint8_t(FillForward(Text, Info.Fst, W));
    } else if (Caret < Info.Vis) {
        Info.Vis = uint8_t(FillForward(Text, Info.Fst, W));
        // A shortened text pulls characters back in from the left so that it fills the field.
        while (Info.Fst > 0 && Adv(Text[size_t(Info.Fst - 1)]) <= W) {
            W -= Adv(Text[size_t(Info.Fst - 1)]);
            --Info.Fst;
        }
    } else {
        // Reached also when the caret stands at the end of the text. The view is rebuilt backwards
        // from one character past the caret: with width 40, unit 6, advances of 7 and the caret at
        // 10 of 20, W falls to 5 at position 6, so 6 to 10 are shown.
        Info.Vis = uint8_t(std::min(Caret + 1, N));
        int32_t Fst = 0;
        for (int32_t P = Info.Vis - 1; P >= 0; --P) {
            W -= Adv(Text[size_t(P)]);
            if (W < GUIMetrics().GUIUnit) {
                Fst = P;
                break;
            }
        }
        Info.Fst = uint8_t(Fst);
    }
}

int32_t CaretFromX(const TGUIControl* C, int32_t X, int32_t FieldWidth) {
    const TTextInfo Info = GetTextInfo(C);
    const std::string_view Text = C->FCaption;
    int32_t Cx, Cy;
    FieldTextPos(C, Cx, Cy, FieldWidth);
    const int32_t N = Len(Text);
    int32_t Pos = std::min<int32_t>(Info.Fst, N);
    while (Pos < N) {
        const int32_t A = Adv(Text[size_t(Pos)]);
        // The nearer boundary wins: for a character at 100 with advance 8, X 103 puts the caret
        // before it and 104 after it.
        if (X < Cx + A / 2) break;
        Cx += A;
        ++Pos;
    }
    return Pos;
}

void CopyFieldText(const std::string& Text, const TTextInfo& Info) {
    const int32_t Lo = SelLo(Info), Hi = std::min(SelHi(Info), Len(Text));
    // With nothing selected the whole text is copied.
    if (FieldClipboardSet) FieldClipboardSet(Lo < Hi ? Text.substr(size_t(Lo), size_t(Hi - Lo)) : Text);
}

int32_t PasteFieldText(std::string& Text, TTextInfo& Info, int32_t MaxLength) {
    std::string Clip;
    if (!FieldClipboardGet || !FieldClipboardGet(Clip)) return FK_Ignored;
    // Deleting before measuring the room lets the paste reuse that space: at a maximum of 10, 8
    // characters with 3 selected leave room for 5. A failed clipboard read returns earlier and
    // keeps the selection.
    const bool Deleted = DeleteSelection(Text, Info);
    // Only the first line, only what a field can show, and only as much as fits: the positions
    // are bytes, so the text must never pass 255 characters.
    std::string Insert;
    for (char Ch : Clip) {
        if (Ch == '\r' || Ch == '\n') break;
        if (FieldCharAllowed(uint8_t(Ch))) Insert += Ch;
    }
    const int32_t Max = std::clamp(MaxLength, 0, FieldTextLimit);
    const int32_t Room = std::max(0, Max - int32_t(Text.size()));
    if (int32_t(Insert.size()) > Room) Insert.resize(size_t(Room));
    if (Insert.empty()) return Deleted ? FK_Edited : FK_Ignored;
    const int32_t Caret = Info.Sel[1];
    Text.insert(size_t(Caret), Insert);
    Info.Sel[0] = Info.Sel[1] = uint8_t(Caret + int32_t(Insert.size()));
    return FK_Edited;
}

int32_t EditFieldKey(std::string& Text, TTextInfo& Info, int32_t Key, int32_t Flags, int32_t FieldWidth,
                     int32_t MaxLength) {
    // Zero or less means the full limit here, whereas PasteFieldText takes 0 as no room, so it
    // must be handed Max.
    const int32_t Max = std::clamp(MaxLength <= 0 ? FieldTextLimit : MaxLength, 0, FieldTextLimit);
    if (int32_t(Text.size()) > FieldTextLimit) Text.resize(FieldTextLimit);   // a caption set from outside
    // Clamps stale positions to the current text before any erase or insert uses them.
    ScrollFieldToCaret(Info, Text, FieldWidth);
    const bool IsChar = (Flags & KeyDownCharFlag) != 0;
    // Modifiers are ignored for character events, so a character typed with one held is still
    // inserted.
    const bool Ctrl = !IsChar && (Flags & MOD_Control);
    const bool Shift = !IsChar && (Flags & MOD_Shift);
    int32_t R = FK_Ignored;
    if (IsChar) {
        if (Key < 0 || Key > 0xFF || !FieldCharAllowed(uint8_t(Key))) return FK_Ignored;
        // A selection is replaced even in a full field, because its removal frees the space.
        R = DeleteSelection(Text, Info) ? FK_Edited : FK_Ignored;
        if (int32_t(Text.size()) < Max) {
            Text.insert(size_t(Info.Sel[1]), 1, char(Key));
            Info.Sel[1] = uint8_t(Info.Sel[1] + 1);
            Info.Sel[0] = Info.Sel[1];
            R = FK_Edited;
        }
    } else if (Ctrl) {
        switch (Key) {
            case 'V': R = PasteFieldText(Text, Info, Max); break;
            case 'C': CopyFieldText(Text, Info); R = FK_Moved; break;
            case 'X':
                CopyFieldText(Text, Info);
                // Without a selection, cutting copies everything but removes nothing.
                R = DeleteSelection(Text, Info) ? FK_Edited : FK_Moved;
                break;
            default: return FK_Ignored;
        }
    } else if (Key == VK_DELETE || Key == VK_BACK) {
        if (DeleteSelection(Text, Info)) {
            R = FK_Edited;
        } else if (Key == VK_DELETE && Info.Sel[1] < Len(Text)) {
            Text.erase(size_t(Info.Sel[1]), 1);
            R = FK_Edited;
        } else if (Key == VK_BACK && Info.Sel[1] > 0) {
            // The caret steps back first, so the erase hits the character that was before it.
            Info.Sel[1] = uint8_t(Info.Sel[1] - 1);
            Text.erase(size_t(Info.Sel[1]), 1);
            R = FK_Edited;
        }
        Info.Sel[0] = Info.Sel[1];
    } else if (MoveKey(Text, Info, Key, Shift)) {
        R = FK_Moved;
    } else {
        return FK_Ignored;
    }
    ScrollFieldToCaret(Info, Text, FieldWidth);
    return R;
}

// Read-only counterpart of EditFieldKey: the text is const, and only caret movement and Ctrl+C are
// accepted.
int32_t BrowseFieldKey(const std::string& Text, TTextInfo& Info, int32_t Key, int32_t Flags, int32_t FieldWidth) {
    if (Flags & KeyDownCharFlag) return FK_Ignored;
    if (Flags & MOD_Control) {
        if (Key != 'C') return FK_Ignored;
        CopyFieldText(Text, Info);
        return FK_Moved;
    }
    if (!MoveKey(Text, Info, Key, (Flags & MOD_Shift) != 0)) return FK_Ignored;
    ScrollFieldToCaret(Info, Text, FieldWidth);
    return FK_Moved;
}
