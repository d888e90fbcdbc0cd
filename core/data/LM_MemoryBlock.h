// Bytes in memory and who frees them. Every reader of the engine first reads a file or a package
// entry whole into a memory block, then parses it through a stream; every writer builds its output
// in a stream and writes it whole. This unit owns:
//   - TBlockKind, the four kinds of block: two that own their bytes, two that borrow them;
//   - TMemoryBlock, a move-only block whose destructor frees what it owns and nothing else;
//   - OwnedHeapBytes, bytes from std::malloc with their owner in the type (for taking a block over).
//
// Threads: a TMemoryBlock belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

// Frees std::malloc memory: the deleter of OwnedHeapBytes.
struct THeapFree {
    void operator()(void* Memory) const { std::free(Memory); }
};
// Bytes from std::malloc and their owner (blocks are taken over with std::realloc, so not new[]).
using OwnedHeapBytes = std::unique_ptr<uint8_t, THeapFree>;

// Who frees a block's bytes. The numbers are the engine's block kinds.
enum TBlockKind : uint8_t {
    MB_Heap = 0,        // owned; reserved exactly to Size (streams reserve ahead)
    MB_Global = 1,      // owned; reserved in MB_GlobalStep steps
    MB_Resource = 50,   // borrowed, read-only: an executable resource; only resize to 0
    MB_View = 56,       // borrowed: someone else's bytes, readable and writable in place
};
inline constexpr uint32_t MB_GlobalStep = 8192;

class TMemoryBlock {
public:
    TMemoryBlock() = default;                    // empty, MB_Heap
    explicit TMemoryBlock(TBlockKind Kind);      // empty, of an owning kind (MB_Heap or MB_Global)
    // A view of Size bytes at Memory. The owner keeps them alive and in place while the view is used.
    static TMemoryBlock View(void* Memory, uint32_t Size);
    // An executable resource's bytes; MemSize holds its handle (registry index + 1).
    static TMemoryBlock Resource(const uint8_t* Data, uint32_t Size, uint32_t Handle);
    // A view of this block's bytes: lends them to a stream or reader while this block keeps them.
    TMemoryBlock Borrow() const { return View(Bytes, Used); }

    TMemoryBlock(TMemoryBlock&& Other) noexcept;
    TMemoryBlock& operator=(TMemoryBlock&& Other) noexcept;   // frees what this block owned
    TMemoryBlock(const TMemoryBlock&) = delete;
    TMemoryBlock& operator=(const TMemoryBlock&) = delete;
    ~TMemoryBlock();   // frees the bytes of MB_Heap and MB_Global blocks only

    uint8_t* Memory() const { return Bytes; }
    uint32_t Size() const { return Used; }         // bytes in use
    uint32_t MemSize() const { return Reserved; }   // bytes reserved; for MB_Resource its handle
    TBlockKind Kind() const { return BlockKind; }
    bool Owned() const { return BlockKind == MB_Heap || BlockKind == MB_Global; }

    // Per kind: MB_Heap exact size (0 frees); MB_Global steps of 8192 (0 frees); MB_Resource only
    // 0 (forgets the resource); MB_View the view is dropped, then a size above 0 makes an MB_Heap
    // copy of the first bytes. An allocation failure: false and the block is unchanged.
    bool Resize(uint32_t NewSize);
    // Resized to Source.Size() (by this block's kind), then the bytes copied.
    bool CopyFrom(const TMemoryBlock& Source);
    // The bytes of an owned block, handed to the caller; the block is left empty (its kind kept).
    // nullptr for a borrowed block or an empty one.
    OwnedHeapBytes TakeBytes();

private:
    friend class TDataStream;   // grows heap blocks ahead of Size and sets Size as it writes

    void Free();

    uint8_t* Bytes = nullptr;
    uint32_t Used = 0;
    uint32_t Reserved = 0;
    TBlockKind BlockKind = MB_Heap;
};
