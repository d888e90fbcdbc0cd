// The parts of file names and paths: the file name, the folder, the extension. Both "/" and "\"
// separate folders; a ":" counts only as the drive prefix of a path ("C:name"). No state; may be
// called from any thread.
#pragma once

#include <string>
#include <string_view>

// The text after the last separator; the whole path when there is none.
std::string ExtractFileNamePart(std::string_view Path);
// The text up to and including the last separator (or drive colon); empty when there is none.
std::string ExtractFilePathPart(std::string_view Path);
// Path with the extension of its file name replaced by Ext (which carries its own dot), or Ext
// appended when the file name has no dot. Dots in folder names are never touched.
std::string ReplaceFileExt(std::string_view Path, std::string_view Ext);
