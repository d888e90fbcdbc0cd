// Writers for the engine's package files (.lpk) and string-library files, and the command-line
// tools built on them (lpkpack, lpklist, lpkextract, lslprint, lslpack). The engine itself never writes
// packages; these produce exactly the bytes its readers (core/LM_DataManager.h) accept.
// Threads: a TPackageWriter belongs to one thread; the free functions keep no state.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/LM_Names.h"

// -- Packages ---------------------------------------------------------------------------------

// Collects entries, then writes them as one package: directory sorted by CompareCStr over the
// lower-cased names, data in directory order. Refusals go to the message sink and return false.
class TPackageWriter {
public:
    // Name: at most 16 bytes, stored lower-case. Refused: empty, too long, or already present
    // (names differing only in case are the same name).
    bool AddEntry(std::string_view Name, std::vector<uint8_t> Bytes, uint32_t FFmt = 0,
                  uint32_t Flags = 0);
    // A second name for the bytes of an entry already added (no second copy in the file).
    bool AddAlias(std::string_view Name, std::string_view ExistingName, uint32_t FFmt = 0,
                  uint32_t Flags = 0);
    int32_t Count() const { return int32_t(Entries.size()); }

    // The whole package file. An empty writer gives the 8-byte header with D = 0.
    std::vector<uint8_t> Build() const;
    // Build, then written atomically to Path.
    bool Save(std::string_view Path) const;

private:
    struct TPending {
        CStr Name{};
        uint32_t FFmt = 0, Flags = 0;
        int32_t Blob = 0;   // index in Blobs
    };
    int32_t Find(const CStr& Name) const;
    bool CheckName(std::string_view Name, CStr& Out) const;

    std::vector<TPending> Entries;
    std::vector<std::vector<uint8_t>> Blobs;
};

// -- String libraries --------------------------------------------------------------------------

// A string library whose handle i + 1 holds Texts[i] with reference count 1 (empty texts give a
// row of size 0). No texts: the 8-byte header alone. Written by the engine's own TStringLibrary.
std::vector<uint8_t> BuildStringLibrary(const std::vector<std::string>& Texts);
bool SaveStringLibrary(std::string_view Path, const std::vector<std::string>& Texts);

// -- Command-line tools ------------------------------------------------------------------------
// Each takes the arguments after the program name, prints to Out and Err, and returns the exit
// code: 0 on success, 1 for a refused file or a failed write, 2 for a usage error. A file that the
// engine's reader refuses prints the reader's message on Err.

int RunLpkPack(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunLpkList(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunLpkExtract(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunLslPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
// lslpack out.ldb text1 [text2 ...]: handle i holds text i (fuzz seeds, test data).
int RunLslPack(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
