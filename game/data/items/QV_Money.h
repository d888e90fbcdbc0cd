// Money: three denominations packed in four bytes (D and T in 0..11, C up to 65,535), worth
// C x 144 + T x 12 + D in the smallest unit. The purse cannot hold more than C's 16 bits allow:
// sums past that saturate at MoneyMax and say so (false), so a caller can refuse the deal; sums
// below zero stop at zero.
#pragma once

#include <cstdint>

constexpr int64_t MoneyMax = 65535 * 144 + 11 * 12 + 11;

struct TQVMoney {
    uint8_t D = 0, T = 0;
    uint16_t C = 0;

    uint32_t L() const { return uint32_t(D) | uint32_t(T) << 8 | uint32_t(C) << 16; }
    static TQVMoney FromL(uint32_t L) { return {uint8_t(L), uint8_t(L >> 8), uint16_t(L >> 16)}; }
    // The value in the smallest unit (of any packing, normalised or not).
    int64_t Diads() const { return int64_t(C) * 144 + int64_t(T) * 12 + D; }
    // Sets the normalised amount for Value held to 0 .. MoneyMax; the packed word.
    uint32_t ChangeDiads(int64_t Value);
    // Adds Amount (negative subtracts); false when the result had to be held to 0 .. MoneyMax.
    bool SumDiads(int64_t Amount);
    bool Add(const TQVMoney& Other) { return SumDiads(Other.Diads()); }
    // Subtracts Other; a result of 0 or less leaves no money.
    void Detract(const TQVMoney& Other);
};
static_assert(sizeof(TQVMoney) == 4, "money is a four-byte record in saves and items");

// The packed word of the normalised amount for Value (held to 0 .. MoneyMax).
uint32_t MoneyFromValue(int64_t Value);
