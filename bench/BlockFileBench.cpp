// The save store against SQLite: 300 entries of 4 KB to 1 MB (sizes log-uniform, seeded) stored
// into a new file, each replaced once by data of another size, then each read back. Every store is
// its own commit on both sides and is on the disk when it returns: the block file flushes data,
// journal record and index; SQLite keeps the blobs in one table in WAL mode with
// synchronous=FULL (the WAL flushed at every commit).
//
// The two sides run in turns, round after round in this one process, on identical bytes in the
// same temporary folder. Each round prints MB/s per phase for both sides and the flushes per store
// (counted by a file layer on our side and by a VFS shim around SQLite's own), and the run ends
// with the median of SQLite's time over ours per phase (above 1: the block file is faster) and the
// count of read-back entries that agree byte for byte between the two sides and with what was
// stored.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "game/data/world/QV_BlockFile.h"

namespace {

// Sizes the workload, the read-back vectors and the divisor of the flushes-per-store figure
// together, so a change here needs no other edit but gives different data.
constexpr int Entries = 300;
// An odd count gives Median a true middle value. With 3 rounds our side goes first in rounds 0 and
// 2, SQLite in round 1.
constexpr int Rounds = 3;

using TClock = std::chrono::steady_clock;
double Seconds(TClock::time_point Since) { return std::chrono::duration<double>(TClock::now() - Since).count(); }

// The three vectors run in parallel: Keys[I] is stored with First[I], then replaced by Second[I].
// The MB totals are decimal (1e6 bytes) and are the numerators of the printed MB/s.
struct TWorkload {
    std::vector<std::string> Keys;
    std::vector<std::vector<uint8_t>> First, Second;
    double FirstMB = 0, SecondMB = 0;
};

// Draws the logarithm of the size evenly and takes its exponential, so each doubling between 4 KB
// and 1 MB is equally likely: half the blobs fall below 64 KB, the geometric middle (sqrt(4096 *
// 1048576) = 65536). The bytes are the low 8 bits of successive generator outputs.
std::vector<uint8_t> Blob(std::mt19937& Rng) {
    std::uniform_real_distribution<double> LogSize(std::log(4096.0), std::log(1048576.0));
    std::vector<uint8_t> B(size_t(std::exp(LogSize(Rng))));
    for (uint8_t& V : B) V = uint8_t(Rng());
    return B;
}

// Built on the first call and shared by both sides from then on, which is what makes their bytes
// identical. The fixed seed repeats the same data from run to run.
const TWorkload& Work() {
    static const TWorkload W = [] {
        TWorkload W;
        std::mt19937 Rng(300);
        for (int I = 0; I < Entries; ++I) {
            W.Keys.push_back("scene" + std::to_string(I));
            W.First.push_back(Blob(Rng));
            W.FirstMB += double(W.First.back().size()) / 1e6;
        }
        for (int I = 0; I < Entries; ++I) {
            W.Second.push_back(Blob(Rng));
            W.SecondMB += double(W.Second.back().size()) / 1e6;
        }
        return W;
    }();
    return W;
}

// -- Our side -------------------------------------------------------------------------------------

class TCountingIO final : public TBlockFileIO {
public:
    // Counts calls, not successes: it goes up before the real call is made. An instance lives for
    // one RunOurs, so it starts at zero each round.
    int Syncs = 0;
    int Open(const std::string& Path, bool Create) override { return Real().Open(Path, Create); }
    void Close(int Fd) override { Real().Close(Fd); }
    bool Size(int Fd, uint64_t& Size) override { return Real().Size(Fd, Size); }
    bool ReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) override { return Real().ReadAt(Fd, Buf, Count, Offset); }
    bool WriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) override { return Real().WriteAt(Fd, Buf, Count, Offset); }
    bool Sync(int Fd) override { ++Syncs; return Real().Sync(Fd); }
    // What the platform layer does inside this call goes to its own object and never through Sync
    // above, so the flush has to be added by hand.
    bool ReplaceWhole(const std::string& Path, std::span<const uint8_t> Bytes) override {
        ++Syncs;   // the temporary file's flush
        return Real().ReplaceWhole(Path, Bytes);
    }
    bool ReadWhole(const std::string& Path, std::vector<uint8_t>& Bytes) override { return Real().ReadWhole(Path, Bytes); }
    bool Remove(const std::string& Path) override { return Real().Remove(Path); }

private:
    static TBlockFileIO& Real() { return PlatformBlockFileIO(); }
};

// -- SQLite's side: a VFS that counts flushes around the default one -------------------------------

