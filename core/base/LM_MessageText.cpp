#include "core/base/LM_MessageText.h"

std::string WithCause(std::string_view Text, const std::exception& E) { return std::string(Text) + "\n" + E.what(); }

std::string WithUnknownCause(std::string_view Text) {
    return std::string(Text) + "\nThe exception is of no standard type.";
}

std::string HexText(uint64_t V, int Digits) {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    std::string Out;
    do {
        Out.insert(Out.begin(), HexDigits[V & 15]);
        V >>= 4;
    } while (V != 0);
    if (int(Out.size()) < Digits) Out.insert(0, size_t(Digits) - Out.size(), '0');
    return Out;
}

// Built by appending: GCC 12 at -O3 takes "literal" + std::string&& (an insert at the front of
// the right-hand string) for an overlapping copy and warns (-Wrestrict), where there is none.
std::string DollarHex(uint64_t V, int Digits) {
    std::string Out = "$";
    Out += HexText(V, Digits);
    return Out;
}

std::string QuotedText(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size() + 2);
    Out += '"';
    Out += Text;
    Out += '"';
    return Out;
}
