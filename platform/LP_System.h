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
bool PlatMakeDirs(const std::string& Path);
bool PlatFileExists(const std::string& Path);

// Text of the last system error of this thread (errno), for reports.
std::string PlatLastErrorText();

// SIGINT and SIGTERM set *Flag (an orderly quit at the next frame) instead of ending the process.
#include <atomic>
void PlatCatchQuitSignals(std::atomic<bool>* Flag);
