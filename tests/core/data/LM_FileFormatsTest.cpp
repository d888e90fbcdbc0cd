// The registry of readers by file extension.
#include "core/data/LM_FileFormats.h"

#include <gtest/gtest.h>

// -- File formats -------------------------------------------------------------------------------

namespace {
// Neither reader is called here. The test tells them apart by address only.
bool ReadA(void*, TMemoryBlock&) { return true; }
bool ReadB(void*, TMemoryBlock&) { return false; }
}  // namespace

TEST(FileFormats, RegistrationOrderAndCaseFreeLookup) {
    TFileFormatList List;
    EXPECT_EQ(List.AddFormat(StrToCStr("lmi"), nullptr, "Lumarch Image"), 0);
    EXPECT_EQ(List.AddFormat(StrToCStr("tga"), ReadA, "Targa"), 1);
    List.Formats[1].BaseType = 1;   // a derived format stays behind plain formats added later
    // The plain format takes index 1 and pushes the derived "tga" to 2, so an index got from an
    // earlier AddFormat() may no longer fit.
    EXPECT_EQ(List.AddFormat(StrToCStr("png"), ReadB, "PNG"), 1);
    EXPECT_EQ(List.FindFormat(StrToCStr("LMI")), 0);
    EXPECT_EQ(List.FindFormat(StrToCStr("Tga")), 2);
    EXPECT_EQ(List.FindFormat(StrToCStr("bmp")), -1);
    EXPECT_EQ(GetFileFormatReadProc(List, 1), &ReadB);
    // Three formats use indices 0 to 2, so 3 is the first one out of range. -1 is what a failed
    // FindFormat() returns, and it can be passed on directly.
    EXPECT_EQ(GetFileFormatReadProc(List, 3), nullptr);
    EXPECT_EQ(GetFileFormatReadProc(List, -1), nullptr);
    EXPECT_EQ(List.Formats[0].Desc, "Lumarch Image");
    List.Free();
    EXPECT_EQ(List.Count(), 0);
}
