// The message sink: the one procedure through which every unit reports errors, warnings and
// notices with a kind, a caption and a text. Any thread may call it (the default sink locks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Message kinds. 0-3 notices (2 = OpenGL errors), 4 GUI box on the root task, 5 GUI box on the
// current box task, 6 critical failure (system box, error icon), 7 warning (system box), 8+ log only.
enum : uint32_t {
    MK_Notice = 0,
    MK_GLError = 2,
    MK_Error = 4,
    MK_BoxError = 5,
    MK_Critical = 6,
    MK_Warning = 7,
    MK_LogOnly = 8,
};

using TMessageSinkProc = void (*)(uint32_t Kind, const std::string& Caption, const std::string& Text);

// Installed as the default sink by the core's module start; tests may swap in their own.
extern TMessageSinkProc MessageSink;

// Calls the installed sink; a no-op when none is installed.
void ReportMessage(uint32_t Kind, const std::string& Caption, const std::string& Text);

// Text as it may go to a terminal or the log: bytes that are not well-formed UTF-8 (a damaged
// name read from a file) and control characters other than line end and tab become "\xNN", so
// they can neither garble the terminal nor make the log unreadable as text.
std::string PrintableText(std::string_view Text);
