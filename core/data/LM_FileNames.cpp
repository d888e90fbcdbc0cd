/*
 * Cuts, swaps and checks parts of file names purely as text, without touching the disk.
 */
#include "core/data/LM_FileNames.h"

#include "core/names/LM_PathParts.h"

bool IsAbsolutePath(std::string_view Path) {
    if (!Path.empty() && IsPathSeparator(Path[0])) return true;
    return Path.size() >= 2 && Path[1] == ':';
}

void ExtractExtCStr(std::string_view Text, CStr& Ext) {
    Ext.fill('\0');
    // Offset 0 is not tested, so ".ini" has no extension; "a.tar.gz" gives "gz".
    for (size_t I = Text.size(); I-- > 1;)
        if (Text[I] == '.') {
            StrToCStr(Text.substr(I + 1), Ext);
            return;
        }
}

std::string ReplaceFileExt(std::string_view Name, const CStr& Ext) {
    std::string Dotted = ".";
    Dotted += CStrToPChar(Ext);
    return ReplaceFileExt(Name, Dotted);
}

void ChangeCStrExt(const CStr& Source, const CStr& Ext, CStr& Target) {
    Target = Source;
    const int Len = CStrLength(Source);
    // Stays at the text's end when no dot is found; for "tree.lvo" it becomes 4.
    int At = Len;
    for (int I = Len - 1; I >= 1; --I)
        if (Source[I] == '.') {
            At = I;
            break;
        }
    CopyCStrAt(Target, Ext, At);   // a full 16-character name without a dot has no room: unchanged
}

bool IsSafeDataName(std::string_view Name) {
    if (Name.empty() || IsAbsolutePath(Name)) return false;
    // C file calls would stop at the NUL, short of the text tested here.
    if (Name.find('\0') != std::string_view::npos) return false;
    size_t Start = 0;
    // Only whole parts count: "a/../b" fails, "a..b" passes. After the last part Start is size +
    // 1, which ends the loop.
    while (Start <= Name.size()) {
        size_t End = Name.find_first_of("\\/", Start);
        if (End == std::string_view::npos) End = Name.size();
        if (Name.substr(Start, End - Start) == "..") return false;
        Start = End + 1;
    }
    return true;
}
