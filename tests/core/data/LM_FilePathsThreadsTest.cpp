// The folder registries from two threads at once (texture loading reads files on other threads):
// the directory table, a search list and the current folder each stay whole and count every
// reference made and dropped.
#include "core/data/LM_FilePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

namespace {

constexpr int Folders = 16;
constexpr int Rounds = 400;

// The closing slash matters: AddFilePath() shares an entry only for texts that already end in a
// separator.
std::string Folder(int I) { return "/data/set" + std::to_string(I) + "/"; }

TEST(FilePathsThreads, DirectoryTableSharesOneEntryPerFolder) {
    TWatchdog Watchdog("DirectoryTableSharesOneEntryPerFolder");
    ClearFilePaths();
    // The threads only count mismatches; the test looks at the total once both have finished.
    std::atomic<int> Wrong{0};
    RunOnTwoThreads([&](int Who) {
        for (int R = 0; R < Rounds; ++R)
            for (int I = 0; I < Folders; ++I) {
                const int F = Who == 0 ? I : Folders - 1 - I;   // the threads meet in the middle
                const uint32_t H = AddFilePath(Folder(F));
                // The other thread may have added references to the same folder by now, so "at
                // least 1" is all that can be asked at this point.
                if (GetFilePath(H) != Folder(F) || GetFilePathRefCount(H) < 1) Wrong.fetch_add(1);
            }
    });
    EXPECT_EQ(Wrong.load(), 0);
    ASSERT_EQ(FilePathCount(), Folders);
    // Both threads add each folder 400 times and drop none, which makes 800 references. Which
    // folder got which handle depends on timing, so only the counts are compared.
    for (uint32_t H = 1; H <= uint32_t(Folders); ++H) EXPECT_EQ(GetFilePathRefCount(H), 2 * Rounds) << GetFilePath(H);
    ClearFilePaths();
}

TEST(FilePathsThreads, SearchListCountsReferencesFromTwoThreads) {
    TWatchdog Watchdog("SearchListCountsReferencesFromTwoThreads");
    TSharedFilePaths List;
    // This reference is held throughout. The shared entry therefore never falls to zero, and its
    // handle stays the same in all rounds.
    const uint32_t Shared = List.Add("/data/shared/");
    std::atomic<int> Wrong{0};
    RunOnTwoThreads([&](int Who) {
        const std::string Own = Who == 0 ? "/data/main/" : "/data/loader/";
        for (int R = 0; R < Rounds; ++R) {
            const uint32_t S = List.Add("/data/shared/");
            const uint32_t O = List.Add(Own);
            const std::vector<std::string> Order = List.SearchOrder();
            // Only this thread removes its own folder, so it must be listed here. Whether the
            // other thread's folder is listed depends on timing and is not checked.
            if (S != Shared || List.Entry(O).Path != Own || std::find(Order.begin(), Order.end(), Own) == Order.end())
                Wrong.fetch_add(1);
            // After this the slot may go to the other thread, so O is not used again in this
            // round.
            List.Remove(O);
            List.Remove(S);
        }
    });
    EXPECT_EQ(Wrong.load(), 0);
    // The first Add() remains: 1 + 800 added - 800 removed.
    EXPECT_EQ(List.Entry(Shared).RefCount, 1);
    EXPECT_EQ(List.SearchOrder(), (std::vector<std::string>{"/data/shared/"}));
    EXPECT_LE(List.Count(), 3) << "freed slots are used again";
}

TEST(FilePathsThreads, CurrentFolderIsAlwaysOneThatWasSet) {
    TWatchdog Watchdog("CurrentFolderIsAlwaysOneThatWasSet");
    // Set before the threads start, since the reading one may look before the other has set
    // anything.
    SetCurrentDataDir("/levels/");
    std::atomic<int> Wrong{0};
    RunOnTwoThreads([&](int Who) {
        for (int R = 0; R < 20 * Rounds; ++R) {
            // "/levels" must read back as "/levels/", so seeing it without the slash would mean a
            // half-finished change. The last round, 7999, is odd and leaves "/levels/" as the
            // final folder.
            if (Who == 1) SetCurrentDataDir(R % 2 ? "/levels" : "/saves/");
            const std::string Now = GetCurrentDataDir();
            if (Now != "/levels/" && Now != "/saves/") Wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(Wrong.load(), 0);
    EXPECT_EQ(GetCurrentDataDir(), "/levels/");
}

}  // namespace
