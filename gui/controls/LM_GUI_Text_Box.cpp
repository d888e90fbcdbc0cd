// The multi-line text box and its mark-up: tags, the colour stack, wrapping, drawing, the caret,
// the editing keys and the clipboard.
#include "gui/controls/LM_GUI_Text_Edit.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "core/names/LM_ColourText.h"
#include "core/names/LM_TextSearch.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Window.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

bool IsHex(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

// The transparent comparator lets a string_view be looked up without building a std::string.
std::map<std::string, TTextureRef, std::less<>> ImageCache;   // the inline images, by name

// Looks the name up in the cache and loads it on the first request. A failed load is kept as an
// empty reference, so a missing image is not loaded again each time the text is wrapped or drawn.
bool LoadMarkupImage(std::string_view Name, TMarkupImage& Image) {
    auto It = ImageCache.find(Name);
    if (It == ImageCache.end()) {
        // A name that does not fit an entry name with its ".lmi" names no entry.
        TTextureRef T = Name.size() + 4 < size_t(CStrSize)
                            ? LoadResourceTexture(StrToCStr(std::string(Name) + ".lmi"), TextureManager.get(), 307)
                            : nullptr;
        It = ImageCache.emplace(std::string(Name), std::move(T)).first;
    }
    if (!It->second) return false;
    // The caller gets a plain pointer, while the cache keeps the reference until FreeMarkupImages.
    Image.Texture = It->second.Get();
    Image.W = It->second->Image.Size[0];
    Image.H = It->second->Image.Size[1];
    return true;
}

// An image's size on screen: its pixels / 6 × the GUI unit.
bool ImageOnScreen(std::string_view Name, TMarkupImage& Image) {
    if (!MarkupImageProc || !MarkupImageProc(Name, Image)) return false;
    // Multiplying before dividing keeps precision: 32 pixels at a unit of 4 give 128 / 6 = 21,
    // where dividing first would give 20. An image that shrinks to 0 is reported as absent.
    Image.W = Image.W * GUIMetrics().GUIUnit / 6;
    Image.H = Image.H * GUIMetrics().GUIUnit / 6;
    return Image.W > 0 && Image.H > 0;
}

// The cast keeps characters above 127 from becoming a negative index.
int32_t Adv(const LMFont& F, char C) { return F.CharSpc[uint8_t(C)]; }

LMFont* FallbackFont() { return GUIMetrics().NormalFont ? GUIMetrics().NormalFont : &GUIFonts[1]; }

}   // namespace

// Replaceable, and may be null: ImageOnScreen then reports no image, so image tags take no space
// and draw nothing.
bool (*MarkupImageProc)(std::string_view Name, TMarkupImage& Image) = LoadMarkupImage;
std::string (*InputKeyNameProc)(int32_t Action) = nullptr;

void FreeMarkupImages() { ImageCache.clear(); }

// Recognises one tag that starts exactly at At. Anything incomplete or unknown comes back without
// a kind, and the callers then treat the bracket as an ordinary character. Wrapping, measuring,
// hit testing and drawing all use this one test, so they agree on which characters are invisible.
TMarkupTag ParseMarkupTag(std::string_view Text, size_t At) {
    TMarkupTag Tag;
    if (At >= Text.size() || Text[At] != '[') return Tag;
    const std::string_view Rest = Text.substr(At);
    const size_t Close = Rest.find(']');
    if (Close == std::string_view::npos) return Tag;
    const std::string_view Body = Rest.substr(1, Close - 1);
    // Five characters of prefix and six hex digits make 11. For "[tcol=FF8000]" the closing
    // bracket is at index 12, so Length becomes 13, both brackets included.
    if (Body.starts_with("tcol=") && Body.size() == 11 &&
        std::all_of(Body.begin() + 5, Body.end(), IsHex)) {
        Tag.Kind = EMarkupTag::Colour;
        Tag.Colour = HexToCol4b(Body.substr(5));
    } else if (Body == "/tcol") {
        Tag.Kind = EMarkupTag::EndColour;
    } else if (Body.starts_with("algn=") && Body.size() == 6 && Body[5] >= '0' && Body[5] <= '9') {
        Tag.Kind = EMarkupTag::Align;
        // Only the digit 2, centring, has an effect in this box's measuring and drawing; other
        // digits are kept but lay the line out from the left.
        Tag.Align = Body[5] - '0';
    } else if (Body.starts_with("rimg=") && Body.size() > 5 && Body.find('\r') == std::string_view::npos &&
               Body.find('\n') == std::string_view::npos) {
        Tag.Kind = EMarkupTag::Image;
        // The name is a view into the caller's text, so it must be used before that text changes.
        Tag.Name = Body.substr(5);
    } else {
        return Tag;
    }
    Tag.Length = int32_t(Close + 1);
    return Tag;
}

