// The pieces message texts are built from: hex numbers as printf would print them.
#include "core/base/LM_MessageText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Messages show hex numbers as printf's "%0*llX" would; the checks compare against it directly, at
// the edges (zero, one digit, a full word, the top of 64 bits) and over a seeded sweep of widths.
TEST(HexTextTest, MatchesPrintfUpperCaseWithZeroPadding) {
    auto Printf = [](uint64_t V, int Digits) {
        char B[40];
        std::snprintf(B, sizeof B, "%0*llX", Digits, static_cast<unsigned long long>(V));
        return std::string(B);
    };
    const struct { uint64_t V; int Digits; const char* Want; } Cases[] = {
        {0, 1, "0"},
        {0, 8, "00000000"},
        {0xA, 2, "0A"},
        {0x123, 2, "123"},   // a width is a minimum, never a cut
        {0xECADCA01, 1, "ECADCA01"},
        {0x3D23AFCF, 8, "3D23AFCF"},
        {UINT64_MAX, 1, "FFFFFFFFFFFFFFFF"},
        {7, 0, "7"},
        {7, -3, "7"},
    };
    for (const auto& C : Cases) EXPECT_EQ(HexText(C.V, C.Digits), C.Want) << C.Want;
    uint64_t Seed = 0x9E3779B97F4A7C15ull;
    for (int I = 0; I < 2000; ++I) {
        Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t V = Seed >> (Seed & 63);   // every magnitude, not only 64-bit ones
        const int Digits = int(Seed % 19);
        ASSERT_EQ(HexText(V, Digits), Printf(V, Digits)) << V << " in " << Digits;
    }
}
