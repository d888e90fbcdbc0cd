// The simulation thread reads item data while the main thread writes: every copy a reader takes
// must be one whole version of the object, never a mix of an old and a new write or bytes of a
// blob being moved. And the other way round: the simulation thread stores a gate's state in place
// while the main thread reads the gate through a view, which must not change under it.
#include "game/data/objects/QV_ObjectDB2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <thread>

#include "game/data/world/QV_DBObjects.h"
#include "physics/objects/LM_ObjectRecords.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const SceneEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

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

// An operative record: kind, mode, flags, state and the two targets.
std::vector<uint8_t> OperativeRecord(uint8_t Kind, uint8_t Mode, uint16_t Flags, uint16_t State, uint32_t T2) {
    std::vector<uint8_t> B;
    const size_t At = AddPropBlock(B, ORT_Operative, OPR_Size);
    uint8_t* R = B.data() + At;
    R[OPR_Kind] = Kind;
    R[OPR_Mode] = Mode;
    R[OPR_Flags] = uint8_t(Flags);
    R[OPR_Flags + 1] = uint8_t(Flags >> 8);
    R[OPR_State] = uint8_t(State);
    R[OPR_State + 1] = uint8_t(State >> 8);
    for (int I = 0; I < 4; ++I) R[OPR_Target2 + I] = uint8_t(T2 >> (8 * I));
    return B;
}

TEST(ObjectDBThreads, AGatesStateStoredByTheSimulationThreadNeverChangesUnderAView) {
    InitialiseDBObjects();   // the game's record hooks: signals read and store records in the database
    TObjectDB& DB = SceneObjectDB();
    DB.Clear();
    // A pattern gate fed by 16 inputs (input k has state word k); its state is one bit per input.
    // It signals only on a match, and its pattern is never met.
    constexpr uint32_t Gate = 100;
    int32_t H;
    ASSERT_TRUE(DB.AddEntry(Gate, H));
    ASSERT_TRUE(DB.SetEntryData(H, OperativeRecord(OK_Gate, GT_Pattern, GF_OnlyOnMatch, 0, 0x10000)));
    DB.SetObjCls(H, ORT_Operative);
    for (uint32_t K = 0; K < 16; ++K) {
        ASSERT_TRUE(DB.AddEntry(1 + K, H));
        ASSERT_TRUE(DB.SetEntryData(H, OperativeRecord(OK_PushTarget, 0, 0, uint16_t(K), 0)));
        DB.SetObjCls(H, ORT_Operative);
    }
    const std::vector<uint8_t> Still = OperativeRecord(OK_Gate, GT_Pattern, GF_OnlyOnMatch, 0, 0x10000);
    TScene Scene;
    std::atomic<bool> Done = false;
    std::atomic<int> Stores = 0;
    // Each input pressed and let go in turn: the gate's state is 0 or one bit at every moment.
    std::thread Sim([&] {
        for (int Round = 0; !Done.load() || Round < 2000; ++Round) {
            const uint32_t Input = ScopeScene | uint32_t(1 + Round % 16);
            SendObjectSignal(Scene, ScopeScene | Gate, Input, 1);
            SendObjectSignal(Scene, ScopeScene | Gate, Input, 0);
            Stores += 2;
        }
    });
    int Reads = 0, Changed = 0, Wrong = 0;
    const int32_t G = DB.GetEntryUID(Gate);
    while (Stores.load() < 4000 || Reads < 2000) {
        const TObjDBView V = DB.GetEntryView(G);
        ++Reads;
        if (V.size() != Still.size()) { ++Wrong; continue; }
        const auto StateOf = [&V] { return uint32_t(V[PropBlockHead + OPR_State] | V[PropBlockHead + OPR_State + 1] << 8); };
        const uint32_t State = StateOf();
        // Everything but the state word is as it was, and the state is 0 or one input's bit.
        for (size_t I = 0; I < Still.size(); ++I)
            if ((I < PropBlockHead + OPR_State || I > PropBlockHead + OPR_State + 1) && V[I] != Still[I]) ++Wrong;
        if (std::popcount(State) > 1) ++Wrong;
        std::this_thread::yield();
        // Read again through the same view: nothing may have been stored meanwhile.
        if (StateOf() != State) ++Changed;
    }
    Done = true;
    Sim.join();
    EXPECT_EQ(Changed, 0) << "the gate's state changed under a view";
    EXPECT_EQ(Wrong, 0);
    // The stores go to the database: every input was let go, and one more press shows in place.
    std::vector<uint8_t> After;
    ASSERT_TRUE(DB.CopyEntryData(G, After));
    EXPECT_EQ(After, Still);
    SendObjectSignal(Scene, ScopeScene | Gate, ScopeScene | 4, 1);
    ASSERT_TRUE(DB.CopyEntryData(G, After));
    EXPECT_EQ(After[PropBlockHead + OPR_State], 1u << 3);
    FinaliseDBObjects();
    DB.Clear();
}

}  // namespace