// Entry 0 holds the base colour, which Pop cannot remove, so a stray end tag is harmless to the
// colours.
void TColourStack::Reset(const TA4b& Base) {
    Entry[0] = Base;
    Top = 0;
    Ignored = 0;
}

void TColourStack::Push(const TA4b& Colour) {
    // Seven colours fit above the base. After nine pushes two are counted as ignored; the first
    // two pops only lower that count, and the third uncovers the sixth colour.
    if (Top >= 7) {
        ++Ignored;   // one too many: its pop is ignored too, so the colours below stay matched
        return;
    }
    Entry[size_t(++Top)] = Colour;
}

void TColourStack::Pop() {
    if (Ignored > 0)
        --Ignored;
    else if (Top > 0)
        --Top;
}

// Splits the text into lines by walking it once per line, with tags taking no width. End is where
// the line's own characters stop and Next is where the following line starts; they differ only at
// a line break. With "ab\r\ncd" the first line has Start 0, End 2, Next 4. There is at least one
// line, even for an empty text.
void WrapMarkup(std::string_view Text, int32_t Width, const LMFont& Font, std::vector<TWrappedLine>& Lines) {
    Lines.clear();
    // A font without a leading counts as 1 high, so lines still advance and later divisions by the
    // leading hold.
    const int32_t N = int32_t(Text.size()), Leading = std::max<int32_t>(1, Font.Leading);
    int32_t Pos = 0, Y = 0, Align = 0;
    for (;;) {
        TWrappedLine L;
        L.Start = Pos;
        L.Y = Y;
        int32_t W = Width, LastSpace = -1, I = Pos, Used = 0, UsedAtSpace = 0;
        bool Broken = false;
        while (I < N) {
            const char C = Text[size_t(I)];
            if (C == '\r' || C == '\n') {
                L.End = I;
                // CR LF is skipped as one break; a lone CR or LF is one break too.
                L.Next = I + 1 + (C == '\r' && I + 1 < N && Text[size_t(I + 1)] == '\n' ? 1 : 0);
                Broken = true;
                break;
            }
            if (C == '[') {
                const TMarkupTag Tag = ParseMarkupTag(Text, size_t(I));
                if (Tag.Kind != EMarkupTag::None) {
                    // Align lives outside the line loop: a tag applies to the line whose scan
                    // meets it and to those after it until another alignment tag.
                    if (Tag.Kind == EMarkupTag::Align) Align = Tag.Align;
                    TMarkupImage Img;
                    if (Tag.Kind == EMarkupTag::Image && ImageOnScreen(Tag.Name, Img))
                        L.ImageHgt += std::max(0, Img.H - Leading);
                    I += Tag.Length;
                    continue;
                }
            }
            const int32_t A = Adv(Font, C);
            // The first position of a line is accepted however narrow the width is. Without I >
            // Pos a width below one character would break before any progress and loop forever.
            if (W - A < 0 && I > Pos) {
                if (LastSpace >= 0) {
                    // Breaks after the last space and takes back the width counted since. With
                    // advances of 8 and a width of 32, "ab cd" overflows at 'd', so the line is
                    // "ab " with a width of 24 and the next starts at 'c'.
                    L.End = L.Next = LastSpace + 1;
                    Used = UsedAtSpace;
                } else {
                    // A word with no space to break at is cut here. With advances of 8 and a width
                    // of 20, "abcd" gives "abc" with a width of 24, slightly over the limit.
                    L.End = L.Next = I + 1;   // the character that overflowed stays on the line
                    Used += A;
                }
                Broken = true;
                break;
            }
            W -= A;
            Used += A;
            if (C == ' ') {
                LastSpace = I;
                UsedAtSpace = Used;
            }
            ++I;
        }
        if (!Broken) L.End = L.Next = N;
        L.Align = Align;
        L.Width = Used;
        Lines.push_back(L);
        // An image makes its line taller, so Y cannot be computed as line number times leading;
        // users of Lines must read it from here.
        Y += Leading + L.ImageHgt;
        // A line break at the very end leaves an empty last line for the caret; otherwise the
        // text ends here.
        if (L.Next >= N && !(Broken && L.Next == N && L.End < N && (Text[size_t(L.End)] == '\r' ||
                                                                     Text[size_t(L.End)] == '\n')))
            break;
        // The text ended in a line break: "ab\r\n" gets a second line with Start, End and Next all
        // 4, where the caret can stand.
        if (L.Next >= N) {
            TWrappedLine Last;
            Last.Start = Last.End = Last.Next = N;
            Last.Y = Y;
            Last.Align = Align;
            Lines.push_back(Last);
            break;
        }
        Pos = L.Next;
    }
}