int SqliteSyncs = 0;
// Set by CountingVfs before the VFS is registered; CountingOpen relies on it to reach the default
// xOpen.
sqlite3_vfs* BaseVfs = nullptr;
// Filled once, by the first successful open, and then shared by every file opened through the
// counting VFS.
sqlite3_io_methods CountingMethods;

// SQLite only knows this as a sqlite3_file pointer, so Base must stay the first member for the
// casts in the callbacks to hold.
struct TCountingFile {
    sqlite3_file Base;         // pMethods = &CountingMethods
    sqlite3_file* Real;        // the default VFS's file, allocated behind this struct
};

// Counts the flush, then hands it to the real file with the same flags, so the disk work being
// timed stays SQLite's own.
int CountSync(sqlite3_file* F, int Flags) {
    ++SqliteSyncs;
    sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real;
    return R->pMethods->xSync(R, Flags);
}

// SQLite allocates szOsFile bytes for F. The first sizeof(TCountingFile) are ours and the default
// VFS's file begins right after them, at C + 1; CountingVfs asks for the sum of both sizes.
int CountingOpen(sqlite3_vfs* Vfs, const char* Name, sqlite3_file* F, int Flags, int* OutFlags) {
    auto* C = reinterpret_cast<TCountingFile*>(F);
    C->Real = reinterpret_cast<sqlite3_file*>(C + 1);
    const int Rc = BaseVfs->xOpen(BaseVfs, Name, C->Real, Flags, OutFlags);
    if (Rc != SQLITE_OK || !C->Real->pMethods) {
        // SQLite calls xClose on any file whose pMethods is set, even after a failed open; null
        // tells it there is nothing to close.
        C->Base.pMethods = nullptr;
        return Rc;
    }
    // Every method but the flush passes straight to the default file's own (the same for every
    // file of the default VFS).
    static const bool Filled = [&] {
        // Every method pointer is overwritten below, so what remains of the copy is iVersion.
        // SQLite reads it to learn whether the shared-memory methods (from 2) and the fetch
        // methods (from 3) may be called. Each wrapper looks up its own file's pMethods at the
        // time of the call.
        CountingMethods = *C->Real->pMethods;
        CountingMethods.xClose = [](sqlite3_file* F) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xClose(R); };
        CountingMethods.xRead = [](sqlite3_file* F, void* B, int N, sqlite3_int64 O) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xRead(R, B, N, O); };
        CountingMethods.xWrite = [](sqlite3_file* F, const void* B, int N, sqlite3_int64 O) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xWrite(R, B, N, O); };
        CountingMethods.xTruncate = [](sqlite3_file* F, sqlite3_int64 S) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xTruncate(R, S); };
        CountingMethods.xSync = CountSync;
        CountingMethods.xFileSize = [](sqlite3_file* F, sqlite3_int64* S) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xFileSize(R, S); };
        CountingMethods.xLock = [](sqlite3_file* F, int L) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xLock(R, L); };
        CountingMethods.xUnlock = [](sqlite3_file* F, int L) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xUnlock(R, L); };
        CountingMethods.xCheckReservedLock = [](sqlite3_file* F, int* O) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xCheckReservedLock(R, O); };
        CountingMethods.xFileControl = [](sqlite3_file* F, int Op, void* A) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xFileControl(R, Op, A); };
        CountingMethods.xSectorSize = [](sqlite3_file* F) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xSectorSize(R); };
        CountingMethods.xDeviceCharacteristics = [](sqlite3_file* F) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xDeviceCharacteristics(R); };
        // WAL mode keeps its index in shared memory, so the four xShm methods must be forwarded
        // for the database to work in that mode.
        CountingMethods.xShmMap = [](sqlite3_file* F, int P, int S, int E, void volatile** M) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xShmMap(R, P, S, E, M); };
        CountingMethods.xShmLock = [](sqlite3_file* F, int O, int N, int Fl) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xShmLock(R, O, N, Fl); };
        CountingMethods.xShmBarrier = [](sqlite3_file* F) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; R->pMethods->xShmBarrier(R); };
        CountingMethods.xShmUnmap = [](sqlite3_file* F, int D) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xShmUnmap(R, D); };
        CountingMethods.xFetch = [](sqlite3_file* F, sqlite3_int64 O, int N, void** P) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xFetch(R, O, N, P); };
        CountingMethods.xUnfetch = [](sqlite3_file* F, sqlite3_int64 O, void* P) { sqlite3_file* R = reinterpret_cast<TCountingFile*>(F)->Real; return R->pMethods->xUnfetch(R, O, P); };
        return true;
    }();
    (void)Filled;
    C->Base.pMethods = &CountingMethods;
    return Rc;
}

