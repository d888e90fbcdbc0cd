// File access over POSIX: opening for reading with a case-insensitive fallback, positioned reads,
// whole-file atomic writes, single-level folder creation and existence checks.
//
// Paths may use "\" or "/" between folders (data and project files spell Windows paths such as
// "Data\Resource.lpk"); both are read as "/". When a path does not exist as spelled, each of its
// parts is looked up again ignoring ASCII case, so "Resource.lpk" finds "resource.lpk".
//
// Threads: every function may be called from any thread. A descriptor from PlatOpenRead may be
// read by several threads at once (reads are positioned, there is no shared file position); it
// must not be closed while another thread still reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// -- Paths --------------------------------------------------------------------------------------

// The path with every "\" turned into "/".
std::string PlatNativePath(std::string_view Path);
// The path of an existing file or folder: the path as spelled when it exists, otherwise the first
// match found part by part ignoring ASCII case; "" when nothing matches.
std::string PlatFindPath(std::string_view Path);
// True when the path (found as PlatFindPath finds it) names a regular file.
bool PlatIsFile(std::string_view Path);

// -- Reading ------------------------------------------------------------------------------------

// Opens an existing regular file for reading (sequential-scan hint given); -1 on failure, with
// errno kept for PlatLastErrorText.
int PlatOpenRead(std::string_view Path);
void PlatClose(int Fd);
// Size in bytes of an open file; false when it cannot be asked.
bool PlatFileSize(int Fd, uint64_t& Size);
// Reads exactly Count bytes at Offset (retrying short reads and interrupts); false when the file
// ends first or the read fails.
bool PlatReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset);

// The whole content of a regular file (below 2 GiB) into Bytes. Missing: no such file;
// Failed: it exists but could not be read.
enum class TPlatReadResult { Ok, Missing, Failed };
TPlatReadResult PlatReadWholeFile(std::string_view Path, std::vector<uint8_t>& Bytes);

// -- Writing ------------------------------------------------------------------------------------

// Writes Size bytes as the whole new content of Path: a temporary file in the same folder is
// written, flushed to disk and renamed over Path, so a reader never sees a half-written file and a
// failed write leaves the old file as it was. An existing file whose name differs only in case is
// replaced in place of making a second one. False on any failure (the temporary file is removed).
bool PlatWriteFileAtomic(std::string_view Path, const void* Data, size_t Size);

// Removes what PlatWriteFileAtomic leaves behind when a process dies between writing and renaming:
// regular files in Path's folder named "." + Path's file name + ".tmp" + six characters. Call it only
// while no other process can be writing Path (the single-instance lock held). Returns how many
// files were removed.
int PlatRemoveStaleAtomicTemps(std::string_view Path);
// The same for every file of Folder ("" = the working folder) whose name IsTarget accepts: a
// family of files (the save slots) swept in one pass over the folder.
int PlatRemoveStaleAtomicTempsIf(std::string_view Folder, const std::function<bool(std::string_view Name)>& IsTarget);

// -- Folders ------------------------------------------------------------------------------------

// Creates one folder level (mode 0755); true when it exists afterwards.
bool PlatCreateDir(std::string_view Path);

// -- Files kept open for writing -----------------------------------------------------------------

// Opens a regular file for reading and writing (other processes may read it), creating it (mode
// 0644) when Create is set and it is missing; -1 on failure, with errno kept for PlatLastErrorText.
int PlatOpenReadWrite(std::string_view Path, bool Create);
// Writes exactly Count bytes at Offset (retrying short writes and interrupts); false when any part
// of the write fails.
bool PlatWriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset);
// Flushes the file's data and size to the disk; false when the disk refused.
bool PlatSyncFile(int Fd);
// Deletes a file; true when it is gone afterwards (it may not have existed).
bool PlatRemoveFile(std::string_view Path);