int32_t CountWrappedLines(std::string_view Text, int32_t Width, const LMFont* Font) {
    std::vector<TWrappedLine> Lines;
    WrapMarkup(Text, Width, Font ? *Font : *FallbackFont(), Lines);
    return int32_t(Lines.size());
}

// Swaps "[inptN]" and "[inptNN]" for the name of the key bound to that action; anything else is
// copied character by character. Without InputKeyNameProc the tag simply vanishes.
std::string ReplaceInputTags(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();) {
        if (Text.substr(I).starts_with("[inpt") && I + 6 < Text.size() && std::isdigit(uint8_t(Text[I + 5]))) {
            // A character other than the bracket after the first digit must be a second digit.
            // "[inpt7]" closes at offset 6 and gives action 7; "[inpt12]" closes at offset 7 and
            // gives 12.
            const bool Two = Text[I + 6] != ']';
            const size_t End = I + (Two ? 7 : 6);
            if (End < Text.size() && Text[End] == ']' && (!Two || std::isdigit(uint8_t(Text[I + 6])))) {
                const int32_t Action = Two ? (Text[I + 5] - '0') * 10 + (Text[I + 6] - '0') : Text[I + 5] - '0';
                std::string Name = InputKeyNameProc ? InputKeyNameProc(Action) : std::string();
                TitleCaseStr(Name);
                Out += Name;
                I = End + 1;
                continue;
            }
        }
        Out += Text[I++];
    }
    return Out;
}

// -- The box ---------------------------------------------------------------------------------------------

TTextBox::TTextBox(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Style |= 0x8C;
    FormStyle |= 0x410;
    TxtFont = &GUIFonts[1];
    // Gives Lines its first entry before any text is set or any size is computed.
    Rewrap();
}

// The width left for text once the unit and the margin are taken off both sides: ClientRgt 300,
// Border 2, unit 4 and Margin 2 leave 300 - 2 - 12 = 286. It may fall below 1 in a tiny box, which
// Rewrap guards against.
int32_t TTextBox::LayoutWidth() const { return ClientRgt - Border - 2 * (GUIMetrics().GUIUnit + Margin); }

// Counts whole lines only, and at least one: a height of 100 with a leading of 16 gives 6.
int32_t TTextBox::VisibleLines() const {
    const int32_t Leading = std::max<int32_t>(1, TxtFont ? TxtFont->Leading : 1);
    return std::max(1, (ClientBtm - ClientTop) / Leading);
}

void TTextBox::Rewrap() { WrapMarkup(Text, std::max(1, LayoutWidth()), TxtFont ? *TxtFont : *FallbackFont(), Lines); }

// The base class runs first because wrapping needs its client rectangle. It runs again once the
// content height is known. EvalContents gets false here because true would call back into this
// method without end.
void TTextBox::CalcSizes() {
    TxtFont = (FormStyleEx & TBX_SmallFont) && GUIMetrics().SmallFont ? GUIMetrics().SmallFont : GUIMetrics().NormalFont ? GUIMetrics().NormalFont : &GUIFonts[1];
    TGUIForm::CalcSizes();
    EvalContents(false);
    const int32_t Leading = std::max<int32_t>(1, TxtFont->Leading), Vis = VisibleLines();
    ClientSpcY = (ClientBtm - ClientTop) + Leading * std::max(0, NumLines - Vis);
    TGUIForm::CalcSizes();
    // Scroll positions run from 0 to 1, so one line is one part in the number of hidden lines: 30
    // lines with 10 visible give 0.05.
    VS_Stp = NumLines > Vis ? 1.0f / float(NumLines - Vis) : 0.0f;
}

void TTextBox::OnScaleUI(int32_t OldUnit) {
    // Keeps the margin at the same number of GUI units: 8 at a unit of 4 becomes 12 at a unit of
    // 6.
    if (OldUnit > 0) Margin = Margin / OldUnit * GUIMetrics().GUIUnit;
}

