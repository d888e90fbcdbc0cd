// The player's journal as the save keeps it: entries of flags, title and text, in the player
// entry's chunk $10. The journal window shows and edits them; this is their record and its bytes.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr uint32_t CID_Journal = 0x10;

struct TJournalEntry {
    uint32_t Flags = 0;
    std::string Title, Text;
    bool operator==(const TJournalEntry&) const = default;
};
using TJournal = std::vector<TJournalEntry>;

// The journal of a fresh story: one entry, Flags 0, Title "New Entry", no text.
void ResetJournal(TJournal& Journal);
// The chunk's payload: u32 count, then per entry u32 Flags, Title and Text (each a u32 byte length
// and its bytes, no terminator).
void WriteJournalEntries(const TJournal& Journal, std::vector<uint8_t>& Out);
// Reads a payload written so. Every count and length is checked against the bytes of the payload
// before it is used: refused (false, Problem says which entry and field), Journal unchanged.
bool ReadJournalEntries(std::span<const uint8_t> Payload, TJournal& Journal, std::string& Problem);