// Copies the default VFS, so deletion, path handling and the rest keep working unchanged, and
// swaps the name, the file size and xOpen. The struct is static because SQLite keeps the pointer
// after registration. This must succeed before RunSqlite, which opens its database by this VFS's
// name.
sqlite3_vfs* CountingVfs() {
    static sqlite3_vfs Vfs = [] {
        BaseVfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs V = *BaseVfs;
        V.szOsFile = int(sizeof(TCountingFile)) + BaseVfs->szOsFile;
        V.zName = "lumarch-counting";
        V.xOpen = CountingOpen;
        // The link belongs to SQLite's own list of VFSs, which sets it at registration; the copied
        // value would point into that list.
        V.pNext = nullptr;
        return V;
    }();
    // The 0 registers it without making it the default, so only connections that name it are
    // counted.
    static const bool Registered = sqlite3_vfs_register(&Vfs, 0) == SQLITE_OK;
    return Registered ? &Vfs : nullptr;
}

// For set-up statements that return no rows of interest. A failure ends the whole run, since
// timings from a half-configured database would mean nothing.
void Exec(sqlite3* Db, const char* Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", Sql, Error ? Error : "?");
        sqlite3_free(Error);
        std::abort();
    }
}

// -- The rounds -----------------------------------------------------------------------------------

struct TTimes {
    // Seconds for the whole phase, all entries together.
    double Store = 0, Replace = 0, Read = 0;
    int Syncs = 0;   // over the store and replace phases
};

// Back must already hold Entries elements, as it is filled by index. IO is declared before Store
// and so outlives it. A failed call aborts the run.
TTimes RunOurs(const std::string& Path, std::vector<std::vector<uint8_t>>& Back) {
    const TWorkload& W = Work();
    TCountingIO IO;
    TTimes T;
    TLargeDataManager Store(IO);
    Store.FileName = Path;
    auto Start = TClock::now();
    for (int I = 0; I < Entries; ++I)
        if (!Store.SetData(StrToCStr(W.Keys[I]), W.First[I])) std::abort();
    T.Store = Seconds(Start);
    Start = TClock::now();
    for (int I = 0; I < Entries; ++I)
        if (!Store.SetData(StrToCStr(W.Keys[I]), W.Second[I])) std::abort();
    T.Replace = Seconds(Start);
    // Taken before the read phase, so the figure covers just the 2 * Entries stores.
    T.Syncs = IO.Syncs;
    Start = TClock::now();
    for (int I = 0; I < Entries; ++I)
        if (!Store.GetData(StrToCStr(W.Keys[I]), Back[I])) std::abort();
    T.Read = Seconds(Start);
    return T;
}