// Wraps the text again and, if the number of rows changed, updates the content height and, for an
// auto-height box, the box's own height. Lines is fresh after each call, even when the early
// return skips the sizes.
void TTextBox::EvalContents(bool UpdateSize) {
    Rewrap();
    const int32_t Leading = std::max<int32_t>(1, TxtFont ? TxtFont->Leading : 1);
    const int32_t Total = Lines.empty() ? 0 : Lines.back().Y + Leading + Lines.back().ImageHgt;
    // NumLines measures height in leadings, not entries in Lines. With a leading of 16, three
    // lines whose middle one has 24 extra for an image are 72 high, and 4.5 rounds to 5.
    const int32_t N = int32_t(std::lround(double(Total) / Leading));
    if (N == NumLines) return;
    NumLines = N;
    const int32_t VisH = ClientBtm - ClientTop;
    // Not clamped at the visible height, which lets an auto-height box shrink. At 100 high with a
    // leading of 16, ten lines give 100 + 16 * 4 = 164 and three give 100 - 16 * 3 = 52.
    ClientSpcY = VisH + Leading * (NumLines - VisH / Leading);
    if (FormStyle & TBF_AutoHeight) {
        const int32_t NewHgt = ClientSpcY + ClientTop + Border;
        if (NewHgt != Hgt) {
            Hgt = NewHgt;
            if (OnSizeChange) OnSizeChange(this);
        }
    }
    if (UpdateSize) CalcSizes();
}

// Input tags are replaced once, here, so the stored text holds key names and does not follow a
// later change of binding. The selection is reset because old positions may lie beyond the new
// text.
void TTextBox::SetText(std::string_view NewText) {
    Text = ReplaceInputTags(NewText);
    Sel = {0, 0};
    EvalContents(true);
    SetVScroll(0);
}

int32_t TTextBox::LineOf(int32_t Pos) const {
    for (int32_t I = int32_t(Lines.size()) - 1; I >= 0; --I)
        if (Pos >= Lines[size_t(I)].Start) return I;
    return 0;
}

// Adds up the advances before Pos, starting from the same centring offset that DrawClient uses, so
// the caret lands where the character is drawn. A position inside a tag measures the same as one
// just behind it.
int32_t TTextBox::XInLine(const TWrappedLine& L, int32_t Pos) const {
    const LMFont& F = TxtFont ? *TxtFont : *FallbackFont();
    int32_t X = L.Align == 2 ? (LayoutWidth() - L.Width) / 2 : 0;
    for (int32_t I = L.Start; I < std::min(Pos, L.End);) {
        const TMarkupTag Tag = ParseMarkupTag(Text, size_t(I));
        if (Tag.Kind != EMarkupTag::None) {
            I += Tag.Length;
            continue;
        }
        X += Adv(F, Text[size_t(I++)]);
    }
    return X;
}

// The inverse of XInLine: X is relative to the start of the text area, without unit or margin.
int32_t TTextBox::PosInLine(const TWrappedLine& L, int32_t X) const {
    const LMFont& F = TxtFont ? *TxtFont : *FallbackFont();
    int32_t Cx = L.Align == 2 ? (LayoutWidth() - L.Width) / 2 : 0;
    int32_t I = L.Start;
    // A wrapped line without a line break ends before its last character only when that is a space.
    int32_t End = L.End;
    // The position after that space is the next line's Start, and LineOf would put the caret
    // there. For "ab cd" wrapped after the space, a point far to the right gives 2, not 3.
    if (End == L.Next && End > L.Start && End < int32_t(Text.size()) && Text[size_t(End - 1)] == ' ') --End;
    while (I < End) {
        const TMarkupTag Tag = ParseMarkupTag(Text, size_t(I));
        if (Tag.Kind != EMarkupTag::None) {
            I += Tag.Length;
            continue;
        }
        const int32_t A = Adv(F, Text[size_t(I)]);
        // The split is at half the advance: with an advance of 8, an X of 4 stays before the
        // character and 5 goes behind it.
        if (X <= Cx + A / 2) break;   // on a tie the position before
        Cx += A;
        ++I;
    }
    return I;
}

