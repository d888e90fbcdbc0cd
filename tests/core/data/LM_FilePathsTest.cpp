// The directory table and the search lists.
#include "core/data/LM_FilePaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// -- Directory table and search lists ------------------------------------------------------------

TEST(FilePaths, AddFilePathSharesOnlyTextsWithASeparator) {
    ClearFilePaths();
    const uint32_t A = AddFilePath("/data/tex/");
    // The text already ends in a separator, so it equals the stored one. The same handle comes
    // back and its count rises to 2.
    const uint32_t B = AddFilePath("/data/tex/");
    EXPECT_EQ(A, B);
    EXPECT_EQ(GetFilePathRefCount(A), 2);
    const uint32_t C = AddFilePath("/data/obj");
    const uint32_t D = AddFilePath("/data/obj");
    EXPECT_NE(C, D) << "stored with a separator appended, so the bare text never matches";
    EXPECT_EQ(GetFilePath(C), "/data/obj\\");
    EXPECT_EQ(FilePathCount(), 3);
    // Handles start at 1. With three entries, 0 and 4 are the nearest values outside the table,
    // and both give an empty text.
    EXPECT_EQ(GetFilePath(0), "");
    EXPECT_EQ(GetFilePath(4), "");
    ClearFilePaths();
    EXPECT_EQ(FilePathCount(), 0);
}

TEST(FilePaths, SharedListsCountReferencesAndReuseSlots) {
    TSharedFilePaths List;
    const uint32_t A = List.Add("/a");
    const uint32_t B = List.Add("/b/");
    // "/a" was stored as "/a\", so this finds the first entry and makes no third one.
    EXPECT_EQ(List.Add("/a\\"), A) << "the separator is added before comparing";
    EXPECT_EQ(List.Entry(A).RefCount, 2);
    EXPECT_EQ(List.SearchOrder(), (std::vector<std::string>{"/b/", "/a\\"})) << "last entry first";

    List.Remove(B);   // the handle equal to Count releases the last entry
    EXPECT_EQ(List.Entry(B).RefCount, 0);
    List.Remove(B);
    EXPECT_EQ(List.Entry(B).RefCount, 0) << "never below zero";
    // Handles outside the list are ignored, and the one entry still referenced keeps its place.
    List.Remove(0);
    List.Remove(99);
    // An entry without references drops out of the search order, though its slot remains.
    EXPECT_EQ(List.SearchOrder(), (std::vector<std::string>{"/a\\"}));

    // Reusing the slot makes an old handle valid again for a different folder, so B must not be
    // kept after its last Remove().
    EXPECT_EQ(List.Add("/c"), B) << "a new text goes into the free slot";
    EXPECT_EQ(List.Count(), 2);
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
}
