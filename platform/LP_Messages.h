// The main thread's message queue: the stand-in for the desktop platform's window messages.
// Any thread may post; only the main thread peeks and waits. Message numbers keep the values the
// engine has always used, so handlers and stored data read the same on every platform.
#pragma once

#include <cstdint>

struct TPlatMsg {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
};

// -- Message numbers --------------------------------------------------------------------------
enum : uint32_t {
    WM_NULL = 0x0000,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,      // the worker posts it when a job finishes, to end the pump's wait
    WM_USER = 0x0400,
    WM_LM_REDRAW = 0xFC01,  // private: redraw from inside a modal loop (a nested frame)
};
enum : uintptr_t {
    SC_RESTORE = 0xF120,    // WParam of WM_SYSCOMMAND: restore and raise the main window
};

// -- Queue --------------------------------------------------------------------------------------
void PlatPostMessage(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0);  // any thread
void PlatPostQuitMessage(int ExitCode);                                           // any thread
bool PlatPeekMessage(TPlatMsg& Out);   // main thread: takes the oldest message, false when none
// Main thread: blocks until a message is queued or TimeoutMs pass; returns at once when one waits.
void PlatWaitMessage(uint32_t TimeoutMs);
// Drops every queued message (start of a test, end of the process).
void PlatClearMessages();

// A source of input messages (the window layer): polled by peek and wait before they look at the
// queue; Wait lets the source block on its own events for up to TimeoutMs. Nullptr for none.
struct TPlatEventSource {
    virtual ~TPlatEventSource() = default;
    virtual void Pump() = 0;                        // translate pending input into posted messages
    virtual void Wait(uint32_t TimeoutMs) = 0;      // block for input or a wake-up
    virtual void WakeUp() = 0;                      // any thread: end a Wait early
};
void PlatSetEventSource(TPlatEventSource* Source);