// Takes client coordinates, with scrolling already included. A point above the text gives 0 and
// one below the last line gives the end of the text.
int32_t TTextBox::CaretFromPoint(int32_t X, int32_t Y) {
    if (Lines.empty()) return 0;
    if (Y < 0) return 0;
    const int32_t Leading = std::max<int32_t>(1, TxtFont ? TxtFont->Leading : 1);
    int32_t Line = -1;
    for (int32_t I = 0; I < int32_t(Lines.size()); ++I)
        if (Y >= Lines[size_t(I)].Y && Y < Lines[size_t(I)].Y + Leading + Lines[size_t(I)].ImageHgt) Line = I;
    if (Line < 0) return int32_t(Text.size());
    // Takes off the same left inset that DrawClient adds.
    return PosInLine(Lines[size_t(Line)], X - GUIMetrics().GUIUnit - Margin);
}

void TTextBox::ScrollToLine(int32_t Line) {
    const int32_t Vis = VisibleLines(), Extra = NumLines - Vis;
    if (Extra <= 0) return;
    const int32_t Leading = std::max<int32_t>(1, TxtFont->Leading);
    const int32_t First = int32_t(std::lround(VS_Pos * float(Extra)));
    (void)Leading;
    int32_t NewFirst = First;
    if (Line < First + 1) NewFirst = Line;
    else if (Line >= First + Vis - 1) NewFirst = Line - Vis + 2;
    NewFirst = std::clamp(NewFirst, 0, Extra);
    if (NewFirst != First) SetVScroll(float(NewFirst) / float(Extra));
}

// Keeps the caret's pixel position, not its character count, since advances differ. The position
// is measured afresh on each call, so passing through a short line loses the original column.
int32_t TTextBox::MoveV(int32_t Pos, int32_t N) {
    if (Lines.empty()) return Pos;
    const int32_t From = LineOf(Pos);
    const int32_t X = XInLine(Lines[size_t(From)], Pos);
    const int32_t To = std::clamp(From + N, 0, int32_t(Lines.size()) - 1);
    ScrollToLine(To);
    return PosInLine(Lines[size_t(To)], X);
}

// Both ends must lie within the text, which MsgKeyDown sees to by clamping first. The false for an
// empty selection is what lets Backspace and Delete go on to remove a single character.
bool TTextBox::DeleteSelection() {
    const int32_t Lo = std::min(Sel[0], Sel[1]), Hi = std::max(Sel[0], Sel[1]);
    if (Lo == Hi) return false;
    Text.erase(size_t(Lo), size_t(Hi - Lo));
    Sel = {Lo, Lo};
    return true;
}

int32_t TTextBox::SetFocusCode(int32_t Code) {
    // Fires only on the change from no focus to focus, and before the base class handles the new
    // code.
    if (Code != 0 && FocusCode == 0 && OnSetFocus) OnSetFocus(this);
    return TGUIForm::SetFocusCode(Code);
}

// Sel[1] is the caret and Sel[0] the anchor. Extend leaves the anchor in place, so the selection
// grows from where it began.
int32_t TTextBox::PressAt(int32_t X, int32_t Y, bool Extend) {
    if (FormStyleEx & TBX_ReadOnly) return GR_TakeFocus;
    Sel[1] = CaretFromPoint(X, Y);
    if (!Extend) Sel[0] = Sel[1];
    ResetCaret();
    return GR_Redraw;
}

// -- The cursor -------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t SelectScrollMs = 180;

// Clipboard text as the box keeps it: every line break (CR LF, a lone LF or a lone CR) as CR LF,
// so that the caret never rests inside one, and without the codes the box cannot show.
std::string BoxTextFromClipboard(std::string_view Clip) {
    std::string Out;
    Out.reserve(Clip.size());
    for (size_t I = 0; I < Clip.size(); ++I) {
        const char C = Clip[I];
        if (C == '\r' || C == '\n') {
            Out += "\r\n";
            if (C == '\r' && I + 1 < Clip.size() && Clip[I + 1] == '\n') ++I;
        } else if (FieldCharAllowed(uint8_t(C))) {
            Out += C;
        }
    }
    return Out;
}

}   // namespace

