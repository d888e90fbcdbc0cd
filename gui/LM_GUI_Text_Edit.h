// Text editing for the GUI: the single-line engine that edit, drop-down and numeric fields share
// (a caret, a selection, the window of visible characters, the editing keys and the clipboard),
// and the multi-line text box with its mark-up (LM_GUI_Text_Box.cpp). Texts are Windows-1252, one
// byte per character; keys arrive as the form's MsgKeyDown gives them (a virtual key with the
// modifier bits, or a typed character with KeyDownCharFlag). Main thread only.
#pragma once

#include "gui/LM_GUI_Controls.h"
#include "core/maths/LM_Vectors.h"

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
