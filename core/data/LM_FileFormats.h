// File formats by extension: the registry FileFormats of readers that turn a file's bytes into an
// image (entry 0 is the native image format, registered by the image unit).
//
// Threads: FileFormats is filled during module start on the main thread and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"

// Called as ReadProc(address of the caller's image variable, block with the file's bytes): fills
// the image, releasing what it held; the block's destructor frees its bytes afterwards unless the
// reader took them over. The image unit gives the contract of the image variable.
using TFormatReadProc = bool (*)(void* ImageVar, TMemoryBlock& Block);

struct TFileFormat {
    CStr Ext{};                      // without the dot
    TFormatReadProc ReadProc = nullptr;
    std::string Desc;
    int32_t BaseType = 0;
};

class TFileFormatList {
public:
    // Appends; an entry of BaseType above 0 stays behind newer plain formats (index 0 never moves).
    int32_t AddFormat(const CStr& Ext, TFormatReadProc ReadProc, std::string_view Desc);
    // Index of the first entry whose extension equals Ext ignoring ASCII case; -1 when none.
    int32_t FindFormat(const CStr& Ext) const;
    void Free();
    int32_t Count() const { return int32_t(Formats.size()); }

    std::vector<TFileFormat> Formats;
};
// nullptr for an index outside the list.
TFormatReadProc GetFileFormatReadProc(const TFileFormatList& List, int32_t Index);

// The engine's registry.
extern TFileFormatList FileFormats;