// A right press goes to the parent, and presses outside the body go to the base class. A press in
// the text places the caret; if it turns into a drag, the box captures the cursor and selects
// until CursorDeactivate.
int32_t TTextBox::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if (Action & MB_Right) return Parent ? Parent->CursorActivate(Cursor, Action) : 0;
    if (HitCode < HC_Body) return TGUIForm::CursorActivate(Cursor, Action);   // scroll bar, caption
    if (FormStyleEx & TBX_ReadOnly) return GR_TakeFocus;
    if (Action & BST_DragStart) {
        Selecting = true;
        // Due at once, so a drag that already starts past an edge scrolls without waiting.
        NextScroll = MainState().FrameTime;
        SelectTo(Cursor.X, Cursor.Y);
        return GR_Capture | GR_TakeFocus;
    }
    int32_t X = Cursor.X, Y = Cursor.Y;
    ViewToPage(X, Y);
    PageToClient(X, Y);
    PressAt(X, Y, (Action & MOD_Shift) != 0);
    RequestRedraw();
    // A press alone is left unhandled, so that the cursor can still start a drag from it or
    // click at the release.
    return (Action & BST_Click) ? GR_Handled | GR_TakeFocus : 0;
}

int32_t TTextBox::CursorMove(TCursor& Cursor, int32_t X, int32_t Y) {
    if (!Selecting) return TGUIForm::CursorMove(Cursor, X, Y);
    SelectTo(X, Y);
    return GR_Redraw;
}

int32_t TTextBox::CursorDeactivate(TCursor& Cursor, uint32_t Action) {
    Selecting = false;
    return TGUIForm::CursorDeactivate(Cursor, Action);
}

void TTextBox::FocusTimer() {
    TGUIForm::FocusTimer();
    if (!Selecting) return;
    // A capture that went without a release (a failing handler reset the cursor) ends the drag.
    if (GUICursor.CaptureObj != this) {
        Selecting = false;
        return;
    }
    // Repeats the selection at the resting cursor's position, so that the view keeps scrolling
    // while the mouse is held still beyond an edge.
    SelectTo(GUICursor.X, GUICursor.Y);
}

// Moves the caret end of the selection to a point in view coordinates, scrolling by one line when
// the point is above or below the visible text. Called from both CursorMove and FocusTimer, so
// NextScroll limits the speed whichever calls more often.
void TTextBox::SelectTo(int32_t X, int32_t Y) {
    ViewToPage(X, Y);
    const int32_t VisH = ClientBtm - ClientTop, ViewY = Y - ClientTop;
    const int32_t MaxTop = std::max(0, ClientSpcY - VisH);
    const bool Above = ViewY < 0 && ScrollY() > 0, Below = ViewY >= VisH && ScrollY() < MaxTop;
    // Testing the sign of the difference, not comparing the two times, keeps the order right when
    // the counter wraps.
    if ((Above || Below) && int32_t(MainState().FrameTime - NextScroll) >= 0) {
        SetVScroll(VS_Pos + (Above ? -VS_Stp : VS_Stp));
        NextScroll = MainState().FrameTime + SelectScrollMs;
    }
    // Converted only after the scroll, so that the point is matched against the text now under it.
    PageToClient(X, Y);
    // While more text lies beyond the edge the cursor is past, the caret waits on the edge's line
    // for the view to scroll; past the text's own ends it goes to 0 or to the end.
    const int32_t Top = ScrollY();
    if (ViewY < 0 && Top > 0) Y = Top;
    if (ViewY >= VisH && Top < MaxTop) Y = Top + VisH - 1;
    Sel[1] = CaretFromPoint(X, Y);
    ResetCaret();
    RequestRedraw();
}

// -- Keys --------------------------------------------------------------------------------------------------

