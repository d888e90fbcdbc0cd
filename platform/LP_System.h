// Facts about the process and the machine, and the folders the game may write to. Any thread.
#pragma once

#include <string>

std::string PlatExePath();        // full path of the running executable ("" when unknown)
int PlatCpuCount();               // logical processors available to the process, at least 1

// The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share; no trailing separator.
std::string PlatUserDataDir();
// A private folder for run-time files (locks, sockets): $XDG_RUNTIME_DIR, else /tmp/lumarch-<uid>.
std::string PlatRuntimeDir();
// Creates a folder and every missing parent, one level at a time (mode 0700 for new folders).
// On failure Why (when given) says which level failed and why: a file standing where a folder
// should be, or the system's reason.
bool PlatMakeDirs(const std::string& Path, std::string* Why = nullptr);
bool PlatFileExists(const std::string& Path);
// True when files can be made in the folder (it exists, and neither its permissions nor a
// read-only file system forbid it); else Why (when given) holds the system's reason.
bool PlatFolderWritable(const std::string& Path, std::string* Why = nullptr);

// Text of the last system error of this thread (errno), for reports.
std::string PlatLastErrorText();

// SIGINT and SIGTERM set *Flag (an orderly quit at the next frame) instead of ending the process.
#include <atomic>
void PlatCatchQuitSignals(std::atomic<bool>* Flag);
