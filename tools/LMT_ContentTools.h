// The content-file tools, run through their entry functions: each takes the arguments after the
// program name and returns the exit code (0 done, 1 a file refused or unreadable, 2 usage).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// lmcprint file: the chunk tree of a content file (ids, offsets, sizes, node names and kinds, mesh
// counts), as the content reader reads it. A file the reader refuses: its message, exit 1.
int RunLmcPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// Content files written by the engine's writer from small scenes built here: every node kind, a
// mesh with several streams, parts, face flags, smoothing groups, voxels and key frames, an
// instance, a grid level, a material, a library instance and a placement with child transforms,
// a rigid body and a character; and the header alone. The fuzz seeds and the tool tests use them.
std::vector<std::vector<uint8_t>> MakeContentSeeds();
