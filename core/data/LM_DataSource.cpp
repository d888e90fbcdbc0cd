/*
 * Builds source records and turns them into names and paths. The builders combine a name kind with
 * the caller's location bits in SrcType; the readers mask the kind out again and use it to pick
 * Name or Path. The name and path functions share GetDataSourceText for that choice, while the
 * base-name function branches itself because each kind is cut differently.
 */
#include "core/data/LM_DataSource.h"

#include <algorithm>

#include "core/data/LM_FileNames.h"
#include "core/data/LM_FilePaths.h"

TDataSource MakeNameSource(const CStr& Name, uint32_t Location, uint32_t SrcHndl) {
    TDataSource Src;
    Src.SrcType = DS_NameCStr | Location;
    Src.SrcHndl = SrcHndl;
    Src.Name = Name;
    return Src;
}

TDataSource MakePathSource(std::string_view Path, uint32_t Location, uint32_t SrcHndl) {
    TDataSource Src;
    Src.SrcType = DS_NamePath | Location;
    Src.SrcHndl = SrcHndl;
    Src.Path = Path;
    return Src;
}

bool GetDataSourceText(const TDataSource& Src, std::string& Text) {
    switch (Src.SrcType & DS_NameMask) {
    case DS_NameCStr: Text = CStrToPChar(Src.Name); return true;
    case DS_NamePath: Text = Src.Path; return true;
    default: return false;
    }
}

std::string GetDataSourceName(const TDataSource& Src) {
    std::string Name;
    return GetDataSourceText(Src, Name) ? Name : std::string();
}

void GetDataSourceBaseName(const TDataSource& Src, CStr& Name) {
    const uint32_t Kind = Src.SrcType & DS_NameMask;
    if (Kind == DS_NameCStr) {
        Name = Src.Name;
        const int Len = CStrLength(Name);
        // Stopping at 1 keeps ".cfg" whole, while "a.b.tga" becomes "a.b". Zeroing to the end
        // keeps the padding that whole 16-byte comparisons need.
        for (int I = Len - 1; I >= 1; --I)
            if (Name[I] == '.') {
                std::fill(Name.begin() + I, Name.end(), '\0');
                break;
            }
        return;
    }
    if (Kind != DS_NamePath) return;
    const std::string& Text = Src.Path;
    size_t Start = 0;
    for (size_t I = Text.size(); I-- > 0;)
        if (IsPathSeparator(Text[I])) {
            Start = I + 1;
            break;
        }
    size_t End = Text.size();
    const size_t Dot = Text.find_last_of('.');
    // A dot before Start belongs to a folder: in "maps.v2/rock" Start is 8 and Dot 4, so "rock"
    // stays uncut.
    if (Dot != std::string::npos && Dot > Start) End = Dot;
    StrToCStr(std::string_view(Text).substr(Start, End - Start), Name);
}

std::string GetDataSourcePath(const TDataSource& Src) {
    std::string Name;
    GetDataSourceText(Src, Name);
    // The search skips the first character, so "/rock.tga" still gets the folder in front.
    if ((Src.SrcType & DS_NameMask) == DS_NamePath && Name.size() > 1 &&
        Name.find_first_of("\\/", 1) != std::string::npos)
        return Name;
    const std::string Dir = Src.SrcHndl == 0 ? GetCurrentDataDir() : GetFilePath(Src.SrcHndl);
    return Dir + Name;
}
