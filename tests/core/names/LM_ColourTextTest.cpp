/*
 * Runs HexToCol4b over a table of strings: whole pairs of hex digits fill red, green and blue from
 * the low byte up, so FF8000 gives 0xFF0080FF, while a channel without a pair stays 0 and alpha
 * stays FF.
 */
#include "core/names/LM_ColourText.h"

#include <gtest/gtest.h>

namespace {

TEST(HexToCol4bTest, ReadsRedGreenBlueIntoLowBytesWithOpaqueAlpha) {
    struct TCase {
        const char* Name;
        const char* Text;
        uint32_t Want;
    };
    const TCase Cases[] = {
        {"SixDigits", "FF8000", 0xFF0080FFu},
        {"LowerCase", "a0b0c0", 0xFFC0B0A0u},
        {"SingleDigitDropped", "F", 0xFF000000u},
        {"StopsAtNonHex", "12345x", 0xFF003412u},
        {"TrailingOddDigitDropped", "12345", 0xFF003412u},
        {"OnlySixDigitsRead", "1122334455", 0xFF332211u},
        {"Empty", "", 0xFF000000u},
        {"NonHexFirst", "G12345", 0xFF000000u},
    };
    for (const TCase& C : Cases) EXPECT_EQ(HexToCol4b(C.Text), C.Want) << C.Name;
}

}  // namespace