void TTextBox::MsgKeyDown(int32_t Key, int32_t Flags) {
    if (FormStyleEx & TBX_ReadOnly) return;
    const int32_t N = int32_t(Text.size());
    Sel[0] = std::clamp(Sel[0], 0, N);
    Sel[1] = std::clamp(Sel[1], 0, N);
    // A typed character ignores Shift and Control, so a capital letter is inserted and not taken
    // as an extended selection or a shortcut.
    const bool IsChar = (Flags & KeyDownCharFlag) != 0;
    const bool Shift = !IsChar && (Flags & MOD_Shift), Ctrl = !IsChar && (Flags & MOD_Control);
    // A reference, not a copy: when DeleteSelection resets Sel, Caret moves with it, and the
    // inserts below rely on that.
    int32_t& Caret = Sel[1];
    auto IsCrLf = [&](int32_t At) {
        return At >= 0 && At + 1 < int32_t(Text.size()) && Text[size_t(At)] == '\r' && Text[size_t(At + 1)] == '\n';
    };
    bool Handled = true;
    if (Ctrl) {
        switch (Key) {
            case VK_END: Caret = int32_t(Text.size()); SetVScroll(1); break;
            case VK_HOME: Caret = 0; SetVScroll(0); break;
            case 'C':
                // Copying needs both a selection and an installed clipboard function; otherwise
                // the key does nothing but still counts as handled.
                if (Sel[0] != Sel[1] && FieldClipboardSet)
                    FieldClipboardSet(Text.substr(size_t(std::min(Sel[0], Sel[1])), size_t(std::abs(Sel[1] - Sel[0]))));
                break;
            case 'X':
                if (Sel[0] != Sel[1] && FieldClipboardSet)
                    FieldClipboardSet(Text.substr(size_t(std::min(Sel[0], Sel[1])), size_t(std::abs(Sel[1] - Sel[0]))));
                DeleteSelection();
                break;
            case 'V': {
                std::string Clip;
                if (FieldClipboardGet && FieldClipboardGet(Clip)) {
                    Clip = BoxTextFromClipboard(Clip);
                    // Runs only once the clipboard has been read, so a failed paste leaves the
                    // selected text alone.
                    DeleteSelection();
                    Text.insert(size_t(Caret), Clip);
                    Caret += int32_t(Clip.size());
                    Sel[0] = Caret;
                }
                break;
            }
            default: Handled = false;
        }
        if (Handled) {
            // Copying keeps the selection; only Home and End move the anchor, and only the keys
            // that change the text report a change.
            Caret = std::clamp(Caret, 0, int32_t(Text.size()));
            if ((Key == VK_END || Key == VK_HOME) && !(Flags & MOD_Shift)) Sel[0] = Caret;
            Sel[0] = std::clamp(Sel[0], 0, int32_t(Text.size()));
            if ((Key == 'V' || Key == 'X') && OnChange) OnChange(this);
            ResetCaret();
            EvalContents(true);
            RequestRedraw();
            return;
        }
    } else if (IsChar) {
        // A rejected character is dropped here and does not reach the parent.
        if (Key < 0 || Key > 0xFF || !FieldCharAllowed(uint8_t(Key))) return;
        DeleteSelection();
        Text.insert(size_t(Caret), 1, char(Key));
        Sel[0] = ++Caret;
    } else {
        switch (Key) {
            case VK_BACK:
                if (!DeleteSelection() && Caret > 0) {
                    // Removes a CR LF as one step: with "ab\r\n" and the caret at 4, both
                    // characters go and the caret lands on 2. At a caret of 1 the helper is asked
                    // about -1 and answers false.
                    const int32_t Len = IsCrLf(Caret - 2) ? 2 : 1;
                    Caret -= Len;
                    Text.erase(size_t(Caret), size_t(Len));
                }
                Sel[0] = Caret;
                break;
            case VK_DELETE:
                if (!DeleteSelection() && Caret < int32_t(Text.size()))
                    Text.erase(size_t(Caret), size_t(IsCrLf(Caret) ? 2 : 1));
                Sel[0] = Caret;
                break;
            case VK_RETURN:
                DeleteSelection();
                Text.insert(size_t(Caret), "\r\n");
                Caret += 2;
                Sel[0] = Caret;
                break;
            case VK_TAB:
                // Tab is never inserted: it goes to the handler, or is ignored when there is none.
                if (!OnTabPress) return;
                OnTabPress(this);
                return;
            case VK_LEFT:
                // Steps over a CR LF whole, so the caret does not stop between its two characters.
                if (Caret > 0) Caret -= IsCrLf(Caret - 2) ? 2 : 1;
                break;
            case VK_RIGHT:
                if (Caret < int32_t(Text.size())) Caret += IsCrLf(Caret) ? 2 : 1;
                break;
            case VK_UP: Caret = MoveV(Caret, -1); break;
            case VK_DOWN: Caret = MoveV(Caret, 1); break;
            case VK_PRIOR: Caret = MoveV(Caret, -(VisibleLines() - 2)); break;
            case VK_NEXT: Caret = MoveV(Caret, VisibleLines() - 2); break;
            case VK_HOME: Caret = Lines.empty() ? 0 : Lines[size_t(LineOf(Caret))].Start; break;
            case VK_END: Caret = Lines.empty() ? 0 : Lines[size_t(LineOf(Caret))].End; break;
            default: Handled = false;
        }
    }
    if (!Handled) {
        // Keys the box has no use for, unknown Ctrl combinations included, go on to the parent.
        if (Parent) Parent->MsgKeyDown(Key, Flags);
        return;
    }
    Caret = std::clamp(Caret, 0, int32_t(Text.size()));
    // Without Shift the anchor follows the caret, which drops the selection; with Shift it stays
    // and the selection stretches.
    if (!Shift) Sel[0] = Caret;
    Sel[0] = std::clamp(Sel[0], 0, int32_t(Text.size()));
    if (OnChange) OnChange(this);
    ResetCaret();
    EvalContents(true);
    RequestRedraw();
}

