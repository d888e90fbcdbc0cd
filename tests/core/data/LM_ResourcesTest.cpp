// Executable resources: registration, lookup ignoring case, read-only blocks.
#include "core/data/LM_Resources.h"

#include <gtest/gtest.h>

// -- Executable resources ------------------------------------------------------------------------

TEST(Resources, LookupIgnoresCaseAndGivesReadOnlyBlocks) {
    // Blocks are compared by address with these arrays, so a loaded resource has to point straight
    // at the registered bytes; a copy with equal contents would fail.
    static const uint8_t Font[5] = {'L', 'M', 'I', 0, 1};
    static const uint8_t Cursor[2] = {9, 9};
    static const TResourceEntry Table[] = {{"Lumarch06R_lmi", Font, 5}, {"QVCDfltM", Cursor, 2}};
    RegisterResourceTable(Table, 2);

    TMemoryBlock Block;
    const TDataSource ByCStr = MakeNameSource(StrToCStr("LUMARCH06R_LMI"), DS_Resource);
    ASSERT_TRUE(LoadResourceBlock(ByCStr, Block));
    EXPECT_EQ(Block.Memory(), Font);
    EXPECT_EQ(Block.Size(), 5u);
    EXPECT_EQ(Block.Kind(), MB_Resource);
    EXPECT_FALSE(Block.Owned());
    EXPECT_NE(Block.MemSize(), 0u) << "the handle";
    // A resource block refuses to grow, yet Resize(0) succeeds, so the same Block can be reused
    // for the next load.
    EXPECT_FALSE(Block.Resize(9));
    EXPECT_TRUE(Block.Resize(0));

    TDataSource ByPath = MakePathSource("qvcdfltm", DS_Resource);
    ASSERT_TRUE(LoadResourceBlock(ByPath, Block));
    EXPECT_EQ(Block.Memory(), Cursor);

    const TDataSource Missing = MakeNameSource(StrToCStr("nothing"), DS_Resource);
    EXPECT_FALSE(LoadResourceBlock(Missing, Block));
    TDataSource Buffer;
    // Only the type flags are set here, so a name-buffer source that carries no name must fail to
    // load.
    Buffer.SrcType = DS_NameBuffer | DS_Resource;
    EXPECT_FALSE(LoadResourceBlock(Buffer, Block));

    // The registry outlives this test, so the table is dropped by the same pointer it was
    // registered with; otherwise later tests would still find its names.
    UnregisterResourceTable(Table);
    EXPECT_EQ(FindResourceEntry("QVCDfltM"), nullptr);
}
