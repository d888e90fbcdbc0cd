/*
 * Keeps a mutex-guarded list of resource tables, holding pointers to entries that stay with their
 * registrants. Registering and unregistering edit the list. Both public lookups go through
 * FindResource, which takes the lock, searches the newest table first and yields an entry with its
 * handle; LoadResourceBlock first turns its source into a name and then wraps the entry as a
 * memory block.
 */
#include "core/data/LM_Resources.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/names/LM_TextSearch.h"

namespace {

struct TResourceTable {
    const TResourceEntry* Entries;
    size_t Count;
};

struct TResourceRegistry {
    std::mutex TablesMtx;   // guards Tables
    std::vector<TResourceTable> Tables;
};

// Built on first use: generated tables register themselves during static initialisation.
TResourceRegistry& Resources() {
    static TResourceRegistry Registry;
    return Registry;
}

// The entry and its registry-wide handle (1-based), or nullptr.
const TResourceEntry* FindResource(std::string_view Name, uint32_t& Handle) {
    TResourceRegistry& R = Resources();
    std::scoped_lock Lock(R.TablesMtx);
    // The test comes before the decrement, so the unsigned index ends cleanly at 0 and an empty
    // list is skipped.
    for (size_t T = R.Tables.size(); T-- > 0;) {
        const TResourceTable& Table = R.Tables[T];
        for (size_t I = 0; I < Table.Count; ++I)
            if (Table.Entries[I].Name && CompareAnsiNoCase(Table.Entries[I].Name, Name) == 0) {
                size_t Before = 0;
                for (size_t K = 0; K < T; ++K) Before += R.Tables[K].Count;
                // With tables of 3 and 2 entries, the second entry of the second table gets 3 + 1
                // + 1 = 5. Removing an earlier table therefore shifts later handles.
                Handle = uint32_t(Before + I + 1);
                return &Table.Entries[I];
            }
    }
    return nullptr;
}

}  // namespace

void RegisterResourceTable(const TResourceEntry* Entries, size_t Count) {
    if (!Entries || Count == 0) return;
    TResourceRegistry& R = Resources();
    std::scoped_lock Lock(R.TablesMtx);
    R.Tables.push_back({Entries, Count});
}

void UnregisterResourceTable(const TResourceEntry* Entries) {
    TResourceRegistry& R = Resources();
    std::scoped_lock Lock(R.TablesMtx);
    std::erase_if(R.Tables, [Entries](const TResourceTable& T) { return T.Entries == Entries; });
}

const TResourceEntry* FindResourceEntry(std::string_view Name) {
    uint32_t Handle = 0;
    return FindResource(Name, Handle);
}

bool LoadResourceBlock(const TDataSource& Src, TMemoryBlock& Block) {
    std::string Name;
    if (!GetDataSourceText(Src, Name)) return false;
    uint32_t Handle = 0;
    const TResourceEntry* Entry = FindResource(Name, Handle);
    if (!Entry) return false;
    Block = TMemoryBlock::Resource(Entry->Data, Entry->Size, Handle);
    return true;
}
