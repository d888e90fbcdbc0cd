// Key tables and Windows-1252 text: plain data, no video system needed, any thread.
#include "platform/LP_Window.h"

#include <array>
#include <cstddef>

namespace {

// One physical key of a US keyboard. Usage 0 marks rows that only name a scan code or give a
// left/right virtual key its scan code.
struct TKeyRow {
    uint16_t Usage;      // USB HID keyboard usage
    // WM_KEYDOWN never carries the one-sided codes, so they stand in rows of their own with usage
    // 0; a row with 0 here only gives a name to its scan code.
    uint8_t Vk;          // what WM_KEYDOWN carries (Shift, Ctrl and Alt without their side)
    uint8_t Scan;
    // Part of the key's identity along with Scan: 0x1C without it is the main Enter, with it the
    // keypad's Enter.
    bool Ext;
    // The scan code and Ext stay the same in both Num Lock states, so the keypad's End (0x4F, not
    // extended) can still be told from the navigation block's End (0x4F, extended).
    uint8_t NumOffVk;    // keypad keys while Num Lock is off; 0 = same as Vk
    const char* Name;    // the layout's key name
};

// Row order matters, because each lookup takes the first row that fits. The main Enter stands
// before the keypad's, the left modifiers before the right ones, and the usage 0 rows come last.
// Nonzero usages are unique; virtual keys and scan codes are not.
constexpr TKeyRow Keys[] = {
    // Letters
    {0x04, 'A', 0x1E, false, 0, "A"}, {0x05, 'B', 0x30, false, 0, "B"}, {0x06, 'C', 0x2E, false, 0, "C"},
    {0x07, 'D', 0x20, false, 0, "D"}, {0x08, 'E', 0x12, false, 0, "E"}, {0x09, 'F', 0x21, false, 0, "F"},
    {0x0A, 'G', 0x22, false, 0, "G"}, {0x0B, 'H', 0x23, false, 0, "H"}, {0x0C, 'I', 0x17, false, 0, "I"},
    {0x0D, 'J', 0x24, false, 0, "J"}, {0x0E, 'K', 0x25, false, 0, "K"}, {0x0F, 'L', 0x26, false, 0, "L"},
    {0x10, 'M', 0x32, false, 0, "M"}, {0x11, 'N', 0x31, false, 0, "N"}, {0x12, 'O', 0x18, false, 0, "O"},
    {0x13, 'P', 0x19, false, 0, "P"}, {0x14, 'Q', 0x10, false, 0, "Q"}, {0x15, 'R', 0x13, false, 0, "R"},
    {0x16, 'S', 0x1F, false, 0, "S"}, {0x17, 'T', 0x14, false, 0, "T"}, {0x18, 'U', 0x16, false, 0, "U"},
    {0x19, 'V', 0x2F, false, 0, "V"}, {0x1A, 'W', 0x11, false, 0, "W"}, {0x1B, 'X', 0x2D, false, 0, "X"},
    {0x1C, 'Y', 0x15, false, 0, "Y"}, {0x1D, 'Z', 0x2C, false, 0, "Z"},
    // Digit row
    {0x1E, '1', 0x02, false, 0, "1"}, {0x1F, '2', 0x03, false, 0, "2"}, {0x20, '3', 0x04, false, 0, "3"},
    {0x21, '4', 0x05, false, 0, "4"}, {0x22, '5', 0x06, false, 0, "5"}, {0x23, '6', 0x07, false, 0, "6"},
    {0x24, '7', 0x08, false, 0, "7"}, {0x25, '8', 0x09, false, 0, "8"}, {0x26, '9', 0x0A, false, 0, "9"},
    {0x27, '0', 0x0B, false, 0, "0"},
    // Editing and punctuation
    {0x28, VK_RETURN, 0x1C, false, 0, "Enter"}, {0x29, VK_ESCAPE, 0x01, false, 0, "Esc"},
    {0x2A, VK_BACK, 0x0E, false, 0, "Backspace"}, {0x2B, VK_TAB, 0x0F, false, 0, "Tab"},
    {0x2C, VK_SPACE, 0x39, false, 0, "Space"}, {0x2D, VK_OEM_MINUS, 0x0C, false, 0, "-"},
    {0x2E, VK_OEM_PLUS, 0x0D, false, 0, "="}, {0x2F, VK_OEM_4, 0x1A, false, 0, "["},
    {0x30, VK_OEM_6, 0x1B, false, 0, "]"}, {0x31, VK_OEM_5, 0x2B, false, 0, "\\"},
    {0x32, VK_OEM_5, 0x2B, false, 0, "\\"}, {0x33, VK_OEM_1, 0x27, false, 0, ";"},
    {0x34, VK_OEM_7, 0x28, false, 0, "'"}, {0x35, VK_OEM_3, 0x29, false, 0, "`"},
    {0x36, VK_OEM_COMMA, 0x33, false, 0, ","}, {0x37, VK_OEM_PERIOD, 0x34, false, 0, "."},
    {0x38, VK_OEM_2, 0x35, false, 0, "/"}, {0x39, VK_CAPITAL, 0x3A, false, 0, "Caps Lock"},
    // F1-F12
    {0x3A, VK_F1 + 0, 0x3B, false, 0, "F1"}, {0x3B, VK_F1 + 1, 0x3C, false, 0, "F2"},
    {0x3C, VK_F1 + 2, 0x3D, false, 0, "F3"}, {0x3D, VK_F1 + 3, 0x3E, false, 0, "F4"},
    {0x3E, VK_F1 + 4, 0x3F, false, 0, "F5"}, {0x3F, VK_F1 + 5, 0x40, false, 0, "F6"},
    {0x40, VK_F1 + 6, 0x41, false, 0, "F7"}, {0x41, VK_F1 + 7, 0x42, false, 0, "F8"},
    {0x42, VK_F1 + 8, 0x43, false, 0, "F9"}, {0x43, VK_F1 + 9, 0x44, false, 0, "F10"},
    {0x44, VK_F1 + 10, 0x57, false, 0, "F11"}, {0x45, VK_F1 + 11, 0x58, false, 0, "F12"},
    // Navigation block
    {0x46, VK_SNAPSHOT, 0x37, true, 0, "Prnt Scrn"}, {0x47, VK_SCROLL, 0x46, false, 0, "Scroll Lock"},
    {0x48, VK_PAUSE, 0x45, false, 0, "Pause"}, {0x49, VK_INSERT, 0x52, true, 0, "Insert"},
    {0x4A, VK_HOME, 0x47, true, 0, "Home"}, {0x4B, VK_PRIOR, 0x49, true, 0, "Page Up"},
    {0x4C, VK_DELETE, 0x53, true, 0, "Delete"}, {0x4D, VK_END, 0x4F, true, 0, "End"},
    {0x4E, VK_NEXT, 0x51, true, 0, "Page Down"}, {0x4F, VK_RIGHT, 0x4D, true, 0, "Right"},
    {0x50, VK_LEFT, 0x4B, true, 0, "Left"}, {0x51, VK_DOWN, 0x50, true, 0, "Down"},
    {0x52, VK_UP, 0x48, true, 0, "Up"},
    // Keypad
    {0x53, VK_NUMLOCK, 0x45, true, 0, "Num Lock"}, {0x54, VK_DIVIDE, 0x35, true, 0, "Num /"},
    {0x55, VK_MULTIPLY, 0x37, false, 0, "Num *"}, {0x56, VK_SUBTRACT, 0x4A, false, 0, "Num -"},
    {0x57, VK_ADD, 0x4E, false, 0, "Num +"}, {0x58, VK_RETURN, 0x1C, true, 0, "Num Enter"},
    {0x59, VK_NUMPAD0 + 1, 0x4F, false, VK_END, "Num 1"}, {0x5A, VK_NUMPAD0 + 2, 0x50, false, VK_DOWN, "Num 2"},
    {0x5B, VK_NUMPAD0 + 3, 0x51, false, VK_NEXT, "Num 3"}, {0x5C, VK_NUMPAD0 + 4, 0x4B, false, VK_LEFT, "Num 4"},
    {0x5D, VK_NUMPAD0 + 5, 0x4C, false, VK_CLEAR, "Num 5"}, {0x5E, VK_NUMPAD0 + 6, 0x4D, false, VK_RIGHT, "Num 6"},
    {0x5F, VK_NUMPAD0 + 7, 0x47, false, VK_HOME, "Num 7"}, {0x60, VK_NUMPAD0 + 8, 0x48, false, VK_UP, "Num 8"},
    {0x61, VK_NUMPAD0 + 9, 0x49, false, VK_PRIOR, "Num 9"}, {0x62, VK_NUMPAD0, 0x52, false, VK_INSERT, "Num 0"},
    {0x63, VK_DECIMAL, 0x53, false, VK_DELETE, "Num Del"},
    {0x64, VK_OEM_102, 0x56, false, 0, "\\"}, {0x65, VK_APPS, 0x5D, true, 0, "Application"},
    // F13-F24
    {0x68, VK_F13 + 0, 0x64, false, 0, "F13"}, {0x69, VK_F13 + 1, 0x65, false, 0, "F14"},
    {0x6A, VK_F13 + 2, 0x66, false, 0, "F15"}, {0x6B, VK_F13 + 3, 0x67, false, 0, "F16"},
    {0x6C, VK_F13 + 4, 0x68, false, 0, "F17"}, {0x6D, VK_F13 + 5, 0x69, false, 0, "F18"},
    {0x6E, VK_F13 + 6, 0x6A, false, 0, "F19"}, {0x6F, VK_F13 + 7, 0x6B, false, 0, "F20"},
    {0x70, VK_F13 + 8, 0x6C, false, 0, "F21"}, {0x71, VK_F13 + 9, 0x6D, false, 0, "F22"},
    {0x72, VK_F13 + 10, 0x6E, false, 0, "F23"}, {0x73, VK_F13 + 11, 0x76, false, 0, "F24"},
    // Modifiers: WM_KEYDOWN carries the side-less code; the scan code and the extended flag tell
    // the sides apart.
    {0xE0, VK_CONTROL, 0x1D, false, 0, "Ctrl"}, {0xE1, VK_SHIFT, 0x2A, false, 0, "Shift"},
    {0xE2, VK_MENU, 0x38, false, 0, "Alt"}, {0xE3, VK_LWIN, 0x5B, true, 0, "Left Windows"},
    {0xE4, VK_CONTROL, 0x1D, true, 0, "Right Ctrl"}, {0xE5, VK_SHIFT, 0x36, false, 0, "Right Shift"},
    {0xE6, VK_MENU, 0x38, true, 0, "Right Alt"}, {0xE7, VK_RWIN, 0x5C, true, 0, "Right Windows"},
    // Virtual keys of one side only, and names of keys no usage above produces.
    {0, VK_LSHIFT, 0x2A, false, 0, "Shift"}, {0, VK_RSHIFT, 0x36, false, 0, "Right Shift"},
    {0, VK_LCONTROL, 0x1D, false, 0, "Ctrl"}, {0, VK_RCONTROL, 0x1D, true, 0, "Right Ctrl"},
    {0, VK_LMENU, 0x38, false, 0, "Alt"}, {0, VK_RMENU, 0x38, true, 0, "Right Alt"},
    {0, 0, 0x54, false, 0, "Sys Req"}, {0, 0, 0x46, true, 0, "Break"}, {0, 0, 0x56, true, 0, "Help"},
};

// Usage 0 has to be refused first, or it would match the first of the rows that have no usage, the
// one for VK_LSHIFT.
const TKeyRow* FindUsage(uint32_t Usage) {
    if (Usage == 0) return nullptr;
    for (const TKeyRow& K : Keys)
        if (K.Usage == Usage) return &K;
    return nullptr;
}

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves undefined map to the C1
// controls of the same number, as Windows converts them, so every byte survives a round trip.
constexpr std::array<uint16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only 0x80-0x9F needs the table, so 0x80 becomes U+20AC; every other byte is already its own code
// point.
uint32_t CodePointOf(uint8_t Byte) { return Byte >= 0x80 && Byte < 0xA0 ? HighControls[Byte - 0x80] : Byte; }

// The inverse of CodePointOf. U+20AC is found at index 0 and gives 0x80. A code point from U+0080
// to U+009F passes only if the table lists it: U+0081 gives 0x81, but U+0080 gives -1 because byte
// 0x80 belongs to the euro sign.
int ByteOf(uint32_t CodePoint) {   // -1 when Windows-1252 cannot hold it
    if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF)) return int(CodePoint);
    for (size_t I = 0; I < HighControls.size(); ++I)
        if (HighControls[I] == CodePoint) return int(0x80 + I);
    return -1;
}

