// File-name helpers: extensions and names from data that may become part of a path.
#include "core/data/LM_FileNames.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(DataNames, ExtensionHelpers) {
    // The text after the last dot counts, and a dot at the start gives no extension. Folders are
    // not looked at, so "dir.x\file" yields "x\file".
    const struct { const char* Text; const char* Want; } Exts[] = {
        {"image.LMI", "LMI"}, {"noext", ""}, {".lmi", ""}, {"a.b.c", "c"}, {"dir.x\\file", "x\\file"},
    };
    for (const auto& C : Exts) {
        CStr Got;
        Got.fill('#');
        ExtractExtCStr(C.Text, Got);
        EXPECT_EQ(Got, StrToCStr(C.Want)) << C.Text;
    }

    // The result is cut at 16 characters: 14 letters leave room for ".l" only, and 16 letters
    // leave room for nothing.
    const struct { const char* Source; const char* Ext; const char* Want; } Changes[] = {
        {"level01", ".lva", "level01.lva"},
        {"level01.lmc", ".lva", "level01.lva"},
        {".hidden", ".lva", ".hidden.lva"},
        {"abcdefghijklmn", ".lva", "abcdefghijklmn.l"},
        {"abcdefghijklmnop", ".lva", "abcdefghijklmnop"},
    };
    for (const auto& C : Changes) {
        CStr Got;
        ChangeCStrExt(StrToCStr(C.Source), StrToCStr(C.Ext), Got);
        EXPECT_EQ(Got, StrToCStr(C.Want)) << C.Source;
    }

    // The extension is passed without its dot here, while ChangeCStrExt() gets it with the dot.
    EXPECT_EQ(ReplaceFileExt("C:\\Games\\kelmora.exe", StrToCStr("log")), "C:\\Games\\kelmora.log");
    EXPECT_EQ(ReplaceFileExt("/opt/v1.2/kelmora", StrToCStr("log")), "/opt/v1.2/kelmora.log");
}

TEST(DataNames, SafeDataNames) {
    // ".." is refused as a whole path part behind either kind of slash, even where "a/../b" would
    // stay inside the folder. As a piece of a name, as in "a..b", it is allowed.
    const struct { const char* Name; bool Safe; } Cases[] = {
        {"wall01.lmi", true},  {"sub\\wall.lmi", true}, {"a..b", true},     {"", false},
        {"/etc/passwd", false}, {"\\share", false},      {"C:\\x", false},   {"..", false},
        {"../x", false},        {"a\\..\\..\\x", false}, {"a/../b", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsSafeDataName(C.Name), C.Safe) << C.Name;
    // The explicit length keeps the zero byte in the view; a plain literal would end at "a".
    EXPECT_FALSE(IsSafeDataName(std::string_view("a\0b", 3)));
}
