// Programmer errors: a call the contract forbids (a write past what was announced, a step taken out
// of order). Bad data never reaches these: it is reported through the message sink and refused.
// LM_ASSERT is checked in every build type, since the code after it would otherwise write outside
// its buffer; a failure prints the message, the condition and the place to standard error and
// aborts, so a debugger or the crash report stops at the caller. Any thread.
#pragma once

#define LM_ASSERT(Cond, Message) \
    ((Cond) ? void(0) : LMAssertFailed(Message, #Cond, __FILE__, __LINE__))

[[noreturn]] void LMAssertFailed(const char* Message, const char* Cond, const char* File, int Line);
