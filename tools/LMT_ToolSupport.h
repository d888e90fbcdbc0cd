// What the command-line tools share: messages from the engine's readers printed on the tool's
// error stream instead of a log, and whole-file reading for files outside the game's folders.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/LM_MessageSink.h"

// While alive, every message reported goes to Err as "Caption: Text" (the tools have no log).
class TSinkToStream {
public:
    explicit TSinkToStream(std::ostream& Err) : Saved(MessageSink), SavedStream(Target) {
        Target = &Err;
        MessageSink = Print;
    }
    ~TSinkToStream() {
        MessageSink = Saved;
        Target = SavedStream;
    }
    TSinkToStream(const TSinkToStream&) = delete;
    TSinkToStream& operator=(const TSinkToStream&) = delete;

private:
    static void Print(uint32_t, const std::string& Caption, const std::string& Text) {
        if (Target) *Target << PrintableText(Caption) << ": " << PrintableText(Text) << '\n';
    }
    static inline std::ostream* Target = nullptr;
    TMessageSinkProc Saved;
    std::ostream* SavedStream;
};

inline bool ReadHostFile(const std::string& Path, std::vector<uint8_t>& Bytes) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return false;
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    return !In.bad();
}
