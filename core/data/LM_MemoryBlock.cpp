/*
 * Keeps a byte buffer together with a kind that decides whether the block may free it and how it
 * may be resized. Resize does the allocating, and CopyFrom goes through it; Free drops the bytes
 * but keeps the kind. Moving a block and TakeBytes both null the pointer they take from, so one
 * owner at a time frees the bytes.
 */
#include "core/data/LM_MemoryBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

TMemoryBlock::TMemoryBlock(TBlockKind Kind) : BlockKind(Kind == MB_Global ? MB_Global : MB_Heap) {}

TMemoryBlock TMemoryBlock::View(void* Memory, uint32_t Size) {
    TMemoryBlock Block;
    Block.Bytes = static_cast<uint8_t*>(Memory);
    Block.Used = Block.Reserved = Memory ? Size : 0;
    Block.BlockKind = MB_View;
    return Block;
}

TMemoryBlock TMemoryBlock::Resource(const uint8_t* Data, uint32_t Size, uint32_t Handle) {
    TMemoryBlock Block;
    // Read-only by kind: Resize and stream writes refuse to change resource memory.
    Block.Bytes = const_cast<uint8_t*>(Data);
    Block.Used = Data ? Size : 0;
    Block.Reserved = Handle;
    Block.BlockKind = MB_Resource;
    return Block;
}

TMemoryBlock::TMemoryBlock(TMemoryBlock&& Other) noexcept
    : Bytes(std::exchange(Other.Bytes, nullptr)), Used(std::exchange(Other.Used, 0)),
      Reserved(std::exchange(Other.Reserved, 0)), BlockKind(Other.BlockKind) {}

TMemoryBlock& TMemoryBlock::operator=(TMemoryBlock&& Other) noexcept {
    if (this == &Other) return *this;
    // Without the self check above, this would free the very bytes about to be taken over.
    Free();
    Bytes = std::exchange(Other.Bytes, nullptr);
    Used = std::exchange(Other.Used, 0);
    Reserved = std::exchange(Other.Reserved, 0);
    BlockKind = Other.BlockKind;
    return *this;
}

TMemoryBlock::~TMemoryBlock() { Free(); }

void TMemoryBlock::Free() {
    if (Owned()) std::free(Bytes);
    Bytes = nullptr;
    Used = Reserved = 0;
}

bool TMemoryBlock::Resize(uint32_t NewSize) {
    switch (BlockKind) {
    case MB_Heap: {
        if (NewSize == 0) {
            Free();
            return true;
        }
        // A failed std::realloc leaves the old bytes allocated, so Bytes is not overwritten until
        // P is known to be good.
        void* P = std::realloc(Bytes, NewSize);
        if (!P) return false;
        Bytes = static_cast<uint8_t*>(P);
        Used = Reserved = NewSize;
        return true;
    }
    case MB_Global: {
        if (NewSize == 0) {
            Free();
            return true;
        }
        // Rounds up to whole steps: 8192 stays 8192, 8193 becomes 16384. The sum is 64-bit so that
        // a size near 4 GB is refused below instead of wrapping to a small one.
        const uint64_t Rounded = (uint64_t(NewSize) + MB_GlobalStep - 1) / MB_GlobalStep * MB_GlobalStep;
        if (Rounded > std::numeric_limits<uint32_t>::max()) return false;
        if (Reserved == 0 || Rounded != Reserved) {
            void* P = std::realloc(Reserved == 0 ? nullptr : Bytes, size_t(Rounded));
            if (!P) return false;
            Bytes = static_cast<uint8_t*>(P);
            Reserved = uint32_t(Rounded);
        }
        Used = NewSize;
        return true;
    }
    case MB_Resource:
        // Resources are static data of the executable: dropping one only forgets it.
        if (NewSize != 0) return false;
        Free();
        return true;
    case MB_View: {
        uint8_t* Copy = nullptr;
        if (NewSize > 0) {
            Copy = static_cast<uint8_t*>(std::malloc(NewSize));
            if (!Copy) return false;
            const uint32_t Keep = std::min(Used, NewSize);
            if (Keep > 0 && Bytes) std::memcpy(Copy, Bytes, Keep);
            // The kind changes only once the copy exists, so a failed allocation leaves the view
            // as it was. Size 0 skips this and leaves an empty block that is still MB_View.
            BlockKind = MB_Heap;
        }
        Bytes = Copy;
        Used = Reserved = NewSize;
        return true;
    }
    }
    return false;
}

bool TMemoryBlock::CopyFrom(const TMemoryBlock& Source) {
    if (&Source == this) return true;
    const uint32_t Count = Source.Used;
    // A view as target becomes a heap block here, so the bytes it borrowed are not overwritten.
    if (!Resize(Count)) return false;
    if (Count > 0) std::memmove(Bytes, Source.Bytes, Count);
    return true;
}

OwnedHeapBytes TMemoryBlock::TakeBytes() {
    if (!Owned() || !Bytes) return nullptr;
    OwnedHeapBytes Taken(std::exchange(Bytes, nullptr));
    Used = Reserved = 0;
    return Taken;
}
