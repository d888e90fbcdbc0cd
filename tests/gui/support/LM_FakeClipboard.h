// A clipboard of the test's own for the text fields and boxes: put it in with
// FieldClipboardSet = FakeClipboard::Set and FieldClipboardGet = FakeClipboard::Get, then read or
// fill FakeClipboard::Text.
#pragma once

#include <string>

struct FakeClipboard {
    static inline std::string Text;
    static bool Set(const std::string& T) {
        Text = T;
        return true;
    }
    static bool Get(std::string& T) {
        T = Text;
        return true;
    }
};
