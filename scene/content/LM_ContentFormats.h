// The registry of scene-content readers by file extension ("lmc" from the content reader's unit),
// which the loaders look a scene file's reader up in. Emptied by the materials module's end.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/data/LM_FileFormats.h"
#include "core/names/LM_Names.h"

extern TFileFormatList ContentFormats;
int32_t RegisterContentFormat(const CStr& Ext, std::string_view Desc, TFormatReadProc Read);
