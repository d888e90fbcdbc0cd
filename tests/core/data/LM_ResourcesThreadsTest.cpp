// The resource registry from two threads at once: one registers and drops a table of its own while
// the other finds and loads names, so a name is either not there or there whole.
#include "core/data/LM_Resources.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

namespace {

const uint8_t Font[4] = {'L', 'M', 'I', 1};
const uint8_t Cursor[2] = {7, 7};
const uint8_t Patch[3] = {1, 2, 3};
const TResourceEntry Base[] = {{"Lumarch06R_lmi", Font, 4}, {"QVCDfltM", Cursor, 2}};
// Registered over Base: later tables are searched first, so it shadows Base's cursor.
const TResourceEntry Overlay[] = {{"QVCDfltM", Patch, 3}, {"Extra_bin", Patch, 3}};

TEST(ResourcesThreads, NamesAreFoundWholeWhileAnotherThreadRegistersTables) {
    TWatchdog Watchdog("NamesAreFoundWholeWhileAnotherThreadRegistersTables");
    RegisterResourceTable(Base, 2);
    std::atomic<bool> Stop{false};
    std::atomic<int> Registered{0};
    int Wrong = 0;
    const TDataSource FontName = MakeNameSource(StrToCStr("LUMARCH06R_LMI"), DS_Resource);
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            while (!Stop.load()) {
                RegisterResourceTable(Overlay, 2);
                Registered.fetch_add(1);
                UnregisterResourceTable(Overlay);
            }
            return;
        }
        for (int I = 0; I < 20000 || Registered.load() < 100; ++I) {
            TMemoryBlock Block;
            if (!LoadResourceBlock(FontName, Block) || Block.Memory() != Font || Block.Size() != 4) ++Wrong;
            const TResourceEntry* C = FindResourceEntry("qvcdfltm");
            if (C != &Overlay[0] && C != &Base[1]) ++Wrong;
            const TResourceEntry* X = FindResourceEntry("extra_BIN");
            if (X && X != &Overlay[1]) ++Wrong;
        }
        Stop = true;
    });
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(FindResourceEntry("QVCDfltM"), &Base[1]);
    EXPECT_EQ(FindResourceEntry("Extra_bin"), nullptr);
    UnregisterResourceTable(Base);
}

}  // namespace
