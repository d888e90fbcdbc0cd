// The command-line front ends of the package writer: lpkpack, lpklist, lpkextract, lslprint,
// lslpack.
// Packages and string libraries are read through the engine's own readers, so a file the tools
// accept is a file the game accepts.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>

#include "core/data/LM_DataFiles.h"
#include "core/data/LM_FileNames.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "core/names/LM_PathParts.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// Bytes as printable text: "\\", "\n", "\t" and "\xNN" for the rest of the non-printables.
std::string EscapeText(std::string_view Text) {
    std::string Out;
    for (unsigned char C : Text) {
        // The backslash is escaped too, so a newline and a literal backslash followed by n print
        // differently.
        if (C == '\\') Out += "\\\\";
        else if (C == '\n') Out += "\\n";
        else if (C == '\t') Out += "\\t";
        else if (C >= 32 && C < 127) Out += char(C);
        else Out += "\\x" + HexText(C, 2);
    }
    return Out;
}

// An entry name that may become a file name inside the target folder: one plain part.
bool IsSafeEntryFileName(const std::string& Name) {
    // The dot would name the folder itself. Separators and the colon are refused on every host, so
    // names such as a/b or c:x cannot choose another folder or drive.
    return IsSafeDataName(Name) && Name != "." && Name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

int RunLpkPack(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    // Must outlive the calls below: the writer reports its refusals through the message sink,
    // which is why a failed AddEntry returns 1 with no message printed here.
    TSinkToStream Sink(Err);
    if (Args.size() < 2) {
        Err << "usage: lpkpack out.lpk file1 [file2 ...]\n";
        return 2;
    }
    TPackageWriter Writer;
    for (size_t I = 1; I < Args.size(); ++I) {
        std::vector<uint8_t> Bytes;
        if (!ReadHostFile(Args[I], Bytes)) {
            Err << "lpkpack: cannot read " << Args[I] << '\n';
            return 1;
        }
        // Only the last path part becomes the entry name, so a/x.bin and b/x.bin clash and the
        // second is refused. Nothing is saved until every input has been added, so a failure here
        // leaves an existing output file as it was.
        if (!Writer.AddEntry(ExtractFileNamePart(Args[I]), std::move(Bytes))) return 1;
    }
    if (!Writer.Save(Args[0])) {
        Err << "lpkpack: cannot write " << Args[0] << '\n';
        return 1;
    }
    Out << "lpkpack: " << Writer.Count() << " entries written to " << Args[0] << '\n';
    return 0;
}

int RunLpkList(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TSinkToStream Sink(Err);
    if (Args.size() != 1) {
        Err << "usage: lpklist package.lpk\n";
        return 2;
    }
    TPackageLibrary Lib;
    Lib.SetSource(Args[0]);
    // SetSource has to come first, as it names the file that Update reads. On failure the reader
    // has already given its reason through Sink.
    if (!Lib.Update()) return 1;
    char Line[96];
    Out << "name             pos        size       format flags\n";
    for (const TDataLibEntry& E : Lib.Entry) {
        // Sixteen columns hold the longest plain name; a name with escapes takes more and shifts
        // the columns after it.
        std::snprintf(Line, sizeof Line, "%-16s %-10u %-10u %-6u 0x%s\n", EscapeText(CStrToPChar(E.Name)).c_str(),
                      E.Pos, E.Size, E.FFmt, HexText(E.Flags, 8).c_str());
        Out << Line;
    }
    return 0;
}

int RunLpkExtract(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TSinkToStream Sink(Err);
    if (Args.size() != 2) {
        Err << "usage: lpkextract package.lpk folder\n";
        return 2;
    }
    TPackageLibrary Lib;
    Lib.SetSource(Args[0]);
    if (!Lib.Update()) return 1;
    std::string Folder = Args[1];
    // Entry names are appended directly to Folder, so it must end in a separator: out becomes
    // out/, while out/ stays as it is.
    if (Folder.back() != '/' && Folder.back() != '\\') Folder += '/';
    CreateDirectoryPath(Folder);
    // Once set to 1 it stays so. A bad entry is skipped and the rest are still extracted, so exit
    // code 1 can go with a partly filled folder.
    int Result = 0;
    for (int32_t I = 0; I < Lib.Entriesn(); ++I) {
        const std::string Name = CStrToPChar(Lib.Entry[size_t(I)].Name);
        if (!IsSafeEntryFileName(Name)) {
            // Escaped because a refused name may hold control bytes that would otherwise go
            // straight to the terminal.
            Err << "lpkextract: refused entry name " << EscapeText(Name) << '\n';
            Result = 1;
            continue;
        }
        TMemoryBlock Block;
        // The && order matters: if the entry's data cannot be fetched, no file is written for it.
        // Entry indexes start at 0 here, unlike string library handles.
        const bool Ok = Lib.GetEntryData(I, Block) && WriteMemBlockFile(Folder + Name, Block);
        if (!Ok) {
            Err << "lpkextract: cannot extract " << Name << '\n';
            Result = 1;
            continue;
        }
        Out << Name << '\n';
    }
    return Result;
}

int RunLslPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TSinkToStream Sink(Err);
    if (Args.size() != 1) {
        Err << "usage: lslprint library\n";
        return 2;
    }
    TStringLibrary Lib;
    Lib.SetSource(Args[0]);
    if (!Lib.Update()) return 1;
    // Handles start at 1 while Entry starts at 0, so handle 3 is described by Entry[2].
    for (int32_t H = 1; H <= Lib.Entries(); ++H) {
        const TStringLibEntry& E = Lib.Entry[size_t(H - 1)];
        // Declared inside the loop so that a row which yields no text cannot show the text of the
        // row before it.
        std::string Text;
        Lib.GetEntryData(H, Text);
        Out << H << " refs " << E.RefCount << " pos " << E.Pos << " size " << E.Size << ": " << EscapeText(Text)
            << '\n';
    }
    return 0;
}

int RunLslPack(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TSinkToStream Sink(Err);
    // The output name alone is enough, and then a library without texts is written.
    if (Args.empty()) {
        Err << "usage: lslpack out.ldb [text1 text2 ...]\n";
        return 2;
    }
    // Args[0] is the output path, so the texts start at Args[1]. Args[1] becomes Texts[0] and gets
    // handle 1, which makes argument numbers and handles agree.
    if (!SaveStringLibrary(Args[0], std::vector<std::string>(Args.begin() + 1, Args.end()))) {
        Err << "lslpack: cannot write " << Args[0] << '\n';
        return 1;
    }
    Out << "lslpack: " << Args.size() - 1 << " texts written to " << Args[0] << '\n';
    return 0;
}
