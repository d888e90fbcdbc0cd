// The engine's small shared vocabulary: the fixed 16-byte name `CStr` by which textures, materials,
// sounds, package entries and nodes are found, with its copy, compare and case-folding operations;
// `TEventHandler`, a priority-ordered list of method callbacks; and `TPersistentActionQueue`, a fixed
// ring of (procedure, data) pairs called on every run until they report that they are finished.
// Threads: the CStr operations keep no state and may be called from any thread. A TEventHandler
// guards its list with its own mutex, so any thread may add, remove or execute. A persistent action
// queue with a Lock may be filled from any thread; without one it belongs to a single thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads/LM_CriticalSection.h"

// -- Names ------------------------------------------------------------------------------------

// 16 single-byte characters, zero-padded. A 16-character name has no terminator; a shorter one
// ends at its first zero byte. Always handled as all 16 bytes (copied, compared, stored in files).
using CStr = std::array<char, 16>;
// A 4-character tag (chunk ids, file magic).
using DStr = std::array<char, 4>;

inline constexpr int CStrSize = 16;

// Texts of 16 characters or fewer are copied and zero-padded; longer ones keep their first 16.
void StrToCStr(std::string_view Text, CStr& Name);
CStr StrToCStr(std::string_view Text);
// Characters before the first zero byte, at most 16.
int CStrLength(const CStr& Name);
// Appends what fits after the current text; true when all of Text fitted.
bool AppendToCStr(CStr& Name, std::string_view Text);
// Writes the text of Src into Dest from character Start on. Bytes before Start are kept; bytes after
// the copy are zero-filled unless the copy reached byte 16. A Start outside 0..16 changes nothing.
void CopyCStrAt(CStr& Dest, const CStr& Src, int Start);
// The name as an ordinary string (empty for an empty name), for APIs that want a terminated text.
std::string CStrToPChar(const CStr& Name);
// Length of a zero-terminated text; 0 for nullptr.
int PCharLength(const char* P);
// Dest zero-filled, then Src's text up to its first zero copied with A-Z folded to a-z.
void LowerCaseCStr(CStr& Dest, const CStr& Src);
// All 16 bytes copied with A-Z folded to a-z, zero bytes and what follows them included.
void LowerCaseCStr16(CStr& Dest, const CStr& Src);

// -- Name comparison --------------------------------------------------------------------------
// Each returns the difference of the first unequal elements (0 when equal), so the sign gives order.

bool SameCStr(const CStr& A, const CStr& B);
// Unsigned bytes: the order of sorted package directories.
int CompareCStr(const CStr& A, const CStr& B);
// Four little-endian 32-bit words as signed integers: the order of the texture manager. The result
// is clamped to the int range, so it keeps its sign even when the word difference overflows.
int CompareCStrDW(const CStr& A, const CStr& B);
// Bytes with a-z folded to A-Z.
int CompareCStrNoCase(const CStr& A, const CStr& B);
// As CompareCStrNoCase over N bytes of two buffers; both must hold at least N bytes.
int CompareTextN(const char* A, const char* B, int N);

// -- Colour from text -------------------------------------------------------------------------

// Up to six hex digits red, green, blue into a packed colour (red in the low byte, alpha 255).
// Parsing stops at the first non-hex character; a byte is stored only once both its digits are
// read. An empty text gives opaque black (0xFF000000).
uint32_t HexToCol4b(std::string_view Text);

// -- Event lists ------------------------------------------------------------------------------

// A method callback: a function that receives its object and the event's parameters.
struct TEventProc {
    void (*Code)(void* Obj, void* Params) = nullptr;
    void* Obj = nullptr;
    bool operator==(const TEventProc&) const = default;
};

struct TEventCallback {
    TEventProc Proc;
    int32_t Prio = 0;
};

// Callbacks kept in ascending Prio; among equal priorities the one added first runs first.
// The list is copy-on-write: Execute works on the list as it was when Execute began, so a callback
// may add or remove entries (its own included). An entry removed while Execute runs is not called
// afterwards in that run; an entry added during Execute runs from the next Execute on.
class TEventHandler {
public:
    void Add(TEventProc Proc, int32_t Prio);
    // Removes the first entry with the same code and object; nothing when there is none.
    void Remove(TEventProc Proc);
    void Clear();
    void Execute(void* Params);

    int32_t Events() const;                     // number of entries
    std::vector<TEventCallback> Entries() const;   // a copy, in calling order

private:
    using TList = std::vector<TEventCallback>;
    std::shared_ptr<const TList> Current() const;
    bool Contains(const TEventProc& Proc) const;

    mutable std::mutex EventMtx;                // guards Event and nothing else
    std::shared_ptr<const TList> Event;         // replaced, never changed in place; null when empty
};

// -- Persistent action queue ------------------------------------------------------------------

// Called on each run until it returns false; then it is removed.
using TPersistentProc = bool (*)(void* Data);

inline constexpr int PersistentQueueSlots = 128;   // one slot always stays free: 127 actions fit

struct TPersistentSlot {
    TPersistentProc Proc = nullptr;   // nullptr marks a slot removed while the queue was running
    void* Data = nullptr;
};

// Slots Head up to but excluding Tail (modulo 128) are occupied; Head == Tail means empty.
// With a Lock the queue may be filled from any thread; its actions run on the thread that runs the
// queue, with the lock held, so an action may queue another action but must never wait for a thread
// that is queueing.
struct TPersistentActionQueue {
    TPersistentActionQueue() = default;
    explicit TPersistentActionQueue(bool WithLock);

    int32_t Head = 0;
    int32_t Tail = 0;
    std::array<TPersistentSlot, PersistentQueueSlots> Slots{};
    std::unique_ptr<TCriticalSection> Lock;   // nullptr: the queue belongs to one thread
    int32_t Running = 0;                      // > 0 while RunPersistentActions walks the ring
};

// A full queue drops the action and reports "Persistent action queue is full." (kind MK_Error);
// the caller is not told. A nullptr Proc is ignored.
void QueuePersistentAction(TPersistentActionQueue& Queue, TPersistentProc Proc, void* Data);
// Calls each action once, oldest first; those returning false are removed and the order of the rest
// is kept. Actions queued by an action during the run are first called on the next run.
void RunPersistentActions(TPersistentActionQueue& Queue);
// Removes every action whose Data equals Data (an object that queued actions is going away). Safe to
// call from inside an action: removed actions that were not yet called in this run are not called.
void RemovePersistentActions(TPersistentActionQueue& Queue, const void* Data);
// Number of actions waiting.
int32_t PersistentActionCount(const TPersistentActionQueue& Queue);
