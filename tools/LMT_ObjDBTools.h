// Object database images for the command line: objdbprint, and the sample images the fuzz seeds
// and tests start from.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// objdbprint file.ldb: the image's tag, each entry (UID, class bits, position, size) and each
// entry's property blocks (type code, size). 0 when printed, 1 (with the reader's message on Err)
// for a file that cannot be read or an image the reader refuses, 2 for bad arguments.
int RunObjDBPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// A small current-version image written by the database's own writer: a template with an
// instance link and a weapon block, an instance of it, and an empty object.
std::vector<uint8_t> SampleObjectDBImage();
