// Text editing for the GUI: the single-line engine that edit, drop-down and numeric fields share
// (a caret, a selection, the window of visible characters, the editing keys and the clipboard),
// and the multi-line text box with its mark-up (LM_GUI_Text_Box.cpp). Texts are Windows-1252, one
// byte per character; keys arrive as the form's MsgKeyDown gives them (a virtual key with the
// modifier bits, or a typed character with KeyDownCharFlag). Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Controls.h"
#include "core/maths/LM_Vectors.h"
#include "gui/forms/LM_GUI_Main.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// -- Single-line fields ---------------------------------------------------------------------------------
// The state of a field, kept in the control's iDat4 cell. Positions count the characters before
// them, so a field holds at most 255 characters.
struct TTextInfo {
    uint8_t Sel[2] = {0, 0};   // [0] the anchor, [1] the caret; equal: no selection
    uint8_t Vis = 0;           // the last visible character position
    uint8_t Fst = 0;           // the characters scrolled out on the left
};
static_assert(sizeof(TTextInfo) == 4);

inline constexpr int32_t FieldTextLimit = 255;

inline TTextInfo GetTextInfo(const TGUIControl* C) { return std::bit_cast<TTextInfo>(C->iDat4.D()); }
inline void SetTextInfo(PGUIControl C, const TTextInfo& Info) { C->iDat4.SetD(std::bit_cast<uint32_t>(Info)); }

// The clipboard the fields use (Windows-1252). The platform's by default; tests put their own.
extern bool (*FieldClipboardSet)(const std::string& Text);
extern bool (*FieldClipboardGet)(std::string& Text);

// True for the characters a field can show: printable Windows-1252 codes. Control codes, DEL,
// the codes Windows-1252 leaves unassigned and the caret glyph (144) are refused.
bool FieldCharAllowed(uint8_t Ch);

// Where the visible run of characters starts (x, base line), for a text part FieldWidth wide.
void FieldTextPos(const TGUIControl* C, int32_t& X, int32_t& Y, int32_t FieldWidth);
// Draws the visible run, the selection band and the caret (while focused) in the current font.
void DrawFieldText(const TGUIControl* C, int32_t FieldWidth);
// Clamps the positions to the text and moves the window so that the caret is visible.
void ScrollFieldToCaret(TTextInfo& Info, std::string_view Text, int32_t FieldWidth);
// The caret position nearest to X (a character is passed once X reaches its middle).
int32_t CaretFromX(const TGUIControl* C, int32_t X, int32_t FieldWidth);

// What a key did.
inline constexpr int32_t FK_Ignored = 0, FK_Moved = 1, FK_Edited = 2;
// The editing keys: characters, Delete, Backspace, Left, Right, Home, End (Shift extends the
// selection), Ctrl+V, Ctrl+C and Ctrl+X. MaxLength is cut to 255; a paste is cut to what fits.
int32_t EditFieldKey(std::string& Text, TTextInfo& Info, int32_t Key, int32_t Flags, int32_t FieldWidth,
                     int32_t MaxLength);
// The same for a read-only field: movement, selection and copy.
int32_t BrowseFieldKey(const std::string& Text, TTextInfo& Info, int32_t Key, int32_t Flags, int32_t FieldWidth);
// Copies the selection, or the whole text when nothing is selected.
void CopyFieldText(const std::string& Text, const TTextInfo& Info);
// Deletes the selection and inserts the clipboard's text at the caret, cut to MaxLength (at most
// 255) and to its first line; FK_Edited when the text changed.
int32_t PasteFieldText(std::string& Text, TTextInfo& Info, int32_t MaxLength);

// -- Mark-up ---------------------------------------------------------------------------------------------
// Tags in square brackets take no width and are not drawn: "[tcol=RRGGBB]" and "[/tcol]" push and
// pop a text colour, "[algn=N]" centres lines from its own on (N = 2) or aligns them left,
// "[rimg=Name]" places the resource image Name + ".lmi" between lines. "[inptN]" and "[inptNN]"
// are replaced by the name of the key bound to game action N when the text is set. Brackets that
// form no such tag are text.
struct LMFont;
class TTexture;

enum class EMarkupTag : uint8_t { None, Colour, EndColour, Align, Image };
struct TMarkupTag {
    EMarkupTag Kind = EMarkupTag::None;
    int32_t Length = 0;          // bytes from "[" to "]" inclusive; 0 for no tag
    uint32_t Colour = 0;         // Colour: packed, red in the low byte
    int32_t Align = 0;           // Align: the digit
    std::string_view Name;       // Image: the image's name
};
// The tag that starts at Text[At], or a tag of kind None.
TMarkupTag ParseMarkupTag(std::string_view Text, size_t At);

