// The simulation thread reads item data while the main thread writes: every copy a reader takes
// must be one whole version of the object, never a mix of an old and a new write or bytes of a
// blob being moved.
#include "game/data/QV_ObjectDB2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// An object whose first payload byte is its UID, every other payload byte Fill, and whose size
// depends on Fill: a torn read shows as mixed bytes or a size that does not match them, a read of
// the wrong object as another UID.
std::vector<uint8_t> Versioned(uint8_t UID, uint8_t Fill) {
    uint32_t Payload = 8 + Fill % 5 * 8;
    std::vector<uint8_t> B(8 + Payload, Fill);
    B[8] = UID;
    B[0] = 0; B[1] = 1; B[2] = 0; B[3] = 0;   // type 0x100
    B[4] = uint8_t(8 + Payload); B[5] = B[6] = B[7] = 0;
    return B;
}

TEST(ObjectDBThreads, ReadersSeeOnlyWholeObjectsWhileTheMainThreadWrites) {
    TObjectDB& DB = SceneObjectDB();
    DB.Clear();
    int32_t H;
    for (uint32_t U = 2; U <= 8; U += 2) {
        ASSERT_TRUE(DB.AddEntry(U, H));
        ASSERT_TRUE(DB.SetEntryData(H, Versioned(uint8_t(U), 0)));
        DB.SetObjCls(H, 0x100);
    }
    std::atomic<bool> Done = false;
    std::atomic<int> Torn = 0, Reads = 0;
    auto Reader = [&] {
        std::vector<uint8_t> P;
        while (!Done.load()) {
            for (uint32_t U = 2; U <= 8; U += 2) {
                if (!GetSceneObjProp(0x80000000 | U, 0x100, P) || P.size() < 2 || P[0] != U) { ++Torn; continue; }
                uint8_t Fill = P[1];
                if (P.size() != 8u + Fill % 5 * 8) ++Torn;
                for (size_t I = 1; I < P.size(); ++I)
                    if (P[I] != Fill) { ++Torn; break; }
                ++Reads;
            }
        }
    };
    std::thread R1(Reader), R2(Reader);
    for (int Round = 0; Round < 4000; ++Round) {
        uint8_t Fill = uint8_t(Round % 251);
        // Same-size and size-changing writes alike, with entries coming and going in front of
        // them (shifting every index).
        uint32_t U = 2 + Round % 4 * 2;
        DB.SetEntryData(DB.GetEntryUID(U), Versioned(uint8_t(U), Fill));
        uint32_t Odd = 1 + Round / 3 % 4 * 2;
        if (DB.AddEntry(Odd, H)) DB.SetEntryData(H, Versioned(uint8_t(Odd), Fill));
        else DB.RemoveEntry(H);
    }
    while (Reads.load() < 100) std::this_thread::yield();
    Done = true;
    R1.join();
    R2.join();
    EXPECT_EQ(Torn.load(), 0);
    DB.Clear();
}

}  // namespace
