/*
 * Holds the script commands in one unlocked vector and runs a line by splitting off its first word
 * and scanning for that name. Registration order decides which duplicate runs, because the scan
 * stops at the first match.
 */
#include "core/data/LM_Script.h"

#include "core/base/LM_MessageSink.h"
#include "core/names/LM_TextSearch.h"

#include <vector>

namespace {

std::vector<TScriptFunction> ScriptFuncs;   // registration order

}  // namespace

void RegisterScriptFunc(std::string_view Name, TScriptProc Proc) {
    if (Name.empty() || Name.find(' ') != std::string_view::npos || !Proc) {
        ReportMessage(MK_LogOnly, "Script", "Command \"" + std::string(Name) + "\" not registered: bad name or no procedure.");
        return;
    }
    ScriptFuncs.push_back({std::string(Name), Proc});
}

int ScriptFuncCount() { return int(ScriptFuncs.size()); }

void ClearScriptFuncs() { ScriptFuncs.clear(); }

bool RunScriptLine(std::string_view Line) {
    const size_t Space = Line.find(' ');
    const bool Split = Space != std::string_view::npos && Space > 0;
    const std::string_view Name = Split ? Line.substr(0, Space) : Line;
    // "Show map 2" gives the name "Show" and the arguments "map 2". A line with a leading space
    // stays whole and matches nothing, since registered names hold no space.
    const std::string Args(Split ? Line.substr(Space + 1) : std::string_view());
    for (const TScriptFunction& F : ScriptFuncs) {
        if (CompareAnsiNoCase(F.Name, Name) != 0) continue;
        // Copy the procedure out: a command may register others and move the table.
        const TScriptProc Proc = F.Proc;
        Proc(Args);
        return true;
    }
    return false;
}
