/*
 * Turns pairs of hex digits into colour bytes; from the first missing or unreadable pair on, the
 * channels stay zero.
 */
#include "core/names/LM_ColourText.h"

#include <algorithm>

namespace {

int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t HexToCol4b(std::string_view Text) {
    uint32_t Col = 0xFF000000u;
    const size_t Digits = std::min<size_t>(Text.size(), 6);
    for (size_t I = 0; I + 1 < Digits; I += 2) {
        const int Hi = HexDigitValue(Text[I]), Lo = HexDigitValue(Text[I + 1]);
        if (Hi < 0 || Lo < 0) break;
        // Pair I / 2 is shifted by 0, 8 or 16 bits: "FF8000" gives 0xFF0080FF.
        Col |= uint32_t(Hi * 16 + Lo) << (8 * (I / 2));
    }
    return Col;
}