// Writes at most three bytes, so C must not exceed 0xFFFF; the values from CodePointOf stay well
// below that. U+20AC comes out as E2 82 AC.
void AppendUtf8(std::string& Out, uint32_t C) {
    if (C < 0x80) {
        Out += char(C);
    } else if (C < 0x800) {
        Out += char(0xC0 | C >> 6);
        Out += char(0x80 | (C & 0x3F));
    } else {
        Out += char(0xE0 | C >> 12);
        Out += char(0x80 | (C >> 6 & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    }
}

}  // namespace

int32_t PlatDecodeUtf8(std::string_view S, size_t& I) {
    uint8_t B = uint8_t(S[I]);
    // The lead byte's high bits give the length; 0 stands for a byte that cannot start a sequence,
    // namely a stray continuation byte (0x80-0xBF) or 0xF8 and above.
    int Len = B < 0x80 ? 1 : (B & 0xE0) == 0xC0 ? 2 : (B & 0xF0) == 0xE0 ? 3 : (B & 0xF8) == 0xF0 ? 4 : 0;
    // The length test also catches a sequence cut off by the end of the text, before the loop
    // below would read past it.
    if (Len == 0 || I + size_t(Len) > S.size()) {
        ++I;
        return -1;
    }
    // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    uint32_t C = Len == 1 ? B : B & (0x7F >> Len);
    for (int K = 1; K < Len; ++K) {
        uint8_t Next = uint8_t(S[I + size_t(K)]);
        // Only the lead byte is skipped, so a good character right after a broken sequence
        // survives: C3 41 gives -1 and then 'A'.
        if ((Next & 0xC0) != 0x80) {
            ++I;
            return -1;
        }
        C = C << 6 | (Next & 0x3F);
    }
    // Indexed by Len: the lowest code point that needs that many bytes. C0 80 decodes to 0, below
    // the 0x80 required of two bytes, and is refused.
    static constexpr uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (C < Smallest[Len] || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {   // overlong or no character
        ++I;
        return -1;
    }
    I += size_t(Len);
    return int32_t(C);
}

// -- Keys ---------------------------------------------------------------------------------------

TPlatKeyCode PlatKeyFromUsage(uint32_t HidUsage, uint32_t LayoutChar, bool NumLock) {
    const TKeyRow* Row = FindUsage(HidUsage);
    if (!Row) return {};
    // Starts from the US key; the steps below may replace Vk but never Scan or Extended. Usage
    // 0x14 with LayoutChar 'a' gives Vk 'A' with scan code 0x10. Digits are replaced only on the
    // digit row, so a keypad key that types '4' keeps its keypad code.
    TPlatKeyCode Key{Row->Vk, Row->Scan, Row->Ext};
    if (!NumLock && Row->NumOffVk) Key.Vk = Row->NumOffVk;
    // Letter keys follow the layout (an AZERTY "A" is where QWERTY has "Q"); the scan code stays
    // the physical one, which is what bindings store.
    if (LayoutChar >= 'a' && LayoutChar <= 'z')
        Key.Vk = LayoutChar - 'a' + 'A';
    else if (LayoutChar >= '0' && LayoutChar <= '9' && Row->Vk >= '0' && Row->Vk <= '9')
        Key.Vk = LayoutChar;
    return Key;
}

intptr_t PlatKeyLParam(const TPlatKeyCode& Key, bool Up, bool Repeat, bool AltDown) {
    // The mask keeps a larger scan code out of the flag bits. Releasing the keypad's Enter (0x1C,
    // extended) without Alt gives 0xC11C0001.
    uint32_t L = 1 | (Key.Scan & 0xFF) << 16;
    if (Key.Extended) L |= KF_EXTENDED;
    if (AltDown) L |= KF_ALTDOWN;
    if (Repeat || Up) L |= KF_REPEAT;
    if (Up) L |= KF_UP;
    return intptr_t(L);   // the 32 bits as Windows hands them over, zero-extended
}

uint32_t PlatScanFromVk(uint32_t Vk, bool& Extended) {
    Extended = false;
    // Without this test 0 would match the first row that has no virtual key and return the scan
    // code of Sys Req.
    if (Vk == 0) return 0;
    // The first match decides for shared codes: VK_SHIFT gives the left key's 0x2A, VK_RETURN the
    // main Enter, and VK_HOME the extended key of the navigation block.
    for (const TKeyRow& K : Keys)
        if (K.Vk == Vk) {
            Extended = K.Ext;
            return K.Scan;
        }
    // The other Num Lock-off codes have already matched their navigation keys above. Extended is
    // still false here, which is right for keypad 5 (0x4C).
    for (const TKeyRow& K : Keys)   // VK_CLEAR: only the keypad sends it
        if (K.NumOffVk == Vk) return K.Scan;
    return 0;
}

std::string PlatScanKeyName(uint32_t Scan, bool Extended) {
    if (Scan == 0) return {};
    // Both parts must match: 0x45 is "Pause" without the flag and "Num Lock" with it. Rows that
    // share a pair also share the name, so the first one will do.
    for (const TKeyRow& K : Keys)
        if (K.Scan == Scan && K.Ext == Extended) return K.Name;
    return {};
}

// -- Windows-1252 ----------------------------------------------------------------------------

std::string Cp1252ToUtf8(std::string_view Text) {
    std::string Out;
    // Only a starting size, since a byte from 0x80 up grows to two or three bytes.
    Out.reserve(Text.size());
    for (char Ch : Text) AppendUtf8(Out, CodePointOf(uint8_t(Ch)));
    return Out;
}

std::string Utf8ToCp1252(std::string_view Text, char Replacement) {
    std::string Out;
    // Enough for the whole result, as each step uses at least one byte of input and adds at most
    // one.
    Out.reserve(Text.size());
    // The loop has no increment because PlatDecodeUtf8 moves I.
    for (size_t I = 0; I < Text.size();) {
        int32_t C = PlatDecodeUtf8(Text, I);
        int Byte = C < 0 ? -1 : ByteOf(uint32_t(C));
        if (Byte >= 0)
            Out += char(Byte);
        else if (Replacement)
            Out += Replacement;
    }
    return Out;
}