// Draws the text character by character with the same advances and tag test as XInLine and
// PosInLine, so the drawn text, the selection and the caret agree.
void TTextBox::DrawClient() {
    LMFont* F = TxtFont ? TxtFont : FallbackFont();
    SelectFont(F);
    const int32_t Leading = std::max<int32_t>(1, F->Leading), X0 = GUIMetrics().GUIUnit + Margin;
    const int32_t Bottom = ScrollY() + (ClientBtm - ClientTop) + Leading;
    const int32_t Lo = std::min(Sel[0], Sel[1]), Hi = std::max(Sel[0], Sel[1]);
    // Kept across lines, so a colour opened on one line carries on to the next until its end tag.
    TColourStack Colours;
    Colours.Reset(GUIGraphicsState().SkinText[6]);
    int32_t ImgY = 0;
    for (const TWrappedLine& L : Lines) {
        int32_t X = X0 + (L.Align == 2 ? (LayoutWidth() - L.Width) / 2 : 0);
        const int32_t Y = L.Y;
        ImgY = Y + Leading;
        // Lines below the view, with one leading to spare, are walked but not drawn. Lines above
        // it count as visible here and are drawn too.
        const bool Visible = Y <= Bottom;
        for (int32_t I = L.Start; I < L.End;) {
            const TMarkupTag Tag = ParseMarkupTag(Text, size_t(I));
            if (Tag.Kind != EMarkupTag::None) {
                if (Tag.Kind == EMarkupTag::Colour) {
                    TA4b C = std::bit_cast<TA4b>(Tag.Colour);
                    // A tag gives only the colour; the fourth component comes from the skin's text
                    // colour.
                    C[3] = GUIGraphicsState().SkinText[6][3];
                    Colours.Push(C);
                } else if (Tag.Kind == EMarkupTag::EndColour) {
                    Colours.Pop();
                } else if (Tag.Kind == EMarkupTag::Image && Visible) {
                    TMarkupImage Img;
                    // An image whose texture has no GL name yet is skipped and does not push later
                    // images down.
                    if (ImageOnScreen(Tag.Name, Img) && Img.Texture && Img.Texture->glName) {
                        // Images are centred whatever the line's alignment: a layout width of 286
                        // and an image 86 wide leave 100 on the left.
                        const float L0 = float(X0 + (LayoutWidth() - Img.W) / 2);
                        GUIDraw.TexQuad(Img.Texture->glName, nullptr, L0, float(ImgY), L0 + float(Img.W),
                                        float(ImgY + Img.H), 0, 1, 1, 0, TA4b{255, 255, 255, 255});
                        // A second image on the same line goes below the first.
                        ImgY += Img.H;
                    }
                }
                I += Tag.Length;
                continue;
            }
            const char C = Text[size_t(I)];
            const int32_t A = Adv(*F, C);
            if (Visible) {
                // The selection includes Lo but not Hi, so an empty one marks nothing. The
                // background must come before the character, or it would cover it.
                if (I >= Lo && I < Hi) DrawFilledRect(X, Y + 1, A, Leading, GUIGraphicsState().SkinAccent[0]);
                SetGUIColour(I >= Lo && I < Hi ? GUIGraphicsState().SkinText[7] : Colours.Current());
                // The text's vertical position centres the capital height in the leading: with a
                // leading of 16 and a CapHgt of 10 it is Y + 10 + 3.
                DrawTextLine(std::string_view(&C, 1), float(X), float(Y + F->CapHgt + (Leading - F->CapHgt) / 2));
            }
            X += A;
            ++I;
        }
    }
    if (!(FormStyleEx & TBX_ReadOnly) && (State & FST_Caret) && !Lines.empty()) {
        // Looked up by position, so a caret on a wrap boundary is drawn at the start of the later
        // line.
        const TWrappedLine& L = Lines[size_t(LineOf(Sel[1]))];
        SetGUIColour(GUIGraphicsState().SkinText[6]);
        DrawTextLine("|", float(X0 + XInLine(L, Sel[1]) - F->Kerning / 2), float(L.Y + F->CapHgt + (Leading - F->CapHgt) / 2));
    }
}
