// The journal's record and its chunk payload.
#include "game/data/story/QV_Journal.h"

#include "game/data/story/QV_StoryBytes.h"

// Resets the journal and converts it to and from its chunk payload, where the reader takes the
// fields in exactly the order the writer appends them.
void ResetJournal(TJournal& Journal) { Journal.assign(1, TJournalEntry{0, "New Entry", ""}); }

void WriteJournalEntries(const TJournal& Journal, std::vector<uint8_t>& Out) {
    AppendLE32(Out, uint32_t(Journal.size()));
    for (const TJournalEntry& E : Journal) {
        AppendLE32(Out, E.Flags);
        AppendString(Out, E.Title);
        AppendString(Out, E.Text);
    }
}

bool ReadJournalEntries(std::span<const uint8_t> Payload, TJournal& Journal, std::string& Problem) {
    TByteCursor In{Payload};
    uint32_t N = 0;
    // An entry is at least its flags and two lengths.
    if (!In.Count(N, 12)) {
        Problem = "the journal claims " + std::to_string(N) + " entries in a chunk of " + std::to_string(Payload.size()) + " bytes";
        return false;
    }
    // Filled apart from Journal, so a failure halfway through leaves the caller's entries whole.
    TJournal Read(N);
    for (uint32_t I = 0; I < N; ++I) {
        TJournalEntry& E = Read[I];
        // The chain stops at the first read that fails, which both names the field and keeps later
        // reads from running on a cursor that is already out of step.
        const char* Field = !In.U32(E.Flags) ? "flags" : !In.String(E.Title) ? "title" : !In.String(E.Text) ? "text" : nullptr;
        if (Field) {
            Problem = "journal entry " + std::to_string(I + 1) + " of " + std::to_string(N) + ": its " + Field +
                      " passes the end of the chunk";
            return false;
        }
    }
    Journal = std::move(Read);
    return true;
}
