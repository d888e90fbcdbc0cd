// The project-file reader on arbitrary bytes: it must refuse or read, never read outside the
// file or reserve memory for counts the file cannot hold; what it reads must write back the same.
#include "core/data/LM_ProjectEditor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 0xFFFFFFFFu) return 0;
    TDataStream In;
    In.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Data), uint32_t(Size)));
    TProjectDesc Desc;
    if (ReadProjectDesc(In, Desc) != TProjectRead::Ok) return 0;
    // A file read whole writes back to its own first bytes.
    TDataStream Out;
    WriteProjectDesc(Out, Desc);
    if (Out.Size() != In.GetStreamPos() || std::memcmp(Out.Memory(), Data, Out.Size()) != 0) __builtin_trap();
    return 0;
}