TTimes RunSqlite(const std::string& Path, std::vector<std::vector<uint8_t>>& Back) {
    const TWorkload& W = Work();
    sqlite3* Db = nullptr;
    if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "lumarch-counting") != SQLITE_OK) std::abort();
    Exec(Db, "PRAGMA journal_mode=WAL");
    Exec(Db, "PRAGMA synchronous=FULL");
    Exec(Db, "CREATE TABLE entries (key TEXT PRIMARY KEY, data BLOB NOT NULL)");
    sqlite3_stmt* Put = nullptr;
    sqlite3_stmt* Get = nullptr;
    // One statement serves both phases: with a new key it inserts, and with a known one the
    // primary key conflict makes it replace the old row.
    sqlite3_prepare_v2(Db, "INSERT OR REPLACE INTO entries (key, data) VALUES (?1, ?2)", -1, &Put, nullptr);
    sqlite3_prepare_v2(Db, "SELECT data FROM entries WHERE key = ?1", -1, &Get, nullptr);
    auto Store = [&](const std::string& Key, const std::vector<uint8_t>& Data) {
        // SQLITE_STATIC binds without a copy, so the key and data must stay alive through the
        // step; they belong to the static workload.
        sqlite3_bind_text(Put, 1, Key.c_str(), int(Key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(Put, 2, Data.data(), int(Data.size()), SQLITE_STATIC);
        if (sqlite3_step(Put) != SQLITE_DONE) std::abort();
        // A statement must be reset before it can be bound again for the next entry.
        sqlite3_reset(Put);
    };
    TTimes T;
    // Drops the flushes of the set-up above and of earlier rounds, as the counter is global.
    SqliteSyncs = 0;
    auto Start = TClock::now();
    for (int I = 0; I < Entries; ++I) Store(W.Keys[I], W.First[I]);
    T.Store = Seconds(Start);
    Start = TClock::now();
    for (int I = 0; I < Entries; ++I) Store(W.Keys[I], W.Second[I]);
    T.Replace = Seconds(Start);
    T.Syncs = SqliteSyncs;
    Start = TClock::now();
    for (int I = 0; I < Entries; ++I) {
        sqlite3_bind_text(Get, 1, W.Keys[I].c_str(), int(W.Keys[I].size()), SQLITE_STATIC);
        if (sqlite3_step(Get) != SQLITE_ROW) std::abort();
        const auto* P = static_cast<const uint8_t*>(sqlite3_column_blob(Get, 0));
        // The blob pointer is valid only until the statement is reset, so the bytes are copied out
        // first.
        Back[I].assign(P, P + sqlite3_column_bytes(Get, 0));
        sqlite3_reset(Get);
    }
    T.Read = Seconds(Start);
    // sqlite3_close refuses a connection that still has unfinalised statements.
    sqlite3_finalize(Put);
    sqlite3_finalize(Get);
    sqlite3_close(Db);
    return T;
}

// Sorts its own copy and takes the element at size / 2: {1.4, 0.9, 1.1} gives 1.1. An even count
// gives the upper of the two middle values. V must not be empty.
double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

void BM_BlockFileVsSqlite(benchmark::State& State) {
    // Builds the data here, before any phase is timed.
    const TWorkload& W = Work();
    if (!CountingVfs()) {
        State.SkipWithError("cannot register the counting VFS");
        return;
    }
    // The process id keeps two runs at the same time out of each other's files.
    const std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("lm_blockbench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    std::vector<double> StoreRatio, ReplaceRatio, ReadRatio;
    int Agree = 0, Compared = 0;
    double OursSyncs = 0, SqlSyncs = 0;
    for (auto _ : State) {
        for (int Round = 0; Round < Rounds; ++Round) {
            // Each round needs an empty folder: CREATE TABLE would fail on a database left from
            // the round before, and our stores would be replacements.
            std::filesystem::remove_all(Dir);
            std::filesystem::create_directories(Dir);
            std::vector<std::vector<uint8_t>> OurBack(Entries), SqlBack(Entries);
            // Turns swap every round, so neither side always meets a disk the other just filled.
            TTimes O, S;
            if (Round % 2 == 0) {
                O = RunOurs((Dir / "save.lsv").string(), OurBack);
                S = RunSqlite((Dir / "save.db").string(), SqlBack);
            } else {
                S = RunSqlite((Dir / "save.db").string(), SqlBack);
                O = RunOurs((Dir / "save.lsv").string(), OurBack);
            }
            // SQLite's time over ours: 1.2 s against 0.8 s gives 1.5.
            StoreRatio.push_back(S.Store / O.Store);
            ReplaceRatio.push_back(S.Replace / O.Replace);
            ReadRatio.push_back(S.Read / O.Read);
            // Two stores per entry, so 1800 flushes over 600 stores print as 3.00. Both figures
            // are overwritten each round, and the counters at the end show the last one.
            OursSyncs = double(O.Syncs) / (2 * Entries);
            SqlSyncs = double(S.Syncs) / (2 * Entries);
            for (int I = 0; I < Entries; ++I) {
                ++Compared;
                // Compared with Second because the replace phase has overwritten First by then;
                // for the same reason the read speed below uses SecondMB.
                Agree += OurBack[I] == SqlBack[I] && OurBack[I] == W.Second[I];
            }
            std::printf("round %d  store MB/s: ours %.1f sqlite %.1f  replace MB/s: ours %.1f sqlite %.1f  "
                        "read MB/s: ours %.1f sqlite %.1f  flushes per store: ours %.2f sqlite %.2f\n",
                        Round + 1, W.FirstMB / O.Store, W.FirstMB / S.Store, W.SecondMB / O.Replace, W.SecondMB / S.Replace,
                        W.SecondMB / O.Read, W.SecondMB / S.Read, OursSyncs, SqlSyncs);
        }
    }
    std::filesystem::remove_all(Dir);
    std::printf("median sqlite/ours time: store %.2f  replace %.2f  read %.2f  (above 1: the block file is faster); "
                "%d of %d entries read back agree\n",
                Median(StoreRatio), Median(ReplaceRatio), Median(ReadRatio), Agree, Compared);
    State.counters["vs_sqlite_store"] = Median(StoreRatio);
    State.counters["vs_sqlite_replace"] = Median(ReplaceRatio);
    State.counters["vs_sqlite_read"] = Median(ReadRatio);
    State.counters["flushes_per_store"] = OursSyncs;
    State.counters["sqlite_flushes_per_store"] = SqlSyncs;
    State.counters["agree"] = Agree;
    State.SetLabel(std::to_string(Agree) + " of " + std::to_string(Compared) + " agree");
}
// One iteration, since the rounds inside do the repeating. The time the framework reports covers
// both sides, the comparison and the folder clean-up, so the counters are the result to read.
BENCHMARK(BM_BlockFileVsSqlite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
