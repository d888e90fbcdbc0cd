// The stored key-binding value on arbitrary bytes: a value is either refused with nothing changed,
// or read into at most the fifteen bindings; what was read writes and reads back the same.
#include "gui/settings/LM_HW_Config.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TKeyBindings Codes = DefaultKeyBindings;
    uint32_t Flags = 0xFFFFFFFF;
    std::string Problem;
    if (!DecodeKeyBindings({Data, Size}, Codes, Flags, Problem)) {
        if (Codes != DefaultKeyBindings || Flags != 0xFFFFFFFF || Problem.empty()) __builtin_trap();
        return 0;
    }
    TKeyBindings Again{};
    uint32_t AgainFlags = 0;
    if (!DecodeKeyBindings(EncodeKeyBindings(Codes, Flags), Again, AgainFlags, Problem)) __builtin_trap();
    if (Again != Codes || AgainFlags != Flags) __builtin_trap();
    return 0;
}
