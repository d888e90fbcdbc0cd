// 16-byte CStr names from texts of any length: long texts numbered so that long names sharing a
// beginning stay apart, or cut with an ellipsis. Owns the long-name table behind StrToUniqueCStr
// (guarded by its own mutex); may be called from any thread.
#pragma once

#include <string_view>

#include "core/names/LM_Names.h"

// Up to 16 characters: copied and zero-padded. Longer: the first 13 characters, "~" and a two-digit
// counter that tells apart long names sharing those 13 characters ("01", "02", ... in the order they
// were first converted). The same long name always gets the same result while the program runs.
void StrToUniqueCStr(std::string_view S, CStr& N);
// Up to 16 characters: copied and zero-padded. Longer: the first 15 and the ellipsis byte 133.
void StrToCStrCut(std::string_view S, CStr& N);
