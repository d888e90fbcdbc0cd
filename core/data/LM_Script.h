// Script commands: the table of named commands that key definitions (and the tools) run by name,
// and the interpreter of one command line. Main thread only.
//
// The table is closed: only engine and game modules add commands, from code, while they
// initialise. Key definitions come from the ini file, which anyone with access to the user folder
// can edit, so no command may start a program, load code or write a file; commands change the
// running game's state and nothing outside it.
#pragma once

#include <string>
#include <string_view>

// -- Command table ----------------------------------------------------------------------------
// Receives the text after the command name (may be empty).
using TScriptProc = void (*)(const std::string& Args);

struct TScriptFunction {
    std::string Name;
    TScriptProc Proc = nullptr;
};

// Appends to the table; the first command registered under a name (ignoring case) is the one that
// runs. A name that no line can call (empty, or holding a space) or a null procedure is refused
// with a log line.
void RegisterScriptFunc(std::string_view Name, TScriptProc Proc);
int ScriptFuncCount();
void ClearScriptFuncs();   // module end and tests

// -- Running ------------------------------------------------------------------------------------
// The command name is the text before the first space (the whole line when the space is the first
// character or there is none); the arguments are everything after that space. True when a command
// ran; an unknown name does nothing.
bool RunScriptLine(std::string_view Line);
