#include "core/names/LM_PathParts.h"

namespace {

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

// A ":" separates only as a drive prefix ("C:"): on POSIX it is an ordinary file-name character.
bool IsDriveColon(std::string_view Path, size_t I) { return I == 1 && Path[I] == ':' && IsLetter(Path[0]); }
bool IsSeparator(char C) { return C == '/' || C == '\\'; }

// Index of the last folder separator (and drive colon when WithDrive), or npos.
size_t LastSeparator(std::string_view Path, bool WithDrive) {
    for (size_t I = Path.size(); I-- > 0;)
        if (IsSeparator(Path[I]) || (WithDrive && IsDriveColon(Path, I))) return I;
    return std::string_view::npos;
}

}  // namespace

std::string ExtractFileNamePart(std::string_view Path) {
    const size_t P = LastSeparator(Path, false);
    return std::string(P == std::string_view::npos ? Path : Path.substr(P + 1));
}

std::string ExtractFilePathPart(std::string_view Path) {
    const size_t P = LastSeparator(Path, true);
    return P == std::string_view::npos ? std::string() : std::string(Path.substr(0, P + 1));
}

std::string ReplaceFileExt(std::string_view Path, std::string_view Ext) {
    const size_t Sep = LastSeparator(Path, true);
    const size_t Dot = Path.rfind('.');
    const bool DotInName = Dot != std::string_view::npos && (Sep == std::string_view::npos || Dot > Sep);
    return std::string(DotInName ? Path.substr(0, Dot) : Path) + std::string(Ext);
}
