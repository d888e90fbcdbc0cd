// The scene-content readers by extension.
#include "scene/content/LM_ContentFormats.h"

TFileFormatList ContentFormats;

int32_t RegisterContentFormat(const CStr& Ext, std::string_view Desc, TFormatReadProc Read) {
    return ContentFormats.AddFormat(Ext, Read, Desc);
}