// The text colours of the mark-up: entry 0 the base colour and up to seven pushed. A push beyond
// seven is ignored, and so is the pop that matches it; a pop with nothing pushed is ignored.
class TColourStack {
public:
    void Reset(const TA4b& Base);
    void Push(const TA4b& Colour);
    void Pop();
    const TA4b& Current() const { return Entry[size_t(Top)]; }
    int32_t Depth() const { return Top; }

private:
    TA4b Entry[8]{};
    int32_t Top = 0;
    int32_t Ignored = 0;
};

// The size (in pixels, before scaling) of an inline image; false when there is none. The default
// loads the resource texture (cached by name, the placeholder for a missing name).
struct TMarkupImage {
    int32_t W = 0, H = 0;
    TTexture* Texture = nullptr;   // borrowed from the cache
};
extern bool (*MarkupImageProc)(std::string_view Name, TMarkupImage& Image);
// The key bound to a game action, for "[inptN]"; without a procedure the tag is dropped.
extern std::string (*InputKeyNameProc)(int32_t Action);
// Releases the cached inline images (module end).
void FreeMarkupImages();

// One wrapped line: characters [Start, End) (tags included, the line break not), the next line
// from Next; Y the line's top in the page; Align the alignment in force; Width the drawn width;
// ImageHgt the space of the images that follow it.
struct TWrappedLine {
    int32_t Start = 0, End = 0, Next = 0;
    int32_t Y = 0, Align = 0, Width = 0, ImageHgt = 0;
};
// Wraps Text to Width in Font (the rule shared by drawing, measuring and the caret): a CR (with
// its LF) or a lone LF ends a line; a line breaks after its last space, or without one after the
// character that overflowed. Always at least one line.
void WrapMarkup(std::string_view Text, int32_t Width, const LMFont& Font, std::vector<TWrappedLine>& Lines);
int32_t CountWrappedLines(std::string_view Text, int32_t Width, const LMFont* Font);
// The text with its input tags replaced.
std::string ReplaceInputTags(std::string_view Text);

// FormStyle and FormStyleEx bits of the box.
inline constexpr uint32_t TBF_AutoHeight = 0x1000000, TBX_SmallFont = 0x2000000, TBX_ReadOnly = 0x4000000;

// A scrolling form that shows and edits multi-line text with mark-up.
class TTextBox : public TGUIForm {
public:
    explicit TTextBox(TGUIForm* ParentForm);

    void CalcSizes() override;
    void OnScaleUI(int32_t OldUnit) override;
    // The cursor: a press places the caret (Shift keeps the anchor), dragging selects, and while
    // the cursor is above or below the box the view scrolls a line every 180 ms. The right
    // button's actions are the parent form's; the scroll bar is the form's own.
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y) override;
    // The caret blink; while selecting, the selection also follows the resting cursor, so that
    // holding it outside the box keeps scrolling.
    void FocusTimer() override;
    int32_t SetFocusCode(int32_t Code) override;
    void MsgKeyDown(int32_t Key, int32_t Flags) override;
    void DrawClient() override;

    void SetText(std::string_view NewText);
    void EvalContents(bool UpdateSize);
    // The caret moved by Lines wrapped lines from Pos (the view follows); the new position.
    int32_t MoveV(int32_t Pos, int32_t Lines);
    // The caret position for a point in page coordinates of the client area.
    int32_t CaretFromPoint(int32_t X, int32_t Y);
    // A press at a client point: the caret there, the anchor too unless Extend. Read-only boxes
    // only take focus.
    int32_t PressAt(int32_t X, int32_t Y, bool Extend);
    int32_t LayoutWidth() const;
    int32_t VisibleLines() const;
    const std::vector<TWrappedLine>& WrappedLines() const { return Lines; }

    std::string Text;
    TA2i Sel{};                    // [0] anchor, [1] caret
    int32_t NumLines = 0;
    LMFont* TxtFont = nullptr;     // borrowed: a GUI font
    int32_t Margin = 0;
    bool Selecting = false;
    uint32_t NextScroll = 0;       // FrameTime of the next scroll while selecting
    TGUIFormEvent OnSizeChange = nullptr;
    TGUIFormEvent OnSetFocus = nullptr;
    TGUIFormEvent OnChange = nullptr;
    TGUIFormEvent OnTabPress = nullptr;

private:
    std::vector<TWrappedLine> Lines;
    int32_t LineOf(int32_t Pos) const;
    int32_t XInLine(const TWrappedLine& L, int32_t Pos) const;
    int32_t PosInLine(const TWrappedLine& L, int32_t X) const;
    void ScrollToLine(int32_t Line);
    void Rewrap();
    bool DeleteSelection();
    // The caret to the cursor at screen point (X, Y), scrolling when it is past an edge and due.
    void SelectTo(int32_t X, int32_t Y);
};
