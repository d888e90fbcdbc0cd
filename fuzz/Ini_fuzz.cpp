// Ini reader and line writer on arbitrary text: every line form, key definitions, and the rewrite
// of one key must neither crash nor read outside the text.
#include "core/data/LM_Inifile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const bool Registered = [] {
        RegisterEngineIniSettings();   // no sink installed: log lines go nowhere
        return true;
    }();
    (void)Registered;
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    ApplyIniText(Text, "fuzz.ini");
    // No script commands are registered and no frame runs before the game starts: only the walk.
    for (int32_t Row = 0; Row < int32_t(KeyDefs().size()); ++Row) RunKeyDef(Row);

    // Rewriting a key must leave exactly one more or the same number of line ends, and the new
    // line must be in the result.
    const std::string Out = ReplaceIniLine(Text, "FPSLimit", "60");
    size_t LfBefore = 0, LfAfter = 0;
    for (char C : Text) LfBefore += C == '\n';
    for (char C : Out) LfAfter += C == '\n';
    if (LfAfter != LfBefore && LfAfter != LfBefore + 1) __builtin_trap();
    if (Out.find("FPSLimit = 60") == std::string::npos) __builtin_trap();
    ApplyIniText(Out, "fuzz.ini");
    return 0;
}
