// Memory blocks: the kinds, their resizing rules, and who frees the bytes.
#include "core/data/LM_MemoryBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

// -- Memory blocks ----------------------------------------------------------------------------------

TEST(MemoryBlock, HeapAndGlobalKinds) {
    // A block made without a kind behaves as a heap block: the memory it holds is exactly the size
    // asked for, and resizing to 0 gives the bytes up and leaves a null pointer.
    TMemoryBlock Heap;
    ASSERT_TRUE(Heap.Resize(10));
    EXPECT_EQ(Heap.Size(), 10u);
    EXPECT_EQ(Heap.MemSize(), 10u);
    // Fills all ten bytes so that index 9, the last of the old size, shows whether growing to 20
    // carried the contents over.
    std::memset(Heap.Memory(), 5, 10);
    ASSERT_TRUE(Heap.Resize(20));
    EXPECT_EQ(Heap.Memory()[9], 5) << "a reallocation keeps the bytes";
    ASSERT_TRUE(Heap.Resize(0));
    EXPECT_EQ(Heap.Memory(), nullptr);
    EXPECT_EQ(Heap.Size(), 0u);

    TMemoryBlock Global(MB_Global);
    // Global memory is held in steps of 8192 bytes, rounded up: 100 takes one step, 8192 still
    // fits in one, 8193 needs two (16384), and going down to 1 gives the second step back.
    const struct { uint32_t Size, WantMem; } Steps[] = {{100, 8192}, {8192, 8192}, {8193, 16384}, {1, 8192}};
    for (const auto& Step : Steps) {
        ASSERT_TRUE(Global.Resize(Step.Size));
        EXPECT_EQ(Global.Size(), Step.Size);
        EXPECT_EQ(Global.MemSize(), Step.WantMem) << "size " << Step.Size;
    }
    // Zero is not rounded up to a step: the memory goes, but the block keeps its kind.
    ASSERT_TRUE(Global.Resize(0));
    EXPECT_EQ(Global.MemSize(), 0u);
    EXPECT_EQ(Global.Memory(), nullptr);
    EXPECT_EQ(Global.Kind(), MB_Global);
}

TEST(MemoryBlock, ResourceAndViewKinds) {
    static const uint8_t Rom[4] = {1, 2, 3, 4};
    TMemoryBlock Res = TMemoryBlock::Resource(Rom, 4, 3);
    // A resource refuses a new non-zero size and is left as it was. Resizing to 0 does succeed,
    // because it just lets go of the pointer.
    EXPECT_FALSE(Res.Resize(8));
    EXPECT_EQ(Res.Memory(), Rom);
    EXPECT_EQ(Res.Size(), 4u);
    EXPECT_TRUE(Res.Resize(0));
    EXPECT_EQ(Res.Memory(), nullptr);
    EXPECT_EQ(Res.MemSize(), 0u);

    uint8_t Buf[4] = {1, 2, 3, 4};
    TMemoryBlock Grow = TMemoryBlock::View(Buf, 4);
    // A view cannot grow in place, since Buf has just 4 bytes, so growing turns it into a heap
    // block holding a copy of them.
    ASSERT_TRUE(Grow.Resize(6));
    EXPECT_EQ(Grow.Kind(), MB_Heap);
    EXPECT_NE(Grow.Memory(), Buf);
    EXPECT_EQ(std::memcmp(Grow.Memory(), Buf, 4), 0);

    TMemoryBlock Shrink = TMemoryBlock::View(Buf, 4);
    ASSERT_TRUE(Shrink.Resize(2));
    EXPECT_EQ(Shrink.Size(), 2u);
    EXPECT_EQ(Shrink.Memory()[1], 2);

    TMemoryBlock Drop = TMemoryBlock::View(Buf, 4);
    ASSERT_TRUE(Drop.Resize(0));
    EXPECT_EQ(Drop.Memory(), nullptr);
    EXPECT_EQ(Drop.Kind(), MB_View) << "an emptied view stays a view";
}

TEST(MemoryBlock, OnlyOwnedBlocksFreeTheirBytes) {
    // A view or resource going out of scope must leave its bytes alone (the sanitiser would report
    // a bad free); a moved-from owned block must not free what it handed on (a double free).
    uint8_t Buf[4] = {1, 2, 3, 4};
    { TMemoryBlock View = TMemoryBlock::View(Buf, 4); }
    EXPECT_EQ(Buf[3], 4);
    TMemoryBlock Owned;
    ASSERT_TRUE(Owned.Resize(4));
    uint8_t* Bytes = Owned.Memory();
    // The move passes on the pointer itself, so the address stays equal through both moves and the
    // source is left null.
    TMemoryBlock Moved = std::move(Owned);
    EXPECT_EQ(Moved.Memory(), Bytes);
    EXPECT_EQ(Owned.Memory(), nullptr);
    Owned = std::move(Moved);
    EXPECT_EQ(Owned.Memory(), Bytes);
    const TMemoryBlock Lent = Owned.Borrow();
    EXPECT_FALSE(Lent.Owned());
    EXPECT_EQ(Lent.Memory(), Bytes);
    // Taken now owns the bytes, which keeps the address held by Lent valid until the end of the
    // test.
    OwnedHeapBytes Taken = Owned.TakeBytes();
    EXPECT_EQ(Taken.get(), Bytes);
    EXPECT_EQ(Owned.Memory(), nullptr);
    EXPECT_EQ(Lent.Borrow().TakeBytes(), nullptr) << "a view has no bytes to hand over";
}

TEST(MemoryBlock, CopyFromCopiesIntoTheTargetsKind) {
    uint8_t Buf[3] = {7, 8, 9};
    const TMemoryBlock Source = TMemoryBlock::View(Buf, 3);
    // Source is a view and Target is global, so a MemSize of one whole step for 3 bytes shows that
    // the target's kind decides the allocation.
    TMemoryBlock Target(MB_Global);
    ASSERT_TRUE(Target.CopyFrom(Source));
    EXPECT_EQ(Target.MemSize(), MB_GlobalStep);
    EXPECT_EQ(std::memcmp(Target.Memory(), Buf, 3), 0);
}
